// A thread on a stack it maps for itself and unmaps once joined.
//
// The C library keeps the stacks of its threads after they end, for the next
// threads to reuse (up to 40 MiB of them), and each keeps the pages at its
// top resident: its thread block and the last 16 KiB it used. A burst of
// sixteen download threads would leave the idle launcher five such stacks,
// about 100 KiB, larger for good. A stack the caller supplies is never kept,
// so once joined it goes back at once.
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace tolva::core {

class OwnStackThread {
public:
  // As large as the C library's default stack; only the pages a thread
  // touches are ever backed.
  static constexpr std::size_t stack_size = std::size_t{8} << 20;

  // Runs `body` on the new thread. `body` must not throw (as for
  // std::thread); a failure to map the stack or start the thread throws
  // std::system_error.
  explicit OwnStackThread(std::function<void()> body);
  // Joins, as std::jthread does.
  ~OwnStackThread();
  OwnStackThread(OwnStackThread &&other) noexcept;
  OwnStackThread &operator=(OwnStackThread &&other) noexcept;
  OwnStackThread(const OwnStackThread &) = delete;
  OwnStackThread &operator=(const OwnStackThread &) = delete;

  bool joinable() const { return mapping_ != nullptr; }
  // Waits for the body to return, then unmaps the stack. Nothing when not
  // joinable.
  void join();

private:
  pthread_t thread_{};
  void *mapping_ = nullptr; // the guard page, then the stack
};

} // namespace tolva::core
