#include "net/http.hpp"

#include "core/unicode.hpp"
#include "core/version.hpp"
#include "net/libcurl.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

namespace tolva::net {

using Clock = std::chrono::steady_clock;

namespace {

struct Reason {
  long status;
  std::string_view text;
};

constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Blanks before a header's name or value, blanks and the line end after it.
std::string_view trim(std::string_view text) {
  return core::trim_ascii_end_view(core::trim_ascii_start_view(text, " \t"), " \t\r\n");
}

// Loopback never goes through a proxy, whatever the environment says;
// everything else follows the system's proxy variables.
std::string no_proxy_list() {
  std::string list;
  for (const char *name : {"NO_PROXY", "no_proxy"}) {
    if (const char *value = std::getenv(name); value && *value) {
      list = value;
      break;
    }
  }
  if (list == "*") {
    return list;
  }
  if (!list.empty()) {
    list += ',';
  }
  list += "127.0.0.1,localhost,::1";
  return list;
}

struct SlistDeleter {
  void operator()(curl_slist *list) const { libcurl().slist_free_all(list); }
};
// Fields that hold a credential: a request with one carries a secret.
bool is_secret_field(std::string_view name) {
  return core::iequals_ascii(name, "Authorization") ||
         core::iequals_ascii(name, "Proxy-Authorization") || core::iequals_ascii(name, "Cookie");
}

// A failure before any connection: the name did not resolve, the host
// refused, or the time ran out while still resolving or connecting (curl
// names the stage it was in; a reused connection that times out later says
// "Operation timed out").
bool host_unreachable(CURLcode result, std::string_view message) {
  switch (result) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
    return true;
  case CURLE_OPERATION_TIMEDOUT:
    return message.starts_with("Resolving timed out") ||
           message.starts_with("Connection timed out");
  default:
    return false;
  }
}

// What curl's code says to the page: a time-out whatever the stage (the
// host may be there, only slow), a host not reached or not kept, or nothing
// (a fault of the request itself: redirects, a bad option).
std::optional<FailureKind> transport_kind(CURLcode result) {
  switch (result) {
  case CURLE_OPERATION_TIMEDOUT:
    return FailureKind::timed_out;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_USE_SSL_FAILED:
    return FailureKind::unreachable;
  default:
    return std::nullopt;
  }
}

} // namespace

std::optional<std::string> unreachable_reason(const std::exception &error) {
  if (const auto *transport = dynamic_cast<const TransportError *>(&error)) {
    if (transport->unreachable()) {
      return std::string(transport->what());
    }
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &cause) {
    return unreachable_reason(cause);
  } catch (...) {
  }
  return std::nullopt;
}

std::string_view reason_phrase(long status) {
  for (const auto &reason : reasons) {
    if (reason.status == status) {
      return reason.text;
    }
  }
  return "";
}

std::string status_text(long status) {
  const std::string_view reason = reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::optional<std::chrono::seconds> retry_after(long status,
                                                const std::optional<std::string> &field,
                                                std::chrono::system_clock::time_point now) {
  if ((status != 429 && status != 503) || !field) {
    return std::nullopt;
  }
  std::string_view value = core::trim_view(*field);
  if (value.empty()) {
    return std::nullopt;
  }
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Longer than any wait worth honouring; the caller caps it anyway.
    if (value.size() > 9) {
      return std::chrono::seconds(999'999'999);
    }
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  const std::string date(value);
  const time_t when = libcurl().getdate(date.c_str(), nullptr);
  if (when == -1) {
    return std::nullopt;
  }
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::from_time_t(when) - now);
  return std::max(wait, std::chrono::seconds(0));
}

bool secret_may_go_to(std::string_view text) {
  const std::optional<UrlParts> url = split_url(text);
  if (!url) {
    return false;
  }
  if (url->scheme == "https") {
    return true;
  }
  return url->scheme == "http" && is_loopback_host(url->host);
}

bool redirect_allowed(std::string_view from, std::string_view to) {
  const std::optional<UrlParts> before = split_url(from);
  const std::optional<UrlParts> after = split_url(to);
  if (!before || !after) {
    return false;
  }
  return before->scheme != "https" || after->scheme == "https";
}

namespace {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
  if (bytes >= mebibyte && bytes % mebibyte == 0) {
    return fmt::format("{} MiB", bytes / mebibyte);
  }
  return fmt::format("{} bytes", bytes);
}

} // namespace

BodyTooLarge::BodyTooLarge(const std::string &url, std::uint64_t limit, std::string_view kind)
    : Error(fmt::format("the answer from {} is larger than {}, the limit for a {}", url,
                        size_text(limit), kind)) {}

SlowTransfer::SlowTransfer(std::uint64_t bytes_per_second, std::chrono::milliseconds window,
                           std::string url)
    : WaitTimedOut(fmt::format("the transfer sent fewer than {} bytes a second over {} ms",
                               bytes_per_second, window.count()),
                   std::move(url)) {}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (core::iequals_ascii(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

// The state of one transfer, reached from curl's callbacks (which run on the
// thread of `perform`, inside curl_multi_perform).
struct Transfer {
  CURL *easy = nullptr;
  ResponseSink *sink = nullptr;
  bool follows_redirects = true;
  bool tls_off_loopback = false;
  std::uint64_t body_limit = 0; // 0: none
  std::string_view body_kind;
  std::string url;
  std::uint64_t body_bytes = 0;
  ResponseHead pending;
  bool head_done = false;
  bool stopped = false; // the sink declined the body
  std::exception_ptr error;
  Clock::time_point last_data;
  Clock::time_point window_start; // the minimum rate's current window
  std::uint64_t window_bytes = 0;

  bool deliver_head();
  std::size_t on_body(const char *data, std::size_t size);

  // Checked before curl follows the redirect of the head just read: it never
  // goes from https to plain http.
  bool redirect_may_go_on() {
    char *current = nullptr;
    libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::string from = current ? current : "";
    const std::string location = pending.header("Location").value_or("");
    const std::optional<std::string> to = resolve_location(from, location);
    // What does not resolve is curl's to refuse.
    if (to && (!redirect_allowed(from, *to) || (tls_off_loopback && !secret_may_go_to(*to)))) {
      error = std::make_exception_ptr(InsecureRedirect(from, *to));
      return false;
    }
    return true;
  }

  // A blank line ends a head; it is the final one unless it is an interim
  // answer or a redirect that curl is about to follow.
  std::size_t on_header_line(std::string_view line) {
    if (head_done) {
      return line.size(); // trailers
    }
    if (line.starts_with("HTTP/")) {
      pending.headers.clear();
      return line.size();
    }
    if (trim(line).empty()) {
      long code = 0;
      libcurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      // When following, curl follows every 3xx answer that names a Location.
      bool interim = code < 200 ||
                     (follows_redirects && code >= 300 && code < 400 && pending.header("Location"));
      if (interim) {
        if (!redirect_may_go_on()) {
          return 0;
        }
        pending.headers.clear();
        return line.size();
      }
      pending.status = code;
      return deliver_head() ? line.size() : 0;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      pending.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    }
    return line.size();
  }

  // The next limit of this transfer (time to the head, time between chunks,
  // the end of the minimum rate's window), or throws the one it ran past:
  // ResponseTimeout, ChunkTimeout, SlowTransfer. Moves the window on.
  std::optional<Clock::time_point> watch(const HttpRequest &request, Clock::time_point start,
                                         Clock::time_point now) {
    std::optional<Clock::time_point> deadline;
    if (!head_done && request.response_timeout.count() > 0) {
      deadline = start + request.response_timeout;
      if (now >= *deadline) {
        throw ResponseTimeout(request.url);
      }
    }
    if (head_done && request.chunk_timeout.count() > 0) {
      deadline = last_data + request.chunk_timeout;
      if (now >= *deadline) {
        throw ChunkTimeout(request.url);
      }
    }
    if (head_done && request.min_rate_window.count() > 0) {
      if (now >= window_start + request.min_rate_window) {
        const auto floor = request.min_bytes_per_second *
                           static_cast<std::uint64_t>(request.min_rate_window.count()) / 1000;
        if (window_bytes < floor) {
          throw SlowTransfer(request.min_bytes_per_second, request.min_rate_window, request.url);
        }
        window_start = now;
        window_bytes = 0;
      }
      const auto next_end = window_start + request.min_rate_window;
      deadline = deadline ? std::min(*deadline, next_end) : next_end;
    }
    return deadline;
  }
};

std::size_t header_callback(char *data, std::size_t size, std::size_t count, void *self) {
  return static_cast<Transfer *>(self)->on_header_line(std::string_view(data, size * count));
}

std::size_t write_callback(char *data, std::size_t size, std::size_t count, void *self) {
  return static_cast<Transfer *>(self)->on_body(data, size * count);
}

bool Transfer::deliver_head() {
  head_done = true;
  last_data = Clock::now();
  window_start = last_data;
  try {
    if (!sink->on_head(pending)) {
      stopped = true;
      return false;
    }
  } catch (...) {
    error = std::current_exception();
    return false;
  }
  return true;
}

std::size_t Transfer::on_body(const char *data, std::size_t size) {
  if (!head_done) {
    libcurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &pending.status);
    if (!deliver_head()) {
      return 0;
    }
  }
  if (body_limit > 0 && body_bytes + size > body_limit) {
    error = std::make_exception_ptr(BodyTooLarge(url, body_limit, body_kind));
    return 0;
  }
  last_data = Clock::now();
  body_bytes += size;
  window_bytes += size;
  try {
    sink->on_body(data, size);
  } catch (...) {
    error = std::current_exception();
    return 0;
  }
  return size;
}

} // namespace

struct HttpClient::Shared {
  HttpClientOptions options;
  std::string user_agent;
  std::string no_proxy;
  std::once_flag share_made;
  CURLSH *share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Idle sessions: a multi handle, each with its own connection cache, and
  // the easy handle its last request ran on. A request leases one for its
  // whole run, so a cache is only ever used by one thread at a time (libcurl
  // does not support sharing one connection cache between threads), and a
  // later request from any thread reuses its connections. The easy handle is
  // kept for the next request (its options undone): a new one per request cost a
  // receive buffer and a dozen other allocations per file of a set, and
  // with every worker allocating at once, the allocator's locks.
  struct Session {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    bool configured = false; // the options every request shares are set
  };
  std::mutex pool_mutex;
  std::vector<Session> idle;

  static void close(Session session) {
    if (session.easy) {
      libcurl().easy_cleanup(session.easy);
    }
    if (session.multi) {
      libcurl().multi_cleanup(session.multi);
    }
  }

  // A session with both handles, the easy one with no option of an earlier
  // request (a returned one had them undone); throws when curl cannot make
  // them.
  Session lease() {
    Session session;
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        session = idle.back();
        idle.pop_back();
      }
    }
    if (!session.multi) {
      session.multi = libcurl().multi_init();
      if (!session.multi) {
        throw TransportError("curl_multi_init failed", false);
      }
      libcurl().multi_setopt(session.multi, CURLMOPT_MAXCONNECTS,
                             static_cast<long>(options.max_cached_connections));
    }
    if (!session.easy) {
      session.easy = libcurl().easy_init();
      if (!session.easy) {
        close(session);
        throw TransportError("curl_easy_init failed", false);
      }
    }
    return session;
  }
  void give_back(Session session) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < options.max_idle_sessions) {
        idle.push_back(session);
        return;
      }
    }
    close(session);
  }

  void release_idle(std::size_t keep) {
    std::vector<Session> closing;
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() <= keep) {
        return;
      }
      // The back of the pool is leased first; the front goes.
      const auto cut = idle.begin() + static_cast<std::ptrdiff_t>(idle.size() - keep);
      closing.assign(idle.begin(), cut);
      idle.erase(idle.begin(), cut);
    }
    for (Session session : closing) {
      close(session);
    }
  }

  explicit Shared(HttpClientOptions opts) : options(std::move(opts)) {
    user_agent = options.user_agent.empty() ? std::string(core::user_agent) : options.user_agent;
    no_proxy = no_proxy_list();
  }

  // The shared caches, made with the first request rather than with the
  // client: setting curl up sets its TLS library up too, which the start of
  // the launcher (that builds its clients) does not need before its first
  // reply. A failure here fails that request, and the next one tries again.
  CURLSH *share_handle() {
    std::call_once(share_made,
                   [this] { with_context("building the HTTP client", [this] { make_share(); }); });
    return share;
  }

  void make_share() {
    share = libcurl().share_init();
    if (!share) {
      throw Error("curl_share_init failed");
    }
    // The callbacks run on whichever thread is inside curl at the moment.
    auto lock = [](CURL *, curl_lock_data data, curl_lock_access, void *self) {
      static_cast<Shared *>(self)->locks[data].lock();
    };
    auto unlock = [](CURL *, curl_lock_data data, void *self) {
      static_cast<Shared *>(self)->locks[data].unlock();
    };
    libcurl().share_setopt(share, CURLSHOPT_LOCKFUNC, +lock);
    libcurl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlock);
    libcurl().share_setopt(share, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (libcurl().share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        libcurl().share_cleanup(share);
        share = nullptr;
        throw Error("the HTTP library cannot share its caches");
      }
    }
  }
  ~Shared() {
    for (Session session : idle) {
      close(session);
    }
    if (share) {
      libcurl().share_cleanup(share);
    }
  }
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;

  // A session leased for one request and returned when it ends, however it
  // ends: the handle out of its multi, and every option that request set
  // undone, so that it points at nothing of that call's (its error buffer,
  // its header list) and carries no option of it into the next. The options
  // all requests share stay: setting them again for every file of a set
  // (and curl's reset before) was most of a request's set-up.
  struct Lease {
    Shared &shared;
    Session session;
    const HttpRequest &request;
    bool added = false;
    ~Lease() {
      if (added) {
        libcurl().multi_remove_handle(session.multi, session.easy);
      }
      undo_request_options(session.easy, request);
      shared.give_back(session);
    }
  };

  void set_shared_options(CURL *e);
  static void set_request_options(CURL *e, const HttpRequest &request, Transfer &transfer,
                                  curl_slist *headers, char *errors);
  static void undo_request_options(CURL *e, const HttpRequest &request);
};

HttpClient::HttpClient(HttpClientOptions options) {
  with_context("building the HTTP client",
               [&] { shared_ = std::make_shared<Shared>(std::move(options)); });
}

void HttpClient::release_idle_sessions(std::size_t keep) const { shared_->release_idle(keep); }

const HttpClientOptions &HttpClient::options() const { return shared_->options; }

namespace {

// Refuses a request that must not go where it points: a secret over plain
// http off loopback (InsecureAddress), or a body that nothing vouches for
// over plain http. True when the request carries a secret.
bool check_destination(const HttpRequest &request) {
  const bool secret =
      request.carries_secret ||
      std::any_of(request.headers.begin(), request.headers.end(), [](const auto &field) {
        return is_secret_field(field.first) && !field.second.empty();
      });
  if (secret && !secret_may_go_to(request.url)) {
    throw InsecureAddress(request.url);
  }
  if (request.tls_off_loopback && !secret_may_go_to(request.url)) {
    throw Error("refusing to fetch " + request.url + " over plain http");
  }
  return secret;
}

std::unique_ptr<curl_slist, SlistDeleter> header_list(const HttpRequest &request) {
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&](const std::string &field) {
    curl_slist *list = libcurl().slist_append(headers.get(), field.c_str());
    if (!list) {
      throw TransportError("curl_slist_append failed", false);
    }
    (void)headers.release(); // still owned: `list` continues it
    headers.reset(list);
  };
  if (!request.content_type.empty()) {
    add_header("Content-Type: " + request.content_type);
  }
  for (const auto &[name, value] : request.headers) {
    // "Name:" alone tells curl to drop a field it would add itself.
    add_header(name + ":" + (value.empty() ? "" : " " + value));
  }
  return headers;
}

// The transfer of `easy` on the caller's own multi handle, on this thread:
// curl's result once it ended.
CURLcode drive_alone(const HttpRequest &request, Transfer &transfer, CURLM *multi, bool &added) {
  libcurl().multi_add_handle(multi, transfer.easy);
  added = true;
  // Unhooked before the lease ends (it waits for a wake-up that is running),
  // so no cancel wakes a multi that another request has leased since.
  core::CancelToken::Registration registration;
  if (request.cancel) {
    registration = request.cancel->on_cancel([multi] { libcurl().multi_wakeup(multi); });
  }
  const auto start = Clock::now();
  for (;;) {
    int running = 0;
    auto code = libcurl().multi_perform(multi, &running);
    if (code != CURLM_OK) {
      throw TransportError(libcurl().multi_strerror(code), transfer.head_done);
    }
    if (transfer.error) {
      std::rethrow_exception(transfer.error);
    }
    if (running == 0) {
      CURLcode result = CURLE_OK;
      int queued = 0;
      while (CURLMsg *message = libcurl().multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
        }
      }
      return result;
    }
    if (request.cancel && request.cancel->cancelled()) {
      throw Cancelled();
    }
    const auto now = Clock::now();
    long wait_ms = 1000;
    if (const std::optional<Clock::time_point> deadline = transfer.watch(request, start, now)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = std::min<long>(wait_ms, std::max<long>(left, 1));
    }
    code = libcurl().multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (code != CURLM_OK) {
      throw TransportError(libcurl().multi_strerror(code), transfer.head_done);
    }
  }
}

// After the transfer: the error it met, or a head for an answer that had
// none to read (a body-less one curl ended without a blank line).
void finish(const HttpRequest &request, Transfer &transfer, CURLcode result, const char *errors) {
  if (transfer.error) {
    std::rethrow_exception(transfer.error);
  }
  if (transfer.stopped) {
    return;
  }
  if (result != CURLE_OK) {
    std::string message = errors[0] ? std::string(errors) : libcurl().easy_strerror(result);
    throw TransportError(message, transfer.head_done, libcurl().easy_strerror(result),
                         host_unreachable(result, message), transport_kind(result), request.url);
  }
  if (!transfer.head_done) {
    libcurl().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.pending.status);
    if (!transfer.deliver_head() && transfer.error) {
      std::rethrow_exception(transfer.error);
    }
  }
}

} // namespace

void HttpClient::Shared::set_shared_options(CURL *e) {
  libcurl().easy_setopt(e, CURLOPT_SHARE, share_handle());
  libcurl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  libcurl().easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  libcurl().easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
  libcurl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(options.connect_timeout.count()));
  libcurl().easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  if (!options.ca_file.empty()) {
    libcurl().easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  }
  libcurl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  libcurl().easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
  libcurl().easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback);
  libcurl().easy_setopt(e, CURLOPT_WRITEFUNCTION, write_callback);
}

void HttpClient::Shared::set_request_options(CURL *e, const HttpRequest &request,
                                             Transfer &transfer, curl_slist *headers,
                                             char *errors) {
  // Only the scheme is needed here: a whole parse of every address cost a
  // percent of a large set's processor time.
  const bool from_tls = url_scheme(request.url) == "https";
  libcurl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
  libcurl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING,
                        request.accept_encoding ? request.accept_encoding->c_str() : nullptr);
  libcurl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, transfer.follows_redirects ? 1L : 0L);
  // Checked by us before every redirect too; curl's own list is the
  // second fence.
  libcurl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, from_tls ? "https" : "http,https");
  libcurl().easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  libcurl().easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  libcurl().easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (headers) {
    libcurl().easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  }
  if (!request.reuse_connection) {
    libcurl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (request.total_timeout.count() > 0) {
    libcurl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  if (request.method == "POST") {
    libcurl().easy_setopt(e, CURLOPT_POST, 1L);
    libcurl().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    libcurl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    libcurl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void HttpClient::Shared::undo_request_options(CURL *e, const HttpRequest &request) {
  libcurl().easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  libcurl().easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  libcurl().easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  if (!request.headers.empty() || !request.content_type.empty()) {
    libcurl().easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  }
  if (!request.reuse_connection) {
    libcurl().easy_setopt(e, CURLOPT_FORBID_REUSE, 0L);
  }
  if (request.total_timeout.count() > 0) {
    libcurl().easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  }
  if (request.method == "POST") {
    libcurl().easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
    libcurl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
    libcurl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "GET") {
    libcurl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  }
}

void HttpClient::perform(const HttpRequest &request, ResponseSink &sink) const {
  const bool secret = check_destination(request);
  // Declared before the handle that points at them, so they outlive it.
  char errors[CURL_ERROR_SIZE] = {0};
  const auto headers = header_list(request);
  Transfer transfer;
  // Room for a usual head's fields at once, rather than a few growths of the
  // list for every file.
  transfer.pending.headers.reserve(16);
  Shared::Lease lease{*shared_, shared_->lease(), request};
  if (!lease.session.configured) {
    shared_->set_shared_options(lease.session.easy);
    lease.session.configured = true;
  }
  transfer.easy = lease.session.easy;
  transfer.sink = &sink;
  // A secret never goes on to wherever a redirect points.
  transfer.follows_redirects = request.follow_redirects && !secret;
  transfer.tls_off_loopback = request.tls_off_loopback;
  transfer.body_limit = request.body_limit;
  transfer.body_kind = request.body_kind;
  transfer.url = request.url;
  Shared::set_request_options(transfer.easy, request, transfer, headers.get(), errors);
  const CURLcode result = drive_alone(request, transfer, lease.session.multi, lease.added);
  finish(request, transfer, result, errors);
}

HttpClient::Response HttpClient::send(const HttpRequest &request) const {
  struct Buffer final : ResponseSink {
    Response response;
    bool on_head(const ResponseHead &head) override {
      response.head = head;
      return true;
    }
    void on_body(const char *data, std::size_t size) override { response.body.append(data, size); }
  } buffer;
  if (request.body_limit == 0) {
    HttpRequest capped = request;
    capped.body_limit = document_body_limit;
    perform(capped, buffer);
    return std::move(buffer.response);
  }
  perform(request, buffer);
  return std::move(buffer.response);
}

} // namespace tolva::net
