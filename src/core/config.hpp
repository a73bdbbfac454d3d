// Settings of the build: every service address, the known hosts of the store,
// the mirror list and the built-in records (crash reports, analytics, updater,
// Microsoft client identifiers), compiled in from app/build-settings.json.
// Nothing else in the code spells an address; modules read keys from here.
//
// A build with TOLVA_TEST_SEAMS also reads the JSON file named by the
// environment variable TOLVA_TEST_CONFIG: any subset of the same keys (their
// values replace the built-in ones), plus "timeouts_ms" (named time limits),
// "free_space_bytes", "total_memory_bytes" and "reveal_delay_ms". A release
// build has none of it, and the accessors below give their fallbacks.
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {

// The built-in settings, exactly as compiled in (no override applied).
const Json &build_settings();

// The value of a setting in force. `setting` wants a text value,
// `setting_list` an array of texts; both fail with "unknown build setting {}"
// for a key the build does not know.
std::string setting(std::string_view key);

// The maker's API (servers, catalogue, share links): TOLVA_GS_URL when set
// to valid UTF-8, else the "game_server_base" setting; as written.
std::string game_server_base_url();
// The same without trailing "/", ready for a path to be appended.
std::string game_server_list_base_url();
std::vector<std::string> setting_list(std::string_view key);
Json setting_json(std::string_view key);

// A named time limit; `fallback` unless a test configuration names it.
std::chrono::milliseconds timeout(std::string_view name, std::chrono::milliseconds fallback);
// Replacements for the free disk space and the total memory of this machine.
std::optional<std::uint64_t> free_space_override();
std::optional<std::uint64_t> total_memory_override();
// The delay before the main window is revealed.
std::chrono::milliseconds reveal_delay(std::chrono::milliseconds fallback);

#ifdef TOLVA_TEST_SEAMS
// Applies overrides in this process while it lives, over the built-in values
// and the TOLVA_TEST_CONFIG file; a later scope wins over an earlier one, and
// "timeouts_ms" objects merge by name. The overrides are checked like the file:
// an unknown key or a value of the wrong type throws.
class TestConfigScope {
public:
  explicit TestConfigScope(Json overrides);
  ~TestConfigScope();
  TestConfigScope(const TestConfigScope &) = delete;
  TestConfigScope &operator=(const TestConfigScope &) = delete;

private:
  std::uint64_t id_;
};

// Reads TOLVA_TEST_CONFIG again (it is otherwise read once, at first use).
void reload_test_config();
#endif

} // namespace tolva::core
