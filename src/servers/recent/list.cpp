/*
 * Keeps the recent servers in SQLite, each row holding a key, a JSON payload and a join time. A
 * new entry is trimmed, checked, keyed and stamped, then upserted and the table cut down in one
 * transaction. Adding and removing both end in list_recent_servers, and the address lookup
 * searches that same list, so ordering and row decoding live in one place.
 */
#include "servers/recent/list.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <chrono>

namespace tolva::servers::recent {

namespace {

constexpr std::string_view default_port_suffix = ":25565";

} // namespace

// The prefixes keep the kinds apart: server 7 of one's own is "owned:7" and public server 7 is
// "public:7". A share code wins even when an id is also set. For a plain address, " Host:25565 "
// and "host" both give "address:host", so they share one row.
std::string recent_server_key(const RecentServer &server) {
  if (server.shareCode) {
    return "share:" + *server.shareCode;
  }
  if (server.serverId) {
    return "owned:" + std::to_string(*server.serverId);
  }
  if (server.publicServerId) {
    return "public:" + std::to_string(*server.publicServerId);
  }
  std::string address = core::ascii_lower(core::trim_view(server.address));
  while (address.ends_with(default_port_suffix)) {
    address.resize(address.size() - default_port_suffix.size());
  }
  return "address:" + address;
}

std::vector<RecentServer> add_recent_server(store::Connection &conn, RecentServer server,
                                            std::int64_t now_ms) {
  // Trimming comes before the checks, so a name of blanks counts as empty and the limit applies to
  // the bytes that are stored.
  server.name = core::trim(server.name);
  server.address = core::trim(server.address);
  if (server.address.empty() || server.address.size() > max_field_bytes) {
    throw failures::server_address_invalid();
  }
  if (server.name.empty() || server.name.size() > max_field_bytes) {
    throw failures::server_name_invalid();
  }
  if (server.shareCode && server.shareCode->size() > max_field_bytes) {
    fail("invalid share code");
  }
  if (server.publicServerId && *server.publicServerId < 1) {
    fail("invalid public server");
  }
  // Key and time are set before the entry is serialized, so the payload agrees with the row's
  // columns.
  server.key = recent_server_key(server);
  server.joinedAt = now_ms;
  {
    store::Transaction transaction(conn);
    // An upsert updates the existing row in place and keeps its rowid, so joining again moves a
    // server up by its new time.
    store::Statement upsert(conn, "INSERT INTO recent_servers (key, payload, joined_at) "
                                  "VALUES (?1, ?2, ?3) ON CONFLICT(key) DO UPDATE SET "
                                  "payload=excluded.payload, joined_at=excluded.joined_at");
    upsert.bind(1, server.key).bind(2, write_recent_server(server)).bind(3, now_ms).run();
    // The ordering must match the one in list_recent_servers, or rows could be deleted that the
    // list would show. On equal times the higher rowid counts as newer.
    store::Statement trim(conn, "DELETE FROM recent_servers WHERE key NOT IN (SELECT key FROM "
                                "recent_servers ORDER BY joined_at DESC, rowid DESC LIMIT 20)");
    trim.run();
    transaction.commit();
  }
  return list_recent_servers(conn);
}

std::vector<RecentServer> list_recent_servers(store::Connection &conn) {
  store::Statement query(conn, "SELECT key, payload, joined_at FROM recent_servers "
                               "ORDER BY joined_at DESC, rowid DESC LIMIT 20");
  std::vector<RecentServer> out;
  while (query.step()) {
    std::string key = query.column_text(0);
    // The cast selects the overload that parses text instead of the one taking a Json value.
    RecentServer server = read_recent_server(std::string_view(query.column_text(1)));
    server.key = std::move(key);
    server.joinedAt = query.column_int64(2);
    out.push_back(std::move(server));
  }
  return out;
}

std::vector<RecentServer> remove_recent_server(store::Connection &conn, std::string_view key) {
  store::Statement remove(conn, "DELETE FROM recent_servers WHERE key = ?1");
  remove.bind(1, key).run();
  return list_recent_servers(conn);
}

// Searches the decoded list, so the key must match byte for byte and an unreadable row makes this
// lookup fail too.
std::string recent_server_address(store::Connection &conn, std::string_view key) {
  for (RecentServer &server : list_recent_servers(conn)) {
    if (server.key == key) {
      return std::move(server.address);
    }
  }
  throw failures::recent_server_not_found();
}

std::int64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    fail("time went backwards: the system clock is before 1970");
  }
  // The cast drops the fraction: 1234.9 ms becomes 1234.
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

} // namespace tolva::servers::recent
