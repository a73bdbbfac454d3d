// The exchanges with an authentication server of the kind yggdrasil: the
// password sign-in (authenticate), the token check (validate) and the
// server's metadata document.
#pragma once

#include "auth/accounts.hpp"
#include "auth/context.hpp"
#include "core/record.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::auth {

// Lifetime written as the expiry of a signed-in session: 15 days.
inline constexpr std::int64_t signed_in_lifetime_secs = 1296000;

// A text of exactly 32 bytes without '-' in the 8-4-4-4-12 form; any other
// text unchanged.
std::string hyphenate_uuid(std::string_view text);

// The 2xx answer of authenticate.
struct AuthProfile {
  std::string id;
  std::string name;
};
struct AuthenticateAnswer {
  std::string access_token;
  std::optional<AuthProfile> selected_profile;
};
const json::Record<AuthProfile> &json_record(json::Tag<AuthProfile>);
const json::Record<AuthenticateAnswer> &json_record(json::Tag<AuthenticateAnswer>);

// Reads the answer strictly: `accessToken` required, `selectedProfile`
// absent or null is none, repeated keys fail, the array form is accepted.
AuthenticateAnswer read_authenticate_answer(std::string_view body);

// The compact request body {"username","password","agent":{"name","version"}}.
std::string authenticate_request_body(std::string_view username, std::string_view password);

// POSTs the password to "{base}/authserver/authenticate", saves the account
// of the selected profile (origin yggdrasil, expiring 15 days from now,
// server = base) and returns it. No answer: "reaching {url}". `before_saving`
// runs once the server accepted, before the account is saved: a failure
// there leaves no account behind. A refusal's text never carries the
// password nor `stored_token` (the account's token held so far), which a
// server may echo.
StoredAccount authenticate_account(const AuthContext &context, std::string_view server,
                                   std::string_view username, std::string_view password,
                                   const std::function<void()> &before_saving = {},
                                   std::string_view stored_token = {});

enum class TokenCheck { valid, rejected, no_answer };

// POSTs the token to "{base}/authserver/validate" within the validate time
// limit: 2xx is valid, another status rejected, no answer (logged at debug
// level) no_answer. A token that may not be sent to this address counts as
// rejected, so a new sign-in is asked for.
TokenCheck check_token(const AuthContext &context, std::string_view base, std::string_view token);

// GETs the metadata document at the base within the metadata time limit.
// Only a 2xx answer counts; anything else is none.
std::optional<std::string> fetch_metadata(const AuthContext &context, std::string_view base);

} // namespace tolva::auth
