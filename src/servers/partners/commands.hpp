#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::partners {

Json launcher_partners_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::servers::partners
