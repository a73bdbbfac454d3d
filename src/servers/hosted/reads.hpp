// The per-server reads of the game-server API and the server detail that runs
// seven of them side by side.
#pragma once

#include "maker_account/session.hpp"
#include "servers/hosted/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva::servers::hosted {

using maker_account::TolvaContext;

std::vector<Server> fetch_servers(const TolvaContext &context);
std::optional<std::string> fetch_server_network(const TolvaContext &context, std::int64_t id);
ResourcesWire fetch_server_resources(const TolvaContext &context, std::int64_t id);
ClientPackRequirement fetch_server_client_requirement(const TolvaContext &context, std::int64_t id);
// None for a 404, for no profile and for a profile that is switched off.
std::optional<client_profile::ClientProfile>
fetch_server_client_profile(const TolvaContext &context, std::int64_t id);
// The empty client content for a 404.
client_content::ClientContent fetch_server_client_content(const TolvaContext &context,
                                                          std::int64_t id);
Query fetch_server_query(const TolvaContext &context, std::int64_t id);
std::vector<StartupVariable> fetch_server_startup(const TolvaContext &context, std::int64_t id);
Subdomain fetch_server_subdomain(const TolvaContext &context, std::int64_t id);

// Sends the power signal; "unknown power signal {}" before anything else.
void send_power_signal(const TolvaContext &context, std::int64_t id, const std::string &signal);

// Never fails: each read's failure empties its field or is carried as text.
// The seven first reads run on threads of their own that wait on nothing
// but their answer, so details never hold workers that wait on each other.
// Each read holds a place among its host's requests in flight for its own
// exchange only (`max_requests_in_flight_per_host`); past the bound it fails
// at once, so a detail waits for no reads but its own, at most about two of
// their time limits. A detail asked for while one of the same server is
// gathering takes that one's answer.
ServerDetail server_detail(const TolvaContext &context, std::int64_t id);

} // namespace tolva::servers::hosted
