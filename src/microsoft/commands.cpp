#include "microsoft/commands.hpp"

#include "auth/context.hpp"
#include "microsoft/device_code.hpp"

namespace tolva::microsoft {

namespace {

MicrosoftContext launcher_context(const commands::CommandContext &context) {
  return microsoft_context(auth::launcher_auth_context(context.launcher()));
}

} // namespace

Json microsoft_sign_in_start_command(const commands::CommandContext &context,
                                     const commands::Args &) {
  return microsoft_sign_in_start(launcher_context(context), context.pending());
}

Json microsoft_sign_in_poll_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  return microsoft_sign_in_poll(launcher_context(context), context.pending());
}

Json microsoft_sign_in_cancel_command(const commands::CommandContext &context,
                                      const commands::Args &) {
  cancel_microsoft_sign_in(context.pending());
  if (context.shell().exists("signin")) {
    context.shell().close("signin");
  }
  return nullptr;
}

} // namespace tolva::microsoft
