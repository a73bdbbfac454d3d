#include "app/startup.hpp"

#include "app/launcher.hpp"
#include "app/states.hpp"
#include "core/game_slot.hpp"
#include "core/operations.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "host/deep_link.hpp"
#include "instances/leftovers.hpp"
#include "servers/share_links/intake.hpp"
#include "shell/shell.hpp"
#include "store/settings.hpp"

namespace tolva::app {

namespace {

template <typename F> void ignoring_failure(F &&f) {
  try {
    f();
  } catch (...) {
    // Showing, raising and closing windows are requests the desktop may
    // decline; the window stays as it was and start-up goes on.
  }
}

} // namespace

void setup(const commands::App &app, const SetupInputs &inputs) {
  reveal_main_window_later(app, inputs.reveal_delay);
  auto launcher = inputs.build_launcher();
  app::manage_launcher(app.states, launcher);
  // What modpack installs of an earlier run left when it ended half-way;
  // file-tree work, so off the UI thread.
  app.runtime.spawn(
      [store = launcher->store] { instances::remove_all_unfinished_staging(store->root); });
  for (const auto &url : inputs.deep_links.current()) {
    servers::share_links::intake_share_link(app, url);
  }
  inputs.deep_links.listen(
      [&app](const std::string &payload) { servers::share_links::emit_share_link(app, payload); });
}

void reveal_main_window(const commands::App &app) {
  auto &shell = app.shell;
  if (app.states.find<Startup>()->revealed.load() || !shell.exists(shell::main_window)) {
    return;
  }
  try {
    shell.show(shell::main_window);
  } catch (...) {
    return;
  }
  auto startup = app.states.find<Startup>();
  startup->revealed.store(true);
  ignoring_failure([&] { shell.focus(shell::main_window); });
  if (shell.exists(shell::splash_window)) {
    ignoring_failure([&] { shell.close(shell::splash_window); });
  }
  if (startup->on_revealed) {
    startup->on_revealed();
  }
}

void reveal_main_window_later(const commands::App &app, std::chrono::milliseconds delay) {
  app.runtime.run_after(delay, [&app] {
    // A loop that has ended takes nothing more; that is not a failure here.
    app.shell.post([&app] { reveal_main_window(app); });
  });
}

void on_second_instance(const commands::App &app, const std::vector<std::string> &,
                        const std::string &) {
  auto &shell = app.shell;
  if (shell.exists(shell::splash_window)) {
    ignoring_failure([&] { shell.show(shell::splash_window); });
    return;
  }
  if (shell.exists(shell::main_window)) {
    ignoring_failure([&] { shell.unminimize(shell::main_window); });
    ignoring_failure([&] { shell.show(shell::main_window); });
    ignoring_failure([&] { shell.focus(shell::main_window); });
  }
}

void on_main_window_close(const commands::App &app, const shell::WindowEvent &event) {
  if (event.label != shell::main_window || event.kind != shell::WindowEventKind::CloseRequested) {
    return;
  }
  auto launcher = app.states.find<app::Launcher>();
  if (!launcher || !store::load_settings(launcher->store->settings_path()).closeGameOnExit) {
    return;
  }
  // The kill and the wait run on a worker; the UI thread only waits.
  auto stopped = app.runtime.spawn_future([launcher] { core::stop_running_game(launcher->game); });
  stopped.wait();
}

void on_termination_request(const commands::App &app, const std::function<void()> &release_guard,
                            std::chrono::milliseconds grace) {
  release_guard();
  auto installs = app.states.find<core::InstallOperations>();
  auto reviews = app.states.find<core::ReviewOperations>();
  if (!installs || !reviews) {
    app.shell.quit(0); // before set-up: nothing runs yet
    return;
  }
  installs->cancel_all_for_good();
  reviews->cancel_all_for_good();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  app.runtime.spawn([&shell = app.shell, installs, reviews, deadline] {
    installs->wait_until_none_run(deadline);
    reviews->wait_until_none_run(deadline);
    shell.quit(0);
  });
}

} // namespace tolva::app
