// The command API: the context a command body receives, its decoded
// arguments with the shell's exact invalid-args texts, and the shape of a
// table line. It knows no module: a body reaches the managed states it needs
// by their types (`context.state<store::Store>()`). Each module writes the
// table lines of its own bodies; the composition root joins them.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/operations.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolva::core {
class Runtime;
}

namespace tolva::shell {
class Shell;
}

namespace tolva::commands {

// The managed states of the process, one per type, registered once (at start,
// or in the setup step) and kept until the process ends.
class States {
public:
  // Registers `state` under its type; a second one of a type is dropped and
  // the first stays.
  template <typename T> void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_.try_emplace(std::type_index(typeid(T)), std::move(state));
  }
  // Nothing until a state of the type has been registered.
  template <typename T> std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application handle: what every command, hook and background task of
// the process reaches. Lives as long as the process.
struct App {
  shell::Shell &shell;
  core::Runtime &runtime;
  States &states;

  // Sends an event to every page. Any thread; never fails.
  void emit(const std::string &event, const Json &payload) const noexcept;
};

// Hands a web address or an absolute path to the desktop's default handler
// (through xdg-open, never a shell). Fails when that cannot be started or
// reports a failure.
void open_with_default_handler(std::string_view target);

// The address as the URL parser writes it out, accepted only with the scheme
// http or https: "not a URL: {}" (the parser's reason) or "refusing to open
// a {} link".
std::string checked_web_url(std::string_view url);

// `open_url`: opens the checked address in the browser; null.
Json open_url(const std::string &url);

// What a command body receives besides its arguments.
class CommandContext {
public:
  CommandContext(const App &app, std::string_view command) : app_(&app), command_(command) {}

  const App &app() const { return *app_; }
  shell::Shell &shell() const { return app_->shell; }
  core::Runtime &runtime() const { return app_->runtime; }
  std::string_view command() const { return command_; }

  // A managed state; fails with the shell's text while it is not registered
  // (the launcher's parts join in the setup step).
  template <typename T> T &state() const { return *shared_state<T>(); }
  template <typename T> std::shared_ptr<T> shared_state() const {
    auto found = app_->states.find<T>();
    if (!found) {
      fail_unmanaged();
    }
    return found;
  }

  // Sends an event to every page; never fails.
  void emit(const std::string &event, const Json &payload) const noexcept;

private:
  [[noreturn]] void fail_unmanaged() const;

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

// A long operation: the front end names it by the text argument
// "operationId" (optional unless the line requires it), and a cancel command
// of its registry stops it.
inline constexpr std::string_view operation_id_key = "operationId";

class Operation; // commands/operations.hpp

// What a long operation does once its arguments are decoded; it runs inside
// the dispatcher's frame, which registers the id, hands over the token and
// unregisters it in every outcome.
using OperationWork = std::function<Json(const Operation &)>;
// Decodes the arguments (a failure there touches no registry) and answers
// the work to run.
using OperationBody = OperationWork (*)(const CommandContext &, const Args &);

// What a long operation answers when its cancel wins: a plain cancel with its
// text ("download cancelled"), or one that names what was cancelled by its
// catalogue entry.
struct CancelAnswer {
  std::string_view text;
  Failure (*entry)() = nullptr;
  constexpr CancelAnswer() = default;
  constexpr CancelAnswer(const char *cancelled_text) : text(cancelled_text) {}
  constexpr CancelAnswer(std::string_view cancelled_text) : text(cancelled_text) {}
  constexpr CancelAnswer(Failure (*cancelled_entry)()) : entry(cancelled_entry) {}
  // The cancel's text, as its reply reads.
  std::string message() const;
  [[noreturn]] void raise() const;
};

// The table's word on a long operation: the registry it belongs to (the one
// whose cancel command reaches it) with its name in the shared command list
// and how it claims an id, the text a won cancel answers, the body, and,
// when the id is required, the text a blank one answers.
struct LongOperation {
  core::OperationRegistry &(*registry)(const CommandContext &) = nullptr;
  std::string_view registry_name;
  core::OperationClaim claim = core::OperationClaim::join;
  CancelAnswer cancelled;
  OperationBody body = nullptr;
  std::string_view missing_id_text; // empty: the id is optional

  // The same operation with its id required: a blank one fails with
  // `missing_text` before any registry is touched. Its table line declares
  // "operationId" as a required text.
  constexpr LongOperation id_required(std::string_view missing_text) const {
    LongOperation required = *this;
    required.missing_id_text = missing_text;
    return required;
  }
};

// The registry of type `Registry` among the managed states.
template <typename Registry> core::OperationRegistry &registry_of(const CommandContext &context) {
  return context.state<Registry>();
}

// A long operation on the registry of type `Registry` (`core::InstallOperations`,
// `core::ReviewOperations`), which names itself and its claim.
template <typename Registry>
LongOperation long_operation(CancelAnswer cancelled, OperationBody body) {
  return LongOperation{
      &registry_of<Registry>, Registry::name, Registry::id_claim, cancelled, body, {}};
}

struct CommandSpec {
  CommandSpec(std::string_view name, Mode mode, std::vector<ArgSpec> args, Body body = nullptr)
      : name(name), mode(mode), args(std::move(args)), body(body) {}
  CommandSpec(std::string_view name, Mode mode, std::vector<ArgSpec> args, LongOperation operation)
      : name(name), mode(mode), args(std::move(args)), operation(operation) {}

  // Either body or operation.body; neither yet: "{name} is not available yet".
  bool has_body() const { return body || operation.body; }

  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
  Body body = nullptr;
  LongOperation operation;
};

// Checks the arguments against the table in parameter order; the first
// failure is the InvalidArgs of its key.
void check_args(const CommandSpec &spec, const Json &args, bool bytes_payload);

} // namespace tolva::commands
