#include "core/game_slot.hpp"

namespace tolva::core {

void stop_running_game(GameSlot &slot) noexcept {
  try {
    std::lock_guard lock(slot.mutex);
    if (slot.process) {
      slot.process->kill_and_wait();
    }
  } catch (...) {
    // The close goes ahead whatever happened to the game.
  }
}

} // namespace tolva::core
