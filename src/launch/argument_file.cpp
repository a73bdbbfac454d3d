/*
 * Passes a program's arguments through a short-lived private file. ArgumentFile::write checks the
 * folder, creates and fills the file and attaches an inotify watch; the object it returns owns
 * both the path and the watch. remove_once_read waits on that watch before deleting the file. An
 * empty path_ means nothing is left to delete, which remove, the moves and the destructor rely on.
 */
#include "launch/argument_file.hpp"

#include "core/error.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolva::launch {

namespace fs = std::filesystem;

void ensure_private_folder(const fs::path &folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw_errno();
  }
  struct stat info {};
  // lstat judges the entry itself, so a symbolic link fails the folder test even when it points at
  // a folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    throw_errno();
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    fail("the private folder {} is not a folder of this user",
         core::decode_utf8_lossy(folder.native()));
  }
  // 077 covers the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and is
  // not touched.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw_errno();
  }
}

bool java_reads_argument_files(std::optional<std::uint32_t> java_major) {
  return java_major && *java_major >= 9;
}

fs::path argument_file_folder(const fs::path &root) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && fs::path(runtime).is_absolute()) {
    return fs::path(runtime) / "tolva-launch-args";
  }
  return root / "tolva-launch-args";
}

std::string argument_file_text(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) {
    text.push_back('"');
    // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character never equal
    // an ASCII one. The argument a "b" becomes "a \"b\"".
    for (const char c : arg) {
      switch (c) {
      case '\\':
        text.append("\\\\");
        break;
      case '"':
        text.append("\\\"");
        break;
      case '\n':
        text.append("\\n");
        break;
      case '\r':
        text.append("\\r");
        break;
      case '\t':
        text.append("\\t");
        break;
      case '\f':
        text.append("\\f");
        break;
      default:
        text.push_back(c);
      }
    }
    text.append("\"\n");
  }
  return text;
}

ArgumentFile ArgumentFile::write(const fs::path &folder, const std::vector<std::string> &args) {
  ensure_private_folder(folder);
  const fs::path path = folder / (core::random_hex(16) + ".args");
  {
    core::UniqueFd file = core::open_nofollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    // Owns the path from here on, so a throw below also unlinks the half-written file. A failed
    // open comes earlier and deletes nothing.
    ArgumentFile written(path, core::UniqueFd());
    core::write_all(file.get(), argument_file_text(args));
    // Watched before the game starts, so its reading cannot come first.
    written.watch_ = core::UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // `file` is open for writing, so its own close at the end of the scope is not an
    // IN_CLOSE_NOWRITE and does not count as the reading.
    if (!written.watch_ || ::inotify_add_watch(written.watch_.get(), path.c_str(),
                                               IN_CLOSE_NOWRITE | IN_DELETE_SELF) < 0) {
      throw_errno();
    }
    return written;
  }
}

ArgumentFile::ArgumentFile(ArgumentFile &&other) noexcept
    : path_(std::exchange(other.path_, fs::path())), watch_(std::move(other.watch_)) {}

ArgumentFile &ArgumentFile::operator=(ArgumentFile &&other) noexcept {
  if (this != &other) {
    // Unlinks the file held so far; overwriting path_ first would leave it on disk.
    remove();
    path_ = std::exchange(other.path_, fs::path());
    watch_ = std::move(other.watch_);
  }
  return *this;
}

ArgumentFile::~ArgumentFile() { remove(); }

std::string ArgumentFile::argument() const { return "@" + path_.string(); }

void ArgumentFile::remove() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  watch_.reset();
}

void ArgumentFile::remove_once_read(const core::UniqueFd &pidfd) {
  // Only a process the game's reading could be: nobody else can open it.
  constexpr auto bound = std::chrono::seconds(60);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (watch_) {
    pollfd fds[2] = {{watch_.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    const nfds_t count = pidfd ? 2 : 1;
    int timeout = -1;
    if (!pidfd) {
      // Worked out anew on each pass, so interrupted polls do not stretch the bound. Rounding up
      // turns 0.4 ms into 1, not into a zero timeout that would spin.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      timeout = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || fds[0].revents != 0 || (count == 2 && fds[1].revents != 0)) {
      break;
    }
  }
  remove();
}

} // namespace tolva::launch
