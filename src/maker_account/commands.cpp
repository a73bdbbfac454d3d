/*
 * Connects the maker-account functions to the command table. The handlers take no arguments from
 * the caller; they draw the shared store or the pending sign-in from the command context and pass
 * on the JSON result. Start, poll and cancel work on the same `PendingSignIn` state, which is how
 * a poll finds the code that a start left behind.
 */
#include "maker_account/commands.hpp"

#include "maker_account/device_sign_in.hpp"

namespace tolva::maker_account {

namespace {

Json tolva_account_command(const commands::CommandContext &context, const commands::Args &) {
  return tolva_account(launcher_tolva_context(context.shared_state<store::Store>()));
}

Json tolva_sign_out_command(const commands::CommandContext &context, const commands::Args &) {
  return tolva_sign_out(launcher_tolva_context(context.shared_state<store::Store>()));
}

Json tolva_sign_in_start_command(const commands::CommandContext &context, const commands::Args &) {
  return tolva_sign_in_start(launcher_tolva_context(context.shared_state<store::Store>()),
                             context.state<maker_account::PendingSignIn>(),
                             device_name(core::process_env));
}

Json tolva_sign_in_poll_command(const commands::CommandContext &context, const commands::Args &) {
  return tolva_sign_in_poll(launcher_tolva_context(context.shared_state<store::Store>()),
                            context.state<maker_account::PendingSignIn>());
}

// The underlying call returns nothing, so the command answers with JSON null.
Json tolva_sign_in_cancel_command(const commands::CommandContext &context, const commands::Args &) {
  tolva_sign_in_cancel(context.state<maker_account::PendingSignIn>());
  return nullptr;
}

} // namespace

// Cancel is the one `Sync` line: it just clears a code under a mutex, while the others reach the
// store or the network.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"tolva_account", Async, {}, tolva_account_command},
      {"tolva_sign_in_cancel", Sync, {}, tolva_sign_in_cancel_command},
      {"tolva_sign_in_poll", Async, {}, tolva_sign_in_poll_command},
      {"tolva_sign_in_start", Async, {}, tolva_sign_in_start_command},
      {"tolva_sign_out", Async, {}, tolva_sign_out_command},
  };
  // clang-format on
}

} // namespace tolva::maker_account
