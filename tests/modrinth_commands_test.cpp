// The catalogue commands through the command table against a fake Modrinth
// API on loopback: the request addresses, the replies, the cache, the offline
// marks and the fit of a project for each instance; and the dependency walk.
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "content/installed.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "fetch/verified_store.hpp"
#include "instances/instance.hpp"
#include "modrinth/fit_rules.hpp"
#include "modrinth/resolve.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace tolva::modrinth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joins the JSON of one version from raw pieces, with nothing escaped. The loaders and games
// arguments must already be JSON arrays, and extra goes in just before the closing brace, so it is
// either empty or starts with a comma. The id serves as the version number too, which is why both
// show the same text in the replies.
std::string version_json(const std::string &id, const std::string &project,
                         const std::string &loaders, const std::string &games,
                         const std::string &extra = "") {
  return R"({"id":")" + id + R"(","project_id":")" + project + R"(","version_number":")" + id +
         R"(","loaders":)" + loaders + R"(,"game_versions":)" + games + extra + "}";
}

// Runs commands in-process: invoke goes through the command table, the launcher's store holds the
// instances and the cache, and the fake services both answer and record the requests. The app is
// built from the shell, the runtime and the states, so it has to be declared after them, as
// members are initialised in declaration order. The constructor body runs once all of them exist.
class ModrinthCommandsTest : public test::ServicesTest {
protected:
  ModrinthCommandsTest() {
    // With no mirrors configured a failed fetch has one address to try, which the full 404 text in
    // the project test relies on.
    configure(Json{{"mirror_bases", Json::array()}, {"timeouts_ms", {{"fetch_attempt", 5000}}}});
    launcher_ = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher_);
  }

  shell::Reply invoke(const std::string &name, const Json &args) {
    return tolva::test::invoke(app, name, args);
  }
  // Folds both outcomes into one string, the serialised value or the error text, so a test can
  // compare either exactly. A test that needs the success flag or the error's facts calls invoke
  // instead.
  std::string answer(const std::string &name, const Json &args) {
    shell::Reply reply = invoke(name, args);
    return reply.ok ? reply.value.dump() : reply.error;
  }
  void serve(const std::string &path, const std::string &body) {
    services.get("/modrinth_api" + path, test::Answer::json(body));
  }
  // Counts the requests that reached the fake API. An answer from the cache adds none, so an
  // unchanged count is how the tests prove that the cache was used.
  std::size_t hits(const std::string &path) {
    return services.requests_to("/modrinth_api" + path).size();
  }
  const store::Store &store() const { return *launcher_->store; }

  // The loader name is read through the JSON form of the enum, so it has to be spelled as the
  // commands spell it. The creation time is passed in because the fit test depends on the
  // resulting order of the instances.
  instances::Instance add_instance(const std::string &name, const std::string &game,
                                   const std::string &loader, std::int64_t created_at) {
    return store().with_db([&](store::Connection &db) {
      return instances::create_instance_row(db, name, game,
                                            json::from_json<install::LoaderKind>(Json(loader)),
                                            std::nullopt, created_at);
    });
  }
  fs::path folder(const instances::Instance &instance) {
    return instances::instance_dir(store().root, instance);
  }
  // Writes the database row alone and no file, so a test can set up a row whose file is missing.
  // The version columns are fixed, as the tests here look at the kind, file name and project.
  void add_content_row(std::int64_t instance, const std::string &kind, const std::string &file,
                       const std::string &project) {
    store().with_db([&](store::Connection &db) {
      store::Statement insert(db, "INSERT INTO instance_content (instance_id, kind, filename, "
                                  "project_id, version_id, version_number, installed_at) VALUES "
                                  "(?1, ?2, ?3, ?4, 'v1', '1.0', 0)");
      insert.bind(1, instance).bind(2, kind).bind(3, file).bind(4, project);
      insert.step();
    });
  }
  // The parent folders come first because an ofstream does not create them and would fail without
  // a word. The stream is a temporary, so the bytes are flushed and the file closed by the end of
  // the statement.
  static void write_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::shared_ptr<app::Launcher> launcher_;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  commands::App app{shell, runtime, states};
};

// Written in the key order the commands use for their replies, so it can be both the served body
// and the expected answer. Its limit and offset are the server's: the discover test asks for limit
// 0 and offset 40 and still gets this text back.
const std::string empty_page = R"({"hits":[],"offset":0,"limit":20,"total_hits":0})";

// The query contains a space so that the request shows how it is escaped.
Json search_args(std::int64_t instance, const std::string &kind) {
  return {{"instanceId", instance},
          {"kind", kind},
          {"query", "a b"},
          {"index", "relevance"},
          {"categories", Json::array({"magic"})},
          {"limit", 20},
          {"offset", 0}};
}

// A read that waits out the API's pause tells the page so while it waits
// (its loading state has no task row), and once more when it is over; a
// read that waits for nothing says nothing.
TEST_F(ModrinthCommandsTest, AReadHeldUpByTheServicesPauseTellsThePage) {
  // The first search is refused with a one-second Retry-After and the second gets the page, hence
  // the two hits counted below.
  test::Answer refusal = test::Answer::status_only(429);
  refusal.headers = {{"Retry-After", "1"}};
  services.route({"GET", "/modrinth_api/search", test::PathMatch::exact, refusal, {}, 1});
  serve("/search", empty_page);
  serve("/project/p", R"({"id":"p","slug":"p","title":"P"})");
  const auto instance = add_instance("F", "1.20.1", "fabric", 1);
  // Collects the seconds of the wait events in the order they were sent. The shell keeps its
  // earlier events, so calling this again later shows whether new ones were added.
  const auto waits = [&] {
    std::vector<std::uint64_t> seconds;
    for (const auto &[name, payload] : shell.events()) {
      if (name == "modrinth:wait") {
        seconds.push_back(payload.at("seconds").get<std::uint64_t>());
      }
    }
    return seconds;
  };
  EXPECT_EQ(answer("modrinth_search", search_args(instance.id, "mod")), empty_page);
  const auto seen = waits();
  // How many events come while waiting is left open; what counts is that the first says 1 and the
  // last says 0.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 1u);
  EXPECT_EQ(seen.back(), 0u);
  EXPECT_EQ(hits("/search"), 2u);
  EXPECT_TRUE(invoke("modrinth_project", {{"project", "p"}}).ok);
  // The project read had nothing to wait for, so the list is the same as before it.
  EXPECT_EQ(waits(), seen);
}

// Follows the facets of a search through three instance and kind pairs, then checks the refusals
// that must not reach the API.
TEST_F(ModrinthCommandsTest, SearchBuildsFacetsFromTheInstanceAndCachesThePage) {
  serve("/search", R"({"hits":[{"project_id":"p","slug":"s","title":"T","color":3}],)"
                   R"("total_hits":1,"offset":0,"limit":20})");
  const auto quilt = add_instance("Q", "1.20.1", "quilt", 1);
  // The reply is rebuilt rather than passed on: the unknown field "color" is dropped, absent
  // fields get an empty string, zero, null or an empty list, and the page's keys come out in a
  // fixed order.
  EXPECT_EQ(answer("modrinth_search", search_args(quilt.id, "mod")),
            R"({"hits":[{"project_id":"p","slug":"s","title":"T","description":"",)"
            R"("categories":[],"project_type":"","downloads":0,"icon_url":null,"author":"",)"
            R"("follows":0,"date_modified":null,"client_side":"","server_side":"",)"
            R"("display_categories":[]}],"offset":0,"limit":20,"total_hits":1})");
  auto sent = services.requests_to("/modrinth_api/search");
  ASSERT_EQ(sent.size(), 1U);
  // Decoded, the facets are
  // [["project_type:mod"],["categories:magic"],["categories:quilt","categories:fabric"],["versions:1.20.1"]].
  // Modrinth joins the outer groups with "and" and the entries inside a group with "or", so a
  // Quilt instance is also offered Fabric mods.
  EXPECT_EQ(sent[0].query,
            "query=a%20b&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Amagic%22%5D"
            "%2C%5B%22categories%3Aquilt%22%2C%22categories%3Afabric%22%5D%2C%5B%22versions%3A1."
            "20.1%22%5D%5D&limit=20&offset=0&index=relevance");

  // The same page again comes from the cache.
  EXPECT_EQ(answer("modrinth_search", search_args(quilt.id, "mod")).substr(0, 8), R"({"hits":)");
  EXPECT_EQ(hits("/search"), 1U);

  // Neither of these two searches may carry a loader group: a vanilla instance has no mod loader
  // to name, and shaders are not narrowed by Quilt. In both, the version group follows the
  // category directly.
  const auto vanilla = add_instance("V", "1.21", "vanilla", 2);
  answer("modrinth_search", search_args(vanilla.id, "mod"));
  answer("modrinth_search", search_args(quilt.id, "shader"));
  sent = services.requests_to("/modrinth_api/search");
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_NE(sent[1].query.find("facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3A"
                               "magic%22%5D%2C%5B%22versions%3A1.21%22%5D%5D"),
            std::string::npos);
  EXPECT_NE(sent[2].query.find("%22categories%3Amagic%22%5D%2C%5B%22versions%3A1.20.1"),
            std::string::npos);

  // The instance is looked up before the kind is judged: both are wrong here and the error names
  // the instance. The next call has a real instance and so reaches the error about the kind.
  EXPECT_EQ(answer("modrinth_search", search_args(999, "modpack")), "no instance 999");
  EXPECT_EQ(answer("modrinth_search", search_args(quilt.id, "modpack")),
            "modpack cannot be installed into an instance");
  Json negative = search_args(quilt.id, "mod");
  negative["offset"] = -1;
  // A result of 0 from rfind with position 0 means that the text starts with this prefix. The rest
  // of the message, after the colon, is left open.
  EXPECT_EQ(answer("modrinth_search", negative)
                .rfind("invalid args `offset` for command "
                       "`modrinth_search`: ",
                       0),
            0U);
  // Still three: none of the refused calls sent a request.
  EXPECT_EQ(hits("/search"), 3U);
}

// Discovery has no instance to read from, so the loader and the game come as arguments, and an
// empty string means no facet for that one.
TEST_F(ModrinthCommandsTest, DiscoverAndModpackDiscoverFacets) {
  serve("/search", empty_page);
  Json args = {{"kind", "mod"}, {"loader", ""},         {"game", ""},
               {"query", ""},   {"index", "downloads"}, {"categories", Json::array({"a", "b"})},
               {"limit", 0},    {"offset", 40}};
  EXPECT_EQ(answer("modrinth_discover", args), empty_page);
  // The modpack command takes no kind and sets the project type itself.
  args.erase("kind");
  args["loader"] = "quilt";
  args["game"] = "1.20.1";
  EXPECT_EQ(answer("modrinth_modpack_discover", args), empty_page);
  const auto sent = services.requests_to("/modrinth_api/search");
  ASSERT_EQ(sent.size(), 2U);
  // Each category gets a group of its own, so a project must have both "a" and "b". A limit of 0
  // is sent as it is and not replaced by a default.
  EXPECT_EQ(sent[0].query, "query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3A"
                           "a%22%5D%2C%5B%22categories%3Ab%22%5D%5D&limit=0&offset=40&index="
                           "downloads");
  // Quilt stands alone in its group here, unlike in the mod search above, where Fabric is added to
  // it.
  EXPECT_EQ(sent[1].query,
            "query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Aa%22%5D%2C"
            "%5B%22categories%3Ab%22%5D%2C%5B%22categories%3Aquilt%22%5D%2C%5B%22versions%3A1.20."
            "1%22%5D%5D&limit=0&offset=40&index=downloads");

  services.clear_routes();
  services.get("/modrinth_api/search", test::Answer::text("<html>busy</html>"));
  // A changed query makes this a new search; with the old one the cached page could answer and the
  // HTML would not be read.
  args["query"] = "other";
  // A web page in place of the answer (a network's sign-in page) names the search.
  const shell::Reply portal = invoke("modrinth_modpack_discover", args);
  EXPECT_EQ(portal.error.rfind("searching Modrinth: modrinth modpack search response: expected "
                               "value",
                               0),
            0U)
      << portal.error;
  // Besides its text the error carries a catalogue id and a kind, which are checked apart from the
  // wording.
  EXPECT_EQ(test::catalogue_entry_of(portal.facts),
            (Json{{"id", "modrinth_search_failed"}, {"params", Json::object()}}));
  EXPECT_EQ(portal.facts.value("kind", ""), "bad_document") << portal.facts.dump();
}

TEST_F(ModrinthCommandsTest, ProjectsAreFetchedEscapedAndWrittenWhole) {
  // The id has to stay one path segment: the space becomes %20, the slash %2F and the é its two
  // UTF-8 bytes %C3%A9, while the characters -._~ are unreserved and stay as they are.
  services.get("/modrinth_api/project/a%20b%2F%C3%A9-._~",
               test::Answer::json(R"({"id":"P","title":"T","team":"x"})"));
  // The unknown field "team" is dropped and absent optional fields are filled in; "title" has no
  // default, as the "bad" project below shows.
  EXPECT_EQ(answer("modrinth_project", {{"project", "a b/é-._~"}}),
            R"({"id":"P","slug":"","title":"T","icon_url":null,"project_type":"",)"
            R"("description":"","body":"","categories":[],"additional_categories":[],)"
            R"("downloads":0,"followers":0,"game_versions":[],"loaders":[],"client_side":"",)"
            R"("server_side":"","issues_url":null,"source_url":null,"wiki_url":null,)"
            R"("discord_url":null,"gallery":[]})");
  // Within half an hour the copy answers; after it the API is asked again.
  answer("modrinth_project", {{"project", "a b/é-._~"}});
  EXPECT_EQ(hits("/project/a%20b%2F%C3%A9-._~"), 1U);
  store().with_db([](store::Connection &db) {
    // Makes the stored copy 1801 seconds older, one second past the 1800 of half an hour, so the
    // test need not wait.
    db.exec("UPDATE manifest_cache SET fetched_at = fetched_at - 1801");
  });
  EXPECT_EQ(answer("modrinth_project", {{"project", "a b/é-._~"}}).substr(0, 10), R"({"id":"P",)");
  EXPECT_EQ(hits("/project/a%20b%2F%C3%A9-._~"), 2U);
  serve("/project/bad", R"({"id":"P"})");
  // The body is ten characters long, so column 10 is its closing brace, the point where the object
  // ends without a title.
  EXPECT_EQ(answer("modrinth_project", {{"project", "bad"}}),
            "reading from Modrinth: modrinth project: missing field `title` at line 1 column 10");
  services.get("/modrinth_api/project/gone", test::Answer::status_only(404));
  const std::string url = services.url("/modrinth_api/project/gone");
  // A failed fetch keeps its own text, without the decoding context.
  EXPECT_EQ(answer("modrinth_project", {{"project", "gone"}}),
            "reading from Modrinth: no configured or origin source answered for " + url +
                " (tried: " + url + ": HTTP 404 Not Found)");

  // An empty list of ids is answered at once, without a request.
  EXPECT_EQ(answer("modrinth_projects", {{"ids", Json::array()}}), "[]");
  EXPECT_EQ(hits("/projects"), 0U);
  serve("/projects", R"([{"id":"B","title":"b"}])");
  // The repeated id is sent twice, as given, and the reply lists what the API returned: one
  // project, whose id is not among those asked for.
  EXPECT_EQ(answer("modrinth_projects", {{"ids", Json::array({"a", "a"})}}).substr(0, 17),
            R"([{"id":"B","slug")");
  const auto sent = services.requests_to("/modrinth_api/projects");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].query, "ids=%5B%22a%22%2C%22a%22%5D");
  services.clear_routes();
  // One element without a title fails the whole list, though the first one is sound. The id asked
  // for is new, so the list cached above does not answer.
  serve("/projects", R"([{"id":"B","title":"b"},{"id":"C"}])");
  EXPECT_EQ(answer("modrinth_projects", {{"ids", Json::array({"c"})}})
                .rfind("reading from Modrinth: modrinth projects: "
                       "missing field `title`",
                       0),
            0U);
}

// The five versions differ in one respect each: "a" fits and has the right hash, "b" is for
// another loader, "c" has a wrong hash, "d" has none, and "e" is for another game version.
TEST_F(ModrinthCommandsTest, VersionListsAreNarrowedAndMarkedOffline) {
  const std::string cdn = "https://cdn.modrinth.com/data/";
  const std::string good = "good jar";
  const std::string sha = core::sha1_hex(good);
  serve("/project/lib/version",
        "[" +
            version_json("a", "lib", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"files":[{"url":")" + cdn +
                             R"(a.jar","filename":"a.jar","hashes":)"
                             R"({"sha1":")" +
                             sha + R"("}}])") +
            "," + version_json("b", "lib", R"(["forge"])", R"(["1.20.1"])") + "," +
            version_json("c", "lib", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"files":[{"url":")" + cdn +
                             R"(c.jar","filename":"c.jar","hashes":{"sha1":"00"}}])") +
            "," +
            version_json("d", "lib", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"files":[{"url":")" + cdn + R"(d.jar","filename":"d.jar"}])") +
            "," + version_json("e", "lib", R"(["fabric"])", R"(["1.19"])") + "]");
  const fs::path store_dir = store().fetch.store_dir;
  // All three stored files hold the same bytes, so whether a version counts as offline depends on
  // the hash it declares and not on the content.
  for (const char *name : {"a.jar", "c.jar", "d.jar"}) {
    write_file(*fetch::store_path_for_url(store_dir, cdn + name), good);
  }
  const auto fabric = add_instance("F", "1.20.1", "fabric", 1);
  const Json reply =
      invoke("modrinth_versions", {{"instanceId", fabric.id}, {"kind", "mod"}, {"project", "lib"}})
          .value;
  // Version "b" falls out by its loader and "e" by its game, which leaves a, c and d in the order
  // served.
  ASSERT_EQ(reply.size(), 3U) << reply.dump();
  EXPECT_EQ(reply[0]["id"], "a");
  EXPECT_EQ(reply[0]["offline"], true);
  EXPECT_EQ(reply[1]["id"], "c");
  EXPECT_EQ(reply[1]["offline"], false); // its stored copy no longer matches: discarded
  EXPECT_FALSE(fs::exists(*fetch::store_path_for_url(store_dir, cdn + "c.jar")));
  EXPECT_EQ(reply[2]["id"], "d");
  EXPECT_EQ(reply[2]["offline"], true); // no SHA-1: present is enough

  // Instance 77 and the kind "world" are both wrong, and the missing instance is reported first.
  EXPECT_EQ(
      answer("modrinth_versions", {{"instanceId", 77}, {"kind", "world"}, {"project", "lib"}}),
      "no instance 77");
  EXPECT_EQ(answer("modrinth_versions",
                   {{"instanceId", fabric.id}, {"kind", "world"}, {"project", "lib"}}),
            "world cannot be installed into an instance");
  // Quilt accepts the Fabric build here as well. Version "e" has no files, so there is nothing to
  // find in the store and it is marked as not offline.
  EXPECT_EQ(answer("modrinth_project_versions",
                   {{"kind", "mod"}, {"project", "lib"}, {"loader", "quilt"}, {"game", "1.19"}}),
            R"([{"id":"e","project_id":"lib","name":"","version_number":"e","version_type":"",)"
            R"("loaders":["fabric"],"game_versions":["1.19"],"dependencies":[],"files":[],)"
            R"("date_published":null,"changelog":null,"featured":false,"status":"",)"
            R"("environment":"","offline":false,"content_kind":null}])");
  // The list is narrowed after it is read: one stored copy served both the Fabric 1.20.1 and the
  // Quilt 1.19 question.
  EXPECT_EQ(hits("/project/lib/version"), 1U);
}

// The project has a Fabric build for 1.20.1 and a data pack build for 1.20.1 and 1.21, and each
// case below asks for the kind "datapack".
TEST_F(ModrinthCommandsTest, DataPackVersionsOfAModProjectPreferItsModBuilds) {
  serve("/project/both", R"({"id":"both","title":"B","project_type":"mod"})");
  serve("/project/both/version",
        "[" + version_json("m", "both", R"(["fabric"])", R"(["1.20.1"])") + "," +
            version_json("dp", "both", R"(["datapack"])", R"(["1.20.1","1.21"])") + "]");
  // Joins the ids with a comma after each, so one comparison checks which versions came back, how
  // many, and in what order.
  auto ids = [&](const std::string &loader, const std::string &game) {
    const Json reply =
        invoke("modrinth_project_versions",
               {{"kind", "datapack"}, {"project", "both"}, {"loader", loader}, {"game", game}})
            .value;
    std::string out;
    for (const Json &version : reply) {
      out += version["id"].get<std::string>() + ",";
    }
    return out;
  };
  // On Fabric 1.20.1 the mod build fits and hides the data pack. On 1.21 no mod build fits, so the
  // data pack is returned. Without a loader both are listed, and vanilla, which cannot run the mod
  // build, gets the data pack.
  EXPECT_EQ(ids("fabric", "1.20.1"), "m,");
  EXPECT_EQ(ids("fabric", "1.21"), "dp,");
  EXPECT_EQ(ids("", "1.20.1"), "m,dp,");
  EXPECT_EQ(ids("vanilla", "1.20.1"), "dp,");
}

// Uses one real modpack and one mod, to show that the project's type is checked as well as its
// versions.
TEST_F(ModrinthCommandsTest, ModpackVersions) {
  const std::string cdn = "https://cdn.modrinth.com/data/";
  serve("/project/pack", R"({"id":"pack","title":"P","project_type":"modpack"})");
  serve("/project/amod", R"({"id":"amod","title":"M","project_type":"mod"})");
  serve("/project/pack/version",
        "[" +
            version_json("f", "pack", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"files":[{"url":")" + cdn + R"(p.mrpack","filename":"p.mrpack"}])") +
            "," + version_json("q", "pack", R"(["quilt"])", R"(["1.20.1"])") + "]");
  write_file(*fetch::store_path_for_url(store().fetch.store_dir, cdn + "p.mrpack"), "zip");
  // The type is checked first: the mod is refused before its version list is asked for, as the
  // count of zero shows.
  EXPECT_EQ(
      answer("modrinth_modpack_versions", {{"project", "amod"}, {"loader", ""}, {"game", ""}}),
      "reading from Modrinth: amod is not a Modrinth modpack");
  EXPECT_EQ(hits("/project/amod/version"), 0U);
  // An empty loader and game narrow nothing, so both builds come back.
  const Json all =
      invoke("modrinth_modpack_versions", {{"project", "pack"}, {"loader", ""}, {"game", ""}})
          .value;
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0]["offline"], false); // a stored file without a SHA-1 is not trusted here
  // For modpacks Quilt does not take in Fabric builds, unlike for mods: "f" is left out and "q"
  // alone remains.
  const Json quilt =
      invoke("modrinth_modpack_versions", {{"project", "pack"}, {"loader", "quilt"}, {"game", ""}})
          .value;
  ASSERT_EQ(quilt.size(), 1U);
  EXPECT_EQ(quilt[0]["id"], "q");
}

// One project is judged against six instances that differ in loader and game, first as a mod and
// then, with another project, as a shader.
TEST_F(ModrinthCommandsTest, InstanceFitJudgesEveryInstance) {
  serve("/project/sodium/version",
        "[" + version_json("1", "sodium", R"(["fabric"])", R"(["1.21"])") + "," +
            version_json("2", "sodium", R"(["fabric"])", R"(["1.21","1.20.4"])") + "," +
            version_json("3", "sodium", R"(["fabric"])", R"(["1.20.2"])") + "," +
            version_json("4", "sodium", R"(["forge"])", R"(["1.19.2"])") + "]");
  // With no instances the answer is empty, but the version list is fetched all the same; that copy
  // then serves the six verdicts below.
  EXPECT_EQ(answer("modrinth_instance_fit", {{"kind", "mod"}, {"project", "sodium"}}), "[]");
  EXPECT_EQ(hits("/project/sodium/version"), 1U);

  // The last argument is the creation time, so the newest-first reply runs Neo, Forge, Fabric,
  // Quilt, Opti, Vanilla at indices 0 to 5.
  const auto vanilla = add_instance("Vanilla", "1.21", "vanilla", 1);
  const auto opti = add_instance("Opti", "1.21", "optifine", 2);
  const auto quilt = add_instance("Quilt", "1.21", "quilt", 3);
  const auto fabric = add_instance("Fabric", "1.20.1", "fabric", 4);
  const auto forge = add_instance("Forge", "1.20.2", "forge", 5);
  const auto neo = add_instance("Neo", "1.19.2", "neoforge", 6);
  // Quilt gets both the file and its row, so it counts as having the project installed.
  write_file(folder(quilt) / "mods" / "sodium.jar", "x");
  add_content_row(quilt.id, "mod", "sodium.jar", "sodium");
  add_content_row(fabric.id, "mod", "gone.jar", "sodium"); // a row whose file is missing

  const Json fit = invoke("modrinth_instance_fit", {{"kind", "mod"}, {"project", "sodium"}}).value;
  ASSERT_EQ(fit.size(), 6U) << fit.dump();
  // Newest first: none of them was played.
  EXPECT_EQ(fit[0].dump(),
            R"({"id":)" + std::to_string(neo.id) +
                R"(,"name":"Neo","game":"1.19.2","loader":"neoforge","installed":false,)"
                R"("status":"no_build","reason":{"rule":"other_loader","loader":"neoforge",)"
                R"("game":"1.19.2","loaders":[],"builds":[]}})");
  EXPECT_EQ(fit[1]["reason"].dump(),
            R"({"rule":"no_build","loader":"forge","game":"1.20.2","loaders":[],"builds":[]})");
  // Neighbouring repeats merged: 1.21, 1.21, 1.20.4, 1.20.2 names three.
  EXPECT_EQ(fit[2]["reason"].dump(), R"({"rule":"other_games","loader":"fabric","game":"1.20.1",)"
                                     R"("loaders":[],"builds":["1.21","1.20.4","1.20.2"]})");
  // The row names gone.jar, which is not in the folder, so the row by itself does not count as
  // installed.
  EXPECT_EQ(fit[2]["installed"], false);
  // Quilt fits through the Fabric build for 1.21. A verdict of "ok" has no "reason" key at all.
  EXPECT_EQ(fit[3].dump(), R"({"id":)" + std::to_string(quilt.id) +
                               R"(,"name":"Quilt","game":"1.21","loader":"quilt",)"
                               R"("installed":true,"status":"ok"})");
  EXPECT_EQ(fit[4]["status"], "unsupported");
  EXPECT_EQ(fit[4]["reason"].dump(), R"({"rule":"no_mods","loader":"optifine","game":"1.21",)"
                                     R"("loaders":[],"builds":[]})");
  // A vanilla instance is told which loaders would take the mod.
  EXPECT_EQ(fit[5]["reason"].dump(),
            R"({"rule":"loader_needed","loader":"vanilla","game":"1.21",)"
            R"("loaders":["fabric","quilt","forge","neoforge"],"builds":[]})");
  // Six verdicts and the earlier empty answer together cost a single request.
  EXPECT_EQ(hits("/project/sodium/version"), 1U);
  (void)vanilla;
  (void)opti;
  (void)forge;

  serve("/project/bsl/version", "[" + version_json("s", "bsl", R"(["iris"])", R"(["1.21"])") + "]");
  const Json shaders =
      invoke("modrinth_instance_fit", {{"kind", "shader"}, {"project", "bsl"}}).value;
  // The order of the instances is unchanged, so index 3 is still Quilt and index 4 OptiFine.
  EXPECT_EQ(shaders[3]["status"], "needs"); // Quilt without Iris
  EXPECT_EQ(shaders[3]["reason"]["rule"], "shader_loader");
  EXPECT_EQ(shaders[4]["status"], "ok"); // OptiFine
  // The file in the mods folder is enough to change the verdict: it has no content row, and its
  // name ends in ".disabled".
  write_file(folder(quilt) / "mods" / "Iris-1.7.jar.disabled", "x");
  EXPECT_EQ(
      invoke("modrinth_instance_fit", {{"kind", "shader"}, {"project", "bsl"}}).value[3]["status"],
      "ok");
  // The kind must be spelled exactly; the plural "mods" is refused like any unknown kind.
  EXPECT_EQ(answer("modrinth_instance_fit", {{"kind", "mods"}, {"project", "bsl"}}),
            "mods cannot be installed into an instance");
}

// Every rule of the fit names what it refused, so the page can word it: the
// rule, the instance's loader and game, and the lists the sentence reads.
TEST(FitRules, EachRuleNamesWhatItRefused) {
  // Sets just the loaders and the game versions, the two lists in which these cases differ; the
  // other fields keep their defaults.
  const auto build = [](std::vector<std::string> loaders, std::vector<std::string> games) {
    ModrinthVersion version;
    version.loaders = std::move(loaders);
    version.game_versions = std::move(games);
    return version;
  };
  // One case of the table: the inputs of the rule, with the status and reason expected from it.
  // The name is printed when a check fails, since all cases run in the same loop.
  struct Row {
    const char *name;
    ContentKind kind;
    std::string loader;
    std::string game;
    bool shaders;
    std::vector<ModrinthVersion> versions;
    std::string status;
    std::string reason; // the reason's JSON, empty for none
  };
  // In "four builds at most" the repeated 1.20.4 is merged, then 1.20.2, 1.20.1 and 1.19.4 fill
  // the list, and 1.19.2 is cut as the fifth. A build that lists no game versions gives
  // "no_game_build", while an empty list of versions gives "no_build".
  const std::vector<Row> rows{
      {"fits", ContentKind::mod, "fabric", "1.21", false, {build({"fabric"}, {"1.21"})}, "ok", ""},
      {"quilt takes fabric",
       ContentKind::mod,
       "quilt",
       "1.21",
       false,
       {build({"fabric"}, {"1.21"})},
       "ok",
       ""},
      {"loaders without a game",
       ContentKind::mod,
       "fabric",
       "1.21",
       false,
       {build({"fabric"}, {})},
       "no_build",
       R"({"rule":"no_game_build","loader":"fabric","game":"1.21","loaders":[],"builds":[]})"},
      {"four builds at most",
       ContentKind::mod,
       "fabric",
       "1.21",
       false,
       {build({"fabric"}, {"1.20.4", "1.20.4", "1.20.2"}), build({"fabric"}, {"1.20.1", "1.19.4"}),
        build({"fabric"}, {"1.19.2"})},
       "no_build",
       R"({"rule":"other_games","loader":"fabric","game":"1.21","loaders":[],)"
       R"("builds":["1.20.4","1.20.2","1.20.1","1.19.4"]})"},
      {"no versions",
       ContentKind::resourcepack,
       "forge",
       "1.21",
       false,
       {},
       "no_build",
       R"({"rule":"no_build","loader":"forge","game":"1.21","loaders":[],"builds":[]})"},
      {"shaders without a loader for them",
       ContentKind::shader,
       "fabric",
       "1.21",
       false,
       {build({"iris"}, {"1.21"})},
       "needs",
       R"({"rule":"shader_loader","loader":"fabric","game":"1.21","loaders":[],"builds":[]})"},
  };
  for (const Row &row : rows) {
    const ShaderSupport verdict =
        compatibility_message(row.kind, json::from_json<install::LoaderKind>(Json(row.loader)),
                              row.game, row.shaders, row.versions);
    EXPECT_EQ(verdict.status, row.status) << row.name;
    // The reason is optional, and an empty string stands for its absence. It is compared as
    // written JSON, so the order of the keys counts too.
    EXPECT_EQ(verdict.reason ? json::write(*verdict.reason) : "", row.reason) << row.name;
  }
}

// Each tag list is served with entries that must be left out, so the expected replies show the
// filter as well as the format.
TEST_F(ModrinthCommandsTest, TagListsAreNarrowedAndCachedForADay) {
  // For mods "magic" alone remains: "fps" has another header, "nohead" has none, and "tech"
  // belongs to modpacks.
  serve("/tag/category", R"([{"name":"magic","project_type":"mod","header":"categories"},)"
                         R"({"name":"fps","project_type":"mod","header":"performance"},)"
                         R"({"name":"nohead","project_type":"mod"},)"
                         R"({"name":"tech","project_type":"modpack","header":"categories"}])");
  // The entry "bare" names no project types and so appears under no kind.
  serve("/tag/loader", R"([{"name":"iris","supported_project_types":["shader"]},)"
                       R"({"name":"bare"},)"
                       R"({"name":"fabric","supported_project_types":["mod","modpack"]},)"
                       R"({"name":"optifine","supported_project_types":["shader"]}])");
  // The type must be exactly "release": the snapshot, the entry without a type and the capitalised
  // "Release" of 1.20 are all left out, and the rest keep the order served.
  serve("/tag/game_version", R"([{"version":"1.21","version_type":"release"},)"
                             R"({"version":"24w01a","version_type":"snapshot"},)"
                             R"({"version":"1.0"},{"version":"1.20","version_type":"Release"},)"
                             R"({"version":"1.20.1","version_type":"release"}])");
  EXPECT_EQ(answer("modrinth_categories", {{"kind", "mod"}}),
            R"([{"name":"magic","project_type":"mod","header":"categories"}])");
  EXPECT_EQ(answer("modrinth_modpack_categories", Json::object()),
            R"([{"name":"tech","project_type":"modpack","header":"categories"}])");
  // Modpack categories have a command of their own; this one takes the kinds that go into an
  // instance.
  EXPECT_EQ(answer("modrinth_categories", {{"kind", "modpack"}}),
            "modpack cannot be installed into an instance");
  EXPECT_EQ(answer("modrinth_loaders", {{"kind", "shader"}}), R"(["iris","optifine"])");
  EXPECT_EQ(answer("modrinth_modpack_loaders", Json::object()), R"(["fabric"])");
  EXPECT_EQ(answer("modrinth_game_versions", Json::object()), R"(["1.21","1.20.1"])");
  // Commands that read the same tag list share one stored copy and filter it on each call, so
  // every list was fetched once.
  EXPECT_EQ(hits("/tag/category"), 1U);
  EXPECT_EQ(hits("/tag/loader"), 1U);
  EXPECT_EQ(hits("/tag/game_version"), 1U);

  // A day later the API is down: the stored copy answers.
  store().with_db([](store::Connection &db) {
    // One second more than the 86400 of a day, so the stored lists count as expired.
    db.exec("UPDATE manifest_cache SET fetched_at = fetched_at - 86401");
  });
  services.clear_routes();
  services.get("/modrinth_api/tag/loader", test::Answer::status_only(503));
  EXPECT_EQ(answer("modrinth_loaders", {{"kind", "mod"}}), R"(["fabric"])");
  // The second hit shows that the API was asked again, and its 503 did not hide the expired copy.
  EXPECT_EQ(hits("/tag/loader"), 2U);
}

TEST_F(ModrinthCommandsTest, TagListThatDoesNotReadFailsWithItsContext) {
  // The first entry reads without a header, so the missing name in the second is what fails the
  // whole list.
  serve("/tag/category", R"([{"name":"a","project_type":"mod"},{"project_type":"mod"}])");
  EXPECT_EQ(answer("modrinth_categories", {{"kind", "mod"}})
                .rfind("modrinth category tags: missing field `name`", 0),
            0U);
  // A null is not treated as an absent field: the error speaks of the wrong type and not of a
  // missing "version".
  serve("/tag/game_version", R"([{"version":null}])");
  EXPECT_EQ(answer("modrinth_game_versions", Json::object())
                .rfind("game version tags: invalid type: null, expected a string", 0),
            0U);
}

// First the order of a plan that includes a cycle, then the ways in which a required dependency
// can fail.
TEST_F(ModrinthCommandsTest, DependenciesResolveDepthFirstWithTheRootLast) {
  const std::string req = R"("dependency_type":"required")";
  auto dep = [&](const std::string &project) {
    return R"({"project_id":")" + project + R"(",)" + req + "}";
  };
  // Both builds of A fit and the alpha is listed first, yet the plan takes the beta.
  serve("/project/A/version",
        "[" +
            version_json("a-alpha", "A", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"version_type":"alpha","dependencies":[)" + dep("C") + "]") +
            "," +
            version_json("a-beta", "A", R"(["fabric"])", R"(["1.20.1"])",
                         R"(,"version_type":"beta","dependencies":[)" + dep("C") + "]") +
            "]");
  // B requires the root's own project R, which closes a cycle. The walk has to notice that R is
  // already taken; no version list is served for it.
  serve("/project/B/version", "[" +
                                  version_json("b1", "B", R"(["quilt"])", R"(["1.20.1"])",
                                               R"(,"dependencies":[)" + dep("R") + "]") +
                                  "]");
  serve("/project/C/version", "[" + version_json("c1", "C", R"(["fabric"])", R"(["1.20.1"])") +
                                  "," + version_json("c0", "C", R"(["forge"])", R"(["1.20.1"])") +
                                  "]");
  // The root's own loader, "canvas", is not held against Quilt. Its last two dependencies add
  // nothing to the plan: one is optional, and the other is required but names neither a project
  // nor a version.
  auto root = json::read<ModrinthVersion>(version_json(
      "r", "R", R"(["canvas"])", R"(["1.20.1"])",
      R"(,"dependencies":[)" + dep("A") + "," + dep("B") +
          R"(,{"project_id":"X","dependency_type":"optional"},{"dependency_type":"required"}])"));
  const auto plan = resolve_dependencies(store(), root, ContentKind::shader, "quilt", "1.20.1");
  std::string order;
  for (const auto &version : plan) {
    order += version.id + ":" + std::string(content_kind_name(*version.content_kind)) + " ";
  }
  // A is visited first and needs C, so c1 comes before a-beta; then b1 follows, and the root
  // closes the list. The root keeps the kind it was given, and the dependencies are planned as
  // mods.
  EXPECT_EQ(order, "c1:mod a-beta:mod b1:mod r:shader ");

  // Returns the full error text, or "no error" when the walk succeeds, so an unexpected success
  // shows up in the comparison.
  auto error_of = [&](const ModrinthVersion &version) {
    try {
      resolve_dependencies(store(), version, ContentKind::mod, "quilt", "1.20.1");
    } catch (const std::exception &error) {
      return error_text(error);
    }
    return std::string("no error");
  };
  serve("/project/Z/version", "[" + version_json("z", "Z", R"(["forge"])", R"(["1.20.1"])") + "]");
  serve("/version/pinned", version_json("pinned", "Other", R"(["fabric"])", R"(["1.20.1"])"));
  serve("/version/old", version_json("old", "P", R"(["fabric"])", R"(["1.16"])"));
  auto root_with = [&](const std::string &dependency) {
    return json::read<ModrinthVersion>(version_json("r", "R", R"(["fabric"])", R"(["1.20.1"])",
                                                    R"(,"dependencies":[)" + dependency + "]"));
  };
  // Three refusals: Z has a Forge build alone; the version pinned for P belongs to the project
  // Other; and "old" is for 1.16. The last dependency gives no project, so the P in its message
  // comes from the fetched version.
  EXPECT_EQ(error_of(root_with(dep("Z"))), "required dependency Z has no build for quilt 1.20.1");
  EXPECT_EQ(error_of(root_with(R"({"project_id":"P","version_id":"pinned",)" + req + "}")),
            "required dependency P pins version pinned from project Other");
  EXPECT_EQ(error_of(root_with(R"({"version_id":"old",)" + req + "}")),
            "required dependency P version old is not compatible with quilt 1.20.1");
  services.get("/modrinth_api/version/missing", test::Answer::status_only(404));
  // R is the root's project and so already taken, but the pinned version is fetched all the same
  // and its 404 fails the walk.
  EXPECT_NE(error_of(root_with(R"({"project_id":"R","version_id":"missing",)" + req + "}")),
            "no error"); // fetched before the taken check
}

TEST_F(ModrinthCommandsTest, DependencyWalkStopsAtThirtyThreeVersions) {
  std::string dependencies;
  // Each of the forty projects has one fitting build and no dependencies, so the limit is the one
  // thing that can shorten the plan.
  for (int i = 1; i <= 40; ++i) {
    const std::string project = "d" + std::to_string(i);
    serve("/project/" + project + "/version",
          "[" + version_json(project + "v", project, R"(["fabric"])", R"(["1.20.1"])") + "]");
    dependencies += std::string(i == 1 ? "" : ",") + R"({"project_id":")" + project +
                    R"(","dependency_type":"required"})";
  }
  const auto root = json::read<ModrinthVersion>(version_json(
      "r", "R", R"(["fabric"])", R"(["1.20.1"])", R"(,"dependencies":[)" + dependencies + "]"));
  const auto plan = resolve_dependencies(store(), root, ContentKind::mod, "fabric", "1.20.1");
  // The root counts towards the 33, which leaves room for 32 of the 40 dependencies.
  ASSERT_EQ(plan.size(), 33U);
  // Every entry was fetched while the root was examined; the last 32 are taken.
  EXPECT_EQ(services.request_count(), 40U);
  // The 32 that are kept run from d9 to d40 in ascending order, so index 31 holds d40 and the root
  // follows at index 32.
  EXPECT_EQ(plan.front().id, "d9v");
  EXPECT_EQ(plan[31].id, "d40v");
  EXPECT_EQ(plan.back().id, "r");
}

TEST_F(ModrinthCommandsTest, ContentRowQueriesAndDownloadChoice) {
  const auto instance = add_instance("I", "1.20.1", "fabric", 1);
  // Project A has a file of two different kinds, so the queries below show whether they look at
  // the project, the kind or both.
  add_content_row(instance.id, "mod", "a.jar", "A");
  add_content_row(instance.id, "resourcepack", "a.zip", "A");
  add_content_row(instance.id, "mod", "b.jar", "B");
  store().with_db([&](store::Connection &db) {
    // A is recorded as explicitly wanted under its own root, and B as something that A brought in.
    db.exec(("INSERT INTO instance_content_requirements (instance_id, root_project, project_id, "
             "explicit) VALUES (" +
             std::to_string(instance.id) + ", 'A', 'A', 1), (" + std::to_string(instance.id) +
             ", 'A', 'B', 0)")
                .c_str());
    // The root itself is left out of its own result: A has two requirement rows and B alone is
    // returned.
    EXPECT_EQ(content::collect_content_rows(db, instance.id, "A"), std::vector<std::string>{"B"});
    EXPECT_TRUE(content::collect_content_rows(db, instance.id, "none").empty());
    EXPECT_EQ(content::collect_content_files(db, instance.id, "A").size(), 2U);
    // Gives the files of the same project under the kinds other than the one named, so the mod
    // a.jar is missing from the result.
    EXPECT_EQ(content::collect_other_project_files(db, instance.id, "A", "mod"),
              (std::vector<content::KindFile>{{"resourcepack", "a.zip"}}));
    EXPECT_EQ(content::collect_prunable_files(db, instance.id, "mod"),
              (std::vector<content::FileOfProject>{{"a.jar", "A"}, {"b.jar", "B"}}));
  });

  const auto plan = json::read<std::vector<ModrinthVersion>>(
      R"([{"id":"1","project_id":"p","files":[{"url":"u1","filename":"f","hashes":{"sha1":"aa"},)"
      R"("size":3},{"url":"u2","filename":"g","primary":true}]},)"
      R"({"id":"2","project_id":"p","version_number":"2.0"},)"
      R"({"id":"3","project_id":"p","version_number":"3.0"}])");
  // The file marked as primary wins over the one listed first. It has no hash or size of its own,
  // and those of the first file must not be used in their place.
  const auto first = content::select_download_file(plan[0]);
  EXPECT_EQ(first.url, "u2");
  EXPECT_EQ(first.sha1, std::nullopt);
  EXPECT_EQ(first.size, std::nullopt);
  // Versions 2 and 3 both lack files; the error names the earlier one, by its version number and
  // not by its id.
  try {
    content::collect_plan_download_items(plan);
    ADD_FAILURE() << "a version without files was planned";
  } catch (const Error &error) {
    EXPECT_EQ(std::string(error.what()), "2.0 has no downloadable file");
  }
  // The call has to throw, with both paths put in front of the system's message; returning
  // normally reaches the failure line.
  try {
    content::context_renaming_to(std::make_error_code(std::errc::no_such_file_or_directory), "/a",
                                 "/b");
    ADD_FAILURE();
  } catch (const std::exception &error) {
    EXPECT_EQ(error_text(error), "renaming /a to /b: No such file or directory");
  }
}

// The real executable answers the catalogue over its headless bridge.
class ModrinthEndToEnd : public test::BaseTest {
protected:
  ModrinthEndToEnd() {
    // Builds the settings around the fake services' address and writes them into the home folder,
    // before a test starts the launcher process on it.
    Json config = test::loopback_settings(services);
    config["reveal_delay_ms"] = 600000;
    config["timeouts_ms"] = {{"fetch_attempt", 5000}};
    home.write_config(config);
  }

  // The process and the bridge are locals of the test, so both are gone before the services and
  // the home folder are destroyed.
  test::FakeServices services;
  tolva::testing::LauncherHome home;
};

// Asks the same questions twice, with the services running and then stopped, so the second round
// can succeed only from what the launcher has stored.
TEST_F(ModrinthEndToEnd, SearchAndTagsThroughTheBridgeStayAvailableFromTheCache) {
  services.get("/modrinth_api/search",
               test::Answer::json(R"({"hits":[{"project_id":"p","slug":"s","title":"T"}]})"));
  services.get("/modrinth_api/tag/game_version",
               test::Answer::json(R"([{"version":"1.21","version_type":"release"}])"));
  // Creating an instance records a usage event.
  services.post("/analytics/api/send", test::Answer::json(R"({"ok":true})"));
  tolva::testing::LauncherProcess process(home);
  auto bridge = tolva::testing::Bridge::start(process);
  const Json instance = bridge.value(
      "create_instance",
      {{"name", "Fabric"}, {"game", "1.21"}, {"loader", "fabric"}, {"loaderVersion", nullptr}});
  // The instance id comes from the reply to create_instance. With no categories given, the facets
  // expected below have no category group besides the loader's.
  const Json args = {
      {"instanceId", instance["id"]}, {"kind", "mod"}, {"query", ""}, {"index", "relevance"},
      {"categories", Json::array()},  {"limit", 10},   {"offset", 0}};
  EXPECT_EQ(bridge.value("modrinth_search", args)["hits"][0]["slug"], "s");
  EXPECT_EQ(bridge.value("modrinth_game_versions").dump(), R"(["1.21"])");
  const auto sent = services.requests_to("/modrinth_api/search");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].query, "query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3A"
                           "fabric%22%5D%2C%5B%22versions%3A1.21%22%5D%5D&limit=10&offset=0&index="
                           "relevance");

  // From here on no request can be answered. The search is repeated with the same arguments,
  // because other ones would ask for a page that was not stored.
  services.stop();
  EXPECT_EQ(bridge.value("modrinth_search", args)["hits"][0]["slug"], "s");
  EXPECT_EQ(bridge.value("modrinth_game_versions").dump(), R"(["1.21"])");
  // The kind is refused with the text the command table gives, and this needs no answer from the
  // stopped services.
  EXPECT_EQ(bridge.error("modrinth_loaders", {{"kind", "mods"}}),
            "mods cannot be installed into an instance");
}

} // namespace
} // namespace tolva::modrinth
