#include "launch/version_rules.hpp"

#include "fetch/verified_store.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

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

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;

class ClasspathTest : public test::BaseTest {};

TEST_F(ClasspathTest, AllowedPresentLibrariesThenTheClientJar) {
  const auto store_dir = temp() / "store";
  const auto version = install::read_version_bytes(R"({
    "id": "1.20.1",
    "downloads": {"client": {"url": "https://piston-data.mojang.com/v1/objects/abc/client.jar"}},
    "libraries": [
      {"name": "org:present:1", "downloads": {"artifact": {"url": "https://libraries.minecraft.net/org/present/1/present-1.jar"}}},
      {"name": "org:osx-only:1", "rules": [{"action": "allow", "os": {"name": "osx"}}],
       "downloads": {"artifact": {"url": "https://libraries.minecraft.net/org/osx-only/1/osx-only-1.jar"}}},
      {"name": "org:natives:1", "natives": {"linux": "natives-linux"}},
      {"name": "org:missing:1", "downloads": {"artifact": {"url": "https://libraries.minecraft.net/org/missing/1/missing-1.jar"}}},
      {"name": "org:local:2"},
      {"name": "not-a-coordinate"}
    ]})");
  const auto stored = [&](const std::string &url) {
    return *fetch::store_path_for_url(store_dir, url);
  };
  for (const auto *url : {"https://libraries.minecraft.net/org/present/1/present-1.jar",
                          "https://libraries.minecraft.net/org/osx-only/1/osx-only-1.jar"}) {
    test::write_file(stored(url), "jar");
  }
  test::write_file(temp() / "forge-libs" / "org/local/2/local-2.jar", "jar");
  const ArtifactUrl artifact_url =
      [](const install::Library &library) -> std::optional<std::string> {
    if (library.downloads.artifact) {
      return library.downloads.artifact->url;
    }
    return std::nullopt;
  };
  const install::PlatformInfo linux{"linux", "x86_64", ""};
  const auto client = stored("https://piston-data.mojang.com/v1/objects/abc/client.jar");
  EXPECT_EQ(
      build_classpath(version, store_dir, linux, temp() / "forge-libs", true, artifact_url),
      (std::vector<fs::path>{stored("https://libraries.minecraft.net/org/present/1/present-1.jar"),
                             temp() / "forge-libs" / "org/local/2/local-2.jar", client}));
  EXPECT_EQ(build_classpath(version, store_dir, linux, std::nullopt, false, artifact_url),
            (std::vector<fs::path>{
                stored("https://libraries.minecraft.net/org/present/1/present-1.jar")}));

  auto no_client = version;
  no_client.downloads.client.reset();
  auto elsewhere = version;
  elsewhere.downloads.client->url = "https://example.org/client.jar";
  const std::vector<std::pair<install::Version, std::string>> failures{
      {no_client, "version 1.20.1 has no client download"},
      {elsewhere, "client jar is not a store-carried URL"},
  };
  for (const auto &[v, text] : failures) {
    try {
      build_classpath(v, store_dir, linux, std::nullopt, true, artifact_url);
      ADD_FAILURE() << text;
    } catch (const std::exception &e) {
      EXPECT_STREQ(e.what(), text.c_str());
    }
  }
}

} // namespace
} // namespace tolva::launch
