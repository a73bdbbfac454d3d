// Planning and installing Modrinth content end to end through the command
// table, against a fake Modrinth API and CDN on loopback: dependency order and
// its cap, the plan's texts, placing, recording, pruning, removing, enabling,
// cancelling, the file-name and address guards, data-pack checks and the
// world data-pack commands.
#include "commands/operations.hpp"
#include "content/install.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/game_slot.hpp"
#include "modrinth/fit_rules.hpp"

#include "content_fixture.hpp"
#include "support/fake_modrinth.hpp"

#include <functional>
#include <future>
#include <sys/stat.h>

namespace tolva::content {
using namespace instances;
namespace {

namespace fs = std::filesystem;
using test::FakeModrinthFile;
using test::FakeModrinthVersion;

// Keeps the order of the plan, because that order is part of what the tests compare.
std::vector<std::string> ids_of(const Json &plan) {
  std::vector<std::string> out;
  for (const Json &entry : plan) {
    out.push_back(entry["id"].get<std::string>());
  }
  return out;
}

// Stands for a running game. Having any process object in the launcher's game slot is enough for
// the data-pack command to refuse, and there is nothing to kill.
struct IdleGame : core::GameProcess {
  void kill_and_wait() override {}
};

// Uses lstat, so a link gives its own inode and not that of its target. Equal numbers on one file
// system mean two names for the very same file, which a comparison of contents cannot show.
ino_t inode_of(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class ContentInstall : public test::ContentServicesTest {
protected:
  ContentInstall() : modrinth(services) {
    configure(modrinth.settings());
    // The store took its host table when it opened, before the fake existed.
    launcher->store->fetch.mirrors.hosts.modrinth_cdn =
        modrinth.settings()["modrinth_cdn_host"].get<std::string>();
    pack = create("Pack");
    dir = dir_of(pack);
  }

  // A null version leaves the choice to the planner. An empty string is not the same: it is taken
  // as a version id, and the plan fails because no such build is found.
  Json plan_args(const std::string &project, const std::string &kind = "mod",
                 Json version_id = nullptr) {
    return Json{
        {"instanceId", pack.id}, {"kind", kind}, {"project", project}, {"versionId", version_id}};
  }
  Json plan(const std::string &project, const std::string &kind = "mod") {
    return value("modrinth_plan", plan_args(project, kind));
  }
  Json install_args(const Json &versions, const std::string &kind = "mod") {
    return Json{{"instanceId", pack.id}, {"kind", kind}, {"versions", versions}};
  }
  Json install(const Json &versions, const std::string &kind = "mod") {
    return value("modrinth_install", install_args(versions, kind));
  }
  Json installed(const std::string &kind = "mod") {
    return value("modrinth_installed", {{"instanceId", pack.id}, {"kind", kind}});
  }
  // With the error_code overload a missing folder gives an empty list instead of a throw. The
  // names are sorted because a directory is read in no fixed order.
  std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir / folder, error)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // "big" requires d0..d39; d8, the last one a plan takes, requires "deep".
  void require_forty() {
    modrinth.project("big");
    std::vector<std::string> required;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "d" + std::to_string(i);
      modrinth.project(name);
      // "deep" is required by d8 but not registered here, so each test decides whether the
      // catalogue knows it.
      modrinth.mod(name, "V" + name,
                   name == "d8" ? std::vector<std::string>{"deep"} : std::vector<std::string>{});
      required.push_back(name);
    }
    modrinth.mod("big", "BIG", required);
  }

  test::FakeModrinth modrinth;
  instances::Instance pack;
  fs::path dir;
};

// The walk finishes one dependency before it starts the next: A first needs C, giving C1 then A1,
// then comes B1, and R1 closes the list. Each version thus follows what it needs. B requiring R
// makes a circle, which ends because R is already being planned.
TEST_F(ContentInstall, PlanTakesRequiredDependenciesDepthFirstRootLast) {
  // R requires A and B, A requires C; optional and embedded entries add nothing.
  modrinth.project("r");
  modrinth.project("a");
  modrinth.project("b");
  modrinth.project("c");
  modrinth.project("o");
  FakeModrinthVersion root{"R1", "r"};
  // The fields are project, pinned version and type; an empty pin leaves the version open.
  root.dependencies = {
      {"a", "", "required"}, {"b", "", "required"}, {"o", "", "optional"}, {"o", "", "embedded"}};
  root.files = {{"r.jar", "r"}};
  modrinth.version(root);
  modrinth.mod("a", "A1", {"c"});
  modrinth.mod("b", "B1", {"r"}); // the root again: skipped
  modrinth.mod("c", "C1");
  modrinth.mod("o", "O1");

  const Json answer = plan("r");
  EXPECT_EQ(ids_of(answer), (std::vector<std::string>{"C1", "A1", "B1", "R1"}));
  for (const Json &entry : answer) {
    EXPECT_EQ(entry["content_kind"], "mod") << entry["id"];
    // The key is absent, not an empty array, when the instance holds none of the dependencies.
    EXPECT_FALSE(entry.contains("satisfied_dependencies"));
  }
  // The optional and embedded entries are dropped before any lookup: the versions of "o" are never
  // asked for.
  EXPECT_EQ(modrinth.api_requests("/project/o/version"), 0u);
}

TEST_F(ContentInstall, PlanStopsAtThirtyThreeVersions) {
  require_forty(); // the last one taken requires "deep", which the cap keeps from view

  const Json answer = plan("big");
  // The 33 entries are the root and 32 dependencies. Of the 40 required ones the first eight, d0
  // to d7, fall out, so the list starts with d8.
  ASSERT_EQ(answer.size(), 33u);
  // Every dependency is fetched, the last 32 are taken in declared order.
  EXPECT_EQ(answer[0]["id"], "Vd8");
  EXPECT_EQ(answer[31]["id"], "Vd39");
  EXPECT_EQ(answer[32]["id"], "BIG");
  EXPECT_EQ(modrinth.api_requests("/project/d0/version"), 1u);
  // Looked up past the cap for what it requires in turn; the catalogue does
  // not know it, which ends only that branch.
  EXPECT_EQ(modrinth.api_requests("/project/deep/version"), 1u);
  // The plan says it stopped, and names what it left out, on the root: by
  // title, or by id where the catalogue gives none.
  EXPECT_EQ(answer[32]["left_out_dependencies"],
            Json::array({"deep", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
  EXPECT_EQ(answer[32]["left_out_names"],
            Json::array({"deep", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
  // The keys about omissions belong to the root entry, so the other 32 must be free of them.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_FALSE(answer[i].contains("left_out_dependencies")) << i;
  }
  // The key goes back with the plan and the install reads past it.
  Json small = Json::array({answer[31], answer[32]});
  // The shortened plan holds Vd39 and BIG, hence the two file names in that order. The install
  // goes through although the other dependencies of "big" are absent: it takes the list it is
  // given and does not plan again.
  small[1]["left_out_dependencies"] = Json::array({"d0"});
  EXPECT_EQ(install(small), Json::array({"d39-1.0.0.jar", "big-1.0.0.jar"}));

  // A plan within the cap carries no such key.
  modrinth.project("small");
  modrinth.mod("small", "S1", {"d0"});
  const Json within = plan("small");
  EXPECT_FALSE(within.back().contains("left_out_dependencies"));
}

// A chain longer than the cap: the walk takes the root and the first 32
// links, and the plan names each of the eight links past them, by title,
// looking each up for the link it requires in turn.
TEST_F(ContentInstall, APlanPastTheCapInAChainNamesEveryLinkItLeftOut) {
  // With 40 links the first 32, c1 to c32, fit beside the root, and c33 to c40 are left out.
  constexpr int links = 40;
  modrinth.project("root", "mod", "Root");
  modrinth.mod("root", "ROOT", {"c1"});
  for (int i = 1; i <= links; ++i) {
    const std::string link = "c" + std::to_string(i);
    modrinth.project(link, "mod", "Chain Link " + std::to_string(i));
    modrinth.mod(link, "V" + link,
                 i < links ? std::vector<std::string>{"c" + std::to_string(i + 1)}
                           : std::vector<std::string>{});
  }

  const Json answer = plan("root");
  ASSERT_EQ(answer.size(), 33u);
  // The deepest link that was taken comes first, because each link is placed after the one it
  // requires.
  EXPECT_EQ(answer[0]["id"], "Vc32");
  EXPECT_EQ(answer[32]["id"], "ROOT");
  Json ids = Json::array();
  Json names = Json::array();
  for (int i = 33; i <= links; ++i) {
    ids.push_back("c" + std::to_string(i));
    names.push_back("Chain Link " + std::to_string(i));
  }
  EXPECT_EQ(answer[32]["left_out_dependencies"], ids);
  EXPECT_EQ(answer[32]["left_out_names"], names);
  // The last link is looked up as well: that it requires nothing is known only after asking.
  EXPECT_EQ(modrinth.api_requests("/project/c40/version"), 1u);
  // The titles of all eight links come from one request to the catalogue, not from one request
  // each.
  EXPECT_EQ(modrinth.api_requests("/projects"), 1u);
}

// What the cap left out but the instance already holds (enabled, of any
// kind) is not missing: it is named as satisfied, not as left out.
TEST_F(ContentInstall, APlanPastTheCapLeavesOutOnlyWhatTheInstanceLacks) {
  require_forty();
  // Here the catalogue does know "deep", as a resource pack. That lets the test show that content
  // of another kind than the planned mod also counts as held.
  modrinth.project("deep", "resourcepack");
  FakeModrinthVersion deep{"Vdeep", "deep"};
  deep.loaders = {"minecraft"};
  deep.files = {{"deep.zip", "pack"}};
  modrinth.version(deep);

  // d1 and d2 are among the eight the cap leaves out anyway. Having them installed changes what
  // the root reports but not the 33 entries of the plan.
  install(plan("d1"));
  install(plan("d2"));
  value(
      "modrinth_set_enabled",
      {{"instanceId", pack.id}, {"kind", "mod"}, {"filename", "d2-1.0.0.jar"}, {"enabled", false}});
  install(plan("deep", "resourcepack"), "resourcepack");

  const Json answer = plan("big");
  ASSERT_EQ(answer.size(), 33u);
  // d1 (a mod) and deep (a resource pack) are there; d2 is there but disabled.
  EXPECT_EQ(answer[32]["left_out_dependencies"],
            Json::array({"d0", "d2", "d3", "d4", "d5", "d6", "d7"}));
  EXPECT_EQ(answer[32]["satisfied_dependencies"], Json::array({"deep", "d1"}));
}

TEST_F(ContentInstall, PlanFailuresAnswerTheirTexts) {
  // The instance runs fabric, so a project whose one version is for forge has no usable build,
  // both when it is asked for and when another project requires it.
  modrinth.project("forge-only");
  FakeModrinthVersion forge{"F1", "forge-only"};
  forge.loaders = {"forge"};
  forge.files = {{"f.jar", "f"}};
  modrinth.version(forge);
  modrinth.project("needs-forge");
  modrinth.mod("needs-forge", "NF1", {"forge-only"});
  modrinth.project("pins-other");
  FakeModrinthVersion pins{"P1", "pins-other"};
  pins.dependencies = {{"c", "C1", "required"}};
  pins.files = {{"p.jar", "p"}};
  modrinth.version(pins);
  modrinth.project("c");
  modrinth.mod("r", "C1"); // version C1 belongs to project r
  modrinth.project("ok");
  modrinth.mod("ok", "OK1");

  struct Case {
    Json args;
    std::string error;
  };
  // The fixture has made one instance, so an id nine higher is not in use.
  const std::string missing = "instance " + std::to_string(pack.id + 9);
  // F1 exists but belongs to "forge-only", so asking for it under "ok" gives the same text as
  // having no build. A pinned dependency is checked in the same spirit: C1 is found, but under
  // project "r" and not "c".
  const Case cases[] = {
      {plan_args("forge-only"), "no build of forge-only for fabric 1.20.1"},
      {plan_args("ok", "mod", "F1"), "no build of ok for fabric 1.20.1"},
      {plan_args("ok", "mod", ""), "no build of ok for fabric 1.20.1"},
      {plan_args("needs-forge"), "required dependency forge-only has no build for fabric 1.20.1"},
      {plan_args("pins-other"), "required dependency c pins version C1 from project r"},
      {plan_args("ok", "modpack"), "modpack cannot be installed into an instance"},
      {Json{
           {"instanceId", pack.id + 9}, {"kind", "mod"}, {"project", "ok"}, {"versionId", nullptr}},
       "no " + missing},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(error("modrinth_plan", c.args), c.error) << c.args.dump();
  }
  // The counterpart of the refused ids: a version that belongs to the project and fits the
  // instance is accepted by id.
  EXPECT_EQ(ids_of(value("modrinth_plan", plan_args("ok", "mod", "OK1"))),
            std::vector<std::string>{"OK1"});
}

// "install:done" tells what the install did: a file the verified store
// already held is cached and not downloaded again, the other is fetched
// with its bytes.
TEST_F(ContentInstall, InstallDoneCountsTheCachedAndTheFetchedFiles) {
  modrinth.project("lib");
  modrinth.project("app");
  modrinth.mod("lib", "L1");
  modrinth.mod("app", "A1", {"lib"}, "2.0.0");
  // Both files are planned before the library is installed. A plan made afterwards would leave the
  // library out as satisfied, and there would be no cached file to count.
  const Json both = plan("app");
  ASSERT_EQ(ids_of(both), (std::vector<std::string>{"L1", "A1"}));
  install(plan("lib")); // the library's file is in the store from now on
  // The first install also sent its events, so the search for the second "install:done" starts
  // behind them.
  const std::size_t earlier = shell.events().size();

  EXPECT_EQ(install(both), Json::array({"lib-1.0.0.jar", "app-2.0.0.jar"}));
  std::vector<Json> done;
  const auto events = shell.events();
  for (std::size_t i = earlier; i < events.size(); ++i) {
    if (events[i].first == "install:done") {
      done.push_back(events[i].second);
    }
  }
  ASSERT_EQ(done.size(), 1u);
  // The byte count covers the fetched file alone: "app 2.0.0" is 9 bytes long, and the cached
  // library adds nothing.
  EXPECT_EQ(done[0], (Json{{"cached", 1},
                           {"fetched", 1},
                           {"bytes", std::string("app 2.0.0").size()},
                           {"failures", Json::array()}}));
}

TEST_F(ContentInstall, InstallPlacesRecordsListsAndLeavesOutWhatIsThere) {
  modrinth.project("lib");
  modrinth.project("app");
  modrinth.mod("lib", "L1");
  modrinth.mod("app", "A1", {"lib"});

  const Json first = plan("app");
  ASSERT_EQ(ids_of(first), (std::vector<std::string>{"L1", "A1"}));
  Json request = install_args(first);
  // The id is sent with spaces around it, and the progress events must carry the trimmed "op-1".
  request["operationId"] = "  op-1  ";
  // The reply lists the files in plan order, library first, while the folder and row listings
  // below are sorted and put "app" first.
  EXPECT_EQ(value("modrinth_install", request), Json::array({"lib-1.0.0.jar", "app-1.0.0.jar"}));
  EXPECT_EQ(names_in("mods"), (std::vector<std::string>{"app-1.0.0.jar", "lib-1.0.0.jar"}));
  EXPECT_EQ(core::read_file(dir / "mods" / "lib-1.0.0.jar"), "lib 1.0.0");
  EXPECT_EQ(rows(pack.id),
            (std::vector<std::string>{"mod|app-1.0.0.jar|app", "mod|lib-1.0.0.jar|lib"}));
  // One plan records two things: that app was installed for itself, and that it needs lib.
  EXPECT_EQ(requirements(pack.id), (std::vector<std::string>{"app>app", "app>lib"}));

  bool done = false;
  bool progress_has_id = false;
  for (const auto &[event, payload] : shell.events()) {
    if (event == "install:done") {
      // Both files downloaded: "lib 1.0.0" and "app 1.0.0".
      EXPECT_EQ(payload,
                (Json{{"cached", 0}, {"fetched", 2}, {"bytes", 18}, {"failures", Json::array()}}));
      done = true;
    }
    // Once one matching event is seen the flag stays set. The default in value() lets progress
    // events without an id pass without a throw.
    progress_has_id = progress_has_id ||
                      (event == "install:progress" && payload.value("operation_id", "") == "op-1");
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(progress_has_id);

  const Json listed = installed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["filename"], "app-1.0.0.jar");
  EXPECT_EQ(listed[0]["project_id"], "app");
  EXPECT_EQ(listed[1]["version_id"], "L1");

  // The library is there and enabled: the next plan names it on the root.
  Json again = plan("app");
  ASSERT_EQ(ids_of(again), std::vector<std::string>{"A1"});
  EXPECT_EQ(again[0]["satisfied_dependencies"], Json::array({"lib"}));
  // Disabled, it is planned again.
  value("modrinth_set_enabled", {{"instanceId", pack.id},
                                 {"kind", "mod"},
                                 {"filename", "lib-1.0.0.jar"},
                                 {"enabled", false}});
  // A disabled library does not satisfy the requirement, so it is back in the plan ahead of the
  // app.
  EXPECT_EQ(ids_of(plan("app")), (std::vector<std::string>{"L1", "A1"}));
}

TEST_F(ContentInstall, UpdatingPrunesAndRemovingTakesOrphansAlong) {
  modrinth.project("lib");
  modrinth.project("app");
  modrinth.mod("lib", "L1");
  modrinth.mod("app", "A1", {"lib"});
  // Listed from the start: the version list is cached for half an hour.
  modrinth.mod("app", "A2", {"lib"}, "2.0.0");
  // Without a version id the plan takes A1 although A2 is listed too, so the update below has to
  // name A2.
  install(plan("app"));
  // The player disabled the app; a ".disabled" twin of the lib lies about too.
  value("modrinth_set_enabled", {{"instanceId", pack.id},
                                 {"kind", "mod"},
                                 {"filename", "app-1.0.0.jar"},
                                 {"enabled", false}});
  EXPECT_EQ(names_in("mods"),
            (std::vector<std::string>{"app-1.0.0.jar.disabled", "lib-1.0.0.jar"}));
  value("modrinth_set_enabled", {{"instanceId", pack.id},
                                 {"kind", "mod"},
                                 {"filename", "app-1.0.0.jar.disabled"},
                                 {"enabled", true}});
  EXPECT_EQ(names_in("mods"), (std::vector<std::string>{"app-1.0.0.jar", "lib-1.0.0.jar"}));
  // Enabling renamed the file and left no twin behind, so one is written by hand. The update has
  // to clear it along with "app-1.0.0.jar".
  test::write_file(dir / "mods" / "app-1.0.0.jar.disabled", "stale twin");

  // The library is present and enabled, so the plan leaves it out and a single file is installed.
  EXPECT_EQ(install(value("modrinth_plan", plan_args("app", "mod", "A2"))),
            Json::array({"app-2.0.0.jar"}));
  EXPECT_EQ(names_in("mods"), (std::vector<std::string>{"app-2.0.0.jar", "lib-1.0.0.jar"}));
  EXPECT_EQ(rows(pack.id),
            (std::vector<std::string>{"mod|app-2.0.0.jar|app", "mod|lib-1.0.0.jar|lib"}));
  // The library was not part of this install, yet app>lib is still recorded. Without that row the
  // removal below would not find the library as an orphan.
  EXPECT_EQ(requirements(pack.id), (std::vector<std::string>{"app>app", "app>lib"}));

  // A twin of the orphan is not the orphan's recorded file: it stays.
  test::write_file(dir / "mods" / "lib-1.0.0.jar.disabled", "twin");
  value("modrinth_remove",
        {{"instanceId", pack.id}, {"kind", "mod"}, {"filename", "app-2.0.0.jar"}});
  EXPECT_EQ(names_in("mods"), std::vector<std::string>{"lib-1.0.0.jar.disabled"});
  EXPECT_TRUE(rows(pack.id).empty());
  EXPECT_TRUE(requirements(pack.id).empty());
}

// The versions are passed to the install directly, without a plan. The inode tells what the
// content cannot: a file rewritten with equal bytes would read the same, but one replaced by
// rename gets another inode.
TEST_F(ContentInstall, PresentFilesAreKeptWhenEqualAndRecordedOnesRenamedOverWhenNot) {
  modrinth.project("m");
  const Json versions = Json::array({modrinth.mod("m", "M1")});
  install(versions);
  const fs::path placed_path = dir / "mods" / "m-1.0.0.jar";
  const ino_t placed = inode_of(placed_path);
  install(versions); // the same content stays the very same file
  EXPECT_EQ(inode_of(placed_path), placed);

  // The recorded file now holds other bytes, hard-linked to a file outside:
  // replacing it must not write through the link.
  const fs::path outside = temp().path() / "outside.jar";
  test::write_file(outside, "someone else's bytes");
  fs::remove(placed_path);
  // A hard link is a second name for the same data, so writing into it in place would change the
  // outside file too. A rename over it swaps the directory entry alone.
  fs::create_hard_link(outside, placed_path);
  // Replacing is allowed because the first install recorded this file name. The same situation
  // without a row is refused, as the player's own file in the next test shows.
  install(versions);
  EXPECT_EQ(core::read_file(placed_path), "m 1.0.0");
  EXPECT_EQ(core::read_file(outside), "someone else's bytes");
  EXPECT_EQ(names_in("mods"), std::vector<std::string>{"m-1.0.0.jar"});
}

// What the install must never do to a player's instance: overwrite a file of
// their own, write through a link, place a name that forges listing lines,
// or fetch a "content file" from a host where anyone can publish. Each case
// installs a good dependency with the bad root, so a refusal that came after
// the first file was placed would show on disk.
TEST_F(ContentInstall, PlacingRefusesWhatIsNotItsOwnAndChangesNothing) {
  modrinth.project("lib");
  modrinth.project("m");
  const Json lib = modrinth.mod("lib", "L1");
  const Json good = modrinth.mod("m", "M1");
  const fs::path outside = temp().path() / "elsewhere";
  // Makes "files.example" a known mirrored host. An address there is then refused for not being
  // the Modrinth CDN, and not merely because the host is unknown.
  launcher->store->fetch.mirrors.hosts.curseforge_cdn = "files.example";
  struct Case {
    std::string name;
    // Prepares one case: it may put files or links on disk, or alter the copy of the root version
    // that is about to be installed.
    std::function<void(Json &root)> arrange;
    std::string error;
  };
  const std::string mods = (dir / "mods").string();
  // The dangling link has a case of its own because a test for existence follows links and would
  // report the target as free. With a linked folder the message names the folder and not the file.
  // The line break in the file name appears as "\x0a" in the message, which keeps the text on one
  // line.
  const Case cases[] = {
      {"a player's own file under the name",
       [&](Json &) {
         fs::create_directories(dir / "mods");
         test::write_file(dir / "mods" / "m-1.0.0.jar", "my own build");
       },
       "m-1.0.0.jar is already in this instance with different contents"},
      {"a link at the target",
       [&](Json &) {
         fs::create_directories(dir / "mods");
         test::write_file(outside / "target.jar", "not the launcher's");
         fs::create_symlink(outside / "target.jar", dir / "mods" / "m-1.0.0.jar");
       },
       "refusing to write through symlink " + mods + "/m-1.0.0.jar"},
      {"a dangling link at the target",
       [&](Json &) {
         fs::create_directories(dir / "mods");
         fs::create_symlink(outside / "nothing-yet.jar", dir / "mods" / "m-1.0.0.jar");
       },
       "refusing to write through symlink " + mods + "/m-1.0.0.jar"},
      {"a linked kind folder",
       [&](Json &) {
         fs::create_directories(outside / "mods");
         fs::create_symlink(outside / "mods", dir / "mods");
       },
       "refusing to write through symlink " + mods},
      {"a control character in the name",
       [&](Json &root) { root["files"][0]["filename"] = "a\n.jar"; },
       "a\\x0a.jar leaves the content folder (a control character)"},
      {"a mirrored host that is not the CDN",
       [&](Json &root) { root["files"][0]["url"] = "https://files.example/m-1.0.0.jar"; },
       "refusing to download https://files.example/m-1.0.0.jar: not a Modrinth CDN address"},
  };
  // Takes a picture of both trees as sorted lines: path and content for a file, path and target
  // for a link, the bare path for the rest.
  auto disk = [&] {
    std::vector<std::string> out;
    for (const fs::path &top : {dir, outside}) {
      std::error_code error;
      // The iterator does not enter linked folders unless told to, so files behind a link are
      // listed once, under the outside tree. The error_code form keeps a missing folder from
      // throwing.
      for (auto it = fs::recursive_directory_iterator(top, error);
           it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The status of the entry itself is needed: the plain status would follow a link and
        // report its target.
        const auto status = it->symlink_status();
        std::string line = it->path().string();
        if (fs::is_regular_file(status)) {
          line += "=" + core::read_file(it->path());
        } else if (fs::is_symlink(status)) {
          line += "->" + fs::read_symlink(it->path()).string();
        }
        out.push_back(line);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes a link itself and not what it points to, so this is sound after the case in which
    // mods was a link.
    fs::remove_all(dir / "mods");
    fs::remove_all(outside);
    fs::create_directories(outside);
    Json root = good;
    c.arrange(root);
    // Taken after the case is arranged, so the comparison shows changes made by the install alone.
    const auto before = disk();
    // The good library comes first in the list. If files were checked one by one while being
    // placed, it would already be on disk and in the rows when the root is refused.
    EXPECT_EQ(error("modrinth_install", install_args(Json::array({lib, root}))), c.error);
    EXPECT_EQ(disk(), before);
    EXPECT_TRUE(rows(pack.id).empty());
    EXPECT_TRUE(requirements(pack.id).empty());
  }
}

TEST_F(ContentInstall, HostileNamesAndAddressesFailBeforeAnyDownload) {
  modrinth.project("m");
  const Json good = modrinth.mod("m", "M1");
  struct Case {
    std::string filename;
    std::string url;
    std::string error;
  };
  const std::string url = good["files"][0]["url"];
  // The first cases vary the name and keep a good address, the last three keep "x.jar" and vary
  // the address. The message writes the NUL as "\x00" and goes on, so the whole name can be read.
  // An https address with an unknown host fails separately, for having no place in the store.
  const Case cases[] = {
      {"../../x.jar", url, "../../x.jar leaves the content folder (a \"..\" segment)"},
      {"a/b.jar", url, "a/b.jar leaves the content folder (more than one name)"},
      {"a\\b.jar", url, "a\\b.jar leaves the content folder (a backslash)"},
      {"", url, " leaves the content folder (nothing names a place inside it)"},
      {"..", url, ".. leaves the content folder (a \"..\" segment)"},
      {".", url, ". leaves the content folder (a \".\" segment)"},
      {"/etc/x.jar", url, "/etc/x.jar leaves the content folder (an absolute path)"},
      {"C:x.jar", url, "C:x.jar leaves the content folder (a drive prefix)"},
      {std::string("x\0.jar", 6), url, "x\\x00.jar leaves the content folder (a NUL byte)"},
      {"x.jar", "ftp://127.0.0.1/x.jar",
       "refusing to download ftp://127.0.0.1/x.jar: not an "
       "https address"},
      {"x.jar", "http://example.com/x.jar",
       "refusing to download http://example.com/x.jar: not "
       "an https address"},
      {"x.jar", "https://unknown.example/x.jar",
       "no store path for https://unknown.example/x.jar -- is its host mirrored?"},
  };
  // The request count is compared at the end: with a good version ahead of the bad one, an
  // unchanged count proves that the whole list is checked before the first download.
  const std::size_t before = services.request_count();
  for (const Case &c : cases) {
    Json version = good;
    version["files"][0]["filename"] = c.filename;
    version["files"][0]["url"] = c.url;
    EXPECT_EQ(error("modrinth_install", install_args(Json::array({good, version}))), c.error)
        << c.filename;
  }
  EXPECT_EQ(services.request_count(), before);
  EXPECT_FALSE(fs::exists(dir / "mods"));
  // This is where "../../x.jar" would land: the first ".." leads from mods to the instance folder,
  // the second to its parent.
  EXPECT_FALSE(fs::exists(dir.parent_path() / "x.jar"));
}

TEST_F(ContentInstall, DownloadAndRecordFailuresEndTheInstall) {
  modrinth.project("m");
  FakeModrinthVersion only512{"M1", "m"};
  only512.files = {{"m.jar", "m bytes", true, false, true}};
  Json version = modrinth.version(only512);
  version["files"][0]["hashes"]["sha512"] = core::sha512_hex("other bytes");
  // The download succeeds and the sha512 is what stops the file, so the message names the file. A
  // wrong sha1 is reported differently further down, as a failed download with its address.
  EXPECT_EQ(error("modrinth_install", install_args(Json::array({version}))),
            "m.jar does not match its sha512");
  EXPECT_FALSE(fs::exists(dir / "mods" / "m.jar"));
  // The matching digest installs.
  version["files"][0]["hashes"]["sha512"] = core::sha512_hex("m bytes");
  EXPECT_EQ(install(Json::array({version})), Json::array({"m.jar"}));

  Json empty = version;
  // A version without files is named by its version number, since there is no file name to show.
  empty["files"] = Json::array();
  empty["version_number"] = "9.9";
  EXPECT_EQ(error("modrinth_install", install_args(Json::array({empty}))),
            "9.9 has no downloadable file");

  Json gone = version;
  gone["files"][0]["url"] = modrinth.file_url("/data/m/missing.jar");
  gone["files"][0]["filename"] = "gone.jar";
  gone["files"][0]["hashes"]["sha1"] = core::sha1_hex("x");
  // Only the start is compared, as the rest of the text describes the failed request.
  const std::string failed = error("modrinth_install", install_args(Json::array({gone})));
  EXPECT_TRUE(failed.starts_with("1 of 1 downloads failed, first: ")) << failed;

  // A file that arrives damaged is named once, by its address.
  Json damaged = version;
  damaged["files"][0]["filename"] = "damaged.jar";
  // The address still serves "m bytes" and just the expected digest is changed, which looks to the
  // install like a file damaged on the way.
  damaged["files"][0]["hashes"]["sha1"] = core::sha1_hex("other bytes");
  const std::string url = damaged["files"][0]["url"].get<std::string>();
  EXPECT_EQ(error("modrinth_install", install_args(Json::array({damaged}))),
            "1 of 1 downloads failed, first: " + url + ": hash mismatch: expected " +
                core::sha1_hex("other bytes") + ", got " + core::sha1_hex("m bytes"));

  Json unknown = version;
  unknown["loaders"] = Json::array({"something"});
  // The unknown version stands first, in the place of a dependency; the root is the last entry of
  // the list.
  EXPECT_EQ(error("modrinth_install", install_args(Json::array({unknown, version}))),
            "dependency content type is unknown");

  // A database that cannot take the requirement rows fails the install.
  launcher->store->with_db(
      [](store::Connection &conn) { conn.exec("DROP TABLE instance_content_requirements"); });
  // This step has to come last, because without the table no further install could be recorded.
  const std::string db = error("modrinth_install", install_args(Json::array({version})));
  EXPECT_NE(db.find("no such table: instance_content_requirements"), std::string::npos) << db;
}

TEST_F(ContentInstall, CancelAnswersCancelledAndLeavesNoPartialFile) {
  modrinth.project("m");
  const Json version = modrinth.mod("m", "M1");
  // file_url("") is the base address of the CDN. Cutting off its length leaves the path, which the
  // fake server offers below "/cdn".
  const std::string path =
      "/cdn" + version["files"][0]["url"].get<std::string>().substr(modrinth.file_url("").size());
  services.clear_routes();
  test::Answer slow = test::Answer::ok("m 1.0.0");
  // The answer stalls part way, so the install is still busy with the download when the cancel
  // arrives.
  slow.stall_after = 2;
  services.get(path, slow);

  Json request = install_args(Json::array({version}));
  request["operationId"] = "op-c";
  // The command blocks until it has an answer, so it runs on another thread while this one cancels
  // it.
  auto reply = std::async(std::launch::async, [&] { return invoke("modrinth_install", request); });
  // Waits until the download has reached the server. A cancel sent sooner would test the early
  // case at the end of this test instead.
  ASSERT_TRUE(services.wait_for_requests(1));
  commands::cancel_operation(launcher->operations, "op-c");
  // The reply is collected before the stalled answer is released, which shows that cancelling ends
  // the install without waiting for the server.
  const shell::Reply answer = reply.get();
  services.release_stalls();
  EXPECT_EQ(answer.error, "download cancelled");
  EXPECT_FALSE(fs::exists(dir / "mods"));
  EXPECT_TRUE(rows(pack.id).empty());

  // A cancel may arrive before its operation starts and is remembered by id. The instance id used
  // here does not exist, yet the answer is "download cancelled", so the cancel is looked at before
  // the instance is.
  commands::cancel_operation(launcher->operations, "op-early");
  request["operationId"] = "op-early";
  request["instanceId"] = pack.id + 50;
  EXPECT_EQ(error("modrinth_install", request), "download cancelled");
}

TEST(ContentLocks, OneInstanceAtATime) {
  // Held through a pointer so that the lock can be given up in the middle of the test, not at the
  // end of its scope.
  auto held = std::make_unique<ContentLock>(7);
  // Another instance is not held up.
  std::async(std::launch::async, [] { ContentLock other(8); }).get();
  // The async policy is needed: a deferred task would report "deferred" instead of a timeout, and
  // would not run until asked for.
  auto waiting = std::async(std::launch::async, [] { ContentLock same(7); });
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held.reset();
  // Returns once the second lock on 7 has been taken and given up; if the reset above released
  // nothing, the test would hang here.
  waiting.get();
}

TEST_F(ContentInstall, DatapackArchivesAreChecked) {
  struct Case {
    std::vector<test::ZipFixtureEntry> entries;
    std::string error; // empty: a data pack
  };
  const std::string meta = R"({"pack":{}})";
  // Entry names are resolved before they are compared, so "/pack.mcmeta" and "a/../pack.mcmeta"
  // both count as the meta file at the top, while case still matters. An empty "data/" entry is
  // not enough, there has to be something below it. The last archive has no data either, but the
  // path that leads outside is what gets reported.
  const Case cases[] = {
      {{{"pack.mcmeta", meta}, {"data/x/a.json", "{}"}}, ""},
      {{{"/pack.mcmeta", meta}, {"data/x/a.json", "{}"}}, ""},
      {{{"a/../pack.mcmeta", meta}, {"data/x/a.json", "{}"}}, ""},
      {{{"data/x/a.json", "{}"}}, "pack.mcmeta is missing"},
      {{{"sub/pack.mcmeta", meta}, {"data/x/a.json", "{}"}}, "pack.mcmeta is missing"},
      {{{"Pack.mcmeta", meta}, {"data/x/a.json", "{}"}}, "pack.mcmeta is missing"},
      {{{"pack.mcmeta", meta}, {"data/", ""}}, "the data directory is missing"},
      {{{"pack.mcmeta", meta}, {"Data/x.json", "{}"}}, "the data directory is missing"},
      {{{"pack.mcmeta", meta}, {"../evil.json", "{}"}}, "ZIP contains a path outside the pack"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path zip = temp().path() / ("p" + std::to_string(i) + ".zip");
    test::make_zip(zip, cases[i].entries);
    EXPECT_EQ(test::failure_text([&] { validate_datapack_zip(zip); }),
              cases[i].error.empty() ? "(no failure)" : cases[i].error)
        << i;
  }
  test::write_file(temp().path() / "plain.zip", "not a zip");
  EXPECT_TRUE(test::failure_text([&] {
                validate_datapack_zip(temp().path() / "plain.zip");
              }).starts_with("opening datapack ZIP: "));
}

TEST_F(ContentInstall, WorldDatapackPlanAndInstall) {
  fs::create_directories(dir / "saves" / "World");
  modrinth.project("pack", "datapack");
  modrinth.project("lib");
  FakeModrinthVersion dp{"D1", "pack"};
  dp.loaders = {"datapack"};
  dp.dependencies = {{"lib", "", "required"}};
  dp.files = {{"pack.zip", test::datapack_zip()}};
  modrinth.version(dp);
  modrinth.mod("lib", "L1");
  // Entries in extra replace the defaults, which is how a later call passes "../x" as the world.
  auto world_args = [&](Json extra) {
    Json out{{"instanceId", pack.id}, {"world", "World"}};
    out.update(extra);
    return out;
  };

  const Json planned =
      value("world_datapack_plan", world_args({{"project", "pack"}, {"versionId", nullptr}}));
  EXPECT_EQ(ids_of(planned), (std::vector<std::string>{"L1", "D1"}));
  EXPECT_EQ(planned[1]["content_kind"], "datapack");

  // With a process in the slot the install must refuse. The slot is emptied again before the next
  // call, so that the bad world name is what that call fails on.
  launcher->game.process = std::make_shared<IdleGame>();
  EXPECT_EQ(error("install_world_datapack", world_args({{"versions", planned}})),
            "datapacks cannot be changed while Minecraft is running");
  launcher->game.process.reset();
  EXPECT_EQ(error("install_world_datapack", world_args({{"world", "../x"}, {"versions", planned}})),
            "world must be a plain directory name");
  // Neither refusal has placed anything, not even the folder.
  EXPECT_FALSE(fs::exists(dir / "datapacks"));

  EXPECT_EQ(value("install_world_datapack", world_args({{"versions", planned}})),
            Json::array({"lib-1.0.0.jar", "pack.zip"}));
  EXPECT_EQ(names_in("mods"), std::vector<std::string>{"lib-1.0.0.jar"});
  EXPECT_EQ(names_in("datapacks"), std::vector<std::string>{"pack.zip"});
  EXPECT_EQ(names_in("saves/World/datapacks"), std::vector<std::string>{"pack.zip"});
  // The world gets a hard link to the instance's archive and not a second copy, so both names
  // share one inode.
  EXPECT_EQ(inode_of(dir / "datapacks" / "pack.zip"),
            inode_of(dir / "saves" / "World" / "datapacks" / "pack.zip"));
  // The pack is recorded once, under the instance's own "datapack" key; the file inside the world
  // adds no row here.
  EXPECT_EQ(rows(pack.id),
            (std::vector<std::string>{"datapack|pack.zip|pack", "mod|lib-1.0.0.jar|lib"}));

  // Now held by the world: a plan of another pack needing it leaves it out.
  modrinth.project("pack2", "datapack");
  FakeModrinthVersion dp2{"E1", "pack2"};
  dp2.loaders = {"datapack"};
  dp2.dependencies = {{"lib", "", "required"}};
  dp2.files = {{"pack2.zip", test::datapack_zip()}};
  modrinth.version(dp2);
  const Json second =
      value("world_datapack_plan", world_args({{"project", "pack2"}, {"versionId", nullptr}}));
  EXPECT_EQ(ids_of(second), std::vector<std::string>{"E1"});
  EXPECT_EQ(second[0]["satisfied_dependencies"], Json::array({"lib"}));

  // An unsafe pack stops everything before anything is placed.
  modrinth.project("bad", "datapack");
  FakeModrinthVersion bad{"B1", "bad"};
  bad.loaders = {"datapack"};
  bad.files = {{"bad.zip", test::datapack_zip({}, false)}};
  const Json bad_version = modrinth.version(bad);
  // The archive is checked after its download and before it is placed, so the message can say what
  // the pack lacks and the folder stays as it was.
  EXPECT_EQ(error("install_world_datapack", world_args({{"versions", {bad_version}}})),
            "bad.zip is not a safe datapack: pack.mcmeta is missing");
  EXPECT_FALSE(fs::exists(dir / "datapacks" / "bad.zip"));

  const instances::Instance old = create("Old", "1.12.2");
  // Data packs came with Minecraft 1.13, so the refusal depends on the game version of the
  // instance. The same project was planned without trouble for 1.20.1 above.
  EXPECT_EQ(error("world_datapack_plan", Json{{"instanceId", old.id},
                                              {"world", "World"},
                                              {"project", "pack"},
                                              {"versionId", nullptr}}),
            "Minecraft 1.12.2 does not support datapacks");
}

// A facet filter is JSON text with groups in it: groups are joined by "and", the entries of one
// group by "or". The first text tries to close its string and open a group of its own, so an
// unescaped quote would change the meaning of the search.
TEST(SearchFacets, EveryTextIsEscaped) {
  const std::vector<std::string> hostile = {R"(a"],["project_type:modpack)", "back\\slash"};
  const std::string facets =
      modrinth::build_search_facets(ContentKind::mod, "quilt", R"(1.20"])", hostile);
  const Json groups = Json::parse(facets);
  // Five groups must come back, with each hostile text whole inside one string. Quilt also asks
  // for fabric in the same group, so a match on either loader is enough.
  EXPECT_EQ(groups, Json::parse(R"([["project_type:mod"],
      ["categories:a\"],[\"project_type:modpack"],["categories:back\\slash"],
      ["categories:quilt","categories:fabric"],["versions:1.20\"]"]])"));
  // For a shader the loader adds no group, and neither do an empty version and an empty category
  // list.
  EXPECT_EQ(modrinth::build_search_facets(ContentKind::shader, "fabric", "", {}),
            R"([["project_type:shader"]])");
  // The modpack filter escapes in the same way: the quote in the text stays inside its entry, and
  // the empty arguments add no groups.
  EXPECT_EQ(Json::parse(modrinth::build_modpack_facets(R"(x"y)", "", {})),
            Json::parse(R"([["project_type:modpack"],["categories:x\"y"]])"));
}

} // namespace
} // namespace tolva::content
