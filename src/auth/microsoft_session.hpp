// The Microsoft branch of the launch session: the stored Minecraft token of
// a Microsoft account, refreshed through the Xbox Live token chain when it
// is about to expire.
#pragma once

#include "auth/context.hpp"
#include "auth/session.hpp"

#include <string_view>

namespace tolva::auth {

// Resolves the Microsoft account stored under `player_name` (ASCII letter
// case ignored) into a launch session with no JVM arguments.
LaunchSession refresh_microsoft_session(const AuthContext &context, std::string_view player_name);

} // namespace tolva::auth
