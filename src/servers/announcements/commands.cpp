/*
 * Connects command names to small handlers that take the store from the command context and return
 * JSON. Announcements come from the network, while the seen marks are read and written through the
 * analytics code. The fetch does not consult the marks, so seen announcements are still in its
 * result.
 */
#include "servers/announcements/commands.hpp"

#include "analytics/app_state.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "maker_account/session.hpp"
#include "servers/announcements/announcements.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::announcements {

namespace {

Json launcher_announcements_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  return write_announcement_list(fetch_announcements(context.shared_state<store::Store>()));
}

Json launcher_announcement_seen_command(const commands::CommandContext &context,
                                        const commands::Args &) {
  return Json(analytics::get_seen_announcements(context.state<store::Store>()));
}

Json launcher_announcements_mark_seen_command(const commands::CommandContext &context,
                                              const commands::Args &args) {
  // The argument name must match the one declared for this command in the table below.
  analytics::mark_announcements_seen(context.state<store::Store>(),
                                     args.get<std::vector<std::string>>("keys"));
  return nullptr;
}

} // namespace

// The fetch is Async because it waits for a server's reply; the two commands for the marks work on
// the store and are Sync.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"launcher_announcement_seen", Sync, {}, launcher_announcement_seen_command},
      {"launcher_announcements", Async, {}, launcher_announcements_command},
      {"launcher_announcements_mark_seen", Sync, {text_list("keys")}, launcher_announcements_mark_seen_command},
  };
  // clang-format on
}

} // namespace tolva::servers::announcements
