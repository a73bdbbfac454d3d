// The version list command.
#pragma once

#include "commands/commands.hpp"

namespace tolva::install {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::install
