// The client of the maker's game-server API: one fresh HTTP client per call,
// the base address from TOLVA_GS_URL (as set) or the build's, the stored
// maker-account token as a bearer secret, and one set of messages for every
// failure. A status is judged from the head alone: the body of a failing
// answer is never waited for.
#pragma once

#include "core/error.hpp"
#include "core/record.hpp"
#include "maker_account/session.hpp"
#include "net/http.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::servers::hosted {

inline constexpr std::chrono::milliseconds game_server_time_limit{20000};
// The requests to one host of the game-server API that wait for their answers
// at once are bounded per server and per host, so servers whose reads stall
// never take a healthy server's reads, and a stalled service holds a bounded
// number of connections, and threads waiting on them, whatever the page asks.
//
// Each server (the reads below "/servers/{id}/"; any other request is a
// server of its own) has at most this many requests in flight; one more waits
// for one of that server's own to end, never for another server's.
inline constexpr std::size_t max_reads_in_flight_per_server = 2;
// Up to this many requests in flight to a host, each server has its whole
// allowance; past it, a server has one at a time, so a server with none in
// flight still goes out beside the stalled ones.
inline constexpr std::size_t max_requests_in_flight_per_host = 64;
// The most requests in flight to a host whatever the servers: one past it
// fails at once ("too many requests to {host} are waiting for an answer").
// Room for one read of each of the 100 servers an account lists beside the
// bound above.
inline constexpr std::size_t max_requests_in_flight_per_host_at_most = 192;
// The largest answer body the launcher reads from the game-server API.
inline constexpr std::size_t max_answer_body = std::size_t{16} * 1024 * 1024;

// Read anew at every call; the request URL is this text followed by the path.
std::string game_server_base_url();

// The maker-account token; "sign in to your Tolva account first" without one.
std::string require_session_token(const maker_account::TolvaContext &context);

// Deletes the stored session while it still holds `token` (a later sign-in is
// kept) and throws "your Tolva session has expired -- sign in again".
[[noreturn]] void session_expired(const maker_account::TolvaContext &context,
                                  std::string_view token);

// HttpStatus "the game-server API returned {}" with the status and its reason
// phrase, for the answer from `url`.
[[noreturn]] void fail_status(long status, std::string url = {});

struct ApiRequest {
  std::string method = "GET";
  std::string url;
  std::string body;         // sent as JSON when `content_type` is set
  std::string content_type; // "application/json" or none
  std::string send_context; // no answer head: connection, TLS, time-out
  std::string body_context; // the body failed to arrive
  bool read_body = true;    // false: a 2xx answer is judged by its head
};

struct ApiAnswer {
  long status = 0;
  std::string body; // only for a 2xx answer of a request that reads it
};

// Sends one request, within its host's bound of requests in flight. With a
// token it is carried as "Bearer {}" (a secret: https or loopback only, never
// on across a redirect) and a 401 is the session's expiry; without one every
// status comes back to the caller.
// The client is built ("building the game-server client") before the token
// is asked for, so a missing session is reported before anything is sent.
class ApiCall {
public:
  explicit ApiCall(const maker_account::TolvaContext &context);
  // Reads the token now: call it where the order of the checks says.
  void authenticate();
  ApiAnswer send(const ApiRequest &request) const;

private:
  const maker_account::TolvaContext &context_;
  net::HttpClient client_;
  std::optional<std::string> token_;
};

// GET base + path with the token; a 2xx body is read by `read` under
// "reading {path}", any other status fails.
template <typename Reader>
auto game_server_get(const maker_account::TolvaContext &context, const std::string &path,
                     Reader &&read) -> decltype(read(std::string_view())) {
  ApiCall call(context);
  call.authenticate();
  ApiRequest request;
  request.url = game_server_base_url() + path;
  request.send_context = "asking the game-server API for " + path;
  request.body_context = "reading " + path;
  const ApiAnswer answer = call.send(request);
  if (answer.status < 200 || answer.status > 299) {
    fail_status(answer.status, request.url);
  }
  return with_context(request.body_context, [&] { return read(std::string_view(answer.body)); });
}

// The same for a record of type T read strictly from the whole body.
template <typename T>
T game_server_get_json(const maker_account::TolvaContext &context, const std::string &path) {
  return game_server_get(context, path, [](std::string_view body) { return json::read<T>(body); });
}

} // namespace tolva::servers::hosted
