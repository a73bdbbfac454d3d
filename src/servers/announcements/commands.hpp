#pragma once

#include "commands/commands.hpp"

namespace tolva::servers::announcements {

Json launcher_announcements_command(const commands::CommandContext &context,
                                    const commands::Args &args);

Json launcher_announcement_seen_command(const commands::CommandContext &context,
                                        const commands::Args &args);

Json launcher_announcements_mark_seen_command(const commands::CommandContext &context,
                                              const commands::Args &args);

} // namespace tolva::servers::announcements
