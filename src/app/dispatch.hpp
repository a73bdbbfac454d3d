// The dispatcher at the composition root: the table of every command with
// its body, lookups by name, and the shell's command handler.
#pragma once

#include "commands/commands.hpp"
#include "shell/shell.hpp"

#include <string_view>
#include <vector>

namespace tolva::app {

using commands::App;
using commands::CommandSpec;

// Every command, in name order.
const std::vector<CommandSpec> &command_table();
// The table entry of exactly `name` (no trimming, no case folding).
const CommandSpec *find_command(std::string_view name);
// The table as the shared list of the front end writes it:
// {"commands":[{"name","mode":"sync"|"async","blocking","args":[key or "key?"]}]}.
Json command_table_json();

// Runs one command to its reply on the calling thread: decoding, body, and
// for any error its text (`error_text`) with its failure object beside it
// (`failure_json`: kind, catalogue entry, the kind's fields).
shell::Reply run_command(const App &app, const CommandSpec &spec, const Json &args,
                         bool bytes_payload);

// The shell's command handler: runs a synchronous command and answers it,
// or starts an asynchronous one in its own task; false for a name that is
// not in the table (the shell then answers "Command {} not found").
bool invoke_handler(const App &app, shell::CommandRequest &request);

} // namespace tolva::app
