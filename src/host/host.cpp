#include "host/host.hpp"

#include "core/error.hpp"
#include "host/app_context.hpp"
#include "host/assets.hpp"
#include "host/embedded_assets.hpp"
#ifdef TOLVA_HAVE_GTK
#include "host/shell_gtk.hpp"
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolva::host {

ShellKind shell_kind_from_env() {
  const char *value = std::getenv("TOLVA_SHELL");
  std::string_view kind = value ? value : "";
  if (kind.empty() || kind == "gtk") {
    return ShellKind::Gtk;
  }
  if (kind == "headless") {
    return ShellKind::Headless;
  }
  fail("TOLVA_SHELL is \"{}\"; use \"gtk\" or \"headless\"", kind);
}

namespace {

int bridge_port_from_env() {
  const char *value = std::getenv("TOLVA_BRIDGE_PORT");
  if (!value || !*value) {
    return 0;
  }
  std::string_view text = value;
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    fail("TOLVA_BRIDGE_PORT is \"{}\"; use a port number from 0 to 65535", text);
  }
  return port;
}

} // namespace

std::unique_ptr<shell::Shell> make_shell(ShellKind kind, const AppContext &context,
                                         const std::filesystem::path &data_root) {
  // A built front end in place of the embedded one, for front-end work. The
  // page it serves gets the bridge token, so a release build never reads it.
  std::shared_ptr<const AssetSource> dist_assets;
#ifdef TOLVA_TEST_SEAMS
  if (const char *dist = std::getenv("TOLVA_DIST_DIR"); dist && *dist) {
    dist_assets = folder_assets(dist);
  }
#endif
  if (kind == ShellKind::Gtk) {
#ifdef TOLVA_HAVE_GTK
    GtkShellOptions gtk;
    gtk.context = context;
    gtk.assets = dist_assets; // none: the embedded table
    gtk.web_data_dir = data_root / "webview";
    return make_gtk_shell(std::move(gtk));
#else
    std::fputs("tolva: this build has no desktop shell (WebKitGTK was missing); using the "
               "headless shell\n",
               stderr);
    std::fflush(stderr);
#endif
  }
  (void)data_root;
  HeadlessOptions options;
  // The page runs under the same policy in a browser as in the desktop window.
  options.content_security_policy = content_security_policy(context.security);
  options.port = bridge_port_from_env();
  options.assets = dist_assets ? std::move(dist_assets) : embedded_asset_source();
  options.announce = [](const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  return make_headless_shell(std::move(options));
}

} // namespace tolva::host
