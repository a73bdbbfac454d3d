/*
 * Checks base64 in both alphabets through one table of bytes and texts, encoded and decoded in
 * each direction. The strict decoder is held to exact messages for what it refuses, and the try
 * form reports the same refusals as an empty optional. The lenient decoder forgives white space,
 * missing padding and leftover bits, but not symbols foreign to its alphabet.
 */
#include "core/encoding.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace tolva::core {
namespace {

struct Row {
  std::string_view bytes;
  std::string_view standard;
  std::string_view url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const Row rows[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string_view("\x00\x00", 2), "AAA=", "AAA"},
};

TEST(Base64, EncodesAndDecodesTheReferenceTable) {
  for (const auto &row : rows) {
    EXPECT_EQ(base64_encode(row.bytes), row.standard);
    EXPECT_EQ(base64_decode(row.standard), row.bytes) << row.standard;
    EXPECT_EQ(base64url_encode(row.bytes), row.url);
    EXPECT_EQ(base64url_decode(row.url), row.bytes) << row.url;
    // Padded URL-safe text is accepted too.
    EXPECT_EQ(base64url_decode(base64url_encode(row.bytes, true)), row.bytes) << row.url;
  }
}

TEST(Base64, StrictDecodeRefusesWithAClearMessage) {
  // Offsets count from zero: in "Zg==Zg==" the padding ends at 3, so the extra data is at 4. Five
  // symbols fail because the fifth holds only 6 bits, less than a byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid base64: missing padding"},
      {"Zg=", "invalid base64: wrong padding"},
      {"Zm9v=", "invalid base64: wrong padding"},
      {"Zg===", "invalid base64: wrong padding"},
      {"Zg==Zg==", "invalid base64: data after padding at offset 4"},
      {"Zm9v YmFy", "invalid base64: unexpected character 0x20 at offset 4"},
      {"Zm9v\nYmFy", "invalid base64: unexpected character 0x0a at offset 4"},
      {"Zm9-", "invalid base64: unexpected character \"-\" at offset 3"},
      {"Zm9vY", "invalid base64: 5 symbols cannot end a group"},
      // "Zh==" decodes to "f" too but leaves bits set that no encoder writes.
      {"Zh==", "invalid base64: stray bits in the last character"},
      {"Zm9=", "invalid base64: stray bits in the last character"},
  };
  for (const auto &[text, message] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error &e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
    EXPECT_FALSE(try_base64_decode(text).has_value()) << text;
  }
  // The URL-safe decoder refuses "+", which only the standard alphabet has. Padding must be
  // complete or absent: "Zg" and "Zg==" pass, "Zg=" does not.
  EXPECT_THROW(base64url_decode("Zm9v+"), Error);
  EXPECT_THROW(base64url_decode("Zg="), Error);
  EXPECT_EQ(try_base64_decode("Zm9v"), std::optional<std::string>("foo"));
}

TEST(Base64, LenientDecodeSkipsWhiteSpaceAndMissingPadding) {
  // For "Zh" the symbols are 011001 100001: the first 8 bits are 0x66, "f", and the remaining 0001
  // is dropped instead of refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"},
      {" Zm 9v Yg ", "foob"},
      {"Zm9vYg", "foob"},
      {"Zm9vYg=", "foob"},
      {"Zh", "f"},
      {"", ""},
  };
  for (const auto &[text, bytes] : cases) {
    EXPECT_EQ(base64_decode_lenient(text), bytes) << text;
  }
  EXPECT_EQ(base64url_decode_lenient("-_-_\n"), "\xfb\xff\xbf");
  // Characters outside the alphabet still fail.
  EXPECT_THROW(base64_decode_lenient("Zm9v!"), Error);
  EXPECT_THROW(base64_decode_lenient("Zm9v_"), Error);
  // A lone symbol carries 6 bits, so no byte can be made of it even under the lenient rules.
  EXPECT_THROW(base64_decode_lenient("Z"), Error);
}

} // namespace
} // namespace tolva::core
