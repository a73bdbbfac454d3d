/*
 * Checks the sign-in chain that turns a Microsoft access token into a stored account through four
 * HTTP exchanges: Xbox user, Xbox authorization, Minecraft login and profile. Fake loopback
 * services answer, and the tests compare both the requests sent and the account built from the
 * replies. Each reply feeds a later request, so a bad one has to stop the chain with the message
 * of its own step. Separate tests cover network failures, the table of Xbox error codes and form
 * encoding.
 */
#include "microsoft/chain.hpp"
#include "microsoft_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace tolva::test {
namespace {

using microsoft::map_microsoft_http_error;
using microsoft::xbox_minecraft_login;

// Runs the real chain against the fixture's services and its fixed clock, so expiry times can be
// compared exactly.
class ChainTest : public MicrosoftTest {
protected:
  auth::StoredAccount login(const std::string &token = "ms-access") {
    return xbox_minecraft_login(*http, token, ms.settings, clock);
  }
  // Gives the failure text of a login with the default token, or "(no failure)" when it succeeds.
  std::string login_failure() {
    return failure_of([&] { login(); });
  }
};

TEST_F(ChainTest, SendsTheFourExchangesAndBuildsALiveAccount) {
  // The arguments are the profile id, the name, the Minecraft token and its lifetime in seconds.
  // The lifetime is pasted into the JSON as raw text.
  serve_chain("0123456789ABCDEF0123456789abcdef", "Alex", "mc-token-1", "172800");
  // The token already begins with "d=", and the request below still carries "d=d=already": the
  // prefix is added without looking at the token.
  const auth::StoredAccount account = login("d=already");

  EXPECT_EQ(account.username, "Alex");
  EXPECT_EQ(account.uuid, "0123456789ABCDEF0123456789abcdef"); // case kept
  EXPECT_EQ(account.token, "mc-token-1");
  EXPECT_EQ(account.server, minecraft_base());
  EXPECT_EQ(account.origin, auth::AccountOrigin::live);
  // The lifetime is added to the fixture's clock. 172800 s is 48 hours, the longest lifetime
  // accepted.
  EXPECT_EQ(account.expires_at, fixture_now + 172800);

  const auto user = services.requests_to(user_auth_path);
  ASSERT_EQ(user.size(), 1u);
  // The body is compared as text, so key order counts. SiteName holds the host without its port.
  EXPECT_EQ(user[0].body, R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=d=already",)"
                          R"("SiteName":"127.0.0.1"},"RelyingParty":"http://auth.xboxlive.com",)"
                          R"("TokenType":"JWT"})");
  EXPECT_EQ(user[0].header("x-xbl-contract-version"), "1");
  EXPECT_EQ(user[0].header("Content-Type"), "application/json");
  EXPECT_EQ(user[0].header("User-Agent"), std::nullopt);

  const auto xsts = services.requests_to(xsts_path);
  ASSERT_EQ(xsts.size(), 1u);
  // The xbl-token sent here came from the first reply, which shows that the exchanges are linked
  // and in the right order.
  EXPECT_EQ(xsts[0].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
                          R"("RelyingParty":"rp://127.0.0.1/","TokenType":"JWT"})");
  EXPECT_EQ(xsts[0].header("x-xbl-contract-version"), "1");

  const auto mc = services.requests_to(login_path);
  ASSERT_EQ(mc.size(), 1u);
  // The xtoken joins the user hash from the Xbox replies, hash1, and the token of the second
  // exchange with a semicolon.
  EXPECT_EQ(mc[0].body, R"({"platform":"PC_LAUNCHER","xtoken":"XBL3.0 x=hash1;xsts-token"})");
  // The contract version header belongs to the two Xbox requests and must not appear on the
  // Minecraft login.
  EXPECT_EQ(mc[0].header("x-xbl-contract-version"), std::nullopt);

  const auto profile = services.requests_to(profile_path);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer mc-token-1");
}

TEST_F(ChainTest, FailedRepliesGiveTheMessageOfTheirStep) {
  struct Case {
    const char *path;
    const char *method;
    Answer answer;
    const char *expected;
  };
  // Xbox codes count only as unsigned numbers: 2148916233 as a string gives the general rejection,
  // and -1 is passed over so that invalid_grant decides. The later rows are successful replies
  // with unusable content. The hash "other" differs from the first exchange's, and an id must be
  // 32 hex digits, so dashes or a final g are refused.
  const Case cases[] = {
      {user_auth_path, "POST", Answer::text("no json", 401),
       "Xbox sign-in: request rejected (HTTP 401). Sign in again or try later"},
      {user_auth_path, "POST", Answer::json(R"({"XErr":2148916233})", 401),
       "Set up your Xbox profile at xbox.com, then sign in again"},
      {xsts_path, "POST", Answer::json(R"({"XErr":2148916238})", 401),
       "Your Xbox family settings require a parent or guardian's approval"},
      {xsts_path, "POST", Answer::json(R"({"XErr":"2148916233"})", 401),
       "Xbox authorization: request rejected (HTTP 401). Sign in again or try later"},
      {xsts_path, "POST", Answer::json(R"({"XErr":-1,"error":"invalid_grant"})", 400),
       "Microsoft session expired or revoked; sign in again"},
      {user_auth_path, "POST", Answer::status_only(404),
       "Xbox sign-in: request rejected (HTTP 404). Sign in again or try later"},
      {user_auth_path, "POST", Answer::status_only(302),
       "Xbox sign-in: request rejected (HTTP 302). Sign in again or try later"},
      {login_path, "POST", Answer::status_only(429),
       "Minecraft sign-in: too many requests; wait and try again"},
      {login_path, "POST", Answer::text("<html>portal</html>", 200),
       "Minecraft sign-in: invalid response"},
      {login_path, "POST", Answer::text("", 200), "Minecraft sign-in: invalid response"},
      {profile_path, "GET", Answer::status_only(404),
       "Create your Minecraft Java profile on minecraft.net first"},
      {user_auth_path, "POST", Answer::json(R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})"),
       "Incomplete authentication response"},
      {xsts_path, "POST", Answer::json(R"({"Token":"x","DisplayClaims":{"xui":[{"uhs":""}]}})"),
       "Missing Xbox identity"},
      {xsts_path, "POST",
       Answer::json(R"({"Token":"x","DisplayClaims":{"xui":[{"uhs":"other"}]}})"),
       "Xbox identity changed during sign-in"},
      {login_path, "POST", Answer::json(R"({"expires_in":3600})"),
       "Incomplete authentication response"},
      {profile_path, "GET", Answer::json(R"({"id":"","name":"Steve"})"),
       "Incomplete authentication response"},
      {profile_path, "GET",
       Answer::json(R"({"id":"01234567-89ab-cdef-0123-456789abcdef","name":"Steve"})"),
       "Invalid Minecraft profile identity"},
      {profile_path, "GET", Answer::json(R"({"id":"0123456789abcdef0123456789abcdeg","name":"S"})"),
       "Invalid Minecraft profile identity"},
      {profile_path, "GET", Answer::json(R"({"id":"0123456789abcdef0123456789abcdef","name":""})"),
       "Incomplete authentication response"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.expected);
    // Routes are tried in the order they were added, so a failing route left from the row before
    // would answer first.
    services.clear_routes();
    Route failing;
    failing.method = c.method;
    failing.path = c.path;
    failing.answer = c.answer;
    services.route(failing); // tried first, so it stands in for the good answer
    serve_chain();
    EXPECT_EQ(login_failure(), c.expected);
  }
}

TEST_F(ChainTest, MinecraftSessionExpiryMustBeAWholeNumberInRange) {
  // The first value goes into the reply unquoted, so the table can also test a string and null.
  // Accepted are whole numbers from 1 to 172800, both ends included.
  const std::pair<const char *, bool> cases[] = {
      {"1", true},   {"172800", true},  {"172801", false},   {"0", false},
      {"-5", false}, {"3600.5", false}, {"\"3600\"", false}, {"null", false},
  };
  for (const auto &[value, accepted] : cases) {
    SCOPED_TRACE(value);
    services.clear_routes();
    serve_chain("0123456789abcdef0123456789abcdef", "Steve", "mc", value);
    EXPECT_EQ(login_failure(), accepted ? "(no failure)" : "Invalid Minecraft session expiry");
  }
}

TEST_F(ChainTest, ANetworkFailureNamesTheStepAndNothingElse) {
  // The server is started to get a real loopback address and then stopped, so the connection fails
  // without leaving the machine.
  FakeServices gone;
  const std::string url = gone.url("/user/authenticate");
  gone.stop();
  net::HttpRequest request = microsoft::microsoft_request(ms.settings, "POST", url);
  // Comparing the full text shows that neither the address nor the system's error detail reaches
  // the user.
  EXPECT_EQ(
      failure_of([&] { map_microsoft_http_error(*http, request, "Xbox sign-in", ms.settings); }),
      "Xbox sign-in: network unavailable; check your connection and try again");
}

TEST(XerrMessages, EveryCodeOfTheTableAndBeyond) {
  const std::string restricted =
      "Xbox rejected sign-in; check your account restrictions at xbox.com";
  // Runs from 2148916229 to 2148916239 and adds 0 and the number just below the range. Codes
  // without a text of their own fall back to the restricted message; 2148916229 and 2148916238
  // share the family one.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {2148916229, "Your Xbox family settings require a parent or guardian's approval"},
      {2148916230, restricted},
      {2148916231, restricted},
      {2148916232, restricted},
      {2148916233, "Set up your Xbox profile at xbox.com, then sign in again"},
      {2148916234, restricted},
      {2148916235, "Xbox Live is unavailable in your account's region"},
      {2148916236, "Your Microsoft account requires age verification"},
      {2148916237, restricted},
      {2148916238, "Your Xbox family settings require a parent or guardian's approval"},
      {2148916239, restricted},
      {2148916228, restricted},
      {0, restricted},
  };
  // Each text is its own catalogue entry, so the page words each one.
  const std::map<std::string, std::string> entries = {
      {restricted, "ms_xbox_restricted"},
      {"Your Xbox family settings require a parent or guardian's approval", "ms_xbox_family"},
      {"Set up your Xbox profile at xbox.com, then sign in again", "ms_xbox_no_profile"},
      {"Xbox Live is unavailable in your account's region", "ms_xbox_region"},
      {"Your Microsoft account requires age verification", "ms_xbox_age"},
  };
  for (const auto &[code, text] : cases) {
    const Failure failure = microsoft::xerr_message(code, "xbox.com");
    EXPECT_STREQ(failure.what(), text.c_str()) << code;
    // The lookup throws for a text that is not in the map, so a new message needs an entry there
    // as well as a row in the table.
    EXPECT_EQ(failure.id(), entries.at(text)) << code;
  }
}

TEST(FormBody, EncodesKeysAndValues) {
  // Pairs keep their order. A space becomes a plus sign, the colon %3A, and the ampersand and
  // equals sign inside a value %26 and %3D, so they cannot split the form. The tilde is encoded
  // too, while dot, hyphen and underscore stay.
  EXPECT_EQ(microsoft::form_body({{"scope", "XboxLive.SignIn XboxLive.offline_access"},
                                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                  {"x", "a&b=c~"}}),
            "scope=XboxLive.SignIn+XboxLive.offline_access&grant_type=urn%3Aietf%3Aparams%3Aoauth%"
            "3Agrant-type%3Adevice_code&x=a%26b%3Dc%7E");
}

} // namespace
} // namespace tolva::test
