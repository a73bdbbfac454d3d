// The verified store's command.
#pragma once

#include "commands/commands.hpp"

namespace tolva::fetch {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::fetch
