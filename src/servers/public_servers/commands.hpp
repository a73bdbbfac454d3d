// The three public-server requests of the maker's game-server API. Public:
// no token is sent. Each call builds its own client and asks once.
#pragma once

#include "commands/commands.hpp"
#include "servers/public_servers/records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolva::servers::public_servers {

inline constexpr std::chrono::milliseconds public_server_time_limit{10000};

std::vector<PublicServer> fetch_public_servers();
// None for a 404, an absent or null profile, or a profile that is disabled.
std::optional<client_profile::ClientProfile> fetch_public_client_profile(std::int64_t id);
// The empty client content for a 404.
client_content::ClientContent fetch_public_client_content(std::int64_t id);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::public_servers
