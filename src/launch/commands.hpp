// The `launch` command: the launch with the real steps of the other modules
// (the version file, the installed check, Java, the account session, the
// client-pack check) plugged in.
#pragma once

#include "auth/context.hpp"
#include "commands/commands.hpp"
#include "install/version.hpp"
#include "launch/command_line.hpp"
#include "launch/launch.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::launch {

// The command line after the Java binary for an installed spec: the class
// path (a Forge setup's libraries folder and extra entries when the instance
// has one), the instance's natives folder and the data root's assets.
std::vector<std::string> build_launch_arguments(const store::Store &store,
                                                const install::Spec &spec,
                                                const install::Version &version,
                                                const LaunchOptions &options);

// The launch services over a store; accounts resolve in `accounts`.
LaunchServices launcher_launch_services(const std::shared_ptr<const store::Store> &store,
                                        const auth::AuthContext &accounts);

// Reads the front end's arguments (null counts as absent).
LaunchRequest read_launch_request(const commands::Args &args);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::launch
