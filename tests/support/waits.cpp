#include "support/waits.hpp"

#include <algorithm>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace tolva::test {

bool poll_until(const std::function<bool()> &ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pace) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(pace);
  }
  return true;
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
  auto deadline = std::chrono::steady_clock::now() + limit;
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
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return poll_until(ready, std::max(left, std::chrono::milliseconds(0)));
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

} // namespace tolva::test
