// The asynchronous runtime: an elastic pool of workers for commands and
// background tasks (a task may block on I/O without starving others), a
// separate blocking pool, and timers.
#pragma once

#include "core/cancel.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace tolva::core {

class Runtime {
public:
  struct Options {
    std::size_t max_workers = 256; // a warning is logged when reached
    std::size_t blocking_workers = 8;
    std::chrono::seconds idle_timeout{30}; // idle workers above the floor exit
    // Told of every exception that escapes a task (crash reporting); the
    // task ends, the process goes on.
    std::function<void(std::exception_ptr)> on_task_failure;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime(); // stops accepting work, lets running tasks finish
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Runs `task` on a worker. Never blocks the caller.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);
  // Runs `task` on a worker after `delay`, unless `cancel` is cancelled first.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task,
                 CancelToken cancel = CancelToken());

  template <typename F> auto spawn_future(F &&f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }
  template <typename F> auto blocking_future(F &&f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  std::size_t worker_count() const;
  std::size_t peak_workers() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tolva::core
