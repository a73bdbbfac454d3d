// The hosted-server commands of the signed-in maker account.
#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::hosted {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::hosted
