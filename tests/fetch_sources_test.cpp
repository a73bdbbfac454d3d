#include "fetch/manifest_cache.hpp"
#include "fetch/sources.hpp"
#include "fetch_fixture.hpp"
#include "install/manifest.hpp"
#include "modrinth/api.hpp"

#include <functional>

#include <regex>

namespace tolva::fetch::testing {
namespace {

using namespace std::chrono_literals;
using test::Answer;

std::string failure(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "no error";
}

class FetchFromSources : public FetchTest {};

TEST_F(FetchFromSources, WithoutOriginAndWithoutMirrorsNothingIsAsked) {
  // An unknown host ("localhost" is not the host text): its only candidate is
  // the URL itself.
  auto unknown = "http://localhost:" + std::to_string(services.port()) + "/doc.json";
  EXPECT_EQ(failure([&] { fetch_from_sources(context(), unknown, false); }),
            "no mirror source answered for " + unknown);
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(FetchFromSources, MirrorsFirstThenTheOriginAndTheFirstBodyWins) {
  context().mirrors.mirror_bases = {services.url("/m1"), services.url("/m2")};
  // Every source answers or fails at once, so each attempt has ended before
  // the next is sent and the order the server sees is the order they were
  // tried in. (With an attempt cut short by a time limit, its request can
  // reach a busy server after the next one; NoContentIsASuccessAndASlowBodyIsNot
  // has the slow source.)
  services.get("/m1/libraries/origin/doc.json", Answer::status_only(503));
  Answer reset;
  reset.reset = true;
  services.get("/m2/libraries/origin/doc.json", reset);
  services.get("/origin/doc.json", Answer::json(R"({"from":"origin"})"));
  EXPECT_EQ(fetch_from_sources(context(), origin_url("doc.json"), true), R"({"from":"origin"})");
  ASSERT_EQ(services.request_count(), 3u);
  auto seen = services.requests();
  EXPECT_EQ(seen[0].path, "/m1/libraries/origin/doc.json");
  EXPECT_EQ(seen[1].path, "/m2/libraries/origin/doc.json");
  EXPECT_EQ(seen[2].path, "/origin/doc.json");
  EXPECT_EQ(seen[2].header("Accept-Encoding"), "gzip,br");
}

TEST_F(FetchFromSources, EveryAttemptIsNamedWhenNoneAnswers) {
  context().mirrors.mirror_bases = {services.url("/m1"), services.url("/m2")};
  services.get("/m1/libraries/origin/doc.json", Answer::status_only(503));
  services.get("/m2/libraries/origin/doc.json", Answer::status_only(304));
  services.get("/origin/doc.json", Answer::status_only(404));
  auto url = origin_url("doc.json");
  EXPECT_EQ(failure([&] { fetch_from_sources(context(), url, true); }),
            "no configured or origin source answered for " + url +
                " (tried: " + services.url("/m1/libraries/origin/doc.json") +
                ": HTTP 503 Service Unavailable | " +
                services.url("/m2/libraries/origin/doc.json") + ": HTTP 304 Not Modified | " + url +
                ": HTTP 404 Not Found)");
  // Without the origin only the mirrors are asked.
  auto before = services.request_count();
  EXPECT_EQ(failure([&] { fetch_from_sources(context(), url, false); }),
            "no mirror source answered for " + url +
                " (tried: " + services.url("/m1/libraries/origin/doc.json") +
                ": HTTP 503 Service Unavailable | " +
                services.url("/m2/libraries/origin/doc.json") + ": HTTP 304 Not Modified)");
  EXPECT_EQ(services.request_count(), before + 2);
}

// A document the origin does not send, with a mirror that has no copy, is out
// of reach; only the mirrors' answer, with no origin asked, says it is gone.
TEST_F(FetchFromSources, AMirrorWithoutACopyDoesNotMakeTheDocumentGone) {
  context().mirrors.mirror_bases = {services.url("/m1")};
  services.get("/m1/libraries/origin/doc.json", Answer::status_only(404));
  Answer reset;
  reset.reset = true;
  services.get("/origin/doc.json", reset);
  const auto url = origin_url("doc.json");
  const auto facts = [&](bool allow_origin) {
    try {
      fetch_from_sources(context(), url, allow_origin);
    } catch (...) {
      return failure_json(std::current_exception());
    }
    return Json("no error");
  };
  EXPECT_EQ(facts(true), (Json{{"kind", "unreachable"}, {"subject", url}}));
  EXPECT_EQ(facts(false), (Json{{"kind", "http_status"},
                                {"status", 404},
                                {"subject", services.url("/m1/libraries/origin/doc.json")}}));
}

TEST_F(FetchFromSources, NoContentIsASuccessAndASlowBodyIsNot) {
  services.get("/mirror/libraries/origin/empty", Answer::status_only(204));
  EXPECT_EQ(fetch_from_sources(context(), origin_url("empty"), true), "");

  Answer slow = Answer::ok(std::string(4000, 'x'));
  slow.bytes_per_second = 4000; // a second for the whole body
  services.get("/mirror/libraries/origin/slow", slow);
  services.get("/origin/slow", Answer::status_only(404));
  context().timeouts.fetch_attempt = 300ms;
  auto text = failure([&] { fetch_from_sources(context(), origin_url("slow"), true); });
  std::regex expected(R"(no configured or origin source answered for \S+/origin/slow \(tried: )"
                      R"(\S+/mirror/libraries/origin/slow: [^|]*timed out[^|]* \| )"
                      R"(\S+/origin/slow: HTTP 404 Not Found\))");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A document source that answers 429 or 503 with Retry-After is left alone
// for the wait it names (at most the cap) and asked once more, as a file's
// is; one that names no wait moves on at once. The origin, the last source,
// that refuses again is waited for again, at most eight more times.
TEST_F(FetchFromSources, AThrottlingSourceIsAskedOnceMoreAfterItsRetryAfter) {
  struct Case {
    const char *name;
    int status;
    std::optional<std::string> retry_after;
    std::size_t refusals;
    std::size_t requests;
    bool answered;
  };
  const Case cases[] = {
      {"429, a second", 429, "1", 1, 2, true},
      {"503, an hour cut to the cap", 503, "3600", 1, 2, true},
      {"refused again", 429, "0", 2, 3, true},
      {"refused past the bound", 429, "0", 10, 10, false},
      {"no wait named", 429, std::nullopt, 1, 1, false},
  };
  context().mirrors.mirror_bases = {};
  context().timeouts.retry_after_cap = 1000ms;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // What the sources asked for is the process's: each case starts afresh.
    context().pauses = std::make_shared<net::SourcePauses>();
    const std::string name = "throttled" + std::to_string(++n) + ".json";
    Answer refusal = Answer::status_only(c.status);
    if (c.retry_after) {
      refusal.headers.emplace_back("Retry-After", *c.retry_after);
    }
    services.route({"GET", origin_path(name), test::PathMatch::exact, refusal, {}, c.refusals});
    services.get(origin_path(name), Answer::json(R"({"ok":1})"));
    const auto text = failure(
        [&] { EXPECT_EQ(fetch_from_sources(context(), origin_url(name), true), R"({"ok":1})"); });
    EXPECT_EQ(text == "no error", c.answered) << text;
    EXPECT_EQ(services.requests_to(origin_path(name)).size(), c.requests);
  }
}

// The callers' view: the version list and a Modrinth API request each meet a
// 429 with Retry-After, wait it out once and are answered.
TEST_F(FetchFromSources, TheVersionListAndAModrinthRequestWaitOutA429) {
  context().mirrors.mirror_bases = {};
  const std::string manifest = R"({"versions":[{"id":"1.0","type":"release",)"
                               R"("releaseTime":"2020-01-01T00:00:00+00:00"}]})";
  struct Case {
    const char *name;
    std::string url;
    std::string body;
    std::function<std::string()> ask;
    const char *shows; // in the caller's answer
  };
  const Case cases[] = {
      {"version list", install::version_manifest_url(), manifest,
       [&] { return install::list_versions(store()).dump(); }, R"("id":"1.0")"},
      {"Modrinth project", modrinth::api_url("/project/p"), R"({"id":"p"})",
       [&] {
         return fetch_manifest_cached(store(), modrinth::api_url("/project/p"),
                                      modrinth::catalogue_max_age, true);
       },
       R"("id":"p")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.url.substr(services.base_url().size());
    Answer refusal = Answer::status_only(429);
    refusal.headers.emplace_back("Retry-After", "1");
    services.route({"GET", path, test::PathMatch::exact, refusal, {}, 1});
    services.get(path, Answer::json(c.body));
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = c.ask();
    // The second request waited for the second it was asked to.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(services.requests_to(path).size(), 2u);
    EXPECT_NE(answer.find(c.shows), std::string::npos) << answer;
  }
}

class ManifestCache : public FetchTest {
protected:
  std::string fetch(const std::string &url, std::chrono::seconds max_age) {
    return fetch_manifest_cached(store(), url, max_age, true);
  }
  // Moves the cached copy's time, as if it had been fetched `age` ago.
  void age_copy(const std::string &url, std::int64_t age) {
    with_db([&](store::Connection &db) {
      store::Statement update(db, "UPDATE manifest_cache SET fetched_at = ?2 WHERE url = ?1");
      update.bind(1, url).bind(2, core::system_clock().unix_seconds() - age);
      update.run();
    });
  }
};

TEST_F(ManifestCache, FreshCopiesStayOffTheNetwork) {
  auto url = origin_url("manifest.json");
  services.get("/mirror/libraries/origin/manifest.json", Answer::json(R"({"v":1})"));
  EXPECT_EQ(fetch(url, 1800s), R"({"v":1})");
  EXPECT_EQ(services.request_count(), 1u);
  EXPECT_EQ(fetch(url, 1800s), R"({"v":1})");
  EXPECT_EQ(services.request_count(), 1u);

  // A copy from the future counts as age 0.
  age_copy(url, -600);
  EXPECT_EQ(fetch(url, 1s), R"({"v":1})");
  EXPECT_EQ(services.request_count(), 1u);

  // Another spelling of the address is another entry.
  services.get("/mirror/libraries/origin/manifest.json/", Answer::json(R"({"v":2})"));
  EXPECT_EQ(fetch(url + "/", 1800s), R"({"v":2})");
  EXPECT_EQ(services.request_count(), 2u);
}

TEST_F(ManifestCache, ACopyAsOldAsTheLimitIsFetchedAgain) {
  auto url = origin_url("manifest.json");
  services.route({"GET",
                  "/mirror/libraries/origin/manifest.json",
                  test::PathMatch::exact,
                  Answer::json(R"({"v":1})"),
                  {},
                  1});
  services.get("/mirror/libraries/origin/manifest.json", Answer::json(R"({"v":2})"));
  EXPECT_EQ(fetch(url, 1800s), R"({"v":1})");
  age_copy(url, 1800);
  EXPECT_EQ(fetch(url, 1800s), R"({"v":2})");
  EXPECT_EQ(services.request_count(), 2u);
  EXPECT_EQ(read_manifest_cache(*store().db, url, core::system_clock())->body, R"({"v":2})");
}

TEST_F(ManifestCache, TheAgeIsCountedOnTheContextsClock) {
  // A clock far from the machine's: the copy's stamp and its age must come
  // from the same one.
  core::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(4102444800)));
  context().clock = &clock;
  auto url = origin_url("manifest.json");
  services.route({"GET",
                  "/mirror/libraries/origin/manifest.json",
                  test::PathMatch::exact,
                  Answer::json(R"({"v":1})"),
                  {},
                  1});
  services.get("/mirror/libraries/origin/manifest.json", Answer::json(R"({"v":2})"));
  EXPECT_EQ(fetch(url, 1800s), R"({"v":1})");
  clock.advance(1799s);
  EXPECT_EQ(fetch(url, 1800s), R"({"v":1})");
  EXPECT_EQ(services.request_count(), 1u);
  clock.advance(1s);
  EXPECT_EQ(fetch(url, 1800s), R"({"v":2})");
  EXPECT_EQ(services.request_count(), 2u);
}

TEST_F(ManifestCache, AStaleCopyStandsInWhenNothingAnswers) {
  auto url = origin_url("manifest.json");
  services.get("/mirror/libraries/origin/manifest.json", Answer::json(R"({"v":1})"));
  EXPECT_EQ(fetch(url, 60s), R"({"v":1})");
  age_copy(url, 3600);
  auto never_cached = origin_url("other.json");
  services.stop();
  EXPECT_EQ(fetch(url, 60s), R"({"v":1})");
  auto warnings = log_lines();
  ASSERT_FALSE(warnings.empty());
  std::regex expected(
      "warning launcher_lib::fetch: " + std::regex_replace(url, std::regex(R"([.?])"), R"(\$&)") +
      R"( did not answer \(no configured or origin source answered for .*\); using a copy 36\d\ds old)");
  EXPECT_TRUE(std::regex_match(warnings.back(), expected)) << warnings.back();

  auto text = failure([&] { fetch(never_cached, 60s); });
  EXPECT_TRUE(text.starts_with("no configured or origin source answered for " + never_cached))
      << text;
}

} // namespace
} // namespace tolva::fetch::testing
