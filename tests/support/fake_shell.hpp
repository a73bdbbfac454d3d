// A shell without a loop for unit tests: windows are records the test can
// inspect and make fail, events are recorded, posted work waits until the
// test runs it.
#pragma once

#include "core/error.hpp"
#include "shell/shell.hpp"
#include "support/waits.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolva::testing {

class FakeShell final : public shell::Shell {
public:
  // Operations the test can make fail, per window: "show", "focus", ...
  std::set<std::pair<std::string, std::string>> failing;
  // Every window operation in order: "show main", "close splash", ...
  std::vector<std::string> calls;

  void create_window(const shell::WindowConfig &config) override {
    std::lock_guard lock(mutex_);
    windows_[config.label] = shell::WindowState{true, config.visible};
  }
  bool exists(std::string_view label) const override { return window_state(label).exists; }
  bool is_visible(std::string_view label) const override { return window_state(label).visible; }
  void show(std::string_view label) override {
    change("show", label, [](shell::WindowState &w) { w.visible = true; });
  }
  void hide(std::string_view label) override {
    change("hide", label, [](shell::WindowState &w) { w.visible = false; });
  }
  void focus(std::string_view label) override {
    change("focus", label, [](shell::WindowState &w) { w.focused = true; });
  }
  void minimize(std::string_view label) override {
    change("minimize", label, [](shell::WindowState &w) { w.minimized = true; });
  }
  void unminimize(std::string_view label) override {
    change("unminimize", label, [](shell::WindowState &w) { w.minimized = false; });
  }
  void close(std::string_view label) override {
    change("close", label, [](shell::WindowState &w) { w = shell::WindowState{}; });
  }
  shell::WindowState window_state(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? shell::WindowState{} : it->second;
  }

  void emit(const std::string &event, const Json &payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    posted_changed_.notify_all();
    return true;
  }
  // Waits until something has been posted; false when nothing came in time.
  bool wait_posted(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_changed_.wait_for(lock, test::wait_limit(limit),
                                    [&] { return !posted_.empty(); });
  }
  int run(shell::Hooks, const std::vector<shell::WindowConfig> &) override { return 0; }
  void quit(int) override {}

  // Runs what was posted, in order; returns how many tasks ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
          return ran;
        }
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
      ++ran;
    }
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  template <typename F> void change(const char *operation, std::string_view label, F &&f) {
    std::lock_guard lock(mutex_);
    std::string name(label);
    calls.push_back(std::string(operation) + " " + name);
    auto it = windows_.find(name);
    if (it == windows_.end() || !it->second.exists) {
      fail("window {} does not exist", name);
    }
    if (failing.count({operation, name})) {
      fail("{} {} failed", operation, name);
    }
    f(it->second);
  }

  mutable std::mutex mutex_;
  std::condition_variable posted_changed_;
  std::map<std::string, shell::WindowState> windows_;
  std::vector<std::pair<std::string, Json>> events_;
  std::deque<std::function<void()>> posted_;
};

} // namespace tolva::testing
