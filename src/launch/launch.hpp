// The launch of one installation with one stored account: the checks, the
// Java, the lock, the session, the command line, the start, and the hand-over
// of the running game to its output and exit tasks.
//
// The steps that belong to other modules (the version file, the installed
// check, the account session, the client-pack check, the Java provisioning)
// arrive as `LaunchServices`, so the order of the steps, their failure texts
// and the clean-up live here once.
#pragma once

#include "install/spec.hpp"
#include "java/provision.hpp"
#include "launch/command_line.hpp"
#include "launch/game_process.hpp"
#include "modpacks/client_pack.hpp"
#include "store/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::store {
struct Store;
}
namespace tolva::instances {
struct Instance;
}

namespace tolva::launch {

using modpacks::RequiredRelease;

struct LaunchRequest {
  install::Spec spec;
  std::string playerName;
  std::optional<std::string> server; // selects the account, never joined
  std::optional<std::uint32_t> memoryMb;
  std::optional<std::int64_t> instanceId;
  std::optional<std::string> join;
  std::optional<RequiredRelease> requiredRelease;
};

// The account as the command line needs it.
struct LaunchAccount {
  std::string username;
  std::string uuid;
  std::string token;
  bool offline = true;
  std::vector<std::string> jvm_args; // e.g. the authentication agent
  std::string auth_state;            // "offline", "signed_in", ...
};

// A resolved version file, as far as the launch needs it.
struct ResolvedVersion {
  java::JavaRequirement java;
  bool installed = false;
  // The command line after the Java binary for these options.
  std::function<std::vector<std::string>(const LaunchOptions &)> build_arguments;
};

struct LaunchServices {
  std::function<void(const install::Spec &)> ensure_no_unfinished_modpack;
  std::function<ResolvedVersion(const install::Spec &)> resolve_version;
  std::function<std::filesystem::path(const java::JavaRequirement &)> ensure_java;
  std::function<std::filesystem::path(const install::Spec &)> instance_dir;
  std::function<LaunchAccount(const std::optional<std::string> &server,
                              const std::string &player_name)>
      resolve_account;
  // The allow-list of instance JVM arguments.
  std::function<std::vector<std::string>(const std::vector<std::string> &)> filter_jvm_args;
  // The instance folder of an instance row.
  std::function<std::filesystem::path(const instances::Instance &)> instance_row_dir;
  // Fails ("CLIENT_PACK_NOT_READY") unless exactly that release is ready.
  std::function<void(store::Connection &, std::int64_t, const std::filesystem::path &,
                     const RequiredRelease &)>
      client_pack_pending;
};

// The folder name of a spec: its sanitised name, else the game, else
// "{game}-{loader}".
std::string spec_folder_name(const install::Spec &spec);

// How a player knows the target: the instance's name as they typed it
// (trimmed; "My World", not its folder "My-World"), else the folder name.
std::string spec_display_name(const install::Spec &spec);

// The "launch" usage event's data.
Json launch_event_data(const LaunchRequest &request);

// Options for the account: its name, UUID and token; "legacy" for an
// offline account, else "msa".
LaunchOptions apply_launch_account(const LaunchAccount &account);

// Runs the launch; replies the account's verification state. The lock
// folder is the data root's unless one is given. Every failure after the
// running-game flag was taken undoes, newest first, what was set up: the
// started game is stopped, the lock released, then the flag.
std::string launch_game(const store::Store &store, const std::shared_ptr<core::GameSlot> &slot,
                        const LaunchRequest &request, const LaunchServices &services,
                        const Emit &emit, const TaskStarter &start_task,
                        const std::optional<std::filesystem::path> &lock_folder = std::nullopt);

} // namespace tolva::launch
