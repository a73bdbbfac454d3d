// The sealed Microsoft sign-in material of a profile (`microsoft_sessions`,
// one row per profile UUID), the answer of every Microsoft OAuth token
// endpoint, and the client identifiers.
#pragma once

#include "auth/accounts.hpp"
#include "auth/protect.hpp"
#include "core/json.hpp"
#include "store/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::microsoft {

struct Credentials {
  std::string access_token; // the Minecraft access token, not a Microsoft one
  std::string refresh_token;
  std::string client_id; // the client the refresh token was issued to
};

struct OAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// {"access_token":..,"refresh_token":..,"client_id":..}, compact.
std::string write_credentials(const Credentials &credentials);
// The record reader's rules: all three keys required, extra keys skipped,
// the array form of three texts accepted.
Credentials read_credentials(std::string_view text);
// Reader errors carry the record reader's own message.
OAuthToken read_oauth_token(const Json &answer);

// TOLVA_MICROSOFT_CLIENT_ID when set and valid UTF-8 (unchanged, even
// empty), else `built_in`.
std::string microsoft_client_id(std::string_view built_in);

// In one transaction: the profile's Microsoft rows of `accounts` replaced by
// the account (its token left empty), and its sealed credentials upserted.
// The caller holds the database lock.
void save_microsoft_session(store::Connection &db, const auth::Protector &protector,
                            const auth::StoredAccount &account, const Credentials &credentials,
                            std::string_view minecraft_services_base);

// The sealed blob of a profile; "Microsoft session missing; sign in again"
// without a row. Needs the database lock.
std::string read_sealed_credentials(store::Connection &db, std::string_view uuid);
// Unseals and parses the blob; needs no lock.
// Opens the credentials sealed for the session of `uuid`.
Credentials open_credentials(const auth::Protector &protector, std::string_view sealed,
                             std::string_view uuid);
Credentials read_microsoft_credentials(store::Connection &db, const auth::Protector &protector,
                                       std::string_view uuid);
// "Microsoft account removed; sign in again" unless exactly one row changed.
void update_microsoft_credentials(store::Connection &db, const auth::Protector &protector,
                                  std::string_view uuid, const Credentials &credentials);
std::int64_t count_microsoft_sessions(store::Connection &db, std::string_view uuid);

} // namespace tolva::microsoft
