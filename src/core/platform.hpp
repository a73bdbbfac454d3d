// The platform this program runs on, as version-file rules name it.
#pragma once

#include <string>

namespace tolva::core {

struct PlatformInfo {
  std::string name;
  std::string arch;
  std::string version;
};

// The platform this program runs on: "linux", "x86_64" and an empty version.
PlatformInfo current_platform();

} // namespace tolva::core
