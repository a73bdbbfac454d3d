#include "core/cancel.hpp"

#include "core/error.hpp"
#include "core/log.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tolva::core {

// The flag and the callbacks are a stop source: its callbacks unhook
// themselves and wait for a running call the way `std::stop_callback` does.
struct CancelToken::State {
  std::stop_source source;
  std::mutex mutex;
  std::condition_variable wake;
};

struct CancelToken::Registration::Hook {
  Hook(std::stop_token token, std::function<void()> callback)
      : callback(std::move(token), std::move(callback)) {}
  std::stop_callback<std::function<void()>> callback;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancelled() const { return state_->source.stop_requested(); }

void CancelToken::cancel() const {
  if (!state_->source.request_stop()) {
    return;
  }
  // A waiter checks the flag under the mutex, so taking it here orders the
  // flag before the wake-up and none is lost.
  { std::lock_guard lock(state_->mutex); }
  state_->wake.notify_all();
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->wake.wait_for(lock, timeout, [&] { return cancelled(); });
}

void CancelToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->wake.wait(lock, [&] { return cancelled(); });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) const {
  // A stop source runs its callbacks where nothing may throw; a failure is
  // the callback's own and ends there.
  auto guarded = [callback = std::move(callback)] {
    try {
      callback();
    } catch (const std::exception &error) {
      logger("cancel")->warn("a cancel callback failed: {}", error.what());
    } catch (...) {
      logger("cancel")->warn("a cancel callback failed");
    }
  };
  Registration registration;
  registration.hook_ =
      std::make_unique<Registration::Hook>(state_->source.get_token(), std::move(guarded));
  return registration;
}

void CancelToken::throw_if_cancelled(const char *text) const {
  if (cancelled()) {
    throw Cancelled(text);
  }
}

CancelToken::Registration::Registration() = default;
CancelToken::Registration::Registration(Registration &&) noexcept = default;
CancelToken::Registration &CancelToken::Registration::operator=(Registration &&other) noexcept {
  if (this != &other) {
    // The old hook goes first (waiting for its running call, if any).
    hook_.reset();
    hook_ = std::move(other.hook_);
  }
  return *this;
}
CancelToken::Registration::~Registration() = default;

} // namespace tolva::core
