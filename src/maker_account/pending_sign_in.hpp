// The maker-account device sign-in in progress: only its device code, so a
// poll knows what to ask for. The mutex is held only to read, replace or
// clear the code, never while a request is in flight.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tolva::maker_account {

struct PendingSignIn {
  std::mutex mutex;
  std::optional<std::string> device_code;
};

} // namespace tolva::maker_account
