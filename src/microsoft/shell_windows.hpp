// The sign-in window of the application shell as the web-view sign-in sees
// it. The shell reports the window's navigations and its end on the UI
// thread; the sign-in reads them from its worker. Every window operation is
// posted to the UI thread and only its creation is waited for, so the UI
// thread never waits for a worker.
#pragma once

#include "microsoft/webview.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::microsoft {

// What the shell last reported of the one "signin" window. Shared by every
// sign-in of a shell, so an overlapping sign-in can tell that its window
// was replaced; the shell's callbacks keep it alive after a sign-in ends.
struct SigninWindowTracker {
  std::mutex mutex;
  std::condition_variable changed;
  // Raised before each window is asked for, so a close queued for an
  // earlier window can tell it is out of date.
  std::uint64_t serial = 0;
  bool open = false;
  std::optional<std::string> url; // the address of the last navigation
};

// The tracker of the process's shell.
std::shared_ptr<SigninWindowTracker> shell_signin_tracker();

// Used from a worker, never from the UI thread: creation waits for it.
class ShellSignInWindows final : public SignInWindows {
public:
  ShellSignInWindows(shell::Shell &shell, std::shared_ptr<SigninWindowTracker> tracker);

  bool exists(std::string_view label) override;
  void create(const SignInWindowConfig &config) override;
  void request_attention(std::string_view label) override;
  std::optional<std::string> title(std::string_view label) override;
  std::optional<std::string> current_url(std::string_view label) override;
  void close(std::string_view label) override;

  // Waits up to `limit`, less when the window navigates or goes.
  void wait(std::chrono::milliseconds limit);

private:
  // Whether the window this sign-in opened is still the open one. Lock held.
  bool mine() const;

  shell::Shell &shell_;
  std::shared_ptr<SigninWindowTracker> tracker_;
  std::optional<std::uint64_t> serial_; // of the window this sign-in opened
  std::string title_;
};

} // namespace tolva::microsoft
