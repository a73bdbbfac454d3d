/*
 * Answers the catalogue's questions by combining the API client's requests with the fit rules.
 * Version lists are fetched, narrowed to a loader and game version and, on two of the three
 * routes, marked with what the store already holds. The tag functions make no requests: they
 * filter lists that the caller has fetched, with content kinds and modpacks sharing the same
 * helpers.
 */
#include "modrinth/catalogue.hpp"

#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"
#include "store/store.hpp"

#include <algorithm>

namespace tolva::modrinth {

namespace {

bool has(const std::vector<std::string> &list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Two conditions must hold: the project type matches and the header is "categories". Tags of the
// same project type under another header are dropped. The list is taken by value and narrowed in
// place, which keeps its order.
std::vector<Category> categories_of(std::vector<Category> categories,
                                    std::string_view project_type) {
  std::erase_if(categories, [&](const Category &category) {
    return category.project_type != project_type || category.header != "categories";
  });
  return categories;
}

std::vector<std::string> loaders_of(const std::vector<Loader> &loaders,
                                    std::string_view project_type) {
  std::vector<std::string> out;
  for (const Loader &loader : loaders) {
    if (has(loader.supported_project_types, project_type)) {
      out.push_back(loader.name);
    }
  }
  return out;
}

} // namespace

SearchResponse search_modrinth(const store::Store &store, const SearchQuery &query,
                               const std::string &context) {
  // The free text, facets and index are encoded because characters such as "&" or quotes would
  // otherwise break up the query; limit and offset are unsigned numbers and need no encoding.
  const std::string path =
      fmt::format("/search?query={}&facets={}&limit={}&offset={}&index={}",
                  percent_encode_component(query.query), percent_encode_component(query.facets),
                  query.limit, query.offset, percent_encode_component(query.index));
  return fetch_api_json<SearchResponse>(store, path, catalogue_max_age, context);
}

std::vector<ModrinthVersion> root_version_candidates(const store::Store &store,
                                                     std::string_view project, ContentKind kind,
                                                     std::string_view loader,
                                                     std::string_view game) {
  // Only a data pack on a loader other than vanilla needs to know the project's type, so other
  // requests are spared the additional project lookup. If the project turns out not to be a "mod",
  // control falls through to the ordinary route below.
  if (kind == ContentKind::datapack &&
      !install::names_loader(loader, install::LoaderKind::vanilla)) {
    const Project found = fetch_modrinth_project(store, project);
    if (found.project_type == "mod") {
      // This route skips the store marking, so a caller must not take `offline` here as the result
      // of a check.
      return filter_compatible_hits(fetch_dependency_versions(store, project),
                                    ContentKind::datapack, loader, game);
    }
  }
  return fetch_modrinth_versions(store, project, kind, loader, game);
}

std::vector<ModrinthVersion> modpack_versions(const store::Store &store, std::string_view project,
                                              std::string_view loader, std::string_view game) {
  // The type is checked before the version list is requested, so a project of another type fails
  // with its own message and not with an empty list.
  const Project found = fetch_modrinth_project(store, project);
  if (found.project_type != "modpack") {
    throw failures::modpack_not_modpack(project);
  }
  auto versions = collect_modpack_versions(
      fetch_project_version_list(store, project, "modrinth modpack version list"), loader, game);
  // Unlike the ordinary content route, this one demands a SHA-1: a version whose chosen file
  // announces none stays marked as not held, even if a file from that address is in the store.
  mark_offline(store, versions, true);
  return versions;
}

std::vector<Category> collect_categories_for_kind(std::vector<Category> categories,
                                                  ContentKind kind) {
  // The kind's name is compared with the API's `project_type` text, so the two must stay spelled
  // alike; a name the API does not use gives an empty list.
  return categories_of(std::move(categories), content_kind_name(kind));
}

std::vector<Category> collect_modpack_categories(std::vector<Category> categories) {
  return categories_of(std::move(categories), "modpack");
}

std::vector<std::string> collect_loaders_for_kind(const std::vector<Loader> &loaders,
                                                  ContentKind kind) {
  return loaders_of(loaders, content_kind_name(kind));
}

std::vector<std::string> collect_modpack_loaders(const std::vector<Loader> &loaders) {
  return loaders_of(loaders, "modpack");
}

std::vector<std::string>
collect_release_game_versions(const std::vector<ModrinthGameVersion> &versions) {
  std::vector<std::string> out;
  for (const ModrinthGameVersion &version : versions) {
    // Keeps full releases in the order of the answer; versions of another type, such as snapshots,
    // are left out.
    if (version.version_type == "release") {
      out.push_back(version.version);
    }
  }
  return out;
}

} // namespace tolva::modrinth
