// A database another program holds, and one the launcher cannot write: what
// a command answers, and what the start refuses.
#include "server_commands_fixture.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

class StoreFailureKinds : public ServerCommandsTest {
protected:
  fs::path database() const { return launcher->store->database_path(); }
};

TEST_F(StoreFailureKinds, ADatabaseAnotherProgramHoldsAnswersStoreLocked) {
  // The launcher's own wait for a lock, cut short: what is tested is the
  // answer once it gives up, not how long it waits.
  launcher->store->lock_db()->exec("PRAGMA busy_timeout = 20");
  store::Connection other(database(), SQLITE_OPEN_READWRITE);
  other.exec("BEGIN EXCLUSIVE");
  const shell::Reply reply = invoke("remove_recent_server", {{"key", "k1"}});
  other.exec("ROLLBACK");
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("database is locked"), std::string::npos) << reply.error;
  EXPECT_EQ(reply.facts, (Json{{"kind", "store_locked"}})) << reply.error;
  // Released, the same command goes through.
  EXPECT_TRUE(invoke("remove_recent_server", {{"key", "k1"}}).ok);
}

// Every primary result code SQLite has, with the system error behind it where
// one decides: only a held, a read-only and a full database say anything.
TEST(SqliteErrorKinds, EveryPrimaryCodeHasItsKind) {
  struct Row {
    int code;
    int system_errno;
    std::optional<std::string> kind;
  };
  const std::vector<Row> rows = {
      {SQLITE_ERROR, 0, std::nullopt},         {SQLITE_INTERNAL, 0, std::nullopt},
      {SQLITE_PERM, 0, std::nullopt},          {SQLITE_ABORT, 0, std::nullopt},
      {SQLITE_BUSY, 0, "store_locked"},        {SQLITE_LOCKED, 0, "store_locked"},
      {SQLITE_NOMEM, 0, std::nullopt},         {SQLITE_READONLY, 0, "store_read_only"},
      {SQLITE_INTERRUPT, 0, std::nullopt},     {SQLITE_IOERR, 0, std::nullopt},
      {SQLITE_IOERR, EIO, std::nullopt},       {SQLITE_IOERR, ENOSPC, "disk_full"},
      {SQLITE_IOERR, EDQUOT, "disk_full"},     {SQLITE_CORRUPT, 0, std::nullopt},
      {SQLITE_NOTFOUND, 0, std::nullopt},      {SQLITE_FULL, 0, "disk_full"},
      {SQLITE_FULL, ENOSPC, "disk_full"},      {SQLITE_CANTOPEN, 0, std::nullopt},
      {SQLITE_CANTOPEN, ENOSPC, std::nullopt}, {SQLITE_PROTOCOL, 0, std::nullopt},
      {SQLITE_EMPTY, 0, std::nullopt},         {SQLITE_SCHEMA, 0, std::nullopt},
      {SQLITE_TOOBIG, 0, std::nullopt},        {SQLITE_CONSTRAINT, 0, std::nullopt},
      {SQLITE_MISMATCH, 0, std::nullopt},      {SQLITE_MISUSE, 0, std::nullopt},
      {SQLITE_NOLFS, 0, std::nullopt},         {SQLITE_AUTH, 0, std::nullopt},
      {SQLITE_FORMAT, 0, std::nullopt},        {SQLITE_RANGE, 0, std::nullopt},
      {SQLITE_NOTADB, 0, std::nullopt},        {SQLITE_NOTICE, 0, std::nullopt},
      {SQLITE_WARNING, 0, std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << sqlite3_errstr(row.code) << " (" << row.code << "), errno "
                                      << row.system_errno);
    const store::SqliteError error(row.code, row.code, sqlite3_errstr(row.code), row.system_errno);
    const auto mark = error.mark();
    EXPECT_EQ(mark ? std::optional<std::string>(failure_kind_name(mark->kind)) : std::nullopt,
              row.kind);
    // Under a context, as every command's failure comes.
    try {
      with_context("recording the instance", [&] { throw error; });
    } catch (...) {
      EXPECT_EQ(failure_json(std::current_exception())["kind"], row.kind.value_or("internal"));
    }
  }
}

// A database that cannot grow, as on a full disk: SQLite's own SQLITE_FULL.
class FullDatabase : public StoreFailureKinds {
protected:
  void fill_up() {
    auto db = launcher->store->lock_db();
    store::Statement count(*db, "PRAGMA page_count");
    ASSERT_TRUE(count.step());
    const std::int64_t pages = count.column_int64(0);
    // The free pages too, so the next table that grows needs a new one.
    db->exec("CREATE TABLE filler (b BLOB)");
    db->exec(("PRAGMA max_page_count = " + std::to_string(pages + 1)).c_str());
    for (int i = 0; i < 100000; ++i) {
      try {
        db->exec("INSERT INTO filler VALUES (zeroblob(512))");
      } catch (const store::SqliteError &full) {
        ASSERT_EQ(full.code(), SQLITE_FULL) << full.what();
        return;
      }
    }
    FAIL() << "the database never filled";
  }
};

TEST_F(FullDatabase, CreatingAnInstanceAnswersDiskFull) {
  // Each instance made is a usage event.
  services.post("/analytics/api/send", test::Answer::status_only(200));
  fill_up();
  shell::Reply reply;
  // Each new row takes room until the last free page is gone.
  for (int i = 0;
       i < 200 && (reply = invoke("create_instance", {{"name", "Pack " + std::to_string(i)},
                                                      {"game", "1.20.1"},
                                                      {"loader", "vanilla"}}))
                      .ok;
       ++i) {
  }
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("database or disk is full"), std::string::npos) << reply.error;
  EXPECT_EQ(reply.facts["kind"], "disk_full") << reply.error;
}

TEST_F(FullDatabase, RecordingARecentServerAnswersDiskFull) {
  fill_up();
  shell::Reply reply;
  for (int i = 0;
       i < 200 && (reply = invoke("record_recent_server",
                                  {{"server",
                                    {{"name", std::string(500, 'n') + std::to_string(i)},
                                     {"address", "play" + std::to_string(i) + ".example.org"}}}}))
                      .ok;
       ++i) {
  }
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("database or disk is full"), std::string::npos) << reply.error;
  EXPECT_EQ(reply.facts["kind"], "disk_full") << reply.error;
}

TEST_F(StoreFailureKinds, AHeldDatabaseIsNotMistakenForOneThatCannotBeWritten) {
  store::Connection other(database(), SQLITE_OPEN_READWRITE);
  other.exec("BEGIN EXCLUSIVE");
  // A second launcher opening the same root while the first writes starts.
  EXPECT_NO_THROW(store::open_database(database()));
  other.exec("ROLLBACK");
}

TEST_F(StoreFailureKinds, ADatabaseThatCannotBeWrittenIsRefusedAsReadOnly) {
  store::Connection read_only(database(), SQLITE_OPEN_READONLY);
  try {
    store::check_writable(read_only, database());
    FAIL() << "a read-only database passed";
  } catch (...) {
    EXPECT_EQ(error_text(std::current_exception()), "the launcher cannot write its database " +
                                                        database().string() +
                                                        ": attempt to write a readonly database");
    EXPECT_EQ(failure_json(std::current_exception()), (Json{{"kind", "store_read_only"}}));
  }
  store::Connection writable(database(), SQLITE_OPEN_READWRITE);
  EXPECT_NO_THROW(store::check_writable(writable, database()));
}

TEST_F(StoreFailureKinds, TheStartRefusesADataRootItCannotWrite) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "file modes do not stop root from writing";
  }
  const fs::path root = data_root() / "locked-root";
  store::open_store(root, {});
  ::chmod((root / "launcher.db").c_str(), 0400);
  ::chmod(root.c_str(), 0500);
  std::string text;
  Json failure;
  try {
    store::open_store(root, {});
  } catch (...) {
    text = error_text(std::current_exception());
    failure = failure_json(std::current_exception());
  }
  ::chmod(root.c_str(), 0700);
  ::chmod((root / "launcher.db").c_str(), 0600);
  EXPECT_NE(text.find("launcher.db"), std::string::npos) << text;
  EXPECT_EQ(failure, (Json{{"kind", "store_read_only"}})) << text;
}

} // namespace
} // namespace tolva::test
