// The Modrinth API client: every request is a GET of `modrinth_api_base`
// plus a path, through the answer cache (30 minutes for projects, versions,
// lists and search pages, a day for the tag lists), decoded into the
// catalogue's records. A body that does not decode fails under the request's
// own context; a failed fetch keeps its own error chain.
#pragma once

#include "core/error.hpp"
#include "core/record.hpp"
#include "fetch/manifest_cache.hpp"
#include "modrinth/records.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::modrinth {

inline constexpr std::chrono::seconds catalogue_max_age{1800};
inline constexpr std::chrono::seconds tag_max_age{86400};

// `modrinth_api_base` followed by `path` (which begins with "/").
std::string api_url(std::string_view path);

// The cached body of `path`, then its decoding as T under `context`. A
// cancel stops the request with `Cancelled`.
template <typename T>
T fetch_api_json(const store::Store &store, std::string_view path, std::chrono::seconds max_age,
                 const std::string &context, const core::CancelToken *cancel = nullptr) {
  const std::string body =
      fetch::fetch_manifest_cached(store, api_url(path), max_age, true, cancel);
  return with_context(context, [&] { return json::read<T>(body); });
}

// One version by id ("/version/{}"), as read.
ModrinthVersion fetch_modrinth_version(const store::Store &store, std::string_view version_id,
                                       const core::CancelToken *cancel = nullptr);
// One project by id or slug ("/project/{}").
Project fetch_modrinth_project(const store::Store &store, std::string_view project,
                               const core::CancelToken *cancel = nullptr);
// A project's versions that suit the kind, loader and game version, in the
// answer's order, each marked `offline` when its chosen file is held in the
// verified store.
std::vector<ModrinthVersion> fetch_modrinth_versions(const store::Store &store,
                                                     std::string_view project, ContentKind kind,
                                                     std::string_view loader,
                                                     std::string_view game);
// Every version of a project, unmarked, under `context` ("modrinth
// dependency version list" unless a caller names its own).
std::vector<ModrinthVersion>
fetch_project_version_list(const store::Store &store, std::string_view project,
                           const std::string &context = "modrinth dependency version list");
inline std::vector<ModrinthVersion> fetch_dependency_versions(const store::Store &store,
                                                              std::string_view project) {
  return fetch_project_version_list(store, project);
}

// Sets `offline` of each version by the store check of its chosen file. With
// `require_sha1` a file without a SHA-1 counts as not held (the modpack
// rule); without it, such a file is held when present. The database lock is
// held for the whole loop; a failed check leaves that version false.
void mark_offline(const store::Store &store, std::vector<ModrinthVersion> &versions,
                  bool require_sha1);

} // namespace tolva::modrinth
