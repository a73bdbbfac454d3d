// The pieces of a Forge or NeoForge install: the installer jar's profile,
// version file, data and "maven/" entries, jar manifests, the processor
// variables, arguments, the mappings step's checks, outputs, libraries and
// the output summary.
#include "core/cancel.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "loader/forge/installer.hpp"
#include "loader/forge/processors.hpp"
#include "loader/lists.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolva::loader::forge {
namespace {

namespace fs = std::filesystem;

// Runs body and returns the error text of the std::exception it throws, or the marker "no failure"
// when it returns normally. The marker lets one helper serve both kinds of check: a comparison
// with an expected text fails when nothing was thrown, and a check that merely needs a refusal
// compares against "no failure". Anything thrown that is not a std::exception passes through to
// the test framework.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// A minimal version file that parses. The installer fixture packs it as version.json, so its id
// and inheritsFrom are what the first test reads back.
const std::string version_json = R"({"id":"1.20.1-forge-47.1.0","inheritsFrom":"1.20.1",)"
                                 R"("mainClass":"cpw.Boot","libraries":[]})";

class ForgeInstallerTest : public test::BaseTest {
protected:
  // Builds a zip from the given entries under a name no earlier call in the same test used.
  // Without the counter a second jar would overwrite the first, and tests that hold two jars at
  // once would read the wrong one.
  fs::path jar(const std::vector<test::ZipFixtureEntry> &entries) {
    const fs::path path = temp() / ("installer-" + std::to_string(++count_) + ".jar");
    test::make_zip(path, entries);
    return path;
  }
  // Wraps a profile text together with the stock version file, so a test varies just the profile.
  fs::path installer(const std::string &profile) {
    return jar({{"install_profile.json", profile}, {"version.json", version_json}});
  }
  int count_ = 0;
};

// Feeds the reader the loose shapes a profile may have: an explicit null for path and sides, an
// unknown nested field, a repeated key, and processors with and without their optional lists.
TEST_F(ForgeInstallerTest, TheProfileAndItsVersionFileAreRead) {
  auto [profile, version] = loader::forge::read_install_profile(installer(
      R"({"version":"1.20.1-forge-47.1.0","minecraft":"1.20.1","json":"//version.json",)"
      R"("path":null,"extra":{"deep":[1,2]},"data":{"A":{"client":"a"},"A":{"client":"b",)"
      R"("server":"s"}},"processors":[{"sides":null,"jar":"g:p:1"},{"sides":["server"],)"
      R"("jar":"g:q:1","classpath":["g:r:1"],"args":["x"],"outputs":{"o":"h"}}],)"
      R"("libraries":[{"name":"g:p:1"}]})"));
  EXPECT_EQ(profile.version, "1.20.1-forge-47.1.0");
  // The field is kept as written, with both slashes, yet the entry version.json is still found:
  // leading slashes are dropped for the lookup, not in the stored value.
  EXPECT_EQ(profile.json, "//version.json");
  EXPECT_FALSE(profile.path.has_value());
  ASSERT_EQ(profile.data.size(), 1u);
  // The key A appears twice in the JSON. The later object replaces the earlier one whole, so the
  // result is client "b" and server "s" under one key.
  EXPECT_EQ(profile.data.at("A"), (loader::forge::SideValue{"b", "s"}));
  ASSERT_EQ(profile.processors.size(), 2u);
  EXPECT_FALSE(profile.processors[0].sides.has_value());
  EXPECT_EQ(profile.processors[1].outputs.at("o"), "h");
  EXPECT_EQ(profile.libraries.at(0).name, "g:p:1");
  EXPECT_EQ(version.id, "1.20.1-forge-47.1.0");
  EXPECT_EQ(version.inheritsFrom, "1.20.1");

  // Just version, minecraft and json are given here. Data, processors and libraries may be left
  // out and then read as empty, whereas the next test shows that leaving out minecraft is an
  // error.
  auto bare =
      read_install_profile(installer(R"({"version":"v","minecraft":"m","json":"version.json"})"));
  EXPECT_TRUE(bare.first.data.empty());
  EXPECT_TRUE(bare.first.processors.empty());
  EXPECT_TRUE(bare.first.libraries.empty());
}

TEST_F(ForgeInstallerTest, BrokenInstallersFailWithTheirTexts) {
  struct Case {
    std::vector<test::ZipFixtureEntry> entries;
    // The expected text is a prefix, because the message may go on with detail from the zip or
    // JSON reader that the test does not pin down.
    std::string starts;
  };
  // Each case breaks one stage in the order the reader meets them: finding the profile, parsing
  // it, finding the version file it names, and parsing that. "/nope.json" is reported as
  // "nope.json", which shows that the name is stripped of its slash before the lookup and the
  // message.
  const Case cases[] = {
      {{{"version.json", version_json}},
       "installer has no install_profile.json (pre-1.13 installers do not): "},
      {{{"install_profile.json", R"({"version":"v","json":"version.json"})"}},
       "parsing install_profile.json: missing field `minecraft`"},
      {{{"install_profile.json",
         R"({"version":"v","minecraft":"m","json":"x","processors":[{"args":[]}]})"}},
       "parsing install_profile.json: missing field `jar`"},
      {{{"install_profile.json", R"({"version":"v","minecraft":"m","json":"x"} x)"}},
       "parsing install_profile.json: trailing characters"},
      {{{"install_profile.json", R"({"version":"v","minecraft":"m","json":"/nope.json"})"}},
       "installer has no nope.json: "},
      {{{"install_profile.json", R"({"version":"v","minecraft":"m","json":"version.json"})"},
        {"version.json", R"({"id":1})"}},
       "parsing the installer's version JSON: "},
  };
  for (const auto &c : cases) {
    const std::string text =
        failure_of([&] { loader::forge::read_install_profile(jar(c.entries)); });
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
  }
}

TEST_F(ForgeInstallerTest, TheMainClassComesFromTheManifest) {
  struct Case {
    std::string manifest;
    std::string main_class;
  };
  // In a jar manifest a line that begins with one space continues the line before it. The break
  // and that space are removed, so "install" and "ertools.ConsoleTool" join to
  // "installertools.ConsoleTool", with either CRLF or LF endings. Spaces around a value are
  // trimmed.
  const Case cases[] = {
      {"Manifest-Version: 1.0\r\nMain-Class: net.minecraftforge.install\r\n "
       "ertools.ConsoleTool\r\n",
       "net.minecraftforge.installertools.ConsoleTool"},
      {"Manifest-Version: 1.0\nMain-Class: net.minecraftforge.install\n ertools.ConsoleTool\n",
       "net.minecraftforge.installertools.ConsoleTool"},
      {"Main-Class:\n", ""},
      {"Main-Class:   a.B  \n", "a.B"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(loader::forge::read_jar_main_class(jar({{"META-INF/MANIFEST.MF", c.manifest}})),
              c.main_class);
  }
  // The attribute name is matched by exact case, so "main-class" counts as not declared. This
  // error differs from the one below, where the jar has no manifest at all.
  const fs::path lower = jar({{"META-INF/MANIFEST.MF", "main-class: a.B\n"}});
  EXPECT_EQ(failure_of([&] { loader::forge::read_jar_main_class(lower); }),
            lower.string() + " declares no Main-Class");
  const fs::path none = jar({{"a.txt", "x"}});
  EXPECT_TRUE(failure_of([&] {
                loader::forge::read_jar_main_class(none);
              }).starts_with(none.string() + " has no manifest: "));
}

TEST_F(ForgeInstallerTest, DataEntriesAreFlattenedIntoTheTargetFolder) {
  const fs::path path = jar({{"data/client.lzma", "first"}});
  // The folder does not exist yet, so the extraction has to create it.
  const fs::path target = temp() / "scratch";
  // The leading slash is dropped and the inner slash becomes an underscore, so "/data/client.lzma"
  // lands as "data_client.lzma" directly in the target. The returned path is the one the processor
  // variables later hold.
  EXPECT_EQ(loader::forge::extract_installer_entry(path, "/data/client.lzma", target),
            target / "data_client.lzma");
  EXPECT_EQ(test::read_file(target / "data_client.lzma"), "first");
  // The same entry name from another installer must replace the file already in the folder.
  // Keeping the old one would hand a processor the data of an earlier install.
  const fs::path second = jar({{"data/client.lzma", "second"}});
  loader::forge::extract_installer_entry(second, "data/client.lzma", target);
  EXPECT_EQ(test::read_file(target / "data_client.lzma"), "second");
  EXPECT_TRUE(failure_of([&] {
                extract_installer_entry(path, "/data/missing", target);
              }).starts_with("installer has no data/missing: "));
  // A link planted at the target is never written through.
  fs::create_symlink(temp() / "elsewhere.txt", target / "data_other.bin");
  // The link's destination was never created, so if elsewhere.txt exists afterwards, the write
  // went through the link.
  const fs::path other = jar({{"data/other.bin", "x"}});
  EXPECT_NE(failure_of([&] { extract_installer_entry(other, "/data/other.bin", target); }),
            "no failure");
  EXPECT_FALSE(fs::exists(temp() / "elsewhere.txt"));
}

// An installer entry recorded as 1,000 bytes that inflates to megabytes, and
// a manifest too large to be one: refused at the recorded size or the cap,
// with no partial file left behind.
TEST_F(ForgeInstallerTest, EntriesLargerThanRecordedOrThanTheirCapAreRefused) {
  // Each entry holds 8 << 20 = 8,388,608 zero bytes. The two calls below change the size recorded
  // for them to 1000, so the extraction has to count what it really inflates and cannot rely on
  // the zip's own figure.
  const fs::path path = jar({{"data/client.lzma", std::string(8 << 20, '\0')},
                             {"maven/net/x/1/x-1.jar", std::string(8 << 20, '\0')}});
  test::record_size(path, "data/client.lzma", 1000);
  test::record_size(path, "maven/net/x/1/x-1.jar", 1000);
  const fs::path target = temp() / "scratch";
  EXPECT_TRUE(failure_of([&] {
                loader::forge::extract_installer_entry(path, "data/client.lzma", target);
              }).ends_with("data/client.lzma is larger than its recorded size"));
  EXPECT_FALSE(fs::exists(target / "data_client.lzma"));
  const fs::path libraries = temp() / "libraries";
  EXPECT_TRUE(failure_of([&] {
                loader::forge::extract_installer_maven(path, libraries);
              }).ends_with("maven/net/x/1/x-1.jar is larger than its recorded size"));
  // The sum is over the whole tree: folders may have been created before the refusal, but no file
  // bytes may remain.
  EXPECT_EQ(test::tree_size(libraries), 0u);

  // This entry's recorded size is true, so the cap has to stop it: 2 << 20 = 2,097,152 bytes
  // against the limit of 1,048,576. The text nests the read error inside the "has no manifest"
  // error, which is why the jar's path appears twice.
  const fs::path manifest = jar({{"META-INF/MANIFEST.MF", std::string(2 << 20, '\n')}});
  EXPECT_EQ(failure_of([&] { loader::forge::read_jar_main_class(manifest); }),
            manifest.string() + " has no manifest: reading META-INF/MANIFEST.MF in " +
                manifest.string() + ": META-INF/MANIFEST.MF is larger than 1048576 bytes");
}

TEST_F(ForgeInstallerTest, OnlyMavenEntriesInsideTheLibrariesFolderAreWritten) {
  // Three of these eight entries are written. "maven/a/../b.jar" resolves to b.jar, which is still
  // inside, and "/maven/c.jar" is accepted despite its slash. The climbing entry is skipped
  // without failing the extraction, and the folder entry, the bare "maven" and names outside the
  // prefix are not counted.
  const fs::path path = jar({{"maven/", ""},
                             {"maven/net/x/1/x-1.jar", "x"},
                             {"maven/../../evil.jar", "evil"},
                             {"../x", "evil"},
                             {"maven/a/../b.jar", "b"},
                             {"/maven/c.jar", "c"},
                             {"maven", "top"},
                             {"other/y.jar", "y"}});
  const fs::path libraries = temp() / "inst" / "libraries";
  EXPECT_EQ(loader::forge::extract_installer_maven(path, libraries), 3u);
  EXPECT_EQ(test::read_file(libraries / "net/x/1/x-1.jar"), "x");
  EXPECT_EQ(test::read_file(libraries / "b.jar"), "b");
  EXPECT_EQ(test::read_file(libraries / "c.jar"), "c");
  // Followed literally from inst/libraries, "../../evil.jar" would end in the temp folder, and
  // with one level less in inst. Both places are checked.
  EXPECT_FALSE(fs::exists(temp() / "evil.jar"));
  EXPECT_FALSE(fs::exists(temp() / "inst" / "evil.jar"));

  // A link inside the folder that leads out of it stops the extraction.
  fs::create_directories(temp() / "outside");
  // The net folder exists by now because the extraction above created it for x-1.jar, so the link
  // can be placed beneath it. Unlike an entry name that climbs out, which is skipped, a link on
  // the way makes the whole call fail.
  fs::create_symlink(temp() / "outside", libraries / "net" / "y");
  const fs::path linked = jar({{"maven/net/y/z.jar", "z"}});
  EXPECT_NE(failure_of([&] { loader::forge::extract_installer_maven(linked, libraries); }),
            "no failure");
  EXPECT_FALSE(fs::exists(temp() / "outside" / "z.jar"));
}

class ForgeProcessorTest : public test::BaseTest {
protected:
  // The instance's library folder, as a path alone. Nothing creates it here, so a test that needs
  // it on disk has to do so itself.
  fs::path libraries() const { return temp() / "inst" / "libraries"; }
};

TEST_F(ForgeProcessorTest, DataValuesBecomeVariables) {
  const fs::path installer = temp() / "installer.jar";
  test::make_zip(installer, {{"data/client.lzma", "lzma"}});
  loader::forge::InstallProfile profile;
  // One entry for each form a data value can take. A pair of single quotes marks a literal and is
  // removed; one quote alone, or a quote without its partner, stays as text. A leading slash names
  // an installer entry, square brackets hold a Maven coordinate, and the rest is taken as it
  // stands.
  profile.data = {{"QUOTED", {"'abc'", ""}},
                  {"HALF", {"'abc", ""}},
                  {"QUOTE", {"'", ""}},
                  {"ENTRY", {"/data/client.lzma", ""}},
                  {"COORD", {"[net.minecraft:client:1.20.1:srg]", ""}},
                  {"PLAIN", {"{SIDE}", ""}},
                  {"SERVER_ONLY", {"", "s"}}};
  const ProcessorVariables vars =
      resolve_install_data(profile, "client", libraries(), installer, temp() / "scratch");
  EXPECT_EQ(vars.at("QUOTED"), "abc");
  EXPECT_EQ(vars.at("HALF"), "'abc");
  EXPECT_EQ(vars.at("QUOTE"), "'");
  // Resolving this value has a side effect: the entry is extracted into the scratch folder, and
  // the variable holds the path of the resulting file.
  EXPECT_EQ(vars.at("ENTRY"), (temp() / "scratch" / "data_client.lzma").string());
  // The coordinate's fourth part is the classifier. Dots in the group become folders, and the file
  // name is artifact-version-classifier, so the path ends in client/1.20.1/client-1.20.1-srg.jar.
  EXPECT_EQ(vars.at("COORD"),
            (libraries() / "net/minecraft/client/1.20.1/client-1.20.1-srg.jar").string());
  // Placeholders inside a data value are not expanded at this stage.
  EXPECT_EQ(vars.at("PLAIN"), "{SIDE}");
  EXPECT_FALSE(vars.contains("SERVER_ONLY"));
  EXPECT_EQ(
      loader::forge::resolve_install_data(profile, "server", libraries(), installer, temp() / "s")
          .at("SERVER_ONLY"),
      "s");

  struct Case {
    std::string value;
    std::string starts;
  };
  // "a:b" lacks a version. "a:..:1" has all its parts, but they would build the path
  // a/../1/..-1.jar, so the path made from a coordinate is checked as well as its shape.
  const Case bad[] = {
      {"[a:b]", "bad coordinate in data.X: a:b"},
      {"[a:..:1]", "bad coordinate in data.X: a:..:1: a/../1/..-1.jar leaves "},
      {"/data/none", "installer has no data/none: "},
  };
  for (const auto &c : bad) {
    InstallProfile one;
    // One variable per profile, so the failure can come from no other value.
    one.data = {{"X", {c.value, ""}}};
    const std::string text = failure_of([&] {
      loader::forge::resolve_install_data(one, "client", libraries(), installer,
                                          temp() / "scratch");
    });
    EXPECT_TRUE(text.starts_with(c.starts)) << c.value << " -> " << text;
  }
}

TEST_F(ForgeProcessorTest, ArgumentsAreFilledOnce) {
  // SELF holds text that looks like a placeholder. It has to come out as "{SIDE}" and not
  // "client", because a substituted value is not scanned again.
  const ProcessorVariables vars{
      {"MINECRAFT_JAR", "/s/client.jar"}, {"SELF", "{SIDE}"}, {"SIDE", "client"}};
  struct Case {
    std::string arg;
    std::string out;
  };
  // Brackets are a coordinate just when they enclose the whole argument, so "x[a:b:c]" stays
  // unchanged. A brace that is never closed is plain text: "a{SIDE}b{SIDE}{" fills both
  // placeholders and keeps the last brace. The part after "@" replaces the jar extension, giving
  // c-1.zip.
  const Case cases[] = {
      {"--input={MINECRAFT_JAR}", "--input=/s/client.jar"},
      {"{SELF}", "{SIDE}"},
      {"x[a:b:c]", "x[a:b:c]"},
      {"{open", "{open"},
      {"a{SIDE}b{SIDE}{", "aclientbclient{"},
      {"[a.b:c:1@zip]", (libraries() / "a/b/c/1/c-1.zip").string()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(loader::forge::resolve_processor_argument(c.arg, vars, libraries()), c.out) << c.arg;
  }
  // A closed placeholder without a matching variable is an error, even when its name is empty. The
  // text quotes the placeholder and then the full argument, so the two differ in the "-x={NOPE}"
  // case below.
  EXPECT_EQ(failure_of([&] { loader::forge::resolve_processor_argument("{}", vars, libraries()); }),
            "unresolved placeholder {} in processor argument {}");
  EXPECT_EQ(failure_of(
                [&] { loader::forge::resolve_processor_argument("-x={NOPE}", vars, libraries()); }),
            "unresolved placeholder {NOPE} in processor argument -x={NOPE}");
  EXPECT_EQ(
      failure_of([&] { loader::forge::resolve_processor_argument("[a:b]", vars, libraries()); }),
      "bad inline coordinate a:b");
  EXPECT_TRUE(failure_of([&] {
                loader::forge::resolve_processor_argument("[..:x:1]", vars, libraries());
              }).starts_with("bad inline coordinate ..:x:1: "));
}

TEST_F(ForgeProcessorTest, ProcessorJarsAndClassPathStayInTheLibraries) {
  // The processor's own jar has to exist, since its main class is read from its manifest. The
  // class path entry g:q:2 is never created and still resolves, so that step computes a path
  // without looking for the file.
  test::make_jar(libraries() / "g/p/1/p-1.jar", {}, "g.Main");
  loader::forge::Processor processor;
  processor.jar = "g:p:1";
  processor.classpath = {"g:q:2"};
  processor.args = {"--out", "[g:o:1@txt]"};
  // Output names and expected hashes are resolved like arguments: the coordinate becomes a path
  // and {HASH} becomes abc. The quotes stay in the result and are left for
  // verify_processor_outputs to handle.
  processor.outputs = {{"[g:o:1@txt]", "'{HASH}'"}};
  const ResolvedProcessor resolved =
      resolve_processor_classpath(processor, {{"HASH", "abc"}}, libraries());
  EXPECT_EQ(resolved.main_class, "g.Main");
  // The processor's own jar comes first, followed by the listed class path in its order.
  EXPECT_EQ(resolved.classpath,
            (std::vector<fs::path>{libraries() / "g/p/1/p-1.jar", libraries() / "g/q/2/q-2.jar"}));
  EXPECT_EQ(resolved.outputs.at((libraries() / "g/o/1/o-1.txt").string()), "'abc'");

  processor.jar = "g:p";
  EXPECT_EQ(
      failure_of([&] { loader::forge::resolve_processor_classpath(processor, {}, libraries()); }),
      "bad processor jar g:p");
  processor.jar = "..:..:1";
  EXPECT_TRUE(failure_of([&] {
                loader::forge::resolve_processor_classpath(processor, {}, libraries());
              }).starts_with("bad processor jar ..:..:1: "));
  // The jar must be valid again here. With the bad one still set, the call would fail on it and
  // never reach the class path coordinate.
  processor.jar = "g:p:1";
  processor.classpath = {"q"};
  EXPECT_EQ(
      failure_of([&] { loader::forge::resolve_processor_classpath(processor, {}, libraries()); }),
      "bad classpath coordinate q");
}

// Builds a resolved processor with the main class that the mappings checks recognise. Class path
// and outputs stay empty, because these tests vary the arguments alone.
ResolvedProcessor console_tool(std::vector<std::string> args) {
  return ResolvedProcessor{
      "net.minecraftforge.installertools.ConsoleTool", {}, std::move(args), {}};
}

TEST_F(ForgeProcessorTest, TheMappingsStepIsCheckedBeforeAnythingIsFetched) {
  const std::string lib = libraries().string();
  // The argument list that passes every check. The output need not exist, nor its folder: at this
  // point nothing has been created under the libraries folder.
  const std::vector<std::string> good = {
      "--task", "DOWNLOAD_MOJMAPS", "--version", "1.20.1",
      "--side", "client",           "--output",  lib + "/m/client.txt"};
  // The task is recognised whatever the case of its name, both as two arguments and joined by "=".
  // The value has to follow "--task", and the full main class has to match, so neither the
  // reversed pair nor "a.ConsoleTool" counts.
  EXPECT_TRUE(
      loader::forge::is_download_mojmaps_task(console_tool({"--task", "download_mojmaps"})));
  EXPECT_TRUE(loader::forge::is_download_mojmaps_task(console_tool({"--task=Download_MojMaps"})));
  EXPECT_FALSE(
      loader::forge::is_download_mojmaps_task(console_tool({"DOWNLOAD_MOJMAPS", "--task"})));
  EXPECT_FALSE(loader::forge::is_download_mojmaps_task(
      loader::forge::ResolvedProcessor{"a.ConsoleTool", {}, {"--task", "DOWNLOAD_MOJMAPS"}, {}}));
  EXPECT_EQ(loader::forge::mojang_mappings_task(console_tool(good), "1.20.1", libraries()),
            fs::path(lib + "/m/client.txt"));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Appends to the good list instead of replacing an option. For "--side" and "--output" the list
  // then holds a valid value followed by a bad one, and the bad one has to be noticed although the
  // first would pass.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = good;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // "1.20" is a prefix of "1.20.1" and is still refused, so versions are compared whole. The three
  // output cases separate two errors: the libraries folder itself or a path with ".." is unsafe,
  // while a plain path elsewhere is outside the libraries.
  const Case cases[] = {
      {{"--task", "OTHER"}, "not a Mojang mappings download task"},
      {with({"--side", "server"}), "unexpected Mojang mappings side"},
      {with({"--version=1.20"}), "Mojang mappings version differs from instance"},
      {with({"--sanitize"}), "This installer requests sanitized Mojang mappings; local conversion "
                             "is not supported. Refusing a direct Mojang download."},
      {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.20.1", "--side", "client"},
       "Mojang mappings task has no output"},
      {with({"--output", lib}), "unsafe Mojang mappings output"},
      {with({"--output", lib + "/../x"}), "unsafe Mojang mappings output"},
      {with({"--output", (temp() / "x.txt").string()}),
       "Mojang mappings output is outside instance libraries"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_of([&] {
                loader::forge::mojang_mappings_task(console_tool(c.args), "1.20.1", libraries());
              }),
              c.error);
  }
  // The same arguments were accepted above, so this has to come after that check. What changed is
  // the disk: the folder m in the output path is now a link that leads out of the libraries.
  fs::create_directories(libraries());
  fs::create_symlink(temp().path(), libraries() / "m");
  EXPECT_EQ(failure_of([&] {
              loader::forge::mojang_mappings_task(console_tool(good), "1.20.1", libraries());
            }),
            "symlink in Mojang mappings output");
  // The runner refuses this step as well, so a caller that forgets to handle the mappings first
  // gets an error instead of a download made by the tool.
  EXPECT_EQ(failure_of([&] {
              loader::forge::run_forge_processors("java", console_tool(good), temp().path());
            }),
            "Mojang mappings must be downloaded through the launcher resolver before running "
            "processors");
}

TEST_F(ForgeProcessorTest, OutputsMustExistInsideTheInstanceAndMatchTheirHashes) {
  const fs::path inst = temp() / "inst";
  test::write_file(inst / "out.txt", "made");
  const std::string file = (inst / "out.txt").string();
  // The digest of the exact text written to out.txt. The upper-case copy below shows that hex case
  // does not matter.
  const std::string sha = core::sha1_hex("made");
  std::string upper = sha;
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto outputs = [](std::map<std::string, std::string> map) {
    return loader::forge::ResolvedProcessor{"p.Main", {}, {}, std::move(map)};
  };
  // The expected value arrives in single quotes, as resolve_processor_classpath leaves it. The
  // return value counts the outputs whose hash was compared.
  EXPECT_EQ(loader::forge::verify_processor_outputs(outputs({{file, "'" + upper + "'"}}), inst),
            1u);
  // "short" is not a SHA-1, so there is nothing to compare: the file is accepted but not counted.
  EXPECT_EQ(loader::forge::verify_processor_outputs(outputs({{file, "short"}}), inst), 0u);
  // An output the installer declares and its processor did not make as
  // declared is the installer's data refused, by an entry naming both; no
  // launcher fault.
  test::write_file(temp() / "outside.txt", "made");
  const std::string missing = (inst / "none.txt").string();
  // This file exists and its hash is correct, so its place outside the instance is the sole ground
  // for refusal. The path is reported as given, with its "..".
  const std::string outside = (inst / ".." / "outside.txt").string();
  struct Case {
    std::string file;
    std::string expected;
    std::string text;
    std::string id;
  };
  // Forty zeros have the length of a SHA-1, so unlike "short" above they are compared, and they do
  // not match.
  const Case cases[] = {
      {file, std::string(40, '0'),
       "p.Main produced " + file + " with SHA-1 " + sha + ", not the installer's " +
           std::string(40, '0'),
       "forge_processor_output_differs"},
      {missing, sha, "p.Main did not produce " + missing, "forge_processor_output_missing"},
      {outside, sha, "p.Main names its output " + outside + " outside " + inst.string(),
       "forge_processor_output_outside"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // The failure is caught here and not through failure_of, because the exception itself is
    // needed to build the JSON entry as well as the text. ADD_FAILURE records the problem without
    // throwing, so it does not land in the handler.
    try {
      loader::forge::verify_processor_outputs(outputs({{c.file, c.expected}}), inst);
      ADD_FAILURE() << "accepted";
    } catch (...) {
      EXPECT_EQ(error_text(std::current_exception()), c.text);
      const Json failure = failure_json(std::current_exception());
      EXPECT_EQ(failure["kind"], "refused") << failure.dump();
      EXPECT_EQ(failure["id"], c.id) << failure.dump();
      EXPECT_EQ(failure["params"]["processor"], "p.Main") << failure.dump();
      EXPECT_EQ(failure["params"]["file"], c.file) << failure.dump();
    }
  }
}

TEST_F(ForgeProcessorTest, LibrariesArePlacedFromTheStoreOverWhateverStoodThere) {
  // The four libraries cover the possible states: a is in the store alone, b is in the store and
  // already in the instance with other contents, c is in neither, and d ships inside the
  // installer.
  const fs::path store = temp() / "store";
  const std::string host = "libraries.minecraft.net";
  test::write_file(store / "libraries/g/a/1/a-1.jar", "stored a");
  test::write_file(libraries() / "g/b/1/b-1.jar", "local b");
  test::write_file(store / "libraries/g/b/1/b-1.jar", "stored b");
  auto library = [&](std::string name, std::string path) {
    install::Library out;
    out.name = std::move(name);
    // An empty path stands for a file shipped inside the installer (no URL).
    out.downloads.artifact = install::Artifact{path, std::nullopt, std::nullopt,
                                               path.empty() ? "" : "https://" + host + "/" + path};
    return out;
  };
  const std::vector<install::Library> list = {
      library("g:a:1", "g/a/1/a-1.jar"), library("g:b:1", "g/b/1/b-1.jar"),
      library("g:c:1", "g/c/1/c-1.jar"), library("g:d:1", "")};
  const MaterialisedLibraries counts = materialise_profile_libraries(list, store, libraries());
  // a and b are placed and c is missing. d has no address to fetch it from, so it counts as
  // neither: 2 + 1 out of four.
  EXPECT_EQ(counts.present, 2u);
  EXPECT_EQ(counts.missing, 1u);
  EXPECT_EQ(test::read_file(libraries() / "g/a/1/a-1.jar"), "stored a");
  // The file that stood at b's place is not the verified one: replaced.
  EXPECT_EQ(test::read_file(libraries() / "g/b/1/b-1.jar"), "stored b");
  // The placed file and the stored one are the same file on disk, not two copies. Whatever writes
  // into the instance's file therefore changes the store's file too.
  EXPECT_TRUE(fs::equivalent(libraries() / "g/b/1/b-1.jar", store / "libraries/g/b/1/b-1.jar"));
  EXPECT_FALSE(fs::exists(libraries() / "g/c/1/c-1.jar"));
  // Placed once: a second pass finds every file in place and changes none.
  const auto placed = fs::last_write_time(libraries() / "g/a/1/a-1.jar");
  EXPECT_EQ(loader::forge::materialise_profile_libraries(list, store, libraries()).present, 2u);
  EXPECT_EQ(fs::last_write_time(libraries() / "g/a/1/a-1.jar"), placed);

  // The artifact path is harmless and its file is in the store, but the name would build a path
  // that climbs out. The coordinate is therefore checked on its own account.
  const std::vector<install::Library> escaping = {library("..:a:1", "g/a/1/a-1.jar")};
  EXPECT_TRUE(failure_of([&] {
                loader::forge::materialise_profile_libraries(escaping, store, libraries());
              }).starts_with("bad library coordinate ..:a:1: "));
}

// Writes its first argument as a file, then waits far longer than any test
// may run (ten minutes), so a run that waits for it to end cannot pass.
const char *stuck_source = R"(package stuck;
import java.nio.file.*;
public class Main {
  public static void main(String[] a) throws Exception {
    Files.write(Paths.get(a[0]), new byte[0]);
    Thread.sleep(600000);
  }
}
)";

TEST_F(ForgeProcessorTest, ACancelStopsARunningProcessor) {
  const fs::path jar = temp() / "stuck.jar";
  test::compile_java_jar(jar, {{"stuck.Main", stuck_source}}, "stuck.Main");
  const fs::path started = temp() / "started";
  // The one argument is the path of the file the program writes, which is how the test learns that
  // the program is really running.
  const ResolvedProcessor processor{"stuck.Main", {jar}, {started.string()}, {}};
  core::CancelToken token;
  // The canceller needs its own thread, started before the run, because run_forge_processors
  // blocks this one until the program ends or is cancelled. It captures the token and the path by
  // reference, so both have to outlive the join below.
  std::thread canceller([&] {
    // Nothing can be awaited from a child Java program but its file; the
    // bound keeps a program that never starts from hanging the suite.
    test::wait_for_folder_change(
        temp().path(), [&] { return fs::exists(started); }, std::chrono::seconds(60));
    // Reached after a timeout too, so the run is cancelled even if the file never appears. The
    // check on the started file further down then reports that case.
    token.cancel();
  });
  // The run ends by the cancel while the program still sleeps: one that
  // waited for the program would take ten minutes (and reach the case's time
  // limit under CTest first); half of that is no measure of speed.
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] {
              loader::forge::run_forge_processors("java", processor, temp().path(), &token);
            }),
            "download cancelled");
  // Joined before any check that could leave the test early, since destroying a thread that is
  // still joinable ends the whole process.
  canceller.join();
  EXPECT_TRUE(fs::exists(started));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::minutes(5));
}

TEST(ForgeOutputSummary, LongOutputKeepsItsEnds) {
  // Lines are joined with " | ", the carriage return is dropped, and the final line break adds no
  // empty part.
  EXPECT_EQ(loader::forge::summarise_process_output("a\r\nb\n"), "a | b");
  EXPECT_EQ(loader::forge::summarise_process_output(""), "");
  // The byte 0xFF cannot occur in UTF-8. It becomes the replacement character U+FFFD, whose
  // encoding is these three bytes, so the summary remains valid text.
  EXPECT_EQ(loader::forge::summarise_process_output("\xff"), "\xEF\xBF\xBD");
  std::string many;
  for (int i = 1; i <= 100; ++i) {
    many += "line " + std::to_string(i) + "\n";
  }
  const std::string summary = loader::forge::summarise_process_output(many);
  EXPECT_TRUE(summary.starts_with("line 1 | line 2 | ")) << summary;
  EXPECT_NE(summary.find("line 16 | \u2026 | line 85 | "), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with(" | line 100")) << summary;
  EXPECT_EQ(summary.find("line 17 "), std::string::npos);
  // A single line gives the line limit nothing to cut, so a second limit applies to the size: 9000
  // bytes are reduced to 8192.
  const std::string wide = summarise_process_output(std::string(9000, 'x'));
  EXPECT_EQ(wide.size(), 8192u);
}

TEST(ForgeBuildLists, InstallerAddresses) {
  // The default Maven bases of the build; the test seams may move them, so
  // only the paths behind them are asserted.
  struct Case {
    install::ForgeKind kind;
    std::string build;
    std::optional<std::string> branch;
    std::string ends;
  };
  const Case cases[] = {
      {install::ForgeKind::forge, "47.1.0", std::nullopt,
       "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar"},
      {install::ForgeKind::forge, "47.1.0", "",
       "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar"},
      {install::ForgeKind::forge, "14.23.5.2860", "1.12.2",
       "/net/minecraftforge/forge/1.20.1-14.23.5.2860-1.12.2/"
       "forge-1.20.1-14.23.5.2860-1.12.2-installer.jar"},
      {install::ForgeKind::neoforge, "1.20.1-47.1.3", std::nullopt,
       "/releases/net/neoforged/forge/1.20.1-47.1.3/forge-1.20.1-47.1.3-installer.jar"},
      {install::ForgeKind::neoforge, "1.20.147.1", std::nullopt,
       "/releases/net/neoforged/neoforge/1.20.147.1/neoforge-1.20.147.1-installer.jar"},
      {install::ForgeKind::neoforge, "20.4.237", std::nullopt,
       "/releases/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar"},
  };
  for (const auto &c : cases) {
    const std::string url =
        forge_installer_url(c.kind == install::ForgeKind::neoforge, "1.20.1", c.build, c.branch);
    EXPECT_TRUE(url.ends_with(c.ends)) << url;
  }
}

TEST(ForgeBuildLists, OnlyTheFirstInstallerFileCounts) {
  // Build 1 has two installer jars, the first without a hash. Build 2 starts with a zip, then has
  // a jar with hash h2, and the list ends with a second entry for version 2 carrying h3.
  const auto builds = json::read<std::vector<ForgeBuild>>(
      R"([{"version":"1","files":[{"format":"jar","category":"installer"},)"
      R"({"format":"jar","category":"installer","hash":"h"}]},)"
      R"({"version":"2","branch":null,"files":[{"format":"zip","category":"installer","hash":"z"},)"
      R"({"format":"jar","category":"installer","hash":"h2"}]},)"
      R"({"version":"2","files":[{"format":"jar","category":"installer","hash":"h3"}]}])");
  // The first installer jar decides. As it has no hash, the build counts as having no installer,
  // and the hash on the second jar is not used instead.
  EXPECT_FALSE(find_installer_build(builds, "1"));
  ASSERT_TRUE(find_installer_build(builds, "2"));
  // The zip is passed over because its format is not jar, so h2 is the first match. Getting h3
  // would mean that the later entry for the same version had won.
  EXPECT_EQ(installer_file(*find_installer_build(builds, "2"))->hash, "h2");
}

} // namespace
} // namespace tolva::loader::forge
