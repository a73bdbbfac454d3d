/*
 * Fetches the launcher announcements over HTTP and converts them between JSON and structs. Each
 * struct has one static record that ties JSON keys to members; the reader and both writers go
 * through these records, so a key changed there changes both directions. The fetch fills in a list
 * request, hands the reader to the shared list fetcher as a callback, and returns a plain vector.
 */
#include "servers/announcements/announcements.hpp"

#include "analytics/app_state.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "maker_account/session.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::announcements {

const json::Record<AnnouncementMedia> &json_record(json::Tag<AnnouncementMedia>) {
  static const json::Record<AnnouncementMedia> record{
      "AnnouncementMedia", json::required("type", &AnnouncementMedia::type),
      json::required("url", &AnnouncementMedia::url),
      json::defaulted("autoplay", &AnnouncementMedia::autoplay)};
  return record;
}

const json::Record<AnnouncementPage> &json_record(json::Tag<AnnouncementPage>) {
  static const json::Record<AnnouncementPage> record{
      "AnnouncementPage",
      json::required("title", &AnnouncementPage::title),
      json::required("body", &AnnouncementPage::body),
      json::defaulted("media", &AnnouncementPage::media),
      json::defaulted("ctaLabel", &AnnouncementPage::ctaLabel),
      json::defaulted("ctaUrl", &AnnouncementPage::ctaUrl)};
  return record;
}

// A page list is required, unlike the optional parts of a page. The seen marks combine both
// numbers: id 7 at revision 2 is "7:2", so raising the revision to 3 gives "7:3", which an earlier
// mark does not cover.
const json::Record<Announcement> &json_record(json::Tag<Announcement>) {
  static const json::Record<Announcement> record{
      "Announcement", json::required("id", &Announcement::id),
      json::required("revision", &Announcement::revision),
      json::required("pages", &Announcement::pages)};
  return record;
}

std::vector<Announcement> read_announcement_list(std::string_view body) {
  return json::read<std::vector<Announcement>>(body);
}

Json write_announcement(const Announcement &announcement) { return json::to_json(announcement); }

Json write_announcement_list(const std::vector<Announcement> &announcements) {
  return json::to_json(announcements);
}

std::vector<Announcement> fetch_announcements(const std::shared_ptr<const store::Store> &store) {
  servers::public_servers::ListRequest request;
  request.client_context = "building the announcement client";
  request.send_context = "asking for launcher announcements";
  request.body_context = "reading launcher announcements";
  request.api_name = "announcement";
  request.timeout = core::timeout("announcements", announcement_time_limit);
  request.not_found_is_none = true;
  // The version goes into the query unescaped, so it must hold only characters that are valid
  // there.
  request.url = servers::public_servers::list_base_url() +
                "/launcher/announcements?version=" + std::string(core::app_version);
  // Read before anything is sent; its failure is the reply as it is.
  request.bearer = maker_account::read_session_token(maker_account::launcher_tolva_context(store));
  auto list = servers::public_servers::fetch_list(
      request, [](const std::string &body) { return read_announcement_list(body); });
  // An absent list, as after a 404, becomes an empty vector, so callers cannot tell it from an
  // empty array.
  return list ? std::move(*list) : std::vector<Announcement>{};
}

} // namespace tolva::servers::announcements
