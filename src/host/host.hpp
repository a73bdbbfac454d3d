// The two shells and the choice between them at start.
#pragma once

#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tolva::host {

// Which implementation TOLVA_SHELL asks for: "headless", or "gtk" (the
// default). Anything else is refused with a message naming both.
enum class ShellKind { Gtk, Headless };
ShellKind shell_kind_from_env();

class AssetSource;
struct AppContext;

struct HeadlessOptions {
  // 0 picks a free port. TOLVA_BRIDGE_PORT sets it in `make_shell`.
  int port = 0;
  // The front end served at "/"; none serves nothing but the bridge.
  std::shared_ptr<const AssetSource> assets;
  // Where the line "tolva bridge http://127.0.0.1:PORT/?token=TOKEN" goes.
  std::function<void(const std::string &line)> announce;
  // Fixed token for tests; empty draws a random one.
  std::string token;
  // The policy every page is served under, the desktop window's own (empty:
  // only the ban on framing it).
  std::string content_security_policy;
};

std::unique_ptr<shell::Shell> make_headless_shell(HeadlessOptions options);
// The shell of `kind` for the application context. Both serve the embedded
// front end (or, in a build with the test seams only, the folder
// TOLVA_DIST_DIR names, for front-end work); the
// desktop shell keeps its web storage under `data_root`. A build without
// WebKitGTK falls back to the headless shell with a warning on standard error.
std::unique_ptr<shell::Shell> make_shell(ShellKind kind, const AppContext &context,
                                         const std::filesystem::path &data_root);

} // namespace tolva::host
