/*
 * Seals a profile's credentials as JSON and keeps the blob in `microsoft_sessions` under the
 * profile's UUID. Saving, updating and opening must agree on `session_binding`, so changing its
 * format would make stored rows unreadable. Fetching the blob and opening it are separate steps,
 * which lets a caller give up the database lock before unsealing.
 */
#include "microsoft/credentials.hpp"

#include "core/record.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <cstdlib>

namespace tolva::microsoft {

const json::Record<Credentials> &json_record(json::Tag<Credentials>) {
  static const json::Record<Credentials> record{
      "Credentials", json::required("access_token", &Credentials::access_token),
      json::required("refresh_token", &Credentials::refresh_token),
      json::required("client_id", &Credentials::client_id)};
  return record;
}

// An answer without a refresh token still reads; whether that is acceptable is left to the caller.
const json::Record<OAuthToken> &json_record(json::Tag<OAuthToken>) {
  static const json::Record<OAuthToken> record{
      "OAuthToken", json::required("access_token", &OAuthToken::access_token),
      json::optional("refresh_token", &OAuthToken::refresh_token)};
  return record;
}

std::string write_credentials(const Credentials &credentials) { return json::write(credentials); }

Credentials read_credentials(std::string_view text) { return json::read<Credentials>(text); }

OAuthToken read_oauth_token(const Json &answer) { return json::from_json<OAuthToken>(answer); }

std::string microsoft_client_id(std::string_view built_in) {
  const char *value = std::getenv("TOLVA_MICROSOFT_CLIENT_ID");
  if (value && core::is_valid_utf8(value)) {
    return value;
  }
  return std::string(built_in);
}

namespace {

// A session's sealed credentials open only in the row of its own uuid.
std::string session_binding(std::string_view uuid) {
  // A 32-character uuid gives "microsoft-session;32:" followed by the uuid. The text must match
  // exactly on opening, letter case included.
  return fmt::format("microsoft-session;{}:{}", uuid.size(), uuid);
}

} // namespace

void save_microsoft_session(store::Connection &db, const auth::Protector &protector,
                            const auth::StoredAccount &account, const Credentials &credentials,
                            std::string_view minecraft_services_base) {
  // Sealed before the transaction begins, so a failing protector throws before a row is touched.
  const std::string sealed =
      protector.protect(write_credentials(credentials), session_binding(account.uuid));
  store::Transaction transaction(db);
  // Limited to the Minecraft services base: rows with the same uuid on another server stay.
  store::Statement remove(db, "DELETE FROM accounts WHERE uuid=?1 AND server=?2");
  remove.bind(1, account.uuid).bind(2, minecraft_services_base);
  remove.step();
  auth::StoredAccount row = account;
  // The token belongs in the sealed credentials, so only this copy loses it; the caller's account
  // keeps its own.
  row.token.clear();
  auth::save_account(db, protector, row);
  // A repeated sign-in replaces the whole blob, so the earlier refresh token and client identifier
  // go together.
  store::Statement upsert(db, "INSERT INTO microsoft_sessions(uuid,credentials) VALUES(?1,?2) "
                              "ON CONFLICT(uuid) DO UPDATE SET credentials=excluded.credentials");
  upsert.bind(1, account.uuid).bind_blob(2, sealed.data(), sealed.size());
  upsert.step();
  transaction.commit();
}

std::string read_sealed_credentials(store::Connection &db, std::string_view uuid) {
  store::Statement query(db, "SELECT credentials FROM microsoft_sessions WHERE uuid=?1");
  query.bind(1, uuid);
  if (!query.step()) {
    throw failures::ms_session_missing();
  }
  const auto bytes = query.column_blob(0);
  // Copied out because SQLite's column memory does not outlive the statement.
  return std::string(bytes.begin(), bytes.end());
}

Credentials open_credentials(const auth::Protector &protector, std::string_view sealed,
                             std::string_view uuid) {
  return read_credentials(protector.unprotect(sealed, session_binding(uuid)));
}

Credentials read_microsoft_credentials(store::Connection &db, const auth::Protector &protector,
                                       std::string_view uuid) {
  return open_credentials(protector, read_sealed_credentials(db, uuid), uuid);
}

void update_microsoft_credentials(store::Connection &db, const auth::Protector &protector,
                                  std::string_view uuid, const Credentials &credentials) {
  const std::string sealed =
      protector.protect(write_credentials(credentials), session_binding(uuid));
  // A plain UPDATE, not an upsert: if the session was deleted meanwhile, no row changes and the
  // call fails instead of bringing it back.
  store::Statement update(db, "UPDATE microsoft_sessions SET credentials=?1 WHERE uuid=?2");
  update.bind_blob(1, sealed.data(), sealed.size()).bind(2, uuid);
  update.step();
  if (db.changes() != 1) {
    throw failures::ms_account_removed();
  }
}

std::int64_t count_microsoft_sessions(store::Connection &db, std::string_view uuid) {
  store::Statement query(db, "SELECT count(*) FROM microsoft_sessions WHERE uuid=?1");
  query.bind(1, uuid);
  // `count(*)` yields a row even when nothing matches, so the result of the step needs no check.
  // The answer is 0 or 1, as uuid is unique.
  query.step();
  return query.column_int64(0);
}

} // namespace tolva::microsoft
