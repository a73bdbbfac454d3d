// The Xbox Live and Minecraft token chain: a Microsoft OAuth access token
// turned into a Minecraft access token and profile, and the one send-and-read
// step every Microsoft, Xbox Live and Minecraft services request goes through.
// Every failure is one short message naming the step; causes are not kept,
// so no token or server text reaches a reply.
#pragma once

#include "auth/accounts.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::microsoft {

// Addresses, identifiers and limits of the Microsoft flows, from the build
// settings (a test configuration points them at loopback).
struct MicrosoftSettings {
  std::string identity_base;   // consumers tenant host; "/consumers/oauth2/v2.0" is added
  std::string live_login_base; // authorize, token and redirect pages
  std::string user_authenticate_url;
  std::string xsts_authorize_url;
  std::string minecraft_services_base; // no trailing '/'
  std::string xbox_relying_party;
  std::string xbox_website_domain;
  std::string minecraft_website_domain;
  std::string device_client_id;  // built-in; TOLVA_MICROSOFT_CLIENT_ID replaces it
  std::string webview_client_id; // built-in
  std::chrono::milliseconds request_timeout{30000};
  // The shortest pause between two device-code token requests; a test
  // configuration may lower it ("microsoft_device_poll_floor").
  std::chrono::seconds min_poll_interval{5};

  std::string consumers_base() const { return identity_base + "/consumers/oauth2/v2.0"; }
  std::string live_token_url() const { return live_login_base + "/oauth20_token.srf"; }
  // "service::{xbox user auth host}::MBI_SSL"
  std::string live_scope() const;
};

MicrosoftSettings default_microsoft_settings();

inline constexpr std::string_view device_scope = "XboxLive.SignIn XboxLive.offline_access";

// The host of an absolute URL ("" when it does not parse).
std::string url_host(std::string_view url);

// A request with the settings of the Microsoft client: the time limit, no
// redirects followed, no user agent; its body carries a secret.
net::HttpRequest microsoft_request(const MicrosoftSettings &settings, std::string method,
                                   std::string url);

// "a=b&c=d" with each key and value form-urlencoded (space as '+').
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// The failure a numeric XErr code names.
Failure xerr_message(std::uint64_t code, std::string_view xbox_website_domain);

// Sends `request` and answers the JSON of a 2xx reply; any other outcome
// fails with the message of `step`.
Json map_microsoft_http_error(const net::HttpClient &client, const net::HttpRequest &request,
                              std::string_view step, const MicrosoftSettings &settings);

// `/DisplayClaims/xui/0/uhs` when a non-empty string, else "Missing Xbox
// identity".
std::string xbox_user_hash(const Json &answer);
// The top-level member `key` when a non-empty string, else "Incomplete
// authentication response".
std::string required_json_text(const Json &answer, std::string_view key);

// The four exchanges; the result is a `live` account whose `token` is the
// Minecraft access token and whose server is the Minecraft services base.
auth::StoredAccount xbox_minecraft_login(const net::HttpClient &client,
                                         std::string_view microsoft_access_token,
                                         const MicrosoftSettings &settings,
                                         const core::Clock &clock);

} // namespace tolva::microsoft
