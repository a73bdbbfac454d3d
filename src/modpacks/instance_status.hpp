// What the library shows beside each instance: whether its game is installed
// and which modpack it holds, read for every instance in one pass.
#pragma once

#include "core/record.hpp"
#include "modpacks/state.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tolva::modpacks {

struct InstanceStatus {
  std::int64_t instance_id = 0;
  bool installed = false;
  std::optional<ModpackStatus> modpack;
};

const json::Record<InstanceStatus> &json_record(json::Tag<InstanceStatus>);

// Every instance in listing order. A check that fails (a version file that
// cannot be read or fetched, a pack whose files cannot be read) counts as not
// installed, or as no pack, for that instance alone: the library still shows
// the others.
std::vector<InstanceStatus> instances_status(const store::Store &store);

} // namespace tolva::modpacks
