#include "core/json_reader.hpp"
#include "host/assets.hpp"
#include "host/host.hpp"
#include "shell/shell.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolva::host {
namespace {

using namespace std::chrono_literals;

// Fixed, so the announced address can be compared in full and any answer searched for the exact
// text.
constexpr const char *test_token =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each test gets its own shell, port, folder and counters. The hooks capture `this` and run off
// the test's thread, so the run has to end before the members go away; TearDown sees to that
// through stop().
class HeadlessShellTest : public test::BaseTest {
protected:
  // Returns once the port is known, so a test body can connect at once. A failed ASSERT in here
  // makes gtest skip the body but still call TearDown, which ends a run that did start.
  void SetUp() override {
    auto dist = temp().path() / "dist";
    std::filesystem::create_directories(dist / "assets");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the shell can read it.
    std::ofstream(dist / "index.html") << "<html>index</html>";
    std::ofstream(dist / "assets" / "app.js") << "console.log(1)";
    // Lies beside dist, not in it: the file that the paths with `..` in them try to reach.
    std::ofstream(temp().path() / "secret.txt") << "secret";

    HeadlessOptions options;
    options.token = test_token;
    options.assets = host::folder_assets(dist);
    options.content_security_policy = "default-src 'self'; img-src 'self' data: https:";
    // A promise can only be moved, while a callable kept in a std::function must be copyable,
    // hence the shared pointer. A second announcement would throw from set_value, since a promise
    // takes one value.
    auto announced = std::make_shared<std::promise<std::string>>();
    auto line = announced->get_future();
    options.announce = [announced](const std::string &text) { announced->set_value(text); };
    shell = make_headless_shell(std::move(options));

    shell::Hooks hooks;
    // Stands in for the application's commands. It counts before it looks at the name, so a
    // command it doesn't know is counted as well, and a count of 0 means no request reached it at
    // all.
    hooks.invoke = [this](shell::CommandRequest &request) {
      ++invoked;
      if (request.name == "fail_catalogued") {
        // The extra fields are what the page should find under "failure", beside the unchanged
        // error text.
        request.respond(shell::Reply::failure("reading modpack ZIP: Not a zip archive",
                                              {{"kind", "bad_document"},
                                               {"id", "modpack_zip_unreadable"},
                                               {"params", Json::object()},
                                               {"subject", "pack.zip"}}));
        return true;
      }
      if (request.name != "echo") {
        // Tells the shell that nobody took the command; the shell then answers "Command ... not
        // found" itself.
        return false;
      }
      // Hands back what the shell made of the request, so a test can check both the arguments and
      // the window the command was put down to.
      request.respond(shell::Reply::success({{"args", request.args}, {"window", request.window}}));
      return true;
    };
    // Called off the test's thread, so the list is only touched under the mutex. Each entry is the
    // label and the kind, such as "main close" and later "main gone".
    hooks.on_window_event = [this](const shell::WindowEvent &event) {
      std::lock_guard lock(mutex);
      window_events.push_back(event.label + (event.kind == shell::WindowEventKind::CloseRequested
                                                 ? " close"
                                                 : " gone"));
    };
    // run() blocks until the shell ends, so it gets a thread of its own and its exit status comes
    // back through the future. The splash starts visible and main hidden, which the window test
    // relies on.
    runner = std::async(std::launch::async, [this, hooks] {
      return shell->run(hooks, {{"splash", true, 480, 132}, {"main", false, 1100, 760}});
    });
    // The line comes once the bridge listens; bounded so a broken start fails.
    ASSERT_TRUE(test::ready_within(line, 10s, "the headless shell's bridge line"));
    std::string text = line.get();
    ASSERT_EQ(text.rfind("tolva bridge http://127.0.0.1:", 0), 0u) << text;
    port = std::stoi(text.substr(30));
    EXPECT_EQ(text,
              "tolva bridge http://127.0.0.1:" + std::to_string(port) + "/?token=" + test_token);
  }

  void TearDown() override {
    stop();
    BaseTest::TearDown();
  }
  // Asks the loop to end and waits for it, for a bounded time. A failed ASSERT leaves only this
  // function, so TearDown still goes on to the base class.
  void stop() {
    shell->quit(0);
    // A future is no longer valid after get(). A test that saw the run end and took its status has
    // nothing left to wait for here.
    if (runner.valid()) {
      ASSERT_TRUE(test::ready_within(runner, 10s, "the headless shell to end its run"));
      runner.get();
    }
  }

  // A new client for each call means a new connection, so no request depends on the state an
  // earlier one left behind.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10s);
    c.set_connection_timeout(5s);
    return c;
  }

  // Headers passed in replace the default ones instead of adding to them, so a caller that sets a
  // Host or a window must repeat the token. The result is empty when no answer came, and callers
  // test it before reading.
  httplib::Result ipc(const std::string &name, const Json &args = Json::object(),
                      httplib::Headers headers = {{"X-Tolva-Token", test_token}}) {
    return client().Post(("/ipc/" + name).c_str(), headers, args.dump(), "application/json");
  }

  // Looks at the body alone, not the HTTP status. A missing answer is recorded with ADD_FAILURE
  // because ASSERT can't be used in a function that returns a value; the empty object then lets
  // the caller's comparison fail instead of parsing nothing.
  Json envelope(const std::string &name, const Json &args = Json::object(),
                httplib::Headers headers = {{"X-Tolva-Token", test_token}}) {
    auto result = ipc(name, args, std::move(headers));
    if (!result) {
      ADD_FAILURE() << "no answer to " << name;
      return Json::object();
    }
    return Json::parse(result->body);
  }

  // The state of each window by label, read through the bridge just as a page would. Without an
  // answer it is an empty object, so comparisons against it fail.
  Json windows() {
    auto result = client().Get("/shell/windows", {{"X-Tolva-Token", test_token}});
    return result ? Json::parse(result->body) : Json::object();
  }

  std::unique_ptr<shell::Shell> shell;
  std::future<int> runner;
  int port = 0;
  std::atomic<int> invoked{0};
  std::mutex mutex;
  std::vector<std::string> window_events;
};

// A request written by hand, for what the client library always adds; from
// a socket of `owner` when one is named.
std::string raw_request(int port, const std::string &request,
                        std::optional<uid_t> owner = std::nullopt) {
  // A socket's owner is the file-system user of the thread that makes it,
  // which is the thread's alone.
  const int before = owner ? ::setfsuid(*owner) : -1;
  // Made between the two setfsuid calls, so only this socket gets the other owner and the thread
  // is itself again before it connects.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (owner) {
    ::setfsuid(static_cast<uid_t>(before));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The loop below reads until the bridge closes the connection, and a kept-alive one would not
  // close. With this limit recv fails after 10 seconds and the bytes gathered so far are returned.
  timeval tv{10, 0}; // bounds every read below
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    // Empty text matches no expected status line, so a failed connection fails the caller's check.
    return {};
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Each kind of refusal has its own text, compared word for word, because the text tells the user
// what to send instead.
TEST_F(HeadlessShellTest, RefusalsNameWhatIsMissingAndRunNothing) {
  std::string here = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  // The cases run from no token, through a wrong one, to the right token in the wrong place. Those
  // with a wrong Host carry the right token, so a 403 there can only come from the Host. The last
  // two ask for a file that is served without any token: one offered wrongly is still refused.
  const Case cases[] = {
      {"POST",
       "/ipc/echo",
       {},
       401,
       "refused: the request has no token; send the X-Tolva-Token header"},
      {"POST",
       "/ipc/echo",
       {{"X-Tolva-Token", "nope"}},
       401,
       "refused: the X-Tolva-Token header does not hold this bridge's token"},
      {"POST",
       std::string("/ipc/echo?token=") + test_token,
       {},
       401,
       "refused: the token query parameter is accepted only for the page load and /events; "
       "send the X-Tolva-Token header"},
      {"GET",
       "/events?token=nope",
       {},
       401,
       "refused: the token query parameter does not hold this bridge's token"},
      {"POST",
       "/ipc/echo",
       {{"X-Tolva-Token", test_token}, {"Host", "evil.example"}},
       403,
       "refused: the Host header must be 127.0.0.1 or localhost with the bridge's port"},
      {"POST",
       "/ipc/echo",
       {{"X-Tolva-Token", test_token}, {"Host", "127.0.0.1:1"}},
       403,
       "refused: the Host header must be 127.0.0.1 or localhost with the bridge's port"},
      {"POST",
       "/ipc/echo",
       {{"X-Tolva-Token", test_token}, {"Host", "localhost.evil.example"}},
       403,
       "refused: the Host header must be 127.0.0.1 or localhost with the bridge's port"},
      // A cookie never stands in for the token: the browser sends a cookie
      // of 127.0.0.1 to every port of it.
      {"GET",
       "/shell/windows",
       {{"Cookie", std::string("tolva_token=") + test_token}},
       401,
       "refused: the request has no token; send the X-Tolva-Token header"},
      {"POST",
       "/ipc/echo",
       {{"Cookie", std::string("tolva_token=") + test_token}},
       401,
       "refused: the request has no token; send the X-Tolva-Token header"},
      {"GET",
       "/events",
       {{"Cookie", std::string("a=b; tolva_token=") + test_token}},
       401,
       "refused: the request has no token; send the X-Tolva-Token header"},
      {"GET",
       "/?token=nope",
       {},
       401,
       "refused: the token query parameter does not hold this bridge's token"},
      {"GET",
       std::string("/assets/app.js?token=") + test_token,
       {},
       401,
       "refused: the token query parameter is accepted only for the page load and /events; "
       "send the X-Tolva-Token header"},
      {"GET",
       "/assets/app.js",
       {{"X-Tolva-Token", "nope"}},
       401,
       "refused: the X-Tolva-Token header does not hold this bridge's token"},
  };
  for (const auto &c : cases) {
    auto cli = client();
    // The GET cases send no body; the POST cases send a valid empty object, so a refusal can't be
    // blamed on the JSON.
    auto result = c.method == "GET" ? cli.Get(c.path.c_str(), c.headers)
                                    : cli.Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path;
    EXPECT_EQ(Json::parse(result->body)["error"], c.error) << c.path;
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
  }
  // Written by hand because the client library fills in a Host header. HTTP/1.0 permits a request
  // without one, so it is the bridge's own rule that refuses it.
  std::string no_host =
      raw_request(port, std::string("POST /ipc/echo HTTP/1.0\r\nX-Tolva-Token: ") + test_token +
                            "\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_NE(no_host.find("403"), std::string::npos) << no_host;
  EXPECT_NE(no_host.find("the request has no Host header"), std::string::npos) << no_host;
  // Covers all the requests above at once: not one of them got as far as the hook.
  EXPECT_EQ(invoked.load(), 0);
}

// Sends the same bytes twice, so the socket's owner is the only difference between the accepted
// request and the refused one.
TEST_F(HeadlessShellTest, AConnectionOfAnotherUserIsRefusedWhateverItCarries) {
  // raw_request reads until the connection closes, so the request asks for that. Content-Length is
  // 2 for the body "{}".
  const std::string request = "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Tolva-Token: " + test_token +
                              "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
  // Goes first and must succeed; otherwise the refusal below could come from a badly formed
  // request.
  const std::string mine = raw_request(port, request);
  EXPECT_EQ(mine.rfind("HTTP/1.1 200", 0), 0u) << mine;
  EXPECT_EQ(invoked.load(), 1);
  // Only root may take on another file-system user. The skip comes after the first half, which has
  // been checked for any user by then.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a socket of another user needs root";
  }
  const std::string theirs = raw_request(port, request, uid_t{65534});
  EXPECT_EQ(theirs.rfind("HTTP/1.1 403", 0), 0u) << theirs;
  EXPECT_NE(theirs.find("refused: the connection does not come from a program of the user the "
                        "launcher runs as"),
            std::string::npos)
      << theirs;
  // Still 1 from the accepted request, so the refused one did not reach the hook.
  EXPECT_EQ(invoked.load(), 1);
}

TEST_F(HeadlessShellTest, CommandsAnswerInTheirEnvelope) {
  Json reply = envelope("echo", {{"a", 1}});
  // No window header was sent, and the command is put down to "main".
  EXPECT_EQ(reply, (Json{{"ok", true}, {"value", {{"args", {{"a", 1}}}, {"window", "main"}}}}));
  // The shell's own refusal is a fault of the page's, with no entry.
  EXPECT_EQ(envelope("App_version"), (Json{{"ok", false},
                                           {"error", "Command App_version not found"},
                                           {"failure", {{"kind", "internal"}}}}));
  // A failure carries its kind and entry beside the text, which stays as it is.
  EXPECT_EQ(envelope("fail_catalogued"), (Json{{"ok", false},
                                               {"error", "reading modpack ZIP: Not a zip archive"},
                                               {"failure",
                                                {{"kind", "bad_document"},
                                                 {"id", "modpack_zip_unreadable"},
                                                 {"params", Json::object()},
                                                 {"subject", "pack.zip"}}}}));
  // Two things at once: localhost with the bridge's port passes as a Host, and X-Tolva-Window
  // decides which window the command is put down to.
  auto localhost = envelope("echo", Json::object(),
                            {{"X-Tolva-Token", test_token},
                             {"Host", "localhost:" + std::to_string(port)},
                             {"X-Tolva-Window", "splash"}});
  EXPECT_EQ(localhost["value"]["window"], "splash");
  // Posted directly, since ipc() writes its body from a Json value and can't send broken text. The
  // answer is a 400 but still carries a "failure" for the page to read.
  auto bad =
      client().Post("/ipc/echo", {{"X-Tolva-Token", test_token}}, "{not json", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["failure"], (Json{{"kind", "internal"}}));
}

// The sockets this process accepted on 127.0.0.1:`port` and whether each
// has TCP_NODELAY: the test holds both ends of its connections, so the
// bridge's side is among its own descriptors.
std::vector<int> accepted_nodelay(int port) {
  // One entry for each accepted connection, so the length counts connections and the values give
  // the option.
  std::vector<int> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    // getsockname and getpeername overwrite the size with the length they filled in, so both are
    // set afresh for each descriptor.
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // Keeps only the bridge's ends. Files and the directory being listed fail getsockname; the
    // client's end has a port of its own as its local one; the listening socket has the right port
    // but no peer, so getpeername fails on it. The family is checked before the port because the
    // port field only means something for IPv4.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0) {
      continue;
    }
    // Neither 0 nor 1, so an option that could not be read is not taken for a setting.
    int nodelay = -1;
    socklen_t size = sizeof nodelay;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    found.push_back(nodelay);
  }
  return found;
}

// An answer's head and body go out in two writes; with Nagle's rule the body
// waits for the client's delayed acknowledgement on a kept-alive connection.
TEST_F(HeadlessShellTest, AcceptedConnectionsSendWithoutWaitingForAcknowledgements) {
  httplib::Client kept = client();
  kept.set_keep_alive(true);
  // Two rounds, so that the second goes over the connection the first one left open.
  for (int round = 0; round < 2; ++round) {
    auto answer = kept.Post("/ipc/echo", {{"X-Tolva-Token", test_token}}, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // A single 1 says two things: both rounds shared one connection, and that connection has the
  // option on. Had the second round opened another while the first stayed open, there would be two
  // entries. `kept` must still be alive here, as its connection is the one being counted.
  EXPECT_EQ(accepted_nodelay(port), std::vector<int>{1});
}

TEST_F(HeadlessShellTest, ThePageAndItsFilesLoadWithoutACookie) {
  // The one request here that carries the token, in the form of the announced address.
  auto page = client().Get((std::string("/?token=") + test_token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>index</html>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  // The page runs under the application's policy, still never framed; one
  // policy, not the bridge's default beside it.
  EXPECT_EQ(page->get_header_value_count("Content-Security-Policy"), 1u);
  // The policy given in SetUp, with the framing rule added at its end.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: https:; frame-ancestors 'none'");

  // A reload has dropped the token from the address, and a page's scripts
  // carry no header: the front end's own files are served without it.
  for (const char *path : {"/", "/index.html"}) {
    auto reload = client().Get(path);
    ASSERT_TRUE(reload) << path;
    EXPECT_EQ(reload->status, 200) << path;
    EXPECT_EQ(reload->body, "<html>index</html>") << path;
  }
  auto script = client().Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // A script gets the framing rule alone; the application's policy goes with the page.
  EXPECT_EQ(script->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  // A missing file, then two spellings of a climb out of the folder. %2e is a dot and %2f a slash,
  // so both decode to /assets/../../secret.txt: from dist/assets up to dist, then up to the
  // temporary folder where SetUp put the file. They get the same 404 as the missing file, which
  // gives no hint that something is there.
  for (const char *path :
       {"/assets/missing.js", "/assets/%2e%2e/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt"}) {
    auto result = client().Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
    EXPECT_EQ(result->body.find("secret\""), std::string::npos);
  }
}

// What a page on another port of 127.0.0.1 could be handed by the browser:
// a cookie the bridge set, or an address with the token in a Referer. No
// answer of any route, served or refused, gives either.
TEST_F(HeadlessShellTest, NoAnswerSetsACookieOrCarriesTheToken) {
  const httplib::Headers with_header = {{"X-Tolva-Token", test_token}};
  struct Case {
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // Served, missing and refused answers are mixed on purpose, since each may be put together on a
  // different path. /splash.html with a good token is a 404 because SetUp writes no such file.
  // Without a token a missing file is also a 404, but /shell/windows is a 401.
  const Case cases[] = {
      {"GET", std::string("/?token=") + test_token, {}, 200},
      {"GET", std::string("/index.html?token=") + test_token, {}, 200},
      {"GET", std::string("/splash.html?token=") + test_token, {}, 404},
      {"GET", "/", {}, 200},
      {"GET", "/assets/app.js", {}, 200},
      {"GET", "/assets/app.js", with_header, 200},
      {"GET", "/missing", {}, 404},
      {"GET", "/shell/windows", with_header, 200},
      {"GET", "/shell/windows", {}, 401},
      {"POST", "/ipc/echo", with_header, 200},
      {"POST", "/ipc/echo", {{"Cookie", std::string("tolva_token=") + test_token}}, 401},
      {"POST", std::string("/ipc/echo?token=") + test_token, {}, 401},
      {"GET", "/?token=nope", {}, 401},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto cli = client();
    auto result = c.method == "GET" ? cli.Get(c.path.c_str(), c.headers)
                                    : cli.Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_FALSE(result->has_header("Set-Cookie"));
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
    // Goes through every header rather than a chosen few, so a redirect or a new header that
    // repeats the address would be caught too.
    for (const auto &[name, value] : result->headers) {
      EXPECT_EQ(value.find(test_token), std::string::npos) << name;
    }
    EXPECT_EQ(result->body.find(test_token), std::string::npos);
  }
}

// The stream stays open, so it is read on a second thread while the test's own thread emits. The
// two promises give the order: greeting seen, event sent, event received.
TEST_F(HeadlessShellTest, EventsReachAnOpenStream) {
  std::promise<void> greeted;
  std::promise<std::string> got;
  std::atomic<bool> done{false};
  auto stream_client = client();
  std::thread reader([&] {
    std::string buffer;
    bool greeted_once = false;
    stream_client.Get((std::string("/events?token=") + test_token).c_str(),
                      [&](const char *data, std::size_t length) {
                        // Data arrives in pieces of any size, so a frame may be split between
                        // calls. Searching the gathered text finds it wherever the cuts fall.
                        buffer.append(data, length);
                        // The greeting stays in the buffer and would match again on the next
                        // piece; the flag keeps set_value from being called twice, which would
                        // throw.
                        if (!greeted_once && buffer.find(": connected\n\n") != std::string::npos) {
                          greeted_once = true;
                          greeted.set_value();
                        }
                        if (auto at = buffer.find("data: "); at != std::string::npos) {
                          auto end = buffer.find("\n\n", at);
                          if (end != std::string::npos && !done.exchange(true)) {
                            // Skips the 6 characters of "data: " and stops before the blank line.
                            // For "data: {}\n\n" found at 0 the end is at 8, so 2 characters from
                            // position 6 are taken: "{}".
                            got.set_value(buffer.substr(at + 6, end - at - 6));
                            // Cancels the request, which is what lets Get return and the thread be
                            // joined.
                            return false;
                          }
                        }
                        return true;
                      });
  });
  auto greeting = greeted.get_future();
  // Sending before the stream is open could leave the event with no one to receive it, so the
  // greeting is awaited first.
  ASSERT_TRUE(test::ready_within(greeting, 10s, "the event stream's greeting"));
  shell->emit("tolva:share-link", "tolva://j/ABCDEFGH");
  auto frame = got.get_future();
  ASSERT_TRUE(test::ready_within(frame, 10s, "the share-link event on the stream"));
  EXPECT_EQ(Json::parse(frame.get()),
            (Json{{"event", "tolva:share-link"}, {"payload", "tolva://j/ABCDEFGH"}}));
  // The thread uses this function's locals by reference and must end before they do.
  reader.join();
}

TEST_F(HeadlessShellTest, WindowControlsFollowTheAccessRules) {
  // The state that run() was given: the splash shows, main exists but is hidden, and signin has
  // not been opened.
  Json start = windows();
  EXPECT_EQ(start["splash"]["visible"], true);
  EXPECT_EQ(start["main"]["exists"], true);
  EXPECT_EQ(start["main"]["visible"], false);
  EXPECT_EQ(start["signin"]["exists"], false);

  // Sent without a window header, so these act on main, and the window list must show the change.
  EXPECT_EQ(envelope("plugin:window|minimize")["ok"], true);
  EXPECT_EQ(windows()["main"]["minimized"], true);
  EXPECT_EQ(envelope("plugin:window|toggle_maximize")["ok"], true);
  EXPECT_EQ(envelope("plugin:window|is_maximized")["value"], true);
  EXPECT_EQ(envelope("plugin:window|set_focus")["error"],
            "Command plugin:window|set_focus not allowed by ACL");
  EXPECT_EQ(envelope("plugin:window|show")["error"],
            "Command plugin:window|show not allowed by ACL");
  // Main was allowed this very command above, so the rules depend on the window as well as on the
  // command.
  EXPECT_EQ(envelope("plugin:window|minimize", Json::object(),
                     {{"X-Tolva-Token", test_token}, {"X-Tolva-Window", "splash"}})["error"],
            "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(envelope("plugin:dialog|open")["error"],
            "plugin:dialog|open is not available in the headless shell");
  // The plugin commands, allowed or not, are answered within the shell and never passed to the
  // application's hook.
  EXPECT_EQ(invoked.load(), 0);

  // A window command acts on the window that sends it, never on one it names.
  struct Foreign {
    const char *caller;
    const char *operation;
    const char *label;
  };
  // The rows cover a window that exists as the target, a caller that doesn't exist, and a target
  // that doesn't exist. All get the same refusal, and the two windows are still there afterwards.
  for (const Foreign &row : {Foreign{"main", "close", "splash"}, Foreign{"signin", "close", "main"},
                             Foreign{"main", "minimize", "signin"}}) {
    SCOPED_TRACE(std::string(row.caller) + " " + row.operation + " " + row.label);
    EXPECT_EQ(envelope(std::string("plugin:window|") + row.operation, {{"label", row.label}},
                       {{"X-Tolva-Token", test_token}, {"X-Tolva-Window", row.caller}})["error"],
              std::string("Command plugin:window|") + row.operation +
                  " acts only on the window that sends it");
  }
  EXPECT_EQ(windows()["splash"]["exists"], true);
  EXPECT_EQ(windows()["main"]["exists"], true);

  // Closing the last window ends the loop with status 0.
  std::promise<void> splash_closed;
  std::future<void> closed = splash_closed.get_future();
  // The splash is closed from the shell's side, by posted work instead of a page's command. The
  // work refers to locals, so the test waits for it before going on.
  ASSERT_TRUE(shell->post([&] {
    shell->close("splash");
    splash_closed.set_value();
  }));
  ASSERT_TRUE(test::ready_within(closed, 10s, "the splash to close"));
  EXPECT_EQ(windows()["splash"]["exists"], false);
  // Main is the last window and closes itself. The answer must still arrive although this same
  // command ends the run.
  EXPECT_EQ(envelope("plugin:window|close")["ok"], true);
  ASSERT_TRUE(test::ready_within(runner, 10s, "the headless shell to end its run"));
  // Takes the status and leaves the future invalid, so stop() in TearDown skips its wait.
  EXPECT_EQ(runner.get(), 0);
  std::lock_guard lock(mutex);
  // Each window reports the request to close before it reports being gone, and the splash is
  // through with both before main begins. That holds for a close from the shell and for one from
  // the page.
  EXPECT_EQ(window_events,
            (std::vector<std::string>{"splash close", "splash gone", "main close", "main gone"}));
}

// Stands outside the fixture, whose SetUp would already have a shell running. run() is called on
// the test's own thread because the exception has to come out of it.
TEST(HeadlessShell, ASetupFailureEndsTheRun) {
  HeadlessOptions options;
  auto shell = make_headless_shell(std::move(options));
  shell::Hooks hooks;
  // Each layer adds its text in front: "Permission denied" becomes "creating /x: Permission
  // denied", and the shell puts "Failed to setup app: " before that.
  hooks.setup = [] { with_context("creating /x", [] { throw Error("Permission denied"); }); };
  try {
    shell->run(hooks, {{"main", false}});
    FAIL() << "setup failure ignored";
  } catch (const shell::SetupFailed &e) {
    EXPECT_EQ(error_text(e), "Failed to setup app: creating /x: Permission denied");
  }
}

TEST(Assets, PathsStayInsideTheFrontEnd) {
  // An accepted path starts with a slash and has a name after each one. "/" and "/a/" end in an
  // empty name and "/a//b" has one in the middle; "." and ".." are refused as whole names, and a
  // backslash is refused anywhere. It is the text alone that decides, with no file looked up.
  const std::pair<const char *, bool> cases[] = {
      {"/index.html", true}, {"/assets/app.js", true}, {"/a/b/c.png", true}, {"/", false},
      {"", false},           {"index.html", false},    {"/../x", false},     {"/a/../b", false},
      {"/a/./b", false},     {"/a//b", false},         {"/a\\b", false},     {"/a/", false},
  };
  for (const auto &[path, safe] : cases) {
    EXPECT_EQ(host::is_safe_asset_path(path), safe) << path;
  }
  EXPECT_EQ(host::content_type_for("/x.woff2"), "font/woff2");
  // An ending that isn't known falls back to plain bytes instead of failing.
  EXPECT_EQ(host::content_type_for("/x.unknown"), "application/octet-stream");
}

// "/link.txt" has nothing wrong in its text, so the check on the path alone would let it through.
// The lookup has to see where the link leads.
TEST(Assets, ALinkOutOfTheFolderIsNotServed) {
  test::TempDir root;
  std::filesystem::create_directories(root.path() / "dist");
  std::ofstream(root.path() / "outside.txt") << "outside";
  std::filesystem::create_symlink(root.path() / "outside.txt", root.path() / "dist" / "link.txt");
  std::ofstream(root.path() / "dist" / "in.txt") << "in";
  auto assets = host::folder_assets(root.path() / "dist");
  EXPECT_FALSE(assets->find("/link.txt"));
  // The ordinary file in the same folder is found, so the miss above comes from the link and not
  // from a wrong root. The ASSERT also guards the access to the body on the next line.
  ASSERT_TRUE(assets->find("/in.txt"));
  EXPECT_EQ(assets->find("/in.txt")->body, "in");
}

} // namespace
} // namespace tolva::host
