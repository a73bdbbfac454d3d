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

// The maker's catalogue: every pack with its releases.
Json tolva_modpacks_command(const commands::CommandContext &context, const commands::Args &args);

// Reviews a remote release under its own cancellable operation and answers
// the archive's inspection.
Json modpack_prepare_remote_command(const commands::CommandContext &context,
                                    const commands::Args &args);

// Reviews the release again and installs it into a new instance.
Json modpack_install_remote_command(const commands::CommandContext &context,
                                    const commands::Args &args);

} // namespace tolva::modpacks
