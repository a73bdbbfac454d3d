#include "commands/operations.hpp"

#include "core/unicode.hpp"
#include "shell/shell.hpp"

namespace tolva::commands {

std::optional<RegisteredOperation> register_operation(core::OperationRegistry &registry,
                                                      const std::optional<std::string> &id) {
  if (!id) {
    return std::nullopt;
  }
  std::string key(core::trim_view(*id));
  if (key.empty()) {
    return std::nullopt;
  }
  core::CancelToken token = registry.take_or_insert(key);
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

OperationEvents::OperationEvents(shell::Shell &shell, std::optional<core::CancelToken> token)
    : shell_(&shell), token_(std::move(token)), state_(std::make_shared<State>()) {}

void OperationEvents::emit(const std::string &event, const Json &payload) const noexcept {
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

} // namespace tolva::commands
