// The maker-account commands as the command table calls them.
#pragma once

#include "commands/commands.hpp"

namespace tolva::maker_account {

Json tolva_account_command(const commands::CommandContext &context, const commands::Args &args);
Json tolva_sign_out_command(const commands::CommandContext &context, const commands::Args &args);
Json tolva_sign_in_start_command(const commands::CommandContext &context,
                                 const commands::Args &args);
Json tolva_sign_in_poll_command(const commands::CommandContext &context,
                                const commands::Args &args);
Json tolva_sign_in_cancel_command(const commands::CommandContext &context,
                                  const commands::Args &args);

} // namespace tolva::maker_account
