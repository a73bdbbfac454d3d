/*
 * Works out whether the mods of an installed modpack still match what the installation wrote, and
 * which jars lie beside them untracked. The pack's row gives its current generation, the
 * generation selects the tracked files, and those are then compared with the instance folder. The
 * two answers are independent: an added jar is listed but does not make the pack modified. Both
 * overloads of the read take the same steps and differ in how long they hold the database; when a
 * row exists, each writes the verdict back to it, so reading a state also changes the database.
 */
#include "modpacks/state.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "modpacks/format.hpp"
#include "modpacks/verify.hpp"

#include <algorithm>
#include <set>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

bool ends_with_jar(std::string_view name) { return core::ascii_lower(name).ends_with(".jar"); }

// Holds its own copies of the row's values, so the list stays usable after the statement is
// finished and the database lock is released.
struct TrackedFile {
  std::string path;
  std::string baseline_sha1;
  std::int64_t size = 0;
};

// Files recorded under another generation number are not selected, so they neither count as
// missing nor hide an extra jar. With no rows the list is empty: the pack then reads as unmodified
// and its jars in `mods` as extra.
std::vector<TrackedFile> tracked_files(store::Connection &conn, std::int64_t instance_id,
                                       std::int64_t generation) {
  store::Statement files(conn, "SELECT path, baseline_sha1, size FROM instance_modpack_files"
                               " WHERE instance_id = ?1 AND generation = ?2");
  files.bind(1, instance_id).bind(2, generation);
  std::vector<TrackedFile> out;
  while (files.step()) {
    out.push_back({files.column_text(0), files.column_text(1), files.column_int64(2)});
  }
  return out;
}

// True when a tracked mod no longer matches what the installation wrote;
// right after writing them (`just_written`) only their presence is checked.
bool tracked_mods_changed(const std::vector<TrackedFile> &files, const fs::path &instance_dir,
                          TrackedCheck check) {
  for (const TrackedFile &tracked : files) {
    const std::string &path = tracked.path;
    // Tracked files outside `mods/`, such as configuration, do not count: editing or deleting them
    // leaves the pack unmodified.
    if (!path.starts_with("mods/")) {
      continue;
    }
    std::string normalised;
    // A recorded path that the format's path rules reject is never joined to the instance folder;
    // it ends the check as a change instead of failing the whole read.
    try {
      normalised = normalize_modpack_path(path);
    } catch (const Error &) {
      return true;
    }
    const fs::path file = instance_dir / normalised;
    std::error_code ec;
    // The status is taken without following links, so a tracked mod replaced by a link counts as
    // changed even when the link leads to identical content. A deleted or renamed file ends here
    // too.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status) || fs::is_symlink(status)) {
      return true;
    }
    // The size is compared first because it needs no read of the content: a mod recorded with 1000
    // bytes and now holding 1001 is reported without being hashed.
    const auto size = fs::file_size(file, ec);
    if (ec || static_cast<std::int64_t>(size) != tracked.size) {
      return true;
    }
    // This is an exact text comparison against lower-case hex, so a baseline stored in upper case
    // would read as a change. A failure while hashing leaves the function as an error and is not
    // turned into a verdict.
    if (check == TrackedCheck::hash && modpack_file_sha1(file) != tracked.baseline_sha1) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> extra_mods(const std::vector<TrackedFile> &files,
                                    const fs::path &instance_dir) {
  // The paths are kept as recorded, without normalising, and looked up below in the same
  // "mods/{name}" form, case included.
  std::set<std::string> tracked;
  for (const TrackedFile &file : files) {
    tracked.insert(file.path);
  }
  std::vector<std::string> out;
  const fs::path mods = instance_dir / "mods";
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  // This has to come before the general error test: an instance without a `mods` folder simply has
  // no extra mods, while a folder that exists but cannot be read must fail, or it would pass for
  // an empty one.
  if (ec == std::errc::no_such_file_or_directory) {
    return out;
  }
  if (ec) {
    throw OsError(ec, fmt::format("reading {}: {}", mods.string(), ec.message()));
  }
  // Looks at the direct children of `mods` and does not descend, so a jar in a subfolder is not
  // listed.
  for (const fs::directory_entry &entry : it) {
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status) || fs::is_symlink(status)) {
      continue;
    }
    const std::string name = entry.path().filename().string();
    // The extension is matched in any case, so "Map.JAR" is listed if untracked, while
    // "map.jar.disabled" is not. Renaming a tracked "map.jar" that way therefore adds no extra
    // mod, but the missing original makes the pack modified.
    if (!core::is_valid_utf8(name) || !ends_with_jar(name)) {
      continue;
    }
    std::string relative = "mods/" + name;
    if (!tracked.contains(relative)) {
      out.push_back(std::move(relative));
    }
  }
  // Directory iteration has no defined order; sorting gives the same list for the same folder
  // content.
  std::ranges::sort(out);
  return out;
}

} // namespace

const json::Record<ModpackStatus> &json_record(json::Tag<ModpackStatus>) {
  using S = ModpackStatus;
  // Built on the first call and shared afterwards; the returned reference stays valid because the
  // record is static.
  static const json::Record<S> record{"ModpackStatus",
                                      json::required("instance_id", &S::instance_id),
                                      json::required("format", &S::format),
                                      json::optional("provider", &S::provider),
                                      json::optional("project_id", &S::project_id),
                                      json::required("version_id", &S::version_id),
                                      json::optional("version_number", &S::version_number),
                                      json::required("name", &S::name),
                                      json::optional("summary", &S::summary),
                                      json::required("generation", &S::generation),
                                      json::required("status", &S::status),
                                      json::required("modified", &S::modified),
                                      json::required("extra_mods", &S::extra_mods),
                                      json::required("installed_at", &S::installed_at)};
  return record;
}

namespace {

// Reads the row alone. `modified` is still the verdict stored by an earlier read and `extra_mods`
// is empty, so both public reads must fill them in before handing the status out.
std::optional<ModpackStatus> read_modpack_row(store::Connection &conn, std::int64_t instance_id) {
  return with_context("reading modpack status", [&] {
    std::optional<ModpackStatus> out;
    store::Statement row(
        conn, "SELECT instance_id, format, provider, project_id, version_id, version_number,"
              " name, summary, generation, status, modified, installed_at"
              " FROM instance_modpacks WHERE instance_id = ?1");
    row.bind(1, instance_id);
    if (row.step()) {
      // Columns are read by position, so the order of the SELECT list and these indexes must
      // change together.
      out = ModpackStatus{.instance_id = row.column_int64(0),
                          .format = row.column_text(1),
                          .provider = row.column_optional_text(2),
                          .project_id = row.column_optional_text(3),
                          .version_id = row.column_text(4),
                          .version_number = row.column_optional_text(5),
                          .name = row.column_text(6),
                          .summary = row.column_optional_text(7),
                          .generation = row.column_int64(8),
                          .status = row.column_text(9),
                          .modified = row.column_int64(10) != 0,
                          .extra_mods = {},
                          .installed_at = row.column_int64(11)};
    }
    return out;
  });
}

void store_modified(store::Connection &conn, const ModpackStatus &status) {
  store::Statement update(conn,
                          "UPDATE instance_modpacks SET modified = ?2 WHERE instance_id = ?1");
  update.bind(1, status.instance_id).bind(2, status.modified).run();
}

} // namespace

std::optional<ModpackStatus> read_modpack_state(store::Connection &conn, std::int64_t instance_id,
                                                const fs::path &instance_dir, TrackedCheck check) {
  std::optional<ModpackStatus> found = read_modpack_row(conn, instance_id);
  if (!found) {
    return std::nullopt;
  }
  ModpackStatus &status = *found;
  // The generation comes from the row just read, which ties the file list to the installation that
  // the status describes.
  const std::vector<TrackedFile> files = tracked_files(conn, instance_id, status.generation);
  status.modified = tracked_mods_changed(files, instance_dir, check);
  status.extra_mods = extra_mods(files, instance_dir);
  store_modified(conn, status);
  return found;
}

std::optional<ModpackStatus> read_modpack_state(const store::Store &store, std::int64_t instance_id,
                                                const fs::path &instance_dir, TrackedCheck check) {
  // These live outside the first lambda so that the row and file list survive the release of the
  // lock; the comparison and the folder listing then need no connection, and the lock is taken
  // again just for the update.
  std::optional<ModpackStatus> found;
  std::vector<TrackedFile> files;
  store.with_db([&](store::Connection &conn) {
    found = read_modpack_row(conn, instance_id);
    if (found) {
      files = tracked_files(conn, instance_id, found->generation);
    }
  });
  if (!found) {
    return std::nullopt;
  }
  ModpackStatus &status = *found;
  status.modified = tracked_mods_changed(files, instance_dir, check);
  status.extra_mods = extra_mods(files, instance_dir);
  store.with_db([&](store::Connection &conn) { store_modified(conn, status); });
  return found;
}

} // namespace tolva::modpacks
