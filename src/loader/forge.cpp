// Until the Forge and NeoForge installer is built, its entry points refuse
// the loader by name.
#include "loader/loader.hpp"

#include "core/error.hpp"

namespace tolva::loader {

install::Version read_installer_version(const std::filesystem::path &) {
  fail("forge is not available yet");
}

install::Version install_forge(const store::Store &, const install::Spec &,
                               const install::Version &, const install::ProgressContext &,
                               install::ForgeKind kind) {
  fail("{} is not available yet", kind == install::ForgeKind::forge ? "forge" : "neoforge");
}

} // namespace tolva::loader
