// One transfer per store target on the whole machine: two launchers of one
// user may share a data root, and a partial file written by two transfers at
// once (or resumed by one while the other still appends) is neither's file.
// The lock is an advisory lock of the open file (an OFD lock) on
// ".{name}.lock" beside the target. The holder removes that file before it
// lets go, and a waiter that then finds another file at the path (or none)
// starts again, so the lock files of finished transfers do not pile up. A lock
// left by a process that died goes with it: the system drops its locks.
#pragma once

#include "core/cancel.hpp"
#include "core/files.hpp"

#include <filesystem>
#include <optional>

namespace tolva::fetch {

class TargetLock {
public:
  TargetLock() = default;
  TargetLock(TargetLock &&other) noexcept;
  TargetLock &operator=(TargetLock &&other) noexcept;
  TargetLock(const TargetLock &) = delete;
  TargetLock &operator=(const TargetLock &) = delete;
  ~TargetLock(); // removes the lock file, then lets go

  // The lock file of a store target: ".{name}.lock" in its folder.
  static std::filesystem::path path_for(const std::filesystem::path &target);

  // Waits until no other transfer on the machine holds the target and takes
  // it, creating the target's folder. A cancel ends the wait with Cancelled.
  static TargetLock acquire(const std::filesystem::path &target,
                            const core::CancelToken *cancel = nullptr);
  // Takes the target when it is free at once; nothing while another holds it.
  static std::optional<TargetLock> try_acquire(const std::filesystem::path &target);

  // Removes the lock file while the lock is still held: for a transfer
  // whose file is in the store, so that a process killed before it lets go
  // leaves no lock file beside a stored file. Another transfer may take a new
  // lock file from then on; it finds the stored file.
  void remove_file();

  // Removes the lock file of `target` when one is there and no transfer
  // holds it (one left by a process that was killed); a held one stays.
  static void remove_stale(const std::filesystem::path &target);

  explicit operator bool() const { return held_; }
  // True when another transfer held the target when it was asked for: what
  // the store held before may be out of date.
  bool waited() const { return waited_; }
  void reset();

private:
  std::filesystem::path path_;
  core::UniqueFd fd_;
  bool held_ = false;
  bool waited_ = false;
  bool locked_ = false;  // false on a file system without advisory locks
  bool removed_ = false; // the lock file is gone already
};

} // namespace tolva::fetch
