// The OptiFine build list: its order, the derived names and addresses, the
// choice of a build, and the list fetched from the loader mirror.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "loader/optifine/builds.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::loader::optifine {
namespace {

// Gives the text of a thrown std::exception, or "no failure" when the body returns, so a missing
// error fails the comparison with a readable text.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// Makes a 1.20.1 build for the tables. Without a file name one is derived from the type and patch:
// build("I6") gets OptiFine_1.20.1_HD_U_I6.jar. This has to happen before the return, which moves
// both texts away.
Build build(std::string patch, std::string type = "HD_U", std::string filename = "") {
  if (filename.empty()) {
    filename = "OptiFine_1.20.1_" + type + "_" + patch + ".jar";
  }
  return Build{"1.20.1", std::move(patch), std::move(type), std::move(filename)};
}

// Joins the derived name and the file name, as in HD_U_I6/a.jar, so that a failed comparison shows
// which of two builds with the same name ended up where.
std::vector<std::string> names(const std::vector<loader::optifine::Build> &builds) {
  std::vector<std::string> out;
  for (const auto &b : builds) {
    out.push_back(loader::optifine::optifine_build_name(b) + "/" + b.filename);
  }
  return out;
}

// Only the requested build varies; no value means that the caller does not ask for a particular
// one.
const install::Spec spec_for(std::optional<std::string> loader_version) {
  return install::Spec{std::nullopt, "1.20.1", std::string("optifine"), std::move(loader_version)};
}

TEST(OptifineBuildValues, NamesAddressesAndPreviewMarks) {
  test::TempDir dir;
  struct Row {
    Build build;
    std::string name;
    bool preview;
  };
  // A build is a preview when its patch starts with "pre" in lower case or its file name starts
  // with "preview_". Near misses mark the edges: "pr" is too short, "Pre1" has a capital, and
  // "preview" lacks the underscore. The derived name is the type and patch, and the file name has
  // no part in it.
  const std::vector<Row> rows = {
      {build("I6"), "HD_U_I6", false},
      {build("pre1"), "HD_U_pre1", true},
      {build("I6", "HD_U", "preview_OptiFine_1.20.1_HD_U_I6.jar"), "HD_U_I6", true},
      {build("pr"), "HD_U_pr", false},
      {build("Pre1"), "HD_U_Pre1", false},
      {build("I7", "HD_U", "preview_"), "HD_U_I7", true},
      {build("I7", "HD_U", "preview"), "HD_U_I7", false},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(loader::optifine::optifine_build_name(row.build), row.name) << row.build.filename;
    EXPECT_EQ(loader::optifine::is_preview_build(row.build), row.preview)
        << row.build.patch << " " << row.build.filename;
  }
  EXPECT_EQ(loader::optifine::optifine_coordinate(build("I6")), "optifine:OptiFine:1.20.1_HD_U_I6");
}

TEST(OptifineBuildOrder, ReleasesFirstThenDescendingPatchKeepingTies) {
  struct Row {
    std::vector<loader::optifine::Build> list;
    std::vector<std::string> expected;
  };
  // Patches are compared as text and not as numbers. In the last row pre10 comes after pre2
  // because the character 1 sorts below 2.
  const std::vector<Row> rows = {
      // A preview with the highest patch still comes after every release.
      {{build("I5"), build("pre1"), build("I6"), build("J1", "HD_U", "preview_x.jar")},
       {"HD_U_I6/OptiFine_1.20.1_HD_U_I6.jar", "HD_U_I5/OptiFine_1.20.1_HD_U_I5.jar",
        "HD_U_pre1/OptiFine_1.20.1_HD_U_pre1.jar", "HD_U_J1/preview_x.jar"}},
      // Byte order: a prefix comes after the longer text; equal patches keep
      // the mirror's order whatever their type.
      {{build("I6", "HD_U", "a.jar"), build("I6a"), build("I6", "HD_L", "b.jar"), build("H9")},
       {"HD_U_I6a/OptiFine_1.20.1_HD_U_I6a.jar", "HD_U_I6/a.jar", "HD_L_I6/b.jar",
        "HD_U_H9/OptiFine_1.20.1_HD_U_H9.jar"}},
      // Only previews: the highest patch first.
      {{build("pre2"), build("pre10"), build("pre3")},
       {"HD_U_pre3/OptiFine_1.20.1_HD_U_pre3.jar", "HD_U_pre2/OptiFine_1.20.1_HD_U_pre2.jar",
        "HD_U_pre10/OptiFine_1.20.1_HD_U_pre10.jar"}},
  };
  for (const auto &row : rows) {
    // The sort works in place and the rows are constant, so it is given a copy.
    std::vector<Build> sorted = row.list;
    loader::optifine::sort_optifine_builds(sorted);
    EXPECT_EQ(names(sorted), row.expected);
  }
}

TEST(OptifineBuildList, ReadsObjectsAndArraysAndNamesTheGameOnFailure) {
  // One list may mix both forms. The array form gives the game version, patch, type and file name
  // in that order, and the unknown key "forge" in the object is ignored. The parser also sorts: I6
  // is listed second but comes out first.
  auto builds = loader::optifine::parse_optifine_builds(
      R"([{"mcversion":"1.20.1","patch":"I5","type":"HD_U","filename":"a.jar","forge":"x"},)"
      R"(["1.20.1","I6","HD_U","b.jar"]])",
      "1.20.1");
  EXPECT_EQ(names(builds), (std::vector<std::string>{"HD_U_I6/b.jar", "HD_U_I5/a.jar"}));

  struct Row {
    std::string body;
    std::string message;
  };
  // The expected messages are openings, not whole texts. The first row stops after the common
  // prefix and leaves the detail open; the others go on to the field at fault. A repeated field is
  // an error and does not overwrite the earlier value.
  const std::vector<Row> rows = {
      {R"({"builds":[]})", "parsing the OptiFine build list for 1.20.1: "},
      {R"([{"mcversion":"1.20.1","patch":"I5","type":"HD_U"}])",
       "parsing the OptiFine build list for 1.20.1: missing field `filename`"},
      {R"([{"mcversion":"1.20.1","patch":"I5","patch":"I6","type":"HD_U","filename":"a"}])",
       "parsing the OptiFine build list for 1.20.1: duplicate field `patch`"},
  };
  for (const auto &row : rows) {
    std::string text = failure_of([&] { parse_optifine_builds(row.body, "1.20.1"); });
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the text begins with the message.
    EXPECT_EQ(text.rfind(row.message, 0), 0u) << row.body << " gave " << text;
  }
}

TEST(OptifineBuildChoice, ExactNameOrTheFirstBuild) {
  // The choice relies on a list that is already sorted: with no request it takes the first
  // element. The two I6 builds differ by type, so a request has to give the full name to reach the
  // second.
  const std::vector<loader::optifine::Build> sorted = {build("I6"), build("I6", "HD_L"),
                                                       build("I5")};
  EXPECT_EQ(loader::optifine::choose_optifine_build(sorted, spec_for(std::nullopt)), build("I6"));
  EXPECT_EQ(loader::optifine::choose_optifine_build(sorted, spec_for("HD_L_I6")),
            build("I6", "HD_L"));
  EXPECT_EQ(loader::optifine::choose_optifine_build(sorted, spec_for("HD_U_I5")), build("I5"));

  struct Row {
    std::vector<Build> list;
    std::optional<std::string> requested;
    std::string message;
  };
  // A requested name has to match exactly. Another letter case, a leading game version and a mere
  // prefix such as HD_U_I are all refused, with no fallback to the first build. An empty list
  // gives the same message when a build was named and a different one when none was.
  const std::vector<Row> rows = {
      {sorted, "hd_u_i6", "OptiFine hd_u_i6 is not published for 1.20.1"},
      {sorted, "1.20.1_HD_U_I6", "OptiFine 1.20.1_HD_U_I6 is not published for 1.20.1"},
      {sorted, "HD_U_I", "OptiFine HD_U_I is not published for 1.20.1"},
      {{}, "HD_U_I6", "OptiFine HD_U_I6 is not published for 1.20.1"},
      {{}, std::nullopt, "no OptiFine builds for 1.20.1"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(failure_of([&] {
                loader::optifine::choose_optifine_build(row.list, spec_for(row.requested));
              }),
              row.message)
        << row.requested.value_or("(none)");
  }
}

class OptifineBuildFetch : public test::ServicesTest {
protected:
  // The settings are applied before the store is opened and handed to the launcher. With no
  // mirrors configured, requests go to the origin, here the fake server.
  OptifineBuildFetch() {
    configure(Json{{"mirror_bases", Json::array()}, {"timeouts_ms", {{"fetch_attempt", 5000}}}});
    launcher = app::make_launcher(store::open_store(data_root(), {}));
  }
  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(OptifineBuildFetch, TheListComesFromTheMirrorAndIsCachedForAnHour) {
  // The address is built from the game version and the build's file name and needs no request, so
  // it is checked before any route exists.
  EXPECT_EQ(loader::optifine::optifine_jar_url(build("I6")),
            services.base_url() +
                "/loader_mirror/maven/com/optifine/1.20.1/OptiFine_1.20.1_HD_U_I6.jar");
  services.get("/loader_mirror/optifine/1.20.1",
               test::Answer::json(R"([["1.20.1","I5","HD_U","a.jar"],)"
                                  R"(["1.20.1","pre1","HD_U","c.jar"],)"
                                  R"(["1.20.1","I6","HD_U","b.jar"]])"));
  // The served order is I5, pre1, I6. The fetched list is already sorted, with the release I6
  // first and the preview last.
  auto first = loader::optifine::fetch_optifine_builds(*launcher->store, "1.20.1");
  EXPECT_EQ(names(first),
            (std::vector<std::string>{"HD_U_I6/b.jar", "HD_U_I5/a.jar", "HD_U_pre1/c.jar"}));
  // Answered from the cached copy: the result is the same, and the count below stays at one
  // request.
  auto again = fetch_optifine_builds(*launcher->store, "1.20.1");
  EXPECT_EQ(again, first);
  EXPECT_EQ(services.requests_to("/loader_mirror/optifine/1.20.1").size(), 1u);
}

TEST_F(OptifineBuildFetch, AnUnansweredListNamesTheGame) {
  services.get("/loader_mirror/optifine/1.20.1", test::Answer::status_only(500));
  std::string text =
      failure_of([&] { loader::optifine::fetch_optifine_builds(*launcher->store, "1.20.1"); });
  // Compares the opening of the text up to the list's address. What was tried and how it failed
  // comes after that and is left out of the check.
  EXPECT_EQ(text.rfind("listing OptiFine builds for 1.20.1: no configured or origin source "
                       "answered for " +
                           services.base_url() + "/loader_mirror/optifine/1.20.1",
                       0),
            0u)
      << text;
}

} // namespace
} // namespace tolva::loader::optifine
