// Share links that reach the launcher as `tolva://` deep links: the share
// code rule, the canonical link text, the queue the front end collects from,
// and the listener of the deep-link handler's new-URL notification.
#pragma once

#include <deque>
#include <mutex>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::commands {
struct App;
}

namespace tolva::servers::share_links {

// Share links that arrived by deep link and wait for the front end, oldest
// first, at most 8, no duplicates.
struct PendingShareLinks {
  std::mutex mutex;
  std::deque<std::string> links;
};

inline constexpr std::size_t max_pending_share_links = 8;
inline constexpr std::string_view share_link_event = "tolva:share-link";

inline constexpr std::size_t max_share_code_bytes = 256;

// A share code: exactly 8 characters of A-Z, a-z, 0-9, "-" and "_", or
// "tshare_" followed by one or more of them, 256 bytes at most in all.
bool is_share_code(std::string_view text);

// The share code of a pasted link or code; fails with "paste a Tolva share
// link" for a blank text and "this is not a valid Tolva share link" otherwise.
std::string parse_share_link(std::string_view text);

// "tolva://{kind}/{code}" for a deep link of kind "j" or "i" with a share
// code; the scheme is compared without regard to ASCII case and comes out in
// lower case. Nothing for any other text.
std::optional<std::string> share_link_from_deep_link(std::string_view text);

// Queues the canonical form of a deep-link URL text, oldest dropped beyond
// 8, a link already queued kept in its place. The link, also when it was
// already queued; nothing for a URL that is not a share deep link.
std::optional<std::string> queue_share_link(PendingShareLinks &queue, std::string_view url);

// Every queued link, oldest first; the queue is empty afterwards.
std::vector<std::string> take_pending_share_links(PendingShareLinks &queue);

// Queues one opened URL and, when it is a share link, announces it to every
// page as "tolva:share-link".
void intake_share_link(const commands::App &app, std::string_view url);

// The listener of "deep-link://new-url": the payload is a JSON array of URL
// texts; anything else is ignored whole.
void emit_share_link(const commands::App &app, const std::string &payload);

} // namespace tolva::servers::share_links
