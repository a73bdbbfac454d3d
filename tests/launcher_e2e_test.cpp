// The real executable, driven over its headless bridge.
#include "support/launcher_process.hpp"
#include "support/waits.hpp"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <thread>

namespace tolva::testing {
namespace {

// Long enough that nothing reveals the main window during a test that
// looks at the start-up state.
constexpr int never_ms = 600000;

// The window state once `ready` holds for it (or the last one read when
// 20 s pass first). Nothing announces a change of the headless shell's
// windows, so the state is asked for again every 10 ms; the bound only
// bounds a change that never comes.
Json windows_when(const Bridge &bridge, const std::function<bool(const Json &)> &ready) {
  Json state;
  test::poll_until(
      [&] {
        state = bridge.windows();
        return ready(state);
      },
      20s);
  return state;
}

Json waited_windows(const Bridge &bridge, bool main_visible) {
  return windows_when(bridge,
                      [&](const Json &state) { return state["main"]["visible"] == main_visible; });
}

// Starts a second copy with `args` and expects it to hand off and end with 0
// while the first copy runs on (the callers go on talking to it). The limit
// only bounds a second start that hangs; how quickly it ends on a busy
// machine is no part of the check.
void second_start(const LauncherHome &home, std::vector<std::string> args) {
  LauncherProcess second(home, std::move(args));
  auto status = second.wait_for(20s);
  ASSERT_TRUE(status) << "still waiting for the second start to end";
  EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt})) << second.error_output();
  // Its output has ended with it: nothing, or a line it must not print.
  EXPECT_FALSE(second.read_line(5s)) << "a second start must not open a bridge";
}

TEST(LauncherEndToEnd, AnswersCommandsAndKeepsMainHiddenUntilTheReveal) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);

  EXPECT_EQ(bridge.value("app_version"), "0.4.18");
  // A fresh root has no store folder yet: nothing counted.
  EXPECT_EQ(bridge.value("store_stats"),
            (Json{{"files", 0}, {"bytes", 0}, {"root", (home.root() / "store").string()}}));
  EXPECT_EQ(bridge.error("App_version"), "Command App_version not found");
  EXPECT_EQ(bridge.error("download_cancel"),
            "invalid args `operationId` for command `download_cancel`: command download_cancel "
            "missing required key operationId");
  EXPECT_EQ(bridge.value("download_cancel", {{"operationId", "task-1"}}), nullptr);
  EXPECT_EQ(bridge.error("install", {{"spec", {{"game", "1.20.1"}}}, {"operationId", "task-1"}}),
            "download cancelled");

  Json windows = bridge.windows();
  EXPECT_EQ(windows["splash"]["exists"], true);
  EXPECT_EQ(windows["splash"]["visible"], true);
  EXPECT_EQ(windows["main"]["exists"], true);
  EXPECT_EQ(windows["main"]["visible"], false);

  // A second start before the reveal shows the splash again, nothing else.
  second_start(home, {});
  windows = bridge.windows();
  EXPECT_EQ(windows["splash"]["visible"], true);
  EXPECT_EQ(windows["main"]["visible"], false);
  // The database of the data root was made by the setup step.
  EXPECT_TRUE(std::filesystem::exists(home.root() / "launcher.db"));
}

// Every shared object the program links is mapped and relocated before its
// first reply: the HTTP and archive libraries are among them (so the loader
// and the packaging tools see them, and a missing one stops the start), and
// those it has compiled in are not.
TEST(LauncherEndToEnd, TheFirstReplyComesWithTheLinkedLibrariesAndNotTheCompiledIn) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  EXPECT_EQ(bridge.value("app_version"), "0.4.18");

  std::ifstream maps("/proc/" + std::to_string(launcher.pid()) + "/maps");
  std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(mapped.find("libsqlite3.so"), std::string::npos) << "no maps read";
  for (const char *library : {"/libcurl.so", "/libzip.so", "/libzstd.so"}) {
    EXPECT_NE(mapped.find(library), std::string::npos) << library << " is not linked";
  }
  for (const char *library : {"/libsodium.so", "/libspdlog.so", "/libfmt.so"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped at the start";
  }
}

TEST(LauncherEndToEnd, RevealsMainAfterTheDelayAndASecondStartRestoresIt) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", 50}});
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);

  Json windows = waited_windows(bridge, true);
  EXPECT_EQ(windows["splash"]["exists"], false);
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["main"]["focused"], true);

  EXPECT_EQ(bridge.value("plugin:window|minimize"), nullptr);
  EXPECT_EQ(bridge.windows()["main"]["minimized"], true);
  second_start(home, {});
  // The hand-off is acknowledged before the UI thread acts on it; the
  // window state is read until it has.
  windows =
      windows_when(bridge, [](const Json &state) { return state["main"]["minimized"] == false; });
  EXPECT_EQ(windows["main"]["minimized"], false);
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["main"]["focused"], true);

  // Closing the last window ends the process with status 0.
  EXPECT_EQ(bridge.value("plugin:window|close"), nullptr);
  auto status = launcher.wait_for(10s);
  ASSERT_TRUE(status) << "still waiting for the launcher to end after its last window closed";
  EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt}));
}

// A desktop session that ends asks its programs to quit; the launcher ends
// as when its last window closes, through its own exit, whichever signal.
TEST(LauncherEndToEnd, ATerminationRequestEndsTheLauncherWithStatusZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    LauncherHome home;
    home.write_config({{"reveal_delay_ms", never_ms}});
    LauncherProcess launcher(home);
    Bridge bridge = Bridge::start(launcher);
    EXPECT_EQ(bridge.value("tolva_pending_share_links"), Json::array());
    ASSERT_EQ(::kill(launcher.pid(), signal), 0);
    auto status = launcher.wait_for(20s);
    ASSERT_TRUE(status) << "still waiting for the launcher to end after " << strsignal(signal);
    EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt}));
  }
}

// A page's kept-alive connection, idle between two calls, does not keep the
// launcher once it is asked to end: the bridge ends its connections as it
// closes rather than waiting for them to time out.
TEST(LauncherEndToEnd, AnIdleKeptAliveConnectionDoesNotHoldTheEnd) {
  LauncherHome home;
  // An idle connection is kept far longer than this test waits for the end.
  home.write_config(
      {{"reveal_delay_ms", never_ms}, {"timeouts_ms", {{"bridge_keep_alive", 600000}}}});
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  auto kept = bridge.client();
  kept->set_keep_alive(true);
  auto answer = kept->Post("/ipc/tolva_pending_share_links", {{"X-Tolva-Token", bridge.token()}},
                           "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"ok":true,"value":[]})");
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  auto status = launcher.wait_for(20s);
  ASSERT_TRUE(status) << "an idle connection holds the launcher after SIGTERM";
  EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt}));
}

// A modpack install whose launcher ended half-way (a kill, a crash) left
// its staging folders beside the instance; the next start removes them.
TEST(LauncherEndToEnd, TheNextStartRemovesWhatAnUnfinishedModpackInstallStaged) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  const auto instances = home.root() / "instances";
  for (const char *name : {".My-Pack.pack-41", ".My-Pack.pack-41.parts", "My-Pack"}) {
    std::filesystem::create_directories(instances / name / "mods");
    std::ofstream(instances / name / "mods" / "a.jar") << "jar";
  }
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  EXPECT_TRUE(test::poll_until(
      [&] {
        return !std::filesystem::exists(instances / ".My-Pack.pack-41") &&
               !std::filesystem::exists(instances / ".My-Pack.pack-41.parts");
      },
      20s))
      << "the staging folders are still there";
  EXPECT_TRUE(std::filesystem::exists(instances / "My-Pack" / "mods" / "a.jar"));
}

// TOLVA_SMOKE=1 ends the start at the main page's first call once the main
// window has been revealed, with status 0 and a line that names the call.
TEST(LauncherEndToEnd, ASmokeStartEndsAtTheMainPagesFirstCallOnceItsWindowIsShown) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", 0}});
  LauncherProcess launcher(home, {}, {{"TOLVA_SMOKE", "1"}});
  Bridge bridge = Bridge::start(launcher);
  ASSERT_EQ(waited_windows(bridge, true)["main"]["visible"], true);
  EXPECT_EQ(bridge.call("app_version")["ok"], true);
  auto status = launcher.wait_for(20s);
  ASSERT_TRUE(status) << "still waiting for the smoke start to end after the main page's call";
  EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt}));
  EXPECT_EQ(
      launcher.read_line(5s),
      std::optional<std::string>(
          "tolva smoke: the main page called the bridge (app_version) with its window shown"));
}

// A page that calls the bridge while its window is never revealed (the
// splash would still cover it) proves no window: the smoke start runs on.
TEST(LauncherEndToEnd, ASmokeStartWhoseMainWindowIsNeverShownDoesNotEnd) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home, {}, {{"TOLVA_SMOKE", "1"}});
  Bridge bridge = Bridge::start(launcher);
  EXPECT_EQ(bridge.call("app_version")["ok"], true);
  EXPECT_EQ(bridge.call("app_version")["ok"], true);
  EXPECT_EQ(bridge.windows()["main"]["visible"], false);
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  ASSERT_TRUE(launcher.wait_for(20s)) << "still waiting for the launcher to end after SIGTERM";
  // Its output has ended with it, and holds no smoke line.
  EXPECT_EQ(launcher.read_line(5s), std::nullopt);
}

// Starts a launcher, keeps the sanitizer settings its environment holds,
// plants a report in its report folder as a sanitizer build's leak check
// writes one, and stops it (SIGTERM, through the harness).
void stop_a_launcher_with_a_planted_report(std::string *asan_options,
                                           std::filesystem::path *folder) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home);
  Bridge::start(launcher);
  std::ifstream environ("/proc/" + std::to_string(launcher.pid()) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      *asan_options = entry;
    }
  }
  *folder = launcher.report_folder();
  std::ofstream(launcher.report_folder() / ("report." + std::to_string(launcher.pid())))
      << "==1==ERROR: LeakSanitizer: detected memory leaks\n";
}

// A sanitizer report of a launcher the harness stopped fails the case:
// the reports go to files of the launch's own, not to a pipe nobody reads.
TEST(LauncherEndToEnd, ASanitizerReportOfAStoppedLauncherFailsTheCase) {
  std::string asan_options;
  std::filesystem::path folder;
  EXPECT_NONFATAL_FAILURE(stop_a_launcher_with_a_planted_report(&asan_options, &folder),
                          "LeakSanitizer: detected memory leaks");
  // The caller's settings first, then the report folder, which wins.
  const std::string wanted = "log_path=" + (folder / "report").string();
  ASSERT_GE(asan_options.size(), wanted.size());
  EXPECT_EQ(asan_options.substr(asan_options.size() - wanted.size()), wanted) << asan_options;
}

TEST(LauncherEndToEnd, SecondStartsQueueExactlyTheShareLinks) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home, {"tolva://i/tshare_start"});
  Bridge bridge = Bridge::start(launcher);
  EventStream events(bridge);
  ASSERT_TRUE(events.wait_connected(10s));

  struct Case {
    std::vector<std::string> args;
    const char *queued; // nullptr: nothing
  };
  const Case cases[] = {
      {{"tolva://j/abcdEFGH"}, "tolva://j/abcdEFGH"},
      {{"TOLVA://j/ABCDEFGH"}, "tolva://j/ABCDEFGH"},
      {{" tolva://i/tshare_Ab-9_zz "}, "tolva://i/tshare_Ab-9_zz"},
      {{"tolva://J/abcdEFGH"}, nullptr},
      {{"tolva:j/abcdEFGH"}, nullptr},
      {{"tolva://j/abcdEFGH/"}, nullptr},
      {{"tolva://j/abcdEFGH?x=1"}, nullptr},
      {{"tolva://j/abcdEFGH#f"}, nullptr},
      {{"tolva://x/abcdEFGH"}, nullptr},
      {{"tolva://j/abcdEFG"}, nullptr},
      {{"tolva://j/tshare_"}, nullptr},
      {{"https://tolva.example/j/abcdEFGH"}, nullptr},
      {{"tolva://j/abcdEFGH", "tolva://j/ZZZZZZZZ"}, nullptr},
      {{}, nullptr},
      // The same link again: queued once, announced both times.
      {{"tolva://j/abcdEFGH"}, "tolva://j/abcdEFGH"},
  };
  std::vector<std::string> announced_expected;
  for (const auto &c : cases) {
    second_start(home, c.args);
    if (c.queued) {
      announced_expected.push_back(c.queued);
    }
  }
  // A last link marks the end: the UI thread handles hand-offs in order, so
  // every event of the cases above is out before its one.
  second_start(home, {"tolva://j/MARKER00"});
  announced_expected.push_back("tolva://j/MARKER00");

  std::vector<std::string> announced;
  while (announced.size() < announced_expected.size()) {
    auto event = events.next(10s);
    ASSERT_TRUE(event) << "missing events after " << announced.size();
    EXPECT_EQ((*event)["event"], "tolva:share-link");
    announced.push_back((*event)["payload"].get<std::string>());
  }
  EXPECT_EQ(announced, announced_expected);

  EXPECT_EQ(bridge.value("tolva_pending_share_links"),
            (Json{"tolva://i/tshare_start", "tolva://j/abcdEFGH", "tolva://j/ABCDEFGH",
                  "tolva://i/tshare_Ab-9_zz", "tolva://j/MARKER00"}));
  EXPECT_EQ(bridge.value("tolva_pending_share_links"), Json::array());
}

TEST(LauncherEndToEnd, TwoArgumentsAtStartQueueNothing) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home, {"tolva://j/ABCDEFGH", "--other"});
  Bridge bridge = Bridge::start(launcher);
  EXPECT_EQ(bridge.value("tolva_pending_share_links"), Json::array());
}

TEST(LauncherEndToEnd, ADataRootThatCannotBeCreatedEndsTheStartWith101) {
  LauncherHome home;
  std::ofstream(home.path() / "a-file") << "not a folder";
  auto root = home.path() / "a-file" / "root";
  LauncherProcess launcher(home, {}, {{"TOLVA_ROOT", root.string()}});
  auto status = launcher.wait_for(20s);
  ASSERT_TRUE(status) << "still waiting for the launcher to fail on its data root and end";
  EXPECT_EQ(*status, (core::ExitStatus{101, std::nullopt}));
  EXPECT_EQ(launcher.error_output(),
            "Failed to setup app: creating " + root.string() + ": Not a directory\n");
  EXPECT_FALSE(launcher.read_line(5s)); // its output ended with it, empty
}

TEST(LauncherEndToEnd, RequestsWithoutTheTokenOrFromAnotherHostRunNothing) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  std::string cancel = Json{{"operationId", "guarded"}}.dump();
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{}, 401},
      {{{"X-Tolva-Token", std::string(64, '0')}}, 401},
      {{{"X-Tolva-Token", bridge.token()}, {"Host", "tolva.example"}}, 403},
      {{{"X-Tolva-Token", bridge.token()}, {"Host", "localhost:1"}}, 403},
  };
  for (const auto &c : cases) {
    auto result =
        bridge.client()->Post("/ipc/download_cancel", c.headers, cancel, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(Json::parse(result->body)["ok"], false);
  }
  // None of the cancels ran: the operation is not cancelled, so the install
  // runs and stops at its first check (a local version file keeps it off the
  // network).
  std::filesystem::create_directories(home.root() / "versions");
  std::ofstream(home.root() / "versions" / "1.20.1.json") << R"({"id":"1.20.1"})";
  EXPECT_EQ(bridge.error("install", {{"spec", {{"game", "1.20.1"}}}, {"operationId", "guarded"}}),
            "version has no assetIndex");
}

// The crash-report service, faked on loopback.
class FakeCrashService {
public:
  FakeCrashService() {
    server_.Post("/api/4/store/", [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex_);
      events_.push_back(Json::parse(req.body));
      auth_ = req.get_header_value("X-Sentry-Auth");
      changed_.notify_all();
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeCrashService() {
    server_.stop();
    thread_.join();
  }
  std::string dsn() const {
    return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(port_) + "/4";
  }
  std::optional<Json> next_event(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, test::wait_limit(limit), [&] { return !events_.empty(); })) {
      return std::nullopt;
    }
    Json event = events_.front();
    events_.erase(events_.begin());
    return event;
  }
  std::string auth() {
    std::lock_guard lock(mutex_);
    return auth_;
  }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  std::string auth_;
};

TEST(LauncherEndToEnd, AFatalSignalIsReportedAtTheNextStart) {
  FakeCrashService service;
  LauncherHome home;
  home.write_config(
      {{"reveal_delay_ms", never_ms},
       {"crash_report_config",
        {{"dsn", service.dsn()}, {"organization", "tolva"}, {"project", "tolva-launcher"}}}});
  {
    LauncherProcess first(home);
    Bridge::start(first);
    ::kill(first.pid(), SIGSEGV);
    auto status = first.wait_for(10s);
    ASSERT_TRUE(status) << "still waiting for the launcher to end after its SIGSEGV";
    EXPECT_EQ(status->signal, SIGSEGV);
  }
  auto spool = home.root() / "crash-reports";
  int spooled = 0;
  for (const auto &entry : std::filesystem::directory_iterator(spool)) {
    spooled += entry.path().extension() == ".json";
  }
  EXPECT_EQ(spooled, 1);

  LauncherProcess second(home);
  Bridge::start(second);
  auto event = service.next_event(20s);
  ASSERT_TRUE(event) << "the spooled report was not sent";
  EXPECT_EQ((*event)["release"], "tolva-launcher@0.4.18");
  EXPECT_EQ((*event)["environment"], "production");
  EXPECT_EQ((*event)["level"], "fatal");
  EXPECT_EQ((*event)["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_FALSE((*event)["exception"]["values"][0]["stacktrace"]["frames"].empty());
  EXPECT_NE(service.auth().find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
}

TEST(LauncherEndToEnd, ReportingStaysOffWithoutAnAddress) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", never_ms}});
  {
    LauncherProcess first(home);
    Bridge::start(first);
    ::kill(first.pid(), SIGSEGV);
    ASSERT_TRUE(first.wait_for(10s));
  }
  EXPECT_FALSE(std::filesystem::exists(home.root() / "crash-reports"));
}

} // namespace
} // namespace tolva::testing
