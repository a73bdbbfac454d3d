// Fabric and Quilt: the metadata lists and the loader profile of a target,
// against the fake metadata services.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "install/merge.hpp"
#include "install_fixture.hpp"
#include "loader/fabric.hpp"
#include "loader/loader.hpp"
#include "loader/target.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::loader {
namespace {

namespace fs = std::filesystem;
using install::Spec;
using install::Version;

// Turns an expected error into a comparable string. A body that returns normally gives "no
// failure", so an error test whose call unexpectedly succeeds shows that text in its mismatch.
// What is thrown but not derived from std::exception passes through.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// Holds a store on a fresh data root, the fake services and a game version "t-1.0" that the
// services serve. Tests place routes with serve_list and serve_profile, resolve a Spec against
// store(), then look at the merged version, at the files below profiles() and at the request log.
class LoaderProfileTest : public test::ServicesTest {
protected:
  // The settings are applied before the store is opened. The store keeps a plain pointer to
  // clock_, which is declared ahead of store_ and so is destroyed after it.
  LoaderProfileTest() {
    configure(install::testing::publisher_settings(services));
    configure(Json{{"timeouts_ms", {{"fetch_attempt", 5000}, {"download_response", 5000}}}});
    store_ = store::open_store(data_root(), {});
    store_->fetch.clock = &clock_;
    fixture.serve(services);
  }

  store::Store &store() { return *store_; }
  // Parsed from the same JSON that the fixture serves, so a resolved plain game can be compared
  // with it as a whole.
  Version vanilla() const { return install::parse_version_json(fixture.version_json().dump()); }

  // A profile as the services publish it: its own main class and one loader
  // library from a Maven repository, over the game it names.
  static Json profile(const std::string &kind, const std::string &loader,
                      std::optional<std::string> parent) {
    // The id names t-1.0 whatever the parent is: kind "fabric" and loader "0.15.11" give
    // "fabric-loader-0.15.11-t-1.0". A test can therefore pass a wrong parent without changing the
    // rest of the profile.
    Json out{{"id", kind + "-loader-" + loader + "-t-1.0"}};
    // Without a parent the key is left out altogether rather than written as null, which is the
    // case reported as "inherits from nothing".
    if (parent) {
      out["inheritsFrom"] = *parent;
    }
    out["type"] = "release";
    out["mainClass"] = "net." + kind + ".Knot";
    out["arguments"] = {{"game", Json::array()}, {"jvm", {"-D" + kind + "=1"}}};
    // The outer braces make an array and the next ones its single object, so the profile adds
    // exactly one library to the game's.
    out["libraries"] = {{{"name", "net." + kind + ":" + kind + "-loader:" + loader},
                         {"url", "https://maven.example/"}}};
    return out;
  }
  static std::string list_path(const std::string &kind, const std::string &game) {
    return "/" + kind + "_meta/versions/loader/" + game;
  }
  // Extends the list address: "fabric", "t-1.0" and "0.15.11" give
  // "/fabric_meta/versions/loader/t-1.0/0.15.11/profile/json".
  static std::string profile_path(const std::string &kind, const std::string &game,
                                  const std::string &loader) {
    return list_path(kind, game) + "/" + loader + "/profile/json";
  }
  void serve_list(const std::string &kind, const std::string &body) {
    services.get(list_path(kind, "t-1.0"), test::Answer::json(body));
  }
  // The route is for t-1.0 even when another parent is passed, so a mismatched profile does reach
  // the resolver and is judged there. The served text is returned for comparison with the stored
  // file.
  std::string serve_profile(const std::string &kind, const std::string &loader,
                            std::optional<std::string> parent = "t-1.0") {
    // Served with its own spacing, so a stored copy shows it is byte for byte.
    std::string body = profile(kind, loader, std::move(parent)).dump(1);
    services.get(profile_path(kind, "t-1.0", loader), test::Answer::json(body));
    return body;
  }
  std::size_t requests_to(const std::string &path) { return services.requests_to(path).size(); }
  // Adds one for a path that contains "_meta/", which matches the lists and profiles of both
  // fabric_meta and quilt_meta. Zero means that no loader service was contacted at all.
  std::size_t meta_requests() {
    std::size_t n = 0;
    for (const auto &r : services.requests()) {
      n += r.path.find("_meta/") != std::string::npos;
    }
    return n;
  }
  fs::path profiles() const { return data_root() / "profiles"; }

  // The cache stamps rows with the real time; ages are counted from there.
  // Every list is fetched again: the cache forgets its copies.
  void forget_cache() {
    // Needed when a test changes the answer at an address it has already fetched: within the hour
    // the cached body would be used and the new route never asked.
    store_->with_db([](store::Connection &c) { c.exec("DELETE FROM manifest_cache"); });
  }

  // Starts at the present because cached rows carry real timestamps. From any other starting
  // point, a row just written would seem to have an age it does not have.
  core::ManualClock clock_{std::chrono::system_clock::now()};
  std::shared_ptr<store::Store> store_;
  install::testing::FixtureVersion fixture{services.base_url(), temp()};
};

// The list puts an unstable build first and two stable ones after it. 0.15.11 must win, so neither
// the first entry nor the last stable one would pass.
TEST_F(LoaderProfileTest, TheFirstStableBuildIsChosenStoredAndMergedOverTheGame) {
  serve_list("fabric", R"([{"loader":{"version":"0.16.0-beta.1","stable":false}},)"
                       R"({"loader":{"version":"0.15.11","stable":true}},)"
                       R"({"loader":{"version":"0.15.10","stable":true}}])");
  const std::string body = serve_profile("fabric", "0.15.11");
  Spec spec{std::nullopt, "t-1.0", "fabric", std::nullopt};
  Version merged = loader::resolve_spec_version_json(store(), spec);

  // The file name is kind, game and loader version joined by dashes. Comparing with the served
  // text, indented by one space, would expose a copy written from the parsed JSON instead of the
  // received bytes.
  EXPECT_EQ(test::read_file(profiles() / "fabric-t-1.0-0.15.11.json"), body);
  EXPECT_EQ(requests_to(profile_path("fabric", "t-1.0", "0.15.11")), 1u);
  // The parent is cleared because its content is already merged in. A value left here would make
  // the result look like a version that still needs its parent.
  EXPECT_FALSE(merged.inheritsFrom);
  EXPECT_EQ(merged.id, "fabric-loader-0.15.11-t-1.0");
  EXPECT_EQ(merged.mainClass, "net.fabric.Knot");
  EXPECT_EQ(merged.assets, "t-1"); // the game's own fields stay
  // The size is asserted before the front is read. The one library of the profile is added to all
  // of the game's and stands ahead of them.
  ASSERT_EQ(merged.libraries.size(), vanilla().libraries.size() + 1);
  EXPECT_EQ(merged.libraries.front().name, "net.fabric:fabric-loader:0.15.11");
  EXPECT_EQ(merged.libraries.front().url, "https://maven.example/");
  // The spec itself names no loader version afterwards either.
  EXPECT_EQ(spec.loader_version, std::nullopt);

  // Within the hour the list comes from the cache and the profile from disk.
  EXPECT_EQ(loader::resolve_spec_version_json(store(), spec), merged);
  // Both counts are still one after the second resolve, which shows that it repeated neither the
  // list request nor the profile request.
  EXPECT_EQ(requests_to(list_path("fabric", "t-1.0")), 1u);
  EXPECT_EQ(requests_to(profile_path("fabric", "t-1.0", "0.15.11")), 1u);
}

TEST_F(LoaderProfileTest, AStoredProfileIsReadAsItIsWithoutAnyRequest) {
  // A downloaded profile with this parent would be refused. On disk it is accepted and merged over
  // t-1.0 all the same, because the parent check applies to downloads and not to stored copies.
  Json edited = profile("quilt", "0.26.0", "another-game");
  // A main class that no service offers, so finding it in the result proves that the file was the
  // source.
  edited["mainClass"] = "edited.Main";
  test::write_file(profiles() / "quilt-t-1.0-0.26.0.json", edited.dump());
  Spec spec{std::nullopt, "t-1.0", "quilt", "0.26.0"};
  Version merged = loader::resolve_spec_version_json(store(), spec);
  EXPECT_EQ(merged.mainClass, "edited.Main");
  EXPECT_FALSE(merged.inheritsFrom);
  // The spec names its loader version, so the list is not needed either.
  EXPECT_EQ(meta_requests(), 0u);

  // Offline as well: nothing of the loader is asked for.
  services.stop();
  EXPECT_EQ(loader::resolve_spec_version_json(store(), spec).mainClass, "edited.Main");

  // A damaged copy keeps failing; it is never replaced.
  test::write_file(profiles() / "quilt-t-1.0-0.26.0.json", "{\"id\":");
  // The damaged text has six characters and ends where a value should start, hence column 6. With
  // the services stopped, the message also shows that no new download was tried.
  EXPECT_EQ(failure_of([&] { loader::resolve_spec_version_json(store(), spec); }),
            "parsing version JSON: EOF while parsing a value at line 1 column 6");
  EXPECT_EQ(test::read_file(profiles() / "quilt-t-1.0-0.26.0.json"), "{\"id\":");
}

// Covers the choice of a build when the spec names none: the first stable entry, or else the first
// entry. An empty list and a version text unfit for a path are errors.
TEST_F(LoaderProfileTest, TheDefaultBuildFollowsTheList) {
  struct Case {
    std::string list;
    std::string outcome; // the chosen build, or the error
  };
  // In the first case no entry is stable, a missing flag counting as false, so the first one is
  // taken. In the array form a record is its fields in order: [["0.3",false]] is an entry whose
  // loader is 0.3 and unstable, so 0.2 is chosen.
  const Case cases[] = {
      {R"([{"loader":{"version":"0.2-beta"}},{"loader":{"version":"0.1-beta","stable":false}}])",
       "0.2-beta"},
      {R"([[["0.3",false]],[["0.2",true]]])", "0.2"}, // the array form of both records
      {"[]", "no loader versions offered"},
      {R"([{"loader":{"version":"../up","stable":true}}])",
       "the version text \"../up\" cannot name a file or an address"},
  };
  for (const auto &c : cases) {
    services.clear_routes();
    fixture.serve(services);
    serve_list("fabric", c.list);
    // One body serves both builds and its id names neither. Which build was chosen is read from
    // the name of the stored file, not from the merged version.
    const std::string served = profile("fabric", "x", "t-1.0").dump();
    services.get(profile_path("fabric", "t-1.0", "0.2-beta"), test::Answer::json(served));
    services.get(profile_path("fabric", "t-1.0", "0.2"), test::Answer::json(served));
    forget_cache();
    Spec spec{std::nullopt, "t-1.0", "fabric", std::nullopt};
    std::string outcome;
    try {
      loader::resolve_spec_version_json(store(), spec);
      // Each successful case leaves one file here, whose name is the outcome. The directory is
      // removed afterwards so that the next case cannot pick up this one's file.
      for (const auto &entry : fs::directory_iterator(profiles())) {
        outcome = entry.path().filename().string();
      }
      fs::remove_all(profiles());
    } catch (const std::exception &e) {
      outcome = error_text(e);
    }
    // Error texts contain spaces and build names do not, which is enough to tell them apart. "0.2"
    // then becomes "fabric-t-1.0-0.2.json", while an error is compared as it stands.
    const bool chose = c.outcome.find(' ') == std::string::npos;
    EXPECT_EQ(outcome, chose ? "fabric-t-1.0-" + c.outcome + ".json" : c.outcome) << c.list;
  }
  // The refused text never reached an address.
  for (const auto &r : services.requests()) {
    // The request log is kept when routes are cleared, so this covers the requests of all the
    // cases.
    EXPECT_EQ(r.target.find(".."), std::string::npos) << r.target;
  }
}

TEST_F(LoaderProfileTest, AProfileForAnotherGameIsNeitherStoredNorUsed) {
  struct Case {
    std::string kind;
    std::optional<std::string> parent;
    std::string error;
  };
  // A parent must be present and equal to the game character for character: "T-1.0" fails for its
  // capital letter alone.
  const Case cases[] = {
      {"quilt", "1.20", "quilt profile for t-1.0 inherits from 1.20, not t-1.0"},
      {"fabric", std::nullopt, "fabric profile for t-1.0 inherits from nothing, not t-1.0"},
      {"fabric", "T-1.0", "fabric profile for t-1.0 inherits from T-1.0, not t-1.0"},
  };
  for (const auto &c : cases) {
    serve_profile(c.kind, "9.9", c.parent);
    Spec spec{std::nullopt, "t-1.0", c.kind, "9.9"};
    EXPECT_EQ(failure_of([&] { loader::resolve_spec_version_json(store(), spec); }), c.error);
    // The directory itself must be missing, so the parent is checked before anything is written.
    EXPECT_FALSE(fs::exists(profiles())) << c.kind;
    services.clear_routes();
    fixture.serve(services);
  }
  // Not a version file at all: the reader's message under the context.
  services.get(profile_path("fabric", "t-1.0", "9.9"), test::Answer::json("[1]"));
  Spec spec{std::nullopt, "t-1.0", "fabric", "9.9"};
  // A version may also be read from an array, its fields in order. The 1 stands where the first
  // field, a string, belongs, and it is the second character of "[1]".
  EXPECT_EQ(failure_of([&] { loader::resolve_spec_version_json(store(), spec); }),
            "parsing version JSON: invalid type: integer `1`, expected a string at line 1 "
            "column 2");
  EXPECT_FALSE(fs::exists(profiles()));
}

// Checks both forms of one failure: the nested message, from the outer context down to the HTTP
// status, and the structured entry made from the same exception.
TEST_F(LoaderProfileTest, AProfileThatNoSourceGivesNamesItsAddress) {
  const std::string url = services.url(profile_path("quilt", "t-1.0", "0.1"));
  services.get(profile_path("quilt", "t-1.0", "0.1"), test::Answer::status_only(404));
  Spec spec{std::nullopt, "t-1.0", "quilt", "0.1"};
  try {
    loader::resolve_spec_version_json(store(), spec);
    ADD_FAILURE() << "resolved";
  } catch (...) {
    // Catching everything and passing on the current exception lets error_text and failure_json
    // work from the very same object, with its nested causes intact.
    EXPECT_EQ(error_text(std::current_exception()),
              "fetching " + url + " through the mirror: quilt 0.1 is not a loader version for " +
                  "Minecraft t-1.0: no configured or origin source answered for " + url +
                  " (tried: " + url + ": HTTP 404 Not Found)");
    // The page names the loader version, not a gone page to refresh.
    const Json failure = failure_json(std::current_exception());
    EXPECT_EQ(failure["id"], "loader_version_unknown") << failure.dump();
    EXPECT_EQ(failure["params"],
              (Json{{"loader", "quilt"}, {"version", "0.1"}, {"game", "t-1.0"}}));
    EXPECT_EQ(failure["status"], 404) << failure.dump();
  }
  EXPECT_FALSE(fs::exists(profiles()));
}

TEST_F(LoaderProfileTest, VersionTextsThatWouldLeaveTheirFileOrAddressAreRefused) {
  // These would climb out of the directory, name no file, add a path level, or start a query, a
  // fragment or an escape within an address. The empty text is refused too.
  for (std::string text : {"..", ".", "a/b", "a\\b", "", "x?y", "x#y", "x%2Fy"}) {
    Spec spec{std::nullopt, "t-1.0", "fabric", text};
    EXPECT_EQ(failure_of([&] { resolve_profile_version(store(), spec, vanilla()); }),
              "the version text \"" + text + "\" cannot name a file or an address");
  }
  // The game version becomes part of the same file name and address, so it is held to the same
  // rule as the loader version.
  Spec game{std::nullopt, "../t-1.0", "quilt", "0.1"};
  EXPECT_EQ(failure_of([&] { resolve_profile_version(store(), game, vanilla()); }),
            "the version text \"../t-1.0\" cannot name a file or an address");
  // No request and no directory: the refusal comes before the texts are used for either.
  EXPECT_EQ(meta_requests(), 0u);
  EXPECT_FALSE(fs::exists(profiles()));
}

// Loader words are matched exactly, so "Fabric" and "QUILT" count as no profile loader, just like
// "vanilla" or no word. The loader version is then ignored.
TEST_F(LoaderProfileTest, OtherLoaderWordsResolveAsThePlainGame) {
  Json child = fixture.version_json();
  // A stored version with a parent tells the two paths apart: the plain path does not merge
  // parents and reports this one as unresolved.
  child["id"] = "t-1.1";
  child["inheritsFrom"] = "t-1.0";
  test::write_file(data_root() / "versions" / "t-1.1.json", child.dump());
  for (std::optional<std::string> loader :
       {std::optional<std::string>(), std::optional<std::string>("Fabric"),
        std::optional<std::string>("vanilla"), std::optional<std::string>("QUILT")}) {
    Spec spec{std::nullopt, "t-1.1", loader, "0.15.11"};
    EXPECT_EQ(failure_of([&] { loader::resolve_spec_version_json(store(), spec); }),
              "unresolved parent t-1.0")
        << loader.value_or("none");
    Spec plain{std::nullopt, "t-1.0", loader, "0.15.11"};
    EXPECT_EQ(loader::resolve_spec_version_json(store(), plain), vanilla());
  }
  EXPECT_EQ(meta_requests(), 0u);
}

// ------------------------------------------------------------ metadata lists

class LoaderMetadataTest : public LoaderProfileTest {};

TEST_F(LoaderMetadataTest, LoaderListsReadEveryEntryInTheServicesOrder) {
  struct Case {
    std::string body;
    std::string outcome; // "version:stable ..." or the error
  };
  // Unknown fields are skipped and a missing "stable" reads as false, but null is not accepted for
  // it. Columns count characters up to where reading stopped: in the entry without a version, the
  // inner closing brace is the 26th. One bad entry fails the whole list.
  const Case cases[] = {
      {R"([{"loader":{"version":"0.16.0","separator":".","build":7}}])", "0.16.0:0"},
      {R"( [{"loader":{"version":"b","stable":true},"intermediary":{}},{"loader":["a"]}] )",
       "b:1 a:0"},
      {"[]", ""},
      {R"([{"loader":{"stable":true}}])",
       "parsing the loader list: missing field `version` at line 1 column 26"},
      {R"([{"loader":{"version":"a","stable":null}}])",
       "parsing the loader list: invalid type: null, expected a boolean at line 1 column 39"},
      {R"([{"loader":null}])",
       "parsing the loader list: invalid type: null, expected struct LoaderInfo at line 1 "
       "column 15"},
      {R"([{"loader":{"version":"a","version":"b"}}])",
       "parsing the loader list: duplicate field `version` at line 1 column 35"},
      {R"([[]])",
       "parsing the loader list: invalid length 0, expected struct LoaderEntry with 1 element "
       "at line 1 column 3"},
      {R"([[[]]])",
       "parsing the loader list: invalid length 0, expected struct LoaderInfo with 2 elements "
       "at line 1 column 4"},
      {R"(["0.1"])", "parsing the loader list: invalid type: string \"0.1\", expected struct "
                     "LoaderEntry at line 1 column 6"},
      {R"([] [])", "parsing the loader list: trailing characters at line 1 column 4"},
  };
  for (const auto &c : cases) {
    services.clear_routes();
    services.get("/quilt_meta/versions/loader/1.20.1", test::Answer::json(c.body));
    // All cases use one address, so without this the second case would be answered with the first
    // case's list.
    forget_cache();
    std::string outcome;
    try {
      for (const LoaderEntry &entry : fetch_loader_list(store(), ProfileKind::quilt, "1.20.1")) {
        outcome += (outcome.empty() ? "" : " ") + entry.loader.version + ":" +
                   (entry.loader.stable ? "1" : "0");
      }
    } catch (const std::exception &e) {
      outcome = error_text(e);
    }
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

// Follows one list through its life in the cache: fetched, reused within the hour, asked for again
// once stale, and still used when that request fails.
TEST_F(LoaderMetadataTest, ListsComeThroughTheCacheForAnHour) {
  services.get("/fabric_meta/versions/game",
               test::Answer::json(R"([{"version":"1.21","stable":true},{"version":"1.9"}])"));
  auto versions = [&] {
    std::vector<std::string> out;
    for (const auto &v : fetch_loader_game_versions(store(), ProfileKind::fabric)) {
      out.push_back(v.version);
    }
    return out;
  };
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.21", "1.9"}));
  // One second short of the hour, so the copy still counts as fresh and the request count stays at
  // one.
  clock_.advance(std::chrono::seconds(3599));
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.21", "1.9"}));
  EXPECT_EQ(requests_to("/fabric_meta/versions/game"), 1u);

  // A stale copy stands in when the service is gone.
  clock_.advance(std::chrono::seconds(100));
  services.clear_routes();
  services.get("/fabric_meta/versions/game", test::Answer::status_only(503));
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.21", "1.9"}));
  // The clock now stands at 3699 seconds, past the hour. The second request shows that the service
  // was asked and failed before the old copy was used.
  EXPECT_EQ(requests_to("/fabric_meta/versions/game"), 2u);

  // Without any copy the context names the list.
  services.get("/quilt_meta/versions/game", test::Answer::status_only(500));
  const std::string url = services.url("/quilt_meta/versions/game");
  EXPECT_EQ(failure_of([&] { fetch_loader_game_versions(store(), ProfileKind::quilt); }),
            "listing quilt game versions: no configured or origin source answered for " + url +
                " (tried: " + url + ": HTTP 500 Internal Server Error)");
  services.get("/quilt_meta/versions/loader/1.20.1", test::Answer::status_only(500));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text.
  EXPECT_EQ(failure_of([&] {
              fetch_loader_list(store(), ProfileKind::quilt, "1.20.1");
            }).rfind("listing quilt loaders for 1.20.1: no configured or origin source", 0),
            0u);

  // A plain text where a record belongs fails the whole list.
  services.clear_routes();
  // The earlier request for this list failed and left no copy behind, so this body is really
  // fetched. The bare "1.20" ends at character 26, the column in the message.
  services.get("/quilt_meta/versions/game", test::Answer::json(R"([{"version":"1.21"},"1.20"])"));
  EXPECT_EQ(failure_of([&] { fetch_loader_game_versions(store(), ProfileKind::quilt); }),
            "parsing the game version list: invalid type: string \"1.20\", expected struct "
            "GameVersion at line 1 column 26");
}

} // namespace
} // namespace tolva::loader
