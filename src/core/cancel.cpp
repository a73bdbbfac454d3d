#include "core/cancel.hpp"

#include "core/error.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tolva::core {

struct CancelToken::State {
  std::atomic<bool> flag{false};
  std::mutex mutex;
  std::condition_variable wake;
  std::map<unsigned long, std::function<void()>> callbacks;
  unsigned long next_id = 1;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancelled() const { return state_->flag.load(std::memory_order_acquire); }

void CancelToken::cancel() const {
  std::map<unsigned long, std::function<void()>> to_run;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->flag.exchange(true, std::memory_order_acq_rel)) {
      return;
    }
    to_run.swap(state_->callbacks);
  }
  state_->wake.notify_all();
  for (auto &[id, callback] : to_run) {
    callback();
  }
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
  Registration registration;
  {
    std::lock_guard lock(state_->mutex);
    if (!cancelled()) {
      registration.id_ = state_->next_id++;
      state_->callbacks.emplace(registration.id_, std::move(callback));
      registration.shared_ = state_;
      return registration;
    }
  }
  callback();
  return registration;
}

void CancelToken::throw_if_cancelled(const char *text) const {
  if (cancelled()) {
    throw Cancelled(text);
  }
}

CancelToken::Registration &CancelToken::Registration::operator=(Registration &&other) noexcept {
  if (this != &other) {
    Registration dropped(std::move(*this));
    shared_ = std::move(other.shared_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  if (auto state = std::static_pointer_cast<CancelToken::State>(shared_)) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
}

} // namespace tolva::core
