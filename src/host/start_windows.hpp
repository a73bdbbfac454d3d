// The first steps of a shell's `run`, the same for every shell: the start-up
// windows, then the setup hook. Header-only because the desktop shell is a
// library of its own and takes no launcher function it is not handed.
#pragma once

#include "shell/shell.hpp"

#include <exception>
#include <vector>

namespace tolva::host {

// Creates each of `windows` with `create`, then runs the setup hook of
// `hooks`; a failing hook leaves as shell::SetupFailed over its cause, once
// `undo` has taken back what the shell started.
template <typename Create, typename Undo>
void create_windows_and_set_up(const shell::Hooks &hooks,
                               const std::vector<shell::WindowConfig> &windows, Create &&create,
                               Undo &&undo) {
  for (const auto &config : windows) {
    create(config);
  }
  if (hooks.setup) {
    try {
      hooks.setup();
    } catch (...) {
      undo();
      std::throw_with_nested(shell::SetupFailed());
    }
  }
}

} // namespace tolva::host
