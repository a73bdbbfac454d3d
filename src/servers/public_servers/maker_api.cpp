/*
 * Performs one GET for a list and gives back its body, none, or an error. A sink gathers status
 * and body while the client runs; afterwards the status decides the outcome, and if the client
 * throws, how far the sink got picks the error text.
 */
#include "servers/public_servers/maker_api.hpp"

#include "core/config.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "failure_catalogue.hpp"
#include "net/http.hpp"

#include <cstdlib>

namespace tolva::servers::public_servers {

namespace {

// Keeps the head's status and the body, refusing a body past the bound.
class ListSink final : public net::ResponseSink {
public:
  bool on_head(const net::ResponseHead &head) override {
    status = head.status;
    head_seen = true;
    return status >= 200 && status <= 299;
  }
  void on_body(const char *data, std::size_t size) override {
    // Tested before the append, so that the kept body stays within the bound: exactly 16777216
    // bytes are accepted, one more is refused.
    if (body.size() + size > max_list_body) {
      fail("the answer is larger than {} bytes", max_list_body);
    }
    body.append(data, size);
  }
  long status = 0;
  bool head_seen = false;
  std::string body;
};

} // namespace

std::string game_server_base_url() { return core::game_server_base_url(); }

std::string list_base_url() { return core::game_server_list_base_url(); }

std::optional<std::string> fetch_list_body(const ListRequest &request) {
  const net::HttpClient client = with_context(request.client_context, [] {
    net::HttpClientOptions options;
    options.user_agent = core::user_agent;
    return net::HttpClient(options);
  });
  net::HttpRequest http;
  http.url = request.url;
  http.total_timeout = request.timeout;
  if (request.bearer) {
    http.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
    http.carries_secret = true;
  }
  ListSink sink;
  try {
    client.perform(http, sink);
  } catch (...) {
    // Once the head was seen, the failure belongs to the body, the size limit above included. The
    // original exception stays nested inside.
    std::throw_with_nested(Error(sink.head_seen ? request.body_context : request.send_context));
  }
  // Has to come before the range test below, which would turn this 404 into an error.
  if (request.not_found_is_none && sink.status == 404) {
    return std::nullopt;
  }
  if (sink.status < 200 || sink.status > 299) {
    throw failures::public_list_status(request.api_name, net::status_text(sink.status));
  }
  return std::move(sink.body);
}

} // namespace tolva::servers::public_servers
