// Forge, NeoForge and OptiFine build lists from the fake loader mirror, the
// installer addresses and the game version of a NeoForge release.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "loader/lists.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::loader {
namespace {

using Texts = std::vector<std::string>;

// Runs the body and turns a thrown std::exception into its error text. A body that returns
// normally gives "no failure", so a call that was expected to throw shows up as a plain text
// mismatch in the comparison. Anything thrown that is not a std::exception passes through.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

class LoaderListsTest : public test::ServicesTest {
protected:
  // The settings are put in place before the store opens. The mirror list is left empty, so the
  // origin is the one source a fetch tries, which is why the failure text further down names a
  // single address.
  LoaderListsTest() {
    configure(Json{{"mirror_bases", Json::array()}, {"timeouts_ms", {{"fetch_attempt", 5000}}}});
    store_ = store::open_store(data_root(), {});
    // The store keeps a plain pointer to the clock. clock_ is declared before store_ and so is
    // destroyed after the fixture has let go of the store; swapping the two members would break
    // that order.
    store_->fetch.clock = &clock_;
  }
  store::Store &store() { return *store_; }
  // Paths are given relative to the loader mirror; this and requests_to add the same prefix, so a
  // test can use one text for both.
  void serve(const std::string &path, const std::string &body) {
    services.get("/loader_mirror" + path, test::Answer::json(body));
  }
  std::size_t requests_to(const std::string &path) {
    return services.requests_to("/loader_mirror" + path).size();
  }

  // The cache stamps rows with the real time; ages are counted from there.
  // Every list is fetched again: the cache forgets its copies.
  void forget_cache() {
    store_->with_db([](store::Connection &c) { c.exec("DELETE FROM manifest_cache"); });
  }

  core::ManualClock clock_{std::chrono::system_clock::now()};
  std::shared_ptr<store::Store> store_;
};

// The smallest file entry that makes a Forge build installable in these lists: a jar of the
// installer category that carries a hash. The tests splice it into larger JSON texts.
const std::string installer = R"({"format":"jar","category":"installer","hash":"ab12"})";

TEST_F(LoaderListsTest, ForgeBuildsOfferingAnInstallerComeNewestFirst) {
  serve("/forge/minecraft/1.20.1",
        "[" + std::string(R"({"version":"47.0.1"},)") +              // no files
            R"({"version":"47.1.0","files":[)" + installer + "]}," + // offered
            R"({"version":"47.1.1","files":[{"format":"jar","category":"installer"},)" + installer +
            "]}," +                                   // the first installer entry has no hash
            R"({"version":"47.1.2","files":null},)" + // unreadable
            R"({"version":47},"text",)" +             // unreadable
            R"({"version":"47.2.0","branch":null,"mcversion":"1.20.1","files":[)" +
            R"({"format":"zip","category":"installer","hash":"00"},)" + installer + "]}," +
            R"(["47.3.0","b",[["jar","installer","cd"]]])" + // the array form
            "]");
  // The mirror lists old builds first and the result runs the other way. 47.1.1 drops out although
  // its second installer entry has a hash, because the first one decides. 47.2.0 stays, since a
  // zip does not count as the installer and the jar after it does. Unreadable elements are skipped
  // without spoiling the rest.
  EXPECT_EQ(fetch_loader_builds(store(), "1.20.1", false), (Texts{"47.3.0", "47.2.0", "47.1.0"}));

  // The record of one build, from the same cached list, read strictly.
  std::string strict = "1.20.1";
  services.clear_routes();
  serve(
      "/forge/minecraft/1.20.1",
      "[" +
          std::string(R"({"version":"47.1.1","files":[{"format":"jar","category":"installer"},)") +
          installer + "]}," + R"({"version":"47.2.0","branch":"x","files":[)" + installer +
          R"(]},{"version":"47.2.0","branch":"second","files":[)" + installer + "]}]");
  // Without this the next call would be answered from the list fetched above, where 47.2.0 has a
  // null branch, and the new body would never be requested.
  forget_cache();
  // Two records carry the version 47.2.0; the first in the mirror's order is taken, so the branch
  // is "x" and not "second".
  auto found = fetch_forge_builds(store(), strict, "47.2.0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->branch, "x");
  ASSERT_EQ(found->files.size(), 1u);
  EXPECT_EQ(found->files[0].hash, "ab12");
  // The version is listed, but its first installer entry has no hash, so there is no record to
  // return. The next check shows that a version has to match whole: 47.2 does not find 47.2.0.
  EXPECT_FALSE(fetch_forge_builds(store(), strict, "47.1.1"));
  EXPECT_FALSE(fetch_forge_builds(store(), strict, "47.2"));
  // The request log outlives clear_routes, so it counts from the start of the test. One request
  // came from the first list and one from the lookup of 47.2.0; the two lookups after it used the
  // cached answer.
  EXPECT_EQ(requests_to("/forge/minecraft/1.20.1"), 2u); // once before the cache was emptied

  services.clear_routes();
  serve("/forge/minecraft/1.20.1", R"([{"version":"47.2.0","files":null}])");
  forget_cache();
  // Looking up one build is strict where listing is lenient. Column 33 is the last letter of null
  // in the served text: the value starts at column 30. The listing below skips the same element
  // and returns an empty list instead of throwing.
  EXPECT_EQ(failure_of([&] { fetch_forge_builds(store(), strict, "47.2.0"); }),
            "parsing the Forge build list for 1.20.1: invalid type: null, expected a sequence at "
            "line 1 column 33");
  EXPECT_EQ(fetch_loader_builds(store(), "1.20.1", false), Texts{});
}

TEST_F(LoaderListsTest, NeoForgeBuildsAreTheirTextVersionsReversed) {
  // An element counts when it is an object whose version is text. The number 20, the object
  // without a version and the bare string are dropped. No installer is asked for here, so the null
  // files of 20.4.81 do no harm, unlike in the Forge list.
  serve("/neoforge/list/1.20.4",
        R"([{"version":"20.4.80-beta"},{"version":20},{"build":"x"},"20.4.1",)"
        R"({"version":"20.4.81","files":null}])");
  EXPECT_EQ(fetch_loader_builds(store(), "1.20.4", true), (Texts{"20.4.81", "20.4.80-beta"}));
}

TEST_F(LoaderListsTest, BuildListFailuresNameTheLoader) {
  struct Case {
    bool neoforge;
    std::optional<std::string> body; // none: the mirror fails
    std::string error;
  };
  // The error texts quote the full address, so the expected texts are built from the address the
  // fake server has in this run.
  const std::string forge_url = services.url("/loader_mirror/forge/minecraft/1.8");
  const std::string neoforge_url = services.url("/loader_mirror/neoforge/list/1.8");
  // A list that does not read is refused before the answer cache keeps it.
  const Case cases[] = {
      {false, R"({"version":"1"})",
       "listing forge builds for 1.8: reading the forge build list from " + forge_url +
           ": not a JSON array"},
      {true, "[",
       "listing neoforge builds for 1.8: reading the neoforge build list from " + neoforge_url +
           ": EOF while parsing a list at line 1 column 1"},
      {true, "[]", ""},
      {false, std::nullopt,
       "listing forge builds for 1.8: no configured or origin source answered for " + forge_url +
           " (tried: " + forge_url + ": HTTP 502 Bad Gateway)"},
  };
  // Each row starts with a single route and an empty cache, so its outcome depends on its own body
  // and not on an answer left by an earlier row.
  for (const auto &c : cases) {
    services.clear_routes();
    const std::string path =
        c.neoforge ? "/loader_mirror/neoforge/list/1.8" : "/loader_mirror/forge/minecraft/1.8";
    services.get(path, c.body ? test::Answer::json(*c.body) : test::Answer::status_only(502));
    forget_cache();
    // Holds either the joined builds or the error text. A row that wrongly succeeds therefore
    // shows what it returned, and the "[]" row expects an empty text because an empty list is not
    // an error.
    std::string outcome;
    try {
      for (const auto &b : fetch_loader_builds(store(), "1.8", c.neoforge)) {
        outcome += b;
      }
    } catch (const std::exception &e) {
      outcome = error_text(e);
    }
    EXPECT_EQ(outcome, c.error) << path;
  }
  // The game version becomes part of the request address, so a text with a path step in it is
  // refused with an error of its own, without the "listing forge builds" prefix.
  EXPECT_EQ(failure_of([&] { fetch_loader_builds(store(), "../1.8", false); }),
            "the version text \"../1.8\" cannot name a file or an address");
}

TEST(ForgeInstallerUrl, FollowsTheLoaderAndTheBuildText) {
  // Both base addresses hold while the scope object lives. The test only builds texts, so it needs
  // no server.
  core::TestConfigScope scope(Json{{"forge_maven_base", "https://f.example"},
                                   {"neoforge_maven_base", "https://n.example"}});
  struct Case {
    bool neoforge;
    std::string game, build;
    std::optional<std::string> branch;
    std::string url;
  };
  // A branch is appended to the version in the directory and in the file name, and an empty branch
  // counts as none. A NeoForge build uses the older artifact name "forge" when its text starts
  // with the game version and a dash: 1.20.1-47.1.3 does, while 1.20.147.1.3 begins with the same
  // characters but lacks the dash.
  const Case cases[] = {
      {false, "1.7.10", "10.13.4.1614", "1.7.10",
       "https://f.example/net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/"
       "forge-1.7.10-10.13.4.1614-1.7.10-installer.jar"},
      {false, "1.20.1", "47.2.0", std::nullopt,
       "https://f.example/net/minecraftforge/forge/1.20.1-47.2.0/"
       "forge-1.20.1-47.2.0-installer.jar"},
      {false, "1.20.1", "47.2.0", "",
       "https://f.example/net/minecraftforge/forge/1.20.1-47.2.0/"
       "forge-1.20.1-47.2.0-installer.jar"},
      {true, "1.20.1", "1.20.1-47.1.3", std::nullopt,
       "https://n.example/releases/net/neoforged/forge/1.20.1-47.1.3/"
       "forge-1.20.1-47.1.3-installer.jar"},
      {true, "1.20.1", "1.20.147.1.3", std::nullopt,
       "https://n.example/releases/net/neoforged/neoforge/1.20.147.1.3/"
       "neoforge-1.20.147.1.3-installer.jar"},
      {true, "1.20.4", "20.4.80-beta", std::nullopt,
       "https://n.example/releases/net/neoforged/neoforge/20.4.80-beta/"
       "neoforge-20.4.80-beta-installer.jar"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(forge_installer_url(c.neoforge, c.game, c.build, c.branch), c.url) << c.build;
  }
  // The build text is checked like the game version, since it too ends up in an address.
  EXPECT_EQ(failure_of([] { forge_installer_url(true, "1.20.4", "../../x", std::nullopt); }),
            "the version text \"../../x\" cannot name a file or an address");
}

TEST(NeoForgeGameVersion, FollowsBothNumberingSchemes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1.20.1-47.1.3", "1.20.1"}, {"20.4.237", "1.20.4"},
      {"20.2.3-beta", "1.20.2"},   {"21.1.77", "1.21.1"},
      {"21.0.5", "1.21"},          {"20.4.0-beta", "1.20.4"},
      {"26.1.0.5", "26.1"},        {"26.1.1.3", "26.1.1"},
      {"26.0.0.1", "26.0"},        {"21.1.77+build.5", "1.21.1"},
      {"21.0", std::nullopt},      {"21..5", std::nullopt},
      {"21.x.5", std::nullopt},    {"", std::nullopt},
      {"1.20.1-", "1.20.1"},       {"0.0.1", "1.0"},
  };
  for (const auto &[version, game] : cases) {
    EXPECT_EQ(neoforge_game_version(version), game) << version;
  }
}

Json build(const std::string &mc, const std::string &patch, const std::string &type,
           const std::string &file) {
  return Json{{"mcversion", mc}, {"patch", patch}, {"type", type}, {"filename", file}};
}

TEST_F(LoaderListsTest, OptiFineReleasesComeFirstByPatchDescending) {
  Json list = Json::array({
      build("1.20.1", "I5", "HD_U", "OptiFine_1.20.1_HD_U_I5.jar"),
      build("1.20.1", "pre2", "HD_U", "OptiFine_1.20.1_HD_U_pre2.jar"),     // preview by patch
      build("1.20.1", "J1", "HD_U", "preview_OptiFine_1.20.1_HD_U_J1.jar"), // by file name
      build("1.20.1", "I6", "HD_U", "OptiFine_1.20.1_HD_U_I6.jar"),
      build("1.20.1", "I6", "HD_L", "OptiFine_1.20.1_HD_L_I6.jar"), // equal key: kept order
      build("1.20.1", "I", "HD_U", "OptiFine_1.20.1_HD_U_I.jar"),   // a prefix sorts after
      build("1.20.1", "J1_pre3", "HD_U", "preview_x.jar"),
  });
  serve("/optifine/1.20.1", list.dump());
  Texts names;
  for (const auto &b : fetch_optifine_builds(store(), "1.20.1")) {
    names.push_back(optifine_build_name(b));
  }
  // The four releases come first, each group by patch in descending byte order. I6 appears twice
  // and keeps the mirror's order, HD_U before HD_L. Among the previews pre2 leads because a
  // lower-case p sorts above J, and J1_pre3 comes before its own prefix J1.
  EXPECT_EQ(names, (Texts{"HD_U_I6", "HD_L_I6", "HD_U_I5", "HD_U_I", "HD_U_pre2", "HD_U_J1_pre3",
                          "HD_U_J1"}));

  services.clear_routes();
  serve("/optifine/1.20.1", R"({"mcversion":"1.20.1"})");
  forget_cache();
  // An answer that is not an array is refused while it is being fetched, so the text starts with
  // "listing" and names the address. The missing field below is found when the list is parsed, and
  // that text starts with "parsing" and gives a position.
  EXPECT_EQ(failure_of([&] { fetch_optifine_builds(store(), "1.20.1"); }),
            "listing OptiFine builds for 1.20.1: reading the OptiFine build list from " +
                services.url("/loader_mirror/optifine/1.20.1") + ": not a JSON array");
  services.clear_routes();
  serve("/optifine/1.20.1", R"([{"mcversion":"1.20.1","patch":"I6","type":"HD_U"}])");
  forget_cache();
  // One incomplete element fails the whole list here, whereas the Forge and NeoForge lists skip
  // it. Column 50 is the closing brace of the object, the point where filename can no longer
  // appear.
  EXPECT_EQ(failure_of([&] { fetch_optifine_builds(store(), "1.20.1"); }),
            "parsing the OptiFine build list for 1.20.1: missing field `filename` at line 1 "
            "column 50");
}

} // namespace
} // namespace tolva::loader
