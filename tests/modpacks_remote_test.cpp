/*
 * Sends the modpack commands through the app's dispatcher to a launcher with its own store, while
 * fake services answer the network requests. A test registers its routes, sends a command, then
 * judges the reply together with the events sent to the shell, the database rows and the files on
 * disk. The base fixture owns that wiring and publishes a pack either as a Modrinth release or as
 * a catalogue release; two derived fixtures add access to the catalogue's cached copy and an
 * installable game version. Routes must be in place before the command is sent, and tests that
 * loop over cases clear the routes first, so that one case cannot answer for the next. The rules
 * for archive addresses and identity numbers are tested as plain functions, without a fixture.
 */
#include "modpacks/catalogue.hpp"
#include "modpacks/remote.hpp"

#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "fetch/verified_store.hpp"
#include "install_fixture.hpp"
#include "modpacks_fixture.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_services.hpp"
#include "support/fake_shell.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// Commands are sent in three layers: start() hands the request over and returns a future, call()
// waits for the reply with a limit, and outcome() reduces the reply to one string. Tests that
// cancel a running command use start(), because they have to act before the answer arrives.
class RemoteModpackTest : public tolva::test::ServicesTest {
protected:
  // With `publisher`, the fixture's game version is served too (its hosts
  // are then the fake's, so the store's table is set before the store opens).
  explicit RemoteModpackTest(bool publisher = false) {
    if (publisher) {
      Json settings = install::testing::publisher_settings(services);
      // This is the same mirror base that open_store receives below, so code that reads the
      // setting and code that asks the store reach the same fake mirror.
      settings["mirror_bases"] = Json::array({services.base_url() + "/mirror"});
      configure(settings);
    }
    ::unsetenv("TOLVA_GS_URL");
    app::manage_launcher(states, app::make_launcher(store::open_store(
                                     data_root(), {services.base_url() + "/mirror"})));
    // The launcher is looked up in the states the commands are given, so a test that inspects its
    // store or its operations sees what the commands changed.
    launcher = states.find<app::Launcher>();
  }

  // Returns before the command has answered. The promise is shared with the responder, so it
  // outlives this call and can take a reply that arrives later. It can be fulfilled once: a second
  // reply to the same request would make set_value throw.
  std::future<shell::Reply> start(const std::string &name, Json args) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    shell::CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.respond =
        shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    EXPECT_TRUE(app::invoke_handler(app, request));
    return future;
  }
  shell::Reply call(const std::string &name, Json args) {
    auto future = start(name, std::move(args));
    // Bounded: a command that never answers fails here instead of hanging.
    if (future.wait_for(test::wait_limit(std::chrono::seconds(30))) != std::future_status::ready) {
      // A timeout looks like a failed command whose error is "no answer", so a test that expects
      // success reports it as the reason. The responder still holds the promise, so a reply that
      // comes after this point is stored and dropped.
      return {false, nullptr, "no answer"};
    }
    return future.get();
  }
  // The reply's error text, or "ok".
  std::string outcome(const std::string &name, Json args) {
    shell::Reply reply = call(name, std::move(args));
    return reply.ok ? "ok" : reply.error;
  }
  // Gives copies of the payloads sent under exactly this name, in the order the shell recorded
  // them; the result is empty when there were none. Tests use both facts, one for the order of
  // stages and the other to show that an event was not sent.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto &[event, payload] : shell.events()) {
      if (event == name) {
        out.push_back(payload);
      }
    }
    return out;
  }
  std::int64_t count(const char *table) {
    return launcher->store->with_db([&](store::Connection &db) {
      // A table name cannot be bound as a parameter, so it is joined into the statement; pass
      // literals here. The result of step() is not checked because count(*) without grouping
      // yields one row even for an empty table.
      store::Statement q(db, std::string("SELECT count(*) FROM ") + table);
      q.step();
      return q.column_int64(0);
    });
  }
  // A failed or cancelled install must leave no trace in three places: the database tables, the
  // instances folder and the launcher's list of running operations. The text passed in labels each
  // failure with the situation that was being tested.
  void expect_no_instance(const std::string &what) {
    EXPECT_EQ(count("instances"), 0) << what;
    EXPECT_EQ(count("modpack_operations"), 0) << what;
    EXPECT_EQ(count("instance_modpacks"), 0) << what;
    std::error_code ec;
    // The folder may be absent or present but empty, since an install can stop before or after
    // creating it. A hidden staging folder left behind counts as content and fails this check.
    EXPECT_TRUE(!fs::exists(data_root() / "instances", ec) ||
                fs::is_empty(data_root() / "instances", ec))
        << what;
    EXPECT_EQ(launcher->operations.size(), 0u) << what;
  }

  // A vanilla pack of the fixture's game version: overrides only, plus the
  // given manifest files.
  std::string pack_bytes(Json files = Json::array(), std::vector<fixture::PackEntry> extra = {}) {
    // Every call builds at this one path, so the archive is handed on as bytes and not as a path,
    // and a test can hold two different packs at once.
    const fs::path path = temp() / "built.mrpack";
    // This entry is the single override that the review test counts and the file that the install
    // test looks for, so changing it changes both expectations.
    std::vector<fixture::PackEntry> entries{{"overrides/config/pack.txt", "from the pack"}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    fixture::make_pack(path, fixture::pack_manifest(std::move(files), {{"minecraft", "t-1.0"}}),
                       entries);
    return test::read_file(path);
  }

  // A Modrinth project "PK" with version "V1" whose archive is `bytes`.
  Json serve_modrinth_release(const std::string &bytes, std::function<void(Json &)> edit = {}) {
    const std::string url = "https://cdn.modrinth.com/data/PK/versions/V1/pack.mrpack";
    Json version = test::modrinth_pack_version("V1", "PK", url, "pack.mrpack", bytes);
    // The edit runs after the metadata has been made from the real bytes and before it is served,
    // so it changes what the release claims and leaves the archive alone. Setting the size to
    // bytes.size() - 1, for example, gives a release that disagrees with its own file by one byte.
    if (edit) {
      edit(version);
    }
    test::serve_modrinth_project(services, test::modrinth_pack_project("PK"));
    test::serve_modrinth_version(services, version);
    // The address belongs to the public host, but the bytes are answered by the fake mirror under
    // the path that test::mirror_path() gives for it, which is also where the tests count
    // requests.
    test::serve_archive(services, url, bytes);
    return version;
  }

  // A catalogue release 11 of pack 7 whose archive is `bytes`: its arguments.
  Json serve_catalogue_release(const std::string &bytes, Answer answer = {}) {
    const std::string url = test::maker_archive_url("skyblock-1.mrpack");
    test::serve_archive(services, url, bytes, std::move(answer));
    // These are the arguments a page would send, and they describe `bytes` exactly. A test that
    // wants a mismatch patches them afterwards, which leaves the served archive as it was.
    return {{"provider", "tolva"},
            {"project", "tolva:7"},
            {"versionId", "11"},
            {"releaseLabel", "1.0 beta"},
            {"iconUrl", "https://example.invalid/icon.png"},
            {"archiveUrl", url},
            {"archiveFilename", "skyblock-1.mrpack"},
            {"archiveSha1", core::sha1_hex(bytes)},
            {"archiveSize", bytes.size()}};
  }

  static Json with(Json args, const Json &patch) {
    // A merge patch replaces the keys it names and removes those it sets to null. {"archiveSize":
    // nullptr} therefore sends arguments without a size, not arguments with a null size.
    args.merge_patch(patch);
    return args;
  }

  // The order of these members matters: app is built from the shell, the runtime and the states,
  // so they have to be declared before it, and they are destroyed after it.
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  commands::App app{shell, runtime, states};
  std::shared_ptr<app::Launcher> launcher;
};

// ------------------------------------------------------------ catalogue

class CatalogueTest : public RemoteModpackTest {
protected:
  void serve(std::string body) {
    services.get(std::string(test::catalogue_path), Answer::json(body));
  }
  void age_cached_copy() {
    launcher->store->with_db([](store::Connection &db) {
      // Moves the time of every cached row back by 3600, which puts the copy far beyond its minute
      // of freshness without making the test wait.
      store::Statement q(db, "UPDATE manifest_cache SET fetched_at = fetched_at - 3600");
      q.run();
    });
  }
  // Reads the stored bytes without going through the command, so a test can tell what was kept
  // from what was answered. The row is found by the address in force at the time of the call. No
  // row gives nullopt, which differs from a stored but empty body.
  std::optional<std::string> cached_body() {
    return launcher->store->with_db([&](store::Connection &db) -> std::optional<std::string> {
      store::Statement q(db, "SELECT body FROM manifest_cache WHERE url = ?1");
      q.bind(1, modpack_catalogue_url());
      if (!q.step()) {
        return std::nullopt;
      }
      const std::vector<std::uint8_t> body = q.column_blob(0);
      return std::string(body.begin(), body.end());
    });
  }
};

// The reply is compared as text, so the order of the keys counts as well as their values. The
// input carries keys the reader does not know (`unknown`, `extra`, `other`), and these must be
// gone from the answer.
TEST_F(CatalogueTest, ListsEveryKeyInItsOrderWithNullsForAbsentValues) {
  Json full = test::catalogue_pack(7, "Skyblock",
                                   Json::array({{{"id", -1},
                                                 {"version", "1"},
                                                 {"changelog", "c"},
                                                 {"archiveUrl", "u"},
                                                 {"archiveFilename", "f"},
                                                 {"archiveSha1", "s"},
                                                 {"archiveSize", 5},
                                                 {"minecraftVersion", "1.20.1"},
                                                 {"loader", "fabric"},
                                                 {"loaderVersion", "0.16"},
                                                 {"embeddedFiles", 3},
                                                 {"unpackedSize", 9},
                                                 {"minimumMemory", 6144},
                                                 {"unknown", {1, 2}}}}));
  // The address comes first here but last in the expected text, which shows that the order is the
  // reader's own and not copied from the service.
  full["upstream"] = {{"url", "https://modrinth.com/modpack/x"},
                      {"provider", "modrinth"},
                      {"projectId", "x"},
                      {"extra", true}};
  full["authors"] = {"Ana"};
  full["summary"] = nullptr;
  // A pack without releases stays in the list. Its absent texts and its absent upstream come out
  // as null, while absent authors and categories come out as empty arrays.
  Json bare = test::catalogue_pack(8, "Empty", Json::array());
  serve(Json{{"data", {full, bare}}, {"other", 1}}.dump());

  const shell::Reply reply = call("tolva_modpacks", Json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(
      reply.value.dump(),
      R"([{"id":7,"slug":"pack-7","name":"Skyblock","summary":null,"description":null,)"
      R"("iconUrl":null,"coverUrl":null,"authors":["Ana"],"categories":[],)"
      R"("upstream":{"provider":"modrinth","projectId":"x","url":"https://modrinth.com/modpack/x"},)"
      R"("releases":[{"id":-1,"version":"1","changelog":"c","archiveUrl":"u",)"
      R"("archiveFilename":"f","archiveSha1":"s","archiveSize":5,"minecraftVersion":"1.20.1",)"
      R"("loader":"fabric","loaderVersion":"0.16","embeddedFiles":3,"unpackedSize":9,)"
      R"("minimumMemory":6144}]},)"
      R"({"id":8,"slug":"pack-8","name":"Empty","summary":null,"description":null,)"
      R"("iconUrl":null,"coverUrl":null,"authors":[],"categories":[],"upstream":null,)"
      R"("releases":[]}])");
}

TEST_F(CatalogueTest, AnyUnreadableValueFailsTheWholeList) {
  const std::string release = test::catalogue_release(1, "u", "f.mrpack", "x").dump();
  auto pack = [&](const std::string &inner) {
    // The body is assembled as text because a Json object cannot hold the same key twice. `inner`
    // lands after the releases array and inside the pack: passing ,"name":"again" gives that pack
    // a second name.
    return R"({"data":[{"id":1,"slug":"s","name":"n","releases":[)" + release + "]" + inner + "}]}";
  };
  struct Case {
    std::string body;
    std::string message; // part of the reader's message
  };
  // Each body breaks the format in one place, and a single bad value must fail the list instead of
  // dropping one pack. Null is refused for authors although the listing test accepts it for a
  // summary, and neither 5.0 nor "5" passes for the integer 5.
  const std::vector<Case> cases{
      {R"({"data":[{"id":1,"slug":"s","name":"n"}]})", "missing field `releases`"},
      {pack(R"(,"authors":null)"), "invalid type: null"},
      {pack(R"(,"upstream":{"provider":"p","projectId":"i"})"), "missing field `url`"},
      {pack(R"(,"name":"again")"), "duplicate field `name`"},
      {R"({"data":[{"id":5.0,"slug":"s","name":"n","releases":[]}]})", "invalid "},
      {R"({"data":[{"id":"5","slug":"s","name":"n","releases":[]}]})", "invalid "},
      {pack("") + "x", "trailing characters"},
      {R"({"data":[{"id":1,"slug":"s","name":"n","releases":[{"id":1}]}]})", "missing field"},
      {R"(<html>captive portal</html>)", "expected value"},
  };
  for (const Case &c : cases) {
    // Both the route and any cached copy have to go before a case runs: a copy that was left over
    // would be given as the answer in place of the error.
    services.clear_routes();
    serve(c.body);
    launcher->store->with_db([](store::Connection &db) { db.exec("DELETE FROM manifest_cache"); });
    const std::string error = outcome("tolva_modpacks", Json::object());
    EXPECT_TRUE(error.starts_with("reading the Tolva modpack catalog: ")) << c.body << "\n"
                                                                          << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.body << "\n" << error;
    // An answer that is not the catalogue never becomes the offline copy.
    EXPECT_EQ(cached_body(), std::nullopt) << c.body;
  }
  // A negative size is a well-formed integer, so this checks the range and not the type. The cache
  // needs no clearing here, as the last case above was checked to have left no copy.
  Json bad = test::catalogue_release(1, "u", "f", "x");
  bad["archiveSize"] = -1;
  services.clear_routes();
  serve(Json{{"data", {test::catalogue_pack(1, "n", {bad})}}}.dump());
  EXPECT_TRUE(outcome("tolva_modpacks", Json::object()).starts_with("reading the Tolva"));
}

TEST_F(CatalogueTest, ACopyAnswersWithinAMinuteAndWhenTheServiceIsAway) {
  const Json packs = {{"data", {test::catalogue_pack(3, "Cached", Json::array())}}};
  serve(packs.dump());
  const shell::Reply first = call("tolva_modpacks", Json::object());
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(call("tolva_modpacks", Json::object()).value, first.value);
  // Two calls have led to one request, so the second answer came from the copy.
  EXPECT_EQ(services.requests_to(test::catalogue_path).size(), 1u);

  // Old and the service unreachable: the copy, whatever its age.
  age_cached_copy();
  services.clear_routes();
  services.get(std::string(test::catalogue_path), Answer::status_only(503));
  // The failed request leaves the copy as old as it was. That is why the next step needs no
  // further ageing to make the command ask the service again.
  EXPECT_EQ(call("tolva_modpacks", Json::object()).value, first.value);

  // Old and the service answers a page that is not the catalogue: still the
  // copy, and the copy is kept.
  services.clear_routes();
  serve("<html>sign in to the hotel network</html>");
  EXPECT_EQ(call("tolva_modpacks", Json::object()).value, first.value);
  // The copy holds the service's answer byte for byte, not the list rebuilt from it.
  EXPECT_EQ(cached_body(), packs.dump());
  // The three requests are the first fetch, the one answered with 503 and the one answered with
  // the web page. Clearing the routes does not clear the record of requests.
  EXPECT_EQ(services.requests_to(test::catalogue_path).size(), 3u);
}

TEST_F(CatalogueTest, WithoutACopyAFailedRequestIsTheFetchError) {
  services.get(std::string(test::catalogue_path), Answer::status_only(503));
  const shell::Reply reply = call("tolva_modpacks", Json::object());
  ASSERT_FALSE(reply.ok);
  // The reply names the catalogue over the fetch's own error, once.
  const std::string context = "reading the Tolva modpack catalog: ";
  EXPECT_TRUE(reply.error.starts_with(context)) << reply.error;
  // The search starts at index 1, so it skips the prefix just checked at index 0 and would find a
  // second one, as happens when two layers both add the context.
  EXPECT_EQ(reply.error.find(context, 1), std::string::npos) << reply.error;
  EXPECT_EQ(test::catalogue_entry_of(reply.facts),
            (Json{{"id", "tolva_packs_failed"}, {"params", Json::object()}}));
}

TEST_F(CatalogueTest, TrailingSlashesOfTheBaseAreDropped) {
  // Put back however the test ends.
  struct Unset {
    ~Unset() { ::unsetenv("TOLVA_GS_URL"); }
  } unset;
  // Three slashes are tried as well as one, because removing a single trailing slash would pass
  // the second case and fail the third.
  for (const std::string suffix : {"", "/", "///"}) {
    ::setenv("TOLVA_GS_URL", (services.base_url() + "/game_server" + suffix).c_str(), 1);
    EXPECT_EQ(modpack_catalogue_url(), services.url(test::catalogue_path)) << suffix;
  }
  ::unsetenv("TOLVA_GS_URL");
  // With the variable gone the address comes from the settings, which point at the same fake
  // service, so the expected value does not change.
  EXPECT_EQ(modpack_catalogue_url(), services.url(test::catalogue_path));
}

// ------------------------------------------------------------ archive identity

TEST(PackArchiveIdentity, TheCatalogueRulesForAnArchive) {
  // The host is read from the settings, so the cases follow the configured host instead of
  // repeating its name.
  const std::string host = core::setting("maker_download_host");
  const std::string good = "https://" + host + "/modpacks/a.mrpack";
  const std::string sha1(40, 'a');
  struct Case {
    std::string url;
    std::string filename;
    std::string sha1;
    std::uint64_t size;
    std::string error; // empty: accepted
  };
  const std::string url_error = "Invalid Tolva pack URL";
  const std::string identity_error = "Invalid Tolva archive identity";
  // Each refused case departs from an accepted one in a single respect, so the message shows which
  // rule caught it. Port 443 may be written out, a bare "?" or "#" is already too much, and a path
  // with ".." is judged by where it leads. The size may run from 1 to 2147483648 bytes; one more
  // is refused. The name ".mrpack" passes beside an address ending in a.mrpack, so the two names
  // need not agree.
  const std::vector<Case> cases{
      {good, "a.mrpack", sha1, 1, ""},
      {"https://" + host + ":443/modpacks/a.mrpack", "a.mrpack", sha1, 1, ""},
      {good, ".mrpack", std::string(40, 'F'), 2147483648ull, ""},
      {"http://" + host + "/modpacks/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {"https://" + host + ":8443/modpacks/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {"https://user@" + host + "/modpacks/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {good + "?", "a.mrpack", sha1, 1, url_error},
      {good + "#", "a.mrpack", sha1, 1, url_error},
      {good + "?v=1", "a.mrpack", sha1, 1, url_error},
      {"https://" + host + "/other/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {"https://" + host + "/modpacks/../other/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {"https://" + host + "/modpacks/a.zip", "a.mrpack", sha1, 1, url_error},
      {"https://elsewhere.example/modpacks/a.mrpack", "a.mrpack", sha1, 1, url_error},
      {good, "a.MRPACK", sha1, 1, identity_error},
      {good, "x/a.mrpack", sha1, 1, identity_error},
      {good, "x\\a.mrpack", sha1, 1, identity_error},
      {good, "a.mrpack", std::string(39, 'a'), 1, identity_error},
      {good, "a.mrpack", std::string(39, 'a') + "g", 1, identity_error},
      {good, "a.mrpack", sha1, 0, identity_error},
      {good, "a.mrpack", sha1, 2147483649ull, identity_error},
  };
  for (const Case &c : cases) {
    // An accepted archive leaves this empty, which is how the table writes acceptance, so one
    // exact comparison serves both outcomes.
    std::string error;
    try {
      check_pack_archive_identity(c.url, c.filename, c.sha1, c.size);
    } catch (const std::exception &e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.url << " " << c.filename << " " << c.size;
  }
  // Text that cannot be read as an address must still raise the program's own Error type; its
  // message is left open.
  EXPECT_THROW(check_pack_archive_identity("not a url", "a.mrpack", sha1, 1), Error);
}

TEST(PackArchiveIdentity, IdentityNumbers) {
  // An identity is a whole number from 1 to INT64_MAX. A plus sign and leading zeros are allowed,
  // so "+0007" gives 7, while spaces, fractions and zero give nothing. The last value is one above
  // INT64_MAX and must give nothing instead of wrapping to a negative number.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"7", 7},   {"+0007", 7}, {"9223372036854775807", INT64_MAX},
      {"0", {}},  {"-3", {}},   {"", {}},
      {"+", {}},  {"-", {}},    {"1a", {}},
      {" 1", {}}, {"1.0", {}},  {"9223372036854775808", {}},
  };
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(parse_pack_identity(text), expected) << text;
  }
}

// ------------------------------------------------------------ review

TEST_F(RemoteModpackTest, AModrinthReviewReportsItsStagesInOrder) {
  const std::string bytes = pack_bytes();
  serve_modrinth_release(bytes);
  // The spaces around the id are deliberate: the events must carry it back exactly as sent, or the
  // page could not match them to its request.
  const shell::Reply reply =
      call("modpack_prepare_remote",
           {{"project", "PK"}, {"versionId", "V1"}, {"operationId", " review-1 "}});
  ASSERT_TRUE(reply.ok) << reply.error;
  const auto stored = fetch::store_path_for_url(
      data_root() / "store", "https://cdn.modrinth.com/data/PK/versions/V1/pack.mrpack");
  ASSERT_TRUE(stored);
  // The reviewed archive stays in the store at the place derived from its address, and the reply
  // names that place as the source.
  EXPECT_EQ(reply.value["source"], stored->string());
  EXPECT_EQ(reply.value["minecraft"], "t-1.0");
  EXPECT_EQ(reply.value["overrides"].size(), 1u);

  const std::vector<Json> progress = events("modpack:review-progress");
  // This has to stop the test on failure, because the first, second and last events are read
  // directly below.
  ASSERT_GE(progress.size(), 4u);
  std::vector<std::string> stages;
  for (const Json &p : progress) {
    EXPECT_EQ(p["operation_id"], " review-1 ");
    const std::string stage = p["stage"].get<std::string>();
    // Runs of the same stage are folded into one entry, since a download may report many times. A
    // stage that came back later would be added again and break the comparison: downloading,
    // inspecting, downloading stays three entries.
    if (stages.empty() || stages.back() != stage) {
      stages.push_back(stage);
    }
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"resolving", "downloading", "inspecting"}));
  EXPECT_EQ(progress.front().dump(),
            R"({"operation_id":" review-1 ","stage":"resolving","done":0,"total":0,"bytes":0,)"
            R"("total_bytes":0,"current":"Modrinth release metadata"})");
  // The first download event already carries the full size, so a page can show a share of the
  // total from the start.
  EXPECT_EQ(progress[1]["total_bytes"], bytes.size());
  EXPECT_EQ(progress[1]["current"], "pack.mrpack");
  EXPECT_EQ(progress.back()["current"], "Reading modpack manifest");
  EXPECT_TRUE(events("install:progress").empty());
  EXPECT_EQ(launcher->review_operations.size(), 0u);
}

TEST_F(RemoteModpackTest, ACatalogueReviewStartsWithTheDownload) {
  const Json args = serve_catalogue_release(pack_bytes());
  const shell::Reply reply =
      call("modpack_prepare_remote", with(args, {{"operationId", "review-2"}}));
  ASSERT_TRUE(reply.ok) << reply.error;
  // This is neither the release id 11 nor the label "1.0 beta" from the arguments: a review
  // reports the version that the pack itself states.
  EXPECT_EQ(reply.value["version_id"], "1.0.0");
  const std::vector<Json> progress = events("modpack:review-progress");
  ASSERT_FALSE(progress.empty());
  // The arguments already hold the archive's address, digest and size, so there is nothing to look
  // up and no resolving stage. The last check confirms that Modrinth was not asked about project
  // 7.
  EXPECT_EQ(progress.front()["stage"], "downloading");
  EXPECT_EQ(progress.back()["stage"], "inspecting");
  EXPECT_TRUE(services.requests_to("/modrinth_api/project/7").empty());
}

// Every refusal of a review, each with the release it meets.
TEST_F(RemoteModpackTest, AReviewRefusesWhatItCannotTrust) {
  const std::string bytes = pack_bytes();
  const std::string remote_file = pack_bytes(Json::array({fixture::pack_file("mods/a.jar", "a")}));
  auto modrinth = [&](std::function<void(Json &)> edit, std::string archive = {}) {
    // The table stores functions, not finished arguments, because the loop clears the routes
    // before each case and would wipe anything served while the table was built. The edit and the
    // archive are captured by value, as the parameters are gone when the function runs; `bytes`
    // lives as long as the test.
    return [this, edit, archive, &bytes]() -> Json {
      serve_modrinth_release(archive.empty() ? bytes : archive, edit);
      return {{"project", "PK"}, {"versionId", "V1"}};
    };
  };
  auto catalogue = [&](Json patch, std::string archive = {}) {
    return [this, patch, archive, &bytes]() -> Json {
      // The patch is applied after the release has been served, so it alters the request and not
      // the archive behind it.
      return with(serve_catalogue_release(archive.empty() ? bytes : archive), patch);
    };
  };
  auto file = [](Json &v) -> Json & { return v["files"][0]; };
  struct Case {
    std::string name;
    std::function<Json()> setup;
    std::string error; // the reply starts with it
  };
  // Expected errors are prefixes. Where a download fails its check, the prefix ends after the
  // address, so the cause that follows is not pinned. In the last case the digest and the size
  // both match, and the pack is refused for its content: its manifest names a file to download.
  const std::vector<Case> cases{
      {"provider case", catalogue({{"provider", "Tolva"}}), "Unknown client modpack provider"},
      {"not a modpack",
       [this] {
         test::serve_modrinth_project(services, test::modrinth_pack_project("PK", "mod"));
         return Json{{"project", "PK"}, {"versionId", "V1"}};
       },
       "PK is not a Modrinth modpack"},
      {"other project", modrinth([](Json &v) { v["project_id"] = "OTHER"; }),
       "the selected release does not belong to this modpack"},
      {"archived", modrinth([](Json &v) { v["status"] = "archived"; }),
       "This release is unavailable. Choose another release."},
      {"no archive", modrinth([&](Json &v) { file(v)["filename"] = "pack.zip"; }),
       "this release does not contain an installable .mrpack archive"},
      {"two archives", modrinth([&](Json &v) { v["files"].push_back(file(v)); }),
       "this release contains multiple .mrpack archives; it cannot be selected automatically"},
      {"no sha1", modrinth([&](Json &v) { file(v)["hashes"] = Json::object(); }),
       "the selected modpack archive has no verification hash"},
      {"wrong sha1", modrinth([&](Json &v) { file(v)["hashes"]["sha1"] = std::string(40, '0'); }),
       "downloading the modpack pack.mrpack: https://cdn.modrinth.com/data/PK/versions/V1/"
       "pack.mrpack: "},
      {"wrong size", modrinth([&](Json &v) { file(v)["size"] = bytes.size() - 1; }),
       "downloading the modpack pack.mrpack: https://cdn.modrinth.com/data/PK/versions/V1/"
       "pack.mrpack: "},
      {"other game", modrinth([](Json &v) { v["game_versions"] = {"1.20.1"}; }),
       "The archive runtime disagrees with this release's advertised Minecraft version or "
       "loader."},
      {"unknown host",
       modrinth([&](Json &v) { file(v)["url"] = "https://elsewhere.example/p.mrpack"; }),
       "selected modpack archive is not supported by the local store"},
      {"pack identity", catalogue({{"project", "tolva:0"}}), "Invalid Tolva pack identity"},
      {"release identity", catalogue({{"versionId", "9223372036854775808"}}),
       "Invalid Tolva release identity"},
      {"no size", catalogue({{"archiveSize", nullptr}}),
       "The Tolva release has no verified archive identity"},
      {"plain http", catalogue({{"archiveUrl", "http://example.invalid/modpacks/a.mrpack"}}),
       "Invalid Tolva pack URL"},
      {"catalogue sha1", catalogue({{"archiveSha1", std::string(40, 'b')}}),
       "downloading the modpack skyblock-1.mrpack: " +
           test::maker_archive_url("skyblock-1.mrpack") + ": "},
      {"downloads files", catalogue(Json::object(), remote_file),
       "Tolva client packs must embed every client file instead of fetching external mods"},
  };
  for (const Case &c : cases) {
    // Each case meets its own answers, not those an earlier case left cached.
    services.clear_routes();
    launcher->store->with_db([](store::Connection &db) { db.exec("DELETE FROM manifest_cache"); });
    Json args = c.setup();
    args["operationId"] = "review-" + c.name;
    const std::string error = outcome("modpack_prepare_remote", args);
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }
  // A refused review must also take itself off the list of running ones, whatever stage it had
  // reached.
  EXPECT_EQ(launcher->review_operations.size(), 0u);
  EXPECT_EQ(outcome("modpack_prepare_remote",
                    {{"project", "PK"}, {"versionId", "V1"}, {"operationId", " \t"}}),
            "modpack review operation id is missing");
}

TEST_F(RemoteModpackTest, UpperCaseExactDetailsStillMatch) {
  const std::string bytes = pack_bytes();
  serve_modrinth_release(bytes);
  std::string upper = core::sha1_hex(bytes);
  // Digits pass through unchanged and the letters a to f become capitals, so the text differs
  // while the digest it stands for is the same.
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(outcome("modpack_prepare_remote", {{"project", "PK"},
                                               {"versionId", "V1"},
                                               {"operationId", "r"},
                                               {"archiveSha1", upper},
                                               {"archiveSize", bytes.size()}}),
            "ok");
  // Exact details are optional, but one that is given must agree with the release: here the name
  // differs and the address is not in question. The id "r" can be used again because the first
  // review has ended.
  EXPECT_EQ(outcome("modpack_prepare_remote", {{"project", "PK"},
                                               {"versionId", "V1"},
                                               {"operationId", "r"},
                                               {"archiveFilename", "other.mrpack"}}),
            "The server's exact modpack archive changed. Refresh the server and try again.");
}

TEST_F(RemoteModpackTest, ACancelEndsARunningReview) {
  Answer stalled;
  // The answer stops after ten bytes and stays open, which keeps the review in its download until
  // the cancel arrives.
  stalled.stall_after = 10;
  const Json args = serve_catalogue_release(pack_bytes(), stalled);
  auto reply = start("modpack_prepare_remote", with(args, {{"operationId", "review-x"}}));
  // Without this wait the cancel could arrive before the download has begun, and the test would no
  // longer cover a transfer under way.
  ASSERT_TRUE(services.wait_for_in_flight(1));
  // A cancel under another id reaches nothing.
  EXPECT_TRUE(call("modpack_prepare_cancel", {{"operationId", "review-y"}}).ok);
  // Both cancels answer ok, so that reply does not tell whether a review was found; the proof is
  // the review's own answer below.
  EXPECT_TRUE(call("modpack_prepare_cancel", {{"operationId", "review-x"}}).ok);
  ASSERT_TRUE(
      test::ready_within(reply, std::chrono::seconds(20), "the cancelled review to answer"));
  const shell::Reply answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "modpack review cancelled");
  // The page tells a review's cancel from an install's by its entry, never its text.
  EXPECT_EQ(answer.facts.dump(),
            R"({"kind":"cancelled","id":"modpack_review_cancelled","params":{}})");
  EXPECT_EQ(launcher->review_operations.size(), 0u);
}

// An archive that does not arrive whole, or at all, is named by the pack's
// file, whatever its download set says went wrong.
TEST_F(RemoteModpackTest, AnArchiveThatFailsToDownloadNamesThePack) {
  const std::string bytes = pack_bytes();
  struct Case {
    const char *name;
    std::string served;
    Answer answer;
    const char *kind;
  };
  // The second archive has the right length and wrong bytes, so its size gives nothing away and
  // the digest has to catch it. The first has half the length.
  const Case cases[] = {
      {"truncated", bytes.substr(0, bytes.size() / 2), {}, "damaged"},
      {"damaged", std::string(bytes.size(), 'x'), {}, "damaged"},
      // The mirror has no copy and the pack's own host is not reached: the
      // host is what the player has to know about.
      {"gone", bytes, Answer::status_only(404), "unreachable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    services.clear_routes();
    Json args = serve_catalogue_release(c.served, c.answer);
    // The helper described the bytes it served, so a truncated archive would match its own digest.
    // Putting back the whole archive's digest and size is what makes the served bytes wrong.
    args["archiveSha1"] = core::sha1_hex(bytes);
    args["archiveSize"] = bytes.size();
    args["operationId"] = std::string("review-") + c.name;
    const shell::Reply reply = call("modpack_prepare_remote", args);
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.starts_with("downloading the modpack skyblock-1.mrpack: "))
        << reply.error;
    EXPECT_EQ(
        test::catalogue_entry_of(reply.facts),
        (Json{{"id", "modpack_download_failed"}, {"params", {{"pack", "skyblock-1.mrpack"}}}}))
        << reply.error;
    // The set's own cause travels beside the pack's name: a cut-short
    // archive reads as damaged, never as a connection problem.
    EXPECT_EQ(reply.facts.value("kind", ""), c.kind) << reply.facts.dump();
  }
}

// ------------------------------------------------------------ install

class RemoteInstallTest : public RemoteModpackTest {
protected:
  // The base is built first with `publisher` set, which points the settings at the fake service
  // before the store opens. The game version is then created from the running service's address
  // and added to its routes, so an install can go through to the end.
  RemoteInstallTest() : RemoteModpackTest(true), version{services.base_url(), temp()} {
    version.serve(services);
  }

  Json install_args(Json args) {
    // The space in this name is replaced in the folder's name, so the instance is found under
    // Remote-Pack. The operation id below is the one the cancel tests send.
    args["name"] = "Remote Pack";
    args["optionalPaths"] = Json::array();
    args["operationId"] = "install-1";
    return args;
  }

  install::testing::FixtureVersion version;
};

TEST_F(RemoteInstallTest, AModrinthReleaseBecomesAReadyInstanceWithTheProjectsIcon) {
  const std::string mod = "mod bytes";
  const std::string bytes = pack_bytes(Json::array({fixture::pack_file("mods/a.jar", mod)}));
  serve_modrinth_release(bytes);
  test::serve_archive(services, "https://cdn.modrinth.com/data/mods/a.jar", mod);
  test::refuse_other_mirror_paths(services);

  const shell::Reply reply =
      call("modpack_install_remote",
           install_args({{"project", "PK"}, {"versionId", "V1"}, {"iconUrl", "ignored"}}));
  ASSERT_TRUE(reply.ok) << reply.error;
  // The request carried "ignored" as its icon, so this value shows that a Modrinth install takes
  // the icon from the project and not from the arguments.
  EXPECT_EQ(reply.value["instance"]["icon_url"], "https://cdn.modrinth.com/icons/PK.png");
  // The icon comes from the project the review read: asked for once.
  EXPECT_EQ(services.requests_to("/modrinth_api/project/PK").size(), 1u);
  EXPECT_EQ(reply.value["pack"]["provider"], "modrinth");
  EXPECT_EQ(reply.value["pack"]["project_id"], "PK");
  EXPECT_EQ(reply.value["pack"]["version_id"], "V1");
  EXPECT_EQ(reply.value["pack"]["version_number"], "v-V1");
  const fs::path dir = data_root() / "instances" / "Remote-Pack";
  EXPECT_EQ(test::read_file(dir / "mods" / "a.jar"), mod);
  EXPECT_EQ(test::read_file(dir / "config" / "pack.txt"), "from the pack");

  // An install fetches the same archive as a review but reports it under its own event name, so a
  // page showing a review does not react to an install.
  EXPECT_TRUE(events("modpack:review-progress").empty());
  const std::vector<Json> progress = events("install:progress");
  ASSERT_FALSE(progress.empty());
  for (const Json &p : progress) {
    EXPECT_EQ(p["operation_id"], "install-1");
  }
  EXPECT_EQ(events("install:done").size(), 1u);
  EXPECT_EQ(launcher->operations.size(), 0u);

  // Installed again from the same release: the stored archive counts as cached.
  const shell::Reply again =
      call("modpack_install_remote",
           with(install_args({{"project", "PK"}, {"versionId", "V1"}}), {{"name", "Second"}}));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(services
                .requests_to(
                    test::mirror_path("https://cdn.modrinth.com/data/PK/versions/V1/pack.mrpack"))
                .size(),
            1u);
}

TEST_F(RemoteInstallTest, ACatalogueReleaseKeepsItsLabelAndIcon) {
  const Json args = serve_catalogue_release(pack_bytes());
  test::refuse_other_mirror_paths(services);
  const shell::Reply reply = call("modpack_install_remote", install_args(args));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["instance"]["icon_url"], "https://example.invalid/icon.png");
  EXPECT_EQ(reply.value["pack"]["provider"], "tolva");
  EXPECT_EQ(reply.value["pack"]["project_id"], "tolva:7");
  EXPECT_EQ(reply.value["pack"]["version_id"], "11");
  // The label from the arguments is kept with the installed pack. It is what the player chose
  // from, and it differs from the release id 11 recorded beside it.
  EXPECT_EQ(reply.value["pack"]["version_number"], "1.0 beta");
}

TEST_F(RemoteInstallTest, AnArchiveWithAnotherDigestIsRefusedBeforeAnythingIsInstalled) {
  Json args = serve_catalogue_release(pack_bytes());
  args["archiveSha1"] = std::string(40, 'c');
  const shell::Reply reply = call("modpack_install_remote", install_args(args));
  ASSERT_FALSE(reply.ok);
  const std::string context = "downloading the modpack skyblock-1.mrpack: ";
  EXPECT_TRUE(
      reply.error.starts_with(context + test::maker_archive_url("skyblock-1.mrpack") + ": "))
      << reply.error;
  expect_no_instance("digest mismatch");
  const std::vector<Json> done = events("install:done");
  ASSERT_EQ(done.size(), 1u);
  // A failed install still sends its closing event, once, and the event carries the same text as
  // the reply, so a page that listens to either learns the same cause.
  EXPECT_EQ(done[0]["failures"], Json::array({reply.error}));
  EXPECT_EQ(done[0]["fetched"], 0);
  // Nothing of the game version was asked for.
  EXPECT_TRUE(services.requests_to("/meta/mc/game/version_manifest_v2.json").empty());
}

TEST_F(RemoteInstallTest, ACancelMidInstallLeavesNoInstance) {
  Answer stalled;
  stalled.stall_after = 10;
  const Json args = serve_catalogue_release(pack_bytes(), stalled);
  auto reply = start("modpack_install_remote", install_args(args));
  ASSERT_TRUE(services.wait_for_in_flight(1));
  EXPECT_TRUE(call("modpack_install_cancel", {{"operationId", "install-1"}}).ok);
  ASSERT_TRUE(
      test::ready_within(reply, std::chrono::seconds(20), "the cancelled install to answer"));
  const shell::Reply answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "modpack installation cancelled");
  // The player's own cancel, named by its entry: the page says it was cancelled.
  EXPECT_EQ(answer.facts.dump(),
            R"({"kind":"cancelled","id":"modpack_install_cancelled","params":{}})");
  expect_no_instance("cancelled");
  // A cancelled install sends no closing event, unlike a failed one, so whoever waits for the end
  // has to take it from the command's reply.
  EXPECT_TRUE(events("install:done").empty());
}

TEST_F(RemoteInstallTest, ACancelSentFirstStopsTheInstallAtOnce) {
  const Json args = serve_catalogue_release(pack_bytes());
  // No install is running yet, so the cancel has to be remembered under its id until the install
  // with that id arrives. This covers a player who cancels before the install command has been
  // taken up.
  EXPECT_TRUE(call("modpack_install_cancel", {{"operationId", "install-1"}}).ok);
  const shell::Reply answer = call("modpack_install_remote", install_args(args));
  EXPECT_EQ(answer.error, "modpack installation cancelled");
  EXPECT_EQ(answer.facts.dump(),
            R"({"kind":"cancelled","id":"modpack_install_cancelled","params":{}})");
  expect_no_instance("cancelled first");
  // Serving a release registers routes without calling them, so a count of zero means that the
  // install stopped before it asked for the archive or anything of the game version.
  EXPECT_EQ(services.request_count(), 0u);
  EXPECT_TRUE(events("install:done").empty());
  EXPECT_EQ(outcome("modpack_install_remote", with(install_args(args), {{"operationId", ""}})),
            "modpack installation operation id is missing");
}

} // namespace
} // namespace tolva::modpacks
