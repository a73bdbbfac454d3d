// The catalogue's front-end commands: search and discovery, projects and
// their versions, and the tag lists. Each answers compact JSON of the
// catalogue's records.
#pragma once

#include "commands/commands.hpp"

namespace tolva::modrinth {

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::modrinth
