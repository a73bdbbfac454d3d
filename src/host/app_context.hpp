// The application context the shell starts with: identity, the start-up
// windows with every size and flag, the deep-link scheme, the updater's
// endpoint and public key, the content security policy of the local pages,
// the access table, the default window icon and the package information.
// Settled at build time (app/app.json and the build settings); built once,
// before the shell starts, and never changed afterwards.
#pragma once

#include "host/access.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::host {

struct WindowSettings {
  std::string label;
  std::string page; // path in the asset table, without the leading "/"
  std::string title;
  int width = 0; // inner size, logical pixels
  int height = 0;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  std::array<std::uint8_t, 4> background_color{255, 255, 255, 255}; // red, green, blue, alpha
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints; // release manifest addresses
  std::string public_key;             // the build setting's text, checked to parse
  std::string windows_install_mode;
};

struct SecuritySettings {
  // Directive name to its sources, in order; "{script_digests}" and
  // "{crash_report_origin}" are filled in by `content_security_policy`.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  std::vector<std::string> inline_script_digests;
  std::vector<std::string> script_file_digests;
  // "https://host" of the crash-report service; empty when its address does
  // not parse (reporting is off then).
  std::string crash_report_origin;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::string rgba; // 8 bits a channel, rows top to bottom
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string front_end_dist;
  std::string development_url;
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  std::vector<WindowSettings> windows; // created in this order
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  SecuritySettings security;
  AccessTable access;
  WindowIcon default_icon;
};

// The shell a context is built for. The headless shell reads only the
// identity, the start-up windows and the pages' security policy: it checks
// no update, and judges no call by the access rules.
// So a headless context leaves out what only the desktop shell reads: the
// web addresses (development and update, checked to parse, and the crash
// report origin), whose parser, libcurl, a headless start would load for
// them alone, and the access rules, whose thousand-odd grants were most of
// the build's allocations. Its `access` is empty, its addresses unchecked and
// its crash-report origin empty.
enum class ContextFor { desktop, headless };

// Assembles the context in one pass from the compiled-in configuration and
// the build settings in force. Every address and pattern it reads is parsed
// here; a malformed one fails with an Error (a fatal start-up error).
AppContext build_app_context(ContextFor shell = ContextFor::desktop);

// The window of `label` in the context, or nothing.
const WindowSettings *find_window(const AppContext &context, std::string_view label);

// The policy sent with every local page: scripts only from the application
// and the digests of its inline scripts, no objects, no base URI, images and
// media from the application, data URLs and https, connections to the
// application and the crash-report host.
std::string content_security_policy(const SecuritySettings &security);

} // namespace tolva::host
