#include "store/store.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"

#include "store/database.hpp"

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
  store->fetch =
      fetch::build_fetch_context(fetch::MirrorSettings{store_dir, std::move(mirror_bases), {}},
                                 store_dir, download_concurrency);
  store->platform = core::current_platform();
  return store;
}

} // namespace tolva::store
