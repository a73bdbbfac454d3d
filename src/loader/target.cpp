/*
 * Resolves a target's version file by loader kind and lays the target out on disk. The resolving
 * functions start from the vanilla version file and, depending on the loader, merge a recorded
 * Forge or OptiFine version over it or hand it to the profile resolver. The install function takes
 * its version from the caller and works under the install lock of the target's folder: downloads
 * first, then the loader step, the assets and the natives. The install record frames that work.
 * Unless a matching one can stay, it is removed before the instance folder changes and written as
 * the last step, so a run that stops halfway leaves no record of a complete install.
 */
#include "loader/target.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"
#include "install/assets.hpp"
#include "install/folder_lock.hpp"
#include "install/instance_records.hpp"
#include "install/manifest.hpp"
#include "install/merge.hpp"
#include "install/natives.hpp"
#include "install/publisher.hpp"
#include "loader/fabric.hpp"
#include "loader/forge/install.hpp"
#include "loader/loader.hpp"
#include "loader/optifine/install.hpp"
#include "store/store.hpp"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace tolva::loader {

using namespace install;

namespace fs = std::filesystem;

namespace {

// `lstat` looks at the path itself, so a symbolic link gives false even when it leads to a regular
// file. A missing path or a failed call gives false too.
bool is_regular_file_nofollow(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void require_no_parent(const Version &version) {
  if (version.inheritsFrom) {
    fail("unresolved parent {}", *version.inheritsFrom);
  }
}

// The vanilla version file of a loader target, for its loader step.
Version vanilla_version(const store::Store &store, const Spec &spec,
                        const ProgressContext &progress) {
  // Starts again from the plain game file, because the version given to the install may already
  // have a loader merged into it.
  return fetch_version_json(store, spec.game, LocalCopy::replace_unparsable, progress.token());
}

} // namespace

Version rerun_forge_installer(const store::Store &store, const Spec &spec, Version parent) {
  std::optional<ForgeSetup> setup = read_forge_setup(store, spec);
  if (!setup) {
    throw Error("this instance has no Forge install recorded");
  }
  auto installer = fetch::store_path_for_url(store.store_dir(), setup->installer_url);
  std::error_code ec;
  // `symlink_status` does not follow a link, so a link at the store path counts as gone, like a
  // missing file or a URL without a store path. Passing `ec` makes a failed lookup end in this
  // same error instead of a filesystem exception.
  if (!installer || !fs::is_regular_file(fs::symlink_status(*installer, ec))) {
    throw failures::forge_installer_gone();
  }
  return merge_version_json(forge::read_installer_version(*installer), std::move(parent),
                            store.platform);
}

Version resolve_over_vanilla(const store::Store &store, const Spec &spec, Version vanilla,
                             const core::CancelToken *cancel) {
  if (forge_kind(spec)) {
    // Without a recorded setup there is no installer to read, so the target resolves to plain
    // vanilla. An install still works from that, since its loader step fetches the vanilla file
    // itself.
    if (!read_forge_setup(store, spec)) {
      return vanilla;
    }
    return rerun_forge_installer(store, spec, std::move(vanilla));
  }
  if (is_optifine(spec)) {
    const fs::path record = optifine_version_path(store, spec);
    if (!is_regular_file_nofollow(record)) {
      return vanilla;
    }
    return merge_version_json(parse_version_json(core::read_file(record)), std::move(vanilla),
                              store.platform);
  }
  Version out = profile_kind(spec)
                    ? resolve_profile_version(store, spec, std::move(vanilla), cancel)
                    : std::move(vanilla);
  // Merged Forge and OptiFine versions have returned above, so this check covers just the profile
  // and vanilla results.
  require_no_parent(out);
  return out;
}

Version resolve_spec_version_json(const store::Store &store, const Spec &spec, LocalCopy local,
                                  const core::CancelToken *cancel) {
  return resolve_over_vanilla(store, spec, fetch_version_json(store, spec.game, local, cancel),
                              cancel);
}

fetch::DownloadTally install_version(const ProgressContext &progress, const store::Store &store,
                                     const core::GameSlot &game, const Spec &spec,
                                     const Version &version) {
  auto log = core::logger("install");
  // Both signs are needed to refuse: the active flag of the game slot and a held launch lock for
  // this very instance folder. A game started from another instance holds a different lock and
  // does not block the install.
  if (game.active.load() &&
      FolderLock::held(launch_lock_folder(store.root) /
                       launch_lock_name(instance_dir_for_spec(store, spec)))) {
    throw Error(std::string(game_running_text));
  }
  // This look only decides whether the wait is logged. The lock may change hands right after it,
  // and `acquire` does the actual waiting.
  if (FolderLock::held(install_lock_path(store.root, spec))) {
    log->info("waiting for another install of {}", instance_dir_name(spec));
  }
  // Stays in scope to the end of the function, so the record, the instance folder and the natives
  // are all changed under it.
  FolderLock folder_lock =
      FolderLock::acquire(install_lock_path(store.root, spec), progress.token());
  progress.check_cancelled();

  const FeatureFlags features;
  std::vector<fetch::DownloadItem> items =
      collect_version_records(collect_library_downloads(version, store.platform, features));
  if (const auto &client = version.downloads.client) {
    items.push_back(fetch::DownloadItem{client->url, client->sha1, client->size});
  }
  if (const auto logging = client_logging(version)) {
    items.push_back(fetch::DownloadItem{logging->url, logging->sha1, logging->size});
  }

  if (!version.assetIndex) {
    throw Error("version has no assetIndex");
  }
  const AssetIndexRef &index_ref = *version.assetIndex;
  // The index has to be in the store before the main set can be built, because it lists the asset
  // objects that belong to that set.
  fetch::download_artifact(store.fetch, store,
                           fetch::DownloadItem{index_ref.url, index_ref.sha1, index_ref.size},
                           progress.token());
  auto index_path = fetch::store_path_for_url(store.store_dir(), index_ref.url);
  if (!index_path) {
    throw Error("index not store-carried");
  }
  const std::string index_bytes = core::read_file(*index_path);
  AssetIndexObjects index = parse_asset_index(index_bytes);
  const std::string resources = resources_base();
  items.reserve(items.size() + index.objects.size());
  for (const auto &object : index.objects) {
    items.push_back(
        fetch::DownloadItem{asset_object_url(resources, object.hash), object.hash, object.size});
  }

  fetch::ProgressReporter reporter = download_reporter(progress);
  fetch::DownloadTally tally =
      fetch::download_set(reporter, std::move(items), store.fetch, store, progress.token());
  // Returns before the record or the instance folder is touched, so an earlier install keeps its
  // state. The caller has to look at `failures`, as this path does not throw.
  if (!tally.failures.empty()) {
    return tally;
  }
  progress.check_cancelled();

  const fs::path instance = instance_dir_for_spec(store, spec);
  const fs::path natives = instance / "natives";
  // A re-install that finds a plain target complete changes nothing below:
  // its record stays. Otherwise the folder changes from here on, and the old
  // record must not outlive that.
  // The loader steps unpack natives of their own, so theirs are always renewed.
  const bool loader_step = forge_kind(spec) || is_optifine(spec);
  const bool natives_current =
      !loader_step && natives_in_place(version, store, store.platform, features, natives);
  const std::optional<InstallRecord> record = read_install_record(store, spec);
  // The record stays only if the natives are complete and it matches both the target and the
  // version id. With a loader step `natives_current` is false, so the old record is removed and a
  // new one written.
  const bool keep_record =
      natives_current && record && install_record_matches(*record, spec, version.id);
  if (!keep_record) {
    remove_install_record(store, spec);
  }
  std::error_code ec;
  // A folder that already exists is not an error here; `ec` is set only when the path cannot be
  // made a directory.
  fs::create_directories(instance, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }

  // The record must name the version really laid out. A loader step may yield another id than the
  // version passed in, so the merged id replaces it below.
  std::string laid_out = version.id;
  if (auto kind = forge_kind(spec)) {
    Version merged =
        forge::install_forge(store, spec, vanilla_version(store, spec, progress), progress, *kind);
    laid_out = merged.id;
  } else if (is_optifine(spec)) {
    Version merged =
        optifine::install_optifine(store, spec, vanilla_version(store, spec, progress), progress);
    laid_out = merged.id;
  }
  progress.check_cancelled();

  // The index read before the set is placed as it is (the same bytes, parsed once).
  renew_asset_index_copy(index_ref.id, *index_path, index_bytes, store.root / "assets");
  // The objects the set just wrote are linked without a look at each.
  std::unordered_set<std::string_view> stored;
  // The set holds views into the strings of `tally.stored`, so the tally must not be changed or
  // moved until the assets are placed.
  stored.reserve(tally.stored.size());
  const std::string object_prefix = resources + "/";
  for (const std::string &url : tally.stored) {
    // The tally covers libraries and the client jar as well; the prefix keeps those out. For an
    // object URL ending in "/ab/abcdef", the part after the last slash, "abcdef", goes into the
    // set.
    if (url.starts_with(object_prefix)) {
      stored.insert(std::string_view(url).substr(url.rfind('/') + 1));
    }
  }
  place_asset_objects(store.store_dir(), index.objects, store.root / "assets", &stored);
  progress.check_cancelled();

  // Skipped when the natives were found complete, even if the record was missing or did not match;
  // in that case only the record is written anew.
  if (!natives_current) {
    renew_natives(version, store, store.platform, features, natives);
  }
  progress.check_cancelled();

  if (!keep_record) {
    write_install_record(store, spec, laid_out);
  }
  return tally;
}

} // namespace tolva::loader
