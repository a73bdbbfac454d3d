/*
 * Maps an instance to a lock file path and holds an exclusive flock on that file for as long as a
 * FolderLock lives. Taking and probing share one non-blocking attempt and differ in their answer
 * to a refusal: acquire retries, try_acquire returns nothing, held reports true. Each call opens
 * the file anew, so two callers in one process also exclude each other.
 */
#include "install/folder_lock.hpp"

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tolva::install {

namespace fs = std::filesystem;

fs::path install_lock_path(const fs::path &root, const Spec &spec) {
  return root / "tolva-install-locks" / (instance_dir_name(spec) + ".lock");
}

fs::path launch_lock_folder(const fs::path &root) { return root / "tolva-launch-locks"; }

std::string launch_lock_name(const fs::path &instance_dir) {
  std::error_code error;
  fs::path key = fs::canonical(instance_dir, error);
  if (error) {
    // The name then depends on how the path was spelled, so two spellings of one folder give
    // different locks.
    key = instance_dir;
  }
  return core::sha256_hex(core::decode_utf8_lossy(key.native()));
}

namespace {

core::UniqueFd open_lock_file(const fs::path &lock_file) {
  core::create_dirs(lock_file.parent_path());
  return core::open_nofollow(lock_file, O_RDWR | O_CREAT, 0600);
}

// True when taken; false when someone else holds it.
bool try_lock(int fd, int kind) {
  for (;;) {
    if (::flock(fd, kind | LOCK_NB) == 0) {
      return true;
    }
    // A signal interrupted the call before it decided anything, so ask again.
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return false;
    }
    throw_errno();
  }
}

} // namespace

FolderLock::~FolderLock() {
  if (fd_) {
    ::flock(fd_.get(), LOCK_UN);
  }
}

FolderLock FolderLock::acquire(const fs::path &lock_file, const core::CancelToken *cancel) {
  core::UniqueFd fd = open_lock_file(lock_file);
  // flock cannot be woken by a cancel, so the wait retries on a short period:
  // the holder is another install of the same folder, which takes seconds.
  while (!try_lock(fd.get(), LOCK_EX)) {
    if (cancel) {
      cancel->throw_if_cancelled();
      cancel->wait_for(std::chrono::milliseconds(20));
      // Checked again after the pause, so a cancel during it ends the wait before another attempt
      // could take the lock.
      cancel->throw_if_cancelled();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return FolderLock(std::move(fd));
}

std::optional<FolderLock> FolderLock::try_acquire(const fs::path &lock_file) {
  core::UniqueFd fd = open_lock_file(lock_file);
  if (!try_lock(fd.get(), LOCK_EX)) {
    return std::nullopt;
  }
  return FolderLock(std::move(fd));
}

bool FolderLock::held(const fs::path &lock_file) {
  core::UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return false;
  }
  // A shared request conflicts with the exclusive locks taken above but not with another probe's.
  if (!try_lock(fd.get(), LOCK_SH)) {
    return true;
  }
  ::flock(fd.get(), LOCK_UN);
  return false;
}

} // namespace tolva::install
