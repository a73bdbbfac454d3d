#include "servers/recent/commands.hpp"

#include "core/config.hpp"
#include "core/record.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "maker_account/session.hpp"
#include "net/http.hpp"
#include "servers/ping/ping.hpp"
#include "servers/public/maker_api.hpp"
#include "servers/recent/list.hpp"

namespace tolva::recent_servers {

namespace {

constexpr std::chrono::milliseconds game_server_time_limit{20000};

struct Allocation {
  std::string ip;
  std::optional<std::string> ip_alias;
  std::uint16_t port = 0;
  bool is_default = false;
};

const json::Record<Allocation> &json_record(json::Tag<Allocation>) {
  static const json::Record<Allocation> record{
      "Allocation", json::required("ip", &Allocation::ip),
      json::optional("ip_alias", &Allocation::ip_alias), json::required("port", &Allocation::port),
      json::defaulted("is_default", &Allocation::is_default)};
  return record;
}

// An element is the allocation itself or an object wrapping it under
// `attributes`; the bare form is tried first.
std::vector<Allocation> read_allocations(std::string_view body) {
  const Json document = json::read<Json>(body);
  if (!document.is_array()) {
    fail("invalid type: {}, expected a sequence", document.is_object() ? "map" : "a value");
  }
  std::vector<Allocation> out;
  for (const Json &element : document) {
    try {
      out.push_back(json::from_json<Allocation>(element));
      continue;
    } catch (const std::exception &) {
    }
    try {
      if (element.is_object() && element.contains("attributes")) {
        out.push_back(json::from_json<Allocation>(element["attributes"]));
        continue;
      }
    } catch (const std::exception &) {
    }
    fail("data did not match any variant of untagged enum AllocationEnvelope");
  }
  return out;
}

std::optional<std::string> pick_server_address(const std::vector<Allocation> &allocations) {
  if (allocations.empty()) {
    return std::nullopt;
  }
  const Allocation *chosen = &allocations.front();
  for (const Allocation &allocation : allocations) {
    if (allocation.is_default) {
      chosen = &allocation;
      break;
    }
  }
  const bool alias_usable = chosen->ip_alias && !core::trim_view(*chosen->ip_alias).empty();
  return fmt::format("{}:{}", alias_usable ? *chosen->ip_alias : chosen->ip, chosen->port);
}

Json presentation_reply(const server_ping::ServerPresentation &presentation) {
  return server_ping::write_server_presentation_json(presentation);
}

} // namespace

std::optional<std::string> fetch_server_network(const std::shared_ptr<const store::Store> &store,
                                                std::int64_t id) {
  const auto tolva = maker_account::launcher_tolva_context(store);
  const std::optional<std::string> token = maker_account::read_session_token(tolva);
  if (!token) {
    fail("sign in to your Tolva account first");
  }
  const std::string path = fmt::format("/servers/{}/network", id);
  const fetch::HttpClient client = with_context("building the game-server client", [] {
    fetch::HttpClientOptions options;
    options.user_agent = core::user_agent;
    return fetch::HttpClient(options);
  });
  fetch::HttpRequest request;
  request.url = public_servers::game_server_base_url() + path;
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.carries_secret = true;
  request.total_timeout = core::timeout("game_server", game_server_time_limit);
  fetch::HttpClient::Response response;
  try {
    response = client.send(request);
  } catch (const fetch::TransportError &error) {
    if (error.after_head()) {
      std::throw_with_nested(Error("reading " + path));
    }
    std::throw_with_nested(Error("asking the game-server API for " + path));
  } catch (...) {
    std::throw_with_nested(Error("asking the game-server API for " + path));
  }
  if (response.head.status == 401) {
    maker_account::clear_session(tolva);
    fail("your Tolva session has expired -- sign in again");
  }
  if (response.head.status < 200 || response.head.status > 299) {
    fail("the game-server API returned {}", fetch::status_text(response.head.status));
  }
  return pick_server_address(
      with_context("reading " + path, [&] { return read_allocations(response.body); }));
}

server_ping::ServerPresentation
tolva_server_presentation(const std::shared_ptr<const store::Store> &store, std::int64_t id) {
  const std::optional<std::string> address = fetch_server_network(store, id);
  if (!address) {
    fail("server has no reachable address");
  }
  return server_ping::query_server_status(*address);
}

Json record_recent_server_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  RecentServer server =
      args.decode("server", [](const Json &value) { return read_recent_server(value); });
  const std::int64_t now = unix_now_ms();
  return write_recent_server_list(context.state<store::Store>().with_db(
      [&](store::Connection &conn) { return add_recent_server(conn, std::move(server), now); }));
}

Json recent_servers_command(const commands::CommandContext &context, const commands::Args &) {
  return write_recent_server_list(context.state<store::Store>().with_db(
      [](store::Connection &conn) { return list_recent_servers(conn); }));
}

Json remove_recent_server_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  const std::string key = args.text("key");
  return write_recent_server_list(context.state<store::Store>().with_db(
      [&](store::Connection &conn) { return remove_recent_server(conn, key); }));
}

Json query_recent_server_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  const std::string key = args.text("key");
  const std::string address = context.state<store::Store>().with_db(
      [&](store::Connection &conn) { return recent_server_address(conn, key); });
  return presentation_reply(server_ping::query_server_status(address));
}

Json tolva_server_presentation_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  return presentation_reply(tolva_server_presentation(context.shared_state<store::Store>(),
                                                      args.get<std::int64_t>("id")));
}

} // namespace tolva::recent_servers
