// File-system steps that every module shares. Failures carry the context
// naming the path ("creating {}", "reading {}", "writing {}", "opening {}",
// "renaming {} -> {}") with the OS error (an OsError keeping its code, so a
// full disk is recognised anywhere in the chain) as the cause.
#pragma once

#include "core/error.hpp"
#include "core/paths.hpp" // its users take resolve_inside and UnsafePath from here

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace tolva::core {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the current descriptor (errors ignored) and takes `fd`.
  void reset(int fd = -1);
  // Closes and reports a failing close (which can be where a write on some
  // file systems first says the disk is full).
  void close_checked();

private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and interruptions.
void write_all(int fd, std::string_view bytes);

// One read(2), made again while a signal interrupts it: the byte count, 0 at
// the end of the file, or -1 with errno set.
ssize_t read_retrying(int fd, void *buffer, std::size_t size);
// The same, throwing the OS error (bare, without a context).
std::size_t read_some(int fd, void *buffer, std::size_t size);
// Reads until end of file.
std::string read_all(int fd);
// Reads until `limit` bytes are in or the file ends, whichever comes first.
std::string read_up_to(int fd, std::size_t limit);
// Hands the rest of the file to `sink` block by block (each at most
// `block_size` bytes); returns how many bytes were read.
using BlockSink = std::function<void(std::string_view block)>;
std::uint64_t read_blocks(int fd, const BlockSink &sink, std::size_t block_size = 64 * 1024);
// Copies the rest of `from` to `to` (OS errors bare).
void copy_fd(int from, int to, std::size_t block_size = 64 * 1024);

// Creates a folder with its missing ancestors ("creating {}"); an existing
// folder is fine.
void create_dirs(const std::filesystem::path &path);

// The whole file ("reading {}").
std::string read_file(const std::filesystem::path &path);

// Creates or truncates the file and writes it whole ("writing {}"). Not
// atomic: see atomic_write.
void write_file(const std::filesystem::path &path, std::string_view bytes, mode_t mode = 0644);

using RenameStep =
    std::function<void(const std::filesystem::path &from, const std::filesystem::path &to)>;

// Replaces the file so that a reader, a crash or a full disk sees either the
// old content or the new, never a mix: a temporary file beside it is written,
// flushed to disk and renamed over the target, then the folder is flushed.
// On any failure the old file is left as it was and the temporary removed.
// `mode` is the permission of a new file (the process umask applies).
// Context "writing {}".
void atomic_write(const std::filesystem::path &path, std::string_view bytes, mode_t mode = 0644);
// The same with the rename step given, so a test can make it fail.
void atomic_write(const std::filesystem::path &path, std::string_view bytes, mode_t mode,
                  const RenameStep &rename);

// Puts a copy of the file `source` at `target` the way atomic_write does:
// a hard link to `source` (when `try_link`), or else a copy, is made under a
// temporary name beside the target and renamed over it, so a file already at
// the target (which may itself be a hard link into a shared store) is
// replaced, never written through. On failure the target is as it was and
// the temporary is gone. OS errors come out bare.
void place_file_copy(const std::filesystem::path &source, const std::filesystem::path &target,
                     bool try_link = true);

// rename(2) with the context "renaming {} -> {}".
void rename_path(const std::filesystem::path &from, const std::filesystem::path &to);

// Flushes a folder's entries to disk (after a rename or a new file in it).
void fsync_folder(const std::filesystem::path &path);

// Opens without following a link in the last component, close-on-exec
// ("opening {}").
UniqueFd open_nofollow(const std::filesystem::path &path, int flags, mode_t mode = 0644);

// Removes a file, a link or a folder tree without ever following a link: a
// link inside is removed, its target left untouched. A missing path is fine.
// Context "removing {}".
void remove_tree_nofollow(const std::filesystem::path &path);

// Bytes available to this user on the file system holding `path` (or its
// nearest ancestor that exists; a relative path whose first folder is
// missing lies in the working folder). Context "checking free space at {}".
std::uint64_t free_space_bytes(const std::filesystem::path &path);
// The same, or nothing when no ancestor can be queried.
std::optional<std::uint64_t> try_free_space_bytes(const std::filesystem::path &path);

// Size of the file, following links ("reading {}"). (Not `file_size`, which
// argument lookup would confuse with std::filesystem::file_size.)
std::uint64_t file_size_bytes(const std::filesystem::path &path);
// Modification time in nanoseconds since 1970 (negative before it).
std::int64_t mtime_ns(const std::filesystem::path &path);

} // namespace tolva::core
