// The pure rules of the catalogue: how identifiers go into an address, which
// versions suit a content kind, loader and game version, the search facets,
// and why a project does not fit an instance.
#pragma once

#include "core/record.hpp"
#include "install/loader_kind.hpp"
#include "modrinth/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::modrinth {

// Every byte outside A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The kind a version installs as, from its loaders alone: "datapack" first,
// then a mod loader, then "optifine"/"iris" (shader), then "vanilla"/
// "minecraft" (resource pack); none otherwise.
std::optional<ContentKind> infer_content_kind(const ModrinthVersion &version);

// Does the version suit the kind, loader and game version? An empty game
// version takes any; a mod needs the loader among its loaders ("quilt" also
// takes "fabric", an empty loader takes any).
bool is_hit_compatible(const ModrinthVersion &version, ContentKind kind, std::string_view loader,
                       std::string_view game);

// The versions passing `is_hit_compatible`, in order.
std::vector<ModrinthVersion> collect_compatible_versions(std::vector<ModrinthVersion> versions,
                                                         ContentKind kind, std::string_view loader,
                                                         std::string_view game);
// Copies of the versions that suit the loader and game as mods.
std::vector<ModrinthVersion> collect_compatible_hits(const std::vector<ModrinthVersion> &versions,
                                                     std::string_view loader,
                                                     std::string_view game);
// For a data pack on an instance with a mod loader: the mod builds that suit
// it when there is one, else the data-pack builds; otherwise the plain test.
std::vector<ModrinthVersion> filter_compatible_hits(std::vector<ModrinthVersion> versions,
                                                    ContentKind kind, std::string_view loader,
                                                    std::string_view game);
// Every game version of the versions that suit the kind and loader, in order,
// duplicates kept.
std::vector<std::string> collect_incompatibility_notes(const std::vector<ModrinthVersion> &versions,
                                                       ContentKind kind, std::string_view loader);
// A modpack's versions for a loader and game (each empty for any), exact.
std::vector<ModrinthVersion> collect_modpack_versions(std::vector<ModrinthVersion> versions,
                                                      std::string_view loader,
                                                      std::string_view game);

// The facets text of a content search (not percent-encoded).
std::string build_search_facets(ContentKind kind, std::string_view loader, std::string_view game,
                                const std::vector<std::string> &categories);
// The facets text of a modpack search.
std::string build_modpack_facets(std::string_view loader, std::string_view game,
                                 const std::vector<std::string> &categories);

// Why content does not fit an instance: the rule that refused it and what the
// rule names. The page words it in its own language, so no sentence travels.
//   "loader_needed"  a vanilla instance and a mod: `loaders` load mods
//   "no_mods"        another loader that cannot load mods (`loader`)
//   "shader_loader"  a shader pack for an instance that cannot load shaders
//   "other_loader"   builds for `game`, none for `loader`
//   "no_build"       no build for `loader` and `game`
//   "other_games"    builds for `loader`, none for `game`; `builds` names up
//                    to four game versions it has builds for
//   "no_game_build"  builds for `loader` that name no game version at all
struct FitReason {
  std::string rule;
  install::LoaderKind loader = install::LoaderKind::vanilla; // the instance's loader
  std::string game;                                          // the instance's game version
  std::vector<std::string> loaders;
  std::vector<std::string> builds;
};
const json::Record<FitReason> &json_record(json::Tag<FitReason>);

// Whether content fits an instance: "ok", "unsupported", "no_build" or
// "needs", with the reason for every status but "ok".
struct ShaderSupport {
  std::string status;
  std::optional<FitReason> reason;
};

ShaderSupport compatibility_message(ContentKind kind, install::LoaderKind loader,
                                    std::string_view game, bool has_shader_loader,
                                    const std::vector<ModrinthVersion> &versions);

} // namespace tolva::modrinth
