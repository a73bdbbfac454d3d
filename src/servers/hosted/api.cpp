#include "servers/hosted/api.hpp"

#include "core/config.hpp"
#include "core/version.hpp"
#include "failure_catalogue.hpp"
#include "net/url.hpp"
#include "servers/public_servers/maker_api.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace tolva::servers::hosted {

namespace {

// Keeps the head's status; reads the body only of a 2xx answer that wants it.
class AnswerSink final : public net::ResponseSink {
public:
  explicit AnswerSink(bool read_body) : read_body_(read_body) {}
  bool on_head(const net::ResponseHead &head) override {
    answer.status = head.status;
    head_seen = true;
    return read_body_ && head.status >= 200 && head.status <= 299;
  }
  void on_body(const char *data, std::size_t size) override {
    if (answer.body.size() + size > max_answer_body) {
      fail("the answer is larger than {} bytes", max_answer_body);
    }
    answer.body.append(data, size);
  }
  ApiAnswer answer;
  bool head_seen = false;

private:
  bool read_body_;
};

net::HttpClient game_server_client() {
  return with_context("building the game-server client", [] {
    net::HttpClientOptions options;
    options.user_agent = core::user_agent;
    // One total limit bounds the call; no separate connect limit.
    options.connect_timeout = std::chrono::milliseconds(0);
    return net::HttpClient(options);
  });
}

// A place among the requests in flight to one host, held for the request's
// whole exchange. A request waits only for its own server's requests to end
// (each bounded by the call's time limit), never behind answers that another
// server's reads are stalled on; where it has none of its own to wait for and
// the host is full, it fails at once.
class HostSlot {
public:
  explicit HostSlot(const std::string &url) : host_(host_of(url)), server_(server_of(url)) {
    std::unique_lock lock(mutex());
    for (;;) {
      Host &host = hosts()[host_];
      std::size_t &own = host.by_server[server_];
      const std::size_t allowance =
          host.in_flight < max_requests_in_flight_per_host ? max_reads_in_flight_per_server : 1;
      if (own < allowance && host.in_flight < max_requests_in_flight_per_host_at_most) {
        ++own;
        ++host.in_flight;
        return;
      }
      if (own == 0) {
        forget(host_, server_);
        throw failures::hosted_api_busy(host_);
      }
      ended().wait(lock);
    }
  }
  ~HostSlot() {
    {
      std::lock_guard lock(mutex());
      Host &host = hosts()[host_];
      --host.in_flight;
      --host.by_server[server_];
      forget(host_, server_);
    }
    ended().notify_all();
  }
  HostSlot(const HostSlot &) = delete;
  HostSlot &operator=(const HostSlot &) = delete;

private:
  struct Host {
    std::size_t in_flight = 0;
    std::map<std::string, std::size_t> by_server;
  };

  // Drops the entries that count nothing; the caller holds the mutex.
  static void forget(const std::string &host_key, const std::string &server) {
    const auto host = hosts().find(host_key);
    if (host == hosts().end()) {
      return;
    }
    if (const auto own = host->second.by_server.find(server);
        own != host->second.by_server.end() && own->second == 0) {
      host->second.by_server.erase(own);
    }
    if (host->second.in_flight == 0) {
      hosts().erase(host);
    }
  }

  // "/servers/{id}" of a server's read; the address itself for any other.
  static std::string server_of(const std::string &url) {
    constexpr std::string_view prefix = "/servers/";
    const std::string_view text = url;
    for (auto at = text.rfind(prefix); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(prefix, at - 1)) {
      std::size_t end = at + prefix.size();
      if (end < text.size() && text[end] == '-') {
        ++end;
      }
      const std::size_t digits = end;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
      }
      if (end > digits && (end == text.size() || text[end] == '/' || text[end] == '?')) {
        return std::string(text.substr(at, end - at));
      }
    }
    return url;
  }

  // Host and port: two ports of one machine are two services.
  static std::string host_of(const std::string &url) {
    const std::optional<net::UrlParts> parts = net::split_url(url);
    if (!parts) {
      return url; // refused by the client before anything is sent
    }
    return parts->port ? parts->host + ":" + *parts->port : parts->host;
  }
  static std::mutex &mutex() {
    static std::mutex shared;
    return shared;
  }
  static std::map<std::string, Host> &hosts() {
    static std::map<std::string, Host> shared;
    return shared;
  }
  static std::condition_variable &ended() {
    static std::condition_variable shared;
    return shared;
  }

  std::string host_;
  std::string server_;
};

} // namespace

std::string game_server_base_url() { return servers::public_servers::game_server_base_url(); }

std::string require_session_token(const maker_account::TolvaContext &context) {
  std::optional<std::string> token = maker_account::read_session_token(context);
  if (!token) {
    throw failures::maker_sign_in_first();
  }
  return std::move(*token);
}

void session_expired(const maker_account::TolvaContext &context, std::string_view token) {
  try {
    maker_account::clear_session_holding(context, token);
  } catch (const std::exception &) {
    // The expiry is reported whether or not the row could be deleted.
  }
  throw failures::maker_session_expired();
}

void fail_status(long status, std::string url) {
  throw CataloguedHttpStatus(status, std::move(url),
                             failures::hosted_api_status(net::status_text(status)));
}

ApiCall::ApiCall(const maker_account::TolvaContext &context)
    : context_(context), client_(game_server_client()) {}

void ApiCall::authenticate() { token_ = require_session_token(context_); }

ApiAnswer ApiCall::send(const ApiRequest &request) const {
  net::HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.total_timeout = core::timeout("game_server", game_server_time_limit);
  if (!request.content_type.empty()) {
    http.body = request.body;
    http.content_type = request.content_type;
  }
  if (token_) {
    http.headers.emplace_back("Authorization", "Bearer " + *token_);
    http.carries_secret = true;
  }
  AnswerSink sink(request.read_body);
  try {
    const HostSlot slot(request.url);
    client_.perform(http, sink);
  } catch (...) {
    std::throw_with_nested(Error(sink.head_seen ? request.body_context : request.send_context));
  }
  if (token_ && sink.answer.status == 401) {
    session_expired(context_, *token_);
  }
  return std::move(sink.answer);
}

} // namespace tolva::servers::hosted
