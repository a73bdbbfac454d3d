/*
 * Checks the random helpers by the shape and spread of what they return, since the values
 * themselves cannot be predicted. Lengths and patterns are exact, while the counts leave wide
 * margins so that chance does not fail them.
 */
#include "core/random.hpp"

#include <array>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace tolva::core {
namespace {

TEST(Random, HexAndBytesHaveTheAskedLengthAndDiffer) {
  const auto a = random_hex(16);
  // Two hex digits stand for one byte, so 16 bytes give 32 characters.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, random_hex(16));
  EXPECT_EQ(random_bytes(1000).size(), 1000u);
  EXPECT_EQ(random_hex(0), "");
}

TEST(Random, UuidIsVersionFourLowercaseHyphenated) {
  // The fixed 4 is the version digit; [89ab] holds the two variant bits, binary 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = random_uuid();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
  std::array<int, 7> counts{};
  for (int i = 0; i < 7000; ++i) {
    const auto value = random_below(7);
    ASSERT_LT(value, 7u);
    ++counts[value];
  }
  // Each value expects 1000; the chance of any count under 800 by luck is
  // far below one in a billion.
  for (int count : counts) {
    EXPECT_GT(count, 800);
  }
  EXPECT_EQ(random_below(1), 0u);
  EXPECT_THROW(random_below(0), std::exception);

  int heads = 0;
  for (int i = 0; i < 2000; ++i) {
    heads += random_coin() ? 1 : 0;
  }
  // The mean is 1000 with a deviation of about 22, so both bounds lie almost nine deviations away.
  EXPECT_GT(heads, 800);
  EXPECT_LT(heads, 1200);
}

} // namespace
} // namespace tolva::core
