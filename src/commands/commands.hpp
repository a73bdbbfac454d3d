// The command dispatcher: the table of every command the front end may call,
// with its mode and argument keys, the argument decoding with the shell's
// exact texts, and the context a command body receives.
//
// A module adds a command body by writing
//     Json my_command(const commands::CommandContext &, const commands::Args &);
// in its own header and naming it in that command's line of the table
// (commands/table.cpp). Until then the line's body is empty and the command
// answers "{name} is not available yet" after decoding its arguments.
#pragma once

#include "app/states.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {
class Runtime;
}

namespace tolva::commands {

// The application handle: what every command, hook and background task of
// the process reaches. Lives as long as the process.
struct App {
  shell::Shell &shell;
  core::Runtime &runtime;
  States &states;
};

// What a command body receives besides its arguments.
class CommandContext {
public:
  CommandContext(const App &app, std::string_view command) : app_(&app), command_(command) {}

  const App &app() const { return *app_; }
  shell::Shell &shell() const { return app_->shell; }
  core::Runtime &runtime() const { return app_->runtime; }
  std::string_view command() const { return command_; }

  // The managed states. `launcher` fails with the shell's text when the
  // setup step has not registered it.
  store::Launcher &launcher() const;
  std::shared_ptr<store::Launcher> shared_launcher() const;
  PendingSignIn &pending_sign_in() const { return app_->states.pending_sign_in; }
  microsoft::Pending &pending() const { return app_->states.pending; }
  PendingShareLinks &share_links() const { return app_->states.share_links; }

  // Sends an event to every page; never fails.
  void emit(const std::string &event, const Json &payload) const noexcept {
    app_->shell.emit(event, payload);
  }

private:
  const App *app_;
  std::string_view command_;
};

// An argument that cannot be decoded. Its text is the shell's:
// "invalid args `{key}` for command `{command}`: {message}".
class InvalidArgs : public Error {
public:
  InvalidArgs(std::string_view command, std::string_view key, std::string_view message);
};

// The JSON kinds the dispatcher checks before the body runs.
enum class ArgKind { Any, Text, Bool, I64, U32, U64, TextList, Array, Object };

struct ArgSpec {
  std::string_view key;
  bool optional = false;
  ArgKind kind = ArgKind::Any;
};

constexpr ArgSpec any(std::string_view key) { return {key, false, ArgKind::Any}; }
constexpr ArgSpec opt_any(std::string_view key) { return {key, true, ArgKind::Any}; }
constexpr ArgSpec text(std::string_view key) { return {key, false, ArgKind::Text}; }
constexpr ArgSpec opt_text(std::string_view key) { return {key, true, ArgKind::Text}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, false, ArgKind::Bool}; }
constexpr ArgSpec i64(std::string_view key) { return {key, false, ArgKind::I64}; }
constexpr ArgSpec u32(std::string_view key) { return {key, false, ArgKind::U32}; }
constexpr ArgSpec opt_u32(std::string_view key) { return {key, true, ArgKind::U32}; }
constexpr ArgSpec opt_i64(std::string_view key) { return {key, true, ArgKind::I64}; }
constexpr ArgSpec opt_u64(std::string_view key) { return {key, true, ArgKind::U64}; }
constexpr ArgSpec opt_object(std::string_view key) { return {key, true, ArgKind::Object}; }
constexpr ArgSpec text_list(std::string_view key) { return {key, false, ArgKind::TextList}; }

// A command's arguments after the table's checks: every required key is
// present and every present value has its declared kind.
class Args {
public:
  Args(std::string_view command, const Json &raw) : command_(command), raw_(&raw) {}

  std::string_view command() const { return command_; }
  const Json &raw() const { return *raw_; }

  // The value under `key`; nothing when the key is missing or null.
  const Json *find(std::string_view key) const;
  // A required value (null included).
  const Json &value(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;

  // A value read into a record type by its `from_json`; a failure is the
  // invalid-args error naming the key, with the reader's message.
  template <typename T> T get(std::string_view key) const {
    try {
      return value(key).get<T>();
    } catch (const InvalidArgs &) {
      throw;
    } catch (const std::exception &e) {
      throw InvalidArgs(command_, key, reader_message(e));
    }
  }
  template <typename T> std::optional<T> get_optional(std::string_view key) const {
    const Json *found = find(key);
    if (!found) {
      return std::nullopt;
    }
    try {
      return found->get<T>();
    } catch (const std::exception &e) {
      throw InvalidArgs(command_, key, reader_message(e));
    }
  }

  // A required value read by `reader` (a function of the JSON value); its
  // failure is the invalid-args error naming the key, with its message.
  template <typename Reader> auto decode(std::string_view key, Reader &&reader) const {
    const Json &found = value(key);
    try {
      return std::forward<Reader>(reader)(found);
    } catch (const std::exception &e) {
      throw InvalidArgs(command_, key, reader_message(e));
    }
  }

private:
  static std::string reader_message(const std::exception &error);

  std::string_view command_;
  const Json *raw_;
};

enum class Mode {
  Sync,    // on the UI thread, answered before the handler returns
  Async,   // in a task of its own on the runtime's workers
  Blocking // in a task of its own on the runtime's blocking pool
};

using Body = Json (*)(const CommandContext &, const Args &);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
  Body body = nullptr; // none yet: "{name} is not available yet"
};

// Every command, in name order.
const std::vector<CommandSpec> &command_table();
// The table entry of exactly `name` (no trimming, no case folding).
const CommandSpec *find_command(std::string_view name);
// The table as the shared list of the front end writes it:
// {"commands":[{"name","mode":"sync"|"async","blocking","args":[key or "key?"]}]}.
Json command_table_json();

// Checks the arguments against the table in parameter order; the first
// failure is the InvalidArgs of its key.
void check_args(const CommandSpec &spec, const Json &args, bool bytes_payload);

// Runs one command to its reply on the calling thread: decoding, body, and
// the failure text of any error (`error_text`).
shell::Reply run_command(const App &app, const CommandSpec &spec, const Json &args,
                         bool bytes_payload);

// The shell's command handler: runs a synchronous command and answers it,
// or starts an asynchronous one in its own task; false for a name that is
// not in the table (the shell then answers "Command {} not found").
bool invoke_handler(const App &app, shell::CommandRequest &request);

} // namespace tolva::commands
