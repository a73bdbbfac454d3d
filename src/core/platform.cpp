#include "core/platform.hpp"

namespace tolva::core {

PlatformInfo current_platform() {
  // The build targets Linux on x86-64 only; the version stays empty so the
  // rules that test an OS version match nothing by accident.
  return PlatformInfo{"linux", "x86_64", ""};
}

} // namespace tolva::core
