#pragma once

#include "commands/commands.hpp"

namespace tolva::client_content {

Json apply_server_content_command(const commands::CommandContext &context,
                                  const commands::Args &args);

} // namespace tolva::client_content
