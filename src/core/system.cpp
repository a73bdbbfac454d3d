#include "core/system.hpp"

#include "core/own_stack_thread.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace tolva::core {

std::optional<std::string> process_env(const char *name) {
  const char *value = std::getenv(name);
  if (!value) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::filesystem::path> xdg_base_dir(const EnvLookup &env, const char *variable,
                                                  const std::filesystem::path &home_relative) {
  if (auto xdg = env(variable); xdg && !xdg->empty()) {
    std::filesystem::path base(*xdg);
    if (base.is_absolute()) {
      return base;
    }
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    home.reset();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      home = std::string(found->pw_dir);
    }
  }
  if (!home) {
    return std::nullopt;
  }
  return std::filesystem::path(*home) / home_relative;
}

std::optional<std::filesystem::path> app_data_dir(const EnvLookup &env) {
  auto base = xdg_base_dir(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
  if (!base) {
    return std::nullopt;
  }
  return *base / "app.tolva.launcher";
}

std::optional<std::uint64_t> total_memory_bytes() {
  // TEST SEAM: the test configuration's `total_memory_bytes` replaces this
  // query once the configuration module provides `total_memory_override()`.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

namespace {

// The resident anonymous memory (heap, stacks), from /proc/self/statm:
// resident less file-backed and shared pages.
std::optional<std::uint64_t> resident_anonymous_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) {
    return std::nullopt;
  }
  text[n] = '\0';
  unsigned long long size = 0;
  unsigned long long resident = 0;
  unsigned long long shared = 0;
  if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3 || shared > resident) {
    return std::nullopt;
  }
  return (resident - shared) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// What the last trim left: the resident anonymous size and the bytes in use.
std::mutex trim_mutex;
std::uint64_t resident_after_trim = 0;
std::uint64_t in_use_after_trim = 0;

// Less than this to gain, and a trim is not worth its cost.
constexpr std::uint64_t trim_gain = std::uint64_t{512} * 1024;

// The arenas limit_malloc_arenas allows, and what an arena's top keeps when
// it is trimmed on a free (the allocator's default), which saves growing it
// again at once while the launcher is busy.
constexpr int arena_count = 2;
constexpr int top_pad_while_busy = 128 * 1024;

// malloc_trim hands back the free top of the main arena, but a second
// arena's top only goes back on a free of 64 KiB or more into that arena,
// made by a thread that uses it. Whichever of the launcher's threads freed
// last there, an install could leave up to 700 KiB resident in it. A new
// thread is given the arenas in turn, so one short-lived thread each, alive
// at the same time, reaches every arena, and each trims its own top with
// nothing kept.
void trim_arena_tops() noexcept {
  ::mallopt(M_TOP_PAD, 0);
  try {
    std::vector<OwnStackThread> trimmers;
    for (int i = 0; i < arena_count; ++i) {
      trimmers.emplace_back([] { trim_own_arena(); });
    }
  } catch (...) {
    // No thread (the process is at its limit): the tops stay as they are.
  }
  ::mallopt(M_TOP_PAD, top_pad_while_busy);
}

} // namespace

void release_free_memory() {
  // A trim hands back every free run of pages in every arena, one madvise
  // each, and each of those stops every core the process has run on to
  // flush its TLB; on a busy machine that costs tens of milliseconds. It is
  // worth it when the resident size grew since the last trim, or when
  // memory was freed since then (which leaves the resident size as it was).
  std::lock_guard lock(trim_mutex);
  const std::optional<std::uint64_t> resident = resident_anonymous_bytes();
  const std::uint64_t in_use = ::mallinfo2().uordblks;
  if (resident && *resident < resident_after_trim + trim_gain &&
      in_use + trim_gain > in_use_after_trim) {
    return;
  }
  trim_arena_tops();
  ::malloc_trim(0);
  resident_after_trim = resident_anonymous_bytes().value_or(0);
  in_use_after_trim = ::mallinfo2().uordblks;
}

IdleTrim::IdleTrim(std::chrono::milliseconds delay, std::function<void()> trim)
    : delay_(delay), trim_(std::move(trim)) {}

void IdleTrim::begin() {
  std::lock_guard lock(state_->mutex);
  state_->running += 1;
  state_->changes += 1;
}

void IdleTrim::end(const Schedule &schedule, std::function<void()> first) noexcept {
  std::uint64_t planned_at = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->running -= 1;
    planned_at = state_->changes += 1;
  }
  try {
    schedule(delay_, [state = state_, trim = trim_, first = std::move(first), planned_at] {
      {
        std::lock_guard lock(state->mutex);
        if (state->running > 0 || state->changes != planned_at) {
          return; // the operation that came since plans its own
        }
      }
      if (first) {
        try {
          first();
        } catch (...) {
          // What it would have given back stays; the trim still runs.
        }
      }
      trim();
    });
  } catch (...) {
    // No timer (the runtime is stopping): the memory stays until exit.
  }
}

namespace {

// Above the receive buffer every transfer allocates (128 KiB and a byte):
// mapped on its own, each transfer's buffer was unmapped at its end, and
// every unmap stops each core the process has run on to flush its TLB,
// thousands of times in an install. From the heap, the buffers are reused
// and the trim once the launcher is idle hands their pages back.
constexpr int mapped_from = 256 * 1024;
constexpr int trimmed_from = 128 * 1024;
// What an arena's top may keep while download sets run: sixteen receive
// buffers and what their transfers allocate, with room to spare.
constexpr int trimmed_from_while_busy = 8 * 1024 * 1024;

std::mutex reuse_mutex;
int reuse_holds = 0;

} // namespace

HeapReuse::HeapReuse() {
  std::lock_guard lock(reuse_mutex);
  if (reuse_holds++ == 0) {
    // Fixed as the launcher fixes it at start: setting one threshold ends
    // the allocator's own moving of the other, which a process that never
    // set it would leave below the receive buffers.
    ::mallopt(M_MMAP_THRESHOLD, mapped_from);
    ::mallopt(M_TRIM_THRESHOLD, trimmed_from_while_busy);
  }
}

HeapReuse::~HeapReuse() {
  std::lock_guard lock(reuse_mutex);
  if (--reuse_holds == 0) {
    ::mallopt(M_TRIM_THRESHOLD, trimmed_from);
  }
}

void trim_own_arena() noexcept {
  // Freeing a block of at least 64 KiB is what makes the allocator look at
  // its arena's top; one between that and `mapped_from` comes from the
  // arena, and from its top once the thread's transfers freed theirs.
  constexpr std::size_t block = std::size_t{96} * 1024;
  void *volatile taken = std::malloc(block);
  std::free(taken);
}

void limit_malloc_arenas() {
  ::mallopt(M_ARENA_MAX, arena_count);
  ::mallopt(M_MMAP_THRESHOLD, mapped_from);
  ::mallopt(M_TRIM_THRESHOLD, trimmed_from);
}

int reserve_descriptor_table() noexcept {
  static const int kept = [] {
    constexpr rlim_t wanted = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) {
      return -1;
    }
    const rlim_t room = limit.rlim_cur == RLIM_INFINITY ? wanted : std::min(limit.rlim_cur, wanted);
    const int low = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (low < 0) {
      return -1;
    }
    // The lowest free number at or above the one asked for: the top one,
    // unless something holds it already (then the table is as large anyway).
    const int high = ::fcntl(low, F_DUPFD_CLOEXEC, static_cast<int>(room - 1));
    ::close(low);
    return high;
  }();
  return kept;
}

} // namespace tolva::core
