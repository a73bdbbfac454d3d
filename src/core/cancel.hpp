// Cooperative cancellation: a shared flag plus a wake signal. Work checks the
// token at every suspension point and stops with the cancelled outcome.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tolva::core {

class CancelToken {
public:
  // Unhooks its callback when it goes out of scope.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration &&) noexcept = default;
    Registration &operator=(Registration &&) noexcept;
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

  private:
    friend class CancelToken;
    struct State;
    std::shared_ptr<void> shared_;
    unsigned long id_ = 0;
  };

  CancelToken();

  bool cancelled() const;
  // Sets the flag (never cleared), wakes every waiter and runs the callbacks
  // on this thread. Callbacks must not block.
  void cancel() const;
  // Waits until cancelled or the time is up; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void wait() const;
  // Runs `callback` once on the cancelling thread (at once when already
  // cancelled). The callback must not block; it typically wakes a poll loop.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;
  // Throws Cancelled(text) when cancelled.
  void throw_if_cancelled(const char *text = "download cancelled") const;

  // Two tokens are the same when they share state.
  bool operator==(const CancelToken &other) const { return state_ == other.state_; }

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace tolva::core
