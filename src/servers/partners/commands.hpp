// The partners command.
#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::partners {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::partners
