// The shared HTTP client (libcurl). One client serves every download and
// manifest request, and the authentication exchanges: copies share its DNS and TLS session caches
// (a locked share handle) and a pool of idle connections. A request runs on the calling thread with
// its own multi handle driven by curl_multi_poll; a cancel wakes the poll at once, and the per-wait
// time limits that curl lacks (time to the response, time between body chunks) are enforced here.
#pragma once

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "net/url.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::net {

// The standard reason phrase of a status ("Not Found"), from our own table
// since HTTP/2 sends none; "" for a code without one.
std::string_view reason_phrase(long status);
// "404 Not Found"; "799 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// How long a 429 or 503 answer asks to be left alone, from its Retry-After
// field: whole seconds, or an HTTP date (a date already past is no wait).
// Nothing for any other status, a missing field or one that does not read.
std::optional<std::chrono::seconds>
retry_after(long status, const std::optional<std::string> &field,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True for "https://..." and for http addresses of 127.0.0.0/8, ::1 and
// localhost. Anything that does not parse as an http(s) URL is false.
bool secret_may_go_to(std::string_view url);

// The redirect rule of every request: a redirect never leaves https for plain
// http. False as well when either address does not parse.
bool redirect_allowed(std::string_view from, std::string_view to);

struct HttpClientOptions {
  std::string user_agent; // empty: "tolva-launcher/<version>"
  // Name resolution, TCP and TLS together; 0: curl's default (300 s).
  std::chrono::milliseconds connect_timeout{15000};
  long max_redirects = 10;
  std::size_t receive_buffer = std::size_t{128} * 1024;
  // Requests lease a connection pool each; at most this many pools wait idle
  // between requests (one per transfer of a set), each keeping at most
  // `max_cached_connections` open connections.
  std::size_t max_idle_sessions = 16;
  std::size_t max_cached_connections = 4;
  // The certificates that vouch for a server, in one PEM file; empty: the
  // system's. For a server of this machine with a certificate of its own.
  std::string ca_file;
};

struct ResponseHead {
  long status = 0;
  // The final response's header fields in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;         // sent with "POST" (even when empty)
  std::string content_type; // e.g. "application/json"; none when empty
  // Further header fields in order; a name with an empty value removes a
  // field the client would otherwise send (e.g. "User-Agent").
  std::vector<std::pair<std::string, std::string>> headers;
  // Decoded transparently; "identity" for artifacts, "" for every coding the
  // client knows, none to send no Accept-Encoding field at all.
  std::optional<std::string> accept_encoding = "gzip,br";
  bool follow_redirects = true; // up to the client's `max_redirects`, never from https to http
  // The request holds a password or token: never sent over plain http to a
  // host that is not loopback, and never sent on after a redirect. An
  // Authorization, Proxy-Authorization or Cookie field among `headers` makes
  // it so as well.
  bool carries_secret = false;
  // Every address of the chain, the first and each redirect, must be https
  // or plain http to loopback: for a body that nothing else vouches for (no
  // expected digest). A redirect elsewhere is refused with InsecureRedirect.
  bool tls_off_loopback = false;
  // The most decoded body bytes a caller takes in; past it the request
  // fails with BodyTooLarge. 0: no limit (`send` then applies
  // `document_body_limit`).
  std::uint64_t body_limit = 0;
  std::string_view body_kind = "document";       // named in the BodyTooLarge text
  bool reuse_connection = true;                  // false: the connection closes with the request
  std::chrono::milliseconds total_timeout{0};    // whole exchange; 0: none
  std::chrono::milliseconds response_timeout{0}; // until the final response head; 0: none
  std::chrono::milliseconds chunk_timeout{0};    // each wait for body data after the head; 0: none
  // The slowest body worth waiting for: fewer than `min_bytes_per_second`
  // times the window's seconds in any window after the head (windows follow
  // one another) fails the request with SlowTransfer. A window of 0: none.
  std::uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds min_rate_window{0};
  const core::CancelToken *cancel = nullptr;
};

// Receives one response while it arrives. Both calls run on the thread that
// called `perform`, inside curl's callbacks; an exception they throw stops the
// transfer and comes out of `perform` unchanged.
class ResponseSink {
public:
  virtual ~ResponseSink() = default;
  // The final head (redirects and interim answers are not shown). False stops
  // the transfer without reading the body.
  virtual bool on_head(const ResponseHead &head) = 0;
  virtual void on_body(const char *data, std::size_t size) = 0;
};

// Keeps the head and drops the body: for a request whose answer is its status.
class DiscardBody final : public ResponseSink {
public:
  bool on_head(const ResponseHead &received) override {
    head = received;
    return true;
  }
  void on_body(const char *, std::size_t) override {}
  ResponseHead head;
};

// No usable answer: connection, TLS, redirect limit, reset, curl's own
// time-out. The message is curl's description of the failure.
// Its kind, when curl's code tells one (`transport_kind`): a time-out, or a
// host that could not be reached or kept (name, connection, reset, TLS).
class TransportError : public TransientError, public Marked {
public:
  TransportError(const std::string &message, bool after_head, std::string reason = {},
                 bool unreachable = false, std::optional<FailureKind> kind = std::nullopt,
                 std::string subject = {})
      : TransientError(message), after_head_(after_head),
        reason_(reason.empty() ? message : std::move(reason)), unreachable_(unreachable),
        kind_(unreachable && !kind ? std::optional(FailureKind::unreachable) : kind),
        subject_(std::move(subject)) {}
  std::optional<FailureMark> mark() const override {
    if (!kind_) {
      return std::nullopt;
    }
    return FailureMark{*kind_, subject_, 0, {}, 0, 0};
  }
  // True when the head had arrived and the body failed.
  bool after_head() const { return after_head_; }
  // True when the host's name did not resolve or no connection to it could
  // be made (refused, or the connect time ran out): the next request to that
  // host would fail the same way.
  bool unreachable() const { return unreachable_; }
  // The short name of the failure, without the details of this request
  // ("Couldn't connect to server", "Timeout was reached").
  const std::string &reason() const { return reason_; }

private:
  bool after_head_;
  std::string reason_;
  bool unreachable_;
  std::optional<FailureKind> kind_;
  std::string subject_;
};

// A time limit of this client's own that a request ran past: `timed_out`.
class WaitTimedOut : public TransientError, public Marked {
public:
  WaitTimedOut(const std::string &message, std::string subject)
      : TransientError(message), subject_(std::move(subject)) {}
  std::optional<FailureMark> mark() const override {
    return FailureMark{FailureKind::timed_out, subject_, 0, {}, 0, 0};
  }

private:
  std::string subject_;
};

// The text of the first TransportError in the chain of `error` that found its
// host unreachable; nothing when there is none.
std::optional<std::string> unreachable_reason(const std::exception &error);

class ResponseTimeout : public WaitTimedOut {
public:
  explicit ResponseTimeout(std::string url = {})
      : WaitTimedOut("timed out waiting for download response", std::move(url)) {}
};

class ChunkTimeout : public WaitTimedOut {
public:
  explicit ChunkTimeout(std::string url = {})
      : WaitTimedOut("timed out while waiting for download data", std::move(url)) {}
};

// The minimum-rate abort.
class SlowTransfer : public WaitTimedOut {
public:
  SlowTransfer(std::uint64_t bytes_per_second, std::chrono::milliseconds window,
               std::string url = {});
};

// A request carrying a secret to a plain-http address that is not loopback;
// thrown before anything is sent.
class InsecureAddress : public Error {
public:
  explicit InsecureAddress(const std::string &url)
      : Error("refusing to send credentials to " + url + " without https") {}
};

// A redirect from https to plain http; refused before it is followed.
class InsecureRedirect : public Error {
public:
  InsecureRedirect(const std::string &from, const std::string &to)
      : Error("refusing to follow the redirect from " + from + " to " + to + " without https") {}
};

// A decoded body past the request's limit; the transfer stops there, so no
// more than the limit is ever held.
class BodyTooLarge : public Error {
public:
  BodyTooLarge(const std::string &url, std::uint64_t limit, std::string_view kind);
};

// The cap of a document read into memory (a JSON answer, a listing).
inline constexpr std::uint64_t document_body_limit = 64ull * 1024 * 1024;

class HttpClient {
public:
  // Throws with the context "building the HTTP client".
  explicit HttpClient(HttpClientOptions options = {});

  // Runs one request to its end on this thread: the body read in full, or the
  // sink stopped it. Any status is an answer. Throws InsecureAddress,
  // InsecureRedirect, TransportError, ResponseTimeout, ChunkTimeout, Cancelled ("download
  // cancelled") or the sink's own error.
  void perform(const HttpRequest &request, ResponseSink &sink) const;

  struct Response {
    ResponseHead head;
    std::string body;
  };
  // The whole body in memory (small documents only).
  Response send(const HttpRequest &request) const;

  const HttpClientOptions &options() const;

  // Closes the idle connection pools beyond the `keep` used last, with their
  // connections: after a large set a server closes most of them soon anyway.
  void release_idle_sessions(std::size_t keep) const;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

} // namespace tolva::net
