// Child processes started with posix_spawn: an argument vector and never a
// shell, a process group of their own (so a stop reaches everything they
// started), and no descriptor of ours leaked into them.
#pragma once

#include "core/files.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tolva::core {

struct ProcessOptions {
  // A name without a slash is looked up on the PATH of this process (not on
  // a PATH given in extra_env).
  std::string program;
  // The argument vector, argv[0] included; empty means {program}.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Set in list order over the inherited environment; a later pair with the
  // same name wins.
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::vector<std::string> remove_env;
  // Start from an empty environment instead of this process's.
  bool clear_env = false;
  // Each stream is inherited unless piped; stdin can read /dev/null instead.
  bool pipe_stdin = false;
  bool null_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Descriptors the child is given on purpose, as descriptors 3, 4, … in
  // list order (the same open files, so a lock on one is the child's too).
  // Every other descriptor of ours stays closed in the child.
  std::vector<int> inherit_fds;
};

struct ExitStatus {
  // Exactly one is set: the exit code of a normal end, or the signal that
  // ended the process.
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
  int code_or(int fallback) const { return code ? *code : fallback; }
  // "exit code 3", "signal 9".
  std::string describe() const;
  bool operator==(const ExitStatus &) const = default;
};

struct ProcessOutput {
  std::string out;
  std::string err;
};

class Process {
public:
  // Starts the child; a failure (no such program, a missing working folder)
  // throws OsError with the OS's message and nothing else, so the caller
  // adds what it was starting.
  static Process spawn(const ProcessOptions &options);

  Process(Process &&) noexcept;
  Process &operator=(Process &&) noexcept;
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  // Closes our pipe ends but never kills the child; a child still running is
  // collected in the background when it ends, so it leaves no zombie.
  ~Process();

  pid_t pid() const;

  // Our ends of the pipes (-1 when not piped or already taken). A reader on
  // another thread takes its end so that it owns it.
  int stdin_fd() const;
  int stdout_fd() const;
  int stderr_fd() const;
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();
  void close_stdin();

  // Feeds `input` to a piped stdin (then closes it) while reading stdout and
  // stderr to their end, whichever the child writes first. Consumes the pipes.
  ProcessOutput read_all(std::string_view input = {});

  // Blocks until the child ends and collects it. Safe to call from several
  // threads, and together with the calls below.
  ExitStatus wait();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  std::optional<ExitStatus> try_wait();

  // Signals the whole process group. False when the child has already been
  // collected (its id may belong to someone else by then), so nothing is sent.
  bool kill_group(int signal = SIGKILL);
  // SIGTERM to the group, then SIGKILL when it has not ended within `grace`;
  // returns how it ended.
  ExitStatus terminate_then_kill(std::chrono::milliseconds grace);

private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A descriptor that becomes readable once process `pid` has ended (a pidfd,
// close-on-exec); none before Linux 5.3. Open it while the child has not been
// collected, so the id still names it.
UniqueFd open_pidfd(pid_t pid);

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
  // The time limit was reached and the group was killed.
  bool timed_out = false;
};

// Runs to the end with stdout and stderr captured (whatever the options say
// about them), feeding `input` when stdin is piped. With a time limit the
// group is killed when it is reached and `timed_out` says so.
RunResult run_capture(const ProcessOptions &options,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                      std::string_view input = {});

} // namespace tolva::core
