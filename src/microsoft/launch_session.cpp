/*
 * Turns a stored Microsoft account into a session the game can launch with. The account row and
 * its sealed credentials are read first, and a Minecraft token with enough time left is returned
 * without any request. Otherwise the refresh token is traded for a new Microsoft token, which goes
 * through the Xbox and Minecraft login to give a fresh account. One process-wide lock covers the
 * whole resolution, while the database lock is taken in short scopes that end before the next
 * request.
 */
#include "microsoft/launch_session.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "failure_catalogue.hpp"
#include "microsoft/credentials.hpp"

namespace tolva::microsoft {

namespace {

const auto log = core::logger("microsoft");

} // namespace

std::mutex &microsoft_refresh_lock() {
  static std::mutex lock;
  return lock;
}

auth::LaunchSession resolve_microsoft_session(const MicrosoftContext &context,
                                              std::string_view player_name) {
  // Held through the requests too, so a second launch of the same account waits and then reads the
  // row the first one saved, instead of sending a refresh token already replaced.
  std::lock_guard refresh_lock(microsoft_refresh_lock());
  const MicrosoftSettings &settings = context.settings;
  auth::StoredAccount stored;
  std::string sealed;
  {
    auto db = context.store->lock_db();
    auto found = auth::find_stored_account(*db, *context.protector, player_name,
                                           std::string_view(settings.minecraft_services_base));
    if (!found) {
      throw failures::ms_account_removed();
    }
    stored = std::move(*found);
    sealed = read_sealed_credentials(*db, stored.uuid);
  }
  Credentials credentials = open_credentials(*context.protector, sealed, stored.uuid);

  const std::int64_t now = auth::unix_now_secs(*context.clock);
  // A row without an expiry says nothing about its token: refresh it rather
  // than launch with a token that may be long dead.
  if (stored.expires_at && *stored.expires_at > now + refresh_margin_secs) {
    auth::StoredAccount account = stored;
    account.token = credentials.access_token;
    account.origin = auth::AccountOrigin::cached;
    return auth::LaunchSession{std::move(account), {}, auth::LaunchAuthState::unverified};
  }

  // The stored client id tells which sign-in made the account, and the refresh must use that
  // client's endpoint and scope.
  const bool webview = credentials.client_id == settings.webview_client_id;
  const std::string url =
      webview ? settings.live_token_url() : settings.consumers_base() + "/token";
  const std::string scope = webview ? settings.live_scope() : std::string(device_scope);
  auto request = microsoft_request(settings, "POST", url);
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body({{"grant_type", "refresh_token"},
                            {"client_id", credentials.client_id},
                            {"refresh_token", credentials.refresh_token},
                            {"scope", scope}});
  const Json answer =
      map_microsoft_http_error(*context.http, request, "Microsoft refresh", settings);
  OAuthToken token;
  try {
    token = read_oauth_token(answer);
  } catch (...) {
    std::throw_with_nested(failures::ms_refresh_response_invalid());
  }
  if (token.refresh_token) {
    credentials.refresh_token = *token.refresh_token;
  }
  {
    // Saved before the login chain runs: if a later step throws, the row already holds the newest
    // refresh token for the next attempt. The access token written here is still the old Minecraft
    // one.
    auto db = context.store->lock_db();
    update_microsoft_credentials(*db, *context.protector, stored.uuid, credentials);
  }

  auth::StoredAccount fresh =
      xbox_minecraft_login(*context.http, token.access_token, settings, *context.clock);
  if (fresh.uuid != stored.uuid) {
    throw failures::ms_profile_changed();
  }
  credentials.access_token = fresh.token;
  {
    auto db = context.store->lock_db();
    // The database was unlocked during the requests, so the account may have been removed
    // meanwhile. Counting and saving under one lock keeps the save from bringing it back.
    if (count_microsoft_sessions(*db, stored.uuid) != 1) {
      throw failures::ms_account_removed();
    }
    save_microsoft_session(*db, *context.protector, fresh, credentials,
                           settings.minecraft_services_base);
  }
  log->info("refreshed a Microsoft session for launch");
  return auth::LaunchSession{std::move(fresh), {}, auth::LaunchAuthState::confirmed};
}

namespace {

// Holds no state; the Microsoft context is built anew for each call.
class LaunchRefresher final : public auth::MicrosoftRefresher {
public:
  auth::LaunchSession refresh(const auth::AuthContext &context,
                              std::string_view player_name) const override {
    return resolve_microsoft_session(microsoft_context(context), player_name);
  }
};

} // namespace

std::shared_ptr<auth::MicrosoftRefresher> launch_refresher() {
  return std::make_shared<LaunchRefresher>();
}

} // namespace tolva::microsoft
