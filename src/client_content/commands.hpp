// The command that applies a server's client content to an instance.
#pragma once

#include "commands/commands.hpp"

namespace tolva::client_content {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::client_content
