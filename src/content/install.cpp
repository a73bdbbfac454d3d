#include "content/install.hpp"

#include "content/files.hpp"
#include "content/installed.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "instances/write_guard.hpp"
#include "modrinth/fit_rules.hpp"
#include "net/http.hpp"
#include "net/mirror_hosts.hpp"
#include "store/sqlite.hpp"

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::content {

namespace fs = std::filesystem;
using modrinth::ModrinthVersion;
using modrinth::VersionFile;

namespace {

std::shared_ptr<std::mutex> content_mutex(std::int64_t instance_id) {
  static std::mutex guard;
  static std::map<std::int64_t, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  std::weak_ptr<std::mutex> &slot = locks[instance_id];
  std::shared_ptr<std::mutex> found = slot.lock();
  if (!found) {
    found = std::make_shared<std::mutex>();
    slot = found;
  }
  return found;
}

// Whether an existing file at `target` holds exactly the planned file: by its
// SHA-1 when the plan names one, else by its SHA-512, else by the stored
// copy's bytes.
bool same_content(const fs::path &target, const modrinth::VersionFile &file,
                  const fs::path &stored) {
  struct stat here {};
  struct stat there {};
  if (::lstat(target.c_str(), &here) != 0 || !S_ISREG(here.st_mode)) {
    return false;
  }
  if (::stat(stored.c_str(), &there) == 0 && here.st_dev == there.st_dev &&
      here.st_ino == there.st_ino) {
    return true;
  }
  try {
    if (file.hashes.sha1) {
      return core::iequals_ascii(core::file_digest_hex(target, core::DigestKind::sha1),
                                 *file.hashes.sha1);
    }
    const core::DigestKind kind = core::DigestKind::sha512;
    const std::string expected =
        file.hashes.sha512 ? *file.hashes.sha512 : core::file_digest_hex(stored, kind);
    return core::iequals_ascii(core::file_digest_hex(target, kind), expected);
  } catch (const std::exception &) {
    return false;
  }
}

// The store folder of the Modrinth CDN's files: only addresses that the
// host table files there (the CDN host itself, tried through its mirror
// candidates) are content files. Other rows of the table carry hosts where
// anyone can publish a file under a name of their choosing.
constexpr std::string_view modrinth_cdn_folder = "modrinth-cdn/";

// The checks made before anything is fetched: a plain file name and an
// address on the Modrinth CDN that the verified store carries, over https
// (plain http only to this machine).
void check_planned_file(const net::FetchContext &context, const modrinth::VersionFile &file) {
  core::confine_plain_name("the content folder", file.filename);
  if (!net::secret_may_go_to(file.url)) {
    throw failures::content_not_https(file.url);
  }
  const std::optional<std::string> rel =
      net::store_rel_path_for_url(context.mirrors.hosts, file.url);
  if (!rel || !fetch::store_path_for_url(context.store_dir, file.url, context.mirrors.hosts)) {
    throw failures::content_host_not_mirrored(file.url);
  }
  if (!rel->starts_with(modrinth_cdn_folder)) {
    throw failures::content_not_cdn(file.url);
  }
}

// Whether this instance's content rows hold the name under the kind: only
// then is a different file there the launcher's own to replace.
bool recorded_name(const store::Store &store, std::int64_t instance_id, std::string_view key,
                   std::string_view filename) {
  return store.with_db([&](store::Connection &conn) {
    store::Statement statement(conn, "SELECT 1 FROM instance_content WHERE instance_id = ?1 AND "
                                     "kind = ?2 AND filename = ?3");
    statement.bind(1, instance_id).bind(2, key).bind(3, filename);
    return statement.step();
  });
}

// The target of the planned file, and whether it must be placed: not when
// it already holds the file. A linked kind folder, a link at the name and a
// different file that no content row names (the player's own) are refused
// with nothing changed.
std::pair<fs::path, bool> planned_target(const store::Store &store, std::int64_t instance_id,
                                         const fs::path &base, instances::ContentKind kind,
                                         const modrinth::VersionFile &file,
                                         const fs::path &stored) {
  const fs::path folder = writable_content_folder(base, kind);
  const fs::path target = core::confine_plain_name(folder, file.filename);
  instances::refuse_links_inside(base, fs::path(content_folder_name(kind)) / file.filename);
  const bool owned = recorded_name(store, instance_id, content_kind_name(kind), file.filename);
  return {target,
          instances::target_needs_write(
              target, file.filename, [&] { return same_content(target, file, stored); }, owned)};
}

// A file that the plan gives only a SHA-512 for is checked here, after the
// set (which verifies SHA-1 only); a copy that does not match is dropped
// from the store so that the next attempt fetches it again.
void check_sha512(const fs::path &stored, const modrinth::VersionFile &file) {
  if (file.hashes.sha1 || !file.hashes.sha512) {
    return;
  }
  const std::string actual = core::file_digest_hex(stored, core::DigestKind::sha512);
  if (!core::iequals_ascii(actual, *file.hashes.sha512)) {
    ::unlink(stored.c_str());
    throw failures::content_file_damaged(file.filename);
  }
}

// The verified copy of a downloaded file.
fs::path stored_copy(const store::Store &store, const modrinth::VersionFile &file) {
  const auto stored =
      fetch::store_path_for_url(store.fetch.store_dir, file.url, store.fetch.mirrors.hosts);
  if (!stored) {
    throw failures::content_host_not_mirrored(file.url);
  }
  struct stat st {};
  if (::stat(stored->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw failures::download_not_in_store(file.filename, stored->string());
  }
  return *stored;
}

void place_version(const store::Store &store, std::int64_t instance_id, const fs::path &base,
                   const modrinth::ModrinthVersion &version, instances::ContentKind kind,
                   std::int64_t installed_at) {
  const modrinth::VersionFile *file = modrinth::chosen_file(version);
  if (!file) {
    return;
  }
  remove_other_project_files(*store.db, instance_id, base, version.project_id, kind);

  const fs::path folder = writable_content_folder(base, kind);
  with_context(fmt::format("creating {}", folder.string()), [&] { core::create_dirs(folder); });
  const fs::path stored = stored_copy(store, *file);
  const auto [target, needs_placing] =
      planned_target(store, instance_id, base, kind, *file, stored);
  if (needs_placing) {
    // Renamed over whatever holds the name: an older file there may be a
    // link into the verified store, which must never be written through.
    with_context(fmt::format("placing {}", file->filename),
                 [&] { core::place_file_copy(stored, target); });
  }

  const std::string_view key = content_kind_name(kind);
  store.with_db([&](store::Connection &conn) {
    prune_instance_content(conn, instance_id, folder, key,
                           {NewContentFile{version.project_id, file->filename}});
    store::Statement upsert(conn, "INSERT INTO instance_content\n"
                                  "                   (instance_id, kind, filename, project_id, "
                                  "version_id,\n"
                                  "                    version_number, installed_at)\n"
                                  "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                                  "                 ON CONFLICT(instance_id, kind, filename) DO "
                                  "UPDATE SET\n"
                                  "                    project_id = excluded.project_id,\n"
                                  "                    version_id = excluded.version_id,\n"
                                  "                    version_number = excluded.version_number,\n"
                                  "                    installed_at = excluded.installed_at");
    upsert.bind(1, instance_id)
        .bind(2, key)
        .bind(3, file->filename)
        .bind(4, version.project_id)
        .bind(5, version.id)
        .bind(6, version.version_number)
        .bind(7, installed_at);
    upsert.run();
  });
}

void record_requirements(const store::Store &store, std::int64_t instance_id,
                         const std::vector<modrinth::ModrinthVersion> &versions) {
  if (versions.empty()) {
    return;
  }
  const modrinth::ModrinthVersion &root = versions.back();
  store.with_db([&](store::Connection &conn) {
    store::Transaction transaction(conn);
    store::Statement remove(conn, "DELETE FROM instance_content_requirements WHERE instance_id = "
                                  "?1 AND root_project = ?2");
    remove.bind(1, instance_id).bind(2, root.project_id);
    remove.run();
    std::set<std::string> seen;
    auto insert = [&](const std::string &project, bool is_root) {
      if (!seen.insert(project).second) {
        return;
      }
      store::Statement statement(conn, "INSERT INTO instance_content_requirements\n"
                                       "                   (instance_id, root_project, "
                                       "project_id, explicit)\n"
                                       "                 VALUES (?1, ?2, ?3, ?4)");
      statement.bind(1, instance_id)
          .bind(2, root.project_id)
          .bind(3, project)
          .bind(4, std::int64_t{is_root ? 1 : 0});
      statement.run();
    };
    for (const modrinth::ModrinthVersion &version : versions) {
      insert(version.project_id, version.project_id == root.project_id);
    }
    for (const std::string &project : root.satisfied_dependencies) {
      insert(project, false);
    }
    transaction.commit();
  });
}

} // namespace

ContentLock::ContentLock(std::int64_t instance_id)
    : mutex_(content_mutex(instance_id)), lock_(*mutex_) {}

void validate_datapack_zip(const fs::path &archive) {
  core::UniqueFd probe(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!probe) {
    throw_errno();
  }
  std::optional<core::ZipReader> reader;
  try {
    reader.emplace(archive);
  } catch (...) {
    std::throw_with_nested(failures::datapack_zip_unreadable());
  }
  bool meta = false;
  bool data = false;
  for (const core::ZipEntryInfo &entry : reader->entries()) {
    const auto cleaned = core::try_confine(entry.name, core::archive_name);
    if (!cleaned) {
      throw failures::datapack_path_outside();
    }
    const std::string text = cleaned->generic_string();
    meta = meta || text == "pack.mcmeta";
    // A bare "data/" folder entry cleans to "data": it holds nothing.
    data = data || (text.size() >= 5 && text.starts_with("data/"));
  }
  if (!meta) {
    throw failures::datapack_no_mcmeta();
  }
  if (!data) {
    throw failures::datapack_no_data();
  }
}

std::optional<instances::ContentKind> version_kind(const modrinth::ModrinthVersion &version,
                                                   std::optional<instances::ContentKind> fallback) {
  if (version.content_kind) {
    return version.content_kind;
  }
  if (auto inferred = modrinth::infer_content_kind(version)) {
    return inferred;
  }
  return fallback;
}

InstalledContent install_content(const store::Store &store, fetch::ProgressSink &progress,
                                 const core::CancelToken *cancel, const fs::path &base,
                                 const std::vector<modrinth::ModrinthVersion> &versions,
                                 std::int64_t instance_id, instances::ContentKind requested) {
  std::vector<fetch::DownloadItem> items = content::collect_plan_download_items(versions);
  for (const modrinth::ModrinthVersion &version : versions) {
    check_planned_file(store.fetch, *modrinth::chosen_file(version));
  }

  fetch::DownloadTally tally =
      fetch::download_set(progress, std::move(items), store.fetch, store, cancel);
  if (!tally.failures.empty()) {
    const auto &[name, message] = tally.failures.front();
    fetch::throw_set_failure(tally, failures::content_downloads_failed(
                                        tally.failures.size(), versions.size(), name, message));
  }

  std::vector<instances::ContentKind> kinds;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const bool root = i + 1 == versions.size();
    const auto kind = version_kind(versions[i], root ? std::optional(requested) : std::nullopt);
    if (!kind) {
      throw failures::content_dependency_type_unknown();
    }
    kinds.push_back(*kind);
    const modrinth::VersionFile &file = *modrinth::chosen_file(versions[i]);
    const auto stored =
        fetch::store_path_for_url(store.fetch.store_dir, file.url, store.fetch.mirrors.hosts);
    if (!stored && *kind == instances::ContentKind::datapack) {
      throw failures::content_datapack_not_stored();
    }
    if (!stored) {
      throw failures::content_host_not_mirrored(file.url);
    }
    check_sha512(*stored, file);
    if (*kind == instances::ContentKind::datapack) {
      with_context(fmt::format("{} is not a safe datapack", file.filename),
                   [&] { validate_datapack_zip(*stored); });
    }
  }

  const ContentLock lock(instance_id);
  // Every target is judged before the first file is placed, so a refusal
  // leaves the instance as it was.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const modrinth::VersionFile &file = *modrinth::chosen_file(versions[i]);
    planned_target(store, instance_id, base, kinds[i], file, stored_copy(store, file));
  }
  const std::int64_t installed_at = core::system_clock().unix_seconds();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    place_version(store, instance_id, base, versions[i], kinds[i], installed_at);
    names.push_back(modrinth::chosen_file(versions[i])->filename);
  }
  record_requirements(store, instance_id, versions);
  return {std::move(names), std::move(tally)};
}

} // namespace tolva::content
