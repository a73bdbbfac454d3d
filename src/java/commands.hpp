// The front end's commands about Java programs.
#pragma once

#include "commands/commands.hpp"

namespace tolva::java {

// The installed Javas, the data root's "runtimes" folder searched as well.
Json list_java_command(const commands::CommandContext &context, const commands::Args &args);
// The probe of the program at `path`, or null.
Json probe_java_command(const commands::CommandContext &context, const commands::Args &args);

// Provisions the runtime published for `major` and answers its probe.
Json provision_java_command(const commands::CommandContext &context, const commands::Args &args);

} // namespace tolva::java
