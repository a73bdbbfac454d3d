// Text helpers for UTF-8 held in std::string: white space in the Unicode
// sense (not the C locale's), iteration by scalar value, lossy decoding with
// the "maximal subpart" rule, and ASCII-only case folding.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {

inline constexpr char32_t replacement_character = U'\uFFFD';

// The White_Space property of the Unicode character database.
bool is_white_space(char32_t c);

// Removes Unicode white space from both ends. Invalid UTF-8 is never white
// space, so it stays in place.
std::string trim(std::string_view text);
// The same, as a view into `text` (keep `text` alive while the view is used).
std::string_view trim_view(std::string_view text);
std::string_view trim_start_view(std::string_view text);
std::string_view trim_end_view(std::string_view text);

// The trimmed text, or nothing when none is given or only white space is.
std::optional<std::string> trimmed_or_none(const std::optional<std::string> &text);

// Removes the bytes listed in `characters` (ASCII ones: a byte of a UTF-8
// sequence never matches) from both ends, or from one.
std::string_view trim_ascii_view(std::string_view text, std::string_view characters);
std::string_view trim_ascii_start_view(std::string_view text, std::string_view characters);
std::string_view trim_ascii_end_view(std::string_view text, std::string_view characters);

// The lines of `text`, split at "\n" with a "\r" that ends a line dropped; a
// final "\n" starts no empty line, so "" has none. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// One step of decoding: the scalar at `offset` and how many bytes it took.
// An invalid sequence gives U+FFFD, `valid` false, and the length of its
// maximal subpart (at least 1 byte), so one U+FFFD stands for each.
struct Utf8Step {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the scalar starting at `offset` (which must be < text.size()).
Utf8Step decode_utf8_next(std::string_view text, std::size_t offset);

// A range over the scalar values of UTF-8 text; each invalid subsequence
// yields U+FFFD. `for (char32_t c : utf8_scalars(text))`.
class Utf8Scalars {
public:
  class Iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const char32_t *;
    using reference = char32_t;

    Iterator() = default;
    Iterator(std::string_view text, std::size_t offset);
    char32_t operator*() const { return step_.scalar; }
    Iterator &operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator &other) const { return offset_ == other.offset_; }
    // Byte offset of the current scalar, its length and whether it was valid.
    std::size_t offset() const { return offset_; }
    const Utf8Step &step() const { return step_; }

  private:
    std::string_view text_;
    std::size_t offset_ = 0;
    Utf8Step step_;
  };

  explicit Utf8Scalars(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }

private:
  std::string_view text_;
};

inline Utf8Scalars utf8_scalars(std::string_view text) { return Utf8Scalars(text); }

bool is_valid_utf8(std::string_view text);

// Valid text comes back unchanged; each maximal invalid subsequence becomes
// one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// A surrogate or a value above U+10FFFF encodes as U+FFFD.
std::string encode_utf8(char32_t scalar);
void append_utf8(std::string &out, char32_t scalar);

// Number of scalar values (invalid subsequences count one each).
std::size_t utf8_length(std::string_view text);

// ASCII-only case folding: other bytes, UTF-8 included, stay as they are.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

} // namespace tolva::core
