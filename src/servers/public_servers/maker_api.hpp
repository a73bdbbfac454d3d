// The one GET that the maker's public lists (public servers, partners,
// announcements) share: a fresh HTTP client per call, the game-server API base
// with its trailing "/" removed, no cache and no retry, and each list's own
// texts for the failures.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tolva::servers::public_servers {

// TOLVA_GS_URL when set and valid UTF-8 (exactly as set, even empty), else
// the build's game-server API address. Read anew at every call.
std::string game_server_base_url();
// The same with every trailing "/" removed.
std::string list_base_url();

struct ListRequest {
  std::string url;
  std::string client_context; // "building the ... client"
  std::string send_context;   // no answer: connection, TLS, time-out before the head
  std::string body_context;   // the body failed to arrive or to read
  std::string api_name;       // "the {api_name} API returned {status}"
  std::chrono::milliseconds timeout{10000};
  std::optional<std::string> bearer; // sent as a secret "Bearer {}" header
  bool not_found_is_none = false;    // 404 answers nothing instead of failing
};

// The largest body any list may have.
inline constexpr std::size_t max_list_body = 16 * 1024 * 1024;

// The body of a 2xx answer; none for a 404 when the request allows it. A body
// is read by `read` under the body context, so the reader's message follows it.
template <typename Reader>
auto fetch_list(const ListRequest &request, Reader &&read)
    -> std::optional<decltype(read(std::string()))>;

// The raw step behind `fetch_list`.
std::optional<std::string> fetch_list_body(const ListRequest &request);

} // namespace tolva::servers::public_servers

#include "core/error.hpp"

namespace tolva::servers::public_servers {

template <typename Reader>
auto fetch_list(const ListRequest &request, Reader &&read)
    -> std::optional<decltype(read(std::string()))> {
  std::optional<std::string> body = fetch_list_body(request);
  if (!body) {
    return std::nullopt;
  }
  return with_context(request.body_context, [&] { return read(*body); });
}

} // namespace tolva::servers::public_servers
