/*
 * Runs the device sign-in against the account service. A start asks for a code pair, keeps the
 * device code in `PendingSignIn` and gives the caller the user code and page to show. Each poll
 * sends the kept code and turns the service's answer into a short status string; on approval it
 * looks up the token's user and saves the session before forgetting the code. The mutex guards
 * only the code, so a start or cancel can run while a poll waits for its response, and the poll
 * compares codes before clearing.
 */
#include "maker_account/device_sign_in.hpp"

#include "core/error.hpp"
#include "core/record.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <fstream>
#include <iterator>

namespace tolva::maker_account {

namespace {

// All five fields are required by the record below, so a response that lacks one fails the start
// before any code is stored.
struct StartedWire {
  std::string deviceCode;
  std::string userCode;
  std::string verifyUrl;
  std::uint64_t expiresInSec = 0;
  std::uint64_t intervalSec = 0;
};

// The token is optional because just the "approved" answer is expected to need one.
struct PollWire {
  std::string status;
  std::optional<std::string> token;
};

const json::Record<StartedWire> &json_record(json::Tag<StartedWire>) {
  static const json::Record<StartedWire> record{
      "StartedWire",
      json::required("deviceCode", &StartedWire::deviceCode),
      json::required("userCode", &StartedWire::userCode),
      json::required("verifyUrl", &StartedWire::verifyUrl),
      json::required("expiresInSec", &StartedWire::expiresInSec),
      json::required("intervalSec", &StartedWire::intervalSec)};
  return record;
}

const json::Record<PollWire> &json_record(json::Tag<PollWire>) {
  static const json::Record<PollWire> record{"PollWire",
                                             json::required("status", &PollWire::status),
                                             json::optional("token", &PollWire::token)};
  return record;
}

// Always yields some text after the number: a code without a known phrase, say 599, becomes "599
// <unknown status code>".
std::string status_text(long status) {
  const std::string_view reason = net::reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(reason.empty() ? std::string_view("<unknown status code>") : reason);
}

net::HttpRequest json_post(const TolvaContext &context, std::string url, std::string body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.content_type = "application/json";
  request.total_timeout = context.request_timeout;
  request.carries_secret = true; // the device code and the token it earns
  return request;
}

// Forgets the flow only when it is still the one that was polled, so a
// start that ran meanwhile keeps its code.
void clear_if_current(PendingSignIn &pending, const std::string &code) {
  std::lock_guard lock(pending.mutex);
  if (pending.device_code == code) {
    pending.device_code.reset();
  }
}

} // namespace

// Candidates are tried in order, environment before files. One that is missing, blank or not valid
// UTF-8 is passed over, not reported, and the text later goes into a JSON body.
std::optional<std::string> device_name(const core::EnvLookup &env,
                                       const std::vector<std::filesystem::path> &files) {
  for (const char *name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto value = env(name); value && core::is_valid_utf8(*value)) {
      if (std::string trimmed = core::trim(*value); !trimmed.empty()) {
        return trimmed;
      }
    }
  }
  for (const auto &path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      continue;
    }
    // Reads the whole file; the trim below also drops the newline that usually ends a hostname
    // file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (core::is_valid_utf8(text)) {
      if (std::string trimmed = core::trim(text); !trimmed.empty()) {
        return trimmed;
      }
    }
  }
  return std::nullopt;
}

Json tolva_sign_in_start(const TolvaContext &context, PendingSignIn &pending,
                         const std::optional<std::string> &device) {
  Json body{{"clientName", "Tolva Launcher"}};
  // A blank or absent name leaves `deviceName` out of the request instead of sending an empty
  // string.
  if (auto trimmed = core::trimmed_or_none(device)) {
    body["deviceName"] = *trimmed;
  }
  const auto request = json_post(context, auth_base_url() + "/device/start", body.dump());
  const net::HttpClient::Response response =
      with_context(failures::maker_sign_in_start(), [&] { return context.http->send(request); });
  if (response.head.status < 200 || response.head.status > 299) {
    throw failures::maker_sign_in_refused(status_text(response.head.status));
  }
  const StartedWire started =
      with_context("device start response", [&] { return json::read<StartedWire>(response.body); });
  {
    // Reached only after the response was accepted and parsed, so a failed start leaves an earlier
    // code as it was, while a successful one replaces it. The device code itself is not part of
    // the result returned to the caller.
    std::lock_guard lock(pending.mutex);
    pending.device_code = started.deviceCode;
  }
  return Json{{"user_code", started.userCode},
              {"verify_url", started.verifyUrl},
              {"expires_in_sec", started.expiresInSec},
              {"interval_sec", started.intervalSec}};
}

Json tolva_sign_in_poll(const TolvaContext &context, PendingSignIn &pending) {
  // A copy taken under the lock, so the request runs without it and the later clearing can tell
  // whether the code is still the same.
  std::string code;
  {
    std::lock_guard lock(pending.mutex);
    if (!pending.device_code) {
      return "idle";
    }
    code = *pending.device_code;
  }
  const auto request =
      json_post(context, auth_base_url() + "/device/token", Json{{"deviceCode", code}}.dump());
  const net::HttpClient::Response response =
      with_context(failures::maker_sign_in_poll(), [&] { return context.http->send(request); });
  // Must come before the range check, which would turn 429 into an error although it only asks the
  // caller to poll less often.
  if (response.head.status == 429) {
    return "slow_down";
  }
  if (response.head.status < 200 || response.head.status > 299) {
    throw failures::maker_auth_status(status_text(response.head.status));
  }
  const PollWire answer =
      with_context("device token response", [&] { return json::read<PollWire>(response.body); });
  if (answer.status == "approved") {
    if (!answer.token) {
      return "pending";
    }
    // The token is tried out before it is saved. If the lookup or the save throws, the code has
    // not been cleared and a later poll can ask again.
    const auto user = fetch_session_user(context, *answer.token);
    if (!user) {
      throw failures::maker_token_rejected();
    }
    save_session(context, *answer.token, *user);
    clear_if_current(pending, code);
    return "approved";
  }
  // Both outcomes are final, so the code is dropped and the next poll answers "idle" unless a new
  // start ran.
  if (answer.status == "denied" || answer.status == "expired") {
    clear_if_current(pending, code);
    return answer.status;
  }
  if (answer.status == "slow_down") {
    return "slow_down";
  }
  // Any status not handled above counts as pending, so the caller keeps polling.
  return "pending";
}

void tolva_sign_in_cancel(PendingSignIn &pending) {
  std::lock_guard lock(pending.mutex);
  pending.device_code.reset();
}

} // namespace tolva::maker_account
