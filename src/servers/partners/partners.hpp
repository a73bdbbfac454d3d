// The maker's partners: streamers and video makers with their links and, when
// known, their live-stream state. Public list; no token is sent.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::partners {

struct PartnerLink {
  std::string platform;
  std::string url;
};

struct PartnerLive {
  std::string platform;
  std::string status;
  std::string url;
  std::string checkedAt;
};

struct Partner {
  std::int64_t id = 0;
  std::string slug;
  std::string name;
  std::string kind;
  std::optional<std::string> tagline;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> coverUrl;
  std::string primaryUrl;
  std::vector<PartnerLink> links;
  std::optional<std::string> accentColor;
  std::optional<PartnerLive> live;
};

struct PartnerEnvelope {
  std::vector<Partner> data;
};

const json::Record<PartnerLink> &json_record(json::Tag<PartnerLink>);
const json::Record<PartnerLive> &json_record(json::Tag<PartnerLive>);
const json::Record<Partner> &json_record(json::Tag<Partner>);
const json::Record<PartnerEnvelope> &json_record(json::Tag<PartnerEnvelope>);

inline constexpr std::chrono::milliseconds partner_time_limit{8000};

// The `data` of a whole answer body; only white space may follow it.
std::vector<Partner> read_partner_envelope(std::string_view body);
Json write_partner(const Partner &partner);
Json write_partner_list(const std::vector<Partner> &partners);

// GET "{base}/launcher/partners", in the service's order.
std::vector<Partner> fetch_partners();

} // namespace tolva::servers::partners
