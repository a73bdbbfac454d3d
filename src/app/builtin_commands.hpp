// The bodies of the commands that belong to no domain module (the version,
// the share-link queue, the three cancels) and the
// adapters of the store's settings commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::commands {

Json app_version_command(const CommandContext &context, const Args &args);
Json tolva_pending_share_links_command(const CommandContext &context, const Args &args);
Json download_cancel_command(const CommandContext &context, const Args &args);
Json modpack_install_cancel_command(const CommandContext &context, const Args &args);
Json modpack_prepare_cancel_command(const CommandContext &context, const Args &args);
// The settings commands of the store.
Json get_settings_command(const CommandContext &context, const Args &args);
Json save_settings_command(const CommandContext &context, const Args &args);
Json system_memory_mb_command(const CommandContext &context, const Args &args);
Json store_stats_command(const CommandContext &context, const Args &args);

} // namespace tolva::commands
