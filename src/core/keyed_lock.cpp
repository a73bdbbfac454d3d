#include "core/keyed_lock.hpp"

#include "core/error.hpp"

#include <utility>

namespace tolva::core {

KeyedLocks::Held::Held(Held &&other) noexcept
    : owner_(std::move(other.owner_)), key_(std::move(other.key_)), waited_(other.waited_) {
  other.owner_.reset();
}

KeyedLocks::Held &KeyedLocks::Held::operator=(Held &&other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    waited_ = other.waited_;
    other.owner_.reset();
  }
  return *this;
}

KeyedLocks::Held::~Held() { reset(); }

void KeyedLocks::Held::reset() {
  if (auto owner = std::move(owner_)) {
    owner_.reset();
    owner->release(key_);
  }
}

KeyedLocks::Held KeyedLocks::acquire(const std::shared_ptr<KeyedLocks> &locks,
                                     const std::string &key, const CancelToken *cancel) {
  {
    // Nearly every key is free when asked for: it is taken at once, without
    // the cancel registration that only a wait needs (a set asks for one key
    // per file, on every transfer thread).
    std::lock_guard lock(locks->mutex_);
    Entry &entry = locks->entries_[key];
    if (!entry.held) {
      entry.held = true;
      return Held(locks, key, false);
    }
  }
  CancelToken::Registration registration;
  if (cancel) {
    registration = cancel->on_cancel([&locks] {
      // Taking the mutex orders the wake-up after the waiter's check.
      std::lock_guard lock(locks->mutex_);
      locks->freed_.notify_all();
    });
  }
  std::unique_lock lock(locks->mutex_);
  Entry &entry = locks->entries_[key];
  entry.waiting += 1;
  locks->freed_.wait(lock, [&] { return !entry.held || (cancel && cancel->cancelled()); });
  entry.waiting -= 1;
  if (entry.held) {
    lock.unlock(); // the holder erases the entry when it lets go
    throw Cancelled();
  }
  entry.held = true;
  return Held(locks, key, true); // it was held when asked for
}

void KeyedLocks::release(const std::string &key) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      return;
    }
    it->second.held = false;
    if (it->second.waiting == 0) {
      entries_.erase(it);
    }
  }
  freed_.notify_all();
}

std::size_t KeyedLocks::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace tolva::core
