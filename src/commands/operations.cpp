/*
 * Runs a long operation under an id that a cancel can reach. The frame claims the id, races the
 * work against its token, then silences the events and frees the id before the result or the
 * failure leaves it. Cancelling and running meet only in the registry, so either may come first.
 */
#include "commands/operations.hpp"

#include "core/unicode.hpp"
#include "shell/shell.hpp"

namespace tolva::commands {

std::optional<RegisteredOperation> register_operation(core::OperationRegistry &registry,
                                                      const std::optional<std::string> &id,
                                                      core::OperationClaim claim) {
  if (!id) {
    return std::nullopt;
  }
  std::string key(core::trim_view(*id));
  if (key.empty()) {
    return std::nullopt;
  }
  core::CancelToken token = registry.claim(key, claim);
  return RegisteredOperation{std::move(key), std::move(token)};
}

void unregister_operation(core::OperationRegistry &registry, const std::optional<std::string> &id) {
  if (id) {
    registry.remove(*id);
  }
}

void cancel_operation(core::OperationRegistry &registry, const std::string &id) {
  if (core::trim_view(id).empty()) {
    throw Error("download operation id is missing");
  }
  registry.cancel_or_insert(id);
}

void wait_cancelled(const core::CancelToken &token) { token.wait(); }

// Copies share one State, so closing any of them silences them all, emitters included.
OperationEvents::OperationEvents(shell::Shell &shell, std::optional<core::CancelToken> token)
    : shell_(&shell), token_(std::move(token)), state_(std::make_shared<State>()) {}

void OperationEvents::emit(const std::string &event, const Json &payload) const noexcept {
  // Held while sending, so close() waits for an event in progress and none can follow it.
  std::lock_guard lock(state_->mutex);
  if (state_->closed || (token_ && token_->cancelled())) {
    return;
  }
  shell_->emit(event, payload);
}

void OperationEvents::close() const noexcept {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
}

std::function<void(std::string_view, const Json &)> Operation::emitter() const {
  return [events = events_](std::string_view event, const Json &payload) {
    events.emit(std::string(event), payload);
  };
}

std::string CancelAnswer::message() const {
  return entry ? std::string(entry().what()) : std::string(text);
}

void CancelAnswer::raise() const {
  if (entry) {
    throw CataloguedCancel(entry());
  }
  throw Cancelled(std::string(text));
}

Json run_operation(shell::Shell &shell, core::OperationRegistry &registry,
                   const std::optional<std::string> &id, CancelAnswer cancelled,
                   const OperationWork &work, core::OperationClaim claim) {
  auto registered = register_operation(registry, id, claim);
  std::optional<std::string> key;
  std::optional<core::CancelToken> token;
  if (registered) {
    // The trimmed id, since removal needs the exact key that was claimed; it stays empty when
    // nothing was registered.
    key = registered->id;
    token = registered->token;
  }
  OperationEvents events(shell, token);
  auto finish = [&] {
    // Closing comes first, so no late event goes out once the id is free to be claimed again.
    events.close();
    unregister_operation(registry, key);
  };
  try {
    Json result;
    if (!token) {
      result = work(Operation(std::nullopt, std::nullopt, events));
    } else {
      auto raced = unless_cancelled(
          *token, [&](const core::CancelToken &t) { return work(Operation(key, t, events)); });
      if (!raced) {
        // Throws into the catch below, which does the cleanup for this path. A failure of the work
        // after the cancel also ends here.
        cancelled.raise();
      }
      result = std::move(*raced);
    }
    finish();
    return result;
  } catch (...) {
    finish();
    throw;
  }
}

} // namespace tolva::commands
