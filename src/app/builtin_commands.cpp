#include "app/builtin_commands.hpp"

#include "app/launcher.hpp"
#include "commands/operations.hpp"
#include "core/version.hpp"
#include "fetch/verified_store.hpp"
#include "servers/share_links/intake.hpp"
#include "store/commands.hpp"

namespace tolva::commands {

Json app_version_command(const CommandContext &, const Args &) { return core::app_version; }

Json tolva_pending_share_links_command(const CommandContext &context, const Args &) {
  return servers::take_pending_share_links(context.share_links());
}

Json download_cancel_command(const CommandContext &context, const Args &args) {
  cancel_operation(context.launcher().operations, args.text("operationId"));
  return nullptr;
}

Json modpack_install_cancel_command(const CommandContext &context, const Args &args) {
  cancel_operation(context.launcher().operations, args.text("operationId"));
  return nullptr;
}

Json modpack_prepare_cancel_command(const CommandContext &context, const Args &args) {
  // Reaches only a review that is running; a blank id simply finds nothing.
  context.launcher().review_operations.cancel_existing(args.text("operationId"));
  return nullptr;
}

Json store_stats_command(const CommandContext &context, const Args &) {
  return fetch::store_stats_command(context.launcher());
}

Json get_settings_command(const CommandContext &context, const Args &) {
  return store::get_settings(context.launcher());
}

Json save_settings_command(const CommandContext &context, const Args &args) {
  auto settings = args.decode("settings", store::read_settings_value);
  return store::save_settings(context.launcher(), settings);
}

Json system_memory_mb_command(const CommandContext &, const Args &) {
  return store::system_memory_mb();
}

} // namespace tolva::commands
