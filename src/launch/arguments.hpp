// The parts of the game's command line that come from the settings, the
// instance and the request: the heap limit, the user's Java arguments, the
// window size and the arguments that join a server at start.
#pragma once

#include "store/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::launch {

// Splits the Java-arguments setting like a shell word list without
// expansions: double quotes or apostrophes group (and are dropped), no escape
// character, Unicode white space separates, "" is one empty argument.
std::vector<std::string> split_command_line(std::string_view text);

// "-Xmx{memoryMb}M" (at least 512), then the split `javaArgs`.
std::vector<std::string> jvm_memory_args(const store::Settings &settings);

// "--width", W, "--height", H; 0 is written as 1.
std::vector<std::string> window_size_args(const store::Settings &settings);

struct JvmArgInputs {
  std::optional<std::uint32_t> request_memory_mb; // the launch request's own
  bool has_instance = false;
  std::optional<std::uint32_t> instance_memory_mb;
  std::vector<std::string> instance_jvm_args; // already through the allow-list
  std::vector<std::string> session_jvm_args;  // the account's agent arguments
  std::uint32_t total_memory_mb = 8192;
};

// The JVM arguments of a launch: the settings' memory and Java arguments, the
// heap replaced by the request's number (unbounded) or the instance's (512 at
// least, at most the larger of 1024 and 80 % of the machine), then the
// instance's arguments not yet present, then the session's.
std::vector<std::string> launch_jvm_args(const store::Settings &settings,
                                         const JvmArgInputs &inputs);

// The arguments that make the game join `server` at start: nothing for an
// address of only white space; "--quickPlayMultiplayer" when the version's
// game arguments know quick play; else "--server" and "--port" when the text
// after the last colon is all digits; else "--server" and the address.
std::vector<std::string> server_join_args(std::string_view server, bool quick_play);

} // namespace tolva::launch
