// The hosted-server commands of the signed-in maker account.
#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::hosted {

Json tolva_servers_command(const commands::CommandContext &context, const commands::Args &args);
Json tolva_server_address_command(const commands::CommandContext &context,
                                  const commands::Args &args);
Json tolva_server_power_command(const commands::CommandContext &context,
                                const commands::Args &args);
Json tolva_server_resources_command(const commands::CommandContext &context,
                                    const commands::Args &args);
Json tolva_server_requirement_command(const commands::CommandContext &context,
                                      const commands::Args &args);
Json tolva_server_client_profile_command(const commands::CommandContext &context,
                                         const commands::Args &args);
Json tolva_server_client_content_command(const commands::CommandContext &context,
                                         const commands::Args &args);
Json tolva_server_detail_command(const commands::CommandContext &context,
                                 const commands::Args &args);

} // namespace tolva::servers::hosted
