// Until the loaders are built every entry point refuses its loader by name.
#include "loader/loader.hpp"

#include "core/error.hpp"

namespace tolva::loader {

install::Version resolve_profile_version(const store::Store &, const install::Spec &spec,
                                         install::Version) {
  fail("{} is not available yet", spec.loader.value_or(""));
}

install::Version read_installer_version(const std::filesystem::path &) {
  fail("forge is not available yet");
}

install::Version install_forge(const store::Store &, const install::Spec &,
                               const install::Version &, const install::ProgressContext &,
                               install::ForgeKind kind) {
  fail("{} is not available yet", kind == install::ForgeKind::forge ? "forge" : "neoforge");
}

install::Version install_optifine(const store::Store &, const install::Spec &,
                                  const install::Version &, const install::ProgressContext &) {
  fail("optifine is not available yet");
}

} // namespace tolva::loader
