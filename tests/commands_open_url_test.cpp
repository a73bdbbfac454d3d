// Web addresses handed to the desktop's opener: which addresses pass and
// how they are written, and the opener's failures as the reply.
#include "commands/commands.hpp"
#include "core/error.hpp"
#include "support/fixtures.hpp"
#include "support/recording_opener.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tolva::commands {
namespace {

namespace fs = std::filesystem;

TEST(CheckedWebUrl, OnlyWebAddressesAsTheParserWritesThem) {
  struct Case {
    const char *url;
    std::string expected; // the address to open, or the failure
  };
  // The scheme is written in lower case while the host keeps its spelling, an empty path becomes
  // "/", and outer spaces and an inner tab are dropped, so "a\tb" is opened as "ab".
  const Case cases[] = {
      {"HTTPS://Example.com/path?q=1#top", "https://Example.com/path?q=1#top"},
      {"http://localhost:8080", "http://localhost:8080/"},
      {"  https://example.com/a\tb  ", "https://example.com/ab"},
      {"mailto:someone@example.com", "refusing to open a mailto link"},
      {"file:///etc/passwd", "refusing to open a file link"},
      {"JavaScript:alert(1)", "refusing to open a javascript link"},
      {"example.com", "not a URL: relative URL without a base"},
      {"", "not a URL: relative URL without a base"},
      {"/relative/path", "not a URL: relative URL without a base"},
  };
  for (const auto &c : cases) {
    std::string got;
    try {
      got = checked_web_url(c.url);
    } catch (const std::exception &error) {
      got = error_text(error);
    }
    EXPECT_EQ(got, c.expected) << c.url;
  }
  // Only the prefix is compared, since the rest is the parser's own wording for a space in the
  // host.
  const std::string bad_host = test::error_of([] { checked_web_url("https://exa mple.com/"); });
  EXPECT_TRUE(bad_host.starts_with("not a URL: ")) << bad_host;
}

// With a recording opener first on the PATH.
class OpenUrl : public test::BaseTest {
protected:
  std::filesystem::path bin() const { return opener.bin(); }
  void install_opener(int status) const { opener.install(status); }
  std::string opened() const { return opener.opened(); }

  // Works in the test's temporary folder, so what it records belongs to this test alone.
  test::RecordingOpener opener{temp().path()};
};

TEST_F(OpenUrl, HandsOverTheWrittenAddress) {
  EXPECT_EQ(open_url("HTTPS://Example.com/a?b=1"), nullptr);
  EXPECT_EQ(test::error_of([&] { open_url("mailto:a@example.com"); }),
            "refusing to open a mailto link");
  // Exactly one line: the refused mailto link never reached the opener, and the accepted one
  // arrived as rewritten.
  EXPECT_EQ(opened(), "https://Example.com/a?b=1\n");
}

TEST_F(OpenUrl, AFailingOpenerIsTheReply) {
  // The opener starts but exits with status 3, which is reported as no program found.
  install_opener(3);
  const std::string text = test::error_of([&] { open_url("https://example.com/"); });
  EXPECT_EQ(text, "could not open https://example.com/: no program to open it was found");
  // With the opener gone and PATH cut down to its folder, a desktop's own xdg-open cannot step in,
  // so starting it fails and the system's reason becomes the reply.
  fs::remove(bin() / "xdg-open");
  ::setenv("PATH", bin().string().c_str(), 1);
  const std::string missing = test::error_of([&] { open_url("https://example.com/"); });
  EXPECT_EQ(missing, "starting xdg-open: No such file or directory");
}

} // namespace
} // namespace tolva::commands
