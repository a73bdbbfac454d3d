/*
 * Runs the web-view sign-in against a scripted window instead of a real one. The sign-in creates
 * the window, then looks at its title and address again and again, and the script decides what a
 * look finds. Sleeping moves the fixture's clock forward, so a timeout costs no real waiting. The
 * sign-in call blocks the test until it has ended, so changes in the middle of it are made from
 * the callback that runs inside a look.
 */
#include "microsoft/credentials.hpp"
#include "microsoft/webview.hpp"
#include "microsoft_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tolva::test {
namespace {

using namespace std::chrono_literals;

// A sign-in window that shows the addresses it is given, one per look, and
// then stays on the last; `on_look` lets a test act between looks.
class FakeWindows final : public microsoft::SignInWindows {
public:
  bool exists(std::string_view) override { return open; }
  void create(const microsoft::SignInWindowConfig &config) override {
    if (refuse) {
      throw Error("no display");
    }
    created.push_back(config);
    open = true;
  }
  void request_attention(std::string_view) override { ++attention; }
  std::optional<std::string> title(std::string_view) override {
    // The callback gets this look's number, counted from 0, and runs before the open flag is read,
    // so a callback that closes the window makes this same look answer null.
    if (on_look) {
      on_look(looks);
    }
    ++looks;
    return open ? std::optional<std::string>("Sign in") : std::nullopt;
  }
  std::optional<std::string> current_url(std::string_view) override {
    if (urls.empty()) {
      return std::nullopt;
    }
    std::string url = urls.front();
    // The last address is never removed, so a sign-in that keeps looking goes on seeing it.
    if (urls.size() > 1) {
      urls.pop_front();
    }
    return url;
  }
  void close(std::string_view) override {
    open = false;
    ++closes;
  }

  bool open = false;
  bool refuse = false;
  int attention = 0;
  int closes = 0;
  int looks = 0;
  std::deque<std::string> urls;
  std::vector<microsoft::SignInWindowConfig> created;
  std::function<void(int)> on_look;
};

class WebviewTest : public MicrosoftTest {
protected:
  WebviewTest() {
    timing.sleep = [this](std::chrono::milliseconds by) { clock.advance(by); };
  }
  std::string redirect() const { return services.url("/microsoft_live_login/oauth20_desktop.srf"); }
  Json sign_in() { return microsoft::microsoft_sign_in(ms, pending, windows, timing); }
  void serve_token(
      const std::string &body = R"({"access_token":"ms-access","refresh_token":"ms-refresh"})") {
    services.post(live_token_path, Answer::json(body));
  }
  FakeWindows windows;
  microsoft::WebviewTiming timing;
};

TEST_F(WebviewTest, TheRedirectWithACodeCompletesTheChain) {
  // The second address is the redirect page with neither a code nor an error; it must not end the
  // wait, or the third would never be seen.
  windows.urls = {"https://login.example/page", redirect() + "?lc=1",
                  redirect() + "?code=M.C%2B1&x=y"};
  serve_token();
  serve_chain();
  const Json summary = sign_in();
  EXPECT_EQ(summary["username"], "Steve");
  EXPECT_EQ(summary["origin"], "live");

  ASSERT_EQ(windows.created.size(), 1u);
  const auto &config = windows.created[0];
  EXPECT_EQ(config.label, "signin");
  EXPECT_EQ(config.title, "Sign in with Microsoft");
  EXPECT_EQ(config.url, services.url("/microsoft_live_login/oauth20_authorize.srf") +
                            "?client_id=00000000402b5328&response_type=code&redirect_uri=" +
                            "http%3A%2F%2F127.0.0.1%3A" + std::to_string(services.port()) +
                            "%2Fmicrosoft_live_login%2Foauth20_desktop.srf&scope=service%3A%3A127."
                            "0.0.1%3A%3AMBI_SSL&display=touch&prompt=select_account");
  EXPECT_EQ(windows.attention, 1);
  EXPECT_FALSE(windows.open);

  const auto sent = services.requests_to(live_token_path);
  ASSERT_EQ(sent.size(), 1u);
  // The code must arrive encoded exactly once: the address carries M.C%2B1 and so does this body,
  // while encoding that text a second time would send M.C%252B1.
  EXPECT_EQ(sent[0].body,
            "client_id=00000000402b5328&code=M.C%2B1&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(services.port()) +
                "%2Fmicrosoft_live_login%2Foauth20_desktop.srf&scope=service%3A%3A127."
                "0.0.1%3A%3AMBI_SSL");
  auto db = store->lock_db();
  EXPECT_EQ(
      microsoft::read_microsoft_credentials(*db, protector, "0123456789abcdef0123456789abcdef")
          .client_id,
      "00000000402b5328");
}

TEST_F(WebviewTest, ClosingOrCancellingEndsWithNullAndStoresNothing) {
  windows.urls = {"https://login.example/page"};
  // The look counter is not reset between the three sign-ins of this test. The first ends at look
  // 3, the second starts at look 4 and is cancelled at 6, and the third starts at 7 and is
  // overtaken at 9.
  windows.on_look = [this](int look) {
    if (look == 3) {
      windows.open = false; // the player closes the window
    }
  };
  EXPECT_EQ(sign_in(), nullptr);

  windows.on_look = [this](int look) {
    if (look == 6) {
      microsoft::microsoft_sign_in_cancel(pending, windows);
    }
  };
  EXPECT_EQ(sign_in(), nullptr);
  EXPECT_FALSE(windows.open);

  windows.on_look = [this](int look) {
    if (look == 9) {
      pending.generation.fetch_add(1); // a newer sign-in started, the window still open
    }
  };
  // Nothing in the script closed the window this time, so the sign-in itself has to close it once
  // it sees that the generation moved.
  EXPECT_EQ(sign_in(), nullptr);
  EXPECT_FALSE(windows.open);
  EXPECT_EQ(services.request_count(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(WebviewTest, RedirectOutcomesAndFailures) {
  // An error wins over a code in the same query, and its description, with plus signs read as
  // spaces, wins over the bare error name. A code that is present but empty is a failure of its
  // own.
  const std::pair<std::string, std::string> cases[] = {
      {"?error=access_denied&code=abc", "Microsoft sign-in was declined (access_denied)"},
      {"?error=x&error_description=The+user+said+no",
       "Microsoft sign-in was declined (The user said no)"},
      {"?code=", "Microsoft returned an empty sign-in code"},
  };
  for (const auto &[query, expected] : cases) {
    SCOPED_TRACE(query);
    windows.urls = {redirect() + query};
    EXPECT_EQ(failure_of([&] { sign_in(); }), expected);
    EXPECT_FALSE(windows.open);
  }

  // With no code and no error the address stays the same for every look, so the sign-in ends only
  // when the advanced clock passes its limit.
  windows.urls = {redirect() + "?nothing=here"};
  EXPECT_EQ(failure_of([&] { sign_in(); }), "Microsoft sign-in timed out; try again");
  EXPECT_FALSE(windows.open);

  windows.refuse = true;
  EXPECT_EQ(failure_of([&] { sign_in(); }),
            "Could not open the Microsoft sign-in window: no display");
  windows.refuse = false;

  windows.urls = {redirect() + "?code=abc"};
  // The rest of the chain is served as well, which leaves the absent refresh token as the reason
  // for the failure.
  serve_token(R"({"access_token":"ms-access"})");
  serve_chain();
  EXPECT_EQ(failure_of([&] { sign_in(); }),
            "Microsoft did not grant offline access; sign in again");
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(WebviewTest, StartingEmptiesADeviceCodeFlow) {
  pending.device_code_flow = microsoft::DeviceCodeFlow{};
  windows.urls = {"https://login.example/page"};
  windows.on_look = [this](int) { windows.open = false; };
  EXPECT_EQ(sign_in(), nullptr);
  EXPECT_FALSE(pending.device_code_flow.has_value());
  EXPECT_EQ(pending.generation.load(), 1u);
}

} // namespace
} // namespace tolva::test
