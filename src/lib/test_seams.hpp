// The test build's one extra input: TOLVA_TEST_CONFIG may name a JSON file
// whose keys replace built-in settings and shorten waits. A release build
// compiles none of it and always answers nothing. Stands in until the
// configuration module offers the same lookups.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace tolva::lib {

// The value of `key` in the test configuration, when there is one.
std::optional<Json> test_setting(std::string_view key);

} // namespace tolva::lib
