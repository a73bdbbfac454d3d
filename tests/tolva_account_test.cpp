/*
 * Tests the maker account's session functions and its device sign-in directly, against a fake HTTP
 * service and a real session table. A TolvaContext carries the store, the token protector and the
 * HTTP client into each call, while a PendingSignIn keeps the device code between start, poll and
 * cancel. An approved poll checks the token with the service and then saves the row that the
 * account check and the sign-out read. Several tests change that row or code while a request is
 * still being answered, because a late answer must not undo newer state.
 */
#include "maker_account/device_sign_in.hpp"
#include "maker_account/session.hpp"

#include "microsoft_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace tolva::test {
namespace {

namespace ma = maker_account;

class MakerAccountTest : public AuthTest {
protected:
  // The variable is cleared so that a value from the surrounding shell cannot send requests
  // elsewhere; without it they reach the fixture's services under /auth. Tests that set it clear
  // it again themselves.
  MakerAccountTest() {
    ::unsetenv("TOLVA_AUTH_URL");
    tc.store = store;
    tc.protector = &protector;
    tc.http = http.get();
  }
  // Stores a session straight away, without going through the device flow. The stored name and
  // email differ from those the fake service sends, so a reply shows where it came from.
  void sign_in_row(const char *token = "bearer-1") {
    ma::save_session(tc, token, {"u-1", "Stored Name", "stored@example.org"});
  }
  std::int64_t rows() {
    std::int64_t n = 0;
    query("SELECT count(*) FROM tolva_session",
          [&](store::Statement &row) { n = row.column_int64(0); });
    return n;
  }
  ma::TolvaContext tc;
  ma::PendingSignIn pending;
};

TEST_F(MakerAccountTest, TheTokenIsStoredSealedAndPlainRowsStillRead) {
  sign_in_row("bearer-1");
  // Saving a second session replaces the first, so the table holds one row at most.
  ma::save_session(tc, "bearer-2", {"u-2", std::nullopt, std::nullopt});
  EXPECT_EQ(rows(), 1);
  // The sealed token is binary, so its column type is blob, and instr gives 0 because the readable
  // text does not occur in it.
  query("SELECT typeof(token), instr(token, 'bearer') FROM tolva_session",
        [](store::Statement &row) {
          EXPECT_EQ(row.column_text(0), "blob");
          EXPECT_EQ(row.column_int64(1), 0);
        });
  EXPECT_EQ(ma::read_session_token(tc), "bearer-2");
  EXPECT_EQ(json::to_json(*ma::read_session_user(tc)).dump(),
            R"({"user_id":"u-2","name":null,"email":null})");

  // A token stored as text is read as it stands, without unsealing. Names are trimmed on reading,
  // and a blank email counts as none.
  exec("UPDATE tolva_session SET token = 'plain-token', name = '  Ann  ', email = '   '");
  EXPECT_EQ(ma::read_session_token(tc), "plain-token");
  EXPECT_EQ(json::to_json(*ma::read_session_user(tc)).dump(),
            R"({"user_id":"u-2","name":"Ann","email":null})");
}

TEST_F(MakerAccountTest, AccountAnswersByTheServicesVerdict) {
  struct Case {
    Answer answer;
    const char *reply;
    bool row_stays;
  };
  // A user object or a refusal is a verdict. A JSON null and a 401 end the session and delete the
  // row, while a server error, a page that is not JSON or an object without a user leave the
  // stored user standing. A blank name from the service becomes null and does not fall back to the
  // stored one.
  const Case cases[] = {
      {Answer::json(R"({"user":{"id":"u-1","name":"Svc","email":"s@example.org"},"x":1})"),
       R"({"user_id":"u-1","name":"Svc","email":"s@example.org"})", true},
      {Answer::json(R"({"user":{"id":"u-1","name":"   "}})"),
       R"({"user_id":"u-1","name":null,"email":null})", true},
      {Answer::status_only(500),
       R"({"user_id":"u-1","name":"Stored Name","email":"stored@example.org"})", true},
      // A captive portal's page is no verdict: the stored user stays.
      {Answer::text("<html>login to wifi</html>"),
       R"({"user_id":"u-1","name":"Stored Name","email":"stored@example.org"})", true},
      {Answer::json(R"({"session":{}})"),
       R"({"user_id":"u-1","name":"Stored Name","email":"stored@example.org"})", true},
      {Answer::status_only(401), "null", false},
      {Answer::json("null"), "null", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    services.clear_routes();
    // Stored afresh for each case, since an earlier case may have deleted the row.
    sign_in_row();
    services.get("/auth/api/auth/get-session", c.answer);
    EXPECT_EQ(ma::tolva_account(tc).dump(), c.reply);
    EXPECT_EQ(rows(), c.row_stays ? 1 : 0);
  }
  const auto sent = services.requests_to("/auth/api/auth/get-session");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer bearer-1");
}

// The player signs out and in again (as B) while a request sent with A's
// token still waits; its answer must end A's session only. The fake answers
// only after storing B's session, so the order is fixed without any wait.
TEST_F(MakerAccountTest, ALateAnswerToAnOldTokenKeepsTheNewSession) {
  struct Case {
    const char *name;
    std::function<Json()> call;
    std::string method, path;
    Answer answer;
  };
  const Case cases[] = {
      {"the account check", [&] { return ma::tolva_account(tc); }, "GET",
       "/auth/api/auth/get-session", Answer::status_only(401)},
      {"the account check answered null", [&] { return ma::tolva_account(tc); }, "GET",
       "/auth/api/auth/get-session", Answer::json("null")},
      {"the sign-out", [&] { return ma::tolva_sign_out(tc); }, "POST", "/auth/api/auth/sign-out",
       Answer::status_only(401)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    services.clear_routes();
    sign_in_row("token-a");
    services.on(c.method, c.path, [&](const RecordedRequest &request) {
      // B's session is saved while the call under test is still waiting for its answer. The
      // condition limits this to requests carrying A's token, so one sent with B's token would not
      // store again.
      if (request.header("Authorization") == "Bearer token-a") {
        ma::save_session(tc, "token-b", {"u-2", "B", std::nullopt});
      }
      return c.answer;
    });
    const Json reply = c.call();
    // The 401 or null belongs to token-a, so it may not delete a row that by now holds token-b.
    EXPECT_EQ(ma::read_session_token(tc), "token-b");
    EXPECT_EQ(rows(), 1);
    // The account check has to answer for the session now stored, not with the null that A's
    // verdict alone would give.
    if (std::string(c.path).ends_with("get-session")) {
      EXPECT_EQ(reply.dump(), R"({"user_id":"u-2","name":"B","email":null})");
    }
  }
}

TEST_F(MakerAccountTest, AccountWithoutARowOrWithTheServiceDown) {
  EXPECT_EQ(ma::tolva_account(tc).dump(), "null");
  EXPECT_EQ(services.request_count(), 0u);

  sign_in_row();
  // A separate service, whose address is taken while it runs and which is then stopped, so that
  // requests to it fail without any HTTP status.
  FakeServices gone;
  ::setenv("TOLVA_AUTH_URL", gone.url("/auth").c_str(), 1);
  gone.stop();
  // An unreachable service is no verdict either: the stored user is returned.
  EXPECT_EQ(ma::tolva_account(tc)["user_id"], "u-1");
  // Sign-out clears the row even though the service could not be told.
  EXPECT_EQ(ma::tolva_sign_out(tc).dump(), "null");
  EXPECT_EQ(rows(), 0);
  ::unsetenv("TOLVA_AUTH_URL");
}

TEST_F(MakerAccountTest, SignOutTellsTheServiceAndClears) {
  sign_in_row();
  // The service's failure does not keep the player signed in: the reply is the same and the row is
  // gone.
  services.post("/auth/api/auth/sign-out", Answer::status_only(500));
  EXPECT_EQ(ma::tolva_sign_out(tc).dump(), "null");
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(services.requests_to("/auth/api/auth/sign-out").at(0).header("Authorization"),
            "Bearer bearer-1");
  EXPECT_EQ(ma::tolva_sign_out(tc).dump(), "null"); // no row: nothing sent
  EXPECT_EQ(services.requests_to("/auth/api/auth/sign-out").size(), 1u);
}

TEST_F(MakerAccountTest, TheBearerTokenGoesOnlyToHttpsOrLoopback) {
  sign_in_row("bearer-secret");
  ::setenv("TOLVA_AUTH_URL", "http://auth.example.invalid", 1);
  // Plain http to a host that is not loopback is refused. The message starts with what was being
  // attempted and must not quote the token.
  const std::string text = failure_of([&] { ma::fetch_session_user(tc, "bearer-secret"); });
  ::unsetenv("TOLVA_AUTH_URL");
  EXPECT_THAT(text, ::testing::StartsWith("asking tolva-auth who this token belongs to: refusing"));
  EXPECT_EQ(text.find("bearer-secret"), std::string::npos);
}

TEST_F(MakerAccountTest, DeviceSignInFromStartToApproval) {
  services.post("/auth/device/start",
                Answer::json(R"({"deviceCode":"dc-1","userCode":"UC-1","verifyUrl":"https://a/v",)"
                             R"("expiresInSec":600,"intervalSec":5})"));
  EXPECT_EQ(
      ma::tolva_sign_in_start(tc, pending, std::string("  my-pc  ")).dump(),
      R"({"user_code":"UC-1","verify_url":"https://a/v","expires_in_sec":600,"interval_sec":5})");
  EXPECT_EQ(services.requests_to("/auth/device/start").at(0).body,
            R"({"clientName":"Tolva Launcher","deviceName":"my-pc"})");

  // Too many requests and an explicit slow_down give the same reply. The status is matched
  // exactly, so "Approved" reads as pending, and so does an approval without a token. None of
  // these ends the flow.
  const std::pair<Answer, const char *> answers[] = {
      {Answer::status_only(429), "slow_down"},
      {Answer::json(R"({"status":"pending"})"), "pending"},
      {Answer::json(R"({"status":"Approved","token":"t"})"), "pending"},
      {Answer::json(R"({"status":"approved","token":null})"), "pending"},
      {Answer::json(R"({"status":"slow_down"})"), "slow_down"},
  };
  for (const auto &[answer, reply] : answers) {
    SCOPED_TRACE(reply);
    Route route;
    route.method = "POST";
    route.path = "/auth/device/token";
    route.answer = answer;
    // Each answer serves one poll, so the next round cannot be answered by a leftover route.
    route.times = 1;
    services.route(route);
    EXPECT_EQ(ma::tolva_sign_in_poll(tc, pending), reply);
  }
  // Another error status is raised as an error. The device code survives it, as the later polls
  // show.
  services.post("/auth/device/token", Answer::status_only(500));
  EXPECT_EQ(failure_of([&] { ma::tolva_sign_in_poll(tc, pending); }),
            "tolva-auth returned 500 Internal Server Error");

  // The session check refuses the new token: nothing stored, the code kept.
  services.clear_routes();
  services.post("/auth/device/token", Answer::json(R"({"status":"approved","token":"tok-1"})"));
  services.get("/auth/api/auth/get-session", Answer::status_only(401));
  EXPECT_EQ(failure_of([&] { ma::tolva_sign_in_poll(tc, pending); }),
            "the token was rejected immediately");
  EXPECT_EQ(rows(), 0);

  services.clear_routes();
  services.post("/auth/device/token", Answer::json(R"({"status":"approved","token":"tok-1"})"));
  services.get("/auth/api/auth/get-session", Answer::json(R"({"user":{"id":"u-9","name":"N"}})"));
  EXPECT_EQ(ma::tolva_sign_in_poll(tc, pending), "approved");
  EXPECT_EQ(ma::read_session_token(tc), "tok-1");
  // The polls before and after the failures all carried the same code, so neither the 500 nor the
  // refused token dropped it.
  for (const auto &request : services.requests_to("/auth/device/token")) {
    EXPECT_EQ(request.body, R"({"deviceCode":"dc-1"})");
  }
  EXPECT_EQ(ma::tolva_sign_in_poll(tc, pending), "idle");
  // Neither the bearer token nor the device code may reach the log.
  for (const std::string &line : log_lines()) {
    EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("dc-1"), std::string::npos) << line;
  }
}

TEST_F(MakerAccountTest, AnEndingPollKeepsANewerStart) {
  services.post("/auth/device/start",
                Answer::json(R"({"deviceCode":"dc-new","userCode":"U","verifyUrl":"https://a/v",)"
                             R"("expiresInSec":600,"intervalSec":5})"));
  // Set directly, so the start request made inside the handler is the first one the service sees.
  pending.device_code = "dc-old";
  // While the old code's poll is answered, a new start replaces the code.
  services.on("POST", "/auth/device/token", [&](const RecordedRequest &) {
    // This start finishes while the poll is still waiting for its answer, so the poll must not
    // hold a lock on the pending code during its request.
    ma::tolva_sign_in_start(tc, pending, std::nullopt);
    return Answer::json(R"({"status":"denied"})");
  });
  // The caller still learns that the old code was denied, but the poll may clear the pending code
  // only if it is still the one it asked about.
  EXPECT_EQ(ma::tolva_sign_in_poll(tc, pending), "denied");
  EXPECT_EQ(pending.device_code, "dc-new");
  // Without a device name the key is left out of the body instead of being sent as null.
  EXPECT_EQ(services.requests_to("/auth/device/start").at(0).body,
            R"({"clientName":"Tolva Launcher"})");

  ma::tolva_sign_in_cancel(pending);
  EXPECT_EQ(ma::tolva_sign_in_poll(tc, pending), "idle");
}

TEST_F(MakerAccountTest, StartFailures) {
  pending.device_code = "dc-kept";
  // The answer lacks intervalSec, so it cannot be read. The pending code is replaced only after a
  // complete answer, which is why dc-kept survives.
  services.post(
      "/auth/device/start",
      Answer::json(R"({"deviceCode":"d","userCode":"U","verifyUrl":"v","expiresInSec":600})"));
  EXPECT_THAT(failure_of([&] { ma::tolva_sign_in_start(tc, pending, std::nullopt); }),
              ::testing::StartsWith("device start response: "));
  EXPECT_EQ(pending.device_code, "dc-kept");
  services.clear_routes();
  services.post("/auth/device/start", Answer::status_only(503));
  EXPECT_EQ(failure_of([&] { ma::tolva_sign_in_start(tc, pending, std::nullopt); }),
            "tolva-auth refused to start sign-in (503 Service Unavailable)");
}

TEST_F(MakerAccountTest, DeviceNameSources) {
  const auto file = temp() / "hostname";
  std::ofstream(file) << "  from-file \n";
  // Stands in for the process environment. The values are captured by copy because the returned
  // function outlives the parameter.
  const auto env = [](std::map<std::string, std::string> values) {
    return [values](const char *name) -> std::optional<std::string> {
      auto found = values.find(name);
      return found == values.end() ? std::nullopt : std::optional(found->second);
    };
  };
  // The order is COMPUTERNAME, HOSTNAME, then the files in turn. A blank value counts as unset, a
  // missing file is skipped, and what is found is trimmed.
  EXPECT_EQ(ma::device_name(env({{"COMPUTERNAME", " pc "}, {"HOSTNAME", "h"}}), {file}), "pc");
  EXPECT_EQ(ma::device_name(env({{"COMPUTERNAME", "   "}, {"HOSTNAME", "h"}}), {file}), "h");
  EXPECT_EQ(ma::device_name(env({{"COMPUTERNAME", "   "}}), {temp() / "missing", file}),
            "from-file");
  // With no source left there is no name, rather than an empty one.
  EXPECT_EQ(ma::device_name(env({{"COMPUTERNAME", "   "}}), {}), std::nullopt);
}

} // namespace
} // namespace tolva::test
