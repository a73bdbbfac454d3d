#include "core/own_stack_thread.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace tolva::core {

namespace {

std::size_t guard_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void *run_body(void *arg) noexcept {
  // A body that throws ends the process, as it would on a std::thread.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
  (*body)();
  return nullptr;
}

} // namespace

OwnStackThread::OwnStackThread(std::function<void()> body) {
  auto start = std::make_unique<std::function<void()>>(std::move(body));
  const std::size_t guard = guard_size();
  void *mapping = ::mmap(nullptr, guard + stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "mapping a thread's stack");
  }
  auto fail = [&](int error, const char *what) {
    ::munmap(mapping, guard + stack_size);
    throw std::system_error(error, std::generic_category(), what);
  };
  // The lowest page stays unmapped for access, so an overflow faults
  // instead of running into whatever lies below.
  if (::mprotect(mapping, guard, PROT_NONE) != 0) {
    fail(errno, "guarding a thread's stack");
  }
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0) {
    rc = ::pthread_attr_setstack(&attr, static_cast<char *>(mapping) + guard, stack_size);
    if (rc == 0) {
      rc = ::pthread_create(&thread_, &attr, run_body, start.get());
    }
    ::pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    fail(rc, "starting a thread");
  }
  static_cast<void>(start.release()); // the thread owns it now
  mapping_ = mapping;
}

OwnStackThread::~OwnStackThread() { join(); }

OwnStackThread::OwnStackThread(OwnStackThread &&other) noexcept
    : thread_(other.thread_), mapping_(std::exchange(other.mapping_, nullptr)) {}

OwnStackThread &OwnStackThread::operator=(OwnStackThread &&other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

void OwnStackThread::join() {
  if (!mapping_) {
    return;
  }
  // Once joined, the thread has left its stack for good: the join waits for
  // the kernel's word that the thread is gone.
  if (::pthread_join(thread_, nullptr) != 0) {
    std::terminate(); // a thread we started and never joined cannot fail to join
  }
  ::munmap(mapping_, guard_size() + stack_size);
  mapping_ = nullptr;
}

} // namespace tolva::core
