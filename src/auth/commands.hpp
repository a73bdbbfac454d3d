// The account commands (apart from the Microsoft and maker sign-ins) and
// the routines under them. The dispatcher checks the arguments and turns a
// failure into its reply text; each body answers JSON.
#pragma once

#include "auth/context.hpp"
#include "commands/commands.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "store/store.hpp"

#include <optional>
#include <string>

namespace tolva::auth {

// "{first word}{second word}{10..99}" seeded by the clock's seconds and
// nanoseconds; AmberBadger10 at 1970-01-01 00:00:00.
std::string generate_player_name(const core::Clock &clock);

// `list_accounts`: the array of summaries, newest first.
Json list_accounts(const AuthContext &context);
// `add_offline_account`: saves the name as given (no name rule).
Json add_offline_account(const AuthContext &context, const std::string &player_name);
// `rename_offline_account`: the new name trimmed and checked; a case-only
// rename keeps the new spelling. The new row and the removal of the old
// name are one transaction.
Json rename_offline_account(const AuthContext &context, const std::string &old_name,
                            const std::string &new_name);
// `forget_account`: null.
Json forget_account(const AuthContext &context, const std::string &username,
                    const std::optional<std::string> &server);
// `ensure_starter_account`: the summary of a new offline account on the very
// first run, else null. Calls are serialised, so two at once make one account.
Json ensure_starter_account(const AuthContext &context);
// `suggest_username`: a generated name as a JSON string.
Json suggest_username(const core::Clock &clock);
Json suggest_username();
// `sign_in`: the summary of the signed-in account. A server that cannot be
// reached fails the command.
Json sign_in(const AuthContext &context, const std::string &server, const std::string &username,
             const std::string &password);

// The launcher's account context with the Microsoft refresher the
// composition root registered among the states (none when it did not).
AuthContext command_auth_context(const commands::CommandContext &context);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::auth
