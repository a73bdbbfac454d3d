// A source that trickles is left for the next one; a slow but steady one is
// waited for, however long the file takes.
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "fetch_fixture.hpp"

namespace tolva::fetch::testing {
namespace {

using namespace std::chrono_literals;
using test::Answer;

class SlowSource : public FetchTest {
protected:
  // The floor's window cut to a second (scaled with the machine's time
  // factor), so a trickle shows within seconds.
  SlowSource() {
    configure(Json{{"libraries_host", host()},
                   {"timeouts_ms",
                    {{"download_response", 60000},
                     {"download_chunk", 60000},
                     {"fetch_attempt", 60000},
                     {"download_min_rate_window", test::wait_limit(1000ms).count()}}}});
    reopen();
  }
  void reopen() { store_ = store::open_store(data_root(), core::setting_list("mirror_bases")); }
  net::FetchContext &fetch() { return store_->fetch; }
  Answer paced(const std::string &bytes, std::size_t bytes_per_second) {
    Answer answer = Answer::ok(bytes);
    answer.bytes_per_second = bytes_per_second;
    return answer;
  }
  std::shared_ptr<store::Store> store_;
};

TEST_F(SlowSource, AMirrorThatTricklesIsLeftForTheOrigin) {
  const std::string bytes = test::random_bytes(40'000, 3);
  services.get(mirror_path("trickle.bin"), paced(bytes, 100));
  services.get(origin_path("trickle.bin"), Answer::ok(bytes));
  const DownloadItem item{origin_url("trickle.bin"), core::sha1_hex(bytes), bytes.size()};

  const auto outcome = download_artifact(fetch(), *store_, item);
  EXPECT_EQ(outcome.source, item.url);
  EXPECT_EQ(test::read_file(store_->fetch.store_dir / "libraries" / "origin" / "trickle.bin"),
            bytes);
  EXPECT_EQ(services.requests_to(mirror_path("trickle.bin")).size(), 1u);
}

TEST_F(SlowSource, TheLastSourceTricklingFailsTheItemNamingTheRate) {
  const std::string bytes = test::random_bytes(40'000, 4);
  services.get(mirror_path("both.bin"), paced(bytes, 100));
  services.get(origin_path("both.bin"), paced(bytes, 100));
  const DownloadItem item{origin_url("both.bin"), core::sha1_hex(bytes), bytes.size()};

  std::string text;
  Json failure;
  try {
    download_artifact(fetch(), *store_, item);
  } catch (const std::exception &error) {
    text = error_text(error);
    failure = failure_json(std::current_exception());
  }
  EXPECT_TRUE(text.starts_with("all sources failed for " + item.url)) << text;
  // Neither source answered in time: the first one asked speaks.
  EXPECT_EQ(failure,
            (Json{{"kind", "timed_out"}, {"subject", services.url(mirror_path("both.bin"))}}));
  EXPECT_NE(text.find("the transfer sent fewer than 1024 bytes a second over"), std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(
      partial_path_for(store_->fetch.store_dir / "libraries" / "origin" / "both.bin")));
}

// A mirror that trickles every file of a set costs the set one window, not
// one per file: once a transfer from it falls under the floor, the files after
// it start at the origin. Only the first wave (one file per place of the set)
// ever asks the mirror.
TEST_F(SlowSource, AMirrorThatTricklesIsLeftForTheRestOfTheSet) {
  constexpr std::size_t width = 4;
  fetch().concurrency = width;
  services.route({"GET",
                  "/mirror/libraries/origin/",
                  test::PathMatch::prefix,
                  paced(test::random_bytes(40'000, 6), 100),
                  {},
                  {}});
  std::vector<DownloadItem> items;
  for (std::size_t i = 0; i < 6 * width; ++i) {
    const std::string name = "t" + std::to_string(i) + ".bin";
    const std::string bytes = test::random_bytes(3000, 100 + i);
    services.get(origin_path(name), Answer::ok(bytes));
    items.push_back({origin_url(name), core::sha1_hex(bytes), bytes.size()});
  }

  RecordingSink sink;
  const DownloadTally tally = download_set(sink, items, fetch(), *store_);
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.fetched, items.size());
  std::size_t mirror = 0;
  for (const auto &request : services.requests()) {
    mirror += request.path.starts_with("/mirror/") ? 1 : 0;
  }
  EXPECT_LE(mirror, width);
}

// Four windows' worth of a file at four times the floor: slow, but steady.
TEST_F(SlowSource, ASlowButSteadyTransferCompletesFromItsSource) {
  const auto window = test::wait_limit(1000ms);
  const std::size_t rate = 4 * net::download_min_bytes_per_second;
  const std::string bytes =
      test::random_bytes(rate * static_cast<std::size_t>(window.count()) * 4 / 1000, 5);
  services.get(mirror_path("steady.bin"), paced(bytes, rate));
  const DownloadItem item{origin_url("steady.bin"), core::sha1_hex(bytes), bytes.size()};

  const auto outcome = download_artifact(fetch(), *store_, item);
  EXPECT_EQ(outcome.source, services.url(mirror_path("steady.bin")));
  EXPECT_EQ(outcome.bytes, bytes.size());
}

} // namespace
} // namespace tolva::fetch::testing
