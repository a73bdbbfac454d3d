/*
 * Maps the public server structs to and from JSON, with one table per struct that ties each key to
 * its member. The tables nest: an envelope holds servers, a server its status, and a status its
 * players, so one read of a body fills the whole tree. Client content and client profile are typed
 * records here and are read as part of that tree.
 */
#include "servers/public_servers/records.hpp"

namespace tolva::servers::public_servers {

const json::Record<PublicServerPlayers> &json_record(json::Tag<PublicServerPlayers>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ makes this initialisation thread-safe.
  static const json::Record<PublicServerPlayers> record{
      "PublicServerPlayers", json::required("online", &PublicServerPlayers::online),
      json::required("max", &PublicServerPlayers::max),
      json::defaulted("list", &PublicServerPlayers::list)};
  return record;
}

const json::Record<PublicServerStatus> &json_record(json::Tag<PublicServerStatus>) {
  // `online` is a boolean here but a count inside `players`, as in "online": true, "players":
  // {"online": 5, "max": 100}.
  static const json::Record<PublicServerStatus> record{
      "PublicServerStatus",
      json::required("online", &PublicServerStatus::online),
      json::required("players", &PublicServerStatus::players),
      json::required("version", &PublicServerStatus::version),
      json::required("motd", &PublicServerStatus::motd),
      json::required("checkedAt", &PublicServerStatus::checkedAt)};
  return record;
}

const json::Record<PublicServer> &json_record(json::Tag<PublicServer>) {
  using S = PublicServer;
  // The defaulted members are given no value here; their starting values stand in the struct, such
  // as "available" for availabilityStatus and true for canConnect.
  static const json::Record<PublicServer> record{
      "PublicServer",
      json::required("id", &S::id),
      json::required("slug", &S::slug),
      json::required("name", &S::name),
      json::optional("shortDescription", &S::shortDescription),
      json::optional("description", &S::description),
      json::optional("iconUrl", &S::iconUrl),
      json::optional("bannerUrl", &S::bannerUrl),
      json::required("address", &S::address),
      json::required("gameVersion", &S::gameVersion),
      json::required("loader", &S::loader),
      json::optional("accentColor", &S::accentColor),
      json::defaulted("availabilityStatus", &S::availabilityStatus),
      json::optional("statusMessage", &S::statusMessage),
      json::optional("statusUntil", &S::statusUntil),
      json::defaulted("badges", &S::badges),
      json::defaulted("showAddressCopy", &S::showAddressCopy),
      json::defaulted("canConnect", &S::canConnect),
      json::defaulted("clientContent", &S::clientContent),
      json::optional("clientProfile", &S::clientProfile),
      json::required("status", &S::status)};
  return record;
}

const json::Record<Envelope> &json_record(json::Tag<Envelope>) {
  static const json::Record<Envelope> record{"Envelope", json::required("data", &Envelope::data)};
  return record;
}

const json::Record<ProfileEnvelope> &json_record(json::Tag<ProfileEnvelope>) {
  static const json::Record<ProfileEnvelope> record{
      "ProfileEnvelope", json::optional("profile", &ProfileEnvelope::profile)};
  return record;
}

std::vector<PublicServer> read_public_server_envelope(std::string_view body) {
  // `data` is a member of a temporary, so the vector is moved out, not copied.
  return json::read<Envelope>(body).data;
}

// A disabled profile is still returned; the caller has to look at `enabled`.
std::optional<client_profile::ClientProfile> read_profile_envelope(std::string_view body) {
  return json::read<ProfileEnvelope>(body).profile;
}

Json write_public_server(const PublicServer &server) { return json::to_json(server); }

Json write_public_server_list(const std::vector<PublicServer> &servers) {
  return json::to_json(servers);
}

} // namespace tolva::servers::public_servers
