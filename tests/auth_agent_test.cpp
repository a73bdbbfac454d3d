#include "auth/agent.hpp"
#include "core/unicode.hpp"

#include "auth_fixture.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

TEST(AgentIndex, ReadsTheAddressAndTheDigestWhereTheyAreStrings) {
  struct Row {
    const char *what;
    std::string body;
    std::string error; // empty: read; a trailing '*' matches a prefix
    std::string url;
    std::optional<std::string> sha256;
  };
  const Row rows[] = {
      {"whole", R"({"download_url":"https://h/a.jar","checksums":{"sha256":"ab"}})", "",
       "https://h/a.jar", "ab"},
      {"no checksums", R"({"download_url":"https://h/a.jar"})", "", "https://h/a.jar", {}},
      {"digest that is a number", R"({"download_url":"u","checksums":{"sha256":5}})", "", "u", {}},
      {"checksums not an object", R"({"download_url":"u","checksums":"x"})", "", "u", {}},
      {"address that is a number", R"({"download_url":5})", "no download_url", "", {}},
      {"no address", R"({"checksums":{}})", "no download_url", "", {}},
      {"top level not an object", R"(["download_url"])", "no download_url", "", {}},
      {"not JSON", "<html>", "authlib-injector index is not JSON: *", "", {}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    auth::AgentIndex index;
    const std::string text = error_of([&] { index = auth::read_agent_index(row.body); });
    if (row.error.empty()) {
      EXPECT_EQ(text, "(no error)");
      EXPECT_EQ(index.download_url, row.url);
      EXPECT_EQ(index.sha256, row.sha256);
    } else if (row.error.back() == '*') {
      EXPECT_TRUE(text.starts_with(row.error.substr(0, row.error.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, row.error);
    }
  }
}

TEST(StoredAgent, TheHighestNumberedBuildWins) {
  struct Row {
    const char *what;
    std::vector<std::string> files; // under the artifact folder
    std::optional<std::string> found;
  };
  const Row rows[] = {
      {"numeric, not text order",
       {"9/authlib-injector-1.1.jar", "10/authlib-injector-1.2.jar"},
       "10/authlib-injector-1.2.jar"},
      {"a plus sign and leading zeros count",
       {"+11/authlib-injector-1.3.jar", "0010/authlib-injector-1.2.jar"},
       "+11/authlib-injector-1.3.jar"},
      {"names that are not builds are skipped",
       {"latest/authlib-injector-9.jar", "-3/authlib-injector-9.jar", "1x/authlib-injector-9.jar",
        "2/authlib-injector-1.0.jar"},
       "2/authlib-injector-1.0.jar"},
      {"only agent jars are candidates",
       {"5/authlib-injector.jar", "5/authlib-injector-1.JAR", "5/other-1.jar",
        "4/authlib-injector-0.9.jar"},
       "4/authlib-injector-0.9.jar"},
      {"a file named like a build stops the search",
       {"53", "7/authlib-injector-1.0.jar"},
       std::nullopt},
      {"overflowing numbers are not builds",
       {"99999999999999999999/authlib-injector-1.jar", "1/authlib-injector-1.jar"},
       "1/authlib-injector-1.jar"},
      {"nothing stored", {}, std::nullopt},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir root;
    const fs::path artifact = root / "mirrors" / "authlib-injector" / "artifact";
    for (const auto &file : row.files) {
      write_file(artifact / file, "jar");
    }
    const auto found = auth::find_stored_agent(root.path());
    ASSERT_EQ(found.has_value(), row.found.has_value());
    if (found) {
      EXPECT_EQ(*found, artifact / *row.found);
    }
  }
  TempDir missing;
  EXPECT_EQ(auth::find_stored_agent(missing / "nowhere"), std::nullopt);
}

TEST(AgentArguments, ThePrefetchedMetadataComesFirst) {
  const fs::path jar = "/store/mirrors/authlib-injector/artifact/53/authlib-injector-1.2.5.jar";
  EXPECT_EQ(auth::agent_arguments(jar, "https://auth.example/", std::string("{\"a\":\"\xff\"}")),
            (std::vector<std::string>{"-Dauthlibinjector.yggdrasil.prefetched=eyJhIjoi/yJ9",
                                      "-javaagent:/store/mirrors/authlib-injector/artifact/53/"
                                      "authlib-injector-1.2.5.jar=https://auth.example/"}));
  EXPECT_EQ(auth::agent_arguments(jar, "https://auth.example", std::nullopt),
            (std::vector<std::string>{"-javaagent:/store/mirrors/authlib-injector/artifact/53/"
                                      "authlib-injector-1.2.5.jar=https://auth.example"}));
}

class Agent : public AuthTest {};

TEST_F(Agent, DownloadedOnceCheckedAndReusedFromTheStore) {
  // The cache stamps its rows with the real time; the clock starts there.
  clock.set(std::chrono::system_clock::now());
  serve_agent();
  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  EXPECT_EQ(read_file(stored_jar()), jar_bytes);
  EXPECT_EQ(services.request_count(), 2u);

  // The next session finds the index in the cache and the jar in the store.
  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  EXPECT_EQ(services.request_count(), 2u);

  // A day later the index is asked for again; the jar is not.
  clock.advance(std::chrono::hours(24));
  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  EXPECT_EQ(services.requests_to(index_path()).size(), 2u);
  EXPECT_EQ(services.requests_to("/artifact/53/authlib-injector-1.2.5.jar").size(), 1u);
}

TEST_F(Agent, AJarThatDoesNotMatchTheIndexIsRemoved) {
  const std::string digest = core::sha256_hex(jar_bytes);
  struct Row {
    const char *what;
    std::string expected;
  };
  const Row rows[] = {
      {"another digest", std::string(64, '0')},
      {"the right digest and a space", digest + " "},
      {"the right digest cut short", digest.substr(0, 63)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    services.clear_routes();
    exec("DELETE FROM manifest_cache");
    serve_agent(row.expected);
    try {
      auth::locate_agent(context);
      ADD_FAILURE() << "the jar was taken";
    } catch (...) {
      EXPECT_EQ(error_text(std::current_exception()),
                "authlib-injector sha256 " + digest + " != " + row.expected);
      // The download's bytes, not the launcher: damaged, naming the agent.
      const Json failure = failure_json(std::current_exception());
      EXPECT_EQ(failure["kind"], "damaged") << failure.dump();
      EXPECT_EQ(failure["check"], "digest") << failure.dump();
      EXPECT_EQ(failure["id"], "agent_digest_mismatch") << failure.dump();
    }
    EXPECT_FALSE(fs::exists(stored_jar()));
    EXPECT_EQ(auth::find_stored_agent(data_root() / "store"), std::nullopt);
  }
}

// Hex digits are one value in either case.
TEST_F(Agent, TheDigestMatchesInEitherCase) {
  const std::string digest = core::sha256_hex(jar_bytes);
  std::string mixed = digest;
  for (std::size_t i = 0; i < mixed.size(); i += 2) {
    mixed[i] = core::ascii_upper(mixed[i]);
  }
  for (const std::string &expected : {digest, core::ascii_upper(digest), mixed}) {
    SCOPED_TRACE(expected);
    services.clear_routes();
    exec("DELETE FROM manifest_cache");
    serve_agent(expected);
    EXPECT_EQ(auth::locate_agent(context), stored_jar());
    EXPECT_EQ(read_file(stored_jar()), jar_bytes);
  }
}

// A cached index may name the jar before a corrected one: after a jar that
// did not match, the index is read anew in the same run.
TEST_F(Agent, AMismatchReadsTheIndexAnewOnce) {
  clock.set(std::chrono::system_clock::now());
  const std::string digest = core::sha256_hex(jar_bytes);
  Json stale{{"build_number", 53}, {"version", "1.2.5"}, {"download_url", jar_url()}};
  stale["checksums"] = Json{{"sha256", std::string(64, '0')}};
  Json corrected = stale;
  corrected["checksums"]["sha256"] = digest;
  Route first;
  first.path = index_path();
  first.answer = Answer::json(stale.dump());
  first.times = 1;
  services.route(first);
  services.get(index_path(), Answer::json(corrected.dump()));
  services.get("/artifact/53/authlib-injector-1.2.5.jar", Answer::ok(jar_bytes));

  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  EXPECT_EQ(services.requests_to(index_path()).size(), 2u);
  EXPECT_EQ(read_file(stored_jar()), jar_bytes);
  // The corrected index is the cached one now: the next launch asks nothing.
  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  EXPECT_EQ(services.requests_to(index_path()).size(), 2u);
}

TEST_F(Agent, AnIndexWithoutADigestDownloadsNothing) {
  for (const std::string index :
       {R"({"download_url":"URL"})", R"({"download_url":"URL","checksums":{"sha256":7}})"}) {
    SCOPED_TRACE(index);
    services.clear_routes();
    exec("DELETE FROM manifest_cache");
    std::string body = index;
    body.replace(body.find("URL"), 3, jar_url());
    services.get(index_path(), Answer::json(body));
    const std::string text = error_of([&] { auth::locate_agent(context); });
    EXPECT_EQ(text, "the authlib-injector index names no sha256 for " + jar_url());
  }
  EXPECT_TRUE(services.requests_to("/artifact/53/authlib-injector-1.2.5.jar").empty());
}

TEST_F(Agent, AnAddressOutsideTheAgentHostIsRefusedBeforeAnyDownload) {
  const std::string rows[] = {
      "https://elsewhere.example/artifact/53/authlib-injector-1.2.5.jar",
      services.url("/artifact/../../../../outside.jar"),
  };
  for (const auto &url : rows) {
    SCOPED_TRACE(url);
    services.clear_routes();
    exec("DELETE FROM manifest_cache");
    services.get(
        index_path(),
        Answer::json(Json{{"download_url", url}, {"checksums", {{"sha256", "ab"}}}}.dump()));
    EXPECT_EQ(error_of([&] { auth::locate_agent(context); }), "agent has no store path");
  }
  EXPECT_EQ(services.request_count(), 2u) << "only the index was fetched";
}

TEST_F(Agent, WithoutAnIndexTheStoredJarIsUsedWithAWarning) {
  services.get(index_path(), Answer::status_only(503));
  EXPECT_EQ(error_of([&] {
              auth::locate_agent(context);
            }).starts_with("looking up the authlib-injector agent: "),
            true);

  write_file(stored_jar(), jar_bytes);
  EXPECT_EQ(auth::locate_agent(context), stored_jar());
  bool warned = false;
  for (const auto &line : log_lines()) {
    warned |= line.starts_with("warning launcher_lib::install: authlib-injector index "
                               "unavailable (") &&
              line.find(services.url(index_path())) != std::string::npos &&
              line.ends_with("); using the stored agent " + stored_jar().string());
  }
  EXPECT_TRUE(warned);
}

TEST_F(Agent, AnIndexThatIsNotJsonReadsAsUnavailable) {
  services.get(index_path(), Answer::text("<html>maintenance</html>"));
  const std::string text = error_of([&] { auth::locate_agent(context); });
  EXPECT_TRUE(text.starts_with(
      "looking up the authlib-injector agent: authlib-injector index is not JSON: "))
      << text;
}

TEST_F(Agent, AFailedDownloadIsNotCoveredByAStoredJar) {
  const std::string older = (data_root() / "store" / "mirrors" / "authlib-injector" / "artifact" /
                             "40" / "authlib-injector-1.0.jar")
                                .string();
  write_file(older, "old jar");
  Json index{{"download_url", jar_url()}, {"checksums", {{"sha256", core::sha256_hex(jar_bytes)}}}};
  services.get(index_path(), Answer::json(index.dump()));
  services.get("/artifact/53/authlib-injector-1.2.5.jar", Answer::status_only(404));
  const std::string text = error_of([&] { auth::locate_agent(context); });
  EXPECT_TRUE(text.starts_with("all sources failed for " + jar_url())) << text;
  EXPECT_FALSE(fs::exists(stored_jar()));
}

} // namespace
} // namespace tolva::test
