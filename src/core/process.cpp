#include "core/process.hpp"

#include "core/error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tolva::core {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw_errno();
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string env_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

std::vector<std::string> build_env(const ProcessOptions &options) {
  std::vector<std::string> env;
  if (!options.clear_env) {
    for (char **entry = environ; entry && *entry; ++entry) {
      env.emplace_back(*entry);
    }
  }
  const auto drop = [&](const std::string &name) {
    std::erase_if(env, [&](const std::string &entry) { return env_name(entry) == name; });
  };
  for (const auto &name : options.remove_env) {
    drop(name);
  }
  for (const auto &[name, value] : options.extra_env) {
    drop(name);
    env.push_back(name + "=" + value);
  }
  return env;
}

void check_no_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    fail("{} holds a NUL byte", what);
  }
}

ExitStatus status_from(const siginfo_t &info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Writes as much as the pipe takes now. A child that closed its stdin must
// not kill us with SIGPIPE: the signal is blocked around the write and a
// SIGPIPE that the write raised is taken back.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t put = ::write(fd, bytes.data(), bytes.size());
  const int err = errno;
  if (put < 0 && err == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return put;
}

int poll_timeout_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    return -1;
  }
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  // Rounded up, so a sub-millisecond rest does not spin.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Moves input into `in` and drains `out` and `err` until both end. Returns
// false when the deadline came first (the pipes are left as they are).
bool pump(UniqueFd &in, std::string_view input, UniqueFd &out, UniqueFd &err, std::string &out_text,
          std::string &err_text, std::optional<Clock::time_point> deadline) {
  if (in && input.empty()) {
    in.reset();
  }
  if (in) {
    const int flags = ::fcntl(in.get(), F_GETFL);
    ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK);
  }
  char buffer[1 << 16];
  while (in || out || err) {
    pollfd fds[3];
    nfds_t count = 0;
    UniqueFd *owners[3];
    std::string *sinks[3];
    if (in) {
      fds[count] = {in.get(), POLLOUT, 0};
      owners[count] = &in;
      sinks[count++] = nullptr;
    }
    if (out) {
      fds[count] = {out.get(), POLLIN, 0};
      owners[count] = &out;
      sinks[count++] = &out_text;
    }
    if (err) {
      fds[count] = {err.get(), POLLIN, 0};
      owners[count] = &err;
      sinks[count++] = &err_text;
    }
    const int ready = ::poll(fds, count, poll_timeout_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno();
    }
    if (ready == 0) {
      if (deadline && Clock::now() >= *deadline) {
        return false;
      }
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (!sinks[i]) {
        const ssize_t put = write_without_sigpipe(fds[i].fd, input);
        if (put >= 0) {
          input.remove_prefix(static_cast<std::size_t>(put));
          if (input.empty()) {
            owners[i]->reset();
          }
        } else if (errno != EINTR && errno != EAGAIN) {
          // EPIPE: the child wants no more input, which is its business.
          owners[i]->reset();
        }
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  return true;
}

// Collects the children whose handle went while they still ran, so that
// none stays a zombie: one thread waits on their pidfds and a wake counter.
// It is stopped and joined when the process's static objects go; a process
// that ends with _Exit leaves what is left to init.
class Reaper {
public:
  static Reaper &instance() {
    static Reaper reaper;
    return reaper;
  }

  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Takes over `pid`; nothing else waits for it any more.
  void adopt(pid_t pid, UniqueFd pidfd) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !wake_) {
      return; // left to the end of the process
    }
    children_.push_back({pid, std::move(pidfd)});
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { loop(); });
      } catch (const std::exception &) {
        children_.pop_back(); // no thread to spare: a zombie until we exit
        return;
      }
    }
    wake();
  }

private:
  struct Child {
    pid_t pid;
    UniqueFd pidfd;
  };

  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(wake_.get(), &one, sizeof one);
  }

  void loop() {
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          return;
        }
        std::erase_if(children_, [](const Child &child) {
          siginfo_t info{};
          int rc;
          while ((rc = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG)) !=
                     0 &&
                 errno == EINTR) {
          }
          return rc != 0 || info.si_pid != 0; // collected, or not ours to wait for
        });
        // Only this thread removes a child, so the descriptors stay open
        // while it polls them unlocked.
        for (const auto &child : children_) {
          if (child.pidfd) {
            fds.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
          } else {
            timeout = 100; // without pidfd nothing tells of the end
          }
        }
      }
      if (::poll(fds.data(), fds.size(), timeout) > 0 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake_.get(), &count, sizeof count);
      }
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::vector<Child> children_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by definition. Missing before Linux 5.3: wait_for falls
  // back to polling then.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

std::string ExitStatus::describe() const {
  if (code) {
    return fmt::format("exit code {}", *code);
  }
  if (signal) {
    return fmt::format("signal {}", *signal);
  }
  return "unknown exit";
}

struct Process::State {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;
  // Guards collecting the child: once `status` is set the id is free for
  // the system to reuse, so nothing may signal it any more.
  std::mutex mutex;
  std::optional<ExitStatus> status;
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process &&) noexcept = default;
Process &Process::operator=(Process &&) noexcept = default;

Process::~Process() {
  if (!state_) {
    return;
  }
  state_->in.reset();
  state_->out.reset();
  state_->err.reset();
  try {
    if (try_wait()) {
      return;
    }
  } catch (const std::exception &) {
    return;
  }
  Reaper::instance().adopt(state_->pid, std::move(state_->pidfd));
}

Process Process::spawn(const ProcessOptions &options) {
  check_no_nul(options.program, "the program name");
  std::vector<std::string> args = options.args;
  if (args.empty()) {
    args.push_back(options.program);
  }
  for (const auto &arg : args) {
    check_no_nul(arg, "an argument");
  }
  for (const auto &[name, value] : options.extra_env) {
    check_no_nul(name, "an environment name");
    check_no_nul(value, "an environment value");
  }
  if (options.cwd) {
    check_no_nul(options.cwd->native(), "the working folder");
  }
  const std::vector<std::string> env = build_env(options);
  std::vector<char *> argv;
  for (auto &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (const auto &entry : env) {
    envp.push_back(const_cast<char *>(entry.c_str()));
  }
  envp.push_back(nullptr);

  auto state = std::make_unique<State>();
  Pipe in, out, err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t *actions;
    posix_spawnattr_t *attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&actions, &attr};

  const auto check = [](int rc) {
    if (rc != 0) {
      throw_errno(rc);
    }
  };
  if (options.pipe_stdin) {
    in = make_pipe();
    check(posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO));
  } else if (options.null_stdin) {
    check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  if (options.pipe_stdout) {
    out = make_pipe();
    check(posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO));
  }
  if (options.pipe_stderr) {
    err = make_pipe();
    check(posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO));
  }
  // Each handed-on descriptor is first copied above the numbers it is given
  // at, so that placing one never overwrites another still to be placed; the
  // copies are ours and close-on-exec, and go when the spawn is done.
  const int first_inherited = STDERR_FILENO + 1;
  const int inherited_end = first_inherited + static_cast<int>(options.inherit_fds.size());
  std::vector<UniqueFd> handed;
  for (std::size_t i = 0; i < options.inherit_fds.size(); ++i) {
    UniqueFd copy(::fcntl(options.inherit_fds[i], F_DUPFD_CLOEXEC, inherited_end));
    if (!copy) {
      throw_errno();
    }
    // dup2 onto another number clears close-on-exec for the child's copy.
    check(posix_spawn_file_actions_adddup2(&actions, copy.get(),
                                           first_inherited + static_cast<int>(i)));
    handed.push_back(std::move(copy));
  }
  // Ours are all close-on-exec already; this also covers descriptors that a
  // library opened without the flag.
  check(posix_spawn_file_actions_addclosefrom_np(&actions, inherited_end));
  if (options.cwd) {
    check(posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str()));
  }

  check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF));
  check(posix_spawnattr_setpgroup(&attr, 0));
  sigset_t none;
  sigemptyset(&none);
  check(posix_spawnattr_setsigmask(&attr, &none));
  // A launcher that ignores SIGPIPE must not pass that on.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  check(posix_spawnattr_setsigdefault(&attr, &defaults));

  pid_t pid = -1;
  check(posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data()));
  state->pid = pid;
  state->pidfd = open_pidfd(pid);
  state->in = std::move(in.write);
  state->out = std::move(out.read);
  state->err = std::move(err.read);
  // The child's ends close here, so our reads see the end when it exits.
  return Process(std::move(state));
}

pid_t Process::pid() const { return state_->pid; }
int Process::stdin_fd() const { return state_->in.get(); }
int Process::stdout_fd() const { return state_->out.get(); }
int Process::stderr_fd() const { return state_->err.get(); }
UniqueFd Process::take_stdin() { return std::move(state_->in); }
UniqueFd Process::take_stdout() { return std::move(state_->out); }
UniqueFd Process::take_stderr() { return std::move(state_->err); }
void Process::close_stdin() { state_->in.reset(); }

ProcessOutput Process::read_all(std::string_view input) {
  ProcessOutput output;
  pump(state_->in, input, state_->out, state_->err, output.out, output.err, std::nullopt);
  return output;
}

std::optional<ExitStatus> Process::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) {
    return state_->status;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) {
      throw_errno();
    }
  }
  if (info.si_pid == 0) {
    return std::nullopt;
  }
  state_->status = status_from(info);
  return state_->status;
}

ExitStatus Process::wait() {
  for (;;) {
    if (auto status = try_wait()) {
      return *status;
    }
    // Waits for the end without collecting it, so the collection stays
    // under the lock in try_wait.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 &&
        errno != EINTR) {
      const int err = errno;
      std::lock_guard lock(state_->mutex);
      if (const std::optional<ExitStatus> status = state_->status) {
        return *status; // another thread collected it meanwhile
      }
      throw_errno(err);
    }
  }
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto status = try_wait()) {
      return status;
    }
    const int left = poll_timeout_ms(deadline);
    if (left == 0) {
      return std::nullopt;
    }
    // The pidfd lives as long as the state, so no lock is needed to use it.
    const int pidfd = state_->pidfd.get();
    if (pidfd >= 0) {
      // Readable once the child has ended.
      pollfd fd{pidfd, POLLIN, 0};
      ::poll(&fd, 1, left);
    } else {
      // Without pidfd there is nothing to block on with a time limit.
      std::this_thread::sleep_for(
          std::min(std::chrono::milliseconds(5), std::chrono::milliseconds(left)));
    }
  }
}

bool Process::kill_group(int signal) {
  std::lock_guard lock(state_->mutex);
  if (state_->status) {
    return false;
  }
  if (::killpg(state_->pid, signal) != 0) {
    if (errno == ESRCH) {
      return false;
    }
    throw_errno();
  }
  return true;
}

ExitStatus Process::terminate_then_kill(std::chrono::milliseconds grace) {
  kill_group(SIGTERM);
  if (auto status = wait_for(grace)) {
    return *status;
  }
  kill_group(SIGKILL);
  return wait();
}

RunResult run_capture(const ProcessOptions &options,
                      std::optional<std::chrono::milliseconds> timeout, std::string_view input) {
  ProcessOptions capture = options;
  capture.pipe_stdout = true;
  capture.pipe_stderr = true;
  const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  Process child = Process::spawn(capture);
  RunResult result;
  UniqueFd in = child.take_stdin();
  UniqueFd out = child.take_stdout();
  UniqueFd err = child.take_stderr();
  if (!pump(in, input, out, err, result.out, result.err, deadline)) {
    result.timed_out = true;
    child.kill_group(SIGKILL);
    in.reset();
    // The group is gone, so the pipes end at once unless something escaped
    // the group and holds them; that is given a short bound, not forever.
    pump(in, {}, out, err, result.out, result.err, Clock::now() + std::chrono::milliseconds(500));
  }
  if (!result.timed_out && deadline) {
    // The pipes ended (the child closed them) but it may still run.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (!child.wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      result.timed_out = true;
      child.kill_group(SIGKILL);
    }
  }
  result.status = child.wait();
  return result;
}

} // namespace tolva::core
