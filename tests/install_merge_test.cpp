// Merging a child version file over its parent.
#include "install/merge.hpp"

#include "support/build_paths.hpp"
#include "support/fixtures.hpp"

#include <filesystem>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::install {
namespace {

Version version_of(const std::string &document) { return parse_version_json(document); }

// Rules that name an operating system are judged against this fixed platform and not the machine
// running the tests, so an entry allowed on "osx" alone counts as not allowed in each merge below.
const PlatformInfo on_linux{"linux", "x86_64", ""};

// Flattens the libraries into strings in list order, so one comparison checks content, duplicates
// and order together. The suffix keeps a library with natives apart from a plain one of the same
// name: "g:a:1 (natives)" against "g:a:1".
std::vector<std::string> names_of(const Version &version) {
  std::vector<std::string> names;
  for (const Library &library : version.libraries) {
    names.push_back(library.name + (library.natives ? " (natives)" : ""));
  }
  return names;
}

Library library_named(const char *name, bool natives = false) {
  Library library;
  library.name = name;
  if (natives) {
    // An engaged but empty value is enough here, because the key depends on whether natives are
    // present and not on what they hold.
    library.natives.emplace();
  }
  return library;
}

// The key is what two libraries must share for one to replace the other. The version, the third
// part, is left out, so G:A:1 and G:A:2 collide, while a classifier or natives keeps libraries
// apart.
TEST(LibraryMergeKey, GroupArtifactClassifierAndNatives) {
  struct Row {
    const char *name;
    bool natives;
    const char *key;
  };
  // Parts after the classifier are dropped, and names too short to hold a version pass through
  // whole. An empty classifier still adds its colon: "g::1:" has group g, an empty artifact,
  // version 1 and an empty classifier, which gives "g::". The natives suffix is added even to an
  // empty name, giving ":natives".
  const Row rows[] = {
      {"G:A:V", false, "G:A"},     {"G:A:V", true, "G:A:natives"},
      {"G:A:V:C", false, "G:A:C"}, {"G:A:V:C:X", false, "G:A:C"},
      {"G", false, "G"},           {"", false, ""},
      {"G:A", false, "G:A"},       {"G:A:V:C", true, "G:A:C:natives"},
      {"g::1:", false, "g::"},     {"G:A:V:natives-linux", false, "G:A:natives-linux"},
      {"", true, ":natives"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(library_merge_key(library_named(row.name, row.natives)), row.key)
        << row.name << (row.natives ? " with natives" : "");
  }
}

// The child's libraries come first, complete and in their own order. The parent's follow in
// theirs, less those whose key is claimed by a child library that is allowed on the platform.
TEST(MergeVersion, LibrariesByMergeKey) {
  struct Row {
    const char *what;
    const char *child;
    const char *parent;
    std::vector<std::string> expected;
  };
  // In the first row the child claims x:y and g:a, so g:a:1.0 falls out and p:q:1 is appended. In
  // the osx row the child's g:a:2 is not allowed on Linux and claims nothing, so g:a:1 stays
  // behind it. The merge does not filter by rules: g:a:2 remains in the list too, for a later step
  // to judge.
  const std::vector<Row> rows = {
      {"a child's library replaces the parent's of any version, at the child's place",
       R"([{"name":"x:y:1"},{"name":"g:a:2.0"}])",
       R"([{"name":"g:a:1.0"},{"name":"p:q:1"}])",
       {"x:y:1", "g:a:2.0", "p:q:1"}},
      {"natives and plain libraries of one artifact are both kept",
       R"([{"name":"g:a:2"}])",
       R"([{"name":"g:a:1","natives":{"linux":"natives-linux"}}])",
       {"g:a:2", "g:a:1 (natives)"}},
      {"classifier libraries differ",
       R"([])",
       R"([{"name":"g:a:1:natives-linux"},{"name":"g:a:1:natives-windows"}])",
       {"g:a:1:natives-linux", "g:a:1:natives-windows"}},
      {"a key listed twice by the child keeps both, as the child lists them",
       R"([{"name":"g:a:1"},{"name":"g:a:2"}])",
       R"([])",
       {"g:a:1", "g:a:2"}},
      {"duplicates within the parent stay when the child does not claim their key",
       R"([])",
       R"([{"name":"g:a:1"},{"name":"h:b:1"},{"name":"g:a:0"}])",
       {"g:a:1", "h:b:1", "g:a:0"}},
      {"a child library claims its key only where its rules allow it",
       R"([{"name":"g:a:2","rules":[{"action":"allow","os":{"name":"osx"}}]}])",
       R"([{"name":"g:a:1"}])",
       {"g:a:2", "g:a:1"}},
      {"a child library allowed here hides every parent copy of its key",
       R"([{"name":"g:a:3","rules":[{"action":"allow","os":{"name":"linux"}}]}])",
       R"([{"name":"g:a:1","rules":[{"action":"allow","os":{"name":"osx"}}]},{"name":"g:a:2"}])",
       {"g:a:3"}},
      {"an older system-only copy listed before the newer one survives a child that names "
       "neither",
       R"([{"name":"net.loader:loader:0.14"}])",
       R"([{"name":"org.lwjgl:lwjgl:3.2.1","rules":[{"action":"allow","os":{"name":"osx"}}]},
           {"name":"org.lwjgl:lwjgl:3.2.2"},
           {"name":"org.lwjgl:lwjgl:3.2.2:natives-linux",
            "rules":[{"action":"allow","os":{"name":"linux"}}]},
           {"name":"org.lwjgl:lwjgl-tinyfd:3.2.2"}])",
       {"net.loader:loader:0.14", "org.lwjgl:lwjgl:3.2.1", "org.lwjgl:lwjgl:3.2.2",
        "org.lwjgl:lwjgl:3.2.2:natives-linux", "org.lwjgl:lwjgl-tinyfd:3.2.2"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The rows hold bare library arrays, which are wrapped here into the smallest version
    // documents needed. An id on each side is all that accompanies them, so no other key can
    // affect the result.
    Version merged = merge_version_json(
        version_of(std::string(R"({"id":"child","libraries":)") + row.child + "}"),
        version_of(std::string(R"({"id":"parent","libraries":)") + row.parent + "}"), on_linux);
    EXPECT_EQ(names_of(merged), row.expected);
  }
}

// A Fabric-style profile over a publisher version file.
TEST(MergeVersion, ChildProfileOverItsParent) {
  const std::string parent = R"({
    "id": "1.20.1",
    "type": "release",
    "mainClass": "net.minecraft.client.main.Main",
    "minecraftArguments": "--username ${auth_player_name}",
    "arguments": {"game": ["--username", "${auth_player_name}"],
                  "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}],
                           "value": ["-XstartOnFirstThread"]}, "-cp", "${classpath}"]},
    "assetIndex": {"id": "5", "sha1": "aa", "size": 1, "totalSize": 2, "url": "https://x/5.json"},
    "assets": "5",
    "downloads": {"client": {"url": "https://x/client.jar"},
                  "client_mappings": {"url": "https://x/client.txt"},
                  "server": {"url": "https://x/server.jar"},
                  "server_mappings": {"url": "https://x/server.txt"}},
    "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
    "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}"}},
    "libraries": [
      {"name": "org.ow2.asm:asm:9.3"},
      {"name": "org.lwjgl:lwjgl:3.3.1"},
      {"name": "org.lwjgl:lwjgl:3.3.1:natives-linux"},
      {"name": "com.mojang:text2speech:1.16", "natives": {"linux": "natives-linux"}}
    ]
  })";
  // The child leaves out some keys, such as type and assets, repeats others, and gives an empty
  // game list. One merge thus shows inheriting, replacing and appending side by side.
  const std::string child = R"({
    "id": "fabric-loader-0.15.0-1.20.1",
    "inheritsFrom": "1.20.1",
    "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
    "downloads": {"client": {"url": "https://y/patched.jar"}},
    "javaVersion": {"majorVersion": 21},
    "libraries": [
      {"name": "org.ow2.asm:asm:9.6", "url": "https://maven.fabricmc.net/"},
      {"name": "net.fabricmc:fabric-loader:0.15.0", "url": "https://maven.fabricmc.net/"},
      {"name": "com.mojang:text2speech:1.17"}
    ]
  })";
  const Version merged = merge_version_json(version_of(child), version_of(parent), on_linux);

  EXPECT_EQ(merged.id, "fabric-loader-0.15.0-1.20.1");
  // The child names 1.20.1 as its parent, but the merged version already contains that parent. A
  // name left here would tell a reader that there is still something to merge.
  EXPECT_FALSE(merged.inheritsFrom);
  EXPECT_EQ(merged.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(merged.type, "release");
  EXPECT_EQ(merged.minecraftArguments, "--username ${auth_player_name}");
  // A fatal check, because the lines below dereference the optional.
  ASSERT_TRUE(merged.arguments);
  // Argument lists are joined, not replaced: the child's empty game list adds nothing and takes
  // nothing away.
  EXPECT_EQ(merged.arguments->game, (std::vector<Json>{"--username", "${auth_player_name}"}));
  // Three entries come from the parent and one from the child, with the parent's first. The entry
  // with a rule for osx is still there as an object, although the merge was given Linux: argument
  // rules are not evaluated at this point.
  ASSERT_EQ(merged.arguments->jvm.size(), 4u);
  EXPECT_TRUE(merged.arguments->jvm[0].is_object());
  EXPECT_EQ(merged.arguments->jvm[1], "-cp");
  EXPECT_EQ(merged.arguments->jvm[2], "${classpath}");
  EXPECT_EQ(merged.arguments->jvm[3], "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(merged.assets, "5");
  ASSERT_TRUE(merged.assetIndex);
  EXPECT_EQ(merged.assetIndex->url, "https://x/5.json");
  // Downloads merge entry by entry, unlike javaVersion below. The child lists a client alone, so
  // its URL wins there while the mappings and the server entries come from the parent.
  EXPECT_EQ(merged.downloads.client->url, "https://y/patched.jar");
  EXPECT_EQ(merged.downloads.client_mappings->url, "https://x/client.txt");
  EXPECT_EQ(merged.downloads.server->url, "https://x/server.jar");
  EXPECT_EQ(merged.downloads.server_mappings->url, "https://x/server.txt");
  // The child's record replaces the parent's whole: no component survives.
  ASSERT_TRUE(merged.javaVersion);
  EXPECT_EQ(merged.javaVersion->majorVersion, 21u);
  EXPECT_FALSE(merged.javaVersion->component);
  EXPECT_EQ(merged.logging,
            Json::parse(R"({"client":{"argument":"-Dlog4j.configurationFile=${path}"}})"));
  // The child's asm 9.6 claims org.ow2.asm:asm and pushes out 9.3. Its text2speech 1.17 has the
  // key com.mojang:text2speech, while the parent's 1.16 has natives and so the key
  // com.mojang:text2speech:natives, which leaves both in the list.
  EXPECT_EQ(names_of(merged),
            (std::vector<std::string>{"org.ow2.asm:asm:9.6", "net.fabricmc:fabric-loader:0.15.0",
                                      "com.mojang:text2speech:1.17", "org.lwjgl:lwjgl:3.3.1",
                                      "org.lwjgl:lwjgl:3.3.1:natives-linux",
                                      "com.mojang:text2speech:1.16 (natives)"}));
  // The whole child record is taken, not just its version: the parent's asm entry had no url.
  EXPECT_EQ(merged.libraries[0].url, "https://maven.fabricmc.net/");
}

TEST(MergeVersion, SingleKeysTakeTheChildsValueWhenItHasOne) {
  // With nothing but an id and a parent name, each other value checked after the first merge has
  // to come from the parent.
  const Version bare_child = version_of(R"({"id":"c","inheritsFrom":"elsewhere"})");
  const Version parent = version_of(
      R"({"id":"p","inheritsFrom":"grandparent","type":"release","mainClass":"M","assets":"5",)"
      R"("minecraftArguments":"--a","assetIndex":{"id":"5","url":"u"},"logging":1,)"
      R"("arguments":{"game":["g"]}})");
  Version merged = merge_version_json(bare_child, parent, on_linux);
  EXPECT_EQ(merged.id, "c");
  // Neither the child's "elsewhere" nor the parent's "grandparent" is carried over. A chain of
  // several parents therefore has to be followed from the separate files, not from a merged
  // result.
  EXPECT_FALSE(merged.inheritsFrom);
  EXPECT_EQ(merged.type, "release");
  EXPECT_EQ(merged.mainClass, "M");
  EXPECT_EQ(merged.assets, "5");
  EXPECT_EQ(merged.minecraftArguments, "--a");
  EXPECT_EQ(merged.assetIndex->id, "5");
  // The parent's logging is passed on as it stands, even where it is not an object.
  EXPECT_EQ(merged.logging, Json(1));
  EXPECT_EQ(merged.arguments->game, std::vector<Json>{"g"});

  // A parent with `minecraftArguments` and a child with `arguments`: both stay.
  merged = merge_version_json(version_of(R"({"id":"c","arguments":{"jvm":["-X"]}})"),
                              version_of(R"({"id":"p","minecraftArguments":"--a"})"), on_linux);
  EXPECT_EQ(merged.minecraftArguments, "--a");
  ASSERT_TRUE(merged.arguments);
  EXPECT_EQ(merged.arguments->jvm, std::vector<Json>{"-X"});

  // The child's assetIndex replaces the parent's whole, never field by field.
  merged = merge_version_json(
      version_of(R"({"id":"c","assetIndex":{"id":"6","url":"v"}})"),
      version_of(R"({"id":"p","assetIndex":{"id":"5","sha1":"s","url":"u"}})"), on_linux);
  EXPECT_EQ(merged.assetIndex->id, "6");
  // The parent's hash "s" belongs to index 5. Kept beside id 6 and URL "v", it would describe a
  // different document.
  EXPECT_FALSE(merged.assetIndex->sha1);

  merged = merge_version_json(version_of(R"({"id":"c"})"), version_of(R"({"id":"p"})"), on_linux);
  // Arguments missing on both sides stay absent instead of turning into an empty record, so a
  // reader can still tell that neither file had the key.
  EXPECT_FALSE(merged.arguments);
  EXPECT_EQ(merged.id, "c");
}

// The version file Forge's installer carries says `"logging": {}`; over the
// game's own file that must leave the game's log4j configuration in place,
// as a Fabric profile without `logging` does.
TEST(MergeVersion, ForgesEmptyLoggingKeepsTheGamesLoggingConfiguration) {
  const std::filesystem::path folder =
      std::filesystem::path(test::source_dir) / "tests/data/versions";
  const Version game = version_of(test::read_file(folder / "1.20.1.json"));
  const Version forge = version_of(test::read_file(folder / "1.20.1-forge-47.3.22.json"));
  // Checks the data file first: if it held no logging key or a filled one, the comparison below
  // would no longer exercise the empty object.
  ASSERT_EQ(forge.logging, Json::object());
  const Version merged = merge_version_json(forge, game, on_linux);
  EXPECT_EQ(merged.id, "1.20.1-forge-47.3.22");
  EXPECT_EQ(merged.mainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // The merged value equals the game's as a whole, and client_logging then reads the argument, id
  // and URL back out of the merged version, the way a user of the result would.
  EXPECT_EQ(merged.logging, game.logging);
  const auto logging = client_logging(merged);
  ASSERT_TRUE(logging);
  EXPECT_EQ(logging->argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(logging->id, "client-1.12.xml");
  EXPECT_EQ(logging->url, "https://piston-data.mojang.com/v1/objects/"
                          "bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml");
}

// A child's `logging` counts only where it names a `client` configuration.
TEST(MergeVersion, ChildLoggingReplacesTheParentsOnlyWithAClientEntry) {
  const char *parent_logging = R"({"client":{"argument":"-Dlog4j.configurationFile=${path}"}})";
  struct Row {
    const char *child_logging; // nullptr: no key
    const char *merged;
  };
  // An empty object, a server entry alone, a null client and a bare number each fall back to the
  // parent. An empty client object does count as an entry, and then the child's value is taken
  // whole, with its server entry and without the parent's argument.
  const Row rows[] = {
      {nullptr, parent_logging},
      {"{}", parent_logging},
      {R"({"server":{"argument":"-Dx=${path}"}})", parent_logging},
      {R"({"client":null})", parent_logging},
      {"1", parent_logging},
      {R"({"client":{"argument":"-Dother=${path}"}})",
       R"({"client":{"argument":"-Dother=${path}"}})"},
      {R"({"client":{},"server":{}})", R"({"client":{},"server":{}})"},
  };
  for (const Row &row : rows) {
    // A null pointer leaves the key out altogether, which is a different input from a key whose
    // value is empty.
    const std::string child = row.child_logging
                                  ? std::string(R"({"id":"c","logging":)") + row.child_logging + "}"
                                  : std::string(R"({"id":"c"})");
    const Version merged = merge_version_json(
        version_of(child),
        version_of(std::string(R"({"id":"p","logging":)") + parent_logging + "}"), on_linux);
    // Both sides are compared as parsed values, so spacing in the row texts does not matter.
    EXPECT_EQ(merged.logging, Json::parse(row.merged)) << child;
  }
}

} // namespace
} // namespace tolva::install
