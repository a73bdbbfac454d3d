#pragma once

#include "commands/commands.hpp"

namespace tolva::client_profile {

Json sync_client_profile_command(const commands::CommandContext &context,
                                 const commands::Args &args);

Json plan_client_profile_sync_command(const commands::CommandContext &context,
                                      const commands::Args &args);

} // namespace tolva::client_profile
