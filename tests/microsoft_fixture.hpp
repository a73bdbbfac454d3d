// The Microsoft and maker-account tests' fixture: the account fixture plus
// fake Microsoft, Xbox Live, XSTS and Minecraft services on loopback, with
// helpers that serve a whole successful token chain, and the error text of a
// failing call.
#pragma once

#include "auth_fixture.hpp"
#include "core/error.hpp"
#include "microsoft/context.hpp"
#include "microsoft/pending.hpp"

#include <functional>
#include <string>

namespace tolva::test {

// The reply text of the failure `body` ends with, or "(no failure)".
inline std::string failure_of(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "(no failure)";
}

class MicrosoftTest : public AuthTest {
protected:
  MicrosoftTest() : ms(microsoft::microsoft_context(context)) {}

  static constexpr const char *user_auth_path = "/xbox_user_auth/user/authenticate";
  static constexpr const char *xsts_path = "/xsts_auth/xsts/authorize";
  static constexpr const char *login_path = "/minecraft_services/launcher/login";
  static constexpr const char *profile_path = "/minecraft_services/minecraft/profile";
  static constexpr const char *devicecode_path =
      "/microsoft_identity/consumers/oauth2/v2.0/devicecode";
  static constexpr const char *consumers_token_path =
      "/microsoft_identity/consumers/oauth2/v2.0/token";
  static constexpr const char *live_token_path = "/microsoft_live_login/oauth20_token.srf";

  std::string minecraft_base() const { return services.url("/minecraft_services"); }

  void serve_chain(const std::string &uuid = "0123456789abcdef0123456789abcdef",
                   const std::string &name = "Steve", const std::string &mc_token = "mc-token-1",
                   const std::string &expires_in = "86400") {
    services.post(
        user_auth_path,
        Answer::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})"));
    services.post(
        xsts_path,
        Answer::json(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})"));
    services.post(login_path, Answer::json(R"({"access_token":")" + mc_token +
                                           R"(","expires_in":)" + expires_in + "}"));
    services.get(profile_path,
                 Answer::json(R"({"id":")" + uuid + R"(","name":")" + name + R"("})"));
  }

  std::int64_t count(const char *sql) {
    std::int64_t n = 0;
    query(sql, [&](store::Statement &row) { n = row.column_int64(0); });
    return n;
  }

  microsoft::MicrosoftContext ms;
  microsoft::Pending pending;
};

} // namespace tolva::test
