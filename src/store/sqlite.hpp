// A thin RAII layer over the SQLite C API. Statements take numbered
// parameters (?1, ?2, ...) bound by value; SQL text is always a constant of
// the calling module, never built from input.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolva::store {

// A failure reported by SQLite. The message is `sqlite3_errmsg` (or the
// library's own text for the code), so it is the innermost cause of a chain.
class SqliteError : public Error, public Marked {
public:
  // `system_errno`: the operating system's error behind an I/O code
  // (`sqlite3_system_errno`), 0 when none is known.
  SqliteError(int code, int extended_code, const std::string &message, int system_errno = 0)
      : Error(message), code_(code), extended_code_(extended_code), system_errno_(system_errno) {}
  // BUSY and LOCKED: another connection holds the database
  // (`store_locked`); READONLY: it cannot be written (`store_read_only`);
  // FULL, and an I/O error from a full disk or quota: `disk_full`; any
  // other code says nothing to the player.
  std::optional<FailureMark> mark() const override;
  // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
  int code() const { return code_; }
  // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int extended_code() const { return extended_code_; }
  int system_errno() const { return system_errno_; }
  bool is_constraint() const;

private:
  int code_;
  int extended_code_;
  int system_errno_;
};

// One open database connection. Not thread-safe: the owner serialises every
// use (the `Store` holds it behind one mutex).
class Connection {
public:
  // Opens `path` with the given sqlite3_open_v2 flags; throws SqliteError.
  Connection(const std::filesystem::path &path, int flags);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  Connection(Connection &&other) noexcept;
  Connection &operator=(Connection &&other) noexcept;

  // Runs a constant batch of statements (schema changes, pragmas).
  void exec(const char *sql);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  sqlite3 *raw() const { return db_; }
  // Gives back the page cache's unused memory; the pages are read again from
  // the file (or the system's cache) when needed.
  void release_memory();

  // Throws the connection's current error for `code`.
  [[noreturn]] void throw_error(int code) const;

private:
  sqlite3 *db_ = nullptr;
};

// A prepared statement. Parameters are 1-based, as in "?1".
class Statement {
public:
  Statement(Connection &connection, std::string_view sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  Statement(Statement &&other) noexcept;
  Statement &operator=(Statement &&other) = delete;

  Statement &bind(int index, std::int64_t value);
  Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement &bind(int index, std::uint32_t value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  Statement &bind(int index, double value);
  Statement &bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  // Text; the bytes are copied.
  Statement &bind(int index, std::string_view value);
  Statement &bind(int index, const std::string &value) {
    return bind(index, std::string_view(value));
  }
  Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
  Statement &bind(int index, std::nullopt_t);
  template <typename T> Statement &bind(int index, const std::optional<T> &value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  // A BLOB; the bytes are copied.
  Statement &bind_blob(int index, const void *data, std::size_t size);
  Statement &bind_blob(int index, const std::vector<std::uint8_t> &bytes) {
    return bind_blob(index, bytes.data(), bytes.size());
  }

  // Advances to the next row: true when a row is ready, false when done.
  bool step();
  // Steps a statement that returns no rows to its end.
  void run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  int column_count() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  bool is_null(int column) const;
  // Strict accessors: a NULL or a value of another storage type is an error.
  std::int64_t column_int64(int column) const;
  double column_double(int column) const; // an INTEGER is accepted too
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  // As above, with NULL giving nothing.
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::vector<std::uint8_t>> column_optional_blob(int column) const;

private:
  void check_bind(int code);
  void require_type(int column, int type) const;

  Connection *connection_;
  sqlite3_stmt *stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when it goes out of scope uncommitted.
class Transaction {
public:
  explicit Transaction(Connection &connection);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void commit();

private:
  Connection &connection_;
  bool open_ = true;
};

} // namespace tolva::store
