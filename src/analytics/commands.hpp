// The analytics command as the command table calls it.
#pragma once

#include "commands/commands.hpp"

namespace tolva::analytics {

// `track_event`: null, whatever happens to the event.
Json track_event_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::analytics
