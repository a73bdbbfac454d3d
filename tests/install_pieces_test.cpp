// The install pieces that need no network: target decoding, native jars,
// asset index reading and placement, and the game output reader.
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "install/assets.hpp"
#include "install/natives.hpp"
#include "install/output_lines.hpp"
#include "install/spec.hpp"
#include "install/utilities.hpp"
#include "install_fixture.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;
using test::ZipFixtureEntry;

using testing::failure_of;
using testing::folder_names;

// ---------------------------------------------------------------- the spec

TEST(InstallSpec, ReadsTheTargetAndRefusesTextsThatCouldLeaveTheirFolder) {
  struct Case {
    std::string json;
    std::string error; // empty: reads
  };
  // Shared by the rows with a bad loader. The message names the field at fault, so the game and
  // loader_version rows spell out their own.
  const std::string unsafe_loader = "`loader` may not contain \"/\", \"\\\", \":\" or control "
                                    "characters, nor be \".\" or \"..\"";
  const Case cases[] = {
      {R"({"game":"1.20.1"})", ""},
      {R"({"game":"1.20.1","loader":"fabric","loader_version":"0.15.0","name":"My Pack","x":1})",
       ""},
      {R"({"game":"1.20.1","loader":null,"loader_version":"","name":null})", ""},
      {R"({"game":"1.20.1","loader":""})", ""},
      {R"({"loader":"fabric"})", "missing field `game`"},
      {R"({"game":7})", "invalid type: integer `7`, expected a string"},
      {R"("1.20.1")", "invalid type: string \"1.20.1\", expected struct Spec"},
      {R"({"game":""})", "the game version is empty"},
      {R"({"game":"../x"})", "`game` may not contain \"/\", \"\\\", \":\" or control characters, "
                             "nor be \".\" or \"..\""},
      {R"({"game":".."})", "`game` may not contain \"/\", \"\\\", \":\" or control characters, "
                           "nor be \".\" or \"..\""},
      {R"({"game":"a\\b"})", "`game` may not contain \"/\", \"\\\", \":\" or control "
                             "characters, nor be \".\" or \"..\""},
      {R"({"game":"1.20","loader":"c:x"})", unsafe_loader},
      {R"({"game":"1.20","loader":"."})", unsafe_loader},
      {R"({"game":"1.20","loader":"a\u0000b"})", unsafe_loader},
      {R"({"game":"1.20","loader":"a\nb"})", unsafe_loader},
      {R"({"game":"1.20","loader":"fabric","loader_version":"0.1/../../x"})",
       "`loader_version` may not contain \"/\", \"\\\", \":\" or control characters, nor be "
       "\".\" or \"..\""},
  };
  for (const auto &c : cases) {
    // The helper gives the error text, or "no failure" when nothing was thrown, so good and bad
    // rows go through the same comparison.
    std::string got = failure_of([&] { read_spec(Json::parse(c.json)); });
    EXPECT_EQ(got, c.error.empty() ? "no failure" : c.error) << c.json;
  }
  Spec spec = read_spec(Json::parse(R"({"game":"1.20.1","loader":"forge","name":"x"})"));
  // The fields are in the order name, game, loader, loader version. A version that was not given
  // is nullopt.
  EXPECT_EQ(spec, (Spec{"x", "1.20.1", "forge", std::nullopt}));
}

// The specs here are built directly and never pass through read_spec, so its checks cannot help.
// The folder name has to be cleaned on its own account.
TEST(InstallSpec, InstanceFolderStaysInsideInstancesEvenForAnUncheckedSpec) {
  struct Case {
    Spec spec;
    std::string folder;
  };
  // A separator inside the name turns into a dash, so "1.20" with the loader "/x" gives "1.20--x".
  // Leading dots and separators go away: "../../etc" leaves "etc", and ".." leaves nothing and
  // falls back to "instance". A given name is used in place of the game version, even when
  // cleaning empties it, as the last row shows. The loader version "x" in the second row does not
  // appear in the folder.
  const Case cases[] = {
      {{std::nullopt, "1.20.1", "Forge", std::nullopt}, "1.20.1-Forge"},
      {{std::nullopt, "1.20.1", "vanilla", "x"}, "1.20.1-vanilla"},
      {{std::nullopt, "1.20.1 beta", std::nullopt, std::nullopt}, "1.20.1 beta"},
      {{std::nullopt, "..", std::nullopt, std::nullopt}, "instance"},
      {{std::nullopt, "../../etc", std::nullopt, std::nullopt}, "etc"},
      {{std::nullopt, "1.20", "/x", std::nullopt}, "1.20--x"},
      {{"/../..", "1.20", std::nullopt, std::nullopt}, "instance"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(instance_dir_name(c.spec), c.folder) << c.spec.game;
    EXPECT_EQ(instance_dir_for_spec("/r", c.spec), fs::path("/r/instances") / c.folder);
  }
  // The loader is matched by exact case, so "Forge" is not recognised here although the same text
  // is fine in a folder name.
  EXPECT_EQ(forge_kind({std::nullopt, "1", "forge", std::nullopt}), ForgeKind::forge);
  EXPECT_EQ(forge_kind({std::nullopt, "1", "neoforge", std::nullopt}), ForgeKind::neoforge);
  EXPECT_EQ(forge_kind({std::nullopt, "1", "Forge", std::nullopt}), std::nullopt);
  EXPECT_EQ(forge_kind({std::nullopt, "1", std::nullopt, std::nullopt}), std::nullopt);
}

// ---------------------------------------------------------------- natives

TEST(NativeEntries, NamesAreCleanedWithBothSeparators) {
  struct Case {
    std::string stored;
    // Holds nullopt where the stored name must be refused.
    std::optional<std::string> path;
    std::string file;
  };
  // Backslashes count as separators, and "." parts, a leading slash and a drive prefix are
  // dropped. A ".." removes the part before it, so "a/../b.so" becomes "b.so", but "../evil.so"
  // would climb above the root and is refused. Names that resolve to nothing, such as "a/..", are
  // refused as well. The last row passes a length because a plain literal would end at its NUL.
  const Case cases[] = {
      {"lwjgl.dll", "lwjgl.dll", "lwjgl.dll"},
      {"x64/lwjgl.dll", "x64/lwjgl.dll", "lwjgl.dll"},
      {"META-INF\\MANIFEST.MF", "META-INF/MANIFEST.MF", "MANIFEST.MF"},
      {"./a/./b.so", "a/b.so", "b.so"},
      {"a/../b.so", "b.so", "b.so"},
      {"/abs/c.so", "abs/c.so", "c.so"},
      {"C:\\win\\d.dll", "win/d.dll", "d.dll"},
      {"../evil.so", std::nullopt, ""},
      {"a\\..\\..\\evil.so", std::nullopt, ""},
      {"a/..", std::nullopt, ""},
      {".", std::nullopt, ""},
      {"", std::nullopt, ""},
      {std::string("a\0b.so", 6), std::nullopt, ""},
  };
  for (const auto &c : cases) {
    auto got = native_entry_name(c.stored);
    // A refused name has nothing to dereference, so the row ends here.
    if (!c.path) {
      EXPECT_FALSE(got) << c.stored;
      continue;
    }
    ASSERT_TRUE(got) << c.stored;
    EXPECT_EQ(got->path, *c.path) << c.stored;
    EXPECT_EQ(got->file, c.file) << c.stored;
  }
}

TEST(NativeEntries, ExclusionsComeFromTheExcludeArrayOnly) {
  struct Case {
    std::optional<Json> extract;
    std::vector<std::string> expected;
  };
  // No record, no exclude key, or an exclude that is not an array gives the default META-INF/. An
  // empty array is a real answer and excludes nothing. Items that are not strings are dropped
  // without spoiling the rest of the list.
  const Case cases[] = {
      {std::nullopt, {"META-INF/"}},
      {Json::object(), {"META-INF/"}},
      {Json::parse(R"({"exclude":[]})"), {}},
      {Json::parse(R"({"exclude":["META-INF/", 3, null, "x/"]})"), {"META-INF/", "x/"}},
      {Json::parse(R"({"exclude":"META-INF/"})"), {"META-INF/"}},
      {Json::parse(R"(["exclude"])"), {"META-INF/"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(native_exclusions(c.extract), c.expected) << (c.extract ? c.extract->dump() : "-");
  }
}

class NativeJarTest : public test::BaseTest {
protected:
  // May be called repeatedly in one test: create_directories accepts a folder that already exists
  // and leaves its files in place.
  fs::path natives() {
    fs::path dir = temp() / "natives";
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(NativeJarTest, UnpacksFlatSkippingFoldersExcludedAndUnsafeEntries) {
  fs::path jar = temp() / "natives.jar";
  // The entries mix both separators, folder entries, a name that climbs out, and META-INF.txt,
  // which merely resembles the excluded prefix "META-INF/" and must be kept.
  test::make_zip(jar, {{"META-INF/", ""},
                       {"META-INF/MANIFEST.MF", "manifest"},
                       {"META-INF\\SIGN.SF", "signature"},
                       {"META-INF.txt", "kept"},
                       {"x64/", ""},
                       {"x64/lwjgl.so", "first"},
                       {"lwjgl.so", "second"},
                       {"../escape.so", "bad"},
                       {"deep\\win\\glfw.so", "glfw", test::ZipCompression::zstd},
                       {"dir\\", ""}});
  fs::path dir = natives();
  // Counts entries written, not files left: META-INF.txt, x64/lwjgl.so, lwjgl.so and glfw.so make
  // four, but the two lwjgl.so entries land on one flat name. SIGN.SF is excluded although stored
  // with a backslash, so the prefix is compared after the name is cleaned.
  EXPECT_EQ(extract_native_jar(jar, {"META-INF/"}, dir), 4u);
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"META-INF.txt", "glfw.so", "lwjgl.so"}));
  // When two entries share a file name, the later one in the jar wins.
  EXPECT_EQ(test::read_file(dir / "lwjgl.so"), "second");
  EXPECT_EQ(test::read_file(dir / "glfw.so"), "glfw");
  EXPECT_FALSE(fs::exists(temp() / "escape.so"));

  fs::path all = temp() / "all";
  fs::create_directories(all);
  // Without exclusions the META-INF files are unpacked too, flat beside the others. Folder entries
  // and the climbing name are still skipped.
  extract_native_jar(jar, {}, all);
  EXPECT_EQ(folder_names(all), (std::vector<std::string>{"MANIFEST.MF", "META-INF.txt", "SIGN.SF",
                                                         "glfw.so", "lwjgl.so"}));
}

TEST_F(NativeJarTest, ALinkInTheNativesFolderIsReplacedNotWrittenThrough) {
  fs::path outside = temp() / "outside.so";
  test::write_file(outside, "precious");
  fs::path dir = natives();
  // Opening the destination for writing would follow the link and overwrite the file outside the
  // folder. The link itself has to be replaced.
  fs::create_symlink(outside, dir / "lwjgl.so");
  fs::path jar = temp() / "n.jar";
  test::make_zip(jar, {{"lwjgl.so", "native"}});
  extract_native_jar(jar, {"META-INF/"}, dir);
  EXPECT_EQ(test::read_file(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "lwjgl.so"));
  EXPECT_EQ(test::read_file(dir / "lwjgl.so"), "native");
}

TEST_F(NativeJarTest, FailsOnANonArchiveAndOnTooManyBytes) {
  fs::path junk = temp() / "junk.jar";
  test::write_file(junk, "not a zip");
  std::string failure = failure_of([&] { extract_native_jar(junk, {}, natives()); });
  // The prefix with the jar's path is the part checked, and the cause after it is left open.
  EXPECT_TRUE(failure.starts_with("opening " + junk.string() + ": ")) << failure;

  fs::path big = temp() / "big.jar";
  test::make_zip(big, {{"a.so", std::string(4096, 'a')}, {"b.so", std::string(4096, 'b')}});
  // Either entry of 4096 bytes fits under 6000, but together they make 8192, so the limit has to
  // be counted over the whole jar.
  failure = failure_of([&] { extract_native_jar(big, {}, natives(), 6000); });
  EXPECT_NE(failure, "no failure");
}

// A natives jar whose entries inflate beyond what they record, or beyond the
// limit, fails at that byte and leaves no partial file in the folder.
TEST_F(NativeJarTest, ARefusedJarLeavesNoPartialFile) {
  const std::string zeros(8 << 20, '\0');
  struct Row {
    const char *what;
    std::uint32_t recorded;
    std::uint64_t limit;
    std::string cause;
  };
  // Each row can trip one check. The first records 1000 bytes for 8 MiB of content under a limit
  // of 512 MiB, so the recorded size fails it. The second records the true 8388608 bytes, so the
  // limit of 1 MiB, 1048576 bytes, fails it.
  const Row rows[] = {
      {"lying size", 1000, std::uint64_t{512} << 20, "b.so is larger than its recorded size"},
      {"over the limit", 8u << 20, 1u << 20, "the archive expands to more than 1048576 bytes"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path jar = temp() / "bomb.jar";
    test::make_zip(jar, {{"a.so", "fine"}, {"b.so", zeros}});
    test::record_size(jar, "b.so", row.recorded);
    const fs::path dir = natives();
    const std::string failure = failure_of([&] { extract_native_jar(jar, {}, dir, row.limit); });
    // The end of the text is compared because the cause comes last.
    EXPECT_TRUE(failure.ends_with(row.cause)) << failure;
    EXPECT_FALSE(fs::exists(dir / "b.so"));
    // Only a.so with its 4 bytes may remain. Measuring the whole folder also catches a partial
    // file left under another name, which the check on b.so would miss.
    EXPECT_LE(test::tree_size(dir), 4u);
  }
}

// ---------------------------------------------------------------- assets

const std::string hash_a = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
// Differs from hash_a in its first two characters, which name the folder of an object, so the two
// belong in different folders: a9 and b5.
const std::string hash_b = "b54a8fe5ccb19ba61c4c0873d391e987982fbbd3";

TEST(AssetIndex, ListsUsableObjectsInNameOrder) {
  std::string index = R"({"virtual":false,"objects":{
    "z/last.ogg":{"hash":")" +
                      hash_a + R"(","size":1234},
    "a/first.png":{"hash":")" +
                      hash_b + R"(","size":1.5,"extra":[1,{"x":2}]},
    "B/upper.txt":{"hash":"B54A8FE5CCB19BA61C4C0873D391E987982FBBD3","size":-4},
    "m/text-size":{"hash":")" +
                      hash_a + R"(","size":"12"},
    "short":{"hash":"a","size":1},
    "no-hash":{"size":1},
    "number-hash":{"hash":12,"size":1},
    "not-hex":{"hash":"g94a8fe5ccb19ba61c4c0873d391e987982fbbd3"},
    "not-object":5,
    "twice":{"hash":"short"},
    "dup":{"hash":")" +
                      hash_a + R"("},
    "twice":{"hash":")" +
                      hash_b + R"(","size":7},
    "dup":{"hash":"short"}
  }})";
  // A repeated name counts by its last entry, good or bad.
  AssetIndexObjects got = parse_asset_index(index);
  // The five kept are B/upper.txt, a/first.png, m/text-size, twice and z/last.ogg. The six skipped
  // are short, no-hash, number-hash, not-hex, not-object and dup. Names are counted once each: the
  // bad first entry of "twice" is not added to the skipped ones.
  ASSERT_EQ(got.objects.size(), 5u);
  EXPECT_EQ(got.skipped, 6u);
  // The order is by byte value, in which the capital B comes before the small a.
  EXPECT_EQ(got.objects[0].name, "B/upper.txt");
  // The index gives this hash in capitals. It is turned to lower case, since the hash becomes a
  // file name and part of a URL.
  EXPECT_EQ(got.objects[0].hash, hash_b);
  // A negative, fractional or text size is treated as unknown, and the object itself stays usable.
  EXPECT_EQ(got.objects[0].size, std::nullopt);
  EXPECT_EQ(got.objects[1].name, "a/first.png");
  EXPECT_EQ(got.objects[1].size, std::nullopt);
  EXPECT_EQ(got.objects[2].name, "m/text-size");
  EXPECT_EQ(got.objects[2].size, std::nullopt);
  EXPECT_EQ(got.objects[3].name, "twice");
  EXPECT_EQ(got.objects[3].hash, hash_b);
  EXPECT_EQ(got.objects[3].size, 7u);
  EXPECT_EQ(got.objects[4].name, "z/last.ogg");
  EXPECT_EQ(got.objects[4].size, 1234u);
  // The first two characters of the hash form the folder, here a9, followed by the full hash.
  EXPECT_EQ(asset_object_url("http://h/res", hash_a), "http://h/res/a9/" + hash_a);
}

TEST(AssetIndex, RefusesAnIndexWithoutAnObjectsObject) {
  struct Case {
    std::string index;
    std::string error;
  };
  // An empty objects object is valid, while an array, or a root that is itself an array, is not.
  // Text after the root is refused even though the objects were already read: the x stands at
  // column 16. The cut index is reported at column 28, its last character.
  const Case cases[] = {
      {R"({"objects":{}})", "no failure"},
      {R"({})", "no objects"},
      {R"({"objects":[]})", "no objects"},
      {R"([{"objects":{}}])", "no objects"},
      {R"({"objects":{}} x)", "trailing characters at line 1 column 16"},
      {R"({"objects":{"a":{"hash":"x"})", "EOF while parsing an object at line 1 column 28"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_of([&] { parse_asset_index(c.index); }), c.error) << c.index;
  }
}

class AssetPlacementTest : public test::BaseTest {
protected:
  fs::path store() const { return temp() / "store"; }
  fs::path assets() const { return temp() / "assets"; }
  // The bytes are not made to match the hash. These tests look at which file ends up where, not at
  // its content's checksum.
  void store_object(const std::string &hash, const std::string &bytes) {
    test::write_file(asset_store_path(store(), hash), bytes);
  }
};

TEST_F(AssetPlacementTest, LinksObjectsRelinksForeignOnesAndSkipsMissingOnes) {
  store_object(hash_a, "object a");
  // hash_b has no store copy.
  const std::string present = "c" + hash_a.substr(1);
  store_object(present, "store copy");
  // A file that did not come from the store sits at the destination, so linking meets an existing
  // name with other content.
  test::write_file(assets() / "objects" / "c9" / present, "wrong but present");
  const std::string orphan = "d" + hash_a.substr(1); // placed, but no store copy
  test::write_file(assets() / "objects" / "d9" / orphan, "kept");
  // Two names share hash_a, as an index may list one object under several names, and "bad" has an
  // unusable hash that reaches none of the placement counts.
  std::string index = R"({"objects":{"one":{"hash":")" + hash_a + R"("},"two":{"hash":")" + hash_a +
                      R"("},"three":{"hash":")" + hash_b + R"("},"four":{"hash":")" + present +
                      R"("},"five":{"hash":")" + orphan + R"("},"bad":{"hash":"x"}}})";
  AssetPlacement placed = read_asset_index(store(), "5", index, assets());
  // The two links are hash_a and the replaced foreign file. Present are the second mention of
  // hash_a and the orphan, which is kept for want of a store copy to replace it. Missing is
  // hash_b, which exists on neither side.
  EXPECT_EQ(placed.linked, 2u);
  EXPECT_EQ(placed.present, 2u);
  EXPECT_EQ(placed.missing, 1u);
  EXPECT_EQ(placed.copied, 0u);
  EXPECT_EQ(test::read_file(assets() / "indexes" / "5.json"), index);
  fs::path placed_a = assets() / "objects" / "a9" / hash_a;
  EXPECT_TRUE(fs::equivalent(placed_a, asset_store_path(store(), hash_a)));
  // One name in the store and one in the assets folder. A copy would have the same content but a
  // count of 1.
  EXPECT_EQ(fs::hard_link_count(placed_a), 2u);
  // The foreign file at the destination is replaced by the store file; the
  // store file itself is untouched.
  EXPECT_TRUE(
      fs::equivalent(assets() / "objects" / "c9" / present, asset_store_path(store(), present)));
  EXPECT_EQ(test::read_file(asset_store_path(store(), present)), "store copy");
  EXPECT_EQ(test::read_file(assets() / "objects" / "d9" / orphan), "kept");
  // No empty folder is created for an object that cannot be placed.
  EXPECT_FALSE(fs::exists(assets() / "objects" / "b5"));

  // A second placement rewrites the index copy and links nothing new.
  test::write_file(assets() / "indexes" / "5.json", "stale");
  placed = read_asset_index(store(), "5", index, assets());
  EXPECT_EQ(placed.linked, 0u);
  // All four usable entries with a file in place now count as present: hash_a twice, the former
  // foreign file, which is the store file by now, and the orphan.
  EXPECT_EQ(placed.present, 4u);
  EXPECT_EQ(test::read_file(assets() / "indexes" / "5.json"), index);
}

TEST_F(AssetPlacementTest, AForeignFileMetRightAfterALinkIsStillReplaced) {
  // Each object follows one that was just linked, so its destination is
  // met by the link failing, not by a look beforehand.
  auto hash = [](char first) { return first + hash_a.substr(1); };
  // The hashes differ in their first character alone, so each object has its own folder, and the
  // list order is the order in which they are met.
  const std::vector<AssetObject> objects{{"a", hash('1'), std::nullopt},
                                         {"b", hash('2'), std::nullopt},
                                         {"c", hash('3'), std::nullopt},
                                         {"d", hash('4'), std::nullopt},
                                         {"e", hash('5'), std::nullopt}};
  for (char first : {'1', '2', '3', '4'}) {
    store_object(hash(first), std::string("store copy ") + first);
  }
  auto destination = [&](char first) {
    return assets() / "objects" / hash(first).substr(0, 2) / hash(first);
  };
  test::write_file(destination('2'), "foreign"); // replaced by the store copy
  test::write_file(destination('4'), "foreign"); // likewise, after a link
  test::write_file(destination('5'), "kept");    // no store copy: left alone
  AssetPlacement placed = place_asset_objects(store(), objects, assets());
  // Objects 1 and 3 go to free names, and 2 and 4 replace foreign files. A replacement counts as a
  // link, not as present. Object 5 is the one present.
  EXPECT_EQ(placed.linked, 4u);
  EXPECT_EQ(placed.present, 1u);
  EXPECT_EQ(placed.missing, 0u);
  for (char first : {'1', '2', '3', '4'}) {
    EXPECT_TRUE(fs::equivalent(destination(first), asset_store_path(store(), hash(first))))
        << first;
  }
  EXPECT_EQ(test::read_file(destination('5')), "kept");
}

// Objects the set has just stored are linked without a look at the store
// copy; one gone since counts as missing, and an object the set did not
// store is looked at as before (a link in the store is never placed).
TEST_F(AssetPlacementTest, ObjectsTheSetStoredAreLinkedAndOneGoneSinceIsMissing) {
  auto hash = [](char first) { return first + hash_a.substr(1); };
  const std::vector<AssetObject> objects{{"a", hash('1'), std::nullopt},
                                         {"b", hash('2'), std::nullopt},
                                         {"c", hash('3'), std::nullopt}};
  store_object(hash('1'), "store copy 1");
  // '2' was stored by the set and removed before the placement.
  test::write_file(temp() / "elsewhere", "not an object");
  fs::create_directories(asset_store_path(store(), hash('3')).parent_path());
  // The store path of object 3 is a link to a file elsewhere. Hard linking it would bring
  // something that is not a stored object into the assets folder.
  fs::create_symlink(temp() / "elsewhere", asset_store_path(store(), hash('3')));
  // The set below holds views, not strings. These named strings must outlive it, since a view of a
  // temporary returned by hash() would dangle after the statement.
  const std::string one = hash('1');
  const std::string two = hash('2');
  const std::unordered_set<std::string_view> stored{one, two};
  AssetPlacement placed = place_asset_objects(store(), objects, assets(), &stored);
  EXPECT_EQ(placed.linked, 1u);
  // Object 2 is in the stored set but its file is gone, and object 3 is not in the set, so its
  // link is noticed when the store path is examined. Neither stops the run or affects object 1.
  EXPECT_EQ(placed.missing, 2u);
  auto destination = [&](char first) {
    return assets() / "objects" / hash(first).substr(0, 2) / hash(first);
  };
  EXPECT_TRUE(fs::equivalent(destination('1'), asset_store_path(store(), hash('1'))));
  // Uses symlink_status because plain exists follows links and would report a dangling link at the
  // destination as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination('2'))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination('3'))));
}

TEST_F(AssetPlacementTest, RefusesAnUnsafeIdAndAnIndexWithoutObjects) {
  // The id becomes part of a file name under indexes, so one with a separator is refused before
  // anything is written.
  EXPECT_EQ(failure_of([&] { read_asset_index(store(), "../x", R"({"objects":{}})", assets()); }),
            "asset index id ../x is not a plain file name");
  EXPECT_EQ(failure_of([&] { read_asset_index(store(), "5", R"({"x":1})", assets()); }),
            "asset index has no objects");
  // The index copy is written before its objects are read, so it remains even though the call
  // failed.
  EXPECT_TRUE(fs::exists(assets() / "indexes" / "5.json"));
  EXPECT_FALSE(fs::exists(temp() / "x.json"));
}

TEST_F(AssetPlacementTest, CopiesThroughATemporaryFileWhenLinkingAcrossVolumesFails) {
  // /dev/shm is a tmpfs on Debian; a link from there into the temporary
  // folder crosses volumes and fails with EXDEV.
  char pattern[] = "/dev/shm/tolva-assets-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
  // Where the folder cannot be made, the test has nothing to show and is skipped.
  if (::mkdtemp(pattern) == nullptr) {
    GTEST_SKIP() << "no /dev/shm";
  }
  fs::path other(pattern);
  // The folder lies outside the test's own temporary folder, so it needs its own removal. A
  // destructor also runs when the skip below returns early.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{other};
  struct stat a {
  }, b{};
  ::stat(other.c_str(), &a);
  ::stat(temp().path().c_str(), &b);
  // On a single volume the hard link would succeed and the copying path would not be reached.
  if (a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the same volume";
  }
  test::write_file(asset_store_path(other, hash_a), "object a");
  AssetPlacement placed = place_asset_objects(other, {{"one", hash_a, std::nullopt}}, assets());
  EXPECT_EQ(placed.copied, 1u);
  fs::path target = assets() / "objects" / "a9" / hash_a;
  EXPECT_EQ(test::read_file(target), "object a");
  // The object is the sole name in its folder, so the temporary file used for copying has not been
  // left behind.
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{hash_a});
}

// ---------------------------------------------------------------- output

struct Pipe {
  core::UniqueFd read;
  core::UniqueFd write;
};
// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns a Pipe. Both ends go straight into owners that close them.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {core::UniqueFd(fds[0]), core::UniqueFd(fds[1])};
}

// Runs the reader against a real pipe and returns the lines it sent. Reading happens on a second
// thread, so the write here does not depend on the bytes fitting into the pipe.
std::vector<std::string> read_lines_of(const std::string &bytes) {
  Pipe pipe = make_pipe();
  auto [sender, receiver] = make_line_channel();
  std::thread reader(read_game_output_lines, std::move(pipe.read), std::move(sender));
  core::write_all(pipe.write.get(), bytes);
  // Closing the write end gives the reader its end of file. While it stayed open, the reader would
  // wait for more and the loop below would never finish.
  pipe.write.reset();
  std::vector<std::string> lines;
  // The loop ends once the reader has dropped its sender and no lines remain.
  while (auto line = receiver.receive()) {
    lines.push_back(*line);
  }
  reader.join();
  return lines;
}

TEST(GameOutput, SplitsLinesAndDecodesThemLossily) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // One carriage return directly before a newline belongs to the line end, so "a\rb\r\r\n" keeps
  // the other two. An empty line is kept, but a final newline does not add one. An invalid byte
  // becomes U+FFFD, and the two bytes of a cut character become a single U+FFFD.
  const Case cases[] = {
      {"", {}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\n\ntwo\n", {"one", "", "two"}},
      {"a\rb\r\r\n", {"a\rb\r"}},
      {"bad \xff byte\nnext\n", {"bad \xEF\xBF\xBD byte", "next"}},
      {"cut \xE2\x82", {"cut \xEF\xBF\xBD"}},
      {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read_lines_of(c.bytes), c.lines) << c.bytes;
  }
  // Lines longer than the read block arrive whole.
  std::string long_line(20000, 'x');
  // The last line has no newline and is still delivered when the stream ends.
  EXPECT_EQ(read_lines_of(long_line + "\nend"), (std::vector<std::string>{long_line, "end"}));
}

// A secret across the 1 MiB cut of an over-long line: each piece alone
// would pass a line-by-line redaction, and joined they would give it back.
TEST(GameOutput, AnOverLongLineIsRedactedBeforeItIsCut) {
  // It is 61 bytes long: 21 for the readable part and 40 for the filler. Both ends can thus be
  // searched for separately below.
  const std::string secret = "sessionsecretsegment-" + std::string(40, 'Q');
  struct Case {
    std::string name;
    std::size_t secret_at; // where the secret starts in the line
  };
  // In the first row 10 bytes of the secret lie before the cut and 51 after it, so neither piece
  // holds it whole. The two rows at the edge catch a cut that is off by one, and the last row is
  // the plain case.
  const Case cases[] = {
      {"across the cut", max_output_line - 10},
      {"ending right at the cut", max_output_line - secret.size()},
      {"starting right at the cut", max_output_line},
      {"across the second cut", 2 * max_output_line - 10},
      {"well before the cut", 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string line(3 * max_output_line, 'x');
    // Overwrites as many bytes as the secret has, so the line stays exactly three times the
    // maximum long.
    line.replace(c.secret_at, secret.size(), secret);
    Pipe pipe = make_pipe();
    auto [sender, receiver] = make_line_channel();
    std::thread reader([&, read = std::move(pipe.read), sender = std::move(sender)]() mutable {
      // The callback stands in for the caller's redaction and has to see the secret whole, before
      // the text is divided into pieces.
      read_redacted_output_lines(std::move(read), std::move(sender), [&](std::string_view text) {
        return redact(text, std::vector<std::string>{secret});
      });
    });
    // The line is far larger than a pipe holds, so it is written on its own thread while the main
    // thread receives. The write end is owned by the closure and closes with it, which ends the
    // stream for the reader.
    std::thread writer([&, write = std::move(pipe.write)]() mutable {
      core::write_all(write.get(), line + "\n");
    });
    std::string joined;
    std::size_t pieces = 0;
    while (auto piece = receiver.receive()) {
      EXPECT_LE(piece->size(), max_output_line);
      joined += *piece;
      ++pieces;
    }
    writer.join();
    reader.join();
    // The secret shortens the line by 61 bytes and its marker adds 10, so the text is 51 bytes
    // below three full pieces and still needs a third.
    EXPECT_GE(pieces, 3u);
    // The first and the last 20 bytes are looked for separately, because a leak on one side of the
    // cut would not contain the whole secret.
    EXPECT_EQ(joined.find(secret.substr(0, 20)), std::string::npos);
    EXPECT_EQ(joined.find(secret.substr(secret.size() - 20)), std::string::npos);
    EXPECT_NE(joined.find("<redacted>"), std::string::npos);
    // Nothing but the secret was lost or repeated.
    EXPECT_EQ(joined.size(), line.size() - secret.size() + std::string("<redacted>").size());
  }
}

TEST(GameOutput, TwoStreamsShareOneChannelThatEndsWithTheLastSender) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  auto [sender, receiver] = make_line_channel();
  // The first reader gets a copy of the sender and the second takes the original. With none left
  // in the test itself, the channel can end when both readers are done; one kept here would make
  // the loop below wait forever.
  std::thread a(read_game_output_lines, std::move(out.read), sender);
  std::thread b(read_game_output_lines, std::move(err.read), std::move(sender));
  core::write_all(out.write.get(), "o1\no2\n");
  core::write_all(err.write.get(), "e1\n");
  out.write.reset();
  err.write.reset();
  std::vector<std::string> lines;
  while (auto line = receiver.receive()) {
    lines.push_back(*line);
  }
  a.join();
  b.join();
  // Lines of one stream keep their order, but the two threads may interleave in any way, so they
  // are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"e1", "o1", "o2"}));
  EXPECT_TRUE(receiver.ended());
}

TEST(GameOutput, KeepsDrainingThePipeWhenNobodyListens) {
  Pipe pipe = make_pipe();
  // Optional, so that the receiver can be destroyed in the middle of the test while the reader
  // thread goes on.
  std::optional<LineReceiver> receiver;
  std::thread reader;
  {
    auto [sender, r] = make_line_channel();
    receiver.emplace(std::move(r));
    reader = std::thread(read_game_output_lines, std::move(pipe.read), std::move(sender));
  }
  core::write_all(pipe.write.get(), "first\n");
  // Receiving one line first proves that the reader is running and the channel works, so the reset
  // below takes the receiver from an active reader.
  EXPECT_EQ(receiver->receive(), "first");
  receiver.reset();
  // Far more than a pipe holds: a writer blocks forever unless the reader
  // goes on reading after the receiver has gone.
  std::string block(1 << 16, 'y');
  block.back() = '\n';
  // 64 blocks of 65536 bytes make 4 MiB. If the reader stopped once its sends failed, this loop
  // would hang instead of failing a check.
  for (int i = 0; i < 64; ++i) {
    core::write_all(pipe.write.get(), block);
  }
  pipe.write.reset();
  reader.join();
}

// ---------------------------------------------------------------- collectors

TEST(InstallCollectors, ClientProcessorsAndInstallEntries) {
  // A local type is enough for collect_client_entries, which picks entries by their sides and
  // returns them with the other fields intact.
  struct Processor {
    std::string jar;
    std::optional<std::vector<std::string>> sides;
  };
  // Entries without sides apply to the client too, while an empty list names no side and is
  // dropped. The side is matched by exact case, so "Client" does not count.
  std::vector<Processor> processors{{"none", std::nullopt},
                                    {"both", std::vector<std::string>{"server", "client"}},
                                    {"empty", std::vector<std::string>{}},
                                    {"server", std::vector<std::string>{"server"}},
                                    {"Client", std::vector<std::string>{"Client"}}};
  std::vector<std::string> kept;
  for (const auto &p : collect_client_entries(processors)) {
    kept.push_back(p.jar);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"none", "both"}));

  test::TempDir dir;
  test::write_file(dir / "extra.jar", "x");
  fs::create_directories(dir / "folder");
  std::map<std::string, std::string> data{{"MC_EXTRA", (dir / "extra.jar").string()},
                                          {"FOLDER", (dir / "folder").string()},
                                          {"MISSING", (dir / "missing.jar").string()}};
  // A key is kept when the data maps it to an existing regular file, and its path is returned
  // instead of the key. FOLDER is a directory, MISSING points to no file, and NONE is not in the
  // data; they are left out without an error.
  EXPECT_EQ(collect_install_entries({"MC_EXTRA", "FOLDER", "MISSING", "NONE"}, data),
            std::vector<std::string>{(dir / "extra.jar").string()});
  EXPECT_TRUE(collect_install_entries({"FOLDER"}, data).empty());
}

TEST(InstallContexts, NameTheThingThatFailed) {
  // Each wrapper runs its callable and puts the action and its target in front of the text of an
  // Error it throws, so a bare "No such file" also tells what was being attempted.
  EXPECT_EQ(failure_of([] {
              context_spawning_process("/usr/bin/java", [] { throw Error("No such file"); });
            }),
            "spawning /usr/bin/java: No such file");
  EXPECT_EQ(
      failure_of([] { context_writing_options("/i/options.txt", [] { throw Error("denied"); }); }),
      "writing /i/options.txt: denied");
  EXPECT_EQ(
      failure_of([] { context_placing_runtime_file("/r/bin/java", [] { throw Error("x"); }); }),
      "placing /r/bin/java: x");
  EXPECT_EQ(failure_of([] {
              context_io_message("running optifine.Patcher", [] { throw Error("broken pipe"); });
            }),
            "running optifine.Patcher: broken pipe");
  // When nothing is thrown, the callable's result is passed through unchanged.
  EXPECT_EQ(context_io_message("x", [] { return 3; }), 3);
}

} // namespace
} // namespace tolva::install
