// The loader list commands through the command table, against the fake
// metadata services, loader mirror and NeoForge repository; and a Fabric
// install through the real executable's headless bridge.
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "install_fixture.hpp"
#include "publisher_e2e_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

namespace tolva::loader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each command runs in this process through the command table, and its reply comes back as one
// string, so a list and a failure sentence are compared in the same way. The constructor body runs
// once the members below are built, which lets it hand the launcher to states before a test
// invokes anything.
class LoaderCommandsTest : public test::ServicesTest {
protected:
  LoaderCommandsTest() {
    // With no mirror bases configured, a failed fetch lists a single address after "tried:", and
    // the exact failure texts below count on that.
    configure(Json{{"mirror_bases", Json::array()}, {"timeouts_ms", {{"fetch_attempt", 5000}}}});
    launcher_ = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher_);
  }

  shell::Reply invoke(const std::string &name, const Json &args) {
    return tolva::test::invoke(app, name, args);
  }
  // The reply's compact JSON, or its error text.
  std::string answer(const std::string &name, const Json &args) {
    // Success and failure fold into one string, so a test that expected a list shows the error
    // sentence itself when the command fails.
    shell::Reply reply = invoke(name, args);
    return reply.ok ? reply.value.dump() : reply.error;
  }
  std::string loaders(const std::string &kind, const std::string &game) {
    return answer("list_loaders", {{"kind", kind}, {"game", game}});
  }
  std::string game_versions(const std::string &loader) {
    return answer("loader_game_versions", {{"loader", loader}});
  }
  // The body goes out as written and is not checked here, which lets tests send JSON that is cut
  // short or has the wrong shape.
  void serve(const std::string &path, const std::string &body) {
    services.get(path, test::Answer::json(body));
  }

  std::shared_ptr<app::Launcher> launcher_;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Built from the three members above it, so it has to stay declared after them: members are
  // constructed in declaration order and destroyed in reverse.
  commands::App app{shell, runtime, states};
};

TEST_F(LoaderCommandsTest, ListLoadersAnswersEachKindsVersions) {
  serve("/fabric_meta/versions/loader/1.20.1",
        R"([{"loader":{"version":"0.16.0-beta.1","stable":false}},)"
        R"({"loader":{"version":"0.15.11","stable":true}}])");
  // An entry may also come as arrays read by position: the outer array is the list, the next one
  // the entry, the innermost the loader with its version first. No stable flag is given, and the
  // build is still listed.
  serve("/quilt_meta/versions/loader/1.20.1", R"([[["0.26.0-beta.1"]]])");
  // The builds are served oldest first and expected newest first. Fabric's list, by contrast,
  // keeps the order it was served in, beta included.
  serve("/loader_mirror/forge/minecraft/1.20.1",
        R"([{"version":"47.1.0","files":[{"format":"jar","category":"installer","hash":"a"}]},)"
        R"({"version":"47.2.0","files":[{"format":"jar","category":"installer","hash":"b"}]}])");
  serve("/loader_mirror/neoforge/list/1.20.4", R"([{"version":"20.4.80"},{"version":"20.4.81"}])");
  serve("/loader_mirror/optifine/1.20.1",
        R"([{"mcversion":"1.20.1","patch":"I5","type":"HD_U","filename":"a.jar"},)"
        R"({"mcversion":"1.20.1","patch":"pre9","type":"HD_U","filename":"b.jar"},)"
        R"({"mcversion":"1.20.1","patch":"I6","type":"HD_U","filename":"c.jar"}])");

  EXPECT_EQ(loaders("fabric", "1.20.1"), R"(["0.16.0-beta.1","0.15.11"])");
  EXPECT_EQ(loaders("quilt", "1.20.1"), R"(["0.26.0-beta.1"])");
  EXPECT_EQ(loaders("forge", "1.20.1"), R"(["47.2.0","47.1.0"])");
  EXPECT_EQ(loaders("neoforge", "1.20.4"), R"(["20.4.81","20.4.80"])");
  EXPECT_EQ(loaders("optifine", "1.20.1"), R"(["HD_U_I6","HD_U_I5","HD_U_pre9"])");
  // The plain game has no build list; the sentence names it by its title.
  EXPECT_EQ(loaders("vanilla", "1.20.1"),
            "loading the Vanilla version list: unknown loader vanilla");
  // Kinds match by exact case. An unknown kind has no title of its own, so the sentence repeats
  // the text it was given.
  EXPECT_EQ(loaders("Fabric", "1.20.1"), "loading the Fabric version list: unknown loader Fabric");
  // The game text becomes part of the request path, so text that would climb out of its folder is
  // refused with a sentence of its own instead of a fetch error.
  EXPECT_EQ(loaders("fabric", "../../x"),
            "loading the Fabric version list: the version text \"../../x\" cannot name a file or "
            "an address");
  // Argument errors name the key and the command and carry no "loading the ... version list"
  // prefix, unlike failures met while loading.
  EXPECT_EQ(answer("list_loaders", {{"kind", 5}, {"game", "1.20.1"}}),
            "invalid args `kind` for command `list_loaders`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(answer("list_loaders", {{"kind", "fabric"}}),
            "invalid args `game` for command `list_loaders`: command list_loaders missing "
            "required key game");

  // The failure sentence quotes the full address twice, once as the origin and once in the tried
  // list with its status, so the expected text is built from the fake service's own address.
  const std::string url = services.url("/loader_mirror/optifine/1.12.2");
  services.get("/loader_mirror/optifine/1.12.2", test::Answer::status_only(404));
  EXPECT_EQ(loaders("optifine", "1.12.2"),
            "loading the OptiFine version list: listing OptiFine builds for 1.12.2: no configured "
            "or origin source answered for " +
                url + " (tried: " + url + ": HTTP 404 Not Found)");
}

TEST_F(LoaderCommandsTest, GameVersionListsFollowEachLoadersRules) {
  // The first entry has no stable flag and is still listed.
  serve("/fabric_meta/versions/game", R"([{"version":"1.21"},{"version":"1.20.1","stable":true}])");
  serve("/quilt_meta/versions/game", R"([{"version":"1.9"}])");
  serve("/loader_mirror/forge/minecraft", R"(["1.9","1.20.1","1.12.2"])");
  // Five builds cover three game versions, so the answer has to drop the repeats.
  serve("/loader_mirror/optifine/versionlist",
        R"([{"mcversion":"1.20.1","patch":"I6","type":"HD_U","filename":"a.jar"},)"
        R"({"mcversion":"1.9","patch":"L5","type":"HD_U","filename":"b.jar"},)"
        R"({"mcversion":"1.20.1","patch":"I5","type":"HD_U","filename":"c.jar"},)"
        R"({"mcversion":"1.12.2","patch":"G5","type":"HD_U","filename":"d.jar"},)"
        R"({"mcversion":"1.20.1","patch":"I4","type":"HD_U","filename":"e.jar"}])");
  EXPECT_EQ(game_versions("fabric"), R"(["1.21","1.20.1"])");
  EXPECT_EQ(game_versions("quilt"), R"(["1.9"])");
  EXPECT_EQ(game_versions("forge"), R"(["1.9","1.20.1","1.12.2"])");
  // The order is that of text, not of version numbers: "1.12.2" comes before "1.20.1", and "1.9"
  // is last because 9 sorts after 1 and 2. Forge's list above keeps its served order.
  EXPECT_EQ(game_versions("optifine"), R"(["1.12.2","1.20.1","1.9"])");
  // The plain game gives an empty list here, while list_loaders reports it as an unknown loader.
  EXPECT_EQ(game_versions("vanilla"), "[]");
  EXPECT_EQ(game_versions("Fabric"), "loading the Fabric version list: unknown loader Fabric");
  EXPECT_EQ(answer("loader_game_versions", Json::object()),
            "invalid args `loader` for command `loader_game_versions`: command "
            "loader_game_versions missing required key loader");
  // Each list is asked for once within the hour.
  EXPECT_EQ(game_versions("optifine"), R"(["1.12.2","1.20.1","1.9"])");
  // Two calls were made above, so a count of one shows that the second was answered without a
  // request.
  EXPECT_EQ(services.requests_to("/loader_mirror/optifine/versionlist").size(), 1u);

  // The body is valid JSON, but its item is a number where an entry belongs. Column 2 is where
  // that number stands, just after the bracket.
  serve("/quilt_meta/versions/loader/1.9", "[1]");
  EXPECT_EQ(loaders("quilt", "1.9"), "loading the Quilt version list: parsing the loader list: "
                                     "invalid type: integer `1`, expected struct LoaderEntry at "
                                     "line 1 column 2");
}

TEST_F(LoaderCommandsTest, GameVersionListsThatDoNotReadNameTheirList) {
  // The number is the eighth character of the body, which is the column the error reports. One bad
  // item fails the whole list, so "1.9" is not returned alone.
  serve("/loader_mirror/forge/minecraft", R"(["1.9",1])");
  // A missing field is only known once the object closes, so column 20 is the closing brace.
  serve("/loader_mirror/optifine/versionlist", R"([{"mcversion":"1.9"}])");
  EXPECT_EQ(game_versions("forge"),
            "loading the Forge version list: parsing the Forge game version list: invalid type: "
            "integer `1`, expected a string at line 1 column 8");
  EXPECT_EQ(game_versions("optifine"),
            "loading the OptiFine version list: parsing the OptiFine version list: missing field "
            "`patch` at line 1 column 20");
  const std::string url = services.url("/fabric_meta/versions/game");
  // Here the fetch fails rather than the parse, so the detail names the kind in lower case and
  // gives the status, while the prefix still uses the title.
  services.get("/fabric_meta/versions/game", test::Answer::status_only(500));
  EXPECT_EQ(game_versions("fabric"), "loading the Fabric version list: listing fabric game "
                                     "versions: no configured or origin source answered for " +
                                         url + " (tried: " + url +
                                         ": HTTP 500 Internal Server Error)");
}

// Whatever went wrong, the reply names the list that could not be loaded, by
// the loader's own name.
TEST_F(LoaderCommandsTest, AListThatFailsNamesItsLoadersListEntry) {
  // This arrives as a successful answer, so the failure comes from reading the body and not from
  // the HTTP status, as it does for the Forge case.
  const std::string portal = "<html><body>Sign in to the network</body></html>";
  services.get("/fabric_meta/versions/game", test::Answer::ok(portal, "text/html"));
  services.get("/quilt_meta/versions/loader/1.20.1", test::Answer::ok(portal, "text/html"));
  services.get("/loader_mirror/forge/minecraft", test::Answer::status_only(404));
  // The loader field is the title expected both in the sentence and in the reply's facts, not the
  // lower-case kind sent in the arguments.
  struct Case {
    const char *command;
    Json args;
    const char *loader;
  };
  const Case cases[] = {
      {"loader_game_versions", {{"loader", "fabric"}}, "Fabric"},
      {"loader_game_versions", {{"loader", "forge"}}, "Forge"},
      {"list_loaders", {{"kind", "quilt"}, {"game", "1.20.1"}}, "Quilt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.dump());
    const shell::Reply reply = invoke(c.command, c.args);
    ASSERT_FALSE(reply.ok);
    // Only the start is compared, because the rest of the sentence depends on the cause.
    EXPECT_TRUE(reply.error.starts_with(fmt::format("loading the {} version list: ", c.loader)))
        << reply.error;
    // The facts carry the same id and loader whether the body could not be read or the fetch
    // answered 404.
    EXPECT_EQ(test::catalogue_entry_of(reply.facts),
              (Json{{"id", "loader_versions_failed"}, {"params", {{"loader", c.loader}}}}))
        << reply.error;
  }
}

// Ends with a slash so that a test completes the path by appending the listing's name.
const std::string releases = "/neoforge_maven/api/maven/versions/releases/net/neoforged/";

TEST_F(LoaderCommandsTest, NeoForgeGameVersionsComeFromBothReleaseListings) {
  // Both 20.4 builds give the single game version 1.20.4. The number and the null are passed over
  // without failing the list, and "21.0" adds nothing to the answer.
  serve(releases + "neoforge",
        R"({"isSnapshot":false,"versions":["20.4.80-beta","20.4.81",7,"21.0",null]})");
  // In this listing the game version stands before the dash, so "1.20.1-47.1.3" gives 1.20.1.
  serve(releases + "forge", R"({"versions":["1.20.1-47.1.3"]})");
  EXPECT_EQ(game_versions("neoforge"), R"(["1.20.1","1.20.4"])");
}

TEST_F(LoaderCommandsTest, NeoForgeListingsThatFailAddNothing) {
  // A listing that does not parse is read again, each time from the
  // service (the answer cache never keeps a body that does not read), then
  // left out; a failed fetch is not repeated.
  serve(releases + "neoforge", R"({"versions":["21.1.77"])");
  services.get(releases + "forge", test::Answer::status_only(404));
  EXPECT_EQ(game_versions("neoforge"),
            "loading the NeoForge version list: no NeoForge versions could be read");
  // Three requests are the first read and two repeats, while the 404 below is asked for once.
  EXPECT_EQ(services.requests_to(releases + "neoforge").size(), 3u);
  EXPECT_EQ(services.requests_to(releases + "forge").size(), 1u);
}

TEST_F(LoaderCommandsTest, NeoForgeListingsOfAnotherShapeAddNothing) {
  // This is valid JSON, but versions holds a string instead of a list.
  serve(releases + "neoforge", R"({"versions":"21.1.77"})");
  // "21.1.77" has no dash and is read as game version 1.21.1; "21.x.1" is dropped because its
  // middle part is not a number.
  serve(releases + "forge", R"({"versions":["21.1.77", "21.x.1"]})");
  EXPECT_EQ(game_versions("neoforge"), R"(["1.21.1"])");
}

TEST_F(LoaderCommandsTest, GameVersionsThatTakeTooLongAnswerInTime) {
  // The limit covers the whole command. At 200 ms it runs out long before the 10 s answer, and the
  // reply then names the kind as given, without the usual prefix.
  configure(Json{{"timeouts_ms", {{"loader_game_versions", 200}}}});
  test::Answer slow = test::Answer::json(R"([{"version":"1.21"}])");
  slow.delay = 10s; // longer than the limit; stop() ends it early
  services.get("/quilt_meta/versions/game", slow);
  EXPECT_EQ(game_versions("quilt"), "quilt did not answer in time");
  services.stop();
}

// ---------------------------------------------------- through the executable

class LoaderEndToEnd : public install::testing::PublisherEndToEnd {};

TEST_F(LoaderEndToEnd, AFabricTargetInstallsAndIsInstalledOffline) {
  fixture.serve(services);
  // Two builds are served, but the spec names the older one, so the install must follow the spec
  // and not pick for itself.
  fixture.serve_loader(services, "fabric", {"0.15.11", "0.16.0"});
  start();
  const Json spec{{"game", "t-1.0"}, {"loader", "fabric"}, {"loader_version", "0.15.11"}};
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), false);
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["failures"], Json::array());
  EXPECT_EQ(reply["fetched"], 24); // the game's 23 items and the loader jar
  EXPECT_EQ(services.requests_to(fixture.loader_jar_path("fabric", "0.15.11")).size(), 1u);
  // A spec that names its build needs no look at the build list.
  EXPECT_TRUE(services.requests_to("/fabric_meta/versions/loader/t-1.0").empty());
  // The profile is kept exactly as served, under a name made of loader, game and build.
  EXPECT_EQ(test::read_file(home.root() / "profiles" / "fabric-t-1.0-0.15.11.json"),
            fixture.loader_profile("fabric", "0.15.11").dump());
  // With no name in the spec, the instance folder is called after the game and the loader; the
  // build is not part of it.
  EXPECT_TRUE(fs::is_directory(home.root() / "instances" / "t-1.0-fabric" / "natives"));

  // The stored profile and the game's version file are all it needs now.
  services.stop();
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
  const Json other{{"game", "t-1.0"}, {"loader", "fabric"}, {"loader_version", "0.16.0"}};
  // No profile for 0.16.0 was stored, so the check has to fetch it and fails with the services
  // stopped. Searching backwards from position 0 can match only at the start, which makes this a
  // prefix test.
  EXPECT_EQ(bridge->error("is_installed", {{"spec", other}}).rfind("fetching ", 0), 0u);
}

TEST_F(LoaderEndToEnd, AFabricTargetWithoutABuildTakesTheFirstStableOne) {
  fixture.serve(services);
  fixture.serve_loader(services, "quilt", {"0.26.0", "0.27.0-beta"});
  start();
  const Json spec{{"game", "t-1.0"}, {"loader", "quilt"}};
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["failures"], Json::array());
  // The spec names no build, so the file name shows which one was chosen: 0.26.0, not the beta.
  EXPECT_TRUE(fs::exists(home.root() / "profiles" / "quilt-t-1.0-0.26.0.json"));
  // The spec still has no build, so the check has to settle on the same one as the install did.
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
  EXPECT_EQ(bridge->value("list_loaders", {{"kind", "quilt"}, {"game", "t-1.0"}}),
            (Json{"0.26.0", "0.27.0-beta"}));
  // One list request served the install, the check and the command.
  EXPECT_EQ(services.requests_to("/quilt_meta/versions/loader/t-1.0").size(), 1u);
}

// The library's one status ask: each instance's install check and pack, in
// the listing's order, an instance not installed beside one that is.
TEST_F(LoaderEndToEnd, EveryInstanceStatusComesInOneAnswer) {
  fixture.serve(services);
  services.post("/analytics/api/send", test::Answer::json("{}")); // the new instances' events
  start();
  const Json ready = bridge->value("create_instance",
                                   {{"name", "Ready"}, {"game", "t-1.0"}, {"loader", "vanilla"}});
  const Json waiting = bridge->value(
      "create_instance", {{"name", "Waiting"}, {"game", "t-1.0"}, {"loader", "vanilla"}});
  // Both instances share game and loader, so the name is what ties this install to the first one.
  const Json spec{{"game", "t-1.0"}, {"name", "Ready"}};
  EXPECT_EQ(bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}})["failures"],
            Json::array());

  const Json statuses = bridge->value("instances_status", Json::object());
  std::vector<Json> listed;
  for (const Json &row : bridge->value("list_instances", Json::object())) {
    listed.push_back(row["id"]);
  }
  // An assertion rather than an expectation, so the test stops here on a wrong count instead of
  // going on to compare rows.
  ASSERT_EQ(statuses.size(), 2u);
  // Keyed by id, so the final comparison tests which instance is installed, apart from the row
  // order checked inside the loop.
  std::map<std::int64_t, bool> installed;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i]["instance_id"], listed[i]);
    EXPECT_EQ(statuses[i]["modpack"], nullptr);
    installed[statuses[i]["instance_id"].get<std::int64_t>()] =
        statuses[i]["installed"].get<bool>();
  }
  EXPECT_EQ(installed, (std::map<std::int64_t, bool>{{ready["id"].get<std::int64_t>(), true},
                                                     {waiting["id"].get<std::int64_t>(), false}}));
}

} // namespace
} // namespace tolva::loader
