/*
 * Turns a start-up argument into a deep link and passes it to listeners. The constructor and
 * hand_off share single_deep_link, which accepts a program name plus one address in
 * deep_link_scheme. The accepted address replaces current_, and hand_off then calls the listeners
 * with a JSON array holding it. A listener added later is not called for an earlier link and has
 * to read current().
 */
#include "shell/deep_link.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"

#include <curl/curl.h>
#include <memory>

namespace tolva::shell {

namespace {

struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

} // namespace

std::optional<std::string> parse_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_c0_or_space(text.back())) {
    text.remove_suffix(1);
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || text.empty()) {
    return std::nullopt;
  }
  std::string input(text);
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  // curl writes the address back in its own form, so the scheme test works on the parsed address
  // and not on the raw argument.
  char *out = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) {
    return std::nullopt;
  }
  std::string written(out);
  curl_free(out);
  return written;
}

std::string url_scheme(std::string_view url) {
  return core::ascii_lower(url.substr(0, url.find(':')));
}

DeepLinkHandler::DeepLinkHandler(const std::vector<std::string> &args) {
  if (auto url = single_deep_link(args)) {
    current_.push_back(std::move(*url));
  }
}

std::optional<std::string> DeepLinkHandler::single_deep_link(const std::vector<std::string> &args) {
  if (args.size() != 2) {
    return std::nullopt;
  }
  auto url = parse_url(args[1]);
  if (!url || url_scheme(*url) != deep_link_scheme) {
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
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = {*url};
    // Copied so that the calls run without the lock: a listener may call current or listen, which
    // lock the same mutex.
    listeners = listeners_;
  }
  std::string payload = Json::array({*url}).dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto &listener : listeners) {
    listener(payload);
  }
  return true;
}

} // namespace tolva::shell
