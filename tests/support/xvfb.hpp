// A private X server (Xvfb) for tests of the desktop shell, and small
// readers of its window tree built on the x11-utils tools.
#pragma once

#include "core/process.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolva::test {

// A helper daemon of the tests, tied to this process: it runs under a small
// shell that ends it as soon as this process closes (or loses, by ending
// in any way, even a crash) the pipe to the shell's standard input, so none
// is left behind, re-parented to pid 1, after the tests.
class TiedDaemon {
public:
  // Starts `args` (argv[0] a program on the PATH); its standard output and
  // error are piped to us.
  static std::unique_ptr<TiedDaemon> start(std::vector<std::string> args);
  TiedDaemon(const TiedDaemon &) = delete;
  TiedDaemon &operator=(const TiedDaemon &) = delete;
  ~TiedDaemon(); // ends the daemon and waits for it

  // Reads the daemon's standard output up to its first line break, within
  // `limit` (scaled, see waits.hpp). Nothing when it ended first or the time
  // ran out; `why` says which.
  std::optional<std::string> first_line(std::chrono::milliseconds limit, std::string &why);
  // Leaves the daemon running until this process ends.
  void keep_until_exit();

private:
  explicit TiedDaemon(core::Process process);
  std::optional<core::Process> process_;
  core::UniqueFd tie_;
  // Held open, unread: closing them would end the daemon on its next line.
  core::UniqueFd out_;
  core::UniqueFd err_;
};

class Xvfb {
public:
  // Starts a server on a free display. Nothing, with `why` filled, when Xvfb
  // is not installed or does not start.
  static std::unique_ptr<Xvfb> start(std::string &why);

  // ":N"
  const std::string &display() const { return display_; }
  // Leaves the server running until this process ends.
  void keep_until_exit() { daemon_->keep_until_exit(); }

private:
  Xvfb(std::unique_ptr<TiedDaemon> daemon, std::string display)
      : daemon_(std::move(daemon)), display_(std::move(display)) {}
  std::unique_ptr<TiedDaemon> daemon_;
  std::string display_;
};

// A private session bus that activates nothing (no accessibility bus, no
// settings daemon): what GTK and WebKitGTK find instead of starting a bus
// of their own through dbus-launch, which would outlive the test.
class SessionBus {
public:
  // Nothing, with `why` filled, when dbus-daemon is missing or does not start.
  static std::unique_ptr<SessionBus> start(std::string &why);

  // What DBUS_SESSION_BUS_ADDRESS is set to.
  const std::string &address() const { return address_; }
  void keep_until_exit() { daemon_->keep_until_exit(); }

private:
  SessionBus(std::unique_ptr<TiedDaemon> daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}
  std::unique_ptr<TiedDaemon> daemon_;
  std::string address_;
};

// One X server and one session bus for every desktop case of this process,
// started on first use and ended with the process. Nothing, with `why`
// filled, when either cannot start.
struct DesktopSession {
  std::string display;
  std::string bus_address;
  // What a process on this desktop runs with: the display, the bus, and no
  // accessibility bridge or settings daemon.
  std::vector<std::pair<std::string, std::string>> env() const;
};
const DesktopSession *desktop_session(std::string &why);

// The changes of a display's top-level windows as the X server reports them
// (made, mapped, unmapped, moved, gone), read from xev. A test waits on them
// instead of looking at the window tree again and again.
class XWindowEvents {
public:
  // Starts listening; returns once the server is known to report to it.
  // Nothing, with `why` filled, when xev is missing or does not report.
  static std::unique_ptr<XWindowEvents> start(const std::string &display, std::string &why);
  ~XWindowEvents();
  XWindowEvents(const XWindowEvents &) = delete;
  XWindowEvents &operator=(const XWindowEvents &) = delete;

  // Looks at `ready` at once and again after each reported change until it
  // holds or `limit` has passed; true when it held.
  bool wait(const std::function<bool()> &ready, std::chrono::milliseconds limit);

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t events = 0;
    bool probed = false;
    bool closed = false;
  };
  XWindowEvents(core::Process process, core::UniqueFd out);
  std::optional<core::Process> process_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread reader_;
};

struct XWindow {
  std::string id; // "0x200001"
  std::string name;
  std::string role; // WM_WINDOW_ROLE, the shell's window label
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// The top-level windows of the display's client windows, with their role
// and map state.
std::vector<XWindow> x_windows(const std::string &display);
// The window whose role is `role`, if it exists.
std::optional<XWindow> x_window_with_role(const std::string &display, const std::string &role);

// What xprop prints for one property of a window ("" when it fails).
std::string x_property(const std::string &display, const std::string &window,
                       const std::string &property);

// Saves a screenshot of one window (or "root") as PNG. False when it failed.
bool x_screenshot(const std::string &display, const std::string &window,
                  const std::filesystem::path &file);

// $TOLVA_ARTIFACTS when set, else `fallback`.
std::filesystem::path artifacts_dir(const std::filesystem::path &fallback);

} // namespace tolva::test
