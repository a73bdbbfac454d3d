// The `Startup` managed state: set once, when the main window has been
// revealed; never cleared.
#pragma once

#include <atomic>
#include <functional>

namespace tolva::app {

struct Startup {
  std::atomic<bool> revealed{false};
  // Called on the UI thread once the main window has been revealed (the
  // smoke start watches for it); set before the shell runs.
  std::function<void()> on_revealed;
};

} // namespace tolva::app
