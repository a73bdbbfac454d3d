// Until the loaders are built every entry point refuses its loader by name.
#include "loader/loader.hpp"

#include "core/error.hpp"

namespace tolva::loader {

install::Version resolve_profile_version(const store::Store &, const install::Spec &spec,
                                         install::Version) {
  fail("{} is not available yet", spec.loader.value_or(""));
}

} // namespace tolva::loader
