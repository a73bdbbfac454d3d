#include "launch/version_rules.hpp"

#include <gtest/gtest.h>

namespace tolva::launch {
namespace {

using Args = std::vector<std::string>;

TEST(SharedArgumentRules, AModernVersionFileOnThisMachine) {
  const auto version = install::read_version_bytes(R"({
    "id": "1.20.1", "mainClass": "net.minecraft.client.main.Main", "type": "release",
    "assetIndex": {"id": "5", "url": "https://x/5.json"},
    "arguments": {
      "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
               {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
               {"rules": [{"action": "allow", "features": {"has_quick_plays_support": true}}],
                "value": ["--quickPlayPath", "${quickPlayPath}"]},
               {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
                "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}],
      "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
              {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": "-Dlinux=1"},
              {"rules": [{"action": "disallow", "os": {"name": "linux"}}], "value": "-Dnot-linux=1"},
              {"rules": "unreadable", "value": "-Dunreadable-rules=1"},
              "-cp", "${classpath}"]
    }})");
  LaunchOptions options;
  options.player_name = "${auth_access_token}";
  options.access_token = "token-123";
  options.jvm_args = {"-Xmx2048M"};
  options.server = "myserver:25565";
  const install::PlatformInfo linux{"linux", "x86_64", ""};
  const auto args = substitute_arguments(version_arguments(version), options, {"/a.jar", "/b.jar"},
                                         classpath_separator(linux), "/n", "/assets",
                                         shared_argument_rules(linux));
  EXPECT_EQ(args, (Args{"-Xmx2048M", "-Dlinux=1", "-Dunreadable-rules=1", "-cp", "/a.jar:/b.jar",
                        "net.minecraft.client.main.Main", "--username", "${auth_access_token}",
                        "--accessToken", "token-123", "--quickPlayMultiplayer", "myserver:25565"}));
  EXPECT_EQ(classpath_separator({"windows", "x86_64", ""}), ";");
}

} // namespace
} // namespace tolva::launch
