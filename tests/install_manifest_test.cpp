// The version list and the vanilla version files against a fake publisher on
// loopback. The fake's "127.0.0.1:PORT" is the metadata host of the host
// table, so the manifest and the version files it names are store-carried;
// no mirror is configured, so every request goes to the origin.
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "install/manifest.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;

// Drives list_versions and fetch_version_json against routes on the fake server and checks the
// reply, the full error text, the number of requests made and the version file left on disk. The
// fixture configures the settings, opens a store on them, gives the store a clock that moves only
// by hand, and builds the launcher on that same store. Manifest ages therefore pass without
// waiting, and a request count tells a cached answer from a fetched one. The last tests send the
// command through the dispatch table instead, to check the reply a caller gets.
constexpr const char *manifest_path = "/piston_meta/mc/game/version_manifest_v2.json";

// Digests in the manifest are computed from these exact bytes, and the saved copy is compared with
// them byte for byte, so a route and its entry must both use this string.
const std::string version_1201 =
    R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",)"
    R"("libraries":[{"name":"org.ow2.asm:asm:9.3"}]})";

class VersionFilesTest : public test::ServicesTest {
protected:
  VersionFilesTest() {
    // Has to come before the store is opened: the mirror list passed to open_store is read back
    // from these settings.
    configure(Json{{"piston_meta_host", host()},
                   {"mirror_bases", Json::array()},
                   {"timeouts_ms", {{"fetch_attempt", 2000}, {"download_response", 2000}}}});
    store_ = store::open_store(data_root(), core::setting_list("mirror_bases"));
    // The store keeps a pointer to the fixture's clock, so advance() ages what the store has
    // cached.
    store_->fetch.clock = &clock_;
    launcher_ = app::make_launcher(store_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(services.port()); }
  store::Store &store() { return *store_; }
  app::Launcher &launcher() { return *launcher_; }
  void advance(std::chrono::seconds by) { clock_.advance(by); }
  // One second past half an hour. A manifest aged 1799 seconds still answers without a request,
  // while one aged by this step is asked for again.
  void age_cache() { advance(std::chrono::seconds(1801)); }

  // The digest comes from `bytes`, not from what `path` serves, so a test can make the two
  // disagree by routing something else.
  Json entry(const std::string &id, const std::string &path, const std::string &bytes) {
    return Json{{"id", id},
                {"type", "release"},
                {"url", services.url(path)},
                {"time", "2023-06-12T13:25:51+00:00"},
                {"releaseTime", "2023-06-07T09:35:21+00:00"},
                {"sha1", core::sha1_hex(bytes)},
                {"complianceLevel", 1}};
  }
  // `versions` goes in unchecked, so a test can pass an object where the array belongs. "latest"
  // names 1.20.1 whatever is listed.
  void serve_manifest(const Json &versions) {
    services.get(manifest_path,
                 test::Answer::json(
                     Json{{"latest", {{"release", "1.20.1"}}}, {"versions", versions}}.dump()));
  }
  // The manifest listing 1.20.1 at /v/1.20.1.json, and that file.
  void serve_1201() {
    serve_manifest(Json::array({entry("1.20.1", "/v/1.20.1.json", version_1201)}));
    services.get("/v/1.20.1.json", test::Answer::json(version_1201));
  }
  fs::path copy_path(const std::string &id) { return data_root() / "versions" / (id + ".json"); }
  std::size_t requests_to(const std::string &path) { return services.requests_to(path).size(); }

  // Turns a throw into text the tests can compare. A body that returns gives "(no error)", which
  // matches no expected message, so an unexpected success fails the comparison too.
  template <class Body> std::string error_of(Body &&body) {
    try {
      body();
    } catch (const std::exception &error) {
      // The text carries the whole chain of contexts, outermost first, as in "fetching the version
      // manifest: reading ...: no versions array".
      return error_text(error);
    }
    return "(no error)";
  }

private:
  // Declared before the store and the launcher, so it is destroyed after the fixture has let go of
  // both; the store holds its address.
  core::ManualClock clock_{std::chrono::system_clock::now()};

protected:
  std::shared_ptr<store::Store> store_;
  // Protected because VersionListThroughTable hands the shared pointer itself to the app states,
  // where the accessor gives only a reference.
  std::shared_ptr<app::Launcher> launcher_;
};

// Six entries in, six out: a missing or wrongly typed field becomes "", an entry that is no object
// becomes a row of empty strings, and a repeated id is kept.
TEST_F(VersionFilesTest, ListAnswersEveryEntryInOrder) {
  serve_manifest(Json::parse(R"([
    {"id":"23w31a","type":"snapshot","releaseTime":"2023-08-01T10:03:05+00:00","url":"u","sha1":"s"},
    {"id":"1.20.1","type":"release","releaseTime":"2023-06-07T09:35:21+00:00"},
    {"id":"rd-132211","releaseTime":"2009-05-13T20:11:00+00:00"},
    {"id":7,"type":["x"],"releaseTime":null},
    "not an object",
    {"id":"1.20.1","type":"release","releaseTime":"again"}
  ])"));
  const Json reply = list_versions(*launcher().store);
  // Comparing the dumped text makes the order of the keys part of the check, along with the rename
  // of releaseTime to released.
  EXPECT_EQ(reply.dump(),
            R"([{"id":"23w31a","type":"snapshot","released":"2023-08-01T10:03:05+00:00"},)"
            R"({"id":"1.20.1","type":"release","released":"2023-06-07T09:35:21+00:00"},)"
            R"({"id":"rd-132211","type":"","released":"2009-05-13T20:11:00+00:00"},)"
            R"({"id":"","type":"","released":""},{"id":"","type":"","released":""},)"
            R"({"id":"1.20.1","type":"release","released":"again"}])");
  EXPECT_EQ(requests_to(manifest_path), 1u);

  // Within the cache age the cached copy answers without a request.
  advance(std::chrono::seconds(1799));
  EXPECT_EQ(list_versions(*launcher().store), reply);
  EXPECT_EQ(requests_to(manifest_path), 1u);
}

// The first call fills the cache. Ageing it before the server stops makes the second call try the
// network, fail, and return the old copy.
TEST_F(VersionFilesTest, ListFallsBackToAnAgedCopyWhenThePublisherIsDown) {
  serve_manifest(Json::parse(R"([{"id":"1.20.1","type":"release","releaseTime":"t"}])"));
  const Json reply = list_versions(store());
  age_cache();
  services.stop();
  EXPECT_EQ(list_versions(store()), reply);
}

// Nothing is cached here, so the failure reaches the caller. Just the prefix is compared, since
// the rest depends on how the connection fails.
TEST_F(VersionFilesTest, ListFailures) {
  services.stop();
  const std::string text = error_of([&] { list_versions(store()); });
  EXPECT_EQ(text.rfind("fetching the version manifest: ", 0), 0u) << text;
}

TEST_F(VersionFilesTest, ListRefusesAManifestWithoutItsArray) {
  struct Row {
    const char *body;
    const char *error;
  };
  // The first three bodies are valid JSON of the wrong shape; the last two fail in the parser and
  // report a position. In the fourth, the document ends at column 15, a space follows, and the
  // stray x is column 17.
  const Row rows[] = {
      {R"({"latest":{}})", "no versions array"},
      {R"({"versions":{"1.20.1":{}}})", "no versions array"},
      {R"([])", "no versions array"},
      {R"({"versions":[]} x)", "trailing characters at line 1 column 17"},
      {R"(<html>)", "expected value at line 1 column 1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.body);
    services.clear_routes();
    services.get(manifest_path, test::Answer::json(row.body));
    age_cache();
    // Never cached: each answer is read, and refused, afresh.
    EXPECT_EQ(error_of([&] { list_versions(store()); }),
              "fetching the version manifest: reading the version manifest from " +
                  services.url(manifest_path) + ": " + row.error);
  }
  // An empty array is a valid manifest and gives an empty list, unlike a missing one.
  services.clear_routes();
  services.get(manifest_path, test::Answer::json(R"({"versions":[]})"));
  age_cache();
  EXPECT_EQ(list_versions(store()), Json::array());
}

TEST_F(VersionFilesTest, FetchDownloadsParsesAndKeepsACopy) {
  // The same id twice: the first entry's address and digest count.
  serve_manifest(Json::array({entry("1.20.1", "/v/first.json", version_1201),
                              entry("1.20.1", "/v/second.json", "other")}));
  // Only the first address is routed, so picking the second entry would fail.
  services.get("/v/first.json", test::Answer::json(version_1201));

  const Version version = fetch_version_json(store(), "1.20.1");
  EXPECT_EQ(version.id, "1.20.1");
  EXPECT_EQ(version.mainClass, "net.minecraft.client.main.Main");
  // The copy holds the bytes as served, not the parsed version written out again.
  EXPECT_EQ(test::read_file(copy_path("1.20.1")), version_1201);
  EXPECT_EQ(requests_to("/v/first.json"), 1u);

  // From now on the copy answers: no network, no manifest.
  services.stop();
  // A saved version file does not expire with the manifest: past the cache age it still answers.
  age_cache();
  EXPECT_EQ(fetch_version_json(store(), "1.20.1").id, "1.20.1");
}

TEST_F(VersionFilesTest, FetchUsesTheCopyWithoutNetworkOrManifestRow) {
  test::write_file(copy_path("1.20.1"), version_1201);
  services.stop();
  // The single library shows that the content came from the file written above.
  EXPECT_EQ(fetch_version_json(store(), "1.20.1").libraries.size(), 1u);
}

// By default an unparsable copy is an error: no request is made and the file stays as it was. With
// LocalCopy::replace_unparsable the same call downloads the version and overwrites the copy. The
// broken text is 15 characters long, hence column 15.
TEST_F(VersionFilesTest, ACorruptCopyFailsOnTheReadPathAndIsReplacedOnTheInstallPath) {
  test::write_file(copy_path("1.20.1"), R"({"id":"1.20.1",)");
  const std::string text = error_of([&] { fetch_version_json(store(), "1.20.1"); });
  EXPECT_EQ(text, "parsing version JSON: EOF while parsing a value at line 1 column 15");
  EXPECT_EQ(services.request_count(), 0u);
  EXPECT_EQ(test::read_file(copy_path("1.20.1")), R"({"id":"1.20.1",)");

  serve_1201();
  EXPECT_EQ(fetch_version_json(store(), "1.20.1", LocalCopy::replace_unparsable).id, "1.20.1");
  EXPECT_EQ(test::read_file(copy_path("1.20.1")), version_1201);
}

TEST_F(VersionFilesTest, AFolderInPlaceOfTheCopyIsNotTakenForIt) {
  fs::create_directories(copy_path("1.20.1"));
  serve_1201();
  const std::string text = error_of([&] { fetch_version_json(store(), "1.20.1"); });
  EXPECT_EQ(text.rfind("writing " + copy_path("1.20.1").string() + ": ", 0), 0u) << text;
  // The folder is not read as a copy, so the download takes place and the failure comes only when
  // the result is written.
  EXPECT_EQ(requests_to("/v/1.20.1.json"), 1u);
}

TEST_F(VersionFilesTest, IdsMatchExactly) {
  // Near misses of each sort: a numeric id, a bare string, a trailing space and a longer id. Only
  // the last entry matches "1.20.1", and its url is a number, which gives "no url" instead of an
  // unknown version.
  serve_manifest(Json::parse(R"([{"id":1201,"url":"http://x/"},"1.20.1",{"id":"1.20.1 "},)"
                             R"({"id":"1.20.1-pre1"},{"id":"1.20.1","url":5}])"));
  for (const char *id : {"1.20", "1.20.1-pre", "1.20.1 x", "1201", "1.20.1-PRE1"}) {
    EXPECT_EQ(error_of([&] { fetch_version_json(store(), id); }),
              std::string(id) + " is not a known version");
  }
  EXPECT_EQ(error_of([&] { fetch_version_json(store(), "1.20.1"); }), "no url");
  // None of these failures may leave even the folder behind.
  EXPECT_FALSE(fs::exists(data_root() / "versions"));
}

TEST_F(VersionFilesTest, IdsThatWouldLeaveTheFolderAreRefusedBeforeAnyRequest) {
  const std::string ids[] = {"../1.20.1", "a/b", "a\\b", "a:b", ".", "..", "", "/etc/passwd"};
  for (const std::string &id : ids) {
    EXPECT_EQ(error_of([&] { fetch_version_json(store(), id); }), id + " is not a known version");
  }
  // The explicit length keeps the NUL inside the id; a plain literal would end at "a". The message
  // shows it as a visible \0.
  EXPECT_EQ(error_of([&] { fetch_version_json(store(), std::string("a\0b", 3)); }),
            "a\\0b is not a known version");
  // Not even the manifest was asked for, so the id is checked before the lookup.
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(VersionFilesTest, AnEntryWithoutDigestIsStillDownloaded) {
  Json listed = entry("1.20.1", "/v/1.20.1.json", version_1201);
  // Without a digest there is nothing to compare the download with, and it is accepted as it
  // parses.
  listed.erase("sha1");
  serve_manifest(Json::array({listed}));
  services.get("/v/1.20.1.json", test::Answer::json(version_1201));
  EXPECT_EQ(fetch_version_json(store(), "1.20.1").id, "1.20.1");
}

TEST_F(VersionFilesTest, NoCopyIsWrittenForBytesThatAreNoVersion) {
  const std::string not_a_version = R"({"name":"no id"})";
  // The digest matches these bytes, so the refusal comes from parsing, which runs before the copy
  // is written. Column 16 is the closing brace.
  serve_manifest(Json::array({entry("1.20.1", "/v/1.20.1.json", not_a_version)}));
  services.get("/v/1.20.1.json", test::Answer::json(not_a_version));
  EXPECT_EQ(error_of([&] { fetch_version_json(store(), "1.20.1"); }),
            "parsing version JSON: missing field `id` at line 1 column 16");
  EXPECT_FALSE(fs::exists(copy_path("1.20.1")));
}

TEST_F(VersionFilesTest, ADownloadThatFailsItsDigestLeavesNoCopy) {
  serve_manifest(Json::array({entry("1.20.1", "/v/1.20.1.json", version_1201)}));
  // Well-formed and with an id, so only the digest check can refuse it.
  services.get("/v/1.20.1.json", test::Answer::json(R"({"id":"tampered"})"));
  const std::string text = error_of([&] { fetch_version_json(store(), "1.20.1"); });
  EXPECT_NE(text.find("hash mismatch"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(copy_path("1.20.1")));
}

TEST_F(VersionFilesTest, ManifestFailures) {
  services.stop();
  const std::string text = error_of([&] { fetch_version_json(store(), "1.20.1"); });
  EXPECT_EQ(text.rfind("fetching the version manifest: ", 0), 0u) << text;
}

TEST_F(VersionFilesTest, FetchRefusesAManifestWithoutVersions) {
  serve_manifest(Json::object());
  EXPECT_EQ(error_of([&] { fetch_version_json(store(), "1.20.1"); }),
            "fetching the version manifest: reading the version manifest from " +
                services.url(manifest_path) + ": no versions array");
}

// Both calls read the manifest through the same store, so the second finds what the first cached.
TEST_F(VersionFilesTest, TheListAndTheFetchShareOneCachedManifest) {
  serve_1201();
  list_versions(store());
  EXPECT_EQ(fetch_version_json(store(), "1.20.1").id, "1.20.1");
  EXPECT_EQ(requests_to(manifest_path), 1u);
}

class VersionListThroughTable : public VersionFilesTest {
protected:
  // The base constructor has already built launcher_, so commands run on the same store the tests
  // age and edit.
  VersionListThroughTable() { app::manage_launcher(states, launcher_); }

  // The qualified name is needed: inside the class, plain `invoke` would find this member.
  shell::Reply invoke(const std::string &name) { return tolva::test::invoke(app, name); }

  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Declared last because it is built from the three members above.
  commands::App app{shell, runtime, states};
};

TEST_F(VersionListThroughTable, AnswersTheListOrTheErrorText) {
  serve_manifest(Json::parse(R"([{"id":"1.20.1","type":"release","releaseTime":"t"}])"));
  shell::Reply reply = invoke("list_versions");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(), R"([{"id":"1.20.1","type":"release","released":"t"}])");

  services.clear_routes();
  // A null "versions" is refused just like a missing one.
  services.get(manifest_path, test::Answer::json(R"({"versions":null})"));
  age_cache();
  // An answer that does not read leaves the older copy in use.
  reply = invoke("list_versions");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(), R"([{"id":"1.20.1","type":"release","released":"t"}])");
  // Without one, its error is the reply.
  store().with_db([](store::Connection &db) { db.exec("DELETE FROM manifest_cache"); });
  reply = invoke("list_versions");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "fetching the version manifest: reading the version manifest from " +
                             services.url(manifest_path) + ": no versions array");
}

// The reply names what could not be loaded whatever the cause: an HTML page
// in place of the manifest (a network's sign-in page), or no answer at all;
// a cause of its own in the catalogue stays the one named.
TEST_F(VersionListThroughTable, AFailedListNamesTheVersionListEntry) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    const char *entry;
    const char *kind; // null: a refusal the entry words alone
  };
  const Json none = Json::object();
  // Nothing is ever cached in this test, so each row's failure reaches the reply. The stopped
  // server must stay last, since no row starts it again.
  const Case cases[] = {
      {"a sign-in page in place of the manifest",
       [&] {
         // Served as a successful answer, so the failure lies in reading the document and not in
         // the connection.
         services.get(
             manifest_path,
             test::Answer::ok("<html><body>Sign in to the network</body></html>", "text/html"));
       },
       "game_versions_unavailable", "bad_document"},
      {"a manifest without its array",
       [&] { services.get(manifest_path, test::Answer::json(R"({"latest":{}})")); },
       "install_manifest_no_versions_array", nullptr},
      {"the publisher is down", [&] { services.stop(); }, "game_versions_unavailable",
       "unreachable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    services.clear_routes();
    age_cache();
    c.arrange();
    const shell::Reply reply = invoke("list_versions");
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.starts_with("fetching the version manifest: ")) << reply.error;
    // Checks the catalogue entry separately from the text: the missing array keeps its own entry,
    // while the other two causes share the general one and differ by kind.
    EXPECT_EQ(test::catalogue_entry_of(reply.facts), (Json{{"id", c.entry}, {"params", none}}))
        << reply.error;
    if (c.kind != nullptr) {
      EXPECT_EQ(reply.facts.value("kind", ""), c.kind) << reply.facts.dump();
    }
  }
}

} // namespace
} // namespace tolva::install
