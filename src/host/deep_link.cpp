/*
 * Picks the deep link out of an argument list, at start-up and again when a second start hands its
 * arguments over. Both routes share one parser, so they accept the same input, and the mutex
 * guards the current list and the listeners.
 */
#include "host/deep_link.hpp"

#include "core/json.hpp"
#include "net/url.hpp"

namespace tolva::host {

DeepLinkHandler::DeepLinkHandler(const std::vector<std::string> &args) {
  if (auto url = single_deep_link(args)) {
    current_.push_back(std::move(*url));
  }
}

std::optional<std::string> DeepLinkHandler::single_deep_link(const std::vector<std::string> &args) {
  if (args.size() != 2) {
    return std::nullopt;
  }
  auto url = net::parse_url(args[1]);
  if (!url || net::url_scheme(*url) != deep_link_scheme) {
    return std::nullopt;
  }
  return url;
}

std::vector<std::string> DeepLinkHandler::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkHandler::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

bool DeepLinkHandler::hand_off(const std::vector<std::string> &args) {
  auto url = single_deep_link(args);
  if (!url) {
    return false;
  }
  // Listeners run from a copy after the lock is released, so one may call `current` or `listen`
  // without deadlocking on the non-recursive mutex.
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = {*url};
    listeners = listeners_;
  }
  std::string payload = Json::array({*url}).dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto &listener : listeners) {
    listener(payload);
  }
  return true;
}

} // namespace tolva::host
