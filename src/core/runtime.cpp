#include "core/runtime.hpp"

#include "core/log.hpp"
#include "core/threads.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tolva::core {

namespace {

// A queue served by threads that are started on demand; idle threads above
// `floor` exit after `idle_timeout`.
class Pool {
public:
  Pool(std::size_t ceiling, std::size_t floor, std::chrono::seconds idle_timeout, bool warn,
       std::function<void(std::exception_ptr)> on_failure = {})
      : ceiling_(ceiling), floor_(floor), idle_timeout_(idle_timeout), warn_(warn),
        on_failure_(std::move(on_failure)) {}

  void push(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
      ready_.notify_one();
    }
    // An idle worker stays counted until it wakes and takes its task, so a
    // burst can queue more tasks than there are workers to take them: each
    // task beyond the idle count gets a thread of its own.
    if (queue_.size() <= idle_) {
      return;
    }
    if (threads_ >= ceiling_) {
      if (warn_ && !warned_) {
        warned_ = true;
        logger("runtime")->warn("worker pool reached its ceiling of {} threads", ceiling_);
      }
      return;
    }
    ++threads_;
    peak_ = std::max(peak_, threads_);
    threads_group_.start([this] { serve(); });
  }

  void shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
    lock.unlock();
    // Each has left its loop; joined, none is still on its way out.
    threads_group_.join();
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }

private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) {
          break;
        }
        ++idle_;
        bool woke =
            ready_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woke && threads_ > floor_) {
          break;
        }
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception &e) {
        logger("runtime")->warn("task failed: {}", e.what());
        report(std::current_exception());
      } catch (...) {
        logger("runtime")->warn("task failed with an unknown error");
        report(std::current_exception());
      }
      task = nullptr; // what it captured goes now, outside the lock
      lock.lock();
    }
    --threads_;
    gone_.notify_all();
  }

  void report(std::exception_ptr error) {
    if (on_failure_) {
      try {
        on_failure_(error);
      } catch (...) {
        // The failure was logged before the hook ran; a hook that fails
        // itself must not end the worker.
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t ceiling_;
  std::size_t floor_;
  std::chrono::seconds idle_timeout_;
  bool warn_;
  std::function<void(std::exception_ptr)> on_failure_;
  bool warned_ = false;
  bool stopping_ = false;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  // Last, so that it joins before anything its threads use goes.
  ThreadGroup threads_group_;
};

} // namespace

struct Runtime::Impl {
  explicit Impl(Options o)
      : options(o), workers(o.max_workers, 2, o.idle_timeout, true, o.on_task_failure),
        blocking(o.blocking_workers, 0, o.idle_timeout, false, o.on_task_failure) {}

  Options options;
  Pool workers;
  Pool blocking;

  // Timers: one thread sleeps until the earliest deadline.
  std::mutex timer_mutex;
  std::condition_variable timer_wake;
  std::multimap<std::chrono::steady_clock::time_point,
                std::pair<std::function<void()>, CancelToken>>
      timers;
  bool timer_stop = false;
  std::thread timer_thread;

  void timer_loop() {
    std::unique_lock lock(timer_mutex);
    while (!timer_stop) {
      if (timers.empty()) {
        timer_wake.wait(lock);
        continue;
      }
      auto first = timers.begin();
      if (timer_wake.wait_until(lock, first->first) == std::cv_status::no_timeout) {
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      while (!timers.empty() && timers.begin()->first <= now) {
        auto entry = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        if (!entry.second.cancelled()) {
          workers.push(std::move(entry.first));
        }
      }
    }
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {
  impl_->timer_thread = std::thread([impl = impl_.get()] { impl->timer_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(impl_->timer_mutex);
    impl_->timer_stop = true;
  }
  impl_->timer_wake.notify_all();
  impl_->timer_thread.join();
  impl_->workers.shutdown();
  impl_->blocking.shutdown();
}

void Runtime::spawn(std::function<void()> task) { impl_->workers.push(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { impl_->blocking.push(std::move(task)); }

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task,
                        CancelToken cancel) {
  {
    std::lock_guard lock(impl_->timer_mutex);
    impl_->timers.emplace(std::chrono::steady_clock::now() + delay,
                          std::make_pair(std::move(task), std::move(cancel)));
  }
  impl_->timer_wake.notify_all();
}

std::size_t Runtime::worker_count() const { return impl_->workers.threads(); }
std::size_t Runtime::peak_workers() const { return impl_->workers.peak(); }

} // namespace tolva::core
