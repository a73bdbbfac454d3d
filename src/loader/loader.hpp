// What installs, checks and launches need of the Fabric and Quilt loaders:
// the profile of a target merged over the game's own file. Forge and NeoForge
// (loader/forge/install.hpp) and OptiFine (loader/optifine/install.hpp) have
// their own entry points.
#pragma once

#include "core/cancel.hpp"
#include "install/progress.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"

#include <filesystem>

namespace tolva::store {
struct Store;
}

namespace tolva::loader {

// Fabric and Quilt: the profile of the target's loader version merged over
// `vanilla` (the game's own file, already fetched). Without a loader version
// in the spec the service's first stable build is taken (else its first
// build; an empty list fails with "no loader versions offered"). A profile
// stored under "profiles" of the data root as "{kind}-{game}-{loader}.json"
// is read without the network; otherwise it is fetched, must inherit from
// exactly the target's game, and is stored byte for byte before it is used.
// The result names no parent. `cancel` ends a network wait with Cancelled.
install::Version resolve_profile_version(const store::Store &store, const install::Spec &spec,
                                         install::Version vanilla,
                                         const core::CancelToken *cancel = nullptr);

} // namespace tolva::loader
