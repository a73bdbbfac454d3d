/*
 * Checks the functions that turn settings, instance and request values into pieces of a Java
 * command line: splitting a typed string, window size, heap size, further JVM arguments and
 * joining a server. They are called directly with plain values, and the returned lists are
 * compared whole or, for the heap, by their first argument.
 */
#include "launch/arguments.hpp"

#include <gtest/gtest.h>

namespace tolva::launch {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, GroupsQuotesWithoutEscapes) {
  // Quotes group without splitting, and an empty pair still yields an empty argument. A backslash
  // is an ordinary character, so in `\"q` the quote opens a run that lasts to the end, giving
  // `\q`. The ideographic-space literal is cut into pieces because the hex escapes would otherwise
  // swallow the `b` and `c` as further digits.
  const std::vector<std::pair<std::string, Args>> cases{
      {"", {}},
      {"   \t ", {}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"a '' b", {"a", "", "b"}},
      {"-Dname='two words' -Xss2m", {"-Dname=two words", "-Xss2m"}},
      {"'it\"s' \"it's\"", {"it\"s", "it's"}},
      {"C:\\path\\x \\\"q", {"C:\\path\\x", "\\q"}},
      {"\"unclosed run", {"unclosed run"}},
      // U+3000 (ideographic space) separates like an ASCII space.
      {"a\xE3\x80\x80"
       "b\n\x0B"
       "c",
       {"a", "b", "c"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(split_command_line(text), expected) << text;
  }
}

TEST(WindowSizeArgs, ZeroBecomesOne) {
  store::Settings settings;
  settings.width = 0;
  settings.height = 0;
  EXPECT_EQ(window_size_args(settings), (Args{"--width", "1", "--height", "1"}));
  settings.width = 1920;
  settings.height = 1080;
  EXPECT_EQ(window_size_args(settings), (Args{"--width", "1920", "--height", "1080"}));
}

TEST(LaunchJvmArgs, MemoryRulesOfSettingsInstanceAndRequest) {
  struct Case {
    std::uint32_t settings_mb;
    std::optional<std::uint32_t> request;
    bool has_instance;
    std::optional<std::uint32_t> instance;
    std::uint32_t total;
    std::string heap;
  };
  // A request is used as it stands, even 256 or 100000. Without one, 300 is raised to 512 whether
  // it comes from the instance or the settings. The instance value is also capped: 13107 is 80
  // percent of 16384, rounded down. Of 1000 that would be 800, yet 2000 becomes 1024, so the cap
  // doesn't sink that low.
  const std::vector<Case> cases{
      {300, std::nullopt, false, std::nullopt, 16384, "-Xmx512M"},
      {512, std::nullopt, false, std::nullopt, 16384, "-Xmx512M"},
      {4096, std::nullopt, true, std::nullopt, 16384, "-Xmx4096M"},
      {4096, std::nullopt, true, 100000, 16384, "-Xmx13107M"},
      {4096, std::nullopt, true, 300, 16384, "-Xmx512M"},
      {4096, std::nullopt, true, 2000, 1000, "-Xmx1024M"},
      {4096, 256, true, 8000, 16384, "-Xmx256M"},
      {4096, 100000, false, std::nullopt, 1024, "-Xmx100000M"},
      // Without an instance row its memory is not consulted.
      {2048, std::nullopt, false, 8000, 16384, "-Xmx2048M"},
  };
  for (const auto &c : cases) {
    store::Settings settings;
    settings.memoryMb = c.settings_mb;
    JvmArgInputs inputs;
    inputs.request_memory_mb = c.request;
    inputs.has_instance = c.has_instance;
    inputs.instance_memory_mb = c.instance;
    inputs.total_memory_mb = c.total;
    const auto args = launch_jvm_args(settings, inputs);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), c.heap) << c.settings_mb << " " << c.total;
  }
}

TEST(LaunchJvmArgs, InstanceArgumentsAreAddedOnceAndSessionArgumentsLast) {
  store::Settings settings;
  settings.memoryMb = 2048;
  settings.javaArgs = "-XX:+UseG1GC '-Dlabel=a b'";
  JvmArgInputs inputs;
  inputs.has_instance = true;
  // Instance arguments are checked against the settings and among themselves, so just one `-Dx=1`
  // is added. Session arguments are appended unfiltered, which is why it appears again at the end.
  inputs.instance_jvm_args = {"-XX:+UseG1GC", "-Dx=1", "-Dx=1", "-Dlabel=a b"};
  inputs.session_jvm_args = {"-javaagent:/a.jar=https://auth", "-Dx=1"};
  EXPECT_EQ(launch_jvm_args(settings, inputs),
            (Args{"-Xmx2048M", "-XX:+UseG1GC", "-Dlabel=a b", "-Dx=1",
                  "-javaagent:/a.jar=https://auth", "-Dx=1"}));
  inputs.has_instance = false;
  EXPECT_EQ(launch_jvm_args(settings, inputs), (Args{"-Xmx2048M", "-XX:+UseG1GC", "-Dlabel=a b",
                                                     "-javaagent:/a.jar=https://auth", "-Dx=1"}));
}

TEST(ServerJoinArgs, QuickPlayOrServerAndPort) {
  struct Case {
    std::string server;
    bool quick_play;
    Args expected;
  };
  // The port is split off only when digits follow the last colon, so `host:` and `host:25a` stay
  // whole.
  const std::vector<Case> cases{
      {"myserver:25565", true, {"--quickPlayMultiplayer", "myserver:25565"}},
      {"myserver:25565", false, {"--server", "myserver", "--port", "25565"}},
      {"[::1]:25565", false, {"--server", "[::1]", "--port", "25565"}},
      {"host:", false, {"--server", "host:"}},
      {"host:25a", false, {"--server", "host:25a"}},
      {"  play.example.org  ", false, {"--server", "play.example.org"}},
      {"   ", false, {}},
      {"", true, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(server_join_args(c.server, c.quick_play), c.expected) << c.server;
  }
}

} // namespace
} // namespace tolva::launch
