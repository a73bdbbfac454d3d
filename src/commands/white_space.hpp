// Trimming by the Unicode White_Space property, which the id and link rules
// use (not the C locale's isspace). Stands in until the shared text toolkit
// offers the same.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolva::commands::detail {

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at `text[at]`; 0xFFFFFFFF and a
// length of 1 for anything else, which is never white space.
inline char32_t decode_at(std::string_view text, std::size_t at, std::size_t &length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) {
    return lead;
  }
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (need == 0 || at + need > text.size()) {
    return 0xFFFFFFFF;
  }
  char32_t value = lead & (0xFF >> (need + 1));
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0xFFFFFFFF;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  length = need;
  return value;
}

inline std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 1;
    if (!is_white_space(decode_at(text, start, length))) {
      break;
    }
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    std::size_t length = 1;
    if (!is_white_space(decode_at(text, lead, length)) || lead + length != end) {
      break;
    }
    end = lead;
  }
  return text.substr(start, end - start);
}

} // namespace tolva::commands::detail
