/*
 * Answers a few questions about the machine through libc and the kernel, reporting failure as an
 * empty optional instead of an exception. The folder lookup takes its environment as a function,
 * so a caller can pass `process_env` or its own.
 */
#include "store/system.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

namespace tolva::store {

std::optional<std::string> process_env(const char *name) {
  const char *value = std::getenv(name);
  if (!value) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::filesystem::path> app_data_dir(const EnvLookup &env) {
  constexpr const char *identifier = "app.tolva.launcher";
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path base(*xdg);
    if (base.is_absolute()) {
      return base / identifier;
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
      // `pw_dir` points into `buffer`, so the text is copied before the buffer goes out of scope.
      home = std::string(found->pw_dir);
    }
  }
  if (!home) {
    return std::nullopt;
  }
  return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

std::optional<std::uint64_t> total_memory_bytes() {
  // TEST SEAM: the test configuration's `total_memory_bytes` replaces this
  // query once the configuration module provides `total_memory_override()`.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    return std::nullopt;
  }
  // `totalram` counts units of `mem_unit` bytes: 1000 units of 4096 give 4096000.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

} // namespace tolva::store
