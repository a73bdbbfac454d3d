/*
 * Fetches the partner list from the game-server API and maps it between JSON and structs. The
 * json_record overloads tie each struct's members to their JSON keys, and a partner's links and
 * live state go through records of their own. fetch_partners fills in a request, leaves the
 * transfer to fetch_list and hands it read_partner_envelope to turn the body into partners.
 * Writing drops the envelope: the list goes out as a bare array, without the "data" key it arrived
 * under.
 */
#include "servers/partners/partners.hpp"

#include "core/config.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::partners {

const json::Record<PartnerLink> &json_record(json::Tag<PartnerLink>) {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid; the language makes this first initialisation safe across threads.
  static const json::Record<PartnerLink> record{"PartnerLink",
                                                json::required("platform", &PartnerLink::platform),
                                                json::required("url", &PartnerLink::url)};
  return record;
}

const json::Record<PartnerLive> &json_record(json::Tag<PartnerLive>) {
  static const json::Record<PartnerLive> record{
      "PartnerLive", json::required("platform", &PartnerLive::platform),
      json::required("status", &PartnerLive::status), json::required("url", &PartnerLive::url),
      json::required("checkedAt", &PartnerLive::checkedAt)};
  return record;
}

const json::Record<Partner> &json_record(json::Tag<Partner>) {
  // The positional form may end after `primaryUrl`: what follows defaults.
  static const json::Record<Partner> record{"Partner",
                                            json::required("id", &Partner::id),
                                            json::required("slug", &Partner::slug),
                                            json::required("name", &Partner::name),
                                            json::required("kind", &Partner::kind),
                                            json::optional("tagline", &Partner::tagline),
                                            json::optional("avatarUrl", &Partner::avatarUrl),
                                            json::optional("coverUrl", &Partner::coverUrl),
                                            json::required("primaryUrl", &Partner::primaryUrl),
                                            json::defaulted("links", &Partner::links),
                                            json::defaulted("accentColor", &Partner::accentColor),
                                            json::defaulted("live", &Partner::live)};
  return record;
}

const json::Record<PartnerEnvelope> &json_record(json::Tag<PartnerEnvelope>) {
  static const json::Record<PartnerEnvelope> record{"PartnerEnvelope",
                                                    json::required("data", &PartnerEnvelope::data)};
  return record;
}

std::vector<Partner> read_partner_envelope(std::string_view body) {
  return json::read<PartnerEnvelope>(body).data;
}

Json write_partner(const Partner &partner) { return json::to_json(partner); }

Json write_partner_list(const std::vector<Partner> &partners) { return json::to_json(partners); }

std::vector<Partner> fetch_partners() {
  servers::public_servers::ListRequest request;
  // The path brings its own leading slash, so the base has to end without one.
  request.url = servers::public_servers::list_base_url() + "/launcher/partners";
  request.client_context = "building the partner client";
  request.send_context = "asking the game-server API for partners";
  request.body_context = "reading the partner list";
  request.api_name = "partner";
  request.timeout = core::timeout("partners", partner_time_limit);
  // The parser travels as a callback, so fetch_list needs no knowledge of the partner format.
  // Dereferencing its result into a by-value return gives the caller a vector of its own.
  return *servers::public_servers::fetch_list(
      request, [](const std::string &body) { return read_partner_envelope(body); });
}

} // namespace tolva::servers::partners
