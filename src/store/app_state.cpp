/*
 * Reads and writes single rows of `app_state`, with key and value bound as parameters so neither
 * becomes part of the SQL text.
 */
#include "store/app_state.hpp"

namespace tolva::store {

namespace {

constexpr const char *select_value_sql = "SELECT value FROM app_state WHERE key = ?1";
// A second write of the same key updates its row in place, so callers need no lookup first.
constexpr const char *upsert_value_sql = "INSERT INTO app_state (key, value) VALUES (?1, ?2) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

} // namespace

std::optional<std::string> read_app_state(Connection &conn, std::string_view key) {
  Statement statement(conn, select_value_sql);
  statement.bind(1, key);
  if (!statement.step()) {
    return std::nullopt;
  }
  return statement.column_text(0);
}

void write_app_state(Connection &conn, std::string_view key, std::string_view value) {
  Statement(conn, upsert_value_sql).bind(1, key).bind(2, value).run();
}

} // namespace tolva::store
