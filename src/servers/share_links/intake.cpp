/*
 * Recognizes share links and passes them to the front end. A deep-link notification is decoded in
 * emit_share_link, and each URL then goes through intake_share_link, which stores its canonical
 * form in the pending queue and emits an event. The queue keeps links until
 * take_pending_share_links collects them, and its mutex guards each access. Pasted text takes the
 * separate, more lenient path through parse_share_link; both paths end in the same code rule,
 * is_share_code.
 */
#include "servers/share_links/intake.hpp"

#include "commands/commands.hpp"
#include "core/json_reader.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "net/url.hpp"

#include <algorithm>

namespace tolva::servers::share_links {

std::optional<std::string> share_link_from_deep_link(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  // Any scheme is accepted here because the launcher's own scheme is checked below.
  const auto url = net::split_url(trimmed, net::UrlSchemes::any);
  // Exactly "tolva://j/CODE" or "tolva://i/CODE": a link the parser had to
  // change on the way (a query, a fragment, a dot segment, a user or a port)
  // is not one the launcher wrote.
  if (!url || url->scheme != "tolva" || (url->host != "j" && url->host != "i") ||
      !core::iequals_ascii(url->url, trimmed) || url->url != "tolva://" + url->host + url->path) {
    return std::nullopt;
  }
  const std::string_view code = std::string_view(url->path).substr(1);
  if (code.find('/') != std::string_view::npos || !is_share_code(code)) {
    return std::nullopt;
  }
  return "tolva://" + url->host + "/" + std::string(code);
}

namespace {

bool in_code_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool all_in_code_alphabet(std::string_view text) {
  return std::all_of(text.begin(), text.end(), in_code_alphabet);
}

} // namespace

bool is_share_code(std::string_view text) {
  constexpr std::string_view prefix = "tshare_";
  // A bound on the long form: the code goes into a request path and a queue.
  if (text.size() < prefix.size() || text.size() > max_share_code_bytes) {
    return false;
  }
  // "tshare_" alone fails: nothing follows the prefix, and its 7 characters do not fit the short
  // form either.
  if (text.substr(0, prefix.size()) == prefix && text.size() > prefix.size() &&
      all_in_code_alphabet(text.substr(prefix.size()))) {
    return true;
  }
  return text.size() == 8 && all_in_code_alphabet(text);
}

std::string parse_share_link(std::string_view text) {
  std::string_view trimmed = core::trim_view(text);
  if (trimmed.empty()) {
    throw failures::share_link_blank();
  }
  std::string_view kept = trimmed;
  // "/j/" takes precedence: once it is found, "/i/" is not looked for.
  for (std::string_view separator : {std::string_view("/j/"), std::string_view("/i/")}) {
    if (trimmed.find(separator) == std::string_view::npos) {
      continue;
    }
    // The piece after the last non-overlapping match, scanning from the left.
    std::size_t at = 0;
    std::size_t after = 0;
    // The search resumes behind each match, so "/j/j/ABCD1234" matches once and leaves
    // "j/ABCD1234", which is cut to "j" and rejected.
    while ((at = trimmed.find(separator, at)) != std::string_view::npos) {
      at += separator.size();
      after = at;
    }
    kept = trimmed.substr(after);
    break;
  }
  // Drops a trailing path, query or fragment: "ABCD1234?x=1" becomes "ABCD1234". Without any of
  // these characters the whole text is kept.
  kept = kept.substr(0, kept.find_first_of("/?#"));
  kept = core::trim_view(kept);
  if (!is_share_code(kept)) {
    throw failures::share_link_invalid();
  }
  return std::string(kept);
}

std::optional<std::string> queue_share_link(PendingShareLinks &queue, std::string_view url) {
  auto link = share_link_from_deep_link(url);
  if (!link) {
    return std::nullopt;
  }
  std::lock_guard lock(queue.mutex);
  // Comparing canonical texts makes links that differ only in the case of the scheme count as one.
  if (std::find(queue.links.begin(), queue.links.end(), *link) == queue.links.end()) {
    while (queue.links.size() >= max_pending_share_links) {
      queue.links.pop_front();
    }
    queue.links.push_back(*link);
  }
  return link;
}

std::vector<std::string> take_pending_share_links(PendingShareLinks &queue) {
  std::lock_guard lock(queue.mutex);
  // The strings are moved out and the queue cleared under one lock, so a link arriving meanwhile
  // is neither lost nor handed out twice.
  std::vector<std::string> links(std::make_move_iterator(queue.links.begin()),
                                 std::make_move_iterator(queue.links.end()));
  queue.links.clear();
  return links;
}

void intake_share_link(const commands::App &app, std::string_view url) {
  // The app must already hold a PendingShareLinks, as the lookup result is dereferenced directly.
  // A link that was already queued is announced again.
  if (auto link = queue_share_link(*app.states.find<PendingShareLinks>(), url)) {
    // After the queue's lock is released; emitting never fails.
    app.emit(std::string(share_link_event), *link);
  }
}

void emit_share_link(const commands::App &app, const std::string &payload) {
  Json urls;
  try {
    urls = json::parse(payload);
  } catch (const std::exception &) {
    return;
  }
  if (!urls.is_array()) {
    return;
  }
  // All URLs are collected before the first is queued, so one bad element drops the whole
  // notification and not just the rest of it.
  std::vector<std::string> texts;
  for (const auto &url : urls) {
    if (!url.is_string()) {
      return;
    }
    auto parsed = net::parse_url(url.get<std::string>());
    if (!parsed) {
      return;
    }
    texts.push_back(std::move(*parsed));
  }
  for (const auto &text : texts) {
    intake_share_link(app, text);
  }
}

} // namespace tolva::servers::share_links
