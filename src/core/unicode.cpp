/*
 * Decodes, trims, splits, encodes and case-folds UTF-8 text. The iterator, the Unicode trims, the
 * validity check, the lossy decoder and the scalar count all read through `decode_utf8_next`, so
 * they agree on where a sequence ends. Each of them checks that the offset lies inside the text,
 * then moves on by the step's length, which is at least 1 even for bad input, so the loops end.
 * The ASCII helpers and the line splitter compare plain bytes and decode nothing.
 */
#include "core/unicode.hpp"

namespace tolva::core {

bool is_white_space(char32_t c) {
  switch (c) {
  case 0x0009:
  case 0x000A:
  case 0x000B:
  case 0x000C:
  case 0x000D:
  case 0x0020:
  case 0x0085:
  case 0x00A0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    // The range stops before U+200B, the zero width space, which lacks the White_Space property.
    return c >= 0x2000 && c <= 0x200A;
  }
}

Utf8Step decode_utf8_next(std::string_view text, std::size_t offset) {
  // Where char is signed, a byte such as 0xE2 is negative and would pass the `< 0x80` test below;
  // the cast prevents that.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const std::size_t available = text.size() - offset;
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t need;
  char32_t value;
  // The allowed range of the second byte narrows for some leads, which
  // excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could start only overlong forms, and F5 and up only values past U+10FFFF, so they
  // end in the last branch with stray continuation bytes, each one byte long.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {replacement_character, 1, false};
  }
  // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC,
  // and the length is 3.
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= available) {
      return {replacement_character, i, false};
    }
    const unsigned char next = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      // The byte that does not fit is left out of the length, so the next step reads it as a
      // possible lead: E2 82 41 gives one U+FFFD of length 2, then "A".
      return {replacement_character, i, false};
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need + 1, true};
}

Utf8Scalars::Iterator::Iterator(std::string_view text, std::size_t offset)
    : text_(text), offset_(offset) {
  if (offset_ < text_.size()) {
    step_ = decode_utf8_next(text_, offset_);
  }
}

Utf8Scalars::Iterator &Utf8Scalars::Iterator::operator++() {
  offset_ += step_.length;
  // At the end there is no byte to decode, so the step goes back to its empty default.
  step_ = offset_ < text_.size() ? decode_utf8_next(text_, offset_) : Utf8Step{};
  return *this;
}

std::string_view trim_start_view(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto step = decode_utf8_next(text, offset);
    if (!step.valid || !is_white_space(step.scalar)) {
      break;
    }
    offset += step.length;
  }
  return text.substr(offset);
}

// Scans forwards and moves `keep` past each scalar that is not white space: "a b" with two spaces
// after it sets `keep` to 1, then 3, where it stays. Text that is all white space leaves it at 0.
std::string_view trim_end_view(std::string_view text) {
  std::size_t keep = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto step = decode_utf8_next(text, offset);
    offset += step.length;
    if (!step.valid || !is_white_space(step.scalar)) {
      keep = offset;
    }
  }
  return text.substr(0, keep);
}

std::string_view trim_view(std::string_view text) { return trim_end_view(trim_start_view(text)); }

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string> &text) {
  if (!text) {
    return std::nullopt;
  }
  std::string trimmed = trim(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

std::string_view trim_ascii_start_view(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // `substr(npos)` would throw, so text with nothing to keep gives the empty view at its end.
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view trim_ascii_end_view(std::string_view text, std::string_view characters) {
  const auto last = text.find_last_not_of(characters);
  return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a "\n", `end` is npos and the line takes all that is left. "a\r\n\nb" gives "a", ""
    // and "b".
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string_view trim_ascii_view(std::string_view text, std::string_view characters) {
  return trim_ascii_end_view(trim_ascii_start_view(text, characters), characters);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const auto step = decode_utf8_next(text, offset);
    if (!step.valid) {
      return false;
    }
    offset += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte becomes the three bytes of U+FFFD, so the output can
  // outgrow the input.
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const auto step = decode_utf8_next(bytes, offset);
    if (step.valid) {
      out.append(bytes.substr(offset, step.length));
    } else {
      append_utf8(out, replacement_character);
    }
    offset += step.length;
  }
  return out;
}

void append_utf8(std::string &out, char32_t scalar) {
  // Replacing these first keeps the output valid UTF-8, and the last branch below never sees a
  // value too large for four bytes.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) {
    scalar = replacement_character;
  }
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    // U+00E9 shows the split: the top bits, 3, give C3 and the low six, 0x29, give A9.
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

std::string encode_utf8(char32_t scalar) {
  std::string out;
  append_utf8(out, scalar);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) {
    offset += decode_utf8_next(text, offset).length;
  }
  return count;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = ascii_lower(c);
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = ascii_upper(c);
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Folding never changes a length, so unequal sizes settle the answer, and the check keeps `b[i]`
  // in range.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

} // namespace tolva::core
