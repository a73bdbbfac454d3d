#include "support/xvfb.hpp"

#include "support/waits.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace tolva::test {

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

core::RunResult run_tool(const std::string &display, std::vector<std::string> args) {
  core::ProcessOptions options;
  options.program = args[0];
  options.args = std::move(args);
  options.null_stdin = true;
  options.extra_env = {{"DISPLAY", display}};
  // Bounded: these tools answer at once from a local server.
  return core::run_capture(options, wait_limit(20s));
}

} // namespace

// The shell a tied daemon runs under: the daemon in the background (its
// standard input is then /dev/null), the shell reading ours; when that pipe
// closes, whoever closed it, the daemon is ended and waited for.
constexpr const char *tie_script = R"sh("$@" &
daemon=$!
read -r _ || :
kill "$daemon" 2>/dev/null
wait "$daemon"
)sh";

TiedDaemon::TiedDaemon(core::Process process)
    : process_(std::move(process)), tie_(process_->take_stdin()), out_(process_->take_stdout()),
      err_(process_->take_stderr()) {}

TiedDaemon::~TiedDaemon() {
  if (process_) {
    tie_.reset();
    // The shell ends the daemon once the pipe is closed; the group is
    // signalled too, should the shell itself hang.
    process_->terminate_then_kill(wait_limit(5s));
  }
}

std::unique_ptr<TiedDaemon> TiedDaemon::start(std::vector<std::string> args) {
  core::ProcessOptions options;
  options.program = "sh";
  options.args = {"sh", "-c", tie_script, "tolva-tied-daemon"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  return std::unique_ptr<TiedDaemon>(new TiedDaemon(core::Process::spawn(options)));
}

std::optional<std::string> TiedDaemon::first_line(std::chrono::milliseconds limit,
                                                  std::string &why) {
  const auto scaled = wait_limit(limit);
  const auto deadline = std::chrono::steady_clock::now() + scaled;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      why = "still waiting for its first line after " + std::to_string(scaled.count()) + " ms";
      return std::nullopt;
    }
    pollfd p{out_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    char buffer[256];
    ssize_t n = ready > 0 ? ::read(out_.get(), buffer, sizeof buffer) : 0;
    if (ready > 0 && n <= 0) {
      why = "it ended before it printed a line";
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  text.resize(text.find('\n'));
  return text;
}

void TiedDaemon::keep_until_exit() {
  // The pipe's end stays open until this process ends (close-on-exec, so no
  // child holds it), and with it the daemon.
  (void)tie_.release();
  (void)out_.release();
  (void)err_.release();
  process_.reset();
}

std::unique_ptr<Xvfb> Xvfb::start(std::string &why) {
  if (!on_path("Xvfb")) {
    why = "Xvfb is not installed (scripts/setup installs the package xvfb)";
    return nullptr;
  }
  // -displayfd picks a free display and writes its number to our pipe.
  auto daemon = TiedDaemon::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
  std::string failed;
  auto number = daemon->first_line(5s, failed);
  if (!number) {
    why = "Xvfb did not report its display: " + failed;
    return nullptr;
  }
  return std::unique_ptr<Xvfb>(new Xvfb(std::move(daemon), ":" + *number));
}

std::unique_ptr<SessionBus> SessionBus::start(std::string &why) {
  if (!on_path("dbus-daemon")) {
    why = "dbus-daemon is not installed (scripts/setup installs the package dbus-x11)";
    return nullptr;
  }
  // No service folders: a name asked for is not started, so neither the
  // accessibility bus nor a settings daemon comes up. The daemon removes its
  // socket in /tmp when it is ended.
  static constexpr std::string_view config = R"xml(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";
  std::string file = (std::filesystem::temp_directory_path() / "tolva-bus-XXXXXX").string();
  int fd = ::mkstemp(file.data());
  if (fd < 0) {
    why = "cannot write the bus's configuration";
    return nullptr;
  }
  bool written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
  ::close(fd);
  auto daemon = TiedDaemon::start(
      {"dbus-daemon", "--config-file=" + file, "--nofork", "--nopidfile", "--print-address=1"});
  std::string failed;
  auto address = written ? daemon->first_line(5s, failed) : std::nullopt;
  // The daemon has read its configuration once it prints its address.
  std::filesystem::remove(file);
  if (!address) {
    why = "dbus-daemon did not report its address: " + failed;
    return nullptr;
  }
  return std::unique_ptr<SessionBus>(new SessionBus(std::move(daemon), *address));
}

std::vector<std::pair<std::string, std::string>> DesktopSession::env() const {
  return {{"DISPLAY", display},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"},
          {"GSETTINGS_BACKEND", "memory"}};
}

const DesktopSession *desktop_session(std::string &why) {
  static std::string reason;
  static const DesktopSession *session = []() -> const DesktopSession * {
    auto server = Xvfb::start(reason);
    if (!server) {
      return nullptr;
    }
    auto bus = SessionBus::start(reason);
    if (!bus) {
      return nullptr;
    }
    auto *made = new DesktopSession{server->display(), bus->address()};
    server->keep_until_exit();
    bus->keep_until_exit();
    return made;
  }();
  why = reason;
  return session;
}

std::vector<XWindow> x_windows(const std::string &display) {
  std::vector<XWindow> windows;
  core::RunResult tree = run_tool(display, {"xwininfo", "-root", "-children"});
  // `     0x200001 "name": ("res" "class")  480x132+0+0  +0+0`
  static const std::regex line(
      R"re(^\s+(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)[+-])re");
  std::istringstream lines(tree.out);
  std::string text;
  while (std::getline(lines, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) {
      continue;
    }
    XWindow w;
    w.id = m[1];
    w.name = m[2];
    w.width = std::stoi(m[3]);
    w.height = std::stoi(m[4]);
    core::RunResult info = run_tool(display, {"xwininfo", "-id", w.id});
    w.viewable = info.out.find("Map State: IsViewable") != std::string::npos;
    core::RunResult role = run_tool(display, {"xprop", "-id", w.id, "WM_WINDOW_ROLE"});
    static const std::regex role_line(R"re(WM_WINDOW_ROLE\(STRING\) = "([^"]*)")re");
    std::smatch r;
    if (std::regex_search(role.out, r, role_line)) {
      w.role = r[1];
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

std::optional<XWindow> x_window_with_role(const std::string &display, const std::string &role) {
  for (auto &w : x_windows(display)) {
    if (w.role == role) {
      return w;
    }
  }
  return std::nullopt;
}

std::string x_property(const std::string &display, const std::string &window,
                       const std::string &property) {
  return run_tool(display, {"xprop", "-id", window, property}).out;
}

bool x_screenshot(const std::string &display, const std::string &window,
                  const std::filesystem::path &file) {
  std::filesystem::create_directories(file.parent_path());
  return run_tool(display, {"import", "-window", window, file.string()}).status.success();
}

std::filesystem::path artifacts_dir(const std::filesystem::path &fallback) {
  const char *dir = std::getenv("TOLVA_ARTIFACTS");
  return dir && *dir ? std::filesystem::path(dir) : fallback;
}

XWindowEvents::XWindowEvents(core::Process process, core::UniqueFd out)
    : process_(std::move(process)) {
  reader_ = std::thread([state = state_, out = std::move(out)] {
    // Every event xev prints starts with "<Name> event, serial"; a line may
    // arrive in pieces, so the text is searched across reads.
    static constexpr std::string_view mark = " event, serial ";
    static constexpr std::string_view probe = "(_TOLVA_WATCH)";
    std::string pending;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t found = 0;
      for (std::size_t at = pending.find(mark); at != std::string::npos;
           at = pending.find(mark, at + mark.size())) {
        ++found;
      }
      bool probed = pending.find(probe) != std::string::npos;
      // Keep only what could still be the start of a mark or the probe.
      std::size_t keep = std::max(mark.size(), probe.size());
      if (pending.size() > keep) {
        pending.erase(0, pending.size() - keep);
      }
      std::lock_guard lock(state->mutex);
      state->events += found;
      state->probed = state->probed || probed;
      state->changed.notify_all();
    }
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->changed.notify_all();
  });
}

XWindowEvents::~XWindowEvents() {
  if (process_) {
    process_->terminate_then_kill(2s);
  }
  reader_.join();
}

std::unique_ptr<XWindowEvents> XWindowEvents::start(const std::string &display, std::string &why) {
  if (!on_path("xev")) {
    why = "xev is not installed (scripts/setup installs the package x11-utils)";
    return nullptr;
  }
  core::ProcessOptions options;
  options.program = "xev";
  // Substructure: the root's children, the top-level windows; property: the
  // root's own, for the probe below.
  options.args = {"xev", "-root", "-event", "substructure", "-event", "property"};
  options.extra_env = {{"DISPLAY", display}};
  options.null_stdin = true;
  options.pipe_stdout = true;
  core::Process process = core::Process::spawn(options);
  core::UniqueFd out = process.take_stdout();
  std::unique_ptr<XWindowEvents> events(new XWindowEvents(std::move(process), std::move(out)));
  // xev says nothing once it listens; a change it must report shows that it
  // does. Set again until it is seen (the first may come before xev listens).
  auto deadline = std::chrono::steady_clock::now() + wait_limit(5s);
  std::unique_lock lock(events->state_->mutex);
  while (!events->state_->probed) {
    if (events->state_->closed || std::chrono::steady_clock::now() >= deadline) {
      why = "xev did not report a change of the root window";
      return nullptr;
    }
    lock.unlock();
    run_tool(display, {"xprop", "-root", "-f", "_TOLVA_WATCH", "8s", "-set", "_TOLVA_WATCH", "1"});
    lock.lock();
    events->state_->changed.wait_for(lock, 1s, [&] { return events->state_->probed; });
  }
  return events;
}

bool XWindowEvents::wait(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + wait_limit(limit);
  std::unique_lock lock(state_->mutex);
  while (true) {
    // Counted before the look: a change during it wakes the next wait.
    std::size_t seen = state_->events;
    lock.unlock();
    bool held = ready();
    lock.lock();
    if (held) {
      return true;
    }
    if (state_->closed) {
      lock.unlock();
      // xev has gone: the tree is looked at again every 50 ms, still bounded.
      return poll_to(ready, deadline, 50ms);
    }
    if (!state_->changed.wait_until(lock, deadline,
                                    [&] { return state_->events != seen || state_->closed; })) {
      lock.unlock();
      return ready();
    }
  }
}

} // namespace tolva::test
