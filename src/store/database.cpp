#include "store/database.hpp"

#include "core/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::store {

namespace {

struct MigrationStep {
  int number;
  const char *sql;
  // PRAGMA takes no bound parameters, so each version update is a constant.
  const char *set_version;
};

constexpr MigrationStep migration_steps[] = {
    {1,
     "CREATE TABLE verified ("
     " rel_path TEXT PRIMARY KEY,"
     " sha1 TEXT NOT NULL,"
     " size INTEGER NOT NULL,"
     " mtime_ns INTEGER NOT NULL,"
     " checked_at INTEGER NOT NULL);"
     "CREATE TABLE downloads ("
     " url TEXT PRIMARY KEY,"
     " rel_path TEXT NOT NULL,"
     " sha1 TEXT,"
     " size INTEGER,"
     " received INTEGER NOT NULL DEFAULT 0,"
     " state TEXT NOT NULL DEFAULT 'pending',"
     " attempts INTEGER NOT NULL DEFAULT 0,"
     " last_error TEXT,"
     " updated_at INTEGER NOT NULL);"
     "CREATE INDEX downloads_state_idx ON downloads(state);"
     "CREATE TABLE instances ("
     " id INTEGER PRIMARY KEY,"
     " name TEXT NOT NULL UNIQUE,"
     " version_id TEXT NOT NULL,"
     " loader TEXT NOT NULL DEFAULT 'vanilla',"
     " loader_ver TEXT,"
     " dir TEXT NOT NULL,"
     " java_path TEXT,"
     " created_at INTEGER NOT NULL,"
     " last_played INTEGER);"
     "CREATE TABLE accounts ("
     " id INTEGER PRIMARY KEY,"
     " kind TEXT NOT NULL,"
     " username TEXT NOT NULL,"
     " uuid TEXT,"
     " token TEXT,"
     " expires_at INTEGER,"
     " added_at INTEGER NOT NULL);"
     "CREATE TABLE manifest_cache ("
     " url TEXT PRIMARY KEY,"
     " body BLOB NOT NULL,"
     " etag TEXT,"
     " fetched_at INTEGER NOT NULL);",
     "PRAGMA user_version = 1"},
    {2,
     // The newest row of each identity survives.
     "DELETE FROM accounts WHERE id NOT IN"
     " (SELECT MAX(id) FROM accounts GROUP BY kind, username);"
     "CREATE UNIQUE INDEX accounts_identity ON accounts(kind, username);",
     "PRAGMA user_version = 2"},
    {3,
     "ALTER TABLE accounts ADD COLUMN server TEXT NOT NULL DEFAULT '';"
     "DROP INDEX accounts_identity;"
     "CREATE UNIQUE INDEX accounts_identity ON accounts(kind, username, server);",
     "PRAGMA user_version = 3"},
    {4, "DELETE FROM accounts WHERE kind IN ('yggdrasil', 'cached') AND server = '';",
     "PRAGMA user_version = 4"},
    {5,
     "CREATE TABLE IF NOT EXISTS instance_content ("
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " kind TEXT NOT NULL,"
     " filename TEXT NOT NULL,"
     " project_id TEXT NOT NULL,"
     " version_id TEXT NOT NULL,"
     " version_number TEXT,"
     " installed_at INTEGER NOT NULL,"
     " PRIMARY KEY (instance_id, kind, filename));"
     "CREATE INDEX IF NOT EXISTS instance_content_project_idx"
     " ON instance_content(instance_id, project_id);",
     "PRAGMA user_version = 5"},
    {6,
     "CREATE TABLE IF NOT EXISTS tolva_session ("
     " id INTEGER PRIMARY KEY CHECK (id = 1),"
     " token TEXT NOT NULL,"
     " user_id TEXT NOT NULL,"
     " name TEXT,"
     " email TEXT,"
     " expires_at INTEGER,"
     " saved_at INTEGER NOT NULL);",
     "PRAGMA user_version = 6"},
    {7,
     "CREATE TABLE IF NOT EXISTS app_state ("
     " key TEXT PRIMARY KEY,"
     " value TEXT NOT NULL);",
     "PRAGMA user_version = 7"},
    {8,
     "CREATE TABLE IF NOT EXISTS instance_content_requirements ("
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " root_project TEXT NOT NULL,"
     " project_id TEXT NOT NULL,"
     " explicit INTEGER NOT NULL DEFAULT 0,"
     " PRIMARY KEY (instance_id, root_project, project_id));"
     "CREATE INDEX IF NOT EXISTS instance_content_requirement_project_idx"
     " ON instance_content_requirements(instance_id, project_id);",
     "PRAGMA user_version = 8"},
    {9,
     "CREATE TABLE IF NOT EXISTS instance_modpacks ("
     " instance_id INTEGER PRIMARY KEY REFERENCES instances(id) ON DELETE CASCADE,"
     " format TEXT NOT NULL,"
     " provider TEXT,"
     " project_id TEXT,"
     " version_id TEXT NOT NULL,"
     " version_number TEXT,"
     " name TEXT NOT NULL,"
     " summary TEXT,"
     " manifest_json TEXT NOT NULL,"
     " generation INTEGER NOT NULL DEFAULT 1,"
     " status TEXT NOT NULL DEFAULT 'ready',"
     " modified INTEGER NOT NULL DEFAULT 0,"
     " installed_at INTEGER NOT NULL);"
     "CREATE TABLE IF NOT EXISTS instance_modpack_files ("
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " generation INTEGER NOT NULL,"
     " path TEXT NOT NULL,"
     " layer TEXT NOT NULL,"
     " source_url TEXT,"
     " sha1 TEXT,"
     " sha512 TEXT,"
     " baseline_sha1 TEXT NOT NULL,"
     " size INTEGER NOT NULL DEFAULT 0,"
     " optional INTEGER NOT NULL DEFAULT 0,"
     " PRIMARY KEY (instance_id, generation, path));"
     "CREATE INDEX IF NOT EXISTS instance_modpack_files_path_idx"
     " ON instance_modpack_files(instance_id, path);"
     "CREATE TABLE IF NOT EXISTS modpack_operations ("
     " id TEXT PRIMARY KEY,"
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " operation TEXT NOT NULL,"
     " state TEXT NOT NULL,"
     " phase TEXT NOT NULL,"
     " generation INTEGER,"
     " staging_path TEXT,"
     " backup_path TEXT,"
     " error_code TEXT,"
     " error_message TEXT,"
     " created_at INTEGER NOT NULL,"
     " updated_at INTEGER NOT NULL);"
     "CREATE INDEX IF NOT EXISTS modpack_operations_instance_idx"
     " ON modpack_operations(instance_id, updated_at DESC);",
     "PRAGMA user_version = 9"},
    {10,
     "ALTER TABLE instances ADD COLUMN icon_url TEXT;"
     "ALTER TABLE instances ADD COLUMN custom_icon_data_url TEXT;",
     "PRAGMA user_version = 10"},
    {11,
     "CREATE TABLE recent_servers ("
     " key TEXT PRIMARY KEY,"
     " payload TEXT NOT NULL,"
     " joined_at INTEGER NOT NULL);",
     "PRAGMA user_version = 11"},
    {12,
     "CREATE TABLE microsoft_sessions ("
     " uuid TEXT PRIMARY KEY,"
     " credentials BLOB NOT NULL);",
     "PRAGMA user_version = 12"},
    {13,
     "CREATE TABLE IF NOT EXISTS instance_server_content ("
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " server_key TEXT NOT NULL,"
     " project_id TEXT NOT NULL,"
     " version_id TEXT NOT NULL,"
     " filename TEXT NOT NULL,"
     " sha1 TEXT NOT NULL,"
     " revision TEXT NOT NULL,"
     " PRIMARY KEY (instance_id, server_key, project_id));"
     "CREATE INDEX IF NOT EXISTS instance_server_content_file_idx"
     " ON instance_server_content(instance_id, filename);",
     "PRAGMA user_version = 13"},
    {14,
     "ALTER TABLE instances ADD COLUMN bound_server_key TEXT;"
     "ALTER TABLE instances ADD COLUMN bound_revision TEXT;"
     "ALTER TABLE instances ADD COLUMN memory_mb INTEGER;"
     "ALTER TABLE instances ADD COLUMN jvm_args_json TEXT;"
     "CREATE UNIQUE INDEX IF NOT EXISTS instances_bound_server_key_unique"
     " ON instances(bound_server_key) WHERE bound_server_key IS NOT NULL;"
     "CREATE TABLE IF NOT EXISTS instance_profile_files ("
     " instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
     " rel_path TEXT NOT NULL,"
     " sha1 TEXT NOT NULL,"
     " sync_policy TEXT NOT NULL,"
     " kind TEXT NOT NULL,"
     " PRIMARY KEY (instance_id, rel_path));",
     "PRAGMA user_version = 14"},
    {15,
     // What a plan of a whole set found, kept so an unchanged set is
     // confirmed by a look at each file instead of a lookup of each row. A
     // record only repeats what `verified` said, so any change there that
     // could make it wrong (a row gone, or one saying other than before)
     // forgets every record, whichever launcher makes it.
     "CREATE TABLE IF NOT EXISTS verified_plans ("
     " key TEXT PRIMARY KEY,"
     " stamps BLOB NOT NULL,"
     " made INTEGER NOT NULL);"
     "CREATE TRIGGER IF NOT EXISTS verified_plans_row_changed AFTER UPDATE ON verified"
     " WHEN OLD.rel_path IS NOT NEW.rel_path OR OLD.sha1 IS NOT NEW.sha1"
     " OR OLD.size IS NOT NEW.size OR OLD.mtime_ns IS NOT NEW.mtime_ns"
     " BEGIN DELETE FROM verified_plans; END;"
     "CREATE TRIGGER IF NOT EXISTS verified_plans_row_gone AFTER DELETE ON verified"
     " BEGIN DELETE FROM verified_plans; END;",
     "PRAGMA user_version = 15"},
};

static_assert(std::size(migration_steps) == schema_version);

// Creates `folder` and its missing ancestors, each readable by the user only.
// Folders that already exist keep their permissions.
void create_private_folders(const std::filesystem::path &folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto current = folder; !current.empty(); current = current.parent_path()) {
    if (std::filesystem::exists(current, ec)) {
      break;
    }
    missing.push_back(current);
    if (current == current.parent_path()) {
      break;
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      throw_errno();
    }
  }
  if (!std::filesystem::is_directory(folder, ec)) {
    throw_errno(ENOTDIR);
  }
}

// SQLite creates a new file with the umask's mode; the database holds sign-in
// data, so a new file is made readable by the user only before SQLite opens
// it (its -wal and -shm files copy the main file's mode).
void create_private_file(const std::filesystem::path &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
  // Any failure (the file exists, no access) is left to SQLite's open, which
  // reports it with its own message.
}

} // namespace

Connection open_database(const std::filesystem::path &path) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    with_context(fmt::format("creating {}", parent.string()),
                 [&] { create_private_folders(parent); });
  }
  Connection connection = with_context(fmt::format("opening {}", path.string()), [&] {
    create_private_file(path);
    return Connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                SQLITE_OPEN_NOMUTEX);
  });
  // SQLite reads the file only now: a damaged one fails here, and the
  // message must say which file it is.
  with_context(fmt::format("opening {}", path.string()), [&] { apply_db_pragmas(connection); });
  check_writable(connection, path);
  migrate_db(connection);
  return connection;
}

void check_writable(Connection &connection, const std::filesystem::path &path) {
  with_context(fmt::format("the launcher cannot write its database {}", path.string()), [&] {
    if (sqlite3_db_readonly(connection.raw(), "main") == 1) {
      throw SqliteError(SQLITE_READONLY, SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
    }
    // BEGIN IMMEDIATE takes the write lock, which a read-only file or folder
    // refuses at once; the busy wait is off for it, so another launcher's
    // transaction answers BUSY at once instead of holding the start.
    connection.exec("PRAGMA busy_timeout = 0");
    const int begun = sqlite3_exec(connection.raw(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun == SQLITE_OK) {
      connection.exec("ROLLBACK");
    }
    connection.exec("PRAGMA busy_timeout = 5000");
    if ((begun & 0xff) == SQLITE_READONLY) {
      connection.throw_error(begun);
    }
  });
}

void apply_db_pragmas(Connection &connection) {
  connection.exec("PRAGMA journal_mode = WAL");
  connection.exec("PRAGMA synchronous = NORMAL");
  connection.exec("PRAGMA foreign_keys = ON");
  // Two launchers of one user may share the data root: a write that meets
  // the other's transaction waits for it (they are short) instead of
  // failing at once with "database is locked".
  connection.exec("PRAGMA busy_timeout = 5000");
  // A small page cache: the database is a few megabytes that the system's
  // file cache holds anyway, and SQLite keeps what its cache grew to until
  // asked to give it back, so a big install would leave the idle launcher
  // megabytes larger.
  connection.exec("PRAGMA cache_size = -512");
}

std::int64_t read_user_version(Connection &connection) {
  Statement statement(connection, "PRAGMA user_version");
  if (!statement.step()) {
    throw Error("user_version returned no row");
  }
  return statement.column_int64(0);
}

void migrate_db(Connection &connection) {
  std::int64_t version = read_user_version(connection);
  for (const auto &step : migration_steps) {
    if (step.number <= version) {
      continue;
    }
    std::optional<Transaction> transaction;
    with_context(fmt::format("migration {}", step.number), [&] {
      transaction.emplace(connection);
      connection.exec(step.sql);
    });
    connection.exec(step.set_version);
    transaction->commit();
    core::logger("store")->info("migrated database schema: version={}", step.number);
  }
}

} // namespace tolva::store
