// The OptiFine builds the loader mirror publishes for a game version: the
// list, its order, the choice of one build, and the names and addresses
// derived from a build.
#pragma once

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "install/spec.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::loader::optifine {

// One entry of the mirror's build list; every field is required.
struct Build {
  std::string mcversion; // the game version the build is for
  std::string patch;     // the sort key
  std::string type;      // the edition
  std::string filename;  // the jar's file name on the mirror

  bool operator==(const Build &) const = default;
};
const json::Record<Build> &json_record(json::Tag<Build>);

// "{type}_{patch}": what a user picks as the loader version.
std::string optifine_build_name(const Build &build);
// `filename` begins with "preview_" or `patch` with "pre" (case-sensitive).
bool is_preview_build(const Build &build);
// "optifine:OptiFine:{mcversion}_{build name}".
std::string optifine_coordinate(const Build &build);
// `loader_mirror_base` + "/maven/com/optifine/{mcversion}/{filename}".
std::string optifine_jar_url(const Build &build);
// `loader_mirror_base` + "/optifine/{game}".
std::string optifine_builds_url(std::string_view game);

// Stable: releases before previews, each group by `patch` in descending byte
// order; equal keys keep the list's order.
void sort_optifine_builds(std::vector<Build> &builds);

// The body of the mirror's list read as builds ("parsing the OptiFine build
// list for {game}" around the reader's message), then sorted.
std::vector<Build> parse_optifine_builds(std::string_view body, std::string_view game);

// The sorted list of the game version, through the answer cache (one hour,
// the address itself among the sources); a failed fetch gets the context
// "listing OptiFine builds for {game}".
std::vector<Build> fetch_optifine_builds(const store::Store &store, std::string_view game,
                                         const core::CancelToken *cancel = nullptr);

// The build found, or "OptiFine {requested} is not published for {game}".
Build require_optifine_build(const std::optional<Build> &found, const install::Spec &spec,
                             std::string_view requested);
// The first build, or "no OptiFine builds for {game}".
Build require_any_optifine_build(const std::optional<Build> &first, const install::Spec &spec);

// The target's build from a sorted list: the first whose name equals the
// target's loader version byte for byte, or the first of all without one.
Build choose_optifine_build(const std::vector<Build> &sorted, const install::Spec &spec);

} // namespace tolva::loader::optifine
