// What installs, checks and launches need of the mod loaders: the Fabric and
// Quilt profile of a target, the version file inside a Forge or NeoForge
// installer, and the loader steps of an install.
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

// The version file embedded in a Forge or NeoForge installer jar.
install::Version read_installer_version(const std::filesystem::path &installer_jar);

// The Forge or NeoForge install into the target's instance folder; returns the
// merged version file it laid out.
install::Version install_forge(const store::Store &store, const install::Spec &spec,
                               const install::Version &vanilla,
                               const install::ProgressContext &progress, install::ForgeKind kind);

// The OptiFine step; returns the merged version file it recorded.
install::Version install_optifine(const store::Store &store, const install::Spec &spec,
                                  const install::Version &vanilla,
                                  const install::ProgressContext &progress);

} // namespace tolva::loader
