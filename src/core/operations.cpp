/*
 * Keeps a table of cancel tokens by id, so that a cancel and the operation it is meant for can
 * meet in either order. An entry is either held by an operation or was left by an early cancel,
 * which is then marked with a time and counted in `unclaimed_`. Claiming an entry clears that
 * mark, and removing a held one moves its id to `finished_`, where later cancels for it are
 * dropped. One mutex guards all of this, while tokens are cancelled only after it is released.
 */
#include "core/operations.hpp"

#include <vector>

namespace tolva::core {

// Const because find() and size() call it too, hence the mutable maps. Entries an operation holds
// have no time set and stay, however long it runs.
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
    const auto &since = it->second.unclaimed_since;
    if (since && now - *since >= unclaimed_cancel_lifetime) {
      it = entries_.erase(it);
      --unclaimed_;
    } else {
      ++it;
    }
  }
}

void OperationRegistry::forget_finished(const std::string &id) { finished_.erase(id); }

CancelToken OperationRegistry::take_or_insert(const std::string &id) {
  CancelToken token;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    // Expiry runs before the lookup, so a cancel that has outlived its lifetime cannot reach this
    // claim.
    expire_unclaimed();
    forget_finished(id);
    Entry &entry = entries_[id];
    if (entry.unclaimed_since) {
      entry.unclaimed_since.reset();
      --unclaimed_;
    }
    token = entry.token;
    closed = closed_;
  }
  if (closed) {
    token.cancel();
  }
  return token;
}

CancelToken OperationRegistry::replace(const std::string &id) {
  CancelToken fresh;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    expire_unclaimed();
    forget_finished(id);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.unclaimed_since) {
      // The overwritten entry was counted; left in the count, it would make running() too small.
      --unclaimed_;
    }
    entries_.insert_or_assign(id, Entry{fresh, std::nullopt});
    closed = closed_;
  }
  if (closed) {
    fresh.cancel();
  }
  return fresh;
}

CancelToken OperationRegistry::claim(const std::string &id, OperationClaim how) {
  return how == OperationClaim::take_over ? replace(id) : take_or_insert(id);
}

void OperationRegistry::remove(const std::string &id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    // Removing an entry that only a cancel made ends no operation, so the id is not recorded as
    // finished.
    if (it->second.unclaimed_since) {
      --unclaimed_;
    } else {
      finished_.insert_or_assign(id, clock_->steady_now());
    }
    entries_.erase(it);
    removed_.notify_all();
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
    // A repeated cancel keeps the first time: sent at minutes 0 and 9, it still expires at minute
    // 10.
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

void OperationRegistry::cancel_all_for_good() {
  std::vector<CancelToken> tokens;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copying: an operation claimed earlier is in the table, a
    // later one sees `closed_`.
    closed_ = true;
    for (const auto &[id, entry] : entries_) {
      tokens.push_back(entry.token);
    }
  }
  // Outside the lock, as every cancel here: a callback may reach the registry.
  for (const auto &token : tokens) {
    token.cancel();
  }
}

bool OperationRegistry::wait_until_none_run(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Entries left by early cancels do not hold this up: with three entries, all unclaimed, it
  // returns true at once.
  return removed_.wait_until(lock, deadline, [&] { return running() == 0; });
}

std::size_t OperationRegistry::size() const {
  std::lock_guard lock(mutex_);
  expire_unclaimed();
  return entries_.size();
}

} // namespace tolva::core
