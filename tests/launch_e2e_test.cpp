// Launching an installed version through the real executable over its
// headless bridge: the stand-in game is a Java class compiled here and served
// as the client jar by the fake publisher on loopback.
#include "core/files.hpp"
#include "core/process.hpp"
#include "install_fixture.hpp"
#include "launch_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::testing::FixtureVersion;
using tolva::testing::Bridge;
using tolva::testing::EventStream;
using tolva::testing::LauncherHome;
using tolva::testing::LauncherProcess;

// Writes its process id to "game.pid" in its folder; prints its /proc cmdline (NULs as "|"), its
// JVM arguments, class path and arguments, a line that is not UTF-8, 2 MB more, then "done"; then
// ends with the code in "exit-code" of its folder, or waits to be stopped when there is none.
const std::map<std::string, std::string> &game_sources() {
  // The filler is 2048 lines of 1023 "x" and a newline, 2,097,152 bytes. That is far more than a
  // pipe holds by default, so the game reaches "done" only while the launcher keeps reading its
  // output.
  static const std::map<std::string, std::string> sources{{"Main", R"(
import java.lang.management.ManagementFactory;
import java.nio.file.*;
public class Main {
  public static void main(String[] args) throws Exception {
    Files.writeString(Paths.get("game.pid"), Long.toString(ProcessHandle.current().pid()));
    byte[] cmdline = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
    for (int i = 0; i < cmdline.length; i++) if (cmdline[i] == 0) cmdline[i] = '|';
    System.out.println("cmdline:" + new String(cmdline, java.nio.charset.StandardCharsets.UTF_8));
    for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
      System.out.println("jvm:" + a);
    }
    System.out.println("cp:" + System.getProperty("java.class.path"));
    for (String a : args) System.out.println("arg:" + a);
    System.out.flush();
    System.out.write(new byte[] {'b', 'a', 'd', ':', (byte) 0xff, (byte) 0xc3, '\n'});
    String filler = "x".repeat(1023);
    for (int i = 0; i < 2048; i++) System.out.println(filler);
    System.out.println("done");
    System.out.flush();
    Path code = Paths.get("exit-code");
    if (Files.exists(code)) System.exit(Integer.parseInt(Files.readString(code).trim()));
    Thread.sleep(120000);
  }
}
)"}};
  return sources;
}

// The constructor only prepares the settings and the client jar. The launcher starts in install(),
// because the version it installs differs from test to test. From then on a test gives commands
// through `bridge` and reads what the game does from `events`.
class LaunchEndToEnd : public test::BaseTest {
protected:
  LaunchEndToEnd() {
    Json config = test::loopback_settings(services);
    config.update(install::testing::publisher_settings(services));
    config["reveal_delay_ms"] = 600000;
    // This replaces the whole "timeouts_ms" object, so any other timeout a test needs has to be
    // named beside this one.
    config["timeouts_ms"] = {{"game_exit_poll", 20}};
    home.write_config(config);
    const fs::path jar = temp() / "game.jar";
    test::compile_java_jar(jar, game_sources(), "Main");
    fixture.set_client(test::read_file(jar));
  }

  // Serves the version with these changes, installs it and stores the
  // offline account "Steve".
  void install(const std::function<void(Json &)> &edit) {
    // The lambda stays in the fixture after this call returns, so it holds its own copy of `edit`.
    // `edit` runs last and can therefore override the main class and the Java version set before
    // it.
    fixture.edit_version = [edit](Json &version) {
      version["mainClass"] = "Main";
      version["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
      edit(version);
    };
    fixture.serve(services);
    services.post("/analytics/api/send", test::Answer::json("{}"));
    // The order is fixed: the process reads the config written by the constructor, the bridge
    // needs the running process, and the event stream needs the bridge. The stream must be
    // connected before a test launches, so that the game's first events have a listener.
    process.emplace(home);
    bridge.emplace(Bridge::start(*process));
    events.emplace(*bridge);
    ASSERT_TRUE(events->wait_connected(10s));
    // The answer carries its own list of failures, so getting an answer does not yet prove that
    // the install worked.
    ASSERT_EQ(bridge->value("install", {{"spec", spec}})["failures"], Json::array());
    ASSERT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
    bridge->value("add_offline_account", {{"playerName", "Steve"}});
  }

  // The folder of `spec`, which gives no "name" and so uses the version's id. The game runs with
  // it as its working directory, which is why "game.pid" and "exit-code" are looked for here.
  fs::path instance() const { return home.root() / "instances" / "t-1.0"; }

  // The game's lines up to "done", then the payload of "game:exit" when
  // `until_exit`.
  struct Run {
    std::vector<std::string> lines;
    std::optional<Json> exit;
  };
  // Reads on from where the last call stopped, so a test can watch up to "done", act, and then
  // watch for the exit. With `until_exit` false an exit that comes first also ends the wait, and
  // `exit` is then set.
  Run watch(bool until_exit) {
    Run run;
    bool done = false;
    // The 30 seconds bound the wait for each event, not the whole run, so steady output may take
    // longer in total.
    while (auto event = events->next(30s)) {
      if ((*event)["event"] == "game:log") {
        for (std::string &line : test::split_log_lines((*event)["payload"])) {
          done = done || line == "done";
          run.lines.push_back(std::move(line));
        }
      } else if ((*event)["event"] == "game:exit") {
        run.exit = (*event)["payload"];
        return run;
      }
      // Checked only after the whole payload is stored, so lines that share an event with "done"
      // are kept too.
      if (done && !until_exit) {
        return run;
      }
    }
    // Reached only when next() gave no event in time. The partial run is still returned, so the
    // caller's own checks can show what did arrive.
    ADD_FAILURE() << "the game's output stopped before " << (until_exit ? "its exit" : "done");
    return run;
  }

  // The printed lines of one kind ("jvm:", "cp:", "arg:"), without it.
  static std::vector<std::string> printed(const Run &run, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto &line : run.lines) {
      if (line.starts_with(kind)) {
        out.push_back(line.substr(kind.size()));
      }
    }
    return out;
  }

  // Members are destroyed in reverse order: the stream, the bridge and the process go before the
  // home and the services they use. `services` also has to come before `fixture`, which takes its
  // base URL.
  test::FakeServices services;
  LauncherHome home;
  FixtureVersion fixture{services.base_url(), temp()};
  std::optional<LauncherProcess> process;
  std::optional<Bridge> bridge;
  std::optional<EventStream> events;
  const Json spec{{"game", "t-1.0"}};
};

TEST_F(LaunchEndToEnd, ALegacyVersionRunsItsOutputArrivesAndStopEndsIt) {
  // The old form of a version: one string of game arguments, and no list of JVM arguments.
  install([](Json &version) {
    version["minecraftArguments"] =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
        "--accessToken ${auth_access_token} --userType ${user_type}";
  });
  services.stop(); // an installed game starts without the network

  EXPECT_EQ(bridge->value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
  EXPECT_EQ(bridge->value("game_running"), true);
  // The refusal comes while the first game runs, and the checks below show that this game goes on
  // undisturbed.
  EXPECT_EQ(bridge->error("launch", {{"spec", spec}, {"playerName", "Steve"}}),
            "a game is already running");

  Run run = watch(false);
  const auto jvm = printed(run, "jvm:");
  ASSERT_FALSE(jvm.empty());
  EXPECT_TRUE(jvm[0].starts_with("-Xmx")) << jvm[0];
  EXPECT_EQ(jvm.back(), "-Djava.library.path=" + (instance() / "natives").string());
  const auto classpath = printed(run, "cp:");
  ASSERT_EQ(classpath.size(), 1u);
  EXPECT_TRUE(classpath[0].ends_with("client.jar")) << classpath[0];
  // Three colons separate four class path entries, of which the client jar is the last.
  EXPECT_EQ(std::count(classpath[0].begin(), classpath[0].end(), ':'), 3) << classpath[0];
  // An offline account fills the token with "0" and the user type with "legacy". The window size
  // follows at the end, although the version's string does not ask for it.
  EXPECT_EQ(printed(run, "arg:"),
            (std::vector<std::string>{"--username", "Steve", "--version", "t-1.0", "--gameDir",
                                      instance().string(), "--accessToken", "0", "--userType",
                                      "legacy", "--width", "854", "--height", "480"}));
  // Neither 0xff nor 0xc3 before a newline is valid UTF-8. Each becomes one U+FFFD, the bytes EF
  // BF BD, and the rest of the line survives.
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "bad:\xEF\xBF\xBD\xEF\xBF\xBD"),
            run.lines.end());
  // What every local user can read of the game is Java and its argument file, no argument.
  const auto cmdline = printed(run, "cmdline:");
  ASSERT_EQ(cmdline.size(), 1u);
  const std::string java_and_file = cmdline[0];
  // The game prints a "|" for the NUL that ends each argument, so two of them mean exactly two
  // arguments: Java and the "@" file.
  EXPECT_EQ(std::count(java_and_file.begin(), java_and_file.end(), '|'), 2) << java_and_file;
  EXPECT_NE(java_and_file.find("|@" + (home.runtime_dir() / "tolva-launch-args").string() + "/"),
            std::string::npos)
      << java_and_file;
  EXPECT_EQ(java_and_file.find("--accessToken"), std::string::npos) << java_and_file;
  // Counts whole lines, so a line that was lost, cut or joined to another on its way through the
  // events would show.
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), std::string(1023, 'x')), 2048);

  EXPECT_EQ(bridge->value("stop_game"), nullptr);
  Run after = watch(true);
  ASSERT_TRUE(after.exit);
  EXPECT_EQ(bridge->value("game_running"), false);
}

TEST_F(LaunchEndToEnd, AModernVersionJoinsByQuickPlayAndReportsTheExitCode) {
  // The newer form: lists in which an entry may carry rules. The "osx" rule does not hold on this
  // system, so its flag must be left out, while the quick play entry must be added because the
  // launch names a server to join.
  install([](Json &version) {
    version["arguments"] = {
        {"jvm",
         {"-Djava.library.path=${natives_directory}",
          "-cp",
          "${classpath}",
          {{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
           {"value", "-XstartOnFirstThread"}}}},
        {"game",
         {"--username",
          "${auth_player_name}",
          "--uuid",
          "${auth_uuid}",
          {{"rules", {{{"action", "allow"}, {"features", {{"is_quick_play_multiplayer", true}}}}}},
           {"value", {"--quickPlayMultiplayer", "${quickPlayMultiplayer}"}}}}}};
  });
  // Written after install() so that the instance folder is there, and before the launch because
  // the game looks for the file once, after printing "done".
  core::atomic_write(instance() / "exit-code", "3\n");

  // The address has a space on both sides and must reach the game without them. "memoryMb" 700
  // becomes "-Xmx700M".
  EXPECT_EQ(bridge->value("launch", {{"spec", spec},
                                     {"playerName", "Steve"},
                                     {"server", nullptr},
                                     {"memoryMb", 700},
                                     {"join", " play.example.org:25565 "}}),
            "offline");
  Run run = watch(true);
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(*run.exit, 3);
  const auto jvm = printed(run, "jvm:");
  ASSERT_FALSE(jvm.empty());
  EXPECT_EQ(jvm[0], "-Xmx700M");
  EXPECT_EQ(std::find(jvm.begin(), jvm.end(), "-XstartOnFirstThread"), jvm.end());
  const auto args = printed(run, "arg:");
  // Ten arguments: four for the name and the uuid, two for quick play, four for the window size.
  // The uuid's value is not checked, so the comparison below starts at index 4.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[0], "--username");
  EXPECT_EQ(args[1], "Steve");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()),
            (std::vector<std::string>{"--quickPlayMultiplayer", "play.example.org:25565", "--width",
                                      "854", "--height", "480"}));

  // The exit has freed the launch for the next game.
  EXPECT_EQ(bridge->value("game_running"), false);
  core::atomic_write(instance() / "exit-code", "0\n");
  EXPECT_EQ(bridge->value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
  // `exit` is an optional, so a run that never reported its exit fails here too instead of passing
  // as 0.
  EXPECT_EQ(watch(true).exit, Json(0));
}

TEST_F(LaunchEndToEnd, ASecondPersianNamedInstanceRunsFromItsOwnFolder) {
  install([](Json &version) { version["minecraftArguments"] = "--gameDir ${game_directory}"; });
  const std::string first = "\xd8\xaf\xd9\x86\xdb\x8c\xd8\xa7\xdb\x8c \xd9\x85\xd9\x86"; // دنیای من
  const std::string second =
      "\xd8\xb3\xd8\xb1\xd9\x88\xd8\xb1 \xd8\xa8\xd9\x82\xd8\xa7"; // سرور بقا
  // The order of creation decides the folders: the first takes "instance" and the second
  // "instance-2", since neither name gives a folder name of its own.
  for (const std::string &name : {first, second}) {
    bridge->value(
        "create_instance",
        {{"name", name}, {"game", "t-1.0"}, {"loader", "vanilla"}, {"loaderVersion", nullptr}});
  }
  const Json named{{"game", "t-1.0"}, {"name", second}};
  // install() has set up only the unnamed instance, so the named one needs its own install before
  // it can launch.
  ASSERT_EQ(bridge->value("install", {{"spec", named}})["failures"], Json::array());
  const fs::path own = home.root() / "instances" / "instance-2";
  core::atomic_write(own / "exit-code", "0\n");

  EXPECT_EQ(bridge->value("launch", {{"spec", named}, {"playerName", "Steve"}}), "offline");
  Run run = watch(true);
  EXPECT_EQ(run.exit, Json(0));
  const auto args = printed(run, "arg:");
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--gameDir");
  EXPECT_EQ(args[1], own.string());
  // Natives in the first instance's folder would mean that the work for the second had gone to the
  // wrong place.
  EXPECT_FALSE(fs::exists(home.root() / "instances" / "instance" / "natives"));
}

TEST_F(LaunchEndToEnd, ALauncherOfAnotherSessionOnTheSameRootSeesTheRunningGame) {
  install([](Json &version) { version["minecraftArguments"] = "--gameDir ${game_directory}"; });
  EXPECT_EQ(bridge->value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
  watch(false); // running, and waiting to be stopped

  // A desktop and an ssh login: one data root, two runtime folders, so the
  // single-instance guard lets both run.
  const fs::path other_run = home.path() / "other-run";
  // The folder must exist before the second launcher starts with it as its runtime folder.
  fs::create_directories(other_run);
  LauncherProcess other(home, {}, {{"XDG_RUNTIME_DIR", other_run.string()}});
  Bridge other_bridge = Bridge::start(other);
  EXPECT_EQ(other_bridge.error("launch", {{"spec", spec}, {"playerName", "Steve"}}),
            "a game is already running");
  // The second launcher refuses because of the lock under the shared data root, but it reports
  // only a game it started itself.
  EXPECT_EQ(other_bridge.value("game_running"), false);

  struct stat st {};
  ASSERT_EQ(::stat((home.root() / "tolva-launch-locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Stopping goes through the launcher that started the game, and waiting for the exit keeps the
  // game from outliving the test.
  EXPECT_EQ(bridge->value("stop_game"), nullptr);
  ASSERT_TRUE(watch(true).exit);
}

// A launcher that dies (SIGKILL: a crash, the OOM killer) leaves its game
// running and holding the instance's lock: the next launcher on the data root
// refuses a second launch of that instance until the game has ended.
TEST_F(LaunchEndToEnd, TheGameKeepsItsLockWhenItsLauncherIsKilled) {
  install([](Json &version) { version["minecraftArguments"] = "--gameDir ${game_directory}"; });
  EXPECT_EQ(bridge->value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
  watch(false); // running, and waiting to be stopped
  // The game writes this file before it prints anything, so once "done" has arrived the id is
  // there in full.
  const pid_t game = static_cast<pid_t>(std::stol(test::read_file(instance() / "game.pid")));
  // The game is not this test's child: its end is seen through a pidfd.
  const core::UniqueFd game_ended = core::open_pidfd(game);
  ASSERT_TRUE(game_ended);

  // Both clients of the launcher are closed before it is killed, the stream first because it was
  // built on the bridge.
  events.reset();
  bridge.reset();
  ASSERT_EQ(::kill(process->pid(), SIGKILL), 0);
  // The first launcher must be gone before the next one starts on the same home, otherwise the two
  // would meet in the single-instance guard.
  ASSERT_TRUE(process->wait_for(test::wait_limit(30s)));
  LauncherProcess next(home);
  Bridge next_bridge = Bridge::start(next);
  EXPECT_EQ(next_bridge.error("launch", {{"spec", spec}, {"playerName", "Steve"}}),
            "a game is already running");

  ASSERT_EQ(::kill(game, SIGKILL), 0);
  // A pidfd becomes readable when its process ends. poll() gives 1 then and 0 when the time runs
  // out, so the launch below cannot race with the dying game.
  pollfd ended{game_ended.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, static_cast<int>(test::wait_limit(30s).count())), 1);
  // The next game finds this file and ends by itself, where without it the game would sleep on for
  // two minutes.
  core::atomic_write(instance() / "exit-code", "0\n");
  EXPECT_EQ(next_bridge.value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
}

TEST_F(LaunchEndToEnd, ANotInstalledVersionAndAnUnknownAccountAreRefused) {
  install([](Json &) {});
  EXPECT_EQ(bridge->error("launch", {{"spec", {{"game", "t-1.0"}, {"name", "Other"}}},
                                     {"playerName", "Steve"}}),
            "Other is not installed yet. Install it before playing.");
  // A number in place of the name is refused for its type, and the message names both the argument
  // and the command.
  EXPECT_EQ(bridge->error("launch", {{"spec", spec}, {"playerName", 7}}),
            "invalid args `playerName` for command `launch`: invalid type: integer `7`, expected a "
            "string");
  // Neither refusal may leave the launcher believing that a game is running.
  EXPECT_EQ(bridge->value("game_running"), false);
}

} // namespace
} // namespace tolva::launch
