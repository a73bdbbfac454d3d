// The desktop shell: GTK 3 windows with WebKitGTK web views. The front end is
// served from the asset table under the application's own secure scheme
// (tolva-app://localhost/...), with a content security policy on its pages;
// the page's requests arrive through a script-message handler with reply and
// events go back as one script evaluation per frame. Only built where
// WebKitGTK is present, as the library libtolva-shell-gtk.so that
// `make_gtk_shell` loads from beside the executable the first time it is
// called (the headless shell never loads it); a library that is missing or
// of another build is an Error.
#pragma once

#include "host/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/signin_window.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace tolva::host {

class AssetSource;

struct GtkShellOptions {
  AppContext context;
  // Pages and files served under the application's scheme; none serves the
  // embedded table.
  std::shared_ptr<const AssetSource> assets;
  // Where the web views keep their storage and cache; empty leaves the web
  // view's own default.
  std::filesystem::path web_data_dir;
  // What a restart runs; empty: this process's executable as found at start.
  std::filesystem::path executable;
  // How long the windows shown at start wait at most for their pages, while
  // the hidden window's page has not called the bridge.
  std::chrono::milliseconds held_page_limit{2000};
};

std::unique_ptr<shell::Shell> make_gtk_shell(GtkShellOptions options);

} // namespace tolva::host
