/*
 * Turns a server's JSON status answer into a one-line title and an optional icon. A recursive walk
 * first gathers the description into one buffer, which is cleaned only afterwards, so a format
 * code split over two components is still removed whole. The icon text is passed on unchanged or
 * dropped, depending on its prefix, its size and the PNG header inside it. Unfit input gives an
 * empty title or no icon.
 */
#include "servers/ping/presentation.hpp"

#include "core/encoding.hpp"
#include "core/unicode.hpp"

#include <array>
#include <string_view>

namespace tolva::servers::ping {

namespace {

constexpr std::size_t max_depth = 16;
// Tested before a string is added, not after: a buffer of 4095 bytes still takes one more string
// of up to 512 scalars, so it can end at 4095 + 2048 = 6143 bytes.
constexpr std::size_t buffer_stop_bytes = 4095;
constexpr std::size_t max_string_chars = 512;
constexpr std::size_t max_title_chars = 512;
constexpr std::string_view png_prefix = "data:image/png;base64,";
constexpr std::size_t max_icon_payload = 100000;
constexpr int icon_side = 64;

// The first `count` scalars of `text` (invalid bytes count one each).
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < count && offset < text.size(); ++n) {
    offset += core::decode_utf8_next(text, offset).length;
  }
  return text.substr(0, offset);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A section sign is dropped together with the scalar after it, so the sign followed by "aHi   all"
// becomes "Hi all". The cut to 512 scalars comes last, so dropped characters do not count towards
// it.
std::string clean_title(std::string_view collected) {
  std::string cleaned;
  bool drop_next = false;
  for (char32_t c : core::utf8_scalars(collected)) {
    if (drop_next) {
      drop_next = false;
    } else if (c == U'\u00A7') {
      drop_next = true;
    } else if (core::is_white_space(c)) {
      // Tested before is_control, because tab and line feed are control characters too; the other
      // order would join the words of two lines.
      cleaned.push_back(' ');
    } else if (!is_control(c)) {
      core::append_utf8(cleaned, c);
    }
  }
  // Only spaces remain as white space: collapse the runs and the ends.
  std::string joined;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    if (cleaned[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = cleaned.find(' ', i);
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined.append(cleaned, i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? cleaned.size() : end;
  }
  return std::string(first_chars(joined, max_title_chars));
}

// The caller makes sure that four bytes exist from `at`. The cast keeps bytes of 0x80 and above
// from being sign-extended; 00 00 00 40 gives 64.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  }
  return value;
}

bool is_square_png_icon(std::string_view favicon) {
  if (favicon.size() < png_prefix.size() || !favicon.starts_with(png_prefix)) {
    return false;
  }
  const std::string_view payload = favicon.substr(png_prefix.size());
  if (payload.size() > max_icon_payload) {
    return false;
  }
  const auto decoded = core::try_base64_decode(payload);
  // Signature 8, chunk length 4, chunk type 4, width 4 and height 4 make the 24 bytes needed
  // below.
  if (!decoded || decoded->size() < 24) {
    return false;
  }
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  const std::string_view bytes(*decoded);
  return bytes.substr(0, 8) == signature && bytes.substr(12, 4) == "IHDR" &&
         big_endian_u32(bytes, 16) == icon_side && big_endian_u32(bytes, 20) == icon_side;
}

} // namespace

void append_chat_text(const Json &component, std::string &buffer, std::size_t depth) {
  // Arrays count as levels too, so each `extra` costs two: an object at 0 has its array at 1 and
  // the children at 2. An object at 16 is entered, but its text would be at 17 and is left out.
  if (depth > max_depth || buffer.size() > buffer_stop_bytes) {
    return;
  }
  if (component.is_string()) {
    buffer.append(first_chars(component.get_ref<const std::string &>(), max_string_chars));
  } else if (component.is_array()) {
    for (const Json &element : component) {
      append_chat_text(element, buffer, depth + 1);
    }
  } else if (component.is_object()) {
    if (auto text = component.find("text"); text != component.end()) {
      append_chat_text(*text, buffer, depth + 1);
    }
    if (auto extra = component.find("extra"); extra != component.end()) {
      append_chat_text(*extra, buffer, depth + 1);
    }
  }
}

ServerPresentation presentation_from_status(const Json &status) {
  ServerPresentation presentation;
  std::string collected;
  if (status.is_object()) {
    if (auto description = status.find("description"); description != status.end()) {
      append_chat_text(*description, collected, 0);
    }
    if (auto favicon = status.find("favicon");
        favicon != status.end() && favicon->is_string() &&
        is_square_png_icon(favicon->get_ref<const std::string &>())) {
      presentation.iconDataUrl = favicon->get<std::string>();
    }
  }
  presentation.title = clean_title(collected);
  return presentation;
}

const json::Record<ServerPresentation> &json_record(json::Tag<ServerPresentation>) {
  using P = ServerPresentation;
  static const json::Record<P> record{"ServerPresentation", json::required("title", &P::title),
                                      json::optional("iconDataUrl", &P::iconDataUrl)};
  return record;
}

} // namespace tolva::servers::ping
