// Hosts that do not resolve: remembered for the rest of a set and briefly
// after it, so a set whose sources this network cannot reach fails once per
// host instead of once per file. Host names under ".invalid" never resolve.
#include "fetch/sources.hpp"
#include "fetch_fixture.hpp"
#include "net/unreachable_hosts.hpp"

#include <gtest/gtest.h>

namespace tolva::fetch {
namespace {

using namespace std::chrono_literals;

template <typename Body> std::string failure_text(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

TEST(UnreachableHosts, HostKeysAreSchemeHostAndPortInLowerCase) {
  struct Row {
    const char *url;
    std::optional<std::string> key;
  };
  const Row rows[] = {
      {"https://Resources.Example.invalid/aa/bb", "https://resources.example.invalid"},
      {"http://user:secret@host.invalid:8080/x?y#z", "http://host.invalid:8080"},
      {"http://host.invalid", "http://host.invalid"},
      {"http://host.invalid?q", "http://host.invalid"},
      {"https://[::1]:9/x", "https://[::1]:9"},
      {"not a url", std::nullopt},
      {"://host/x", std::nullopt},
      // The key is the host the transfer library would connect to.
      {"http:///x", "http://x"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(net::host_key(row.url), row.key) << row.url;
  }
}

TEST(UnreachableHosts, RememberedForTheRestOfASetThenBriefly) {
  core::ManualClock clock;
  net::UnreachableHosts hosts(30s, &clock);
  const std::string url = "http://a.invalid/x";
  EXPECT_EQ(hosts.known(url), std::nullopt);
  hosts.remember("not a url", "ignored");
  EXPECT_EQ(hosts.size(), 0u);

  // Outside any set: remembered for the memory's length.
  hosts.remember(url, "Could not resolve host: a.invalid");
  EXPECT_EQ(hosts.known("http://A.invalid/other/file"), "Could not resolve host: a.invalid");
  EXPECT_EQ(hosts.known("http://a.invalid:81/x"), std::nullopt); // another port, another host
  clock.advance(29s);
  EXPECT_TRUE(hosts.known(url));
  clock.advance(1s);
  EXPECT_EQ(hosts.known(url), std::nullopt);

  // While a set holds the memory nothing expires, however long it runs; the
  // memory then runs from the moment the last set ends.
  {
    net::UnreachableHosts::Hold first = hosts.hold();
    hosts.remember(url, "Could not connect");
    {
      net::UnreachableHosts::Hold second = hosts.hold();
      clock.advance(10min);
    }
    clock.advance(10min);
    EXPECT_EQ(hosts.known(url), "Could not connect");
    net::UnreachableHosts::Hold moved = std::move(first);
    clock.advance(1min);
    EXPECT_TRUE(hosts.known(url));
  }
  clock.advance(29s);
  EXPECT_TRUE(hosts.known(url));
  // A set that starts after the memory ran out does not bring it back.
  clock.advance(1s);
  net::UnreachableHosts::Hold later = hosts.hold();
  EXPECT_EQ(hosts.known(url), std::nullopt);
}

class UnreachableSources : public testing::FetchTest {
protected:
  UnreachableSources() {
    // The URLs below "http://objects.invalid/" are carried by the store at
    // their path; the mirror has none of them.
    context().mirrors.hosts.piston_data = "objects.invalid";
    context().unreachable = std::make_shared<net::UnreachableHosts>(30s, &clock);
    services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
  }

  DownloadItem unreachable_item(int n) {
    const std::string bytes = "object " + std::to_string(n);
    return DownloadItem{"http://objects.invalid/" + std::to_string(n) + "/" + core::sha1_hex(bytes),
                        core::sha1_hex(bytes), bytes.size()};
  }
  DownloadItem served_item(int n) {
    const std::string bytes = "library " + std::to_string(n);
    const std::string name = "lib-" + std::to_string(n) + ".jar";
    services.get(origin_path(name), test::Answer::ok(bytes));
    return DownloadItem{origin_url(name), core::sha1_hex(bytes), bytes.size()};
  }

  struct Sink final : ProgressSink {
    void report_progress(const DownloadProgress &progress) override { last = progress; }
    DownloadProgress last;
  };

  core::ManualClock clock;
};

TEST_F(UnreachableSources, AHostThatDoesNotResolveIsAskedOnceAndListedOnce) {
  context().concurrency = 1; // one download at a time: exactly one is the first
  std::vector<fetch::DownloadItem> items;
  for (int n = 0; n < 30; ++n) {
    items.push_back(unreachable_item(n));
    if (n % 3 == 0) {
      items.push_back(served_item(n));
    }
  }
  Sink sink;
  const DownloadTally tally = download_set(sink, items, context(), store());
  EXPECT_EQ(tally.failures,
            (std::vector<std::pair<std::string, std::string>>{
                {"network", "http://objects.invalid could not be reached (Could not resolve host: "
                            "objects.invalid); nothing was fetched from it"}}));
  EXPECT_EQ(tally.fetched, 10u);
  EXPECT_EQ(sink.last.failed, 30u);
  EXPECT_EQ(sink.last.done, 40u);
  // The first item asked the host; every later one was told at once. Each row
  // keeps its own account, the mirror's answer included.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads WHERE state = 'failed' AND last_error LIKE "
                       "'%: Could not resolve host: objects.invalid (not asked again)%'"),
            29);
  const auto first = download_row(items.front().url);
  ASSERT_TRUE(first && first->last_error);
  EXPECT_NE(first->last_error->find("HTTP 404"), std::string::npos) << *first->last_error;
  EXPECT_EQ(first->last_error->find("not asked again"), std::string::npos) << *first->last_error;
}

TEST_F(UnreachableSources, AMirrorOutOfReachLeavesEachMissingFileListedByName) {
  // The mirror does not resolve; the origin answers, but lacks one file.
  context().mirrors.mirror_bases = {"http://mirror.invalid"};
  services.get(origin_path("gone.jar"), test::Answer::status_only(404));
  const DownloadItem gone{origin_url("gone.jar"), core::sha1_hex("gone"), 4};
  Sink sink;
  const DownloadTally tally =
      download_set(sink, {gone, served_item(1), served_item(2)}, context(), store());
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].first, gone.url);
  EXPECT_NE(tally.failures[0].second.find("HTTP 404"), std::string::npos)
      << tally.failures[0].second;
  EXPECT_EQ(tally.fetched, 2u);
  EXPECT_TRUE(context().unreachable->known("http://mirror.invalid/libraries/x"));
}

TEST_F(UnreachableSources, TheNextSetSoonAfterIsToldAtOnceALaterOneAsksAgain) {
  Sink sink;
  fetch::download_set(sink, {unreachable_item(1)}, context(), store());
  struct Case {
    std::chrono::seconds after;
    bool told;
  };
  // Sets that were only told do not stretch the memory of the first.
  const Case cases[] = {{10s, true}, {19s, true}, {1s, false}};
  int n = 2;
  for (const Case &c : cases) {
    clock.advance(c.after);
    const DownloadItem item = unreachable_item(n++);
    const DownloadTally tally = download_set(sink, {item}, context(), store());
    ASSERT_EQ(tally.failures.size(), 1u);
    EXPECT_EQ(tally.failures[0].first, "network");
    const auto row = download_row(item.url);
    ASSERT_TRUE(row && row->last_error);
    EXPECT_EQ(row->last_error->find("(not asked again)") != std::string::npos, c.told)
        << *row->last_error;
  }
}

TEST_F(UnreachableSources, DocumentsSkipAHostFoundUnreachable) {
  const std::string url = "http://objects.invalid/meta/list.json";
  const auto first = failure_text([&] { fetch::fetch_from_sources(context(), url, true); });
  EXPECT_EQ(first.find("not asked again"), std::string::npos) << first;
  EXPECT_NE(first.find("Could not resolve host: objects.invalid"), std::string::npos) << first;
  const auto second = failure_text([&] { fetch::fetch_from_sources(context(), url, true); });
  EXPECT_NE(second.find(url + ": Could not resolve host: objects.invalid (not asked again)"),
            std::string::npos)
      << second;
}

} // namespace
} // namespace tolva::fetch
