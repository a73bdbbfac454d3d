#include "store/store.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"

#include "store/database.hpp"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

namespace tolva::store {

std::filesystem::path resolve_data_root(const core::EnvLookup &env) {
  if (auto root = env("TOLVA_ROOT"); root && core::is_valid_utf8(*root)) {
    return std::filesystem::path(*root);
  }
  if (auto folder = core::app_data_dir(env)) {
    return *folder;
  }
  return std::filesystem::path(".");
}

std::filesystem::path resolve_data_root() { return resolve_data_root(core::process_env); }

std::vector<std::string> builtin_mirror_bases() { return core::setting_list("mirror_bases"); }

namespace {

// Temporaries of a settings save that a killed process left behind. One
// touched within the last minute may belong to a save that is still running
// (a launcher of another session on this data root), so it stays.
void remove_stale_settings_temporaries(const std::filesystem::path &root) {
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto &entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".settings.json.") || !entry.is_regular_file(error) ||
        entry.is_symlink(error)) {
      continue;
    }
    const auto written = entry.last_write_time(error);
    if (!error && now - written > std::chrono::minutes(1)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

} // namespace

std::shared_ptr<Store> open_store(const std::filesystem::path &root,
                                  std::vector<std::string> mirror_bases) {
  // Settings, the database and the game's arguments come from here: a root
  // another user owns or may write to could add a -javaagent to every launch.
  // A root that does not exist yet is made by the database's opening below;
  // whatever the umask gave it, only its owner may write to it then.
  std::error_code missing;
  const bool existed = std::filesystem::exists(root, missing);
  if (existed) {
    with_context("using the data root", [&] { core::check_private_folder(root, true); });
  }
  remove_stale_settings_temporaries(root);
  auto store_dir = root / "store";
  auto connection = open_database(root / "launcher.db");
  if (!existed) {
    with_context("using the data root", [&] {
      struct stat made {};
      if (::lstat(root.c_str(), &made) == 0 && S_ISDIR(made.st_mode) &&
          made.st_uid == ::geteuid() && (made.st_mode & 0022) != 0) {
        ::chmod(root.c_str(), made.st_mode & 07755);
      }
      core::check_private_folder(root, true);
    });
  }
  auto store = std::make_shared<Store>();
  store->root = root;
  store->db = std::make_shared<LockedDatabase>(std::move(connection));
  store->fetch = net::build_fetch_context(
      net::MirrorSettings{store_dir, std::move(mirror_bases), {}}, store_dir, download_concurrency);
  store->platform = core::current_platform();
  return store;
}

} // namespace tolva::store
