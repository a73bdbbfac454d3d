// The machine facts the store needs, each behind one small function so a test
// build can replace it: environment lookups, the application-data folder and
// the total physical memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolva::core {

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char *name)>;

// The process environment.
std::optional<std::string> process_env(const char *name);

// The XDG base folder `variable` names ("XDG_DATA_HOME", "XDG_CONFIG_HOME")
// when it is absolute, else `$HOME/<home_relative>` (the home folder from the
// password database when HOME is unset or empty). A relative or empty value
// is ignored, as the XDG rules say. Nothing when no home folder can be found.
std::optional<std::filesystem::path> xdg_base_dir(const EnvLookup &env, const char *variable,
                                                  const std::filesystem::path &home_relative);

// `$XDG_DATA_HOME/app.tolva.launcher`, else `$HOME/.local/share/app.tolva.launcher`
// (the home folder from the password database when HOME is unset). A relative
// or empty XDG_DATA_HOME is ignored, as the XDG rules say. Nothing when no
// home folder can be found.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup &env);

// Total physical memory in bytes, or nothing when the query fails.
std::optional<std::uint64_t> total_memory_bytes();

// Caps the allocator at two arenas. A download set runs sixteen transfer
// threads, and each thread's arena keeps the top it freed (a transfer's
// receive buffer and more, a few hundred KiB) once the set is over: with an
// arena per thread, an idle launcher kept 4 MiB more after an install than
// before it (+24 to 28 % of its size), with two 0.4 to 0.9 MiB (+5 to 7 %),
// for the same processor time in interleaved install rounds. Call before
// threads start.
void limit_malloc_arenas() noexcept;

// Keeps a descriptor open at number 1023 (or the highest the soft limit
// allows) for the life of the process, so that its descriptor table, and the
// table of every child it starts, has room for 1,024 from the start. A child
// gets a table as large as its parent's highest open descriptor needs, else
// room for 64. Growing the table of a process that runs threads waits for an
// RCU grace period, several milliseconds each time: a game that opens more
// than 64 files (a class path of some 60 jars does) grew it while it loaded,
// at each launch. Call before
// threads start, so that the launcher's own table grows without that wait.
// Returns the descriptor kept, or -1 when none could be.
int reserve_descriptor_table() noexcept;

} // namespace tolva::core
