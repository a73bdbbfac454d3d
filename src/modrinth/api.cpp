/*
 * Builds the Modrinth request paths and hands them to the cached fetch, which decodes the answers
 * into records. Ids and slugs are percent-encoded before they enter a path. For version lists, one
 * route returns the answer as read, and another narrows it to what suits the request and then
 * marks which versions are already held locally.
 */
#include "modrinth/api.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "fetch/manifest_cache.hpp"
#include "fetch/verified_store.hpp"
#include "modrinth/fit_rules.hpp"
#include "store/store.hpp"

namespace tolva::modrinth {

// Plain joining: no slash is added, so the path must bring its own.
std::string api_url(std::string_view path) {
  return core::setting("modrinth_api_base") + std::string(path);
}

ModrinthVersion fetch_modrinth_version(const store::Store &store, std::string_view version_id,
                                       const core::CancelToken *cancel) {
  // Encoding keeps the id within one path segment: "a/b" is sent as "a%2Fb" and cannot address
  // another route.
  return fetch_api_json<ModrinthVersion>(store, "/version/" + percent_encode_component(version_id),
                                         catalogue_max_age, "modrinth version", cancel);
}

Project fetch_modrinth_project(const store::Store &store, std::string_view project,
                               const core::CancelToken *cancel) {
  return fetch_api_json<Project>(store, "/project/" + percent_encode_component(project),
                                 catalogue_max_age, "modrinth project", cancel);
}

std::vector<ModrinthVersion> fetch_project_version_list(const store::Store &store,
                                                        std::string_view project,
                                                        const std::string &context) {
  return fetch_api_json<std::vector<ModrinthVersion>>(
      store, "/project/" + percent_encode_component(project) + "/version", catalogue_max_age,
      context);
}

std::vector<ModrinthVersion> fetch_modrinth_versions(const store::Store &store,
                                                     std::string_view project, ContentKind kind,
                                                     std::string_view loader,
                                                     std::string_view game) {
  // Filtering comes first, so the store is asked only about versions that will be returned. The
  // network request is finished before the marking takes the database lock.
  auto versions = collect_compatible_versions(
      fetch_project_version_list(store, project, "modrinth version list"), kind, loader, game);
  mark_offline(store, versions, false);
  return versions;
}

void mark_offline(const store::Store &store, std::vector<ModrinthVersion> &versions,
                  bool require_sha1) {
  auto db = store.lock_db();
  for (ModrinthVersion &version : versions) {
    // Cleared before the checks, so each early `continue` and a failed store check leave the
    // version as not held.
    version.offline = false;
    const VersionFile *file = chosen_file(version);
    if (!file || (require_sha1 && !file->hashes.sha1)) {
      continue;
    }
    // A view into the version's own record, valid while the loop does not alter the file. Left
    // empty when no SHA-1 is announced, in which case the store check goes by the address alone.
    std::optional<std::string_view> sha1;
    if (file->hashes.sha1) {
      sha1 = *file->hashes.sha1;
    }
    try {
      version.offline =
          fetch::verify_store_file(store.fetch.store_dir, db.connection(), file->url, sha1)
              .has_value();
    } catch (const std::exception &) {
      // A store that cannot answer for one file only leaves that version
      // to be downloaded.
    }
  }
}

} // namespace tolva::modrinth
