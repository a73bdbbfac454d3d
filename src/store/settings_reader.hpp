// The strict reader of a settings record: an object with the nine keys (or an
// array of the values in key order), each key at most once, exact types,
// integers 0 to 2^32 - 1, no null. Keys it does not know are skipped.
#pragma once

#include "core/json.hpp"
#include "store/settings.hpp"

#include "core/record.hpp"

#include <string_view>

namespace tolva::store {

// The field table of settings.json, in the file's key order; also the reply
// form, `javaPaths` as an object.
const json::Record<Settings> &json_record(json::Tag<Settings>);

// A whole document: white space may surround the value, nothing else.
// Throws Error with the reader's message.
Settings read_settings_document(std::string_view text);

// A value already parsed (the `settings` argument of a command). The same
// rules, except that a repeated key can no longer be seen.
Settings read_settings_value(const Json &value);

} // namespace tolva::store
