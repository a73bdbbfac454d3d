/*
 * Exercises the layers under the launcher: choosing the data folder from the environment, opening
 * a store and a launcher on it, mapping an install spec to a folder, and the SQLite wrapper. The
 * environment cases pass in a lookup built from a map, so expected paths do not depend on the
 * variables of the test run. The database cases open a connection in a temporary folder, then
 * prepare, bind and step a Statement before reading its columns. Column reads need a step that
 * returned true, and a Transaction that leaves its scope without a commit is undone.
 */
#include "app/launcher.hpp"
#include "install/spec.hpp"
#include "store/sqlite.hpp"

#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <thread>

namespace tolva::store {
using core::app_data_dir;
using core::EnvLookup;
namespace {

using test::TempDir;

// The returned lookup owns its map, so it outlives the argument it was built from. An absent name
// gives nullopt and an empty value gives an empty string; the root rules need that difference,
// because an empty TOLVA_ROOT is a choice while an unset one passes to the next rule.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char *name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

TEST(DataRoot, FirstRuleThatAppliesWins) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  };
  // TOLVA_ROOT comes first and is used verbatim: no trimming and no tilde expansion, as the padded
  // row shows. Next comes an absolute XDG_DATA_HOME, then HOME with .local/share. The bytes c0 af
  // are a two-byte spelling of '/', which UTF-8 forbids, so that row falls through to HOME.
  const Case cases[] = {
      {"root taken as it is", {{"TOLVA_ROOT", " ~/x "}, {"HOME", "/home/u"}}, " ~/x "},
      {"empty root is the working folder", {{"TOLVA_ROOT", ""}, {"HOME", "/home/u"}}, ""},
      {"root that is not UTF-8 counts as unset",
       {{"TOLVA_ROOT", "/tmp/\xff"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.tolva.launcher"},
      {"overlong UTF-8 is not UTF-8",
       {{"TOLVA_ROOT", "/tmp/\xc0\xaf"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.tolva.launcher"},
      {"non-ASCII root", {{"TOLVA_ROOT", "/tmp/d\xc3\xa9j\xc3\xa0"}}, "/tmp/d\xc3\xa9j\xc3\xa0"},
      {"XDG data home",
       {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}},
       "/data/app.tolva.launcher"},
      {"relative XDG data home is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.tolva.launcher"},
      {"empty XDG data home is ignored",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.tolva.launcher"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(resolve_data_root(env_of(c.env)), c.expected) << c.what;
  }
}

TEST(DataRoot, WithoutHomeTheUsersFolderComesFromThePasswordDatabase) {
  auto folder = app_data_dir(env_of({}));
  ASSERT_TRUE(folder.has_value());
  // The home folder depends on the account running the test, so only the last two components are
  // compared.
  EXPECT_EQ(folder->filename(), "app.tolva.launcher");
  EXPECT_EQ(folder->parent_path().filename(), "share");
}

TEST(LauncherState, StartsWithNoGameAndEmptyRegistries) {
  TempDir temp;
  auto launcher = app::make_launcher(open_store(temp.path() / "root", builtin_mirror_bases()));
  EXPECT_FALSE(launcher->game.active.load());
  EXPECT_EQ(launcher->game.process, nullptr);
  EXPECT_EQ(launcher->operations.size(), 0u);
  EXPECT_EQ(launcher->review_operations.size(), 0u);
  // Exactly one built-in base is expected. It must carry the https scheme and must not end in a
  // slash.
  ASSERT_EQ(launcher->store->fetch.mirrors.mirror_bases.size(), 1u);
  const auto &base = launcher->store->fetch.mirrors.mirror_bases.front();
  EXPECT_EQ(base.size(), 24u);
  EXPECT_EQ(base.rfind("https://", 0), 0u);
  EXPECT_NE(base.back(), '/');
}

// Each of 4 threads adds 1 to the same row 50 times, so the final value must be 200. The read and
// the write have to sit inside one with_db call: with a call for each, two threads could both read
// 7 and both write 8, losing one step.
TEST(LauncherState, TheDatabaseLockSerialisesEveryUse) {
  TempDir temp;
  auto store = open_store(temp.path(), {});
  store->with_db(
      [](Connection &db) { db.exec("INSERT INTO app_state (key, value) VALUES ('n', '0')"); });
  // Read-modify-write cycles that would lose updates if two ran at once on
  // the connection (which has no internal mutex).
  constexpr int threads = 4;
  constexpr int rounds = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        store->with_db([](Connection &db) {
          Statement read(db, "SELECT value FROM app_state WHERE key = 'n'");
          read.step();
          int value = std::stoi(read.column_text(0));
          Statement write(db, "UPDATE app_state SET value = ?1 WHERE key = 'n'");
          write.bind(1, std::to_string(value + 1)).run();
        });
      }
    });
  }
  for (auto &worker : workers) {
    worker.join();
  }
  // The guard is declared before the statement, so the statement is destroyed first, while the
  // lock is still held.
  auto guard = store->lock_db();
  Statement read(*guard, "SELECT value FROM app_state WHERE key = 'n'");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_text(0), std::to_string(threads * rounds));
}

// The comparison neither folds case nor trims, and a spec without a loader is simply not OptiFine.
TEST(Spec, IsOptifineMatchesTheLoaderExactly) {
  struct Case {
    std::optional<std::string> loader;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"forge", false},     {"optifine", true},
      {"OptiFine", false},   {"optifine ", false},
  };
  for (const auto &c : cases) {
    install::Spec spec{std::nullopt, "1.20.1", c.loader, std::nullopt};
    EXPECT_EQ(install::is_optifine(spec), c.expected) << c.loader.value_or("<none>");
  }
}

TEST(Spec, InstanceFolderFollowsNameThenVersionAndLoader) {
  struct Case {
    install::Spec spec;
    std::filesystem::path expected;
  };
  // A name wins over version and loader, and is cleaned: in "My Pack!" the space becomes a dash
  // and the final "!" leaves nothing behind. Without a name the folder is the version plus the
  // loader, and the loader's own version is left out. An empty name still counts as a name, so it
  // yields "instance" and not the game version.
  const Case cases[] = {
      {{"My Pack!", "1.20.1", "fabric", "0.15.0"}, "/r/instances/My-Pack"},
      {{std::nullopt, "1.20.1", std::nullopt, std::nullopt}, "/r/instances/1.20.1"},
      {{std::nullopt, "1.20.1", "forge", "47.2.0"}, "/r/instances/1.20.1-forge"},
      {{"", "1.20.1", std::nullopt, std::nullopt}, "/r/instances/instance"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(install::instance_dir_for_spec("/r", c.spec), c.expected) << c.expected;
  }
  EXPECT_EQ(install::current_platform().name, "linux");
}

class Sqlite : public test::BaseTest {
protected:
  // The base class is built before this member and destroyed after it, so the folder exists when
  // the connection opens and the connection closes before the folder's owner goes.
  Connection db{temp() / "t.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};
};

TEST_F(Sqlite, BoundTextIsStoredVerbatim) {
  db.exec("CREATE TABLE t (a TEXT, b BLOB, c INTEGER, d REAL)");
  const std::string tricky = "x'); DROP TABLE t; --";
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after "a".
  const std::string with_nul("a\0b", 3);
  Statement insert(db, "INSERT INTO t (a, b, c, d) VALUES (?1, ?2, ?3, ?4)");
  // Parameters are numbered from 1, while the columns read back below are numbered from 0.
  insert.bind(1, tricky).bind_blob(2, with_nul.data(), with_nul.size()).bind(3, std::int64_t{-5});
  insert.bind(4, 2.5).run();
  Statement select(db, "SELECT a, b, c, d, typeof(b) FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), tricky);
  EXPECT_EQ(select.column_blob(1), (std::vector<std::uint8_t>{'a', 0, 'b'}));
  EXPECT_EQ(select.column_int64(2), -5);
  EXPECT_EQ(select.column_double(3), 2.5);
  EXPECT_EQ(select.column_text(4), "blob");
  EXPECT_FALSE(select.step());
}

// SQLite binds NULL when a blob's pointer is null, and an empty vector may well have a null data
// pointer. The wrapper must therefore store a zero-length blob explicitly, and on reading must not
// take an empty blob for a missing one.
TEST_F(Sqlite, EmptyBlobAndMissingOptionalsStayDistinct) {
  db.exec("CREATE TABLE t (b BLOB, n INTEGER)");
  Statement insert(db, "INSERT INTO t (b, n) VALUES (?1, ?2)");
  insert.bind_blob(1, std::vector<std::uint8_t>{}).bind(2, std::optional<std::int64_t>{}).run();
  Statement select(db, "SELECT b, n FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_optional_blob(0), std::vector<std::uint8_t>{});
  EXPECT_EQ(select.column_optional_int64(1), std::nullopt);
}

TEST_F(Sqlite, StrictAccessorsRefuseNullAndOtherTypes) {
  // Columns declared without a type convert nothing, so NULL, text and integer keep their own
  // storage class for the checks below.
  db.exec("CREATE TABLE t (a, b, c)");
  db.exec("INSERT INTO t VALUES (NULL, 'text', 7)");
  Statement select(db, "SELECT a, b, c FROM t");
  ASSERT_TRUE(select.step());
  auto text_of = [](auto &&body) {
    try {
      body();
    } catch (const std::exception &e) {
      return std::string(e.what());
    }
    // Returned when nothing was thrown, so a read that wrongly succeeds shows up as a mismatch.
    return std::string("<no failure>");
  };
  EXPECT_EQ(text_of([&] { select.column_int64(0); }),
            "invalid column type Null at index: 0, name: a");
  EXPECT_EQ(text_of([&] { select.column_int64(1); }),
            "invalid column type Text at index: 1, name: b");
  EXPECT_EQ(text_of([&] { select.column_text(2); }),
            "invalid column type Integer at index: 2, name: c");
  // The optional accessor forgives NULL only; a value of another type is refused just as by the
  // strict one.
  EXPECT_EQ(text_of([&] { select.column_optional_text(2); }),
            "invalid column type Integer at index: 2, name: c");
  EXPECT_EQ(text_of([&] { select.column_text(3); }), "invalid column index: 3");
  EXPECT_EQ(select.column_optional_text(0), std::nullopt);
}

TEST_F(Sqlite, ErrorsCarryTheResultCodeAndSqlitesMessage) {
  db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
  Statement insert(db, "INSERT INTO t (k) VALUES (?1)");
  insert.bind(1, "a").run();
  // The bound "a" must survive the reset, since the second run relies on it to hit the duplicate.
  // A NULL would be accepted here, as SQLite allows it in a TEXT primary key.
  insert.reset();
  try {
    with_context("saving a", [&] { insert.run(); });
    FAIL() << "duplicate key accepted";
  } catch (const Error &e) {
    EXPECT_EQ(error_text(e), "saving a: UNIQUE constraint failed: t.k");
    // The context wraps the database error, so the codes are read from the cause in the chain. The
    // extended code 1555 is 19 + 6 * 256, with the plain constraint code 19 in its low byte.
    const auto *cause = find_in_chain<SqliteError>(e);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(cause->extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_TRUE(cause->is_constraint());
  }
  try {
    // An unknown column already fails while the statement is prepared, before any step, and
    // without added context the SqliteError arrives bare.
    Statement bad(db, "SELECT nope FROM t");
    FAIL();
  } catch (const SqliteError &e) {
    EXPECT_EQ(std::string(e.what()), "no such column: nope");
    EXPECT_EQ(e.code(), SQLITE_ERROR);
  }
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
  db.exec("CREATE TABLE t (k INTEGER)");
  auto count = [&] {
    Statement select(db, "SELECT count(*) FROM t");
    select.step();
    return select.column_int64(0);
  };
  try {
    // The throw below leaves this scope without a commit, so unwinding destroys the transaction
    // and the inserted row goes with it.
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (1)");
    throw Error("stop");
  } catch (const Error &) {
  }
  EXPECT_EQ(count(), 0);
  {
    // The inner block makes the destructor run after the commit and before the count, which shows
    // that it does not undo committed work.
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (1)");
    transaction.commit();
  }
  EXPECT_EQ(count(), 1);
  // The connection is usable for a new transaction after either outcome.
  Transaction again(db);
  again.commit();
}

} // namespace
} // namespace tolva::store
