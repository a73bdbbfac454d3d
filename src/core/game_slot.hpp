// The slot that holds the running game's child process, or nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tolva::core {

// The running game as the rest of the program sees it; the launch module
// provides the implementation.
class GameProcess {
public:
  virtual ~GameProcess() = default;
  // Kills the game (its whole process group) and waits until it has ended.
  virtual void kill_and_wait() = 0;
  // Asks without waiting: nothing while it runs, else its exit code (-1 when
  // it ended without one, by a signal). Throws when the query fails. A game
  // that cannot tell is taken to be running.
  virtual std::optional<int> try_exit_code() { return std::nullopt; }
};

struct GameSlot {
  std::atomic<bool> active{false}; // a game is running or being launched
  std::mutex mutex;
  std::shared_ptr<GameProcess> process;
};

// Waits for the slot's lock; when a game is held there, kills it and waits
// until it has ended. Every failure is ignored. Blocks the calling thread.
void stop_running_game(GameSlot &slot) noexcept;

} // namespace tolva::core
