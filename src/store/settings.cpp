/*
 * Turns a settings record into file text and back, and derives memory defaults from the machine's
 * total memory. Loading reads the whole file, passes it to the strict reader and falls back to a
 * fresh default record on failure. Saving holds one process-wide mutex while it creates the
 * folder, serialises the record and renames the finished temporary into place. The last two
 * functions only look things up in a record the caller already has.
 */
#include "store/settings.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/system.hpp"
#include "core/unicode.hpp"
#include "store/settings_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::store {

namespace {

constexpr std::uint32_t mib_shift = 20;

// One save at a time: the file always ends up holding the record of the save
// that finished last, never a mix.
std::mutex &save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The bare OS error of creating `folder` and its missing ancestors.
void create_folders(const std::filesystem::path &folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    return;
  }
  auto parent = folder.parent_path();
  // The parent of "/" is "/" itself and a bare name has an empty parent, so both tests are needed
  // to end the recursion.
  if (!parent.empty() && parent != folder) {
    create_folders(parent);
  }
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw_errno();
  }
  // EEXIST passes the test above because another process may have just made the folder, but a
  // plain file of that name gives it too, so the result is checked again.
  if (!std::filesystem::is_directory(folder, ec)) {
    throw_errno(ENOTDIR);
  }
}

// The whole file, or nothing on any failure (missing, no access, a folder).
std::optional<std::string> read_whole_file(const std::filesystem::path &path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return std::nullopt;
  }
  try {
    return core::read_all(fd.get());
  } catch (const OsError &) {
    return std::nullopt;
  }
}

} // namespace

// Each bound is one past the largest size of its band: 10240 MiB still gives 3072, and 10241 gives
// 4096. An unknown size, or one under 1 MiB, gets 3072.
std::uint32_t default_memory_mb_for(std::optional<std::uint64_t> total_bytes) {
  std::uint64_t mib = total_bytes ? *total_bytes >> mib_shift : 0;
  if (mib < 1) {
    return 3072;
  }
  if (mib < 3073) {
    return 1024;
  }
  if (mib < 5121) {
    return 2048;
  }
  if (mib < 6657) {
    return 2560;
  }
  if (mib < 10241) {
    return 3072;
  }
  if (mib < 13825) {
    return 4096;
  }
  if (mib < 20481) {
    return 6144;
  }
  return 8192;
}

std::uint32_t default_memory_mb() { return default_memory_mb_for(core::total_memory_bytes()); }

std::uint32_t total_memory_mb_for(std::optional<std::uint64_t> total_bytes) {
  std::uint64_t mib = total_bytes ? *total_bytes >> mib_shift : 0;
  if (mib < 1) {
    return 8192;
  }
  // The cap is applied in 64 bits before narrowing; a bare cast would turn 4294967296 MiB into 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(mib, 4294967295u));
}

std::uint32_t total_memory_mb() { return total_memory_mb_for(core::total_memory_bytes()); }

Settings default_settings() {
  Settings settings;
  settings.memoryMb = default_memory_mb();
  return settings;
}

Settings parse_settings(std::string_view text) { return read_settings_document(text); }

Settings load_settings(const std::filesystem::path &path) {
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) {
    return default_settings();
  }
  try {
    return read_settings_document(*bytes);
  } catch (const std::exception &) {
    return default_settings();
  }
}

std::string settings_to_text(const Settings &settings) {
  return json::to_json(settings).dump(2, ' ', false, Json::error_handler_t::strict);
}

void save_settings_file(const Settings &settings, const std::filesystem::path &path,
                        const std::function<void()> &before_rename) {
  std::lock_guard lock(save_mutex());
  auto folder = path.parent_path();
  if (!folder.empty()) {
    create_folders(folder);
  }
  // Serialised before the write begins: strict mode throws on text that is not valid UTF-8, and
  // the old file is then untouched.
  std::string text = settings_to_text(settings);
  // Through a temporary beside it (removed at the next start if a kill
  // leaves it), so a reader never meets a half-written file.
  core::atomic_write(path, text, 0600,
                     [&](const std::filesystem::path &from, const std::filesystem::path &to) {
                       if (before_rename) {
                         before_rename();
                       }
                       if (::rename(from.c_str(), to.c_str()) != 0) {
                         throw_errno();
                       }
                     });
}

std::optional<std::string> java_path_override(const Settings &settings, std::uint32_t major) {
  // The lookup is by exact text, so major 17 finds "17" but not "017".
  auto it = settings.javaPaths.find(std::to_string(major));
  if (it == settings.javaPaths.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::vector<std::pair<std::string, std::string>> env_var_pairs(const Settings &settings) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view line : core::split_lines(settings.envVars)) {
    line = core::trim_view(line);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // Only the first '=' splits the line: "A = b=c" gives ("A", "b=c") and "A=" gives an empty
    // value, while "=b" is dropped. A repeated name yields one pair per line.
    auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    auto name = core::trim_view(line.substr(0, equals));
    auto value = core::trim_view(line.substr(equals + 1));
    if (name.empty()) {
      continue;
    }
    pairs.emplace_back(std::string(name), std::string(value));
  }
  return pairs;
}

} // namespace tolva::store
