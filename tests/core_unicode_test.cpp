/*
 * Checks the text helpers of core/unicode.hpp against tables of bytes: lossy UTF-8 decoding,
 * walking and encoding scalars, white space, trimming, splitting lines and folding ASCII case.
 * Most tests send each row through the function under test and label a failure with the input or
 * code point, so one bad row does not hide the others. The tests share no state and can run in any
 * order. Expected bytes are spelled out as escapes, so the result does not depend on the encoding
 * of the source.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace tolva::core {
namespace {

// The views point at string literals, which last for the whole program, so nothing is copied. A
// view made from a plain literal stops at the first NUL, so a row that contains one must pass its
// length.
struct LossyCase {
  std::string_view input;
  std::string_view expected;
};

// EF BF BD is U+FFFD, the replacement character. A cut but well-begun sequence costs one of them:
// E2 82 at the end gives one for two bytes. In E0 80 80 the second byte may not follow E0, so E0
// stands alone and each stray 80 gets its own, three in all.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  // The first row splits its literals because a hex escape takes every hex digit that follows:
  // written in one piece, the b after \xff would become part of the escape.
  const LossyCase cases[] = {
      {"a\xff"
       "b\xe2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // A lone continuation byte and a lead without its continuation.
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC3x", "\xEF\xBF\xBDx"},
      // Overlong forms: C0/C1 never start a sequence; E0 needs A0..BF next.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Surrogates (ED A0..BF) and values past U+10FFFF (F4 90.., F5..).
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated four-byte sequence is one subpart, then what follows.
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // The largest scalars of each length stay.
      {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto &row : cases) {
    EXPECT_EQ(decode_utf8_lossy(row.input), row.expected) << testing::PrintToString(row.input);
    // Validity needs no column of its own: text is valid exactly when lossy decoding leaves it
    // unchanged, since a replacement always alters the bytes.
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected)
        << testing::PrintToString(row.input);
  }
}

// The scalars take 1, 2, 1 and 4 bytes, so they start at 0, 1, 3 and 4. The invalid byte FF yields
// U+FFFD but still advances by the one byte it fills in the input, not by the three of its
// replacement.
TEST(Utf8Scalars, IteratesScalarsWithOffsets) {
  const std::string_view text = "a\xC3\xA9\xff\xF0\x9F\x98\x80";
  std::vector<char32_t> seen;
  std::vector<std::size_t> offsets;
  const auto range = utf8_scalars(text);
  // A range-based for would give only the scalars; offset() belongs to the iterator.
  for (auto it = range.begin(); it != range.end(); ++it) {
    seen.push_back(*it);
    offsets.push_back(it.offset());
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', U'\uFFFD', U'\U0001F600'}));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 4}));
  // The length counts scalars, the replaced byte included: 4 for these 8 bytes.
  EXPECT_EQ(utf8_length(text), 4u);
  EXPECT_EQ(utf8_length(""), 0u);
}

TEST(Utf8Encode, EncodesEachLengthAndReplacesNonScalars) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'A', "A"},
      {0x00E9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto &[scalar, bytes] : cases) {
    EXPECT_EQ(encode_utf8(scalar), bytes) << std::hex << static_cast<std::uint32_t>(scalar);
    // Only real scalars survive the round trip. D800 is encoded as U+FFFD, so decoding its bytes
    // would not give D800 back.
    if (scalar <= 0x10FFFF && (scalar < 0xD800 || scalar > 0xDFFF)) {
      const auto step = decode_utf8_next(bytes, 0);
      EXPECT_TRUE(step.valid);
      EXPECT_EQ(step.scalar, scalar);
      EXPECT_EQ(step.length, bytes.size());
    }
  }
}

TEST(WhiteSpace, FollowsTheUnicodePropertyNotTheCLocale) {
  // Ranges are sampled at their ends, where an off-by-one would show: 09 to 0D in full, 2000 to
  // 200A by both ends and a middle value.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Zero-width space, BOM, Mongolian vowel separator and the separators
  // just outside the ranges are not white space.
  const char32_t other[] = {0x08, 0x0E, 0x1F, 0x200B, 0xFEFF, 0x180E, 0x1FFF, 0x2027, 0x00, U'a'};
  for (char32_t c : other) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Trimming goes by whole scalars, not bytes: C2 A0 is removed as a pair, while a C2 without its A0
// is invalid and ends the trim.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const LossyCase cases[] = {
      {"  abc  ", "abc"},
      {"\xC2\xA0name\xC2\xA0", "name"},                           // no-break space
      {"\xE3\x80\x80name\xE3\x80\x80", "name"},                   // ideographic space
      {"\xE2\x80\xAF\t\r\n x \xC2\x85", "x"},                     // narrow NBSP, NEL
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},                           // inner space stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"}, // zero-width space stays
      {" \xff ", "\xff"},                                         // invalid bytes are content
      {" \xC2 ", "\xC2"},                                         // a cut NBSP is not white space
      {" \t\xE3\x80\x80 ", ""},
      {"", ""},
  };
  for (const auto &row : cases) {
    EXPECT_EQ(trim(row.input), row.expected) << testing::PrintToString(row.input);
  }
  // The one-sided forms leave the other end alone, even where it holds white space.
  EXPECT_EQ(trim_start_view("\xC2\xA0x "), "x ");
  EXPECT_EQ(trim_end_view("\xC2\xA0x "), "\xC2\xA0x");
}

TEST(Trim, AsciiSetsAtEitherEnd) {
  // `characters` is a set whose order does not matter: "-." strips both "-." and ".-". The last
  // three fields are the results of trimming both ends, the start only and the end only.
  struct Case {
    std::string_view input;
    std::string_view characters;
    std::string_view both;
    std::string_view start;
    std::string_view end;
  };
  const Case cases[] = {
      {"//a/b//", "/", "a/b", "a/b//", "//a/b"},
      {"-.name.-", "-.", "name", "name.-", "-.name"},
      {"\t h \r\n", " \t\r\n", "h", "h \r\n", "\t h"},
      {" \t", " \t", "", "", ""},
      {"", "/", "", "", ""},
      {"x", "", "x", "x", "x"},
      // A byte of a UTF-8 sequence is never one of the listed ASCII ones.
      {"\xC2\xA0x\xC2\xA0", " ", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0a\0", 3), std::string_view("\0", 1), "a", std::string_view("a\0", 2),
       std::string_view("\0a", 2)},
  };
  for (const auto &row : cases) {
    const auto label = testing::PrintToString(row.input);
    EXPECT_EQ(trim_ascii_view(row.input, row.characters), row.both) << label;
    EXPECT_EQ(trim_ascii_start_view(row.input, row.characters), row.start) << label;
    EXPECT_EQ(trim_ascii_end_view(row.input, row.characters), row.end) << label;
  }
}

// An absent value and a blank one give the same answer, so a caller has one case to test. Blank
// follows the Unicode rule: a no-break space counts.
TEST(Trim, TrimmedOrNoneGivesNothingForBlankText) {
  EXPECT_EQ(trimmed_or_none(std::nullopt), std::nullopt);
  EXPECT_EQ(trimmed_or_none(std::string()), std::nullopt);
  EXPECT_EQ(trimmed_or_none(std::string(" \t\xC2\xA0")), std::nullopt);
  EXPECT_EQ(trimmed_or_none(std::string(" Ada \n")), "Ada");
}

// A line feed ends a line and does not open another, so "a\n" is one line and empty text is none.
// Only one carriage return is dropped: "a\rb\r\r\n" keeps the inner one and the first of the last
// two. One at the very end of the text goes too, even without a line feed.
TEST(Lines, SplitAtLineFeedsWithTheCarriageReturnBeforeOneDropped) {
  struct Row {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"a\rb\r\r\n", {"a\rb\r"}},
      {"\r", {""}},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(split_lines(row.text), row.lines) << testing::PrintToString(row.text);
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // C3 89 and C3 A9 are the two cases of one accented letter; both pass through unchanged, so
  // folding cannot break a UTF-8 sequence.
  EXPECT_EQ(ascii_lower("ABC-xyz-\xC3\x89"), "abc-xyz-\xC3\x89");
  EXPECT_EQ(ascii_upper("abc-XYZ-\xC3\xA9"), "ABC-XYZ-\xC3\xA9");
  EXPECT_TRUE(iequals_ascii("A9993E36", "a9993e36"));
  EXPECT_TRUE(iequals_ascii("", ""));
  EXPECT_FALSE(iequals_ascii("abc", "abd"));
  // A common prefix is not enough; the lengths must match too.
  EXPECT_FALSE(iequals_ascii("abc", "abcd"));
  // Non-ASCII letters that differ only by case are still different.
  EXPECT_FALSE(iequals_ascii("\xC3\xA9", "\xC3\x89"));
  // '@' and '`' sit next to the letter ranges and must not fold.
  EXPECT_FALSE(iequals_ascii("@", "`"));
}

} // namespace
} // namespace tolva::core
