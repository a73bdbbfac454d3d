// The maker account's device sign-in: the service hands out a user code and
// a verification page, the caller polls until the service reports the
// outcome, and an approved token is checked and stored.
#pragma once

#include "core/system.hpp"
#include "maker_account/pending_sign_in.hpp"
#include "maker_account/session.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::maker_account {

// The first non-blank of COMPUTERNAME, HOSTNAME, /proc/sys/kernel/hostname
// and /etc/hostname, trimmed; none when all are blank or missing.
std::optional<std::string> device_name(const core::EnvLookup &env,
                                       const std::vector<std::filesystem::path> &files = {
                                           "/proc/sys/kernel/hostname", "/etc/hostname"});

// {"user_code","verify_url","expires_in_sec","interval_sec"}.
Json tolva_sign_in_start(const TolvaContext &context, PendingSignIn &pending,
                         const std::optional<std::string> &device);
// "idle", "pending", "slow_down", "denied", "expired" or "approved".
Json tolva_sign_in_poll(const TolvaContext &context, PendingSignIn &pending);
void tolva_sign_in_cancel(PendingSignIn &pending);

} // namespace tolva::maker_account
