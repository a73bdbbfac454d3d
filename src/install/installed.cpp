/*
 * Decides whether a target is complete on disk by asking a row of questions and stopping at the
 * first one that fails. Store files are looked up by URL through one open store folder, which the
 * library walk shares, while files of the instance are checked by path. A library counts as
 * present when either the recorded loader folder or the store has it. Most failed or throwing
 * checks simply come out as "not installed".
 */
#include "install/installed.hpp"

#include "core/log.hpp"
#include "fetch/verified_store.hpp"
#include "install/instance_records.hpp"
#include "install/maven.hpp"
#include "install/natives.hpp"
#include "install/publisher.hpp"
#include "install/rules.hpp"
#include "store/store.hpp"

#include <sys/stat.h>

namespace tolva::install {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a regular file passes. A missing path or any other
// stat failure is false, not an error.
bool regular_file(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks the libraries in file order and stops at the first one found in neither place. The caller
// passes in the open store folder, so one folder serves the whole walk.
std::optional<std::string> missing_library_in(const fetch::StoreFolder &stored,
                                              const store::Store &store, const Spec &spec,
                                              const Version &version) {
  const FeatureFlags features;
  const std::optional<ForgeSetup> setup = read_forge_setup(store, spec);
  const std::string base = libraries_base();
  for (const auto &library : version.libraries) {
    if (!rules_allow(library.rules, store.platform, features)) {
      continue;
    }
    if (library.natives && !library.downloads.artifact) {
      continue;
    }
    // The recorded loader folder is tried first, and a file found there needs no store copy. A
    // name that yields no path, or a path without a regular file, falls through to the store
    // lookup by URL.
    if (setup) {
      if (auto path = install::maven_coordinate_path(library.name);
          path && regular_file(fs::path(setup->libraries) / *path)) {
        continue;
      }
    }
    auto item = library_artifact_item(library, base);
    if (!item) {
      continue;
    }
    if (!stored.has(item->url)) {
      return library.name;
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> first_missing_library(const store::Store &store, const Spec &spec,
                                                 const Version &version) {
  return missing_library_in(fetch::StoreFolder(store.store_dir(), net::build_host_table()), store,
                            spec, version);
}

bool is_spec_installed(const store::Store &store, const Spec &spec, const Version &version) {
  auto log = core::logger("install");
  // The guard reports by throwing, so an unfinished pack and a failed database query both end here
  // as false.
  try {
    ensure_no_unfinished_modpack(store, spec);
  } catch (const std::exception &) {
    return false;
  }
  // Every store file is looked at relative to the one open store folder.
  const fetch::StoreFolder stored(store.store_dir(), net::build_host_table());
  if (const auto &client = version.downloads.client) {
    if (!stored.has(client->url)) {
      return false;
    }
  }
  // The launch names the logging configuration on the command line; an
  // install from before it was fetched is not complete.
  if (const auto logging = client_logging(version)) {
    if (!stored.has(logging->url)) {
      log->debug("{}: the logging configuration is missing", instance_dir_name(spec));
      return false;
    }
  }
  if (!directory(instance_dir_for_spec(store, spec))) {
    return false;
  }
  // The Forge record must parse, since a broken file also reads as nothing; for OptiFine the file
  // only has to exist.
  if (forge_kind(spec) && !read_forge_setup(store, spec)) {
    return false;
  }
  if (is_optifine(spec) && !regular_file(optifine_version_path(store, spec))) {
    return false;
  }
  std::optional<InstallRecord> record = read_install_record(store, spec);
  if (!record || !install_record_matches(*record, spec, version.id)) {
    log->debug("{}: no completed install of this target recorded", instance_dir_name(spec));
    return false;
  }
  // An exception during the walk is answered as not installed instead of reaching the caller.
  try {
    if (auto missing = missing_library_in(stored, store, spec, version)) {
      log->debug("{}: library {} is missing", instance_dir_name(spec), *missing);
      return false;
    }
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

} // namespace tolva::install
