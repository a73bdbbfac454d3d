// The client profile plan and sync over a real store on a private data root,
// with every file served by the fake services on loopback: store-carried
// files (their host is in the store's host table) and directly fetched ones
// ("localhost" is not).
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "client_profile/apply.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/plan.hpp"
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
#include <mutex>
#include <sys/stat.h>

namespace tolva::client_profile {
namespace {

namespace fs = std::filesystem;

// Counts reports and ignores what they say. The lock lets a download thread report while a test
// reads the count.
class CountingSink final : public fetch::ProgressSink {
public:
  void report_progress(const fetch::DownloadProgress &) override {
    std::lock_guard lock(mutex_);
    ++reports_;
  }
  int reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

private:
  // Mutable so that the const reports() can take the lock.
  mutable std::mutex mutex_;
  int reports_ = 0;
};

std::string read_text(const fs::path &path) { return core::read_file(path); }

// Uses lstat, so a symlink gives its own number instead of its target's; two equal numbers
// therefore mean a hard link. A failed call is recorded as a test failure and returns 0, because
// st starts zeroed.
ino_t inode(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class ProfileSyncTest : public test::ServicesTest {
protected:
  ProfileSyncTest() {
    // Naming the loopback address as the libraries host is what makes the /origin addresses
    // store-carried. The timeouts keep a download that gets no answer from holding a test for
    // longer than about two seconds.
    configure(Json{{"libraries_host", "127.0.0.1:" + std::to_string(services.port())},
                   {"timeouts_ms", {{"download_response", 2000}, {"download_chunk", 2000}}}});
    store_ = store::open_store(data_root(), {});
  }

  store::Store &store() { return *store_; }

  // A file the store carries, served at /origin/{name}.
  ClientProfileFile stored(const std::string &target, const std::string &name,
                           const std::string &bytes, const std::string &kind = "mod",
                           const std::string &policy = "overwrite") {
    // The route and the entry's sha1 come from the same bytes, so the download passes its check
    // until a test changes one of the entry's fields.
    services.get("/origin/" + name, test::Answer::ok(bytes));
    return file(target, services.url("/origin/" + name), bytes, kind, policy);
  }
  // A file the store does not carry, served at /direct/{name}.
  ClientProfileFile direct(const std::string &target, const std::string &name,
                           const std::string &bytes, const std::string &kind = "config",
                           const std::string &policy = "overwrite") {
    // Registers the route as a side effect, even when the test then points the entry at another
    // address.
    services.get("/direct/" + name, test::Answer::ok(bytes));
    return file(target, direct_url(name), bytes, kind, policy);
  }
  // Same port as the fake services, but the host is spelled "localhost": the connection reaches
  // the same server while the name misses the store's host table.
  std::string direct_url(const std::string &name) const {
    return "http://localhost:" + std::to_string(services.port()) + "/direct/" + name;
  }
  static ClientProfileFile file(const std::string &target, const std::string &url,
                                const std::string &bytes, const std::string &kind,
                                const std::string &policy) {
    ClientProfileFile f;
    f.kind = kind;
    f.source = "test";
    f.targetPath = target;
    f.displayName = target;
    f.url = url;
    // Digest and size both follow from the bytes: "aaa" gives size 3, which the plan adds to its
    // download total.
    f.sha1 = core::sha1_hex(bytes);
    f.size = bytes.size();
    f.syncPolicy = policy;
    return f;
  }

  // The smallest profile that syncs: with no files it still creates and binds an instance, which
  // several tests use to get past the first sync.
  static ClientProfile profile(std::vector<ClientProfileFile> files = {}) {
    ClientProfile p;
    p.id = 1;
    p.gameVersion = "1.20.1";
    p.loader = "fabric";
    p.loaderVersion = "0.15.0";
    p.revision = "r1";
    p.recommendedMemoryMb = 4096;
    // -Xmx8G is here to be dropped: the instance is expected to keep only -XX:+UseG1GC, with its
    // memory taken from recommendedMemoryMb.
    p.jvmArgs = {"-XX:+UseG1GC", "-Xmx8G"};
    p.files = std::move(files);
    return p;
  }

  // The fallback names the new instance when the profile carries no name of its own. Failures pass
  // through as exceptions; sync_error turns them into text.
  ProfileSyncResult sync(const ClientProfile &p, const std::string &key = "server:1",
                         const std::string &fallback = "Survival") {
    ApplyRequest request{key, p, fallback, std::nullopt, 1000};
    return apply_client_profile(store(), sink, request, nullptr);
  }
  // Returns "synced" when nothing was thrown, so a refusal that fails to happen shows up as a text
  // mismatch instead of passing unnoticed.
  std::string sync_error(const ClientProfile &p, const std::string &key = "server:1") {
    try {
      sync(p, key);
    } catch (const std::exception &error) {
      return error_text(error);
    }
    return "synced";
  }
  // Reads the first column of the first row, so the query must yield a row, as COUNT(*) does even
  // on an empty table.
  std::int64_t count(const std::string &sql) {
    return store().with_db([&](store::Connection &db) {
      store::Statement statement(db, sql);
      statement.step();
      return statement.column_int64(0);
    });
  }
  fs::path folder(const instances::Instance &instance) {
    return instances::instance_dir(data_root(), instance);
  }

  CountingSink sink;

private:
  std::shared_ptr<store::Store> store_;
};

TEST_F(ProfileSyncTest, PlanWithoutBoundInstanceCountsEverything) {
  // The plan only counts: the ".." path and the unknown policy "x" pass here, while a sync refuses
  // such a path. The sizes 3 and 5 give the 8 bytes expected below.
  ClientProfile p = profile({file("mods/../evil.jar", "https://x/a", "aaa", "mod", "overwrite"),
                             file("config/b.toml", "https://x/b", "bbbbb", "config", "x")});
  const ProfileSyncPlan plan = plan_profile_sync(store(), "server:1", p);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(json::to_json(plan).dump(),
            R"({"instanceId":null,"instanceName":null,"needsCreate":true,)"
            R"("needsRuntimeChange":true,"filesToDownload":2,"filesToOverwrite":0,)"
            R"("filesToRemove":0,"totalDownloadBytes":8,"upToDate":false})");
  // Planning works from the profile and local state alone and sends no request.
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(ProfileSyncTest, FirstSyncCreatesPlacesAndRecords) {
  // One file for each way of placing: a mod and a configuration file through the store, and one
  // file fetched directly.
  ClientProfile p = profile({stored("mods/a.jar", "a.jar", "jar-a"),
                             stored("config/store.toml", "c.toml", "cfg", "config"),
                             direct("options.txt", "options.txt", "fov:90")});
  const ProfileSyncResult result = sync(p);
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.runtimeChanged);
  EXPECT_EQ(result.filesWritten, 3u);
  EXPECT_EQ(result.filesRemoved, 0u);
  const Json reply = json::to_json(result);
  EXPECT_EQ(reply["instance"]["name"], "Survival");
  EXPECT_EQ(reply["instance"]["loader"], "fabric");
  EXPECT_EQ(reply["instance"]["bound_server_key"], "server:1");
  EXPECT_EQ(reply["instance"]["bound_revision"], "r1");
  EXPECT_EQ(reply["instance"]["memory_mb"], 4096);
  // The profile's -Xmx8G is gone; the heap limit is left to memory_mb.
  EXPECT_EQ(reply["instance"]["jvm_args"], Json::array({"-XX:+UseG1GC"}));
  // An object sorted by key would put filesWritten before instance, so this holds the reply to its
  // written order.
  EXPECT_EQ(reply.begin().key(), "instance");

  const fs::path dir = folder(result.instance);
  EXPECT_EQ(read_text(dir / "mods" / "a.jar"), "jar-a");
  EXPECT_EQ(read_text(dir / "config" / "store.toml"), "cfg");
  EXPECT_EQ(read_text(dir / "options.txt"), "fov:90");
  // A mod shares the store's copy; configuration the player may edit never does.
  const fs::path store_dir = store().fetch.store_dir / "libraries" / "origin";
  EXPECT_EQ(inode(dir / "mods" / "a.jar"), inode(store_dir / "a.jar"));
  // With a shared inode, an edit made in place would change the store's copy too, and with it what
  // the store hands out next.
  EXPECT_NE(inode(dir / "config" / "store.toml"), inode(store_dir / "c.toml"));
  // The staged name replaces the last extension, so options.txt is staged as options.tolva.part,
  // which must be gone once the file is in place.
  EXPECT_FALSE(fs::exists(dir / "options.tolva.part"));
  // One record per placed file. Later syncs need these records to know which files they put there
  // and may remove.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instance_profile_files"), 3);
  EXPECT_GT(sink.reports(), 0);

  // Everything in place: the plan says so and a second sync changes nothing.
  const ProfileSyncPlan plan = plan_profile_sync(store(), "server:1", p);
  EXPECT_TRUE(plan.upToDate);
  EXPECT_EQ(plan.instanceId, result.instance.id);
  // Taken before the second sync, to show that it finds everything on disk and asks the services
  // for nothing.
  const std::size_t requests = services.request_count();
  const ProfileSyncResult again = sync(p);
  EXPECT_FALSE(again.changed);
  EXPECT_FALSE(again.runtimeChanged);
  EXPECT_EQ(again.filesWritten, 0u);
  EXPECT_EQ(again.instance.id, result.instance.id);
  EXPECT_EQ(services.request_count(), requests);
}

TEST_F(ProfileSyncTest, PlanComparesFilesPoliciesAndInstanceFields) {
  // The two configuration files differ in policy: default_once is left to the player after the
  // first placement, overwrite is kept equal to the profile.
  ClientProfile p = profile({stored("mods/a.jar", "a.jar", "jar-a"),
                             direct("config/once.toml", "once", "first", "config", "default_once"),
                             direct("config/keep.toml", "keep", "keep", "config", "overwrite")});
  const auto created = sync(p).instance;
  const fs::path dir = folder(created);

  ClientProfile upper = p;
  // Hex digests compare without regard to case, so an upper-case sha1 must not count as a changed
  // file.
  upper.files[0].sha1 = core::ascii_upper(upper.files[0].sha1);
  EXPECT_TRUE(plan_profile_sync(store(), "server:1", upper).upToDate);

  // The content no longer matches the profile's sha1, yet default_once keeps the file out of both
  // counts.
  core::write_file(dir / "config" / "once.toml", "player changed it");
  fs::remove(dir / "config" / "keep.toml");
  // Something exists at the path but it is not the file, so keep.toml counts both as a download
  // and as an overwrite.
  fs::create_directories(dir / "config" / "keep.toml");
  ClientProfile later = p;
  later.revision = "r2";
  ProfileSyncPlan plan = plan_profile_sync(store(), "server:1", later);
  EXPECT_EQ(plan.filesToDownload, 1u) << "the folder at keep.toml; once.toml is the player's";
  EXPECT_EQ(plan.filesToOverwrite, 1u);
  EXPECT_FALSE(plan.upToDate);

  // Only a.jar remains in the profile. The two configuration files are still recorded from the
  // first sync, so both count for removal, whatever now stands at their paths.
  ClientProfile fewer = profile({p.files[0]});
  plan = plan_profile_sync(store(), "server:1", fewer);
  EXPECT_EQ(plan.filesToRemove, 2u);

  ClientProfile reordered = profile({p.files[0]});
  // Takes away the folder at keep.toml as well, so the next sync has to drop two recorded files
  // that are already missing from disk.
  fs::remove_all(dir / "config");
  sync(reordered);
  EXPECT_TRUE(plan_profile_sync(store(), "server:1", reordered).upToDate);
  // The instance holds only -XX:+UseG1GC. One more argument makes the lists differ, and that alone
  // is enough to end being up to date.
  reordered.jvmArgs = {"-XX:+UseZGC", "-XX:+UseG1GC"};
  EXPECT_FALSE(plan_profile_sync(store(), "server:1", reordered).upToDate);
  ClientProfile vanilla = profile({p.files[0]});
  // The game version and the loader version stay the same; the change of loader kind alone asks
  // for a runtime change.
  vanilla.loader = "vanilla";
  EXPECT_TRUE(plan_profile_sync(store(), "server:1", vanilla).needsRuntimeChange);
}

TEST_F(ProfileSyncTest, RuntimeDifferenceRules) {
  using K = install::LoaderKind;
  instances::Instance instance;
  instance.game = "1.20.1";
  instance.loader = install::LoaderKind::fabric;
  instance.loader_version = "0.15.0";
  struct Row {
    std::string game;
    install::LoaderKind loader;
    std::optional<std::string> version;
    bool differs;
  };
  // Versions are compared after trimming: " 1.20.1 " equals 1.20.1, while " 0.16.0" still differs
  // from 0.15.0. A profile version that is absent or blank accepts whatever the instance has.
  const Row rows[] = {
      {" 1.20.1 ", K::fabric, "0.15.0", false},   {"1.20.2", K::fabric, "0.15.0", true},
      {"1.20.1", K::quilt, "0.15.0", true},       {"1.20.1", K::fabric, " 0.16.0", true},
      {"1.20.1", K::fabric, std::nullopt, false}, {"1.20.1", K::fabric, "  ", false},
  };
  for (const auto &row : rows) {
    ClientProfile p = profile();
    p.gameVersion = row.game;
    p.loaderVersion = row.version;
    // The loader kind is handed over separately. The profile's own loader text stays "fabric" in
    // the quilt row, so the difference there must come from this argument.
    EXPECT_EQ(profile_runtime_differs(instance, p, row.loader), row.differs) << row.game;
  }
  instance.loader = install::LoaderKind::vanilla;
  ClientProfile p = profile();
  EXPECT_FALSE(profile_runtime_differs(instance, p, install::LoaderKind::vanilla));
  instance.loader = install::LoaderKind::forge;
  // A missing version is forgiven only on the profile's side: an instance without one differs from
  // a profile that asks for 0.15.0.
  instance.loader_version.reset();
  EXPECT_TRUE(profile_runtime_differs(instance, p, install::LoaderKind::forge));
}

TEST_F(ProfileSyncTest, RemovedFilesGoWithTheirDisabledForm) {
  ClientProfile p =
      profile({stored("mods/a.jar", "a.jar", "jar-a"), stored("mods/b.jar", "b.jar", "jar-b")});
  const auto instance = sync(p).instance;
  const fs::path dir = folder(instance);
  // This file is in neither the profile nor the records. The sync has to find it from the recorded
  // name mods/b.jar plus ".disabled".
  core::write_file(dir / "mods" / "b.jar.disabled", "switched off");
  ClientProfile later = profile({p.files[0]});
  later.revision = "r2";
  const ProfileSyncResult result = sync(later);
  // Counts profile files, not paths deleted: the jar and its disabled form together make one.
  EXPECT_EQ(result.filesRemoved, 1u);
  EXPECT_TRUE(result.changed);
  EXPECT_FALSE(fs::exists(dir / "mods" / "b.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods" / "b.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir / "mods" / "a.jar"));
  EXPECT_EQ(result.instance.bound_revision, "r2");
  // The record of b.jar goes with the file; only the one for a.jar is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instance_profile_files"), 1);
}

TEST_F(ProfileSyncTest, ChecksRefuseBeforeAnythingIsCreated) {
  const ClientProfileFile ok = file("mods/a.jar", "https://x/a", "a", "mod", "overwrite");
  // Each call starts from a fresh valid profile and changes one thing, so the message can only
  // come from that change.
  auto with = [&](auto change) {
    ClientProfile p = profile({ok});
    change(p);
    return p;
  };
  struct Row {
    ClientProfile profile;
    std::string key;
    std::string message;
  };
  // The messages quote the value as the profile gave it, untrimmed, so a stray space stays visible
  // to the reader.
  const Row rows[] = {
      {with([](ClientProfile &p) { p.enabled = false; }), "server:1",
       "this server's client profile is disabled"},
      {profile(), "srv:1", "invalid server key for profile sync: srv:1"},
      {with([](ClientProfile &p) { p.loader = "optifine"; }), "server:1",
       "unsupported client profile loader: optifine"},
      {with([](ClientProfile &p) { p.gameVersion = "  "; }), "server:1",
       "client profile missing gameVersion"},
      {with([](ClientProfile &p) { p.files[0].url = "ftp://x/a"; }), "server:1",
       "invalid file URL in client profile: ftp://x/a"},
      {with([](ClientProfile &p) { p.files[0].sha1 = "xyz"; }), "server:1",
       "invalid sha1 hash in client profile: xyz"},
      {with([](ClientProfile &p) { p.files[0].targetPath = "mods/../x.jar"; }), "server:1",
       "unsafe segment in profile file path: mods/../x.jar"},
      {with([&](ClientProfile &p) {
         p.files.push_back(ok);
         // The trailing space makes the texts differ, but targets are compared trimmed, so both
         // name the same file.
         p.files[1].targetPath = "mods/a.jar ";
       }),
       "server:1", "duplicate targetPath in client profile: mods/a.jar "},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(sync_error(row.profile, row.key), row.message);
  }
  // No row got as far as creating an instance: the checks run before the first write.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 0);
  ClientProfile cases = profile({ok, ok});
  // Targets that differ only in letter case count as two files, so mods/A.jar beside mods/a.jar
  // passes the check.
  cases.files[1].targetPath = "mods/A.jar";
  EXPECT_NO_THROW(check_profile("server:1", cases));
}

TEST_F(ProfileSyncTest, NamesLoaderAndIconOfTheInstance) {
  ClientProfile p = profile();
  // The loader is read trimmed and without regard to case. The blank instance name below counts as
  // none, so the fallback "Survival" applies.
  p.loader = " Forge ";
  p.instanceName = "  ";
  p.iconUrl = "https://icons/a.png";
  {
    store().with_db([](store::Connection &db) {
      // Takes the name "Survival" first, which pushes the synced instance to "Survival (2)". This
      // row is not bound to the server, so the sync does not adopt it.
      instances::create_instance_row(db, "Survival", "1.20.1", install::LoaderKind::vanilla,
                                     std::nullopt, 1);
    });
  }
  auto first = sync(p);
  EXPECT_EQ(first.instance.name, "Survival (2)");
  EXPECT_EQ(install::to_string(first.instance.loader), "forge");
  EXPECT_EQ(first.instance.icon_url, "https://icons/a.png");
  // The name matters only when the instance is created; a later change leaves it alone. The icon
  // follows every sync, and is cleared when the profile no longer has one.
  p.instanceName = "Renamed";
  p.iconUrl.reset();
  auto second = sync(p);
  EXPECT_EQ(second.instance.name, "Survival (2)");
  EXPECT_EQ(second.instance.icon_url, std::nullopt);
  // Another server key gets an instance of its own, and a blank fallback gives way to "Server".
  EXPECT_EQ(sync(profile(), "server:2", "  ").instance.name, "Server");
}

TEST_F(ProfileSyncTest, LinksOnTheWayAreRefused) {
  // An empty profile creates the instance without a mods folder, which leaves the path free for
  // the link below.
  const auto instance = sync(profile()).instance;
  const fs::path dir = folder(instance);
  const fs::path outside = temp() / "outside";
  fs::create_directories(outside);
  // The link is a parent folder of the target: following it would put a.jar outside the instance.
  // The refusal names the link, not the file beneath it.
  fs::create_symlink(outside, dir / "mods");
  ClientProfile p = profile({stored("mods/a.jar", "a.jar", "jar-a")});
  EXPECT_EQ(sync_error(p), "refusing to write through symlink " + (dir / "mods").string());
  EXPECT_TRUE(fs::is_empty(outside));

  // Removes the link itself; the folder it points to stays for the second half.
  fs::remove(dir / "mods");
  fs::create_directories(dir / "config");
  core::write_file(outside / "victim.toml", "keep");
  // Here the target itself is the link, and the file is fetched directly, so this covers the other
  // way of placing. Writing through it would overwrite victim.toml.
  fs::create_symlink(outside / "victim.toml", dir / "config" / "c.toml");
  p = profile({direct("config/c.toml", "c", "evil")});
  EXPECT_EQ(sync_error(p),
            "refusing to write through symlink " + (dir / "config" / "c.toml").string());
  EXPECT_EQ(read_text(outside / "victim.toml"), "keep");
}

TEST_F(ProfileSyncTest, DirectFetchFailuresLeaveTheInstanceAlone) {
  // A first sync that succeeds, so the failures below hit an existing instance, which must stay.
  ASSERT_EQ(sync(profile()).filesWritten, 0u);
  ClientProfile p = profile({direct("options.txt", "o", "fov:90")});
  p.files[0].url = direct_url("missing");
  services.get("/direct/missing", test::Answer::status_only(404));
  EXPECT_EQ(sync_error(p), "HTTP 404 Not Found downloading " + direct_url("missing"));

  p = profile({direct("options.txt", "o", "fov:90")});
  // Forty hex digits pass the format check, so the mismatch appears only once the bytes have
  // arrived.
  p.files[0].sha1 = std::string(40, 'a');
  EXPECT_EQ(sync_error(p), "sha1 mismatch for " + direct_url("o") + ": expected " +
                               std::string(40, 'a') + ", got " + core::sha1_hex("fov:90"));
  const auto instance = plan_profile_sync(store(), "server:1", p);
  ASSERT_TRUE(instance.instanceId);
  // A file that was never placed leaves no record; otherwise a later sync would take it for one of
  // its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instance_profile_files"), 0);
}

// A first sync that fails takes back the instance it created, folder and
// row, so the next join starts afresh; a later sync that fails keeps the
// instance, and a folder that was there before the first stays.
TEST_F(ProfileSyncTest, AFailedFirstSyncRemovesTheInstanceItCreated) {
  services.get("/direct/missing", test::Answer::status_only(404));
  // Store-carried files are downloaded before the direct ones, so the sync fails late, with the
  // jar already fetched and the instance already created.
  ClientProfile p =
      profile({stored("mods/a.jar", "a.jar", "jar-a"), direct("options.txt", "o", "fov:90")});
  p.files[1].url = direct_url("missing");
  EXPECT_EQ(sync_error(p), "HTTP 404 Not Found downloading " + direct_url("missing"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 0);
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "Survival"));
  EXPECT_FALSE(plan_profile_sync(store(), "server:1", p).instanceId);

  // The folder exists before the sync, so taking back the new instance must remove only the row
  // and leave the folder and its saves.
  fs::create_directories(data_root() / "instances" / "Survival" / "saves");
  EXPECT_EQ(sync_error(p), "HTTP 404 Not Found downloading " + direct_url("missing"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 0);
  EXPECT_TRUE(fs::exists(data_root() / "instances" / "Survival" / "saves"));
  fs::remove_all(data_root() / "instances" / "Survival");

  // With an instance bound by an earlier successful sync, the same failing profile must leave both
  // its row and its folder.
  const auto kept = sync(profile()).instance;
  EXPECT_EQ(sync_error(p), "HTTP 404 Not Found downloading " + direct_url("missing"));
  EXPECT_EQ(plan_profile_sync(store(), "server:1", p).instanceId, kept.id);
  EXPECT_TRUE(fs::exists(folder(kept)));
}

TEST_F(ProfileSyncTest, StoreDownloadFailureStopsBeforeDirectFetches) {
  ClientProfile p =
      profile({stored("mods/a.jar", "a.jar", "jar-a"), direct("options.txt", "o", "fov:90")});
  // A well-formed digest of other bytes: the route answers, but the download fails its check.
  p.files[0].sha1 = core::sha1_hex("something else");
  const std::string message = sync_error(p);
  // The 2 counts the direct file too, although it is never asked for. Only the start is compared,
  // because the rest carries the downloader's own text.
  EXPECT_EQ(message.rfind("1 of 2 profile file downloads failed, first: ", 0), 0u) << message;
  EXPECT_TRUE(services.requests_to("/direct/o").empty());
}

TEST_F(ProfileSyncTest, FolderAtAStoreTargetFailsWithReplacing) {
  const auto instance = sync(profile()).instance;
  const fs::path dir = folder(instance);
  // A file cannot replace a folder in one step. The plan would count this as an overwrite, while
  // the sync reports the failure with the path; the system's reason after it is not compared.
  fs::create_directories(dir / "mods" / "a.jar");
  EXPECT_EQ(sync_error(profile({stored("mods/a.jar", "a.jar", "jar-a")}))
                .rfind("replacing " + (dir / "mods" / "a.jar").string() + ": ", 0),
            0u);
}

TEST_F(ProfileSyncTest, WriteProfileFileReplacesInOneStep) {
  const fs::path target = temp() / "deep" / "mods" / "foo.jar";
  // Neither deep nor mods exists yet, so the write has to create the parent folders; the second
  // write then replaces an existing file.
  write_profile_file(target, "one");
  write_profile_file(target, "two");
  EXPECT_EQ(read_text(target), "two");
  // The staged file sits beside its target, so the final rename stays within one file system. The
  // last extension is replaced, and a name without one gets the suffix appended.
  EXPECT_EQ(staged_path(target), temp() / "deep" / "mods" / "foo.tolva.part");
  EXPECT_EQ(staged_path(temp() / "README"), temp() / "README.tolva.part");
  EXPECT_FALSE(fs::exists(staged_path(target)));
}

// ---- through the command table ----------------------------------------------

class ProfileCommands : public ProfileSyncTest {
protected:
  ProfileCommands() {
    // The launcher opens a second store on the same data root. Commands work through this one,
    // while the inherited helpers use the fixture's own.
    launcher_ = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher_);
  }
  shell::Reply invoke(const std::string &name, const Json &args) {
    return tolva::test::invoke(app, name, args);
  }

  std::shared_ptr<app::Launcher> launcher_;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Built from the three members above, so it must be declared after them.
  commands::App app{shell, runtime, states};
};

TEST_F(ProfileCommands, PlanAndSyncThroughTheTable) {
  // The profile goes through JSON and back, as it does when the page sends it.
  const Json p = json::to_json(profile({stored("mods/a.jar", "a.jar", "jar-a")}));
  shell::Reply plan =
      invoke("plan_client_profile_sync", {{"serverKey", "public:3"}, {"profile", p}});
  ASSERT_TRUE(plan.ok) << plan.error;
  EXPECT_EQ(plan.value["needsCreate"], true);

  // Keys starting with "public:" are accepted like those starting with "server:". The null
  // fallbackIcon counts as absent.
  shell::Reply synced = invoke("sync_client_profile", {{"serverKey", "public:3"},
                                                       {"profile", p},
                                                       {"fallbackName", "Hub"},
                                                       {"fallbackIcon", nullptr},
                                                       {"operationId", "op-1"}});
  ASSERT_TRUE(synced.ok) << synced.error;
  EXPECT_EQ(synced.value["instance"]["name"], "Hub");
  EXPECT_EQ(synced.value["filesWritten"], 1);

  // The decoder stops at the first missing field, so the reply names gameVersion and no plan is
  // made.
  shell::Reply bad =
      invoke("plan_client_profile_sync", {{"serverKey", "public:3"}, {"profile", {{"id", 1}}}});
  EXPECT_EQ(bad.error, "invalid args `profile` for command `plan_client_profile_sync`: missing "
                       "field `gameVersion`");
}

TEST_F(ProfileCommands, CancelBeforeStartCreatesNothing) {
  // No operation holds this id yet, so the registry keeps the cancel. The sync then claims the
  // same id and starts out cancelled.
  commands::cancel_operation(launcher_->operations, "op-2");
  shell::Reply reply = invoke("sync_client_profile", {{"serverKey", "server:9"},
                                                      {"profile", json::to_json(profile())},
                                                      {"fallbackName", "X"},
                                                      {"fallbackIcon", nullptr},
                                                      {"operationId", "op-2"}});
  EXPECT_EQ(reply.error, "download cancelled");
  EXPECT_EQ(launcher_->store->with_db([](store::Connection &db) {
    store::Statement s(db, "SELECT COUNT(*) FROM instances");
    s.step();
    return s.column_int64(0);
  }),
            0);
}

TEST_F(ProfileCommands, CancelWhileDownloadingRemovesTheNewInstance) {
  test::Answer slow = test::Answer::ok("jar-a");
  // The answer stops partway until release_stalls, so the download cannot finish before the cancel
  // arrives.
  slow.stall_after = 1;
  services.get("/origin/slow.jar", slow);
  // Uses file() because stored() would register a quick answer over the slow route.
  ClientProfile p =
      profile({file("mods/a.jar", services.url("/origin/slow.jar"), "jar-a", "mod", "overwrite")});
  // The command answers only when the sync is over, so it runs on its own thread while this one
  // sends the cancel.
  auto reply = std::async(std::launch::async, [&] {
    return invoke("sync_client_profile", {{"serverKey", "server:5"},
                                          {"profile", json::to_json(p)},
                                          {"fallbackName", "Slow"},
                                          {"fallbackIcon", nullptr},
                                          {"operationId", "op-3"}});
  });
  // Waits until the download has reached the server, so the cancel hits running work and not the
  // start, which the test above covers.
  ASSERT_TRUE(services.wait_for_requests(1));
  commands::cancel_operation(launcher_->operations, "op-3");
  // The reply is collected while the server still stalls: the cancel itself must end the download,
  // not the arrival of the remaining bytes.
  const shell::Reply answer = reply.get();
  services.release_stalls();
  EXPECT_EQ(answer.error, "download cancelled");
  // The first sync created the instance, and takes it back: the server's
  // next join starts afresh rather than finding an empty instance bound.
  EXPECT_FALSE(launcher_->store->with_db(
      [](store::Connection &db) { return instances::find_bound_instance(db, "server:5"); }));
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "Slow"));
}

} // namespace
} // namespace tolva::client_profile
