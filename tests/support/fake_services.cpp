#include "support/fake_services.hpp"

#include "support/waits.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace tolva::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int port_of(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
  }
  return -1;
}

// cpp-httplib offers no way to drop a connection from a handler, so the
// handler finds its own socket by the connection's two ports and shuts it
// down with a zero linger: the client sees the connection end with no answer.
// The descriptor stays open (httplib closes it), so no number is reused early.
bool reset_connection(int local_port, int remote_port) {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len) != 0) {
      continue;
    }
    if (port_of(local) != local_port || port_of(peer) != remote_port) {
      continue;
    }
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    shutdown(fd, SHUT_RDWR);
    return true;
  }
  return false;
}

struct ByteRange {
  std::size_t first;
  std::optional<std::size_t> last;
};

// "bytes=N-" or "bytes=N-M"; anything else (suffix or multiple ranges) is not
// understood and the whole body is sent.
std::optional<ByteRange> parse_range(std::string_view header) {
  static const std::regex form(R"(^\s*bytes=(\d+)-(\d*)\s*$)");
  std::cmatch m;
  std::string text(header);
  if (!std::regex_match(text.c_str(), m, form)) {
    return std::nullopt;
  }
  try {
    ByteRange range{static_cast<std::size_t>(std::stoull(m[1].str())), std::nullopt};
    if (m[2].length() > 0) {
      range.last = static_cast<std::size_t>(std::stoull(m[2].str()));
      if (*range.last < range.first) {
        return std::nullopt;
      }
    }
    return range;
  } catch (...) {
    return std::nullopt;
  }
}

const char *const pseudo_headers[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

Answer Answer::ok(std::string body, std::string content_type) {
  Answer a;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

Answer Answer::json(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "application/json";
  return a;
}

Answer Answer::text(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/plain";
  return a;
}

Answer Answer::status_only(int status) {
  Answer a;
  a.status = status;
  return a;
}

struct FakeServices::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  int listening = -1; // the server's listening socket, as httplib made it

  mutable std::mutex mutex;
  std::condition_variable changed;
  struct StoredRoute {
    Route route;
    std::optional<std::regex> pattern;
    std::size_t used = 0;
  };
  std::vector<StoredRoute> routes;
  std::vector<RecordedRequest> log;
  std::vector<RecordedRequest> unrouted;
  std::vector<std::string> handler_failures;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  std::size_t limit_per_second = 0;
  Answer limit_refusal;
  std::deque<std::chrono::steady_clock::time_point> admitted; // within the last second
  std::size_t limit_refused = 0;
  std::uint64_t release_generation = 0;
  bool stopping = false;
  bool stopped = false;

  // Counts one request from its arrival until its last byte is handed over.
  struct InFlight {
    Impl *impl;
    explicit InFlight(Impl *i) : impl(i) {}
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
    ~InFlight() {
      {
        std::lock_guard lock(impl->mutex);
        --impl->in_flight;
      }
      impl->changed.notify_all();
    }
  };

  // Waits for `limit` unless the server stops (or, with a generation, stalls
  // are released) first. Every wait of the server is bounded this way, so a
  // forgotten release cannot hang a test.
  void pause(std::chrono::milliseconds limit, std::optional<std::uint64_t> generation) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit,
                     [&] { return stopping || (generation && release_generation != *generation); });
  }

  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  static bool matches(const StoredRoute &stored, const RecordedRequest &request) {
    const Route &r = stored.route;
    if (r.times && stored.used >= *r.times) {
      return false;
    }
    if (!r.method.empty() && r.method != request.method &&
        !(r.method == "GET" && request.method == "HEAD")) {
      return false;
    }
    switch (r.match) {
    case PathMatch::exact:
      return request.path == r.path;
    case PathMatch::prefix:
      return request.path.starts_with(r.path);
    case PathMatch::regex:
      return std::regex_match(request.path, *stored.pattern);
    }
    return false;
  }

  void handle(const httplib::Request &req, httplib::Response &res) {
    RecordedRequest request;
    request.method = req.method;
    request.target = req.target;
    auto question = req.target.find('?');
    request.path = req.target.substr(0, question);
    request.query = question == std::string::npos ? "" : req.target.substr(question + 1);
    for (const auto &[key, value] : req.headers) {
      if (std::find(std::begin(pseudo_headers), std::end(pseudo_headers), key) ==
          std::end(pseudo_headers)) {
        request.headers.emplace_back(key, value);
      }
    }
    request.body = req.body;
    request.remote_port = req.remote_port;

    std::optional<Route> route;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
      generation = release_generation;
      if (limit_per_second > 0) {
        const auto now = std::chrono::steady_clock::now();
        while (!admitted.empty() && now - admitted.front() >= std::chrono::seconds(1)) {
          admitted.pop_front();
        }
        if (admitted.size() >= limit_per_second) {
          ++limit_refused;
          Route refusal;
          refusal.answer = limit_refusal;
          route = refusal;
        } else {
          admitted.push_back(now);
        }
      }
      for (auto &stored : routes) {
        if (route) {
          break;
        }
        if (matches(stored, request)) {
          ++stored.used;
          route = stored.route;
          break;
        }
      }
      if (!route) {
        unrouted.push_back(request);
      }
    }
    changed.notify_all();
    auto guard = std::make_shared<InFlight>(this);

    // The server applies ranges itself only from this list; the fake decides.
    const_cast<httplib::Request &>(req).ranges.clear();

    if (!route) {
      res.status = 599;
      res.set_content("no route for " + request.method + " " + request.target, "text/plain");
      return;
    }

    Answer answer;
    if (route->handler) {
      try {
        answer = route->handler(request);
      } catch (const std::exception &e) {
        std::lock_guard lock(mutex);
        handler_failures.push_back(request.method + " " + request.target + ": " + e.what());
        res.status = 500;
        return;
      }
    } else {
      answer = std::move(route->answer);
    }

    if (answer.delay.count() > 0) {
      pause(answer.delay, std::nullopt);
    }
    if (answer.reset) {
      reset_connection(req.local_port, req.remote_port);
      res.status = 500;
      return;
    }

    auto body = std::make_shared<const std::string>(std::move(answer.body));
    std::size_t offset = 0;
    std::size_t length = body->size();
    res.status = answer.status;
    if (answer.ranges && answer.status == 200 && req.has_header("Range")) {
      if (auto range = parse_range(req.get_header_value("Range"))) {
        if (range->first >= body->size()) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
          length = 0;
        } else {
          std::size_t last = std::min(range->last.value_or(body->size() - 1), body->size() - 1);
          offset = range->first;
          length = last - range->first + 1;
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                              std::to_string(last) + "/" +
                                              std::to_string(body->size()));
        }
      }
    }
    for (const auto &[key, value] : answer.headers) {
      res.set_header(key, value);
    }
    if (length == 0) {
      res.set_content("", answer.content_type);
      return;
    }

    struct Progress {
      bool stalled = false;
      // The request counts until its last piece is handed to the socket, not
      // until the server's thread has gone on after it: the client may read
      // that piece and send its next request first, and on a busy machine
      // the count would then hold both.
      std::shared_ptr<InFlight> guard;
    };
    auto progress = std::make_shared<Progress>();
    progress->guard = std::move(guard);
    res.set_content_provider(
        length, answer.content_type,
        [this, body, offset, answer, generation, progress](std::size_t at, std::size_t remaining,
                                                           httplib::DataSink &sink) {
          if (answer.cut_after && at >= *answer.cut_after) {
            return false; // the client is left short of the declared length
          }
          if (answer.stall_after && !progress->stalled && at >= *answer.stall_after) {
            progress->stalled = true;
            pause(answer.stall_for, generation);
          }
          if (is_stopping()) {
            return false;
          }
          std::size_t chunk = std::min<std::size_t>(std::size_t{16} * 1024, remaining);
          if (answer.cut_after) {
            chunk = std::min(chunk, *answer.cut_after - at);
          }
          if (answer.stall_after && !progress->stalled) {
            chunk = std::min(chunk, *answer.stall_after - at);
          }
          if (answer.bytes_per_second > 0) {
            chunk = std::min(chunk, std::max<std::size_t>(1, answer.bytes_per_second / 20));
            pause(std::chrono::milliseconds(chunk * 1000 / answer.bytes_per_second), std::nullopt);
          }
          if (chunk == remaining) {
            progress->guard.reset();
          }
          return sink.write(body->data() + offset + at, chunk);
        },
        [progress](bool) { progress->guard.reset(); });
  }
};

FakeServices::FakeServices(std::size_t workers) : impl_(std::make_unique<Impl>()) {
  auto &server = impl_->server;
  // By default enough workers for the widest download set plus slack.
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // An idle keep-alive connection holds a worker (and so stop()) this long.
  server.set_keep_alive_timeout(1);
  // As a web server does (httplib's own bound is 5 requests a connection), so
  // a count of connections measures the client's reuse of them.
  server.set_keep_alive_max_count(100000);
  auto handler = [impl = impl_.get()](const httplib::Request &req, httplib::Response &res) {
    impl->handle(req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_socket_options([impl = impl_.get()](socket_t sock) {
    httplib::default_socket_options(sock);
    impl->listening = sock;
  });
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    throw std::runtime_error("the fake services could not bind a port on 127.0.0.1");
  }
  // httplib listens with a backlog of 5. A burst of connections past it loses
  // SYNs that come back only on the kernel's retries (1 s, 3 s, 7 s, ...), so a
  // case with a couple of hundred reads in flight took anywhere from 1 to 80 s.
  // Listening again on Linux sets the new backlog.
  if (impl_->listening >= 0 && ::listen(impl_->listening, SOMAXCONN) != 0) {
    throw std::runtime_error("the fake services could not widen their listen backlog");
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // httplib's stop() does nothing before the accept loop runs, and this
  // version has no readiness signal, so poll for it, bounded: a server that
  // never starts must fail the test rather than hang its end.
  auto deadline = std::chrono::steady_clock::now() + wait_limit(std::chrono::seconds(10));
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    server.stop();
    impl_->thread.detach();
    throw std::runtime_error("the fake services did not start");
  }
}

FakeServices::~FakeServices() {
  stop();
  std::lock_guard lock(impl_->mutex);
  for (const auto &request : impl_->unrouted) {
    ADD_FAILURE() << "the fake services had no route for " << request.method << " "
                  << request.target;
  }
  for (const auto &failure : impl_->handler_failures) {
    ADD_FAILURE() << "a fake service handler failed: " << failure;
  }
}

int FakeServices::port() const { return impl_->port; }

std::string FakeServices::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeServices::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void FakeServices::route(Route route) {
  Impl::StoredRoute stored{std::move(route), std::nullopt, 0};
  if (stored.route.match == PathMatch::regex) {
    stored.pattern.emplace(stored.route.path);
  }
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(std::move(stored));
}

void FakeServices::get(std::string path, Answer answer) {
  Route r;
  r.method = "GET";
  r.path = std::move(path);
  r.answer = std::move(answer);
  route(std::move(r));
}

void FakeServices::post(std::string path, Answer answer) {
  Route r;
  r.method = "POST";
  r.path = std::move(path);
  r.answer = std::move(answer);
  route(std::move(r));
}

void FakeServices::on(std::string method, std::string path, Handler handler) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = std::move(handler);
  route(std::move(r));
}

void FakeServices::clear_routes() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
}

std::vector<RecordedRequest> FakeServices::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeServices::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto &request : impl_->log) {
    if (request.path == path) {
      out.push_back(request);
    }
  }
  return out;
}

std::size_t FakeServices::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

std::size_t FakeServices::in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->in_flight;
}

std::size_t FakeServices::max_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

bool FakeServices::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, wait_limit(limit),
                                 [&] { return impl_->log.size() >= count; });
}

bool FakeServices::wait_for_in_flight(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, wait_limit(limit),
                                 [&] { return impl_->in_flight >= count; });
}

void FakeServices::release_stalls() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->changed.notify_all();
}

void FakeServices::limit_rate(std::size_t per_second, Answer refusal) {
  std::lock_guard lock(impl_->mutex);
  impl_->limit_per_second = per_second;
  impl_->limit_refusal = std::move(refusal);
  impl_->admitted.clear();
}

std::size_t FakeServices::refused_by_limit() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->limit_refused;
}

std::vector<RecordedRequest> FakeServices::take_unrouted() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->unrouted, {});
}

void FakeServices::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) {
      return;
    }
    impl_->stopping = true;
    impl_->stopped = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

} // namespace tolva::test
