#include "modpacks/install.hpp"

#include "app/launcher.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "instances/leftovers.hpp"
#include "modpacks_fixture.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using tolva::test::read_file;
using tolva::test::write_file;

// Pack files live on the loopback service: Modrinth's file host is pointed
// at 127.0.0.1 so a URL's own address (tried last) can never leave this
// machine, and the mirror in front of it serves the bytes.
class ModpackInstallTest : public tolva::test::ServicesTest {
protected:
  ModpackInstallTest() {
    Json settings = tolva::test::loopback_settings(services);
    settings["modrinth_cdn_host"] = "127.0.0.1";
    configure(settings);
    store = store::open_store(data_root(), {services.base_url() + "/mirror"});
    fs::create_directories(data_root() / "instances");
    store->with_db([&](store::Connection &db) {
      db.exec("INSERT INTO instances (id, name, version_id, loader, dir, created_at)"
              " VALUES (3, 'Pack', '1.20.1', 'fabric', 'Pack', 0)");
    });
  }

  fs::path dir() const { return data_root() / "instances" / "Pack"; }
  std::string url(const std::string &name) const {
    // No port: the address itself is loopback's https port, where nothing
    // listens, so only the mirror can answer.
    return "https://127.0.0.1/data/" + name;
  }
  void serve(const std::string &name, const std::string &bytes) {
    services.get("/mirror/modrinth-cdn/data/" + name, tolva::test::Answer::ok(bytes));
  }

  ProgressTarget progress() {
    return {[this](const std::string &event, const Json &payload) {
              std::lock_guard lock(mutex);
              events.emplace_back(event, payload);
            },
            "op-1"};
  }

  std::string install(const fs::path &pack, const std::set<std::string> &optional = {}) {
    core::CancelToken token;
    try {
      auto status = install_mrpack_unless_cancelled(token, mrpack_import(pack), dir(), 3, *store,
                                                    optional, progress());
      return status ? "installed" : "cancelled";
    } catch (const std::exception &e) {
      return error_text(e);
    }
  }

  std::vector<std::vector<std::string>> rows() {
    return store->with_db([&](store::Connection &db) {
      std::vector<std::vector<std::string>> out;
      store::Statement q(db, "SELECT path, layer, coalesce(source_url, '-'), coalesce(sha1, '-'),"
                             " baseline_sha1, size, optional FROM instance_modpack_files"
                             " WHERE instance_id = 3 ORDER BY path, layer");
      while (q.step()) {
        out.push_back({q.column_text(0), q.column_text(1), q.column_text(2), q.column_text(3),
                       q.column_text(4), std::to_string(q.column_int64(5)),
                       std::to_string(q.column_int64(6))});
      }
      return out;
    });
  }

  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto &entry : fs::directory_iterator(data_root() / "instances")) {
      if (entry.path().filename().string().starts_with(".")) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

  std::shared_ptr<store::Store> store;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(ModpackInstallTest, FilesAndOverridesLandInTheInstanceAndAreRecorded) {
  fs::create_directories(dir());
  serve("a.jar", "mod-a");
  serve("opt.jar", "optional");
  std::string upper = core::sha1_hex("mod-a");
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  Json a = fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")});
  a["hashes"]["sha1"] = upper;
  a["fileSize"] = 99; // wrong, but the digests decide
  const Json files = Json::array({
      a,
      fixture::pack_file("mods/opt.jar", "optional", {url("opt.jar")}, {{"client", "optional"}}),
      fixture::pack_file("mods/skipped.jar", "s", {url("skipped.jar")}, {{"client", "optional"}}),
      fixture::pack_file("mods/server.jar", "x", {url("server.jar")}, {{"client", "unsupported"}}),
  });
  const Json manifest = fixture::pack_manifest(files);
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, manifest,
                     {{"overrides/options.txt", "opts"},
                      {"overrides/config/options.txt", "nested"},
                      {"overrides/config/x.txt", "base"},
                      {"client-overrides/config/x.txt", "client"},
                      {"overrides/mods/opt.jar", "replaced"}});

  ASSERT_EQ(install(pack, {"mods/opt.jar"}), "installed");
  EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), "mod-a");
  EXPECT_EQ(read_file(dir() / "mods" / "opt.jar"), "replaced");
  EXPECT_FALSE(fs::exists(dir() / "mods" / "skipped.jar"));
  EXPECT_FALSE(fs::exists(dir() / "mods" / "server.jar"));
  EXPECT_EQ(read_file(dir() / "options.txt"), "opts");
  EXPECT_EQ(read_file(dir() / "config" / "x.txt"), "client");
  EXPECT_EQ(read_file(dir() / "modrinth.index.json"), manifest.dump());
  EXPECT_TRUE(leftovers().empty());

  const std::vector<std::vector<std::string>> expected{
      {"config/options.txt", "overrides", "-", "-", core::sha1_hex("nested"), "6", "0"},
      {"config/x.txt", "client-overrides", "-", "-", core::sha1_hex("client"), "6", "0"},
      {"mods/a.jar", "manifest", url("a.jar"), upper, core::sha1_hex("mod-a"), "5", "0"},
      {"mods/opt.jar", "overrides", "-", "-", core::sha1_hex("replaced"), "8", "0"},
  };
  EXPECT_EQ(rows(), expected);

  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 7u); // two downloads, five overrides
  EXPECT_EQ(events[0].first, "install:progress");
  EXPECT_EQ(events[0].second.dump(), Json({{"operation_id", "op-1"},
                                           {"phase", "download"},
                                           {"done", 1},
                                           {"total", 7},
                                           {"bytes", 5},
                                           {"total_bytes", 0},
                                           {"failed", 0},
                                           {"current", "mods/a.jar"}})
                                         .dump());
  EXPECT_EQ(events[6].second["done"], 7);
  EXPECT_EQ(events[6].second["current"], "config/x.txt"); // client-overrides come last
}

// A body arrives in pieces and is hashed and written in larger chunks, and a
// large file's second digest on a helper thread: each size here sits at an
// edge of that (empty, one byte, a chunk's worth, one past it, past the part
// hashed in place and not a whole number of chunks), and every file must
// land whole, under both its digests, with the baseline of its bytes.
TEST_F(ModpackInstallTest, FilesOfEverySizeLandWholeUnderBothDigests) {
  constexpr std::size_t kib = 1024;
  const std::vector<std::size_t> sizes{0, 1, 256 * kib, 256 * kib + 1, (4608 * kib) + 7};
  Json files = Json::array();
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(tolva::test::random_bytes(sizes[i], i + 1));
    const std::string name = "f" + std::to_string(i) + ".jar";
    serve(name, contents.back());
    files.push_back(fixture::pack_file("mods/" + name, contents.back(), {url(name)}));
  }
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(files));
  ASSERT_EQ(install(pack), "installed");
  const std::vector<std::vector<std::string>> recorded = rows();
  ASSERT_EQ(recorded.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string name = "f" + std::to_string(i) + ".jar";
    EXPECT_EQ(read_file(dir() / "mods" / name), contents[i]);
    EXPECT_EQ(recorded[i][0], "mods/" + name);
    EXPECT_EQ(recorded[i][4], core::sha1_hex(contents[i]));
    EXPECT_EQ(recorded[i][5], std::to_string(sizes[i]));
  }
}

// A source that cuts its answer short leaves received pieces that were never
// written; the next source's bytes must not follow them into the file.
TEST_F(ModpackInstallTest, AnAnswerCutShortLeavesNothingInTheNextSourcesFile) {
  const std::string content = tolva::test::random_bytes(std::size_t{100} * 1024, 7);
  tolva::test::Answer cut = tolva::test::Answer::ok(content);
  cut.cut_after = std::size_t{50} * 1024;
  services.get("/mirror/modrinth-cdn/data/cut.jar", cut);
  serve("whole.jar", content);
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array({fixture::pack_file(
                               "mods/a.jar", content, {url("cut.jar"), url("whole.jar")})})));
  ASSERT_EQ(install(pack), "installed");
  EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), content);
}

TEST_F(ModpackInstallTest, AStoredCopyIsUsedOnlyWhenItsDigestsMatch) {
  const fs::path stored = store->store_dir() / "modrinth-cdn" / "data" / "a.jar";
  write_file(stored, "mod-a");
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  ASSERT_EQ(install(pack), "installed");
  EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), "mod-a");
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(ModpackInstallTest, WhenEverySourceFailsNothingReachesTheInstance) {
  const fs::path stored = store->store_dir() / "modrinth-cdn" / "data" / "a.jar";
  write_file(stored, "tampered");
  services.get("/mirror/modrinth-cdn/data/a.jar", tolva::test::Answer::ok("wrong bytes"));
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack,
                     fixture::pack_manifest(
                         Json::array({fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})),
                     {{"overrides/config/x.txt", "x"}});
  const std::string error = install(pack);
  const std::string prefix = "downloading modpack file mods/a.jar: all download sources failed: "
                             "local cache hash mismatch | " +
                             services.base_url() +
                             "/mirror/modrinth-cdn/data/a.jar: hash mismatch | " + url("a.jar") +
                             ": ";
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  EXPECT_EQ(error.find(store->store_dir().string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(rows().empty());
}

// A file none of whose sources served answers as its deciding attempt did,
// as every other set's file does: a connection cut or refused is
// `unreachable`, so the page offers another try.
TEST_F(ModpackInstallTest, AFileNoSourceServedKeepsTheDecidingAttemptsKind) {
  struct Row {
    const char *what;
    tolva::test::Answer mirror;
    Json kind;
  };
  tolva::test::Answer reset = tolva::test::Answer::ok("mod-a");
  reset.reset = true;
  tolva::test::Answer cut = tolva::test::Answer::ok("mod-a");
  cut.cut_after = 2;
  const Row rows[] = {
      {"the mirror resets the connection", reset, "unreachable"},
      {"the mirror's answer is cut half-way", cut, "unreachable"},
      // A mirror without a copy says nothing of the file: the origin, not
      // reached, decides.
      {"the mirror has no copy", tolva::test::Answer::status_only(404), "unreachable"},
      // A mirror that answered with other bytes decides over the origin
      // that was not reached.
      {"the mirror serves other bytes", tolva::test::Answer::ok("mod-b"), "damaged"},
  };
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    services.clear_routes();
    services.get("/mirror/modrinth-cdn/data/a.jar", row.mirror);
    core::CancelToken token;
    try {
      install_mrpack_unless_cancelled(token, mrpack_import(pack), dir(), 3, *store, {}, progress());
      ADD_FAILURE() << "installed";
    } catch (...) {
      const Json failure = failure_json(std::current_exception());
      EXPECT_EQ(failure["kind"], row.kind) << failure.dump();
      EXPECT_EQ(failure["id"], "modpack_sources_failed") << failure.dump();
    }
    EXPECT_FALSE(fs::exists(dir()));
  }
}

// The disk fills up while the mirror's answer is written: the descriptor of
// the file's part file is swapped for /dev/full, which fails every write
// with ENOSPC. The origin is never asked; the reply carries the disk.
TEST_F(ModpackInstallTest, AFullDiskFailsTheFileWithoutTryingItsNextSource) {
  services.on("GET", "/mirror/modrinth-cdn/data/a.jar", [](const tolva::test::RecordedRequest &) {
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const fs::path open_file = fs::read_symlink(entry.path(), ec);
      if (!ec && open_file.filename() == "0.part" &&
          open_file.parent_path().extension() == ".parts") {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ::dup2(full, std::stoi(entry.path().filename().string()));
        ::close(full);
      }
    }
    return tolva::test::Answer::ok("mod-a");
  });
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  const std::string error = install(pack);
  EXPECT_TRUE(error.starts_with("downloading modpack file mods/a.jar: DISK_FULL:5:")) << error;
  EXPECT_EQ(error.find(url("a.jar")), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(leftovers().empty());
}

// The mirror asks for a pause once: the file waits it out and is served by
// the mirror (its origin cannot be reached), as a set's file would be.
TEST_F(ModpackInstallTest, AFileWaitsOutItsSourcesRetryAfter) {
  tolva::test::Answer refusal = tolva::test::Answer::status_only(429);
  refusal.headers = {{"Retry-After", "1"}};
  services.route(
      {"GET", "/mirror/modrinth-cdn/data/a.jar", tolva::test::PathMatch::exact, refusal, {}, 1});
  serve("a.jar", "mod-a");
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  EXPECT_EQ(install(pack), "installed");
  EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), "mod-a");
  EXPECT_EQ(services.requests_to("/mirror/modrinth-cdn/data/a.jar").size(), 2u);
}

// Overrides that meet no download are written while the downloads run: one
// that cannot be read (its archive gone since it was imported) fails the
// installation with the downloads stopped and joined, and nothing lands.
TEST_F(ModpackInstallTest, AnOverrideThatFailsWhileTheDownloadsRunLeavesNothing) {
  serve("a.jar", "mod-a");
  serve("b.jar", "mod-b");
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack,
                     fixture::pack_manifest(
                         Json::array({fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")}),
                                      fixture::pack_file("mods/b.jar", "mod-b", {url("b.jar")})})),
                     {{"overrides/config/x.txt", "x"}});
  const MrpackImport import = mrpack_import(pack);
  fs::remove(pack);
  core::CancelToken token;
  std::string error = "installed";
  try {
    install_mrpack_unless_cancelled(token, import, dir(), 3, *store, {}, progress());
  } catch (const std::exception &e) {
    error = error_text(e);
  }
  EXPECT_NE(error.find(pack.string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(ModpackInstallTest, ACancelledInstallationLeavesNothing) {
  serve("a.jar", "mod-a");
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  core::CancelToken token;
  token.cancel();
  EXPECT_FALSE(install_mrpack_unless_cancelled(token, mrpack_import(pack), dir(), 3, *store, {},
                                               progress()));
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(leftovers().empty());
}

// The clean-up of unfinished installs (at start, or when an instance is
// deleted) finds the staging folders of an install that runs held by its
// instance's lock, and leaves them.
TEST_F(ModpackInstallTest, TheCleanUpOfUnfinishedInstallsLeavesARunningOneAlone) {
  tolva::test::Answer held = tolva::test::Answer::ok("mod-a");
  held.stall_after = 1;
  services.get("/mirror/modrinth-cdn/data/a.jar", held);
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest(Json::array(
                               {fixture::pack_file("mods/a.jar", "mod-a", {url("a.jar")})})));
  auto running = std::async(std::launch::async, [&] { return install(pack); });
  ASSERT_TRUE(services.wait_for_requests(1));
  auto sorted_leftovers = [&] {
    std::vector<fs::path> found = leftovers();
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<fs::path> staged = sorted_leftovers();
  EXPECT_EQ(staged.size(), 2u); // the staging folder and its downloads' parts
  instances::remove_all_unfinished_staging(data_root());
  instances::remove_unfinished_staging(data_root(), dir());
  EXPECT_EQ(sorted_leftovers(), staged);
  services.release_stalls();
  ASSERT_TRUE(
      tolva::test::ready_within(running, std::chrono::seconds(10), "the installation to end"));
  EXPECT_EQ(running.get(), "installed");
  EXPECT_EQ(read_file(dir() / "mods" / "a.jar"), "mod-a");
  EXPECT_TRUE(leftovers().empty());
}

TEST(ModpackStagingName, BesideTheInstanceWithAFallbackName) {
  EXPECT_TRUE(staging_folder_name("/x/instances/My-Pack").starts_with(".My-Pack.pack-"));
  EXPECT_TRUE(staging_folder_name(std::string("/x/instances/\xff")).starts_with(".instance.pack-"));
}

} // namespace
} // namespace tolva::modpacks
