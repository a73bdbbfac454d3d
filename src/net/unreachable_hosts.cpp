#include "net/unreachable_hosts.hpp"

#include "net/url.hpp"

#include <utility>

namespace tolva::net {

bool UnreachableHosts::expired(const Entry &entry,
                               std::chrono::steady_clock::time_point now) const {
  return holders_ == 0 && now - entry.noted >= memory_;
}

void UnreachableHosts::forget_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(hosts_, [&](const auto &item) { return expired(item.second, now); });
}

void UnreachableHosts::remember(std::string_view url, std::string reason) {
  std::optional<std::string> key = host_key(url);
  if (!key) {
    return;
  }
  std::lock_guard lock(mutex_);
  hosts_.insert_or_assign(std::move(*key), Entry{std::move(reason), clock_->steady_now()});
}

std::optional<std::string> UnreachableHosts::known(std::string_view url) {
  std::optional<std::string> key = host_key(url);
  if (!key) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto found = hosts_.find(*key);
  if (found == hosts_.end()) {
    return std::nullopt;
  }
  if (expired(found->second, clock_->steady_now())) {
    hosts_.erase(found);
    return std::nullopt;
  }
  return found->second.reason;
}

std::size_t UnreachableHosts::size() const {
  std::lock_guard lock(mutex_);
  return hosts_.size();
}

UnreachableHosts::Hold::Hold(UnreachableHosts &hosts) : hosts_(&hosts) {
  std::lock_guard lock(hosts.mutex_);
  const auto now = hosts.clock_->steady_now();
  // What an earlier set noted counts only while it is still fresh.
  hosts.forget_expired(now);
  if (hosts.holders_++ == 0) {
    hosts.held_since_ = now;
  }
}

UnreachableHosts::Hold::Hold(Hold &&other) noexcept
    : hosts_(std::exchange(other.hosts_, nullptr)) {}

UnreachableHosts::Hold &UnreachableHosts::Hold::operator=(Hold &&other) noexcept {
  if (this != &other) {
    Hold released(std::move(*this));
    hosts_ = std::exchange(other.hosts_, nullptr);
  }
  return *this;
}

UnreachableHosts::Hold::~Hold() {
  if (!hosts_) {
    return;
  }
  std::lock_guard lock(hosts_->mutex_);
  if (--hosts_->holders_ > 0) {
    return;
  }
  // What the sets found runs its memory from their end; what was known
  // before them keeps its own time, so sets that were only told about a
  // host never stretch the memory of it.
  const auto now = hosts_->clock_->steady_now();
  for (auto &[key, entry] : hosts_->hosts_) {
    if (entry.noted >= hosts_->held_since_) {
      entry.noted = now;
    }
  }
}

} // namespace tolva::net
