// The Microsoft branch of the launch session: the stored Minecraft token
// while it has more than the margin left, otherwise a refresh of the
// Microsoft session and the token chain again, stored in two writes.
#pragma once

#include "auth/session.hpp"
#include "microsoft/context.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace tolva::microsoft {

inline constexpr std::int64_t refresh_margin_secs = 120;

// Serialises the launch-time resolution of every Microsoft account; taken
// before the store's database lock.
std::mutex &microsoft_refresh_lock();

auth::LaunchSession resolve_microsoft_session(const MicrosoftContext &context,
                                              std::string_view player_name);

// resolve_microsoft_session over the Microsoft context of an account context,
// as the composition root hands it to the account code.
std::shared_ptr<auth::MicrosoftRefresher> launch_refresher();

} // namespace tolva::microsoft
