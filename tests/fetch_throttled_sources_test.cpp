// A source that asks for a pause gets one for everything the process asks of
// it, documents and files alike; one that refuses again after it is left for
// the next source.
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/sources.hpp"
#include "fetch_fixture.hpp"

#include <functional>

namespace tolva::fetch::testing {
namespace {

using test::Answer;

class ThrottledSource : public FetchTest {
protected:
  static Answer refusal() {
    Answer answer = Answer::status_only(429);
    answer.headers = {{"Retry-After", "1"}};
    return answer;
  }
};

TEST_F(ThrottledSource, DocumentsAndASetShareOnePausePerSource) {
  services.route({"GET", "/mirror/libraries/origin/", test::PathMatch::prefix, refusal(), {}, {}});
  services.get(origin_path("a.json"), Answer::json(R"({"a":1})"));
  services.get(origin_path("b.json"), Answer::json(R"({"b":2})"));
  std::vector<DownloadItem> items;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string bytes = test::random_bytes(2000, static_cast<std::uint64_t>(i));
    services.get(origin_path(name), Answer::ok(bytes));
    items.push_back({origin_url(name), core::sha1_hex(bytes), bytes.size()});
  }

  EXPECT_EQ(fetch_from_sources(context(), origin_url("a.json"), true), R"({"a":1})");
  EXPECT_EQ(fetch_from_sources(context(), origin_url("b.json"), true), R"({"b":2})");
  RecordingSink sink;
  const DownloadTally tally = download_set(sink, items, context(), store());
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.fetched, items.size());
  // The first document's two requests: the refusal and the one after the
  // pause. Nothing after it asked the mirror again.
  std::size_t mirror = 0;
  for (const auto &request : services.requests()) {
    mirror += request.path.starts_with("/mirror/") ? 1 : 0;
  }
  EXPECT_EQ(mirror, 2u);
}

TEST_F(ThrottledSource, AnOriginThatRefusesAfterItsPauseIsWaitedForAgainNotFailed) {
  // Refused twice, each time with a pause, then served: the origin is the
  // only source of a URL on a host the store does not carry.
  const std::string url =
      "http://localhost:" + std::to_string(services.port()) + "/elsewhere/doc.json";
  services.route({"GET", "/elsewhere/doc.json", test::PathMatch::exact, refusal(), {}, 2});
  services.get("/elsewhere/doc.json", Answer::json("{}"));
  EXPECT_EQ(fetch_from_sources(context(), url, true), "{}");
  EXPECT_EQ(services.requests_to("/elsewhere/doc.json").size(), 3u);
}

// A throttling that lasts: every answer a 429 asking for a second. Past the
// bound on waits beyond the first pause, what the source refuses fails with
// its status instead of being waited out again and again; a document (its
// origin the only source) and a file (mirror, then origin) alike.
TEST_F(ThrottledSource, APersistentRefusalIsWaitedOutOnlyUpToTheBound) {
  context().timeouts.retry_after_cap = std::chrono::milliseconds(1000);
  context().timeouts.throttle_wait = std::chrono::milliseconds(1500);
  const std::string doc =
      "http://localhost:" + std::to_string(services.port()) + "/elsewhere/doc.json";
  services.route({"GET", "/elsewhere/doc.json", test::PathMatch::exact, refusal(), {}, {}});
  services.route({"GET", "/mirror/libraries/origin/", test::PathMatch::prefix, refusal(), {}, {}});
  services.route({"GET", "/origin/", test::PathMatch::prefix, refusal(), {}, {}});
  const std::string bytes = test::random_bytes(2000, 9);
  const DownloadItem item{origin_url("held.bin"), core::sha1_hex(bytes), bytes.size()};

  struct Case {
    const char *name;
    std::function<void()> run;
    std::string own; // the source whose status the failure carries
  };
  const Case cases[] = {
      {"document", [&] { fetch_from_sources(context(), doc, true); }, "/elsewhere/doc.json"},
      {"file", [&] { download_artifact(context(), store(), item); }, "/origin/held.bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    context().pauses = std::make_shared<net::SourcePauses>();
    Json failure;
    try {
      c.run();
      ADD_FAILURE() << "no failure";
    } catch (const std::exception &) {
      failure = failure_json(std::current_exception());
    }
    EXPECT_EQ(failure.value("kind", ""), "http_status") << failure.dump();
    EXPECT_EQ(failure.value("status", 0), 429) << failure.dump();
    // The first refusal, the one after the pause, and those whose waits end
    // within the bound: two more at most, where eight more re-waits were the
    // rule.
    EXPECT_LE(services.requests_to(c.own).size(), 4u);
  }
}

} // namespace
} // namespace tolva::fetch::testing
