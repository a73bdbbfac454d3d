#include "core/error.hpp"

#include <gtest/gtest.h>

namespace tolva {
namespace {

TEST(ErrorText, JoinsEveryLevelOfTheChain) {
  try {
    with_context("a", [] { with_context("b", [] { throw Error("c"); }); });
    FAIL() << "no throw";
  } catch (...) {
    EXPECT_EQ(error_text(std::current_exception()), "a: b: c");
  }
}

TEST(ErrorText, KeepsTheOsErrorAsInnermostCauseAndItsCode) {
  try {
    with_context("writing /x", [] { throw_errno(ENOSPC); });
    FAIL();
  } catch (const std::exception &e) {
    EXPECT_EQ(error_text(e), "writing /x: No space left on device");
    EXPECT_TRUE(is_disk_full_error(e));
  }
  try {
    with_context("writing /x", [] { throw_errno(ENOENT); });
  } catch (const std::exception &e) {
    EXPECT_FALSE(is_disk_full_error(e));
  }
}

TEST(ErrorText, TypedOutcomesAreFoundThroughContext) {
  auto error = [] {
    try {
      with_context("installing", [] { throw Cancelled(); });
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }();
  EXPECT_TRUE(chain_has<Cancelled>(error));
  EXPECT_FALSE(chain_has<DiskFull>(error));
  EXPECT_EQ(error_text(error), "installing: download cancelled");
  EXPECT_EQ(DiskFull(10, 3).what(), std::string("DISK_FULL:10:3"));
}

TEST(Redact, HidesTokensInCommandLinesHeadersAndJson) {
  struct Row {
    const char *in;
    const char *out;
  };
  const Row rows[] = {
      {"java --username Steve --accessToken abc.def --uuid 1",
       "java --username Steve --accessToken <redacted> --uuid 1"},
      {"Authorization: Bearer xyz123", "Authorization: <redacted>"},
      {R"({"access_token":"s3cret","x":1})", R"({"access_token":"<redacted>","x":1})"},
      {"refresh_token=abc&x=1", "refresh_token=<redacted>&x=1"},
      {"nothing here", "nothing here"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(redact(row.in), row.out) << row.in;
  }
  EXPECT_EQ(redact("launch with secret-value-1 now", {"secret-value-1"}),
            "launch with <redacted> now");
}

} // namespace
} // namespace tolva
