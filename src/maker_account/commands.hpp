// The maker-account commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::maker_account {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::maker_account
