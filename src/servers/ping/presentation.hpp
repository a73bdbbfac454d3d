// What the launcher shows of a game server from its status answer: a one-line
// plain-text title and, only when it is a 64 x 64 PNG, the server's icon.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tolva::servers::ping {

struct ServerPresentation {
  std::string title;
  std::optional<std::string> iconDataUrl;
};

// Appends the plain text of a chat component (a string, an array of
// components, or an object with `text` and `extra`). Stops before a value
// nested deeper than 16 or once the buffer holds more than 4095 bytes.
void append_chat_text(const Json &component, std::string &buffer, std::size_t depth);

// The title from the member "description", the icon from "favicon"; any
// other member, and any value of an unexpected type, is ignored. Never fails.
ServerPresentation presentation_from_status(const Json &status);

// The reply form: {"title": text, "iconDataUrl": text or null}, both keys
// always present.
const json::Record<ServerPresentation> &json_record(json::Tag<ServerPresentation>);

} // namespace tolva::servers::ping
