/*
 * Reads and writes two entries of the key-value table: the installation id as plain text and the
 * seen announcement keys as one JSON array. The id is looked up and inserted on a connection the
 * caller already holds, while the seen-list functions enter the store through `with_db`
 * themselves. Marking keys loads the list, merges in memory and rewrites the whole array.
 */
#include "analytics/app_state.hpp"

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/random.hpp"

#include <algorithm>

namespace tolva::analytics {

namespace {

constexpr const char *select_install_id_sql =
    "SELECT value FROM app_state WHERE key = 'install_id'";
constexpr const char *insert_install_id_sql =
    "INSERT OR IGNORE INTO app_state (key, value) VALUES ('install_id', ?1)";

std::vector<std::string> read_seen(store::Connection &conn) {
  try {
    const auto text = read_app_state(conn, seen_announcements_key);
    if (!text) {
      return {};
    }
    const Json parsed = json::parse_or_discarded(*text);
    if (!parsed.is_array()) {
      return {};
    }
    std::vector<std::string> keys;
    keys.reserve(parsed.size());
    for (const Json &item : parsed) {
      // One item that is not a string rejects the whole array, including the keys already
      // collected.
      if (!item.is_string()) {
        return {};
      }
      keys.push_back(item.get<std::string>());
    }
    return keys;
  } catch (const std::exception &) {
    return {};
  }
}

} // namespace

std::string make_install_id() { return core::random_hex(16); }

std::optional<std::string> ensure_install_id(store::Connection &conn) {
  try {
    store::Statement select(conn, select_install_id_sql);
    if (select.step()) {
      return select.column_text(0);
    }
  } catch (const std::exception &) {
    // Unreadable counts as missing: a new id is offered below, and the
    // insert leaves an existing row alone.
  }
  std::string id = make_install_id();
  try {
    store::Statement(conn, insert_install_id_sql).bind(1, id).run();
  } catch (const std::exception &) {
    return std::nullopt;
  }
  return id;
}

std::vector<std::string> get_seen_announcements(const store::Store &store) {
  return store.with_db([](store::Connection &conn) { return read_seen(conn); });
}

void mark_announcements_seen(const store::Store &store, const std::vector<std::string> &keys) {
  if (keys.empty()) {
    return;
  }
  std::vector<std::string> seen = get_seen_announcements(store);
  for (const std::string &key : keys) {
    // Searching the growing list also catches repeats within `keys`: "a" given twice is appended
    // once.
    if (!key.empty() && std::find(seen.begin(), seen.end(), key) == seen.end()) {
      seen.push_back(key);
    }
  }
  if (seen.size() > seen_announcements_limit) {
    // The oldest keys stand at the front, so 203 keys lose the first 3.
    seen.erase(seen.begin(),
               seen.begin() + static_cast<std::ptrdiff_t>(seen.size() - seen_announcements_limit));
  }
  // Invalid UTF-8 in a key is written as a replacement character; the strict handler would throw.
  const std::string text = Json(seen).dump(-1, ' ', false, Json::error_handler_t::replace);
  store.with_db(
      [&](store::Connection &conn) { write_app_state(conn, seen_announcements_key, text); });
}

} // namespace tolva::analytics
