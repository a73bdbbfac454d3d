// `RecentServer`: one entry of the list of recently joined game servers, as
// the front end sends and receives it and as the `payload` column holds it.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::recent {

struct RecentServer {
  std::string name;
  std::string address;
  std::optional<std::string> gameVersion;
  std::optional<std::string> loader;
  std::optional<std::int64_t> serverId;
  std::optional<std::string> shareCode;
  std::optional<std::int64_t> publicServerId;
  std::int64_t joinedAt = 0;
  std::string key;
};

const json::Record<RecentServer> &json_record(json::Tag<RecentServer>);

// From an already parsed value (the command argument `server`).
RecentServer read_recent_server(const Json &value);
// From stored text; only white space may follow the value.
RecentServer read_recent_server(std::string_view text);

// All nine keys in order, an absent optional value as null.
std::string write_recent_server(const RecentServer &server);
Json write_recent_server_list(const std::vector<RecentServer> &servers);

} // namespace tolva::servers::recent
