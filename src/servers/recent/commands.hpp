// The recent-server commands and the presentation of a hosted server. The
// four recent-server bodies run on the blocking pool and hold the database
// lock only for their database step; a status ping runs after it is released.
#pragma once

#include "commands/commands.hpp"
#include "servers/ping/presentation.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolva::servers::recent {

// Pings the hosted server's address; "server has no reachable address"
// when it has none.
servers::ping::ServerPresentation
tolva_server_presentation(const std::shared_ptr<const store::Store> &store, std::int64_t id);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::recent
