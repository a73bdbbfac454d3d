// The `Startup` managed state: set once, when the main window has been
// revealed; never cleared.
#pragma once

#include <atomic>

namespace tolva::app {

struct Startup {
  std::atomic<bool> revealed{false};
};

} // namespace tolva::app
