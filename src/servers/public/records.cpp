/*
 * Reads and writes the public server list while keeping each server's client content and client
 * profile as raw JSON. Those two members have readers of their own, which look only at the kind of
 * the outer value and not at the fields inside. The server list and the profile answer are
 * unwrapped from envelopes through the record tables, while a client-content body has no envelope
 * and is read directly. Whether a raw profile counts as enabled is judged separately, by looking
 * into the JSON.
 */
#include "servers/public/records.hpp"

#include "client_content/records.hpp"

namespace tolva::public_servers {

namespace {

// A record of another module carried whole: an object or its positional
// array, anything else is the type error naming that record.
void read_carried(json::Input &in, Json &out, std::string_view record) {
  // Peeking leaves the value unread, so read_raw below still takes it from its start.
  const json::Kind kind = in.peek();
  if (kind != json::Kind::object && kind != json::Kind::array) {
    in.fail_type(record);
  }
  in.read_raw(out);
}

// Unlike the profile reader, this one has no branch for null, so a null that reaches it is the
// type error.
void read_client_content_value(json::Input &in, Json &out) {
  read_carried(in, out, "struct ClientContent");
}

void read_client_profile_value(json::Input &in, std::optional<Json> &out) {
  // Null has to be handled first, as read_carried takes only objects and arrays. It is still read
  // from the input, so that reading can go on after it.
  if (in.peek() == json::Kind::null) {
    in.read_null();
    out.reset();
    return;
  }
  // emplace gives a reference to the new Json inside the optional, so the value is read straight
  // into its place.
  read_carried(in, out.emplace(), "struct ClientProfile");
}

} // namespace

Json empty_client_content() {
  return client_content::client_content_to_json(client_content::empty_client_content());
}

const json::Record<PublicServerPlayers> &json_record(json::Tag<PublicServerPlayers>) {
  static const json::Record<PublicServerPlayers> record{
      "PublicServerPlayers", json::required("online", &PublicServerPlayers::online),
      json::required("max", &PublicServerPlayers::max),
      json::defaulted("list", &PublicServerPlayers::list)};
  return record;
}

const json::Record<PublicServerStatus> &json_record(json::Tag<PublicServerStatus>) {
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
  // read_with puts the raw readers above in place for the two carried members. ProfileEnvelope
  // uses the same profile reader, so a profile is accepted in the same forms in both places.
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
      json::defaulted("clientContent", &S::clientContent).read_with(read_client_content_value),
      json::optional("clientProfile", &S::clientProfile).read_with(read_client_profile_value),
      json::required("status", &S::status)};
  return record;
}

const json::Record<Envelope> &json_record(json::Tag<Envelope>) {
  static const json::Record<Envelope> record{"Envelope", json::required("data", &Envelope::data)};
  return record;
}

const json::Record<ProfileEnvelope> &json_record(json::Tag<ProfileEnvelope>) {
  static const json::Record<ProfileEnvelope> record{
      "ProfileEnvelope",
      json::optional("profile", &ProfileEnvelope::profile).read_with(read_client_profile_value)};
  return record;
}

std::vector<PublicServer> read_public_server_envelope(std::string_view body) {
  return json::read<Envelope>(body).data;
}

std::optional<Json> read_profile_envelope(std::string_view body) {
  return json::read<ProfileEnvelope>(body).profile;
}

Json read_client_content(std::string_view body) {
  json::TextInput in(body);
  Json out;
  read_client_content_value(in, out);
  in.finish();
  return out;
}

// Only a boolean false turns a profile off: {"enabled": false} and ["x", false] give false, while
// {}, ["x"] and {"enabled": null} give true, as does a value that is neither object nor array.
bool client_profile_enabled(const Json &profile) {
  // `enabled` is the profile's second field in the positional form.
  const Json *enabled = nullptr;
  if (profile.is_object()) {
    if (auto it = profile.find("enabled"); it != profile.end()) {
      enabled = &*it;
    }
  } else if (profile.is_array() && profile.size() > 1) {
    enabled = &profile[1];
  }
  // The order matters: the pointer is null when the field was not found, and get<bool> is meant
  // only for a boolean.
  return !(enabled && enabled->is_boolean() && !enabled->get<bool>());
}

Json write_public_server(const PublicServer &server) { return json::to_json(server); }

Json write_public_server_list(const std::vector<PublicServer> &servers) {
  return json::to_json(servers);
}

} // namespace tolva::public_servers
