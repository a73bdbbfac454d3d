// The game publisher's three services, by their base addresses (settings of
// the build): metadata (version manifest and version files), libraries
// (main files of libraries that name no artifact) and resources (asset
// objects). No trailing "/".
#pragma once

#include <string>

namespace tolva::install {

std::string metadata_base();
std::string libraries_base();
std::string resources_base();

} // namespace tolva::install
