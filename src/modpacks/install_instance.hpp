// A .mrpack turned into a new instance: the instance reserved (rows in one
// transaction, then a folder that must not exist yet), its game version and
// loader installed, the pack's files laid in, the operation completed. Any
// failure before the pack's files are in place removes the reservation.
#pragma once

#include "core/cancel.hpp"
#include "core/game_slot.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "fetch/download_set.hpp"
#include "instances/instance.hpp"
#include "modpacks/state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::modpacks {

// Where a remote release came from; none for a local archive.
struct ReleaseIdentity {
  std::string provider;
  std::string project_id;
  std::string version_id;
  std::string version_label;
  std::optional<std::string> icon_url;
};

struct ModpackInstallRequest {
  std::function<void(const std::string &event, const Json &payload)> emit;
  std::filesystem::path archive;
  std::string name; // passed on untrimmed
  std::vector<std::string> optional_paths;
  fetch::DownloadTally starting; // only its counters are used
  std::optional<ReleaseIdentity> release;
  const store::Store *store = nullptr;
  core::GameSlot *game = nullptr;
  std::string operation_id;
  core::CancelToken cancel;
};

struct ModpackFetchSummary {
  instances::Instance instance;
  ModpackStatus pack;
  std::uint64_t cached = 0;
  std::uint64_t fetched = 0;
  std::uint64_t bytes = 0;
};
// The reply form: "instance", "pack", "cached", "fetched", "bytes".
const json::Record<ModpackFetchSummary> &json_record(json::Tag<ModpackFetchSummary>);

ModpackFetchSummary install_modpack_instance(const ModpackInstallRequest &request);

// Removes the folder and then the row of a reserved instance; never fails.
void remove_reserved_instance(const store::Store &store, const instances::Instance &instance);

} // namespace tolva::modpacks
