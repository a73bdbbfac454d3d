// Install plans: which versions installing one Modrinth project into an
// instance (or as a data pack into one of its worlds) would bring, required
// dependencies first and the project last, with the dependencies that the
// instance or world already holds left out and named on the root.
#pragma once

#include "core/json.hpp"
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

// A plan: the versions to install, root last. Its reply is the versions as
// a JSON array (`json::to_json(plan)`), as the install takes them back. When
// the resolution stopped at its cap, the root carries the required projects
// it left out (`left_out_dependencies`) and their titles in the same order
// (`left_out_names`), for the page to tell the player before the install;
// both are empty, and not written, when it did not, and the install's reader
// skips them.
using ContentPlan = std::vector<modrinth::ModrinthVersion>;

// Drops every dependency (all but the last version) that an enabled listed
// entry already provides, by project id or by its primary file's name, and
// every left-out project of the root that an enabled entry of any kind
// provides by project id (each kind looked for where it would be placed),
// and appends the dropped project ids to the root's `satisfied_dependencies`.
// The caller holds the lock.
void build_content_plan(store::Connection &conn, std::int64_t instance_id,
                        const std::filesystem::path &instance_dir, instances::ContentKind fallback,
                        ContentPlan &plan, const std::optional<WorldTarget> &world);

// `modrinth_plan`: "no build of {} for {} {}" when no version suits.
ContentPlan plan_instance_content(const store::Store &store, std::int64_t instance_id,
                                  std::string_view kind, std::string_view project,
                                  const std::optional<std::string> &version_id);

// `world_datapack_plan`: "no datapack build of {} for Minecraft {}" when no
// version suits.
ContentPlan plan_world_datapack(const store::Store &store, std::int64_t instance_id,
                                std::string_view world, std::string_view project,
                                const std::optional<std::string> &version_id);

} // namespace tolva::content
