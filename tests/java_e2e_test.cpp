// The Java and game commands of the real executable over its bridge.
#include "support/fixtures.hpp"
#include "support/launcher_process.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tolva::testing {
namespace {

namespace fs = std::filesystem;

TEST(JavaCommandsEndToEnd, ProbeListAndAnIdleGameSlot) {
  LauncherHome home;
  home.write_config({{"reveal_delay_ms", 600000}});
  // A provisioned runtime as the runtimes folder lays it out.
  const auto java = home.root() / "runtimes" / "linux" / "java-runtime-gamma" / "bin" / "java";
  test::write_file(java, "#!/bin/sh\necho 'openjdk version \"17.0.8\" 2023-07-18' >&2\n");
  fs::permissions(java, fs::perms::owner_all);
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);

  EXPECT_EQ(bridge.value("probe_java", {{"path", java.string()}}),
            (Json{{"path", java.string()},
                  {"major", 17},
                  {"banner", "openjdk version \"17.0.8\" 2023-07-18"}}));
  EXPECT_EQ(bridge.value("probe_java", {{"path", (home.path() / "none").string()}}), nullptr);
  EXPECT_EQ(bridge.error("probe_java", {{"path", 17}})
                .rfind("invalid args `path` for command `probe_java`", 0),
            0u);

  const Json listed = bridge.value("list_java");
  ASSERT_TRUE(listed.is_array());
  bool found = false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    found = found || listed[i]["path"] == fs::canonical(java).string();
    if (i > 0) {
      EXPECT_LE(listed[i - 1]["major"].get<int>(), listed[i]["major"].get<int>());
    }
  }
  EXPECT_TRUE(found) << listed.dump();

  // No request leaves the machine for a major nobody publishes.
  EXPECT_EQ(bridge.error("provision_java", {{"major", 18}}), "no runtime is published for Java 18");
  EXPECT_EQ(bridge.value("game_running"), false);
  EXPECT_EQ(bridge.value("stop_game"), nullptr);
}

} // namespace
} // namespace tolva::testing
