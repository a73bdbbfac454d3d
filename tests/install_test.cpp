// The install body and the installed-state check against the fake publisher.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "fetch/verified_store.hpp"
#include "install/folder_lock.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/merge.hpp"
#include "install/natives.hpp"
#include "install/publisher.hpp"
#include "install/utilities.hpp"
#include "install_fixture.hpp"
#include "launch/game_process.hpp"
#include "loader/target.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace tolva::install {
using loader::install_version;
using loader::rerun_forge_installer;
using loader::resolve_over_vanilla;
using loader::resolve_spec_version_json;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::failure_of;
using testing::FixtureVersion;
using testing::folder_names;
using testing::inode;

// Keeps every event an install sends.
struct EventLog {
  // Guards events, because an install may run on another thread while the test waits for or copies
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;
  // The returned function keeps a pointer to this log, so the log must outlive each context and
  // install that uses it.
  fetch::EventEmitter emitter() {
    return [this](std::string_view name, const Json &payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
      changed.notify_all();
    };
  }
  // Waits (bounded) for an event whose payload satisfies `test`.
  template <typename Test> bool wait_for(Test &&test) {
    std::unique_lock lock(mutex);
    // The whole list is searched at each wake-up, so an event that came before the wait began
    // counts as well. On a timeout the result is false.
    return changed.wait_for(lock, test::wait_limit(10s), [&] {
      return std::any_of(events.begin(), events.end(),
                         [&](const auto &e) { return test(e.second); });
    });
  }
  // Returns a copy made under the lock, so a caller can walk it while an install is still sending.
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Each test gets a fake publisher with one small version, t-1.0, and a launcher on an empty data
// root. A test usually serves the fixture's files, runs install_version and then compares the
// tally, the requests the server saw and the files on disk. Parsed versions come from the same
// fixture that answers the requests, so hashes and addresses agree. Tests change single answers,
// files or records to see how the install and the installed check react.
class InstallTest : public test::ServicesTest {
protected:
  // The publisher's addresses and the five-second download limits are configured before the
  // launcher is made. Members are already initialized when this body runs, so services and fixture
  // can be used.
  InstallTest() {
    configure(testing::publisher_settings(services));
    configure(
        Json{{"timeouts_ms",
              {{"download_response", 5000}, {"download_chunk", 5000}, {"fetch_attempt", 5000}}}});
    launcher = app::make_launcher(store::open_store(data_root(), {}));
  }

  store::Store &store() { return *launcher->store; }
  // Built anew on each call, so a change made through fixture.edit_version shows in versions
  // parsed afterwards.
  Version version() const { return parse_version_json(fixture.version_json().dump()); }
  // Without a token the install cannot be cancelled by the test. The fixed id "op-1" is what the
  // event checks look for.
  ProgressContext progress(std::optional<core::CancelToken> token = std::nullopt) {
    return ProgressContext{events.emitter(), std::string("op-1"), std::move(token)};
  }
  // An unnamed spec without a loader uses the game id alone as its folder name.
  fs::path instance() const { return data_root() / "instances" / "t-1.0"; }
  // Finds the store copy by the address it was fetched from. The result is dereferenced unchecked,
  // so pass only paths whose URLs have a place in the store.
  fs::path stored(const std::string &path) {
    return *fetch::store_path_for_url(store().store_dir(), fixture.url(path));
  }

  const Spec spec{std::nullopt, "t-1.0", std::nullopt, std::nullopt};
  FixtureVersion fixture{services.base_url(), temp()};
  // Declared before the launcher and therefore destroyed after it, as members are destroyed in
  // reverse order.
  EventLog events;
  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(InstallTest, AFreshInstallFetchesEachUrlOnceAndLaysTheFilesOut) {
  fixture.serve(services);
  fetch::DownloadTally tally =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  const auto files = fixture.set_files();
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.cached, 0u);
  EXPECT_EQ(tally.fetched, files.size());
  EXPECT_EQ(files.size(), 23u); // 3 libraries, the client jar, 19 distinct objects
  EXPECT_EQ(tally.bytes, fixture.set_bytes());
  // The tally alone would not reveal a file that was asked for twice; the server's own count does.
  for (const auto &file : files) {
    EXPECT_EQ(services.requests_to(file.path).size(), 1u) << file.path;
  }
  // The rules of this library refuse Linux, so it must not be requested at all.
  EXPECT_TRUE(services.requests_to("/libs/mac-only.jar").empty());

  // Every object is a hard link to its store copy.
  std::size_t objects = 0;
  for (const auto &hash : fixture.object_hashes()) {
    // Both trees group objects by the first two characters of the hash: one starting with ab lies
    // in a folder named ab.
    fs::path placed = data_root() / "assets" / "objects" / hash.substr(0, 2) / hash;
    fs::path source = store().store_dir() / "assets" / hash.substr(0, 2) / hash;
    // Equal inodes prove a hard link. A copy would have the same bytes but its own inode.
    EXPECT_EQ(inode(placed), inode(source)) << hash;
    ++objects;
  }
  EXPECT_EQ(objects, 19u);
  // The index is saved under its own id, t-1, not under the version id t-1.0, and byte for byte as
  // the publisher sent it.
  EXPECT_EQ(test::read_file(data_root() / "assets" / "indexes" / "t-1.json"),
            fixture.file("/meta/indexes/t-1.json"));
  // The list is exact, so any other entry left in the folder by the unpacking would fail here too.
  EXPECT_EQ(folder_names(instance() / "natives"),
            (std::vector<std::string>{"libglfw.so", "liblwjgl.so", "liblwjgl_opengl.so"}));
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));

  // Download progress carries the id; the last event counts every item.
  auto sent = events.all();
  // Fatal, because the loop would pass without checking anything on an empty list, and back()
  // needs an element.
  ASSERT_FALSE(sent.empty());
  for (const auto &[name, payload] : sent) {
    EXPECT_EQ(name, "install:progress");
    EXPECT_EQ(payload.value("operation_id", ""), "op-1");
    EXPECT_EQ(payload.value("phase", ""), "download");
  }
  const Json &last = sent.back().second;
  EXPECT_EQ(last["done"], 23);
  EXPECT_EQ(last["total"], 23);
  EXPECT_EQ(last["failed"], 0);
  // Library items carry no size, so neither the total nor the byte count
  // takes theirs: the bar ends exactly at its total, never past it.
  EXPECT_EQ(last["bytes"], last["total_bytes"]);
  EXPECT_LT(last["total_bytes"].get<std::uint64_t>(), fixture.set_bytes());
}

// The publisher behind a per-client rate limiter: four requests a second,
// "429" with "Retry-After: 1" beyond. The documents and the set wait out
// the same pauses, and the files go one at a time once it has refused twice.
TEST_F(InstallTest, AnInstallAgainstAPerClientRateLimiterCompletesWithoutFailures) {
  fixture.serve(services);
  test::Answer refusal = test::Answer::status_only(429);
  refusal.headers = {{"Retry-After", "1"}};
  // The limit is far below the 23 files of the set, so the install has to get through refusals to
  // finish.
  services.limit_rate(4, refusal);
  // Other tests parse the version from the fixture; here it is resolved through the publisher, so
  // the documents come under the limit too.
  const Version resolved = resolve_spec_version_json(store(), spec, LocalCopy::replace_unparsable);
  const fetch::DownloadTally tally =
      install_version(progress(), *launcher->store, launcher->game, spec, resolved);
  // The streamed text is evaluated only when the expectation fails, and then front() has an
  // element to return.
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
  EXPECT_EQ(tally.fetched, 23u);
  // Makes sure the limiter did refuse something; otherwise the test would pass without having
  // tried the waiting.
  EXPECT_GT(services.refused_by_limit(), 0u);
  EXPECT_TRUE(is_spec_installed(store(), spec, resolved));
}

TEST_F(InstallTest, ASecondInstallFindsEverythingStoredAndRenewsTheNatives) {
  fixture.serve(services);
  install_version(progress(), *launcher->store, launcher->game, spec, version());
  // Taken after the first install, so any later difference belongs to the second.
  std::size_t requests = services.request_count();
  // Two leftovers the second install must put right although it downloads nothing: a native that
  // no jar contains, and an asset index with the wrong content.
  test::write_file(instance() / "natives" / "stale.so", "old");
  test::write_file(data_root() / "assets" / "indexes" / "t-1.json", "stale");

  fetch::DownloadTally again =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  EXPECT_EQ(again.cached, 23u);
  EXPECT_EQ(again.fetched, 0u);
  EXPECT_EQ(again.bytes, 0u);
  // Not even the asset index document is asked for again; it comes from the store like the files.
  EXPECT_EQ(services.request_count(), requests);
  EXPECT_EQ(folder_names(instance() / "natives"),
            (std::vector<std::string>{"libglfw.so", "liblwjgl.so", "liblwjgl_opengl.so"}));
  EXPECT_EQ(test::read_file(data_root() / "assets" / "indexes" / "t-1.json"),
            fixture.file("/meta/indexes/t-1.json"));

  // With the server gone, the installed check can succeed only from what is on disk.
  services.stop();
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));
  // Removing a single library is enough to fail the check, and the library is reported by its
  // Maven coordinate rather than by a path.
  fs::remove(stored("/maven/grp/sub/coord/1.0/coord-1.0.jar"));
  EXPECT_EQ(first_missing_library(store(), spec, version()), "grp.sub:coord:1.0");
  EXPECT_FALSE(is_spec_installed(store(), spec, version()));
}

// Every file below `root` but the database, as (inode, size, modification
// time): a write, a rename over it or a new file shows as a difference.
std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> files_below(const fs::path &root) {
  std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> out;
  // The walk yields folders as well as files. A folder's modification time changes when an entry
  // is added or removed, so even a temporary file that is gone again leaves a trace in the
  // snapshot.
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // The prefix also covers the side files SQLite keeps next to its database, which may change
    // without the install writing any file of its own.
    if (name.starts_with("launcher.db")) {
      continue;
    }
    // lstat describes a symbolic link itself instead of its target.
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << name;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2,000,000,005. The
    // cast comes first so that the multiplication is done in 64 bits.
    out[name] = {st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST_F(InstallTest, AReinstallWithEverythingInPlaceWritesNothingButRenewsAChangedNative) {
  fixture.serve(services);
  install_version(progress(), *launcher->store, launcher->game, spec, version());
  const auto before = files_below(data_root());
  // Shows that the snapshot covers the natives; comparing two snapshots without them would prove
  // nothing.
  ASSERT_TRUE(before.contains("instances/t-1.0/natives/liblwjgl.so"));

  fetch::DownloadTally again =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  EXPECT_EQ(again.cached, 23u);
  // Inodes are part of the comparison, so a file replaced by an identical one would also count as
  // a write.
  EXPECT_EQ(files_below(data_root()), before);
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));

  const fs::path natives = instance() / "natives";
  const fs::path jar = stored("/libs/lwjgl-natives-linux.jar");
  struct Change {
    const char *what;
    std::function<void()> make;
  };
  // The changes run in this order in one folder, each on the state that the previous turn
  // restored. The lambdas hold references to the two paths above and must not outlive the test.
  const std::vector<Change> changes = {
      {"a native rewritten", [&] { test::write_file(natives / "liblwjgl.so", "patched"); }},
      {"a native removed", [&] { fs::remove(natives / "libglfw.so"); }},
      {"a file added", [&] { test::write_file(natives / "extra.so", "x"); }},
      {"the native jar in the store renewed",
       [&] {
         // The bytes are read before the file is removed, so the jar returns with the same content
         // as a newly written file. Unchanged content is therefore not enough to skip the
         // unpacking.
         const std::string bytes = test::read_file(jar);
         fs::remove(jar);
         test::write_file(jar, bytes);
       }},
      {"the record gone", [&] { fs::remove(instance() / ".tolva-natives.json"); }},
  };
  for (const auto &change : changes) {
    // Bytes changed behind an unchanged size and time are only put right by
    // an unpacking that the change itself calls for.
    struct stat kept {};
    // The times are taken before the overwrite, so that they can be put back afterwards.
    ASSERT_EQ(::stat((natives / "liblwjgl.so").c_str(), &kept), 0);
    // Both spellings are twelve bytes long, so the size does not give the change away.
    test::write_file(natives / "liblwjgl.so", "LWJGL NATIVE");
    // utimensat expects the access time first and the modification time second.
    const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (natives / "liblwjgl.so").c_str(), times, 0), 0);
    change.make();
    install_version(progress(), *launcher->store, launcher->game, spec, version());
    // The exact listing covers both directions: a removed native is back and the added extra.so is
    // gone.
    EXPECT_EQ(folder_names(natives),
              (std::vector<std::string>{"libglfw.so", "liblwjgl.so", "liblwjgl_opengl.so"}))
        << change.what;
    // Lower case again means that this file was really unpacked anew, even in the turns whose
    // change touched something else.
    EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), "lwjgl native") << change.what;
    EXPECT_EQ(test::read_file(natives / "libglfw.so"), "glfw native") << change.what;
    // And the next install finds them in place again.
    const auto renewed = files_below(data_root());
    // The renewal must also have left a valid record; without one this install would unpack again
    // and the snapshots would differ.
    install_version(progress(), *launcher->store, launcher->game, spec, version());
    EXPECT_EQ(files_below(data_root()), renewed) << change.what;
  }
}

// The instance folder is the player's: what lies where the natives record
// belongs is read like any outside document, and whatever is not a record of
// ours counts as none, so the natives are unpacked again.
TEST_F(InstallTest, ANativesRecordThatIsNotOneOfOursCountsAsNone) {
  fixture.serve(services);
  install_version(progress(), *launcher->store, launcher->game, spec, version());
  const fs::path natives = instance() / "natives";
  const fs::path record = instance() / ".tolva-natives.json";
  // The record of the folder as it is now: each unpacking writes its own.
  std::string written;
  struct Change {
    const char *what;
    std::function<void()> make;
  };
  // The padded text is still valid JSON, as trailing spaces are allowed, so only its size can rule
  // it out: 1,048,576 bytes more. The brackets are balanced and take 200,000 bytes, so there the
  // depth decides. Opening a pipe for reading normally blocks until a writer comes, so a plain
  // read would hang. A folder cannot be read as a file at all.
  const std::vector<Change> changes = {
      {"the record padded past its size bound",
       [&] { test::write_file(record, written + std::string(std::size_t{1} << 20, ' ')); }},
      {"nested past the reader's depth",
       [&] { test::write_file(record, std::string(100'000, '[') + std::string(100'000, ']')); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(record); }},
  };
  for (const auto &change : changes) {
    SCOPED_TRACE(change.what);
    // Bytes changed behind an unchanged size and time: only an unpacking
    // puts them right.
    struct stat kept {};
    // Size and times are kept as they were, so the damaged native goes unnoticed unless the record
    // is rejected.
    ASSERT_EQ(::stat((natives / "liblwjgl.so").c_str(), &kept), 0);
    test::write_file(natives / "liblwjgl.so", "LWJGL NATIVE");
    const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (natives / "liblwjgl.so").c_str(), times, 0), 0);
    // Read in each turn, because the padded case needs the record that fits the folder at this
    // moment, not one from an earlier unpacking.
    written = test::read_file(record);
    // The name must be free, or mkfifo and create_directory would fail on the existing record.
    fs::remove_all(record);
    // A fatal assertion inside a change leaves only that lambda, and the turn goes on after it.
    change.make();
    install_version(progress(), *launcher->store, launcher->game, spec, version());
    EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), "lwjgl native");
    // symlink_status does not follow links, so the record itself has to be a regular file. The
    // check is fatal because asking for the size of a folder or a pipe would throw.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
    // The new record may differ a little in length, but the megabyte of padding must be gone.
    EXPECT_LT(fs::file_size(record), 2 * written.size());
    // A record of ours again: the next install finds everything in place.
    const auto renewed = files_below(data_root());
    install_version(progress(), *launcher->store, launcher->game, spec, version());
    EXPECT_EQ(files_below(data_root()), renewed);
  }
}

TEST_F(InstallTest, AFailedDownloadStopsTheInstallBeforeTheInstanceFolder) {
  // The whole set is served, with just this one library answering 404.
  fixture.serve(services, "/libs/art-1.0.jar", test::Answer::status_only(404));
  fetch::DownloadTally tally =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  // Fatal, since the next line reads the first element.
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].first, fixture.url("/libs/art-1.0.jar"));
  // One failure does not stop the rest: 23 files less the missing library are still fetched and
  // kept in the store.
  EXPECT_EQ(tally.fetched, 22u);
  EXPECT_FALSE(fs::exists(instance()));
  // Objects are not placed either, although their downloads succeeded. Laying out files starts
  // only when the whole set is there.
  EXPECT_FALSE(fs::exists(data_root() / "assets"));
  EXPECT_FALSE(is_spec_installed(store(), spec, version()));
  // rfind with position 0 can match only at the start, so this checks that the summary line begins
  // with the address and a colon.
  EXPECT_EQ(summarize(tally).failures[0].rfind(fixture.url("/libs/art-1.0.jar") + ": ", 0), 0u);
}

TEST_F(InstallTest, ACancelStopsTheInstallAndTheNextOneUsesWhatWasStored) {
  // The client jar trickles out so the cancel meets a download in flight.
  const std::string &client = fixture.file("/client/client.jar");
  test::Answer slow = test::Answer::ok(client);
  // The held answer keeps the last of the 23 items open, so the install cannot finish before the
  // cancel reaches it.
  slow.stall_after = 100;
  fixture.serve(services, "/client/client.jar", slow);
  core::CancelToken token;
  // install_version blocks, so it needs a thread of its own while the test watches the events. The
  // future is declared after the token and destroyed first; its destructor waits for the thread,
  // so the token stays valid for it.
  auto running = std::async(std::launch::async, [&] {
    return failure_of([&] {
      install_version(progress(token), *launcher->store, launcher->game, spec, version());
    });
  });
  // Every item but the stalled client jar has finished.
  ASSERT_TRUE(events.wait_for([](const Json &p) { return p["done"] == 22; }));
  // By now 22 items are stored and one is in flight, which is the state the second install starts
  // from.
  token.cancel();
  ASSERT_TRUE(test::ready_within(running, 10s, "the cancelled install to end"));
  // A cancel ends the install with an exception, not with a tally that lists a failure.
  EXPECT_EQ(running.get(), "download cancelled");
  // Lets the server finish the answer it was holding; the install has already ended without it.
  services.release_stalls();
  EXPECT_FALSE(fs::exists(instance()));
  std::size_t events_at_cancel = events.all().size();

  // The stalling route has to go before the set is served again, or the client jar would hang once
  // more.
  services.clear_routes();
  fixture.serve(services);
  fetch::DownloadTally tally =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  EXPECT_TRUE(tally.failures.empty());
  // Only the interrupted client jar is fetched; the other 22 items survived the cancel in the
  // store.
  EXPECT_EQ(tally.fetched, 1u);
  EXPECT_EQ(tally.cached, 22u);
  EXPECT_GT(events.all().size(), events_at_cancel);
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));
}

TEST_F(InstallTest, InstallsOfOneFolderTakeTurnsAndARunningGameRefusesThem) {
  fixture.serve(services);
  // The test takes the lock itself and so plays the other install of the same folder.
  std::optional<FolderLock> held = FolderLock::try_acquire(install_lock_path(data_root(), spec));
  ASSERT_TRUE(held);
  auto running = std::async(std::launch::async, [&] {
    return install_version(progress(), *launcher->store, launcher->game, spec, version());
  });
  // The waiting install offers nothing to await but its log line, which the
  // capture keeps without a signal: looked for again until it is there.
  ASSERT_TRUE(test::poll_until(
      [&] {
        // Seeing this line proves that the install reached the lock. Releasing it earlier could
        // let the install run through without ever waiting.
        for (const auto &line : log_lines()) {
          if (line.find("waiting for another install of t-1.0") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      60s));
  // The install waits before its first request, so it has used no network so far.
  EXPECT_EQ(services.request_count(), 0u);
  // Destroying the held lock releases it and lets the waiting install go on.
  held.reset();
  ASSERT_TRUE(test::ready_within(running, 10s, "the install once the held lock was released"));
  EXPECT_TRUE(running.get().failures.empty());

  // The game of this folder holds its launch lock while it runs.
  auto game = launch::acquire_launch_lock(instance_dir_for_spec(data_root(), spec),
                                          launch::launch_lock_folder(data_root()));
  launcher->game.active = true;
  // An install that holds the folder is waited for, but a running game is refused at once with an
  // error.
  EXPECT_EQ(failure_of([&] {
              install_version(progress(), *launcher->store, launcher->game, spec, version());
            }),
            "the game of this instance is running; close it before installing");
  // Another folder installs meanwhile.
  Spec other{"Other", "t-1.0", std::nullopt, std::nullopt};
  // The same version installs into a folder of another name while the game is still marked active,
  // so the refusal belongs to the folder and not to the launcher as a whole.
  EXPECT_TRUE(install_version(progress(), *launcher->store, launcher->game, other, version())
                  .failures.empty());
}

TEST_F(InstallTest, AVersionWithoutAnAssetIndexOrWithABadIndexFails) {
  Json json = fixture.version_json();
  json.erase("assetIndex");
  // No route has been set up yet, so this message must come from looking at the version itself.
  EXPECT_EQ(failure_of([&] {
              install_version(progress(), *launcher->store, launcher->game, spec,
                              parse_version_json(json.dump()));
            }),
            "version has no assetIndex");

  // "objects" has to be a JSON object. An array is treated like a missing member, even when it is
  // empty.
  services.get("/meta/indexes/bad.json", test::Answer::json(R"({"objects":[]})"));
  json = fixture.version_json();
  json["assetIndex"] = {{"id", "bad"}, {"url", fixture.url("/meta/indexes/bad.json")}};
  EXPECT_EQ(failure_of([&] {
              install_version(progress(), *launcher->store, launcher->game, spec,
                              parse_version_json(json.dump()));
            }),
            "no objects");
  // This address has a different host from the fake publisher. The path is served locally all the
  // same, but the install must fail anyway; the check below leaves the wording open.
  json["assetIndex"] = {{"id", "x"}, {"url", "https://elsewhere.example/x.json"}};
  services.get("/x.json", test::Answer::json("{}"));
  EXPECT_NE(failure_of([&] {
              install_version(progress(), *launcher->store, launcher->game, spec,
                              parse_version_json(json.dump()));
            }),
            "no failure");
}

TEST_F(InstallTest, LoaderTargetsReachTheLoaderModule) {
  // Fabric and Quilt ask their metadata service for a build.
  for (std::string loader : {"fabric", "quilt"}) {
    // An empty list is a valid answer but offers no build to choose, and the spec names none.
    services.get("/" + loader + "_meta/versions/loader/t-1.0", test::Answer::json("[]"));
    Spec target{std::nullopt, "t-1.0", loader, std::nullopt};
    EXPECT_EQ(failure_of([&] { resolve_over_vanilla(store(), target, version()); }),
              "no loader versions offered");
  }
  // Forge without a record, and texts that only look like loaders, resolve
  // as the plain game.
  for (std::string loader : {"forge", "neoforge", "optifine", "Forge", "vanilla"}) {
    // Loader names are compared with their letter case, so "Forge" is not a loader. The lower-case
    // ones among these have no file in their folder yet, and that is why they resolve as the plain
    // game.
    Spec target{std::nullopt, "t-1.0", loader, std::nullopt};
    EXPECT_EQ(resolve_over_vanilla(store(), target, version()).id, "t-1.0") << loader;
  }
  // A child that only names its parent, so what comes from each side is easy to tell after the
  // merge.
  Json child{{"id", "t-1.0-of"}, {"inheritsFrom", "t-1.0"}, {"mainClass", "of.Main"}};
  Spec optifine{std::nullopt, "t-1.0", "optifine", std::nullopt};
  // The file alone makes the difference: the same target resolved to plain t-1.0 in the loop
  // above.
  test::write_file(optifine_version_path(store(), optifine), child.dump());
  Version merged = resolve_over_vanilla(store(), optifine, version());
  EXPECT_EQ(merged.id, "t-1.0-of");
  EXPECT_EQ(merged.mainClass, "of.Main");
  // The child brings no libraries, so the merged version must have exactly those of the parent.
  EXPECT_EQ(merged.libraries.size(), version().libraries.size());

  // A version that still names a parent is incomplete, and it is refused even for a target without
  // a loader.
  Json orphan = fixture.version_json();
  orphan["inheritsFrom"] = "t-0.9";
  EXPECT_EQ(
      failure_of([&] { resolve_over_vanilla(store(), spec, parse_version_json(orphan.dump())); }),
      "unresolved parent t-0.9");

  // A Forge target whose installer has left the store fails, not false.
  Spec forge{std::nullopt, "t-1.0", "forge", "47.2.0"};
  // All five fields are present, so the record reads as whole, and resolving goes on to look for
  // the installer by its URL.
  test::write_file(forge_setup_path(store(), forge),
                   R"({"libraries":"/x","extra_classpath":[],"include_client_jar":true,)"
                   R"("installer_url":"https://elsewhere.example/f.jar","build":"47.2.0"})");
  EXPECT_EQ(failure_of([&] { resolve_over_vanilla(store(), forge, version()); }),
            "the installer is no longer in the store; reinstall this instance");
  Spec forge_plain{std::nullopt, "t-1.0", "neoforge", std::nullopt};
  // An empty object lacks the required fields and so counts as no record, which is a quiet
  // fallback and not the error seen just above.
  test::write_file(forge_setup_path(store(), forge_plain), "{}");
  EXPECT_EQ(resolve_over_vanilla(store(), forge_plain, version()).id, "t-1.0");

  // The loader steps of an install reach the loader module too.
  fixture.serve(services);
  // The mirror knows the game version but lists no builds. The forge-setup.json written above does
  // not spare the install this lookup.
  services.get("/loader_mirror/forge/minecraft/t-1.0", test::Answer::json("[]"));
  EXPECT_EQ(failure_of([&] {
              install_version(progress(), *launcher->store, launcher->game, forge, version());
            }),
            "Forge build 47.2.0 for t-1.0 has no published installer record");
}

TEST_F(InstallTest, TheInstalledCheckLooksOnlyAtWhatTheLaunchReads) {
  fixture.serve(services);
  install_version(progress(), *launcher->store, launcher->game, spec, version());
  // Missing objects and native jars do not count.
  fs::remove_all(data_root() / "assets" / "objects");
  // The jar has already been unpacked into the natives folder, so a launch no longer needs it. A
  // normal library removed from the store would fail the check.
  fs::remove(stored("/libs/lwjgl-natives-linux.jar"));
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));

  // A record of another target, or none, makes it false.
  Json json = fixture.version_json();
  // The install record holds the id t-1.0, so a version with another id does not match it,
  // although its files are all there.
  json["id"] = "t-1.0-renamed";
  EXPECT_FALSE(is_spec_installed(store(), spec, parse_version_json(json.dump())));

  // The client jar is needed when the version names one.
  fs::remove(stored("/client/client.jar"));
  EXPECT_FALSE(is_spec_installed(store(), spec, version()));
  json = fixture.version_json();
  // With "downloads" gone the version names no client jar, so the one removed above is no longer
  // missed.
  json.erase("downloads");
  write_install_record(store(), spec, "t-1.0");
  EXPECT_TRUE(is_spec_installed(store(), spec, parse_version_json(json.dump())));

  // An unfinished modpack install of the folder makes it false.
  store().with_db([&](store::Connection &db) {
    // The instance row points at the folder of the spec and the operation is still "installing",
    // which is what the modpack guard looks for.
    db.exec("INSERT INTO instances (id, name, version_id, dir, created_at)"
            " VALUES (1, 'p', 't-1.0', 't-1.0', 0);"
            "INSERT INTO modpack_operations (id, instance_id, operation, state, phase,"
            " created_at, updated_at) VALUES ('m', 1, 'install', 'installing', 'files', 0, 0)");
  });
  // The same call succeeded just before the rows were added, so the unfinished operation alone
  // turns the answer.
  EXPECT_FALSE(is_spec_installed(store(), spec, parse_version_json(json.dump())));
}

TEST_F(InstallTest, TheLoggingConfigurationIsFetchedCheckedSharedAndCounted) {
  // The entry as the publisher's version files for 1.7 to 1.18 carry it.
  const std::string config = "<?xml version=\"1.0\"?><Configuration status=\"WARN\"/>";
  const std::string path = "/log_configs/client-1.12.xml";
  // Set before the first serve() and version(), so the served document and the parsed version both
  // carry the entry. The lambda refers to config and path, which must still exist whenever the
  // fixture builds the version.
  fixture.edit_version = [&](Json &json) {
    // Hash and size are computed from the real bytes, so the good answer passes the check and the
    // altered one further down fails it.
    json["logging"] = {{"client",
                        {{"argument", "-Dlog4j.configurationFile=${path}"},
                         {"file",
                          {{"id", "client-1.12.xml"},
                           {"sha1", core::sha1_hex(config)},
                           {"size", config.size()},
                           {"url", fixture.url(path)}}},
                         {"type", "log4j2-xml"}}}};
  };
  fixture.serve(services);
  // The fixture's own routes do not cover this file, so it needs one of its own after serve().
  services.get(path, test::Answer::ok(config));
  fetch::DownloadTally tally =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.fetched, 24u); // the 23 items of the plain version and the configuration
  EXPECT_EQ(test::read_file(stored(path)), config);
  EXPECT_TRUE(is_spec_installed(store(), spec, version()));

  // Every instance of the version takes the one stored copy.
  const Spec second{"second", "t-1.0", std::nullopt, std::nullopt};
  fetch::DownloadTally again =
      install_version(progress(), *launcher->store, launcher->game, second, version());
  EXPECT_EQ(again.fetched, 0u);
  // One request in total over two installs: the second instance found the configuration by its
  // address in the store.
  EXPECT_EQ(services.requests_to(path).size(), 1u);
  EXPECT_TRUE(is_spec_installed(store(), second, version()));

  // An install from before the configuration was fetched is not complete.
  fs::remove(stored(path));
  EXPECT_FALSE(is_spec_installed(store(), spec, version()));

  // Damaged bytes are refused like any other item's, and nothing counts them.
  services.clear_routes();
  fixture.serve(services);
  // Set after serve(), like the good answer before. The extra space makes the body one byte longer
  // and changes its hash. The stored copy was removed above, so the install really asks for the
  // file again.
  services.get(path, test::Answer::ok(config + " "));
  fetch::DownloadTally damaged =
      install_version(progress(), *launcher->store, launcher->game, spec, version());
  ASSERT_EQ(damaged.failures.size(), 1u);
  EXPECT_EQ(damaged.failures[0].first, fixture.url(path));
  // Bytes that fail the check must not stay in the store, where a later install would take them as
  // cached.
  EXPECT_FALSE(fs::exists(stored(path)));
  EXPECT_FALSE(is_spec_installed(store(), spec, version()));
}

TEST_F(InstallTest, LoaderRecordsDecideForLoaderTargets) {
  Json json = fixture.version_json();
  // Without "downloads" no client jar is expected, so the outcome depends on the records and this
  // one library.
  json.erase("downloads");
  json["libraries"] = Json::array({{{"name", "net.forge:core:1.0"}}});
  Version forge_version = parse_version_json(json.dump());
  Spec forge{std::nullopt, "t-1.0", "forge", "1.0"};
  fs::create_directories(instance_dir_for_spec(store(), forge));
  // The install record alone is not enough for a Forge target; the setup record must be readable
  // as well.
  write_install_record(store(), forge, "t-1.0");
  EXPECT_FALSE(is_spec_installed(store(), forge, forge_version)); // no forge-setup.json
  // Libraries of a Forge install lie in a folder that the setup record names, here inside the
  // instance, and not in the shared store.
  fs::path libraries = instance_dir_for_spec(store(), forge) / "libraries";
  test::write_file(forge_setup_path(store(), forge), Json{{"libraries", libraries.string()},
                                                          {"extra_classpath", Json::array()},
                                                          {"include_client_jar", true},
                                                          {"installer_url", fixture.url("/f.jar")},
                                                          {"build", "1.0"}}
                                                         .dump());
  // The setup is readable now, so the check gets as far as the library and finds its file missing.
  EXPECT_EQ(first_missing_library(store(), forge, forge_version), "net.forge:core:1.0");
  // The path follows the Maven layout: the dots of the group become folders, so net.forge:core:1.0
  // gives net/forge/core/1.0/core-1.0.jar.
  test::write_file(libraries / "net/forge/core/1.0/core-1.0.jar", "jar");
  EXPECT_EQ(first_missing_library(store(), forge, forge_version), std::nullopt);
  EXPECT_TRUE(is_spec_installed(store(), forge, forge_version));

  Spec optifine{std::nullopt, "t-1.0", "optifine", std::nullopt};
  fs::create_directories(instance_dir_for_spec(store(), optifine));
  write_install_record(store(), optifine, "t-1.0");
  // Neither libraries nor a client jar, so only the OptiFine file can decide the next two checks.
  Version plain = parse_version_json(R"({"id":"t-1.0"})");
  EXPECT_FALSE(is_spec_installed(store(), optifine, plain));
  // The installed check is content with the file being there; an empty object is enough for it.
  test::write_file(optifine_version_path(store(), optifine), "{}");
  EXPECT_TRUE(is_spec_installed(store(), optifine, plain));
}

// ---------------------------------------------------------------- library items

Library library_of(const std::string &json) {
  // Wraps one library in a small version, so that it is read by the same parser as a real one.
  // at() throws if the parser yields no library.
  return parse_version_json(R"({"id":"x","libraries":[)" + json + "]}").libraries.at(0);
}

TEST(LibraryItems, TheItemRulesOfOneLibrary) {
  const PlatformInfo linux{"linux", "x86_64", ""};
  const PlatformInfo windows32{"windows", "x86", ""};
  // ${arch} stands for the word size: x86_64 gives 64 and x86 gives 32, which selects between the
  // two classifiers. The 32-bit one has no hash, and the item then carries none either.
  const std::string natives = R"({"name":"n:n:1","natives":{"windows":"natives-windows-${arch}"},
    "downloads":{"classifiers":{"natives-windows-64":{"url":"u64","sha1":"s64"},
                                "natives-windows-32":{"url":"u32"}}}})";
  EXPECT_EQ(native_artifact_item(library_of(natives), {"windows", "x86_64", ""}),
            (LibraryItem{"u64", "s64"}));
  EXPECT_EQ(native_artifact_item(library_of(natives), windows32),
            (LibraryItem{"u32", std::nullopt}));
  // The library declares no natives for Linux, so there is no native item, and that is not an
  // error.
  EXPECT_EQ(native_artifact_item(library_of(natives), linux), std::nullopt);
  // Only the collection of a version leaves out the coordinate address of a
  // library that declares natives.
  EXPECT_EQ(library_artifact_item(library_of(natives), "https://libs/"),
            (LibraryItem{"https://libs/n/n/1/n-1.jar", std::nullopt}));

  struct Case {
    std::string json;
    std::optional<LibraryItem> main;
  };
  // Trailing slashes of a base are dropped before the path is added, so "//" does not double up.
  // An empty "url" is still used as the base and gives a path starting with a slash. A name
  // without a version gives nothing. An artifact with an empty address gives nothing either,
  // without falling back to the coordinate. The hash keeps its letter case.
  const Case cases[] = {
      {R"({"name":"grp.sub:lib:1.0"})",
       LibraryItem{"https://libs/grp/sub/lib/1.0/lib-1.0.jar", std::nullopt}},
      {R"({"name":"grp.sub:lib:1.0","url":"https://maven.example//"})",
       LibraryItem{"https://maven.example/grp/sub/lib/1.0/lib-1.0.jar", std::nullopt}},
      {R"({"name":"grp.sub:lib:1.0","url":""})",
       LibraryItem{"/grp/sub/lib/1.0/lib-1.0.jar", std::nullopt}},
      {R"({"name":"grp:lib"})", std::nullopt},
      {R"({"name":"a:b:1","downloads":{"artifact":{"url":""}}})", std::nullopt},
      {R"({"name":"a:b:1","downloads":{"artifact":{"url":"https://x/a.jar","sha1":"AB","size":3}}})",
       LibraryItem{"https://x/a.jar", "AB"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(library_artifact_item(library_of(c.json), "https://libs/"), c.main) << c.json;
  }
}

TEST(LibraryItems, AVersionListsNativeItemsFirstAndSkipsRefusedLibraries) {
  Version version = parse_version_json(R"({"id":"x","libraries":[
    {"name":"a:a:1","downloads":{"artifact":{"url":"https://x/a.jar","sha1":"1"}}},
    {"name":"n:n:1","natives":{"linux":"natives-linux"},
     "downloads":{"artifact":{"url":"https://x/n.jar"},
                  "classifiers":{"natives-linux":{"url":"https://x/n-linux.jar","sha1":"2"}}}},
    {"name":"only:natives:1","natives":{"linux":"natives-linux"},"downloads":{}},
    {"name":"mac:only:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
    {"name":"not:mac:1","rules":[{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}]},
    {"name":"other:os:1","natives":{"osx":"natives-osx"},
     "downloads":{"artifact":{"url":"https://x/o.jar"}}},
    {"name":"a:a:1","downloads":{"artifact":{"url":"https://x/a.jar"}}}
  ]})");
  // The platform is given explicitly, so the list does not depend on the machine running the test.
  std::vector<LibraryItem> items =
      collect_library_downloads(version, {"linux", "x86_64", ""}, FeatureFlags{});
  std::vector<std::string> urls;
  for (const auto &item : items) {
    urls.push_back(item.url);
  }
  const std::string base = libraries_base();
  // Within n:n:1 the native jar comes before the main one. only:natives:1 declares natives but has
  // no artifact or classifier, so it adds nothing. other:os:1 has no natives for Linux, yet its
  // main jar stays. The repeated a.jar stays too, since this step removes no duplicates.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://x/a.jar", "https://x/n-linux.jar",
                                            "https://x/n.jar", base + "/not/mac/1/mac-1.jar",
                                            "https://x/o.jar", "https://x/a.jar"}));
  auto records = collect_version_records(items);
  // One record per item in the same order, which the index checks below rely on.
  ASSERT_EQ(records.size(), items.size());
  EXPECT_EQ(records[0].sha1, "1");
  // Library items carry no size, and this keeps them out of the byte totals in the progress
  // events.
  EXPECT_EQ(records[0].size, std::nullopt);
  EXPECT_EQ(records[1].sha1, "2");
}

// ---------------------------------------------------------------- events and collectors

TEST(InstallEvents, StepsAndSummariesHaveTheirWireShape) {
  EventLog log;
  ProgressContext with_id{log.emitter(), std::string("op-7"), std::nullopt};
  ProgressContext without_id{log.emitter(), std::nullopt, std::nullopt};
  emit_install_step(with_id, 2, "OptiFine HD_U_I6: patching the client");
  emit_install_progress(without_id, 3, 9, "finishing the install");
  ProgressContext silent{};
  emit_install_step(silent, 0, "nobody listens"); // no emitter: nothing, no failure
  // A failing listener must not break an install: the exception is dropped and the step simply
  // goes unsent.
  ProgressContext throwing{[](std::string_view, const Json &) { throw Error("gone"); },
                           std::nullopt, std::nullopt};
  emit_install_step(throwing, 1, "dropped");
  auto sent = log.all();
  // Four calls but two events, as the silent and the throwing context leave nothing in the log.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "install:progress");
  // The text is compared whole, so the order of the keys counts. A step has a fixed total of 4,
  // while emit_install_progress is told its total, 9 below. Without an id the key is left out
  // instead of being sent as null.
  EXPECT_EQ(sent[0].second.dump(),
            R"({"operation_id":"op-7","phase":"processors","done":2,"total":4,"bytes":0,)"
            R"("total_bytes":0,"failed":0,"current":"OptiFine HD_U_I6: patching the client"})");
  EXPECT_EQ(sent[1].second.dump(),
            R"({"phase":"processors","done":3,"total":9,"bytes":0,"total_bytes":0,"failed":0,)"
            R"("current":"finishing the install"})");

  fetch::DownloadTally tally;
  tally.cached = 1;
  tally.fetched = 2;
  tally.bytes = 30;
  EXPECT_EQ(json::to_json(summarize(tally)).dump(),
            R"({"cached":1,"fetched":2,"bytes":30,"failures":[]})");
  // Each failure is a pair of source and reason, joined with a colon and a space. The source need
  // not be an address, as "disk" shows.
  tally.failures = {{"https://x/a.jar", "all sources failed for https://x/a.jar: HTTP 404"},
                    {"disk", "DISK_FULL:10:5"}};
  EXPECT_EQ(json::to_json(summarize(tally))["failures"],
            (Json{"https://x/a.jar: all sources failed for https://x/a.jar: HTTP 404",
                  "disk: DISK_FULL:10:5"}));
}

TEST_F(InstallTest, WithoutAnOperationIdNoEventCarriesOne) {
  fixture.serve(services);
  ProgressContext anonymous{events.emitter(), std::nullopt, std::nullopt};
  install_version(anonymous, *launcher->store, launcher->game, spec, version());
  auto sent = events.all();
  ASSERT_FALSE(sent.empty());
  for (const auto &[name, payload] : sent) {
    // The key itself must be missing; an empty id would fail here.
    EXPECT_FALSE(payload.contains("operation_id")) << payload.dump();
  }
}

TEST(InstallCollectors, DownloadArtifactAndRuntimeItems) {
  std::vector<fetch::DownloadItem> items{{"https://x/a", std::nullopt, std::nullopt},
                                         {"https://x/A", "1", 1},
                                         {"https://x/a", "2", 2},
                                         {"https://x/b", std::nullopt, 3}};
  auto kept = collect_download_items(items);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].url, "https://x/a");
  EXPECT_EQ(kept[0].sha1, std::nullopt);
  EXPECT_EQ(kept[1].url, "https://x/A");
  EXPECT_EQ(kept[2].url, "https://x/b");

  // Rules do not count for this collector, so the osx-only a:b:1 is listed. x:y has no version and
  // therefore no address, so it is skipped. The size 9 of c:d:2 is dropped, while its hash is
  // kept.
  Version first = parse_version_json(R"({"id":"p","libraries":[
    {"name":"a:b:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
    {"name":"x:y"},
    {"name":"c:d:2","downloads":{"artifact":{"url":"https://x/d.jar","sha1":"s","size":9}}}]})");
  Version second = parse_version_json(R"({"id":"q","libraries":[{"name":"e:f:3"}]})");
  // The libraries of the first list come first, followed by those of the second.
  auto artifacts = collect_artifact_items(first.libraries, second.libraries);
  std::vector<std::string> urls;
  for (const auto &item : artifacts) {
    urls.push_back(item.url);
    EXPECT_EQ(item.size, std::nullopt);
  }
  const std::string base = libraries_base();
  EXPECT_EQ(urls, (std::vector<std::string>{base + "/a/b/1/b-1.jar", "https://x/d.jar",
                                            base + "/e/f/3/f-3.jar"}));
  EXPECT_EQ(artifacts[1].sha1, "s");

  // These types are local to the test, so collect_runtime_entries must be a template that relies
  // on the member names type, downloads and raw.
  struct Raw {
    std::optional<Artifact> raw;
  };
  struct File {
    std::string type;
    std::optional<Raw> downloads;
  };
  // Only bin/java is a file with a raw artifact. A directory, a link and a file without a raw
  // download yield no item, which leaves one of the four entries.
  std::map<std::string, File> files{
      {"bin", {"directory", std::nullopt}},
      {"bin/java", {"file", Raw{Artifact{std::nullopt, "j", 5, "https://x/java"}}}},
      {"lib/link", {"link", std::nullopt}},
      {"lib/odd", {"file", Raw{std::nullopt}}}};
  auto runtime = collect_runtime_entries(files);
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(runtime[0].url, "https://x/java");
  EXPECT_EQ(runtime[0].sha1, "j");
  EXPECT_EQ(runtime[0].size, 5u);
}

} // namespace
} // namespace tolva::install
