// The slot that holds the running game's child process, or nothing.
#pragma once

#include <memory>
#include <mutex>

namespace tolva::launch {

// The running game as the rest of the program sees it; the launch module
// provides the implementation.
class GameProcess {
public:
  virtual ~GameProcess() = default;
  // Kills the game (its whole process group) and waits until it has ended.
  virtual void kill_and_wait() = 0;
};

struct GameSlot {
  std::mutex mutex;
  std::shared_ptr<GameProcess> process;
};

// Waits for the slot's lock; when a game is held there, kills it and waits
// until it has ended. Every failure is ignored. Blocks the calling thread.
void stop_running_game(GameSlot &slot) noexcept;

} // namespace tolva::launch
