// One transfer per store target on the whole machine: two launchers of one
// user may share a data root, and a partial file written by two transfers at
// once (or resumed by one while the other still appends) is neither's file.
// The lock is an advisory lock of one byte (an OFD lock) of ".transfers.lock"
// in the store folder, at an offset the target's store-relative path gives.
// That file is made once and stays: a lock file per target cost a file made
// and removed for every fetched file, which on ext4 made every later file of
// the set slower to create. Two targets whose paths give one offset share a
// lock between processes (one waits for the other's transfer); in a process,
// the holds of both are counted, so neither lets go of the other's. A lock
// left by a process that died goes with it: the system drops its locks.
#pragma once

#include "core/cancel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tolva::fetch {

class TargetLock {
public:
  // Where the hold of a target is: the store's lock file and the byte of it.
  struct Place {
    std::filesystem::path file;
    std::uint64_t offset = 0;
  };
  static Place place_of(const std::filesystem::path &store_dir,
                        const std::filesystem::path &target);

  TargetLock() = default;
  TargetLock(TargetLock &&other) noexcept;
  TargetLock &operator=(TargetLock &&other) noexcept;
  TargetLock(const TargetLock &) = delete;
  TargetLock &operator=(const TargetLock &) = delete;
  ~TargetLock(); // lets go

  // Waits until no other transfer on the machine holds the target and takes
  // it, creating the store folder. A cancel ends the wait with Cancelled.
  static TargetLock acquire(const std::filesystem::path &store_dir,
                            const std::filesystem::path &target,
                            const core::CancelToken *cancel = nullptr);
  // Takes the target when it is free at once; nothing while another holds it
  // (in this process too), or an earlier launcher holds its lock file of the
  // earlier form beside it.
  static std::optional<TargetLock> try_acquire(const std::filesystem::path &store_dir,
                                               const std::filesystem::path &target);

  // The lock file ".{name}.lock" that launchers before the store-wide lock
  // file made beside a target, and removes it when no transfer holds it (one
  // left by a process that was killed); a held one stays.
  static std::filesystem::path old_lock_file(const std::filesystem::path &target);
  static void remove_stale(const std::filesystem::path &target);

  explicit operator bool() const { return static_cast<bool>(hold_); }
  // True when another transfer held the target when it was asked for: what
  // the store held before may be out of date.
  bool waited() const { return waited_; }
  void reset();

  struct Hold; // the counted hold of a byte of one lock file

private:
  std::shared_ptr<Hold> hold_;
  bool waited_ = false;
};

} // namespace tolva::fetch
