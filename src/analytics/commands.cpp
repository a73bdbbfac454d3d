#include "analytics/commands.hpp"

#include "analytics/usage.hpp"

namespace tolva::analytics {

Json track_event_command(const commands::CommandContext &context, const commands::Args &args) {
  return track_event(context.state<store::Store>(), args.text("name"), args.find("data"));
}

} // namespace tolva::analytics
