// The launcher announcement commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::announcements {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::announcements
