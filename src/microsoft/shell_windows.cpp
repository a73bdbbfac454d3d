#include "microsoft/shell_windows.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "microsoft/chain.hpp"

#include <future>
#include <utility>

namespace tolva::microsoft {

namespace {

const auto log = core::logger("microsoft");

} // namespace

std::shared_ptr<SigninWindowTracker> shell_signin_tracker() {
  static const auto tracker = std::make_shared<SigninWindowTracker>();
  return tracker;
}

ShellSignInWindows::ShellSignInWindows(shell::Shell &shell,
                                       std::shared_ptr<SigninWindowTracker> tracker)
    : shell_(shell), tracker_(std::move(tracker)) {}

bool ShellSignInWindows::exists(std::string_view label) { return shell_.exists(label); }

bool ShellSignInWindows::mine() const {
  return serial_ && tracker_->serial == *serial_ && tracker_->open;
}

void ShellSignInWindows::create(const SignInWindowConfig &config) {
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(tracker_->mutex);
    serial = ++tracker_->serial;
    tracker_->open = false;
    tracker_->url.reset();
  }
  serial_ = serial;
  title_ = config.title;

  shell::SigninWindowRequest request;
  request.url = config.url;
  request.title = config.title;
  request.width = config.width;
  request.height = config.height;
  request.min_width = config.min_width;
  request.min_height = config.min_height;
  // The callbacks hold the tracker, not this object: they may come after
  // the sign-in has ended, and then change nothing it reads.
  request.on_navigation = [tracker = tracker_, serial,
                           stop_at = config.stop_at](const std::string &url) {
    {
      std::lock_guard lock(tracker->mutex);
      if (tracker->serial == serial) {
        tracker->url = url;
      }
    }
    tracker->changed.notify_all();
    // The sign-in has what it needs once the redirect page is reached.
    return stop_at.empty() || !url.starts_with(stop_at);
  };
  request.on_load_failed = [](const std::string &url, const std::string &) {
    // The address may carry a code and the error text may repeat it.
    log->info("a page of the sign-in window on {} did not load", url_host(url));
  };
  request.on_closed = [tracker = tracker_, serial] {
    {
      std::lock_guard lock(tracker->mutex);
      if (tracker->serial == serial) {
        tracker->open = false;
      }
    }
    tracker->changed.notify_all();
  };

  auto opened = std::make_shared<std::promise<void>>();
  std::future<void> answer = opened->get_future();
  const bool posted = shell_.post([&shell = shell_, tracker = tracker_, serial, opened,
                                   request = std::move(request)]() mutable {
    {
      std::lock_guard lock(tracker->mutex);
      if (tracker->serial != serial) {
        // A newer sign-in asked for the window meanwhile; this one finds
        // its window gone and ends.
        opened->set_value();
        return;
      }
      tracker->open = true;
    }
    try {
      shell.open_signin_window(std::move(request));
      opened->set_value();
    } catch (...) {
      {
        std::lock_guard lock(tracker->mutex);
        if (tracker->serial == serial) {
          tracker->open = false;
        }
      }
      opened->set_exception(std::current_exception());
    }
  });
  if (!posted) {
    fail("the application is closing");
  }
  try {
    answer.get();
  } catch (const std::future_error &) {
    fail("the application is closing"); // the loop ended with the task queued
  }
}

void ShellSignInWindows::request_attention(std::string_view label) {
  shell_.post([&shell = shell_, name = std::string(label)] {
    try {
      if (shell.exists(name)) {
        shell.focus(name);
      }
    } catch (const std::exception &) {
      // Attention is a courtesy; the window works without it.
    }
  });
}

std::optional<std::string> ShellSignInWindows::title(std::string_view) {
  std::lock_guard lock(tracker_->mutex);
  return mine() ? std::optional<std::string>(title_) : std::nullopt;
}

std::optional<std::string> ShellSignInWindows::current_url(std::string_view) {
  std::lock_guard lock(tracker_->mutex);
  return mine() ? tracker_->url : std::nullopt;
}

void ShellSignInWindows::close(std::string_view label) {
  std::uint64_t target = 0;
  {
    std::lock_guard lock(tracker_->mutex);
    // This sign-in's own window, or else whichever is open now.
    target = serial_.value_or(tracker_->serial);
  }
  shell_.post([&shell = shell_, tracker = tracker_, target, name = std::string(label)] {
    {
      std::lock_guard lock(tracker->mutex);
      if (tracker->serial != target) {
        return; // a newer window took its place; it is not this close's
      }
    }
    try {
      if (shell.exists(name)) {
        shell.close(name);
      }
    } catch (const std::exception &) {
      // A close that fails leaves a window the user can close.
    }
  });
}

void ShellSignInWindows::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(tracker_->mutex);
  tracker_->changed.wait_for(lock, limit);
}

} // namespace tolva::microsoft
