// The start-up hooks: the setup step, the reveal of the main window, the
// second-start callback, the close of the main window.
#pragma once

#include "app/launcher.hpp"
#include "app/startup_state.hpp"
#include "commands/commands.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {
struct WindowEvent;
} // namespace tolva::shell
namespace tolva::host {
class DeepLinkHandler;
} // namespace tolva::host

namespace tolva::app {

inline constexpr std::chrono::milliseconds default_reveal_delay{6000};
// How long a launcher asked to end waits for its long operations to answer
// their cancel before it ends anyway: a download stops at its next check,
// which takes a moment, and a session that is ending waits no longer.
inline constexpr std::chrono::milliseconds termination_grace{3000};

// What the setup step needs besides the application handle.
struct SetupInputs {
  host::DeepLinkHandler &deep_links;
  // Builds the launcher state (the data root, the database); may fail.
  std::function<std::shared_ptr<app::Launcher>()> build_launcher;
  std::chrono::milliseconds reveal_delay = default_reveal_delay;
};

// On the UI thread, once: starts the reveal timer, builds and registers the
// launcher state, takes in the deep links present at start and subscribes to
// later ones. A failure of the launcher state comes out unchanged.
void setup(const commands::App &app, const SetupInputs &inputs);

// Shows "main" once, focuses it and closes "splash"; does nothing once done,
// or when "main" is missing or cannot be shown. UI thread.
void reveal_main_window(const commands::App &app);

// Posts the reveal to the UI thread after `delay`.
void reveal_main_window_later(const commands::App &app, std::chrono::milliseconds delay);

// A second start's arguments reached this copy: shows "splash" while it
// exists, else restores, shows and focuses "main". UI thread.
void on_second_instance(const commands::App &app, const std::vector<std::string> &args,
                        const std::string &cwd);

// The window-event handler: when "main" is asked to close and the settings
// say so, waits until a running game has been killed and has ended. The kill
// runs on a worker, so this never needs the UI thread while it blocks it.
void on_main_window_close(const commands::App &app, const shell::WindowEvent &event);

// A termination request (UI thread): `release_guard` lets the single-instance
// guard go first, so a start from then on becomes the running copy rather
// than handing its arguments to this one; then every long operation is
// cancelled through its token (one claimed later starts cancelled), and once
// all have answered, or `grace` has passed, the shell quits with status 0.
void on_termination_request(const commands::App &app, const std::function<void()> &release_guard,
                            std::chrono::milliseconds grace = termination_grace);

} // namespace tolva::app
