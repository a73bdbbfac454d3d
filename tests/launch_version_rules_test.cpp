/*
 * Checks how a parsed version file becomes a game's command line. version_arguments takes the
 * arguments from the file, substitute_arguments applies the platform's rules and fills in the
 * placeholders, and build_classpath turns the library list into jar paths. The tests feed in
 * inline JSON and compare whole lists, so order, gaps and extra entries all count. No game is
 * started, and only the classpath test writes files.
 */
#include "launch/version_rules.hpp"

#include "fetch/verified_store.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Of the three feature rules only the multiplayer one holds, because a server is set; the demo and
// quick play path entries drop out. On linux the "osx" allow and the "linux" disallow remove their
// entries. An entry whose `rules` cannot be read is kept, as if it had none.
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
  // The name is itself a placeholder. It must come out unchanged while the real token slot becomes
  // "token-123", which means that filled-in values are not searched for placeholders again.
  options.player_name = "${auth_access_token}";
  options.access_token = "token-123";
  options.jvm_args = {"-Xmx2048M"};
  options.server = "myserver:25565";
  const install::PlatformInfo linux{"linux", "x86_64", ""};
  const auto args = substitute_arguments(version_arguments(version, "/store"), options,
                                         {"/a.jar", "/b.jar"}, classpath_separator(linux), "/n",
                                         "/assets", shared_argument_rules(linux));
  // The order is the caller's JVM options, the file's JVM arguments, the main class, then the game
  // arguments. The two jars are joined with ":" on linux.
  EXPECT_EQ(args, (Args{"-Xmx2048M", "-Dlinux=1", "-Dunreadable-rules=1", "-cp", "/a.jar:/b.jar",
                        "net.minecraft.client.main.Main", "--username", "${auth_access_token}",
                        "--accessToken", "token-123", "--quickPlayMultiplayer", "myserver:25565"}));
  // Windows needs ";" because a colon already follows the drive letter in its paths.
  EXPECT_EQ(classpath_separator({"windows", "x86_64", ""}), ";");
}

// The logging entry as the publisher's version files carry it (1.7 to 1.18).
constexpr const char *publisher_logging = R"("logging": {"client": {
    "argument": "-Dlog4j.configurationFile=${path}",
    "file": {"id": "client-1.12.xml", "sha1": "bd65e7d2e3c237be76cfbef4c2405033d7f91521",
             "size": 888,
             "url": "https://launcher.mojang.com/v1/objects/bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml"},
    "type": "log4j2-xml"}})";

TEST(SharedArgumentRules, TheLoggingConfigurationEndsTheJvmPart) {
  // The older format has one argument string and no JVM list, so the library path and classpath
  // options expected below must be supplied by the code.
  const std::string legacy = std::string(R"({
    "id": "1.12.2", "mainClass": "net.minecraft.client.main.Main",
    "minecraftArguments": "--username ${auth_player_name} --version ${version_name}",
    )") + publisher_logging + "}";
  const std::string modern = std::string(R"({
    "id": "1.18.1", "mainClass": "net.minecraft.client.main.Main",
    "arguments": {"game": ["--version", "${version_name}"],
                  "jvm": ["-Dnatives=${natives_directory}", "-cp", "${classpath}"]},
    )") + publisher_logging + "}";
  const install::PlatformInfo linux{"linux", "x86_64", ""};
  // The space in the folder name shows that the filled-in option stays one argument and is not
  // split.
  const fs::path store_dir = "/data/store dir";
  // The stored path is the store folder followed by the path part of the address, without its
  // host.
  const std::string config = "-Dlog4j.configurationFile=/data/store dir/v1/objects/"
                             "bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml";
  LaunchOptions options;
  options.jvm_args = {"-Xmx2048M"};
  auto command_line = [&](const std::string &text) {
    return substitute_arguments(version_arguments(install::read_version_bytes(text), store_dir),
                                options, {"/a.jar"}, classpath_separator(linux), "/n", "/assets",
                                shared_argument_rules(linux));
  };
  // The logging option comes after the classpath and right before the main class. Any later and
  // Java would hand it to the game as an ordinary argument.
  EXPECT_EQ(command_line(legacy), (Args{"-Xmx2048M", "-Djava.library.path=/n", "-cp", "/a.jar",
                                        config, "net.minecraft.client.main.Main", "--username",
                                        "Player", "--version", "1.12.2"}));
  EXPECT_EQ(command_line(modern), (Args{"-Xmx2048M", "-Dnatives=/n", "-cp", "/a.jar", config,
                                        "net.minecraft.client.main.Main", "--version", "1.18.1"}));

  // Without `logging`, or with one the launch cannot use, nothing is added.
  Json bare = Json::parse(modern);
  bare.erase("logging");
  const Args without{"-Xmx2048M", "-Dnatives=/n", "-cp", "/a.jar", "net.minecraft.client.main.Main",
                     "--version", "1.18.1"};
  EXPECT_EQ(command_line(bare.dump()), without);
  // In turn: no client, an empty client, no file, a file without an address, a checksum that is a
  // number, and an argument that is a number. Each is ignored as a whole, and the launch goes on
  // as if `logging` were absent.
  for (
      const char *logging :
      {R"({})", R"({"client": {}})", R"({"client": {"argument": "-Dx=${path}"}})",
       R"({"client": {"argument": "-Dx=${path}", "file": {"id": "a.xml"}}})",
       R"({"client": {"argument": "-Dx=${path}", "file": {"url": "https://launcher.mojang.com/a.xml", "sha1": 5}}})",
       R"({"client": {"argument": 1, "file": {"url": "https://launcher.mojang.com/a.xml"}}})"}) {
    SCOPED_TRACE(logging);
    Json odd = Json::parse(modern);
    odd["logging"] = Json::parse(logging);
    EXPECT_EQ(command_line(odd.dump()), without);
  }

  // A file the store does not carry cannot be named.
  Json elsewhere = Json::parse(modern);
  // Unlike the malformed entries above, this one is well formed, but its address has no place in
  // the store. That is an error, not something to leave out quietly.
  elsewhere["logging"]["client"]["file"]["url"] = "https://example.org/client-1.12.xml";
  try {
    command_line(elsewhere.dump());
    // Reached only if nothing was thrown; it records the failure and does not enter the catch
    // block.
    ADD_FAILURE() << "an address outside the store was named";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "not store-carried");
  }
}

TEST(ClientLogging, ThePublishersEntryIsReadAndNullCountsAsAbsent) {
  const auto version =
      install::read_version_bytes(std::string(R"({"id": "1.12.2", )") + publisher_logging + "}");
  EXPECT_EQ(install::client_logging(version),
            (install::ClientLogging{"-Dlog4j.configurationFile=${path}", "client-1.12.xml",
                                    "bd65e7d2e3c237be76cfbef4c2405033d7f91521", 888,
                                    "https://launcher.mojang.com/v1/objects/"
                                    "bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml"}));
  // A null is treated like a missing key: the id becomes an empty string, while the checksum and
  // size become nullopt. The argument and address are still enough for an entry.
  const auto bare = install::read_version_bytes(
      R"({"id": "x", "logging": {"client": {"argument": "-D=${path}", "file": {"url": "u", "id": null, "sha1": null, "size": null}}}})");
  EXPECT_EQ(install::client_logging(bare),
            (install::ClientLogging{"-D=${path}", "", std::nullopt, std::nullopt, "u"}));
  // No `logging` at all gives nullopt, not an entry with empty fields.
  EXPECT_EQ(install::client_logging(install::read_version_bytes(R"({"id": "x"})")), std::nullopt);
}

} // namespace
} // namespace tolva::launch

namespace tolva::launch {
namespace {

class ClasspathTest : public test::BaseTest {};

// Only two libraries make it into the list. "present" has its jar in the store, and "local" has no
// address but is found in the extra library folder. "osx-only" fails its rule, "natives" has no
// main artifact, "missing" has no file on disk, and the last name cannot be split into a
// coordinate.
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
  // Dereferences the result directly, so it may be used only with addresses the store can place.
  const auto stored = [&](const std::string &url) {
    return *fetch::store_path_for_url(store_dir, url);
  };
  // The osx-only jar is written too, so its absence from the result can come only from its rule
  // and not from a missing file.
  for (const auto *url : {"https://libraries.minecraft.net/org/present/1/present-1.jar",
                          "https://libraries.minecraft.net/org/osx-only/1/osx-only-1.jar"}) {
    test::write_file(stored(url), "jar");
  }
  // The path follows from the coordinate: "org:local:2" becomes org/local/2/local-2.jar.
  test::write_file(temp() / "forge-libs" / "org/local/2/local-2.jar", "jar");
  const ArtifactUrl artifact_url =
      [](const install::Library &library) -> std::optional<std::string> {
    if (library.downloads.artifact) {
      return library.downloads.artifact->url;
    }
    return std::nullopt;
  };
  const install::PlatformInfo linux{"linux", "x86_64", ""};
  // This jar is never written, yet it is expected in the list: unlike libraries, the client jar is
  // not checked for presence.
  const auto client = stored("https://piston-data.mojang.com/v1/objects/abc/client.jar");
  EXPECT_EQ(
      build_classpath(version, store_dir, linux, temp() / "forge-libs", true, artifact_url),
      (std::vector<fs::path>{stored("https://libraries.minecraft.net/org/present/1/present-1.jar"),
                             temp() / "forge-libs" / "org/local/2/local-2.jar", client}));
  // Without the extra folder "local" can no longer be found, and false leaves the client jar out,
  // so one entry remains.
  EXPECT_EQ(build_classpath(version, store_dir, linux, std::nullopt, false, artifact_url),
            (std::vector<fs::path>{
                stored("https://libraries.minecraft.net/org/present/1/present-1.jar")}));

  // Each copy spoils just the client download, so the error can be traced to that part alone.
  auto no_client = version;
  no_client.downloads.client.reset();
  auto elsewhere = version;
  elsewhere.downloads.client->url = "https://example.org/client.jar";
  const std::vector<std::pair<install::Version, std::string>> failures{
      {no_client, "version 1.20.1 has no client download"},
      {elsewhere, "client jar is not a store-carried URL"},
  };
  // A missing library is skipped, but a client jar that was asked for and cannot be named is an
  // error: the game could not start without it.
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
