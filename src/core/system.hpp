// What the launcher asks of the machine and sets in its own process: the
// environment, the application-data folder and the total physical memory
// (each behind one small function so a test build can replace it); the
// allocator's arena cap and its one trim at idle; the descriptor table
// reserved at start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
// threads, and with an arena each, what they left free stayed spread over
// sixteen arenas: 10 s after an install the launcher was 23 to 28 % larger
// than after its first network read, with the idle trim as well as without
// it; with four arenas and the trim 11 %, with two and the trim 4 to 8 %, for
// the same processor time in interleaved install rounds. Call before threads
// start.
void limit_malloc_arenas() noexcept;

// Hands the free pages of every arena back to the system, once: an install
// leaves megabytes free in the allocator, and the launcher then idles for
// hours at that size.
void release_free_memory() noexcept;

// Runs a trim (`release_free_memory` in the launcher) once no long operation
// has begun or ended for `delay`. Back to back, each operation reuses the
// pages the one before it freed: a trim and the page faults that follow it
// cost tens of milliseconds on a busy machine. An idle launcher still
// shrinks soon after its last operation.
class IdleTrim {
public:
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  IdleTrim(std::chrono::milliseconds delay, std::function<void()> trim);

  // An operation begins.
  void begin();
  // It ended: a trim is planned through `schedule` (a timer that runs the
  // task after the delay), and runs then unless another operation has begun
  // or ended in the meantime; `first`, when given, runs just before it (what
  // else the idle process gives back). Never throws.
  void end(const Schedule &schedule, std::function<void()> first = {}) noexcept;

private:
  struct State {
    std::mutex mutex;
    int running = 0;
    std::uint64_t changes = 0; // operations begun and ended so far
  };
  std::chrono::milliseconds delay_;
  std::function<void()> trim_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
