#include "app/smoke.hpp"

#include "app/startup_state.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tolva::app {

bool smoke_run_requested() {
  const char *value = std::getenv("TOLVA_SMOKE");
  return value && std::string_view(value) == "1";
}

void SmokeWatch::page_called(const std::string &name) {
  if (!first_call_) {
    first_call_ = name;
  }
  if (window_shown()) {
    finish("the main page called the bridge (" + name + ") with its window shown");
  }
}

void SmokeWatch::window_revealed() {
  if (first_call_ && window_shown()) {
    finish("the main window was shown after its page called the bridge (" + *first_call_ + ")");
  }
}

bool SmokeWatch::window_shown() const {
  // Revealed by the start-up's own reveal (the splash closed) and shown by
  // the shell: a window that a failed reveal left hidden does not count.
  return app_.states.find<Startup>()->revealed.load() && app_.shell.is_visible(shell::main_window);
}

void SmokeWatch::finish(const std::string &how) {
  if (done_) {
    return;
  }
  done_ = true;
  std::printf("tolva smoke: %s\n", how.c_str());
  std::fflush(stdout);
  app_.shell.post([&shell = app_.shell] { shell.quit(0); });
}

} // namespace tolva::app
