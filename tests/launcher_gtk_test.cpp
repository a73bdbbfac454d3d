// The real launcher with the desktop shell on a private X server: the
// start-up windows, the reveal, a second start whose link reaches the running
// copy's page, and a screenshot of each window kept in $TOLVA_ARTIFACTS (else
// in "artifacts" beside the test binary, in the build folder).
#include "core/process.hpp"
#include "support/fake_services.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

class LauncherGtkTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    server_ = test::Xvfb::start(why);
    if (!server_) {
      GTEST_SKIP() << "no X server for the desktop shell: " << why;
    }
    // The page asks the back end for versions, news and more; every service
    // is this fake one, which has nothing.
    services.route(test::Route{"", "/", test::PathMatch::prefix, test::Answer::status_only(404)});
  }

  void write_config(Json extra) const {
    Json config = test::loopback_settings(services);
    config.update(extra);
    home.write_config(config);
  }

  std::vector<std::pair<std::string, std::string>> desktop_env() const {
    return {{"TOLVA_SHELL", "gtk"},
            {"TOLVA_DIST_DIR", ""}, // the embedded front end
            {"DISPLAY", server_->display()},
            {"NO_AT_BRIDGE", "1"},
            {"HOME", home.path().string()},
            {"XDG_CACHE_HOME", (home.path() / "cache").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"MESA_SHADER_CACHE_DISABLE", "true"},
            {"TOLVA_STARTUP_MARK", mark_file().string()},
            {"TOLVA_TEST_EVENT_TRACE", trace_file().string()}};
  }

  // Gets the clock of the main page's first request to the back end.
  std::filesystem::path mark_file() const { return home.path() / "first-request"; }
  // Gets a line for every batch of events a page has run.
  std::filesystem::path trace_file() const { return home.path() / "events.jsonl"; }

  std::vector<Json> traced_batches() const {
    std::vector<Json> batches;
    std::ifstream in(trace_file());
    for (std::string line; std::getline(in, line);) {
      batches.push_back(Json::parse(line, nullptr, false));
    }
    return batches;
  }

  // True when the page of `window` has run the event `name` with `payload`
  // while it had a listener.
  bool page_heard(const std::string &window, const std::string &name, const Json &payload) const {
    for (const Json &batch : traced_batches()) {
      if (!batch.is_object() || batch.value("window", "") != window ||
          !batch.value("listened", false)) {
        continue;
      }
      for (const Json &event : batch["events"]) {
        if (event.size() == 2 && event[0] == name && event[1] == payload) {
          return true;
        }
      }
    }
    return false;
  }

  // Polls the window tree until `ready` holds or `limit` passes. The X
  // server sends nothing this test could wait on, so it looks again every
  // 50 ms; the bound keeps a launcher that never gets there from hanging.
  bool wait_for(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return ready();
  }

  std::optional<test::XWindow> window(const std::string &role) const {
    return test::x_window_with_role(server_->display(), role);
  }

  bool viewable(const std::string &role) const {
    auto w = window(role);
    return w && w->viewable;
  }

  void screenshot(const std::string &role, const std::string &name) {
    auto w = window(role);
    ASSERT_TRUE(w) << role;
    std::filesystem::path file = test::artifacts_dir(build_artifacts()) / name;
    EXPECT_TRUE(test::x_screenshot(server_->display(), w->id, file)) << file;
  }

  // Takes the picture again until it shows more than a few colours: a page
  // just shown paints a moment later, and nothing signals that paint.
  void screenshot_when_painted(const std::string &role, const std::string &name) {
    auto w = window(role);
    ASSERT_TRUE(w) << role;
    std::filesystem::path file = test::artifacts_dir(build_artifacts()) / name;
    bool painted = wait_for(
        [&] {
          if (!test::x_screenshot(server_->display(), w->id, file)) {
            return false;
          }
          core::ProcessOptions count;
          count.program = "convert";
          count.args = {"convert", file.string(), "-format", "%k", "info:"};
          count.null_stdin = true;
          core::RunResult colours = core::run_capture(count, 20s);
          return colours.status.success() && std::atoi(colours.out.c_str()) > 16;
        },
        20s);
    EXPECT_TRUE(painted) << "the picture of " << role << " stayed blank: " << file;
  }

  static std::filesystem::path build_artifacts() {
    std::error_code ec;
    auto binary = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::temp_directory_path() / "tolva-artifacts"
              : binary.parent_path() / "artifacts";
  }

  test::FakeServices services;
  LauncherHome home;
  std::unique_ptr<test::Xvfb> server_;
};

TEST_F(LauncherGtkTest, SplashFirstThenTheMainWindowAfterTheReveal) {
  write_config(Json{{"reveal_delay_ms", 5000}});
  LauncherProcess launcher(home, {}, desktop_env());

  ASSERT_TRUE(wait_for([&] { return viewable("splash"); }, 30s)) << launcher.error_output();
  auto splash = window("splash");
  EXPECT_EQ(splash->width, 480);
  EXPECT_EQ(splash->height, 132);
  EXPECT_EQ(splash->name, "Tolva");
  // Not resizable: its smallest and largest size are its size.
  std::string splash_hints = test::x_property(server_->display(), splash->id, "WM_NORMAL_HINTS");
  EXPECT_NE(splash_hints.find("minimum size: 480 by 132"), std::string::npos) << splash_hints;
  EXPECT_NE(splash_hints.find("maximum size: 480 by 132"), std::string::npos) << splash_hints;
  std::string state = test::x_property(server_->display(), splash->id, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // "main" exists in the shell but is not on screen.
  EXPECT_FALSE(viewable("main"));
  // The splash page plays its clip once loaded; nothing signals the frame.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(viewable("splash"));
  EXPECT_FALSE(viewable("main"));
  screenshot("splash", "gtk-splash.png");

  ASSERT_TRUE(wait_for([&] { return viewable("main") && !window("splash"); }, 30s))
      << launcher.error_output();
  auto main = window("main");
  EXPECT_EQ(main->width, 1100);
  EXPECT_EQ(main->height, 760);
  EXPECT_EQ(main->name, "Tolva Launcher");
  std::string main_hints = test::x_property(server_->display(), main->id, "WM_NORMAL_HINTS");
  EXPECT_NE(main_hints.find("minimum size: 900 by 640"), std::string::npos) << main_hints;
  EXPECT_EQ(main_hints.find("maximum size"), std::string::npos) << main_hints;
  // The page has started once it asks the back end for something.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(mark_file()); }, 30s))
      << launcher.error_output();
  screenshot_when_painted("main", "gtk-main.png");

  // A second start hands its link to this copy and ends at once.
  auto started = std::chrono::steady_clock::now();
  LauncherProcess second(home, {"tolva://j/abcdefgh"}, desktop_env());
  auto status = second.wait_for(10s);
  ASSERT_TRUE(status) << "the second start is still running";
  EXPECT_EQ(status->code_or(-1), 0) << second.error_output();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The running copy is still there with its main window, and its page has
  // run the share-link event with the link while listening for it.
  EXPECT_FALSE(launcher.wait_for(0ms));
  EXPECT_TRUE(viewable("main"));
  EXPECT_TRUE(
      wait_for([&] { return page_heard("main", "tolva:share-link", "tolva://j/abcdefgh"); }, 10s))
      << "events the pages ran:\n"
      << [&] {
           std::string all;
           for (const Json &batch : traced_batches()) {
             all += batch.dump() + "\n";
           }
           return all;
         }();
  // The page's dialog paints after the event; nothing signals the paint.
  std::this_thread::sleep_for(1s);
  screenshot("main", "gtk-main-share-link.png");
}

} // namespace
} // namespace tolva::testing
