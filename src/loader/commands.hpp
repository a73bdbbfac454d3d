// The front end's loader choice: the game versions a loader supports
// (`loader_game_versions`) and the loader versions of a game version
// (`list_loaders`). Every list comes through the manifest cache, so each is
// fetched at most once an hour and stays available offline.
#pragma once

#include "commands/commands.hpp"
#include "core/cancel.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::loader {

// The loader versions of `kind` (a loader code other than "vanilla",
// compared exactly) for a game version: Fabric and Quilt in the
// service's order with unstable builds, Forge and NeoForge newest first,
// OptiFine build names in their offered order. Other kinds fail with
// "unknown loader {}".
std::vector<std::string> list_loaders(const store::Store &store, std::string_view kind,
                                      std::string_view game,
                                      const core::CancelToken *cancel = nullptr);

// The game versions `loader` supports: Fabric and Quilt in the service's
// order, Forge in the mirror's order, OptiFine and NeoForge distinct and in
// ascending byte order, "vanilla" none. Other words fail with "unknown
// loader {}"; NeoForge fails with "no NeoForge versions could be read" when
// neither release listing gives a game version.
std::vector<std::string> list_loader_versions(const store::Store &store, std::string_view loader,
                                              const core::CancelToken *cancel = nullptr);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::loader
