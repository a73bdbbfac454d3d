#include "core/files.hpp"

#include "core/random.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace tolva::core {

namespace fs = std::filesystem;

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

void UniqueFd::close_checked() {
  const int fd = release();
  // Linux releases the descriptor even when close reports an error, so
  // EINTR must not be retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    throw_errno();
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

ssize_t read_retrying(int fd, void *buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

std::size_t read_some(int fd, void *buffer, std::size_t size) {
  const ssize_t got = read_retrying(fd, buffer, size);
  if (got < 0) {
    throw_errno();
  }
  return static_cast<std::size_t>(got);
}

std::uint64_t read_blocks(int fd, const BlockSink &sink, std::size_t block_size) {
  // A block of the usual size lives on the stack: thousands of files hashed
  // on many threads at once would otherwise take and give back a large heap
  // block each, contending for the allocator and trimming its top every time.
  constexpr std::size_t on_stack = std::size_t{64} * 1024;
  std::array<char, on_stack> stack_block;
  std::unique_ptr<char[]> heap_block;
  char *block = stack_block.data();
  if (block_size > on_stack) {
    heap_block.reset(new char[block_size]);
    block = heap_block.get();
  }
  std::uint64_t total = 0;
  while (const std::size_t got = read_some(fd, block, block_size)) {
    sink(std::string_view(block, got));
    total += got;
  }
  return total;
}

std::string read_all(int fd) {
  std::string out;
  // A regular file is read into room for the size it has: grown a block at a
  // time, a large file's bytes were copied into each larger buffer, and each
  // buffer above the allocator's mapping threshold was mapped and unmapped.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    out = read_up_to(fd, size);
    if (out.size() < size) {
      return out; // the end came first
    }
  }
  // The rest of a file that grew since, or a pipe's whole stream.
  read_blocks(fd, [&](std::string_view block) { out.append(block); });
  return out;
}

std::string read_up_to(int fd, std::size_t limit) {
  // The limit is a bound, mostly far above what is there (a small record read
  // with a megabyte's limit): the room grows as bytes come, so a short file
  // does not cost a zeroed buffer of the whole limit.
  constexpr std::size_t first_room = std::size_t{64} * 1024;
  std::string out(std::min(limit, first_room), '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == out.size()) {
      out.resize(std::min(limit, out.size() * 2));
    }
    const std::size_t got = read_some(fd, out.data() + filled, out.size() - filled);
    if (got == 0) {
      break;
    }
    filled += got;
  }
  out.resize(filled);
  return out;
}

void copy_fd(int from, int to, std::size_t block_size) {
  read_blocks(
      from, [&](std::string_view block) { write_all(to, block); }, block_size);
}

UniqueFd open_regular_file(const fs::path &path, int extra_flags) {
  UniqueFd fd = open_regular_file_if_present(path, extra_flags);
  if (!fd) {
    throw_errno(ENOENT);
  }
  return fd;
}

UniqueFd open_regular_file_if_present(const fs::path &path, int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (!fd) {
    if (errno == ENOENT) {
      return fd;
    }
    throw_errno();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw_errno();
  }
  if (S_ISDIR(st.st_mode)) {
    throw_errno(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    throw_errno(EINVAL);
  }
  return fd;
}

void check_private_folder(const fs::path &folder, bool follow_link) {
  struct stat info {};
  const int status = follow_link ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info);
  if (status != 0) {
    with_context("reading " + folder.string(), [] { throw_errno(); });
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    fail("{} is not a folder of this user", folder.string());
  }
  if ((info.st_mode & 0022) != 0) {
    fail("{} can be written by other users", folder.string());
  }
}

void create_dirs(const fs::path &path) {
  with_context(fmt::format("creating {}", path.string()), [&] {
    // Walk down from the outermost missing ancestor so each mkdir reports
    // its own errno.
    std::vector<fs::path> missing;
    for (fs::path at = path; !at.empty();) {
      struct stat st;
      if (::stat(at.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          throw_errno(ENOTDIR);
        }
        break;
      }
      if (errno != ENOENT) {
        throw_errno();
      }
      missing.push_back(at);
      fs::path parent = at.parent_path();
      if (parent == at) {
        break;
      }
      at = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (it->filename().empty()) {
        continue; // a trailing separator names the same folder as its parent
      }
      if (::mkdir(it->c_str(), 0755) != 0) {
        const int err = errno;
        struct stat st;
        // Another thread or process may have made it first.
        if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          continue;
        }
        throw_errno(err);
      }
    }
  });
}

namespace {

// The whole file behind `fd`, opened from `path`; `error` is the open's
// errno when it failed, kept at once (formatting the text may change errno
// before the error is thrown).
std::string read_opened(const fs::path &path, const UniqueFd &fd, int error) {
  return with_context(fmt::format("reading {}", path.string()), [&] {
    if (error != 0) {
      throw_errno(error);
    }
    return read_all(fd.get());
  });
}

} // namespace

std::string read_file(const fs::path &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return read_opened(path, fd, fd ? 0 : errno);
}

std::optional<std::string> read_file_if_present(const fs::path &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int error = fd ? 0 : errno;
  if (error == ENOENT || error == ENOTDIR) {
    return std::nullopt;
  }
  return read_opened(path, fd, error);
}

void write_file(const fs::path &path, std::string_view bytes, mode_t mode) {
  with_context(fmt::format("writing {}", path.string()), [&] {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) {
      throw_errno();
    }
    write_all(fd.get(), bytes);
    fd.close_checked();
  });
}

void rename_path(const fs::path &from, const fs::path &to) {
  with_context(fmt::format("renaming {} -> {}", from.string(), to.string()), [&] {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      throw_errno();
    }
  });
}

void fsync_folder(const fs::path &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw_errno();
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    throw_errno();
  }
}

void atomic_write(const fs::path &path, std::string_view bytes, mode_t mode) {
  atomic_write(path, bytes, mode, rename_path);
}

namespace {

fs::path temporary_beside(const fs::path &path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Hidden and random, so a listing of the folder skips it and two writers
  // never share one. Formatted, not a "." + string sum: GCC 12 warns falsely
  // about that sum's insert at -O3 (a size beyond any object).
  return folder / fmt::format(".{}.tmp-{}", path.filename().string(), random_hex(6));
}

void replace_with(const fs::path &path, const FileFiller &fill, const ReplaceOptions &options,
                  const RenameStep &rename) {
  with_context(fmt::format("writing {}", path.string()), [&] {
    const fs::path temporary = temporary_beside(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       options.mode));
    if (!fd) {
      throw_errno();
    }
    try {
      fill(fd.get());
      if (options.sync && ::fsync(fd.get()) != 0) {
        throw_errno();
      }
      fd.close_checked();
      rename(temporary, path);
    } catch (...) {
      fd.reset();
      ::unlink(temporary.c_str());
      throw;
    }
    if (!options.sync) {
      return;
    }
    // The new content is in place; a folder that cannot be flushed only
    // weakens durability across a power cut, so it is not a failure.
    try {
      fsync_folder(temporary.parent_path());
    } catch (const std::exception &) {
      // Not a failure, as said above: the file itself is written and in place.
    }
  });
}

} // namespace

void atomic_write(const fs::path &path, std::string_view bytes, mode_t mode,
                  const RenameStep &rename) {
  replace_with(
      path, [&](int fd) { write_all(fd, bytes); }, ReplaceOptions{mode, true}, rename);
}

void replace_file(const fs::path &path, const FileFiller &fill, const ReplaceOptions &options) {
  replace_with(path, fill, options, rename_path);
}

namespace {

// Copies the rest of `from` into `to` inside the kernel where it can, so the
// bytes never pass through this process's memory (and a filesystem that
// shares extents shares them instead). Reads and writes take over where the
// kernel cannot: another filesystem on an older kernel, a file it will not
// copy, or one that claims bytes it then does not give this way.
void copy_file_contents(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bool copied = false;
    for (;;) {
      const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
      if (got > 0) {
        copied = true;
        continue;
      }
      if (got == 0) {
        if (copied) {
          return;
        }
        break;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM) {
        throw_errno();
      }
      break;
    }
  }
  // Both offsets stand after what was copied so far.
  copy_fd(from, to, std::size_t{256} * 1024);
}

} // namespace

void replace_file_with_copy(const fs::path &from, const fs::path &to,
                            const ReplaceOptions &options) {
  UniqueFd in = with_context(fmt::format("opening {}", from.string()), [&] {
    UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      throw_errno();
    }
    return fd;
  });
  replace_file(
      to, [&](int out) { copy_file_contents(in.get(), out); }, options);
}

bool replace_with_link(const fs::path &from, const fs::path &to) {
  return with_context(fmt::format("linking {} -> {}", from.string(), to.string()), [&] {
    const fs::path temporary = temporary_beside(to);
    if (::link(from.c_str(), temporary.c_str()) != 0) {
      const int err = errno;
      if (err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP) {
        return false;
      }
      throw_errno(err);
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      throw_errno(err);
    }
    // rename(2) keeps both names when they already link one file.
    ::unlink(temporary.c_str());
    return true;
  });
}

bool is_same_file(const fs::path &file, const fs::path &entry) {
  struct stat a {};
  struct stat b {};
  return ::stat(file.c_str(), &a) == 0 && ::lstat(entry.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void place_file_copy(const fs::path &source, const fs::path &target, bool try_link) {
  if (try_link && replace_with_link(source, target)) {
    return;
  }
  replace_file_with_copy(source, target);
}

UniqueFd open_nofollow(const fs::path &path, int flags, mode_t mode) {
  return with_context(fmt::format("opening {}", path.string()), [&] {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      throw_errno();
    }
    return fd;
  });
}

namespace {

// Empties the folder open as `folder`. Every step works relative to an open
// descriptor and refuses links, so a folder swapped for a link half-way is
// never entered.
void remove_contents(int folder) {
  std::vector<std::string> names;
  {
    const int listing = ::dup(folder);
    if (listing < 0) {
      throw_errno();
    }
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
      const int err = errno;
      ::close(listing);
      throw_errno(err);
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        names.emplace_back(name);
      }
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
      throw_errno(err);
    }
  }
  for (const auto &name : names) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      throw_errno();
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        throw_errno();
      }
      remove_contents(child.get());
      child.reset();
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        throw_errno();
      }
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw_errno();
    }
  }
}

} // namespace

void remove_tree_nofollow(const fs::path &path) {
  with_context(fmt::format("removing {}", path.string()), [&] {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        return;
      }
      throw_errno();
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw_errno();
      }
      return;
    }
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
      throw_errno();
    }
    remove_contents(folder.get());
    folder.reset();
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      throw_errno();
    }
  });
}

namespace {

// The file system of `path`, or of its nearest ancestor that can be seen (a
// relative path whose first folder is missing lies in the working folder):
// 0, or the errno of the failing query.
int statvfs_nearest(const fs::path &path, struct statvfs &info) {
  fs::path at = path.empty() ? fs::path(".") : path;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    const int err = errno;
    auto parent = at.parent_path();
    if (parent == at || at == ".") {
      return err;
    }
    at = parent.empty() ? fs::path(".") : parent;
  }
  return ::statvfs(at.c_str(), &info) == 0 ? 0 : errno;
}

std::uint64_t available_of(const struct statvfs &info) {
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

} // namespace

std::uint64_t free_space_bytes(const fs::path &path) {
  return with_context(fmt::format("checking free space at {}", path.string()), [&] {
    struct statvfs info {};
    if (const int err = statvfs_nearest(path, info)) {
      throw_errno(err);
    }
    return available_of(info);
  });
}

std::optional<std::uint64_t> try_free_space_bytes(const fs::path &path) {
  struct statvfs info {};
  if (statvfs_nearest(path, info) != 0) {
    return std::nullopt;
  }
  return available_of(info);
}

namespace {

struct stat stat_or_throw(const fs::path &path) {
  return with_context(fmt::format("reading {}", path.string()), [&] {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      throw_errno();
    }
    return st;
  });
}

} // namespace

std::uint64_t file_size_bytes(const fs::path &path) {
  return static_cast<std::uint64_t>(stat_or_throw(path).st_size);
}

std::int64_t mtime_ns(const fs::path &path) {
  const struct stat st = stat_or_throw(path);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

} // namespace tolva::core
