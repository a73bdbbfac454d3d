/*
 * Signs in with a code that the user enters on a web page. `microsoft_sign_in_start` obtains the
 * code and leaves a flow in `Pending`; the caller then repeats `microsoft_sign_in_poll`, which
 * sends at most one token request per call and, once approved, runs the Xbox and Minecraft chain
 * and saves the session. The flow is guarded by `pending.mutex`. The generation number is what
 * tells work already under way that a cancel or a newer start has overtaken it.
 */
#include "microsoft/device_code.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "failure_catalogue.hpp"
#include "microsoft/credentials.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <memory>

namespace tolva::microsoft {

namespace {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  // Stays 5 when the answer leaves the interval out; the other members are required.
  std::uint64_t interval = 5;
};

const json::Record<DeviceCode> &json_record(json::Tag<DeviceCode>) {
  static const json::Record<DeviceCode> record{
      "DeviceCode",
      json::required("device_code", &DeviceCode::device_code),
      json::required("user_code", &DeviceCode::user_code),
      json::required("verification_uri", &DeviceCode::verification_uri),
      json::required("expires_in", &DeviceCode::expires_in),
      json::defaulted("interval", &DeviceCode::interval)};
  return record;
}

const auto log = core::logger("microsoft");

// The scheme must be https and the host the identity platform's login host,
// the main web domain or its www name; port and path do not matter.
void check_verification_url(const MicrosoftSettings &settings, const std::string &url) {
  const net::UrlParts parts = net::read_url(url);
  const std::string &host = parts.host;
  const std::string web = core::setting("microsoft_website_domain");
  // The empty test matters because `url_host` answers "" for an identity base that does not parse,
  // which an empty host would equal. Hosts are compared whole, so a name that merely ends in the
  // domain does not pass.
  const bool host_ok = !host.empty() && (host == url_host(settings.identity_base) || host == web ||
                                         host == "www." + web);
  if (parts.scheme != "https" || !host_ok) {
    throw failures::ms_verification_url_unexpected();
  }
}

// `account` stays null for each status but "complete".
Json poll_result(std::string_view status, Json account = nullptr) {
  return Json{{"status", status}, {"account", std::move(account)}};
}

} // namespace

void cancel_microsoft_sign_in(Pending &pending) {
  // Moved on before the mutex is taken here, because a poll holds that mutex throughout its
  // requests. Such a poll sees the new number after the chain and gives up instead of saving the
  // account.
  next_generation(pending);
  std::lock_guard lock(pending.mutex);
  pending.device_code_flow.reset();
}

Json microsoft_sign_in_start(const MicrosoftContext &context, Pending &pending) {
  const std::uint64_t generation = next_generation(pending);
  {
    std::lock_guard lock(pending.mutex);
    // The earlier flow goes before the request is sent, so a start that fails leaves no old code
    // to poll.
    pending.device_code_flow.reset();
  }
  const MicrosoftSettings &settings = context.settings;
  const std::string client_id = microsoft_client_id(settings.device_client_id);
  auto request = microsoft_request(settings, "POST", settings.consumers_base() + "/devicecode");
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body({{"client_id", client_id}, {"scope", device_scope}});
  const Json answer =
      map_microsoft_http_error(*context.http, request, "Microsoft sign-in", settings);

  DeviceCode code;
  try {
    code = json::from_json<DeviceCode>(answer);
  } catch (...) {
    std::throw_with_nested(failures::ms_device_code_invalid());
  }
  // A lifetime of 1 to 3600 seconds is accepted, which also keeps the later conversion to signed
  // seconds in range.
  if (code.device_code.empty() || code.user_code.empty() || code.expires_in < 1 ||
      code.expires_in > 3600) {
    throw failures::ms_device_code_invalid();
  }
  check_verification_url(settings, code.verification_uri);
  // The floor is held to 0 to 60 because `std::clamp` needs its lower bound not above its upper
  // one. With a floor of 5, an answered interval of 2 becomes 5, 8 stays 8 and 100 becomes 60.
  const auto floor = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(settings.min_poll_interval.count(), 60)));
  const auto interval = std::chrono::seconds(std::clamp<std::uint64_t>(code.interval, floor, 60));

  std::lock_guard lock(pending.mutex);
  // The mutex was free during the request, so a cancel or another start may have come in between;
  // storing this flow then would revive or replace the wrong one.
  if (pending.generation.load() != generation) {
    throw Cancelled("Sign-in cancelled");
  }
  // Steady time, so changing the system clock neither extends nor ends the code. The first request
  // is due one interval from now.
  const auto now = context.clock->steady_now();
  pending.device_code_flow =
      DeviceCodeFlow{code.device_code, client_id, now + std::chrono::seconds(code.expires_in),
                     now + interval,   interval,  generation};
  // The device code itself is left out of the reply; it stays in the pending flow for the polls.
  return Json{{"user_code", code.user_code},
              {"verify_url", code.verification_uri},
              {"expires_in_sec", code.expires_in}};
}

Json microsoft_sign_in_poll(const MicrosoftContext &context, Pending &pending) {
  // Held for the whole call, network requests included, so two polls cannot send the same device
  // code at once. The later one waits and then sees what the first left.
  std::lock_guard lock(pending.mutex);
  auto &slot = pending.device_code_flow;
  if (!slot) {
    return poll_result("idle");
  }
  const auto now = context.clock->steady_now();
  // Tested before the pause, so an expired code is reported at once even when no request is due.
  // The flow is dropped, and the next poll answers "idle".
  if (now >= slot->expires_at) {
    slot.reset();
    return poll_result("expired");
  }
  if (now < slot->next_poll_at) {
    return poll_result("pending");
  }
  // Set before sending, so a request that fails on the network also costs a full interval. The
  // flow survives such a failure and can be polled again.
  slot->next_poll_at = now + slot->interval;

  const MicrosoftSettings &settings = context.settings;
  auto request = microsoft_request(settings, "POST", settings.consumers_base() + "/token");
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"client_id", slot->client_id},
                            {"device_code", slot->device_code}});
  net::HttpClient::Response response;
  try {
    // Sent directly, not through `map_microsoft_http_error`, because here an error status can
    // simply mean that the user has not finished yet.
    response = context.http->send(request);
  } catch (const net::TransportError &) {
    throw failures::ms_network();
  } catch (const net::InsecureAddress &) {
    throw failures::ms_network();
  }
  Json body;
  try {
    body = json::parse(response.body);
  } catch (...) {
    std::throw_with_nested(failures::ms_response_invalid());
  }
  if (response.head.status < 200 || response.head.status > 299) {
    // A missing or non-text `error` becomes an empty text, which matches none of the cases and
    // ends as a rejection.
    const auto error = body.is_object() ? body.find("error") : body.end();
    const std::string text = body.is_object() && error != body.end() && error->is_string()
                                 ? error->get<std::string>()
                                 : std::string();
    if (text == "authorization_pending") {
      return poll_result("pending");
    }
    if (text == "slow_down") {
      // The longer pause lasts for the rest of the flow: 5 s becomes 10 s, and a second
      // "slow_down" makes it 15 s.
      slot->interval += std::chrono::seconds(5);
      slot->next_poll_at = now + slot->interval;
      return poll_result("pending");
    }
    // The remaining errors are final, so the flow is dropped before the answer is chosen.
    slot.reset();
    if (text == "access_denied" || text == "authorization_declined") {
      return poll_result("denied");
    }
    if (text == "expired_token") {
      return poll_result("expired");
    }
    throw failures::ms_rejected();
  }
  OAuthToken token;
  try {
    token = read_oauth_token(body);
  } catch (...) {
    std::throw_with_nested(failures::ms_token_response_invalid());
  }
  // From here on the device code is spent, whatever happens.
  const std::string client_id = slot->client_id;
  const std::uint64_t generation = slot->generation;
  slot.reset();

  auth::StoredAccount account =
      xbox_minecraft_login(*context.http, token.access_token, settings, *context.clock);
  // The chain takes several requests, during which a cancel can arrive. Checking before the save
  // means the account is then not stored.
  if (pending.generation.load() != generation) {
    throw Cancelled("Sign-in cancelled");
  }
  // The stored credentials need a refresh token, so nothing is saved without one.
  if (!token.refresh_token) {
    throw failures::ms_no_offline_access();
  }
  const Credentials credentials{account.token, *token.refresh_token, client_id};
  {
    // Taken only for the save, not during the requests. `pending.mutex` is still held here, so
    // code that needs both locks must take them in this order to avoid a deadlock.
    auto db = context.store->lock_db();
    save_microsoft_session(*db, *context.protector, account, credentials,
                           settings.minecraft_services_base);
  }
  log->info("signed in a Microsoft account with a device code");
  return poll_result("complete", json::to_json(auth::account_summary(account)));
}

} // namespace tolva::microsoft
