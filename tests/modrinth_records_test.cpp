// The catalogue's records: each reader's texts for missing, repeated and
// mistyped keys, the array form, and the exact written form.
#include "core/record.hpp"
#include "modrinth/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolva::modrinth {
namespace {

// The reader's message without its position, or "ok" and the written form.
template <typename T> std::string round_trip(const std::string &text) {
  try {
    return "ok " + json::write(json::read<T>(text));
  } catch (const json::ReadError &error) {
    return error.message();
  }
}

struct Row {
  const char *input;
  std::string expected;
};

using Reader = std::function<std::string(const std::string &)>;

void check_rows(const Reader &reader, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    EXPECT_EQ(reader(row.input), row.expected) << row.input;
  }
}

TEST(ModrinthRecordsTest, VersionReadsLenientlyAndWritesEveryKey) {
  const std::string minimal =
      R"(ok {"id":"v","project_id":"p","name":"","version_number":"","version_type":"",)"
      R"("loaders":[],"game_versions":[],"dependencies":[],"files":[],"date_published":null,)"
      R"("changelog":null,"featured":false,"status":"","environment":"","offline":false,)"
      R"("content_kind":null})";
  check_rows(
      round_trip<ModrinthVersion>,
      {
          {R"({"id":"v","project_id":"p"})", minimal},
          {R"(["v","p"])", minimal},
          {R"({"project_id":"p","id":"v","team":{"a":[1,2]},"downloads":5})", minimal},
          {R"({"changelog":null,"id":"v","project_id":"p"})", minimal},
          {R"({})", "missing field `id`"},
          {R"({"id":"v"})", "missing field `project_id`"},
          {R"(["v"])", "invalid length 1, expected struct Version with 17 elements"},
          {R"({"id":"v","id":"w","project_id":"p"})", "duplicate field `id`"},
          {R"({"id":"v","project_id":"p","content_kind":null,"content_kind":"mod"})",
           "duplicate field `content_kind`"},
          {R"({"id":"v","project_id":"p","name":null})", "invalid type: null, expected a string"},
          {R"({"id":"v","project_id":"p","featured":null})",
           "invalid type: null, expected a boolean"},
          {R"({"id":"v","project_id":"p","loaders":null})",
           "invalid type: null, expected a sequence"},
          {R"({"id":"v","project_id":"p","content_kind":"Shader"})",
           "unknown variant `Shader`, expected one of `mod`, `resourcepack`, `shader`, "
           "`datapack`"},
          {R"(5)", "invalid type: integer `5`, expected struct Version"},
          {R"({"id":"v","project_id":"p","files":[{"url":"u"}]})", "missing field `filename`"},
          {R"({"id":"v","project_id":"p","files":[{"filename":"f"}]})", "missing field `url`"},
          {R"({"id":"v","project_id":"p","files":[{"url":"u","filename":"f","size":-1}]})",
           "invalid value: integer `-1`, expected u64"},
          {R"({"id":"v","project_id":"p","files":[{"url":"u","filename":"f","hashes":null}]})",
           "invalid type: null, expected struct Hashes"},
          {R"({"id":"v","project_id":"p","dependencies":[{"dependency_type":null}]})",
           "invalid type: null, expected a string"},
      });
}

TEST(ModrinthRecordsTest, VersionKeepsTheLaunchersOwnFields) {
  const std::string full =
      R"({"id":"v","project_id":"p","name":"N","version_number":"1.0","version_type":"beta",)"
      R"("loaders":["fabric"],"game_versions":["1.20.1"],"dependencies":[{"project_id":null,)"
      R"("version_id":"x","dependency_type":"required"}],"files":[{"url":"u","filename":"f.jar",)"
      R"("primary":true,"size":null,"hashes":{"sha1":"ab","sha512":null}}],)"
      R"("date_published":"2024","changelog":"c","featured":true,"status":"listed",)"
      R"("environment":"client","offline":true,"content_kind":"shader",)"
      R"("satisfied_dependencies":["dep"]})";
  EXPECT_EQ(round_trip<ModrinthVersion>(full), "ok " + full);
  const auto read = json::read<ModrinthVersion>(full);
  EXPECT_EQ(json::read<ModrinthVersion>(json::write(read)), read);

  // The object form of a kind, and the same from a parsed argument.
  const auto object_kind =
      json::read<ModrinthVersion>(R"({"id":"v","project_id":"p","content_kind":{"shader":null}})");
  EXPECT_EQ(object_kind.content_kind, ContentKind::shader);
  const auto from_value = json::from_json<ModrinthVersion>(Json::parse(full));
  EXPECT_EQ(from_value, read);
  try {
    (void)json::from_json<ModrinthVersion>(Json::parse(
        R"(["v","p","","","",[],[],[],[],null,null,false,"","",false,null,[],"extra"])"));
    ADD_FAILURE() << "an 18-element array was read";
  } catch (const json::ReadError &error) {
    EXPECT_EQ(error.message(), "invalid length 18, expected fewer elements in array");
  }
  // A file or a dependency with nothing but its required keys.
  EXPECT_EQ(round_trip<Dependency>("{}"),
            R"(ok {"project_id":null,"version_id":null,"dependency_type":""})");
  EXPECT_EQ(round_trip<VersionFile>(R"(["u","f"])"),
            R"(ok {"url":"u","filename":"f","primary":false,"size":null,)"
            R"("hashes":{"sha1":null,"sha512":null}})");
}

TEST(ModrinthRecordsTest, ChosenFileAndVersionPreference) {
  auto version = [](std::vector<std::pair<const char *, bool>> files) {
    ModrinthVersion v;
    for (auto [name, primary] : files) {
      v.files.push_back(VersionFile{name, name, primary, std::nullopt, {}});
    }
    return v;
  };
  EXPECT_EQ(chosen_file(version({})), nullptr);
  EXPECT_EQ(chosen_file(version({{"a", false}, {"b", false}}))->url, "a");
  const auto two = version({{"a", false}, {"b", true}, {"c", true}});
  EXPECT_EQ(chosen_file(two)->url, "b");

  auto typed = [](std::vector<const char *> types) {
    std::vector<ModrinthVersion> out;
    for (std::size_t i = 0; i < types.size(); ++i) {
      ModrinthVersion v;
      v.id = std::to_string(i);
      v.version_type = types[i];
      out.push_back(v);
    }
    return out;
  };
  EXPECT_EQ(match_version_type(typed({"beta", "release", "release"}))->id, "1");
  EXPECT_EQ(match_version_type(typed({"alpha", "nightly"}))->id, "0");
  EXPECT_EQ(match_version_type(typed({"Release", "beta"}))->id, "1");
  EXPECT_EQ(match_version_type(typed({"alpha"}))->id, "0");
  EXPECT_EQ(match_version_type({}), nullptr);
  EXPECT_EQ(match_modrinth_version_key("satisfied_dependencies"), 16);
  EXPECT_EQ(match_modrinth_version_key("ID"), 17);
  EXPECT_EQ(match_project_key("gallery"), 19);
  EXPECT_EQ(match_project_key("team"), 20);
}

TEST(ModrinthRecordsTest, ProjectAndGallery) {
  const std::string minimal =
      R"(ok {"id":"i","slug":"","title":"t","icon_url":null,"project_type":"","description":"",)"
      R"("body":"","categories":[],"additional_categories":[],"downloads":0,"followers":0,)"
      R"("game_versions":[],"loaders":[],"client_side":"","server_side":"","issues_url":null,)"
      R"("source_url":null,"wiki_url":null,"discord_url":null,"gallery":[]})";
  check_rows(
      round_trip<Project>,
      {
          {R"({"title":"t","id":"i","license":{"id":"MIT"},"versions":["a"]})", minimal},
          {R"({"id":"i","title":"t","icon_url":null})", minimal},
          {R"(["i","","t"])", minimal},
          {R"(["i",""])", "invalid length 2, expected struct Project with 20 elements"},
          {R"({})", "missing field `id`"},
          {R"({"id":"i","Title":"t"})", "missing field `title`"},
          {R"({"id":"i","title":"t","slug":null})", "invalid type: null, expected a string"},
          {R"({"id":"i","title":"t","downloads":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"id":"i","title":"t","downloads":1.5})",
           "invalid type: floating point `1.5`, expected u64"},
          {R"({"id":"i","title":"t","title":"t"})", "duplicate field `title`"},
          {R"({"id":"i","title":"t","team":{"x":[}})", "expected value"},
      });
  EXPECT_EQ(round_trip<Project>(R"({"id":"i","title":"t","downloads":18446744073709551615})")
                    .find(R"("downloads":18446744073709551615)") != std::string::npos,
            true);
  check_rows(
      round_trip<GalleryImage>,
      {
          {R"({"url":"u"})",
           R"(ok {"url":"u","featured":false,"title":null,"description":null,"ordering":0})"},
          {R"({"url":"u","ordering":-3,"title":"x"})",
           R"(ok {"url":"u","featured":false,"title":"x","description":null,"ordering":-3})"},
          {R"({"url":"u","ordering":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"url":"u","featured":null})", "invalid type: null, expected a boolean"},
          {R"({"featured":true})", "missing field `url`"},
      });
}

TEST(ModrinthRecordsTest, SearchPage) {
  const std::string hit =
      R"({"project_id":"p","slug":"s","title":"t","description":"","categories":[],)"
      R"("project_type":"","downloads":0,"icon_url":null,"author":"","follows":0,)"
      R"("date_modified":null,"client_side":"","server_side":"","display_categories":[]})";
  check_rows(round_trip<SearchResponse>,
             {
                 {R"({"total_hits":3,"hits":[{"title":"t","slug":"s","project_id":"p",)"
                  R"("gallery":["x"],"color":5}],"limit":10})",
                  R"(ok {"hits":[)" + hit + R"(],"offset":0,"limit":10,"total_hits":3})"},
                 {R"({"hits":[]})", R"(ok {"hits":[],"offset":0,"limit":0,"total_hits":0})"},
                 {R"({"hits":[{"project_id":"p","title":"t"}]})", "missing field `slug`"},
                 {R"({"hits":[{"project_id":"p","slug":"s","title":"t","icon_url":null}]})",
                  R"(ok {"hits":[)" + hit + R"(],"offset":0,"limit":0,"total_hits":0})"},
                 {R"({"hits":[{"project_id":"p","slug":"s","title":"t","author":null}]})",
                  "invalid type: null, expected a string"},
                 {R"({"hits":[],"offset":-1})", "invalid value: integer `-1`, expected u32"},
                 {R"({"offset":0})", "missing field `hits`"},
                 {R"([])", "invalid length 0, expected struct SearchResponse with 4 elements"},
                 {R"("x")", R"(invalid type: string "x", expected struct SearchResponse)"},
             });
}

TEST(ModrinthRecordsTest, TagRecords) {
  check_rows(round_trip<Category>,
             {
                 {R"({"name":"magic","project_type":"mod","icon":"<svg/>"})",
                  R"(ok {"name":"magic","project_type":"mod","header":""})"},
                 {R"(["a","mod","categories"])",
                  R"(ok {"name":"a","project_type":"mod","header":"categories"})"},
                 {R"(["a","mod","categories","x"])", "trailing characters"},
                 {R"({})", "missing field `name`"},
                 {R"({"name":"a"})", "missing field `project_type`"},
                 {R"({"name":"a","project_type":"mod","header":null})",
                  "invalid type: null, expected a string"},
                 {R"(["a"])", "invalid length 1, expected struct Category with 3 elements"},
             });
  check_rows(round_trip<Loader>, {
                                     {R"({"name":"iris","icon":""})",
                                      R"(ok {"name":"iris","supported_project_types":[]})"},
                                     {R"({"supported_project_types":[]})", "missing field `name`"},
                                     {R"(7)", "invalid type: integer `7`, expected struct Loader"},
                                 });
  check_rows(
      round_trip<ModrinthGameVersion>,
      {
          {R"({"version":"1.21","major":true})", R"(ok {"version":"1.21","version_type":""})"},
          {R"({"version_type":"release"})", "missing field `version`"},
          {R"([])", "invalid length 0, expected struct GameVersion with 2 elements"},
      });
}

} // namespace
} // namespace tolva::modrinth
