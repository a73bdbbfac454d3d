#include "net/url.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "net/libcurl.hpp"

#include <arpa/inet.h>
#include <memory>

namespace tolva::net {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU *url) const { libcurl().url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::optional<std::string> url_part(CURLU *url, CURLUPart part) {
  char *out = nullptr;
  if (libcurl().url_get(url, part, &out, 0) != CURLUE_OK || !out) {
    return std::nullopt;
  }
  std::string text(out);
  libcurl().free(out);
  return text;
}

// The parts of `text`, or curl's code for why it does not parse. A text
// that fails is common (an unset address, a peer's header), and a thrown
// exception costs far more than the parse, the first one in a process most.
std::optional<UrlParts> parsed_url(std::string_view text, UrlSchemes schemes, CURLUcode &rc) {
  const CurlUrl url(libcurl().url());
  if (!url) {
    rc = CURLUE_OUT_OF_MEMORY;
    return std::nullopt;
  }
  const std::string input(text);
  const unsigned int flags = schemes == UrlSchemes::any ? CURLU_NON_SUPPORT_SCHEME : 0;
  if (rc = libcurl().url_set(url.get(), CURLUPART_URL, input.c_str(), flags); rc != CURLUE_OK) {
    return std::nullopt;
  }
  char *written = nullptr;
  if (rc = libcurl().url_get(url.get(), CURLUPART_URL, &written, 0); rc != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.url = written ? written : "";
  libcurl().free(written);
  parts.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(url.get(), CURLUPART_HOST).value_or("");
  parts.port = url_part(url.get(), CURLUPART_PORT);
  parts.user = url_part(url.get(), CURLUPART_USER).value_or("");
  parts.password = url_part(url.get(), CURLUPART_PASSWORD).value_or("");
  parts.path = url_part(url.get(), CURLUPART_PATH).value_or("");
  return parts;
}

} // namespace

UrlParts read_url(std::string_view text, UrlSchemes schemes) {
  CURLUcode rc = CURLUE_OK;
  std::optional<UrlParts> parts = parsed_url(text, schemes, rc);
  if (!parts) {
    throw Error(libcurl().url_strerror(rc));
  }
  return std::move(*parts);
}

std::optional<UrlParts> try_read_url(std::string_view text, UrlSchemes schemes) {
  CURLUcode rc = CURLUE_OK;
  return parsed_url(text, schemes, rc);
}

std::optional<UrlParts> split_url(std::string_view text, UrlSchemes schemes) {
  std::optional<UrlParts> parts = try_read_url(text, schemes);
  if (!parts || parts->scheme.empty() || parts->host.empty()) {
    return std::nullopt;
  }
  return parts;
}

std::optional<std::string> resolve_location(std::string_view from, std::string_view location) {
  const CurlUrl url(libcurl().url());
  const std::string base(from);
  const std::string reference(location);
  // The flags curl itself uses when it follows a Location.
  if (!url || libcurl().url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      libcurl().url_set(url.get(), CURLUPART_URL, reference.c_str(),
                        CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> out = url_part(url.get(), CURLUPART_URL);
  if (!out || out->empty()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> parse_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_c0_or_space(text.back())) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::optional<UrlParts> parts = try_read_url(text, UrlSchemes::any);
  if (!parts || parts->url.empty()) {
    return std::nullopt;
  }
  return std::move(parts->url);
}

std::string url_scheme(std::string_view url) {
  return core::ascii_lower(url.substr(0, url.find(':')));
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") {
    return true;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string address(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

bool is_loopback_http(std::string_view url) {
  const std::optional<UrlParts> parts = split_url(url);
  return parts && parts->scheme == "http" && is_loopback_host(parts->host);
}

namespace {

// The end of "scheme://authority" when what follows it is a path of plain
// printable characters: then the address parses, or fails, as its
// authority does, and the key is the same for every path after it. Nothing
// for any other text (no authority, a query or fragment in it, a space or a
// control character anywhere), which is parsed whole every time.
std::optional<std::size_t> plain_authority_end(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return std::nullopt;
  }
  const std::size_t start = scheme_end + 3;
  const std::size_t end = url.find('/', start);
  if (end == std::string_view::npos || end == start) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7f || c == '\\' || (i < end && (c == '?' || c == '#'))) {
      return std::nullopt;
    }
  }
  return end;
}

std::optional<std::string> parsed_host_key(std::string_view url) {
  const std::optional<UrlParts> parts = split_url(url, UrlSchemes::any);
  if (!parts) {
    return std::nullopt;
  }
  std::string key = parts->scheme + "://" + core::ascii_lower(parts->host);
  if (parts->port) {
    key += ":" + *parts->port;
  }
  return key;
}

} // namespace

std::optional<std::string> host_key(std::string_view url) {
  // A set asks for the key of every file it fetches, nearly all from one
  // host; a whole parse of each address cost dozens of allocations per file.
  // The last authority's key is kept per thread.
  struct Last {
    std::string authority;
    std::optional<std::string> key;
  };
  thread_local Last last;
  const std::optional<std::size_t> end = plain_authority_end(url);
  if (!end) {
    return parsed_host_key(url);
  }
  const std::string_view authority = url.substr(0, *end);
  if (authority != last.authority) {
    last.key = parsed_host_key(url);
    last.authority = authority;
  }
  return last.key;
}

} // namespace tolva::net
