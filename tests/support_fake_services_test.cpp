/*
 * Checks the fake HTTP server of the tests from outside, with a real client over loopback. A test
 * creates its own server, registers answers, sends requests, and then compares what the client
 * received with what the server recorded or counted. Faults are covered as well as plain answers:
 * bodies cut short, resets, stalls, throttling and a stopped server. The last two tests turn the
 * check around and expect the fake itself to report a test failure, for a request without a route
 * and for a handler that throws.
 */
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

namespace tolva::test {
namespace {

// Makes a new client on the port this server listens on; the timeouts are in seconds.
httplib::Client client_for(const FakeServices &services) {
  httplib::Client client("127.0.0.1", services.port());
  // Bounds every exchange, so a fault in the fake fails the test instead of hanging it.
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  client.set_write_timeout(10);
  return client;
}

// The body has 100 bytes, so its last offset is 99: "bytes=95-500" is clipped to 95-99, which is 5
// bytes, and "bytes=100-" starts past the end and gets 416 with an empty body. A route without
// `ranges` ignores the header and sends everything with 200.
TEST(FakeServices, RangeRequestsAreAnsweredOnlyWhereTheRouteAllowsThem) {
  FakeServices services;
  const std::string body = random_bytes(100, 5);
  Answer resumable = Answer::ok(body);
  resumable.ranges = true;
  services.get("/resumable", resumable);
  services.get("/whole", Answer::ok(body));

  struct Row {
    const char *path;
    const char *range; // nullptr: no Range header
    int status;
    const char *content_range; // "" when absent
    std::size_t first, length;
  };
  const Row rows[] = {
      {"/resumable", "bytes=10-", 206, "bytes 10-99/100", 10, 90},
      {"/resumable", "bytes=10-19", 206, "bytes 10-19/100", 10, 10},
      {"/resumable", "bytes=95-500", 206, "bytes 95-99/100", 95, 5},
      {"/resumable", "bytes=100-", 416, "bytes */100", 0, 0},
      {"/resumable", nullptr, 200, "", 0, 100},
      {"/whole", "bytes=10-", 200, "", 0, 100},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + (row.range ? row.range : "no range"));
    auto client = client_for(services);
    httplib::Headers headers;
    if (row.range) {
      headers.emplace("Range", row.range);
    }
    auto res = client.Get(row.path, headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), row.content_range);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(row.length));
    EXPECT_EQ(res->body, body.substr(row.first, row.length));
  }
  auto seen = services.requests_to("/resumable");
  // Five of the six rows ask for this path, and the refused range is recorded too. The header was
  // sent as "Range" and is found as "range", so the lookup ignores case.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].header("range"), "bytes=10-");
}

TEST(FakeServices, ABodyCutShortDeclaresItsFullLengthAndThenCloses) {
  FakeServices services;
  const std::string body = random_bytes(1000, 9);
  Answer cut = Answer::ok(body);
  cut.cut_after = 300;
  services.get("/cut", cut);

  auto client = client_for(services);
  std::string declared;
  std::string received;
  // The body is collected through a receiver because the call as a whole fails: the connection
  // closes with 700 of the 1000 declared bytes outstanding, and only the receiver still has the
  // first 300.
  auto res = client.Get(
      "/cut", httplib::Headers{},
      [&](const httplib::Response &response) {
        declared = response.get_header_value("Content-Length");
        return true;
      },
      [&](const char *data, std::size_t size) {
        received.append(data, size);
        return true;
      });
  EXPECT_FALSE(res);
  EXPECT_EQ(declared, "1000");
  EXPECT_EQ(received, body.substr(0, 300));
}

TEST(FakeServices, ResetAndStoppedServersGiveNoAnswer) {
  FakeServices services;
  Answer reset;
  reset.reset = true;
  services.get("/reset", reset);
  services.get("/fine", Answer::text("fine"));
  {
    auto client = client_for(services);
    auto res = client.Get("/reset");
    EXPECT_FALSE(res);
  }
  {
    auto client = client_for(services);
    auto res = client.Get("/fine");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "fine");
  }
  // The same route answered just before, so the connection error below comes from the stop and not
  // from a missing route.
  services.stop();
  auto client = client_for(services);
  auto res = client.Get("/fine");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

TEST(FakeServices, CountsTheRequestsServedAtOnce) {
  FakeServices services;
  const std::string body = random_bytes(5000, 2);
  Answer stalled = Answer::ok(body);
  stalled.stall_after = 100;
  services.get("/slow", stalled);

  constexpr std::size_t count = 6;
  // Declared after `services` and `body`, which the threads use by reference: if an assertion
  // leaves the test early, the futures are destroyed first, and that waits for their threads.
  std::vector<std::future<std::string>> bodies;
  for (std::size_t i = 0; i < count; ++i) {
    // The async policy is required. A deferred call would start only at get(), and the wait for
    // six requests in flight could not be met.
    bodies.push_back(std::async(std::launch::async, [&] {
      auto client = client_for(services);
      auto res = client.Get("/slow");
      return res ? res->body : std::string("failed: ") + httplib::to_string(res.error());
    }));
  }
  ASSERT_TRUE(services.wait_for_in_flight(count));
  EXPECT_EQ(services.in_flight(), count);
  services.release_stalls();
  for (auto &f : bodies) {
    EXPECT_EQ(f.get(), body);
  }
  // The peak stays readable after all requests have finished, unlike in_flight().
  EXPECT_EQ(services.max_in_flight(), count);
  EXPECT_EQ(services.request_count(), count);
}

// Routes for one path are tried in the order they were added: the 503 route is used up after one
// request, and the next request reaches the JSON answer. The echo shows that a handler sees the
// query undecoded, with "%20" still in it.
TEST(FakeServices, RecordsRequestsAndServesRoutesInOrderOfUse) {
  FakeServices services;
  Route failing_once;
  failing_once.path = "/flaky";
  failing_once.answer = Answer::status_only(503);
  failing_once.times = 1;
  services.route(failing_once);
  services.get("/flaky", Answer::json(R"({"ok":true})"));
  services.on("POST", "/echo", [](const RecordedRequest &request) {
    return Answer::text(request.method + " " + request.query + " " + request.body, 201);
  });
  Route prefix;
  prefix.path = "/maven/";
  prefix.match = PathMatch::prefix;
  prefix.answer = Answer::text("jar");
  services.route(prefix);

  auto client = client_for(services);
  EXPECT_EQ(client.Get("/flaky")->status, 503);
  auto second = client.Get("/flaky");
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(client.Get("/maven/a/b/c.jar")->body, "jar");
  auto echoed =
      client.Post("/echo?x=1&y=%20", httplib::Headers{{"X-Probe", "yes"}}, "payload", "text/plain");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 201);
  EXPECT_EQ(echoed->body, "POST x=1&y=%20 payload");

  auto posts = services.requests_to("/echo");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/echo?x=1&y=%20");
  EXPECT_EQ(posts[0].header("x-probe"), "yes");
  EXPECT_EQ(posts[0].header("content-type"), "text/plain");
  EXPECT_FALSE(posts[0].header("REMOTE_ADDR").has_value());
  // Two requests to /flaky, one to /maven/ and one to /echo.
  EXPECT_EQ(services.request_count(), 4u);
}

TEST(FakeServices, BodiesArriveWholeThroughStallsAndThrottling) {
  FakeServices services;
  const std::string body = random_bytes(40'000, 4);
  Answer throttled = Answer::ok(body);
  throttled.bytes_per_second = 400'000; // about a tenth of a second
  services.get("/throttled", throttled);
  Answer stalled = Answer::ok(body);
  stalled.stall_after = 1000;
  stalled.stall_for = std::chrono::milliseconds(1); // ends by itself
  services.get("/stalled", stalled);
  // The stall here ends by its own time limit, so release_stalls() is not needed.
  for (const char *path : {"/throttled", "/stalled"}) {
    auto client = client_for(services);
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->body, body) << path;
  }
}

// The server lives inside the checked statement, so a failure reported as late as its destructor
// is still caught. The macro wants exactly one failure containing the text; the checks inside must
// therefore hold.
TEST(FakeServices, AnUnroutedRequestFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServices services;
        auto client = client_for(services);
        auto res = client.Get("/nowhere?q=1");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 599);
        EXPECT_EQ(res->body, "no route for GET /nowhere?q=1");
      },
      "the fake services had no route for GET /nowhere?q=1");

  // Taking the unrouted requests hands them to the test, so a miss that was expected does not fail
  // it.
  FakeServices services;
  auto client = client_for(services);
  client.Get("/expected-miss");
  auto unrouted = services.take_unrouted();
  ASSERT_EQ(unrouted.size(), 1u);
  EXPECT_EQ(unrouted[0].path, "/expected-miss");
}

TEST(FakeServices, AFailingHandlerFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeServices services;
        services.on("GET", "/boom", [](const RecordedRequest &) -> Answer {
          // The exception does not end the server: the client gets a 500, and the reported failure
          // carries the method, the path and this text.
          throw std::runtime_error("broken fixture");
        });
        auto client = client_for(services);
        EXPECT_EQ(client.Get("/boom")->status, 500);
      },
      "a fake service handler failed: GET /boom: broken fixture");
}

} // namespace
} // namespace tolva::test
