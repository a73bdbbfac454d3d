// The catalogue's operations behind the commands, for the front end and for
// the instance-content and modpack code: search pages, version lists for a
// view or an instance, the instance fit table and the narrowed tag lists.
#pragma once

#include "core/json.hpp"
#include "modrinth/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::modrinth {

struct SearchQuery {
  std::string query;
  std::string facets; // built by build_search_facets or build_modpack_facets
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
  std::string index;
};

// The "/search" page of the query, decoded under `context`.
SearchResponse search_modrinth(const store::Store &store, const SearchQuery &query,
                               const std::string &context);

// The candidate versions of a project for a kind, loader and game: for a
// data pack on a loader other than "vanilla", a "mod" project's mod builds
// that suit (else its data-pack builds), unmarked; otherwise
// `fetch_modrinth_versions`.
std::vector<ModrinthVersion> root_version_candidates(const store::Store &store,
                                                     std::string_view project, ContentKind kind,
                                                     std::string_view loader,
                                                     std::string_view game);

// A modpack project's versions for a loader and game (each empty for any);
// "{} is not a Modrinth modpack" for another project type.
std::vector<ModrinthVersion> modpack_versions(const store::Store &store, std::string_view project,
                                              std::string_view loader, std::string_view game);

std::vector<Category> collect_categories_for_kind(std::vector<Category> categories,
                                                  ContentKind kind);
std::vector<Category> collect_modpack_categories(std::vector<Category> categories);
std::vector<std::string> collect_loaders_for_kind(const std::vector<Loader> &loaders,
                                                  ContentKind kind);
std::vector<std::string> collect_modpack_loaders(const std::vector<Loader> &loaders);
std::vector<std::string>
collect_release_game_versions(const std::vector<ModrinthGameVersion> &versions);

} // namespace tolva::modrinth
