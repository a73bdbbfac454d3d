#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace tolva::test {

namespace {

using Clock = std::chrono::steady_clock;

// CTest's limit of one case at a factor of 1 (CMakeLists.txt, TIMEOUT).
constexpr std::chrono::seconds case_limit_unscaled{120};

// When the running case started (each case under CTest is a process of its
// own, but a run of the whole binary has many): the case's waits count from
// there. Before the first case, from the process's start.
std::atomic<Clock::rep> case_started{Clock::now().time_since_epoch().count()};

class CaseClock : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    case_started = Clock::now().time_since_epoch().count();
  }
};

[[maybe_unused]] const bool case_clock_listens = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseClock);
  return true;
}();

} // namespace

int time_scale() {
  static const int scale = [] {
    const char *text = std::getenv("TOLVA_TEST_TIME_SCALE");
    if (!text || !*text) {
      return 1;
    }
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 1 && value <= 1000 ? static_cast<int>(value) : 1;
  }();
  return scale;
}

std::chrono::milliseconds wait_limit(std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  const auto case_limit =
      std::chrono::duration_cast<milliseconds>(case_limit_unscaled) * time_scale() * 9 / 10;
  const auto started = Clock::time_point(Clock::duration(case_started.load()));
  const auto left = std::chrono::duration_cast<milliseconds>(started + case_limit - Clock::now());
  return std::clamp(limit * time_scale(), milliseconds(0), std::max(left, milliseconds(0)));
}

::testing::AssertionResult still_waiting(std::string_view what, std::chrono::milliseconds after) {
  return ::testing::AssertionFailure() << "still waiting for " << what << " after " << after.count()
                                       << " ms (time scale " << time_scale() << ")";
}

namespace {

// `folder`, or the nearest of its parents that exists.
std::filesystem::path nearest_existing(std::filesystem::path folder) {
  std::error_code ec;
  while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() &&
         folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  return folder;
}

} // namespace

bool poll_to(const std::function<bool()> &ready, Clock::time_point deadline,
             std::chrono::milliseconds pace) {
  while (!ready()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(pace);
  }
  return true;
}

bool poll_until(const std::function<bool()> &ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pace) {
  return poll_to(ready, Clock::now() + wait_limit(limit), pace);
}

bool wait_for_folder_change(const std::filesystem::path &folder, const std::function<bool()> &ready,
                            std::chrono::milliseconds limit) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    // The user's inotify instances are few (128 by default) and shared with
    // every other program of that user: without one, the folder is looked at
    // every 10 ms instead, still bounded.
    return poll_until(ready, limit);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::filesystem::path watched;
  int watch = -1;
  auto deadline = Clock::now() + wait_limit(limit);
  while (true) {
    // A folder still to be made is watched from its nearest parent until
    // it exists. Each watch is set before the look, so a change between the
    // two is not lost.
    if (auto now_watched = nearest_existing(folder); now_watched != watched) {
      if (watch >= 0) {
        ::inotify_rm_watch(fd, watch);
      }
      watch = ::inotify_add_watch(fd, now_watched.c_str(),
                                  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                      IN_MOVED_FROM | IN_DELETE | IN_ATTRIB);
      if (watch < 0) {
        return poll_to(ready, deadline, std::chrono::milliseconds(10));
      }
      watched = now_watched;
    }
    if (ready()) {
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
        // Only that something changed matters; `ready` looks at what.
      }
    }
  }
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

} // namespace tolva::test
