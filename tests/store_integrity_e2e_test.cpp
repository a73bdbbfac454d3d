// The verified store through the real executable, as a user and an attacker
// would meet it: installs that overlap, links planted in an instance, a
// redirect to plain http, a resumed body that lies, answers that are not what
// they claim and answers that inflate without end. Each case looks at the
// bytes on disk, not only at the reply.
#include "core/digest.hpp"
#include "fetch/download.hpp"
#include "publisher_e2e_fixture.hpp"
#include "store/sqlite.hpp"
#include "support/waits.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::testing::Bridge;
using tolva::testing::LauncherHome;
using tolva::testing::LauncherProcess;

using testing::inode;

class StoreIntegrityEndToEnd : public testing::PublisherEndToEnd {
protected:
  // Waits for a progress event of the operation with this many items done.
  void await_done(const std::string &operation, int done) {
    for (;;) {
      auto event = events->next(10s);
      ASSERT_TRUE(event) << operation << " never reached " << done << " items";
      const Json &payload = (*event)["payload"];
      if ((*event)["event"] == "install:progress" &&
          payload.value("operation_id", "") == operation && payload["done"] == done) {
        return;
      }
    }
  }

  fs::path placed_object(const std::string &hash) const {
    return root() / "assets" / "objects" / hash.substr(0, 2) / hash;
  }
  std::string object_path(const std::string &hash) const {
    return "/" + hash.substr(0, 2) + "/" + hash;
  }

  // Rows of the answer cache for a URL, read from the database on disk.
  std::int64_t cached_rows(const std::string &url) const {
    store::Connection db(root() / "launcher.db", SQLITE_OPEN_READONLY);
    store::Statement count(db, "SELECT COUNT(*) FROM manifest_cache WHERE url = ?1");
    count.bind(1, url);
    return count.step() ? count.column_int64(0) : -1;
  }

  const Json spec{{"game", "t-1.0"}};
  const Json fabric_spec{{"game", "t-1.0"}, {"loader", "fabric"}, {"loaderVersion", "0.1"}};
  const std::string loader_jar = testing::FixtureVersion::loader_jar_path("fabric", "0.1");
};

TEST_F(StoreIntegrityEndToEnd, TwoInstallsOfOneVersionAtOnceFetchEachFileOnce) {
  // One object stalls mid-body, so the second install reaches it while the
  // first is still writing it.
  const std::string hash = *fixture.object_hashes().begin();
  const std::string path = object_path(hash);
  test::Answer stalled = test::Answer::ok(fixture.file(path));
  stalled.ranges = true;
  stalled.stall_after = 5;
  fixture.serve(services, path, stalled);
  services.post("/analytics/api/send", test::Answer::json("{}")); // the new instance's event
  start();
  bridge->value(
      "create_instance",
      {{"name", "Second"}, {"game", "t-1.0"}, {"loader", "vanilla"}, {"loaderVersion", nullptr}});
  const Json second{{"game", "t-1.0"}, {"name", "Second"}};

  auto first_run = std::async(std::launch::async, [&] {
    return bridge->call("install", {{"spec", spec}, {"operationId", "op-1"}});
  });
  await_done("op-1", 22);
  auto second_run = std::async(std::launch::async, [&] {
    return bridge->call("install", {{"spec", second}, {"operationId", "op-2"}});
  });
  // Everything else is in the store: the second install is at the stalled
  // object too, waiting for it or (before) fetching it a second time.
  await_done("op-2", 22);
  services.release_stalls();
  ASSERT_TRUE(test::ready_within(first_run, 20s, "the first launcher's install to answer"));
  ASSERT_TRUE(test::ready_within(second_run, 20s, "the second launcher's install to answer"));
  const Json first_reply = first_run.get();
  const Json second_reply = second_run.get();
  EXPECT_EQ(first_reply["value"]["failures"], Json::array()) << first_reply.dump();
  EXPECT_EQ(second_reply["value"]["failures"], Json::array()) << second_reply.dump();
  EXPECT_EQ(second_reply["value"]["fetched"], 0) << second_reply.dump();

  const auto requests = services.requests_to(path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_EQ(test::read_file(stored(path)), fixture.file(path));
  EXPECT_EQ(core::sha1_hex(test::read_file(placed_object(hash))), hash);
  EXPECT_EQ(inode(placed_object(hash)), inode(stored(path)));
  EXPECT_EQ(bridge->value("is_installed", {{"spec", second}}), true);
}

TEST_F(StoreIntegrityEndToEnd, APlacedAssetThatIsNotTheStoreFileIsLinkedAgain) {
  const std::string hash = *fixture.object_hashes().begin();
  test::write_file(placed_object(hash), "left by someone else");
  fixture.serve(services);
  start();
  EXPECT_EQ(bridge->value("install", {{"spec", spec}})["failures"], Json::array());
  EXPECT_EQ(inode(placed_object(hash)), inode(stored(object_path(hash))));
  EXPECT_EQ(test::read_file(placed_object(hash)), fixture.file(object_path(hash)));
}

TEST_F(StoreIntegrityEndToEnd, StoreFilesAreReadOnlyAndAnInstallNeverWritesThroughALink) {
  fixture.serve(services);
  start();
  ASSERT_EQ(bridge->value("install", {{"spec", spec}})["failures"], Json::array());
  const fs::path client = stored("/client/client.jar");
  struct stat st {};
  ASSERT_EQ(::stat(client.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // Files the install writes into the instance and the shared folders,
  // each replaced by a hard link to a store file.
  const std::vector<fs::path> planted{
      root() / "instances" / "t-1.0" / "natives" / "liblwjgl.so",
      root() / "instances" / "t-1.0" / "natives" / "libglfw.so",
      root() / "assets" / "indexes" / "t-1.json",
  };
  for (const auto &target : planted) {
    ASSERT_TRUE(fs::remove(target)) << target;
    fs::create_hard_link(client, target);
  }
  EXPECT_EQ(bridge->value("install", {{"spec", spec}})["failures"], Json::array());
  EXPECT_EQ(test::read_file(client), fixture.file("/client/client.jar"));
  for (const auto &target : planted) {
    EXPECT_NE(inode(target), inode(client)) << target;
  }
  EXPECT_EQ(test::read_file(planted[0]), "lwjgl native");
  EXPECT_EQ(test::read_file(planted[1]), "glfw native");
  EXPECT_EQ(test::read_file(planted[2]), fixture.file("/meta/indexes/t-1.json"));
}

TEST_F(StoreIntegrityEndToEnd, AFileWithoutADigestNeverFollowsARedirectToPlainHttp) {
  // The loader jar carries no digest; 0.0.0.0 reaches the fake as well, but
  // is no loopback address.
  const std::string elsewhere = "http://0.0.0.0:" + std::to_string(services.port()) + "/x.jar";
  test::Answer moved = test::Answer::status_only(302);
  moved.headers = {{"Location", elsewhere}};
  services.get(loader_jar, moved);
  services.get("/x.jar", test::Answer::ok("bytes nobody vouches for"));
  fixture.serve(services);
  fixture.serve_loader(services, "fabric", {"0.1"});
  start();
  const Json reply = bridge->call("install", {{"spec", fabric_spec}});
  EXPECT_NE(reply.dump().find("refusing to follow the redirect from " + fixture.url(loader_jar) +
                              " to " + elsewhere + " without https"),
            std::string::npos)
      << reply.dump();
  EXPECT_TRUE(services.requests_to("/x.jar").empty());
  EXPECT_FALSE(fs::exists(stored(loader_jar)));
}

// A partial file of the loader jar (no digest, no size) is left from an
// earlier run, with the validator of the answer it came from (without one it
// is not continued at all); its server answers the resume badly once, then
// whole.
struct BadResume {
  const char *name;
  std::string content_range;
  bool coded;            // sent gzip-coded though identity was asked
  std::size_t body_size; // bytes of the 206 body (before coding)
};

void PrintTo(const BadResume &row, std::ostream *out) { *out << row.name; }

class StoreResumeEndToEnd : public StoreIntegrityEndToEnd,
                            public ::testing::WithParamInterface<BadResume> {};

TEST_P(StoreResumeEndToEnd, ABadRangedAnswerStartsTheFileAgainFromZero) {
  const BadResume &row = GetParam();
  const std::string whole = test::random_bytes(5120, 7);
  const fs::path part = stored(loader_jar).parent_path() / ".fabric-loader-0.1.jar.part";
  test::write_file(part, whole.substr(0, 1000));
  const std::string validator = "\"j1\"";
  ASSERT_EQ(::setxattr(part.c_str(), fetch::detail::partial_validator_attribute, validator.data(),
                       validator.size(), 0),
            0);
  services.on("GET", loader_jar, [&](const test::RecordedRequest &request) {
    if (!request.header("Range")) {
      return test::Answer::ok(whole);
    }
    test::Answer partial;
    partial.status = 206;
    partial.headers = {{"Content-Range", row.content_range}};
    if (row.coded) {
      // Decodes to bytes that are not the file's.
      partial.body = test::gzip(test::random_bytes(row.body_size, 8));
      partial.headers.emplace_back("Content-Encoding", "gzip");
    } else {
      partial.body = whole.substr(1000, row.body_size);
    }
    return partial;
  });
  fixture.serve(services);
  fixture.serve_loader(services, "fabric", {"0.1"});
  start();
  EXPECT_EQ(bridge->value("install", {{"spec", fabric_spec}})["failures"], Json::array());
  EXPECT_EQ(test::read_file(stored(loader_jar)), whole);
  const auto requests = services.requests_to(loader_jar);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(requests[0].header("If-Range"), validator);
  EXPECT_FALSE(requests[1].header("Range"));
}

INSTANTIATE_TEST_SUITE_P(Answers, StoreResumeEndToEnd,
                         ::testing::Values(BadResume{"EndsShort", "bytes 1000-4619/5120", false,
                                                     3620},
                                           BadResume{"Coded", "bytes 1000-5119/5120", true, 4120}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StoreIntegrityEndToEnd, AnAnswerThatDoesNotReadIsNeitherCachedNorServedAgain) {
  // A captive portal's page, answered with 200, for two cached documents.
  const std::string portal = "<html><body>Sign in to the network</body></html>";
  struct Row {
    std::string path;
    std::string name; // the document as the error names it
    std::string command;
    Json args;
    std::string good;
  };
  const std::vector<Row> rows{
      {"/meta/mc/game/version_manifest_v2.json",
       "the version manifest",
       "install",
       {{"spec", spec}},
       ""},
      {"/loader_mirror/neoforge/list/1.20.4",
       "the neoforge build list",
       "list_loaders",
       {{"kind", "neoforge"}, {"game", "1.20.4"}},
       R"([{"version":"20.4.80"}])"},
  };
  for (const auto &row : rows) {
    services.route({"GET", row.path, test::PathMatch::exact, test::Answer::ok(portal, "text/html"),
                    nullptr, 1});
  }
  fixture.serve(services);
  services.get(rows[1].path, test::Answer::json(rows[1].good));
  start();
  for (const auto &row : rows) {
    const std::string url = services.url(row.path);
    const std::string error = bridge->error(row.command, row.args);
    EXPECT_NE(error.find("reading " + row.name + " from " + url + ": "), std::string::npos)
        << error;
    EXPECT_EQ(cached_rows(url), 0) << url;
    // The next ask goes to the service again and gets the real document.
    const Json reply = bridge->call(row.command, row.args);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(cached_rows(url), 1) << url;
    EXPECT_EQ(services.requests_to(row.path).size(), 2u) << url;
  }
}

TEST_F(StoreIntegrityEndToEnd, ADocumentThatInflatesPastItsCapFailsWithAClearMessage) {
  test::Answer bomb = test::Answer::ok(test::gzip_zeros(65ull * 1024 * 1024), "application/json");
  bomb.headers = {{"Content-Encoding", "gzip"}};
  services.get("/meta/mc/game/version_manifest_v2.json", bomb); // before the fixture's own
  fixture.serve(services);
  start();
  const std::string url = services.url("/meta/mc/game/version_manifest_v2.json");
  const std::string error = bridge->error("install", {{"spec", spec}});
  EXPECT_NE(error.find("the answer from " + url +
                       " is larger than 64 MiB, the limit for a JSON document"),
            std::string::npos)
      << error;
  EXPECT_EQ(cached_rows(url), 0);
}

// ---------------------------------------------------------------- start-up

// Settings of a launcher that no request reaches.
class StartUpEndToEnd : public test::BaseTest {
protected:
  StartUpEndToEnd() { home.write_config({{"reveal_delay_ms", 600000}}); }

  // A runtime folder of another session (a desktop and an ssh login).
  std::pair<std::string, std::string> other_session() const {
    const fs::path folder = home.path() / "other-run";
    fs::create_directories(folder);
    return {"XDG_RUNTIME_DIR", folder.string()};
  }

  LauncherHome home;
};

TEST_F(StartUpEndToEnd, ASecondLauncherOnTheSameBridgePortFailsAndTheFirstKeepsItsCalls) {
  LauncherProcess first(home);
  Bridge bridge = Bridge::start(first);
  LauncherProcess second(home, {},
                         {other_session(), {"TOLVA_BRIDGE_PORT", std::to_string(bridge.port())}});
  const auto status = second.wait_for(10s);
  ASSERT_TRUE(status) << "the second launcher kept running";
  EXPECT_NE(status->code, std::optional<int>(0));
  EXPECT_NE(second.error_output().find("the bridge cannot listen on 127.0.0.1:" +
                                       std::to_string(bridge.port()) + ": the port is in use"),
            std::string::npos)
      << second.error_output();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(bridge.value("app_version"), "0.4.18");
  }
}

TEST_F(StartUpEndToEnd, StaleSettingsTemporariesAreRemovedAtStart) {
  const std::vector<std::string> stale{".settings.json.tmp-0123456789ab", ".settings.json.Xy12Ab"};
  for (const auto &name : stale) {
    test::write_file(home.root() / name, "");
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home.root() / name).c_str(), old, 0), 0);
  }
  // Just written: it may be a save in progress elsewhere.
  const fs::path fresh = home.root() / ".settings.json.tmp-ffffffffffff";
  test::write_file(fresh, "");
  LauncherProcess launcher(home);
  Bridge bridge = Bridge::start(launcher);
  for (const auto &name : stale) {
    EXPECT_FALSE(fs::exists(home.root() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(StartUpEndToEnd, ADamagedDatabaseFailsTheStartNamingTheFile) {
  test::write_file(home.root() / "launcher.db", std::string(4096, 'x'));
  LauncherProcess launcher(home);
  const auto status = launcher.wait_for(10s);
  ASSERT_TRUE(status) << "the launcher started on a damaged database";
  EXPECT_NE(status->code, std::optional<int>(0));
  const std::string error = launcher.error_output();
  EXPECT_NE(
      error.find("opening " + (home.root() / "launcher.db").string() + ": file is not a database"),
      std::string::npos)
      << error;
}

} // namespace
} // namespace tolva::install
