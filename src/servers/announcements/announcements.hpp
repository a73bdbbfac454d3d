// The maker's launcher announcements (pages with an optional picture or video
// and call to action) and the marks of the ones the player has seen, which
// the front end keys "{id}:{revision}".
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "store/store.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::announcements {

struct AnnouncementMedia {
  std::string type;
  std::string url;
  bool autoplay = false;
};

struct AnnouncementPage {
  std::string title;
  std::string body;
  std::optional<AnnouncementMedia> media;
  std::optional<std::string> ctaLabel;
  std::optional<std::string> ctaUrl;
};

struct Announcement {
  std::int64_t id = 0;
  std::int64_t revision = 0;
  std::vector<AnnouncementPage> pages;
};

const json::Record<AnnouncementMedia> &json_record(json::Tag<AnnouncementMedia>);
const json::Record<AnnouncementPage> &json_record(json::Tag<AnnouncementPage>);
const json::Record<Announcement> &json_record(json::Tag<Announcement>);

inline constexpr std::chrono::milliseconds announcement_time_limit{10000};

// A whole answer body: one JSON array of announcements, then white space.
std::vector<Announcement> read_announcement_list(std::string_view body);
Json write_announcement(const Announcement &announcement);
Json write_announcement_list(const std::vector<Announcement> &announcements);

// GET "{base}/launcher/announcements?version=0.4.18", with the maker-account
// token when one is stored; a 404 answers the empty list. A 401 is an
// ordinary failure here: the session is left as it is.
std::vector<Announcement> fetch_announcements(const std::shared_ptr<const store::Store> &store);

} // namespace tolva::servers::announcements
