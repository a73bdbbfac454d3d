/*
 * Maps RecentServer to and from JSON through a single field table, which both readers and both
 * writers rely on, so stored payloads and front-end messages have the same shape.
 */
#include "servers/recent/record.hpp"

namespace tolva::servers::recent {

// The table is built once, on the first call, and shared afterwards. Entry order matters because
// the array form is read by position; a field inserted in the middle would shift the ones after
// it.
const json::Record<RecentServer> &json_record(json::Tag<RecentServer>) {
  // The array form may end after the share code: the last three default.
  static const json::Record<RecentServer> record{
      "RecentServer",
      json::required("name", &RecentServer::name),
      json::required("address", &RecentServer::address),
      json::optional("gameVersion", &RecentServer::gameVersion),
      json::optional("loader", &RecentServer::loader),
      json::optional("serverId", &RecentServer::serverId),
      json::optional("shareCode", &RecentServer::shareCode),
      json::defaulted("publicServerId", &RecentServer::publicServerId),
      json::defaulted("joinedAt", &RecentServer::joinedAt),
      json::defaulted("key", &RecentServer::key)};
  return record;
}

RecentServer read_recent_server(const Json &value) { return json::from_json<RecentServer>(value); }

RecentServer read_recent_server(std::string_view text) { return json::read<RecentServer>(text); }

std::string write_recent_server(const RecentServer &server) { return json::write(server); }

Json write_recent_server_list(const std::vector<RecentServer> &servers) {
  return json::to_json(servers);
}

} // namespace tolva::servers::recent
