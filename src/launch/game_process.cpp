/*
 * Runs a game as a child process and follows it from its start to its exit. Output goes from two
 * pipes through one reader task each into a shared line channel, which a forwarder drains into
 * "game:log" events. The child's handle sits in the slot, whose mutex keeps the exit watcher's
 * polling and a stop request apart. The launch lock is taken before the start, shared with the
 * child as an inherited descriptor, and given up by the watcher after "game:exit". Between the
 * spawn and the hand-over to the tasks, the caller has to stop the child if something fails.
 */
#include "launch/game_process.hpp"

#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "install/loader_kind.hpp"
#include "install/output_lines.hpp"
#include "launch/argument_file.hpp"
#include "launch/game_log.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolva::launch {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path &path) { return core::decode_utf8_lossy(path.native()); }

// Reads one of the game's streams to its end and sends its lines as the
// player reads them. Each stream has its own parser: log4j writes an event's
// lines to one stream, and the other may print in between.
void read_game_log(core::UniqueFd stream, const install::LineSender &sender,
                   const install::LineRedactor &redactor) {
  GameLogParser parser;
  // Gives false at the first line the channel does not take, which the reader gets as its
  // callback's result. An empty batch, as while an event is still coming in, counts as success.
  const auto send_all = [&sender](std::vector<std::string> lines) {
    for (std::string &line : lines) {
      if (!sender.send(std::move(line))) {
        return false;
      }
    }
    return true;
  };
  install::read_redacted_output_lines(
      std::move(stream), [&](std::string line) { return send_all(parser.feed(line)); }, redactor);
  // An event cut off by the end of the stream is still held by the parser; without this its lines
  // would be lost.
  send_all(parser.finish());
}

} // namespace

LaunchLock acquire_launch_lock(const fs::path &instance_dir, const fs::path &lock_folder) {
  ensure_private_folder(lock_folder);
  const auto path = lock_folder / launch_lock_name(instance_dir);
  // Never truncated and never written: the lock is the open handle.
  auto fd = core::open_nofollow(path, O_WRONLY | O_CREAT, 0600);
  // flock belongs to the open file, not to the process: a child that inherits the descriptor
  // shares this hold, while a second open of the same path competes with it even inside one
  // process. LOCK_NB turns a wait into EWOULDBLOCK, which is told apart from real errors below.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw LaunchLockBusy();
    }
    throw_errno();
  }
  return LaunchLock(std::move(fd));
}

void clear_loader_caches(const fs::path &instance_dir, const std::optional<std::string> &loader) {
  // No loader and a name that yields no kind both leave this empty; it then equals neither case
  // below and nothing is removed.
  const std::optional<install::LoaderKind> kind =
      loader ? install::parse_loader(*loader) : std::nullopt;
  if (kind == install::LoaderKind::fabric) {
    core::remove_tree_nofollow(instance_dir / ".fabric" / "processedMods");
  } else if (kind == install::LoaderKind::quilt) {
    core::remove_tree_nofollow(instance_dir / ".quilt" / "processedMods");
  }
}

void write_fullscreen_option(const fs::path &instance_dir, bool fullscreen) {
  const auto path = instance_dir / "options.txt";
  with_context(fmt::format("writing {}", path_text(path)), [&] {
    std::string text;
    std::error_code error;
    // Looks at the entry itself, so a link whose target is gone counts as present and goes to
    // read_file instead of passing for a missing file.
    if (fs::exists(fs::symlink_status(path, error))) {
      text = core::read_file(path);
    }
    // Lines are kept as bytes so options in any encoding survive.
    std::vector<std::string_view> lines = core::split_lines(text);
    // `lines` holds views into `text`, and after the replacement one into this string, so both
    // must stay alive and unchanged until `out` is built.
    const std::string replacement = fullscreen ? "fullscreen:true" : "fullscreen:false";
    bool replaced = false;
    for (auto &line : lines) {
      if (line.starts_with("fullscreen:")) {
        line = replacement;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      lines.push_back(replacement);
    }
    // The last line gets its "\n" too: "a:1\nfullscreen:false" becomes "a:1\nfullscreen:true\n"
    // when switched on. A file with the right value but no final line end therefore differs from
    // `text` and is written once.
    std::string out;
    for (const auto line : lines) {
      out.append(line);
      out.push_back('\n');
    }
    // The option is mostly as the last launch left it: then nothing is
    // written, and the launch does not wait for the file and its folder to
    // reach the disk.
    if (out == text) {
      return;
    }
    core::create_dirs(instance_dir);
    core::atomic_write(path, out);
  });
}

// Blocks until the child is collected. stop_game calls this with the slot's mutex held, so the
// exit watcher waits for as long.
void ChildGame::kill_and_wait() {
  // False only when it has been collected already: it has ended.
  process_.kill_group(SIGKILL);
  process_.wait();
}

// Empty means the child has not ended; an ended child without an exit code gives -1. Callers test
// for presence, since 0 is an ordinary code.
std::optional<int> ChildGame::try_exit_code() {
  const auto status = process_.try_wait();
  if (!status) {
    return std::nullopt;
  }
  return status->code_or(-1);
}

std::optional<std::string> GameOutput::next() { return receiver_.receive(); }

// A zero limit makes the timed receive a poll. An empty result does not tell a quiet game from an
// ended one; forward_game_output leaves that to next().
std::optional<std::string> GameOutput::next_waiting() {
  return receiver_.receive_for(std::chrono::milliseconds(0));
}

// Runs while another error is being handled, so a failed kill is only logged; an exception leaving
// a noexcept function would end the program.
void stop_unwatched_game(ChildGame &child) noexcept {
  try {
    child.kill_and_wait();
  } catch (const std::exception &) {
    core::logger("launch")->warn("could not stop a game nobody watches: {}",
                                 error_text(std::current_exception()));
  }
}

SpawnedGame spawn_game_process(const fs::path &java, const std::vector<std::string> &args,
                               const fs::path &instance_dir,
                               const std::vector<std::pair<std::string, std::string>> &env,
                               const TaskStarter &start_task,
                               const std::vector<std::string> &secrets, const LaunchLock *lock,
                               const std::optional<fs::path> &argument_folder) {
  std::error_code error;
  // Checked before the argument file is written and Java started, so a refusal leaves nothing to
  // clean up. A folder that cannot be queried is reported as missing too.
  if (!fs::is_directory(instance_dir, error)) {
    throw failures::launch_folder_missing(path_text(instance_dir));
  }
  core::ProcessOptions options;
  options.program = java.native();
  // By convention the first argument is the program itself; what Java is to read starts after it.
  options.args.push_back(java.native());
  std::optional<ArgumentFile> argument_file;
  if (argument_folder) {
    argument_file =
        with_context(fmt::format("writing the game's arguments in {}", path_text(*argument_folder)),
                     [&] { return ArgumentFile::write(*argument_folder, args); });
    options.args.push_back(argument_file->argument());
  } else {
    options.args.insert(options.args.end(), args.begin(), args.end());
  }
  options.cwd = instance_dir;
  options.extra_env = env;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  if (lock) {
    options.inherit_fds.push_back(lock->fd());
  }
  auto process = with_context(fmt::format("spawning {}", path_text(java)),
                              [&] { return core::Process::spawn(options); });
  // Opened now, while the child cannot have been collected yet.
  const auto ended =
      argument_file ? std::make_shared<core::UniqueFd>(core::open_pidfd(process.pid())) : nullptr;
  auto [sender, receiver] = install::make_line_channel();
  // Taken before `process` moves into ChildGame. std::function needs a copyable callable, so each
  // move-only descriptor sits behind a shared pointer; its reader moves it out, which means each
  // task may run only once.
  auto out = std::make_shared<core::UniqueFd>(process.take_stdout());
  auto err = std::make_shared<core::UniqueFd>(process.take_stderr());
  auto child = std::make_shared<ChildGame>(std::move(process));
  // Holds its own copy of the secrets, because the reader tasks go on after this call has
  // returned.
  const install::LineRedactor redactor = [secrets](std::string_view text) {
    return redact(text, secrets);
  };
  try {
    if (argument_file) {
      auto file = std::make_shared<ArgumentFile>(std::move(*argument_file));
      start_task([file, ended] { file->remove_once_read(*ended); });
    }
    start_task([out, sender, redactor] { read_game_log(std::move(*out), sender, redactor); });
    start_task([err, sender, redactor] { read_game_log(std::move(*err), sender, redactor); });
  } catch (...) {
    // Unread, the game would block on a full pipe, holding the lock it
    // inherited.
    stop_unwatched_game(*child);
    throw;
  }
  return SpawnedGame{std::move(child), GameOutput(std::move(receiver))};
}

void forward_game_output(GameOutput output, const Emit &emit,
                         const std::vector<std::string> &secrets) {
  for (;;) {
    auto line = output.next();
    if (!line) {
      return;
    }
    std::string lines = redact(*line, secrets);
    // The count starts at 1 for the line already taken, so 1200 short lines waiting at once become
    // events of 500, 500 and 200. The size is tested before a line is added, so an event can pass
    // max_output_line by its last line.
    for (std::size_t count = 1;
         count < max_lines_per_log_event && lines.size() < install::max_output_line; ++count) {
      auto waiting = output.next_waiting();
      if (!waiting) {
        break;
      }
      lines.push_back('\n');
      lines.append(redact(*waiting, secrets));
    }
    emit("game:log", Json(std::move(lines)));
  }
}

std::chrono::milliseconds game_exit_poll_interval() {
  return core::timeout("game_exit_poll", std::chrono::milliseconds(500));
}

void watch_game_exit(core::GameSlot &slot, std::atomic<bool> &active, LaunchLock lock,
                     const Emit &emit, std::chrono::milliseconds interval,
                     const std::function<void()> &before_exit) {
  int code = -1;
  while (true) {
    {
      // Held for one look and not during the sleep, so that stop_game can get in between two
      // polls.
      std::lock_guard guard(slot.mutex);
      // stop_game empties the slot itself, so a game ended that way leaves the loop here and is
      // reported with -1.
      if (!slot.process) {
        break;
      }
      std::optional<int> exited;
      try {
        exited = slot.process->try_exit_code();
      } catch (const std::exception &) {
        exited = -1; // an unanswerable query counts as an end without a code
      }
      if (exited) {
        code = *exited;
        slot.process.reset();
        break;
      }
    }
    std::this_thread::sleep_for(interval);
  }
  if (before_exit) {
    before_exit();
  }
  emit("game:exit", Json(code));
  // The lock goes before the flag: a new launch claims the flag first and takes the lock later, so
  // once it has the flag this handle no longer stands in its way.
  lock.release();
  active.store(false);
}

namespace {

// Set once the forwarder has passed on the game's last line.
class OutputDrained {
public:
  void finish() {
    {
      // Setting the flag under the mutex keeps a waiter from missing it between its test and its
      // sleep.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a wait begun after finish() returns at once.
    // Running out of time is not reported; the caller goes on either way.
    changed_.wait_for(lock, limit, [&] { return done_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// How long an ended game's output may stay open: a process the game started
// can keep it open for as long as it runs.
constexpr std::chrono::seconds output_drain_limit{5};

} // namespace

void start_game_tasks(const std::shared_ptr<core::GameSlot> &slot, SpawnedGame game,
                      LaunchLock lock, Emit emit, const TaskStarter &start_task,
                      std::vector<std::string> secrets) {
  auto output = std::make_shared<GameOutput>(std::move(game.output));
  auto drained = std::make_shared<OutputDrained>();
  start_task([output, emit, drained, secrets = std::move(secrets)] {
    // Its destructor marks the output as drained on every way out, also when `emit` throws;
    // otherwise the watcher would wait the full five seconds for lines that never come.
    struct Finish {
      OutputDrained &drained;
      ~Finish() { drained.finish(); }
    } finish{*drained};
    forward_game_output(std::move(*output), emit, secrets);
  });
  {
    // The slot is filled before the watcher starts, because the watcher takes an empty slot for an
    // ended game and would report -1 at once.
    std::lock_guard guard(slot->mutex);
    slot->process = std::move(game.child);
  }
  auto held = std::make_shared<LaunchLock>(std::move(lock));
  start_task([slot, held, emit, drained] {
    watch_game_exit(*slot, slot->active, std::move(*held), emit, game_exit_poll_interval(),
                    [&drained] { drained->wait_for(output_drain_limit); });
  });
}

void stop_game(core::GameSlot &slot) {
  // Held through the kill and the wait, so the watcher next finds the slot empty. It then emits
  // "game:exit" and clears the flag, which is why neither is done here.
  std::lock_guard guard(slot.mutex);
  if (!slot.process) {
    return;
  }
  try {
    slot.process->kill_and_wait();
  } catch (const std::exception &e) {
    throw failures::game_stop_failed(e.what());
  }
  slot.process.reset();
}

} // namespace tolva::launch
