// Cooperative cancellation: a shared flag plus a wake signal. Work checks the
// token at every suspension point and stops with the cancelled outcome.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tolva::core {

class CancelToken {
public:
  // Unhooks its callback when it goes out of scope. When the callback is
  // running on the cancelling thread at that moment, the destructor waits for
  // it to return, so whatever the callback touches may be destroyed right
  // after the registration; dropped from inside its own callback, it does not
  // wait.
  class Registration {
  public:
    Registration();
    Registration(Registration &&) noexcept;
    Registration &operator=(Registration &&) noexcept;
    ~Registration();
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

  private:
    friend class CancelToken;
    struct Hook;
    std::unique_ptr<Hook> hook_;
  };

  CancelToken();

  bool cancelled() const;
  // Sets the flag (never cleared), runs the callbacks on this thread and
  // wakes every waiter. Callbacks must not block.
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
