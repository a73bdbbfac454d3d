/*
 * Trades a Microsoft access token for a Minecraft account in four requests, where each answer
 * feeds a later one: Xbox user token, XSTS token, Minecraft token, profile. The requests are built
 * by `microsoft_request` and sent through `map_microsoft_http_error`, which hands back parsed JSON
 * or throws, so the chain itself reads only 2xx answers. The small readers throw on a missing or
 * empty member, so a half-filled account is not returned. Nothing is stored here; saving the
 * account is left to the caller.
 */
#include "microsoft/chain.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "net/url.hpp"

#include <fmt/format.h>

#include <memory>

namespace tolva::microsoft {

namespace {

// Strips the end slash so that a path starting with "/" can be joined on without doubling it.
std::string trim_slash(std::string_view text) {
  return std::string(core::trim_ascii_end_view(text, "/"));
}

// Plain ASCII ranges, so the locale plays no part and a byte outside ASCII answers false.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string url_host(std::string_view url) {
  const std::optional<net::UrlParts> parts = net::try_read_url(url);
  return parts ? parts->host : std::string();
}

// Follows `user_authenticate_url`, so a configuration that moves the address moves the scope with
// it. An address that does not parse leaves the host part empty instead of failing.
std::string MicrosoftSettings::live_scope() const {
  return "service::" + url_host(user_authenticate_url) + "::MBI_SSL";
}

MicrosoftSettings default_microsoft_settings() {
  MicrosoftSettings s;
  s.identity_base = trim_slash(core::setting("microsoft_identity_base"));
  s.live_login_base = trim_slash(core::setting("microsoft_live_login_base"));
  // This address and the XSTS one are completed here and used as they stand; the `_base` members
  // get their paths where a request is built.
  s.user_authenticate_url = trim_slash(core::setting("xbox_user_auth_base")) + "/user/authenticate";
  s.xsts_authorize_url = trim_slash(core::setting("xsts_auth_base")) + "/xsts/authorize";
  s.minecraft_services_base = trim_slash(core::setting("minecraft_services_base"));
  // Sent as a value in a request body, not joined with a path, so an end slash is kept.
  s.xbox_relying_party = core::setting("xbox_relying_party");
  s.xbox_website_domain = core::setting("xbox_website_domain");
  s.minecraft_website_domain = core::setting("minecraft_website_domain");
  s.device_client_id = core::setting("microsoft_device_client_id");
  s.webview_client_id = core::setting("microsoft_webview_client_id");
  s.request_timeout = core::timeout("microsoft_request", std::chrono::milliseconds(30000));
  // The cast drops fractions of a second: 1500 ms becomes 1 s, and 999 ms becomes 0 s, which means
  // no floor.
  s.min_poll_interval = std::chrono::duration_cast<std::chrono::seconds>(
      core::timeout("microsoft_device_poll_floor", std::chrono::seconds(5)));
  return s;
}

net::HttpRequest microsoft_request(const MicrosoftSettings &settings, std::string method,
                                   std::string url) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.total_timeout = settings.request_timeout;
  // A redirect comes back as its 3xx status and ends as a failure of the step, so the secret is
  // not sent on to another address.
  request.follow_redirects = false;
  request.carries_secret = true;
  request.headers.emplace_back("User-Agent", "");
  return request;
}

// Encodes byte by byte, so a UTF-8 letter of two bytes becomes two escapes. The value "a b&c"
// comes out as "a+b%26c".
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto encode = [](std::string &out, std::string_view text) {
    // The byte must be unsigned: a signed one from 0x80 up would give a negative index into `hex`.
    for (const unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto &[key, value] : pairs) {
    // Empty means this is the first pair. Each pair adds at least '=', so even an empty key and
    // value leave `out` non-empty for the next test.
    if (!out.empty()) {
      out += '&';
    }
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

Failure xerr_message(std::uint64_t code, std::string_view domain) {
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller codes.
  // What remains is an offset from 0 to 9: 2148916233 gives 4, the missing profile.
  if (code < 2148916229ULL || code - 2148916229ULL > 9) {
    return failures::ms_xbox_restricted(domain);
  }
  switch (code - 2148916229ULL) {
  case 0:
  case 9:
    return failures::ms_xbox_family();
  case 4:
    return failures::ms_xbox_no_profile(domain);
  case 6:
    return failures::ms_xbox_region();
  case 7:
    return failures::ms_xbox_age();
  // Offsets 1, 2, 3, 5 and 8 get the same general message as codes outside the range.
  default:
    return failures::ms_xbox_restricted(domain);
  }
}

// The order of the checks decides the message. Status 429 and the profile's 404 are settled before
// the body is parsed, so they hold whatever the body says; then a numeric `XErr` wins over
// `error`, and the bare status comes last.
Json map_microsoft_http_error(const net::HttpClient &client, const net::HttpRequest &request,
                              std::string_view step, const MicrosoftSettings &settings) {
  net::HttpClient::Response response;
  try {
    response = client.send(request);
  } catch (const net::TransportError &) {
    throw failures::ms_step_network(step);
  } catch (const net::InsecureAddress &) {
    throw failures::ms_step_network(step);
  }
  if (response.head.status >= 200 && response.head.status <= 299) {
    Json parsed = json::parse_or_discarded(response.body);
    // An empty or non-JSON body fails even with a 2xx status. A JSON null passes here and is
    // turned down by the readers that look for members.
    if (parsed.is_discarded()) {
      throw failures::ms_step_invalid_response(step);
    }
    return parsed;
  }
  if (response.head.status == 429) {
    throw failures::ms_step_rate_limited(step);
  }
  // Matches the step text that `xbox_minecraft_login` passes for its last request. Changing the
  // label in one place only would turn "no profile" into a plain rejection.
  if (response.head.status == 404 && step == "Minecraft profile") {
    throw failures::ms_no_java_profile(settings.minecraft_website_domain);
  }
  Json body = json::parse_or_discarded(response.body);
  // An unreadable error body is not a failure of its own: as null it skips the object checks and
  // the status is reported.
  if (body.is_discarded()) {
    body = nullptr;
  }
  if (body.is_object()) {
    const auto xerr = body.find("XErr");
    if (xerr != body.end() && xerr->is_number_unsigned()) {
      throw xerr_message(xerr->get<std::uint64_t>(), settings.xbox_website_domain);
    }
    const auto error = body.find("error");
    if (error != body.end() && error->is_string() && error->get<std::string>() == "invalid_grant") {
      throw failures::ms_session_expired();
    }
  }
  throw failures::ms_step_rejected(step, response.head.status);
}

std::string xbox_user_hash(const Json &answer) {
  static const Json::json_pointer pointer("/DisplayClaims/xui/0/uhs");
  // `at` throws the JSON library's own error on a missing path, so `contains` goes first and a
  // missing entry ends in the failure below.
  if (answer.is_object() && answer.contains(pointer)) {
    const Json &value = answer.at(pointer);
    if (value.is_string() && !value.get_ref<const std::string &>().empty()) {
      return value.get<std::string>();
    }
  }
  throw failures::ms_xbox_identity_missing();
}

// A number, a null or an empty text counts as missing, just like an absent key.
std::string required_json_text(const Json &answer, std::string_view key) {
  if (answer.is_object()) {
    const auto found = answer.find(key);
    if (found != answer.end() && found->is_string() &&
        !found->get_ref<const std::string &>().empty()) {
      return found->get<std::string>();
    }
  }
  throw failures::ms_response_incomplete();
}

auth::StoredAccount xbox_minecraft_login(const net::HttpClient &client,
                                         std::string_view microsoft_access_token,
                                         const MicrosoftSettings &settings,
                                         const core::Clock &clock) {
  const std::string site_name = url_host(settings.user_authenticate_url);
  auto user_request = microsoft_request(settings, "POST", settings.user_authenticate_url);
  user_request.content_type = "application/json";
  user_request.headers.emplace_back("x-xbl-contract-version", "1");
  user_request.body = Json{
      {"Properties", Json{{"AuthMethod", "RPS"},
                          {"RpsTicket", "d=" + std::string(microsoft_access_token)},
                          {"SiteName", site_name}}},
      {"RelyingParty", settings.xbox_relying_party},
      {"TokenType",
       "JWT"}}.dump();
  const Json user = map_microsoft_http_error(client, user_request, "Xbox sign-in", settings);
  const std::string user_token = required_json_text(user, "Token");

  auto xsts_request = microsoft_request(settings, "POST", settings.xsts_authorize_url);
  xsts_request.content_type = "application/json";
  xsts_request.headers.emplace_back("x-xbl-contract-version", "1");
  xsts_request.body = Json{
      {"Properties", Json{{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({user_token})}}},
      {"RelyingParty", "rp://" + url_host(settings.minecraft_services_base) + "/"},
      {"TokenType",
       "JWT"}}.dump();
  const Json xsts = map_microsoft_http_error(client, xsts_request, "Xbox authorization", settings);
  const std::string user_hash = xbox_user_hash(user);
  const std::string xsts_hash = xbox_user_hash(xsts);
  // The next token pairs the user hash with the XSTS token, so both answers must name the same
  // user. A mismatch stops the chain before anything is sent to the Minecraft services.
  if (user_hash != xsts_hash) {
    throw failures::ms_xbox_identity_changed();
  }

  // Hash "abc" and token "T" give "XBL3.0 x=abc;T".
  const std::string xtoken =
      fmt::format("XBL3.0 x={};{}", xsts_hash, required_json_text(xsts, "Token"));
  auto login_request =
      microsoft_request(settings, "POST", settings.minecraft_services_base + "/launcher/login");
  login_request.content_type = "application/json";
  login_request.body = Json{{"platform", "PC_LAUNCHER"}, {"xtoken", xtoken}}.dump();
  const Json login = map_microsoft_http_error(client, login_request, "Minecraft sign-in", settings);
  const std::string minecraft_token = required_json_text(login, "access_token");

  auto profile_request =
      microsoft_request(settings, "GET", settings.minecraft_services_base + "/minecraft/profile");
  profile_request.headers.emplace_back("Authorization", "Bearer " + minecraft_token);
  const Json profile =
      map_microsoft_http_error(client, profile_request, "Minecraft profile", settings);

  const auto id = profile.is_object() ? profile.find("id") : profile.end();
  if (!profile.is_object() || id == profile.end() || !id->is_string() ||
      id->get_ref<const std::string &>().empty()) {
    throw failures::ms_response_incomplete();
  }
  const std::string uuid = id->get<std::string>();
  // Takes the 32-digit form without dashes; the 36-character form with dashes is refused. The
  // letters keep the case they came in.
  if (uuid.size() != 32 || !std::all_of(uuid.begin(), uuid.end(), is_hex)) {
    throw failures::ms_profile_identity_invalid();
  }
  const std::string name = required_json_text(profile, "name");

  // `login` is known to be an object here, since reading `access_token` from it would have thrown
  // otherwise. A missing, textual or fractional value leaves `expires_in` at 0, which is refused
  // below.
  const auto expires = login.find("expires_in");
  std::int64_t expires_in = 0;
  if (expires != login.end() && expires->is_number_unsigned()) {
    const auto value = expires->get<std::uint64_t>();
    // Compared while still unsigned, so a huge value cannot overflow the cast: 86400 is kept,
    // 172801 becomes 0 and is refused.
    expires_in = value > 172800 ? 0 : static_cast<std::int64_t>(value);
  } else if (expires != login.end() && expires->is_number_integer()) {
    expires_in = 0; // negative
  }
  if (expires_in < 1 || expires_in > 172800) {
    throw failures::ms_session_expiry_invalid();
  }

  auth::StoredAccount account;
  // `expires_in` is between 1 and 172800 seconds here, so the expiry lies at most two days after
  // this clock reading.
  account.expires_at = auth::unix_now_secs(clock) + expires_in;
  account.username = name;
  account.uuid = uuid;
  account.token = minecraft_token;
  account.server = settings.minecraft_services_base;
  account.origin = auth::AccountOrigin::live;
  return account;
}

} // namespace tolva::microsoft
