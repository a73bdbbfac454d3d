/*
 * Checks the rules for a server's client profile: its server key, loader, SHA-1 hashes, file paths
 * and JVM arguments. Most tests are tables run through outcome(), which turns a thrown error into
 * its text, so the exact wording of each refusal is fixed here along with the decision. Paths take
 * two steps: validate_profile_path judges the text alone, then resolve_inside_instance joins it to
 * an instance folder and looks for links on disk, which is why ProfileResolve works on real
 * folders. JVM arguments differ in that nothing is thrown: allowed_jvm_arg answers yes or no, and
 * filter_jvm_args leaves refused ones out of its result.
 */
#include "client_profile/rules.hpp"
#include "core/error.hpp"
#include "core/unicode.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tolva::client_profile {
namespace {

namespace fs = std::filesystem;

// "ok" when the body succeeds, else the error text.
std::string outcome(const std::function<void()> &body) {
  // The body's own result is not passed on. A caller that needs it assigns it to a variable
  // captured by the lambda, and may use that variable only when the text is "ok", since a throw
  // skips the assignment.
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "ok";
}

// One column serves both outcomes, so a table can mix accepted and refused inputs.
struct TextCase {
  std::string input;
  std::string expected; // the result, or the error text
};

TEST(ProfileServerKey, AcceptsKnownPrefixesAndRefusesTheRest) {
  // The prefix takes 7 bytes and the filler 113, which gives exactly the limit of 120; one more
  // byte is refused.
  const std::string longest = "server:" + std::string(113, 'x');
  ASSERT_EQ(longest.size(), 120U);
  // Outer whitespace, Unicode spaces included, is trimmed before the checks: the longest key with
  // three whitespace bytes around it still passes. The error quotes the input as given, so " srv:1
  // " shows two spaces after the colon. The prefix is case-sensitive and needs its colon, but
  // nothing has to follow it.
  const std::vector<TextCase> cases = {
      {"server:42", "ok"},
      {"public:abc", "ok"},
      {"share:Ab3x", "ok"},
      {"server:", "ok"},
      {"public:", "ok"},
      {"share:", "ok"},
      {"  server:42\t", "ok"},
      {"\u3000share:x\u00A0", "ok"},
      {longest, "ok"},
      {"  " + longest + "\n", "ok"},
      {longest + "x", "server key too long"},
      {"srv:1", "invalid server key for profile sync: srv:1"},
      {" srv:1 ", "invalid server key for profile sync:  srv:1 "},
      {"", "invalid server key for profile sync: "},
      {"server", "invalid server key for profile sync: server"},
      {"share", "invalid server key for profile sync: share"},
      {"Server:1", "invalid server key for profile sync: Server:1"},
      {"x server:1", "invalid server key for profile sync: x server:1"},
      // The prefix is judged before the length.
      {std::string(130, 'x'), "invalid server key for profile sync: " + std::string(130, 'x')},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outcome([&] { validate_server_key(c.input); }), c.expected) << c.input;
  }
}

TEST(ProfileLoader, NormalizesTheFiveLoadersOnly) {
  // Trimming and lower-casing come before the comparison, so " QUILT" gives "quilt". Only the ends
  // are trimmed: "neo forge" keeps its inner space and is refused. The error quotes the untouched
  // input, capitals and trailing space included.
  const std::vector<TextCase> cases = {
      {"vanilla", "vanilla"},
      {"fabric", "fabric"},
      {"Fabric ", "fabric"},
      {" QUILT", "quilt"},
      {"\tForge\n", "forge"},
      {"\u00A0NeoForge\u2003", "neoforge"},
      {"optifine", "unsupported client profile loader: optifine"},
      {"OptiFine ", "unsupported client profile loader: OptiFine "},
      {"", "unsupported client profile loader: "},
      {"fabric-loader", "unsupported client profile loader: fabric-loader"},
      {"neo forge", "unsupported client profile loader: neo forge"},
  };
  for (const auto &c : cases) {
    std::string result;
    const auto text =
        outcome([&] { result = install::to_string(normalize_profile_loader(c.input)); });
    // Compares the normalized name on success and the error text on failure, so one table covers
    // both.
    EXPECT_EQ(text == "ok" ? result : text, c.expected) << c.input;
  }
}

TEST(ProfileSha1, AcceptsFortyHexDigitsAndLowerCasesThem) {
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  // The refused rows break one rule at a time: 39 digits, 41 digits, then 40 characters with a "g"
  // at the end or a space at index 20. The space row shows that whitespace is trimmed at the ends
  // but never removed from the middle.
  const std::vector<TextCase> cases = {
      {digest, digest},
      {"0123456789ABCDEF0123456789ABCDEF01234567", digest},
      {"  " + digest + "\n", digest},
      {digest.substr(0, 39), "invalid sha1 hash in client profile: " + digest.substr(0, 39)},
      {digest + "8", "invalid sha1 hash in client profile: " + digest + "8"},
      {digest.substr(0, 39) + "g",
       "invalid sha1 hash in client profile: " + digest.substr(0, 39) + "g"},
      {digest.substr(0, 20) + " " + digest.substr(21),
       "invalid sha1 hash in client profile: " + digest.substr(0, 20) + " " + digest.substr(21)},
      {"", "invalid sha1 hash in client profile: "},
  };
  for (const auto &c : cases) {
    std::string result;
    const auto text = outcome([&] { result = normalize_profile_sha1(c.input); });
    EXPECT_EQ(text == "ok" ? result : text, c.expected) << c.input;
  }
}

// The relative path as text, or the error text.
std::string path_outcome(const std::string &input) {
  fs::path result;
  const auto text = outcome([&] { result = validate_profile_path(input); });
  return text == "ok" ? result.string() : text;
}

// An accepted path is either one of four known root files or lies under one of seven top folders,
// at any depth shown here. Folder names are matched exactly, unlike root files: "Mods/sodium.jar"
// is refused in the next test.
TEST(ProfilePath, AcceptsRootFilesAndTopFolders) {
  const std::vector<TextCase> cases = {
      {"mods/sodium.jar", "mods/sodium.jar"},
      {"  mods/sodium.jar\n", "mods/sodium.jar"},
      {"mods/sub/dir/x.jar", "mods/sub/dir/x.jar"},
      {"config/sodium-options.json", "config/sodium-options.json"},
      {"kubejs/startup_scripts/main.js", "kubejs/startup_scripts/main.js"},
      {"scripts/recipes.zs", "scripts/recipes.zs"},
      {"shaderpacks/BSL.zip", "shaderpacks/BSL.zip"},
      {"resourcepacks/pack.zip", "resourcepacks/pack.zip"},
      {"defaultconfigs/server.toml", "defaultconfigs/server.toml"},
      {"options.txt", "options.txt"},
      {"optionsof.txt", "optionsof.txt"},
      {"optionsshaders.txt", "optionsshaders.txt"},
      {"servers.dat", "servers.dat"},
      // Root files match in any case and keep the case they were given.
      {"OPTIONS.TXT", "OPTIONS.TXT"},
      {"Servers.Dat", "Servers.Dat"},
      // A leading dot is a hidden name, not an extension; only the last
      // extension counts; an empty extension is none.
      {"mods/.hidden", "mods/.hidden"},
      {"mods/.exe", "mods/.exe"},
      {"mods/a.exe.txt", "mods/a.exe.txt"},
      {"mods/x.", "mods/x."},
      {"mods/x.exes", "mods/x.exes"},
      {"mods/x.jar.sha1", "mods/x.jar.sha1"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(path_outcome(c.input), c.expected) << c.input;
  }
}

// The order of the checks decides which text a path with several faults gets: empty, forbidden
// characters or a leading slash, length, segments, extension, and last the root-file or folder
// table. For example, "../options.txt" fails on its segment before its folder is looked up.
// Changing the order changes these texts.
TEST(ProfilePath, RefusesWithTheFirstFailingCheck) {
  // Checks run on the trimmed path, but errors quote the input: " /mods/x.jar" is refused for its
  // slash and keeps its leading space in the text. The NUL row passes its length, 11, because the
  // literal would otherwise end at the NUL. "mods/" fails because the part after the slash is an
  // empty segment, while "mods" has no slash and is judged as a root file.
  const std::vector<TextCase> cases = {
      {"", "profile file path cannot be empty"},
      {" \t\u3000", "profile file path cannot be empty"},
      {"/mods/x.jar", "invalid profile file path: /mods/x.jar"},
      {" /mods/x.jar", "invalid profile file path:  /mods/x.jar"},
      {"mods\\x.jar", "invalid profile file path: mods\\x.jar"},
      // An error text is a C string, so the quoted value ends at its NUL.
      {std::string("mods/x\0.jar", 11), "invalid profile file path: mods/x"},
      {"mods//x.jar", "unsafe segment in profile file path: mods//x.jar"},
      {"mods/./x.jar", "unsafe segment in profile file path: mods/./x.jar"},
      {"mods/../x.jar", "unsafe segment in profile file path: mods/../x.jar"},
      {"../options.txt", "unsafe segment in profile file path: ../options.txt"},
      {"./options.txt", "unsafe segment in profile file path: ./options.txt"},
      {"mods/", "unsafe segment in profile file path: mods/"},
      {"config/c:x", "unsafe segment in profile file path: config/c:x"},
      {"C:/mods/x.jar", "unsafe segment in profile file path: C:/mods/x.jar"},
      {"..", "unsafe segment in profile file path: .."},
      {"mods/x.DLL", "blocked file extension in profile path: mods/x.DLL"},
      {"mods/a.txt.exe", "blocked file extension in profile path: mods/a.txt.exe"},
      {"config/run.cmd", "blocked file extension in profile path: config/run.cmd"},
      // The extension is judged before the root-file table.
      {"install.sh", "blocked file extension in profile path: install.sh"},
      {"options.json", "root file not allowed in profile: options.json"},
      {"mods", "root file not allowed in profile: mods"},
      {"level.dat", "root file not allowed in profile: level.dat"},
      {"Mods/sodium.jar", "directory not allowed in profile: Mods/sodium.jar"},
      {"saves/world/level.dat", "directory not allowed in profile: saves/world/level.dat"},
      {"options.txt/x", "directory not allowed in profile: options.txt/x"},
      {"defaultconfig/x.toml", "directory not allowed in profile: defaultconfig/x.toml"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(path_outcome(c.input), c.expected) << c.input;
  }
}

TEST(ProfilePath, BlocksEveryExecutableExtensionInAnyCase) {
  // The loop variable is a std::string so that the + below joins text; adding a literal to a plain
  // const char* would not compile.
  for (const std::string extension : {"sh", "so", "dylib", "exe", "bat", "cmd", "ps1", "dll", "vbs",
                                      "msi", "com", "scr", "pif", "hta", "lnk"}) {
    // Each extension is tried alone, after another dot, and in upper case, in three folders that
    // are otherwise allowed. The refusal therefore comes from the extension and not from the
    // folder.
    for (const auto &path :
         std::vector<std::string>{"mods/x." + extension, "resourcepacks/a.b." + extension,
                                  "config/x." + core::ascii_upper(extension)}) {
      EXPECT_EQ(path_outcome(path), "blocked file extension in profile path: " + path);
    }
  }
}

// Each refusal names its own entry, so the page tells the player to ask the
// server's owner (a refused file is the profile's, not the connection's).
TEST(ProfilePath, EachRefusalNamesItsCatalogueEntry) {
  // The inputs are picked so that each stops at a different check. The 600-byte name is also no
  // allowed root file, but length is judged earlier, so it reports the length entry.
  const std::pair<std::string, const char *> cases[] = {
      {"", "profile_path_empty"},
      {"/mods/x.jar", "profile_path_invalid"},
      {"mods/../x.jar", "profile_path_unsafe"},
      {"mods/x.exe", "profile_blocked_file"},
      {"options.json", "profile_root_file"},
      {"saves/x.dat", "profile_folder_not_allowed"},
      {std::string(600, 'a'), "profile_path_too_long"},
  };
  for (const auto &[input, id] : cases) {
    try {
      validate_profile_path(input);
      ADD_FAILURE() << input << " was accepted";
    } catch (const std::exception &error) {
      const CatalogueEntry *entry = catalogued(error);
      // A null means the error has no catalogue entry. ASSERT leaves the test here, so the pointer
      // is not dereferenced below.
      ASSERT_NE(entry, nullptr) << input << ": " << error.what();
      EXPECT_EQ(entry->id(), id) << input << ": " << error.what();
    }
  }
}

TEST(ProfilePath, LengthLimitCountsTrimmedBytes) {
  // 5 bytes of folder, 251 of name and 4 of extension make exactly 260, the longest path accepted.
  const std::string at_limit = "mods/" + std::string(251, 'a') + ".jar";
  ASSERT_EQ(at_limit.size(), 260U);
  const std::string over = "mods/" + std::string(252, 'a') + ".jar";
  // Bytes count, not characters: 136 characters, 262 bytes.
  std::string wide = "mods/";
  for (int i = 0; i < 126; ++i) {
    // This character takes two bytes in UTF-8, so 126 of them add 252 bytes to the 5 before and
    // the 5 after.
    wide += "\u00e9";
  }
  wide += "x.jar";
  ASSERT_EQ(wide.size(), 262U);
  const std::vector<TextCase> cases = {
      {at_limit, at_limit},
      {"  " + at_limit + "  ", at_limit},
      // 260 bytes go on to the later checks.
      {"Mods/" + std::string(251, 'a') + ".jar",
       "directory not allowed in profile: Mods/" + std::string(251, 'a') + ".jar"},
      {over, "profile file path too long: " + over},
      {wide, "profile file path too long: " + wide},
      // Length is checked after the characters and before the segments.
      {"/" + over, "invalid profile file path: /" + over},
      {"mods//" + over, "profile file path too long: mods//" + over},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(path_outcome(c.input), c.expected) << c.input.size();
  }
}

// Gives the link tests two sibling folders: instance_ is the base that paths are resolved against,
// and outside_ is where the links lead. A path that resolved through such a link would leave the
// instance.
class ProfileResolve : public test::BaseTest {
protected:
  void SetUp() override {
    instance_ = temp() / "instance";
    outside_ = temp() / "outside";
    fs::create_directories(instance_);
    fs::create_directories(outside_);
  }

  // Hands the path straight to resolve_inside_instance without validate_profile_path, so the
  // second step has to refuse bad components by itself.
  std::string resolve(const fs::path &relative) {
    fs::path result;
    const auto text = outcome([&] { result = resolve_inside_instance(instance_, relative); });
    return text == "ok" ? result.string() : text;
  }

  fs::path instance_;
  fs::path outside_;
};

TEST_F(ProfileResolve, JoinsPlainPathsWhetherOrNotTheyExist) {
  // Neither mods nor mods/new exists yet; a missing component is no reason to refuse, since a new
  // file may need new folders.
  EXPECT_EQ(resolve("mods/new/x.jar"), (instance_ / "mods/new/x.jar").string());
  fs::create_directories(instance_ / "config");
  test::write_file(instance_ / "config/a.json", "{}");
  EXPECT_EQ(resolve("config/a.json"), (instance_ / "config/a.json").string());
  // The two steps in sequence: the validated relative path is what gets resolved.
  EXPECT_EQ(resolve(validate_profile_path("options.txt")), (instance_ / "options.txt").string());
}

TEST_F(ProfileResolve, RefusesALinkAnywhereOnTheWay) {
  fs::create_directory_symlink(outside_, instance_ / "mods");
  // The error names the link that was found, not the file asked for, so both requests below give
  // the same text however deep they go.
  const auto mods_link = "refusing to write through symlink " + (instance_ / "mods").string();
  EXPECT_EQ(resolve("mods/x.jar"), mods_link);
  EXPECT_EQ(resolve("mods/deeper/y.jar"), mods_link);
  EXPECT_FALSE(fs::exists(outside_ / "x.jar"));

  fs::create_directories(instance_ / "config");
  // Here the first folder is real and the link sits one level down, so every component has to be
  // looked at, not just the top one.
  fs::create_directory_symlink(outside_, instance_ / "config/sub");
  EXPECT_EQ(resolve("config/sub/c.toml"),
            "refusing to write through symlink " + (instance_ / "config/sub").string());
}

TEST_F(ProfileResolve, RefusesATargetThatIsItselfALink) {
  fs::create_directories(instance_ / "config");
  test::write_file(outside_ / "secret", "x");
  fs::create_symlink(outside_ / "secret", instance_ / "config/a.json");
  // The target does not exist. fs::exists follows links and reports false for this one, so a check
  // built on it would take the path for a free name; the link itself has to be examined.
  fs::create_symlink(outside_ / "missing", instance_ / "options.txt");
  EXPECT_EQ(resolve("config/a.json"),
            "refusing to write through symlink " + (instance_ / "config/a.json").string());
  // A dangling link is refused too: writing through it would create its
  // target outside the instance.
  EXPECT_EQ(resolve("options.txt"),
            "refusing to write through symlink " + (instance_ / "options.txt").string());
}

TEST_F(ProfileResolve, DoesNotInspectTheInstanceFolderItself) {
  const auto linked = temp() / "linked-instance";
  fs::create_directory_symlink(instance_, linked);
  fs::path result;
  // Calls the function directly because resolve() always uses instance_ as the base. Only
  // components below the base are checked for links, so an instance folder reached through a link
  // still works.
  EXPECT_EQ(outcome([&] { result = resolve_inside_instance(linked, "mods/x.jar"); }), "ok");
  // The result keeps the base as it was given; the link is not replaced by its target.
  EXPECT_EQ(result, linked / "mods/x.jar");
}

TEST_F(ProfileResolve, RefusesComponentsThatAreNotPlainNames) {
  // From the instance, mods/.. leads back to the instance and the next .. to its parent, so this
  // path would land in outside_.
  EXPECT_EQ(resolve("mods/../../outside/x"),
            "path must contain only normal components: mods/../../outside/x");
  // Joining with an absolute path drops the left side in std::filesystem: instance_ /
  // "/etc/passwd" is just "/etc/passwd". The component check has to come before the result of the
  // join is used.
  EXPECT_EQ(resolve("/etc/passwd"), "path must contain only normal components: /etc/passwd");
  // This one would stay inside the instance, but a dot component is refused all the same.
  EXPECT_EQ(resolve("./mods"), "path must contain only normal components: ./mods");
}

TEST(ProfileJvmArgs, AcceptsEveryFixedArgumentExactly) {
  for (const std::string argument : {
           "-XX:+UseZGC",
           "-XX:+UseG1GC",
           "-XX:+UseNUMA",
           "-XX:+ZGenerational",
           "-XX:+AlwaysPreTouch",
           "-XX:+UseShenandoahGC",
           "-XX:+DisableExplicitGC",
           "-XX:+UseCompressedOops",
           "-XX:+PerfDisableSharedMem",
           "-XX:+OptimizeStringConcat",
           "-XX:+ParallelRefProcEnabled",
           "-XX:+UseStringDeduplication",
           "-XX:+UnlockExperimentalVMOptions",
           "-Djava.net.preferIPv4Stack=true",
           "-Dfml.ignorePatchDiscrepancies=true",
           "-Dfml.ignoreInvalidMinecraftCertificates=true",
           "-Dminecraft.applet.TargetDirectory=.",
       }) {
    // The match is on the whole text, case included. Even a trailing space is refused, because
    // allowed_jvm_arg does not trim; filter_jvm_args does that before it asks.
    EXPECT_TRUE(allowed_jvm_arg(argument)) << argument;
    EXPECT_FALSE(allowed_jvm_arg(core::ascii_lower(argument))) << argument;
    EXPECT_FALSE(allowed_jvm_arg(argument + " ")) << argument;
    EXPECT_FALSE(allowed_jvm_arg(argument + "x")) << argument;
  }
}

TEST(ProfileJvmArgs, TwoDigitOptionsTakeOneToNinetyNine) {
  for (const std::string name :
       {"SurvivorRatio", "ConcGCThreads", "G1NewSizePercent", "G1ReservePercent",
        "ParallelGCThreads", "G1HeapWastePercent", "G1MaxNewSizePercent", "G1MixedGCCountTarget",
        "MaxTenuringThreshold", "G1MixedGCLiveThresholdPercent", "InitiatingHeapOccupancyPercent",
        "G1RSetUpdatingPauseTimePercent"}) {
    const auto option = "-XX:" + name + "=";
    // Both ends of the one-digit and two-digit ranges: 1 and 9, 10 and 99.
    for (const std::string value : {"1", "9", "10", "99"}) {
      EXPECT_TRUE(allowed_jvm_arg(option + value)) << option + value;
    }
    // The value is judged as text, not as a number: "05" would parse as 5 but is refused for its
    // leading zero, as is a sign, a unit or a second "=".
    for (const std::string value : {"", "0", "05", "100", "-1", "+5", "1a", "4G", "20=1"}) {
      EXPECT_FALSE(allowed_jvm_arg(option + value)) << option + value;
    }
    EXPECT_FALSE(allowed_jvm_arg("-XX:" + name)) << name;
    // The value 8 is valid, so only the lower-case name can cause the refusal.
    EXPECT_FALSE(allowed_jvm_arg("-XX:" + core::ascii_lower(name) + "=8")) << name;
  }
}

struct ArgCase {
  std::string argument;
  bool allowed;
};

TEST(ProfileJvmArgs, ValueRulesOfTheOtherOptions) {
  // Limits follow the number of digits, with no leading zero. MaxGCPauseMillis takes one to four
  // digits, gcInterval five to eleven. SoftMaxHeapSize takes three to five digits and then M or G,
  // whatever the real size: 100G passes while 99G fails, although 99G is more than the accepted
  // 4096M. G1HeapRegionSize is a fixed list instead, the powers of two from 1M to 32M.
  const std::vector<ArgCase> cases = {
      {"-XX:MaxGCPauseMillis=1", true},
      {"-XX:MaxGCPauseMillis=200", true},
      {"-XX:MaxGCPauseMillis=9999", true},
      {"-XX:MaxGCPauseMillis=0200", false},
      {"-XX:MaxGCPauseMillis=10000", false},
      {"-XX:MaxGCPauseMillis=0", false},
      {"-XX:MaxGCPauseMillis=", false},
      {"-XX:SoftMaxHeapSize=4096M", true},
      {"-XX:SoftMaxHeapSize=100G", true},
      {"-XX:SoftMaxHeapSize=99999M", true},
      {"-XX:SoftMaxHeapSize=4G", false},
      {"-XX:SoftMaxHeapSize=99G", false},
      {"-XX:SoftMaxHeapSize=100000M", false},
      {"-XX:SoftMaxHeapSize=0100M", false},
      {"-XX:SoftMaxHeapSize=4096m", false},
      {"-XX:SoftMaxHeapSize=4096K", false},
      {"-XX:SoftMaxHeapSize=4096", false},
      {"-XX:SoftMaxHeapSize=40960", false},
      {"-XX:SoftMaxHeapSize=40x6M", false},
      {"-XX:G1HeapRegionSize=1M", true},
      {"-XX:G1HeapRegionSize=2M", true},
      {"-XX:G1HeapRegionSize=4M", true},
      {"-XX:G1HeapRegionSize=8M", true},
      {"-XX:G1HeapRegionSize=16M", true},
      {"-XX:G1HeapRegionSize=32M", true},
      {"-XX:G1HeapRegionSize=64M", false},
      {"-XX:G1HeapRegionSize=3M", false},
      {"-XX:G1HeapRegionSize=16m", false},
      {"-XX:G1HeapRegionSize=016M", false},
      {"-XX:G1HeapRegionSize=", false},
      {"-Dsun.rmi.dgc.server.gcInterval=2147483646", true},
      {"-Dsun.rmi.dgc.server.gcInterval=10000", true},
      {"-Dsun.rmi.dgc.server.gcInterval=99999999999", true},
      {"-Dsun.rmi.dgc.server.gcInterval=9999", false},
      {"-Dsun.rmi.dgc.server.gcInterval=100000000000", false},
      {"-Dsun.rmi.dgc.server.gcInterval=0123456", false},
      {"-Dsun.rmi.dgc.server.gcInterval=", false},
      {"-Dsun.rmi.dgc.client.gcInterval=2147483646", false},
      // Names outside the table, or spelt in another case.
      {"-XX:MaxHeapSize=1000", false},
      {"-XX:maxGCPauseMillis=200", false},
      {"-XX:+UseG1GC=1", false},
      {"-XX:=5", false},
      {"-XX:", false},
      // Memory and everything else is the launcher's business.
      {"-Xmx8G", false},
      {"-Xms1G", false},
      {"--add-opens=java.base/java.lang=ALL-UNNAMED", false},
      {"-javaagent:/tmp/agent.jar", false},
      {"-Dlog4j.configurationFile=http://x", false},
      {"-cp", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(allowed_jvm_arg(c.argument), c.allowed) << c.argument;
  }
}

TEST(ProfileJvmArgs, RefusesForbiddenCharactersAndOverlongText) {
  // Leading and trailing whitespace is refused here because nothing is trimmed at this level. The
  // NUL row passes its length, 13, so that the NUL after the 12 visible characters stays in the
  // string. Full-width digits are not ASCII digits, and \xff is not valid UTF-8. The last two rows
  // are 97 bytes each, 32 + 65 and 12 + 85.
  const std::vector<std::string> refused = {
      " -XX:+UseG1GC",
      "-XX:+UseG1GC\n",
      "-XX:+UseG1GC\u00A0",
      "\u2028-XX:+UseZGC",
      "-XX:+UseG1GC;rm",
      "-XX:+UseG1GC|x",
      "-XX:+UseG1GC&",
      "-XX:+UseG1GC`",
      "-XX:MaxGCPauseMillis=$X",
      "-Dminecraft.applet.TargetDirectory=\"",
      "-XX:+UseG1GC'",
      "-XX:+UseG1GC<",
      "-XX:+UseG1GC>",
      "-XX:+UseG1GC\\",
      std::string("-XX:+UseG1GC\0", 13),
      "-XX:MaxGCPauseMillis=\uFF12\uFF10\uFF10", // full-width digits
      "-XX:+UseG1GC\xff",
      "-Dsun.rmi.dgc.server.gcInterval=" + std::string(65, '1'),
      "-XX:+UseG1GC" + std::string(85, 'x'),
  };
  for (const auto &argument : refused) {
    EXPECT_FALSE(allowed_jvm_arg(argument)) << argument;
  }
}

TEST(ProfileJvmArgs, FilterTrimsKeepsOrderAndDropsRepeats) {
  using Args = std::vector<std::string>;
  // Each argument is trimmed, then checked, then compared with those already kept, so the first
  // spelling decides the position. In the first row " -XX:+UseG1GC" is kept without its space, the
  // second entry repeats it and goes, UseZGC stays and --add-opens is refused. Both collectors
  // remain: the filter does not look for options that conflict. In the last row the refused
  // "-XX:+UseG1GC;" does not count as seen, so the valid one at the end is kept.
  const std::vector<std::pair<Args, Args>> cases = {
      {{" -XX:+UseG1GC", "-XX:+UseG1GC", "-XX:+UseZGC", "--add-opens=x"},
       {"-XX:+UseG1GC", "-XX:+UseZGC"}},
      {{}, {}},
      {{"", "   ", "-Xmx4G"}, {}},
      {{"-XX:+UseZGC", "-XX:MaxGCPauseMillis=50", "-XX:+UseZGC\t", "\u3000-XX:+UseZGC"},
       {"-XX:+UseZGC", "-XX:MaxGCPauseMillis=50"}},
      // The same option with other values is a different text: both stay.
      {{"-XX:MaxGCPauseMillis=50", "-XX:MaxGCPauseMillis=200", "-XX:MaxGCPauseMillis=50"},
       {"-XX:MaxGCPauseMillis=50", "-XX:MaxGCPauseMillis=200"}},
      {{"-XX:+UseG1GC;", "-XX:+AlwaysPreTouch", "-xx:+useg1gc", "-XX:+UseG1GC"},
       {"-XX:+AlwaysPreTouch", "-XX:+UseG1GC"}},
  };
  for (const auto &[input, expected] : cases) {
    // A vector has no stream operator, so GoogleTest's PrintToString turns the input into text for
    // the failure message.
    EXPECT_EQ(filter_jvm_args(input), expected) << testing::PrintToString(input);
  }
}

} // namespace
} // namespace tolva::client_profile
