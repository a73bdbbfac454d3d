#include "fetch/target_lock.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "fetch/verified_store.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolva::fetch {

namespace fs = std::filesystem;

namespace {

enum class Attempt { taken, busy, unsupported };

// An OFD lock (or its release) of `length` bytes from `start`; 0 is the
// whole file.
Attempt set_lock(int fd, short type, std::uint64_t start, std::uint64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) {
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

// The byte of a target: FNV-1a of its store-relative path, below 2^62 so
// that no range runs past what an offset can say. Every launcher on a data
// root must agree on it, so it never changes.
std::uint64_t offset_of(std::string_view key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash & ((std::uint64_t{1} << 62) - 1);
}

// A store's lock file, open while any hold of it lasts. One descriptor
// serves the whole process; its locks are its open file's, so what the
// process holds of each byte is counted here. The counts are split by byte
// into stripes, each with its own mutex: with one for all of them, sixteen
// transfers taking and letting go of their targets queued on it.
struct LockFile {
  struct Stripe {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::vector<std::string>> holders;
  };
  core::UniqueFd fd;
  std::atomic<bool> lockable{true}; // false on a file system without advisory locks
  std::array<Stripe, 64> stripes;

  Stripe &stripe_of(std::uint64_t offset) { return stripes[offset % stripes.size()]; }
};

constexpr const char *lock_file_name = ".transfers.lock";

// The place of the target whose store key is `key`.
TargetLock::Place place_at(const fs::path &store_dir, std::string_view key) {
  return {store_dir / lock_file_name, offset_of(key)};
}

std::shared_ptr<LockFile> lock_file_of(const fs::path &store_dir) {
  // A thread's targets are nearly all in the store of its last one: that
  // one is found without the registry's mutex, which every transfer of
  // every set would otherwise take.
  thread_local std::string last_store;
  thread_local std::weak_ptr<LockFile> last_open;
  if (store_dir.native() == last_store) {
    if (auto open = last_open.lock()) {
      return open;
    }
  }
  auto remembered = [&](std::shared_ptr<LockFile> open) {
    last_store = store_dir.native();
    last_open = open;
    return open;
  };
  // As text: every transfer looks the lock file up, and building it as a
  // path (then comparing paths) cost allocations for every file.
  const std::string text = core::join_text(store_dir, lock_file_name);
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::weak_ptr<LockFile>> registry;
  std::lock_guard lock(registry_mutex);
  auto &slot = registry[text];
  if (auto open = slot.lock()) {
    return remembered(std::move(open));
  }
  const fs::path file = store_dir / lock_file_name;
  constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(file.c_str(), flags, 0644);
  if (fd < 0 && errno == ENOENT) {
    with_context(fmt::format("creating {}", file.parent_path().string()),
                 [&] { fs::create_directories(file.parent_path()); });
    fd = ::open(file.c_str(), flags, 0644);
  }
  if (fd < 0) {
    const int err = errno;
    registry.erase(text);
    with_context(fmt::format("creating {}", file.string()), [&] { throw_errno(err); });
  }
  auto open = std::make_shared<LockFile>();
  open->fd = core::UniqueFd(fd);
  slot = open;
  // The stores of ended sets (a test makes hundreds) are forgotten.
  std::erase_if(registry, [](const auto &entry) { return entry.second.expired(); });
  return remembered(std::move(open));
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

// A lock file of the earlier form beside the target that a launcher from
// before the store-wide lock file holds: that launcher transfers the target
// and sees no byte of ours, so its hold is one this launcher waits for. The
// look is one open, which finds nothing nearly always.
bool old_form_held(const fs::path &target) {
  const fs::path path = TargetLock::old_lock_file(target);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  const core::UniqueFd open(fd); // closing it lets go of the look's own lock
  try {
    return set_lock(fd, F_WRLCK, 0, 0) == Attempt::busy;
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace

struct TargetLock::Hold {
  std::shared_ptr<LockFile> file;
  std::uint64_t offset = 0;
  std::string key;

  Hold(std::shared_ptr<LockFile> f, std::uint64_t at, std::string k)
      : file(std::move(f)), offset(at), key(std::move(k)) {}
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  ~Hold() {
    LockFile::Stripe &stripe = file->stripe_of(offset);
    std::lock_guard lock(stripe.mutex);
    auto found = stripe.holders.find(offset);
    if (found == stripe.holders.end()) {
      return;
    }
    std::erase(found->second, key);
    if (!found->second.empty()) {
      return; // another target of this process still holds the byte
    }
    stripe.holders.erase(found);
    if (file->lockable.load(std::memory_order_relaxed)) {
      try {
        (void)set_lock(file->fd.get(), F_UNLCK, offset, 1);
      } catch (const std::exception &) {
        // An unlock fails only with a bad descriptor; closing it (when the
        // last hold goes) lets go of everything anyway.
      }
    }
  }
};

TargetLock::Place TargetLock::place_of(const fs::path &store_dir, const fs::path &target) {
  return place_at(store_dir, store_rel_key(store_dir, target));
}

TargetLock::TargetLock(TargetLock &&other) noexcept = default;
TargetLock &TargetLock::operator=(TargetLock &&other) noexcept = default;
TargetLock::~TargetLock() = default;

void TargetLock::reset() { hold_.reset(); }

std::optional<TargetLock> TargetLock::try_acquire(const fs::path &store_dir,
                                                  const fs::path &target) {
  if (old_form_held(target)) {
    return std::nullopt;
  }
  std::string key = store_rel_key(store_dir, target);
  const std::uint64_t offset = offset_of(key);
  auto file = lock_file_of(store_dir);
  LockFile::Stripe &stripe = file->stripe_of(offset);
  std::lock_guard lock(stripe.mutex);
  auto found = stripe.holders.find(offset);
  if (found != stripe.holders.end()) {
    if (std::find(found->second.begin(), found->second.end(), key) != found->second.end()) {
      return std::nullopt; // this process transfers it already
    }
  } else if (file->lockable.load(std::memory_order_relaxed)) {
    switch (set_lock(file->fd.get(), F_WRLCK, offset, 1)) {
    case Attempt::busy:
      return std::nullopt;
    case Attempt::unsupported:
      // Nothing can be shared without locks; this process's own rule (one
      // transfer per target) still holds.
      file->lockable.store(false, std::memory_order_relaxed);
      break;
    case Attempt::taken:
      break;
    }
  }
  stripe.holders[offset].push_back(key);
  TargetLock taken;
  taken.hold_ = std::make_shared<Hold>(std::move(file), offset, std::move(key));
  return taken;
}

TargetLock TargetLock::acquire(const fs::path &store_dir, const fs::path &target,
                               const core::CancelToken *cancel) {
  bool waited = false;
  for (;;) {
    if (auto lock = try_acquire(store_dir, target)) {
      lock->waited_ = waited;
      return std::move(*lock);
    }
    waited = true;
    pause_before_next_look(cancel);
  }
}

fs::path TargetLock::old_lock_file(const fs::path &target) {
  return hidden_beside(target, ".lock");
}

void TargetLock::remove_stale(const fs::path &target) {
  const fs::path path = old_lock_file(target);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return; // none, which is the usual case; litter that cannot be opened stays
  }
  const core::UniqueFd open(fd);
  // Its holder removed it before letting go; a file still at the path and
  // free to take is a killed process's.
  try {
    struct stat open_file {};
    struct stat at_path {};
    if (set_lock(fd, F_WRLCK, 0, 0) == Attempt::taken && ::fstat(fd, &open_file) == 0 &&
        S_ISREG(open_file.st_mode) && ::lstat(path.c_str(), &at_path) == 0 &&
        open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino) {
      ::unlink(path.c_str());
    }
  } catch (const std::exception &) {
    // Litter that cannot be locked stays; nothing depends on its going.
  }
}

} // namespace tolva::fetch
