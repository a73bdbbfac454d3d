// A loader's version file merged over a game version that lists one artifact
// twice, an older copy for another system first and the newer one for every
// system after it (the shape of the publisher's own 1.18.2 file for LWJGL),
// installed and launched through the real executable over its headless
// bridge. The stand-in game prints its class path.
#include "core/digest.hpp"
#include "install_fixture.hpp"
#include "launch_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolva::loader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::testing::FixtureVersion;
using tolva::testing::Bridge;
using tolva::testing::EventStream;
using tolva::testing::LauncherHome;
using tolva::testing::LauncherProcess;

const std::map<std::string, std::string> &game_sources() {
  static const std::map<std::string, std::string> sources{{"Main", R"(
public class Main {
  public static void main(String[] args) {
    System.out.println("cp:" + System.getProperty("java.class.path"));
    System.out.flush();
    System.exit(0);
  }
}
)"}};
  return sources;
}

// Builds one library entry of a version file. The digest and size are computed from the given
// bytes, so a route that serves this library has to answer with exactly those bytes.
Json artifact_library(const std::string &name, const std::string &url, const std::string &bytes,
                      std::optional<std::string> only_on = std::nullopt) {
  Json library{{"name", name},
               {"downloads",
                {{"artifact",
                  {{"path", name},
                   {"sha1", core::sha1_hex(bytes)},
                   {"size", bytes.size()},
                   {"url", url}}}}}};
  // With a rule the library is allowed on the named system alone; an entry without rules applies
  // to every system.
  if (only_on) {
    library["rules"] = {{{"action", "allow"}, {"os", {{"name", *only_on}}}}};
  }
  return library;
}

// Prepares a fake publisher and a launcher home in the constructor, but starts nothing. A test
// adds the routes of its loader, calls start, and then installs and launches through the bridge.
class LoaderMergeEndToEnd : public test::BaseTest {
protected:
  LoaderMergeEndToEnd() {
    // Later settings overwrite earlier ones with the same key, so the publisher addresses are laid
    // over the loopback ones. The file is written here because the launcher process is started
    // afterwards, in start.
    Json config = test::loopback_settings(services);
    config.update(install::testing::publisher_settings(services));
    config["reveal_delay_ms"] = 600000;
    config["timeouts_ms"] = {{"game_exit_poll", 20}};
    home.write_config(config);
    const fs::path jar = temp() / "game.jar";
    test::compile_java_jar(jar, game_sources(), "Main");
    // The client is a real compiled jar, since the game does run. It and the edit hook below are
    // both set before the fixture is asked to serve the version.
    fixture.set_client(test::read_file(jar));
    // The older copy is listed first and only for macOS; it is never served,
    // so an install that picked it would list it as a failure.
    fixture.edit_version = [this](Json &version) {
      version["mainClass"] = "Main";
      version["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
      // The class path reaches the game through this argument, so what the game prints is the list
      // the launcher built from the merged libraries.
      version["arguments"] = {{"jvm", {"-cp", "${classpath}"}},
                              {"game", {"--gameDir", "${game_directory}"}}};
      Json &libraries = version["libraries"];
      // Both older entries go in before either newer one. A merge that kept the first entry for an
      // artifact without looking at its rules would pick the macOS copy and lose the one this
      // system needs.
      for (const std::string artifact : {"lwjgl", "lwjgl-glfw"}) {
        libraries.push_back(artifact_library("org.lwjgl:" + artifact + ":3.2.1",
                                             services.url("/libs/" + artifact + "-3.2.1.jar"),
                                             "old " + artifact, "osx"));
      }
      for (const std::string artifact : {"lwjgl", "lwjgl-glfw"}) {
        libraries.push_back(artifact_library("org.lwjgl:" + artifact + ":3.2.2",
                                             services.url("/libs/" + artifact + "-3.2.2.jar"),
                                             lwjgl_bytes(artifact)));
      }
    };
    for (const std::string artifact : {"lwjgl", "lwjgl-glfw"}) {
      services.get("/libs/" + artifact + "-3.2.2.jar", test::Answer::ok(lwjgl_bytes(artifact)));
    }
    fixture.serve(services);
    services.post("/analytics/api/send", test::Answer::json("{}"));
  }

  // Used for both the digest in the version file and the served body, so the two cannot drift
  // apart.
  static std::string lwjgl_bytes(const std::string &artifact) { return "new " + artifact; }

  // Each object is built from the one before it: the bridge talks to the process and the event
  // stream listens on the bridge. The stream is connected before anything is launched, so the
  // output of a short-lived game is not missed. The offline account carries the player name that
  // the launch asks for.
  void start() {
    process.emplace(home);
    bridge.emplace(Bridge::start(*process));
    events.emplace(*bridge);
    ASSERT_TRUE(events->wait_connected(10s));
    bridge->value("add_offline_account", {{"playerName", "Steve"}});
  }

  // Installs and launches `spec`; the class path the game printed, split.
  std::vector<std::string> installed_class_path(const Json &spec) {
    const Json summary = bridge->value("install", {{"spec", spec}});
    EXPECT_EQ(summary["failures"], Json::array()) << summary.dump();
    EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
    EXPECT_EQ(bridge->value("launch", {{"spec", spec}, {"playerName", "Steve"}}), "offline");
    std::vector<std::string> entries;
    // The 30 seconds apply to each wait for an event, not to the whole run. Output is gathered
    // until the exit event, which ends the search.
    while (auto event = events->next(30s)) {
      if ((*event)["event"] == "game:log") {
        for (const std::string &line : test::split_log_lines((*event)["payload"])) {
          if (!line.starts_with("cp:")) {
            continue;
          }
          // Splits on the colon that Java uses between entries outside Windows. For
          // "cp:/a/x.jar:/b/y.jar" the first piece runs from 3 to 11 and gives x.jar; the next
          // starts at 12, finds no further colon, ends at the line's size of 20 and gives y.jar.
          // The start then becomes 21 and the loop stops.
          for (std::size_t start = 3; start <= line.size();) {
            const std::size_t end = std::min(line.find(':', start), line.size());
            entries.push_back(fs::path(line.substr(start, end - start)).filename().string());
            start = end + 1;
          }
        }
      } else if ((*event)["event"] == "game:exit") {
        return entries;
      }
    }
    // Reached when no event arrives in time. The failure is recorded without throwing, and the
    // entries found so far are still returned.
    ADD_FAILURE() << "the game did not end";
    return entries;
  }

  // Checks both directions, because a class path with both copies would be as wrong as one without
  // the newer copy. The client jar has to be there too, as it holds the main class.
  static void expect_newer_lwjgl(const std::vector<std::string> &entries) {
    auto has = [&](const std::string &file) {
      return std::find(entries.begin(), entries.end(), file) != entries.end();
    };
    for (const std::string artifact : {"lwjgl", "lwjgl-glfw"}) {
      EXPECT_TRUE(has(artifact + "-3.2.2.jar")) << artifact << " is missing";
      EXPECT_FALSE(has(artifact + "-3.2.1.jar")) << "the macOS " << artifact << " is there";
    }
    EXPECT_TRUE(has("client.jar"));
  }

  // The fixture takes its addresses from the services, so they are declared first. Members are
  // destroyed in reverse, which ends the event stream, the bridge and the process before the home
  // and the server they use.
  test::FakeServices services;
  LauncherHome home;
  FixtureVersion fixture{services.base_url(), temp()};
  std::optional<LauncherProcess> process;
  std::optional<Bridge> bridge;
  std::optional<EventStream> events;
};

TEST_F(LoaderMergeEndToEnd, AFabricInstanceKeepsTheArtifactThisSystemLoads) {
  const std::string meta = "/fabric_meta/versions/loader/t-1.0";
  Json profile = fixture.loader_profile("fabric", "0.14.21");
  profile["mainClass"] = "Main";
  services.get(meta + "/0.14.21/profile/json", test::Answer::json(profile.dump()));
  services.get(FixtureVersion::loader_jar_path("fabric", "0.14.21"),
               test::Answer::ok("fabric loader jar"));
  start();
  const Json spec{{"game", "t-1.0"}, {"loader", "fabric"}, {"loader_version", "0.14.21"}};
  const std::vector<std::string> entries = installed_class_path(spec);
  expect_newer_lwjgl(entries);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "fabric-loader-0.14.21.jar"), entries.end());
}

TEST_F(LoaderMergeEndToEnd, AForgeInstanceKeepsTheArtifactThisSystemLoads) {
  const std::string extra = "forge library bytes";
  services.get("/maven2/extra-1.0.jar", test::Answer::ok(extra));
  // The json field names the archive entry that holds the version file, and both texts are packed
  // into the installer below. The processor list is empty, so the install has no processing steps
  // to run.
  const Json profile{{"version", "t-1.0-forge-47.1.0"},
                     {"minecraft", "t-1.0"},
                     {"json", "/version.json"},
                     {"processors", Json::array()},
                     {"libraries", Json::array()}};
  // Lists just its own extra library and inherits the rest from the game version, so the LWJGL
  // entries have to come through the merge.
  const Json version_file{
      {"id", "t-1.0-forge-47.1.0"},
      {"inheritsFrom", "t-1.0"},
      {"mainClass", "Main"},
      {"libraries",
       {artifact_library("com.example:extra:1.0", services.url("/maven2/extra-1.0.jar"), extra)}}};
  const fs::path jar = temp() / "installer.jar";
  test::make_zip(jar,
                 {{"install_profile.json", profile.dump()}, {"version.json", version_file.dump()}});
  // The same bytes are served as the installer and hashed for the build list, so the published
  // hash matches the download.
  const std::string installer = test::read_file(jar);
  services.get(
      "/forge_maven/net/minecraftforge/forge/t-1.0-47.1.0/forge-t-1.0-47.1.0-installer.jar",
      test::Answer::ok(installer));
  const Json builds = Json::array(
      {{{"version", "47.1.0"},
        {"files",
         {{{"format", "jar"}, {"category", "installer"}, {"hash", core::sha1_hex(installer)}}}}}});
  services.get("/loader_mirror/forge/minecraft/t-1.0", test::Answer::json(builds.dump()));
  start();
  const Json spec{{"game", "t-1.0"}, {"loader", "forge"}, {"loader_version", "47.1.0"}};
  const std::vector<std::string> entries = installed_class_path(spec);
  expect_newer_lwjgl(entries);
  // Together with the LWJGL checks this shows that the merge adds the loader's library and keeps
  // the game's.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "extra-1.0.jar"), entries.end());
}

} // namespace
} // namespace tolva::loader
