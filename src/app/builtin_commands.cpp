#include "app/builtin_commands.hpp"

#include "commands/operations.hpp"
#include "core/version.hpp"
#include "servers/share_links/intake.hpp"

namespace tolva::app {

Json app_version_command(const CommandContext &, const Args &) { return core::app_version; }

Json tolva_pending_share_links_command(const CommandContext &context, const Args &) {
  return servers::share_links::take_pending_share_links(
      context.state<servers::share_links::PendingShareLinks>());
}

Json download_cancel_command(const CommandContext &context, const Args &args) {
  commands::cancel_operation(context.state<core::InstallOperations>(), args.text("operationId"));
  return nullptr;
}

Json modpack_install_cancel_command(const CommandContext &context, const Args &args) {
  commands::cancel_operation(context.state<core::InstallOperations>(), args.text("operationId"));
  return nullptr;
}

Json modpack_prepare_cancel_command(const CommandContext &context, const Args &args) {
  // Reaches only a review that is running; a blank id simply finds nothing.
  context.state<core::ReviewOperations>().cancel_existing(args.text("operationId"));
  return nullptr;
}

} // namespace tolva::app
