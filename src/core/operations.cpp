#include "core/operations.hpp"

namespace tolva::core {

CancelToken OperationRegistry::take_or_insert(const std::string &id) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(id).first->second;
}

CancelToken OperationRegistry::replace(const std::string &id) {
  std::lock_guard lock(mutex_);
  CancelToken fresh;
  entries_.insert_or_assign(id, fresh);
  return fresh;
}

void OperationRegistry::remove(const std::string &id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void OperationRegistry::cancel_or_insert(const std::string &id) {
  CancelToken token;
  {
    std::lock_guard lock(mutex_);
    token = entries_.try_emplace(id).first->second;
  }
  // Callbacks run outside the lock so a callback can never deadlock on it.
  token.cancel();
}

bool OperationRegistry::cancel_existing(const std::string &id) {
  std::optional<CancelToken> token = find(id);
  if (token) {
    token->cancel();
  }
  return token.has_value();
}

std::optional<CancelToken> OperationRegistry::find(const std::string &id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::size_t OperationRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace tolva::core
