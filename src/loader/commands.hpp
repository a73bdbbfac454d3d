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

// The loader versions of `kind` ("fabric", "quilt", "forge", "neoforge",
// "optifine", compared exactly) for a game version: Fabric and Quilt in the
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

// {kind, game} -> the `list_loaders` array of texts.
Json list_loaders_command(const commands::CommandContext &context, const commands::Args &args);

// {loader} -> the `list_loader_versions` array, or "{loader} did not answer
// in time" when it takes longer than 30 seconds (the time limit
// "loader_game_versions").
Json loader_game_versions_command(const commands::CommandContext &context,
                                  const commands::Args &args);

// {spec, operationId?} -> the install's summary {cached, fetched, bytes,
// failures}, also sent as "install:done" before the reply. Registered on the
// install operations under the trimmed id, so `download_cancel` stops it
// ("download cancelled"); an instance with an unfinished modpack install is
// refused.
Json install_command(const commands::CommandContext &context, const commands::Args &args);

// {spec} -> true when the target is installed; a failed resolution fails.
Json is_installed_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::loader
