// The share-link commands: list, revoke and publish the signed-in user's
// links, and resolve any link publicly (no token, no session touched).
#pragma once

#include "commands/commands.hpp"
#include "maker_account/session.hpp"
#include "servers/share_links/records.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolva::servers::share_links {

std::vector<ShareLink> fetch_share_links(const maker_account::TolvaContext &context);
void revoke_share_link(const maker_account::TolvaContext &context, std::int64_t id);
// Local checks first (instance, installed Modrinth modpack unchanged), with
// the files hashed outside the database lock; then the request.
ShareLink create_instance_share_link(const maker_account::TolvaContext &context,
                                     std::int64_t instance_id);
PublicShareLink resolve_share_link(std::string_view text);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::servers::share_links
