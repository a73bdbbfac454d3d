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
  if (!parent.empty() && parent != folder) {
    create_folders(parent);
  }
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw_errno();
  }
  if (!std::filesystem::is_directory(folder, ec)) {
    throw_errno(ENOTDIR);
  }
}

// Closes and removes the temporary file unless it has been renamed.
struct TempFile {
  std::string path;
  int fd = -1;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) {
      ::close(fd);
    }
    if (!renamed && !path.empty()) {
      ::unlink(path.c_str());
    }
  }
};

void replace_file(const std::filesystem::path &path, std::string_view bytes,
                  const std::function<void()> &before_rename) {
  auto folder = path.parent_path();
  TempFile temp;
  temp.path = ((folder.empty() ? std::filesystem::path(".") : folder) /
               fmt::format(".{}.XXXXXX", path.filename().string()))
                  .string();
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    temp.path.clear();
    throw_errno();
  }
  core::write_all(temp.fd, bytes);
  if (::fsync(temp.fd) != 0) {
    throw_errno();
  }
  int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) {
    throw_errno();
  }
  if (before_rename) {
    before_rename();
  }
  if (::rename(temp.path.c_str(), path.c_str()) != 0) {
    throw_errno();
  }
  temp.renamed = true;
  // The rename itself reaches the disk with the folder's entry.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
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
  return settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::strict);
}

void save_settings_file(const Settings &settings, const std::filesystem::path &path,
                        const std::function<void()> &before_rename) {
  std::lock_guard lock(save_mutex());
  auto folder = path.parent_path();
  if (!folder.empty()) {
    create_folders(folder);
  }
  std::string text = settings_to_text(settings);
  with_context(fmt::format("writing {}", path.string()),
               [&] { replace_file(path, text, before_rename); });
}

std::optional<std::string> java_path_override(const Settings &settings, std::uint32_t major) {
  auto it = settings.javaPaths.find(std::to_string(major));
  if (it == settings.javaPaths.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::vector<std::pair<std::string, std::string>> env_var_pairs(const Settings &settings) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = settings.envVars;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = core::trim_view(line);
    if (line.empty() || line.front() == '#') {
      continue;
    }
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
