#include "servers/announcements/commands.hpp"

#include "analytics/app_state.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "maker_account/session.hpp"
#include "servers/announcements/announcements.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::announcements {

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
  analytics::mark_announcements_seen(context.state<store::Store>(),
                                     args.get<std::vector<std::string>>("keys"));
  return nullptr;
}

} // namespace tolva::servers::announcements
