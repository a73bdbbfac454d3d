// The instance commands as the command table calls them: arguments decoded
// from the request, then the bodies of commands.hpp and files.hpp.
#pragma once

#include "commands/commands.hpp"

namespace tolva::instances {

Json create_instance_command(const commands::CommandContext &context, const commands::Args &args);
Json delete_instance_command(const commands::CommandContext &context, const commands::Args &args);
Json list_instances_command(const commands::CommandContext &context, const commands::Args &args);
Json set_instance_icon_command(const commands::CommandContext &context, const commands::Args &args);
Json instance_files_command(const commands::CommandContext &context, const commands::Args &args);
Json instance_file_tail_command(const commands::CommandContext &context,
                                const commands::Args &args);
Json open_instance_path_command(const commands::CommandContext &context,
                                const commands::Args &args);
Json open_url_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::instances
