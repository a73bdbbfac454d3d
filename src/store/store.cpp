#include "store/store.hpp"

#include "core/config.hpp"
#include "core/unicode.hpp"

#include "store/database.hpp"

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
  auto store_dir = root / "store";
  auto connection = open_database(root / "launcher.db");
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
