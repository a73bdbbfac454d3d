// The front end's commands about Java programs.
#pragma once

#include "commands/commands.hpp"

namespace tolva::java {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::java
