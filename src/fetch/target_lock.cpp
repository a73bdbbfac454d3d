#include "fetch/target_lock.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tolva::fetch {

namespace fs = std::filesystem;

namespace {

enum class Attempt { taken, busy, unsupported };

Attempt try_lock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) {
      return Attempt::taken;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EACCES) {
      return Attempt::busy;
    }
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) {
      return Attempt::unsupported;
    }
    throw_errno();
  }
}

// The file locked is still the one at the path: the holder before us removes
// it before letting go, and another may have made a new one since.
bool still_at_path(int fd, const fs::path &path) {
  struct stat open_file {};
  struct stat at_path {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 &&
         open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

// A lock file this call made is at the path until its holder unlinks it, and
// only a holder does: once locked, it is still there unless its link count
// fell to zero (another took and let go of it between the open and the lock).
bool made_file_still_linked(int fd) {
  struct stat open_file {};
  return ::fstat(fd, &open_file) == 0 && open_file.st_nlink > 0;
}

// The lock file, and whether this call made it. Its folder is made only when
// the first open finds none.
core::UniqueFd open_lock_file(const fs::path &path, bool &made) {
  constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags | O_EXCL, 0644);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    with_context(fmt::format("creating {}", path.parent_path().string()),
                 [&] { fs::create_directories(path.parent_path()); });
    fd = ::open(path.c_str(), flags | O_EXCL, 0644);
  }
  made = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = ::open(path.c_str(), flags, 0644);
  }
  if (fd < 0) {
    int err = errno;
    with_context(fmt::format("creating {}", path.string()), [&] { throw_errno(err); });
  }
  return core::UniqueFd(fd);
}

// Another process holds the target, so nothing in this one can wake us: the
// wait looks again on a short period (the holder is a transfer, which takes
// at least a round trip), and a cancel ends it at once.
void pause_before_next_look(const core::CancelToken *cancel) {
  constexpr auto period = std::chrono::milliseconds(10);
  if (cancel) {
    cancel->throw_if_cancelled();
    cancel->wait_for(period);
    cancel->throw_if_cancelled();
  } else {
    std::this_thread::sleep_for(period);
  }
}

} // namespace

fs::path TargetLock::path_for(const fs::path &target) {
  auto name = target.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) {
    name = "tmp";
  }
  return target.parent_path() / ("." + name + ".lock");
}

TargetLock::TargetLock(TargetLock &&other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)),
      held_(std::exchange(other.held_, false)), waited_(other.waited_), locked_(other.locked_),
      removed_(other.removed_) {}

TargetLock &TargetLock::operator=(TargetLock &&other) noexcept {
  if (this != &other) {
    reset();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    held_ = std::exchange(other.held_, false);
    waited_ = other.waited_;
    locked_ = other.locked_;
    removed_ = other.removed_;
  }
  return *this;
}

TargetLock::~TargetLock() { reset(); }

void TargetLock::remove_file() {
  if (held_ && locked_ && !removed_) {
    ::unlink(path_.c_str());
    removed_ = true;
  }
}

void TargetLock::remove_stale(const fs::path &target) {
  struct stat found {};
  if (::lstat(path_for(target).c_str(), &found) != 0 || !S_ISREG(found.st_mode)) {
    return;
  }
  // Taken only when free, and removed as every holder removes it.
  try {
    (void)try_acquire(target);
  } catch (const std::exception &) {
    // Litter that cannot be opened stays; nothing depends on its going.
  }
}

void TargetLock::reset() {
  if (held_ && locked_ && !removed_) {
    // Removed while still held: whoever opens the path afterwards makes a
    // new file, and whoever waits on this one sees that it is gone.
    ::unlink(path_.c_str());
  }
  fd_.reset();
  held_ = false;
  removed_ = false;
}

std::optional<TargetLock> TargetLock::try_acquire(const fs::path &target) {
  TargetLock lock;
  lock.path_ = path_for(target);
  for (;;) {
    bool made = false;
    lock.fd_ = open_lock_file(lock.path_, made);
    switch (try_lock(lock.fd_.get())) {
    case Attempt::busy:
      return std::nullopt;
    case Attempt::unsupported:
      // Nothing can be shared without locks; this process's own rule (one
      // transfer per target) still holds.
      lock.held_ = true;
      return lock;
    case Attempt::taken:
      if (made ? made_file_still_linked(lock.fd_.get())
               : still_at_path(lock.fd_.get(), lock.path_)) {
        lock.held_ = true;
        lock.locked_ = true;
        return lock;
      }
      break; // the holder before us just let go: take the next file
    }
  }
}

TargetLock TargetLock::acquire(const fs::path &target, const core::CancelToken *cancel) {
  bool waited = false;
  for (;;) {
    if (auto lock = try_acquire(target)) {
      lock->waited_ = waited;
      return std::move(*lock);
    }
    waited = true;
    pause_before_next_look(cancel);
  }
}

} // namespace tolva::fetch
