// The account store: the `accounts` table as the account code uses it, the
// record of one row, the origins an account can have, the summary every
// account command answers with, and the cached metadata of authentication
// servers. Every operation here takes the connection; the caller holds the
// store's database lock for the whole operation and never across a request.
#pragma once

#include "auth/protect.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "store/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::auth {

enum class AccountOrigin { offline, cached, live, yggdrasil };

// "offline", "cached", "live", "yggdrasil".
std::string_view origin_text(AccountOrigin origin);
// The exact texts "yggdrasil", "cached" and "live" give those origins; any
// other text (other letter case included) is offline.
AccountOrigin origin_from_kind(std::string_view kind);

// One `accounts` row in memory.
struct StoredAccount {
  std::optional<std::int64_t> expires_at;
  std::string username;
  std::string uuid;
  std::string token;                 // unsealed; "0" for offline accounts
  std::optional<std::string> server; // '' in the table is none
  AccountOrigin origin = AccountOrigin::offline;
  // The row's sealed token could not be opened (another user's key, a lost
  // key file): the row still lists so it can be forgotten, and any use of it
  // asks for a new sign-in. `token` is then empty.
  bool token_unreadable = false;
};

// What the commands answer about an account; never the token.
struct AccountSummary {
  std::string username;
  std::string uuid;
  std::string origin;
  std::optional<std::string> server;
  std::optional<std::int64_t> expires_at;
};

// The reply form: "username", "uuid", "origin", "server", "expires_at" in
// this order; a missing server or expiry is null.
const json::Record<AccountSummary> &json_record(json::Tag<AccountSummary>);
AccountSummary account_summary(const StoredAccount &account);

// The text without any trailing '/' ("a///" gives "a").
std::string_view trim_trailing_slashes(std::string_view text);

// Newest `added_at` first. Rows whose kind, username or uuid is not text,
// whose token is not text, a BLOB or NULL, or whose expiry is not an integer
// or NULL are left out.
std::vector<StoredAccount> list_stored_accounts(store::Connection &db, const Protector &protector);

// The first listed account whose username equals `username` with ASCII
// letters compared without case, and whose server equals `server` once both
// lose their trailing '/' (a server of none matches only rows without one).
std::optional<StoredAccount> find_stored_account(store::Connection &db, const Protector &protector,
                                                 std::string_view username,
                                                 std::optional<std::string_view> server);

// Upserts the row by (kind, username, server), sealing the token first; a
// sealing failure writes nothing. Context "saving the account".
void save_account(store::Connection &db, const Protector &protector, const StoredAccount &account);

// Removes every row whose username equals `username` (SQLite NOCASE) under
// the server ('' for none, trailing '/' removed). For the Minecraft services
// base it first removes the accounts' Microsoft sessions. One transaction.
void delete_account(store::Connection &db, std::string_view username,
                    std::optional<std::string_view> server,
                    std::string_view minecraft_services_base);
// The same statements without a transaction of their own, for callers that
// hold one.
void delete_account_rows(store::Connection &db, std::string_view username,
                         std::optional<std::string_view> server,
                         std::string_view minecraft_services_base);

StoredAccount offline_account(std::string_view name);
StoredAccount cached_account(const StoredAccount &account);

// "OfflinePlayer:" + name through MD5, as a version 3 UUID text.
std::string offline_uuid(std::string_view name);

inline constexpr std::string_view name_length_text = "A name is 3 to 16 characters.";
inline constexpr std::string_view name_characters_text = "Only letters, numbers and underscores.";
// Nothing for an acceptable player name, else the message.
std::optional<std::string> check_player_name(std::string_view name);

// Whole seconds since 1970 by the clock; 0 before 1970.
std::int64_t unix_now_secs(const core::Clock &clock);
std::int64_t unix_now_secs();

// The metadata document of an authentication server, keyed by its base
// without trailing '/'. Contexts "caching yggdrasil metadata" and "reading
// cached yggdrasil metadata".
void cache_yggdrasil_metadata(store::Connection &db, std::string_view server,
                              std::string_view body);
std::optional<std::string> read_cached_yggdrasil_metadata(store::Connection &db,
                                                          std::string_view server);

} // namespace tolva::auth
