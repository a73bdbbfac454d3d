// The access rules of the shell: which page may call what. A page of the
// application's own origin may call every program command; a remote page
// none. The shell's own operations ("plugin:<area>|<operation>") are admitted
// only by a grant of the access table for the calling window and the page's
// origin. Pure functions over the table, so the rules can be tested as tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::host {

// The scheme under which the desktop shell serves the embedded front end,
// and the one origin of the application's own pages.
inline constexpr std::string_view app_scheme = "tolva-app";
inline constexpr std::string_view app_origin = "tolva-app://localhost";

// A remote URL pattern: a scheme, a host (exact, or "*." and a domain for
// every subdomain but not the domain itself) and any path. The default port
// of the scheme only.
struct UrlPattern {
  std::string text; // as written, e.g. "https://*.live.com/*"
  std::string scheme;
  std::string host; // without the "*." prefix
  bool subdomains = false;
};

// Parses "scheme://host/*" or "scheme://*.domain/*"; fails with an Error
// naming the pattern on anything else.
UrlPattern parse_url_pattern(std::string_view text);
bool url_matches(const UrlPattern &pattern, std::string_view url);

// One grant of one operation: for pages of the application's own origin
// (no remote pattern) or of the remote pattern, in the windows (or web views)
// whose label matches one of the glob patterns.
struct AccessGrant {
  std::optional<UrlPattern> remote;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Allow and deny lists of a plug-in, glob patterns over the whole URL.
struct PluginScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AccessTable {
  // Operation key ("window|minimize") to its grants, in key order.
  std::map<std::string, std::vector<AccessGrant>, std::less<>> allowed;
  // The same shape; an applying entry refuses at once.
  std::map<std::string, std::vector<AccessGrant>, std::less<>> refused;
  std::map<std::string, PluginScope, std::less<>> plugin_scopes;
};

// Where the calling page comes from: the URL of its main frame.
bool is_local_page(std::string_view url);

// "*" any run of characters, "?" one character; everything else literal.
bool glob_matches(std::string_view pattern, std::string_view text);

struct AccessDecision {
  bool allowed = false;
  // "Command {} not allowed by ACL" when refused.
  std::string refusal;
};

// Judges one request named as the page sent it ("app_version",
// "plugin:window|minimize") from the page at `page_url` in the window
// `window_label` (whose web view has the same label).
AccessDecision judge_call(const AccessTable &table, std::string_view command,
                          std::string_view window_label, std::string_view page_url);

// Whether the opener may open `url`: allowed by its scope's allow list and
// not denied.
bool opener_allows(const AccessTable &table, std::string_view url);

// What becomes of a navigation of a page in one of the application's own
// windows (every window but "signin"): they never leave the application's
// pages. A link to the web that the user followed, or any page that asks
// for a new window, goes to the browser when the opener allows it; anything
// else (a dropped file, a script's redirect) goes nowhere.
struct NavigationVerdict {
  bool proceed = false;
  bool open_in_browser = false;
};
NavigationVerdict judge_navigation(const AccessTable &table, std::string_view url, bool new_window,
                                   bool user_gesture);

} // namespace tolva::host
