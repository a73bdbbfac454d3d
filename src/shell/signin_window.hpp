// The window "signin": Microsoft's sign-in pages in a window of their own,
// opened at run time by the Microsoft sign-in. It has no bridge at all: its
// pages cannot call a command or hear an event. The back end watches its
// navigation natively instead, through the callbacks below.
#pragma once

#include <functional>
#include <string>

namespace tolva::shell {

struct SigninWindowRequest {
  std::string url; // the first page
  std::string title = "Sign in";
  int width = 520;
  int height = 680;
  // The smallest inner size the user can shrink it to; 0 leaves it free.
  int min_width = 0;
  int min_height = 0;
  // Every navigation of the window's page, redirects included, before it
  // happens, with the address it goes to. Returning false stops it (the
  // sign-in has what it needs once the redirect address is reached). UI
  // thread.
  std::function<bool(const std::string &url)> on_navigation;
  // A page could not be loaded (address, error text). UI thread.
  std::function<void(const std::string &url, const std::string &error)> on_load_failed;
  // The window has gone: closed by the user, or by `close("signin")`. Called
  // once. UI thread.
  std::function<void()> on_closed;
};

} // namespace tolva::shell
