// The maker account: at most one signed-in session with the maker's account
// service, kept in `tolva_session` with its bearer token sealed. The maker's
// other services read the token with `read_session_token` and call
// `clear_session_holding` with the token they sent when they are answered
// 401.
#pragma once

#include "auth/protect.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "net/http.hpp"
#include "store/store.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::maker_account {

struct SessionUser {
  std::string user_id;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

// The reply form: "user_id", "name", "email"; a missing name or e-mail is
// null.
const json::Record<SessionUser> &json_record(json::Tag<SessionUser>);

// What the maker-account code needs: the store, the protector of the token
// and the HTTP client.
struct TolvaContext {
  std::shared_ptr<const store::Store> store;
  const auth::Protector *protector = nullptr;
  const net::HttpClient *http = nullptr;
  std::chrono::milliseconds request_timeout{20000};
};

TolvaContext launcher_tolva_context(std::shared_ptr<const store::Store> store);

// TOLVA_AUTH_URL when set and valid UTF-8, exactly as set; else the build's
// account service address. Read anew at every use.
std::string auth_base_url();

// A request to the account service carrying the bearer token: refused before
// sending unless the address is https or loopback.
net::HttpRequest bearer_request(const TolvaContext &context, std::string method, std::string url,
                                std::string_view token);

std::optional<std::string> read_session_token(const TolvaContext &context);
std::optional<SessionUser> read_session_user(const TolvaContext &context);
void save_session(const TolvaContext &context, std::string_view token, const SessionUser &user);
void clear_session(const TolvaContext &context);
// Deletes the session only while it still holds `token`, so the late answer
// to an old token never signs out a newer sign-in. True when it deleted.
bool clear_session_holding(const TolvaContext &context, std::string_view token);

// Whom the token belongs to. None only for a 401 or a JSON null body; any
// other failure, an unreadable 2xx body included, is an error, so a captive
// portal page never signs the user out.
std::optional<SessionUser> fetch_session_user(const TolvaContext &context, std::string_view token);

// The commands: the signed-in user or null; sign out (clears the row when
// the database works, unless a newer sign-in replaced the session while the
// service was told). A 401 to the token asked about never ends a newer
// session.
Json tolva_account(const TolvaContext &context);
Json tolva_sign_out(const TolvaContext &context);

} // namespace tolva::maker_account
