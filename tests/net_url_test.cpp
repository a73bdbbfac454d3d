#include "core/error.hpp"
#include "net/url.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// The key of an address is kept for the next one of the same authority on
// the thread: each answer is still the one a parse of that address alone
// gives, whatever came before it.
TEST(Url, HostKeysAfterAnAddressOfTheSameAuthorityAreTheirOwn) {
  const std::vector<std::string> urls = {
      "http://127.0.0.1:8080/aa/bb",    "http://127.0.0.1:8080/cc",
      "http://127.0.0.1:8080/a b",      "http://127.0.0.1:8080/a\x01",
      "http://127.0.0.1:8080/\xc3\xa9", "http://127.0.0.1:8080?q/x",
      "http://127.0.0.1:8080#f/x",      "http://127.0.0.1:8081/aa",
      "HTTP://127.0.0.1:8080/aa",       "http://127.0.0.1:99999/aa",
      "http://127.0.0.1:99999/bb",      "http:///x",
      "http://user@127.0.0.1:8080/aa",  "http://127.0.0.1:8080/aa",
  };
  std::vector<std::optional<std::string>> alone;
  for (const auto &url : urls) {
    // A thread of its own keeps nothing of an earlier address.
    std::thread([&] { alone.push_back(host_key(url)); }).join();
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < urls.size(); ++i) {
      EXPECT_EQ(host_key(urls[i]), alone[i]) << urls[i];
    }
  }
  EXPECT_EQ(alone[0], "http://127.0.0.1:8080");
  EXPECT_EQ(alone[7], "http://127.0.0.1:8081");
}

} // namespace
} // namespace tolva::net
