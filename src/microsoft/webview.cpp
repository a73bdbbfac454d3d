/*
 * Signs a Microsoft account in through a window of the application. The sign-in opens the
 * authorize page, then looks at the window's address at intervals until it reaches the redirect
 * page, and takes the code or the error from its query. The code is exchanged for tokens, the Xbox
 * and Minecraft login gives the account, and the session is stored. Each sign-in remembers the
 * generation it raised at its start and compares it at several points, so a cancel or a newer
 * sign-in makes it stop.
 */
#include "microsoft/webview.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "failure_catalogue.hpp"
#include "microsoft/credentials.hpp"
#include "microsoft/device_code.hpp"
#include "net/libcurl.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tolva::microsoft {

namespace {

const auto log = core::logger("microsoft");
constexpr std::string_view label = "signin";

// Pluses become spaces before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
// gives "a b+c". If libcurl returns null, the text comes back with only its pluses changed.
std::string percent_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  int length = 0;
  char *decoded = net::libcurl().easy_unescape(nullptr, spaced.c_str(),
                                               static_cast<int>(spaced.size()), &length);
  if (!decoded) {
    return spaced;
  }
  // Built from the reported length, since a decoded "%00" would otherwise cut the string short.
  // The buffer belongs to libcurl and is released with its own free.
  std::string out(decoded, static_cast<std::size_t>(length));
  net::libcurl().free(decoded);
  return out;
}

// The first value of `name` in the query of `url` (after '?', before '#').
std::optional<std::string> query_value(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      // A name without '=' counts as present but empty: for "?code&x=1", "code" gives an empty
      // string, not none.
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

} // namespace

std::string microsoft_redirect_url(const MicrosoftSettings &settings) {
  return settings.live_login_base + "/oauth20_desktop.srf";
}

std::string microsoft_authorize_url(const MicrosoftSettings &settings) {
  return settings.live_login_base + "/oauth20_authorize.srf?" +
         form_body({{"client_id", settings.webview_client_id},
                    {"response_type", "code"},
                    {"redirect_uri", microsoft_redirect_url(settings)},
                    {"scope", settings.live_scope()},
                    {"display", "touch"},
                    {"prompt", "select_account"}});
}

void microsoft_sign_in_cancel(Pending &pending, SignInWindows &windows) {
  cancel_microsoft_sign_in(pending);
  if (windows.exists(label)) {
    windows.close(label);
  }
}

Json microsoft_sign_in(const MicrosoftContext &context, Pending &pending, SignInWindows &windows,
                       const WebviewTiming &timing) {
  // Raised before the mutex is taken: a device-code poll can hold the mutex through its requests,
  // and the sign-in being replaced should learn of it without that wait.
  const std::uint64_t generation = next_generation(pending);
  {
    std::lock_guard lock(pending.mutex);
    pending.device_code_flow.reset();
  }
  if (windows.exists(label)) {
    windows.close(label);
  }
  const MicrosoftSettings &settings = context.settings;
  SignInWindowConfig config;
  config.url = microsoft_authorize_url(settings);
  config.stop_at = microsoft_redirect_url(settings);
  with_context("Could not open the Microsoft sign-in window", [&] { windows.create(config); });
  windows.request_attention(label);
  // Counted from after the window has opened, so a slow creation takes nothing from the player's
  // time.
  const auto deadline = context.clock->steady_now() + timing.time_limit;
  const auto current = [&] { return pending.generation.load() == generation; };
  if (!current()) {
    windows.close(label);
    return nullptr;
  }

  const std::string redirect = microsoft_redirect_url(settings);
  std::string code;
  for (;;) {
    if (context.clock->steady_now() >= deadline) {
      windows.close(label);
      throw failures::ms_sign_in_timed_out();
    }
    // The title itself is not used; its absence is the sign that this sign-in no longer has a
    // window.
    if (!windows.title(label)) {
      return nullptr; // the player closed the window
    }
    const std::optional<std::string> url = windows.current_url(label);
    if (url && url->starts_with(redirect)) {
      // The error is looked for first, so an address carrying both an error and a code counts as
      // declined.
      if (const auto error = query_value(*url, "error")) {
        windows.close(label);
        const auto description = query_value(*url, "error_description");
        throw failures::ms_sign_in_declined(description ? *description : *error);
      }
      if (auto found = query_value(*url, "code")) {
        windows.close(label);
        code = std::move(*found);
        break;
      }
    }
    timing.sleep(timing.poll_interval);
    if (!current()) {
      windows.close(label);
      return nullptr;
    }
  }
  // An address ending in "?code=" ends the loop with an empty code, which is refused here before
  // any request is sent.
  if (code.empty()) {
    throw failures::ms_empty_code();
  }
  // Once the code is taken, a takeover is reported by throwing Cancelled, no longer by returning
  // null.
  if (!current()) {
    throw Cancelled("Sign-in cancelled");
  }

  auto request = microsoft_request(settings, "POST", settings.live_token_url());
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body({{"client_id", settings.webview_client_id},
                            {"code", code},
                            {"grant_type", "authorization_code"},
                            {"redirect_uri", redirect},
                            {"scope", settings.live_scope()}});
  const Json answer =
      map_microsoft_http_error(*context.http, request, "Microsoft sign-in", settings);
  OAuthToken token;
  try {
    token = read_oauth_token(answer);
  } catch (...) {
    std::throw_with_nested(failures::ms_token_response_invalid());
  }
  auth::StoredAccount account =
      xbox_minecraft_login(*context.http, token.access_token, settings, *context.clock);
  // The requests above take time, so the generation is compared again; a sign-in cancelled during
  // them stores nothing.
  if (!current()) {
    throw Cancelled("Sign-in cancelled");
  }
  // Without a refresh token the session could not be renewed at launch, so the account is not
  // stored.
  if (!token.refresh_token) {
    throw failures::ms_no_offline_access();
  }
  // The access token kept is the Minecraft one, not Microsoft's. The client id goes with it
  // because the launch refresh picks its endpoint and scope by it.
  const Credentials credentials{account.token, *token.refresh_token, settings.webview_client_id};
  {
    auto db = context.store->lock_db();
    save_microsoft_session(*db, *context.protector, account, credentials,
                           settings.minecraft_services_base);
  }
  log->info("signed in a Microsoft account in the sign-in window");
  return json::to_json(auth::account_summary(account));
}

} // namespace tolva::microsoft
