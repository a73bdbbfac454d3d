// The running game as a process: the per-instance launch lock, the two
// preparations in the instance folder (loader caches, the full-screen
// option), the start of Java with its output forwarded as "game:log" lines,
// the exit watch that reports "game:exit", and the two game commands.
#pragma once

#include "core/files.hpp"
#include "core/game_slot.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "failure_catalogue.hpp"
#include "install/folder_lock.hpp"
#include "install/output_lines.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva::launch {

inline constexpr std::string_view game_running_text = "a game is already running";

// Another open handle holds the instance's launch lock.
class LaunchLockBusy : public Failure {
public:
  LaunchLockBusy() : Failure(failures::game_already_running()) {}
};

// The open lock file; closing it (destroying the object) releases our hold.
// The game is handed the same open file, so the lock lasts as long as the
// game runs, also when the launcher that started it has died.
class LaunchLock {
public:
  explicit LaunchLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  void release() { fd_ = core::UniqueFd(); }
  int fd() const { return fd_.get(); }

private:
  core::UniqueFd fd_;
};

// The lock's place and name are the install's too: it refuses an instance
// whose game runs.
using install::launch_lock_folder;
using install::launch_lock_name;

// Takes the instance's lock without waiting. The folder is created 0700 and
// must be a real folder owned by this user; the file is opened without
// following a link and is inherited by no child but the game it is handed
// to. LaunchLockBusy when another handle (ours, another launcher's, or a
// running game's) holds it; the system's error otherwise.
LaunchLock acquire_launch_lock(const std::filesystem::path &instance_dir,
                               const std::filesystem::path &lock_folder);

// Removes ".fabric/processedMods" for "fabric" and ".quilt/processedMods" for
// "quilt" (exact names); nothing for other loaders. A missing folder is fine.
void clear_loader_caches(const std::filesystem::path &instance_dir,
                         const std::optional<std::string> &loader);

// Sets the first "fullscreen:" line of options.txt (appending one when there
// is none) and leaves every other line's bytes as they are; line ends become
// "\n" and the file ends with one. Written atomically ("writing {}").
void write_fullscreen_option(const std::filesystem::path &instance_dir, bool fullscreen);

// One running game over a child process of its own process group.
class ChildGame : public core::GameProcess {
public:
  explicit ChildGame(core::Process process) : process_(std::move(process)) {}
  void kill_and_wait() override;
  std::optional<int> try_exit_code() override;

private:
  core::Process process_;
};

// Lines of the game's output, from both streams, in the order they were read.
class GameOutput {
public:
  // The next line; nothing once both streams have ended and all lines are out.
  std::optional<std::string> next();
  // The next line when one is already waiting; nothing otherwise.
  std::optional<std::string> next_waiting();

  explicit GameOutput(install::LineReceiver receiver) : receiver_(std::move(receiver)) {}

private:
  install::LineReceiver receiver_;
};

// Kills a game whose tasks could not all start, and waits for it: left
// running it would hold the lock it inherited with nobody watching its exit.
// A failure is logged.
void stop_unwatched_game(ChildGame &child) noexcept;

struct SpawnedGame {
  std::shared_ptr<ChildGame> child;
  GameOutput output;
};

using Emit = std::function<void(const std::string &event, const Json &payload)>;
using TaskStarter = std::function<void(std::function<void()>)>;

// Starts Java in the instance folder (no shell, its own process group, both
// output streams piped, the pairs set over the inherited environment, the
// launch `lock` handed on so that the game holds it) and one reader task per
// stream, each line decoded lossily as UTF-8 and read as the player reads it
// (GameLogParser: log4j's XML events as plain lines, ANSI escapes removed);
// an over-long line is redacted of `secrets` before the readers cut it.
// With an `argument_folder` the arguments go to Java 9 and later as
// `java @file` (ArgumentFile, removed once Java has read it), so the token
// among them is on no command line.
// "the instance directory {} does not exist; install it before launching";
// "spawning {}" over the system's error.
SpawnedGame spawn_game_process(const std::filesystem::path &java,
                               const std::vector<std::string> &args,
                               const std::filesystem::path &instance_dir,
                               const std::vector<std::pair<std::string, std::string>> &env,
                               const TaskStarter &start_task,
                               const std::vector<std::string> &secrets = {},
                               const LaunchLock *lock = nullptr,
                               const std::optional<std::filesystem::path> &argument_folder = {});

// Emits "game:log" until the output ends, each with the lines that have come
// in meanwhile joined by "\n" (no line holds one), at most
// `max_lines_per_log_event` of them: one line as it comes while the game
// prints slowly, a few events where a burst of thousands would be thousands
// the page must take one by one. Games and mods print
// their arguments, so every line (the decoded text of a log4j event too) is
// redacted of the session's `secrets` (and of whatever else looks like a
// credential) before it reaches the page.
void forward_game_output(GameOutput output, const Emit &emit,
                         const std::vector<std::string> &secrets);
inline constexpr std::size_t max_lines_per_log_event = 500;

// Polls the slot every `interval`: once the game has ended (or the slot is
// empty, or the query fails) it empties the slot, runs `before_exit` (which
// waits for the game's last lines to be forwarded), emits "game:exit" with
// the exit code (-1 when there is none), releases the lock, then clears
// `active`.
void watch_game_exit(core::GameSlot &slot, std::atomic<bool> &active, LaunchLock lock,
                     const Emit &emit, std::chrono::milliseconds interval,
                     const std::function<void()> &before_exit = {});

// The watcher's pace: 500 ms unless a test configuration says otherwise.
std::chrono::milliseconds game_exit_poll_interval();

// Hands a started game to its tasks: the forwarder, the slot (a previous
// handle there is dropped), then the exit watcher, which from then on owns
// the lock and clears `active` at the end. The exit is told only after the
// forwarder has passed on the game's last line, or after a few seconds when
// something the game started still holds its output open.
void start_game_tasks(const std::shared_ptr<core::GameSlot> &slot, SpawnedGame game,
                      LaunchLock lock, Emit emit, const TaskStarter &start_task,
                      std::vector<std::string> secrets);

// Kills the slot's game and waits for it, then empties the slot; nothing when
// empty. "could not stop the game: {}" on failure (the child stays).
void stop_game(core::GameSlot &slot);

} // namespace tolva::launch
