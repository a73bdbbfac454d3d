// The OptiFine step against a fake loader mirror on loopback: the patcher (a
// tiny Java stand-in compiled here and packed into a fake OptiFine jar), the
// launch wrapper, the two records, re-resolution of the version file and the
// failures of each step.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "core/zip.hpp"
#include "fetch/verified_store.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/manifest.hpp"
#include "install/merge.hpp"
#include "install_fixture.hpp"
#include "loader/optifine/patch.hpp"
#include "loader/target.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tolva::loader::optifine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives success and failure one string form, so a test can check either with EXPECT_EQ. Exceptions
// derived from std::exception become their error text; another type would pass through. The
// literal "no failure" is what tests compare against, so changing it means changing them too.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// Stands in for OptiFine's patcher. What it does depends on the first bytes
// of the client jar it is given, so one compiled class serves every case.
const char *const patcher_source = R"(
package optifine;
import java.nio.file.*;
public class Patcher {
  public static void main(String[] args) throws Exception {
    String client = new String(Files.readAllBytes(Paths.get(args[0])), "UTF-8");
    if (client.startsWith("mode:no-jar")) {
      System.err.println("  nothing written \n");
      System.out.println("stdout too");
      return;
    }
    if (client.startsWith("mode:fail")) {
      Files.write(Paths.get(args[2]), "half".getBytes("UTF-8"));
      System.out.write(new byte[] {'b', 'a', 'd', (byte) 0xff, '\n'});
      System.out.println("  it broke  ");
      System.out.flush();
      System.exit(1);
    }
    if (client.startsWith("mode:sleep")) {
      Files.write(Paths.get(args[2] + ".started"), new byte[0]);
      Thread.sleep(60000);
    }
    boolean cp = System.getProperty("java.class.path").equals(args[1]);
    String out = "patched " + client + " cp=" + cp + " args=" + args.length;
    Files.write(Paths.get(args[2]), out.getBytes("UTF-8"));
  }
}
)";

// A fake OptiFine jar: the compiled patcher, then the given extra entries.
std::string optifine_jar_bytes(const test::TempDir &temp,
                               const std::vector<test::ZipFixtureEntry> &extra) {
  // Both work files have fixed names under temp, so a second call in one test uses the same paths
  // again. Returning bytes instead of a path keeps an earlier result valid after that.
  const fs::path compiled = temp / "patcher-classes.jar";
  test::compile_java_jar(compiled, {{"optifine.Patcher", patcher_source}}, "optifine.Patcher");
  std::vector<test::ZipFixtureEntry> entries;
  core::ZipReader reader(compiled);
  for (const auto &entry : reader.entries()) {
    // Directory entries have no content to repack; the class file's own name already carries its
    // folder.
    if (!entry.is_directory()) {
      entries.push_back({entry.name, reader.read(entry)});
    }
  }
  // The extras keep their given order behind the compiled class, because the choice between two
  // root wrappers depends on which comes first.
  entries.insert(entries.end(), extra.begin(), extra.end());
  const fs::path jar = temp / "optifine-fixture.jar";
  test::make_zip(jar, entries);
  return test::read_file(jar);
}

// The order is part of the fixture. The 9.9 entry comes first but lies in a folder, so it must be
// passed over; 2.3 is then the first at the root and must win over 2.4.
const std::vector<test::ZipFixtureEntry> with_wrapper = {
    {"notes/launchwrapper-of-9.9.jar", "inner wrapper"},
    {"launchwrapper-of-2.3.jar", "wrapper 2.3 bytes"},
    {"launchwrapper-of-2.4.jar", "a second wrapper"}};

// Compared byte for byte with the builder's pretty output and with the file an install writes, so
// key order, two-space indentation and the lack of a final newline all matter.
const std::string wrapper_version_json = R"({
  "arguments": {
    "game": [
      "--tweakClass",
      "optifine.OptiFineTweaker"
    ]
  },
  "id": "1.20.1-OptiFine_HD_U_I6",
  "inheritsFrom": "1.20.1",
  "libraries": [
    {
      "downloads": {
        "artifact": {
          "url": ""
        }
      },
      "name": "optifine:OptiFine:1.20.1_HD_U_I6"
    },
    {
      "downloads": {
        "artifact": {
          "url": ""
        }
      },
      "name": "optifine:launchwrapper-of:2.3"
    }
  ],
  "mainClass": "net.minecraft.launchwrapper.Launch"
})";

// ------------------------------------------------------------- the pieces

class OptifinePieces : public test::BaseTest {
protected:
  // The patcher tests start this fixed path, so the machine running them needs a working Java
  // there.
  fs::path java() const { return "/usr/bin/java"; }
  // Returns the full path so a file can be made and named in one expression. Writing the same name
  // again swaps the content in place, which the patcher rows use to change the client's mode.
  fs::path write(const std::string &name, std::string_view bytes) {
    fs::path path = temp() / name;
    test::write_file(path, bytes);
    return path;
  }
};

TEST_F(OptifinePieces, TheVersionFileNamesTheWrapperOrFallsBackToTheStockOne) {
  // The second and third values change places in the output: I6 and HD_U become HD_U_I6, which
  // gives the id 1.20.1-OptiFine_HD_U_I6 and the library version 1.20.1_HD_U_I6.
  const Build build{"1.20.1", "I6", "HD_U", "OptiFine_1.20.1_HD_U_I6.jar"};
  EXPECT_EQ(json::write_json(loader::optifine::build_optifine_version_json(build, "2.3"),
                             json::Layout::pretty),
            wrapper_version_json);
  // Without a wrapper version the second library turns into net.minecraft:launchwrapper:1.12 and
  // carries no downloads object, unlike the OptiFine entry before it. The main class and the tweak
  // class stay the same.
  EXPECT_EQ(json::write_json(loader::optifine::build_optifine_version_json(build, std::nullopt)),
            R"({"arguments":{"game":["--tweakClass","optifine.OptiFineTweaker"]},)"
            R"("id":"1.20.1-OptiFine_HD_U_I6","inheritsFrom":"1.20.1","libraries":[)"
            R"({"downloads":{"artifact":{"url":""}},"name":"optifine:OptiFine:1.20.1_HD_U_I6"},)"
            R"({"name":"net.minecraft:launchwrapper:1.12"}],)"
            R"("mainClass":"net.minecraft.launchwrapper.Launch"})");
}

TEST_F(OptifinePieces, TheFirstRootWrapperIsUnpackedReplacingALinkNeverFollowingIt) {
  const fs::path jar = temp() / "of.jar";
  test::make_zip(jar, with_wrapper);
  const fs::path libraries = temp() / "libraries";
  // The version is cut from the entry name and used twice: launchwrapper-of-2.3.jar gives the
  // folder 2.3 and the file launchwrapper-of-2.3.jar in it.
  const fs::path target = libraries / "optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar";
  const fs::path outside = write("outside.txt", "keep me");
  fs::create_directories(target.parent_path());
  // The link sits exactly where the wrapper goes. Opening the target for writing without removing
  // the link first would overwrite outside.txt.
  fs::create_symlink(outside, target);

  EXPECT_EQ(loader::optifine::extract_launchwrapper(jar, libraries), "2.3");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(test::read_file(target), "wrapper 2.3 bytes");
  EXPECT_EQ(test::read_file(outside), "keep me");
  // 2.4 also lies at the root, so its absence shows that extraction stops at the first match,
  // while the absent 9.9 shows that nested entries do not count.
  EXPECT_FALSE(fs::exists(libraries / "optifine/launchwrapper-of/2.4"));
  EXPECT_FALSE(fs::exists(libraries / "optifine/launchwrapper-of/9.9"));
}

TEST_F(OptifinePieces, WrapperEntriesOnlyCountAtTheRootAndWithASafeVersion) {
  const fs::path libraries = temp() / "libraries";
  struct Row {
    std::vector<test::ZipFixtureEntry> entries;
    std::optional<std::string> version;
  };
  // The first row has a nested jar and a root entry without the .jar ending; the second has a
  // folder with a wrapper-like name and a file below it. Neither gives a version. In the third,
  // the repeated prefix and ending are stripped until 7 is left.
  const std::vector<Row> rows = {
      {{{"notes/launchwrapper-of-9.9.jar", "x"}, {"launchwrapper-of-.txt", "x"}}, std::nullopt},
      {{{"launchwrapper-of-1.0/", ""}, {"launchwrapper-of-1.0/x.jar", "x"}}, std::nullopt},
      {{{"launchwrapper-of-launchwrapper-of-7.jar.jar", "seven"}}, "7"},
  };
  int n = 0;
  for (const auto &row : rows) {
    // A number in the name gives each row its own jar, so no row reads the entries of the one
    // before it.
    const fs::path jar = temp() / ("case" + std::to_string(n++) + ".jar");
    test::make_zip(jar, row.entries);
    EXPECT_EQ(loader::optifine::extract_launchwrapper(jar, libraries), row.version) << jar;
  }
  // The stripped version also builds the path, so the file is called launchwrapper-of-7.jar and
  // not by its doubled entry name.
  EXPECT_EQ(test::read_file(libraries / "optifine/launchwrapper-of/7/launchwrapper-of-7.jar"),
            "seven");

  // A version of ".." would climb out of the libraries folder.
  const fs::path crafted = temp() / "crafted.jar";
  // Taking the prefix and the .jar ending off this name leaves the two dots as the version.
  test::make_zip(crafted, {{"launchwrapper-of-...jar", "evil"}});
  EXPECT_NE(failure_of([&] { loader::optifine::extract_launchwrapper(crafted, libraries); }),
            "no failure");
  // With ".." as the version, optifine/launchwrapper-of/../launchwrapper-of-...jar resolves to
  // this path, one folder above where wrappers belong.
  EXPECT_FALSE(fs::exists(libraries / "optifine/launchwrapper-of-...jar"));

  // Nor may a link on the way lead out of it.
  const fs::path elsewhere = temp() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(libraries / "optifine/launchwrapper-of");
  // Here the link is the version folder and not the file itself, so replacing a link at the final
  // path would not be enough; the folders leading there have to be checked too.
  fs::create_directory_symlink(elsewhere, libraries / "optifine/launchwrapper-of/5");
  const fs::path linked = temp() / "linked.jar";
  test::make_zip(linked, {{"launchwrapper-of-5.jar", "five"}});
  EXPECT_NE(failure_of([&] { loader::optifine::extract_launchwrapper(linked, libraries); }),
            "no failure");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A wrapper entry that inflates past its recorded size, or past the
// wrapper's 256 MiB budget, leaves no partial jar in the libraries folder.
TEST_F(OptifinePieces, ARefusedWrapperLeavesNoPartialFile) {
  const fs::path jar = temp() / "bomb.jar";
  // 8 << 20 is 8,388,608 zero bytes, which compress to a small jar but inflate far past the 1000
  // bytes recorded next. The size has to be changed after the jar is made, since the entry must
  // exist by then.
  test::make_zip(jar, {{"launchwrapper-of-2.3.jar", std::string(8 << 20, '\0')}});
  test::record_size(jar, "launchwrapper-of-2.3.jar", 1000);
  const fs::path libraries = temp() / "libraries";
  const std::string failure =
      failure_of([&] { loader::optifine::extract_launchwrapper(jar, libraries); });
  // Compares the end of the message alone, so text placed before the entry name does not matter to
  // this test.
  EXPECT_TRUE(failure.ends_with("launchwrapper-of-2.3.jar is larger than its recorded size"))
      << failure;
  EXPECT_FALSE(fs::exists(libraries / "optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar"));
  // Looks at the whole libraries folder, so partial data left under another name, such as a
  // temporary one, would be noticed as well.
  EXPECT_EQ(test::tree_size(libraries), 0u);
}

TEST_F(OptifinePieces, AnUnreadableJarFailsWithItsStep) {
  const fs::path missing = temp() / "missing.jar";
  // The full text is compared: the step, the path and the system's wording for a file that does
  // not exist.
  EXPECT_EQ(
      failure_of([&] { loader::optifine::extract_launchwrapper(missing, temp() / "libraries"); }),
      "opening " + missing.string() + ": No such file or directory");
  const fs::path not_zip = write("not.jar", "<html>mirror error page</html>");
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means the message
  // begins with the step's name. The rest is detail about the broken archive and is left open.
  EXPECT_EQ(failure_of([&] {
              loader::optifine::extract_launchwrapper(not_zip, temp() / "libraries");
            }).rfind("reading the OptiFine jar: ", 0),
            0u);
}

TEST_F(OptifinePieces, ThePatcherRunsWithItsArgumentsAndEveryFailureIsReported) {
  // No extra entries are needed, because running the patcher does not involve a launch wrapper.
  const fs::path jar = write("optifine.jar", optifine_jar_bytes(temp(), {}));
  const fs::path output = temp() / "out/deeper/OptiFine.jar";

  const fs::path good = write("client-good.jar", "game client");
  // A link where the output goes is replaced, never written through.
  const fs::path outside = write("outside.jar", "keep me");
  fs::create_directories(output.parent_path());
  fs::create_symlink(outside, output);
  loader::optifine::run_optifine_patcher(java(), jar, good, output);
  EXPECT_FALSE(fs::is_symlink(output));
  // The output shows how the child was started: it read the client from its first argument, its
  // class path equalled its second, and it got three arguments in all, the third being the output
  // path.
  EXPECT_EQ(test::read_file(output), "patched game client cp=true args=3");
  EXPECT_EQ(test::read_file(outside), "keep me");

  struct Row {
    std::string client;
    std::string message;
  };
  // Both streams go into the message, stderr first, each trimmed before they are joined. That is
  // why "nothing written" and "stdout too" touch with no space or line break between them.
  // Whitespace inside a stream stays, as the two spaces before "it broke" show.
  const std::vector<Row> rows = {
      // Exit 0 without an output jar; the stale jar of the run above must not pass.
      {"mode:no-jar", "OptiFine's patcher failed: nothing writtenstdout too"},
      // Output written but exit 1: stdout alone, invalid bytes replaced.
      {"mode:fail", "OptiFine's patcher failed: bad\xEF\xBF\xBD\n  it broke"},
  };
  for (const auto &row : rows) {
    const fs::path client = write("client.jar", row.client);
    // The output path is shared by the runs, so success cannot be judged by whether a file is
    // there: the good run left one, and mode:fail writes "half" before it exits with 1.
    EXPECT_EQ(failure_of([&] { run_optifine_patcher(java(), jar, client, output); }), row.message)
        << row.client;
  }

  const fs::path absent = temp() / "absent-client.jar";
  // A missing client is reported by its path before the patcher's own failure text could appear,
  // so the message does not start with the patcher's prefix.
  EXPECT_EQ(failure_of([&] { run_optifine_patcher(java(), jar, absent, output); }),
            "the vanilla client jar is missing: " + absent.string());
  const fs::path no_java = temp() / "no-java";
  // A Java path that cannot be started fails in the launching step, whose message names the class
  // to run; what follows depends on the system.
  EXPECT_EQ(failure_of([&] {
              run_optifine_patcher(no_java, jar, good, output);
            }).rfind("running optifine.Patcher: ", 0),
            0u);
}

TEST_F(OptifinePieces, ACancelStopsARunningPatcher) {
  const fs::path jar = write("optifine.jar", optifine_jar_bytes(temp(), {}));
  // In this mode the patcher writes its marker file and then sleeps for 60,000 ms, which leaves
  // time for the cancel to arrive while it runs.
  const fs::path client = write("client.jar", "mode:sleep");
  const fs::path output = temp() / "out/OptiFine.jar";
  core::CancelToken token;
  // The call blocks until the child ends, so it runs on a second thread while this one waits for
  // the marker and cancels. The lambda captures by reference, so the locals must stay alive until
  // the future is done.
  auto running = std::async(std::launch::async, [&] {
    return failure_of(
        [&] { loader::optifine::run_optifine_patcher(java(), jar, client, output, &token); });
  });
  // The child's start shows only as its marker file; the bound keeps a
  // broken patcher from hanging the test.
  ASSERT_TRUE(test::wait_for_folder_change(
      output.parent_path(), [&] { return fs::exists(output.string() + ".started"); }, 60s));
  token.cancel();
  // The child would sleep for 60 s, so an end within the 20 s asked for here shows that the cancel
  // cut the run short.
  ASSERT_TRUE(test::ready_within(running, 20s, "the cancelled installer run to end"));
  EXPECT_EQ(running.get(), "download cancelled");
  // Left alone, the patcher would write its jar after the sleep, so a missing output also shows
  // that the child did not run on to its end.
  EXPECT_FALSE(fs::exists(output));
}

// --------------------------------------------------------- the install step

struct EventLog {
  // Guards steps while events arrive. The tests read steps without the lock, which relies on
  // install() having returned first.
  std::mutex mutex;
  std::vector<Json> steps;
  // The returned function holds a pointer to this log, so the log must outlive it. Events with
  // another name or another phase are dropped, which lets the tests count the OptiFine steps
  // exactly.
  fetch::EventEmitter emitter() {
    return [this](std::string_view name, const Json &payload) {
      if (name == "install:progress" && payload.value("phase", "") == "processors") {
        std::lock_guard lock(mutex);
        steps.push_back(payload);
      }
    };
  }
};

class OptifineInstall : public test::ServicesTest {
protected:
  OptifineInstall() {
    configure(install::testing::publisher_settings(services));
    // Sends the loader mirror to the loopback server. The host setting includes the port, because
    // it has to agree with the base address for the jar to be accepted. The 5 s limits make a
    // stalled transfer fail soon.
    configure(
        Json{{"loader_mirror_base", mirror.base_url()},
             {"loader_mirror_host", "127.0.0.1:" + std::to_string(mirror.port())},
             {"timeouts_ms",
              {{"download_response", 5000}, {"download_chunk", 5000}, {"fetch_attempt", 5000}}}});
    launcher = app::make_launcher(store::open_store(data_root(), {}));
    fixture.edit_version = [](Json &version) {
      version["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
    };
    // This text starts with none of the patcher's modes, so the patcher takes its normal path. A
    // test that wants another mode calls set_client again before serve().
    fixture.set_client("game client");
  }

  store::Store &store() { return *launcher->store; }
  // The folder name holds the game version and the loader but no build, so a spec that names
  // HD_U_I5 uses this folder too.
  fs::path instance() const { return data_root() / "instances" / "1.20.1-optifine"; }
  std::string jar_path() const { return "/maven/com/optifine/1.20.1/OptiFine_1.20.1_HD_U_I6.jar"; }

  // Publishes the game and a list of three builds, but the jar of I6 alone. A spec without a build
  // is expected to get I6; one that asks for pre1 finds it in the list and then fails on the
  // download.
  void serve(const std::vector<test::ZipFixtureEntry> &jar_extra = with_wrapper) {
    fixture.serve(services);
    mirror.get("/optifine/1.20.1",
               test::Answer::json(R"([["1.20.1","I5","HD_U","OptiFine_1.20.1_HD_U_I5.jar"],)"
                                  R"(["1.20.1","pre1","HD_U","preview_OptiFine_1.20.1.jar"],)"
                                  R"(["1.20.1","I6","HD_U","OptiFine_1.20.1_HD_U_I6.jar"]])"));
    mirror.get(jar_path(), test::Answer::ok(optifine_jar_bytes(temp(), jar_extra)));
  }

  // The install command's two steps: the version file of the spec, then the
  // install of it; a failure comes back as its text.
  std::string install(const install::Spec &target) {
    // Covers both ways an install can fail: an exception from either step, and failures that
    // install_version collects and returns. The first collected one is thrown, so it comes back as
    // text in the same way.
    return failure_of([&] {
      install::Version version = loader::resolve_spec_version_json(
          store(), target, install::LocalCopy::replace_unparsable);
      install::ProgressContext progress{events.emitter(), std::string("op-7"), std::nullopt};
      auto tally =
          loader::install_version(progress, *launcher->store, launcher->game, target, version);
      if (!tally.failures.empty()) {
        throw Error(tally.failures.front().second);
      }
    });
  }

  // Members are set up before the constructor body runs, which is why it can already use the
  // mirror's address and the fixture. They are destroyed in reverse order, so the launcher pointer
  // goes before the log and the mirror.
  test::FakeServices mirror;
  const install::Spec spec{std::nullopt, "1.20.1", std::string("optifine"), std::nullopt};
  install::testing::FixtureVersion fixture{services.base_url(), temp(), "1.20.1"};
  EventLog events;
  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(OptifineInstall, AFreshInstallPatchesRecordsAndResolvesAgain) {
  serve();
  ASSERT_EQ(install(spec), "no failure");

  std::vector<std::pair<int, std::string>> steps;
  // The done number counts finished steps, so a total of 4 gives five events, from 0 of 4 to 4 of
  // 4. The bytes stay 0 because this phase counts steps and not data.
  for (const auto &step : events.steps) {
    EXPECT_EQ(step["operation_id"], "op-7");
    EXPECT_EQ(step["total"], 4);
    EXPECT_EQ(step["bytes"], 0);
    steps.emplace_back(step["done"].get<int>(), step["current"].get<std::string>());
  }
  EXPECT_EQ(steps,
            (std::vector<std::pair<int, std::string>>{{0, "finding OptiFine builds"},
                                                      {1, "OptiFine HD_U_I6: downloading"},
                                                      {2, "OptiFine HD_U_I6: patching the client"},
                                                      {3, "extracting launchwrapper"},
                                                      {4, "finishing the install"}}));

  const fs::path libraries = instance() / "libraries";
  EXPECT_EQ(
      test::read_file(libraries / "optifine/OptiFine/1.20.1_HD_U_I6/OptiFine-1.20.1_HD_U_I6.jar"),
      "patched game client cp=true args=3");
  EXPECT_EQ(test::read_file(libraries / "optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar"),
            "wrapper 2.3 bytes");
  EXPECT_EQ(test::read_file(instance() / "optifine-version.json"), wrapper_version_json);
  // The record is compared as exact text. It keeps the absolute libraries path, the mirror address
  // the jar came from and the build without its game version.
  EXPECT_EQ(test::read_file(instance() / "forge-setup.json"),
            "{\n  \"libraries\": \"" + libraries.string() +
                "\",\n  \"extra_classpath\": [],\n  \"include_client_jar\": true,\n"
                "  \"installer_url\": \"" +
                mirror.base_url() + jar_path() + "\",\n  \"build\": \"HD_U_I6\"\n}");
  EXPECT_TRUE(fs::exists(instance() / "natives" / "liblwjgl.so"));
  // The downloaded jar is looked up by its address, so the address in the setup record is enough
  // to find it again.
  const auto stored =
      fetch::store_path_for_url(store().store_dir(), mirror.base_url() + jar_path());
  ASSERT_TRUE(stored);
  // The expected jar is built afresh here, so the comparison relies on compiling and packing the
  // fixture giving the same bytes twice.
  EXPECT_EQ(test::read_file(*stored), optifine_jar_bytes(temp(), with_wrapper));

  // Later resolutions read the record, without the network.
  mirror.stop();
  services.stop();
  install::Version resolved =
      loader::resolve_spec_version_json(store(), spec, install::LocalCopy::keep);
  EXPECT_EQ(resolved.id, "1.20.1-OptiFine_HD_U_I6");
  EXPECT_EQ(resolved.mainClass, "net.minecraft.launchwrapper.Launch");
  // The parent version has been merged in: inheritsFrom is gone, and the client download, which
  // the OptiFine record lacks, is there.
  EXPECT_FALSE(resolved.inheritsFrom);
  ASSERT_GE(resolved.libraries.size(), 3u);
  // The loader's libraries come before those of the base game, here com.example:art:1.0, so the
  // order in the merged version matters.
  EXPECT_EQ(resolved.libraries[0].name, "optifine:OptiFine:1.20.1_HD_U_I6");
  EXPECT_EQ(resolved.libraries[1].name, "optifine:launchwrapper-of:2.3");
  EXPECT_EQ(resolved.libraries[2].name, "com.example:art:1.0");
  EXPECT_EQ(resolved.arguments->game.back(), "optifine.OptiFineTweaker");
  EXPECT_TRUE(resolved.downloads.client);
  EXPECT_TRUE(install::is_spec_installed(store(), spec, resolved));
  EXPECT_EQ(install::read_forge_setup(store(), spec)->build, "HD_U_I6");
}

TEST_F(OptifineInstall, ASecondInstallPatchesAgainFromTheStoredJar) {
  serve();
  ASSERT_EQ(install(spec), "no failure");
  const fs::path patched =
      instance() / "libraries/optifine/OptiFine/1.20.1_HD_U_I6/OptiFine-1.20.1_HD_U_I6.jar";
  // Overwrites both results with wrong content, so the checks below pass only if the second
  // install makes them again.
  test::write_file(patched, "stale");
  test::write_file(instance() / "optifine-version.json", R"({"id":"stale"})");
  // Without clearing, the count below would include the five events of the first install.
  events.steps.clear();

  ASSERT_EQ(install(spec), "no failure");
  EXPECT_EQ(test::read_file(patched), "patched game client cp=true args=3");
  EXPECT_EQ(test::read_file(instance() / "optifine-version.json"), wrapper_version_json);
  EXPECT_EQ(events.steps.size(), 5u);
  // One request over both installs: the second takes the jar from the store, and the build list is
  // not asked for again either.
  EXPECT_EQ(mirror.requests_to(jar_path()).size(), 1u);
  EXPECT_EQ(mirror.requests_to("/optifine/1.20.1").size(), 1u);
}

TEST_F(OptifineInstall, AJarWithoutAWrapperGetsTheStockOneFetchedForTheLaunch) {
  const std::string stock = "stock launch wrapper";
  // This is the path where the Maven name net.minecraft:launchwrapper:1.12 leads: dots of the
  // group become folders, then name, version and file.
  services.get("/maven/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
               test::Answer::ok(stock));
  serve({{"notes/launchwrapper-of-9.9.jar", "inner wrapper"}});
  const install::Spec named{std::nullopt, "1.20.1", std::string("optifine"),
                            std::string("HD_U_I5")};
  const fs::path folder = instance();
  // The jar passed to serve() is the one for I6. This install names I5, so its jar needs a route
  // of its own, and it has no wrapper entry at all.
  mirror.get("/maven/com/optifine/1.20.1/OptiFine_1.20.1_HD_U_I5.jar",
             test::Answer::ok(optifine_jar_bytes(temp(), {})));
  ASSERT_EQ(install(named), "no failure");

  const Json version = Json::parse(test::read_file(folder / "optifine-version.json"));
  EXPECT_EQ(version["id"], "1.20.1-OptiFine_HD_U_I5");
  // A name without a downloads object leaves the file to the normal library download, which is
  // what fetches the stock wrapper.
  EXPECT_EQ(version["libraries"][1], (Json{{"name", "net.minecraft:launchwrapper:1.12"}}));
  EXPECT_FALSE(fs::exists(folder / "libraries/optifine/launchwrapper-of"));
  services.stop();
  mirror.stop();
  // Both servers are stopped, so the resolution and the installed check have to work from what is
  // on disk.
  install::Version resolved =
      loader::resolve_spec_version_json(store(), named, install::LocalCopy::keep);
  EXPECT_TRUE(install::is_spec_installed(store(), named, resolved));
}

TEST_F(OptifineInstall, EachFailingStepEndsTheInstallWithItsText) {
  serve();
  struct Row {
    std::optional<std::string> loader_version;
    std::string message;
  };
  // A build must be named exactly as the list gives it: type and patch in their own letter case,
  // with no game version in front.
  const std::vector<Row> rows = {
      {"hd_u_i6", "OptiFine hd_u_i6 is not published for 1.20.1"},
      {"1.20.1_HD_U_I6", "OptiFine 1.20.1_HD_U_I6 is not published for 1.20.1"},
  };
  for (const auto &row : rows) {
    const install::Spec target{std::nullopt, "1.20.1", std::string("optifine"), row.loader_version};
    EXPECT_EQ(install(target), row.message);
  }
  EXPECT_FALSE(fs::exists(instance() / "optifine-version.json"));

  // The jar is gone from the mirror.
  const std::string text = install(
      install::Spec{std::nullopt, "1.20.1", std::string("optifine"), std::string("HD_U_pre1")});
  // The address uses the file name from the list as it stands, including its "preview_" start, in
  // the folder of the game version.
  EXPECT_EQ(text.rfind("all sources failed for " + mirror.base_url() +
                           "/maven/com/optifine/1.20.1/preview_OptiFine_1.20.1.jar",
                       0),
            0u)
      << text;
  // The request for the missing jar was intended, so it is taken off the mirror's list of requests
  // without a route.
  mirror.take_unrouted();
}

TEST_F(OptifineInstall, APatcherFailureLeavesNoRecords) {
  fixture.set_client("mode:fail");
  serve();
  EXPECT_EQ(install(spec), "OptiFine's patcher failed: bad\xEF\xBF\xBD\n  it broke");
  // The events are 0, 1 and 2 of 4. The install stops in the patching step, before the wrapper and
  // before either record is written.
  EXPECT_EQ(events.steps.size(), 3u);
  EXPECT_FALSE(fs::exists(instance() / "optifine-version.json"));
  EXPECT_FALSE(fs::exists(instance() / "forge-setup.json"));
  EXPECT_FALSE(install::is_spec_installed(
      store(), spec, loader::resolve_spec_version_json(store(), spec, install::LocalCopy::keep)));
}

TEST_F(OptifineInstall, AnEmptyListHasNoBuildToInstall) {
  // Serves the game without the helper above, because that one would publish three builds.
  fixture.serve(services);
  mirror.get("/optifine/1.20.1", test::Answer::json("[]"));
  EXPECT_EQ(install(spec), "no OptiFine builds for 1.20.1");
  // The list is read in the first step, so no later step gets to report itself.
  EXPECT_EQ(events.steps.size(), 1u);
}

TEST_F(OptifineInstall, AJarAddressTheStoreDoesNotCarryIsRefused) {
  // Changes the allowed host but not the base address. The list still comes from the running
  // mirror, while the jar's address no longer matches, and the refusal comes before a request for
  // the jar is sent.
  configure(Json{{"loader_mirror_host", "mirror.invalid"}});
  serve();
  EXPECT_EQ(install(spec), "the OptiFine jar is not store-carried");
  EXPECT_TRUE(mirror.requests_to(jar_path()).empty());
}

TEST_F(OptifineInstall, TheSetupRecordRefusesPathsThatAreNotUtf8AndReplacesALink) {
  // The folder has to exist before a link can be put where the setup record goes.
  fs::create_directories(instance());
  const fs::path outside = temp() / "outside.json";
  test::write_file(outside, "keep me");
  fs::create_symlink(outside, instance() / "forge-setup.json");
  const install::ForgeSetup good{"/data/libraries", {}, true, "https://x/a.jar", "HD_U_I6"};
  install::write_forge_setup(store(), spec, good);
  EXPECT_EQ(test::read_file(outside), "keep me");
  EXPECT_EQ(install::read_forge_setup(store(), spec), good);

  install::ForgeSetup bad = good;
  // The byte 0xff cannot occur in valid UTF-8, so this path cannot be written as JSON text without
  // changing it.
  bad.extra_classpath = {"/data/\xff.jar"};
  EXPECT_EQ(failure_of([&] { install::write_forge_setup(store(), spec, bad); }),
            "path contains invalid UTF-8 characters");
  // The refused write leaves the earlier record whole, so the paths must be checked before the
  // file on disk is replaced.
  EXPECT_EQ(install::read_forge_setup(store(), spec), good);
}

} // namespace
} // namespace tolva::loader::optifine
