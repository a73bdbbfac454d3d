// The Microsoft sign-in commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::microsoft {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::microsoft
