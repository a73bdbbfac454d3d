// The user's launcher preferences, stored as settings.json in the data root.
// Nothing is cached: every reader loads the whole file when it needs a value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::store {

// Fields carry the file's keys and are declared in the file's key order.
struct Settings {
  bool fullscreen = true;
  std::uint32_t width = 854;
  std::uint32_t height = 480;
  std::uint32_t memoryMb = 3072;
  std::string javaArgs;
  std::string envVars;                          // one name=value pair per line
  std::map<std::string, std::string> javaPaths; // Java major version -> program
  bool analytics = true;
  bool closeGameOnExit = false;
  // The page's language ("fa", "en"), sent with the record so the words the
  // back end shows without the page (a failed start's message box) follow
  // the player's choice; empty until the page has sent one (Persian).
  std::string language;

  bool operator==(const Settings &) const = default;
};

// The default record, with `memoryMb` from a fresh memory query.
Settings default_settings();

// The default heap for a machine with `total_bytes` of memory (nothing when
// the query failed), and the same for this machine.
std::uint32_t default_memory_mb_for(std::optional<std::uint64_t> total_bytes);
std::uint32_t default_memory_mb();

// The machine's memory in MiB, 8192 when unknown, capped at 2^32 - 1.
std::uint32_t total_memory_mb_for(std::optional<std::uint64_t> total_bytes);
std::uint32_t total_memory_mb();

// Reads the file; any failure (missing, unreadable, malformed) gives the
// defaults for the whole record. Never fails, never writes.
Settings load_settings(const std::filesystem::path &path);

// Reads a whole settings document; throws with the reader's message when it
// breaks the format. Keys left out take their defaults.
Settings parse_settings(std::string_view text);

// The file's exact bytes: pretty JSON with a two-space indent, the nine keys
// in order and then `language` when the page has sent one, no final line
// break.
std::string settings_to_text(const Settings &settings);

// Replaces the file with the record. The new content goes to a temporary file
// in the same folder, is flushed to disk and then renamed over the old file,
// so a failed or interrupted save leaves the previous file whole. Saves are
// serialised. `before_rename` runs after the temporary file is complete.
void save_settings_file(const Settings &settings, const std::filesystem::path &path,
                        const std::function<void()> &before_rename = {});

// The `javaPaths` entry for the major version written in decimal, if any.
std::optional<std::string> java_path_override(const Settings &settings, std::uint32_t major);

// The (name, value) pairs of `envVars`, in line order.
std::vector<std::pair<std::string, std::string>> env_var_pairs(const Settings &settings);

} // namespace tolva::store
