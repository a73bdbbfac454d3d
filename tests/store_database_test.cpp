/*
 * Checks how the launcher database is created, upgraded and constrained. The migration tests build
 * an older file by hand through a raw connection, stamp its `user_version`, let that connection
 * go, and then call `open_database`, which runs the steps the stamp says are still due. The result
 * is read back from SQLite's own catalogue and compared as whole sets or lists, so an extra table
 * fails a test just as a lost one does. The later tests start from a fully migrated store with two
 * instances and exercise its foreign keys, unique indexes and defaults.
 */
#include "app/launcher.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>

namespace tolva::store {
namespace {

// The LIKE filter drops SQLite's internal names, such as the `sqlite_autoindex_...` entries made
// for UNIQUE and text PRIMARY KEY columns, so only explicitly named objects are compared. A type
// with no objects gives an empty set.
std::set<std::string> names_of(Connection &db, const char *type) {
  Statement query(db,
                  "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  query.bind(1, type);
  std::set<std::string> names;
  while (query.step()) {
    names.insert(query.column_text(0));
  }
  return names;
}

std::vector<std::string> columns_of(Connection &db, const std::string &table) {
  Statement query(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  std::vector<std::string> names;
  while (query.step()) {
    names.push_back(query.column_text(0));
  }
  return names;
}

std::int64_t count_rows(Connection &db, const char *sql) {
  Statement query(db, sql);
  EXPECT_TRUE(query.step());
  return query.column_int64(0);
}

// Turns the outcome into text so that a test can compare the exact message. A body that does not
// throw gives a marker that matches no expected message, so a missing failure shows up in the same
// comparison.
std::string failure_text(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "<no failure>";
}

// A raw connection for preparing fixtures and inspecting results, without the
// launcher's pragmas or migrations.
Connection raw_connection(const std::filesystem::path &path) {
  // The create flag matters because most callers come here before the file exists.
  return Connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// The mask keeps only the nine permission bits, since `st_mode` also carries the file type. If
// `stat` fails, the zeroed struct makes this return 0 after the failure is recorded.
mode_t mode_of(const std::filesystem::path &path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Compared for equality with `names_of`, so a step that adds or drops a table must change this set
// too.
const std::set<std::string> all_tables = {
    "verified",
    "downloads",
    "instances",
    "accounts",
    "manifest_cache",
    "instance_content",
    "tolva_session",
    "app_state",
    "instance_content_requirements",
    "instance_modpacks",
    "instance_modpack_files",
    "modpack_operations",
    "recent_servers",
    "microsoft_sessions",
    "instance_server_content",
    "instance_profile_files",
    "verified_plans",
};

// Holds only indexes created by name; the automatic ones behind UNIQUE and PRIMARY KEY never reach
// the comparison.
const std::set<std::string> all_indexes = {
    "downloads_state_idx",
    "accounts_identity",
    "instance_content_project_idx",
    "instance_content_requirement_project_idx",
    "instance_modpack_files_path_idx",
    "modpack_operations_instance_idx",
    "instance_server_content_file_idx",
    "instances_bound_server_key_unique",
};

const std::set<std::string> all_triggers = {
    "verified_plans_row_changed",
    "verified_plans_row_gone",
};

// The schema as it stood after the first step, written out independently of
// the migration code.
const char *const version_1_schema =
    "CREATE TABLE verified (rel_path TEXT PRIMARY KEY, sha1 TEXT NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, checked_at INTEGER NOT NULL);"
    "CREATE TABLE downloads (url TEXT PRIMARY KEY, rel_path TEXT NOT NULL, sha1 TEXT, size INTEGER,"
    " received INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL DEFAULT 'pending',"
    " attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, updated_at INTEGER NOT NULL);"
    "CREATE INDEX downloads_state_idx ON downloads(state);"
    "CREATE TABLE instances (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " version_id TEXT NOT NULL, loader TEXT NOT NULL DEFAULT 'vanilla', loader_ver TEXT,"
    " dir TEXT NOT NULL, java_path TEXT, created_at INTEGER NOT NULL, last_played INTEGER);"
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, username TEXT NOT NULL,"
    " uuid TEXT, token TEXT, expires_at INTEGER, added_at INTEGER NOT NULL);"
    "CREATE TABLE manifest_cache (url TEXT PRIMARY KEY, body BLOB NOT NULL, etag TEXT,"
    " fetched_at INTEGER NOT NULL);";

// `db_path` only builds the path and creates nothing. It uses the file name `open_store` gives the
// database under its root, so a file prepared here is the one either function would open.
class StoreDatabase : public test::BaseTest {
protected:
  std::filesystem::path db_path() const { return temp() / "launcher.db"; }
};

TEST_F(StoreDatabase, FirstStartCreatesTheWholeSchemaAndNothingElse) {
  // Neither directory level is created beforehand, so `open_store` has to make both, and the mode
  // checks below cover the intermediate one as well as the root.
  auto root = temp().path() / "nested" / "root";
  auto store = open_store(root, {"https://mirror.example"});

  // These checks must go through the store's own connection: `foreign_keys` and `synchronous`
  // belong to a connection and not to the file, so another connection would report its own
  // settings.
  store->with_db([&](Connection &db) {
    EXPECT_EQ(read_user_version(db), schema_version);
    EXPECT_EQ(names_of(db, "table"), all_tables);
    EXPECT_EQ(names_of(db, "index"), all_indexes);
    EXPECT_EQ(names_of(db, "trigger"), all_triggers);
    Statement journal(db, "PRAGMA journal_mode");
    // ASSERT returns only from this lambda; the checks after `with_db` still run.
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.column_text(0), "wal");
    EXPECT_EQ(count_rows(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count_rows(db, "PRAGMA synchronous"), 1); // NORMAL
  });

  EXPECT_TRUE(std::filesystem::is_regular_file(root / "launcher.db"));
  // Opening the store only records where downloads will go: the path is set in `fetch.store_dir`,
  // but the directory itself must not exist yet.
  EXPECT_FALSE(std::filesystem::exists(root / "store"));
  EXPECT_FALSE(std::filesystem::exists(root / "settings.json"));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(temp().path() / "nested"), 0700u);
  EXPECT_EQ(mode_of(root / "launcher.db"), 0600u);

  EXPECT_EQ(store->root, root);
  EXPECT_EQ(store->fetch.store_dir, root / "store");
  EXPECT_EQ(store->fetch.mirrors.store_dir, root / "store");
  EXPECT_EQ(store->fetch.mirrors.mirror_bases, std::vector<std::string>{"https://mirror.example"});
  EXPECT_TRUE(store->fetch.mirrors.extra_bases.empty());
  EXPECT_EQ(store->fetch.concurrency, 16u);
  EXPECT_EQ(store->platform.name, "linux");
  EXPECT_EQ(store->platform.arch, "x86_64");
  EXPECT_EQ(store->platform.version, "");
}

// ALTER TABLE appends columns, so the order records the steps. In `instances` the first nine
// columns are from version 1, the two icon columns are there by version 13, and the last four come
// after it. An upgraded file and a new one agree on this order only while both go through the same
// steps.
TEST_F(StoreDatabase, ColumnsOfMigratedTablesComeInStepOrder) {
  auto store = open_store(temp().path(), {});
  store->with_db([&](Connection &db) {
    EXPECT_EQ(columns_of(db, "instances"),
              (std::vector<std::string>{"id", "name", "version_id", "loader", "loader_ver", "dir",
                                        "java_path", "created_at", "last_played", "icon_url",
                                        "custom_icon_data_url", "bound_server_key",
                                        "bound_revision", "memory_mb", "jvm_args_json"}));
    EXPECT_EQ(columns_of(db, "accounts"),
              (std::vector<std::string>{"id", "kind", "username", "uuid", "token", "expires_at",
                                        "added_at", "server"}));
  });
}

TEST_F(StoreDatabase, VersionOneKeepsTheNewestAccountOfEachIdentity) {
  {
    auto db = raw_connection(db_path());
    db.exec(version_1_schema);
    // Rows 1 and 5 share kind and username, and 5 has both the higher id and the later `added_at`,
    // so 1 must go. Row 4 has the same username under another kind and is a separate identity. The
    // stamp at the end tells `open_database` that only step 1 has been done.
    db.exec("INSERT INTO accounts (id, kind, username, added_at) VALUES"
            " (1, 'offline', 'Steve', 10), (5, 'offline', 'Steve', 20),"
            " (3, 'offline', 'Alex', 30), (4, 'microsoft', 'Steve', 40);"
            "PRAGMA user_version = 1;");
  }
  // Duplicates have to be removed before the unique identity index is built, or creating the index
  // would itself fail on rows 1 and 5.
  auto db = open_database(db_path());
  EXPECT_EQ(read_user_version(db), schema_version);
  Statement rows(db, "SELECT id, kind, username, server FROM accounts ORDER BY id");
  std::vector<std::string> seen;
  while (rows.step()) {
    // The brackets make an empty server visible in the compared text.
    seen.push_back(fmt::format("{} {} {} [{}]", rows.column_int64(0), rows.column_text(1),
                               rows.column_text(2), rows.column_text(3)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"3 offline Alex []", "4 microsoft Steve []",
                                            "5 offline Steve []"}));
  // The identity index now includes the server.
  Statement same_server(db, "INSERT INTO accounts (kind, username, server, added_at)"
                            " VALUES ('offline', 'Alex', '', 1)");
  // Collides with surviving row 3 in kind, username and server; the next insert differs from it
  // only in the server and must pass.
  EXPECT_THROW(same_server.run(), SqliteError);
  Statement other_server(db, "INSERT INTO accounts (kind, username, server, added_at)"
                             " VALUES ('offline', 'Alex', 'https://auth.example', 1)");
  EXPECT_NO_THROW(other_server.run());
}

TEST_F(StoreDatabase, VersionThreeDropsServerlessAuthServerAndCachedAccounts) {
  {
    auto db = raw_connection(db_path());
    db.exec(version_1_schema);
    // Replays the schema changes up to version 3 by hand. The index has to be rebuilt with
    // `server` before the inserts, because rows 1 and 2 share kind and username, as do 3 and 4,
    // and the narrower index would refuse them.
    db.exec("CREATE UNIQUE INDEX accounts_identity ON accounts(kind, username);"
            "ALTER TABLE accounts ADD COLUMN server TEXT NOT NULL DEFAULT '';"
            "DROP INDEX accounts_identity;"
            "CREATE UNIQUE INDEX accounts_identity ON accounts(kind, username, server);"
            "INSERT INTO accounts (id, kind, username, server, added_at) VALUES"
            " (1, 'yggdrasil', 'Steve', '', 1),"
            " (2, 'yggdrasil', 'Steve', 'https://auth.example', 1),"
            " (3, 'cached', 'Alex', '', 1),"
            " (4, 'cached', 'Alex', 'https://auth.example', 1),"
            " (5, 'offline', 'Steve', '', 1),"
            " (6, 'microsoft', 'Notch', '', 1);"
            "PRAGMA user_version = 3;");
  }
  auto db = open_database(db_path());
  Statement rows(db, "SELECT id FROM accounts ORDER BY id");
  std::vector<std::int64_t> ids;
  while (rows.step()) {
    ids.push_back(rows.column_int64(0));
  }
  // Rows 1 and 3 go because they combine a kind that needs a server with having none. Rows 5 and 6
  // have no server either but stay, so the deletion must look at the kind as well.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 5, 6}));
  EXPECT_EQ(read_user_version(db), schema_version);
}

// The instances table as it stood at version 13; only the tables the steps
// after it touch are present, so any earlier step running again would fail
// or leave a trace.
std::string version_13_instances(const std::string &extra_columns) {
  // `extra_columns` is spliced in after the last column, so it must be empty or start with a
  // comma: `", memory_mb INTEGER"` turns the eleven columns into twelve. Row 7 is there to show
  // that existing data survives the upgrade.
  return "CREATE TABLE verified (rel_path TEXT PRIMARY KEY, sha1 TEXT NOT NULL,"
         " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, checked_at INTEGER NOT NULL);"
         "CREATE TABLE instances (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
         " version_id TEXT NOT NULL, loader TEXT NOT NULL DEFAULT 'vanilla', loader_ver TEXT,"
         " dir TEXT NOT NULL, java_path TEXT, created_at INTEGER NOT NULL, last_played INTEGER,"
         " icon_url TEXT, custom_icon_data_url TEXT" +
         extra_columns +
         ");"
         "INSERT INTO instances (id, name, version_id, dir, created_at, icon_url)"
         " VALUES (7, 'My Pack', '1.20.1', 'My-Pack', 100, 'https://icon.example/a.png');"
         "PRAGMA user_version = 13;";
}

TEST_F(StoreDatabase, VersionThirteenReceivesOnlyTheStepsAfterIt) {
  {
    auto db = raw_connection(db_path());
    db.exec(version_13_instances("").c_str());
  }
  auto db = open_database(db_path());
  EXPECT_EQ(read_user_version(db), schema_version);
  // Two tables come from the prepared file and two from the later steps. A repeated early step
  // would have added others, such as `downloads`.
  EXPECT_EQ(
      names_of(db, "table"),
      (std::set<std::string>{"verified", "instances", "instance_profile_files", "verified_plans"}));
  EXPECT_EQ(names_of(db, "index"), std::set<std::string>{"instances_bound_server_key_unique"});
  Statement row(db, "SELECT name, icon_url, bound_server_key, bound_revision, memory_mb,"
                    " jvm_args_json FROM instances WHERE id = 7");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_text(0), "My Pack");
  EXPECT_EQ(row.column_text(1), "https://icon.example/a.png");
  // Result columns count from zero, so 2 to 5 are the four added ones. An old row must read NULL
  // there, meaning nothing was set, and not some default value.
  for (int column = 2; column <= 5; ++column) {
    EXPECT_TRUE(row.is_null(column)) << column;
  }
}

// A plan record repeats what `verified` said: every change of a row that
// could make it wrong forgets the records, and nothing else does.
TEST_F(StoreDatabase, PlanRecordsGoWithAnyChangeOfWhatARowSays) {
  // `forgets` says whether `sql` must empty `verified_plans`; otherwise both records must remain.
  struct Case {
    const char *sql;
    bool forgets;
  };
  // Row `a` starts as sha1 `x`, size 1, mtime 1, checked 1. The first upsert writes the same sha1,
  // size and mtime with a new `checked_at`, so the records stay; the second moves mtime from 1 to
  // 7, so they go. An update trigger fires for assigned columns even when their values are equal,
  // so the trigger has to compare old and new values.
  const Case cases[] = {
      {"UPDATE verified SET checked_at = 9 WHERE rel_path = 'a'", false},
      {"INSERT INTO verified VALUES ('c', 'z', 3, 3, 1)", false},
      {"INSERT INTO verified VALUES ('a', 'x', 1, 1, 5) ON CONFLICT(rel_path) DO UPDATE SET"
       " sha1 = excluded.sha1, size = excluded.size, mtime_ns = excluded.mtime_ns,"
       " checked_at = excluded.checked_at",
       false},
      {"INSERT INTO verified VALUES ('a', 'x', 1, 7, 5) ON CONFLICT(rel_path) DO UPDATE SET"
       " sha1 = excluded.sha1, size = excluded.size, mtime_ns = excluded.mtime_ns,"
       " checked_at = excluded.checked_at",
       true},
      {"UPDATE verified SET size = 2 WHERE rel_path = 'a'", true},
      {"UPDATE verified SET sha1 = 'y' WHERE rel_path = 'b'", true},
      {"UPDATE verified SET rel_path = 'd' WHERE rel_path = 'b'", true},
      {"DELETE FROM verified WHERE rel_path = 'b'", true},
      {"DELETE FROM verified", true},
  };
  auto db = open_database(db_path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    // All cases share one database, so each starts by restoring the same rows. The plans are
    // inserted last, after every change to `verified`, so that no trigger fired by this setup can
    // remove them.
    db.exec("DELETE FROM verified_plans; DELETE FROM verified;"
            "INSERT INTO verified VALUES ('a', 'x', 1, 1, 1), ('b', 'x', 2, 2, 1);"
            "INSERT INTO verified_plans VALUES ('k1', x'00', 1), ('k2', x'00', 2);");
    db.exec(c.sql);
    // Forgetting is all or nothing: a change to one row of `verified` removes both plans, so a
    // count of 1 fails either kind of case.
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM verified_plans"), c.forgets ? 0 : 2);
  }
}

TEST_F(StoreDatabase, AFailedStepLeavesThePreviousVersionAndIsRetriedWhole) {
  {
    // A column that step 14 adds third already exists, so the step fails
    // after its first two statements have run.
    auto db = raw_connection(db_path());
    db.exec(version_13_instances(", memory_mb INTEGER").c_str());
  }
  // The text is the step number followed by SQLite's own message, which shows that the failure
  // came from step 14 and not from an earlier or later one.
  EXPECT_EQ(failure_text([&] { open_database(db_path()); }),
            "migration 14: duplicate column name: memory_mb");
  {
    auto db = raw_connection(db_path());
    // The stamp must stay at 13, as it alone decides where the next open resumes. At 14 the
    // half-done step would be skipped for good.
    EXPECT_EQ(read_user_version(db), 13);
    // The statements before the failing one were rolled back with it.
    EXPECT_EQ(columns_of(db, "instances").size(), 12u);
    EXPECT_EQ(names_of(db, "index"), std::set<std::string>{});
    // Takes away the obstacle so that step 14 can run again from its first statement. Had its
    // first two columns survived the failure, this retry would stop on a duplicate column.
    db.exec("ALTER TABLE instances DROP COLUMN memory_mb");
  }
  auto db = open_database(db_path());
  EXPECT_EQ(read_user_version(db), schema_version);
  // Eleven columns from version 13 plus the four added later.
  EXPECT_EQ(columns_of(db, "instances").size(), 15u);
}

TEST_F(StoreDatabase, AFailedMiddleStepStopsTheLaterSteps) {
  {
    auto db = raw_connection(db_path());
    // The stamp of 10 makes step 11 the first to run, and the table it wants to create is already
    // there.
    db.exec("CREATE TABLE recent_servers (key TEXT PRIMARY KEY);"
            "CREATE TABLE instances (id INTEGER PRIMARY KEY);"
            "PRAGMA user_version = 10;");
  }
  EXPECT_EQ(failure_text([&] { open_database(db_path()); }),
            "migration 11: table recent_servers already exists");
  auto db = raw_connection(db_path());
  EXPECT_EQ(read_user_version(db), 10);
  // Tables of later steps, such as `verified_plans`, must be absent: going on past a failed step
  // would leave a gap in the schema.
  EXPECT_EQ(names_of(db, "table"), (std::set<std::string>{"recent_servers", "instances"}));
}

TEST_F(StoreDatabase, CurrentAndNewerVersionsRunNoStep) {
  for (int version : {schema_version, 20}) {
    SCOPED_TRACE(version);
    // Each version gets its own file, so the second pass does not open what the first one left.
    auto path = temp().path() / fmt::format("v{}.db", version);
    {
      auto db = raw_connection(path);
      // An empty file claiming the version: any step would add tables.
      db.exec(fmt::format("PRAGMA user_version = {}", version).c_str());
    }
    auto db = open_database(path);
    // A number above `schema_version` is kept as it is; lowering it would make the file look older
    // than it is.
    EXPECT_EQ(read_user_version(db), version);
    EXPECT_TRUE(names_of(db, "table").empty());
  }
}

TEST_F(StoreDatabase, OpenFailuresNameTheirPath) {
  // Puts a directory where the database file should be. Its parent exists, so this case gets past
  // directory creation and fails when SQLite opens the path.
  std::filesystem::create_directories(temp().path() / "dir-as-db" / "launcher.db");
  // A plain file where the first case needs a directory, so creating the parent fails before
  // SQLite is reached. That message therefore names the parent, `file/root`, and not the database.
  test::write_file(temp().path() / "file", "x");
  struct Case {
    std::filesystem::path db;
    std::string expected;
  };
  const Case cases[] = {
      {temp().path() / "file" / "root" / "launcher.db",
       fmt::format("creating {}: Not a directory", (temp().path() / "file" / "root").string())},
      {temp().path() / "dir-as-db" / "launcher.db",
       fmt::format("opening {}: unable to open database file",
                   (temp().path() / "dir-as-db" / "launcher.db").string())},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_text([&] { open_database(c.db); }), c.expected);
  }
}

// Starts each test from a migrated store holding instances 1 and 2. Using the store's own
// connection matters here: SQLite enforces references and cascades only on a connection with
// `foreign_keys` on.
class StoreSchema : public StoreDatabase {
protected:
  void SetUp() override {
    store = open_store(temp().path(), {});
    store->with_db([](Connection &db) {
      db.exec("INSERT INTO instances (id, name, version_id, dir, created_at)"
              " VALUES (1, 'A', '1.20.1', 'A', 1), (2, 'B', '1.20.1', 'B', 1)");
    });
  }
  std::shared_ptr<Store> store;
};

TEST_F(StoreSchema, DeletingAnInstanceCascadesToEveryTableThatReferencesIt) {
  // Each query lists the owners of the rows left in one child table. A new table that references
  // `instances` needs a query here and an insert in the loop below.
  const char *const children[] = {
      "SELECT instance_id FROM instance_content",
      "SELECT instance_id FROM instance_content_requirements",
      "SELECT instance_id FROM instance_modpacks",
      "SELECT instance_id FROM instance_modpack_files",
      "SELECT instance_id FROM modpack_operations",
      "SELECT instance_id FROM instance_server_content",
      "SELECT instance_id FROM instance_profile_files",
  };
  store->with_db([&](Connection &db) {
    // Both instances get one row in each child table, so the check can tell a proper cascade from
    // one that removes too much.
    for (int id : {1, 2}) {
      Statement content(db, "INSERT INTO instance_content (instance_id, kind, filename,"
                            " project_id, version_id, installed_at) VALUES (?1, 'mod', 'a.jar',"
                            " 'p', 'v', 1)");
      content.bind(1, id).run();
      Statement requirement(db, "INSERT INTO instance_content_requirements (instance_id,"
                                " root_project, project_id) VALUES (?1, 'r', 'p')");
      requirement.bind(1, id).run();
      Statement modpack(db, "INSERT INTO instance_modpacks (instance_id, format, version_id,"
                            " name, manifest_json, installed_at) VALUES (?1, 'mrpack', 'v', 'n',"
                            " '{}', 1)");
      modpack.bind(1, id).run();
      Statement file(db, "INSERT INTO instance_modpack_files (instance_id, generation, path,"
                         " layer, baseline_sha1) VALUES (?1, 1, 'mods/a.jar', 'base', 'x')");
      file.bind(1, id).run();
      Statement operation(db, "INSERT INTO modpack_operations (id, instance_id, operation, state,"
                              " phase, created_at, updated_at) VALUES (?2, ?1, 'install', 'done',"
                              " 'end', 1, 1)");
      // Parameters are bound by number, not by position in the SQL: `?2` is the operation's own
      // id, `op1` or `op2`, which keeps the two rows distinct.
      operation.bind(1, id).bind(2, fmt::format("op{}", id)).run();
      Statement server(db, "INSERT INTO instance_server_content (instance_id, server_key,"
                           " project_id, version_id, filename, sha1, revision) VALUES (?1, 's',"
                           " 'p', 'v', 'f', 'x', 'r')");
      server.bind(1, id).run();
      Statement profile(db, "INSERT INTO instance_profile_files (instance_id, rel_path, sha1,"
                            " sync_policy, kind) VALUES (?1, 'config/a', 'x', 'p', 'k')");
      profile.bind(1, id).run();
    }
    db.exec("DELETE FROM instances WHERE id = 1");
    for (const char *query : children) {
      Statement left(db, query);
      std::vector<std::int64_t> ids;
      while (left.step()) {
        ids.push_back(left.column_int64(0));
      }
      // The braces make a one-element list holding 2. Finding 1 means the cascade missed this
      // table; an empty list means instance 2 lost its row too.
      EXPECT_EQ(ids, std::vector<std::int64_t>{2}) << query;
    }
  });
}

TEST_F(StoreSchema, ConstraintsOfTheSchemaHold) {
  store->with_db([&](Connection &db) {
    Statement bind_server(db, "UPDATE instances SET bound_server_key = ?2 WHERE id = ?1");
    bind_server.bind(1, 1).bind(2, "srv").run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the second bind.
    bind_server.reset();
    try {
      bind_server.bind(1, 2).bind(2, "srv").run();
      FAIL() << "second instance bound to the same server";
    } catch (const SqliteError &e) {
      // The extended code separates a unique violation from other constraint failures, which share
      // one primary code.
      EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
      EXPECT_EQ(std::string(e.what()), "UNIQUE constraint failed: instances.bound_server_key");
    }
    // Many unbound instances are fine.
    db.exec("INSERT INTO instances (name, version_id, dir, created_at) VALUES"
            " ('C', '1.20.1', 'C', 1), ('D', '1.20.1', 'D', 1)");

    Statement session(db, "INSERT INTO tolva_session (id, token, user_id, saved_at)"
                          " VALUES (?1, 't', 'u', 1)");
    // Id 2 is refused and id 1 accepted with otherwise equal values, so the refusal comes from the
    // id. The failed statement is reset before it is bound again.
    EXPECT_THROW(session.bind(1, 2).run(), SqliteError);
    session.reset();
    EXPECT_NO_THROW(session.bind(1, 1).run());

    // No instance has id 99, and every other value matches an insert that works in the cascade
    // test, so the missing parent is what fails.
    Statement orphan(db, "INSERT INTO instance_content (instance_id, kind, filename, project_id,"
                         " version_id, installed_at) VALUES (99, 'mod', 'a.jar', 'p', 'v', 1)");
    try {
      orphan.run();
      FAIL() << "content row without an instance";
    } catch (const SqliteError &e) {
      EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }

    // RETURNING gives back the stored row from the insert itself, so the defaults of the omitted
    // columns are read without a second query. One step both inserts the row and yields it.
    Statement defaults(db, "INSERT INTO downloads (url, rel_path, updated_at) VALUES (?1, ?2, 5)"
                           " RETURNING received, state, attempts");
    defaults.bind(1, "https://x.example/a").bind(2, "a");
    ASSERT_TRUE(defaults.step());
    EXPECT_EQ(defaults.column_int64(0), 0);
    EXPECT_EQ(defaults.column_text(1), "pending");
    EXPECT_EQ(defaults.column_int64(2), 0);
  });
}

} // namespace
} // namespace tolva::store
