// The newest 20 recently joined servers in the table `recent_servers`, one
// row per key. Every routine runs under the caller's database lock.
#pragma once

#include "servers/recent/record.hpp"
#include "store/sqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::recent {

inline constexpr std::size_t max_recent_servers = 20;
inline constexpr std::size_t max_field_bytes = 512;

// "share:{code}", else "owned:{serverId}", else "public:{publicServerId}",
// else "address:{address}" lower-cased with every trailing ":25565" removed.
std::string recent_server_key(const RecentServer &server);

// Trims and checks the entry, keys it, stamps it with `now_ms` and stores it
// (replacing the row under the same key), keeps the newest 20 and answers the
// list. Fails with "invalid server address", "invalid server name", "invalid
// share code" or "invalid public server" before touching the database.
std::vector<RecentServer> add_recent_server(store::Connection &conn, RecentServer server,
                                            std::int64_t now_ms);
// Newest first; `key` and `joinedAt` from the row's columns. A row that does
// not read fails the whole list.
std::vector<RecentServer> list_recent_servers(store::Connection &conn);
// Removes the row under `key` (none is no error) and answers the list.
std::vector<RecentServer> remove_recent_server(store::Connection &conn, std::string_view key);
// The address of the entry under exactly `key`; "recent server not found".
std::string recent_server_address(store::Connection &conn, std::string_view key);

// Milliseconds since the Unix epoch of the system clock; fails for a clock
// before 1970.
std::int64_t unix_now_ms();

} // namespace tolva::servers::recent
