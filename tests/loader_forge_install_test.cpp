// The Forge and NeoForge install over the fake services: a small installer
// jar built here (install profile, version file, a data entry, a "maven/"
// entry, a compiled processor and the mappings step), the record it leaves,
// the rebuild from that record, and the failures that stop it.
#include "app/launcher.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/merge.hpp"
#include "install_fixture.hpp"
#include "loader/forge/install.hpp"
#include "loader/loader.hpp"
#include "loader/target.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace tolva::loader::forge {
namespace {

namespace fs = std::filesystem;
using install::testing::FixtureVersion;

// Gives the error text of what the body throws, or "no failure" when it returns, so that success
// and failure are compared in the same way.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// Writes the text of --in (or --text) to --out, prints to stderr --noise
// lines, and exits with --exit.
const char *processor_source = R"(package proc;
import java.nio.file.*;
public class Main {
  public static void main(String[] a) throws Exception {
    String out = null, text = "", in = null; int exit = 0, noise = 0;
    for (int i = 0; i < a.length; i++) {
      switch (a[i]) {
        case "--out": out = a[++i]; break;
        case "--in": in = a[++i]; break;
        case "--text": text = a[++i]; break;
        case "--exit": exit = Integer.parseInt(a[++i]); break;
        case "--noise": noise = Integer.parseInt(a[++i]); break;
      }
    }
    for (int i = 1; i <= noise; i++) System.err.println("err " + i);
    if (in != null) text = new String(Files.readAllBytes(Paths.get(in)), "UTF-8");
    if (out != null) {
      Path p = Paths.get(out);
      Files.createDirectories(p.getParent());
      Files.write(p, text.getBytes("UTF-8"));
    }
    System.out.println("done");
    System.exit(exit);
  }
}
)";

// Collects the progress events of the processor phase. Emitters hold a pointer to this object, so
// it has to outlive the install that uses them, and the mutex lets events come from more than one
// thread.
struct Events {
  std::mutex mutex;
  std::vector<Json> steps;
  fetch::EventEmitter emitter() {
    return [this](std::string_view name, const Json &payload) {
      std::lock_guard lock(mutex);
      // Other phases, such as ordinary downloads, are dropped, so the expected step lists in the
      // tests stay short and exact.
      if (name == "install:progress" && payload.value("phase", "") == "processors") {
        steps.push_back(payload);
      }
    };
  }
  // Formats a step as "done/total current", for example "0/2 running proc.Main (1/2)". It returns
  // a copy made under the lock.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto &s : steps) {
      out.push_back(fmt::format("{}/{} {}", s["done"].get<int>(), s["total"].get<int>(),
                                s["current"].get<std::string>()));
    }
    return out;
  }
};

// Describes a complete small installer in `profile` and `version_file`, which a test may edit
// before serve_installer packs and serves them. store_game then provides the game's files and
// forge() runs the install. Tests that go through several cases clear the routes and repeat these
// calls, because clearing drops the game's routes as well.
class ForgeInstallTest : public test::ServicesTest {
protected:
  ForgeInstallTest() {
    configure(install::testing::publisher_settings(services));
    configure(
        Json{{"timeouts_ms",
              {{"download_response", 5000}, {"download_chunk", 5000}, {"fetch_attempt", 5000}}}});
    launcher = app::make_launcher(store::open_store(data_root(), {}));
    // Runs whenever the fixture produces its version JSON and adds the Java version and the
    // published mappings record. Digest and size are computed from `mappings`, so the record
    // matches the bytes that are served.
    fixture.edit_version = [this](Json &v) {
      v["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
      v["downloads"]["client_mappings"] = {{"sha1", core::sha1_hex(mappings)},
                                           {"size", mappings.size()},
                                           {"url", services.url("/mappings/client.txt")}};
    };
    // The processor is compiled for real and run by the tests. Its bytes are read back because the
    // installer's library record needs their digest and size.
    test::compile_java_jar(temp() / "proc.jar", {{"proc.Main", processor_source}}, "proc.Main");
    proc_jar = test::read_file(temp() / "proc.jar");
    // This jar gets a main class name but no classes, so running it could not produce the
    // mappings. The step succeeds because the launcher recognises it and fetches the mappings
    // itself.
    test::make_jar(temp() / "tools.jar", {}, "net.minecraftforge.installertools.ConsoleTool");
    tools_jar = test::read_file(temp() / "tools.jar");

    // Data values come in three forms: a path inside the installer, a Maven coordinate in
    // brackets, and a literal in single quotes. {OUT} becomes
    // com/example/patched/1.0/patched-1.0.txt below the libraries and {OUT_SHA} the digest itself.
    // The third processor is for the server and exits with 9, so a client install that ran it
    // would fail.
    profile = {
        {"version", "t-1.0-forge-47.1.0"},
        {"minecraft", "t-1.0"},
        {"json", "/version.json"},
        {"data",
         {{"PATCH", {{"client", "/data/client.txt"}, {"server", "/data/server.txt"}}},
          {"OUT", {{"client", "[com.example:patched:1.0@txt]"}, {"server", ""}}},
          {"OUT_SHA", {{"client", "'" + core::sha1_hex(patch) + "'"}}},
          {"MC_EXTRA", {{"client", "[com.example:extra:1.0]"}}}}},
        {"processors",
         {{{"jar", "com.example:proc:1.0"},
           {"args", {"--in", "{PATCH}", "--out", "{OUT}"}},
           {"outputs", {{"{OUT}", "{OUT_SHA}"}}}},
          {{"sides", {"client"}},
           {"jar", "net.minecraftforge:installertools:1.0"},
           {"args",
            {"--task", "DOWNLOAD_MOJMAPS", "--version", "t-1.0", "--side", "client", "--output",
             "[net.minecraft:client:t-1.0:mappings@txt]"}},
           {"outputs", {{"[net.minecraft:client:t-1.0:mappings@txt]", core::sha1_hex(mappings)}}}},
          {{"sides", {"server"}}, {"jar", "com.example:proc:1.0"}, {"args", {"--exit", "9"}}}}},
        {"libraries",
         {library("com.example:proc:1.0", "/maven2/proc-1.0.jar", proc_jar),
          library("net.minecraftforge:installertools:1.0", "/maven2/tools-1.0.jar", tools_jar)}}};
    // The version file that is merged over the game. Its one library does not come from the game,
    // which lets the tests follow it into the merged version and the recorded class path.
    version_file = {
        {"id", "t-1.0-forge-47.1.0"},
        {"inheritsFrom", "t-1.0"},
        {"mainClass", "cpw.mods.Boot"},
        {"libraries", {library("com.example:extra:1.0", "/maven2/extra-1.0.jar", extra)}}};
  }

  Json library(const std::string &name, const std::string &path, const std::string &bytes) {
    // Besides building the record, this remembers the bytes so that serve_installer can serve them
    // at the same path. A library described without this helper would have no route.
    library_files.emplace_back(path, bytes);
    return {{"name", name},
            {"downloads",
             {{"artifact",
               {{"path", path.substr(1)},
                {"sha1", core::sha1_hex(bytes)},
                {"size", bytes.size()},
                {"url", services.url(path)}}}}}};
  }

  // Builds the installer from `profile` and `version_file` and serves it
  // with the build list (or, for NeoForge, its checksum file).
  std::string serve_installer(install::ForgeKind kind = install::ForgeKind::forge,
                              std::optional<std::string> listed_hash = std::nullopt) {
    // The jar is written anew on each call from the present `profile` and `version_file`, so edits
    // must come before the call. The last entry's name climbs two levels, to check that it is not
    // unpacked outside the libraries.
    const fs::path jar = temp() / "installer.jar";
    test::make_zip(jar, {{"install_profile.json", profile.dump()},
                         {"version.json", version_file.dump()},
                         {"data/client.txt", patch},
                         {"data/server.txt", "server patch"},
                         {"maven/com/example/shipped/1.0/shipped-1.0.jar", "shipped"},
                         {"maven/../../escaped.jar", "escaped"}});
    const std::string bytes = test::read_file(jar);
    // The digest of the jar just built is what gets published unless the caller passes
    // `listed_hash`, which is how a test announces a wrong or malformed one.
    const std::string sha1 = core::sha1_hex(bytes);
    for (const auto &[path, body] : library_files) {
      services.get(path, test::Answer::ok(body));
    }
    // Each case serves its own list; the cached one of the last must not answer.
    store().with_db(
        [](store::Connection &db) { store::Statement(db, "DELETE FROM manifest_cache").step(); });
    if (kind == install::ForgeKind::forge) {
      const std::string path =
          "/forge_maven/net/minecraftforge/forge/t-1.0-47.1.0/forge-t-1.0-47.1.0-installer.jar";
      services.get(path, test::Answer::ok(bytes));
      // For Forge the digest travels in the build list, in the file record of category
      // "installer". Build 47.0.9 is listed with no files, so it exists but has no installer to
      // verify.
      Json list = Json::array({{{"version", "47.0.9"}, {"files", Json::array()}},
                               {{"version", "47.1.0"},
                                {"files",
                                 {{{"format", "jar"},
                                   {"category", "installer"},
                                   {"hash", listed_hash.value_or(sha1)}}}}}});
      services.get("/loader_mirror/forge/minecraft/t-1.0", test::Answer::json(list.dump()));
      return services.url(path);
    }
    const std::string path =
        "/neoforge_maven/releases/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar";
    services.get(path, test::Answer::ok(bytes));
    // For NeoForge the digest is a text file next to the installer, at the same address with
    // ".sha1" added. The build list is not served here; a test that needs the newest build adds
    // it.
    services.get(path + ".sha1", test::Answer::text(listed_hash.value_or(sha1)));
    return services.url(path);
  }

  // Looked up through the launcher on each call, so it follows a test that replaces the launcher.
  // It must not be called between the reset and the new launcher.
  store::Store &store() { return *launcher->store; }
  // Produced again on each call, so a change to fixture.edit_version shows in the next install
  // without further steps.
  install::Version game() const {
    return install::parse_version_json(fixture.version_json().dump());
  }
  install::ProgressContext progress() {
    return install::ProgressContext{events.emitter(), std::string("op-1"), std::nullopt};
  }
  // Fixed to the Forge spec. The NeoForge tests use "t-1.0-neoforge" and build that path
  // themselves.
  fs::path instance() const { return data_root() / "instances" / "t-1.0-forge"; }
  fs::path libraries() const { return instance() / "libraries"; }

  // What install_forge finds before it starts: the game's files in the store.
  void store_game() {
    fixture.serve(services);
    const install::Version version = game();
    // The client download is taken to be present in the version. Its digest and size go with the
    // request, so the store gets it as a verified item.
    const install::Artifact &client = *version.downloads.client;
    fetch::download_artifact(store().fetch, store(),
                             fetch::DownloadItem{client.url, client.sha1, client.size});
    services.get("/mappings/client.txt", test::Answer::ok(mappings));
  }
  // `spec.loader` and `kind` say the same thing twice, so a test that changes one has to change
  // the other.
  install::Version forge(install::ForgeKind kind = install::ForgeKind::forge) {
    return install_forge(store(), spec, game(), progress(), kind);
  }

  const std::string patch = "patched client bytes";
  const std::string mappings = "net.minecraft.Client -> a:\n";
  const std::string extra = "extra jar bytes";
  std::vector<std::pair<std::string, std::string>> library_files;
  std::string proc_jar;
  std::string tools_jar;
  Json profile;
  Json version_file;
  install::Spec spec{std::nullopt, "t-1.0", "forge", "47.1.0"};
  FixtureVersion fixture{services.base_url(), temp()};
  // Declared ahead of the launcher, so it is destroyed after it and an emitter still held there
  // does not outlive its target.
  Events events;
  std::shared_ptr<app::Launcher> launcher;
};

// Goes through the general install entry point instead of install_forge, so the game's files are
// not stored beforehand; the routes alone have to be enough.
TEST_F(ForgeInstallTest, AnInstallRunsTheClientProcessorsAndRecordsItself) {
  const std::string installer_url = serve_installer();
  services.get("/mappings/client.txt", test::Answer::ok(mappings));
  fixture.serve(services);
  loader::install_version(progress(), *launcher->store, launcher->game, spec, game());

  // The total is one placeholder step until the installer has been read, then the number of
  // processors for the client. That is two of the three, as the server one is left out.
  EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                "0/1 finding the newest forge build",
                                "0/1 forge 47.1.0: downloading the installer",
                                "0/1 forge 47.1.0: fetching its libraries",
                                "0/2 running proc.Main (1/2)",
                                "1/2 fetching verified Mojang mappings through cache and mirrors",
                                "2/2 finishing the install",
                            }));
  // The processor copied data/client.txt from the installer to the place that {OUT} names. Equal
  // bytes show that the placeholders in its arguments were replaced and that its output passed the
  // declared digest.
  EXPECT_EQ(test::read_file(libraries() / "com/example/patched/1.0/patched-1.0.txt"), patch);
  EXPECT_EQ(test::read_file(libraries() / "net/minecraft/client/t-1.0/client-t-1.0-mappings.txt"),
            mappings);
  EXPECT_EQ(test::read_file(libraries() / "com/example/proc/1.0/proc-1.0.jar"), proc_jar);
  // Data entries are unpacked to the scratch directory with the slash turned into an underscore,
  // so data/client.txt becomes data_client.txt. This is the file the processor got as --in.
  EXPECT_EQ(test::read_file(instance() / "scratch" / "data_client.txt"), patch);
  // With processors the shipped "maven/" entries stay in the installer.
  EXPECT_FALSE(fs::exists(libraries() / "com/example/shipped"));

  const std::string extra_path = (libraries() / "com/example/extra/1.0/extra-1.0.jar").string();
  // The record is compared as text, so key order and indentation count too. The class path holds
  // the library from the version file, and the game's client jar is left out because processors
  // ran.
  EXPECT_EQ(test::read_file(instance() / "forge-setup.json"),
            "{\n  \"libraries\": \"" + libraries().string() +
                "\",\n  \"extra_classpath\": [\n    \"" + extra_path +
                "\"\n  ],\n  \"include_client_jar\": false,\n  \"installer_url\": \"" +
                installer_url + "\",\n  \"build\": \"47.1.0\"\n}");

  // Later resolutions rebuild the merged file from the record and the stored installer.
  const install::Version merged = loader::resolve_spec_version_json(store(), spec);
  // The id, main class and first library come from the version file inside the installer, and no
  // parent remains because the game is merged in.
  EXPECT_EQ(merged.id, "t-1.0-forge-47.1.0");
  EXPECT_EQ(merged.mainClass, "cpw.mods.Boot");
  EXPECT_FALSE(merged.inheritsFrom);
  EXPECT_EQ(merged.libraries.front().name, "com.example:extra:1.0");
  EXPECT_TRUE(install::is_spec_installed(store(), spec, merged));

  // The record does not contain the version file, it only names the installer. Without the stored
  // jar a rebuild is impossible, and the message asks for a reinstall.
  fs::remove(*fetch::store_path_for_url(store().store_dir(), installer_url));
  EXPECT_EQ(failure_of([&] { loader::rerun_forge_installer(store(), spec, game()); }),
            "the installer is no longer in the store; reinstall this instance");
  // Now both the record and the installer are gone, and the missing record is the one reported, so
  // it is looked at first.
  fs::remove(instance() / "forge-setup.json");
  EXPECT_EQ(failure_of([&] { loader::rerun_forge_installer(store(), spec, game()); }),
            "this instance has no Forge install recorded");
}

TEST_F(ForgeInstallTest, NeoForgeTakesItsNewestBuildAndTheRepositoryChecksum) {
  // Without processors and data the install takes its other path: the "maven/" entries of the
  // installer are unpacked and the game's client jar goes on the class path.
  profile["processors"] = Json::array();
  profile.erase("data");
  const std::string installer_url = serve_installer(install::ForgeKind::neoforge);
  // The entry with a number as its version and the one with no version are passed over instead of
  // failing the list, and 20.4.237 is taken as the newest.
  services.get(
      "/loader_mirror/neoforge/list/t-1.0",
      test::Answer::json(R"([{"version":"20.4.1"},{"version":7},{},{"version":"20.4.237"}])"));
  store_game();
  spec = {std::nullopt, "t-1.0", "neoforge", std::nullopt};
  const install::Version merged = forge(install::ForgeKind::neoforge);
  EXPECT_EQ(merged.id, "t-1.0-forge-47.1.0");
  // The last step reads "0/0" because there is no processor to count.
  EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                "0/1 finding the newest neoforge build",
                                "0/1 neoforge 20.4.237: downloading the installer",
                                "0/1 neoforge 20.4.237: fetching its libraries",
                                "0/0 finishing the install",
                            }));
  const fs::path inst = data_root() / "instances" / "t-1.0-neoforge";
  EXPECT_EQ(test::read_file(inst / "libraries/com/example/shipped/1.0/shipped-1.0.jar"), "shipped");
  // From the libraries directory the entry "../../escaped.jar" would land in "instances", and one
  // level less would put it in the instance itself. Neither place may hold it.
  EXPECT_FALSE(fs::exists(inst / "escaped.jar"));
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "escaped.jar"));
  const auto setup = install::read_forge_setup(store(), spec);
  ASSERT_TRUE(setup);
  // The opposite of the install with processors: the client jar is included and the extra class
  // path is empty, although the version file names the same library.
  EXPECT_TRUE(setup->include_client_jar);
  EXPECT_TRUE(setup->extra_classpath.empty());
  EXPECT_EQ(setup->installer_url, installer_url);
  EXPECT_EQ(setup->build, "20.4.237");
}

// Three ways to lack a usable digest: one that does not match, one that is not a digest, and a
// build without an installer record. None may get as far as running a processor.
TEST_F(ForgeInstallTest, AnInstallerWithoutAGoodPublishedHashIsNeverRun) {
  store_game();
  // Forty zeros have the form of a SHA-1, so the installer is downloaded and refused when its
  // bytes are compared.
  serve_installer(install::ForgeKind::forge, std::string(40, '0'));
  const std::string forge_failure = failure_of([&] { forge(); });
  EXPECT_TRUE(forge_failure.starts_with("hash mismatch for " + services.url("/forge_maven")))
      << forge_failure;

  services.clear_routes();
  store_game();
  serve_installer(install::ForgeKind::neoforge, "not a digest");
  spec = {std::nullopt, "t-1.0", "neoforge", "20.4.237"};
  const std::string neo_url = services.url(
      "/neoforge_maven/releases/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar");
  EXPECT_EQ(failure_of([&] { forge(install::ForgeKind::neoforge); }),
            neo_url + " has no published SHA-1; refusing unverified download");
  // A malformed digest is noticed earlier than a wrong one: the installer's address must not have
  // been requested at all.
  EXPECT_TRUE(services
                  .requests_to("/neoforge_maven/releases/net/neoforged/neoforge/20.4.237/"
                               "neoforge-20.4.237-installer.jar")
                  .empty());

  // A Forge build without an installer record fails before any download.
  services.clear_routes();
  store_game();
  serve_installer();
  // The previous case left a NeoForge spec behind, so both fields are set back to Forge, with the
  // build whose file list is empty.
  spec.loader = "forge";
  spec.loader_version = "47.0.9";
  EXPECT_EQ(failure_of([&] { forge(); }),
            "Forge build 47.0.9 for t-1.0 has no published installer record");
  // Checked once at the end, for all the Forge attempts above: no record was left, and no
  // processor wrote its output.
  EXPECT_FALSE(fs::exists(instance() / "forge-setup.json"));
  EXPECT_FALSE(fs::exists(libraries() / "com/example/patched"));
}

TEST_F(ForgeInstallTest, ProcessorFailuresStopTheInstallWithTheirTexts) {
  store_game();
  struct Case {
    // `edit` changes the install profile before it is packed. `expected` is a function because the
    // messages contain paths and digests from the fixture.
    std::function<void(Json &)> edit;
    std::function<std::string()> expected;
  };
  const std::string patched = (libraries() / "com/example/patched/1.0/patched-1.0.txt").string();
  const Case cases[] = {
      {[](Json &p) {
         p["processors"][0]["args"] = {"--noise", "40", "--exit", "3"};
       },
       [] {
         std::string err;
         for (int i = 1; i <= 16; ++i) {
           err += "err " + std::to_string(i) + " | ";
         }
         err += "\u2026";
         for (int i = 25; i <= 40; ++i) {
           err += " | err " + std::to_string(i);
         }
         return "the Forge 47.1.0 installer failed at proc.Main: proc.Main exited exit code: 3; "
                "stdout: done; stderr: " +
                err;
       }},
      {[](Json &p) { p["data"]["OUT_SHA"]["client"] = std::string(40, 'a'); },
       [&] {
         return "proc.Main produced " + patched + " with SHA-1 " + core::sha1_hex(patch) +
                ", not the installer's " + std::string(40, 'a');
       }},
      {[](Json &p) {
         // Here the processor exits with 0 but gets no --out. Success of the process is not
         // enough: a declared output that does not exist fails the install.
         p["processors"][0]["args"] = {"--text", "x"};
       },
       [&] { return "proc.Main did not produce " + patched; }},
      {[](Json &p) { p["processors"][0]["args"].push_back("[a:..:1]"); },
       [&] {
         // The coordinate expands with ".." as its artifact, giving a/../1/..-1.jar. It is refused
         // for that segment, before it is used as an argument.
         return "bad inline coordinate a:..:1: a/../1/..-1.jar leaves " + libraries().string() +
                " (a \"..\" segment)";
       }},
      {[&](Json &p) { p["processors"][1]["args"][7] = (instance() / "mappings.txt").string(); },
       [] { return std::string("Mojang mappings output is outside instance libraries"); }},
      // A processor jar whose download carried no SHA-1 is never started.
      {[&](Json &p) { p["libraries"][0]["downloads"]["artifact"].erase("sha1"); },
       [&] {
         // Being named by the installer does not suffice. A jar is run as a processor when its
         // library record carries a SHA-1, and this case removes it.
         return (libraries() / "com/example/proc/1.0/proc-1.0.jar").string() +
                " is not a library of the installer with a published SHA-1; refusing to run "
                "proc.Main";
       }},
  };
  const Json original = profile;
  for (const auto &c : cases) {
    // Outputs of the previous case would otherwise still be there, and a processor that produces
    // nothing could seem to have done its work.
    fs::remove_all(instance());
    // The edits are made in place, so each case starts from the untouched profile. Packing comes
    // after the edit, because serve_installer reads `profile` as it is at that moment.
    profile = original;
    c.edit(profile);
    services.clear_routes();
    store_game();
    // Each case is another installer at the one address: the store that
    // holds the last case's, confirmed, keeps it (another digest for it
    // fails that item alone), so each case starts without it.
    const std::string installer_url = serve_installer();
    fs::remove(*fetch::store_path_for_url(store().store_dir(), installer_url));
    const std::string text = failure_of([&] { forge(); });
    EXPECT_EQ(text, c.expected());
    // The record marks a finished install, so a failed one must not leave it behind.
    EXPECT_FALSE(fs::exists(instance() / "forge-setup.json")) << text;
  }
}

// A processor that the installer names and that exits with a failure is the
// installer's refusal, not the launcher's fault: its entry names the loader,
// its build and the step, for Forge and NeoForge alike.
TEST_F(ForgeInstallTest, AProcessorThatExitsWithAFailureIsTheInstallersRefusal) {
  // Both loaders get the same installer contents. The name and the build in the error must
  // therefore come from the kind and the spec, not from the jar, whose own id speaks of Forge in
  // both cases.
  struct Case {
    install::ForgeKind kind;
    install::Spec spec;
    std::string loader;
    std::string build;
  };
  const Case cases[] = {
      {install::ForgeKind::forge, {std::nullopt, "t-1.0", "forge", "47.1.0"}, "Forge", "47.1.0"},
      {install::ForgeKind::neoforge,
       {std::nullopt, "t-1.0", "neoforge", "20.4.237"},
       "NeoForge",
       "20.4.237"},
  };
  profile["processors"][0]["args"] = {"--exit", "3"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.loader);
    services.clear_routes();
    store_game();
    serve_installer(c.kind);
    spec = c.spec;
    try {
      forge(c.kind);
      // Without this the test would pass silently if the install succeeded, since the checks below
      // run only after an exception.
      ADD_FAILURE() << "the install went through";
    } catch (...) {
      const std::string text = error_text(std::current_exception());
      // The comparison stops at "stdout: ", so what the processor printed plays no part here.
      EXPECT_TRUE(text.starts_with("the " + c.loader + " " + c.build +
                                   " installer failed at proc.Main: proc.Main exited exit code: 3; "
                                   "stdout: "))
          << text;
      const Json failure = failure_json(std::current_exception());
      // The structured entry is checked apart from the message. It carries the loader, the build
      // and the processor as separate values, so a reader of it does not have to take the text
      // apart.
      EXPECT_EQ(failure["kind"], "refused") << failure.dump();
      EXPECT_EQ(failure["id"], "loader_installer_step_failed") << failure.dump();
      EXPECT_EQ(failure["params"]["loader"], c.loader) << failure.dump();
      EXPECT_EQ(failure["params"]["build"], c.build) << failure.dump();
      EXPECT_EQ(failure["params"]["processor"], "proc.Main") << failure.dump();
    }
  }
}

TEST_F(ForgeInstallTest, TheMappingsAreTakenOnlyWithTheirPublishedHashAndSize) {
  serve_installer();
  struct Case {
    std::function<void(Json &)> edit;
    std::string error;
  };
  // A missing record, a digest one digit short, one of the right length with a "g" in it, and a
  // size of zero. Length and alphabet are tested separately because either check alone would let
  // one of them through.
  const Case cases[] = {
      {[](Json &v) { v["downloads"].erase("client_mappings"); },
       "Minecraft version metadata is missing client_mappings required by this Forge installer"},
      {[](Json &v) { v["downloads"]["client_mappings"]["sha1"] = std::string(39, 'a'); },
       "Minecraft client mappings have no valid published SHA1; refusing unverified download"},
      {[](Json &v) { v["downloads"]["client_mappings"]["sha1"] = std::string(39, 'a') + "g"; },
       "Minecraft client mappings have no valid published SHA1; refusing unverified download"},
      {[](Json &v) { v["downloads"]["client_mappings"]["size"] = 0; },
       "Minecraft client mappings have no published size"},
  };
  // A copy of the fixture's own edit. Each case applies it first and then its own change, so the
  // changes do not pile up from case to case.
  auto base_edit = fixture.edit_version;
  for (const auto &c : cases) {
    // Captures the loop's case by reference, so it may not be called once the loop is over. It is
    // replaced below before the version is produced again.
    fixture.edit_version = [&](Json &v) {
      base_edit(v);
      c.edit(v);
    };
    store_game();
    EXPECT_EQ(failure_of([&] { forge(); }), c.error);
  }
  // The mappings are served correctly throughout, so an empty log means that all four cases were
  // refused by the metadata alone, before any download.
  EXPECT_TRUE(services.requests_to("/mappings/client.txt").empty());

  // Upper-case digits pass; the copy replaces what the output held.
  fixture.edit_version = [&](Json &v) {
    base_edit(v);
    std::string upper = core::sha1_hex(mappings);
    for (char &ch : upper) {
      // The cast to unsigned char is required because toupper is undefined for negative values
      // other than EOF, and char may be signed.
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    v["downloads"]["client_mappings"]["sha1"] = upper;
  };
  store_game();
  const fs::path output = libraries() / "net/minecraft/client/t-1.0/client-t-1.0-mappings.txt";
  // An earlier file with other content stands at the output path. The install has to replace it
  // with the verified copy, not take its presence as done.
  test::write_file(output, "stale");
  forge();
  EXPECT_EQ(test::read_file(output), mappings);
}

TEST_F(ForgeInstallTest, NeoForgeChecksumsComeFromTheRepositoryFirstThenTheMirror) {
  // The repository's own host does not resolve; the mirror carries the same
  // paths below "maven/".
  profile["processors"] = Json::array();
  profile.erase("data");
  // Names below ".invalid" are reserved and never resolve, so requests to the repository fail at
  // the lookup without leaving the machine.
  configure(Json{{"neoforge_maven_base", "http://neoforge.invalid"},
                 {"neoforge_maven_host", "neoforge.invalid"}});
  // The mirror address has "maven/" where the repository has "releases/"; the rest of the path is
  // the same.
  const std::string mirrored =
      "/mirror/maven/net/neoforged/neoforge/20.4.237/neoforge-20.4.237-installer.jar";
  store_game();
  // The old launcher is released first, so that its store on this data root is given up before
  // another one is opened there, this time with a mirror.
  launcher.reset();
  launcher = app::make_launcher(store::open_store(data_root(), {services.url("/mirror")}));
  spec = {std::nullopt, "t-1.0", "neoforge", "20.4.237"};
  const std::string origin = "http://neoforge.invalid/releases/net/neoforged/neoforge/20.4.237/"
                             "neoforge-20.4.237-installer.jar";

  const std::string refused = origin + " has no published SHA-1; refusing unverified download";
  struct Case {
    // One row per state of the mirror's checksum: good, missing and malformed. The installer
    // itself is on the mirror in all three, so the outcome depends on the checksum alone.
    const char *what;
    // The mirror's checksum file ("{digest}": the installer's own); none: it has none.
    std::optional<std::string> mirror_checksum;
    std::string failure; // empty: installed
  };
  const std::vector<Case> cases{
      {"only the mirror answers: its checksum and installer are used",
       "{digest}  neoforge-20.4.237-installer.jar\n", ""},
      {"nothing publishes a checksum: the installer is never fetched", std::nullopt,
       refused + ": Could not resolve host: neoforge.invalid | no mirror source answered"},
      {"the mirror's checksum is not a digest", "<html>not found</html>", refused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The first case installs successfully, so its instance has to go before the next one starts.
    fs::remove_all(data_root() / "instances" / "t-1.0-neoforge");
    services.clear_routes();
    serve_installer(install::ForgeKind::neoforge);
    // Calling serve_installer also writes the jar to the temporary directory. Its routes stand for
    // the repository, which cannot be reached here, so the bytes are read back and served below
    // the mirror.
    const std::string installer = test::read_file(temp() / "installer.jar");
    store_game();
    // The log keeps the requests of earlier cases, so the checks below compare against this count
    // and not against zero.
    const std::size_t fetched_before = services.requests_to(mirrored).size();
    if (c.mirror_checksum) {
      std::string text = *c.mirror_checksum;
      if (text.starts_with("{digest}")) {
        // Replaces the eight characters of "{digest}" with the real digest and leaves the file
        // name behind it, so reading a checksum file of the form "digest  name" is covered as
        // well.
        text.replace(0, 8, core::sha1_hex(installer));
      }
      services.get(mirrored + ".sha1", test::Answer::text(text));
    }
    services.get(mirrored, test::Answer::ok(installer));
    // The mirror has none of the other files.
    services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
    const std::string failure = failure_of([&] { forge(install::ForgeKind::neoforge); });
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "no failure");
      const auto setup = install::read_forge_setup(store(), spec);
      ASSERT_TRUE(setup);
      // The record names the repository's address although the bytes came from the mirror, so it
      // does not depend on which mirrors are configured.
      EXPECT_EQ(setup->installer_url, origin);
      EXPECT_EQ(services.requests_to(mirrored).size(), fetched_before + 1);
    } else {
      EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
      // Refused without a single new request for the jar: no digest, no download.
      EXPECT_EQ(services.requests_to(mirrored).size(), fetched_before);
    }
  }
}

TEST_F(ForgeInstallTest, TheRepositorysOwnChecksumOutranksTheMirrors) {
  profile["processors"] = Json::array();
  profile.erase("data");
  // Served at the repository's address with its true digest. This is the address the record must
  // name at the end.
  const std::string origin_url = serve_installer(install::ForgeKind::neoforge);
  store_game();
  // The game was stored while no mirror was set. The new launcher opens the same data root, so it
  // finds those files and differs in the mirror alone.
  launcher.reset();
  launcher = app::make_launcher(store::open_store(data_root(), {services.url("/mirror")}));
  // A mirror that would pair another installer with a checksum of its own:
  // were it asked first, the repository's installer would fail its check.
  services.route({"GET", R"(/mirror/.*\.sha1)", test::PathMatch::regex,
                  test::Answer::text(core::sha1_hex("another installer"))});
  // Any other path on the mirror gives 404, so the installer has to come from the repository.
  services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
  spec = {std::nullopt, "t-1.0", "neoforge", "20.4.237"};
  EXPECT_EQ(failure_of([&] { forge(install::ForgeKind::neoforge); }), "no failure");
  const auto asked = services.requests();
  // Success alone would not show that the mirror was left out, so the log is searched too: not one
  // of its checksum files may have been asked for.
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const auto &r) {
                            return r.path.starts_with("/mirror/") && r.path.ends_with(".sha1");
                          }),
            0);
  EXPECT_EQ(install::read_forge_setup(store(), spec)->installer_url, origin_url);
}

} // namespace
} // namespace tolva::loader::forge
