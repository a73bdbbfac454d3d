/*
 * Runs launch_game for real against a small compiled Java program, while the services it depends
 * on are replaced by lambdas. The fixture's constructor compiles the jar, opens the store and
 * fills `services`; a test then changes a field or a service, launches, and follows the outcome
 * through `events`. Lambdas that need fixture state capture the fixture and read it when called,
 * so a change made just before a launch takes effect. The failure tests also check that the
 * running flag is clear and that the folder lock can be taken again.
 */
#include "launch/launch.hpp"

#include "app/launcher.hpp"
#include "core/runtime.hpp"
#include "instances/instance.hpp"
#include "launch_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The stand-in game prints its arguments, then ends with the code given
// first, or waits to be stopped for "wait".
const std::map<std::string, std::string> &game_sources() {
  // The closing "end of arguments" line lets a test tell that the output arrived to its end. A
  // first argument other than "wait" must be an integer, since parseInt would otherwise throw and
  // Java would end with its own code instead of the one asked for.
  static const std::map<std::string, std::string> sources{{"Main", R"(
public class Main {
  public static void main(String[] args) throws Exception {
    for (String a : args) System.out.println(a);
    System.out.println("end of arguments");
    System.out.flush();
    if (args[0].equals("wait")) { Thread.sleep(120000); }
    System.exit(Integer.parseInt(args[0]));
  }
}
)"}};
  return sources;
}

class LaunchTest : public test::DataRootTest {
protected:
  LaunchTest() {
    configure({{"timeouts_ms", {{"game_exit_poll", 20}}}});
    test::compile_java_jar(temp() / "game.jar", game_sources(), "Main");
    launcher = app::make_launcher(store::open_store(data_root(), {}));
    services.ensure_no_unfinished_modpack = [](const install::Spec &) {};
    services.resolve_version = [this](const install::Spec &) {
      ResolvedVersion version;
      version.installed = installed;
      version.java.majorVersion = 17;
      version.build_arguments = [this](const LaunchOptions &options) {
        // Copied because the reference is good only during this call, while the tests compare the
        // options after the launch.
        seen_options = options;
        std::vector<std::string> args = options.jvm_args;
        for (const auto *arg : {"-cp", "GAME", "Main"}) {
          args.emplace_back(arg);
        }
        args.back() = "Main";
        // Replaces the "GAME" slot, counted from the end because the number of JVM options varies.
        // With {"-Xmx256M"} the list is -Xmx256M, -cp, GAME, Main, so index 4 - 2 = 2 receives the
        // jar path. It has to happen before the game's own arguments are appended.
        args[args.size() - 2] = (temp() / "game.jar").string();
        // The first argument after the main class, so the Java program sees it as args[0] and
        // takes its exit code or "wait" from it.
        args.push_back(mode);
        args.push_back("--username");
        args.push_back(options.player_name);
        if (options.server) {
          args.push_back(*options.server);
        }
        return args;
      };
      return version;
    };
    // A fixed path, so these tests need a Java at this place that can run the freshly compiled
    // class.
    services.ensure_java = [](const java::JavaRequirement &) { return fs::path("/usr/bin/java"); };
    services.instance_dir = [this](const install::Spec &spec) {
      return data_root() / "instances" / spec_folder_name(spec);
    };
    // The third field is the access token and the last one is the text launch_game returns. The
    // true here goes with user type "legacy"; the signed-in account further down has false and
    // gets "msa".
    services.resolve_account = [](const std::optional<std::string> &, const std::string &name) {
      if (name == "Nobody") {
        fail("account Nobody is not stored");
      }
      return LaunchAccount{name, "uuid-1", "0", true, {}, "offline"};
    };
    // Passes the options through unchanged, so the tests see exactly what launch_game put
    // together.
    services.filter_jvm_args = [](const std::vector<std::string> &args) { return args; };
    services.instance_row_dir = [this](const instances::Instance &row) {
      return data_root() / "instances" / row.dir;
    };
    services.client_pack_pending = [](store::Connection &, std::int64_t, const fs::path &,
                                      const RequiredRelease &) {};
    fs::create_directories(data_root() / "instances" / "demo");
  }

  LaunchRequest request(const std::string &player = "Steve") const {
    LaunchRequest r;
    r.spec.name = "demo";
    r.spec.game = "1.20.1";
    r.playerName = player;
    return r;
  }
  std::string launch(const LaunchRequest &r) {
    // The slot pointer shares ownership of the whole Launcher while pointing at its `game` member.
    // A task that holds it keeps the slot valid even after the fixture has let go of `launcher`.
    return launch_game(
        *launcher->store, std::shared_ptr<core::GameSlot>(launcher, &launcher->game), r, services,
        events.emitter(), [this](std::function<void()> task) { runtime.spawn(std::move(task)); },
        temp() / "locks");
  }
  // Gives back the error text, or "(launched)" if nothing was thrown, so that an unexpected
  // success shows up as a readable mismatch.
  std::string launch_failure(const LaunchRequest &r) {
    try {
      launch(r);
    } catch (const std::exception &) {
      return error_text(std::current_exception());
    }
    return "(launched)";
  }
  // Needed between a reported exit and the next launch: the event comes first, and a launch in the
  // gap would still find the flag set.
  void wait_until_idle() {
    // Looked at until it holds: the flag is cleared just after "game:exit",
    // unannounced.
    test::poll_until([&] { return !launcher->game.active; }, std::chrono::seconds(60),
                     std::chrono::milliseconds(1));
  }

public:
  // Public because the setup lambdas in the failure table reach these members through a LaunchTest
  // reference, which protected access would not allow from a derived test class.
  core::Runtime runtime;
  test::GameEvents events;
  std::shared_ptr<app::Launcher> launcher;
  LaunchServices services;
  bool installed = true;
  std::string mode = "4";
  // Empty until build_arguments runs, so checking it first shows that the launch got as far as
  // building the command line.
  std::optional<LaunchOptions> seen_options;
};

TEST_F(LaunchTest, StartsTheGameAndReportsItsExit) {
  // A player name that looks like a placeholder must reach the game as plain text, not be swapped
  // for the token.
  auto r = request("${auth_access_token}");
  // The surrounding spaces are deliberate: the address is expected to arrive untrimmed.
  r.join = " play.example.org ";
  r.memoryMb = 256;
  EXPECT_EQ(launch(r), "offline");
  ASSERT_TRUE(events.wait_for("game:exit", Json(4)));
  const auto logs = events.logs();
  // Eight game arguments and the closing marker make nine lines.
  ASSERT_GE(logs.size(), 9u) << "every line comes before the exit";
  // The build_arguments lambda ends with the server address, so the width and height pairs are
  // added by launch_game itself. Entries 0 to 3 are for the JVM; the eight from index 4 on are
  // what the program prints.
  const Lines expected{"-Xmx256M",
                       "-cp",
                       (temp() / "game.jar").string(),
                       "Main",
                       "4",
                       "--username",
                       "${auth_access_token}",
                       " play.example.org ",
                       "--width",
                       "854",
                       "--height",
                       "480"};
  // The JVM reads its own options; the game sees what follows the main class.
  EXPECT_EQ(Lines(logs.begin(), logs.begin() + 8), Lines(expected.begin() + 4, expected.end()));
  EXPECT_EQ(logs.back(), "end of arguments");
  ASSERT_TRUE(seen_options);
  EXPECT_EQ(seen_options->user_type, "legacy");
  EXPECT_EQ(seen_options->jvm_args, Lines{"-Xmx256M"});
  EXPECT_EQ(seen_options->server, " play.example.org ");
  EXPECT_EQ(seen_options->game_dir, data_root() / "instances" / "demo");
  EXPECT_EQ(seen_options->library_dir, data_root() / "instances" / "demo" / "libraries");
  // The test never writes this file, so its content comes from the launch.
  EXPECT_EQ(test::read_file(data_root() / "instances" / "demo" / "options.txt"),
            "fullscreen:true\n");
  wait_until_idle();
  EXPECT_FALSE(launcher->game.active);
}

TEST_F(LaunchTest, TheAccessTokenNeverReachesTheLog) {
  services.resolve_account = [](const std::optional<std::string> &, const std::string &name) {
    return LaunchAccount{
        name, "uuid-1", "secret-access-token-1234", false, {"-Dtolva.agent=1"}, "signed_in"};
  };
  mode = "0";
  EXPECT_EQ(launch(request()), "signed_in");
  ASSERT_TRUE(events.wait_for("game:exit", Json(0)));
  ASSERT_TRUE(seen_options);
  EXPECT_EQ(seen_options->user_type, "msa");
  EXPECT_EQ(seen_options->access_token, "secret-access-token-1234");
  // The account's own JVM options come after the others.
  EXPECT_EQ(seen_options->jvm_args.back(), "-Dtolva.agent=1");
  // Without this the loop would also pass on an empty log, proving nothing about the token.
  bool logged_start = false;
  for (const auto &line : log_lines()) {
    EXPECT_EQ(line.find("secret-access-token-1234"), std::string::npos) << line;
    logged_start = logged_start || line.find("starting /usr/bin/java") != std::string::npos;
  }
  EXPECT_TRUE(logged_start);
}

TEST_F(LaunchTest, ASecondLaunchWhileOneRunsIsRefused) {
  mode = "wait";
  EXPECT_EQ(launch(request()), "offline");
  EXPECT_EQ(launch_failure(request()), "a game is already running");
  // The refused launch must not clear the flag that belongs to the game still running.
  EXPECT_TRUE(launcher->game.active);
  // Another launcher process holds the lock of this folder: simulated by a
  // second handle, as flock locks belong to open handles.
  stop_game(launcher->game);
  // A stopped game is reported as -1, not with a code of its own choosing.
  ASSERT_TRUE(events.wait_for("game:exit", Json(-1)));
  wait_until_idle();
  EXPECT_FALSE(launcher->game.active);
  // Once the exit is reported the next launch goes ahead.
  mode = "0";
  EXPECT_EQ(launch(request()), "offline");
  ASSERT_TRUE(events.wait_for("game:exit", Json(0)));
}

// Each case spoils one condition and expects its exact message. Afterwards the flag must be clear
// and the lock on "demo" free, or the player could not try again.
TEST_F(LaunchTest, FailuresReleaseTheLockAndTheFlag) {
  struct Case {
    std::function<void(LaunchTest &, LaunchRequest &)> setup;
    std::string text;
  };
  const std::vector<Case> cases{
      {[](LaunchTest &t, LaunchRequest &) { t.installed = false; },
       "demo is not installed yet. Install it before playing."},
      // The player reads the name they gave the instance, not its folder.
      {[](LaunchTest &t, LaunchRequest &r) {
         t.installed = false;
         r.spec.name = "!!!";
       },
       "!!! is not installed yet. Install it before playing."},
      {[](LaunchTest &t, LaunchRequest &r) {
         // Spaces around the name are trimmed in the message.
         t.installed = false;
         r.spec.name = " My World ";
       },
       "My World is not installed yet. Install it before playing."},
      {[](LaunchTest &t, LaunchRequest &r) {
         t.installed = false;
         r.spec.name = "\xd8\xaf\xd9\x86\xdb\x8c\xd8\xa7"; // دنیا
       },
       "\xd8\xaf\xd9\x86\xdb\x8c\xd8\xa7 is not installed yet. Install it before playing."},
      {[](LaunchTest &t, LaunchRequest &r) {
         // A name of nothing but spaces leaves no text, so the message falls back to "instance".
         t.installed = false;
         r.spec.name = "  ";
       },
       "instance is not installed yet. Install it before playing."},
      {[](LaunchTest &t, LaunchRequest &r) {
         // With no name at all, the game version and loader are joined: "1.20.1" and "fabric" give
         // "1.20.1-fabric".
         t.installed = false;
         r.spec.name.reset();
         r.spec.loader = "fabric";
       },
       "1.20.1-fabric is not installed yet. Install it before playing."},
      {[](LaunchTest &, LaunchRequest &r) { r.playerName = "Nobody"; },
       "account Nobody is not stored"},
      {[](LaunchTest &, LaunchRequest &r) {
         // A required release without an instance id is refused, as there is no instance to
         // compare it with.
         r.requiredRelease = RequiredRelease{"modrinth", "p", "v"};
       },
       "CLIENT_PACK_NOT_READY"},
      {[](LaunchTest &, LaunchRequest &r) {
         // Nothing in this test adds an instance row, so id 99 finds none and gets the same answer
         // as a missing id.
         r.instanceId = 99;
         r.requiredRelease = RequiredRelease{"modrinth", "p", "v"};
       },
       "CLIENT_PACK_NOT_READY"},
      {[](LaunchTest &t, LaunchRequest &) {
         t.services.ensure_no_unfinished_modpack = [](const install::Spec &) {
           fail("Modpack installation is incomplete.");
         };
       },
       "Modpack installation is incomplete."},
      {[](LaunchTest &t, LaunchRequest &) {
         t.services.ensure_java = [](const java::JavaRequirement &) -> fs::path {
           fail("no java-runtime-gamma for linux");
         };
       },
       "no java-runtime-gamma for linux"},
  };
  // Some cases replace a service, so the originals are put back before each one. The copied
  // lambdas still point at this fixture and keep reading its current fields.
  const auto saved = services;
  for (const auto &c : cases) {
    services = saved;
    installed = true;
    auto r = request();
    c.setup(*this, r);
    EXPECT_EQ(launch_failure(r), c.text);
    EXPECT_FALSE(launcher->game.active) << c.text;
    // The returned handle is dropped at once, which frees the lock again for the next case.
    EXPECT_NO_THROW(acquire_launch_lock(data_root() / "instances" / "demo", temp() / "locks"))
        << c.text;
  }
  EXPECT_TRUE(events.logs().empty());
}

// A game whose tasks cannot all start is stopped again: left running it
// would hold the instance's lock with nobody reading its output or watching
// its exit. The tasks start in order: the argument file's remover, the two
// stream readers, the forwarder, the exit watcher.
TEST_F(LaunchTest, AGameWhoseTasksCannotStartIsStoppedAndItsLockFreed) {
  // A waiting game would outlive the failed launch for two minutes, so a lock that is free
  // straight away shows that it was stopped.
  mode = "wait";
  for (const int refused : {1, 2, 3, 4, 5}) {
    int started = 0;
    const TaskStarter start_task = [&](std::function<void()> task) {
      // With refused = 3, tasks 1 and 2 really run and the third start throws.
      if (++started == refused) {
        fail("the runtime is stopping");
      }
      runtime.spawn(std::move(task));
    };
    EXPECT_THROW(launch_game(*launcher->store,
                             std::shared_ptr<core::GameSlot>(launcher, &launcher->game), request(),
                             services, events.emitter(), start_task, temp() / "locks"),
                 std::exception)
        << refused;
    // After a refusal no further task is tried.
    EXPECT_EQ(started, refused);
    EXPECT_FALSE(launcher->game.active) << refused;
    // The stopped game no longer holds the lock it inherited.
    EXPECT_NO_THROW(acquire_launch_lock(data_root() / "instances" / "demo", temp() / "locks"))
        << refused;
  }
}

TEST_F(LaunchTest, AnotherHolderOfTheFolderLockIsARunningGame) {
  // Kept in a variable so that the lock stays held to the end of the test, through both launches
  // below.
  auto other = acquire_launch_lock(data_root() / "instances" / "demo", temp() / "locks");
  EXPECT_EQ(launch_failure(request()), "a game is already running");
  EXPECT_FALSE(launcher->game.active);
  // A different instance folder is not affected.
  fs::create_directories(data_root() / "instances" / "other");
  auto r = request();
  r.spec.name = "other";
  mode = "0";
  EXPECT_EQ(launch(r), "offline");
  ASSERT_TRUE(events.wait_for("game:exit", Json(0)));
}

TEST_F(LaunchTest, AMissingInstanceFolderFailsTheStart) {
  auto r = request();
  r.spec.name = "gone";
  // Writing options.txt creates the folder; a file in its place cannot be.
  test::write_file(data_root() / "instances" / "gone", "a file");
  // Finding the text at position 0 means the message starts with it; the rest is left unchecked.
  EXPECT_EQ(launch_failure(r).rfind("the instance directory ", 0), 0u);
  EXPECT_FALSE(launcher->game.active);
}

// An unset loader is reported as "vanilla". The dumped text is compared, so the order of the keys
// counts too.
TEST(LaunchEventData, NamesLoaderGameAndJoin) {
  LaunchRequest r;
  r.spec.game = "1.20.1";
  EXPECT_EQ(launch_event_data(r).dump(), R"({"loader":"vanilla","game":"1.20.1","joined":false})");
  r.spec.loader = "fabric";
  // An empty address still counts as joined: what matters is that `join` is set, not what it
  // holds.
  r.join = "";
  EXPECT_EQ(launch_event_data(r).dump(), R"({"loader":"fabric","game":"1.20.1","joined":true})");
}

} // namespace
} // namespace tolva::launch
