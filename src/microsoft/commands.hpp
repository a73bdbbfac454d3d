// The Microsoft sign-in commands as the command table calls them.
#pragma once

#include "commands/commands.hpp"

namespace tolva::microsoft {

Json microsoft_sign_in_command(const commands::CommandContext &context, const commands::Args &args);
Json microsoft_sign_in_start_command(const commands::CommandContext &context,
                                     const commands::Args &args);
Json microsoft_sign_in_poll_command(const commands::CommandContext &context,
                                    const commands::Args &args);
Json microsoft_sign_in_cancel_command(const commands::CommandContext &context,
                                      const commands::Args &args);

} // namespace tolva::microsoft
