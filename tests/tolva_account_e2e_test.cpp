// The maker account through the real executable over its headless bridge:
// the device sign-in, the stored user while the service fails, and sign-out,
// against a fake account service on loopback.
#include "core/files.hpp"
#include "support/fake_services.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::testing {
namespace {

using test::Answer;
using test::FakeServices;
using test::RecordedRequest;
using test::Route;

// Each test gets its own launcher process, home directory and fake services, and drives the
// launcher by named bridge calls.
class MakerAccountEndToEnd : public test::BaseTest {
protected:
  MakerAccountEndToEnd() {
    Json config = test::loopback_settings(services);
    config["reveal_delay_ms"] = 600000;
    // The configuration must be on disk before the process is started on this home.
    home.write_config(config);
    // The service URL carries a path, so the routes below all begin with /tolva-auth. The computer
    // name is padded with blanks on purpose: the start request is expected to send it trimmed.
    process.emplace(home, std::vector<std::string>{},
                    std::vector<std::pair<std::string, std::string>>{
                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                        {"TOLVA_AUTH_URL", services.url("/tolva-auth")},
                        {"COMPUTERNAME", "  e2e-desk  "}});
    bridge.emplace(Bridge::start(*process));
  }

  // The next answer of `path`, once.
  void answer_once(const std::string &method, const std::string &path, Answer answer) {
    Route route;
    route.method = method;
    route.path = path;
    route.answer = std::move(answer);
    // A route is used up by one request, so several answers for the same path are served in the
    // order they were added. The sign-in test queues pending, 429 and approved this way.
    route.times = 1;
    services.route(route);
  }
  void serve_start(const std::string &device_code) {
    answer_once(
        "POST", "/tolva-auth/device/start",
        Answer::json(R"({"deviceCode":")" + device_code +
                     R"(","userCode":"WXYZ-1234","verifyUrl":"https://auth.example/device",)"
                     R"("expiresInSec":600,"intervalSec":5})"));
  }
  void serve_poll(const std::string &body, int status = 200) {
    answer_once("POST", "/tolva-auth/device/token", Answer::json(body, status));
  }
  std::size_t session_checks() const {
    return services.requests_to("/tolva-auth/api/auth/get-session").size();
  }

  // Members are destroyed in reverse order: the bridge goes before its process, and the process
  // before the home and the services it uses.
  FakeServices services;
  LauncherHome home;
  std::optional<LauncherProcess> process;
  std::optional<Bridge> bridge;
};

TEST_F(MakerAccountEndToEnd, DeviceSignInStoredUserAndSignOut) {
  // Signed out: nothing is asked.
  EXPECT_EQ(bridge->value("tolva_account"), nullptr);
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "idle");
  // Without a stored row or a started sign-in, both calls are answered locally.
  EXPECT_EQ(services.request_count(), 0u);

  serve_start("tolva-device-secret");
  // The reply holds what the player has to see. The device code is left out of it and stays inside
  // the launcher.
  EXPECT_EQ(bridge->value("tolva_sign_in_start").dump(),
            R"({"user_code":"WXYZ-1234","verify_url":"https://auth.example/device",)"
            R"("expires_in_sec":600,"interval_sec":5})");
  EXPECT_EQ(services.requests_to("/tolva-auth/device/start")[0].body,
            R"({"clientName":"Tolva Launcher","deviceName":"e2e-desk"})");

  serve_poll(R"({"status":"pending"})");
  answer_once("POST", "/tolva-auth/device/token", Answer::status_only(429));
  serve_poll(R"({"status":"approved","token":"tolva-bearer-secret"})");
  // The approving poll checks the new token with the service before it reports success, so this
  // answer has to be in place before the third poll.
  answer_once(
      "GET", "/tolva-auth/api/auth/get-session",
      Answer::json(R"({"user":{"id":"u-1","name":"  Alex  ","email":"alex@example.org"}})"));
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "pending");
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "slow_down");
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "approved");
  // Approval used up the device code, so a further poll has nothing to ask about.
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "idle");
  for (const auto &poll : services.requests_to("/tolva-auth/device/token")) {
    EXPECT_EQ(poll.body, R"({"deviceCode":"tolva-device-secret"})");
  }
  EXPECT_EQ(services.requests_to("/tolva-auth/api/auth/get-session")[0].header("Authorization"),
            "Bearer tolva-bearer-secret");

  // The service fails: the stored user stands, and the row stays.
  const std::string alex = R"({"user_id":"u-1","name":"Alex","email":"alex@example.org"})";
  // A page that is not JSON and a server error both say nothing about the session. Each account
  // call below uses up one of these answers, which with the check during sign-in makes three.
  answer_once("GET", "/tolva-auth/api/auth/get-session", Answer::text("<html>portal</html>", 200));
  answer_once("GET", "/tolva-auth/api/auth/get-session", Answer::status_only(500));
  EXPECT_EQ(bridge->value("tolva_account").dump(), alex);
  EXPECT_EQ(bridge->value("tolva_account").dump(), alex);
  EXPECT_EQ(session_checks(), 3u);

  // The write-ahead log is searched too, since a recent write may not have reached the main
  // database file yet. It may also be absent, hence the existence test.
  for (const char *file : {"launcher.db", "launcher.db-wal"}) {
    if (std::filesystem::exists(home.root() / file)) {
      EXPECT_EQ(core::read_file(home.root() / file).find("tolva-bearer-secret"), std::string::npos)
          << file;
    }
  }

  // Sign-out tells the service and clears the row, so nothing more is asked.
  answer_once("POST", "/tolva-auth/api/auth/sign-out", Answer::status_only(200));
  EXPECT_EQ(bridge->value("tolva_sign_out"), nullptr);
  ASSERT_EQ(services.requests_to("/tolva-auth/api/auth/sign-out").size(), 1u);
  EXPECT_EQ(services.requests_to("/tolva-auth/api/auth/sign-out")[0].header("Authorization"),
            "Bearer tolva-bearer-secret");
  EXPECT_EQ(bridge->value("tolva_account"), nullptr);
  // Still three: with the row gone, the account call no longer reaches the service.
  EXPECT_EQ(session_checks(), 3u);
  // Read at the end so that the output of the whole flow is searched for both secrets.
  const std::string output = process->error_output();
  EXPECT_EQ(output.find("tolva-bearer-secret"), std::string::npos);
  EXPECT_EQ(output.find("tolva-device-secret"), std::string::npos);
}

TEST_F(MakerAccountEndToEnd, DeniedExpiredAndCancelledFlowsEnd) {
  for (const char *outcome : {"denied", "expired"}) {
    SCOPED_TRACE(outcome);
    serve_start("code-" + std::string(outcome));
    ASSERT_EQ(bridge->value("tolva_sign_in_start")["user_code"], "WXYZ-1234");
    serve_poll(R"({"status":")" + std::string(outcome) + R"("})");
    EXPECT_EQ(bridge->value("tolva_sign_in_poll"), outcome);
    // Either outcome ends the flow, so the next poll is idle and sends nothing.
    EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "idle");
  }

  serve_start("code-cancelled");
  ASSERT_EQ(bridge->value("tolva_sign_in_start")["user_code"], "WXYZ-1234");
  EXPECT_EQ(bridge->value("tolva_sign_in_cancel"), nullptr);
  EXPECT_EQ(bridge->value("tolva_sign_in_poll"), "idle");
  // One request each for the denied and the expired code. The idle polls, including the one after
  // the cancel, added none.
  EXPECT_EQ(services.requests_to("/tolva-auth/device/token").size(), 2u);

  // A token the service does not recognise at once is not stored.
  serve_start("code-rejected");
  ASSERT_EQ(bridge->value("tolva_sign_in_start")["user_code"], "WXYZ-1234");
  serve_poll(R"({"status":"approved","token":"short-lived"})");
  answer_once("GET", "/tolva-auth/api/auth/get-session", Answer::status_only(401));
  // The service approved the sign-in but then refused the token it had issued. The poll fails with
  // an error instead of giving a status, and the account stays null because no row was written.
  EXPECT_EQ(bridge->error("tolva_sign_in_poll"), "the token was rejected immediately");
  EXPECT_EQ(bridge->value("tolva_account"), nullptr);
}

} // namespace
} // namespace tolva::testing
