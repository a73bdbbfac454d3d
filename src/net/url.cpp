#include "net/url.hpp"

#include "core/unicode.hpp"

#include <curl/curl.h>
#include <memory>

namespace tolva::net {

namespace {

struct CurlUrlDeleter {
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
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || text.empty()) {
    return std::nullopt;
  }
  std::string input(text);
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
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

} // namespace tolva::net
