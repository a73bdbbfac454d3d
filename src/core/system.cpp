#include "core/system.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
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

void limit_malloc_arenas() noexcept { ::mallopt(M_ARENA_MAX, 2); }

void release_free_memory() noexcept { ::malloc_trim(0); }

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
