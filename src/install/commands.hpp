// The front-end commands of installs: `install` and `is_installed`.
#pragma once

#include "commands/commands.hpp"

namespace tolva::install {

// {spec, operationId?} -> the install's summary {cached, fetched, bytes,
// failures}, also sent as "install:done" before the reply. Registered on
// `Launcher.operations` under the trimmed id, so `download_cancel` stops it
// ("download cancelled"); an instance with an unfinished modpack install is
// refused.
Json install_command(const commands::CommandContext &context, const commands::Args &args);

// {spec} -> true when the target is installed; a failed resolution fails.
Json is_installed_command(const commands::CommandContext &context, const commands::Args &args);

Json list_versions_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::install
