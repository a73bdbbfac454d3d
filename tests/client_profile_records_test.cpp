// The wire records of a server's client profile and client content: strict
// reads with the reader's exact texts, and writes that carry every key.
#include "client_content/records.hpp"
#include "client_profile/records.hpp"
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva::client_profile {
namespace {

using client_content::ApplyFile;
using client_content::ClientContent;

// Gives four of the profile's fifteen keys, so the values seen in the other eleven fields come
// from the reader's defaults.
const char *const minimal_profile =
    R"({"id":7,"gameVersion":"1.20.1","loader":"fabric","revision":"r1"})";

// One file entry with nine keys. The extra text goes in just before the closing brace, so it must
// begin with a comma to keep the JSON valid.
std::string file_json(const std::string &extra = "") {
  return R"({"id":1,"kind":"mod","source":"modrinth","targetPath":"mods/a.jar",)"
         R"("displayName":"A","url":"https://x/a.jar","sha1":"ab","size":3,)"
         R"("syncPolicy":"overwrite")" +
         extra + "}";
}

// Uses message(), which leaves out the line and column that what() adds for text input, so the
// rows below need not track positions. Only ReadError is caught; another exception would fail the
// test.
std::string read_error(std::string_view body) {
  try {
    read_client_profile(body);
  } catch (const json::ReadError &error) {
    return error.message();
  }
  return "read";
}

TEST(ClientProfileRecords, MinimalProfileTakesDefaultsAndWritesAllKeys) {
  const ClientProfile profile = read_client_profile(minimal_profile);
  EXPECT_EQ(profile.id, 7);
  EXPECT_TRUE(profile.enabled);
  EXPECT_EQ(profile.isolationMode, "dedicated");
  EXPECT_FALSE(profile.strictMods);
  EXPECT_TRUE(profile.jvmArgs.empty());
  EXPECT_TRUE(profile.files.empty());
  // The dump is compared as one string, so the order of the keys is fixed too. Unset optionals are
  // written as null and empty lists as [], not left out.
  EXPECT_EQ(json::to_json(profile).dump(),
            R"({"id":7,"enabled":true,"isolationMode":"dedicated","instanceName":null,)"
            R"("iconUrl":null,"gameVersion":"1.20.1","loader":"fabric","loaderVersion":null,)"
            R"("minMemoryMb":null,"recommendedMemoryMb":null,"jvmArgs":[],"strictMods":false,)"
            R"("revision":"r1","files":[],"updatedAt":null})");
}

TEST(ClientProfileRecords, FaultsFailWithTheReaderTexts) {
  // Left open on purpose: each row adds its own keys and the closing brace.
  const std::string head = R"({"id":7,"gameVersion":"1","loader":"fabric","revision":"r")";
  struct Row {
    std::string body;
    std::string message;
  };
  // A null is refused for enabled and files even though both may be absent. 4294967296 is 2^32,
  // one past the largest u32. The replace calls swap all 8 characters of "size":3 or the 10 of
  // targetPath. 10.0 and 1e3 are whole numbers but still floating point tokens, so u64 refuses
  // them. TargetPath counts as an unknown key, which leaves the real one missing. The two-element
  // array is reported as length 3, so that number is not the count of elements present.
  const Row rows[] = {
      {head + R"(,"enabled":null})", "invalid type: null, expected a boolean"},
      {head + R"(,"files":null})", "invalid type: null, expected a sequence"},
      {R"({"id":7,"gameVersion":"1","loader":"fabric","revision":5})",
       "invalid type: integer `5`, expected a string"},
      {head + R"(,"minMemoryMb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {head + R"(,"minMemoryMb":-1})", "invalid value: integer `-1`, expected u32"},
      {head + R"(,"files":[)" +
           file_json().replace(file_json().find("\"size\":3"), 8, "\"size\":-1") + "]}",
       "invalid value: integer `-1`, expected u64"},
      {head + R"(,"files":[)" +
           file_json().replace(file_json().find("\"size\":3"), 8, "\"size\":10.0") + "]}",
       "invalid type: floating point `10.0`, expected u64"},
      {head + R"(,"files":[)" +
           file_json().replace(file_json().find("\"size\":3"), 8, "\"size\":1e3") + "]}",
       "invalid type: floating point `1000.0`, expected u64"},
      {head + R"(,"files":[)" +
           file_json().replace(file_json().find("targetPath"), 10, "TargetPath") + "]}",
       "missing field `targetPath`"},
      {head + R"(,"revision":"r"})", "duplicate field `revision`"},
      {R"({"gameVersion":"1","loader":"fabric","revision":"r"})", "missing field `id`"},
      {"[7,true]", "invalid length 3, expected struct ClientProfile with 15 elements"},
      {"5", "invalid type: integer `5`, expected struct ClientProfile"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(read_error(row.body), row.message) << row.body;
  }
}

TEST(ClientProfileRecords, FileDefaultsAndUnknownKeys) {
  // The unknown key holds nested lists, objects and a null and stands before files, so the reader
  // must skip the whole value and then pick up the next key correctly.
  const ClientProfile profile = read_client_profile(
      std::string(
          R"({"id":7,"gameVersion":"1","loader":"fabric","revision":"r","extra":{"a":[1,{"b":null}]},"files":[)") +
      file_json() + "]}");
  ASSERT_EQ(profile.files.size(), 1u);
  EXPECT_TRUE(profile.files[0].required);
  EXPECT_FALSE(profile.files[0].modrinthProjectId);
  const Json written = json::to_json(profile)["files"][0];
  EXPECT_EQ(written["required"], true);
  EXPECT_EQ(written["modrinthProjectId"], nullptr);
  // Nine keys were read and twelve are written: defaults and unset optionals appear as well.
  EXPECT_EQ(written.size(), 12u);
}

TEST(ClientProfileRecords, EnvelopeWithAndWithoutProfile) {
  // A null profile and an absent one both leave the optional empty; neither is an error.
  EXPECT_FALSE(read_client_profile_envelope(R"({"profile":null})").profile);
  EXPECT_FALSE(read_client_profile_envelope("{}").profile);
  EXPECT_TRUE(
      read_client_profile_envelope(std::string(R"({"profile":)") + minimal_profile + "}").profile);
  try {
    read_client_profile_envelope(R"({"profile":{"gameVersion":"1","loader":"x","revision":"r"}})");
    ADD_FAILURE() << "read";
  } catch (const json::ReadError &error) {
    EXPECT_EQ(error.message(), "missing field `id`");
    // This input was read from text, so what() is the message plus a position.
    EXPECT_NE(std::string(error.what()).find(" at line 1 column "), std::string::npos);
  }
}

TEST(ClientProfileRecords, ArgumentReadsCarryNoPosition) {
  try {
    // The value is already parsed, so there is no text position to report and what() is the bare
    // message. The string "7" is not converted to a number.
    client_profile_from_json(Json::parse(R"({"id":"7"})"));
    ADD_FAILURE() << "read";
  } catch (const json::ReadError &error) {
    EXPECT_STREQ(error.what(), "invalid type: string \"7\", expected i64");
  }
}

TEST(ClientContentRecords, EmptyObjectIsTheEmptyContent) {
  const ClientContent content = client_content::read_client_content("{}");
  EXPECT_EQ(content, client_content::empty_client_content());
  EXPECT_EQ(json::to_json(content).dump(),
            R"({"revision":"none","status":"none","loader":null,"files":[],"gaps":[]})");
}

TEST(ClientContentRecords, FilesAreReadWholeOrNotAtAll) {
  const std::string good = R"({"projectId":"p","versionId":"v","filename":"a.jar","sha1":"ab",)"
                           R"("size":3,"url":"https://cdn/a.jar","loader":"fabric","kind":"mod"})";
  const std::string no_url = R"({"projectId":"p","versionId":"v","filename":"a.jar","sha1":"ab",)"
                             R"("size":3,"loader":"fabric","kind":"mod"})";
  try {
    // The valid entry comes first, yet the read throws instead of returning a list of one.
    client_content::read_client_content(R"({"files":[)" + good + "," + no_url + "]}");
    ADD_FAILURE() << "read";
  } catch (const json::ReadError &error) {
    EXPECT_EQ(error.message(), "missing field `url`");
  }
  const auto files = client_content::apply_files_from_json(Json::parse("[" + good + "]"));
  ASSERT_EQ(files.size(), 1u);
  // The entry also carries loader and kind, which ApplyFile has no member for; they are ignored.
  EXPECT_EQ(files[0], (ApplyFile{"p", "v", "a.jar", "ab", 3, "https://cdn/a.jar"}));
  try {
    client_content::apply_files_from_json(Json::parse(R"([["p","v"]])"));
    ADD_FAILURE() << "read";
  } catch (const json::ReadError &error) {
    EXPECT_STREQ(error.what(), "invalid length 2, expected struct ApplyFile with 6 elements");
  }
}

} // namespace
} // namespace tolva::client_profile
