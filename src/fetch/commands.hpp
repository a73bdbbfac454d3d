// The verified store's command.
#pragma once

#include "commands/commands.hpp"

namespace tolva::fetch {

// `store_stats`: the store folder's file count, bytes and root.
Json store_stats_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::fetch
