/*
 * Works out what must change in a mods folder, then changes it in a fixed order: check the
 * request, read the recorded rows, download, place, withdraw, record. The database is used at both
 * ends, and not held while files are fetched or placed. `placed`, `foreign` and the old rows
 * together decide which files end up recorded, and the records decide what a later sync may
 * remove. The low-level file placement is shared with the client profile code.
 */
#include "client_content/sync.hpp"

#include "client_content/rules.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/rules.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "instances/instance.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace tolva::client_content {

namespace fs = std::filesystem;

namespace {

// The target refused when the mods folder or the target itself is a link, so
// nothing is ever written or removed through one.
fs::path checked_target(const ContentSyncRequest &request, const fs::path &mods_dir,
                        std::string_view name) {
  // Only the last component of the built path is resolved against the instance folder. The
  // resolved path is dropped, because the call is made for the exception it throws.
  const fs::path target = mods_target_path(mods_dir, name);
  client_profile::resolve_inside_instance(request.instance_dir,
                                          fs::path("mods") / target.filename());
  return target;
}

// Uses lstat, so a dangling link still counts as existing. Any lstat error reads as absent.
bool exists_nofollow(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

void sync_client_mods(const store::Store &store, fetch::ProgressSink &progress,
                      const ContentSyncRequest &request, const core::CancelToken *cancel) {
  check_server_key(request.server_key);
  check_content_revision(request.revision);
  check_apply_files(request.files);
  // With an empty file list there is nothing to load, so the loader is not compared. A blank
  // wanted loader also passes, and case and outer spaces do not matter: " Fabric " matches
  // "fabric".
  if (request.loader && !request.files.empty()) {
    const std::string wanted = core::trim(*request.loader);
    const std::string_view have = install::to_string(request.instance_loader);
    if (!wanted.empty() && !core::iequals_ascii(have, wanted)) {
      throw failures::client_mods_loader_mismatch(have, wanted);
    }
  }
  const fs::path mods_dir = request.instance_dir / "mods";
  client_profile::resolve_inside_instance(request.instance_dir, "mods");

  std::vector<ServerContentRow> rows;
  NameSet foreign;
  // Both reads share one hold of the database, so the rows and the foreign names describe the same
  // state.
  store.with_db([&](store::Connection &conn) {
    rows = read_server_content_rows(conn, request.instance_id, request.server_key);
    foreign = read_foreign_mod_names(conn, request.instance_id, request.server_key);
  });

  if (request.remove_only) {
    // Checks every recorded name before the first removal, so one refused name stops the run with
    // the folder untouched.
    for (const auto &row : rows) {
      checked_target(request, mods_dir, row.filename);
    }
    reconcile_remove_only(mods_dir, store, request.instance_id, request.server_key,
                          request.revision, request.files, rows, foreign);
    return;
  }
  if (is_content_applied(rows, request.revision, request.files, mods_dir, foreign)) {
    return;
  }

  std::vector<fetch::DownloadItem> items;
  for (const auto &file : request.files) {
    const fs::path target = checked_target(request, mods_dir, file.filename);
    // True means the file has to be fetched. Files already in order stay out of the download set
    // but remain in `request.files` for the recording step below.
    if (check_existing_target(target, file, rows, foreign)) {
      items.push_back(fetch::DownloadItem{file.url, core::ascii_lower(file.sha1), file.size});
    }
  }

  NameSet placed;
  // When nothing needs fetching, control still goes on to the withdrawal and recording steps, as
  // when a server has only dropped a mod.
  if (!items.empty()) {
    core::create_dirs(mods_dir);
    fetch::DownloadTally tally =
        fetch::download_set(progress, std::move(items), store.fetch, store, cancel);
    // One failed download ends the sync before any file is placed, and the first failure supplies
    // the name and message.
    if (!tally.failures.empty()) {
      const auto &[name, message] = tally.failures.front();
      fetch::throw_set_failure(
          tally,
          failures::client_mods_failed(tally.failures.size(), request.files.size(), name, message));
    }
    // Last point at which a cancel is honoured; placing, withdrawing and recording then run
    // without looking at the token.
    if (cancel && cancel->cancelled()) {
      throw Cancelled();
    }
    for (const auto &file : request.files) {
      // The target is checked again because the folder may have changed while the downloads ran.
      const fs::path target = checked_target(request, mods_dir, file.filename);
      // The loop covers every requested file, so those already holding the right content are
      // skipped here and do not enter `placed`.
      if (file_sha1_matches(target, file.sha1)) {
        continue;
      }
      const auto from = fetch::store_path_for_url(store.fetch.store_dir, file.url);
      if (!from) {
        throw failures::content_host_not_mirrored(file.url);
      }
      if (!exists_nofollow(*from)) {
        throw failures::download_not_in_store(file.filename, from->string());
      }
      // The store's copy is hashed again just before use, so a damaged one is not put into the
      // mods folder.
      if (!file_sha1_matches(*from, file.sha1)) {
        throw failures::client_mods_sha1_mismatch(file.filename);
      }
      client_profile::refuse_folder_target(target, fmt::format("removing {}", target.string()));
      with_context(fmt::format("placing {}", file.filename),
                   [&] { client_profile::place_store_file(*from, target, true); });
      placed.insert(file.filename);
    }
  }

  NameSet requested;
  for (const auto &file : request.files) {
    requested.insert(file.filename);
  }
  for (const auto &row : rows) {
    // A name in `foreign` stays on disk even when this server no longer lists it.
    if (requested.contains(row.filename) || foreign.contains(row.filename)) {
      continue;
    }
    remove_if_present(checked_target(request, mods_dir, row.filename));
    // A mod may have been switched off by renaming, so "a.jar" is withdrawn together with
    // "a.jar.disabled".
    remove_if_present(mods_target_path(mods_dir, row.filename + ".disabled"));
  }

  std::vector<ApplyFile> kept;
  for (const auto &file : request.files) {
    const bool had_row = std::any_of(rows.begin(), rows.end(), [&](const ServerContentRow &row) {
      return row.filename == file.filename;
    });
    // A file that already had the right content but was neither placed now, foreign nor recorded
    // before is left out. Without a row, a later sync does not withdraw it, so a jar the player
    // added alone stays theirs.
    if (placed.contains(file.filename) || foreign.contains(file.filename) || had_row) {
      kept.push_back(file);
    }
  }
  store.with_db([&](store::Connection &conn) {
    replace_server_content_rows(conn, request.instance_id, request.server_key, request.revision,
                                kept);
  });
}

} // namespace tolva::client_content
