/*
 * Checks how a Java runtime is named, described, laid out on disk and chosen. The manifest tests
 * feed inline JSON through read_runtime_manifest and hand the result to materialise_runtime_files,
 * with a fixture that maps test URLs to files in a temporary store. Refusals are compared by their
 * message through `failure`. The selection tests put shell scripts that print a Java version where
 * an installed or configured Java would be, and record which components the provisioner was asked
 * for.
 */
#include "java/provision.hpp"

#include "store/settings.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace tolva::java {
namespace {

namespace fs = std::filesystem;

// The keys follow no single pattern: 64-bit Linux and macOS carry no architecture suffix, 32-bit
// Linux says `i386`, and freebsd falls back to plain `linux` even for x86.
TEST(JavaRuntimePlatform, MapsEverySystemToItsIndexKey) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"windows", "x86", "windows-x86"},    {"windows", "arm64", "windows-arm64"},
      {"windows", "x86_64", "windows-x64"}, {"osx", "arm64", "mac-os-arm64"},
      {"osx", "x86_64", "mac-os"},          {"linux", "x86", "linux-i386"},
      {"linux", "x86_64", "linux"},         {"freebsd", "x86", "linux"},
  };
  for (const auto &[name, arch, key] : cases) {
    EXPECT_EQ(java_runtime_platform({name, arch, ""}), key) << name << " " << arch;
  }
}

// The match is exact, not nearest: 18 lies between 17 and 21 yet gives no component, so a caller
// has to handle the empty result.
TEST(RuntimeComponentForMajor, OnlyPublishedMajors) {
  const std::vector<std::pair<std::uint32_t, std::optional<std::string>>> cases{
      {8, "jre-legacy"},          {16, "java-runtime-alpha"},   {17, "java-runtime-gamma"},
      {21, "java-runtime-delta"}, {25, "java-runtime-epsilon"}, {18, std::nullopt},
      {0, std::nullopt},
  };
  for (const auto &[major, component] : cases) {
    EXPECT_EQ(runtime_component_for_major(major), component) << major;
  }
}

// Returns the text of what `body` threw, so that a test can compare a whole message. The fixed
// text for a body that doesn't throw matches none of the expected messages, so a missing error
// fails the comparison.
std::string failure(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &) {
    return error_text(std::current_exception());
  }
  return "(no failure)";
}

TEST(RuntimeManifest, ReadsTheThreeKindsAndRefusesBadEntries) {
  const auto manifest = read_runtime_manifest(R"({"files":{
    "bin":{"type":"directory"},
    "bin/java":{"downloads":{"raw":{"url":"https://x/j","sha1":"aa","size":3},"lzma":{}},"executable":true,"type":"file"},
    "lib/link":{"type":"link","target":"../bin/java"}}})");
  ASSERT_EQ(manifest.files.size(), 3u);
  EXPECT_EQ(manifest.files.at("bin/java").downloads->raw.url, "https://x/j");
  EXPECT_TRUE(manifest.files.at("bin/java").executable);
  EXPECT_EQ(manifest.files.at("lib/link").target, "../bin/java");

  // The required fields depend on the type: a file needs `downloads`, a link needs `target`. The
  // repeated `type` has to be caught while parsing, since an object that kept just one of the two
  // values would no longer show the repeat.
  const std::vector<std::pair<std::string, std::string>> bad{
      {R"({"files":{"a":{}}})", "missing field `type`"},
      {R"({"files":{"a":{"type":"socket"}}})",
       "unknown variant `socket`, expected one of `directory`, `file`, `link`"},
      {R"({"files":{"a":{"type":"file"}}})", "missing field `downloads`"},
      {R"({"files":{"a":{"type":"link"}}})", "missing field `target`"},
      {R"({"files":{"a":{"type":"directory","type":"file"}}})", "duplicate field `type`"},
      {R"({})", "missing field `files`"},
  };
  for (const auto &[text, message] : bad) {
    EXPECT_NE(failure([&] { read_runtime_manifest(text); }).find(message), std::string::npos)
        << text << " -> " << failure([&] { read_runtime_manifest(text); });
  }
}

// Entry a is complete, but the missing digest of b must make the whole call throw. A partial list
// would leave the runtime short of a file with no sign of it.
TEST(RuntimeManifest, AFileWithoutDigestFailsTheWholeList) {
  const auto manifest = read_runtime_manifest(R"({"files":{
    "a":{"type":"file","downloads":{"raw":{"url":"https://x/a","sha1":"11"}}},
    "b":{"type":"file","downloads":{"raw":{"url":"https://x/b"}}}}})");
  EXPECT_EQ(failure([&] { runtime_download_items(manifest); }), "the runtime file b has no sha1");
}

// Gives the layout tests a store folder as the source and a runtime folder as the target, both
// under the temporary directory. A test writes the store files it wants found, so a mapped path
// need not exist.
class MaterialiseTest : public test::BaseTest {
protected:
  fs::path store() const { return temp() / "store"; }
  // The last folder name appears in refusal messages as the runtime's name, and its parent is
  // where an entry such as `../escape` would land.
  fs::path runtime() const { return temp() / "runtimes" / "linux" / "java-runtime-gamma"; }
  // Cuts the test host off a URL and takes the rest as a path in the store, so a URL ending in
  // `/java` gives `store/java`. Other URLs give nullopt. The function captures `this`, so it must
  // not outlive the fixture.
  StorePathForUrl store_paths() const {
    return [this](std::string_view url) -> std::optional<fs::path> {
      const std::string_view prefix = "https://runtime.test/";
      if (!url.starts_with(prefix)) {
        return std::nullopt;
      }
      return store() / std::string(url.substr(prefix.size()));
    };
  }
};

TEST_F(MaterialiseTest, LaysOutAnExecutableJavaAndContainedLinks) {
  // The version line goes to stderr because that is where `java -version` prints it.
  test::write_file(store() / "java", "#!/bin/sh\necho 'openjdk version \"17.0.8\"' >&2\n");
  test::write_file(store() / "libjvm", "library");
  // `bin/missing` maps to a store file that is not written, and is expected to be left out without
  // an error. `lib/server` and `a` have no directory entry, so these parents have to be made along
  // the way.
  const auto manifest = read_runtime_manifest(R"({"files":{
    "lib/server/libjvm.so":{"type":"file","downloads":{"raw":{"url":"https://runtime.test/libjvm","sha1":"1"}}},
    "bin":{"type":"directory"},
    "legal":{"type":"directory"},
    "bin/java":{"type":"file","executable":true,"downloads":{"raw":{"url":"https://runtime.test/java","sha1":"2"}}},
    "bin/missing":{"type":"file","downloads":{"raw":{"url":"https://runtime.test/gone","sha1":"3"}}},
    "a/java-link":{"type":"link","target":"../bin/java"},
    "lib/libjvm.so":{"type":"link","target":"server/libjvm.so"}}})");
  // Something already in the way is replaced.
  test::write_file(runtime() / "bin" / "java", "old");
  materialise_runtime_files(manifest, store_paths(), runtime());

  const auto java = java_binary_in_runtime(runtime());
  EXPECT_EQ(java, runtime() / "bin" / "java");
  struct stat info {};
  ASSERT_EQ(::stat(java.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The store's own file keeps its mode.
  ASSERT_EQ(::stat((store() / "java").c_str(), &info), 0);
  // A hard link would share its mode with the store file, so making the runtime's java executable
  // would show up here.
  EXPECT_EQ(info.st_mode & 0111, 0u);
  const auto probed = java_version_probe(java);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->major, 17u);
  EXPECT_TRUE(fs::is_directory(runtime() / "legal"));
  EXPECT_FALSE(fs::exists(runtime() / "bin" / "missing"));
  for (const auto *link : {"a/java-link", "lib/libjvm.so"}) {
    ASSERT_TRUE(fs::is_symlink(runtime() / link)) << link;
    const auto resolved = fs::canonical(runtime() / link);
    // Finding the prefix at position 0 means the target lies inside the runtime. Without the added
    // slash, a sibling folder whose name merely starts with the same text would pass too.
    EXPECT_EQ(resolved.string().rfind(fs::canonical(runtime()).string() + "/", 0), 0u) << link;
  }
  EXPECT_EQ(test::read_file(runtime() / "lib/libjvm.so"), "library");
}

TEST_F(MaterialiseTest, RefusesEntriesThatLeaveTheFolder) {
  // Keys and targets are both tried with parent steps and with an absolute path. From `bin/l`, the
  // first step of `../../outside` leaves `bin` and the second leaves the runtime.
  const std::vector<std::string> manifests{
      R"({"files":{"../escape":{"type":"directory"}}})",
      R"({"files":{"/abs":{"type":"file","downloads":{"raw":{"url":"https://runtime.test/x","sha1":"1"}}}}})",
      R"({"files":{"bin/l":{"type":"link","target":"../../outside"}}})",
      R"({"files":{"bin/l":{"type":"link","target":"/etc/passwd"}}})",
  };
  for (const auto &text : manifests) {
    EXPECT_THROW(materialise_runtime_files(read_runtime_manifest(text), store_paths(), runtime()),
                 Error)
        << text;
  }
  EXPECT_FALSE(fs::exists(temp() / "runtimes" / "linux" / "escape"));
  // A URL that the store function can't map is an error, unlike a mapped path whose file is
  // absent, which is skipped.
  EXPECT_EQ(
      failure([&] {
        materialise_runtime_files(
            read_runtime_manifest(
                R"({"files":{"x":{"type":"file","downloads":{"raw":{"url":"https://elsewhere/x","sha1":"1"}}}}})"),
            store_paths(), runtime());
      }),
      "https://elsewhere/x is not a store-carried URL");
}

// Every path below `folder`, links as links.
std::vector<std::string> tree(const fs::path &folder) {
  std::vector<std::string> paths;
  std::error_code error;
  // The iterator doesn't follow directory links by default. That matters because one row below
  // links to the filesystem root, and following it would walk the whole machine.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    paths.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory order is unspecified, so two listings can be compared only once sorted.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A link chain is judged as laid out, not link by link: "x -> ." keeps "x/.."
// inside by its text while it is the runtime's parent in fact.
TEST_F(MaterialiseTest, LinksThatLeadOutThroughOtherLinksAreRefusedWithNothingPlaced) {
  // With x, u and zbin this gives x as `.`, u0 as `x/..`, u1 as `u0/..` and so on to u7, then zbin
  // as `u7/usr/bin/id`. As text, the name and the `..` cancel out and the target seems to stay
  // inside; on disk each u link climbs one folder further.
  const auto chain = [](const std::string &dot, const std::string &step, const std::string &end) {
    Json files{{dot, {{"type", "link"}, {"target", "."}}}};
    std::string previous = dot;
    for (int i = 0; i < 8; ++i) {
      const std::string name = step + std::to_string(i);
      files[name] = {{"type", "link"}, {"target", previous + "/.."}};
      previous = name;
    }
    files[end] = {{"type", "link"}, {"target", previous + "/usr/bin/id"}};
    return Json{{"files", files}}.dump();
  };
  // Another runtime beside this one, which a link must not reach.
  test::write_file(temp() / "runtimes" / "linux" / "java-runtime-delta" / "bin" / "java", "other");
  struct Row {
    const char *name;
    std::string manifest;
    std::string failure;
    std::function<void()> before = [] {};
  };
  // The verdict must not depend on key order: x sorts after u0 in the first row, a before b0 in
  // the second. In the third row `lib/up` is the runtime folder itself, so `up/..` is the folder
  // holding both runtimes and the target reaches the delta one, though as text it stays under
  // `lib`.
  const Row rows[] = {
      {"parents up to the root, the first link sorted last", chain("x", "u", "zbin"),
       "the runtime entry u0 of java-runtime-gamma goes through the link x"},
      {"parents up to the root, the first link sorted first", chain("a", "b", "c"),
       "the runtime entry b0 of java-runtime-gamma goes through the link a"},
      {"through a link to the runtime beside it",
       R"({"files":{"lib/other":{"type":"link","target":"up/../java-runtime-delta/bin/java"},
           "lib/up":{"type":"link","target":".."}}})",
       "the runtime entry lib/other of java-runtime-gamma goes through the link lib/up"},
      {"a link placed beneath a link",
       R"({"files":{"a":{"type":"link","target":"."},"a/b":{"type":"link","target":".."}}})",
       "the runtime entry a/b of java-runtime-gamma goes through the link a"},
      {"a file placed beneath a link",
       R"({"files":{"bin":{"type":"link","target":"lib"},
           "bin/java":{"type":"file","downloads":{"raw":{"url":"https://runtime.test/java","sha1":"1"}}}}})",
       "the runtime entry bin/java of java-runtime-gamma goes through the link bin"},
      {"through a link already in the folder",
       R"({"files":{"bin/id":{"type":"link","target":"../old/usr/bin/id"}}})",
       "the runtime entry bin/id of java-runtime-gamma goes through the link old",
       [&] {
         fs::create_directories(runtime());
         // The manifest has no entry `old`, so the check has to look at the disk as well to see
         // this link.
         fs::create_directory_symlink("/", runtime() / "old");
       }},
      {"a parent step above the folder after a real one",
       R"({"files":{"lib":{"type":"directory"},"lib/l":{"type":"link","target":"../../outside"}}})",
       "the runtime link lib/l of java-runtime-gamma points outside its folder"},
      {"a key that climbs out", R"({"files":{"bin/../../escape":{"type":"directory"}}})",
       "the runtime entry bin/../../escape of java-runtime-gamma leaves its folder"},
  };
  test::write_file(store() / "java", "java");
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all deletes a link itself and not what it points to, so an `old` link to `/` is
    // cleared without touching the system.
    fs::remove_all(runtime());
    row.before();
    // Taken after the row's own preparation, so that its folder and link belong to the baseline,
    // and over the whole temporary directory, so that something placed beside the runtime would
    // show too.
    const auto before = tree(temp().path());
    EXPECT_EQ(failure([&] {
                materialise_runtime_files(read_runtime_manifest(row.manifest), store_paths(),
                                          runtime());
              }),
              row.failure);
    // Equal listings mean the refusal came before a first folder, file or link was placed, not
    // halfway through.
    EXPECT_EQ(tree(temp().path()), before);
  }
  EXPECT_EQ(test::read_file(temp() / "runtimes" / "linux" / "java-runtime-delta" / "bin" / "java"),
            "other");
}

// The relative links that real runtimes carry, in any order of their keys.
TEST_F(MaterialiseTest, TheLinksOfRealRuntimesAreKept) {
  test::write_file(store() / "libjvm", "libjvm");
  test::write_file(store() / "license", "license");
  test::write_file(store() / "libjli", "libjli");
  const auto file = [](const char *name) {
    return Json{{"type", "file"},
                {"downloads",
                 {{"raw", {{"url", std::string("https://runtime.test/") + name}, {"sha1", "1"}}}}}};
  };
  const auto link = [](const char *target) { return Json{{"type", "link"}, {"target", target}}; };
  // The counterpart to the refusals: a link may end on another link, as `lib/a-jvm.so` and
  // `lib/there` do, as long as it doesn't pass through one. Dots and doubled slashes do no harm:
  // seen from `legal/java.sql`, `./../java.base//LICENSE` comes out as `legal/java.base/LICENSE`.
  const Json files{
      {"lib/server/libjvm.so", file("libjvm")},
      {"lib/libjvm.so", link("server/libjvm.so")},
      // A link to a link, sorted before the link it names.
      {"lib/a-jvm.so", link("libjvm.so")},
      {"legal/java.base/LICENSE", file("license")},
      {"legal/java.desktop/LICENSE", link("../java.base/LICENSE")},
      {"legal/java.sql/LICENSE", link("./../java.base//LICENSE")},
      {"jre.bundle/Contents/Home/lib/libjli.dylib", file("libjli")},
      {"jre.bundle/Contents/MacOS/libjli.dylib", link("../Home/lib/libjli.dylib")},
      {"lib/here", link(".")},
      {"lib/there", link("here/")},
      {"lib/server/up", link("..")},
  };
  materialise_runtime_files(read_runtime_manifest(Json{{"files", files}}.dump()), store_paths(),
                            runtime());
  const std::pair<const char *, const char *> reads[] = {
      {"lib/libjvm.so", "libjvm"},
      {"lib/a-jvm.so", "libjvm"},
      {"legal/java.desktop/LICENSE", "license"},
      {"legal/java.sql/LICENSE", "license"},
      {"jre.bundle/Contents/MacOS/libjli.dylib", "libjli"},
  };
  for (const auto &[path, bytes] : reads) {
    ASSERT_TRUE(fs::is_symlink(runtime() / path)) << path;
    EXPECT_EQ(test::read_file(runtime() / path), bytes) << path;
  }
  EXPECT_EQ(fs::canonical(runtime() / "lib/here"), fs::canonical(runtime() / "lib"));
  EXPECT_EQ(fs::canonical(runtime() / "lib/server/up"), fs::canonical(runtime() / "lib"));
}

TEST_F(MaterialiseTest, WithoutBinJavaTheBundlePathIsNamed) {
  // The bundle path is returned although this test placed no file there either, so the result is
  // no proof that a Java exists.
  EXPECT_EQ(java_binary_in_runtime(runtime()), runtime() / "jre.bundle/Contents/Home/bin" / "java");
}

// A stand-in Java reporting `major`.
fs::path fake_java(const fs::path &home, const std::string &version) {
  const auto program = home / "bin" / "java";
  test::write_file(program, "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n");
  // Without the executable bit the script could not be started to ask for its version.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Replaces the outside inputs of ensure_java_runtime: system places that hold nothing, a
// provisioner that just notes the component it was asked for, and overrides written to the
// settings file in the data root.
class EnsureJavaTest : public test::DataRootTest {
protected:
  DiscoveryPlaces no_system() const {
    // The lookup has no value for whatever name it is given and the other member is empty, so a
    // Java installed on the test machine can't change the result.
    return DiscoveryPlaces{[](const char *) { return std::optional<std::string>(); }, {}};
  }
  Provisioner recorder() {
    return [this](const std::string &component) {
      provisioned.push_back(component);
      return fs::path("/provisioned") / component;
    };
  }
  void override_java(std::uint32_t major, const std::string &path) {
    // Starts from fresh settings and writes the whole file, so overrides don't add up over several
    // calls.
    store::Settings settings;
    settings.javaPaths[std::to_string(major)] = path;
    store::save_settings_file(settings, data_root() / "settings.json");
  }
  std::vector<std::string> provisioned;
};

TEST_F(EnsureJavaTest, OverrideThenInstalledThenProvisioned) {
  const auto installed17 =
      fake_java(data_root() / "runtimes" / "linux" / "java-runtime-gamma", "17.0.8");
  const auto override17 = fake_java(temp() / "mine17", "17.0.1");
  // Configured for major 21 below but reporting 17, so it has to be passed over.
  const auto override21 = fake_java(temp() / "wrong", "17.0.2");

  // An empty component and a major of 0 stand for "not named".
  struct Case {
    std::string component;
    std::uint32_t major;
    std::uint32_t override_major;
    fs::path override_path;
    fs::path expected;
    std::vector<std::string> provisioned;
  };
  // A fitting override wins, then an installed runtime, then the provisioner. An empty override
  // path counts as none. With major 21 but no component, `jre-legacy` is provisioned and not the
  // component that belongs to 21, so the major alone doesn't pick what is fetched.
  const std::vector<Case> cases{
      {"", 0, 0, {}, "/provisioned/jre-legacy", {"jre-legacy"}},
      {"java-runtime-delta", 0, 0, {}, "/provisioned/java-runtime-delta", {"java-runtime-delta"}},
      {"", 17, 0, {}, fs::canonical(installed17), {}},
      {"java-runtime-gamma", 17, 17, override17, override17, {}},
      {"java-runtime-gamma", 17, 17, "", fs::canonical(installed17), {}},
      {"java-runtime-delta",
       21,
       21,
       override21,
       "/provisioned/java-runtime-delta",
       {"java-runtime-delta"}},
      {"", 21, 21, temp() / "none", "/provisioned/jre-legacy", {"jre-legacy"}},
  };
  for (const auto &c : cases) {
    // Cases without an override don't write the file, so the one from the case before would
    // otherwise still apply.
    fs::remove(data_root() / "settings.json");
    if (c.override_major != 0) {
      override_java(c.override_major, c.override_path.string());
    }
    JavaRequirement requirement;
    if (!c.component.empty()) {
      requirement.component = c.component;
    }
    if (c.major != 0) {
      requirement.majorVersion = c.major;
    }
    provisioned.clear();
    EXPECT_EQ(ensure_java_runtime(requirement, data_root(), recorder(), no_system()), c.expected)
        << c.component << " " << c.major;
    EXPECT_EQ(provisioned, c.provisioned);
  }
}

} // namespace
} // namespace tolva::java
