/*
 * Keeps player accounts in the SQLite `accounts` table, with each token sealed by a `Protector`
 * and bound to the row it belongs to. Saving seals and upserts; listing opens the tokens, then
 * seals again those still in the unbound form. Lookup goes through the same listing, so even a
 * search may write to the database. The rest derives offline UUIDs, checks player names, and
 * caches Yggdrasil metadata bodies by server.
 */
#include "auth/accounts.hpp"

#include "core/digest.hpp"
#include "core/unicode.hpp"

#include <sqlite3.h>

namespace tolva::auth {

using store::Connection;
using store::Statement;

// These words are stored in the `kind` column and sealed into each token's binding, so changing
// one would leave existing rows unreadable under it.
std::string_view origin_text(AccountOrigin origin) {
  switch (origin) {
  case AccountOrigin::offline:
    return "offline";
  case AccountOrigin::cached:
    return "cached";
  case AccountOrigin::live:
    return "live";
  case AccountOrigin::yggdrasil:
    return "yggdrasil";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new origin is not handled.
  return "offline";
}

// The inverse of `origin_text`. Any other word, not just "offline", becomes offline.
AccountOrigin origin_from_kind(std::string_view kind) {
  if (kind == "yggdrasil") {
    return AccountOrigin::yggdrasil;
  }
  if (kind == "cached") {
    return AccountOrigin::cached;
  }
  if (kind == "live") {
    return AccountOrigin::live;
  }
  return AccountOrigin::offline;
}

const json::Record<AccountSummary> &json_record(json::Tag<AccountSummary>) {
  using A = AccountSummary;
  // Built once, on the first call, and alive until the process ends, so the returned reference
  // stays valid.
  static const json::Record<A> record{"AccountSummary",
                                      json::required("username", &A::username),
                                      json::required("uuid", &A::uuid),
                                      json::required("origin", &A::origin),
                                      json::optional("server", &A::server),
                                      json::optional("expires_at", &A::expires_at)};
  return record;
}

// The token is left out, so the summary can be serialized without it. The fields are filled by
// position and must follow the declaration order of `AccountSummary`.
AccountSummary account_summary(const StoredAccount &account) {
  return AccountSummary{account.username, account.uuid, std::string(origin_text(account.origin)),
                        account.server, account.expires_at};
}

// Returns a view into `text`, which must outlive the result.
std::string_view trim_trailing_slashes(std::string_view text) {
  return core::trim_ascii_end_view(text, "/");
}

namespace {

// `read_row` reads these columns by index, so their order must change together with it. The newest
// save comes first; `added_at` counts whole seconds, so two saves within one second have no fixed
// order.
constexpr const char *list_sql = "SELECT kind, username, uuid, token, expires_at, server\n"
                                 "           FROM accounts ORDER BY added_at DESC";

// A second save with the same kind, user name and server overwrites the row and renews `added_at`,
// which moves the account to the top of the list.
constexpr const char *save_sql =
    "INSERT INTO accounts (kind, username, uuid, token, expires_at, server, added_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%s','now'))\n"
    "         ON CONFLICT(kind, username, server) DO UPDATE SET\n"
    "             uuid       = excluded.uuid,\n"
    "             token      = excluded.token,\n"
    "             expires_at = excluded.expires_at,\n"
    "             added_at   = excluded.added_at";

constexpr const char *delete_sessions_sql =
    "DELETE FROM microsoft_sessions WHERE uuid IN (SELECT uuid FROM accounts WHERE "
    "username=?1 COLLATE NOCASE AND server=?2)";

constexpr const char *delete_sql =
    "DELETE FROM accounts WHERE username = ?1 COLLATE NOCASE AND server = ?2";

constexpr const char *cache_metadata_sql =
    "INSERT INTO manifest_cache (url, body, fetched_at)\n"
    "         VALUES (?1, ?2, strftime('%s','now'))\n"
    "         ON CONFLICT(url) DO UPDATE SET body = excluded.body, fetched_at = "
    "excluded.fetched_at";

constexpr const char *read_metadata_sql = "SELECT body FROM manifest_cache WHERE url = ?1";

// The last condition compares the old sealed bytes, so a token saved since the read is not
// overwritten with the older one.
constexpr const char *reseal_sql =
    "UPDATE accounts SET token = ?1 WHERE kind = ?2 AND username = ?3 AND server = ?4 "
    "AND token = ?5";

// What a row's sealed token is bound to: its origin, user name, uuid and
// server, each with its length so no two rows run together.
std::string account_binding(std::string_view kind, std::string_view username, std::string_view uuid,
                            std::string_view server) {
  // For kind "live", name "Ann", uuid "u1" and no server the result is
  // "account;4:live;3:Ann;2:u1;0:".
  std::string out = "account";
  for (std::string_view part : {kind, username, uuid, server}) {
    out += fmt::format(";{}:", part.size());
    out += part;
  }
  return out;
}

// A token sealed before bindings existed, to seal again bound to its row.
struct Unbound {
  StoredAccount account;
  std::string sealed;
};

// Turns the current row into an account, or returns nothing when a column has an unexpected type,
// so one malformed row does not fail the whole list. A token that opens but is still unbound is
// also added to `unbound` for the caller to seal again.
std::optional<StoredAccount> read_row(const Statement &row, const Protector &protector,
                                      std::vector<Unbound> &unbound) {
  if (row.column_type(0) != SQLITE_TEXT || row.column_type(1) != SQLITE_TEXT ||
      row.column_type(2) != SQLITE_TEXT) {
    return std::nullopt;
  }
  const int token_type = row.column_type(3);
  if (token_type != SQLITE_TEXT && token_type != SQLITE_BLOB && token_type != SQLITE_NULL) {
    return std::nullopt;
  }
  const int expires_type = row.column_type(4);
  if (expires_type != SQLITE_INTEGER && expires_type != SQLITE_NULL) {
    return std::nullopt;
  }
  StoredAccount account;
  account.origin = origin_from_kind(row.column_text(0));
  account.username = row.column_text(1);
  account.uuid = row.column_text(2);
  account.expires_at = row.column_optional_int64(4);
  if (row.column_type(5) == SQLITE_TEXT) {
    if (std::string server = row.column_text(5); !server.empty()) {
      account.server = std::move(server);
    }
  }
  // A NULL token reads as the same placeholder that `offline_account` sets.
  if (token_type == SQLITE_NULL) {
    account.token = std::string(1, '0'); // GCC 12 warns falsely at -O3 of = "0"
  } else if (token_type == SQLITE_TEXT) {
    account.token = row.column_text(3); // written in the clear by earlier versions
  } else {
    const auto blob = row.column_blob(3);
    const std::string_view sealed(reinterpret_cast<const char *>(blob.data()), blob.size());
    try {
      // The binding takes the kind as stored, not the parsed origin: an unknown kind parses as
      // offline and would give a different binding.
      account.token =
          protector.unprotect(sealed, account_binding(row.column_text(0), account.username,
                                                      account.uuid, account.server.value_or("")));
      if (sealed_unbound(sealed)) {
        unbound.push_back({account, std::string(sealed)});
      }
    } catch (const ProtectError &) {
      // The account stays in the list with an empty token and the flag set, so callers can tell an
      // unreadable token from a missing account.
      account.token.clear();
      account.token_unreadable = true;
    }
  }
  return account;
}

} // namespace

std::vector<StoredAccount> list_stored_accounts(Connection &db, const Protector &protector) {
  std::vector<StoredAccount> accounts;
  std::vector<Unbound> unbound;
  {
    // The inner scope ends the SELECT before the updates below write to the same table.
    Statement statement(db, list_sql);
    while (statement.step()) {
      if (auto account = read_row(statement, protector, unbound)) {
        accounts.push_back(std::move(*account));
      }
    }
  }
  for (const Unbound &old : unbound) {
    // Only while the row still holds what was read; a failure leaves the
    // old form, which still opens.
    try {
      const std::string server = old.account.server.value_or("");
      const std::string kind(origin_text(old.account.origin));
      const std::string sealed = protector.protect(
          old.account.token, account_binding(kind, old.account.username, old.account.uuid, server));
      Statement update(db, reseal_sql);
      // Both tokens are bound as BLOBs: SQLite never finds a TEXT value equal to a BLOB, so a text
      // `?5` would match no row.
      update.bind_blob(1, sealed.data(), sealed.size())
          .bind(2, kind)
          .bind(3, old.account.username)
          .bind(4, server)
          .bind_blob(5, old.sealed.data(), old.sealed.size());
      update.run();
    } catch (const std::exception &) {
      // Left in the old form, which still opens; the next read tries again.
    }
  }
  return accounts;
}

// User names match without regard to ASCII case, and servers without trailing slashes: "host/"
// finds "host". Without a server only accounts that have none match. Among several matches the
// most recently saved wins.
std::optional<StoredAccount> find_stored_account(Connection &db, const Protector &protector,
                                                 std::string_view username,
                                                 std::optional<std::string_view> server) {
  const bool want_server = server.has_value();
  const std::string_view wanted = want_server ? trim_trailing_slashes(*server) : std::string_view();
  for (auto &account : list_stored_accounts(db, protector)) {
    if (!core::iequals_ascii(account.username, username)) {
      continue;
    }
    const bool server_matches =
        want_server ? account.server && trim_trailing_slashes(*account.server) == wanted
                    : !account.server;
    if (server_matches) {
      return std::move(account);
    }
  }
  return std::nullopt;
}

void save_account(Connection &db, const Protector &protector, const StoredAccount &account) {
  with_context("saving the account", [&] {
    const std::string_view server =
        account.server ? std::string_view(*account.server) : std::string_view("");
    // The binding must be made of the same four values that are written to the row below; if one
    // differed, `read_row` could not open the token.
    const std::string sealed =
        protector.protect(account.token, account_binding(origin_text(account.origin),
                                                         account.username, account.uuid, server));
    Statement statement(db, save_sql);
    statement.bind(1, origin_text(account.origin))
        .bind(2, account.username)
        .bind(3, account.uuid)
        .bind_blob(4, sealed.data(), sealed.size())
        .bind(5, account.expires_at)
        .bind(6, account.server ? std::string_view(*account.server) : std::string_view(""));
    statement.run();
  });
}

// Opens no transaction of its own; `delete_account` wraps it in one so that sessions and accounts
// go together.
void delete_account_rows(Connection &db, std::string_view username,
                         std::optional<std::string_view> server,
                         std::string_view minecraft_services_base) {
  const std::string_view given = server.value_or("");
  if (server && *server == minecraft_services_base) {
    // Sessions go first, because their DELETE finds the uuids through the account rows that the
    // second statement removes.
    Statement sessions(db, delete_sessions_sql);
    sessions.bind(1, username).bind(2, minecraft_services_base);
    sessions.run();
  }
  // The kind is not compared, so a live and a cached row of the same name and server are both
  // removed.
  Statement accounts(db, delete_sql);
  accounts.bind(1, username).bind(2, trim_trailing_slashes(given));
  accounts.run();
}

void delete_account(Connection &db, std::string_view username,
                    std::optional<std::string_view> server,
                    std::string_view minecraft_services_base) {
  store::Transaction transaction(db);
  delete_account_rows(db, username, server, minecraft_services_base);
  transaction.commit();
}

StoredAccount offline_account(std::string_view name) {
  StoredAccount account;
  account.username = std::string(name);
  account.uuid = offline_uuid(name);
  account.token = std::string(1, '0'); // GCC 12 warns falsely at -O3 of = "0"
  account.origin = AccountOrigin::offline;
  return account;
}

// Kind is part of the row's key, so saving this copy does not overwrite the row of the original
// origin.
StoredAccount cached_account(const StoredAccount &account) {
  StoredAccount copy = account;
  copy.origin = AccountOrigin::cached;
  return copy;
}

// A name-based UUID: the MD5 of the prefix and the name, with the version and variant bits set.
// The name is hashed as given, so "Steve" and "steve" get different UUIDs.
std::string offline_uuid(std::string_view name) {
  core::Hasher md5(core::DigestKind::md5);
  md5.update("OfflinePlayer:");
  md5.update(name);
  std::string digest = md5.digest();
  // The high half of byte 6 becomes version 3 (0xab turns into 0x3b), and the top two bits of byte
  // 8 become the variant 10 (0xff turns into 0xbf).
  digest[6] = static_cast<char>((static_cast<unsigned char>(digest[6]) & 0x0f) | 0x30);
  digest[8] = static_cast<char>((static_cast<unsigned char>(digest[8]) & 0x3f) | 0x80);
  const std::string hex = core::to_hex(digest);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// Returns the message to show, or nothing when the name is valid. Length is checked first, so "a!"
// gets the length message, not the one about characters.
std::optional<std::string> check_player_name(std::string_view name) {
  const std::size_t length = core::utf8_length(name);
  if (length < 3 || length > 16) {
    return std::string(name_length_text);
  }
  for (const char c : name) {
    const bool allowed =
        c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!allowed) {
      return std::string(name_characters_text);
    }
  }
  return std::nullopt;
}

std::int64_t unix_now_secs(const core::Clock &clock) { return clock.unix_seconds(); }

std::int64_t unix_now_secs() { return unix_now_secs(core::system_clock()); }

void cache_yggdrasil_metadata(Connection &db, std::string_view server, std::string_view body) {
  with_context("caching yggdrasil metadata", [&] {
    Statement statement(db, cache_metadata_sql);
    statement.bind(1, trim_trailing_slashes(server)).bind_blob(2, body.data(), body.size());
    statement.run();
  });
}

// The stored `fetched_at` is not consulted, so a body is returned however old it is; nothing comes
// back only when the server has no entry.
std::optional<std::string> read_cached_yggdrasil_metadata(Connection &db, std::string_view server) {
  return with_context("reading cached yggdrasil metadata", [&]() -> std::optional<std::string> {
    Statement statement(db, read_metadata_sql);
    statement.bind(1, trim_trailing_slashes(server));
    if (!statement.step()) {
      return std::nullopt;
    }
    // The engine writes BLOBs; a TEXT body of an older writer reads the same.
    if (statement.column_type(0) == SQLITE_TEXT) {
      return statement.column_text(0);
    }
    const auto blob = statement.column_blob(0);
    return std::string(reinterpret_cast<const char *>(blob.data()), blob.size());
  });
}

} // namespace tolva::auth
