// URLs as the transfer library reads them: the one URL parser of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::net {

// Which schemes a URL may have: those the transfer library can fetch, or any
// (custom schemes such as the launcher's own links).
enum class UrlSchemes { fetchable, any };

// An absolute URL as the parser reads it: the scheme in lower case, the other
// parts as written (the host of an IPv6 address keeps its brackets), empty
// where the URL has none; the port only when written; the path with its dot
// segments resolved; and the whole URL as the parser writes it out.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
  std::string user;
  std::string password;
  std::string path;
  std::string url;
};

// The parts of `text`, or an Error with the parser's own message ("out of
// memory" when no parser can be made).
UrlParts read_url(std::string_view text, UrlSchemes schemes = UrlSchemes::fetchable);
// The same with nothing for a text that does not parse.
std::optional<UrlParts> try_read_url(std::string_view text,
                                     UrlSchemes schemes = UrlSchemes::fetchable);

// The parts of an absolute URL that has both a scheme and a host; nothing
// when it does not parse or lacks either.
std::optional<UrlParts> split_url(std::string_view text,
                                  UrlSchemes schemes = UrlSchemes::fetchable);

// Where a Location field leads from the address that answered it, resolved
// the way the client follows it; nothing when it does not resolve.
std::optional<std::string> resolve_location(std::string_view from, std::string_view location);

// The URL as the URL parser writes it out (scheme in lower case), when `text`
// parses as an absolute URL of any scheme; leading and trailing spaces and C0
// controls are dropped first, as URL parsers do.
std::optional<std::string> parse_url(std::string_view text);
// The scheme of a parsed URL text, in lower case.
std::string url_scheme(std::string_view url);

// Whether a host as `UrlParts` holds it (an IPv6 address in its brackets)
// is this machine: "localhost", an address of 127.0.0.0/8, or ::1.
bool is_loopback_host(std::string_view host);
// Whether `url` is plain http to this machine (the test services).
bool is_loopback_http(std::string_view url);

// The key under which a URL's host is remembered: "scheme://host[:port]",
// the host in lower case; nothing for a URL that does not parse.
std::optional<std::string> host_key(std::string_view url);

} // namespace tolva::net
