/*
 * Tests the file store that maps download URLs to paths below one directory and remembers checked
 * files in a database table. A download is written to a partial file that is hashed as it grows,
 * then committed, which compares the digest, puts the file at its target and records digest, size
 * and modification time. A later check trusts a file whose size and time still match its row and
 * hashes it again otherwise, deleting it when the digest is wrong. The tests run on real files in
 * a temporary directory, and some set modification times to steer that choice.
 */
#include "app/launcher.hpp"
#include "core/log.hpp"
#include "fetch/verified_store.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace tolva::fetch {
using store::Connection;
using store::open_database;
using store::Statement;
namespace {

namespace fs = std::filesystem;

// The host maps to the folder libraries, so this URL's file is libraries/a/b/c.jar, which is also
// its key in the table.
constexpr const char *library_url = "https://libraries.minecraft.net/a/b/c.jar";

// The same size and seed give the same bytes again, so a test can rebuild its content instead of
// keeping it. Another seed gives different content of the same size.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto &c : out) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return out;
}

// Hashes bytes in memory, as the reference for digests the store computes from files and partial
// writes.
std::string sha1_of(const std::string &bytes) { return core::sha1_hex(bytes); }

void write_file(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file exists.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets a file's modification time to whole seconds, so a rewrite can keep or
// change it on purpose.
void set_mtime(const fs::path &path, std::time_t seconds) {
  // Sets access and modification time alike. With zero nanoseconds, the expected mtime_ns of a row
  // is simply the seconds times 1,000,000,000.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed assertion leaves this helper only; the calling test would go on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class VerifiedStore : public test::BaseTest {
protected:
  void SetUp() override {
    root_ = temp().path();
    // Only the path is set here. The directory is made by the first write, so tests can also look
    // at a store that does not exist yet.
    store_dir_ = root_ / "store";
    db_ = std::make_unique<LockedDatabase>(open_database(root_ / "launcher.db"));
  }

  // Hands out the bare connection without taking the lock that goes with the database. Calls given
  // *db_ receive both.
  Connection &db() { return db_->connection; }

  // Gives digest, size and modification time as stored, or nothing when the key has no row.
  std::optional<std::tuple<std::string, std::int64_t, std::int64_t>> row(const std::string &key) {
    Statement read(db(), "SELECT sha1, size, mtime_ns FROM verified WHERE rel_path = ?1");
    read.bind(1, key);
    if (!read.step()) {
      return std::nullopt;
    }
    return std::tuple{read.column_text(0), read.column_int64(1), read.column_int64(2)};
  }

  // Writes `bytes` through a partial file and commits them.
  fs::path commit(const std::string &url, const std::string &bytes,
                  std::optional<std::string> expected) {
    auto partial = create_partial_file(store_dir_, url);
    write_partial_all(partial, bytes.data(), bytes.size());
    // The partial file is moved in because the commit uses it up: it becomes the target, or is
    // removed when the digest is wrong. Without an expected digest the content is accepted as it
    // is, and the computed digest still goes into the row.
    return commit_partial_file(std::move(partial), store_dir_, db(), expected);
  }

  fs::path root_;
  fs::path store_dir_;
  std::unique_ptr<LockedDatabase> db_;
};

TEST_F(VerifiedStore, PathsAndKeysOfUrls) {
  EXPECT_EQ(store_path_for_url(store_dir_, library_url), store_dir_ / "libraries/a/b/c.jar");
  EXPECT_EQ(store_rel_key(store_dir_, store_dir_ / "libraries/a/b/c.jar"), "libraries/a/b/c.jar");
  EXPECT_EQ(store_rel_key(store_dir_, *store_path_for_url(
                                          store_dir_, "https://libraries.minecraft.net/a/./b.jar")),
            "libraries/a/b.jar");
  // A trailing slash on the store directory does not change the key.
  EXPECT_EQ(store_rel_key(fs::path("/s/"), fs::path("/s/x/y")), "x/y");
  // A path outside the store is not an error: its key is the path without the leading slash.
  EXPECT_EQ(store_rel_key(fs::path("/s"), fs::path("/elsewhere/y")), "elsewhere/y");
  // A component that is not valid UTF-8 is left out of the key, so /s/ok/\xff/y gives ok/y.
  EXPECT_EQ(store_rel_key(fs::path("/s"), fs::path("/s/ok/\xff/y")), "ok/y");
  // The relative form names the same file by the same key.
  for (std::string_view url : {std::string_view(library_url),
                               std::string_view("https://libraries.minecraft.net/a/./b.jar"),
                               std::string_view("https://libraries.minecraft.net/ok/\xff/y.jar"),
                               std::string_view("https://unknown.example/a.jar")}) {
    const auto path = store_path_for_url(store_dir_, url);
    const auto rel = store_rel_path(url, net::build_host_table());
    // Both forms must agree on whether the store carries the URL at all before their paths are
    // compared. The last URL has an unknown host and gives neither.
    ASSERT_EQ(rel.has_value(), path.has_value()) << url;
    if (rel) {
      EXPECT_EQ(store_dir_ / *rel, *path) << url;
      EXPECT_EQ(store_rel_key_of(store_dir_, *rel), store_rel_key(store_dir_, *path)) << url;
    }
  }

  // A plain path is taken as it is, anything else is normalised: either way
  // the same as normalising the URL's path.
  const auto hosts = net::build_host_table();
  for (const char *url :
       {"https://libraries.minecraft.net/a/b/c.jar", "https://libraries.minecraft.net/a/./b.jar",
        "https://libraries.minecraft.net/a//b.jar", "https://libraries.minecraft.net/a/b/",
        "https://libraries.minecraft.net/a\\b.jar", "https://libraries.minecraft.net/a/../b.jar",
        "https://libraries.minecraft.net/a/.../b.jar",
        "https://libraries.minecraft.net/a/.b/c..jar", "https://libraries.minecraft.net/C:/b.jar",
        "https://libraries.minecraft.net/%2e%2e/b.jar",
        "https://resources.download.minecraft.net/ab/abcdef"}) {
    SCOPED_TRACE(url);
    const auto raw = net::store_rel_path_for_url(hosts, url);
    // The expected value comes from the two separate steps, mapping the host and then normalising,
    // so a shortcut for plain paths cannot drift away from them.
    const auto normal = raw ? net::normalize_store_rel_path(*raw) : std::nullopt;
    EXPECT_EQ(store_rel_path(url, hosts),
              normal ? std::optional(normal->native()) : std::optional<std::string>());
  }

  // Single dots and empty segments are dropped. Parent segments, absolute paths, drive prefixes, a
  // leading backslash and backslashes around a parent segment are refused, even where the result
  // would stay inside, as for a/../b.jar. An empty path or a single dot names no file, so it is
  // refused too.
  const std::pair<const char *, std::optional<fs::path>> rels[] = {
      {"a/b.jar", fs::path("a/b.jar")},
      {"a/./b.jar", fs::path("a/b.jar")},
      {"./a//b.jar", fs::path("a/b.jar")},
      {"a/../b.jar", std::nullopt},
      {"..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:/x.jar", std::nullopt},
      {"C:x.jar", std::nullopt},
      {"\\x.jar", std::nullopt},
      {"a\\..\\b.jar", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto &[rel, expected] : rels) {
    EXPECT_EQ(net::normalize_store_rel_path(rel), expected) << rel;
  }
}

TEST_F(VerifiedStore, UrlsTheStoreDoesNotCarry) {
  for (const char *url : {"https://libraries.minecraft.net/a/../../x.jar",
                          "https://example.com/a.jar", "https://libraries.minecraft.net/.."}) {
    SCOPED_TRACE(url);
    try {
      create_partial_file(store_dir_, url);
      ADD_FAILURE() << "created";
    } catch (const std::exception &error) {
      EXPECT_EQ(std::string(error.what()), std::string("store does not carry ") + url);
    }
    // Creating and resuming throw, since they have no path to open. The check answers as for a
    // missing file and discarding does nothing, so a caller can clean up without asking first
    // whether the URL is carried.
    EXPECT_THROW(resume_partial_file(store_dir_, url), Error);
    EXPECT_EQ(verify_store_file(store_dir_, db(), url, std::nullopt), std::nullopt);
    EXPECT_NO_THROW(discard_partial_file(store_dir_, url));
  }
}

// The open store folder answers for the file at a URL's store path as a
// look at the whole path would.
TEST_F(VerifiedStore, TheOpenStoreFolderFindsOnlyRegularFilesAtStorePaths) {
  const std::string bytes = "library bytes";
  write_file(store_dir_ / "libraries/a/b/c.jar", bytes);
  // A directory with a jar's name: its existence alone must not count as a stored file.
  fs::create_directories(store_dir_ / "libraries/a/b/folder.jar");
  ::symlink((store_dir_ / "libraries/a/b/c.jar").c_str(),
            (store_dir_ / "libraries/a/b/linked.jar").c_str());
  const StoreFolder folder(store_dir_, net::build_host_table());
  struct Case {
    const char *url;
    bool found;
  };
  // The symbolic link is followed to the regular file behind it, so it counts as found. The last
  // two URLs have no store path, which gives a plain false instead of an error.
  for (const Case &c :
       {Case{library_url, true}, Case{"https://libraries.minecraft.net/a/b/linked.jar", true},
        Case{"https://libraries.minecraft.net/a/b/missing.jar", false},
        Case{"https://libraries.minecraft.net/a/b/folder.jar", false},
        Case{"https://libraries.minecraft.net/a/x/c.jar", false},
        Case{"https://libraries.minecraft.net/a/../../x.jar", false},
        Case{"https://example.com/a.jar", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(folder.has(c.url), c.found);
  }
  EXPECT_EQ(folder.stamp_of(library_url), regular_file_stamp(store_dir_ / "libraries/a/b/c.jar"));
  // The comparison above would also hold if both sides were empty, so the stamp is required to
  // exist here.
  ASSERT_TRUE(folder.stamp_of(library_url));
  EXPECT_EQ(folder.stamp_of(library_url)->size, bytes.size());
  // No store folder yet: nothing is stored.
  const StoreFolder none(root_ / "no-store", net::build_host_table());
  EXPECT_FALSE(none.has(library_url));
}

TEST_F(VerifiedStore, CreateEmptiesAnOldPartialAndResumeContinuesIt) {
  // A partial file sits beside its target, named with a leading dot and the suffix .part: c.jar
  // becomes .c.jar.part.
  auto part = store_dir_ / "libraries/a/b/.c.jar.part";
  write_file(part, std::string(1000, 'x'));
  auto fresh = create_partial_file(store_dir_, library_url);
  EXPECT_EQ(fresh.part_path, part);
  EXPECT_EQ(fresh.target, store_dir_ / "libraries/a/b/c.jar");
  EXPECT_EQ(fresh.received, 0u);
  EXPECT_EQ(fs::file_size(part), 0u);
  // Closes the descriptor before the test writes to the same path by other means.
  fresh.file.reset();

  auto whole = random_bytes(300'000);
  write_file(part, whole.substr(0, 200'000));
  {
    // Resuming hashes what is already there, so count and digest stand where the earlier transfer
    // stopped. Letting the result go out of scope leaves the file alone, and it can be resumed
    // again.
    auto peek = resume_partial_file(store_dir_, library_url);
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->received, 200'000u);
    EXPECT_EQ(peek->digest.hex(), sha1_of(whole.substr(0, 200'000)));
  }
  auto resumed = resume_partial_file(store_dir_, library_url);
  ASSERT_TRUE(resumed);
  // Adds the last 100,000 bytes to the 200,000 on disk. The digest of all 300,000 can match only
  // if the resumed part was hashed as well.
  write_partial_all(*resumed, whole.data() + 200'000, 100'000);
  auto target = commit_partial_file(std::move(*resumed), store_dir_, db(), sha1_of(whole));
  EXPECT_EQ(read_file(target), whole);
  EXPECT_FALSE(fs::exists(part));

  // No partial file gives an empty result, unlike a URL the store does not carry, which throws.
  EXPECT_FALSE(resume_partial_file(store_dir_, "https://libraries.minecraft.net/none.jar"));
}

TEST_F(VerifiedStore, CommitChecksTheDigestIgnoringCase) {
  auto bytes = random_bytes(5000);
  auto digest = sha1_of(bytes);
  std::string upper = digest;
  for (auto &c : upper) {
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto target = commit(library_url, bytes, upper);
  auto stamp = file_stamp(target);
  // The row holds the computed lower-case digest, not the upper-case text the caller passed.
  EXPECT_EQ(row("libraries/a/b/c.jar"), std::tuple(digest, std::int64_t{5000}, stamp.mtime_ns));

  // A wrong digest: named in the error, partial gone, target and row untouched.
  auto wrong = std::string(40, '0');
  try {
    commit(library_url, random_bytes(10, 9), wrong);
    ADD_FAILURE() << "committed";
  } catch (const std::exception &error) {
    // The bytes are generated a second time with the same size and seed, so their digest is the
    // one the failed commit computed.
    EXPECT_EQ(std::string(error.what()),
              "hash mismatch: expected " + wrong + ", got " + sha1_of(random_bytes(10, 9)));
  }
  EXPECT_FALSE(fs::exists(store_dir_ / "libraries/a/b/.c.jar.part"));
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(row("libraries/a/b/c.jar"), std::tuple(digest, std::int64_t{5000}, stamp.mtime_ns));

  // Onto an existing target, without a digest: replaced, row updated.
  auto other = random_bytes(77, 3);
  commit(library_url, other, std::nullopt);
  EXPECT_EQ(read_file(target), other);
  EXPECT_EQ(std::get<0>(*row("libraries/a/b/c.jar")), sha1_of(other));
  EXPECT_EQ(std::get<1>(*row("libraries/a/b/c.jar")), 77);
}

// A commit that may only create its target keeps a file another transfer
// stored meanwhile (its partial file goes); one that may replace, or finds
// nothing there, renames into place. Either way the committed file is
// read-only, and its row has the file's own stamp.
TEST_F(VerifiedStore, ACommitThatMayOnlyCreateKeepsAFileStoredMeanwhile) {
  const auto target = store_dir_ / "libraries/a/b/c.jar";
  const auto part = store_dir_ / "libraries/a/b/.c.jar.part";
  // Both files have the same size and differ in content, so a size comparison could not tell which
  // one ended up at the target.
  const auto theirs = random_bytes(4000, 21);
  const auto ours = random_bytes(4000, 22);
  struct Case {
    const char *name;
    bool stored_meanwhile;
    bool replace;
    const std::string *expected;
  };
  for (const auto &c : {Case{"stored meanwhile, create only", true, false, &theirs},
                        Case{"stored meanwhile, replace", true, true, &ours},
                        Case{"nothing there, create only", false, false, &ours}}) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The previous case leaves its file at the target, and each case has to start without one.
    fs::remove(target, ignored);
    auto partial = create_partial_file(store_dir_, library_url);
    write_partial_all(partial, ours.data(), ours.size());
    ino_t placed = 0;
    if (c.stored_meanwhile) {
      // The other transfer's file appears after our partial file was written but before it is
      // finished. Its inode is noted to show later whether that very file is still in place.
      write_file(target, theirs);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      placed = st.st_ino;
    }
    bool kept = false;
    try {
      // Finishing takes no database: it returns the digest and the stamp, and recording the row is
      // left to the caller.
      auto committed =
          finish_partial_file(std::move(partial), store_dir_, sha1_of(ours), c.replace);
      EXPECT_EQ(committed.stamp, file_stamp(target));
      EXPECT_EQ(committed.sha1, sha1_of(ours));
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, committed_mode);
    } catch (const TargetExists &) {
      kept = true;
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      // The same inode means the file stored meanwhile was left where it was, not swapped for
      // another.
      EXPECT_EQ(st.st_ino, placed);
    }
    // Only the first case keeps the other file: something was there and replacing was not allowed.
    // In the other two the content must be ours.
    EXPECT_EQ(kept, c.stored_meanwhile && !c.replace);
    EXPECT_EQ(read_file(target), *c.expected);
    EXPECT_FALSE(fs::exists(part));
  }
}

// A partial file left behind, writable or read-only (every partial file is
// made read-only where the umask allows), is continued or emptied as any
// other, and what is committed from it is read-only.
TEST_F(VerifiedStore, OldPartialFilesOfEitherModeAreResumedOrEmptiedAndCommittedReadOnly) {
  const auto part = store_dir_ / "libraries/a/b/.c.jar.part";
  const auto whole = random_bytes(90'000, 23);
  // Two modes times two ways to start give four rounds. From the second round on the target exists
  // already, so these commits replace it as well.
  for (const mode_t left_mode : {mode_t{0644}, committed_mode}) {
    for (const bool resume : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << std::oct << left_mode << (resume ? " resumed" : " emptied"));
      write_file(part, whole.substr(0, 50'000));
      ASSERT_EQ(::chmod(part.c_str(), left_mode), 0);
      std::optional<PartialFile> partial;
      if (resume) {
        partial = resume_partial_file(store_dir_, library_url);
        ASSERT_TRUE(partial);
        EXPECT_EQ(partial->received, 50'000u);
        // The 50,000 bytes left behind plus these 40,000 make up the whole 90,000.
        write_partial_all(*partial, whole.data() + 50'000, 40'000);
      } else {
        partial = create_partial_file(store_dir_, library_url);
        EXPECT_EQ(partial->received, 0u);
        write_partial_all(*partial, whole.data(), whole.size());
      }
      auto target = commit_partial_file(std::move(*partial), store_dir_, db(), sha1_of(whole));
      EXPECT_EQ(read_file(target), whole);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, committed_mode);
      EXPECT_EQ(std::get<0>(*row("libraries/a/b/c.jar")), sha1_of(whole));
      EXPECT_FALSE(fs::exists(part));
    }
  }
}

TEST_F(VerifiedStore, WritesThatFailChangeNothingAndKeepTheirCode) {
  auto partial = create_partial_file(store_dir_, library_url);
  // On Linux /dev/full can be opened, but each write to it fails with ENOSPC, which gives a full
  // disk without filling one.
  partial.file = core::UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(partial.file);
  try {
    write_partial_all(partial, "abc", 3);
    ADD_FAILURE() << "written";
  } catch (const OsError &error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }
  // Count and digest advance only after a write succeeded. Otherwise they would describe bytes
  // that are not in the file, and a later commit would check the wrong content.
  EXPECT_EQ(partial.received, 0u);
  EXPECT_EQ(partial.digest.hex(), sha1_of(""));
}

// Both forms of the check behave alike; the second takes the lock itself.
class VerifyBothWays : public VerifiedStore, public ::testing::WithParamInterface<bool> {
protected:
  std::optional<fs::path> verify(std::string_view url, std::optional<std::string_view> sha1) {
    // The parameter picks the overload: true passes the database together with its lock, false the
    // bare connection.
    return GetParam() ? verify_store_file(store_dir_, *db_, url, sha1)
                      : verify_store_file(store_dir_, db(), url, sha1);
  }
};

TEST_P(VerifyBothWays, TrustsAConfirmedFileUnreadAndReHashesAChangedOne) {
  auto bytes = random_bytes(4096);
  auto digest = sha1_of(bytes);
  auto target = commit(library_url, bytes, digest);
  // The commit recorded the file's own time. Moving it makes the row stale, so the next check has
  // to read the file and, finding the digest right, store the new time.
  set_mtime(target, 1'700'000'000);
  EXPECT_EQ(verify(library_url, digest), target); // re-hashed: the mtime moved
  EXPECT_EQ(std::get<2>(*row("libraries/a/b/c.jar")), 1'700'000'000LL * 1'000'000'000);

  // Other bytes of the same size and time: the row vouches for the file, so
  // it is not read.
  write_file(target, random_bytes(4096, 99));
  set_mtime(target, 1'700'000'000);
  EXPECT_EQ(verify(library_url, digest), target);

  // A new time: read again, found wrong, deleted with its row, with a warning.
  set_mtime(target, 1'700'000'100);
  // Capturing starts here, so the single line expected below belongs to the check that follows.
  core::LogCapture logs;
  EXPECT_EQ(verify(library_url, digest), std::nullopt);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(row("libraries/a/b/c.jar"), std::nullopt);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("store: hash mismatch, discarding"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("rel=libraries/a/b/c.jar"), std::string::npos) << lines[0];

  // Without a digest, presence is enough.
  write_file(target, "anything");
  EXPECT_EQ(verify(library_url, std::nullopt), target);
  // Knowing the digest does not help when there is no file: the answer is empty, not an error.
  EXPECT_EQ(verify("https://libraries.minecraft.net/missing.jar", digest), std::nullopt);
}

TEST_P(VerifyBothWays, ARewriteWithTheSameContentIsConfirmedAgain) {
  auto bytes = random_bytes(1000);
  auto target = commit(library_url, bytes, std::nullopt);
  write_file(target, bytes);
  // The new time no longer matches the row, so the content is hashed, found right, and the row
  // takes over this time in nanoseconds.
  set_mtime(target, 1'600'000'000);
  EXPECT_EQ(verify(library_url, sha1_of(bytes)), target);
  EXPECT_EQ(*row("libraries/a/b/c.jar"),
            std::tuple(sha1_of(bytes), std::int64_t{1000}, 1'600'000'000LL * 1'000'000'000));
}

// Bool gives false and true, so each parameterised test runs once with either overload.
INSTANTIATE_TEST_SUITE_P(Locking, VerifyBothWays, ::testing::Bool());

TEST_F(VerifiedStore, ARehashHandsItsRowBackInsteadOfWritingIt) {
  auto bytes = random_bytes(3000);
  auto target = commit(library_url, bytes, std::nullopt);
  // The file stays but its row is gone, so a row found later must come from the explicit call
  // below.
  db().exec("DELETE FROM verified");
  std::optional<CommittedFile> row_out;

  EXPECT_EQ(rehash_store_file(store_dir_, *db_, library_url, sha1_of(bytes), row_out), target);
  ASSERT_TRUE(row_out);
  EXPECT_EQ(row_out->key, "libraries/a/b/c.jar");
  EXPECT_EQ(row_out->sha1, sha1_of(bytes));
  EXPECT_EQ(row_out->stamp, file_stamp(target));
  EXPECT_EQ(row("libraries/a/b/c.jar"), std::nullopt); // left for the caller's batch
  // Writing the row is a separate step, which lets a caller rehash many files and record them
  // together.
  record_committed(db(), *row_out);
  EXPECT_EQ(std::get<0>(*row("libraries/a/b/c.jar")), sha1_of(bytes));

  // Wrong bytes: the file and its row go, and nothing is handed back.
  write_file(target, random_bytes(3000, 5));
  EXPECT_EQ(rehash_store_file(store_dir_, *db_, library_url, sha1_of(bytes), row_out),
            std::nullopt);
  // The variable still held the row from the first call, so the function must clear it. A caller
  // would otherwise record a file that has just been deleted.
  EXPECT_FALSE(row_out);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(row("libraries/a/b/c.jar"), std::nullopt);

  // The file is already gone by now, and a missing file gives the same empty answer.
  EXPECT_EQ(rehash_store_file(store_dir_, *db_, library_url, sha1_of(bytes), row_out),
            std::nullopt);
  EXPECT_FALSE(row_out);
}

TEST_F(VerifiedStore, Sha1OfFiles) {
  auto path = root_ / "f.bin";
  auto bytes = random_bytes(200'000);
  write_file(path, bytes);
  EXPECT_EQ(sha1_file_hex(path), sha1_of(bytes));
  // The published SHA-1 test value for abc ties the reference helper to the standard. Without it,
  // both sides of the comparison above could share the same mistake.
  EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  try {
    sha1_file_hex(root_ / "none");
    ADD_FAILURE();
  } catch (const std::exception &error) {
    // The text names the path and the system's reason, so a failed open can be understood from the
    // message alone.
    EXPECT_EQ(error_text(error),
              "opening " + (root_ / "none").string() + ": No such file or directory");
  }
}

TEST_F(VerifiedStore, StatsCountFilesButNotPartials) {
  // A store directory that does not exist yet counts as empty.
  EXPECT_EQ(json::to_json(store_stats(store_dir_)).dump(),
            R"({"files":0,"bytes":0,"root":")" + store_dir_.string() + R"("})");
  // A name counts as partial when it starts with a dot and also ends in .part. So a.part is
  // counted, while .x.jar.part and the bare .part are not.
  write_file(store_dir_ / "libraries/a/x.jar", std::string(10, 'a'));
  write_file(store_dir_ / "libraries/a/.x.jar.part", std::string(100, 'a'));
  write_file(store_dir_ / "assets/a.part", std::string(5, 'a'));
  write_file(store_dir_ / "assets/.part", std::string(7, 'a'));
  // The link is counted as one entry with its own size, the length of the path it holds, and is
  // not followed; otherwise x.jar would be counted twice. That makes three files: x.jar with 10
  // bytes, a.part with 5, and the link.
  fs::create_symlink(store_dir_ / "libraries", store_dir_ / "link");
  auto link_size = fs::read_symlink(store_dir_ / "link").string().size();
  EXPECT_EQ(json::to_json(store_stats(store_dir_)).dump(),
            R"({"files":3,"bytes":)" + std::to_string(10 + 5 + link_size) + R"(,"root":")" +
                store_dir_.string() + R"("})");
}

} // namespace
} // namespace tolva::fetch
