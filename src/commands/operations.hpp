// Long operations and their cancellation. The front end names each long
// operation with an id; the frame registers it, the work checks its token at
// every suspension point, and the frame unregisters it in every outcome. A
// cancel may come first: the later registration then starts cancelled.
#pragma once

#include "commands/commands.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/operations.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolva::shell {
class Shell;
}

namespace tolva::commands {

struct RegisteredOperation {
  std::string id; // trimmed
  core::CancelToken token;
};

// Registers `id`, trimmed of white space, on `registry`: joins an existing
// entry (a cancel that came first, or another operation of the same id) or
// inserts a new one; with `take_over`, always a fresh entry. No id, or a
// blank one, registers nothing.
std::optional<RegisteredOperation>
register_operation(core::OperationRegistry &registry, const std::optional<std::string> &id,
                   core::OperationClaim claim = core::OperationClaim::join);
// Removes the entry of exactly `id`, whoever made it. No id: nothing.
void unregister_operation(core::OperationRegistry &registry, const std::optional<std::string> &id);
// Cancels the entry of `id` exactly as received, inserting one when no
// operation has registered yet. A blank id fails with "download operation id
// is missing" and touches nothing.
void cancel_operation(core::OperationRegistry &registry, const std::string &id);
// Waits until the token is cancelled; at once when it already is.
void wait_cancelled(const core::CancelToken &token);

// The outcome of a step raced against its cancel: the step's result, or
// nothing when the cancel won.
template <typename R>
using Raced = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;

// Runs `work(token)` unless the token is cancelled first. The work checks the
// token at every suspension point and stops there with `Cancelled` (or with
// any failure once the token is set); either way the outcome is the cancel.
// A step that finishes while the cancel arrives keeps its result. Nothing
// the work did is undone.
template <typename Work> auto unless_cancelled(const core::CancelToken &token, Work &&work) {
  using R = std::invoke_result_t<Work, const core::CancelToken &>;
  Raced<R> outcome;
  if (token.cancelled()) {
    return outcome;
  }
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<Work>(work)(token);
      outcome.emplace();
    } else {
      outcome.emplace(std::forward<Work>(work)(token));
    }
  } catch (...) {
    if (!token.cancelled()) {
      throw;
    }
  }
  return outcome;
}

// Events of one long operation. Once its token is cancelled, or the
// operation has closed it before replying, nothing more goes out: a
// cancelled operation stays silent after its reply.
class OperationEvents {
public:
  OperationEvents(shell::Shell &shell, std::optional<core::CancelToken> token);
  void emit(const std::string &event, const Json &payload) const noexcept;
  // Nothing is emitted after this returns, from any thread.
  void close() const noexcept;

private:
  struct State {
    std::mutex mutex;
    bool closed = false;
  };
  shell::Shell *shell_;
  std::optional<core::CancelToken> token_;
  std::shared_ptr<State> state_;
};

// What the frame hands a long operation's work: the id as registered
// (trimmed; none without an id or with a blank one), its token (none when
// nothing was registered) and its events.
class Operation {
public:
  Operation(std::optional<std::string> id, std::optional<core::CancelToken> token,
            OperationEvents events)
      : id_(std::move(id)), token_(std::move(token)), events_(std::move(events)) {}

  const std::optional<std::string> &id() const { return id_; }
  const std::optional<core::CancelToken> &token() const { return token_; }
  const core::CancelToken *cancel() const { return token_ ? &*token_ : nullptr; }
  const OperationEvents &events() const { return events_; }
  void emit(const std::string &event, const Json &payload) const noexcept {
    events_.emit(event, payload);
  }
  // The events in the form the progress reporters take.
  std::function<void(std::string_view, const Json &)> emitter() const;

private:
  std::optional<std::string> id_;
  std::optional<core::CancelToken> token_;
  OperationEvents events_;
};

// The frame of a long operation on `registry`: registers `id` as `claim`
// says; when its token is already cancelled the outcome is
// the `cancelled` answer; otherwise runs `work` (no token without an
// id) and turns a won cancel into the same failure. The events close and
// the id is unregistered in every outcome, before the reply.
Json run_operation(shell::Shell &shell, core::OperationRegistry &registry,
                   const std::optional<std::string> &id, CancelAnswer cancelled,
                   const OperationWork &work,
                   core::OperationClaim claim = core::OperationClaim::join);

} // namespace tolva::commands
