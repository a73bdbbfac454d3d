/*
 * Builds the launcher's shared state in one chain. The environment decides the data root, the
 * database under it is opened and migrated, and the fetch context and platform complete the
 * `Store` that the `Launcher` then shares.
 */
#include "store/launcher.hpp"

#include "store/database.hpp"

namespace tolva::store {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

} // namespace

std::filesystem::path resolve_data_root(const EnvLookup &env) {
  // A value that is not UTF-8 is passed over like an unset one, and the app data folder is tried
  // next.
  if (auto root = env("TOLVA_ROOT"); root && valid_utf8(*root)) {
    return std::filesystem::path(*root);
  }
  if (auto folder = app_data_dir(env)) {
    return *folder;
  }
  return std::filesystem::path(".");
}

std::filesystem::path resolve_data_root() { return resolve_data_root(process_env); }

std::vector<std::string> builtin_mirror_bases() {
  // BUILD SETTING: replaced by the generated build settings (`mirror_bases`)
  // once the configuration module provides them; this is the only use.
  return {"https://mirror.tolva.app"};
}

std::shared_ptr<Store> open_store(const std::filesystem::path &root,
                                  std::vector<std::string> mirror_bases) {
  auto store_dir = root / "store";
  // This also creates a missing root folder. It comes first because it can throw, and then no
  // store is made.
  auto connection = open_database(root / "launcher.db");
  auto store = std::make_shared<Store>();
  store->root = root;
  store->db = std::make_shared<LockedDatabase>(std::move(connection));
  store->fetch =
      fetch::build_fetch_context(mirror::MirrorSettings{store_dir, std::move(mirror_bases), {}},
                                 store_dir, download_concurrency);
  store->platform = install::current_platform();
  return store;
}

std::shared_ptr<Launcher> make_launcher(std::shared_ptr<Store> store) {
  return std::make_shared<Launcher>(std::move(store));
}

std::shared_ptr<Launcher> build_launcher_state() {
  return make_launcher(open_store(resolve_data_root(), builtin_mirror_bases()));
}

// A spec without a loader gives false before the dereference. The match is exact, so "OptiFine"
// does not count.
bool is_optifine(const install::Spec &spec) { return spec.loader && *spec.loader == "optifine"; }

} // namespace tolva::store
