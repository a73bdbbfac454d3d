// The `list_versions` command as the command table calls it.
#pragma once

#include "commands/commands.hpp"

namespace tolva::install {

Json list_versions_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::install
