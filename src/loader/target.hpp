// Installing a target (a game version and optionally a mod loader): its
// version file resolved, then everything it needs
// fetched into the verified store and laid out in the shared game folders and
// its instance folder.
#pragma once

#include "core/game_slot.hpp"
#include "fetch/download_set.hpp"
#include "install/manifest.hpp"
#include "install/progress.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"

namespace tolva::store {
struct Store;
} // namespace tolva::store

namespace tolva::loader {

using install::LocalCopy;
using install::ProgressContext;
using install::Spec;
using install::Version;

inline constexpr std::string_view game_running_text =
    "the game of this instance is running; close it before installing";

// The target's version file over an already fetched vanilla file: Forge and
// NeoForge the recorded install (vanilla without a record), OptiFine its
// `optifine-version.json` merged over vanilla when present, Fabric and Quilt
// their profile (loader module), everything else vanilla. Fabric, Quilt and
// vanilla results may not name a parent any more ("unresolved parent {}").
// `cancel` ends the loader's network waits with Cancelled.
Version resolve_over_vanilla(const store::Store &store, const Spec &spec, Version vanilla,
                             const core::CancelToken *cancel = nullptr);

// The target's version file: the vanilla file of `game` (from "versions" or
// the publisher), then `resolve_over_vanilla`. An install replaces a local
// copy that does not parse; a check keeps it (and fails).
Version resolve_spec_version_json(const store::Store &store, const Spec &spec,
                                  LocalCopy local = LocalCopy::keep,
                                  const core::CancelToken *cancel = nullptr);

// The version file of the recorded Forge or NeoForge install: the version
// file inside the installer that the verified store still holds, merged over
// `parent` (the vanilla file of the target's game). Fails with "this instance
// has no Forge install recorded", "the installer is no longer in the store;
// reinstall this instance", or the installer reader's error. Downloads nothing.
Version rerun_forge_installer(const store::Store &store, const Spec &spec, Version parent);

// The install body. Refuses a folder whose game is running, waits for any
// other install of the same folder, then: the library items, the client jar,
// the logging configuration and the asset objects in one download set (the
// asset index fetched alone before it); when the set lists failures, the
// tally is returned at once and nothing else runs. Otherwise the instance
// folder, the loader step, the assets, the natives renewed from `version`,
// and last the record of the completed install. Checks the context's token
// between steps (Cancelled).
fetch::DownloadTally install_version(const ProgressContext &progress, const store::Store &store,
                                     const core::GameSlot &game, const Spec &spec,
                                     const Version &version);

} // namespace tolva::loader
