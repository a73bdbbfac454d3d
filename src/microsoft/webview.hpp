// Microsoft sign-in in a window of the application: the sign-in page opens
// in the "signin" window, whose address the launcher watches natively (the
// window gets no command bridge) until Microsoft sends it to the redirect
// page with a code, which the token chain then turns into an account.
#pragma once

#include "core/json.hpp"
#include "microsoft/context.hpp"
#include "microsoft/pending.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::microsoft {

struct SignInWindowConfig {
  std::string label = "signin";
  std::string url;
  std::string title = "Sign in with Microsoft";
  int width = 980;
  int height = 720;
  int min_width = 480;
  int min_height = 560;
  bool centred = true;
  bool focused = true;
  // Navigation to an address that begins with this stops there: the
  // sign-in reads the address and needs no page of it.
  std::string stop_at;
};

// The few window operations the sign-in needs, answered by the UI thread.
class SignInWindows {
public:
  virtual ~SignInWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  // Throws with the shell's message when the window cannot be created.
  virtual void create(const SignInWindowConfig &config) = 0;
  virtual void request_attention(std::string_view label) = 0;
  // None once the window is gone (closed by the player).
  virtual std::optional<std::string> title(std::string_view label) = 0;
  virtual std::optional<std::string> current_url(std::string_view label) = 0;
  // Posted; a failure is ignored.
  virtual void close(std::string_view label) = 0;
};

struct WebviewTiming {
  std::chrono::milliseconds time_limit{600'000};
  std::chrono::milliseconds poll_interval{50};
  // Waits between looks at the window; a test passes one that moves its clock.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The redirect page ("{live login}/oauth20_desktop.srf").
std::string microsoft_redirect_url(const MicrosoftSettings &settings);
std::string microsoft_authorize_url(const MicrosoftSettings &settings);

// The account summary, or null when the player closed the window or another
// sign-in or a cancel took over while it was open.
Json microsoft_sign_in(const MicrosoftContext &context, Pending &pending, SignInWindows &windows,
                       const WebviewTiming &timing);
// Abandons every Microsoft sign-in in progress and closes the window.
void microsoft_sign_in_cancel(Pending &pending, SignInWindows &windows);

} // namespace tolva::microsoft
