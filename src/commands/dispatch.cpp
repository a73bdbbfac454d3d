/*
 * Turns a shell request into a reply: the name is looked up in the command table, the arguments
 * are checked against its line, and the body runs with a context and an argument reader. Sync
 * commands answer on the calling thread, while the others move the request into a runtime task
 * that answers later. Whatever is thrown on the way, by the checks or by a body, becomes the text
 * of a failure reply. The readers in Args check presence and type again by themselves, so a body
 * gets the same error wording even for a key its table line leaves loose.
 */
#include "commands/commands.hpp"

#include "core/runtime.hpp"

#include <fmt/format.h>
#include <limits>
#include <unordered_map>

namespace tolva::commands {

namespace {

// Every name in the table is this long; anything else is refused unread.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 32;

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
    // Dumping adds the quotes and escapes. The replace handler matters because the default one
    // throws on invalid UTF-8, which would lose the message being built.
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
  // Both bounds are inclusive. As u32, 4294967296 gives "invalid value: integer `4294967296`,
  // expected u32", and 1.5 gives "invalid type: floating point `1.5`, expected u32"; a float is
  // refused even when it is whole.
  auto integer_in = [&](std::string_view name, std::int64_t low,
                        std::uint64_t high) -> std::optional<std::string> {
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // reading one above the i64 maximum as signed would turn it negative.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > high) {
        return fmt::format("invalid value: {}, expected {}", unexpected(value), name);
      }
      return std::nullopt;
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      // The cast is made only for positive values; a negative one would wrap to a huge number and
      // fail even for i64.
      if (v < low || (v > 0 && static_cast<std::uint64_t>(v) > high)) {
        return fmt::format("invalid value: {}, expected {}", unexpected(value), name);
      }
      return std::nullopt;
    }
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
    // The error describes the offending item, not the list: ["a", 3] gives "invalid type: integer
    // `3`, expected a string". An empty list passes.
    for (const auto &item : value) {
      if (!item.is_string()) {
        return invalid_type(item, "a string");
      }
    }
    return std::nullopt;
  case ArgKind::Array:
    return value.is_array() ? std::nullopt : std::optional(invalid_type(value, "a sequence"));
  case ArgKind::Object:
    return value.is_object() ? std::nullopt : std::optional(invalid_type(value, "a map"));
  }
  return std::nullopt;
}

// Null pointer for an absent key, but a pointer to a JSON null for a key that holds null; the
// callers rely on that difference. The pointer leads into `args` and is valid only while that
// lives.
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
  return found && !found->is_null() ? found : nullptr;
}

const Json &Args::value(std::string_view key) const {
  const Json *found = member(*raw_, key);
  if (!found) {
    throw InvalidArgs(command_, key,
                      fmt::format("command {} missing required key {}", command_, key));
  }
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
  // Searching from position 0 tests the start only, so a message that merely quotes the prefix
  // further on stays whole. "[json.exception.type_error.302] type must be string" becomes "type
  // must be string".
  if (text.rfind("[json.exception.", 0) == 0) {
    if (auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

store::Launcher &CommandContext::launcher() const {
  auto launcher = app_->states.launcher();
  if (!launcher) {
    fail("state not managed for field `state` on command `{}`", command_);
  }
  // The state lives until the process ends once registered.
  return *launcher;
}

std::shared_ptr<store::Launcher> CommandContext::shared_launcher() const {
  auto launcher = app_->states.launcher();
  if (!launcher) {
    fail("state not managed for field `state` on command `{}`", command_);
  }
  return launcher;
}

void States::manage_launcher(std::shared_ptr<store::Launcher> launcher) {
  std::lock_guard lock(launcher_mutex_);
  // The first launcher stays for good. Replacing it could destroy the object behind the plain
  // references that CommandContext::launcher() has handed out.
  if (!launcher_) {
    launcher_ = std::move(launcher);
  }
}

std::shared_ptr<store::Launcher> States::launcher() const {
  std::lock_guard lock(launcher_mutex_);
  return launcher_;
}

const CommandSpec *find_command(std::string_view name) {
  // Built once, on the first call, and safe against concurrent first calls. It keeps views and
  // pointers into command_table(), so the table must stay in place unchanged. Of two lines with
  // one name, the first wins.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec *> map;
    for (const auto &spec : command_table()) {
      map.emplace(spec.name, &spec);
    }
    return map;
  }();
  // Both limits are inclusive. A table line whose name falls outside them can never be found, so
  // adding one means moving the limits too.
  if (name.size() < shortest_name || name.size() > longest_name) {
    return nullptr;
  }
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

Json command_table_json() {
  Json commands = Json::array();
  for (const auto &spec : command_table()) {
    Json keys = Json::array();
    for (const auto &arg : spec.args) {
      // An optional key is marked by a trailing "?", so an optional `id` is listed as "id?".
      keys.push_back(std::string(arg.key) + (arg.optional ? "?" : ""));
    }
    commands.push_back({{"name", spec.name},
                        {"mode", spec.mode == Mode::Sync ? "sync" : "async"},
                        {"blocking", spec.mode == Mode::Blocking},
                        {"args", std::move(keys)}});
  }
  return Json{{"commands", std::move(commands)}};
}

void check_args(const CommandSpec &spec, const Json &args, bool bytes_payload) {
  for (const auto &arg : spec.args) {
    // Sits inside the loop so that a command without arguments still accepts a bytes payload;
    // otherwise the first declared key is the one reported, optional or not.
    if (bytes_payload) {
      throw InvalidArgs(spec.name, arg.key,
                        fmt::format("command {} expected a value for key {} but the IPC call "
                                    "used a bytes payload",
                                    spec.name, arg.key));
    }
    const Json *found = member(args, arg.key);
    // Null counts as absent only for an optional key. For a required one it goes on to the kind
    // check: Any accepts it, Text answers "invalid type: null, expected a string".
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

shell::Reply run_command(const App &app, const CommandSpec &spec, const Json &args,
                         bool bytes_payload) {
  try {
    check_args(spec, args, bytes_payload);
    if (!spec.body) {
      fail("{} is not available yet", spec.name);
    }
    CommandContext context(app, spec.name);
    return shell::Reply::success(spec.body(context, Args(spec.name, args)));
  } catch (...) {
    return shell::Reply::failure(error_text(std::current_exception()));
  }
}

// False means the name is unknown and nothing was answered, so the request is still the caller's.
// True means the reply has been sent or is left to a task.
bool invoke_handler(const App &app, shell::CommandRequest &request) {
  const CommandSpec *spec = find_command(request.name);
  if (!spec) {
    return false;
  }
  if (spec->mode == Mode::Sync) {
    request.respond(run_command(app, *spec, request.args, request.bytes_payload));
    return true;
  }
  // The one wrapper of every asynchronous command: the request moves into a
  // task that decodes, runs the body and answers; nothing waits for it.
  auto task = [&app, spec, request = std::move(request)] {
    request.respond(run_command(app, *spec, request.args, request.bytes_payload));
  };
  if (spec->mode == Mode::Blocking) {
    app.runtime.spawn_blocking(std::move(task));
  } else {
    app.runtime.spawn(std::move(task));
  }
  return true;
}

} // namespace tolva::commands
