#include "auth/session.hpp"

#include "auth/agent.hpp"
#include "failure_catalogue.hpp"

namespace tolva::auth {

std::string_view launch_auth_state_text(LaunchAuthState state) {
  switch (state) {
  case LaunchAuthState::offline:
    return "offline";
  case LaunchAuthState::signed_in:
    return "signed_in";
  case LaunchAuthState::confirmed:
    return "confirmed";
  case LaunchAuthState::unverified:
    return "unverified";
  case LaunchAuthState::fell_back_offline:
    return "fell_back_offline";
  }
  return "offline";
}

Json write_launch_auth_state(LaunchAuthState state) {
  return Json(std::string(launch_auth_state_text(state)));
}

AccountBranch account_branch(const std::optional<std::string> &server,
                             std::string_view minecraft_services_base) {
  if (!server) {
    return AccountBranch::offline;
  }
  return *server == minecraft_services_base ? AccountBranch::microsoft : AccountBranch::yggdrasil;
}

SessionStep decide_yggdrasil_session(bool has_stored, std::optional<std::int64_t> expires_at,
                                     TokenCheck check, bool has_metadata, std::int64_t now,
                                     SessionPurpose purpose) {
  if (!has_stored) {
    return SessionStep::sign_in;
  }
  switch (check) {
  case TokenCheck::valid:
    return SessionStep::confirmed;
  case TokenCheck::rejected:
    return SessionStep::sign_in;
  case TokenCheck::no_answer:
    break;
  }
  if (purpose == SessionPurpose::sign_in) {
    return SessionStep::sign_in; // which then reports the server as unreachable
  }
  const bool usable = has_metadata && (!expires_at || *expires_at > now);
  return usable ? SessionStep::unverified : SessionStep::fell_back_offline;
}

namespace {

LaunchSession resolve_offline_session(const AuthContext &context, std::string_view username) {
  StoredAccount account = offline_account(username);
  context.store->with_db(
      [&](store::Connection &db) { save_account(db, *context.protector, account); });
  return LaunchSession{std::move(account), {}, LaunchAuthState::offline};
}

} // namespace

LaunchSession resolve_yggdrasil_session(const AuthContext &context, const std::string &server,
                                        std::string_view username,
                                        const std::optional<std::string> &password,
                                        SessionPurpose purpose) {
  const std::string base(trim_trailing_slashes(server));
  const std::int64_t now = unix_now_secs(*context.clock);

  const auto stored = context.store->with_db([&](store::Connection &db) {
    return find_stored_account(db, *context.protector, username, server);
  });

  TokenCheck check = TokenCheck::no_answer;
  if (stored) {
    // A token that cannot be unsealed is as good as one the server refused.
    check =
        stored->token_unreadable ? TokenCheck::rejected : check_token(context, base, stored->token);
  }

  const auto cached = context.store->with_db(
      [&](store::Connection &db) { return read_cached_yggdrasil_metadata(db, server); });
  // A server that did not answer the token check is not asked again for its
  // metadata while a cached copy exists; a fetch that fails keeps the cache.
  std::optional<std::string> metadata = cached;
  if (check != TokenCheck::no_answer || !cached) {
    if (auto fetched = fetch_metadata(context, base)) {
      context.store->with_db(
          [&](store::Connection &db) { cache_yggdrasil_metadata(db, server, *fetched); });
      metadata = std::move(fetched);
    }
  }

  // Only a stored account is ever confirmed or used unverified.
  const auto stored_account = [&]() -> const StoredAccount & {
    if (!stored) {
      throw failures::auth_account_gone(username);
    }
    return *stored;
  };
  LaunchSession session;
  std::optional<std::filesystem::path> jar;
  switch (decide_yggdrasil_session(stored.has_value(), stored ? stored->expires_at : std::nullopt,
                                   check, metadata.has_value(), now, purpose)) {
  case SessionStep::confirmed:
    session.account = stored_account();
    session.auth_state = LaunchAuthState::confirmed;
    break;
  case SessionStep::unverified:
    session.account = cached_account(stored_account());
    session.auth_state = LaunchAuthState::unverified;
    break;
  case SessionStep::fell_back_offline:
    session.account = offline_account(username);
    session.auth_state = LaunchAuthState::fell_back_offline;
    return session;
  case SessionStep::sign_in:
    if (!password) {
      throw failures::auth_password_needed();
    }
    // The agent before the account is stored: a sign-in that answers with
    // an error must leave no account behind that would then launch.
    session.account = authenticate_account(
        context, server, username, *password, [&] { jar = locate_agent(context); },
        stored ? std::string_view(stored->token) : std::string_view());
    session.auth_state = LaunchAuthState::signed_in;
    break;
  }

  if (session.account.origin != AccountOrigin::offline) {
    if (!jar) {
      jar = locate_agent(context);
    }
    session.jvm_args = agent_arguments(*jar, server, metadata);
  }
  return session;
}

LaunchSession resolve_account_session(const AuthContext &context,
                                      const std::optional<std::string> &server,
                                      std::string_view username,
                                      const std::optional<std::string> &password,
                                      SessionPurpose purpose) {
  switch (account_branch(server, context.settings.minecraft_services_base)) {
  case AccountBranch::offline:
    return resolve_offline_session(context, username);
  case AccountBranch::microsoft:
    if (!context.microsoft) {
      fail("no Microsoft session refresher to resolve {} with", username);
    }
    return context.microsoft->refresh(context, username);
  case AccountBranch::yggdrasil:
    break;
  }
  if (!server) {
    fail("an authentication-server account without its server");
  }
  return resolve_yggdrasil_session(context, *server, username, password, purpose);
}

} // namespace tolva::auth
