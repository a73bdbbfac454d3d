// Install plans: which versions installing one Modrinth project into an
// instance (or as a data pack into one of its worlds) would bring, required
// dependencies first and the project last, with the dependencies that the
// instance or world already holds left out and named on the root.
#pragma once

#include "modrinth/records.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::content {

// Where a plan's data-pack dependencies are looked for instead of the
// instance's own data packs.
struct WorldTarget {
  std::filesystem::path world_dir;
  std::string content_key; // "datapack:{world}"
};

// Drops every dependency (all but the last version) that an enabled listed
// entry already provides, by project id or by its primary file's name, and
// appends the dropped project ids to the root's `satisfied_dependencies`.
// A plan of one version is returned as it is. The caller holds the lock.
std::vector<modrinth::ModrinthVersion>
build_content_plan(store::Connection &conn, std::int64_t instance_id,
                   const std::filesystem::path &instance_dir, instances::ContentKind fallback,
                   std::vector<modrinth::ModrinthVersion> resolved,
                   const std::optional<WorldTarget> &world);

// `modrinth_plan`: "no build of {} for {} {}" when no version suits.
std::vector<modrinth::ModrinthVersion>
plan_instance_content(const store::Store &store, std::int64_t instance_id, std::string_view kind,
                      std::string_view project, const std::optional<std::string> &version_id);

// `world_datapack_plan`: "no datapack build of {} for Minecraft {}" when no
// version suits.
std::vector<modrinth::ModrinthVersion>
plan_world_datapack(const store::Store &store, std::int64_t instance_id, std::string_view world,
                    std::string_view project, const std::optional<std::string> &version_id);

} // namespace tolva::content
