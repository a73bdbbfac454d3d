/*
 * Checks Microsoft sign-in by device code: a start gets a code for the user, and repeated polls
 * ask whether it has been approved. The flow between the two calls lives in the shared pending
 * state, and a fixed clock moved by hand decides when a poll may send a request. Once tokens
 * arrive, the same poll runs the Xbox and Minecraft chain and stores the account with its sealed
 * credentials. The tests cover pacing, expiry, refusals, bad replies, lost connections and a
 * second start that overtakes a running poll.
 */
#include "microsoft/credentials.hpp"
#include "microsoft/device_code.hpp"
#include "microsoft_fixture.hpp"
#include "support/waits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace tolva::test {
namespace {

using namespace std::chrono_literals;
using microsoft::microsoft_sign_in_poll;
using microsoft::microsoft_sign_in_start;

class DeviceCodeTest : public MicrosoftTest {
protected:
  // The extra text is pasted in after expires_in and so must begin with its own comma. Passing
  // none leaves the interval out of the reply.
  void serve_device_code(const std::string &extra = R"(,"interval":5)",
                         const std::string &expires_in = "900") {
    services.post(devicecode_path,
                  Answer::json(R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
                               R"("verification_uri":"https://127.0.0.1/link","expires_in":)" +
                               expires_in + extra + "}"));
  }
  // The answer serves one request and is then used up, so a test queues one for each poll it
  // expects to reach the server.
  void token_answer(const std::string &body, int status) {
    Route route;
    route.method = "POST";
    route.path = consumers_token_path;
    route.answer = Answer::json(body, status);
    route.times = 1;
    services.route(route);
  }
  Json start() { return microsoft_sign_in_start(ms, pending); }
  Json poll() { return microsoft_sign_in_poll(ms, pending); }
  // This is a real poll and not a plain read: it may send a request, store an account or end the
  // flow, so each call counts as a step of the test.
  std::string status() { return poll()["status"].get<std::string>(); }
  std::size_t token_requests() { return services.requests_to(consumers_token_path).size(); }
};

TEST_F(DeviceCodeTest, StartThenPendingThenCompleteStoresASealedSession) {
  serve_device_code();
  const Json prompt = start();
  // The caller gets the user code, the address and the lifetime. The device code stays out of the
  // reply, since it is what the polls redeem.
  EXPECT_EQ(
      prompt.dump(),
      R"({"user_code":"ABCD-EFGH","verify_url":"https://127.0.0.1/link","expires_in_sec":900})");
  const auto sent = services.requests_to(devicecode_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "client_id=4cf472f2-74a0-40f6-a1dc-42c4512dff77&scope=XboxLive.SignIn+"
                          "XboxLive.offline_access");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(status(), "pending"); // before the interval: no request
  EXPECT_EQ(token_requests(), 0u);
  // The interval is 5 s, so the next poll is the first one allowed to send a request.
  clock.advance(5s);
  token_answer(R"({"error":"authorization_pending"})", 400);
  EXPECT_EQ(status(), "pending");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(services.requests_to(consumers_token_path)[0].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=4cf472f2-"
            "74a0-40f6-a1dc-42c4512dff77&device_code=dev-1");

  clock.advance(5s);
  token_answer(R"({"access_token":"ms-access","refresh_token":"ms-refresh"})", 200);
  serve_chain();
  const Json done = poll();
  // The account's expiry is the fixture's start time plus 10 s, from the two advances of 5 s, plus
  // the 86400 s lifetime served by the chain.
  EXPECT_EQ(done.dump(), R"({"status":"complete","account":{"username":"Steve","uuid":)"
                         R"("0123456789abcdef0123456789abcdef","origin":"live","server":")" +
                             minecraft_base() + R"(","expires_at":)" +
                             std::to_string(fixture_now + 10 + 86400) + "}}");
  // Completion is reported once; the flow is gone after that.
  EXPECT_EQ(status(), "idle");

  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE kind='live'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM microsoft_sessions"), 1);
  auto db = store->lock_db();
  const std::string sealed =
      microsoft::read_sealed_credentials(*db, "0123456789abcdef0123456789abcdef");
  // The stored text must not show the refresh token in readable form.
  EXPECT_EQ(sealed.find("ms-refresh"), std::string::npos);
  // Opening takes the account id as well as the sealed text, so the id must be the one the session
  // was stored under.
  const auto credentials =
      microsoft::open_credentials(protector, sealed, "0123456789abcdef0123456789abcdef");
  // The access token kept is the Minecraft token from the chain, not the Microsoft one, while the
  // refresh token is Microsoft's.
  EXPECT_EQ(credentials.access_token, "mc-token-1");
  EXPECT_EQ(credentials.refresh_token, "ms-refresh");
  EXPECT_EQ(credentials.client_id, "4cf472f2-74a0-40f6-a1dc-42c4512dff77");

  for (const std::string &line : log_lines()) {
    // Covers tokens from both services and the device code, because none of them may reach the
    // log.
    for (const char *secret : {"ms-access", "ms-refresh", "mc-token-1", "dev-1", "xsts-token"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(DeviceCodeTest, ErrorAnswersEndOrKeepTheFlow) {
  struct Case {
    const char *body;
    const char *status_after; // the poll's status, or "" when it fails
    const char *failure;      // the failure text when it fails
    const char *next;         // the status of the next poll, one interval on
  };
  // Error names are matched exactly: Access_Denied in mixed case and the number 5 both give the
  // general rejection. Of these answers authorization_pending alone keeps the flow alive; after
  // the others the next poll is idle.
  const Case cases[] = {
      {R"({"error":"access_denied"})", "denied", "", "idle"},
      {R"({"error":"authorization_declined"})", "denied", "", "idle"},
      {R"({"error":"expired_token"})", "expired", "", "idle"},
      {R"({"error":"invalid_grant"})", "", "Microsoft sign-in was rejected; start again", "idle"},
      {R"({"error":"Access_Denied"})", "", "Microsoft sign-in was rejected; start again", "idle"},
      {R"({"error":5})", "", "Microsoft sign-in was rejected; start again", "idle"},
      {R"({"error":"authorization_pending"})", "pending", "", "pending"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    services.clear_routes();
    serve_device_code();
    start();
    clock.advance(5s);
    token_answer(c.body, 400);
    // Tests the first character of the C string, so an empty status selects the failure branch.
    if (*c.status_after) {
      EXPECT_EQ(status(), c.status_after);
    } else {
      EXPECT_EQ(failure_of([&] { poll(); }), c.failure);
    }
    // One interval on, a flow that was still alive would be allowed to ask again, so an idle
    // status means it has really ended and is not just being paced.
    clock.advance(5s);
    token_answer(R"({"error":"authorization_pending"})", 400);
    EXPECT_EQ(status(), c.next);
  }
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(DeviceCodeTest, PacingFollowsTheIntervalAndSlowDown) {
  // The interval is held between 5 and 60 s: 0, 3 and a missing value become 5, 120 becomes 60,
  // and 7 stays.
  const std::pair<const char *, std::chrono::seconds> cases[] = {
      {R"(,"interval":0)", 5s},    {R"(,"interval":3)", 5s}, {"", 5s},
      {R"(,"interval":120)", 60s}, {R"(,"interval":7)", 7s},
  };
  for (const auto &[extra, interval] : cases) {
    SCOPED_TRACE(extra);
    services.clear_routes();
    serve_device_code(extra);
    start();
    // Requests are counted against this starting point, so those of earlier rows do not matter.
    const std::size_t before = token_requests();
    // One second short of the interval, the poll answers "pending" by itself and sends nothing.
    clock.advance(interval - 1s);
    EXPECT_EQ(status(), "pending");
    EXPECT_EQ(token_requests(), before);
    clock.advance(1s);
    token_answer(R"({"error":"authorization_pending"})", 400);
    EXPECT_EQ(status(), "pending");
    EXPECT_EQ(token_requests(), before + 1);
  }

  // Two slow-downs from 5 s leave 15 s between requests.
  services.clear_routes();
  serve_device_code();
  start();
  const std::size_t before = token_requests();
  // Each slow_down adds 5 s. The first request goes out after 5 s and raises the interval to 10;
  // the second goes out after 10 s and raises it to 15. At 14 s the poll stays silent, and one
  // second later the third request is sent.
  clock.advance(5s);
  token_answer(R"({"error":"slow_down"})", 400);
  EXPECT_EQ(status(), "pending");
  clock.advance(10s);
  token_answer(R"({"error":"slow_down"})", 400);
  EXPECT_EQ(status(), "pending");
  clock.advance(14s);
  EXPECT_EQ(status(), "pending");
  EXPECT_EQ(token_requests(), before + 2);
  clock.advance(1s);
  token_answer(R"({"error":"authorization_pending"})", 400);
  EXPECT_EQ(status(), "pending");
  EXPECT_EQ(token_requests(), before + 3);
}

TEST_F(DeviceCodeTest, ExpiryAndIdle) {
  EXPECT_EQ(poll().dump(), R"({"status":"idle","account":null})");
  serve_device_code("", "10");
  start();
  // Expiry applies at exactly 10 s and is checked before a request is sent: the 5 s interval has
  // passed too, yet the request count stays 0.
  clock.advance(10s);
  EXPECT_EQ(status(), "expired");
  // An expired flow is reported once and then removed.
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(token_requests(), 0u);

  start();
  microsoft::cancel_microsoft_sign_in(pending);
  EXPECT_EQ(status(), "idle");
}

TEST_F(DeviceCodeTest, StartRejectsBadAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://127.0.0.1/l","expires_in":0})",
       "Invalid Microsoft device-code response"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://127.0.0.1/l","expires_in":3601})",
       "Invalid Microsoft device-code response"},
      {R"({"device_code":"","user_code":"u","verification_uri":"https://127.0.0.1/l","expires_in":60})",
       "Invalid Microsoft device-code response"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://127.0.0.1/l","expires_in":-1})",
       "Invalid Microsoft device-code response: "},
      {R"({"device_code":"d","user_code":"u","expires_in":60})",
       "Invalid Microsoft device-code response: missing field `verification_uri`"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"http://127.0.0.1/l","expires_in":60})",
       "Unexpected Microsoft verification URL"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://evil.example/l","expires_in":60})",
       "Unexpected Microsoft verification URL"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://login.microsoft.com/l","expires_in":60})",
       "Unexpected Microsoft verification URL"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://www.microsoft.com:443/link","expires_in":3600})",
       "(no failure)"},
      {R"({"device_code":"d","user_code":"u","verification_uri":"https://microsoft.com/link","expires_in":1})",
       "(no failure)"},
  };
  for (const auto &[body, expected] : cases) {
    SCOPED_TRACE(body);
    services.clear_routes();
    services.post(devicecode_path, Answer::json(body));
    const std::string failure = failure_of([&] { start(); });
    // An expected text that ends in a colon and a space is a prefix, because the parser's detail
    // follows it.
    if (expected.ends_with(": ")) {
      EXPECT_THAT(failure, ::testing::StartsWith(expected));
    } else {
      EXPECT_EQ(failure, expected);
    }
  }
  services.clear_routes();
  services.post(devicecode_path, Answer::status_only(429));
  EXPECT_EQ(failure_of([&] { start(); }),
            "Microsoft sign-in: too many requests; wait and try again");
}

TEST_F(DeviceCodeTest, NoRefreshTokenSpendsTheCodeAndStoresNothing) {
  serve_device_code();
  start();
  clock.advance(5s);
  token_answer(R"({"access_token":"ms-access","refresh_token":null})", 200);
  // The chain would succeed if it were reached, so the failure below comes from the missing
  // refresh token.
  serve_chain();
  EXPECT_EQ(failure_of([&] { poll(); }), "Microsoft did not grant offline access; sign in again");
  // The failure also ends the flow, so the user has to start again instead of polling with a used
  // code.
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM microsoft_sessions"), 0);
}

TEST_F(DeviceCodeTest, ANetworkFailureKeepsTheFlow) {
  serve_device_code();
  start();
  clock.advance(5s);
  // The token endpoint moves to a server that is gone for one poll.
  FakeServices gone;
  const std::string live_base = ms.settings.identity_base;
  // The poll reads the settings when it runs, so changing the base address between polls is enough
  // to redirect it. The address is taken before the server is stopped.
  ms.settings.identity_base = gone.base_url();
  gone.stop();
  EXPECT_EQ(failure_of([&] { poll(); }), "Microsoft sign-in: network unavailable; try again");
  ms.settings.identity_base = live_base;
  // The failed attempt counts for the pacing as well, so a lost connection does not lead to quick
  // retries.
  EXPECT_EQ(status(), "pending"); // spaced: no request before the interval
  clock.advance(5s);
  token_answer(R"({"error":"authorization_pending"})", 400);
  EXPECT_EQ(status(), "pending");
  // The failed poll went to the other server and the spaced one sent nothing, so one request
  // reached this one.
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(DeviceCodeTest, ANewStartDuringTheChainCancelsThePoll) {
  serve_device_code();
  start();
  clock.advance(5s);
  token_answer(R"({"access_token":"ms-access","refresh_token":"ms-refresh"})", 200);
  serve_chain();
  // The Xbox answer waits until the test has started again, so the poll is
  // inside the chain when the generation moves on.
  std::promise<void> started_again;
  // The handler keeps its own copy of the gate, which a shared future allows. The promise it
  // fulfils cannot be copied and is therefore held by a shared pointer.
  std::shared_future<void> gate = started_again.get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> in_chain = entered->get_future();
  // Routes are tried in order, so the earlier ones are removed to let the waiting Xbox answer come
  // before the one serve_chain() adds.
  services.clear_routes();
  token_answer(R"({"access_token":"ms-access","refresh_token":"ms-refresh"})", 200);
  services.on("POST", user_auth_path, [gate, entered](const RecordedRequest &) {
    // A promise can be fulfilled once, so this handler relies on the Xbox request arriving a
    // single time.
    entered->set_value();
    gate.wait_for(test::wait_limit(10s)); // bounded so a broken test cannot hang
    return Answer::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})");
  });
  serve_chain();
  serve_device_code();
  auto polled = std::async(std::launch::async, [&] { return failure_of([&] { poll(); }); });
  ASSERT_TRUE(test::ready_within(in_chain, 10s, "the poll to enter the chain"));
  // A real second start: it raises the generation at once, then waits for
  // the slot the poll holds; the test lets the chain go on once the raise
  // has happened.
  const std::uint64_t before = pending.generation.load();
  auto again = std::async(std::launch::async,
                          [&] { return microsoft::microsoft_sign_in_start(ms, pending); });
  // Blocks until the generation differs from the value read above, and returns at once if the
  // raise has already happened. Opening the gate earlier could let the poll finish its chain and
  // store the account before it was overtaken.
  pending.generation.wait(before);
  started_again.set_value();
  // The poll notices after its chain that the generation has moved on and gives up, which is why
  // no account is stored below.
  EXPECT_EQ(polled.get(), "Sign-in cancelled");
  ASSERT_TRUE(test::ready_within(again, 10s, "the second chain to start"));
  EXPECT_EQ(again.get()["user_code"], "ABCD-EFGH");
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  // The new start's flow is the one in place.
  ASSERT_TRUE(pending.device_code_flow.has_value());
  // The cancelled poll must not clear or replace the newer flow when it ends, so the stored flow
  // has to carry the current generation.
  EXPECT_EQ(pending.device_code_flow->generation, pending.generation.load());
}

} // namespace
} // namespace tolva::test
