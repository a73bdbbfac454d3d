#include "launch/game_process.hpp"

#include "app/launcher.hpp"
#include "core/runtime.hpp"
#include "launch/game_log.hpp"
#include "launch_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(LaunchLockName, IsTheHexSha256OfTheCanonicalPath) {
  EXPECT_EQ(launch_lock_name("/"),
            "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
  // A folder that does not exist is named by its text as given.
  EXPECT_EQ(launch_lock_name("/no/such/folder/.."), launch_lock_name("/no/such/folder/.."));
  EXPECT_NE(launch_lock_name("/no/such/folder/.."), launch_lock_name("/no/such"));
}

class LaunchLockTest : public test::BaseTest {
protected:
  fs::path locks() const { return temp() / "locks"; }
};

TEST_F(LaunchLockTest, OneHolderPerInstanceFolderWhateverTheSpelling) {
  fs::create_directories(temp() / "instances" / "a");
  fs::create_directories(temp() / "instances" / "b");
  fs::create_directory_symlink(temp() / "instances" / "a", temp() / "alias");
  auto held = acquire_launch_lock(temp() / "instances" / "a", locks());
  struct stat info {};
  ASSERT_EQ(::stat(locks().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  for (const auto &spelling : {temp() / "instances" / "a", temp() / "instances" / "a" / ".",
                               temp() / "instances" / "b" / ".." / "a", temp() / "alias"}) {
    try {
      acquire_launch_lock(spelling, locks());
      ADD_FAILURE() << "lock taken twice through " << spelling;
    } catch (const LaunchLockBusy &busy) {
      EXPECT_STREQ(busy.what(), "a game is already running");
    }
  }
  // Another folder is not affected.
  auto other = acquire_launch_lock(temp() / "instances" / "b", locks());
  // Releasing lets the next launch in; the file left behind is no obstacle.
  held.release();
  EXPECT_TRUE(fs::exists(locks() / launch_lock_name(temp() / "instances" / "a")));
  EXPECT_NO_THROW(acquire_launch_lock(temp() / "instances" / "a", locks()));
}

TEST_F(LaunchLockTest, RefusesALockFolderThatIsALinkOrTooOpen) {
  fs::create_directories(temp() / "elsewhere");
  fs::create_directory_symlink(temp() / "elsewhere", locks());
  EXPECT_THROW(acquire_launch_lock(temp().path(), locks()), Error);
  EXPECT_TRUE(fs::is_empty(temp() / "elsewhere"));

  const auto open = temp() / "open-locks";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  acquire_launch_lock(temp().path(), open);
  struct stat info {};
  ASSERT_EQ(::stat(open.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LaunchLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  fs::create_directories(locks());
  fs::permissions(locks(), fs::perms::owner_all);
  test::write_file(temp() / "victim", "keep");
  fs::create_symlink(temp() / "victim", locks() / launch_lock_name(temp().path()));
  EXPECT_THROW(acquire_launch_lock(temp().path(), locks()), Error);
  EXPECT_EQ(test::read_file(temp() / "victim"), "keep");
}

// The game holds its instance's lock itself: once the launcher's own handle
// is gone (a launcher killed with SIGKILL closes every descriptor it had), the
// running game still keeps a second launch out, and a game that has ended
// leaves nothing that blocks.
TEST_F(LaunchLockTest, TheGameHoldsTheLockForAsLongAsItRuns) {
  const fs::path instance = temp() / "instance";
  fs::create_directories(instance);
  core::Runtime runtime;
  const TaskStarter start = [&runtime](std::function<void()> task) {
    runtime.spawn(std::move(task));
  };
  auto lock = acquire_launch_lock(instance, locks());
  auto game = spawn_game_process("/bin/sleep", {"600"}, instance, {}, start, {}, &lock);
  lock.release();
  EXPECT_THROW(acquire_launch_lock(instance, locks()), LaunchLockBusy);
  game.child->kill_and_wait();
  EXPECT_NO_THROW(acquire_launch_lock(instance, locks()));
}

class InstanceFolderTest : public test::BaseTest {
protected:
  fs::path dir() const { return temp() / "instance"; }
  ino_t ino() const {
    struct stat st {};
    return ::stat((dir() / "options.txt").c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(InstanceFolderTest, FullscreenOptionChangesOnlyItsLine) {
  struct Case {
    std::optional<std::string> before;
    bool flag;
    std::string after;
  };
  const std::vector<Case> cases{
      {std::nullopt, true, "fullscreen:true\n"},
      {"", false, "fullscreen:false\n"},
      {"a:1\r\nfullscreen:false\r\nb:2\r\n", true, "a:1\nfullscreen:true\nb:2\n"},
      {"fullscreen:x\nfullscreen:y\nlang:en", false, "fullscreen:false\nfullscreen:y\nlang:en\n"},
      {"lang:\xff\xfe\nkey:1", true, "lang:\xff\xfe\nkey:1\nfullscreen:true\n"},
      {"\n\nz:1\n", true, "\n\nz:1\nfullscreen:true\n"},
  };
  for (const auto &c : cases) {
    fs::remove_all(dir());
    if (c.before) {
      test::write_file(dir() / "options.txt", *c.before);
    }
    write_fullscreen_option(dir(), c.flag);
    EXPECT_EQ(test::read_file(dir() / "options.txt"), c.after) << c.before.value_or("(none)");
  }
}

// A file that already says so is not written again (a write is replaced
// through a new file, so its inode changes).
TEST_F(InstanceFolderTest, FullscreenOptionAlreadySetLeavesTheFileAlone) {
  const std::string before = "lang:en\nfullscreen:true\n";
  test::write_file(dir() / "options.txt", before);
  const ino_t first = ino();
  write_fullscreen_option(dir(), true);
  EXPECT_EQ(ino(), first);
  EXPECT_EQ(test::read_file(dir() / "options.txt"), before);
  write_fullscreen_option(dir(), false);
  EXPECT_NE(ino(), first);
  EXPECT_EQ(test::read_file(dir() / "options.txt"), "lang:en\nfullscreen:false\n");
}

TEST_F(InstanceFolderTest, FullscreenWriteFailureNamesTheFile) {
  fs::create_directories(dir() / "options.txt" / "in-the-way");
  try {
    write_fullscreen_option(dir(), true);
    FAIL() << "no failure";
  } catch (const std::exception &) {
    EXPECT_EQ(error_text(std::current_exception())
                  .rfind("writing " + (dir() / "options.txt").string(), 0),
              0u)
        << error_text(std::current_exception());
  }
}

TEST_F(InstanceFolderTest, LoaderCachesOfFabricAndQuiltOnly) {
  const std::vector<std::pair<std::optional<std::string>, Lines>> cases{
      {std::nullopt, {".fabric/processedMods", ".quilt/processedMods"}},
      {"fabric", {".quilt/processedMods"}},
      {"quilt", {".fabric/processedMods"}},
      {"Fabric", {".fabric/processedMods", ".quilt/processedMods"}},
      {"forge", {".fabric/processedMods", ".quilt/processedMods"}},
  };
  for (const auto &[loader, kept] : cases) {
    fs::remove_all(dir());
    test::write_file(dir() / ".fabric/processedMods/x.jar", "x");
    test::write_file(dir() / ".quilt/processedMods/y.jar", "y");
    clear_loader_caches(dir(), loader);
    Lines left;
    for (const auto *name : {".fabric/processedMods", ".quilt/processedMods"}) {
      if (fs::exists(dir() / name)) {
        left.emplace_back(name);
      }
    }
    EXPECT_EQ(left, kept) << loader.value_or("(none)");
  }
  fs::remove_all(dir());
  EXPECT_NO_THROW(clear_loader_caches(dir(), "fabric"));
}

// The stand-in game: prints its arguments and one environment variable, one
// line that is not UTF-8, then 2 MB of output, and then exits with the code
// given as its first argument, or waits to be stopped for "wait". For "late"
// it leaves behind a process that keeps its output open a little longer and
// prints one more line, as a helper a mod starts can. For "log4j" it prints
// one log4j XML event holding its second argument; for "cmdline" its
// /proc/self/cmdline, then its arguments.
const std::map<std::string, std::string> &game_sources() {
  static const std::map<std::string, std::string> sources{{"Main", R"(
public class Main {
  public static void main(String[] args) throws Exception {
    if (args[0].equals("cmdline")) {
      // What every local user reads of the game, then its arguments.
      byte[] line = java.nio.file.Files.readAllBytes(java.nio.file.Paths.get("/proc/self/cmdline"));
      for (int i = 0; i < line.length; i++) if (line[i] == 0) line[i] = '|';
      System.out.println("cmdline " + new String(line, java.nio.charset.StandardCharsets.UTF_8));
      for (String a : args) System.out.println("arg " + a);
      System.exit(0);
    }
    if (args[0].equals("log4j")) {
      // One event in two writes, with a line on the other stream between.
      System.out.print("<Event timeMillis=\"0\" thread=\"main\" level=\"INFO\">\n  <Message>token ");
      System.out.flush();
      Thread.sleep(50);
      System.err.println("\u001b[33mbetween\u001b[0m");
      System.err.flush();
      Thread.sleep(50);
      System.out.print(args[1] + " &amp; more</Message>\n</Event>\n");
      System.out.flush();
      System.exit(0);
    }
    if (args[0].equals("late")) {
      new ProcessBuilder("sh", "-c", "sleep 0.5; echo late").inheritIO().start();
      System.exit(0);
    }
    for (String a : args) System.out.println("arg " + a);
    System.out.println("env " + System.getenv("TOLVA_GAME_VAR"));
    System.out.flush();
    System.err.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, '\r', '\n'});
    System.err.flush();
    StringBuilder line = new StringBuilder();
    for (int i = 0; i < 1023; i++) line.append('x');
    String block = line.toString();
    for (int i = 0; i < 2048; i++) System.out.println(block);
    System.out.println("done");
    System.out.flush();
    if (args[0].equals("wait")) { Thread.sleep(120000); }
    System.exit(Integer.parseInt(args[0]));
  }
}
)"}};
  return sources;
}

bool has_exit(const std::vector<std::pair<std::string, Json>> &seen) {
  return std::any_of(seen.begin(), seen.end(),
                     [](const auto &e) { return e.first == "game:exit"; });
}
bool has_line(const std::vector<std::pair<std::string, Json>> &seen, const std::string &line) {
  return std::any_of(seen.begin(), seen.end(),
                     [&](const auto &e) { return e.first == "game:log" && e.second == line; });
}

class GameProcessTest : public test::DataRootTest {
protected:
  GameProcessTest() {
    configure({{"timeouts_ms", {{"game_exit_poll", 20}}}});
    test::compile_java_jar(temp() / "game.jar", game_sources(), "Main");
    fs::create_directories(instance());
    launcher = app::make_launcher(store::open_store(data_root(), {}));
  }

  fs::path instance() const { return data_root() / "instances" / "demo"; }
  // Counts the tasks it starts and those that have returned, so a test can
  // await the last one (the exit watcher clears the slot's flag as its last
  // step, and signals nothing else).
  TaskStarter starter() {
    return [this, tasks = tasks](std::function<void()> task) {
      {
        std::lock_guard lock(tasks->mutex);
        ++tasks->started;
      }
      runtime.spawn([tasks, task = std::move(task)] {
        struct Returned {
          Tasks &tasks;
          ~Returned() {
            std::lock_guard lock(tasks.mutex);
            ++tasks.returned;
            tasks.changed.notify_all();
          }
        } returned{*tasks};
        task();
      });
    };
  }
  // True once every task started so far has returned; a limit bounds a task
  // that hangs, and says which wait ran out.
  bool tasks_returned() {
    std::unique_lock lock(tasks->mutex);
    const auto limit = test::wait_limit(std::chrono::seconds(30));
    if (tasks->changed.wait_for(lock, limit, [&] { return tasks->returned == tasks->started; })) {
      return true;
    }
    ADD_FAILURE() << "still waiting for the game's tasks after " << limit.count()
                  << " ms: " << tasks->returned << " of " << tasks->started << " returned";
    return false;
  }
  // Starts the stand-in game the way a launch does after its checks.
  void start(const std::string &mode,
             std::vector<std::string> game_args = {"${auth_access_token}", "two words"},
             std::vector<std::string> secrets = {},
             const std::optional<fs::path> &argument_folder = std::nullopt) {
    launcher->game.active = true;
    auto lock = acquire_launch_lock(instance(), temp() / "locks");
    std::vector<std::string> args{"-Xmx64M", "-cp", (temp() / "game.jar").string(), "Main", mode};
    args.insert(args.end(), game_args.begin(), game_args.end());
    auto game = spawn_game_process("/usr/bin/java", args, instance(),
                                   {{"TOLVA_GAME_VAR", "first"}, {"TOLVA_GAME_VAR", "set"}},
                                   starter(), secrets, &lock, argument_folder);
    start_game_tasks(std::shared_ptr<core::GameSlot>(launcher, &launcher->game), std::move(game),
                     std::move(lock), events.emitter(), starter(), std::move(secrets));
  }
  // The forwarded lines other than the 2 MB of filler, sorted.
  Lines logged() {
    std::lock_guard lock(events.mutex);
    Lines logs;
    for (const auto &[name, payload] : events.seen) {
      if (name == "game:log" && payload != std::string(1023, 'x')) {
        logs.push_back(payload.get<std::string>());
      }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
  }
  bool running() {
    std::lock_guard guard(launcher->game.mutex);
    return launcher->game.process != nullptr;
  }

  struct Tasks {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int returned = 0;
  };
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  core::Runtime runtime;
  test::GameEvents events;
  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(GameProcessTest, OutputLinesThenTheExitCode) {
  start("3");
  ASSERT_TRUE(
      events.wait([](const auto &seen) { return has_exit(seen) && has_line(seen, "done"); }));
  std::lock_guard lock(events.mutex);
  Lines logs;
  std::size_t blocks = 0;
  for (const auto &[name, payload] : events.seen) {
    if (name == "game:log") {
      const auto line = payload.get<std::string>();
      if (line == std::string(1023, 'x')) {
        ++blocks;
      } else {
        logs.push_back(line);
      }
    }
  }
  EXPECT_EQ(blocks, 2048u);
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (Lines{"arg ${auth_access_token}", "arg 3", "arg two words",
                         "bad \xEF\xBF\xBD\xEF\xBF\xBD", "done", "env set"}));
  const auto exit = std::find_if(events.seen.begin(), events.seen.end(),
                                 [](const auto &e) { return e.first == "game:exit"; });
  EXPECT_EQ(exit->second, Json(3));
  // The flag is cleared after the event, and the lock is free again.
  ASSERT_TRUE(tasks_returned());
  EXPECT_FALSE(launcher->game.active);
  EXPECT_FALSE(running());
  EXPECT_NO_THROW(acquire_launch_lock(instance(), temp() / "locks"));
}

TEST_F(GameProcessTest, TheExitIsToldAfterTheLastLineOfTheGamesOutput) {
  start("late");
  ASSERT_TRUE(events.wait([](const auto &seen) { return has_exit(seen); }));
  std::lock_guard lock(events.mutex);
  const auto at = [&](const auto &wanted) {
    return std::find_if(events.seen.begin(), events.seen.end(), wanted) - events.seen.begin();
  };
  const auto late = at([](const auto &e) { return e.first == "game:log" && e.second == "late"; });
  const auto exit = at([](const auto &e) { return e.first == "game:exit"; });
  EXPECT_LT(late, exit);
  EXPECT_EQ(events.seen[static_cast<std::size_t>(exit)].second, Json(0));
}

// Games and mods print their arguments; the page never sees the session's
// token in a forwarded line, whole or as one segment of a JWT.
TEST_F(GameProcessTest, ForwardedLinesCarryNoSecretOfTheSession) {
  const std::string header = "eyJhbGciOiJIUzI1NiJ9";
  const std::string claims = "eyJzdWIiOiJzdGV2ZSIsImV4cCI6OTk5fQ";
  const std::string signature = "c2lnbmF0dXJlLXNlZ21lbnQtb2YtdGhlLXRva2Vu";
  const std::string jwt = header + "." + claims + "." + signature;
  const std::string opaque = "0f8e7d6c5b4a39281706f5e4d3c2b1a0";
  // One game for every row (a game start is most of the case's time): its
  // arguments are all the rows' arguments, and the secrets those of every
  // row's session together.
  struct Row {
    const char *what;
    std::string token;
    std::vector<std::string> args;
    Lines lines;
  };
  const Row rows[] = {
      {"a JWT, whole and by segment",
       jwt,
       {"arg=" + jwt, "--accessToken", jwt, "sig:" + signature},
       {"arg arg=<redacted>", "arg --accessToken", "arg <redacted>", "arg sig:<redacted>"}},
      {"an opaque token",
       opaque,
       {"arg=" + opaque, "session " + opaque + " ok"},
       {"arg arg=<redacted>", "arg session <redacted> ok"}},
      {"an offline session's zero stays", "0", {"--width", "0"}, {"arg --width", "arg 0"}},
  };
  std::vector<std::string> args;
  std::vector<std::string> secrets;
  // The mode's own line, then the stand-in game's fixed lines.
  Lines expected{"arg 0", "bad \xEF\xBF\xBD\xEF\xBF\xBD", "done", "env set"};
  for (const Row &row : rows) {
    args.insert(args.end(), row.args.begin(), row.args.end());
    for (std::string &secret : session_secrets(row.token)) {
      secrets.push_back(std::move(secret));
    }
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
  }
  start("0", args, secrets);
  ASSERT_TRUE(
      events.wait([](const auto &seen) { return has_exit(seen) && has_line(seen, "done"); }));
  std::sort(expected.begin(), expected.end());
  Lines seen = logged();
  EXPECT_EQ(seen, expected);
  // Each row's lines, so a failure names the row.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string &line : row.lines) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
    }
  }
  ASSERT_TRUE(tasks_returned());
  EXPECT_FALSE(launcher->game.active);
}

// The game's log4j events reach the page as plain lines, whatever the other
// stream prints while an event comes in, and the session's token is found in
// the decoded text (here written with a character reference).
TEST_F(GameProcessTest, Log4jEventsArePlainRedactedLines) {
  const std::string token = "0f8e7d6c5b4a39281706f5e4d3c2b1a0";
  start("log4j", {"0f8e&#55;d6c5b4a39281706f5e4d3c2b1a0"}, session_secrets(token));
  ASSERT_TRUE(events.wait(has_exit));
  ASSERT_TRUE(tasks_returned());
  EXPECT_EQ(logged(), (Lines{"[" + local_time_of_day(0) + "] [main/INFO]: token <redacted> & more",
                             "between"}));
}

// On Java 9 and later the command line goes through an argument file: the
// game gets every argument as it was (spaces, empty, non-ASCII, quotes,
// backslashes, a leading "@"), its /proc cmdline, which every local user can
// read, holds only Java and the file, and the file is gone once Java has read
// it, from a folder only the player can enter.
TEST_F(GameProcessTest, AnArgumentFileCarriesTheCommandLine) {
  const std::string token = "0f8e7d6c5b4a39281706f5e4d3c2b1a0";
  const Lines args{token,
                   "two words",
                   "",
                   "\u062f\u0646\u06cc\u0627 \u00e9",
                   "q\"uote",
                   "back\\slash",
                   "tab\tx",
                   "@not-a-file",
                   "#not a comment",
                   "'single'",
                   "line\nfeed"};
  const fs::path folder = temp() / "argument-files";
  start("cmdline", args, session_secrets(token), folder);
  ASSERT_TRUE(events.wait(has_exit));
  ASSERT_TRUE(tasks_returned());
  Lines shown = events.logs();
  ASSERT_FALSE(shown.empty());
  const std::string cmdline = shown[0];
  const std::string prefix = "cmdline /usr/bin/java|@" + folder.string() + "/";
  EXPECT_TRUE(cmdline.starts_with(prefix)) << cmdline;
  EXPECT_TRUE(cmdline.ends_with(".args|")) << cmdline;
  EXPECT_EQ(std::count(cmdline.begin(), cmdline.end(), '|'), 2) << cmdline;
  EXPECT_EQ(cmdline.find(token), std::string::npos);
  EXPECT_EQ(
      Lines(shown.begin() + 1, shown.end()),
      (Lines{"arg cmdline", "arg <redacted>", "arg two words", "arg ",
             "arg \u062f\u0646\u06cc\u0627 \u00e9", "arg q\"uote", "arg back\\slash", "arg tab\tx",
             "arg @not-a-file", "arg #not a comment", "arg 'single'", "arg line", "feed"}));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(folder));
}

// Lines that are already waiting go out together, 500 to an event, so a
// burst of output is a few events; each line is redacted on its own.
TEST(ForwardGameOutput, WaitingLinesGoOutTogether) {
  auto [sender, receiver] = install::make_line_channel();
  for (int i = 0; i < 1200; ++i) {
    sender.send(i == 7 ? "token s3cr3t-t0ken-value" : "line " + std::to_string(i));
  }
  { auto gone = std::move(sender); }
  std::vector<std::string> payloads;
  forward_game_output(GameOutput(std::move(receiver)),
                      [&](const std::string &name, const Json &payload) {
                        EXPECT_EQ(name, "game:log");
                        payloads.push_back(payload.get<std::string>());
                      },
                      {"s3cr3t-t0ken-value"});
  ASSERT_EQ(payloads.size(), 3u);
  const auto first = test::split_log_lines(payloads[0]);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first[0], "line 0");
  EXPECT_EQ(first[7], "token <redacted>");
  EXPECT_EQ(first[499], "line 499");
  EXPECT_EQ(test::split_log_lines(payloads[1]).size(), 500u);
  const auto last = test::split_log_lines(payloads[2]);
  ASSERT_EQ(last.size(), 200u);
  EXPECT_EQ(last[199], "line 1199");
}

TEST_F(GameProcessTest, StopKillsTheGameAndTheExitFollowsWithMinusOne) {
  start("wait");
  ASSERT_TRUE(events.wait([](const auto &seen) { return has_line(seen, "done"); }));
  EXPECT_TRUE(running());
  EXPECT_THROW(acquire_launch_lock(instance(), temp() / "locks"), LaunchLockBusy);
  stop_game(launcher->game);
  EXPECT_FALSE(running());
  ASSERT_TRUE(events.wait(has_exit));
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.seen.back(), (std::pair<std::string, Json>{"game:exit", Json(-1)}));
  // A second stop with no game does nothing.
  EXPECT_NO_THROW(stop_game(launcher->game));
}

TEST_F(GameProcessTest, StartFailuresNameWhatWasMissing) {
  const std::vector<std::pair<std::pair<fs::path, fs::path>, std::string>> cases{
      {{"/usr/bin/java", data_root() / "instances" / "missing"},
       "the instance directory " + (data_root() / "instances" / "missing").string() +
           " does not exist; install it before launching"},
      {{temp() / "no-java", instance()},
       "spawning " + (temp() / "no-java").string() + ": No such file or directory"},
  };
  for (const auto &[inputs, text] : cases) {
    try {
      spawn_game_process(inputs.first, {}, inputs.second, {}, starter());
      ADD_FAILURE() << "started " << inputs.first;
    } catch (const std::exception &) {
      EXPECT_EQ(error_text(std::current_exception()), text);
    }
  }
}

} // namespace
} // namespace tolva::launch
