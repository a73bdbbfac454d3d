/*
 * Pins down the rules for reading a Modrinth pack: how file paths are normalised or refused, which
 * archive names and download URLs are accepted, and how the manifest JSON is parsed. Refusals are
 * thrown, so small helpers turn each outcome into text that can be compared. The expected messages
 * are exact, down to the line and column of a parse error.
 */
#include "modpacks/format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva::modpacks {
namespace {

std::string normalised_or_error(std::string_view path) {
  try {
    return normalize_modpack_path(path);
  } catch (const std::exception &e) {
    return std::string("error: ") + e.what();
  }
}

TEST(ModpackPathRule, NormalisesSafePathsAndRefusesHostileOnes) {
  struct Case {
    std::string path;
    std::string answer;
  };
  // A dot segment is dropped in the middle of a path but refused at its start. Device names are
  // refused with or without an extension: COM1 and lpt9.log fail, while com0.txt and LPT0 pass.
  // The path with a zero byte needs its explicit length of 11, or it would be cut to mods/a; its
  // message stops there because what() is a C string.
  const Case cases[] = {
      {"mods/sodium.jar", "mods/sodium.jar"},
      {"mods//sodium.jar", "mods/sodium.jar"},
      {"mods/./sodium.jar", "mods/sodium.jar"},
      {"mods/sodium.jar/", "mods/sodium.jar"},
      {"config/.hidden", "config/.hidden"},
      {".minecraft/x", ".minecraft/x"},
      {"console.txt", "console.txt"},
      {"com0.txt", "com0.txt"},
      {"LPT0", "LPT0"},
      {"", "error: unsafe modpack path: "},
      {"./mods/a.jar", "error: unsafe modpack path: ./mods/a.jar"},
      {"/etc/passwd", "error: unsafe modpack path: /etc/passwd"},
      {"../a.jar", "error: unsafe modpack path: ../a.jar"},
      {"mods/../../a.jar", "error: unsafe modpack path: mods/../../a.jar"},
      {"mods/..", "error: unsafe modpack path: mods/.."},
      {"mods\\a.jar", "error: unsafe modpack path: mods\\a.jar"},
      {"\\a.jar", "error: unsafe modpack path: \\a.jar"},
      {std::string("mods/a\0.jar", 11), "error: unsafe modpack path: mods/a"},
      {"C:/a.jar", "error: drive-qualified modpack path: C:/a.jar"},
      {"c:", "error: drive-qualified modpack path: c:"},
      {"config/con.txt", "error: unsafe modpack path: config/con.txt"},
      {"Aux", "error: unsafe modpack path: Aux"},
      {"logs/lpt9.log", "error: unsafe modpack path: logs/lpt9.log"},
      {"COM1", "error: unsafe modpack path: COM1"},
      {"saves/world.", "error: unsafe modpack path: saves/world."},
      {"saves/world ", "error: unsafe modpack path: saves/world "},
      {"mods/\xff.jar", "error: modpack path is not UTF-8"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(normalised_or_error(c.path), c.answer) << c.path;
  }
}

TEST(ModpackArchiveName, EndsInMrpackIgnoringCase) {
  EXPECT_TRUE(is_mrpack_name("Pack.MRPACK"));
  EXPECT_TRUE(is_mrpack_name("a.mrpack"));
  // Nothing is needed before the dot, but the dot itself is: the bare word mrpack below is
  // refused.
  EXPECT_TRUE(is_mrpack_name(".mrpack"));
  EXPECT_FALSE(is_mrpack_name("pack.mrpack.zip"));
  EXPECT_FALSE(is_mrpack_name("mrpack"));
}

std::string url_verdict(std::string_view url) {
  try {
    check_download_url("mods/a.jar", url);
  } catch (const std::exception &e) {
    std::string text = e.what();
    try {
      // Does nothing unless the exception wraps another. The inner text is replaced by a fixed
      // marker, so the test shows that a cause is attached without depending on its wording.
      std::rethrow_if_nested(e);
    } catch (const std::exception &cause) {
      text += ": (cause)";
    }
    return text;
  }
  return "ok";
}

TEST(ModpackDownloadUrl, OnlySecureUrlsOnTheFourHosts) {
  struct Case {
    const char *url;
    const char *answer;
  };
  // The whole host is compared, ignoring case and port: an extra label before or after an allowed
  // host is refused. Plain http on an allowed host gets the same message as a foreign host.
  const Case cases[] = {
      {"https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar", "ok"},
      {"https://CDN.Modrinth.com/a.jar", "ok"},
      {"https://github.com/o/r/releases/download/v1/a.jar", "ok"},
      {"https://raw.githubusercontent.com/o/r/main/a.jar", "ok"},
      {"https://gitlab.com/o/r/-/raw/a.jar", "ok"},
      {"https://cdn.modrinth.com:8443/a.jar", "ok"},
      {"http://cdn.modrinth.com/a.jar",
       "download host is not allowed for mods/a.jar: http://cdn.modrinth.com/a.jar"},
      {"https://evil.cdn.modrinth.com/a.jar",
       "download host is not allowed for mods/a.jar: https://evil.cdn.modrinth.com/a.jar"},
      {"https://cdn.modrinth.com.evil.org/a.jar",
       "download host is not allowed for mods/a.jar: https://cdn.modrinth.com.evil.org/a.jar"},
      {"ftp://github.com/a.jar",
       "download host is not allowed for mods/a.jar: ftp://github.com/a.jar"},
      {"not a url", "invalid download URL for mods/a.jar: (cause)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(url_verdict(c.url), c.answer) << c.url;
  }
}

TEST(ModpackManifest, ReadsPresenceRulesAndClientSide) {
  // A null summary counts as none, unknown keys are skipped, and the repeated minecraft dependency
  // keeps its last value. Empty hashes parse here; it is the import that refuses them.
  const Manifest m = read_manifest(R"({"formatVersion":1,"game":"minecraft","versionId":"1",
    "name":"P","summary":null,"extra":5,"files":[
      {"path":"a","hashes":{"sha1":"x","md5":"y"},"downloads":[],"env":{"client":"optional"}},
      {"path":"b","hashes":{},"downloads":[],"env":{"server":"unsupported"}},
      {"path":"c","hashes":{},"downloads":[],"env":{"client":"unsupported","server":"required"}},
      {"path":"d","hashes":{},"downloads":[],"fileSize":7}],
    "dependencies":{"minecraft":"1.0","minecraft":"1.20.1"}})");
  EXPECT_FALSE(m.summary);
  EXPECT_EQ(m.dependencies.at("minecraft"), "1.20.1");
  ASSERT_EQ(m.files.size(), 4u);
  // A file is required unless env says otherwise about the client: b names just the server and d
  // has no env.
  EXPECT_EQ(client_side(m.files[0]), ClientSide::optional);
  EXPECT_EQ(client_side(m.files[1]), ClientSide::required);
  EXPECT_EQ(client_side(m.files[2]), ClientSide::unsupported);
  EXPECT_EQ(client_side(m.files[3]), ClientSide::required);
  EXPECT_EQ(m.files[3].fileSize, 7u);

  auto error_of = [](std::string_view text) -> std::string {
    try {
      read_manifest(text);
    } catch (const std::exception &e) {
      return e.what();
    }
    return "read";
  };
  // The position is the closing brace, where the missing field becomes certain: four spaces of
  // indentation plus 18 characters make column 22, so reindenting the raw string changes the
  // answer.
  EXPECT_EQ(error_of(R"({"formatVersion":1,"game":"minecraft","versionId":"1","files":[],
    "dependencies":{}})"),
            "missing field `name` at line 2 column 22");
  // Column 34 is the closing quote of the second key. Dependencies may repeat a key, as above, but
  // this manifest field may not.
  EXPECT_EQ(error_of(R"({"formatVersion":1,"formatVersion":1})"),
            "duplicate field `formatVersion` at line 1 column 34");
}

} // namespace
} // namespace tolva::modpacks
