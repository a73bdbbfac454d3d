// File-system steps that every module shares. Failures carry the context
// naming the path ("creating {}", "reading {}", "writing {}", "opening {}",
// "renaming {} -> {}") with the OS error (an OsError keeping its code, so a
// full disk is recognised anywhere in the chain) as the cause.
#pragma once

#include "core/error.hpp"
#include "core/paths.hpp" // its users take resolve_inside and UnsafePath from here

#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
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

// Owns one directory stream (opendir, fdopendir) and closes it when dropped.
struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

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
std::uint64_t read_blocks(int fd, const BlockSink &sink,
                          std::size_t block_size = std::size_t{64} * 1024);
// Copies the rest of `from` to `to` (OS errors bare).
void copy_fd(int from, int to, std::size_t block_size = std::size_t{64} * 1024);

// Creates a folder with its missing ancestors ("creating {}"); an existing
// folder is fine.
void create_dirs(const std::filesystem::path &path);

// Refuses a folder that is not a folder of this user ("{} is not a folder of
// this user") or that others may write to ("{} can be written by other
// users"): another local user could replace what the program reads there,
// its settings or its lock. A link is refused unless `follow_link`, when the
// folder it leads to is checked instead.
void check_private_folder(const std::filesystem::path &folder, bool follow_link = false);

// The whole file ("reading {}").
std::string read_file(const std::filesystem::path &path);
// The same, or nothing when there is no file at `path` (nor a folder on the
// way to it), the usual answer of a record not written yet: a failure is an
// exception, and throwing one for the usual case costs the unwinder's walk.
std::optional<std::string> read_file_if_present(const std::filesystem::path &path);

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

// Fills a new file with `fill` (given its descriptor) and renames it over
// `path`: the temporary lies beside the target, so a target that is a hard
// link (into the verified store, say) is replaced, never written through.
// With `sync`, the file and then its folder are flushed to disk. On failure
// the target is as it was and the temporary is removed. Context "writing {}".
using FileFiller = std::function<void(int fd)>;
struct ReplaceOptions {
  mode_t mode = 0644; // of the new file (the process umask applies)
  bool sync = true;   // false for bulk placement, where a crash only costs a redo
};
void replace_file(const std::filesystem::path &path, const FileFiller &fill,
                  const ReplaceOptions &options = {});
// The same with the bytes of another file (links in `from` are followed).
void replace_file_with_copy(const std::filesystem::path &from, const std::filesystem::path &to,
                            const ReplaceOptions &options = {});

// Hard-links `from` at a temporary beside `to` and renames it over, so
// whatever stood at `to` (another file, a link) is replaced in one step.
// False, with nothing changed, when the file system cannot link the two
// (another volume, no hard links); other failures throw with the context
// "linking {} -> {}".
bool replace_with_link(const std::filesystem::path &from, const std::filesystem::path &to);

// True when `entry` (not followed when it is a link) is the very file `file`
// names; false when either is missing.
bool is_same_file(const std::filesystem::path &file, const std::filesystem::path &entry);

// Puts the file `source` at `target`: a hard link to it (when `try_link` and
// the file system allows), else a copy, renamed over whatever stood there, so
// a file at the target (which may itself be a link into the store) is
// replaced, never written through.
void place_file_copy(const std::filesystem::path &source, const std::filesystem::path &target,
                     bool try_link = true);

// rename(2) with the context "renaming {} -> {}".
void rename_path(const std::filesystem::path &from, const std::filesystem::path &to);

// Flushes a folder's entries to disk (after a rename or a new file in it).
void fsync_folder(const std::filesystem::path &path);

// Opens without following a link in the last component, close-on-exec
// ("opening {}").
UniqueFd open_nofollow(const std::filesystem::path &path, int flags, mode_t mode = 0644);

// Opens an input for reading without waiting on it: a named pipe or a device
// would otherwise hold the reader (and a synchronous command the whole
// bridge) until someone writes to it. Only a regular file opens; a folder
// fails with EISDIR, anything else with EINVAL (bare OS errors). The flags
// are added to O_RDONLY | O_NONBLOCK | O_CLOEXEC.
UniqueFd open_regular_file(const std::filesystem::path &path, int extra_flags = 0);

// The same, but a missing file gives an empty descriptor instead of an error:
// for a file whose absence is the usual case (a record not written yet). The
// first exception a process throws faults in the unwinder and the tables it
// reads, half a megabyte that stays resident for as long as the launcher runs.
UniqueFd open_regular_file_if_present(const std::filesystem::path &path, int extra_flags = 0);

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
