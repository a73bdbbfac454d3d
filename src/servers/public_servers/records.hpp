// The maker's public server list: `PublicServer` with its last status check,
// the list's `Envelope` and the client-profile answer's `ProfileEnvelope`.
//
// A server's client content and client profile are records of the client
// profile sync, read by their own strict readers: a server that sends a bad
// one fails the list instead of handing the front end something the sync
// would refuse later.
#pragma once

#include "client_content/records.hpp"
#include "client_profile/records.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::public_servers {

struct PublicServerPlayers {
  std::uint32_t online = 0;
  std::uint32_t max = 0;
  std::vector<std::string> list;
};

struct PublicServerStatus {
  bool online = false;
  PublicServerPlayers players;
  std::string version;
  std::string motd;
  std::string checkedAt;
};

struct PublicServer {
  std::int64_t id = 0;
  std::string slug;
  std::string name;
  std::optional<std::string> shortDescription;
  std::optional<std::string> description;
  std::optional<std::string> iconUrl;
  std::optional<std::string> bannerUrl;
  std::string address;
  std::string gameVersion;
  std::string loader;
  std::optional<std::string> accentColor;
  std::string availabilityStatus = "available";
  std::optional<std::string> statusMessage;
  std::optional<std::string> statusUntil;
  std::vector<std::string> badges;
  bool showAddressCopy = true;
  bool canConnect = true;
  client_content::ClientContent clientContent;
  std::optional<client_profile::ClientProfile> clientProfile;
  PublicServerStatus status;
};

struct Envelope {
  std::vector<PublicServer> data;
};

struct ProfileEnvelope {
  std::optional<client_profile::ClientProfile> profile;
};

const json::Record<PublicServerPlayers> &json_record(json::Tag<PublicServerPlayers>);
const json::Record<PublicServerStatus> &json_record(json::Tag<PublicServerStatus>);
const json::Record<PublicServer> &json_record(json::Tag<PublicServer>);
const json::Record<Envelope> &json_record(json::Tag<Envelope>);
const json::Record<ProfileEnvelope> &json_record(json::Tag<ProfileEnvelope>);

// Whole answer bodies: exactly one JSON value, then only white space.
std::vector<PublicServer> read_public_server_envelope(std::string_view body);
std::optional<client_profile::ClientProfile> read_profile_envelope(std::string_view body);

Json write_public_server(const PublicServer &server);
Json write_public_server_list(const std::vector<PublicServer> &servers);

} // namespace tolva::servers::public_servers
