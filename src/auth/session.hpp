// The launch session: the chosen account (a player name and its server)
// turned into the identity the game starts with, with the agent's JVM
// arguments and how sure the launcher is of that identity. The same
// resolution creates offline accounts and signs in to authentication servers.
#pragma once

#include "auth/accounts.hpp"
#include "auth/context.hpp"
#include "auth/yggdrasil.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::auth {

enum class LaunchAuthState { offline, signed_in, confirmed, unverified, fell_back_offline };

// "offline", "signed_in", "confirmed", "unverified", "fell_back_offline".
std::string_view launch_auth_state_text(LaunchAuthState state);
// The text as a JSON string.
Json write_launch_auth_state(LaunchAuthState state);

struct LaunchSession {
  StoredAccount account;
  std::vector<std::string> jvm_args;
  LaunchAuthState auth_state = LaunchAuthState::offline;
};

// Why the session is wanted. A launch may fall back to a cached or offline
// identity when the server cannot be reached; a password sign-in never
// does: it signs in or fails.
enum class SessionPurpose { launch, sign_in };

enum class AccountBranch { offline, microsoft, yggdrasil };

// None is offline; exactly the Minecraft services base (byte for byte, no
// trailing '/') is Microsoft; any other text is an authentication server.
AccountBranch account_branch(const std::optional<std::string> &server,
                             std::string_view minecraft_services_base);

enum class SessionStep { sign_in, confirmed, unverified, fell_back_offline };

// The decision of the authentication-server branch, once the stored account
// (its expiry), the token check and the metadata are known. Usable means
// metadata is present and the expiry is none or strictly after `now`.
SessionStep decide_yggdrasil_session(bool has_stored, std::optional<std::int64_t> expires_at,
                                     TokenCheck check, bool has_metadata, std::int64_t now,
                                     SessionPurpose purpose);

LaunchSession resolve_account_session(const AuthContext &context,
                                      const std::optional<std::string> &server,
                                      std::string_view username,
                                      const std::optional<std::string> &password,
                                      SessionPurpose purpose = SessionPurpose::launch);

LaunchSession resolve_yggdrasil_session(const AuthContext &context, const std::string &server,
                                        std::string_view username,
                                        const std::optional<std::string> &password,
                                        SessionPurpose purpose = SessionPurpose::launch);

} // namespace tolva::auth
