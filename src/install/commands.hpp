// The version list command.
#pragma once

#include "commands/commands.hpp"

namespace tolva::install {

// {} -> the version manifest's versions, newest first, as {id, type, released}.
Json list_versions_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::install
