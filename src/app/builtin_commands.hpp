// The commands that belong to no domain module: the version, the opening of a
// web address, the share-link queue and the three cancels.
#pragma once

#include "commands/commands.hpp"

#include <vector>

namespace tolva::app {

// Their lines of the command table.
std::vector<commands::CommandSpec> builtin_command_lines();

} // namespace tolva::app
