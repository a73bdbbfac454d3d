/*
 * Runs a profile sync as two short database steps with the file work between them. The first step
 * finds or creates the instance and reads its old file rows; placement then compares those rows
 * with the profile. The second step replaces the rows and updates the instance fields. What the
 * first step learned travels in a local `Bound` value, which also tells the failure path whether
 * there is an instance to take back.
 */
#include "client_profile/apply.hpp"

#include "auth/accounts.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/plan.hpp"
#include "client_profile/rules.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "install/loader_kind.hpp"
#include "instances/leftovers.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <set>

namespace tolva::client_profile {

namespace fs = std::filesystem;

namespace {

// Turns the profile into the fields stored on the instance, used both when creating and when
// updating it. A blank icon URL gives way to the fallback icon, and the JVM arguments pass through
// `filter_jvm_args` before they are stored.
instances::BoundInstanceFields bound_fields(const ClientProfile &profile,
                                            install::LoaderKind loader,
                                            const std::optional<std::string> &fallback_icon) {
  instances::BoundInstanceFields fields;
  fields.game = core::trim(profile.gameVersion);
  fields.loader = loader;
  // A vanilla instance gets no loader version, even when the profile carries one.
  if (loader != install::LoaderKind::vanilla) {
    fields.loader_version = core::trimmed_or_none(profile.loaderVersion);
  }
  fields.icon_url = core::trimmed_or_none(profile.iconUrl);
  if (!fields.icon_url) {
    fields.icon_url = fallback_icon;
  }
  fields.memory_mb = profile.recommendedMemoryMb;
  fields.jvm_args = filter_jvm_args(profile.jvmArgs);
  // The revision travels with the other fields, so for an existing instance it is stored only by
  // the final update, after the files are in place.
  fields.bound_revision = profile.revision;
  return fields;
}

} // namespace

const json::Record<ProfileSyncResult> &json_record(json::Tag<ProfileSyncResult>) {
  using R = ProfileSyncResult;
  // Built once, on the first call; later calls return the same object, so the reference stays
  // valid.
  static const json::Record<R> record{"ProfileSyncResult",
                                      json::required("instance", &R::instance),
                                      json::required("changed", &R::changed),
                                      json::required("filesWritten", &R::filesWritten),
                                      json::required("filesRemoved", &R::filesRemoved),
                                      json::required("runtimeChanged", &R::runtimeChanged)};
  return record;
}

void replace_profile_file_rows(store::Connection &conn, std::int64_t instance_id,
                               const std::vector<ClientProfileFile> &files) {
  // The delete and the inserts belong together: leaving before the commit must not lose the list
  // of files that a later sync may remove.
  store::Transaction transaction(conn);
  store::Statement remove(conn, "DELETE FROM instance_profile_files WHERE instance_id = ?1");
  remove.bind(1, instance_id);
  remove.run();
  store::Statement insert(conn, "INSERT INTO instance_profile_files "
                                "(instance_id, rel_path, sha1, sync_policy, kind) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const auto &file : files) {
    // One prepared statement serves every row, and it has to be reset before it can be bound and
    // run again.
    insert.reset();
    // The path is trimmed just as `place_profile_files` trims the listed paths. Stored untrimmed,
    // " mods/a.jar" would not match "mods/a.jar" at the next sync and its file would be removed as
    // no longer listed.
    insert.bind(1, instance_id)
        .bind(2, core::trim(file.targetPath))
        .bind(3, core::ascii_lower(core::trim_view(file.sha1)))
        .bind(4, core::trim(file.syncPolicy))
        .bind(5, core::trim(file.kind));
    insert.run();
  }
  transaction.commit();
}

// Stops at the first problem, so the order of the checks decides which error is reported when a
// profile has several.
install::LoaderKind check_profile(std::string_view server_key, const ClientProfile &profile) {
  validate_server_key(server_key);
  if (!profile.enabled) {
    throw failures::profile_disabled();
  }
  const install::LoaderKind loader = normalize_profile_loader(profile.loader);
  if (core::trim_view(profile.gameVersion).empty()) {
    throw failures::profile_no_game_version();
  }
  std::set<std::string, std::less<>> seen;
  for (const auto &file : profile.files) {
    // This call and the next are made for the exceptions they throw; their results are not kept,
    // and later code normalizes the values again.
    validate_profile_path(file.targetPath);
    normalize_profile_sha1(file.sha1);
    if (!file.url.starts_with("https://") && !file.url.starts_with("http://")) {
      throw failures::profile_file_url_invalid(file.url);
    }
    // Paths are compared after trimming, because placement keys the directly fetched content by
    // the trimmed path and a second entry would overwrite the first.
    if (!seen.insert(core::trim(file.targetPath)).second) {
      throw failures::profile_duplicate_path(file.targetPath);
    }
  }
  return loader;
}

ProfileSyncResult apply_client_profile(const store::Store &store, fetch::ProgressSink &progress,
                                       const ApplyRequest &request,
                                       const core::CancelToken *cancel) {
  const ClientProfile &profile = request.profile;
  const install::LoaderKind loader = check_profile(request.server_key, profile);
  const instances::BoundInstanceFields fields =
      bound_fields(profile, loader, request.fallback_icon);

  // Carries the results of the first database step past the release of the lock.
  struct Bound {
    instances::Instance instance;
    bool created = false;
    bool runtime_changed = false;
    std::vector<ProfileFileRow> rows;
  };
  // Lookup and creation under one hold of the lock, so two syncs of one new
  // key end up with one instance.
  Bound bound = store.with_db([&](store::Connection &conn) {
    if (auto found = instances::find_bound_instance(conn, request.server_key)) {
      // The old runtime is compared here, before the update overwrites the fields it is compared
      // with.
      Bound out{*found, false, profile_runtime_differs(*found, profile, loader), {}};
      out.rows = list_profile_file_rows(conn, found->id);
      return out;
    }
    // A name is worked out only for a new instance; a blank or absent profile name gives way to
    // the fallback.
    std::string name = core::trim(profile.instanceName.value_or(""));
    if (name.empty()) {
      name = request.fallback_name;
    }
    // A new instance counts as a runtime change and has no earlier files to withdraw, hence the
    // empty rows.
    return Bound{
        instances::create_bound_instance(conn, request.server_key, name, fields, request.now_secs),
        true,
        true,
        {}};
  });

  const fs::path folder = instances::instance_dir(store.root, bound.instance);
  // A first sync that is cancelled or fails takes back the instance it
  // created, so the server's next join starts afresh instead of finding an
  // empty instance bound to it; a folder that was there before stays.
  std::error_code exists_error;
  // Must be read before `create_dirs` below, after which the folder would exist in either case.
  const bool folder_made = bound.created && !fs::exists(folder, exists_error);
  PlacementCounts counts;
  instances::Instance updated;
  try {
    core::create_dirs(folder);
    // Runs without the database lock, since downloads may take long.
    counts = place_profile_files(folder, profile, bound.rows, store, progress, cancel);
    updated = store.with_db([&](store::Connection &conn) {
      // The rows are committed before the instance is updated, so a new revision is not stored
      // ahead of the record of its files.
      replace_profile_file_rows(conn, bound.instance.id, profile.files);
      return instances::update_bound_instance(conn, bound.instance.id, fields);
    });
  } catch (...) {
    // An instance that was found rather than created is kept, along with any files this run had
    // already replaced.
    if (bound.created) {
      instances::remove_created_instance(store, bound.instance, folder_made);
    }
    // Rethrows the original exception, so a cancel still reaches the caller as `Cancelled`.
    throw;
  }

  ProfileSyncResult result;
  result.instance = std::move(updated);
  result.filesWritten = counts.files_written;
  result.filesRemoved = counts.files_removed;
  result.runtimeChanged = bound.runtime_changed;
  // Derived from what the run did, not from comparing the stored fields. An existing instance with
  // the same runtime, 0 files written and 2 removed gives true.
  result.changed = bound.created || bound.runtime_changed || counts.files_written > 0 ||
                   counts.files_removed > 0;
  return result;
}

} // namespace tolva::client_profile
