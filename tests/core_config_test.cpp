/*
 * Exercises the build settings lookup and, where TOLVA_TEST_SEAMS is defined, the test
 * configuration layered over it. The first tests compare built-in values with literals, lengths
 * and patterns, then check error texts and fallbacks. The seam tests place values in scopes and in
 * a JSON file, and expect a scope to win over the file and the file over the built-in value. That
 * configuration outlives a single call, so a test that changes it has to undo it before another
 * test reads settings.
 */
#include "core/config.hpp"
#include "core/error.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace tolva::core {
namespace {

using namespace std::chrono_literals;

// Turns a throw into text so that a test can compare the message. A body that returns normally
// yields "no failure", which then shows up as the mismatch. An exception not derived from
// std::exception passes through to the test framework.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

TEST(BuildSettings, PublicServiceAddressesAreTheRealOnes) {
  struct Row {
    const char *key;
    const char *value;
  };
  // Values are compared whole, so a trailing slash or a changed version segment such as /v2 fails
  // the row. The relying party entry uses http and its key does not end in _base, so the https
  // pattern in the well-formedness test does not apply to it.
  const Row rows[] = {
      {"piston_meta_base", "https://piston-meta.mojang.com"},
      {"launcher_meta_base", "https://launchermeta.mojang.com"},
      {"resources_base", "https://resources.download.minecraft.net"},
      {"libraries_base", "https://libraries.minecraft.net"},
      {"microsoft_identity_base", "https://login.microsoftonline.com"},
      {"microsoft_live_login_base", "https://login.live.com"},
      {"xbox_user_auth_base", "https://user.auth.xboxlive.com"},
      {"xsts_auth_base", "https://xsts.auth.xboxlive.com"},
      {"minecraft_services_base", "https://api.minecraftservices.com"},
      {"modrinth_api_base", "https://api.modrinth.com/v2"},
      {"fabric_meta_base", "https://meta.fabricmc.net/v2"},
      {"quilt_meta_base", "https://meta.quiltmc.org/v3"},
      {"forge_maven_base", "https://maven.minecraftforge.net"},
      {"neoforge_maven_base", "https://maven.neoforged.net"},
      {"xbox_relying_party", "http://auth.xboxlive.com"},
      {"microsoft_webview_client_id", "00000000402b5328"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(setting(row.key), row.value) << row.key;
  }
}

TEST(BuildSettings, StoreHostTableHasEveryRowWithItsLength) {
  // The lengths the store's host table is checked against.
  struct Row {
    const char *key;
    std::size_t length;
  };
  const Row rows[] = {
      {"assets_host", 32},
      {"libraries_host", 23},
      {"piston_meta_host", 22},
      {"piston_data_host", 22},
      {"launcher_meta_host", 23},
      {"launcher_host", 19},
      {"modrinth_api_host", 16},
      {"modrinth_cdn_host", 16},
      {"curseforge_api_host", 18},
      {"curseforge_cdn_host", 17},
      {"fabric_meta_host", 17},
      {"quilt_meta_host", 16},
      {"fabric_maven_host", 18},
      {"quilt_maven_host", 17},
      {"forge_maven_host", 24},
      {"forge_files_host", 24},
      {"neoforge_maven_host", 19},
      {"maven_central_host", 21},
      {"authlib_injector_host", 26},
      {"loader_mirror_host", 23},
      {"maker_download_host", 12},
      {"maker_dev_game_server_host", 16},
      {"client_profile_host_suffix", 13},
  };
  for (const auto &row : rows) {
    auto host = setting(row.key);
    EXPECT_EQ(host.size(), row.length) << row.key << " = " << host;
  }
  // A length cannot tell two hosts of equal size apart, so a few rows are also checked by content.
  // For example, "cdn.modrinth.com" is 3+1+8+1+3 = 16 characters, the same length as
  // modrinth_api_host.
  EXPECT_EQ(setting("assets_host"), "resources.download.minecraft.net");
  EXPECT_EQ(setting("modrinth_cdn_host"), "cdn.modrinth.com");
  EXPECT_EQ(setting("client_profile_host_suffix").front(), '.');
}

TEST(BuildSettings, EveryAddressIsWellFormed) {
  // regex_match must consume the entire text, so a port, a trailing slash or a deeper path is
  // refused. The optional version has one digit: /v2 passes, /v10 would not.
  static const std::regex base(R"(https://[a-z0-9.-]+(/v[0-9])?)");
  static const std::regex host(R"([a-z0-9.-]+)");
  std::size_t bases = 0;
  for (const auto &[key, value] : build_settings().items()) {
    if (key.ends_with("_base")) {
      ++bases;
      EXPECT_TRUE(std::regex_match(value.get<std::string>(), base)) << key << " = " << value;
    } else if (key.ends_with("_host") || key.ends_with("_suffix")) {
      // The character class includes the dot, so a suffix that begins with one passes, while a
      // scheme, slash or capital letter does not.
      EXPECT_TRUE(std::regex_match(value.get<std::string>(), host)) << key << " = " << value;
    }
  }
  // Without a lower bound, the loop would pass even if no key ended in _base. The key mirror_bases
  // ends in "_bases", so the loop skips it and its entry is matched separately below.
  EXPECT_GE(bases, 20u);
  auto mirrors = setting_list("mirror_bases");
  ASSERT_EQ(mirrors.size(), 1u);
  EXPECT_TRUE(std::regex_match(mirrors[0], base)) << mirrors[0];
  EXPECT_EQ(setting("updater_endpoint"),
            "https://" + setting("maker_download_host") + "/launcher/updates/latest.json");
}

TEST(BuildSettings, BuiltInRecordsHaveTheirDocumentedForms) {
  Json crash = setting_json("crash_report_config");
  // Comparing the whole dump fixes the indentation, the member order and the absence of extra
  // members. Only the dsn is taken from the record itself, since it may differ between builds.
  EXPECT_EQ(crash.dump(2) + "\n",
            "{\n  \"dsn\": \"" + crash.at("dsn").get<std::string>() +
                "\",\n  \"organization\": \"tolva\",\n  \"project\": \"tolva-launcher\"\n}\n");
  // No crash-report service is configured by default, so reporting stays off;
  // a build that has one sets a DSN of the documented shape.
  const auto dsn = crash.at("dsn").get<std::string>();
  EXPECT_TRUE(dsn.empty() ||
              std::regex_match(dsn, std::regex(R"(https://[0-9a-f]{32}@[a-z0-9.-]+/4)")))
      << dsn;

  Json analytics = setting_json("analytics_config");
  EXPECT_TRUE(std::regex_match(analytics.at("host").get<std::string>(),
                               std::regex(R"(https://[a-z0-9.-]+)")));
  EXPECT_TRUE(std::regex_match(
      analytics.at("website").get<std::string>(),
      std::regex(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})")));
  EXPECT_TRUE(std::regex_match(
      setting("microsoft_device_client_id"),
      std::regex(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})")));
  EXPECT_EQ(setting("updater_public_key").size(), 152u);
}

TEST(BuildSettings, UnknownKeysAndWrongShapesFailClearly) {
  // The full message is compared, so rewording an error means changing it here too. The three
  // cases are an absent key, a list read as a text and a text read as a list.
  EXPECT_EQ(failure_of([] { setting("no_such_base"); }), "unknown build setting no_such_base");
  EXPECT_EQ(failure_of([] { setting("mirror_bases"); }),
            "build setting mirror_bases is not a text");
  EXPECT_EQ(failure_of([] { setting_list("auth_base"); }), "build setting auth_base is not a list");
}

TEST(BuildSettings, SeamsGiveTheirFallbacksWhenNothingIsConfigured) {
  // These results hold only while no scope or configuration file is active; the fallback passed in
  // must come back unchanged.
  EXPECT_EQ(timeout("fetch_attempt", 8000ms), 8000ms);
  EXPECT_EQ(free_space_override(), std::nullopt);
  EXPECT_EQ(total_memory_override(), std::nullopt);
  EXPECT_EQ(reveal_delay(6000ms), 6000ms);
}

#ifdef TOLVA_TEST_SEAMS

TEST(TestConfig, ScopesReplaceValuesInnermostFirstAndEndWithTheScope) {
  const std::string original = setting("modrinth_api_base");
  {
    // Each kind of override is set once here, so the inner scope can replace some and leave the
    // rest visible.
    TestConfigScope outer({{"modrinth_api_base", "http://127.0.0.1:1/outer"},
                           {"mirror_bases", Json::array({"http://127.0.0.1:1/m"})},
                           {"timeouts_ms", {{"fetch_attempt", 100}, {"download_chunk", 200}}},
                           {"free_space_bytes", 4096},
                           {"total_memory_bytes", 8589934592ULL},
                           {"reveal_delay_ms", 0}});
    EXPECT_EQ(setting("modrinth_api_base"), "http://127.0.0.1:1/outer");
    EXPECT_EQ(setting_list("mirror_bases"), std::vector<std::string>{"http://127.0.0.1:1/m"});
    {
      TestConfigScope inner({{"modrinth_api_base", "http://127.0.0.1:1/inner"},
                             {"timeouts_ms", {{"fetch_attempt", 5}}}});
      EXPECT_EQ(setting("modrinth_api_base"), "http://127.0.0.1:1/inner");
      EXPECT_EQ(timeout("fetch_attempt", 8000ms), 5ms);
      // Time limits merge by name: the outer scope still answers this one.
      EXPECT_EQ(timeout("download_chunk", 45000ms), 200ms);
    }
    // The inner scope has ended, so the outer values are back: the time limit goes from 5 ms to
    // 100 ms, not to the 8000 ms fallback.
    EXPECT_EQ(setting("modrinth_api_base"), "http://127.0.0.1:1/outer");
    EXPECT_EQ(timeout("fetch_attempt", 8000ms), 100ms);
    EXPECT_EQ(timeout("unnamed", 7ms), 7ms);
    EXPECT_EQ(free_space_override(), 4096u);
    // 8589934592 is 2^33, so a result cut to 32 bits would come back as 0 and fail.
    EXPECT_EQ(total_memory_override(), 8589934592ULL);
    // A configured zero counts as a value and must not be mistaken for "not set", which would give
    // 6000 ms.
    EXPECT_EQ(reveal_delay(6000ms), 0ms);
    // The built-in view never changes.
    EXPECT_EQ(build_settings().at("modrinth_api_base"), original);
  }
  EXPECT_EQ(setting("modrinth_api_base"), original);
  EXPECT_EQ(free_space_override(), std::nullopt);
}

TEST(TestConfig, OverridesThatCannotBeMeantAreRefused) {
  struct Row {
    Json overrides;
    const char *error;
  };
  // A braced list of name and value pairs becomes a JSON object, so each of these rows but the
  // last is an object with a single mistake. The last passes an array to reach the check on the
  // outermost shape.
  const Row rows[] = {
      {{{"modrinth_base", "x"}}, "unknown key modrinth_base"},
      {{{"modrinth_api_base", 5}},
       "modrinth_api_base must be of type string, like the built-in value"},
      {{{"mirror_bases", "http://x"}},
       "mirror_bases must be of type array, like the built-in value"},
      {{{"mirror_bases", Json::array({1})}}, "mirror_bases must be an array of texts"},
      {{{"timeouts_ms", 5}}, "timeouts_ms must be an object of milliseconds"},
      {{{"timeouts_ms", {{"a", -1}}}}, "timeouts_ms.a must be a whole number of milliseconds"},
      {{{"timeouts_ms", {{"a", 1.5}}}}, "timeouts_ms.a must be a whole number of milliseconds"},
      {{{"free_space_bytes", -1}}, "free_space_bytes must be a non-negative whole number"},
      {{{"reveal_delay_ms", "0"}}, "reveal_delay_ms must be a non-negative whole number"},
      {Json::array(), "the test configuration must be a JSON object"},
  };
  for (const auto &row : rows) {
    // The scope lives inside the lambda, so even one wrongly accepted would end before the next
    // row runs.
    EXPECT_EQ(failure_of([&] { TestConfigScope scope(row.overrides); }),
              std::string("test configuration overrides: ") + row.error)
        << row.overrides.dump();
  }
}

// Points TOLVA_TEST_CONFIG at a file in the test's temporary directory and restores the
// unconfigured state afterwards.
class TestConfigFile : public test::BaseTest {
protected:
  // Only writes the file and sets the variable; the caller must still call reload_test_config()
  // for the new text to take effect.
  void use_file(const std::string &text) {
    test::write_file(file, text);
    ::setenv("TOLVA_TEST_CONFIG", file.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TOLVA_TEST_CONFIG");
    // The variable has to be unset before this reload, or the same file would be read again and
    // its values, or its error, would reach later tests.
    reload_test_config();
    BaseTest::TearDown();
  }
  // Initialised during construction, so temp() must already work once the BaseTest part is built,
  // before SetUp runs.
  std::filesystem::path file = temp() / "config.json";
};

TEST_F(TestConfigFile, FileValuesApplyUnderInProcessScopes) {
  use_file(R"({"auth_base": "http://127.0.0.1:9/auth", "timeouts_ms": {"x": 10},
               "free_space_bytes": 0})");
  reload_test_config();
  EXPECT_EQ(setting("auth_base"), "http://127.0.0.1:9/auth");
  EXPECT_EQ(timeout("x", 1s), 10ms);
  EXPECT_EQ(free_space_override(), 0u);
  {
    TestConfigScope scope(Json{{"auth_base", "http://127.0.0.1:9/scope"}});
    EXPECT_EQ(setting("auth_base"), "http://127.0.0.1:9/scope");
    // The scope names no time limits, so the file's 10 ms still answers through it.
    EXPECT_EQ(timeout("x", 1s), 10ms);
  }
  EXPECT_EQ(setting("auth_base"), "http://127.0.0.1:9/auth");

  ::unsetenv("TOLVA_TEST_CONFIG");
  reload_test_config();
  EXPECT_EQ(setting("auth_base"), build_settings().at("auth_base").get<std::string>());
}

TEST_F(TestConfigFile, ABrokenFileIsReportedAtEveryUseUntilFixed) {
  use_file(R"({"auth_base": )");
  // Only the start of the message is matched, because what follows the path depends on how the
  // parser words its complaint.
  EXPECT_NE(failure_of([] {
              reload_test_config();
            }).find("reading test configuration " + file.string() + ": "),
            std::string::npos);
  // A failed reload does not fall back to built-in values: a later lookup throws as well, so a
  // broken file cannot go unnoticed.
  EXPECT_NE(failure_of([] { setting("auth_base"); }).find("reading test configuration"),
            std::string::npos);

  // This text parses, so the refusal comes from the key check, and the message can be compared in
  // full.
  use_file(R"({"nope": 1})");
  EXPECT_EQ(failure_of([] { reload_test_config(); }),
            "reading test configuration " + file.string() + ": unknown key nope");

  // An empty object is valid and overrides nothing. Reloading it clears the earlier error while
  // the variable still names the file.
  use_file("{}");
  reload_test_config();
  EXPECT_EQ(setting("auth_base"), build_settings().at("auth_base").get<std::string>());
}

#endif

} // namespace
} // namespace tolva::core
