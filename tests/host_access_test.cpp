/*
 * Pins which commands a page may call, which links may leave the application and where a window
 * may navigate. Cases about the program's own rules read one shared table built from the
 * application context, so they fail when a grant changes as well as when the matching does. The
 * case for refused entries fills a table by hand, and those for URL patterns and globs need none.
 * Cases run in any order, since the shared table is only read. Rows go through a judging function
 * and are compared with the expected answer, refusals down to their wording.
 */
#include "core/error.hpp"
#include "host/access.hpp"
#include "host/app_context.hpp"

#include <gtest/gtest.h>

namespace tolva::host {
namespace {

// The context is built on the first call and lives until the program exits, so the returned
// reference into it stays valid in all cases. It is const: a case that needs other grants has to
// make its own AccessTable.
const AccessTable &table() {
  static const AppContext context = build_app_context();
  return context.access;
}

// Used where the page's origin must not be the reason for a refusal, which leaves the window and
// the command to decide.
constexpr const char *local_page = "tolva-app://localhost/index.html";

// The decision as one text: "allowed", or the refusal.
std::string judge(const char *command, const char *window, const char *url) {
  // The refusal text is read only when the call was not allowed, so a row can expect either the
  // word "allowed" or the exact message.
  host::AccessDecision decision = judge_call(table(), command, window, url);
  return decision.allowed ? "allowed" : decision.refusal;
}

TEST(AccessRules, ProgramCommandsFromLocalPagesInAnyWindowAndNeverFromRemoteOnes) {
  struct Row {
    const char *command;
    const char *window;
    const char *url;
    const char *expected;
  };
  const Row rows[] = {
      {"app_version", "main", local_page, "allowed"},
      {"app_version", "splash", "tolva-app://localhost/splash.html", "allowed"},
      {"app_version", "signin", local_page, "allowed"},
      {"launch", "any-window", "tolva-app://localhost/", "allowed"},
      {"no_such_command", "main", local_page, "allowed"}, // the dispatcher answers "not found"
      {"app_version", "main", "https://login.live.com/oauth20_authorize.srf",
       "Command app_version not allowed by ACL"},
      {"app_version", "signin", "https://login.live.com/",
       "Command app_version not allowed by ACL"},
      {"install", "signin", "https://account.live.com/proofs",
       "Command install not allowed by ACL"},
      {"app_version", "main", "http://127.0.0.1:8080/", "Command app_version not allowed by ACL"},
      // Look-alikes of the application's origin are remote.
      {"app_version", "main", "tolva-app://localhost.evil.example/index.html",
       "Command app_version not allowed by ACL"},
      {"app_version", "main", "tolva-app://localhost@evil.example/",
       "Command app_version not allowed by ACL"},
      {"app_version", "main", "tolva-app://other/index.html",
       "Command app_version not allowed by ACL"},
      {"app_version", "main", "https://localhost/index.html",
       "Command app_version not allowed by ACL"},
      {"app_version", "main", "about:blank", "Command app_version not allowed by ACL"},
      {"app_version", "main", "", "Command app_version not allowed by ACL"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row failed.
  for (const auto &row : rows) {
    EXPECT_EQ(judge(row.command, row.window, row.url), row.expected)
        << row.command << " in " << row.window << " from " << row.url;
  }
}

// The page is local in each row, so only the window's label and the operation count. Names match
// exactly: a capital letter, a trailing space or an empty part after "plugin:" or the bar finds no
// grant and is refused like any unknown operation.
TEST(AccessRules, ShellOperationsFollowTheWindowColumns) {
  struct Row {
    const char *command;
    const char *window;
    bool allowed;
  };
  const Row rows[] = {
      // "main" controls its own window, the file dialog, the updater and restarts.
      {"plugin:window|minimize", "main", true},
      {"plugin:window|toggle_maximize", "main", true},
      {"plugin:window|is_maximized", "main", true},
      {"plugin:window|close", "main", true},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:updater|check", "main", true},
      {"plugin:updater|download_and_install", "main", true},
      {"plugin:updater|install", "main", true},
      {"plugin:process|restart", "main", true},
      {"plugin:opener|open_url", "main", true},
      {"plugin:deep-link|get_current", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:path|join", "main", true},
      // ... but may not set its title or focus.
      {"plugin:window|set_title", "main", false},
      {"plugin:window|set_focus", "main", false},
      {"plugin:webview|set_webview_focus", "main", false},
      // "signin" may set focus and title, close, and query; not minimize or drag.
      {"plugin:window|set_title", "signin", true},
      {"plugin:window|set_focus", "signin", true},
      {"plugin:webview|set_webview_focus", "signin", true},
      {"plugin:window|close", "signin", true},
      {"plugin:window|is_maximized", "signin", true},
      {"plugin:window|minimize", "signin", false},
      {"plugin:window|start_dragging", "signin", false},
      {"plugin:window|toggle_maximize", "signin", false},
      {"plugin:dialog|open", "signin", false},
      {"plugin:updater|check", "signin", false},
      {"plugin:process|restart", "signin", false},
      // "splash" has no capability at all.
      {"plugin:window|close", "splash", false},
      {"plugin:event|listen", "splash", false},
      // Nothing outside the table: no sizes, positions, message boxes or exit.
      {"plugin:window|set_size", "main", false},
      {"plugin:window|set_position", "main", false},
      {"plugin:window|show", "main", false},
      {"plugin:process|exit", "main", false},
      {"plugin:dialog|message", "main", false},
      {"plugin:dialog|save", "main", false},
      {"plugin:deep-link|register", "main", false},
      {"plugin:", "main", false},
      {"plugin:window|", "main", false},
      {"plugin:Window|minimize", "main", false},
      {"plugin:window|minimize ", "main", false},
  };
  for (const auto &row : rows) {
    // The message repeats the command as it was asked, prefix and stray characters included. For
    // "plugin:window|minimize " the expected text therefore has two spaces before "not".
    std::string expected =
        row.allowed ? "allowed" : std::string("Command ") + row.command + " not allowed by ACL";
    EXPECT_EQ(judge(row.command, row.window, local_page), expected)
        << row.command << " in " << row.window;
  }
}

// Two things must hold together: the URL fits a remote grant, and that grant is for the operation.
// From login.live.com "set_title" passes but "minimize" does not. Scheme and host compare without
// regard to case, and port 443 equals no port for https, while 8443 is another origin. A subdomain
// needs the dot, so evillive.com is not under live.com, and a host named in the query counts for
// nothing.
TEST(AccessRules, RemotePagesInSigninReachOnlyTheSigninColumnOfMicrosoftHosts) {
  struct Row {
    const char *url;
    const char *command;
    bool allowed;
  };
  const Row rows[] = {
      {"https://login.live.com/oauth20_authorize.srf?x=1", "plugin:event|listen", true},
      {"https://login.live.com/", "plugin:window|set_title", true},
      {"https://account.live.com/", "plugin:window|is_visible", true},
      // A subdomain of the sign-in host's domain.
      {"https://signup.live.com/signup", "plugin:window|inner_size", true},
      {"https://a.b.live.com/", "plugin:event|emit", true},
      {"https://login.microsoftonline.com/common/oauth2", "plugin:window|close", true},
      {"https://x.microsoftonline.com/", "plugin:window|close", true},
      {"https://www.microsoft.com/", "plugin:window|title", true},
      {"https://logincdn.msauth.net/x.js", "plugin:window|theme", true},
      {"https://a.msauthimages.net/", "plugin:window|theme", true},
      {"https://www.msn.com/", "plugin:window|theme", true},
      {"https://www.xbox.com/", "plugin:window|theme", true},
      {"https://user.auth.xboxlive.com/", "plugin:window|theme", true},
      {"https://login.live.com:443/", "plugin:window|theme", true},
      {"HTTPS://LOGIN.LIVE.COM/", "plugin:window|theme", true},
      // The bare domain of a "*." pattern is not covered.
      {"https://live.com/", "plugin:event|listen", false}, // pattern 2 covers subdomains only
      {"https://microsoft.com/", "plugin:event|listen", false},
      {"https://xbox.com/", "plugin:event|listen", false},
      {"https://msn.com/", "plugin:event|listen", false},
      // Other schemes, ports and hosts.
      {"http://login.live.com/", "plugin:event|listen", false},
      {"https://login.live.com:8443/", "plugin:event|listen", false},
      {"https://login.live.com.evil.example/", "plugin:event|listen", false},
      {"https://evillive.com/", "plugin:event|listen", false},
      {"https://example.com/", "plugin:event|listen", false},
      {"https://example.com/?login.live.com", "plugin:event|listen", false},
      {"not a url", "plugin:event|listen", false},
      // Never the actions of "main".
      {"https://login.live.com/", "plugin:window|minimize", false},
      {"https://login.live.com/", "plugin:window|start_dragging", false},
      {"https://login.live.com/", "plugin:updater|check", false},
      {"https://login.live.com/", "plugin:opener|open_url", false},
  };
  // Text that is no URL gets a refusal like a foreign host does; judging it must not throw.
  for (const auto &row : rows) {
    std::string expected =
        row.allowed ? "allowed" : std::string("Command ") + row.command + " not allowed by ACL";
    EXPECT_EQ(judge(row.command, "signin", row.url), expected) << row.command << " " << row.url;
  }
}

// A remote grant is tied to its window: this URL may listen and close in "signin" but not here.
// Nor does a local grant stretch to remote pages, since "main" may minimize from its own page and
// is refused from this one.
TEST(AccessRules, RemotePagesInOtherWindowsAreRefusedEveryShellOperation) {
  for (const char *window : {"main", "splash", "other"}) {
    for (const char *command :
         {"plugin:event|listen", "plugin:window|close", "plugin:window|minimize",
          "plugin:updater|check", "plugin:window|set_title"}) {
      // The window is not part of the refusal text, so it is streamed to tell the three labels
      // apart.
      EXPECT_EQ(judge(command, window, "https://login.live.com/"),
                std::string("Command ") + command + " not allowed by ACL")
          << command << " in " << window;
    }
  }
}

// Both lists can match one call, and then the refused one decides, whatever the allowed one
// grants.
TEST(AccessRules, RefusedEntriesWinOverGrants) {
  host::AccessTable custom;
  // Keys leave out the "plugin:" prefix that the command carries. The first member is empty, which
  // makes this a grant for local pages, and "*" fits any window label.
  custom.allowed["window|close"].push_back(host::AccessGrant{std::nullopt, {"*"}, {}});
  custom.refused["window|close"].push_back(AccessGrant{std::nullopt, {"signin"}, {}});
  EXPECT_TRUE(host::judge_call(custom, "plugin:window|close", "main", local_page).allowed);
  // "signin" fits the "*" grant and the refused entry at once. "main" fits only the grant, which
  // is why the same command passed above.
  host::AccessDecision decision = judge_call(custom, "plugin:window|close", "signin", local_page);
  EXPECT_FALSE(decision.allowed);
  EXPECT_EQ(decision.refusal, "Command plugin:window|close not allowed by ACL");
  // A web-view pattern covers the window's one web view.
  custom.allowed["window|title"].push_back(AccessGrant{std::nullopt, {}, {"ma?n"}});
  // The window list of this grant is empty, so the call can pass only through the web-view
  // pattern, where "?" stands for the "i".
  EXPECT_TRUE(host::judge_call(custom, "plugin:window|title", "main", local_page).allowed);
  // A pattern has to cover the whole label; "ma?n" leaves the "s" over.
  EXPECT_FALSE(host::judge_call(custom, "plugin:window|title", "mains", local_page).allowed);
}

// The counts are of operations, not grants, and 93 + 14 + 3 gives the 110 keys. Adding or removing
// an operation means changing the total and one of the three parts.
TEST(AccessRules, TheTableHoldsEveryOperationOfBothCapabilities) {
  // 93 default operations held by both, 14 of "main" only, 3 of "signin" only.
  EXPECT_EQ(table().allowed.size(), 110u);
  std::size_t both = 0, main_only = 0, signin_only = 0;
  for (const auto &[key, grants] : table().allowed) {
    bool main = false, signin = false;
    for (const auto &grant : grants) {
      // The window list must be exactly this one label. A grant naming both windows, or a
      // wildcard, would count for neither, and its key would then fail the grant count below.
      main = main || grant.windows == std::vector<std::string>{"main"};
      signin = signin || grant.windows == std::vector<std::string>{"signin"};
    }
    // A key adds to at most one of the three sums. One held by both windows must carry 1 + 12 = 13
    // grants, one of "main" alone 1, one of "signin" alone 12.
    both += main && signin;
    main_only += main && !signin;
    signin_only += signin && !main;
    // One local grant for "main"; one local and eleven remote ones for "signin".
    EXPECT_EQ(grants.size(), (main ? 1u : 0u) + (signin ? 12u : 0u)) << key;
  }
  EXPECT_EQ(both, 93u);
  EXPECT_EQ(main_only, 14u);
  EXPECT_EQ(signin_only, 3u);
  // With nothing listed as refused, the refusals in the cases that use this table come from a
  // missing grant.
  EXPECT_TRUE(table().refused.empty());
}

// This is a second check beside the command's own: "main" may call open_url, but the link must
// pass here too. The separator counts with the scheme, so "http:example.com" and
// "https:/example.com" fail for want of "://", while mailto and tel need just the colon.
TEST(AccessRules, OpenerScopeAdmitsWebMailAndPhoneLinksOnly) {
  struct Row {
    const char *url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://modrinth.com/mod/sodium", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+98210000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:example.com", false},
      {"https:/example.com", false},
      {"tolva://j/abcdefgh", false},
      {"ftp://example.com/", false},
      {"smb://host/share", false},
      {"", false},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(host::opener_allows(table(), row.url), row.allowed) << row.url;
  }
}

// A page of the application proceeds in place but gets no window of its own. Another URL never
// proceeds; it goes to the browser if its scheme is one the opener admits and either a user
// gesture or a new window asked for it. So the modrinth link opens with either flag, the
// example.com redirect with neither flag is dropped, and the javascript link is dropped despite
// having both.
TEST(AccessRules, AppWindowsStayOnTheirPagesAndSendWebLinksToTheBrowser) {
  struct Row {
    const char *url;
    bool new_window;
    bool user_gesture;
    bool proceed;
    bool open_in_browser;
  };
  const Row rows[] = {
      {"tolva-app://localhost/index.html", false, false, true, false},
      {"tolva-app://localhost/index.html#/instances", false, true, true, false},
      // A page of the application asking for a window of its own.
      {"tolva-app://localhost/index.html", true, true, false, false},
      {"https://modrinth.com/mod/sodium", false, true, false, true},
      {"https://modrinth.com/mod/sodium", true, false, false, true},
      // A script's redirect to the web leaves nothing behind.
      {"https://example.com/", false, false, false, false},
      // A file dropped on the page: neither shown nor opened.
      {"file:///home/user/mods/sodium.jar", false, false, false, false},
      {"file:///home/user/notes.html", false, true, false, false},
      {"mailto:someone@example.com", false, true, false, true},
      {"javascript:alert(1)", true, true, false, false},
      {"tolva-app://elsewhere/index.html", false, false, false, false},
      {"about:blank", false, false, false, false},
  };
  for (const auto &row : rows) {
    host::NavigationVerdict verdict =
        judge_navigation(table(), row.url, row.new_window, row.user_gesture);
    // The two answers are checked apart because both may be false, which means the request is
    // simply dropped. No row expects both to be true.
    EXPECT_EQ(verdict.proceed, row.proceed) << row.url;
    EXPECT_EQ(verdict.open_in_browser, row.open_in_browser) << row.url;
  }
}

TEST(AccessRules, UrlPatternsParseOrFailWithTheirText) {
  host::UrlPattern exact = parse_url_pattern("https://login.live.com/*");
  EXPECT_EQ(exact.scheme, "https");
  EXPECT_EQ(exact.host, "login.live.com");
  EXPECT_FALSE(exact.subdomains);
  UrlPattern wild = parse_url_pattern("https://*.Live.com/*");
  EXPECT_EQ(wild.host, "live.com");
  EXPECT_TRUE(wild.subdomains);
  for (const char *text :
       {"login.live.com/*", "https://login.live.com", "https:///*", "https://*./*",
        "https://a..b/*", "https://a b/*", "https://x/path", "https://*/*", "ht tp://x/*"}) {
    try {
      host::parse_url_pattern(text);
      ADD_FAILURE() << text << " parsed";
    } catch (const Error &e) {
      // The message must quote the whole pattern, so that a bad entry can be found among many.
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// The pattern must use up the whole text. "*" takes any run, even an empty one, and "?" takes
// exactly one character, so "?ain" fails on "ain". In "a*b*c" against "axxbyyc" the stars take
// "xx" and "yy"; without the last "c" nothing is left for the pattern's end to match.
TEST(AccessRules, GlobPatterns) {
  struct Row {
    const char *pattern;
    const char *text;
    bool matches;
  };
  const Row rows[] = {
      {"main", "main", true},     {"main", "mains", false}, {"*", "", true},
      {"*", "anything", true},    {"m*n", "main", true},    {"m*n", "mai", false},
      {"?ain", "main", true},     {"?ain", "ain", false},   {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false}, {"*a", "bbba", true},     {"**", "x", true},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(host::glob_matches(row.pattern, row.text), row.matches)
        << row.pattern << " " << row.text;
  }
}

} // namespace
} // namespace tolva::host
