// The real launcher with the desktop shell on a private X server: the
// start-up windows, the reveal, a second start whose link reaches the running
// copy's page, and a screenshot of each window kept in $TOLVA_ARTIFACTS (else
// in "artifacts" beside the test binary, in the build folder). And which
// libraries each shell maps: the desktop shell's own library (with WebKitGTK
// and GTK) is loaded only by the desktop shell, from beside the executable.
#include "core/process.hpp"
#include "host/start_failure.hpp"
#include "support/build_paths.hpp"
#include "support/fake_services.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// The file names of the shared objects process `pid` has mapped.
std::set<std::string> mapped_libraries(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (auto slash = line.find('/'); slash != std::string::npos) {
      std::string name = std::filesystem::path(line.substr(slash)).filename().string();
      if (name.find(".so") != std::string::npos) {
        names.insert(name);
      }
    }
  }
  return names;
}

// Those of `libraries` that only the desktop shell needs.
std::set<std::string> desktop_libraries(const std::set<std::string> &libraries) {
  static constexpr std::string_view desktop[] = {"libtolva-shell-gtk.so", "libwebkit2gtk-",
                                                 "libjavascriptcoregtk-", "libgtk-3.so",
                                                 "libgdk-3.so",           "libsoup-3."};
  std::set<std::string> found;
  for (const std::string &name : libraries) {
    for (std::string_view prefix : desktop) {
      if (name.rfind(prefix, 0) == 0) {
        found.insert(name);
      }
    }
  }
  return found;
}

std::string joined(const std::set<std::string> &names) {
  std::string all;
  for (const std::string &name : names) {
    all += name + " ";
  }
  return all;
}

TEST(LauncherLibraries, AHeadlessLauncherMapsNoneOfTheDesktopLibraries) {
  LauncherHome home;
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  // Past its start-up: it has answered a command.
  EXPECT_FALSE(bridge.value("app_version").get<std::string>().empty());

  std::set<std::string> libraries = mapped_libraries(launcher.pid());
  // The reading sees what the launcher does link.
  EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(), [](const std::string &name) {
    return name.rfind("libsqlite3", 0) == 0;
  })) << joined(libraries);
  EXPECT_EQ(joined(desktop_libraries(libraries)), "");
}

// The desktop shell starts from the library beside the executable, every
// symbol of it bound at load: without a display the start ends at the
// display. A launcher without the library beside it says so and how to go
// on instead.
TEST(LauncherLibraries, TheDesktopShellLoadsFromBesideTheExecutableOrTheStartSaysWhy) {
  LauncherHome home;
  // The same executable, alone in a folder (a hard link: the same file).
  std::filesystem::path alone = home.path() / "alone";
  std::filesystem::create_directories(alone);
  std::error_code ec;
  std::filesystem::create_hard_link(test::launcher_exe, alone / "tolva-launcher", ec);
  if (ec) {
    std::filesystem::copy_file(test::launcher_exe, alone / "tolva-launcher");
  }
  struct Case {
    std::string executable;
    std::vector<std::string> expected;
    std::string absent;
  };
  const Case cases[] = {
      {test::launcher_exe,
       {"the desktop shell cannot open a display (DISPLAY is \"\")"},
       "cannot be loaded"},
      {(alone / "tolva-launcher").string(),
       {"the desktop shell cannot be loaded (" + (alone / "libtolva-shell-gtk.so").string() +
            ": cannot open shared object file",
        "build it with the launcher, or set TOLVA_SHELL=headless"},
       "cannot open a display"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.executable);
    core::ProcessOptions options;
    options.program = c.executable;
    options.extra_env = home.env();
    options.extra_env.insert(options.extra_env.end(), {{"TOLVA_SHELL", "gtk"}, {"DISPLAY", ""}});
    options.remove_env = {"WAYLAND_DISPLAY", "TOLVA_BRIDGE_PORT", "TOLVA_GS_URL", "TOLVA_AUTH_URL"};
    options.null_stdin = true;
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    options.cwd = home.path();
    core::RunResult result = core::run_capture(options, test::wait_limit(30s));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status.code_or(-1), 101) << result.err;
    for (const std::string &text : c.expected) {
      EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find(c.absent), std::string::npos) << result.err;
  }
}

class LauncherGtkTest : public test::BaseTest {
protected:
  void SetUp() override {
    std::string why;
    session_ = test::desktop_session(why);
    if (!session_) {
      GTEST_SKIP() << "no X server and bus for the desktop shell: " << why;
    }
    window_events_ = test::XWindowEvents::start(display(), why);
    ASSERT_TRUE(window_events_) << why;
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
    std::vector<std::pair<std::string, std::string>> env = session_->env();
    env.insert(env.end(), {{"TOLVA_SHELL", "gtk"},
                           {"TOLVA_DIST_DIR", ""}, // the embedded front end
                           {"HOME", home.path().string()},
                           {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                           {"MESA_SHADER_CACHE_DISABLE", "true"},
                           {"TOLVA_STARTUP_MARK", mark_file().string()},
                           {"TOLVA_TEST_EVENT_TRACE", trace_file().string()},
                           {"TOLVA_TEST_REPLY_TRACE", reply_file().string()}});
    return env;
  }

  const std::string &display() const { return session_->display; }

  // Gets the clock of the main page's first request to the back end.
  std::filesystem::path mark_file() const { return home.path() / "first-request"; }
  // Gets a line for every batch of events a page has run.
  std::filesystem::path trace_file() const { return home.path() / "events.jsonl"; }
  // Gets a line for every request a page has been answered.
  std::filesystem::path reply_file() const { return home.path() / "replies.jsonl"; }

  // True once a page has been answered a request `name`.
  bool page_was_answered(const std::string &name) const {
    std::ifstream in(reply_file());
    for (std::string line; std::getline(in, line);) {
      Json reply = Json::parse(line, nullptr, false);
      if (reply.is_object() && reply.value("cmd", "") == name) {
        return true;
      }
    }
    return false;
  }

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

  // Looks at the window tree again after each change the X server reports
  // until `ready` holds; the bound keeps a launcher that never gets there
  // from hanging.
  bool wait_for(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
    return window_events_->wait(ready, limit);
  }

  // Waits for a file of this test's home to be made or written.
  bool wait_for_file(const std::function<bool()> &ready, std::chrono::milliseconds limit) {
    return test::wait_for_folder_change(home.path(), ready, limit);
  }

  std::optional<test::XWindow> window(const std::string &role) const {
    return test::x_window_with_role(display(), role);
  }

  bool viewable(const std::string &role) const {
    auto w = window(role);
    return w && w->viewable;
  }

  // "main" on screen and no splash, from one reading of the window tree
  // (each reading runs a tool for every window).
  bool main_alone_on_screen() const {
    bool main = false;
    for (const test::XWindow &w : test::x_windows(display())) {
      if (w.role == "splash") {
        return false;
      }
      main = main || (w.role == "main" && w.viewable);
    }
    return main;
  }

  void screenshot(const std::string &role, const std::string &name) {
    auto w = window(role);
    if (!w) {
      FAIL() << "no window " << role;
    }
    std::filesystem::path file = test::artifacts_dir(build_artifacts()) / name;
    EXPECT_TRUE(test::x_screenshot(display(), w->id, file)) << file;
  }

  // What ImageMagick prints for `format` of the picture `file` ("" when it
  // fails).
  static std::string picture_info(const std::filesystem::path &file, const std::string &format) {
    core::ProcessOptions info;
    info.program = "convert";
    info.args = {"convert", file.string(), "-format", format, "info:"};
    info.null_stdin = true;
    core::RunResult result = core::run_capture(info, test::wait_limit(10s));
    return result.status.success() ? result.out : "";
  }

  // Takes the picture of `role` again until `done` holds for it. A page paints
  // a moment after it is shown or changed, and nothing signals the paint, so
  // the picture is taken every 50 ms; `limit`, the picture's share of the
  // case's budget, keeps a page that never paints from hanging the test.
  void screenshot_until(const std::string &role, const std::string &name,
                        const std::function<bool(const std::filesystem::path &)> &done,
                        const std::string &what, std::chrono::milliseconds limit) {
    auto w = window(role);
    ASSERT_TRUE(w) << role;
    std::filesystem::path file = test::artifacts_dir(build_artifacts()) / name;
    bool shown = test::poll_until(
        [&] { return test::x_screenshot(display(), w->id, file) && done(file); }, limit, 50ms);
    EXPECT_TRUE(shown) << "the picture of " << role << " " << what << ": " << file;
  }

  // Until the picture shows more than a few colours.
  void screenshot_when_painted(const std::string &role, const std::string &name,
                               std::chrono::milliseconds limit) {
    screenshot_until(
        role, name,
        [](const std::filesystem::path &file) {
          return std::atoi(picture_info(file, "%k").c_str()) > 16;
        },
        "stayed blank", limit);
  }

  // Until the picture differs from `before` (a picture taken earlier).
  void screenshot_when_changed(const std::string &role, const std::string &name,
                               const std::filesystem::path &before,
                               std::chrono::milliseconds limit) {
    std::string old = picture_info(before, "%#");
    ASSERT_FALSE(old.empty()) << before;
    screenshot_until(
        role, name,
        [&](const std::filesystem::path &file) {
          std::string now = picture_info(file, "%#");
          return !now.empty() && now != old;
        },
        "did not change from " + before.string(), limit);
  }

  static std::filesystem::path build_artifacts() {
    std::error_code ec;
    auto binary = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::temp_directory_path() / "tolva-artifacts"
              : binary.parent_path() / "artifacts";
  }

  test::FakeServices services;
  LauncherHome home;
  // Shared by the cases of this process; windows of an earlier case have
  // gone with its launcher.
  const test::DesktopSession *session_ = nullptr;
  std::unique_ptr<test::XWindowEvents> window_events_;
};

// A start that fails where the page cannot speak shows why in a message box
// in the saved language (Persian when none is saved), with the line still on
// standard error; the start ends with 101 however the box goes away (here a
// termination request, as the test has no pointer to click with).
TEST_F(LauncherGtkTest, AStartThatFailsShowsWhyInTheSavedLanguageThenEnds101) {
  write_config(Json::object());
  // The tests run as root, whom mode bits do not stop: a launcher started
  // without the capabilities that pass them finds a 0555 folder read-only,
  // as any other user does.
  const std::vector<std::string> without_override = {
      "/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search,-fowner",
      "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
  struct Row {
    const char *what;
    std::filesystem::path root;
    std::optional<Json> settings;
    std::string language;
    host::StartFailureCause cause;
    bool read_only = false;
  };
  const std::filesystem::path english = home.path() / "english-root";
  const Row rows[] = {
      // A folder no one may make, root included.
      {"a data root that cannot be made, nothing saved", "/sys/tolva-launcher-test", std::nullopt,
       "fa", host::StartFailureCause::data_folder},
      // Its settings readable, its database a folder that cannot be opened.
      {"a database that cannot be opened, English saved", english, Json{{"language", "en"}}, "en",
       host::StartFailureCause::data_folder},
      // A data folder the player may read but not write.
      {"a read-only data folder, nothing saved", home.path() / "read-only-fa", std::nullopt, "fa",
       host::StartFailureCause::data_folder, true},
      {"a read-only data folder, English saved", home.path() / "read-only-en",
       Json{{"language", "en"}}, "en", host::StartFailureCause::data_folder, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.settings) {
      std::filesystem::create_directories(row.root);
      if (!row.read_only) {
        std::filesystem::create_directories(row.root / "launcher.db");
      }
      std::ofstream(row.root / "settings.json") << row.settings->dump();
    }
    if (row.read_only) {
      std::filesystem::create_directories(row.root);
      std::filesystem::permissions(row.root, std::filesystem::perms(0555));
    }
    const std::filesystem::path shown = home.path() / "start-failure-words";
    std::filesystem::remove(shown);
    std::vector<std::pair<std::string, std::string>> env = desktop_env();
    env.emplace_back("TOLVA_ROOT", row.root.string());
    env.emplace_back("TOLVA_TEST_START_FAILURE_TRACE", shown.string());
    LauncherProcess launcher(home, {}, env,
                             row.read_only ? without_override : std::vector<std::string>{});
    std::optional<test::XWindow> box;
    ASSERT_TRUE(wait_for(
        [&] {
          box = window("start-failure");
          return box && box->viewable;
        },
        30s))
        << "still waiting for the message box; " << launcher.error_output();
    const host::StartFailureWords words = host::start_failure_words(row.cause, row.language);
    // The title in UTF-8, however xprop writes bytes it does not show.
    const std::string name = test::x_property(display(), box->id, "_NET_WM_NAME");
    std::string escaped;
    for (unsigned char c : words.title) {
      escaped += c < 0x80 ? std::string(1, static_cast<char>(c)) : fmt::format("\\{:03o}", c);
    }
    EXPECT_TRUE(name.find(words.title) != std::string::npos ||
                name.find(escaped) != std::string::npos)
        << name;
    // The sentence the box shows, which the window system cannot read back.
    std::ifstream traced(shown);
    const std::string text{std::istreambuf_iterator<char>(traced), {}};
    EXPECT_EQ(text, words.title + "\n" + words.message + "\n");
    if (row.read_only) {
      screenshot_when_painted("start-failure", row.root.filename().string() + ".png", 10s);
    }
    ::kill(launcher.pid(), SIGTERM);
    auto status = launcher.wait_for(20s);
    ASSERT_TRUE(status) << "still waiting for the launcher to end";
    EXPECT_EQ(*status, (core::ExitStatus{101, std::nullopt}));
    EXPECT_NE(launcher.error_output().find("Failed to setup app: "), std::string::npos)
        << launcher.error_output();
  }
}

// The order, not the time: a launcher whose reveal never comes shows the
// splash, plays its clip and keeps "main" off screen however long that
// takes on a busy machine. The case's waits add up to 27 s (and the start of
// the X server, bus and event reader to 15 s more), within its 120 s: each is
// several times what it takes alone; a busy machine scales them all with
// TOLVA_TEST_TIME_SCALE.
TEST_F(LauncherGtkTest, TheSplashAloneUntilTheReveal) {
  write_config(Json{{"reveal_delay_ms", 600000}});
  LauncherProcess launcher(home, {}, desktop_env());

  ASSERT_TRUE(wait_for([&] { return viewable("splash"); }, 15s))
      << "still waiting for the splash on screen; " << launcher.error_output();
  auto splash = window("splash");
  EXPECT_EQ(splash->width, 480);
  EXPECT_EQ(splash->height, 132);
  EXPECT_EQ(splash->name, "Tolva");
  // Not resizable: its smallest and largest size are its size.
  std::string splash_hints = test::x_property(display(), splash->id, "WM_NORMAL_HINTS");
  EXPECT_NE(splash_hints.find("minimum size: 480 by 132"), std::string::npos) << splash_hints;
  EXPECT_NE(splash_hints.find("maximum size: 480 by 132"), std::string::npos) << splash_hints;
  std::string state = test::x_property(display(), splash->id, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // "main" exists in the shell but is not on screen.
  EXPECT_FALSE(viewable("main"));
  // The splash page plays its clip once loaded: its picture shows the clip.
  screenshot_when_painted("splash", "gtk-splash.png", 12s);
  EXPECT_TRUE(viewable("splash"));
  EXPECT_FALSE(viewable("main"));
  // Its page, which comes after the window, leaves its size as it was.
  auto painted = window("splash");
  ASSERT_TRUE(painted);
  EXPECT_EQ(painted->width, 480);
  EXPECT_EQ(painted->height, 132);
}

// One whose reveal comes at once ends with "main" on screen and no splash,
// and takes the link of a second start. The case's waits add up to 85 s (and
// the start of the X server, bus and event reader to 15 s more), within its
// 120 s. The page's first paint gets the largest share: on a machine with
// every core busy it came more than 45 s after the page's first request.
TEST_F(LauncherGtkTest, TheMainWindowAloneAfterTheRevealTakesASecondStartsLink) {
  write_config(Json{{"reveal_delay_ms", 50}});
  LauncherProcess launcher(home, {}, desktop_env());
  ASSERT_TRUE(wait_for([&] { return main_alone_on_screen(); }, 15s))
      << "still waiting for main on screen and no splash; " << launcher.error_output();
  auto main = window("main");
  EXPECT_EQ(main->width, 1100);
  EXPECT_EQ(main->height, 760);
  EXPECT_EQ(main->name, "Tolva Launcher");
  std::string main_hints = test::x_property(display(), main->id, "WM_NORMAL_HINTS");
  EXPECT_NE(main_hints.find("minimum size: 900 by 640"), std::string::npos) << main_hints;
  EXPECT_EQ(main_hints.find("maximum size"), std::string::npos) << main_hints;
  // The page has started once it asks the back end for something.
  // The page asks once its web process has started and run its scripts: on
  // a busy machine the slowest step of the case.
  ASSERT_TRUE(wait_for_file([&] { return std::filesystem::exists(mark_file()); }, 15s))
      << "still waiting for the page's first request; " << launcher.error_output();
  // The front end shows its own start screen first.
  screenshot_when_painted("main", "gtk-main.png", 30s);
  // The desktop shell came from its own library, with WebKitGTK.
  std::string desktop = joined(desktop_libraries(mapped_libraries(launcher.pid())));
  EXPECT_NE(desktop.find("libtolva-shell-gtk.so"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("libwebkit2gtk-"), std::string::npos) << desktop;

  // The page listens for share links from the moment it asks for the
  // pending ones: their answer comes after.
  ASSERT_TRUE(wait_for_file([&] { return page_was_answered("tolva_pending_share_links"); }, 5s))
      << "still waiting for the page to ask for the pending links; "
      << test::read_file(reply_file());
  // A second start hands its link to this copy and ends while this one runs
  // on; the limit only bounds a second start that hangs.
  LauncherProcess second(home, {"tolva://j/abcdefgh"}, desktop_env());
  auto status = second.wait_for(8s);
  ASSERT_TRUE(status) << "the second start is still running";
  EXPECT_EQ(status->code_or(-1), 0) << second.error_output();
  // The running copy is still there with its main window, and its page has
  // run the share-link event with the link while listening for it.
  EXPECT_FALSE(launcher.wait_for(0ms));
  EXPECT_TRUE(viewable("main"));
  EXPECT_TRUE(wait_for_file(
      [&] { return page_heard("main", "tolva:share-link", "tolva://j/abcdefgh"); }, 4s))
      << "events the pages ran:\n"
      << [&] {
           std::string all;
           for (const Json &batch : traced_batches()) {
             all += batch.dump() + "\n";
           }
           return all;
         }();
  // The page's dialog paints after the event: its picture differs from the
  // one before.
  screenshot_when_changed("main", "gtk-main-share-link.png",
                          test::artifacts_dir(build_artifacts()) / "gtk-main.png", 8s);
}

} // namespace
} // namespace tolva::testing
