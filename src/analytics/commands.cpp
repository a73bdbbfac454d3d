#include "analytics/commands.hpp"

#include "analytics/usage.hpp"

namespace tolva::analytics {

namespace {

// `track_event`: null, whatever happens to the event.
Json track_event_command(const commands::CommandContext &context, const commands::Args &args) {
  return track_event(context.state<store::Store>(), args.text("name"), args.find("data"));
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"track_event", Blocking, {text("name"), opt_any("data")}, track_event_command},
  };
  // clang-format on
}

} // namespace tolva::analytics
