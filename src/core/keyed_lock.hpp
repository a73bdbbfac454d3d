// Exclusive locks by name within the process: one holder per key at a time,
// later askers wait in turn. Keys are dropped when nobody holds or waits.
#pragma once

#include "core/cancel.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolva::core {

class KeyedLocks {
public:
  // Releases its key when dropped (or reset); movable, so a holder can hand
  // the key on to whoever finishes the work.
  class Held {
  public:
    Held() = default;
    Held(Held &&other) noexcept;
    Held &operator=(Held &&other) noexcept;
    ~Held();
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    explicit operator bool() const { return owner_ != nullptr; }
    // True when the key was held by someone else when it was asked for.
    bool waited() const { return waited_; }
    void reset();

  private:
    friend class KeyedLocks;
    Held(std::shared_ptr<KeyedLocks> owner, std::string key, bool waited)
        : owner_(std::move(owner)), key_(std::move(key)), waited_(waited) {}
    std::shared_ptr<KeyedLocks> owner_;
    std::string key_;
    bool waited_ = false;
  };

  // Waits until the key is free and takes it. With a token the wait ends with
  // Cancelled once it is set.
  static Held acquire(const std::shared_ptr<KeyedLocks> &locks, const std::string &key,
                      const CancelToken *cancel = nullptr);

  // Keys held or waited for now.
  std::size_t size() const;

private:
  void release(const std::string &key);

  struct Entry {
    bool held = false;
    std::size_t waiting = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::unordered_map<std::string, Entry> entries_;
};

} // namespace tolva::core
