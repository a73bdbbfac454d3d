// The account commands of the real executable, over its headless bridge,
// with a fake authentication server and agent host on loopback.
#include "core/digest.hpp"
#include "core/files.hpp"
#include "support/fake_services.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace tolva::testing {
namespace {

using test::Answer;
using test::FakeServices;
using test::RecordedRequest;

class AccountsEndToEnd : public test::BaseTest {
protected:
  AccountsEndToEnd() {
    Json config = test::loopback_settings(services);
    config["authlib_injector_host"] = "127.0.0.1:" + std::to_string(services.port());
    config["reveal_delay_ms"] = 600000;
    home.write_config(config);
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  }
  std::string ygg() const { return services.url("/ygg"); }
  void serve_authentication_server() {
    // The mirror carries nothing, so the origin serves the agent.
    test::Route mirror;
    mirror.path = "/mirror/";
    mirror.match = test::PathMatch::prefix;
    mirror.answer = Answer::status_only(404);
    services.route(mirror);
    services.get("/authlib_injector/artifact/latest.json",
                 Answer::json(Json{{"download_url", jar_url()},
                                   {"checksums", {{"sha256", core::sha256_hex(jar)}}}}
                                  .dump()));
    services.get("/artifact/53/authlib-injector-1.2.5.jar", Answer::ok(jar));
    services.get("/ygg", Answer::json(R"({"meta":{"serverName":"Fake"}})"));
    services.post("/ygg/authserver/validate", Answer::status_only(204));
    services.on("POST", "/ygg/authserver/authenticate", [](const RecordedRequest &request) {
      if (Json::parse(request.body)["password"] != "correct horse") {
        return Answer::json(
            R"({"errorMessage":"Invalid credentials. Invalid username or password."})", 403);
      }
      return Answer::json(R"({"accessToken":"e2e-access-token-7f3a9c","selectedProfile":)"
                          R"({"id":"0123456789abcdef0123456789abcdef","name":"Alex"}})");
    });
  }
  std::string jar_url() const { return services.url("/artifact/53/authlib-injector-1.2.5.jar"); }

  FakeServices services;
  LauncherHome home;
  const std::string jar = "PK\x03\x04 stand-in agent";
};

TEST_F(AccountsEndToEnd, OfflineAccounts) {
  LauncherProcess launcher(home, {}, env());
  Bridge bridge = Bridge::start(launcher);

  EXPECT_EQ(bridge.value("list_accounts").dump(), "[]");
  EXPECT_EQ(bridge.value("add_offline_account", {{"playerName", "Steve"}}).dump(),
            R"({"username":"Steve","uuid":"5627dd98-e6be-3c21-b8a8-e92344183641",)"
            R"("origin":"offline","server":null,"expires_at":null})");
  EXPECT_EQ(bridge.error("add_offline_account", {{"playerName", 5}}),
            "invalid args `playerName` for command `add_offline_account`: invalid type: "
            "integer `5`, expected a string");

  EXPECT_EQ(
      bridge.value("rename_offline_account", {{"oldName", "Steve"}, {"newName", " steve "}}).dump(),
      R"({"username":"steve","uuid":"53909932-f794-33c0-9329-948045a4c1ce",)"
      R"("origin":"offline","server":null,"expires_at":null})");
  Json list = bridge.value("list_accounts");
  ASSERT_EQ(list.size(), 1u) << "a case-only rename keeps one row";
  EXPECT_EQ(list[0]["username"], "steve");
  EXPECT_EQ(bridge.error("rename_offline_account",
                         {{"oldName", "steve"}, {"newName", "abcdefghijklmnopq"}}),
            "A name is 3 to 16 characters.");
  EXPECT_EQ(bridge.error("rename_offline_account", {{"oldName", "Nobody"}, {"newName", "Nobody"}}),
            "no account called Nobody");

  EXPECT_EQ(bridge.value("ensure_starter_account"), nullptr) << "an account exists";
  EXPECT_EQ(bridge.value("forget_account", {{"username", "STEVE"}, {"server", nullptr}}), nullptr);
  EXPECT_EQ(bridge.value("list_accounts").dump(), "[]");
  // The earlier call found an account, so no starter was ever recorded: an
  // empty store still gets its first one.
  EXPECT_EQ(bridge.value("ensure_starter_account")["origin"], "offline");

  const std::string suggested = bridge.value("suggest_username").get<std::string>();
  EXPECT_TRUE(std::regex_match(suggested, std::regex("[A-Z][a-z]+[A-Z][a-z]+[1-9][0-9]")))
      << suggested;
}

TEST_F(AccountsEndToEnd, TheStarterAccountOnAFreshDatabase) {
  LauncherProcess launcher(home, {}, env());
  Bridge bridge = Bridge::start(launcher);
  const Json starter = bridge.value("ensure_starter_account");
  ASSERT_TRUE(starter.is_object());
  EXPECT_EQ(starter["origin"], "offline");
  EXPECT_TRUE(std::regex_match(starter["username"].get<std::string>(),
                               std::regex("[A-Z][a-z]+[A-Z][a-z]+[1-9][0-9]")));
  EXPECT_EQ(bridge.value("ensure_starter_account"), nullptr);
  bridge.value("forget_account", {{"username", starter["username"]}, {"server", nullptr}});
  EXPECT_EQ(bridge.value("ensure_starter_account"), nullptr);
}

TEST_F(AccountsEndToEnd, AuthenticationServerSignIn) {
  serve_authentication_server();
  LauncherProcess launcher(home, {}, env());
  Bridge bridge = Bridge::start(launcher);

  EXPECT_EQ(bridge.error("sign_in",
                         {{"server", ygg()}, {"username", "alex@example.com"}, {"password", "x"}}),
            "Invalid credentials. Invalid username or password. (403 Forbidden)");

  const Json account = bridge.value(
      "sign_in",
      {{"server", ygg() + "/"}, {"username", "alex@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(account["username"], "Alex");
  EXPECT_EQ(account["uuid"], "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(account["origin"], "yggdrasil");
  EXPECT_EQ(account["server"], ygg());
  EXPECT_TRUE(account["expires_at"].is_number_integer());
  EXPECT_EQ(bridge.value("list_accounts")[0], account);

  // The agent came with the first sign-in, checked; the database never holds the token.
  const auto stored_jar = home.root() / "store" / "mirrors" / "authlib-injector" / "artifact" /
                          "53" / "authlib-injector-1.2.5.jar";
  EXPECT_EQ(core::read_file(stored_jar), jar);
  for (const char *file : {"launcher.db", "launcher.db-wal"}) {
    if (std::filesystem::exists(home.root() / file)) {
      EXPECT_EQ(core::read_file(home.root() / file).find("e2e-access-token"), std::string::npos)
          << file;
    }
  }

  // Signing in again under the player name: the stored token is accepted,
  // and the agent is reused from the store.
  EXPECT_EQ(
      bridge.value("sign_in", {{"server", ygg()}, {"username", "alex"}, {"password", "unused"}}),
      account);
  EXPECT_EQ(services.requests_to("/ygg/authserver/authenticate").size(), 2u);
  EXPECT_EQ(services.requests_to("/ygg/authserver/validate").size(), 1u);
  EXPECT_EQ(services.requests_to("/authlib_injector/artifact/latest.json").size(), 1u);
  EXPECT_EQ(services.requests_to("/artifact/53/authlib-injector-1.2.5.jar").size(), 1u);

  EXPECT_EQ(bridge.value("forget_account", {{"username", "ALEX"}, {"server", ygg() + "//"}}),
            nullptr);
  EXPECT_EQ(bridge.value("list_accounts").dump(), "[]");
  EXPECT_EQ(launcher.error_output().find("e2e-access-token"), std::string::npos);
}

TEST_F(AccountsEndToEnd, SignInToAnUnreachableServerFails) {
  FakeServices down;
  const std::string server = down.url("/ygg");
  down.stop();
  LauncherProcess launcher(home, {}, env());
  Bridge bridge = Bridge::start(launcher);
  const std::string text =
      bridge.error("sign_in", {{"server", server}, {"username", "alex"}, {"password", "pw"}});
  EXPECT_TRUE(text.starts_with("reaching " + server + "/authserver/authenticate: ")) << text;
  EXPECT_EQ(bridge.value("list_accounts").dump(), "[]");
}

} // namespace
} // namespace tolva::testing
