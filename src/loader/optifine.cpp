// Until the OptiFine step is built, it refuses the loader by name.
#include "loader/loader.hpp"

#include "core/error.hpp"

namespace tolva::loader {

install::Version install_optifine(const store::Store &, const install::Spec &,
                                  const install::Version &, const install::ProgressContext &) {
  fail("optifine is not available yet");
}

} // namespace tolva::loader
