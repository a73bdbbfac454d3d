// The bodies of the settings commands. The dispatcher decodes the arguments
// (the `settings` argument with `read_settings_value`, whose message goes into
// its invalid-args text) and turns a failure into its reply text.
#pragma once

#include "app/launcher.hpp"
#include "core/json.hpp"
#include "store/settings.hpp"
#include "store/settings_reader.hpp"

namespace tolva::store {

// `get_settings`: the file's record, or the defaults; never fails.
Json get_settings(Launcher &launcher);

// `save_settings`: replaces settings.json with the record; JSON null.
Json save_settings(Launcher &launcher, const Settings &settings);

// `system_memory_mb`: the machine's memory in MiB; never fails.
Json system_memory_mb();

} // namespace tolva::store
