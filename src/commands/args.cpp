/*
 * Checks the arguments of a command call and gives typed access to them, and opens web links in
 * the system's handler. check_args compares the raw JSON with the command's declared arguments and
 * throws InvalidArgs at the first mismatch; the Args getters look up the same way and throw the
 * same type. A link passes through checked_web_url, and the text it returns, not the text
 * received, is what gets opened.
 */
#include "commands/commands.hpp"
#include "core/unicode.hpp"
#include "net/url.hpp"

#include "shell/opener.hpp"
#include "shell/shell.hpp"

#include <fmt/format.h>
#include <limits>

namespace tolva::commands {

namespace {

// How the JSON reader names a value it did not expect.
std::string unexpected(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return fmt::format("boolean `{}`", value.get<bool>());
  case Json::value_t::number_integer:
    return fmt::format("integer `{}`", value.get<std::int64_t>());
  case Json::value_t::number_unsigned:
    return fmt::format("integer `{}`", value.get<std::uint64_t>());
  case Json::value_t::number_float:
    return fmt::format("floating point `{}`", value.dump());
  case Json::value_t::string:
    // The replace handler matters: with the default one, dump throws on invalid UTF-8 and the
    // intended message would be lost.
    return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
  case Json::value_t::array:
    return "sequence";
  case Json::value_t::object:
    return "map";
  default:
    return "bytes";
  }
}

std::string invalid_type(const Json &value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

// The reader's message for `value` read as `kind`, or nothing when it reads.
std::optional<std::string> kind_error(const Json &value, ArgKind kind) {
  auto integer_in = [&](std::string_view name, std::int64_t low,
                        std::uint64_t high) -> std::optional<std::string> {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // values, and reading a large one as int64 would wrap it.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > high) {
        return fmt::format("invalid value: {}, expected {}", unexpected(value), name);
      }
      return std::nullopt;
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      // The v > 0 test guards the cast, which would turn a negative number into a huge one. For
      // u32, -1 fails the lower bound and 4294967296 the upper one.
      if (v < low || (v > 0 && static_cast<std::uint64_t>(v) > high)) {
        return fmt::format("invalid value: {}, expected {}", unexpected(value), name);
      }
      return std::nullopt;
    }
    // Floats end up here even when whole: 3.0 read as u32 gives "invalid type: floating point
    // `3.0`, expected u32".
    return invalid_type(value, name);
  };
  switch (kind) {
  case ArgKind::Any:
    return std::nullopt;
  case ArgKind::Text:
    return value.is_string() ? std::nullopt : std::optional(invalid_type(value, "a string"));
  case ArgKind::Bool:
    return value.is_boolean() ? std::nullopt : std::optional(invalid_type(value, "a boolean"));
  case ArgKind::I64:
    return integer_in("i64", std::numeric_limits<std::int64_t>::min(),
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  case ArgKind::U32:
    return integer_in("u32", 0, std::numeric_limits<std::uint32_t>::max());
  case ArgKind::U64:
    return integer_in("u64", 0, std::numeric_limits<std::uint64_t>::max());
  case ArgKind::TextList:
    if (!value.is_array()) {
      return invalid_type(value, "a sequence");
    }
    for (const auto &item : value) {
      if (!item.is_string()) {
        // Names the offending item, not the list: ["a", 3] reports "integer `3`".
        return invalid_type(item, "a string");
      }
    }
    return std::nullopt;
  case ArgKind::Array:
    // Only the outer kind is checked; what the elements hold is left to whoever reads them.
    return value.is_array() ? std::nullopt : std::optional(invalid_type(value, "a sequence"));
  case ArgKind::Object:
    return value.is_object() ? std::nullopt : std::optional(invalid_type(value, "a map"));
  }
  return std::nullopt;
}

// Returns a pointer into `args`, valid only while that object lives unchanged. A key present with
// null is still found; telling null from absent is up to the callers.
const Json *member(const Json &args, std::string_view key) {
  if (!args.is_object()) {
    return nullptr;
  }
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

} // namespace

InvalidArgs::InvalidArgs(std::string_view command, std::string_view key, std::string_view message)
    : Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message)) {}

const Json *Args::find(std::string_view key) const {
  const Json *found = member(*raw_, key);
  // Null and absent look the same to callers of find, which is how optional_text returns nothing
  // for both.
  return found && !found->is_null() ? found : nullptr;
}

const Json &Args::value(std::string_view key) const {
  const Json *found = member(*raw_, key);
  if (!found) {
    throw InvalidArgs(command_, key,
                      fmt::format("command {} missing required key {}", command_, key));
  }
  // An explicit null is returned as it is, so text() reports it as a wrong type and not as a
  // missing key.
  return *found;
}

std::string Args::text(std::string_view key) const {
  const Json &found = value(key);
  if (!found.is_string()) {
    throw InvalidArgs(command_, key, invalid_type(found, "a string"));
  }
  return found.get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Json *found = find(key);
  if (!found) {
    return std::nullopt;
  }
  if (!found->is_string()) {
    throw InvalidArgs(command_, key, invalid_type(*found, "a string"));
  }
  return found->get<std::string>();
}

std::string Args::reader_message(const std::exception &error) {
  // The JSON library prefixes its messages with "[json.exception.<kind>] ".
  std::string_view text = error.what();
  // Searching backwards from position 0 only tests the start of the text.
  // "[json.exception.type_error.302] type must be string" becomes "type must be string"; without a
  // closing "] " the message stays whole.
  if (text.rfind("[json.exception.", 0) == 0) {
    if (auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

void App::emit(const std::string &event, const Json &payload) const noexcept {
  // The function is noexcept, so an exception leaving this call would end the process.
  shell.emit(event, payload);
}

void CommandContext::emit(const std::string &event, const Json &payload) const noexcept {
  app_->emit(event, payload);
}

void open_with_default_handler(std::string_view target) {
  // Passes the target on unexamined; the scheme rules apply only to callers that use
  // checked_web_url first.
  shell::open_with_default_handler(target);
}

namespace {

bool is_url_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

} // namespace

std::string checked_web_url(std::string_view url) {
  // As a browser reads an address: surrounding controls and blanks dropped,
  // tabs and line breaks inside removed.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) {
    // The comparison is made on unsigned char because a byte above 0x7F may be negative as plain
    // char and would then be dropped as a blank.
    url.remove_prefix(1);
  }
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) {
    url.remove_suffix(1);
  }
  // Cleaning precedes the scheme scan so that a scheme broken by a tab is judged whole:
  // "ht<tab>tps:" is read as "https:".
  std::string cleaned;
  cleaned.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') {
      cleaned.push_back(c);
    }
  }
  std::size_t scheme_end = 0;
  if (!cleaned.empty() &&
      ((cleaned[0] >= 'a' && cleaned[0] <= 'z') || (cleaned[0] >= 'A' && cleaned[0] <= 'Z'))) {
    // A scheme starts with a letter; digits, "+", "-" and "." may only follow. If scheme_end stays
    // 0, or the scan does not stop at a colon, the text is refused as relative.
    scheme_end = 1;
    while (scheme_end < cleaned.size() && is_url_scheme_char(cleaned[scheme_end])) {
      ++scheme_end;
    }
  }
  if (scheme_end == 0 || scheme_end >= cleaned.size() || cleaned[scheme_end] != ':') {
    fail("not a URL: relative URL without a base");
  }
  const std::string scheme = core::ascii_lower(std::string_view(cleaned).substr(0, scheme_end));
  // Tested before the full parse, so a "file:" link is refused by the name of its scheme whatever
  // follows it.
  if (scheme != "http" && scheme != "https") {
    fail("refusing to open a {} link", scheme);
  }
  const std::string text = with_context("not a URL", [&] { return net::read_url(cleaned).url; });
  // What is opened is what was checked: the written form keeps its scheme.
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    fail("refusing to open a {} link", scheme);
  }
  return text;
}

Json open_url(const std::string &url) {
  // A refused address throws before the handler is reached.
  open_with_default_handler(checked_web_url(url));
  return nullptr;
}

void CommandContext::fail_unmanaged() const {
  fail("state not managed for field `state` on command `{}`", command_);
}

void check_args(const CommandSpec &spec, const Json &args, bool bytes_payload) {
  for (const auto &arg : spec.args) {
    // A bytes payload has no keys, so the first declared argument fails even if it is optional; a
    // command without arguments accepts it.
    if (bytes_payload) {
      throw InvalidArgs(spec.name, arg.key,
                        fmt::format("command {} expected a value for key {} but the IPC call "
                                    "used a bytes payload",
                                    spec.name, arg.key));
    }
    const Json *found = member(args, arg.key);
    // An optional argument may be absent or null. A required null goes on to kind_error, where
    // only ArgKind::Any accepts it. Keys that the command does not declare are never looked at.
    if (!found || (arg.optional && found->is_null())) {
      if (arg.optional) {
        continue;
      }
      throw InvalidArgs(spec.name, arg.key,
                        fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    if (auto error = kind_error(*found, arg.kind)) {
      throw InvalidArgs(spec.name, arg.key, *error);
    }
  }
}

} // namespace tolva::commands
