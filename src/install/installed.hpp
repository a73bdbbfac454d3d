// Whether a target is complete on disk: the check behind `is_installed`,
// also made by the launch before it starts a game.
#pragma once

#include "install/spec.hpp"
#include "install/version.hpp"

#include <optional>
#include <string>

namespace tolva::store {
struct Store;
}

namespace tolva::install {

// The `name` of the first library this platform needs whose main file is in
// neither the instance's recorded loader libraries nor the verified store.
// Natives-only libraries and libraries without an address are passed over.
std::optional<std::string> first_missing_library(const store::Store &store, const Spec &spec,
                                                 const Version &version);

// True when no modpack install of the instance is unfinished, the client jar
// and the logging configuration are in the store (when the version names
// them), the instance folder exists, the loader's record is there (Forge,
// NeoForge, OptiFine), an install of exactly this target completed last (its
// record names the target's game and loader and `version`'s id), and no
// library is missing. Never fails; reads
// no file content beyond the small records.
bool is_spec_installed(const store::Store &store, const Spec &spec, const Version &version);

} // namespace tolva::install
