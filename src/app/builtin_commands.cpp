#include "app/builtin_commands.hpp"

#include "commands/operations.hpp"
#include "core/version.hpp"
#include "servers/share_links/intake.hpp"

namespace tolva::app {

namespace {

using commands::Args;
using commands::CommandContext;

Json app_version_command(const CommandContext &, const Args &) { return core::app_version; }

Json open_url_command(const CommandContext &, const Args &args) {
  return commands::open_url(args.text("url"));
}

Json tolva_pending_share_links_command(const CommandContext &context, const Args &) {
  return servers::share_links::take_pending_share_links(
      context.state<servers::share_links::PendingShareLinks>());
}

// `download_cancel` and `modpack_install_cancel`: both reach the install
// registry, where the installs, content installs, syncs and modpack installs
// register.
Json cancel_install_command(const CommandContext &context, const Args &args) {
  commands::cancel_operation(context.state<core::InstallOperations>(), args.text("operationId"));
  return nullptr;
}

Json modpack_prepare_cancel_command(const CommandContext &context, const Args &args) {
  // Reaches only a review that is running; a blank id simply finds nothing.
  context.state<core::ReviewOperations>().cancel_existing(args.text("operationId"));
  return nullptr;
}

} // namespace

std::vector<commands::CommandSpec> builtin_command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"app_version", Sync, {}, app_version_command},
      {"download_cancel", Async, {text("operationId")}, cancel_install_command},
      {"modpack_install_cancel", Async, {text("operationId")}, cancel_install_command},
      {"modpack_prepare_cancel", Async, {text("operationId")}, modpack_prepare_cancel_command},
      {"open_url", Async, {text("url")}, open_url_command},
      {"tolva_pending_share_links", Sync, {}, tolva_pending_share_links_command},
  };
  // clang-format on
}

} // namespace tolva::app
