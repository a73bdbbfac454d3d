// What modpack an instance holds and whether the player changed its mods
// since it was installed.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::modpacks {

struct ModpackStatus {
  std::int64_t instance_id = 0;
  std::string format;
  std::optional<std::string> provider;
  std::optional<std::string> project_id;
  std::string version_id;
  std::optional<std::string> version_number;
  std::string name;
  std::optional<std::string> summary;
  std::int64_t generation = 0;
  std::string status;
  bool modified = false;               // computed by the read, then stored
  std::vector<std::string> extra_mods; // "mods/{name}", sorted
  std::int64_t installed_at = 0;
};

// The reply form: every key in field order, absent texts as null.
const json::Record<ModpackStatus> &json_record(json::Tag<ModpackStatus>);

// How the tracked mods are compared with their baselines: by their digests,
// or, right after the installation wrote them and took their baselines while
// writing, by presence and size only (reading them again would only repeat
// the digests just taken).
enum class TrackedCheck { hash, just_written };

// Nothing when the instance holds no modpack. Compares the tracked mods of
// the current generation with their baselines (stopping at the first
// difference), lists the jars in `mods` the pack does not track, and stores
// the verdict in the row's `modified`. The caller holds the database lock.
std::optional<ModpackStatus> read_modpack_state(store::Connection &conn, std::int64_t instance_id,
                                                const std::filesystem::path &instance_dir,
                                                TrackedCheck check = TrackedCheck::hash);

// The same, taking the database lock only for its SQL steps: the tracked
// files are hashed with the lock released, so a large pack never holds up
// every other command.
std::optional<ModpackStatus> read_modpack_state(const store::Store &store, std::int64_t instance_id,
                                                const std::filesystem::path &instance_dir,
                                                TrackedCheck check = TrackedCheck::hash);

} // namespace tolva::modpacks
