/*
 * Fetches the public servers, or the client profile or client content of one server by id, and
 * offers each as a launcher command. Each fetch fills a ListRequest, leaves the GET to fetch_list
 * and hands it a reader for the body; the command handlers only take the id from the arguments and
 * turn the result into JSON. A 404 fails the list, but means "nothing there" for the two fetches
 * by id.
 */
#include "servers/public_servers/commands.hpp"

#include "client_content/rules.hpp"
#include "core/config.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::public_servers {

namespace {

// `path` must begin with "/", since the base address ends without one. `what` goes into both error
// texts: "public servers" gives "asking for public servers" and "reading public servers".
ListRequest public_request(std::string path, std::string_view what) {
  ListRequest request;
  request.url = list_base_url() + path;
  request.client_context = "building the public-server client";
  request.send_context = fmt::format("asking for {}", what);
  request.body_context = fmt::format("reading {}", what);
  request.api_name = "public-server";
  request.timeout = core::timeout("public_servers", public_server_time_limit);
  return request;
}

} // namespace

std::vector<PublicServer> fetch_public_servers() {
  const ListRequest request = public_request("/launcher/public-servers", "public servers");
  auto servers = fetch_list(
      request, [](const std::string &body) { return read_public_server_envelope(body); });
  // Only a request that takes a 404 as none answers with nothing; this one
  // throws instead.
  return servers ? std::move(*servers) : std::vector<PublicServer>{};
}

std::optional<client_profile::ClientProfile> fetch_public_client_profile(std::int64_t id) {
  ListRequest request =
      public_request(fmt::format("/launcher/public-servers/{}/client-profile", id),
                     "public server client profile");
  request.not_found_is_none = true;
  auto profile =
      fetch_list(request, [](const std::string &body) { return read_profile_envelope(body); });
  // Three levels, tested from the outside in because each dereference needs the one before it: no
  // body (404), no profile in the envelope, profile disabled.
  if (!profile || !*profile || !(*profile)->enabled) {
    return std::nullopt;
  }
  return std::move(**profile);
}

client_content::ClientContent fetch_public_client_content(std::int64_t id) {
  ListRequest request = public_request(
      fmt::format("/launcher/public-servers/{}/client-content", id), "public server client mods");
  request.not_found_is_none = true;
  auto content = fetch_list(request, [](const std::string &body) {
    // The check runs inside the reader, so its error also comes under the text "reading public
    // server client mods".
    return client_content::checked_client_content(client_content::read_client_content(body));
  });
  return content ? std::move(*content) : client_content::empty_client_content();
}

namespace {

Json launcher_public_servers_command(const commands::CommandContext &, const commands::Args &) {
  return write_public_server_list(fetch_public_servers());
}

Json launcher_public_client_profile_command(const commands::CommandContext &,
                                            const commands::Args &args) {
  auto profile = fetch_public_client_profile(args.get<std::int64_t>("id"));
  return json::to_json(profile);
}

Json launcher_public_client_content_command(const commands::CommandContext &,
                                            const commands::Args &args) {
  return json::to_json(fetch_public_client_content(args.get<std::int64_t>("id")));
}

} // namespace

// The argument name and type declared in a line must match what its handler asks of args.get: "id"
// as a 64-bit integer.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"launcher_public_client_content", Async, {i64("id")}, launcher_public_client_content_command},
      {"launcher_public_client_profile", Async, {i64("id")}, launcher_public_client_profile_command},
      {"launcher_public_servers", Async, {}, launcher_public_servers_command},
  };
  // clang-format on
}

} // namespace tolva::servers::public_servers
