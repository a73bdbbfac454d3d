// The machine facts the store needs, each behind one small function so a test
// build can replace it: environment lookups, the application-data folder and
// the total physical memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolva::store {

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char *name)>;

// The process environment.
std::optional<std::string> process_env(const char *name);

// `$XDG_DATA_HOME/app.tolva.launcher`, else `$HOME/.local/share/app.tolva.launcher`
// (the home folder from the password database when HOME is unset). A relative
// or empty XDG_DATA_HOME is ignored, as the XDG rules say. Nothing when no
// home folder can be found.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup &env);

// Total physical memory in bytes, or nothing when the query fails.
std::optional<std::uint64_t> total_memory_bytes();

} // namespace tolva::store
