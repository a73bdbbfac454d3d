/*
 * Tests the helpers other tests stand on: temporary folders, reproducible random data, jars packed
 * or compiled on the spot, and the isolated environment the test process runs in. Most delicate is
 * the cache of compiled jars, which is shared through a folder named by an environment variable;
 * its test redirects that variable and puts it back. The closing cases use the fixture classes for
 * a private data root and, in builds with test seams, for service addresses that lead to the fake
 * server.
 */
#include "core/config.hpp"
#include "core/zip.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tolva::test {
namespace {

TEST(Fixtures, TempDirIsRemovedWithEverythingInIt) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    write_file(dir / "a/b/c.txt", "x");
    std::filesystem::create_directories(dir / "locked/inner");
    // Without write permission on "locked", an ordinary user cannot remove "inner" from it, so the
    // cleanup has to restore the permission before it deletes.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
    EXPECT_TRUE(std::filesystem::is_directory(kept));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Fixtures, RandomBytesAreReproducibleAndFilesMatchThem) {
  EXPECT_EQ(random_bytes(1000, 3), random_bytes(1000, 3));
  EXPECT_NE(random_bytes(1000, 3), random_bytes(1000, 4));
  TempDir dir;
  // Larger than one write piece, so the piecewise file must continue the stream.
  const std::size_t size = (1u << 20) + 12345;
  write_random_file(dir / "r.bin", size, 3);
  EXPECT_EQ(read_file(dir / "r.bin"), random_bytes(size, 3));
}

TEST(Fixtures, JarsHaveTheirManifestFirst) {
  TempDir dir;
  make_jar(dir / "x.jar", {{"a/B.class", "cafebabe"}}, "a.B");
  core::ZipReader jar(dir / "x.jar");
  // One entry was passed in; the second is the manifest that make_jar adds. The class content is
  // plain text, as only the packing is tested.
  ASSERT_EQ(jar.entries().size(), 2u);
  EXPECT_EQ(jar.entries()[0].name, "META-INF/MANIFEST.MF");
  EXPECT_EQ(jar.read("META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\r\nMain-Class: a.B\r\n\r\n");
}

TEST(Fixtures, CompiledJarRunsOnTheMachinesJava) {
  TempDir dir;
  const std::map<std::string, std::string> sources = {
      {"demo.Main", "package demo;\n"
                    "public class Main {\n"
                    "  public static void main(String[] args) {\n"
                    "    System.out.println(\"hello \" + String.join(\",\", args));\n"
                    "    System.exit(args.length);\n"
                    "  }\n"
                    "}\n"}};
  compile_java_jar(dir / "game.jar", sources, "demo.Main");
  compile_java_jar(dir / "again.jar", sources, "demo.Main"); // served from the cache
  EXPECT_EQ(read_file(dir / "game.jar"), read_file(dir / "again.jar"));
  std::string output;
  // The program exits with its number of arguments, so 2 shows that both "a" and "b" arrived.
  EXPECT_EQ(run_program({"java", "-jar", (dir / "game.jar").string(), "a", "b"}, output), 2);
  EXPECT_EQ(output, "hello a,b\n");

  EXPECT_THROW(compile_java_jar(dir / "bad.jar", {{"Bad", "class Bad {"}}, "Bad"),
               std::runtime_error);
}

// The cache outlives the process: a later process takes the jar from disk
// without compiling, and only the same sources and main class find it.
TEST(Fixtures, CompiledJarsAreCachedOnDiskByWhatDecidesTheirBytes) {
  TempDir dir;
  const char *before = std::getenv("TOLVA_JAVAC_CACHE");
  // Copied, because the setenv below may invalidate the pointer from getenv.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TOLVA_JAVAC_CACHE", (dir / "cache").c_str(), 1);
  // Puts the variable back even when an assertion returns early. One that was unset before is
  // unset again, not left as an empty string.
  struct Restore {
    std::optional<std::string> value;
    ~Restore() {
      value ? ::setenv("TOLVA_JAVAC_CACHE", value->c_str(), 1) : ::unsetenv("TOLVA_JAVAC_CACHE");
    }
  } restore{saved};
  // Lists the cache folder anew on each call. The iterator throws if the folder does not exist, so
  // the first call has to follow a compilation.
  auto cached = [&] {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "cache")) {
      files.push_back(entry.path());
    }
    return files;
  };
  const std::map<std::string, std::string> sources = {{"a.A", "package a; public class A {}\n"}};
  compile_java_jar(dir / "first.jar", sources, "a.A");
  auto files = cached();
  // Has to stop the test on failure, since files[0] is used from here on.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".jar");
  EXPECT_EQ(read_file(files[0]), read_file(dir / "first.jar"));
  // What a later process finds is what it gets: nothing is compiled again.
  write_file(files[0], "from the cache");
  compile_java_jar(dir / "again.jar", sources, "a.A");
  EXPECT_EQ(read_file(dir / "again.jar"), "from the cache");

  // Anything else that decides the bytes compiles anew; a source that does
  // not compile leaves nothing in the cache.
  struct Case {
    const char *what;
    std::map<std::string, std::string> sources;
    const char *main_class;
    bool compiles;
  };
  // Each case differs from the first compilation in one input. The last one cannot compile,
  // because Java wants a public class A in a file named after it and the key names a.C.
  const Case others[] = {
      {"another text", {{"a.A", "package a; public class A { int x; }\n"}}, "a.A", true},
      {"another main class", sources, "a.B", true},
      {"a class in the wrong file", {{"a.C", "package a; public class A {}\n"}}, "a.A", false},
  };
  for (const Case &c : others) {
    SCOPED_TRACE(c.what);
    auto jar = dir / (std::string(c.what) + ".jar");
    if (c.compiles) {
      compile_java_jar(jar, c.sources, c.main_class);
      // A jar starts with the letters PK, so this also shows that the text planted in the first
      // cache file was not served.
      EXPECT_EQ(read_file(jar).substr(0, 2), "PK");
    } else {
      EXPECT_THROW(compile_java_jar(jar, c.sources, c.main_class), std::runtime_error);
    }
  }
  // The first jar plus the two cases that compiled; the failed one added nothing.
  EXPECT_EQ(cached().size(), 3u);
}

// The home folder must be the substitute one, and the XDG folders must lie below it; a variable
// that is missing fails too, as programs would then fall back to their defaults.
TEST(Fixtures, TheTestProcessNeverSeesTheUsersFolders) {
  const char *home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(std::string(home).find("tolva-home"), std::string::npos) << home;
  for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const char *value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_TRUE(std::string(value).starts_with(home)) << name << " = " << value;
  }
  EXPECT_EQ(std::getenv("TOLVA_ROOT"), nullptr);
  EXPECT_EQ(std::getenv("TOLVA_GS_URL"), nullptr);
}

class LadderRoot : public DataRootTest {};

// The variable is checked before and after the call, because a test that never exports the root
// must not pass it on to child processes.
TEST_F(LadderRoot, DataRootIsPrivateAndExportedOnlyOnRequest) {
  EXPECT_TRUE(std::filesystem::is_directory(data_root()));
  EXPECT_TRUE(std::filesystem::is_empty(data_root()));
  EXPECT_EQ(std::getenv("TOLVA_ROOT"), nullptr);
  export_data_root();
  EXPECT_EQ(std::string(std::getenv("TOLVA_ROOT")), data_root().string());
}

#ifdef TOLVA_TEST_SEAMS
class LadderServices : public ServicesTest {};

TEST_F(LadderServices, EveryServiceAddressPointsAtTheFake) {
  EXPECT_EQ(core::setting("modrinth_api_base"), services.base_url() + "/modrinth_api");
  EXPECT_EQ(core::setting("piston_meta_base"), services.base_url() + "/piston_meta");
  EXPECT_EQ(core::setting_list("mirror_bases"),
            std::vector<std::string>{services.base_url() + "/mirror"});
  EXPECT_EQ(core::setting_json("analytics_config").at("host"), services.base_url() + "/analytics");
  // Goes over the settings themselves, so a new key ending in "_base" is covered without a change
  // here. "mirror_bases" does not match that ending and is a list, hence its own check above.
  for (const auto &[key, value] : core::build_settings().items()) {
    if (key.ends_with("_base")) {
      EXPECT_TRUE(core::setting(key).starts_with("http://127.0.0.1:")) << key;
    }
  }
  // Host texts keep the public values the store's table is built on.
  EXPECT_EQ(core::setting("modrinth_cdn_host"), "cdn.modrinth.com");
}
#endif

} // namespace
} // namespace tolva::test
