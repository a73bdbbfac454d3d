// The settings commands. The dispatcher checks the argument kinds; the
// `settings` argument is read with `read_settings_value`, whose message goes
// into its invalid-args text.
#pragma once

#include "commands/commands.hpp"
#include "core/json.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

namespace tolva::store {

// `get_settings`: the file's record, or the defaults; never fails.
Json get_settings(const Store &store);
// `save_settings`: replaces settings.json with the record; JSON null.
Json save_settings(const Store &store, const Settings &settings);
// `system_memory_mb`: the machine's memory in MiB; never fails.
Json system_memory_mb();

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::store
