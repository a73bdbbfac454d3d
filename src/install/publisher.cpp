/*
 * Looks up each service's base address in the build settings on every call, storing nothing
 * itself.
 */
#include "install/publisher.hpp"

#include "core/config.hpp"

namespace tolva::install {

std::string metadata_base() { return core::setting("piston_meta_base"); }
std::string libraries_base() { return core::setting("libraries_base"); }
std::string resources_base() { return core::setting("resources_base"); }

} // namespace tolva::install
