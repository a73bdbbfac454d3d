// A database another program holds, and one the launcher cannot write: what
// a command answers, and what the start refuses.
#include "server_commands_fixture.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <filesystem>
#include <gtest/gtest.h>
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
