/*
 * Exercises finding Java programs on a machine: reading a version banner, probing a program by
 * running it, listing candidate paths, and choosing or remembering results. The Javas are mostly
 * shell scripts written under a temporary folder, and the environment is a map handed in as a
 * lookup function, so discovery results don't depend on the host's variables. The fixtures build
 * on each other: the first supplies those places, the second adds an open store that keeps probe
 * results. A counting wrapper around the real probe shows when a program was run and when an
 * answer came without running it.
 */
#include "java/discovery.hpp"
#include "java/probe_cache.hpp"
#include "store/app_state.hpp"
#include "store/store.hpp"

#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace tolva::java {
namespace {

namespace fs = std::filesystem;

TEST(ParseJavaMajor, ReadsTheMajorOfBothNumberingSchemes) {
  // A leading "1." is the old scheme, where the second number is the major, so "1.8.0_392" gives
  // 8, while "1" and "1." have no second number and give nothing. The number must end at a dot, a
  // dash or the end of the version: "9-ea" gives 9 but "17+35" is refused, although a plus in
  // front is accepted. 4294967296 is one more than a 32-bit unsigned value can hold, so it is
  // refused and not wrapped to 0. A missing closing quote does no harm.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {R"(openjdk version "1.8.0_392")", 8},
      {R"(java version "1.7")", 7},
      {R"(openjdk version "17.0.9" 2023-10-17)", 17},
      {R"(openjdk version "21")", 21},
      {R"(openjdk version "9-ea")", 9},
      {R"(openjdk version "+17")", 17},
      {R"(openjdk version "1")", std::nullopt},
      {R"(openjdk version "1.")", std::nullopt},
      {R"(openjdk version "17+35")", std::nullopt},
      {R"(openjdk version ".5")", std::nullopt},
      {R"(openjdk version "")", std::nullopt},
      {R"(openjdk version "4294967296")", std::nullopt},
      {R"(openjdk version "25)", 25},
      {"Picked up JAVA_TOOL_OPTIONS: -Dx=1", std::nullopt},
  };
  for (const auto &[banner, major] : cases) {
    EXPECT_EQ(parse_java_major(banner), major) << banner;
  }
}

TEST(JavaBanner, TakesTheVersionLineEvenAfterANotice) {
  // The result is trimmed, including the carriage return of a CRLF ending. Text without a quoted
  // version still yields its first line, so a non-empty banner does not prove that a Java was
  // found. The stray byte 0xFF becomes the three UTF-8 bytes of U+FFFD, which keeps the banner
  // valid for JSON output.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"openjdk version \"17.0.9\" 2023-10-17\r\nOpenJDK Runtime\n",
       "openjdk version \"17.0.9\" 2023-10-17"},
      {"Picked up JAVA_TOOL_OPTIONS: -Xss2m\n  openjdk version \"21\"  \n",
       "openjdk version \"21\""},
      {"", ""},
      {"  no version here\nsecond\n", "no version here"},
      {"java version \"1.8\xff\"\n", "java version \"1.8\xEF\xBF\xBD\""},
  };
  for (const auto &[err, banner] : cases) {
    EXPECT_EQ(java_banner(err), banner) << err;
  }
}

// A stand-in Java: a script printing `stderr` to standard error for "-version".
fs::path fake_java(const fs::path &home, std::string_view stderr_text,
                   std::string_view extra = {}) {
  const auto program = home / "bin" / "java";
  // `extra` runs ahead of the banner and must end in its own newline. The text sits inside single
  // quotes, so it may hold double quotes but no single quote, and printf receives it as an
  // argument, so percent signs and backslashes print as they are.
  test::write_file(program, "#!/bin/sh\n" + std::string(extra) + "printf '%s\\n' '" +
                                std::string(stderr_text) + "' >&2\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

class JavaDiscoveryTest : public test::BaseTest {
protected:
  DiscoveryPlaces places(std::map<std::string, std::string> env,
                         std::vector<fs::path> vendors = {}) {
    // The lambda holds its own copy of the map, so the returned places stay usable after this call
    // ends. An unset name gives no value, which is different from one set to an empty string.
    return DiscoveryPlaces{[env](const char *name) -> std::optional<std::string> {
                             const auto found = env.find(name);
                             if (found == env.end()) {
                               return std::nullopt;
                             }
                             return found->second;
                           },
                           std::move(vendors)};
  }
};

TEST_F(JavaDiscoveryTest, ProbeReportsPathMajorAndBanner) {
  const auto program = fake_java(temp() / "jdk", "openjdk version \"17.0.9\" 2023-10-17");
  const auto found = java_version_probe(program);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, program);
  EXPECT_EQ(found->major, 17u);
  EXPECT_EQ(found->banner, "openjdk version \"17.0.9\" 2023-10-17");
  // Compares the serialized text itself, which pins the key names, their order and the escaping of
  // the quotes inside the banner.
  EXPECT_EQ(json::to_json(*found).dump(),
            R"({"path":")" + program.string() +
                R"(","major":17,"banner":"openjdk version \"17.0.9\" 2023-10-17"})");
}

TEST_F(JavaDiscoveryTest, ProbeGivesNothingForProgramsThatAreNotJava) {
  // Three ways to fail: a path with nothing there, a text file, and a script that runs but prints
  // no version.
  test::write_file(temp() / "plain.txt", "not a program");
  const auto no_banner = fake_java(temp() / "odd", "hello");
  EXPECT_FALSE(java_version_probe(temp() / "missing" / "java"));
  EXPECT_FALSE(java_version_probe(temp() / "plain.txt"));
  EXPECT_FALSE(java_version_probe(no_banner));
}

TEST_F(JavaDiscoveryTest, ProbeOfAHangingProgramIsKilledAtItsLimit) {
  // The stand-in prints a banner only after a long wait; the limit ends it.
  const auto program = fake_java(temp() / "slow", "openjdk version \"17\"", "sleep 30\n");
  EXPECT_FALSE(java_version_probe(program, std::chrono::milliseconds(200)));
}

TEST_F(JavaDiscoveryTest, TheMachinesJavaIsProbed) {
  // Needs a real Java of at least 17 installed at this path; the other tests here bring their own
  // scripts.
  const auto found = java_version_probe("/usr/bin/java");
  ASSERT_TRUE(found);
  EXPECT_GE(found->major, 17u);
  EXPECT_NE(found->banner.find("version \""), std::string::npos);
}

TEST_F(JavaDiscoveryTest, CandidatesComeInOrderAndSkipRelativePathEntries) {
  // No java program is created in these folders, yet their paths are expected below: candidates
  // are places to look, and probing later decides which of them exist.
  const auto runtimes = temp() / "runtimes";
  fs::create_directories(runtimes / "linux" / "java-runtime-gamma" / "deeper");
  fs::create_directories(temp() / "vendor" / "jdk-21");
  const auto candidates = java_candidates(
      {runtimes},
      places({{"JAVA_HOME", "/opt/home"}, {"PATH", "/usr/local/bin::relative/bin:/bin"}},
             {temp() / "vendor"}));
  const auto gamma = runtimes / "linux" / "java-runtime-gamma";
  // The order is JAVA_HOME, PATH, runtimes, then vendor folders. Under runtimes both the first and
  // second folder levels are tried, each with three layouts, but "deeper" at the third level is
  // not. A vendor folder has just its direct children tried, with two layouts.
  const std::vector<fs::path> expected{
      "/opt/home/bin/java",
      "/usr/local/bin/java",
      "/bin/java",
      runtimes / "linux" / "bin/java",
      runtimes / "linux" / "jre.bundle/Contents/Home/bin/java",
      runtimes / "linux" / "Contents/Home/bin/java",
      gamma / "bin/java",
      gamma / "jre.bundle/Contents/Home/bin/java",
      gamma / "Contents/Home/bin/java",
      temp() / "vendor" / "jdk-21" / "bin/java",
      temp() / "vendor" / "jdk-21" / "Contents/Home/bin/java",
  };
  EXPECT_EQ(candidates, expected);
}

TEST_F(JavaDiscoveryTest, InvalidUtf8EnvironmentIsIgnored) {
  EXPECT_TRUE(
      java_candidates({}, places({{"JAVA_HOME", "/opt/\xff"}, {"PATH", "/b\xfe"}})).empty());
}

TEST_F(JavaDiscoveryTest, FindsDeduplicatesAndSortsByMajor) {
  const auto home17 = temp() / "jdk17";
  fake_java(home17, "openjdk version \"17.0.9\"");
  const auto legacy = temp() / "vendor" / "jdk8";
  fake_java(legacy, "java version \"1.8.0_392\"");
  const auto runtimes = temp() / "runtimes";
  const auto provisioned =
      fake_java(runtimes / "linux" / "java-runtime-gamma", "openjdk version \"17.0.1\"");
  fake_java(runtimes / "linux" / "java-runtime-delta", "openjdk version \"21\"");
  // One level too deep to be searched, as is the 22 below, so neither major may turn up in the
  // result.
  fake_java(runtimes / "linux" / "java-runtime-delta" / "nested", "openjdk version \"23\"");
  fake_java(runtimes / "linux" / "too" / "deep" / "x", "openjdk version \"22\"");
  // Reached through PATH and runs, but its output has no version, so it drops out of the listing.
  fake_java(temp() / "notice", "Picked up JAVA_TOOL_OPTIONS: -Xss2m");
  // A link to a Java home inside a vendor folder is not followed.
  fs::create_directory_symlink(temp() / "jdk17", temp() / "vendor" / "linked");
  // The symlinked bin folder names the same program as JAVA_HOME.
  fs::create_directory_symlink(home17 / "bin", temp() / "pathbin");

  const auto found = find_java_installations(
      {runtimes},
      places({{"JAVA_HOME", home17.string()},
              {"PATH", (temp() / "pathbin").string() + ":" + (temp() / "notice" / "bin").string()}},
             {temp() / "vendor"}));
  std::vector<std::pair<fs::path, std::uint32_t>> got;
  for (const auto &installation : found) {
    got.emplace_back(installation.path, installation.major);
  }
  // Paths are canonical, which is what lets the JAVA_HOME program and its symlinked twin on PATH
  // collapse into one entry. The two 17s are different files and both stay, with the JAVA_HOME one
  // ahead of the provisioned one.
  const std::vector<std::pair<fs::path, std::uint32_t>> expected{
      {fs::canonical(legacy / "bin" / "java"), 8},
      {fs::canonical(home17 / "bin" / "java"), 17},
      {fs::canonical(provisioned), 17},
      {fs::canonical(runtimes / "linux" / "java-runtime-delta" / "bin" / "java"), 21},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(JavaDiscoveryTest, NothingAnywhereIsAnEmptyList) {
  EXPECT_TRUE(find_java_installations({temp() / "runtimes"}, places({})).empty());
}

// A probe that counts the programs it really ran.
struct CountingProbe {
  // Held by shared pointer because the probe is copied when passed around; each copy appends to
  // this one list, which the test can still read afterwards.
  std::shared_ptr<std::vector<fs::path>> ran = std::make_shared<std::vector<fs::path>>();
  JavaProbe probe() const {
    return [ran = ran](const fs::path &program, std::chrono::milliseconds limit) {
      ran->push_back(program);
      return java_version_probe(program, limit);
    };
  }
};

TEST_F(JavaDiscoveryTest, TheFirstFitStopsProbingAndAgreesWithTheFullListing) {
  const auto runtimes = temp() / "runtimes";
  const auto first17 = fake_java(temp() / "jdk17", "openjdk version \"17.0.9\"");
  fake_java(temp() / "jdk8", "java version \"1.8.0_392\"");
  fake_java(runtimes / "linux" / "java-runtime-gamma", "openjdk version \"17.0.1\"");
  fake_java(runtimes / "linux" / "java-runtime-delta", "openjdk version \"21\"");
  const auto where = places(
      {{"PATH", (temp() / "jdk8" / "bin").string() + ":" + (temp() / "jdk17" / "bin").string()}});
  CountingProbe counting;
  const auto fit = first_java_of_major(17, {runtimes}, where, counting.probe());
  ASSERT_TRUE(fit);
  // The gamma runtime is also a 17, but PATH is searched before the runtimes folder, so the PATH
  // program wins.
  EXPECT_EQ(fit->path, fs::canonical(first17));
  // The 8 before it was probed; nothing after the fit was.
  EXPECT_EQ(counting.ran->size(), 2U);
  // The early-stopping search must choose what a caller would get by taking the first entry of
  // that major from the full sorted listing. 17 is the telling case, as two programs qualify.
  for (const std::uint32_t major : {8U, 17U, 21U}) {
    std::optional<fs::path> listed;
    for (const auto &installation : find_java_installations({runtimes}, where)) {
      if (installation.major == major && !listed) {
        listed = installation.path;
      }
    }
    const auto first = first_java_of_major(major, {runtimes}, where);
    ASSERT_TRUE(first) << major;
    EXPECT_EQ(first->path, listed) << major;
  }
  EXPECT_FALSE(first_java_of_major(11, {runtimes}, where));
}

class RememberedProbeTest : public JavaDiscoveryTest {
protected:
  void SetUp() override {
    JavaDiscoveryTest::SetUp();
    // The base set-up runs before the store is opened under the temporary folder.
    store = store::open_store(temp() / "root", {});
  }
  std::shared_ptr<store::Store> store;
};

TEST_F(RememberedProbeTest, ARunningJavaIsProbedOnceUntilItsFileChanges) {
  const auto program = fake_java(temp() / "jdk", "openjdk version \"17.0.9\"");
  CountingProbe counting;
  const auto probe = remembered_java_probe(*store, counting.probe());
  const auto first = probe(program, java_probe_limit());
  ASSERT_TRUE(first);
  EXPECT_EQ(probe(program, java_probe_limit()), first);
  // A new launcher on the same data root remembers it too.
  const auto again = remembered_java_probe(*store, counting.probe())(program, java_probe_limit());
  EXPECT_EQ(again, first);
  EXPECT_EQ(counting.ran->size(), 1U);

  // An updated runtime (same path, new contents) is probed again.
  fake_java(temp() / "jdk", "openjdk version \"21.0.1\" 2023-10-17");
  const auto updated = probe(program, java_probe_limit());
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->major, 21U);
  EXPECT_EQ(counting.ran->size(), 2U);
}

TEST_F(RememberedProbeTest, FailuresAndUnreadableRecordsAreProbedAgain) {
  const auto odd = fake_java(temp() / "odd", "hello");
  CountingProbe counting;
  const auto probe = remembered_java_probe(*store, counting.probe());
  // A failed probe leaves nothing to reuse, so asking twice runs the program twice.
  EXPECT_FALSE(probe(odd, java_probe_limit()));
  EXPECT_FALSE(probe(odd, java_probe_limit()));
  EXPECT_EQ(counting.ran->size(), 2U);

  const auto program = fake_java(temp() / "jdk", "openjdk version \"17.0.9\"");
  // Each pass overwrites the record the previous good probe may have left. The last value is valid
  // JSON with a null stamp, and getting 17 instead of its 99 shows that it was not believed.
  for (const std::string_view kept :
       {"not json", "{}", R"({"stamp":null,"major":99,"banner":"x"})"}) {
    store->with_db([&](store::Connection &conn) {
      store::write_app_state(conn, probe_state_key(program), kept);
    });
    const auto probed = probe(program, java_probe_limit());
    ASSERT_TRUE(probed) << kept;
    EXPECT_EQ(probed->major, 17U) << kept;
  }
  // Two runs for the failing script plus one for each of the three bad records.
  EXPECT_EQ(counting.ran->size(), 5U);
  // A program that is gone is not answered from memory.
  fs::remove(program);
  EXPECT_FALSE(probe(program, java_probe_limit()));
}

} // namespace
} // namespace tolva::java
