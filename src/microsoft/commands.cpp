/*
 * Binds four command names to the Microsoft sign-in flows. The handlers take no arguments and
 * share one `Pending` from the command state, which is how a poll finds the flow that a start left
 * and how a cancel reaches it. Those that talk to the services build a context for each call;
 * cancel needs only the pending state and the windows.
 */
#include "microsoft/commands.hpp"

#include "auth/context.hpp"
#include "core/config.hpp"
#include "microsoft/device_code.hpp"
#include "microsoft/shell_windows.hpp"
#include "microsoft/webview.hpp"

namespace tolva::microsoft {

namespace {

// Made anew for each command, so the settings are read again each time.
MicrosoftContext launcher_context(const commands::CommandContext &context) {
  return microsoft_context(auth::launcher_auth_context(context.shared_state<store::Store>()));
}

Json microsoft_sign_in_command(const commands::CommandContext &context, const commands::Args &) {
  // Declared before `timing` because `timing.sleep` keeps a reference to it; it must live until
  // `microsoft_sign_in` returns.
  ShellSignInWindows windows(context.shell(), shell_signin_tracker());
  WebviewTiming timing;
  timing.time_limit = core::timeout("microsoft_sign_in_window", std::chrono::seconds(600));
  // The watch wakes early when the window navigates or goes.
  timing.sleep = [&windows](std::chrono::milliseconds limit) { windows.wait(limit); };
  return microsoft_sign_in(launcher_context(context), context.state<microsoft::Pending>(), windows,
                           timing);
}

Json microsoft_sign_in_start_command(const commands::CommandContext &context,
                                     const commands::Args &) {
  return microsoft_sign_in_start(launcher_context(context), context.state<microsoft::Pending>());
}

Json microsoft_sign_in_poll_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  return microsoft_sign_in_poll(launcher_context(context), context.state<microsoft::Pending>());
}

Json microsoft_sign_in_cancel_command(const commands::CommandContext &context,
                                      const commands::Args &) {
  ShellSignInWindows windows(context.shell(), shell_signin_tracker());
  microsoft_sign_in_cancel(context.state<microsoft::Pending>(), windows);
  // Cancelling has no result to report, so the reply is JSON null.
  return nullptr;
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"microsoft_sign_in", Async, {}, microsoft_sign_in_command},
      {"microsoft_sign_in_cancel", Async, {}, microsoft_sign_in_cancel_command},
      {"microsoft_sign_in_poll", Async, {}, microsoft_sign_in_poll_command},
      {"microsoft_sign_in_start", Async, {}, microsoft_sign_in_start_command},
  };
  // clang-format on
}

} // namespace tolva::microsoft
