#include "core/error.hpp"
#include "net/url.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::net {
namespace {

// "scheme|host|port|user|password|path|url" (port "-" when none is written),
// or "error: {the parser's message}".
std::string read_outcome(std::string_view text, UrlSchemes schemes) {
  try {
    const UrlParts url = read_url(text, schemes);
    return url.scheme + "|" + url.host + "|" + url.port.value_or("-") + "|" + url.user + "|" +
           url.password + "|" + url.path + "|" + url.url;
  } catch (const Error &error) {
    return std::string("error: ") + error.what();
  }
}

TEST(Url, TheOneParserReadsEachPartAndNamesItsRefusal) {
  constexpr auto fetchable = UrlSchemes::fetchable;
  constexpr auto any = UrlSchemes::any;
  struct Row {
    std::string_view text;
    UrlSchemes schemes;
    std::string outcome;
    bool split; // has a scheme and a host
  };
  const Row rows[] = {
      {"HTTPS://User:Pw@Example.COM:8443/a/../b?q#f", fetchable,
       "https|Example.COM|8443|User|Pw|/b|https://User:Pw@Example.COM:8443/b?q#f", true},
      {"http://[::1]/", fetchable, "http|[::1]|-|||/|http://[::1]/", true},
      {"https://a:443/", fetchable, "https|a|443|||/|https://a:443/", true},
      {"file:///x", fetchable, "file||-|||/x|file:///x", false},
      {"tolva://j/ABC", fetchable, "error: Unsupported URL scheme", false},
      {"tolva://j/ABC", any, "tolva|j|-|||/ABC|tolva://j/ABC", true},
      {"example.com", any, "error: Bad scheme", false},
      {"https://a b/", any, "error: Bad hostname", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(read_outcome(row.text, row.schemes), row.outcome);
    EXPECT_EQ(try_read_url(row.text, row.schemes).has_value(), !row.outcome.starts_with("error"));
    EXPECT_EQ(split_url(row.text, row.schemes).has_value(), row.split);
  }
}

TEST(Url, AWrittenUrlTakesAnySchemeOnceTheBlanksAroundItAreGone) {
  EXPECT_EQ(parse_url(" \tTOLVA://j/ABCDEFGH\n"), std::optional<std::string>("tolva://j/ABCDEFGH"));
  EXPECT_EQ(parse_url("https://example.com"), std::optional<std::string>("https://example.com/"));
  EXPECT_EQ(parse_url("  "), std::nullopt);
  EXPECT_EQ(parse_url("no scheme"), std::nullopt);
  EXPECT_EQ(url_scheme("HTTPS://x/"), "https");
}

// Which addresses are this machine, and the key a host is remembered by,
// come from the one parser: a name that only starts like a loopback address
// is not one.
TEST(Url, LoopbackAndHostKeysReadTheParsedHost) {
  struct Row {
    std::string_view url;
    bool loopback_http;
    std::optional<std::string> key;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8080/a", true, "http://127.0.0.1:8080"},
      {"http://127.9.9.9/", true, "http://127.9.9.9"},
      {"http://localhost/x", true, "http://localhost"},
      {"http://[::1]:81/", true, "http://[::1]:81"},
      {"http://user@127.0.0.1/", true, "http://127.0.0.1"},
      {"http://127.example.com/", false, "http://127.example.com"},
      {"http://evil.test/?u=http://127.0.0.1/", false, "http://evil.test"},
      {"http://evil.test#@127.0.0.1/", false, "http://evil.test"},
      {"https://127.0.0.1/", false, "https://127.0.0.1"},
      {"HTTPS://CDN.Example.COM/a", false, "https://cdn.example.com"},
      {"http://0.0.0.0/", false, "http://0.0.0.0"},
      {"not a url", false, std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.url));
    EXPECT_EQ(is_loopback_http(row.url), row.loopback_http);
    EXPECT_EQ(host_key(row.url), row.key);
  }
}

} // namespace
} // namespace tolva::net
