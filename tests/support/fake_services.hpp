// One HTTP server on 127.0.0.1 that stands in for every outside service a test
// talks to. Each test fills its route table; the server records every request.
//
// A request that matches no route is answered with status 599 and remembered;
// the destructor reports each such request with ADD_FAILURE, so a test never
// passes while the code under test asked for something nobody expected.
// `take_unrouted()` hands them over instead (for a test that expects one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target; // path and query exactly as sent
  std::string path;   // the target before any "?", not decoded
  std::string query;  // the target after the "?", not decoded; empty without one
  Headers headers;
  std::string body;
  // The client's port: the requests of one connection share it.
  int remote_port = 0;
  // Case-insensitive header lookup; the first value when a header repeats.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server answers. Body bytes are sent exactly as given (no
// compression by the server); Content-Length is always the full body size
// (or the size of the requested range).
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  Headers headers;
  // Honour "Range: bytes=N-" and "bytes=N-M" with 206 and Content-Range (416
  // for a start past the end). Without it a Range header is ignored: 200 and
  // the whole body, like a server that cannot resume.
  bool ranges = false;
  // Waits before the status line and headers.
  std::chrono::milliseconds delay{0};
  // After this many body bytes the response stalls until release_stalls(),
  // stop(), or `stall_for` has passed.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{30'000};
  // Sends only this many body bytes, then closes: the declared length stays.
  std::optional<std::size_t> cut_after;
  // Closes the connection without any answer.
  bool reset = false;
  // Paces the body to about this many bytes a second (0: as fast as possible).
  std::size_t bytes_per_second = 0;

  static Answer ok(std::string body, std::string content_type = "application/octet-stream");
  static Answer json(std::string body, int status = 200);
  static Answer text(std::string body, int status = 200);
  static Answer status_only(int status);
};

enum class PathMatch { exact, prefix, regex };

using Handler = std::function<Answer(const RecordedRequest &)>;

struct Route {
  std::string method = "GET"; // empty: any method
  std::string path;           // compared with RecordedRequest::path
  PathMatch match = PathMatch::exact;
  Answer answer;
  Handler handler;                  // when set, answers instead of `answer`
  std::optional<std::size_t> times; // serve this many requests, then step aside
};

class FakeServices {
public:
  // `workers`: the requests it serves at once (a held one keeps its worker).
  explicit FakeServices(std::size_t workers = 64);
  ~FakeServices();
  FakeServices(const FakeServices &) = delete;
  FakeServices &operator=(const FakeServices &) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  std::string url(std::string_view path) const;

  // Routes are tried in the order added; a used-up route (`times`) is skipped.
  void route(Route route);
  void get(std::string path, Answer answer);
  void post(std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);
  void clear_routes();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  std::size_t in_flight() const;
  // The highest number of requests that were being answered at one moment.
  std::size_t max_in_flight() const;

  // Wait until the server has seen (or is serving) so many requests; false
  // when the time passes first. The bound keeps a broken test from hanging.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_in_flight(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Lets every stalled response go on.
  void release_stalls();

  std::vector<RecordedRequest> take_unrouted();

  // A per-client rate limiter in front of every route (the fake has one
  // client, this machine): at most `per_second` requests are admitted in any
  // second, and every request beyond is answered with `refusal` (recorded, but
  // not routed). 0 turns it off.
  void limit_rate(std::size_t per_second, Answer refusal);
  // Requests the limiter refused so far.
  std::size_t refused_by_limit() const;

  // Stops listening: later connections are refused. Stalls are released.
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tolva::test
