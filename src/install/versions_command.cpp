/*
 * Answers the version list request from the context's launcher; the command's arguments are
 * ignored.
 */
#include "install/versions_command.hpp"

#include "install/manifest.hpp"

namespace tolva::install {

Json list_versions_command(const commands::CommandContext &context, const commands::Args &) {
  return list_versions(context.launcher());
}

} // namespace tolva::install
