// The bodies of the commands that belong to no domain module: the version,
// the share-link queue and the three cancels.
#pragma once

#include "commands/commands.hpp"

namespace tolva::app {

using commands::Args;
using commands::CommandContext;

Json app_version_command(const CommandContext &context, const Args &args);
Json tolva_pending_share_links_command(const CommandContext &context, const Args &args);
Json download_cancel_command(const CommandContext &context, const Args &args);
Json modpack_install_cancel_command(const CommandContext &context, const Args &args);
Json modpack_prepare_cancel_command(const CommandContext &context, const Args &args);

} // namespace tolva::app
