// The web-view sign-in's view of the shell's "signin" window: what the shell
// reports on its UI thread, read from the sign-in's worker, with overlapping
// sign-ins that replace each other's window.
#include "microsoft/shell_windows.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace tolva::microsoft {
namespace {

using namespace std::chrono_literals;

// A shell whose UI thread is the test: posted work waits until it drains.
class SigninShell final : public shell::Shell {
public:
  void open_signin_window(shell::SigninWindowRequest request) override {
    if (open_ && request_.on_closed) {
      request_.on_closed();
    }
    request_ = std::move(request);
    open_ = true;
    ++opened;
  }
  void close(std::string_view label) override {
    calls.push_back("close " + std::string(label));
    if (open_) {
      open_ = false;
      auto on_closed = std::move(request_.on_closed);
      request_.on_closed = nullptr;
      if (on_closed) {
        on_closed();
      }
    }
  }
  bool exists(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return label == shell::signin_window && open_;
  }
  void focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }
  // Waits until `count` tasks are queued; false when they did not come in time.
  bool wait_queued(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::wait_limit(10s), [&] { return posted_.size() >= count; });
  }
  // Runs posted work until `count` tasks ran; false when none came in time.
  bool run_posted(int count) {
    for (int i = 0; i < count; ++i) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, test::wait_limit(10s), [&] { return !posted_.empty(); })) {
          return false;
        }
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
    return true;
  }
  shell::SigninWindowRequest &request() { return request_; }

  void create_window(const shell::WindowConfig &) override {}
  bool is_visible(std::string_view) const override { return false; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void minimize(std::string_view) override {}
  void unminimize(std::string_view) override {}
  shell::WindowState window_state(std::string_view) const override { return {}; }
  void emit(const std::string &, const Json &) noexcept override {}
  int run(shell::Hooks, const std::vector<shell::WindowConfig> &) override { return 0; }
  void quit(int) override {}

  int opened = 0;
  std::vector<std::string> calls;

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  shell::SigninWindowRequest request_;
  bool open_ = false;
};

SignInWindowConfig config() {
  SignInWindowConfig made;
  made.url = "https://login.example/authorize";
  made.stop_at = "https://login.example/desktop";
  made.min_width = 480;
  made.min_height = 560;
  return made;
}

// Creation waits for the UI thread, so it runs on a worker here.
void create_on_worker(SigninShell &shell, ShellSignInWindows &windows) {
  auto created = std::async(std::launch::async, [&] { windows.create(config()); });
  ASSERT_TRUE(shell.run_posted(1));
  ASSERT_TRUE(test::ready_within(created, 10s, "the sign-in window to be made"));
  created.get();
}

TEST(ShellSignInWindows, ReportsNavigationsAndStopsAtTheRedirectPage) {
  SigninShell shell;
  ShellSignInWindows windows(shell, std::make_shared<SigninWindowTracker>());
  EXPECT_EQ(windows.title("signin"), std::nullopt);
  create_on_worker(shell, windows);
  EXPECT_EQ(shell.request().url, "https://login.example/authorize");
  EXPECT_EQ(shell.request().title, "Sign in with Microsoft");
  EXPECT_EQ(shell.request().width, 980);
  EXPECT_EQ(shell.request().min_height, 560);
  EXPECT_EQ(windows.title("signin"), "Sign in with Microsoft");
  EXPECT_EQ(windows.current_url("signin"), std::nullopt);

  EXPECT_TRUE(shell.request().on_navigation("https://login.example/password"));
  EXPECT_EQ(windows.current_url("signin"), "https://login.example/password");
  EXPECT_FALSE(shell.request().on_navigation("https://login.example/desktop?code=C1"));
  EXPECT_EQ(windows.current_url("signin"), "https://login.example/desktop?code=C1");

  windows.request_attention("signin");
  windows.close("signin");
  ASSERT_TRUE(shell.run_posted(2));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"focus signin", "close signin"}));
  EXPECT_EQ(windows.title("signin"), std::nullopt) << "closed";
}

TEST(ShellSignInWindows, AReplacedWindowIsGoneForItsSignInAndKeepsTheNewOne) {
  SigninShell shell;
  auto tracker = std::make_shared<SigninWindowTracker>();
  ShellSignInWindows first(shell, tracker);
  create_on_worker(shell, first);
  auto old_request = shell.request();

  // The first sign-in's close is still queued when the second asks for its
  // window: the close is out of date and must not close the new one.
  first.close("signin");
  ShellSignInWindows second(shell, tracker);
  auto created = std::async(std::launch::async, [&] { second.create(config()); });
  ASSERT_TRUE(shell.wait_queued(2)); // the second has asked, behind the close
  ASSERT_TRUE(shell.run_posted(2));
  ASSERT_TRUE(test::ready_within(created, 10s, "the second sign-in window to be made"));
  created.get();
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(shell.opened, 2);
  EXPECT_EQ(first.title("signin"), std::nullopt);
  EXPECT_EQ(second.title("signin"), "Sign in with Microsoft");

  // The old window's late reports change nothing the new sign-in reads.
  old_request.on_navigation("https://login.example/desktop?code=OLD");
  old_request.on_closed();
  EXPECT_EQ(second.current_url("signin"), std::nullopt);
  EXPECT_EQ(second.title("signin"), "Sign in with Microsoft");

  // A cancel (a fresh view) closes whichever window is open.
  ShellSignInWindows cancel(shell, tracker);
  cancel.close("signin");
  ASSERT_TRUE(shell.run_posted(1));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"close signin"}));
  EXPECT_EQ(second.title("signin"), std::nullopt);
}

} // namespace
} // namespace tolva::microsoft
