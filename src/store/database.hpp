// The launcher database: opening launcher.db, its pragmas and the numbered
// schema migrations recorded in `user_version`.
#pragma once

#include "store/sqlite.hpp"

#include <filesystem>

namespace tolva::store {

// The schema version a fully migrated database has.
inline constexpr int schema_version = 15;

// Creates the parent folder when missing (user-only access), opens or creates
// the file (user-only access), sets the pragmas and migrates the schema.
Connection open_database(const std::filesystem::path &path);

// Refuses a database this process cannot write, before anything relies on
// writing it: "the launcher cannot write its database {path}" over SQLite's
// READONLY failure. Cheap: one write transaction begun and rolled back,
// without waiting; a database another process holds locked is writable
// (its lock ends), so that passes.
void check_writable(Connection &connection, const std::filesystem::path &path);

// journal_mode WAL, synchronous NORMAL, foreign_keys ON; outside any transaction.
void apply_db_pragmas(Connection &connection);

// Applies every step above the stored `user_version`. Each step runs in one
// transaction together with its version update, so a failed step leaves the
// version of the step before it and is retried whole on the next open.
void migrate_db(Connection &connection);

// The stored `user_version`.
std::int64_t read_user_version(Connection &connection);

} // namespace tolva::store
