// The commands that plan and apply a server's client profile.
#pragma once

#include "commands/commands.hpp"

namespace tolva::client_profile {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::client_profile
