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

class Xvfb {
public:
  // Starts a server on a free display. Nothing, with `why` filled, when Xvfb
  // is not installed or does not start. With `terminate` the server ends by
  // itself once its last client has gone.
  static std::unique_ptr<Xvfb> start(std::string &why, bool terminate = false);
  ~Xvfb(); // stops the server

  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  // ":N"
  const std::string &display() const { return display_; }
  // Leaves the server running past this object (it must end by itself).
  void release() {
    process_.reset();
    out_.release();
    err_.release();
  }

private:
  Xvfb(core::Process process, std::string display, core::UniqueFd out, core::UniqueFd err);
  std::optional<core::Process> process_;
  // Held open, unread: closing them would end the server on its next line.
  core::UniqueFd out_;
  core::UniqueFd err_;
  std::string display_;
};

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
