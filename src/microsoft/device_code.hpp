// Microsoft sign-in with a device code: the user opens an address on any
// device and types a short code; the launcher polls until it is approved.
#pragma once

#include "core/json.hpp"
#include "microsoft/context.hpp"
#include "microsoft/pending.hpp"

namespace tolva::microsoft {

// {"user_code","verify_url","expires_in_sec"}.
Json microsoft_sign_in_start(const MicrosoftContext &context, Pending &pending);
// {"status": "pending"|"expired"|"idle"|"denied"|"complete", "account": summary or null}.
Json microsoft_sign_in_poll(const MicrosoftContext &context, Pending &pending);
// Abandons any Microsoft sign-in in progress.
void cancel_microsoft_sign_in(Pending &pending);

} // namespace tolva::microsoft
