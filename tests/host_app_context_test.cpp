/*
 * Checks the values that build_app_context puts into an AppContext: the identity, the start-up
 * windows, the updater settings and the content security policy. Tests of the built-in values
 * share one context, built at its first use and kept for the rest of the process. Tests that
 * change the configuration compile under TOLVA_TEST_SEAMS and build a fresh context while a
 * TestConfigScope is alive, because the shared one would not show the change. The last of them
 * compares a headless context with the shared desktop one.
 */
#include "core/config.hpp"
#include "core/error.hpp"
#include "host/app_context.hpp"
#include "host/minisign.hpp"

#include <gtest/gtest.h>

namespace tolva::host {
namespace {

// The function-local static is built by whichever test calls first, so the configuration in force
// at that moment stays in it. A test that overrides settings must call this before its override,
// or the overridden values would leak into the tests that run later. The reference stays valid
// until the process ends, which lets tests keep references to its windows.
const AppContext &context() {
  static const AppContext built = build_app_context();
  return built;
}

TEST(AppContext, IdentityAndPackage) {
  EXPECT_EQ(context().product_name, "Tolva Launcher");
  EXPECT_EQ(context().version, "0.4.18");
  EXPECT_EQ(context().identifier, "app.tolva.launcher");
  EXPECT_EQ(context().front_end_dist, "../dist");
  EXPECT_EQ(context().package.name, "Tolva Launcher");
  EXPECT_EQ(context().package.version, "0.4.18");
  EXPECT_EQ(context().package.authors, std::vector<std::string>{"you"});
  EXPECT_EQ(context().package.package_name, "launcher");
  EXPECT_EQ(context().deep_link_schemes, std::vector<std::string>{"tolva"});
  EXPECT_EQ(context().bundle_icons.size(), 5u);
  EXPECT_EQ(context().default_icon.width, 32);
  EXPECT_EQ(context().default_icon.height, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(context().default_icon.rgba.size(), 4096u);
}

TEST(AppContext, StartUpWindowsInOrderWithTheirSizesAndFlags) {
  // An assertion rather than an expectation, because the references below index both elements and
  // a shorter list would be read out of bounds.
  ASSERT_EQ(context().windows.size(), 2u);
  const WindowSettings &splash = context().windows[0];
  const WindowSettings &main = context().windows[1];
  EXPECT_EQ(splash.label, "splash");
  EXPECT_EQ(splash.page, "splash.html");
  EXPECT_EQ(splash.title, "Tolva");
  EXPECT_EQ(splash.width, 480);
  EXPECT_EQ(splash.height, 132);
  EXPECT_FALSE(splash.min_width);
  EXPECT_TRUE(splash.centered);
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.transparent);
  EXPECT_EQ(splash.background_color, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(splash.shadow);
  EXPECT_TRUE(splash.always_on_top);
  EXPECT_TRUE(splash.skip_taskbar);
  EXPECT_FALSE(splash.focus);
  EXPECT_TRUE(splash.visible);

  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Tolva Launcher");
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 760);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(main.max_width);
  EXPECT_FALSE(main.centered);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.transparent);
  EXPECT_EQ(main.background_color, (std::array<std::uint8_t, 4>{10, 10, 10, 255}));
  EXPECT_FALSE(main.always_on_top);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_TRUE(main.focus);
  EXPECT_FALSE(main.visible);

  // Compares addresses, not contents: the lookup must return a pointer to the element inside the
  // context's own list, so a copy with equal fields would fail. The "signin" window is not among
  // the start-up windows, so its lookup gives null.
  EXPECT_EQ(host::find_window(context(), "main"), &main);
  EXPECT_EQ(host::find_window(context(), "signin"), nullptr);
}

TEST(AppContext, UpdaterUsesTheBuiltInEndpointAndKey) {
  ASSERT_EQ(context().updater.endpoints.size(), 1u);
  EXPECT_EQ(context().updater.endpoints[0], "https://dl.tolva.app/launcher/updates/latest.json");
  EXPECT_EQ(context().updater.public_key.size(), 152u);
  // Parsing the key as well as measuring it shows that the stored text is well formed, and the key
  // id pins which key it is.
  host::MinisignPublicKey key = parse_minisign_public_key(context().updater.public_key);
  EXPECT_EQ(host::key_id_text(key.key_id), "4A9CEAC0F1DD9CED");
  EXPECT_EQ(context().updater.windows_install_mode, "passive");
}

TEST(AppContext, ContentSecurityPolicyOfLocalPages) {
  // A copy, so that the digests and origin set here do not reach the context the other tests
  // share.
  host::SecuritySettings security = context().security;
  // The digests carry their own single quotes, as a policy source needs them, and the expected
  // text shows them joined to script-src unchanged, in this order and separated by single spaces.
  security.inline_script_digests = {"'sha256-AAAA'", "'sha256-BBBB'"};
  security.crash_report_origin = "https://errors.example";
  EXPECT_EQ(host::content_security_policy(security),
            "default-src 'self' tolva-app://localhost; "
            "script-src 'self' tolva-app://localhost 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' tolva-app://localhost 'unsafe-inline'; "
            "img-src 'self' tolva-app://localhost data: https: http:; "
            "media-src 'self' tolva-app://localhost blob: data: https:; "
            "font-src 'self' tolva-app://localhost data:; "
            "connect-src 'self' tolva-app://localhost https://errors.example; "
            "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'");
  // Without a crash-report address nothing stands in for it.
  security.crash_report_origin.clear();
  // The searched text runs up to the semicolon, so a leftover origin, or even an extra space where
  // it stood, would make the search fail.
  EXPECT_NE(
      host::content_security_policy(security).find("connect-src 'self' tolva-app://localhost; "),
      std::string::npos);
}

#ifdef TOLVA_TEST_SEAMS
TEST(AppContext, CrashReportOriginComesFromTheCrashReportAddress) {
  struct Row {
    const char *dsn;
    const char *origin;
  };
  // An origin is the scheme, host and any explicit port: the first row loses its user part
  // "0123abcd@" and its path "/4", and the second keeps ":8443". An empty address, one that does
  // not parse and one with the ftp scheme all give an empty origin instead of an error.
  const Row rows[] = {
      {"https://0123abcd@errors.example/4", "https://errors.example"},
      {"https://key@errors.example:8443/4", "https://errors.example:8443"},
      {"", ""},
      {"not an address", ""},
      {"ftp://errors.example/4", ""},
  };
  for (const auto &row : rows) {
    // Declared inside the loop so that each row's settings end with its iteration, before the next
    // row sets its own.
    core::TestConfigScope scope(
        Json{{"crash_report_config", {{"dsn", row.dsn}, {"organization", "o"}, {"project", "p"}}}});
    // Builds a new context for each row; the shared context() would give the same origin for all
    // of them.
    EXPECT_EQ(host::build_app_context().security.crash_report_origin, row.origin) << row.dsn;
  }
}

// A headless context leaves out what only the desktop shell reads: a
// malformed update address does not stop it, it has no crash-report origin
// and no access rules; the rest of it is the same.
TEST(AppContext, AHeadlessContextLeavesOutWhatOnlyTheDesktopReads) {
  const AppContext &desktop = context(); // built before the settings below
  core::TestConfigScope scope(
      Json{{"updater_endpoint", "not an address"},
           {"crash_report_config",
            {{"dsn", "https://key@errors.example/4"}, {"organization", "o"}, {"project", "p"}}}});
  try {
    build_app_context();
    // Reached only if the build did not throw. It records the failure and lets the headless checks
    // below still run.
    ADD_FAILURE() << "a desktop context took a malformed update address";
  } catch (const std::exception &e) {
    EXPECT_NE(error_text(e).find("the update address not an address does not parse"),
              std::string::npos)
        << error_text(e);
  }
  const AppContext headless = build_app_context(ContextFor::headless);
  EXPECT_EQ(headless.updater.endpoints, std::vector<std::string>{"not an address"});
  EXPECT_EQ(headless.security.crash_report_origin, "");
  EXPECT_TRUE(headless.access.allowed.empty());
  EXPECT_TRUE(headless.access.plugin_scopes.empty());
  // Without this, the two empty checks above would also pass if no context ever had access rules.
  EXPECT_FALSE(desktop.access.allowed.empty());
  EXPECT_EQ(headless.development_url, desktop.development_url);
  EXPECT_EQ(headless.product_name, desktop.product_name);
  EXPECT_EQ(headless.deep_link_schemes, desktop.deep_link_schemes);
  ASSERT_EQ(headless.windows.size(), desktop.windows.size());
  for (std::size_t i = 0; i < headless.windows.size(); ++i) {
    EXPECT_EQ(headless.windows[i].label, desktop.windows[i].label);
    EXPECT_EQ(headless.windows[i].visible, desktop.windows[i].visible);
    EXPECT_EQ(headless.windows[i].width, desktop.windows[i].width);
    EXPECT_EQ(headless.windows[i].height, desktop.windows[i].height);
  }
  EXPECT_EQ(headless.security.csp, desktop.security.csp);
}
#endif

} // namespace
} // namespace tolva::host
