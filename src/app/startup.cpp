#include "app/startup.hpp"

#include "app/launcher.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "launch/game_slot.hpp"
#include "servers/share_links/intake.hpp"
#include "shell/deep_link.hpp"
#include "store/settings.hpp"

namespace tolva::startup {

namespace {

template <typename F> void ignoring_failure(F &&f) {
  try {
    f();
  } catch (...) {
  }
}

} // namespace

std::optional<std::string> share_link_from_deep_link(std::string_view text) {
  std::string_view trimmed = core::trim_view(text);
  std::size_t separator = trimmed.find("://");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  if (!core::iequals_ascii(trimmed.substr(0, separator), "tolva")) {
    return std::nullopt;
  }
  std::string_view rest = trimmed.substr(separator + 3);
  if (rest.size() < 2 || (rest[0] != 'j' && rest[0] != 'i') || rest[1] != '/') {
    return std::nullopt;
  }
  std::string_view code = rest.substr(2);
  for (char refused : {'/', '?', '#'}) {
    if (code.find(refused) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (!servers::is_share_code(code)) {
    return std::nullopt;
  }
  return "tolva://" + std::string(1, rest[0]) + "/" + std::string(code);
}

void setup(const commands::App &app, const SetupInputs &inputs) {
  reveal_main_window_later(app, inputs.reveal_delay);
  app.states.manage_launcher(inputs.build_launcher());
  for (const auto &url : inputs.deep_links.current()) {
    servers::intake_share_link(app, url);
  }
  inputs.deep_links.listen(
      [&app](const std::string &payload) { servers::emit_share_link(app, payload); });
}

void reveal_main_window(const commands::App &app) {
  auto &shell = app.shell;
  if (app.states.startup.revealed.load() || !shell.exists(shell::main_window)) {
    return;
  }
  try {
    shell.show(shell::main_window);
  } catch (...) {
    return;
  }
  app.states.startup.revealed.store(true);
  ignoring_failure([&] { shell.focus(shell::main_window); });
  if (shell.exists(shell::splash_window)) {
    ignoring_failure([&] { shell.close(shell::splash_window); });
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
  auto launcher = app.states.launcher();
  if (!launcher || !store::load_settings(launcher->store->settings_path()).closeGameOnExit) {
    return;
  }
  // The kill and the wait run on a worker; the UI thread only waits.
  auto stopped =
      app.runtime.spawn_future([launcher] { launch::stop_running_game(launcher->game); });
  stopped.wait();
}

} // namespace tolva::startup
