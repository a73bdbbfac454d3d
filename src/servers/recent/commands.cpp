/*
 * Serves the recent-server list to the front end and pings servers for their status. The list
 * commands decode their arguments, run one list routine inside with_db and answer the whole
 * updated list as JSON, so a caller needs no second request after a change. The two ping commands
 * first turn a key or an id into an address, one from the stored list and one through the
 * hosted-server lookup, and then share query_server_status. command_lines ties the names, modes
 * and arguments to these bodies.
 */
#include "servers/recent/commands.hpp"

#include "core/config.hpp"
#include "core/record.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "failure_catalogue.hpp"
#include "maker_account/session.hpp"
#include "net/http.hpp"
#include "servers/hosted/reads.hpp"
#include "servers/ping/ping.hpp"
#include "servers/recent/list.hpp"

namespace tolva::servers::recent {

servers::ping::ServerPresentation
tolva_server_presentation(const std::shared_ptr<const store::Store> &store, std::int64_t id) {
  const std::optional<std::string> address =
      servers::hosted::fetch_server_network(maker_account::launcher_tolva_context(store), id);
  // Only a missing address becomes this failure; whatever the lookup or the ping throws passes
  // through unchanged.
  if (!address) {
    throw failures::server_unreachable();
  }
  return servers::ping::query_server_status(*address);
}

namespace {

Json record_recent_server_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  // The lambda picks the Json overload of read_recent_server, whose bare name would be ambiguous.
  // Any key or joinedAt the caller sent is overwritten in add_recent_server.
  RecentServer server =
      args.decode("server", [](const Json &value) { return read_recent_server(value); });
  // Read before the database step, so a clock failure leaves the list untouched.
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
  return json::to_json(servers::ping::query_server_status(address));
}

Json tolva_server_presentation_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  // The account context takes shared ownership of the store, hence shared_state where the list
  // commands use state.
  return json::to_json(tolva_server_presentation(context.shared_state<store::Store>(),
                                                 args.get<std::int64_t>("id")));
}

} // namespace

// The argument names declared here must match those the bodies ask for, such as "key" and
// "server".
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"query_recent_server", Blocking, {text("key")}, query_recent_server_command},
      {"recent_servers", Blocking, {}, recent_servers_command},
      {"record_recent_server", Blocking, {any("server")}, record_recent_server_command},
      {"remove_recent_server", Blocking, {text("key")}, remove_recent_server_command},
      {"tolva_server_presentation", Async, {i64("id")}, tolva_server_presentation_command},
  };
  // clang-format on
}

} // namespace tolva::servers::recent
