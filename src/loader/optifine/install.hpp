// The OptiFine step of an install.
#pragma once

#include "install/progress.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"

namespace tolva::store {
struct Store;
}

namespace tolva::loader::optifine {

// The OptiFine step; returns the merged version file it recorded.
install::Version install_optifine(const store::Store &store, const install::Spec &spec,
                                  const install::Version &vanilla,
                                  const install::ProgressContext &progress);

} // namespace tolva::loader::optifine
