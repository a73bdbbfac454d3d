// The Microsoft sign-ins of the real executable, over its headless bridge:
// the device-code commands and the web-view sign-in in the headless "signin"
// window, against fake Microsoft, Xbox Live, XSTS and Minecraft services on
// loopback.
#include "core/files.hpp"
#include "support/fake_services.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <future>

namespace tolva::testing {
namespace {

using test::Answer;
using test::FakeServices;
using test::RecordedRequest;
using test::Route;

// One fake server plays all the services, told apart by the first path segment; minecraft_base()
// builds its address by the same scheme.
constexpr const char *devicecode_path = "/microsoft_identity/consumers/oauth2/v2.0/devicecode";
constexpr const char *device_token_path = "/microsoft_identity/consumers/oauth2/v2.0/token";
constexpr const char *authorize_path = "/microsoft_live_login/oauth20_authorize.srf";
constexpr const char *redirect_path = "/microsoft_live_login/oauth20_desktop.srf";
constexpr const char *live_token_path = "/microsoft_live_login/oauth20_token.srf";
constexpr const char *user_auth_path = "/xbox_user_auth/user/authenticate";
constexpr const char *profile_path = "/minecraft_services/minecraft/profile";
// The profile id that serve_chain() answers with; it comes back in the account summary and keys
// the microsoft_sessions row.
constexpr const char *uuid = "0123456789abcdef0123456789abcdef";

// A promise any fake handler may fulfil more than once.
struct Signal {
  // Handlers capture a Signal by value, so the promise is held by pointer: a raise() on the
  // handler's copy wakes a wait() on the test's copy.
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  // Must stay declared after promise, because members are initialised in declaration order and
  // this initialiser uses it.
  std::shared_future<void> future = promise->get_future().share();
  // Const so that a non-mutable lambda can call it on its captured copy. A second set_value throws
  // future_error, which is swallowed, so a page requested twice does no harm.
  void raise() const {
    try {
      promise->set_value();
    } catch (const std::future_error &) {
    }
  }
  ::testing::AssertionResult wait() const {
    // The result matters only to a caller that checks it: tests wrap it in ASSERT_TRUE, while a
    // handler that ignores it simply goes on to answer.
    return test::ready_within(future, 10s, "the fake service's signal");
  }
};

// A test registers its routes, calls start() and then drives the launcher through bridge, which is
// empty until start() has run. Routes can still be added or cleared while the launcher runs.
class MicrosoftEndToEnd : public test::BaseTest {
protected:
  MicrosoftEndToEnd() {
    Json config = test::loopback_settings(services);
    // 600000 ms is ten minutes, far longer than the ten-second waits in these tests, so nothing
    // tied to this delay falls due during them.
    config["reveal_delay_ms"] = 600000;
    // Every poll may ask Microsoft at once; the pacing itself is tested on
    // a manual clock beside the flow's functions.
    config["timeouts_ms"] = {{"microsoft_device_poll_floor", 0}};
    // Written in the constructor, so the settings are in place before start() launches the
    // process.
    home.write_config(config);
  }

  // The process comes first because the bridge is built from it. The client identifier given here
  // reappears as client_id in the device-code and device token requests, which shows that the
  // environment reaches the flow.
  void start() {
    process.emplace(home, std::vector<std::string>{},
                    std::vector<std::pair<std::string, std::string>>{
                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                        {"TOLVA_MICROSOFT_CLIENT_ID", "e2e-device-client"}});
    bridge.emplace(Bridge::start(*process));
  }

  // Also the "server" value of a Microsoft account, so both the summaries and the SQL on accounts
  // compare against it.
  std::string minecraft_base() const { return services.url("/minecraft_services"); }

  // The sign-in closes its window by a task posted to the UI thread before
  // it answers; a synchronous command runs on that thread after it, so once
  // it has answered the window state is settled.
  Json windows_after_ui() const {
    bridge->value("app_version");
    return bridge->windows();
  }

  // Serves the steps after Microsoft's own token: user authentication, XSTS, the Minecraft login
  // and the profile. The Microsoft token itself comes from the test, since the device-code and
  // web-view flows ask different endpoints for it. Both Xbox answers carry the same uhs value.
  void serve_chain() {
    services.post(user_auth_path, Answer::json(R"({"Token":"xbl-token",)"
                                               R"("DisplayClaims":{"xui":[{"uhs":"hash1"}]}})"));
    services.post(
        "/xsts_auth/xsts/authorize",
        Answer::json(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})"));
    services.post("/minecraft_services/launcher/login",
                  Answer::json(R"({"access_token":"mc-secret-token","expires_in":86400})"));
    services.get(profile_path,
                 Answer::json(R"({"id":")" + std::string(uuid) + R"(","name":"Steve"})"));
  }

  // The device-code answer: a new device code per start ("dev-1", "dev-2").
  void serve_device_codes() {
    // The counter lives behind a shared pointer because the handler's captures are const; the
    // pre-increment makes the first code "dev-1". The interval of 0 goes with the poll floor of 0
    // in the settings, so tests can poll back to back.
    auto starts = std::make_shared<int>(0);
    services.on("POST", devicecode_path, [starts](const RecordedRequest &) {
      return Answer::json(
          R"({"device_code":"dev-)" + std::to_string(++*starts) +
          R"(","user_code":"ABCD-EFGH","verification_uri":"https://127.0.0.1/link",)"
          R"("expires_in":900,"interval":0})");
    });
  }

  // Answers the next device token request with `body` and `status`, once.
  void token_answer_once(const std::string &body, int status) {
    Route route;
    route.method = "POST";
    route.path = device_token_path;
    route.answer = Answer::json(body, status);
    // One use per route: two calls in a row queue two answers, taken in the order they were added,
    // as the first test does with "pending" followed by the tokens.
    route.times = 1;
    services.route(route);
  }

  // Lists the device codes in the order they were polled. A request without the field yields an
  // empty string instead of being skipped, so the list stays as long as the number of requests.
  std::vector<std::string> polled_codes() const {
    std::vector<std::string> codes;
    for (const auto &request : services.requests_to(device_token_path)) {
      // The "=" matters: the grant type earlier in the body also ends in "device_code", but is
      // followed by "&". The 12 is the length of "device_code=", and taking the rest of the body
      // relies on the code being the last field.
      const auto at = request.body.find("device_code=");
      codes.push_back(at == std::string::npos ? "" : request.body.substr(at + 12));
    }
    return codes;
  }

  // A count from the launcher's database, read beside the running launcher.
  std::int64_t count(const std::string &sql) const {
    sqlite3 *db = nullptr;
    // Stays -1 if opening, preparing or stepping fails, so a broken query cannot pass for an
    // expected count of 0.
    std::int64_t n = -1;
    const std::string path = (home.root() / "launcher.db").string();
    // Read-only without the create flag, so a missing database is an error here and not a new
    // empty file.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt *statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        n = sqlite3_column_int64(statement, 0);
      }
      // Finalised before the close, because SQLite refuses to close a connection with open
      // statements. A null statement, left by a failed prepare, is a harmless no-op.
      sqlite3_finalize(statement);
    }
    // Runs after a failed open too, since SQLite may hand back a handle that still has to be
    // released.
    sqlite3_close(db);
    return n;
  }

  // No secret of the flow in the database files or the launcher's output.
  void expect_no_secret_in_the_clear() {
    // Searches raw bytes, so a secret is found wherever it lies in a file, not just in the columns
    // a query would show.
    std::vector<std::string> texts;
    // Recent commits may exist only in the write-ahead log, so it is searched as well; it can be
    // absent, hence the exists check.
    for (const char *file : {"launcher.db", "launcher.db-wal"}) {
      if (std::filesystem::exists(home.root() / file)) {
        texts.push_back(core::read_file(home.root() / file));
      }
    }
    texts.push_back(process->error_output());
    for (const auto &text : texts) {
      // One list serves both flows: "dev-1" belongs to the device-code flow and "M.C-secret-code"
      // to the web view, and the one a test does not use simply never matches.
      for (const char *secret : {"mc-secret-token", "ms-refresh-secret", "ms-access-secret",
                                 "dev-1", "M.C-secret-code"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
      }
    }
  }

  // Leaves out expires_at, which depends on the launcher's clock; compare it with a summary passed
  // through without_expiry().
  Json account_summary() const {
    return Json{
        {"username", "Steve"}, {"uuid", uuid}, {"origin", "live"}, {"server", minecraft_base()}};
  }
  // Takes a copy because it erases the field, after checking that the expiry was present as an
  // integer.
  static Json without_expiry(Json summary) {
    EXPECT_TRUE(summary["expires_at"].is_number_integer()) << summary.dump();
    summary.erase("expires_at");
    return summary;
  }

  // Declared first and so destroyed last: the bridge and the launcher process go before the
  // services they talk to and the home they write in.
  FakeServices services;
  LauncherHome home;
  std::optional<LauncherProcess> process;
  std::optional<Bridge> bridge;
};

TEST_F(MicrosoftEndToEnd, DeviceCodeFromStartThroughPendingToAProtectedSession) {
  serve_device_codes();
  // Microsoft reports a waiting player as an HTTP 400, which the flow must read as "pending" and
  // not as a failure.
  token_answer_once(R"({"error":"authorization_pending"})", 400);
  token_answer_once(R"({"access_token":"ms-access-secret","refresh_token":"ms-refresh-secret"})",
                    200);
  serve_chain();
  start();

  // Polling before any start is allowed and answers "idle".
  EXPECT_EQ(bridge->value("microsoft_sign_in_poll").dump(), R"({"status":"idle","account":null})");
  EXPECT_EQ(bridge->value("microsoft_sign_in_start").dump(),
            R"({"user_code":"ABCD-EFGH","verify_url":"https://127.0.0.1/link",)"
            R"("expires_in_sec":900})");
  const auto asked = services.requests_to(devicecode_path);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body,
            "client_id=e2e-device-client&scope=XboxLive.SignIn+XboxLive.offline_access");

  EXPECT_EQ(bridge->value("microsoft_sign_in_poll").dump(),
            R"({"status":"pending","account":null})");
  // This poll receives the tokens, runs the whole Xbox and Minecraft chain and stores the account
  // before it answers.
  const Json done = bridge->value("microsoft_sign_in_poll");
  EXPECT_EQ(done["status"], "complete");
  EXPECT_EQ(without_expiry(done["account"]), account_summary());
  // Completion is reported once; the flow is gone afterwards.
  EXPECT_EQ(bridge->value("microsoft_sign_in_poll").dump(), R"({"status":"idle","account":null})");

  const auto polls = services.requests_to(device_token_path);
  // Four poll commands were sent but only two reached Microsoft: the idle ones, before the start
  // and after completion, make no request.
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].body, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&"
                           "client_id=e2e-device-client&device_code=dev-1");
  // The ticket is the Microsoft access token behind a "d=" prefix, and the site name is the host
  // of the fake service.
  EXPECT_EQ(services.requests_to(user_auth_path)[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access-secret",)"
            R"("SiteName":"127.0.0.1"},"RelyingParty":"http://auth.xboxlive.com",)"
            R"("TokenType":"JWT"})");

  const Json accounts = bridge->value("list_accounts");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(without_expiry(accounts[0]), account_summary());
  // The credentials and the account sit in separate tables, so both are checked.
  EXPECT_EQ(
      count("SELECT count(*) FROM microsoft_sessions WHERE uuid = '" + std::string(uuid) + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE server = '" + minecraft_base() + "'"), 1);
  expect_no_secret_in_the_clear();
}

TEST_F(MicrosoftEndToEnd, DeviceCodeDeniedExpiredRejectedAndCancelled) {
  serve_device_codes();
  start();
  struct Case {
    std::string answer;
    std::string outcome; // the poll's status, or the error text
  };
  // The first three answers are ordinary poll results with a status; the last makes the command
  // itself fail.
  const Case cases[] = {
      {R"({"error":"access_denied"})", "denied"},
      {R"({"error":"authorization_declined"})", "denied"},
      {R"({"error":"expired_token"})", "expired"},
      {R"({"error":"invalid_grant"})", "Microsoft sign-in was rejected; start again"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(bridge->value("microsoft_sign_in_start")["user_code"], "ABCD-EFGH");
    // Added once the flow has started, so the very next poll consumes it and nothing is left over
    // for the next case.
    token_answer_once(c.answer, 400);
    const Json reply = bridge->call("microsoft_sign_in_poll");
    // The branch cannot hide a reply of the wrong kind: an error text never equals a status, nor a
    // status an error text, so a mix-up fails either comparison.
    if (reply["ok"] == true) {
      EXPECT_EQ(reply["value"].dump(), R"({"status":")" + c.outcome + R"(","account":null})");
    } else {
      EXPECT_EQ(reply["error"], c.outcome);
    }
    // Each outcome ends the flow.
    EXPECT_EQ(bridge->value("microsoft_sign_in_poll")["status"], "idle");
  }

  // Taken before the cancelled flow, so the later comparison shows that a poll after a cancel
  // sends nothing to Microsoft.
  const std::size_t polls_before = services.requests_to(device_token_path).size();
  ASSERT_EQ(bridge->value("microsoft_sign_in_start")["user_code"], "ABCD-EFGH");
  EXPECT_EQ(bridge->value("microsoft_sign_in_cancel"), nullptr);
  EXPECT_EQ(bridge->value("microsoft_sign_in_poll")["status"], "idle");
  EXPECT_EQ(services.requests_to(device_token_path).size(), polls_before);
  EXPECT_EQ(bridge->value("list_accounts").dump(), "[]");
  EXPECT_EQ(count("SELECT count(*) FROM microsoft_sessions"), 0);
}

TEST_F(MicrosoftEndToEnd, ASecondStartReplacesTheFlowAndCancelsAStartInFlight) {
  // The first device-code request waits until the test lets it go, so the
  // second start runs while the first is still asking Microsoft.
  Signal first_asked, second_asked, release;
  auto starts = std::make_shared<int>(0);
  // Capturing by value is enough: the copies of the signals and of the counter share their state
  // with the test.
  services.on("POST", devicecode_path, [=](const RecordedRequest &) {
    const int n = ++*starts;
    if (n == 1) {
      first_asked.raise();
      // Holds only the first request. The wait is bounded, so if an ASSERT ends the test early the
      // handler is not held for good while the futures' destructors wait for their calls.
      release.wait();
    } else if (n == 2) {
      second_asked.raise();
    }
    return Answer::json(R"({"device_code":"dev-)" + std::to_string(n) + R"(","user_code":"CODE-)" +
                        std::to_string(n) +
                        R"(","verification_uri":"https://127.0.0.1/link","expires_in":900,)"
                        R"("interval":0})");
  });
  // A standing answer, unlike token_answer_once(), because two different flows are polled below.
  services.post(device_token_path, Answer::json(R"({"error":"authorization_pending"})", 400));
  start();

  // The call blocks until the start is answered, so it needs a thread of its own.
  auto first =
      std::async(std::launch::async, [&] { return bridge->call("microsoft_sign_in_start"); });
  // Without this wait the second start could reach the service first, and the numbers in the codes
  // would no longer tell the two apart.
  ASSERT_TRUE(first_asked.wait());
  auto second =
      std::async(std::launch::async, [&] { return bridge->call("microsoft_sign_in_start"); });
  ASSERT_TRUE(second_asked.wait());
  // The first request is still held here, so the second start is shown to finish without waiting
  // for it.
  ASSERT_TRUE(test::ready_within(second, 10s, "the second sign-in start to answer"));
  EXPECT_EQ(second.get()["value"]["user_code"], "CODE-2");
  release.raise();
  ASSERT_TRUE(test::ready_within(first, 10s, "the first sign-in start to answer"));
  // The answer with "dev-1" does arrive after the release, but its flow has been replaced, so the
  // call reports a cancellation instead of a code.
  EXPECT_EQ(first.get().dump(),
            R"({"ok":false,"error":"Sign-in cancelled","failure":{"kind":"cancelled"}})");

  // Only the second code is polled; a third start replaces it in turn.
  EXPECT_EQ(bridge->value("microsoft_sign_in_poll")["status"], "pending");
  EXPECT_EQ(bridge->value("microsoft_sign_in_start")["user_code"], "CODE-3");
  EXPECT_EQ(bridge->value("microsoft_sign_in_poll")["status"], "pending");
  EXPECT_EQ(polled_codes(), (std::vector<std::string>{"dev-2", "dev-3"}));
}

TEST_F(MicrosoftEndToEnd, TheWebViewSignInFollowsTheRedirectWithACode) {
  // The authorize page sends the window on to the redirect page with a code,
  // as Microsoft does once the player has signed in.
  services.get(authorize_path, [] {
    Answer answer = Answer::status_only(302);
    // The extra lc parameter checks that the code is cut out on its own; the exchange below must
    // carry exactly "M.C-secret-code".
    answer.headers = {{"Location", std::string(redirect_path) + "?code=M.C-secret-code&lc=1033"}};
    return answer;
  }());
  services.post(live_token_path, Answer::json(R"({"access_token":"ms-access-secret",)"
                                              R"("refresh_token":"ms-refresh-secret"})"));
  serve_chain();
  start();

  // Needs no second thread: the redirect comes without anyone acting, so the call runs through to
  // the finished account.
  const Json summary = bridge->value("microsoft_sign_in");
  EXPECT_EQ(without_expiry(summary), account_summary());

  const auto pages = services.requests_to(authorize_path);
  ASSERT_EQ(pages.size(), 1u);
  // The port is known only at run time, so the expected query and body are put together around it.
  const std::string port = std::to_string(services.port());
  EXPECT_EQ(pages[0].query, "client_id=00000000402b5328&response_type=code&redirect_uri=http%3A%2F%"
                            "2F127.0.0.1%3A" +
                                port +
                                "%2Fmicrosoft_live_login%2Foauth20_desktop.srf&scope=service%3A%3A"
                                "127.0.0.1%3A%3AMBI_SSL&display=touch&prompt=select_account");
  // The window stopped at the redirect page: its address was all it needed.
  EXPECT_TRUE(services.requests_to(redirect_path).empty());
  const auto exchanges = services.requests_to(live_token_path);
  ASSERT_EQ(exchanges.size(), 1u);
  // The redirect address and scope repeat those of the authorize request, and the code is
  // exchanged exactly once.
  EXPECT_EQ(exchanges[0].body, "client_id=00000000402b5328&code=M.C-secret-code&grant_type="
                               "authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                   port +
                                   "%2Fmicrosoft_live_login%2Foauth20_desktop.srf&scope="
                                   "service%3A%3A127.0.0.1%3A%3AMBI_SSL");
  EXPECT_EQ(windows_after_ui()["signin"]["exists"], false);
  EXPECT_EQ(count("SELECT count(*) FROM microsoft_sessions"), 1);
  EXPECT_EQ(without_expiry(bridge->value("list_accounts")[0]), account_summary());
  expect_no_secret_in_the_clear();
}

TEST_F(MicrosoftEndToEnd, ClosingTheWindowOrCancellingEndsWithNull) {
  // The authorize page stays, as it does while the player types.
  Signal shown;
  services.on("GET", authorize_path, [shown](const RecordedRequest &) {
    shown.raise();
    return Answer::text("<html>sign in</html>");
  });
  start();

  // The sign-in answers only once its window is done with, so it waits on another thread while the
  // test acts as the player.
  auto signing_in =
      std::async(std::launch::async, [&] { return bridge->call("microsoft_sign_in"); });
  ASSERT_TRUE(shown.wait());
  // Read after the page was requested, when the window must already exist.
  const Json window = bridge->windows()["signin"];
  EXPECT_EQ(window["exists"], true);
  EXPECT_EQ(window["focused"], true);
  // The player closes the window: the close comes from that window itself.
  auto closed = bridge->client()->Post(
      "/ipc/plugin:window%7Cclose",
      {{"X-Tolva-Token", bridge->token()}, {"X-Tolva-Window", "signin"}}, "{}", "application/json");
  ASSERT_TRUE(closed);
  EXPECT_EQ(Json::parse(closed->body), (Json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(test::ready_within(signing_in, 10s, "the sign-in whose window closed to answer"));
  // Closing the window is a normal outcome: the reply is ok with null, not an error.
  EXPECT_EQ(signing_in.get().dump(), R"({"ok":true,"value":null})");

  // A cancel closes the window of a sign-in that is waiting.
  shown = Signal();
  services.clear_routes();
  services.on("GET", authorize_path, [shown](const RecordedRequest &) {
    shown.raise();
    return Answer::text("<html>sign in</html>");
  });
  signing_in = std::async(std::launch::async, [&] { return bridge->call("microsoft_sign_in"); });
  ASSERT_TRUE(shown.wait());
  EXPECT_EQ(bridge->value("microsoft_sign_in_cancel"), nullptr);
  ASSERT_TRUE(test::ready_within(signing_in, 10s, "the cancelled sign-in to answer"));
  EXPECT_EQ(signing_in.get().dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(windows_after_ui()["signin"]["exists"], false);

  // Neither ending produced a code, so there was nothing to exchange.
  EXPECT_TRUE(services.requests_to(live_token_path).empty());
  EXPECT_EQ(bridge->value("list_accounts").dump(), "[]");
}

TEST_F(MicrosoftEndToEnd, ADeclinedSignInClosesTheWindowWithTheReason) {
  services.get(authorize_path, [] {
    Answer answer = Answer::status_only(302);
    // The plus signs are form-encoded spaces: "The+user+said+no" must come back as "The user said
    // no".
    answer.headers = {{"Location", std::string(redirect_path) +
                                       "?error=access_denied&error_description=The+user+said+no"}};
    return answer;
  }());
  start();
  // When a description is given, the message shows it and not the bare "access_denied".
  EXPECT_EQ(bridge->error("microsoft_sign_in"),
            "Microsoft sign-in was declined (The user said no)");
  EXPECT_EQ(windows_after_ui()["signin"]["exists"], false);
  EXPECT_TRUE(services.requests_to(live_token_path).empty());
}

} // namespace
} // namespace tolva::testing
