// The server content rules and the sync of an instance's mods folder, over a
// real store on a private data root with the Modrinth CDN faked on loopback.
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "client_content/rules.hpp"
#include "client_content/sync.hpp"
#include "commands/commands.hpp"
#include "commands/operations.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "fetch/download_set.hpp"
#include "instances/instance.hpp"
#include "store/sqlite.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::client_content {
namespace {

namespace fs = std::filesystem;

// Exercises the checks on a server's client mod list and the sync that brings an instance's mods
// folder in line with it. ContentTest gives a test a real store, a fabric instance and a loopback
// HTTP server standing in for the CDN. Its helpers build a file entry, run a sync and read back
// the rows recorded for one server key, so a test can compare disk, rows and request count.
// ContentCommands adds the command layer on top and drives the same work through
// apply_server_content with JSON arguments, including cancellation. Expected failures are compared
// as exact text.
class NullSink final : public fetch::ProgressSink {
public:
  void report_progress(const fetch::DownloadProgress &) override {}
};

// Turns a call into a comparable string: the error text if it throws a std::exception, "ok" if it
// returns. Tables can then hold accepted and refused cases side by side, with "ok" as the expected
// message of an accepted one. Anything not derived from std::exception passes through and fails
// the test.
std::string error_of(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "ok";
}

class ContentTest : public test::ServicesTest {
protected:
  // The port is known only at run time, so the CDN host and prefix are configured here from the
  // running server, before the store is opened. Only the instance folder is created. A test that
  // puts a file in mods beforehand must create that folder itself.
  ContentTest() {
    const std::string host = "127.0.0.1:" + std::to_string(services.port());
    configure(Json{{"modrinth_cdn_host", host},
                   {"modrinth_cdn_prefix", "http://" + host + "/"},
                   {"timeouts_ms", {{"download_response", 2000}, {"download_chunk", 2000}}}});
    store_ = store::open_store(data_root(), {});
    instance_ = store_->with_db([](store::Connection &db) {
      return instances::create_instance_row(db, "Pack", "1.20.1", install::LoaderKind::fabric,
                                            std::nullopt, 1);
    });
    dir_ = instances::instance_dir(data_root(), instance_);
    fs::create_directories(dir_);
  }

  store::Store &store() { return *store_; }
  fs::path mods() const { return dir_ / "mods"; }

  // Builds an entry whose sha1 and size match the given bytes. For project "a" the path is
  // /data/a/a.jar and the version is "v-a". With serve false no route is registered, which suits
  // tests that never download or that set up their own answer for the path.
  ApplyFile jar(const std::string &project, const std::string &bytes, bool serve = true) {
    const std::string path = "/data/" + project + "/" + project + ".jar";
    if (serve) {
      services.get(path, test::Answer::ok(bytes));
    }
    return ApplyFile{project,      "v-" + project,    project + ".jar", core::sha1_hex(bytes),
                     bytes.size(), services.url(path)};
  }

  // The defaults describe a plain full sync under key "server:1" with no loader demanded. The
  // loader passed here is what the server asks for, while instance_.loader is what the instance
  // has; the sync compares the two.
  void sync(std::vector<ApplyFile> files, const std::string &revision = rev,
            bool remove_only = false, std::optional<std::string> loader = std::nullopt,
            const std::string &key = "server:1") {
    ContentSyncRequest request{
        instance_.id,     dir_,       instance_.loader, key, revision, std::move(loader),
        std::move(files), remove_only};
    sync_client_mods(store(), sink_, request, nullptr);
  }

  // Reads only the rows of this instance under one server key. Tests that go through the command
  // must pass "public:2", the key used in args().
  std::vector<ServerContentRow> rows(const std::string &key = "server:1") {
    return store().with_db(
        [&](store::Connection &db) { return read_server_content_rows(db, instance_.id, key); });
  }

  static inline const std::string rev = std::string(64, 'a');
  // Upper case on purpose: the revision is accepted and comes back from the rows in the same case.
  static inline const std::string rev2 = std::string(64, 'B');
  instances::Instance instance_;
  fs::path dir_;

private:
  NullSink sink_;
  std::shared_ptr<store::Store> store_;
};

TEST(ContentRules, ServerKeysAndRevisions) {
  // The pairs sit on both sides of each limit. A server or public number may have 18 digits but
  // not 19, and a tshare_ code may have 80 characters after its prefix but not zero or 81.
  // Prefixes are matched by exact case, and surrounding blanks are not trimmed.
  const std::pair<std::string, bool> keys[] = {
      {"server:1", true},
      {"public:" + std::string(18, '9'), true},
      {"server:", false},
      {"server:" + std::string(19, '1'), false},
      {"server:12a", false},
      {"Server:1", false},
      {"owned:1", false},
      {"server1", false},
      {"share:tshare_" + std::string(80, 'x'), true},
      {"share:tshare_a-b_C", true},
      {"share:tshare_", false},
      {"share:tshare_" + std::string(81, 'x'), false},
      {"share:tshare_a b", false},
      {"share:abcd1234", true},
      {"share:abcd123", false},
      {" server:1", false},
  };
  for (const auto &[key, ok] : keys) {
    EXPECT_EQ(error_of([&] { check_server_key(key); }), ok ? "ok" : "unknown server key") << key;
  }
  // A revision is either the exact word "none" or 64 hex digits in either case. Lengths 63 and 65
  // fail, and so does a 64-character string ending in "g".
  const std::pair<std::string, bool> revisions[] = {
      {"none", true},
      {std::string(32, 'a') + std::string(32, 'F'), true},
      {"NONE", false},
      {" none", false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
  };
  for (const auto &[revision, ok] : revisions) {
    EXPECT_EQ(error_of([&] { check_content_revision(revision); }),
              ok ? "ok" : "unknown content revision")
        << revision;
  }
}

TEST_F(ContentTest, FileListChecks) {
  const ApplyFile good = jar("p", "x", false);
  // Copies the good entry and changes only what the lambda touches, so a refusal can be put down
  // to that one change.
  auto with = [&](auto change) {
    ApplyFile f = good;
    change(f);
    return f;
  };
  struct Row {
    std::vector<ApplyFile> files;
    std::string message;
  };
  // Both fields have to change: sharing either the project or the filename with the good entry
  // would be refused as a duplicate.
  ApplyFile other = with([](ApplyFile &f) {
    f.projectId = "q";
    f.filename = "q.jar";
  });
  const std::string bad_name = "the server's client mods name a file that is not a plain name: ";
  const std::string off_cdn = "the server's client mods list p.jar from an address off the "
                              "Modrinth CDN: ";
  // Order matters in the first row: its second entry repeats project p and also has an empty
  // filename, yet the expected message is about the project. The duplicate project test therefore
  // has to run before the name test.
  const Row rows[] = {
      {{good, with([](ApplyFile &f) { f.filename = ""; })},
       "the server's client mods list the project p twice"},
      {{good, with([](ApplyFile &f) { f.projectId = "q"; })},
       "the server's client mods list p.jar twice"},
      {{with([](ApplyFile &f) { f.projectId = ""; })},
       "the server's client mods list p.jar without its project or version"},
      {{with([](ApplyFile &f) { f.versionId = std::string(81, 'v'); })},
       "the server's client mods list p.jar without its project or version"},
      {{with([](ApplyFile &f) { f.filename = "a.jar.disabled"; })}, bad_name + "a.jar.disabled"},
      {{with([](ApplyFile &f) { f.filename = "a/b.jar"; })}, bad_name + "a/b.jar"},
      {{with([](ApplyFile &f) { f.filename = ".."; })}, bad_name + ".."},
      {{with([](ApplyFile &f) { f.filename = "../evil.jar"; })}, bad_name + "../evil.jar"},
      {{with([](ApplyFile &f) { f.filename = std::string(181, 'n'); })},
       bad_name + std::string(181, 'n')},
      {{with([](ApplyFile &f) { f.sha1 = std::string(39, 'a'); })},
       "the server's client mods list p.jar without its sha1"},
      {{with([](ApplyFile &f) { f.sha1 = ""; })},
       "the server's client mods list p.jar without its sha1"},
      {{with([](ApplyFile &f) { f.url = "https://elsewhere.example/a.jar"; })},
       off_cdn + "https://elsewhere.example/a.jar"},
      {{with([](ApplyFile &f) { f.url += " x"; })}, off_cdn + good.url + " x"},
      {{with([](ApplyFile &f) { f.url += std::string(2049, 'u'); })},
       off_cdn + good.url + std::string(2049, 'u')},
      {{good, other, with([](ApplyFile &f) {
          // 180 characters is the longest name accepted; the row with 181 above is refused. The
          // project changes too, so that the list of three has no duplicates.
          f.filename = std::string(180, 'n');
          f.projectId = "r";
        })},
       "ok"},
      {{with([](ApplyFile &f) { f.sha1 = core::ascii_upper(f.sha1); })}, "ok"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(error_of([&] { check_apply_files(row.files); }), row.message)
        << row.files.back().filename;
    // The same list as the server sent it is refused where it is read, as
    // the server's: a refusal with its entry, never the launcher's fault.
    ClientContent content;
    // Rebuilds the row in the type used for content read from the server, so both entry points are
    // held to the same expected messages.
    for (const ApplyFile &file : row.files) {
      content.files.push_back(
          {file.projectId, file.versionId, file.filename, file.sha1, file.size, file.url, "", ""});
    }
    // Both outcomes are checked: returning is right only for an "ok" row, and a throw must carry
    // the row's message. An "ok" row that throws fails too, since its error text would not be
    // "ok".
    try {
      checked_client_content(content);
      EXPECT_EQ(row.message, "ok");
    } catch (...) {
      EXPECT_EQ(error_text(std::current_exception()), row.message);
      EXPECT_EQ(failure_json(std::current_exception())["kind"], "refused") << row.message;
    }
  }
}

TEST_F(ContentTest, AModsTargetIsOneNameAndTwoDotsInsideOneAreFine) {
  using namespace std::literals;
  struct Row {
    // A view with an explicit length is needed for the name with a NUL inside. Built from a plain
    // char pointer, "a\0.jar" would stop at the NUL and become "a", an ordinary name.
    std::string_view name;
    bool accepted; // otherwise "refusing a filename that is not a plain name"
  };
  const Row rows[] = {
      {"a.jar", true},     {"a..b.jar", true},   {"..a.jar", true},    {"a.jar..", true},
      {"C:a.jar", true}, // a colon is a name byte here
      {"../a.jar", false}, {"a/../../b", false}, {"a/b.jar", false},   {"/a.jar", false},
      {"/", false},        {"a\\b.jar", false},  {"a\0.jar"sv, false}, {"..", false},
      {".", false},        {"", false},
  };
  for (const Row &row : rows) {
    const std::string name(row.name);
    if (row.accepted) {
      // PrintToString escapes the name, so a NUL or backslash in it stays visible in the failure
      // output.
      EXPECT_EQ(mods_target_path(mods(), name), mods() / name) << ::testing::PrintToString(name);
      // The sync's own check of a client jar's name is the same rule.
      ApplyFile file = jar("p", "x", false);
      file.filename = name;
      EXPECT_EQ(error_of([&] { check_apply_files({file}); }), "ok") << name;
    } else {
      EXPECT_EQ(error_of([&] { mods_target_path(mods(), name); }),
                "refusing a filename that is not a plain name")
          << ::testing::PrintToString(name);
    }
  }
}

TEST_F(ContentTest, PlacesRecordsAndThenLeavesAlone) {
  const ApplyFile a = jar("a", "jar-a");
  const ApplyFile b = jar("b", "jar-b");
  const ApplyFile c = jar("c", "jar-c");
  fs::create_directories(mods());
  core::write_file(mods() / "c.jar", "jar-c"); // already right, nobody's row
  // Three different paths in one call: a and b are downloaded and recorded, while c already has
  // the right bytes and is neither fetched nor recorded.
  sync({a, b, c});
  EXPECT_EQ(core::read_file(mods() / "a.jar"), "jar-a");
  EXPECT_EQ(core::read_file(mods() / "b.jar"), "jar-b");
  EXPECT_TRUE(services.requests_to("/data/c/c.jar").empty());
  const auto recorded = rows();
  ASSERT_EQ(recorded.size(), 2u) << "c.jar stays unrecorded";
  for (const auto &row : recorded) {
    EXPECT_EQ(row.revision, rev);
    EXPECT_NE(row.filename, "c.jar");
  }

  // Repeating the same sync must be a no-op. The request count shows nothing was fetched again,
  // and the unchanged modification time shows a.jar was not rewritten with identical bytes.
  const std::size_t requests = services.request_count();
  const auto stamp = core::mtime_ns(mods() / "a.jar");
  sync({a, b, c});
  EXPECT_EQ(services.request_count(), requests);
  EXPECT_EQ(core::mtime_ns(mods() / "a.jar"), stamp);

  // b withdrawn: its file and disabled form go; c (never recorded) stays.
  core::write_file(mods() / "b.jar.disabled", "off");
  sync({a}, rev2);
  EXPECT_FALSE(fs::exists(mods() / "b.jar"));
  EXPECT_FALSE(fs::exists(mods() / "b.jar.disabled"));
  // A file is withdrawn on the strength of its row. c.jar left the list just as b.jar did, but
  // without a row it counts as somebody else's and is kept.
  EXPECT_TRUE(fs::exists(mods() / "c.jar"));
  ASSERT_EQ(rows().size(), 1u);
  // The surviving row moves to the new revision even though a.jar itself did not change.
  EXPECT_EQ(rows()[0].revision, rev2);

  // Nothing required any more: every file of this server goes with its rows.
  sync({}, "none");
  EXPECT_FALSE(fs::exists(mods() / "a.jar"));
  EXPECT_TRUE(rows().empty());
}

TEST_F(ContentTest, OwnershipDecidesWhetherADifferentFileIsReplaced) {
  const ApplyFile a = jar("a", "jar-a");
  fs::create_directories(mods());
  core::write_file(mods() / "a.jar", "the player's own");
  // With no row for a.jar and bytes that differ from the listed sha1, the sync has to stop rather
  // than replace the file.
  EXPECT_EQ(error_of([&] { sync({a}); }),
            "a.jar is already in this instance with different contents");
  EXPECT_EQ(core::read_file(mods() / "a.jar"), "the player's own");

  // Clearing the name lets the next sync download a.jar and record it. That row is what permits
  // the replacement of the damaged copy afterwards.
  fs::remove(mods() / "a.jar");
  sync({a});
  core::write_file(mods() / "a.jar", "damaged");
  sync({a});
  EXPECT_EQ(core::read_file(mods() / "a.jar"), "jar-a") << "our own row: replaced";

  // The modpack ships the same name: foreign, so never overwritten.
  store().with_db([&](store::Connection &db) {
    // Adds a row for the same filename in the instance's own content table. The server's row for
    // a.jar still exists at this point, so the refusal below shows that the instance's claim wins
    // over it.
    store::Statement insert(db, "INSERT INTO instance_content (instance_id, kind, filename, "
                                "project_id, version_id, installed_at) "
                                "VALUES (?1, 'mod', 'a.jar', 'p', 'v', 1)");
    insert.bind(1, instance_.id);
    insert.run();
  });
  // The bytes must differ from the listed sha1 again, or there would be nothing to replace and no
  // conflict to report.
  core::write_file(mods() / "a.jar", "damaged again");
  EXPECT_EQ(error_of([&] { sync({a}); }),
            "a.jar is already in this instance with different contents");
}

TEST_F(ContentTest, RemoveOnlyWithdrawsButNeverFetches) {
  const ApplyFile a = jar("a", "jar-a");
  const ApplyFile b = jar("b", "jar-b");
  sync({a, b});
  // With a.jar gone, a full sync would have to download it, so an unchanged request count really
  // tests the remove-only mode.
  fs::remove(mods() / "a.jar");
  const std::size_t requests = services.request_count();
  sync({a, b}, rev2, true);
  EXPECT_EQ(services.request_count(), requests);
  EXPECT_FALSE(fs::exists(mods() / "a.jar")) << "still listed: left as it is";
  EXPECT_EQ(rows()[0].revision, rev) << "nothing dropped: rows not rewritten";

  // Now b is off the list, so its file is deleted and the remaining rows are rewritten. The row
  // for a moves to rev2 although a.jar is still missing from disk: in this mode a row does not
  // prove that the file is there.
  sync({a}, rev2, true);
  EXPECT_FALSE(fs::exists(mods() / "b.jar"));
  const auto kept = rows();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename, "a.jar");
  EXPECT_EQ(kept[0].revision, rev2);
}

TEST_F(ContentTest, LoaderAndDownloadFailures) {
  const ApplyFile a = jar("a", "jar-a");
  // Loader names are compared without regard to case, and the next check shows that blanks around
  // them are trimmed as well.
  EXPECT_NO_THROW(sync({a}, rev, false, "Fabric"));
  EXPECT_EQ(error_of([&] { sync({a}, rev, false, " forge "); }),
            "this instance uses fabric; the server client mods need forge");
  // A loader mismatch matters only when there are files to place, so an empty list passes with
  // forge on a fabric instance.
  EXPECT_NO_THROW(sync({}, rev, false, "forge"));

  ApplyFile b = jar("b", "jar-b");
  ApplyFile c = jar("c", "jar-c");
  // The server still answers with "jar-b", so the download itself succeeds and only the hash
  // comparison can reject it.
  b.sha1 = core::sha1_hex("not what is served");
  fs::create_directories(mods());
  core::write_file(mods() / "c.jar", "jar-c");
  const std::string message = error_of([&] { sync({a, b, c}); });
  // The total counts the whole list, not the downloads tried: a.jar is in place from the first
  // sync and c.jar was written above, yet the text says 1 of 3. rfind with position 0 is a prefix
  // test, leaving the cause after "first: " open.
  EXPECT_EQ(message.rfind("1 of 3 client mod downloads failed, first: ", 0), 0u) << message;
  EXPECT_FALSE(fs::exists(mods() / "b.jar"));
}

TEST_F(ContentTest, LinkedModsFolderIsRefused) {
  const fs::path outside = temp() / "outside";
  fs::create_directories(outside);
  // The mods folder itself is the link. Following it would place a.jar outside the instance, which
  // is why the target is checked for being empty afterwards.
  fs::create_symlink(outside, mods());
  EXPECT_EQ(error_of([&] { sync({jar("a", "jar-a")}); }),
            "refusing to write through symlink " + mods().string());
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ContentTest, AppliedCheck) {
  const ApplyFile a = jar("a", "jar-a", false);
  fs::create_directories(mods());
  core::write_file(mods() / "a.jar", "jar-a");
  // A row that agrees with the listed file in every field. The calls below vary one input at a
  // time against it.
  const ServerContentRow row{"a", "v-a", "a.jar", a.sha1, rev};
  EXPECT_TRUE(is_content_applied({}, rev, {}, mods(), {}));
  // The folder is not in step while a row remains for a file that is no longer listed, since that
  // file is still to be withdrawn.
  EXPECT_FALSE(is_content_applied({row}, rev, {}, mods(), {}));
  EXPECT_TRUE(is_content_applied({row}, rev, {a}, mods(), {}));
  // The file is right, but its row carries the older revision, so a sync is still needed to bring
  // the row up to date.
  EXPECT_FALSE(is_content_applied({row}, rev2, {a}, mods(), {}));
  EXPECT_TRUE(is_content_applied({}, rev, {a}, mods(), {})) << "in place, no row: passes";
  // Same input as the line before except for a.jar in the last argument, which is enough to turn
  // the pass into a failure.
  EXPECT_FALSE(is_content_applied({}, rev, {a}, mods(), {"a.jar"}));
}

// ---- through the command table ----------------------------------------------

class ContentCommands : public ContentTest {
protected:
  // The launcher's store is opened on the same data root, so commands find the instance the base
  // fixture created, and rows() can read what they record.
  ContentCommands() {
    launcher_ = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher_);
  }
  shell::Reply invoke(const Json &args) {
    return tolva::test::invoke(app, "apply_server_content", args);
  }
  // Takes files as raw JSON so that a test can pass a value of the wrong type. No operationId is
  // set; the cancellation tests add one.
  Json args(std::int64_t id, Json files) {
    return {{"instanceId", id},  {"serverKey", "public:2"},   {"revision", rev},
            {"loader", nullptr}, {"files", std::move(files)}, {"removeOnly", false}};
  }

  std::shared_ptr<app::Launcher> launcher_;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Must stay below shell, runtime and states: members are initialised in declaration order, and
  // this one is built from the other three.
  commands::App app{shell, runtime, states};
};

TEST_F(ContentCommands, AppliesAndRefusesBadArguments) {
  const ApplyFile a = jar("a", "jar-a");
  // The entry carries loader and kind besides the fields of ApplyFile, and the command has to
  // accept them.
  Json files = Json::array({{{"projectId", a.projectId},
                             {"versionId", a.versionId},
                             {"filename", a.filename},
                             {"sha1", a.sha1},
                             {"size", a.size},
                             {"url", a.url},
                             {"loader", "fabric"},
                             {"kind", "mod"}}});
  shell::Reply reply = invoke(args(instance_.id, files));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(core::read_file(mods() / "a.jar"), "jar-a");

  // Starts from arguments that have just succeeded, so the erased key is the only possible reason
  // for the refusal.
  Json missing = args(instance_.id, files);
  missing.erase("removeOnly");
  EXPECT_EQ(invoke(missing).error, "invalid args `removeOnly` for command `apply_server_content`: "
                                   "command apply_server_content missing required key removeOnly");
  EXPECT_EQ(invoke(args(instance_.id, Json::object())).error,
            "invalid args `files` for command `apply_server_content`: invalid type: map, "
            "expected a sequence");
  // 99 past the only instance created here, so no such row exists. The empty list leaves the
  // instance lookup as the thing that fails.
  EXPECT_EQ(invoke(args(instance_.id + 99, Json::array())).error,
            "no instance " + std::to_string(instance_.id + 99));
}

TEST_F(ContentCommands, CancelledBeforeStartIsReportedFirst) {
  // Cancels an operation that has not begun. The id must be remembered, so that a command arriving
  // later with the same id stops at once.
  commands::cancel_operation(launcher_->operations, "op-c");
  // The instance is unknown too, which alone would give "no instance ...". Getting the cancel
  // message instead proves that cancellation is checked first.
  Json request = args(instance_.id + 99, Json::array());
  request["operationId"] = "op-c";
  EXPECT_EQ(invoke(request).error, "download cancelled");
}

} // namespace
} // namespace tolva::client_content

namespace tolva::client_content {
namespace {

TEST_F(ContentCommands, CancelDuringDownloadsLeavesTheModsFolderAsItWas) {
  test::Answer slow = test::Answer::ok("jar-s");
  slow.stall_after = 1;
  services.get("/data/s/s.jar", slow);
  // serve is false so that the stalling answer registered above stays in force for this path.
  const ApplyFile s = jar("s", "jar-s", false);
  Json request = args(instance_.id, Json::array({{{"projectId", s.projectId},
                                                  {"versionId", s.versionId},
                                                  {"filename", s.filename},
                                                  {"sha1", s.sha1},
                                                  {"size", s.size},
                                                  {"url", s.url}}}));
  request["operationId"] = "op-s";
  // invoke blocks until the command has finished, so it runs on its own thread and leaves this one
  // free to cancel.
  auto reply = std::async(std::launch::async, [&] { return invoke(request); });
  // Waiting for the request puts the cancel in the middle of a download. Cancelling earlier would
  // only repeat the case of an operation cancelled before it starts.
  ASSERT_TRUE(services.wait_for_requests(1));
  commands::cancel_operation(launcher_->operations, "op-s");
  // The reply is collected before the stall is released, so the command has to end while the
  // server is still holding back the rest of the answer.
  const shell::Reply answer = reply.get();
  services.release_stalls();
  EXPECT_EQ(answer.error, "download cancelled");
  EXPECT_FALSE(fs::exists(mods() / "s.jar"));
  // No row may remain for a file that was never placed. The key matches the one in args().
  EXPECT_TRUE(rows("public:2").empty());
}

} // namespace
} // namespace tolva::client_content
