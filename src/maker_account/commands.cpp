#include "maker_account/commands.hpp"

#include "maker_account/device_sign_in.hpp"

namespace tolva::maker_account {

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

Json tolva_sign_in_cancel_command(const commands::CommandContext &context, const commands::Args &) {
  tolva_sign_in_cancel(context.state<maker_account::PendingSignIn>());
  return nullptr;
}

} // namespace tolva::maker_account
