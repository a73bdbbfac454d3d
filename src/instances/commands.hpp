// The instance commands: arguments decoded from the request, then the
// routines of manage.hpp and files.hpp.
#pragma once

#include "commands/commands.hpp"

namespace tolva::instances {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::instances
