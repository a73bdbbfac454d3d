/*
 * Wraps SQLite handles in objects that release them and turns failed result codes into exceptions.
 * A Connection owns the database handle; a Statement is prepared on it, bound, stepped row by row
 * and read through accessors that check the stored type first. Errors pass through the connection,
 * which pairs the code with its message and the system error, and SqliteError later maps the
 * primary code to a failure mark. A Transaction brackets such work and undoes it unless commit
 * succeeds.
 */
#include "store/sqlite.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sqlite3.h>
#include <utility>

namespace tolva::store {

namespace {

const char *type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  case SQLITE_BLOB:
    return "Blob";
  default:
    return "Null";
  }
}

} // namespace

// Comparing with the primary code is enough because the throwing code here masks with 0xff, so
// UNIQUE, foreign key and other constraint failures all match.
bool SqliteError::is_constraint() const { return code_ == SQLITE_CONSTRAINT; }

std::optional<FailureMark> SqliteError::mark() const {
  switch (code_) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return FailureMark{FailureKind::store_locked, {}, 0, {}, 0, 0};
  case SQLITE_READONLY:
    return FailureMark{FailureKind::store_read_only, {}, 0, {}, 0, 0};
  case SQLITE_FULL:
    return FailureMark{FailureKind::disk_full, {}, 0, {}, 0, 0};
  case SQLITE_IOERR:
    // A write that the disk refused for want of room reads as SQLITE_IOERR
    // (SQLITE_IOERR_WRITE, _FSYNC, ...) with the system's ENOSPC behind it.
    if (system_errno_ == ENOSPC || system_errno_ == EDQUOT) {
      return FailureMark{FailureKind::disk_full, {}, 0, {}, 0, 0};
    }
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

Connection::Connection(const std::filesystem::path &path, int flags) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Even a failed open usually returns a handle that holds the message.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    const int system = db ? sqlite3_system_errno(db) : 0;
    // Closed only after the message and codes are copied out of the handle. It must happen here,
    // as the destructor does not run when a constructor throws.
    sqlite3_close_v2(db);
    throw SqliteError(rc & 0xff, extended, message, system);
  }
  // From here on calls return extended codes, such as 2067 for a UNIQUE conflict; 2067 & 0xff
  // gives back 19, SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
}

Connection::~Connection() {
  if (db_) {
    sqlite3_close_v2(db_);
  }
}

// The source keeps a null handle, which its destructor skips, so the database is closed once.
Connection::Connection(Connection &&other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection &Connection::operator=(Connection &&other) noexcept {
  if (this != &other) {
    if (db_) {
      sqlite3_close_v2(db_);
    }
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::throw_error(int code) const {
  int extended = sqlite3_extended_errcode(db_);
  // The connection's message belongs to its last call; when that call is not
  // the one that failed (a close, a finalize), fall back to the code's text.
  std::string message =
      (extended & 0xff) == (code & 0xff) ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw SqliteError(code & 0xff, (extended & 0xff) == (code & 0xff) ? extended : code, message,
                    sqlite3_system_errno(db_));
}

// Statements run in order up to the first failure; those already finished stay in effect unless a
// surrounding transaction is rolled back.
void Connection::exec(const char *sql) {
  char *message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    // SQLite allocated this text, so it is freed here, after the copy and before the throw.
    sqlite3_free(message);
    throw SqliteError(rc & 0xff, sqlite3_extended_errcode(db_), text, sqlite3_system_errno(db_));
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::release_memory() { sqlite3_db_release_memory(db_); }

// Keeps the connection's address, so that object must stay alive and in place while the statement
// is used. Only the first SQL statement in the text is compiled. A failed prepare leaves `stmt_`
// null, so a throw from here leaks nothing.
Statement::Statement(Connection &connection, std::string_view sql) : connection_(&connection) {
  int rc = sqlite3_prepare_v2(connection.raw(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) {
    connection.throw_error(rc);
  }
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_finalize(stmt_);
  }
}

Statement::Statement(Statement &&other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)) {}

// An index outside the statement's parameters, or a bind after stepping without a reset, ends here
// as an exception.
void Statement::check_bind(int code) {
  if (code != SQLITE_OK) {
    connection_->throw_error(code);
  }
}

Statement &Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement &Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement &Statement::bind(int index, std::string_view value) {
  // SQLite binds a null pointer as NULL; an empty view is the empty text.
  const char *data = value.data() ? value.data() : "";
  check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement &Statement::bind(int index, std::nullopt_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement &Statement::bind_blob(int index, const void *data, std::size_t size) {
  // A null pointer would bind NULL instead of an empty BLOB.
  static const char empty = 0;
  // The size decides, not the pointer, since an empty vector may hand over a null `data()`.
  check_bind(sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // No return follows because `throw_error` is [[noreturn]].
  connection_->throw_error(rc);
}

void Statement::run() {
  while (step()) {
  }
}

// The result is dropped because it only repeats the error of the last step, which `step` has
// already thrown.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

// Column indexes start at 0, unlike those of `bind`. The range is checked first because SQLite
// leaves the type of a missing column undefined, and the type is read before the value is fetched
// because a conversion would make it unreliable.
void Statement::require_type(int column, int type) const {
  if (column < 0 || column >= column_count()) {
    throw Error(fmt::format("invalid column index: {}", column));
  }
  int actual = column_type(column);
  if (actual != type) {
    const char *name = sqlite3_column_name(stmt_, column);
    throw Error(fmt::format("invalid column type {} at index: {}, name: {}", type_name(actual),
                            column, name ? name : ""));
  }
}

std::int64_t Statement::column_int64(int column) const {
  require_type(column, SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const {
  // A bad index fails this test and reaches `require_type`, which throws the index error. A stored
  // INTEGER 3 comes back as 3.0.
  if (column >= 0 && column < column_count() && column_type(column) == SQLITE_INTEGER) {
    return static_cast<double>(sqlite3_column_int64(stmt_, column));
  }
  require_type(column, SQLITE_FLOAT);
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
  require_type(column, SQLITE_TEXT);
  auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
  // The length is asked for after the text, so it counts the UTF-8 bytes, and zero bytes inside
  // the value are kept.
  return std::string(text ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  require_type(column, SQLITE_BLOB);
  auto *data = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite gives a null pointer for a zero-length BLOB, which becomes an empty vector.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>{};
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  // Only a NULL in a real column gives nothing; a bad index goes on to the strict accessor and
  // throws there. The two accessors below work the same way.
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::nullopt;
  }
  return column_int64(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::nullopt;
  }
  return column_text(column);
}

std::optional<std::vector<std::uint8_t>> Statement::column_optional_blob(int column) const {
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::nullopt;
  }
  return column_blob(column);
}

// IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway through
// the work. If BEGIN throws, the destructor does not run and no ROLLBACK is sent. Transactions do
// not nest: a second BEGIN on the same connection is an error.
Transaction::Transaction(Connection &connection) : connection_(connection) {
  connection_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (open_) {
    // A failed rollback leaves nothing to do: SQLite has already rolled the
    // transaction back itself in the cases where ROLLBACK can fail.
    sqlite3_exec(connection_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  connection_.exec("COMMIT");
  // Cleared only once COMMIT has succeeded; if it throws, for example on SQLITE_BUSY, the
  // destructor still rolls back.
  open_ = false;
}

} // namespace tolva::store
