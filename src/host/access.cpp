/*
 * Decides which commands a page may call, which addresses the opener accepts and what becomes of a
 * navigation. judge_call sorts the page into local or remote, then tries the grants filed under
 * the command's key, refusals first, each one comparing the page's origin and the window label.
 * URL patterns are split into lower-case parts when parsed, so matching a page against them is
 * plain string comparison. No state is kept here: each answer follows from the table and the
 * arguments.
 */
#include "host/access.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "net/url.hpp"

#include <memory>

namespace tolva::host {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// The page's address as a grant compares it: scheme and host in lower case,
// any scheme, and an explicit port that counts only when it is not the
// scheme's default one.
struct PageAddress {
  std::string scheme;
  std::string host;
  bool default_port = true;
};

std::optional<PageAddress> page_address(std::string_view text) {
  const std::optional<net::UrlParts> url = net::split_url(text, net::UrlSchemes::any);
  if (!url) {
    return std::nullopt;
  }
  PageAddress address{core::ascii_lower(url->scheme), core::ascii_lower(url->host), true};
  if (url->port) {
    address.default_port = (address.scheme == "https" && *url->port == "443") ||
                           (address.scheme == "http" && *url->port == "80");
  }
  return address;
}

bool grant_applies(const AccessGrant &grant, bool local, std::string_view window_label,
                   std::string_view page_url) {
  // A grant without a remote pattern serves local pages only; one with a pattern never serves a
  // local page, even if the pattern would match its address.
  bool context = grant.remote ? !local && url_matches(*grant.remote, page_url) : local;
  if (!context) {
    return false;
  }
  for (const auto &pattern : grant.windows) {
    if (glob_matches(pattern, window_label)) {
      return true;
    }
  }
  // Every window holds one web view with the window's label.
  for (const auto &pattern : grant.webviews) {
    if (glob_matches(pattern, window_label)) {
      return true;
    }
  }
  return false;
}

bool any_applies(const std::map<std::string, std::vector<AccessGrant>, std::less<>> &grants,
                 std::string_view key, bool local, std::string_view window_label,
                 std::string_view page_url) {
  auto it = grants.find(key);
  if (it == grants.end()) {
    return false;
  }
  for (const auto &grant : it->second) {
    if (grant_applies(grant, local, window_label, page_url)) {
      return true;
    }
  }
  return false;
}

} // namespace

UrlPattern parse_url_pattern(std::string_view text) {
  // The return type only lets callers write "return bad(...)": fail leaves by an error, so no
  // pattern is ever returned from here.
  auto bad = [&](std::string_view why) -> UrlPattern {
    fail("the URL pattern \"{}\" {}", text, why);
  };
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return bad("has no scheme");
  }
  UrlPattern pattern;
  pattern.text = std::string(text);
  pattern.scheme = core::ascii_lower(text.substr(0, separator));
  for (char c : pattern.scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) {
      return bad("has a malformed scheme");
    }
  }
  std::string_view rest = text.substr(separator + 3);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/*") {
    return bad("must end with \"/*\" after its host");
  }
  std::string_view host = rest.substr(0, slash);
  if (host.substr(0, 2) == "*.") {
    pattern.subdomains = true;
    host.remove_prefix(2);
  }
  if (host.empty()) {
    return bad("has no host");
  }
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) {
      return bad("has a malformed host");
    }
  }
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return bad("has a malformed host");
  }
  pattern.host = core::ascii_lower(host);
  return pattern;
}

bool url_matches(const UrlPattern &pattern, std::string_view url) {
  auto parts = page_address(url);
  if (!parts || parts->scheme != pattern.scheme || !parts->default_port) {
    return false;
  }
  if (!pattern.subdomains) {
    return parts->host == pattern.host;
  }
  const std::string &host = parts->host;
  // The leading dot keeps the match on a label boundary: for the host live.com the suffix is
  // ".live.com", which login.live.com ends with, while notlive.com and live.com itself do not.
  std::string suffix = "." + pattern.host;
  return host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_local_page(std::string_view url) {
  std::string origin(app_origin);
  return url == origin || url.substr(0, origin.size() + 1) == origin + "/";
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" take one more character and retries from there. With "a*bc" on "abbc",
      // the first "b" matches, the second fails against "c", so resume moves from 1 to 2 and "bc"
      // then fits.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

AccessDecision judge_call(const AccessTable &table, std::string_view command,
                          std::string_view window_label, std::string_view page_url) {
  bool local = is_local_page(page_url);
  bool plugin = command.substr(0, plugin_prefix.size()) == plugin_prefix;
  // Program commands from local pages return before either table is read, so entries there have no
  // effect on them.
  if (!plugin && local) {
    return AccessDecision{true, {}};
  }
  std::string_view key = plugin ? command.substr(plugin_prefix.size()) : command;
  auto refuse = [&] {
    return AccessDecision{false, fmt::format("Command {} not allowed by ACL", command)};
  };
  // Must come before the allowed lookup, so that a refusal wins when both tables hold an applying
  // grant.
  if (any_applies(table.refused, key, local, window_label, page_url)) {
    return refuse();
  }
  if (any_applies(table.allowed, key, local, window_label, page_url)) {
    return AccessDecision{true, {}};
  }
  return refuse();
}

bool opener_allows(const AccessTable &table, std::string_view url) {
  auto it = table.plugin_scopes.find("opener");
  if (it == table.plugin_scopes.end()) {
    return false;
  }
  // Deny patterns go first, so an address on both lists is refused; one on neither list is refused
  // at the end.
  for (const auto &pattern : it->second.deny) {
    if (glob_matches(pattern, url)) {
      return false;
    }
  }
  for (const auto &pattern : it->second.allow) {
    if (glob_matches(pattern, url)) {
      return true;
    }
  }
  return false;
}

NavigationVerdict judge_navigation(const AccessTable &table, std::string_view url, bool new_window,
                                   bool user_gesture) {
  if (!new_window && is_local_page(url)) {
    return NavigationVerdict{true, false};
  }
  // A new window never proceeds inside the application, even for a local address; it can only be
  // handed to the browser.
  return NavigationVerdict{false, (user_gesture || new_window) && opener_allows(table, url)};
}

} // namespace tolva::host
