/*
 * Checks the HTTP client against fake services on the local machine, and the functions beneath it
 * that word a status, read a retry delay and judge or resolve a redirect. A typical client test
 * scripts answers on a fake, builds a request with get(), sends it, and then compares the response
 * with the requests the fake recorded, because some rules show only in what was or was not sent.
 * Tests that must act while a request waits run it through start() and read its outcome with
 * failure_of(). The client, and a cancel token if one is used, must outlive that future.
 */
#include "net/http.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"
#include "support/waits.hpp"

#include <future>
#include <gtest/gtest.h>

namespace tolva::net {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServices;

using test::gzip;

// Only the address is set; the other fields keep the defaults of HttpRequest, so a test states
// just the settings it is about.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Runs a request on another thread so a test can act while it waits; the
// future's wait is bounded by each test.
std::future<void> start(const HttpClient &client, HttpRequest request) {
  // The client is captured by reference and must outlive the task. The request is copied, but a
  // pointer inside it, such as the cancel token, still refers to the caller's object. A future
  // from std::async waits in its destructor, so a test that leaves early still blocks until the
  // request ends.
  return std::async(std::launch::async, [&client, request] {
    // Accepting the head is what lets the body phase begin. The stall and cancel tests depend on
    // it, since a sink that returns false declines the body.
    struct Discard final : ResponseSink {
      bool on_head(const ResponseHead &) override { return true; }
      void on_body(const char *, std::size_t) override {}
    } sink;
    client.perform(request, sink);
  });
}

// Returns the bare message only when the exception is an E or derives from it. Another standard
// exception gets a prefix, so a right text from a wrong type still fails the comparison. Calling
// get() uses the future up, so each future can be asked once.
template <typename E> std::string failure_of(std::future<void> &future) {
  try {
    future.get();
  } catch (const E &error) {
    return error.what();
  } catch (const std::exception &error) {
    return std::string("other error: ") + error.what();
  }
  return "no error";
}

// A code without an entry keeps its number and gets a fixed phrase, as 799 shows, so the text is
// never empty.
TEST(ReasonPhrase, OwnTableWithAFallback) {
  const std::pair<long, const char *> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {304, "304 Not Modified"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {503, "503 Service Unavailable"},
      {799, "799 <unknown status code>"},
  };
  for (const auto &[status, text] : cases) {
    EXPECT_EQ(net::status_text(status), text);
  }
}

// The current time is an argument, which makes the date cases exact without a clock. A result of
// zero means "try again now", while no value means the answer gave no usable delay.
TEST(RetryAfter, SecondsOrADateOfA429OrA503Only) {
  using std::chrono::seconds;
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto date = std::chrono::system_clock::from_time_t(1'445'412'480);
  struct Case {
    long status;
    std::optional<std::string> field;
    std::chrono::system_clock::time_point now;
    std::optional<seconds> wait;
  };
  // A date five seconds ahead gives 5, and one sixty seconds past gives 0 rather than a negative
  // wait. Blanks around a number are ignored, and a huge number is capped at 999,999,999 seconds.
  // Words, negative numbers and an empty field give no value, as does a valid number on a 500 or a
  // 200.
  const Case cases[] = {
      {503, "120", date, seconds(120)},
      {429, " 7 ", date, seconds(7)},
      {429, "0", date, seconds(0)},
      {503, "99999999999999", date, seconds(999'999'999)},
      {503, "Wed, 21 Oct 2015 07:28:00 GMT", date - seconds(5), seconds(5)},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", date + seconds(60), seconds(0)},
      {503, "soon", date, std::nullopt},
      {503, "-5", date, std::nullopt},
      {503, "", date, std::nullopt},
      {503, std::nullopt, date, std::nullopt},
      {500, "5", date, std::nullopt},
      {200, "5", date, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.field.value_or("(none)"));
    EXPECT_EQ(net::retry_after(c.status, c.field, c.now), c.wait);
  }
}

TEST(HttpClient, ClosingIdlePoolsLeavesTheClientWorking) {
  FakeServices services;
  services.get("/doc", Answer::ok("body"));
  net::HttpClient client;
  // The four sends may overlap, which lets the client hold more than one session before the
  // releases that follow.
  std::vector<std::future<HttpClient::Response>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(
        std::async(std::launch::async, [&] { return client.send(get(services.url("/doc"))); }));
  }
  for (auto &answer : answers) {
    EXPECT_EQ(answer.get().body, "body");
  }
  client.release_idle_sessions(1);
  // The second call with zero repeats the first on purpose: releasing again when nothing is left
  // must be harmless, and the next send must still work.
  client.release_idle_sessions(0);
  client.release_idle_sessions(0);
  EXPECT_EQ(client.send(get(services.url("/doc"))).body, "body");
  // Four parallel sends and one after the releases make five, so none was repeated or lost.
  EXPECT_EQ(services.request_count(), 5u);
}

TEST(HttpClient, SendsItsHeadersAndDecodesCompressedBodies) {
  FakeServices services;
  // The body travels compressed and is compared as plain text below, so decoding has to happen
  // inside the client, before the caller sees it.
  Answer compressed = Answer::ok(gzip("decoded text"));
  compressed.headers = {{"Content-Encoding", "gzip"}};
  services.get("/doc", compressed);
  net::HttpClient client;
  auto response = client.send(get(services.url("/doc")));
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.body, "decoded text");
  auto seen = services.requests_to("/doc").at(0);
  EXPECT_EQ(seen.header("User-Agent"), "tolva-launcher/0.4.18");
  EXPECT_EQ(seen.header("Accept"), "*/*");
  EXPECT_EQ(seen.header("Accept-Encoding"), "gzip,br");

  services.get("/artifact", Answer::ok("raw"));
  auto request = get(services.url("/artifact"));
  // This replaces the default "gzip,br" instead of adding to it. A byte range then counts
  // positions in the file itself and not in an encoded form of it.
  request.accept_encoding = "identity";
  request.headers = {{"Range", "bytes=5-"}};
  client.send(request);
  auto artifact = services.requests_to("/artifact").at(0);
  EXPECT_EQ(artifact.header("Accept-Encoding"), "identity");
  EXPECT_EQ(artifact.header("Range"), "bytes=5-");
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  FakeServices services;
  // The routes /hop/0 to /hop/10 each point one further and /hop/11 ends the chain. Starting at
  // /hop/1 takes ten redirects and starting at /hop/0 takes eleven, so the two sends sit on either
  // side of the limit.
  for (int i = 0; i < 11; ++i) {
    Answer hop = Answer::status_only(302);
    hop.headers = {{"Location", "/hop/" + std::to_string(i + 1)}};
    services.get("/hop/" + std::to_string(i), hop);
  }
  services.get("/hop/11", Answer::text("end"));
  net::HttpClient client;
  auto response = client.send(get(services.url("/hop/1")));
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.body, "end");
  try {
    client.send(get(services.url("/hop/0")));
    ADD_FAILURE() << "eleven redirects were followed";
  } catch (const TransportError &error) {
    // Redirect heads did arrive, yet the error says no head had: only the head of a final answer
    // counts.
    EXPECT_FALSE(error.after_head());
    EXPECT_NE(std::string(error.what()).find("redirect"), std::string::npos) << error.what();
  }
}

TEST(HttpClient, PostsABodyAndKeepsARedirectItDoesNotFollow) {
  FakeServices services;
  Answer moved = Answer::status_only(302);
  moved.headers = {{"Location", "/elsewhere"}};
  services.post("/token", moved);
  net::HttpClient client;
  net::HttpRequest request = get(services.url("/token"));
  request.method = "POST";
  request.body = R"({"code":"c-1"})";
  request.content_type = "application/json";
  // An empty value removes a default field rather than sending it blank, which is why the fake
  // later sees no User-Agent at all. Other fields are sent as given.
  request.headers = {{"User-Agent", ""}, {"X-Contract", "1"}};
  request.follow_redirects = false;
  auto response = client.send(request);
  EXPECT_EQ(response.head.status, 302);
  EXPECT_EQ(response.head.header("location"), "/elsewhere");
  // A count of one proves that /elsewhere was not asked for; the 302 came back with its Location
  // for the caller to handle.
  ASSERT_EQ(services.request_count(), 1u);
  auto seen = services.requests_to("/token").at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"code":"c-1"})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("X-Contract"), "1");
  EXPECT_EQ(seen.header("User-Agent"), std::nullopt);

  // A secret never follows a redirect, and never goes to plain http off loopback.
  request.follow_redirects = true;
  // This mark outranks follow_redirects, which was just switched on: the 302 is still returned as
  // the answer.
  request.carries_secret = true;
  EXPECT_EQ(client.send(request).head.status, 302);
  request.url = "http://auth.example/token";
  try {
    client.send(request);
    ADD_FAILURE() << "a secret went to plain http";
  } catch (const InsecureAddress &error) {
    EXPECT_STREQ(error.what(),
                 "refusing to send credentials to http://auth.example/token without https");
  }
  // The two POSTs to /token are the whole count. Had the second one followed its redirect,
  // /elsewhere would have made it three.
  EXPECT_EQ(services.request_count(), 2u);
}

// One thread's requests run one after another on the same pooled handle:
// nothing one of them set (its method, body, fields, connection rule or
// time limit) may reach the next.
TEST(HttpClient, APooledHandleCarriesNothingOfOneRequestIntoTheNext) {
  FakeServices services;
  services.post("/form", Answer::text("posted"));
  services.get("/doc", Answer::text("doc"));
  services.on("DELETE", "/doc", [](const test::RecordedRequest &) { return Answer::text("gone"); });
  net::HttpClient client;
  // The first request sets as much as it can, from the body and an emptied User-Agent to a closed
  // connection and a time limit, so that a setting left on the handle would show in one of the
  // plain requests after it.
  net::HttpRequest post = get(services.url("/form"));
  post.method = "POST";
  post.body = "a=1";
  post.content_type = "application/x-www-form-urlencoded";
  post.headers = {{"User-Agent", ""}, {"X-Contract", "1"}};
  post.reuse_connection = false;
  post.total_timeout = 5s;
  net::HttpRequest remove = get(services.url("/doc"));
  remove.method = "DELETE";
  // The order matters: a GET follows the POST and another follows the DELETE, so both a leftover
  // body and a leftover method would be noticed. The last two GETs are neighbours to allow a check
  // for a kept connection.
  const std::vector<net::HttpRequest> requests = {post, get(services.url("/doc")), remove,
                                                  get(services.url("/doc")),
                                                  get(services.url("/doc"))};
  for (const auto &request : requests) {
    EXPECT_EQ(client.send(request).head.status, 200) << request.method;
  }
  // This holds the DELETE as well as the three GETs, in the order sent. Entries 2 and 3 are the
  // last two GETs, and an equal remote port on them means they shared one connection.
  const auto gets = services.requests_to("/doc");
  ASSERT_EQ(gets.size(), 4u);
  const std::string methods[] = {"GET", "DELETE", "GET", "GET"};
  for (std::size_t i = 0; i < gets.size(); ++i) {
    EXPECT_EQ(gets[i].method, methods[i]) << i;
    EXPECT_EQ(gets[i].body, "") << i;
    EXPECT_EQ(gets[i].header("Content-Type"), std::nullopt) << i;
    EXPECT_EQ(gets[i].header("X-Contract"), std::nullopt) << i;
    EXPECT_EQ(gets[i].header("User-Agent"), "tolva-launcher/0.4.18") << i;
  }
  // The closed connection was the POST's alone: the later ones are kept.
  EXPECT_EQ(gets[2].remote_port, gets[3].remote_port);
}

TEST(HttpClient, AnUnvouchedBodyFollowsNoRedirectToPlainHttpElsewhere) {
  FakeServices services;
  // 0.0.0.0 reaches the fake too, but it is not a loopback address.
  const std::string elsewhere = "http://0.0.0.0:" + std::to_string(services.port()) + "/file";
  struct Row {
    std::string location;
    bool tls_off_loopback;
    bool followed;
  };
  // The first two rows differ only in the flag, so the refusal comes from tls_off_loopback and not
  // from the address itself. The third keeps the flag on and shows that a loopback target is
  // exempt.
  const std::vector<Row> rows{
      {elsewhere, false, true},
      {elsewhere, true, false},
      {services.url("/file"), true, true}, // loopback stays allowed
  };
  Answer moved = Answer::status_only(302);
  net::HttpClient client;
  for (const auto &row : rows) {
    services.clear_routes();
    moved.headers = {{"Location", row.location}};
    services.get("/moved", moved);
    services.get("/file", Answer::ok("body"));
    net::HttpRequest request = get(services.url("/moved"));
    request.tls_off_loopback = row.tls_off_loopback;
    // Requests are counted as a difference for each row, so those recorded for earlier rows do not
    // matter.
    const std::size_t before = services.requests_to("/file").size();
    // Both outcomes share this block: a returned body is right only for a row marked as followed,
    // and InsecureRedirect only for one that is not.
    try {
      EXPECT_EQ(client.send(request).body, "body") << row.location;
      EXPECT_TRUE(row.followed) << row.location;
    } catch (const InsecureRedirect &error) {
      EXPECT_FALSE(row.followed) << row.location;
      EXPECT_EQ(std::string(error.what()), "refusing to follow the redirect from " +
                                               services.url("/moved") + " to " + row.location +
                                               " without https");
    }
    // The refusal must come before the request goes out, so a refused row adds no request to
    // /file.
    EXPECT_EQ(services.requests_to("/file").size() - before, row.followed ? 1u : 0u)
        << row.location;
  }
}

TEST(HttpClient, ADecodedBodyPastItsLimitStopsTheRequest) {
  FakeServices services;
  // A thousand zeros compress to far fewer bytes, so a limit of 999 trips only if the decoded size
  // is counted and not what came over the wire.
  Answer inflating = Answer::ok(test::gzip_zeros(1000));
  inflating.headers = {{"Content-Encoding", "gzip"}};
  services.get("/doc", inflating);
  net::HttpClient client;
  net::HttpRequest request = get(services.url("/doc"));
  request.body_limit = 999;
  request.body_kind = "JSON document";
  try {
    client.send(request);
    ADD_FAILURE() << "no limit";
  } catch (const BodyTooLarge &error) {
    EXPECT_EQ(std::string(error.what()), "the answer from " + services.url("/doc") +
                                             " is larger than 999 bytes, the limit for a JSON "
                                             "document");
  }
  // The limit is inclusive: exactly 1000 decoded bytes pass under a limit of 1000, where 999
  // stopped the same answer.
  request.body_limit = 1000;
  EXPECT_EQ(client.send(request).body, std::string(1000, '\0'));
}

TEST(HttpClient, TheHeadIsTheFinalAnswerAndTheSinkMayDeclineTheBody) {
  FakeServices services;
  Answer hop = Answer::status_only(301);
  hop.headers = {{"Location", "/missing"}};
  services.get("/moved", hop);
  // The large body makes the declined part visible: if the sink's refusal were ignored, these
  // bytes would be counted in on_body.
  Answer missing = Answer::text(std::string(100'000, 'x'), 404);
  services.get("/missing", missing);
  struct Sink final : ResponseSink {
    long status = 0;
    std::size_t body = 0;
    // The refusal is not an error, and neither is a 404 as such: perform() returns normally, and
    // the status is left for the caller to judge.
    bool on_head(const ResponseHead &head) override {
      status = head.status;
      return false;
    }
    void on_body(const char *, std::size_t size) override { body += size; }
  } sink;
  net::HttpClient client;
  client.perform(get(services.url("/moved")), sink);
  EXPECT_EQ(sink.status, 404);
  EXPECT_EQ(sink.body, 0u);
}

TEST(HttpClient, OwnTimeLimitsForTheResponseAndEachChunk) {
  FakeServices services;
  Answer slow_head = Answer::ok("late");
  // The head comes after 5 s while the request allows 100 ms, so the response limit must fire long
  // before the answer.
  slow_head.delay = 5s;
  services.get("/slow-head", slow_head);
  Answer stalls = Answer::ok(std::string(10'000, 'x'));
  // The fake sends 1000 of the 10,000 bytes and then goes quiet. The head has arrived by then, so
  // the chunk limit applies and not the one for the response.
  stalls.stall_after = 1000;
  services.get("/stalls", stalls);
  net::HttpClient client;

  auto request = get(services.url("/slow-head"));
  request.response_timeout = 100ms;
  auto head = start(client, request);
  ASSERT_TRUE(test::ready_within(head, 10s, "the request whose head is late to fail"));
  EXPECT_EQ(failure_of<net::ResponseTimeout>(head), "timed out waiting for download response");

  request = get(services.url("/stalls"));
  // Only the body's stall is checked here: the head's limit grows with the
  // time factor, as a slowed build (ThreadSanitizer) or a busy machine sends
  // the head late.
  request.response_timeout = test::wait_limit(5s);
  request.chunk_timeout = 100ms;
  auto chunk = start(client, request);
  ASSERT_TRUE(test::ready_within(chunk, 10s, "the request whose body stalls to fail"));
  EXPECT_EQ(failure_of<net::ChunkTimeout>(chunk), "timed out while waiting for download data");
  // Lets the fake finish the answer it is still holding back, now that the client has given up on
  // it.
  services.release_stalls();
}

TEST(HttpClient, ACancelEndsAWaitingRequestAtOnce) {
  FakeServices services;
  Answer stalls = Answer::ok(std::string(10'000, 'x'));
  stalls.stall_after = 1000;
  services.get("/stalls", stalls);
  net::HttpClient client;
  core::CancelToken token;
  auto request = get(services.url("/stalls"));
  // The copied request keeps pointing at this token. It is declared before the futures and so is
  // destroyed after them, when their tasks have ended.
  request.cancel = &token;
  auto running = start(client, request);
  // Waits until the fake has seen the request. Without this the cancel could land before the
  // request began, which is the separate case at the end of the test.
  ASSERT_TRUE(services.wait_for_requests(1));
  token.cancel();
  // Far below the fake's 30 s stall: the poll is woken, not timed out.
  ASSERT_TRUE(test::ready_within(running, 5s, "the cancelled request to end"));
  EXPECT_EQ(failure_of<Cancelled>(running), "download cancelled");
  services.release_stalls();

  // The token stays cancelled, so the same request started again must fail with the same text
  // instead of running into the stall.
  auto already = start(client, request);
  ASSERT_TRUE(test::ready_within(already, 5s, "the request cancelled before it began to end"));
  EXPECT_EQ(failure_of<Cancelled>(already), "download cancelled");
}

TEST(HttpClient, TransportFailuresSayWhetherTheHeadHadArrived) {
  FakeServices services;
  Answer cut = Answer::ok(std::string(10'000, 'x'));
  // The answer breaks off after 500 of 10,000 bytes, with its head already delivered, so
  // after_head() is true. The reset below comes before any head and gives false. A caller can thus
  // tell a damaged transfer from a server that did not answer.
  cut.cut_after = 500;
  services.get("/cut", cut);
  Answer reset;
  reset.reset = true;
  services.get("/reset", reset);
  net::HttpClient client;
  try {
    client.send(get(services.url("/cut")));
    ADD_FAILURE() << "a short body passed";
  } catch (const TransportError &error) {
    EXPECT_TRUE(error.after_head()) << error.what();
  }
  try {
    client.send(get(services.url("/reset")));
    ADD_FAILURE() << "a reset passed";
  } catch (const TransportError &error) {
    EXPECT_FALSE(error.after_head()) << error.what();
  }
  // The address is built while the fake still runs. Once it has stopped nothing listens there, and
  // a refused connection must surface as a TransportError too.
  auto refused = services.url("/none");
  services.stop();
  EXPECT_THROW(client.send(get(refused)), TransportError);
}

TEST(RedirectPolicy, NeverFromHttpsToPlainHttp) {
  struct Case {
    const char *from;
    const char *to;
    bool allowed;
  };
  // Leaving https is refused even for a loopback target, and the scheme is compared without regard
  // to case. A target that is no address is refused as well. Plain http may go on to http or up to
  // https here; the stricter rule for bodies without a digest is a flag on the request.
  const Case cases[] = {
      {"https://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "http://a.example/x", false},
      {"https://a.example/x", "http://127.0.0.1/x", false},
      {"HTTPS://a.example/x", "HTTP://a.example/x", false},
      {"http://a.example/x", "https://a.example/x", true},
      {"http://a.example/x", "http://b.example/y", true},
      {"https://a.example/x", "not an address", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(net::redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(RedirectPolicy, LocationsResolveAgainstTheAnsweringAddress) {
  struct Case {
    const char *location;
    const char *resolved;
  };
  const std::string from = "http://127.0.0.1:8080/a/b/page?x=1";
  // A relative name replaces the last path segment and drops the old query, so "next" turns
  // /a/b/page?x=1 into /a/b/next, and "../up" climbs one level further to /a/up. A bare query
  // keeps the path, a leading double slash keeps only the scheme, and a space is percent-encoded.
  const Case cases[] = {
      {"/root?code=c", "http://127.0.0.1:8080/root?code=c"},
      {"next", "http://127.0.0.1:8080/a/b/next"},
      {"../up", "http://127.0.0.1:8080/a/up"},
      {"?y=2", "http://127.0.0.1:8080/a/b/page?y=2"},
      {"//localhost:9/z", "http://localhost:9/z"},
      {"https://auth.example/done", "https://auth.example/done"},
      {"/with space", "http://127.0.0.1:8080/with%20space"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(net::resolve_location(from, c.location), std::optional<std::string>(c.resolved))
        << c.location;
  }
}

// A credential in a header field stops at the first answer: a redirect to
// another host is handed back, never followed; other fields follow it.
TEST(RedirectPolicy, SecretFieldsAreNeverSentOnToAnotherHost) {
  FakeServices origin;
  FakeServices other;
  other.get("/next", Answer::text("elsewhere"));
  Answer moved = Answer::status_only(302);
  moved.headers = {{"Location", other.url("/next")}};
  origin.get("/start", moved);
  net::HttpClient client;
  struct Case {
    const char *name;
    const char *value;
    long status;
    std::size_t forwarded;
  };
  // The field names alone mark these requests as secret, in either case of letters, since
  // carries_secret is not set. X-Trace is the control: the same redirect is followed and the field
  // goes with it. It must stay last, because the check after the loop reads the last request the
  // other host received.
  const Case cases[] = {
      {"Authorization", "Bearer token-1", 302, 0},
      {"authorization", "Basic dXNlcjpwdw==", 302, 0},
      {"Cookie", "session=s-1", 302, 0},
      {"Proxy-Authorization", "Basic cHJveHk6cHc=", 302, 0},
      {"X-Trace", "t-1", 200, 1},
  };
  // The other host's record grows over the loop, so the expected total is carried along: it stays
  // 0 through the four credential rows and becomes 1 with X-Trace.
  std::size_t seen = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto request = get(origin.url("/start"));
    request.headers = {{c.name, c.value}};
    EXPECT_EQ(client.send(request).head.status, c.status);
    seen += c.forwarded;
    ASSERT_EQ(other.requests_to("/next").size(), seen);
  }
  EXPECT_EQ(other.requests_to("/next").back().header("X-Trace"), "t-1");

  // The field alone also keeps it off plain http beyond the loopback host.
  auto request = get("http://auth.example/token");
  request.headers = {{"Authorization", "Bearer token-1"}};
  EXPECT_THROW(client.send(request), InsecureAddress);
}

} // namespace
} // namespace tolva::net
