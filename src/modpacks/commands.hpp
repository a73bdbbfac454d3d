// The front end's modpack commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::modpacks {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::modpacks
