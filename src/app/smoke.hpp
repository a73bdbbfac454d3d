// The smoke start (TOLVA_SMOKE=1): the program ends with status 0 once its
// main window is shown and that window's page has called the bridge, which
// shows that the build starts, loads its shell, runs its page and reveals
// its window. The README's run command is checked this way.
#pragma once

#include "commands/commands.hpp"

#include <optional>
#include <string>

namespace tolva::app {

// True when TOLVA_SMOKE is "1".
bool smoke_run_requested();

// One smoke start. A call the page makes while the splash still covers the
// hidden main window proves nothing of the window: the start ends at the
// first call from the main page made once the window has been revealed, or
// at the reveal itself when the page called before it. A page that calls
// but whose window is never revealed runs on until the caller's limit.
// Both on the UI thread.
class SmokeWatch {
public:
  explicit SmokeWatch(const commands::App &app) : app_(app) {}

  // A request of the main page, named `name`, was handled.
  void page_called(const std::string &name);
  // The main window has been revealed.
  void window_revealed();

private:
  bool window_shown() const;
  void finish(const std::string &how);

  const commands::App &app_;
  std::optional<std::string> first_call_;
  bool done_ = false;
};

} // namespace tolva::app
