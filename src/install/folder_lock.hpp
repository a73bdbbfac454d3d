// Per-instance locks between installs, and between an install and the game:
// an advisory lock (flock) on a file named after the instance folder, so it
// holds across threads of this process and across processes alike.
#pragma once

#include "core/cancel.hpp"
#include "core/files.hpp"
#include "install/spec.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolva::install {

// "{root}/tolva-install-locks/{folder}.lock": taken for the whole of an install.
std::filesystem::path install_lock_path(const std::filesystem::path &root, const Spec &spec);

// The folder of the game's launch locks, held by the launch while an
// instance's game runs: "{root}/tolva-launch-locks". Kept with the data root
// (not the session's runtime folder), so launchers of two sessions on one
// data root see each other's games.
std::filesystem::path launch_lock_folder(const std::filesystem::path &root);

// A launch lock file's name: the lowercase hex SHA-256 of the canonical
// instance folder's text (the path unchanged when it cannot be canonicalised).
std::string launch_lock_name(const std::filesystem::path &instance_dir);

class FolderLock {
public:
  FolderLock(FolderLock &&) noexcept = default;
  FolderLock &operator=(FolderLock &&) noexcept = default;
  ~FolderLock(); // releases the lock; the file stays

  // Waits until the lock is free and takes it, creating the file and its
  // folder. With a token the wait ends with Cancelled("download cancelled")
  // once it is set.
  static FolderLock acquire(const std::filesystem::path &lock_file,
                            const core::CancelToken *cancel = nullptr);
  // Takes the lock when it is free at once; nothing otherwise.
  static std::optional<FolderLock> try_acquire(const std::filesystem::path &lock_file);
  // True when someone (another descriptor, thread or process) holds the lock
  // of an existing file; never creates it.
  static bool held(const std::filesystem::path &lock_file);

private:
  explicit FolderLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

} // namespace tolva::install
