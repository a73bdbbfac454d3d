// The front end's modpack commands.
#pragma once

#include "commands/commands.hpp"

namespace tolva::modpacks {

// `source`: a local archive; answers the inspection.
Json modpack_inspect_command(const commands::CommandContext &context, const commands::Args &args);
// `instanceId`: answers the instance's modpack status, or null.
Json modpack_status_command(const commands::CommandContext &context, const commands::Args &args);

// `source`, `name`, `optionalPaths`, `operationId`.
Json modpack_install_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::modpacks
