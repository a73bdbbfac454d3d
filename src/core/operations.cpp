#include "core/operations.hpp"

namespace tolva::core {

void OperationRegistry::expire_unclaimed() const {
  if (unclaimed_ == 0 && finished_.empty()) {
    return;
  }
  auto now = clock_->steady_now();
  std::erase_if(finished_,
                [&](const auto &ended) { return now - ended.second >= finished_id_lifetime; });
  if (unclaimed_ == 0) {
    return;
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.unclaimed_since &&
        now - *it->second.unclaimed_since >= unclaimed_cancel_lifetime) {
      it = entries_.erase(it);
      --unclaimed_;
    } else {
      ++it;
    }
  }
}

void OperationRegistry::forget_finished(const std::string &id) { finished_.erase(id); }

CancelToken OperationRegistry::take_or_insert(const std::string &id) {
  std::lock_guard lock(mutex_);
  expire_unclaimed();
  forget_finished(id);
  Entry &entry = entries_[id];
  if (entry.unclaimed_since) {
    entry.unclaimed_since.reset();
    --unclaimed_;
  }
  return entry.token;
}

CancelToken OperationRegistry::replace(const std::string &id) {
  std::lock_guard lock(mutex_);
  expire_unclaimed();
  forget_finished(id);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.unclaimed_since) {
    --unclaimed_;
  }
  CancelToken fresh;
  entries_.insert_or_assign(id, Entry{fresh, std::nullopt});
  return fresh;
}

CancelToken OperationRegistry::claim(const std::string &id, OperationClaim how) {
  return how == OperationClaim::take_over ? replace(id) : take_or_insert(id);
}

void OperationRegistry::remove(const std::string &id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    if (it->second.unclaimed_since) {
      --unclaimed_;
    } else {
      finished_.insert_or_assign(id, clock_->steady_now());
    }
    entries_.erase(it);
  }
  expire_unclaimed();
}

void OperationRegistry::cancel_or_insert(const std::string &id) {
  CancelToken token;
  {
    std::lock_guard lock(mutex_);
    expire_unclaimed();
    if (!entries_.contains(id) && finished_.contains(id)) {
      return; // late: its operation has answered already
    }
    auto [it, inserted] = entries_.try_emplace(id);
    if (inserted) {
      it->second.unclaimed_since = clock_->steady_now();
      ++unclaimed_;
    }
    token = it->second.token;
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
  expire_unclaimed();
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  return it->second.token;
}

std::size_t OperationRegistry::size() const {
  std::lock_guard lock(mutex_);
  expire_unclaimed();
  return entries_.size();
}

} // namespace tolva::core
