#include "core/error.hpp"
#include "core/process.hpp"
#include "core/system.hpp"
#include "support/fixtures.hpp"
#include "support/waits.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolva::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a quick child gets before it is killed: a child that hangs (or a
// capture that deadlocks on a full pipe) fails the case with time to spare.
std::chrono::milliseconds quick_child_limit() { return test::wait_limit(10s); }

ProcessOptions shell(std::string script) {
  ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"sh", "-c", std::move(script)};
  return options;
}

std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

// Reads one line from a pipe; bounded because the child writes it at once.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

TEST(Process, ExitCodesAndSignalsAreReported) {
  struct Row {
    std::string script;
    ExitStatus status;
    std::string described;
  };
  const Row rows[] = {
      {"exit 0", {0, std::nullopt}, "exit code 0"},
      {"exit 1", {1, std::nullopt}, "exit code 1"},
      {"exit 3", {3, std::nullopt}, "exit code 3"},
      {"exit 255", {255, std::nullopt}, "exit code 255"},
      {"kill -9 $$", {std::nullopt, SIGKILL}, "signal 9"},
      {"kill -TERM $$", {std::nullopt, SIGTERM}, "signal 15"},
  };
  for (const auto &row : rows) {
    const auto result = run_capture(shell(row.script), quick_child_limit());
    EXPECT_EQ(result.status, row.status) << row.script;
    EXPECT_EQ(result.status.describe(), row.described) << row.script;
    EXPECT_EQ(result.status.success(), row.described == "exit code 0") << row.script;
    EXPECT_EQ(result.status.code_or(-1), row.status.code ? *row.status.code : -1);
    EXPECT_FALSE(result.timed_out) << row.script;
  }
}

TEST(Process, CapturesStdoutAndStderrApartEvenWhenLarge) {
  auto small =
      run_capture(shell("printf 'to out'; printf 'to err' >&2; exit 2"), quick_child_limit());
  EXPECT_EQ(small.out, "to out");
  EXPECT_EQ(small.err, "to err");
  EXPECT_EQ(small.status.code, 2);

  // Far more than a pipe buffer on both streams: reading one to its end
  // before the other would deadlock.
  auto large = run_capture(
      shell("head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; head -c 5 /dev/zero"),
      quick_child_limit());
  EXPECT_EQ(large.out.size(), 1000005u);
  EXPECT_EQ(large.err.size(), 700000u);
  EXPECT_TRUE(large.status.success());
}

TEST(Process, FeedsStdinAndSurvivesAChildThatWillNotReadIt) {
  ProcessOptions cat;
  cat.program = "cat";
  cat.pipe_stdin = true;
  EXPECT_EQ(run_capture(cat, quick_child_limit(), "hello\nworld").out, "hello\nworld");
  const std::string big(2'000'000, 'x');
  EXPECT_EQ(run_capture(cat, quick_child_limit(), big).out.size(), big.size());

  // The child exits without reading; the write must not raise SIGPIPE here.
  auto ignorer = shell("exit 4");
  ignorer.pipe_stdin = true;
  EXPECT_EQ(run_capture(ignorer, quick_child_limit(), big).status.code, 4);

  // Empty input closes stdin at once, and /dev/null reads as empty.
  EXPECT_EQ(run_capture(cat, quick_child_limit()).out, "");
  ProcessOptions null_cat;
  null_cat.program = "cat";
  null_cat.null_stdin = true;
  EXPECT_EQ(run_capture(null_cat, quick_child_limit()).out, "");
}

TEST(Process, EnvironmentIsInheritedOverriddenOrCleared) {
  ::setenv("TOLVA_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("TOLVA_PROCESS_TEST_GONE", "gone", 1);
  auto options = shell("printf '%s|%s|%s|%s' \"$TOLVA_PROCESS_TEST_KEPT\" "
                       "\"${TOLVA_PROCESS_TEST_GONE-unset}\" \"$A\" \"$B\"");
  options.extra_env = {{"A", "1"}, {"B", "first"}, {"B", "second"}};
  options.remove_env = {"TOLVA_PROCESS_TEST_GONE"};
  EXPECT_EQ(run_capture(options, quick_child_limit()).out, "kept|unset|1|second");

  ProcessOptions bare;
  bare.program = "/usr/bin/env";
  bare.clear_env = true;
  bare.extra_env = {{"ONLY", "this one"}};
  EXPECT_EQ(run_capture(bare, quick_child_limit()).out, "ONLY=this one\n");
  ::unsetenv("TOLVA_PROCESS_TEST_KEPT");
  ::unsetenv("TOLVA_PROCESS_TEST_GONE");
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  ProcessOptions options;
  options.program = "printf";
  options.args = {"printf", "[%s]", "a b", "$HOME", "; rm -rf /", "'q'", ""};
  EXPECT_EQ(run_capture(options, quick_child_limit()).out, "[a b][$HOME][; rm -rf /]['q'][]");

  options.args = {"printf", std::string("a\0b", 3)};
  EXPECT_THROW(Process::spawn(options), Error);
}

TEST(Process, RunsInTheGivenFolderAndReportsSpawnFailuresWithTheOsMessage) {
  const test::TempDir temp;
  const auto folder = fs::canonical(temp.path());
  ProcessOptions pwd;
  pwd.program = "/bin/pwd";
  pwd.cwd = folder;
  EXPECT_EQ(run_capture(pwd, quick_child_limit()).out, folder.string() + "\n");

  const auto spawn_error = [](const ProcessOptions &options) -> std::string {
    try {
      Process::spawn(options);
    } catch (const OsError &e) {
      return error_text(e);
    }
    return "no error";
  };
  pwd.cwd = folder / "missing";
  EXPECT_EQ(spawn_error(pwd), "No such file or directory");
  ProcessOptions missing;
  missing.program = "tolva-no-such-program";
  EXPECT_EQ(spawn_error(missing), "No such file or directory");
  missing.program = (folder / "nothing-here").string();
  EXPECT_EQ(spawn_error(missing), "No such file or directory");
}

// A child's descriptor table is as large as its parent's highest open
// descriptor needs; the launcher keeps one near the top so that a game never
// has to grow its table (an RCU grace period each time) while it loads.
TEST(Process, AChildStartsWithTheReservedDescriptorTable) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto room = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1024));
  const int kept = reserve_descriptor_table();
  ASSERT_EQ(kept, room - 1);
  EXPECT_EQ(reserve_descriptor_table(), kept) << "reserved once for the process";
  EXPECT_NE(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0) << "never passed on to a child";

  ProcessOptions status;
  status.program = "cat";
  status.args = {"cat", "/proc/self/status"};
  const std::string text = run_capture(status, quick_child_limit()).out;
  const auto at = text.find("FDSize:");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GE(std::stol(text.substr(at + 7)), room) << text.substr(at, 20);
}

TEST(Process, TheChildSeesNoLeakedDescriptor) {
  // A descriptor opened without close-on-exec, as a careless library might.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 100), 100);
  ProcessOptions ls;
  ls.program = "ls";
  ls.args = {"ls", "/proc/self/fd"};
  const auto listing = words(run_capture(ls, quick_child_limit()).out);
  ::close(100);
  ::close(leaky);
  // 0-2 are the standard streams; ls may hold one more for the listing.
  for (const auto &fd : listing) {
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << "leaked fd " << fd;
  }
  EXPECT_GE(listing.size(), 3u);
  EXPECT_LE(listing.size(), 4u);
}

// Descriptors handed on on purpose are the child's at 3, 4, … in list order,
// the same open files (a lock on one is held through the child's copy), and
// the only ones besides the standard streams: a leaky one still stays out,
// also when the handed descriptors are numbered where they are placed.
TEST(Process, HandedDescriptorsAreTheChildsInListOrder) {
  const test::TempDir temp;
  const fs::path first = temp.path() / "first";
  const fs::path second = temp.path() / "second";
  UniqueFd one(::open(first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd two(::open(second.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(one && two);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 100), 100);
  ProcessOptions options = shell("echo one >&3; echo two >&4; ls /proc/self/fd");
  // In reverse of where they go: the first goes to 3 where the second may be.
  options.inherit_fds = {two.get(), one.get()};
  const auto result = run_capture(options, quick_child_limit());
  ::close(100);
  ::close(leaky);
  EXPECT_TRUE(result.status.success()) << result.err;
  EXPECT_EQ(test::read_file(second), "one\n");
  EXPECT_EQ(test::read_file(first), "two\n");
  // 0-4, and one that ls holds for the listing.
  for (const auto &fd : words(result.out)) {
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3" || fd == "4" || fd == "5")
        << "leaked fd " << fd;
  }
  // Ours stay close-on-exec.
  EXPECT_NE(::fcntl(one.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Process, ChildLeadsItsOwnGroupAndAGroupKillReachesGrandchildren) {
  auto options = shell("sleep 1000 & echo $!; wait");
  options.pipe_stdout = true;
  auto child = Process::spawn(options);
  const pid_t grandchild = std::stoi(read_line(child.stdout_fd()));
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_EQ(::getpgid(grandchild), child.pid());
  EXPECT_FALSE(child.try_wait().has_value());
  EXPECT_FALSE(child.wait_for(10ms).has_value());

  EXPECT_TRUE(child.kill_group());
  EXPECT_EQ(child.wait().signal, SIGKILL);
  // The grandchild holds stdout too, so the pipe ends only once it is dead.
  // Bounded so that a surviving grandchild fails the test instead of
  // hanging it.
  pollfd fd{child.stdout_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10'000), 1) << "grandchild survived the group kill";
  char byte;
  EXPECT_EQ(::read(child.stdout_fd(), &byte, 1), 0);
  // Collected: the id is no longer ours to signal.
  EXPECT_FALSE(child.kill_group());
}

TEST(Process, AChildIgnoringTermIsKilledAtItsTimeLimit) {
  // The limit is also the time the shell has to set its trap and print, so it
  // grows with the time factor: a TERM before the trap would end sh at once.
  const auto result =
      run_capture(shell("trap '' TERM; echo started; sleep 30"), test::wait_limit(1s));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status.signal, SIGKILL);
  EXPECT_EQ(result.out, "started\n");
}

TEST(Process, TerminateThenKillEscalatesOnlyWhenTermIsIgnored) {
  auto stubborn_options = shell("trap '' TERM; echo ready; sleep 30");
  stubborn_options.pipe_stdout = true;
  auto stubborn = Process::spawn(stubborn_options);
  // The trap is set once "ready" arrives; a TERM before it would end sh.
  ASSERT_EQ(read_line(stubborn.stdout_fd()), "ready");
  EXPECT_EQ(stubborn.terminate_then_kill(200ms).signal, SIGKILL);

  ProcessOptions polite;
  polite.program = "sleep";
  polite.args = {"sleep", "30"};
  auto child = Process::spawn(polite);
  EXPECT_EQ(child.terminate_then_kill(test::wait_limit(10s)).signal, SIGTERM);
}

TEST(Process, SeveralThreadsMayWaitWhileAnotherKills) {
  ProcessOptions options;
  options.program = "sleep";
  options.args = {"sleep", "30"};
  auto child = Process::spawn(options);
  std::optional<ExitStatus> first;
  std::optional<ExitStatus> second;
  std::thread a([&] { first = child.wait(); });
  // Waits of its own, each blocking up to 50 ms, beside the one above; the
  // deadline bounds a kill that never lands.
  const auto deadline = std::chrono::steady_clock::now() + test::wait_limit(10s);
  std::thread b([&] {
    while (!(second = child.wait_for(50ms)) && std::chrono::steady_clock::now() < deadline) {
    }
  });
  child.kill_group(SIGKILL);
  a.join();
  b.join();
  EXPECT_EQ(first->signal, SIGKILL);
  EXPECT_EQ(second, first);
  EXPECT_EQ(child.try_wait(), first);
}

TEST(Process, DroppingTheHandleLeavesTheChildRunningAndCollectsItWhenItEnds) {
  ProcessOptions options;
  options.program = "sleep";
  options.args = {"sleep", "30"};
  pid_t pid;
  {
    auto child = Process::spawn(options);
    pid = child.pid();
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  // Ended here; the collector that took it over reaps it, so it does not
  // stay a zombie. Nothing announces the collection, so it is looked for.
  ::killpg(pid, SIGKILL);
  const bool collected = test::poll_until(
      [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
               errno == ECHILD;
      },
      30s);
  EXPECT_TRUE(collected) << "the dropped child " << pid << " was never collected";
}

TEST(Process, ReadAllFeedsAndDrainsThenWaitCollects) {
  ProcessOptions options = shell("tr a-z A-Z; echo done >&2");
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = Process::spawn(options);
  const auto output = child.read_all("shout");
  EXPECT_EQ(output.out, "SHOUT");
  EXPECT_EQ(output.err, "done\n");
  EXPECT_TRUE(child.wait().success());
  EXPECT_EQ(child.stdout_fd(), -1);
}

} // namespace
} // namespace tolva::core
