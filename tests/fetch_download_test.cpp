#include "commands/operations.hpp"
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/plan_record.hpp"
#include "fetch/target_lock.hpp"
#include "fetch/verified_store.hpp"
#include "fetch_fixture.hpp"
#include "support/waits.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolva::fetch::testing {
namespace {

using namespace std::chrono_literals;
using test::Answer;
namespace fs = std::filesystem;

struct Artifact {
  std::string name;
  std::string bytes;
  std::string sha1() const { return core::sha1_hex(bytes); }
};

Artifact artifact(const std::string &name, std::size_t size, std::uint64_t seed) {
  return {name, test::random_bytes(size, seed)};
}

std::string failure(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "no error";
}

class ArtifactDownload : public FetchTest {
protected:
  DownloadItem item(const Artifact &a, bool with_sha1 = true, bool with_size = true) {
    DownloadItem out{origin_url(a.name), std::nullopt, std::nullopt};
    if (with_sha1) {
      out.sha1 = a.sha1();
    }
    if (with_size) {
      out.size = a.bytes.size();
    }
    return out;
  }
  void serve_origin(const Artifact &a) {
    Answer answer = Answer::ok(a.bytes);
    answer.ranges = true;
    services.get(origin_path(a.name), answer);
  }
  void serve_mirror(const Artifact &a) {
    Answer answer = Answer::ok(a.bytes);
    answer.ranges = true;
    services.get(mirror_path(a.name), answer);
  }
  // Retry-After waits cut to 1 ms in the stores opened from now on.
  void cap_retry_after() {
    configure(Json{{"libraries_host", host()},
                   {"timeouts_ms",
                    {{"download_response", 60000},
                     {"download_chunk", 60000},
                     {"fetch_attempt", 60000},
                     {"retry_after_cap", 1}}}});
  }
  std::optional<std::string> verified_sha1(const std::string &name) {
    return with_db([&](store::Connection &db) -> std::optional<std::string> {
      store::Statement read(db, "SELECT sha1 FROM verified WHERE rel_path = ?1");
      read.bind(1, "libraries/origin/" + name);
      return read.step() ? std::optional(read.column_text(0)) : std::nullopt;
    });
  }
};

// A set moves the rows it marked pending on with an update; a row the
// plan could not write is written whole, as the upsert writes it.
TEST_F(ArtifactDownload, ASetsRowMovesOnWhetherOrNotItWasMarkedPending) {
  auto a = artifact("marked.jar", 100, 3);
  auto b = artifact("unmarked.jar", 100, 4);
  with_db([&](store::Connection &db) {
    detail::DownloadRows rows(db);
    rows.upsert(context(), item(a), "pending", std::nullopt, "the pending row's own path");
    rows.advance(context(), item(a), "done", std::nullopt, "the done row's path");
    rows.advance(context(), item(b), "failed", "it broke", "unmarked path");
  });
  const auto marked = download_row(item(a).url);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->state, "done");
  EXPECT_EQ(marked->attempts, 1);
  EXPECT_EQ(marked->rel_path, "the pending row's own path"); // kept, as the upsert keeps it
  EXPECT_FALSE(marked->last_error);
  const auto unmarked = download_row(item(b).url);
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(unmarked->state, "failed");
  EXPECT_EQ(unmarked->attempts, 0);
  EXPECT_EQ(unmarked->rel_path, "unmarked path");
  EXPECT_EQ(unmarked->last_error, "it broke");
  EXPECT_EQ(unmarked->sha1, item(b).sha1);
  EXPECT_EQ(unmarked->size, static_cast<std::int64_t>(*item(b).size));
}

TEST_F(ArtifactDownload, AStoredCopyIsUsedWithoutARequestOrASpaceCheck) {
  auto a = artifact("a.jar", 5000, 1);
  serve_mirror(a);
  auto first = download_artifact(context(), store(), item(a));
  EXPECT_EQ(first.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(first.source, services.url(mirror_path("a.jar")));
  EXPECT_EQ(first.bytes, 5000u);
  auto row = download_row(item(a).url);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, "done");
  EXPECT_EQ(row->attempts, 0); // written once, never pending before

  configure(Json{{"free_space_bytes", 0}});
  auto again = download_artifact(context(), store(), item(a));
  EXPECT_EQ(again.kind, DownloadOutcome::Kind::cached);
  EXPECT_EQ(services.request_count(), 1u);
  EXPECT_EQ(download_row(item(a).url)->attempts, 0);
}

TEST_F(ArtifactDownload, AUrlTheStoreDoesNotCarryFailsWithoutARequest) {
  auto url = "http://localhost:" + std::to_string(services.port()) + "/x.jar";
  DownloadItem elsewhere{url, std::string(40, 'a'), 10};
  EXPECT_EQ(failure([&] { download_artifact(context(), store(), elsewhere); }),
            "all sources failed for " + url + ": " + url + ": store does not carry " + url);
  auto row = download_row(url);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, "failed");
  EXPECT_EQ(row->rel_path, "");
  EXPECT_EQ(row->last_error, url + ": store does not carry " + url);
  EXPECT_EQ(services.request_count(), 0u);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Bytes that are not the file: whichever source sent them, and whatever the
// others said, the text names the file once by its address and never by its
// store path; a set lists it under the address without naming it again.
TEST_F(ArtifactDownload, ADamagedFileIsNamedOnce) {
  struct Case {
    const char *name;
    bool mirror_damaged;
    bool origin_damaged;
  };
  const Case cases[] = {
      {"the origin's copy, the mirror has none", false, true},
      {"the mirror's copy, the origin has none", true, false},
      {"both copies", true, true},
  };
  std::uint64_t seed = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    auto a = artifact("damaged-" + std::to_string(seed) + ".jar", 3000, seed);
    const std::string wrong = test::random_bytes(3000, 1000 + seed);
    services.get(mirror_path(a.name),
                 c.mirror_damaged ? Answer::ok(wrong) : Answer::status_only(404));
    services.get(origin_path(a.name),
                 c.origin_damaged ? Answer::ok(wrong) : Answer::status_only(404));
    const DownloadItem wanted = item(a);
    const std::string reason =
        "hash mismatch: expected " + a.sha1() + ", got " + core::sha1_hex(wrong);

    const std::string alone = failure([&] { download_artifact(context(), store(), wanted); });
    EXPECT_EQ(alone, "hash mismatch for " + wanted.url + ": expected " + a.sha1() + ", got " +
                         core::sha1_hex(wrong));
    EXPECT_EQ(occurrences(alone, wanted.url), 1u);
    EXPECT_EQ(alone.find(context().store_dir.string()), std::string::npos);
    // The row keeps what every source said.
    const auto row = download_row(wanted.url);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "failed");
    EXPECT_NE(row->last_error->find(services.url(mirror_path(a.name)) + ": "), std::string::npos);
    EXPECT_NE(row->last_error->find(" | " + wanted.url + ": "), std::string::npos);
    EXPECT_FALSE(fs::exists(stored_path(a.name)));

    RecordingSink sink;
    const DownloadTally tally = download_set(sink, {wanted}, context(), store());
    using Failures = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tally.failures, (Failures{{wanted.url, reason}}));
  }
}

// A stale or hostile document names a stored file's address with another
// digest: that item fails alone, without a request, and the good file and
// its row stay for the items that rely on them.
TEST_F(ArtifactDownload, AnotherDigestForAConfirmedFileFailsThatItemAlone) {
  for (bool in_set : {false, true}) {
    SCOPED_TRACE(in_set ? "in a set" : "alone");
    auto kept = artifact(in_set ? "kept-in-set.xml" : "kept-alone.xml", 4000, in_set ? 61 : 62);
    serve_mirror(kept);
    ASSERT_EQ(download_artifact(context(), store(), item(kept)).kind,
              DownloadOutcome::Kind::fetched);
    const std::size_t requests = services.request_count();
    DownloadItem stale = item(kept);
    const std::string other = test::random_bytes(4000, 70);
    stale.sha1 = core::sha1_hex(other);
    const std::string reason = "hash mismatch: expected " + *stale.sha1 + ", got " + kept.sha1();
    auto fine = artifact(in_set ? "fine-in-set.jar" : "fine-alone.jar", 2000, in_set ? 63 : 64);
    serve_mirror(fine);

    if (in_set) {
      RecordingSink sink;
      const DownloadTally tally = download_set(sink, {stale, item(fine)}, context(), store());
      using Failures = std::vector<std::pair<std::string, std::string>>;
      EXPECT_EQ(tally.failures, (Failures{{stale.url, reason}}));
      EXPECT_EQ(tally.fetched, 1u);
      EXPECT_EQ(services.request_count(), requests + 1);
    } else {
      EXPECT_EQ(failure([&] { download_artifact(context(), store(), stale); }),
                "hash mismatch for " + stale.url + ": expected " + *stale.sha1 + ", got " +
                    kept.sha1());
      EXPECT_EQ(services.request_count(), requests);
    }
    EXPECT_EQ(test::read_file(stored_path(kept.name)), kept.bytes);
    EXPECT_EQ(verified_sha1(kept.name), kept.sha1());
    EXPECT_EQ(download_row(stale.url)->state, "failed");
    // The item it belongs to is still stored, untouched.
    EXPECT_EQ(download_artifact(context(), store(), item(kept)).kind,
              DownloadOutcome::Kind::cached);
  }
}

TEST_F(ArtifactDownload, PlainHttpElsewhereIsNotUsedWithoutADigest) {
  // 0.0.0.0 reaches this machine too, so a request would show up at the fake.
  auto url = "http://0.0.0.0:" + std::to_string(services.port()) + "/x.jar";
  DownloadItem unsigned_item{url, std::nullopt, 10};
  EXPECT_EQ(failure([&] { download_artifact(context(), store(), unsigned_item); }),
            "all sources failed for " + url + ": " + url +
                ": plain http is not used without an expected digest");
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(ArtifactDownload, ACopyWithoutADigestIsTrustedOnlyAfterAFinishedDownloadOfItsUrl) {
  auto a = artifact("plain.txt", 3000, 4);
  serve_mirror(a);
  RecordingSink sink;
  auto plain = item(a, false, true);
  for (int run = 0; run < 3; ++run) {
    auto tally = download_set(sink, {plain}, context(), store());
    EXPECT_EQ(tally.fetched + tally.cached, 1u) << run;
    EXPECT_EQ(tally.cached, run == 0 ? 0u : 1u) << run;
    EXPECT_EQ(download_row(plain.url)->state, "done") << run;
  }
  EXPECT_EQ(services.request_count(), 1u);

  // The same file under a row that never finished is fetched again.
  with_db([&](store::Connection &db) {
    store::Statement reset(db, "UPDATE downloads SET state = 'failed' WHERE url = ?1");
    reset.bind(1, plain.url);
    reset.run();
  });
  auto tally = download_set(sink, {plain}, context(), store());
  EXPECT_EQ(tally.fetched, 1u);
  EXPECT_EQ(services.request_count(), 2u);

  // Another program rewrote the file (same size): not what was downloaded.
  test::write_file(stored_path(a.name), std::string(3000, 'z'));
  timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stored_path(a.name).c_str(), times, 0), 0);
  tally = download_set(sink, {plain}, context(), store());
  EXPECT_EQ(tally.fetched, 1u);
  EXPECT_EQ(services.request_count(), 3u);
  EXPECT_EQ(test::read_file(stored_path(a.name)), a.bytes);
}

// What the server does with the second request of an interrupted transfer.
struct ResumeCase {
  const char *name;
  std::function<void(test::FakeServices &, const std::string &, const std::string &)> serve;
  std::optional<std::string> second_range; // Range of the second request
  std::size_t requests_after;              // requests in total once done
  bool from_mirror;                        // the mirror served the file in the end
};

class ResumeAfterCancel : public ArtifactDownload,
                          public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeAfterCancel, APartialFileLeftByACancelIsResumedOrRestarted) {
  const auto &c = GetParam();
  auto a = artifact("big.bin", 100'000, 11);
  Answer stall = Answer::ok(a.bytes);
  stall.stall_after = 1000;
  services.route({"GET", mirror_path(a.name), test::PathMatch::exact, stall, {}, 1});

  core::CancelToken token;
  std::atomic<std::uint64_t> received{0};
  auto part = stored_path(a.name).parent_path() / ".big.bin.part";
  auto running = std::async(std::launch::async, [&] {
    return download_artifact(context(), store(), item(a), received, nullptr, &token);
  });
  // The partial file holds the first 1,000 bytes once a write of the
  // download brings it there; the fake holds the rest back meanwhile.
  std::error_code ec;
  ASSERT_TRUE(test::wait_for_folder_change(
      part.parent_path(), [&] { return fs::file_size(part, ec) == 1000; }, 60s))
      << fs::file_size(part, ec);
  token.cancel();
  ASSERT_TRUE(test::ready_within(running, 10s, "the cancelled download to end"));
  EXPECT_THROW(running.get(), Cancelled);
  EXPECT_EQ(test::read_file(part), a.bytes.substr(0, 1000));
  EXPECT_FALSE(fs::exists(stored_path(a.name)));
  services.release_stalls();

  c.serve(services, mirror_path(a.name), a.bytes);
  serve_origin(a);
  auto outcome = download_artifact(context(), store(), item(a));
  EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(outcome.source, c.from_mirror ? services.url(mirror_path(a.name)) : item(a).url);
  EXPECT_EQ(outcome.bytes, a.bytes.size());
  EXPECT_EQ(test::read_file(stored_path(a.name)), a.bytes);
  EXPECT_EQ(verified_sha1(a.name), a.sha1());
  EXPECT_FALSE(fs::exists(part));
  auto seen = services.requests();
  ASSERT_EQ(seen.size(), c.requests_after);
  EXPECT_EQ(seen[1].header("Range"), c.second_range);
  EXPECT_EQ(seen.back().header("Range"), seen.size() == 2 ? c.second_range : std::nullopt);
  EXPECT_EQ(seen.back().header("Accept-Encoding"), "identity");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAfterCancel,
    ::testing::Values(
        ResumeCase{"continues",
                   [](test::FakeServices &s, const std::string &path, const std::string &body) {
                     Answer answer = Answer::ok(body);
                     answer.ranges = true;
                     s.get(path, answer);
                   },
                   "bytes=1000-", 2, true},
        ResumeCase{"partial_from_zero",
                   [](test::FakeServices &s, const std::string &path, const std::string &body) {
                     s.on("GET", path, [body](const test::RecordedRequest &request) {
                       Answer answer = Answer::ok(body);
                       if (request.header("Range")) {
                         answer.status = 206;
                         answer.headers = {
                             {"Content-Range", "bytes 0-" + std::to_string(body.size() - 1) + "/" +
                                                   std::to_string(body.size())}};
                       }
                       return answer;
                     });
                   },
                   "bytes=1000-", 3, true},
        ResumeCase{"whole_file",
                   [](test::FakeServices &s, const std::string &path, const std::string &body) {
                     s.get(path, Answer::ok(body)); // ignores the range
                   },
                   "bytes=1000-", 2, true},
        ResumeCase{"not_satisfiable",
                   [](test::FakeServices &s, const std::string &path, const std::string &) {
                     s.get(path, Answer::status_only(416));
                   },
                   "bytes=1000-", 3, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct ShortCase {
  const char *name;
  std::function<Answer(const std::string &)> answer;
  bool with_sha1;
};

class ShortBodies : public ArtifactDownload, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortBodies, AnItemWithASizeIsNeverCommittedShort) {
  const auto &c = GetParam();
  auto a = artifact("short.bin", 20'000, 5);
  services.get(mirror_path(a.name), c.answer(a.bytes));
  services.get(origin_path(a.name), c.answer(a.bytes));
  auto wanted = item(a, c.with_sha1, true);
  auto text = failure([&] { download_artifact(context(), store(), wanted); });
  EXPECT_TRUE(text.starts_with("all sources failed for " + wanted.url + ": " +
                               services.url(mirror_path(a.name)) + ": "))
      << text;
  EXPECT_NE(text.find(" | " + wanted.url + ": "), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(stored_path(a.name)));
  EXPECT_FALSE(fs::exists(stored_path(a.name).parent_path() / ".short.bin.part"));
  EXPECT_EQ(verified_sha1(a.name), std::nullopt);
  EXPECT_EQ(download_row(wanted.url)->state, "failed");
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ShortBodies,
    ::testing::Values(
        ShortCase{"closed_early",
                  [](const std::string &body) {
                    Answer answer = Answer::ok(body);
                    answer.cut_after = 5000;
                    return answer;
                  },
                  false},
        ShortCase{"complete_but_short",
                  [](const std::string &body) { return Answer::ok(body.substr(0, 5000)); }, false},
        ShortCase{"longer", [](const std::string &body) { return Answer::ok(body + "tail"); },
                  false},
        ShortCase{"short_with_digest",
                  [](const std::string &body) { return Answer::ok(body.substr(0, 5000)); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ArtifactDownload, TooLittleFreeSpaceFailsBeforeAnyRequest) {
  configure(Json{{"free_space_bytes", 50 * 1024 * 1024}});
  auto a = artifact("nosize.bin", 100, 1);
  auto wanted = item(a, true, false);
  EXPECT_EQ(failure([&] { download_artifact(context(), store(), wanted); }),
            "DISK_FULL:67108864:52428800");
  EXPECT_EQ(download_row(wanted.url)->last_error, "DISK_FULL:67108864:52428800");
  EXPECT_EQ(services.request_count(), 0u);

  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> full{true};
  EXPECT_EQ(failure([&] { download_artifact(context(), store(), wanted, received, &full); }),
            "__DISK_FULL_ABORTED__");
}

TEST(FreeSpace, TheMarginSaturatesAndAMissingAnswerPasses) {
  auto fixed = [](std::uint64_t bytes) {
    return [bytes](const fs::path &) { return std::optional<std::uint64_t>(bytes); };
  };
  EXPECT_NO_THROW(ensure_free_space("/x", 100, fixed(100 + free_space_margin)));
  EXPECT_EQ(failure([&] { ensure_free_space("/x", 1, fixed(free_space_margin)); }),
            "DISK_FULL:67108865:67108864");
  EXPECT_EQ(failure([&] {
              ensure_free_space("/x", std::numeric_limits<std::uint64_t>::max() - 1, fixed(5));
            }),
            "DISK_FULL:18446744073709551615:5");
  EXPECT_NO_THROW(ensure_free_space("/x", 1, [](const fs::path &) { return std::nullopt; }));
  EXPECT_TRUE(free_space_at("/no/such/folder/anywhere").has_value());
}

class DownloadSet : public ArtifactDownload {};

TEST_F(DownloadSet, FortyItemsFromTheRightSourcesWithBoundedParallelismAndProgress) {
  std::vector<Artifact> artifacts;
  std::vector<DownloadItem> items;
  std::uint64_t total_bytes = 0;
  for (int i = 0; i < 40; ++i) {
    auto size = 50'000 + static_cast<std::size_t>(i) * (2'000'000 - 50'000) / 39;
    auto a = artifact("item" + std::to_string(i) + ".bin", size, 100 + i);
    serve_origin(a);
    if (i < 20) {
      services.get(mirror_path(a.name), Answer::status_only(404));
    } else if (i < 25) {
      services.get(mirror_path(a.name), Answer::ok(test::random_bytes(size, 900 + i)));
    } else {
      serve_mirror(a);
    }
    total_bytes += size;
    items.push_back(item(a));
    artifacts.push_back(std::move(a));
  }

  RecordingSink sink;
  auto started = std::chrono::steady_clock::now();
  auto tally = download_set(sink, items, context(), store());
  auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
  EXPECT_EQ(tally.fetched, 40u);
  EXPECT_EQ(tally.cached, 0u);
  EXPECT_EQ(tally.bytes, total_bytes);
  for (int i = 0; i < 40; ++i) {
    const auto &a = artifacts[i];
    SCOPED_TRACE(a.name);
    auto path = stored_path(a.name);
    EXPECT_EQ(core::file_digest_hex(path, core::DigestKind::sha1), a.sha1());
    EXPECT_EQ(verified_sha1(a.name), a.sha1());
    auto row = download_row(items[i].url);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "done");
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->last_error, std::nullopt);
    EXPECT_EQ(row->rel_path, path.string());
    EXPECT_EQ(row->sha1, a.sha1());
    EXPECT_EQ(row->size, static_cast<std::int64_t>(a.bytes.size()));
    auto from_origin = services.requests_to(origin_path(a.name));
    ASSERT_EQ(from_origin.size(), i < 25 ? 1u : 0u);
    if (i < 25) {
      EXPECT_EQ(from_origin[0].header("Range"), std::nullopt); // a failed candidate starts over
    }
  }
  EXPECT_LE(services.max_in_flight(), 16u);
  EXPECT_GE(services.max_in_flight(), 2u);

  auto reports = sink.reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_LT(reports.front().progress.done, 40u); // the first report does not wait for the end
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].progress.done, reports[i - 1].progress.done);
    EXPECT_GE(reports[i].progress.bytes, reports[i - 1].progress.bytes);
  }
  const auto &last = reports.back().progress;
  EXPECT_EQ(last.done, 40u);
  EXPECT_EQ(last.total, 40u);
  EXPECT_EQ(last.total_bytes, total_bytes);
  // The five bad mirror copies were received whole before the origin's, yet
  // each item counts at most its size: the bar ends exactly at its total.
  EXPECT_EQ(last.bytes, total_bytes);
  EXPECT_EQ(last.failed, 0u);
  EXPECT_EQ(to_string(last.phase), "download");
  // Timed reports: one at once, one per 150 ms tick, one at the end.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(elapsed / 150ms) + 2);

  auto requests = services.request_count();
  RecordingSink again;
  auto cached = download_set(again, items, context(), store());
  EXPECT_EQ(cached.cached, 40u);
  EXPECT_EQ(cached.fetched, 0u);
  EXPECT_EQ(cached.bytes, 0u);
  EXPECT_TRUE(cached.failures.empty());
  EXPECT_EQ(services.request_count(), requests);
  ASSERT_FALSE(again.reports().empty());
  EXPECT_EQ(again.reports().back().progress.done, 40u);
  // A cached item leaves its row as its download left it.
  EXPECT_EQ(download_row(items[0].url)->state, "done");
  EXPECT_EQ(download_row(items[0].url)->attempts, 1);
}

// A set into a store that has none of its folders yet: the plan answers
// for every file below a missing folder, and each download still leaves only
// its verified, read-only file, with no partial or lock file beside it. A
// partial file in a folder that is there is still continued.
TEST_F(DownloadSet, ASetIntoMissingFoldersLeavesOnlyVerifiedFilesAndResumesPartials) {
  std::vector<Artifact> artifacts;
  std::vector<DownloadItem> items;
  for (const char *name : {"a/one.bin", "a/two.bin", "b/c/three.bin", "four.bin"}) {
    artifacts.push_back(artifact(name, 70'000, 500 + artifacts.size()));
  }
  // Its folder is there, with the first half of its bytes beside the target.
  artifacts.push_back(artifact("half/five.bin", 80'000, 510));
  const auto &half = artifacts.back();
  const auto partial = partial_path_for(stored_path(half.name));
  test::write_file(partial, half.bytes.substr(0, 30'000));
  for (const auto &a : artifacts) {
    serve_mirror(a);
    items.push_back(item(a));
  }

  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
  EXPECT_EQ(tally.fetched, artifacts.size());
  for (const auto &a : artifacts) {
    SCOPED_TRACE(a.name);
    const auto path = stored_path(a.name);
    EXPECT_EQ(test::read_file(path), a.bytes);
    EXPECT_EQ(verified_sha1(a.name), a.sha1());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, committed_mode);
    const auto asked = services.requests_to(mirror_path(a.name));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Range"),
              &a == &half ? std::optional<std::string>("bytes=30000-") : std::nullopt);
  }
  // No partial or lock file of a target: only the store's one lock file.
  const fs::path store_lock = TargetLock::place_of(context().store_dir, stored_path("x")).file;
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(context().store_dir)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() == '.' &&
        entry.path() != store_lock) {
      left.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The files of a set share the connections of its workers: a hundred files
// take no more connections than the transfers in flight.
TEST_F(DownloadSet, AHundredFilesReuseTheirWorkersConnections) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 100; ++i) {
    auto a = artifact("reused/" + std::to_string(i) + ".bin", 2'000 + i, 700 + i);
    serve_mirror(a);
    items.push_back(item(a));
  }
  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
  EXPECT_EQ(tally.fetched, 100u);
  std::set<int> connections;
  for (const auto &request : services.requests()) {
    connections.insert(request.remote_port);
  }
  EXPECT_EQ(services.request_count(), 100u);
  EXPECT_LE(connections.size(), 16u);
}

TEST_F(DownloadSet, StoredFilesWhoseRowsAreGoneAreReHashedNotFetched) {
  std::vector<Artifact> artifacts;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 6; ++i) {
    artifacts.push_back(artifact("kept" + std::to_string(i), 40'000, 300 + i));
    serve_origin(artifacts.back());
    services.get(mirror_path(artifacts.back().name), Answer::status_only(404));
    items.push_back(item(artifacts.back()));
  }
  RecordingSink first;
  ASSERT_EQ(download_set(first, items, context(), store()).fetched, 6u);
  with_db([](store::Connection &db) { db.exec("DELETE FROM verified"); });
  // One stored copy no longer holds its bytes (same size, other content).
  auto spoiled = stored_path(artifacts[2].name);
  ::chmod(spoiled.c_str(), 0644);
  std::ofstream(spoiled, std::ios::binary | std::ios::trunc) << test::random_bytes(40'000, 999);

  auto requests = services.request_count();
  RecordingSink again;
  auto tally = download_set(again, items, context(), store());
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.cached, 5u);
  EXPECT_EQ(tally.fetched, 1u);
  EXPECT_EQ(services.request_count(), requests + 2); // the mirror's 404, then the origin
  for (const auto &a : artifacts) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(core::file_digest_hex(stored_path(a.name), core::DigestKind::sha1), a.sha1());
    EXPECT_EQ(verified_sha1(a.name), a.sha1()); // every row is back
    EXPECT_EQ(download_row(origin_url(a.name))->state, "done");
  }
  // The rows written by the re-hash confirm the copies: no request, no change.
  RecordingSink third;
  EXPECT_EQ(download_set(third, items, context(), store()).cached, 6u);
  EXPECT_EQ(services.request_count(), requests + 2);
}

// A source that answers 429 or 503 with Retry-After is asked once more after
// the wait it names (at most the cap); anything else moves on at once.
TEST_F(DownloadSet, AThrottlingSourceIsAskedAgainAfterItsRetryAfter) {
  struct Case {
    const char *name;
    long status;
    std::optional<std::string> retry_after;
    std::size_t refusals; // answers of the mirror before it serves the file
    std::size_t mirror_requests;
    std::size_t origin_requests;
  };
  const Case cases[] = {
      {"seconds", 503, "0", 1, 2, 0},
      {"a date already past", 429, "Wed, 21 Oct 2015 07:28:00 GMT", 1, 2, 0},
      {"an hour, capped", 503, "3600", 1, 2, 0},
      {"refused again", 503, "0", 2, 2, 1},
      {"no field", 503, std::nullopt, 1, 1, 1},
      {"not a throttling status", 500, "0", 1, 1, 1},
  };
  // The cap is what keeps the hour's case short.
  cap_retry_after();
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // A process remembers what a source asked for: each case is a launcher
    // of its own.
    auto throttled = store::open_store(data_root() / ("throttled" + std::to_string(n)),
                                       core::setting_list("mirror_bases"));
    auto a = artifact("throttled" + std::to_string(n), 20'000, 700 + n);
    Answer refusal = Answer::status_only(static_cast<int>(c.status));
    if (c.retry_after) {
      refusal.headers.emplace_back("Retry-After", *c.retry_after);
    }
    services.route({"GET", mirror_path(a.name), test::PathMatch::exact, refusal, {}, c.refusals});
    serve_mirror(a);
    serve_origin(a);
    RecordingSink sink;
    auto tally = download_set(sink, {item(a)}, throttled->fetch, *throttled);
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
    EXPECT_EQ(tally.fetched, 1u);
    EXPECT_EQ(services.requests_to(mirror_path(a.name)).size(), c.mirror_requests);
    EXPECT_EQ(services.requests_to(origin_path(a.name)).size(), c.origin_requests);
    EXPECT_EQ(sink.reports().back().progress.waiting_seconds, 0u);
  }
}

TEST_F(DownloadSet, TheSetShowsASourcesWaitAndACancelEndsIt) {
  auto a = artifact("paused", 20'000, 17);
  Answer refusal = Answer::status_only(429);
  refusal.headers.emplace_back("Retry-After", "25");
  services.get(mirror_path(a.name), refusal);
  serve_origin(a);
  core::CancelToken cancel;
  RecordingSink sink;
  auto set = std::async(std::launch::async,
                        [&] { return download_set(sink, {item(a)}, context(), store(), &cancel); });
  auto waiting = sink.wait_for([](const auto &p) { return p.waiting_seconds > 0; });
  ASSERT_TRUE(waiting);
  EXPECT_LE(waiting->waiting_seconds, 25u);
  EXPECT_EQ(json::to_json(progress_event(*waiting, std::nullopt))["waiting_seconds"],
            waiting->waiting_seconds);
  cancel.cancel();
  EXPECT_THROW(set.get(), Cancelled);
  EXPECT_EQ(services.requests_to(origin_path(a.name)).size(), 0u); // it never moved on
}

TEST_F(DownloadSet, AFileWhoseRowCannotBeWrittenCountsAsFailedAlone) {
  with_db([](store::Connection &db) {
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON verified WHEN NEW.rel_path LIKE '%bad%' "
            "BEGIN SELECT RAISE(ABORT, 'no room for this row'); END");
  });
  std::vector<DownloadItem> items;
  for (const char *name : {"good0", "bad", "good1", "good2"}) {
    auto a = artifact(name, 30'000, name[0] + name[3]);
    serve_mirror(a);
    items.push_back(item(a));
  }
  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  EXPECT_EQ(tally.fetched, 3u);
  using Failures = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tally.failures, (Failures{{items[1].url, "no room for this row"}}));
  EXPECT_EQ(sink.reports().back().progress.failed, 1u);
  for (const char *name : {"good0", "good1", "good2"}) {
    EXPECT_TRUE(verified_sha1(name)) << name;
  }
  EXPECT_EQ(download_row(items[0].url)->state, "done");
  EXPECT_EQ(download_row(items[1].url)->state, "pending");
}

TEST_F(DownloadSet, NotEnoughSpaceForWhatIsMissingStopsBeforeTheFirstDownload) {
  configure(Json{{"free_space_bytes", 50 * 1024 * 1024}});
  std::vector<DownloadItem> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(item(artifact("n" + std::to_string(i), std::size_t{100} * (i + 1), i)));
  }
  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].first, "disk");
  EXPECT_EQ(tally.failures[0].second, "DISK_FULL:67109464:52428800");
  EXPECT_EQ(tally.fetched + tally.cached + tally.bytes, 0u);
  auto reports = sink.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::to_json(progress_event(reports[0].progress, std::nullopt)).dump(),
            R"({"phase":"download","done":0,"total":3,"bytes":0,"total_bytes":600,"failed":3,)"
            R"("current":""})");
  EXPECT_EQ(services.request_count(), 0u);
  EXPECT_EQ(download_row(items[2].url)->state, "pending");
}

TEST_F(DownloadSet, AFullDiskListsOneFailureAndAbortsTheRest) {
  context().concurrency = 1;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 5; ++i) {
    auto a = artifact("f" + std::to_string(i), 4000, i);
    serve_mirror(a);
    items.push_back(item(a));
  }
  // The first item's partial file is the device that is always full.
  auto folder = stored_path("f0").parent_path();
  fs::create_directories(folder);
  fs::create_symlink("/dev/full", folder / ".f0.part");

  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].first, "disk");
  EXPECT_TRUE(tally.failures[0].second.starts_with("DISK_FULL:4000:")) << tally.failures[0].second;
  EXPECT_EQ(tally.fetched, 0u);
  const auto last = sink.reports().back().progress;
  EXPECT_EQ(last.done, 5u);
  EXPECT_EQ(last.failed, 5u);
  EXPECT_EQ(download_row(items[0].url)->last_error, tally.failures[0].second);
  EXPECT_EQ(download_row(items[1].url)->state, "pending");
  EXPECT_EQ(services.request_count(), 1u);
}

TEST_F(DownloadSet, EmptyListsDuplicatesAndOneAtATime) {
  RecordingSink empty;
  auto none = download_set(empty, {}, context(), store());
  EXPECT_TRUE(none.failures.empty());
  ASSERT_EQ(empty.reports().size(), 1u);
  EXPECT_EQ(empty.reports()[0].progress.total, 0u);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads"), 0);

  auto a = artifact("dup.bin", 1000, 3);
  serve_mirror(a);
  auto first = item(a);
  auto wrong = first;
  wrong.sha1 = std::string(40, 'f');
  RecordingSink dup;
  auto once = download_set(dup, {first, wrong, wrong}, context(), store());
  EXPECT_EQ(once.fetched, 1u);
  EXPECT_TRUE(once.failures.empty());
  EXPECT_EQ(dup.reports().back().progress.total, 1u);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads"), 1);

  context().concurrency = 0;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 4; ++i) {
    auto b = artifact("one" + std::to_string(i), 200'000, 40 + i);
    Answer slow = Answer::ok(b.bytes);
    slow.bytes_per_second = 2'000'000;
    services.get(mirror_path(b.name), slow);
    items.push_back(item(b));
  }
  RecordingSink serial;
  EXPECT_EQ(download_set(serial, items, context(), store()).fetched, 4u);
  EXPECT_EQ(services.max_in_flight(), 1u);
}

TEST_F(DownloadSet, ACancelStopsTheSetAndKeepsItsPartialFiles) {
  auto a = artifact("held.bin", 50'000, 8);
  Answer stall = Answer::ok(a.bytes);
  stall.stall_after = 1000;
  services.get(mirror_path(a.name), stall);
  core::CancelToken token;
  RecordingSink sink;
  auto part = stored_path(a.name).parent_path() / ".held.bin.part";
  auto running = std::async(std::launch::async, [&] {
    return commands::unless_cancelled(token, [&](const core::CancelToken &own) {
      return download_set(sink, {item(a)}, context(), store(), &own);
    });
  });
  // The partial file is made when the first bytes of the body arrive, which
  // can be well after the fake has seen the request: a cancel must come once
  // there is a partial file to keep, the first 1,000 bytes in it.
  std::error_code ec;
  ASSERT_TRUE(test::wait_for_folder_change(
      part.parent_path(), [&] { return fs::file_size(part, ec) == 1000; }, 30s))
      << "still waiting for the first 1,000 bytes in " << part << ": " << fs::file_size(part, ec);
  token.cancel();
  ASSERT_TRUE(test::ready_within(running, 10s, "the cancelled set to end"));
  EXPECT_EQ(running.get(), std::nullopt);
  auto reports = sink.reports().size();
  EXPECT_EQ(test::read_file(part), a.bytes.substr(0, 1000));
  EXPECT_EQ(download_row(item(a).url)->state, "pending");
  EXPECT_EQ(sink.reports().size(), reports); // nothing after the cancel
  services.release_stalls();
}

TEST(DownloadOutcomes, OnlyTheFirstDiskFailureIsListed) {
  DownloadTally tally;
  DownloadProgress progress;
  auto error = [](auto failure) {
    return DownloadResult(std::make_exception_ptr(std::move(failure)));
  };
  record_download_outcome(tally, progress, "a", error(DiskFull(1, 2)));
  record_download_outcome(tally, progress, "b", error(DiskFull(3, 4)));
  for (int i = 0; i < 5; ++i) {
    record_download_outcome(tally, progress, "c", error(DiskFullAborted()));
  }
  record_download_outcome(tally, progress, "d", error(Error("all sources failed for d: x")));
  // The type decides, not the text.
  record_download_outcome(tally, progress, "g", error(Error("DISK_FULL:5:6")));
  record_download_outcome(tally, progress, "h", error(Error("__DISK_FULL_ABORTED__")));
  record_download_outcome(tally, progress, "e", DownloadOutcome::cached());
  record_download_outcome(tally, progress, "f", DownloadOutcome::fetched("u", 12));
  EXPECT_EQ(progress.done, 12u);
  EXPECT_EQ(progress.failed, 10u);
  EXPECT_EQ(progress.current, "f");
  using Failures = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tally.failures, (Failures{{"disk", "DISK_FULL:1:2"},
                                      {"d", "all sources failed for d: x"},
                                      {"g", "DISK_FULL:5:6"},
                                      {"h", "__DISK_FULL_ABORTED__"}}));
  EXPECT_EQ(tally.cached, 1u);
  EXPECT_EQ(tally.fetched, 1u);
  EXPECT_EQ(tally.bytes, 12u);
}

// Two transfers once appended to one partial file: the committed file holds
// the item's bytes and more, and its `verified` row records it as it is.
TEST_F(DownloadSet, AStoredCopyOfAnotherSizeIsFetchedAgainWhateverItsRow) {
  for (bool in_set : {false, true}) {
    SCOPED_TRACE(in_set ? "in a set" : "alone");
    auto a = artifact(in_set ? "grown-in-set" : "grown-alone", 30'000, in_set ? 41 : 42);
    serve_mirror(a);
    const auto path = stored_path(a.name);
    test::write_file(path, a.bytes + a.bytes.substr(0, 5'000));
    const auto stamp = file_stamp(path);
    with_db([&](store::Connection &db) {
      upsert_verified(db, "libraries/origin/" + a.name, a.sha1(), stamp.size, stamp.mtime_ns);
    });
    if (in_set) {
      RecordingSink sink;
      auto tally = download_set(sink, {item(a)}, context(), store());
      EXPECT_TRUE(tally.failures.empty());
      EXPECT_EQ(tally.fetched, 1u);
    } else {
      EXPECT_EQ(download_artifact(context(), store(), item(a)).kind,
                DownloadOutcome::Kind::fetched);
    }
    EXPECT_EQ(test::read_file(path), a.bytes);
    EXPECT_EQ(services.requests_to(mirror_path(a.name)).size(), 1u);
  }
}

// Another launcher's transfer of the same file ends while this one's request
// is out: it left the file and no partial file to wait on, so the answer is
// dropped at its head (its body, held back after a few bytes, is never
// waited for) and the other's file is taken as it stands.
TEST_F(DownloadSet, AFileAnotherLauncherStoresDuringTheRequestIsTakenFromTheStore) {
  for (bool in_set : {false, true}) {
    SCOPED_TRACE(in_set ? "in a set" : "alone");
    auto a = artifact(in_set ? "raced-in-set" : "raced-alone", 30'000, in_set ? 43 : 44);
    const auto path = stored_path(a.name);
    std::atomic<ino_t> placed{0};
    services.on("GET", mirror_path(a.name), [&](const test::RecordedRequest &) {
      test::write_file(path, a.bytes);
      struct stat written {};
      if (::stat(path.c_str(), &written) == 0) {
        placed = written.st_ino;
      }
      Answer answer = Answer::ok(a.bytes);
      answer.stall_after = 1000;
      answer.stall_for = 10min;
      return answer;
    });
    auto running = std::async(std::launch::async, [&] {
      if (in_set) {
        RecordingSink sink;
        auto tally = download_set(sink, {item(a)}, context(), store());
        EXPECT_TRUE(tally.failures.empty());
        EXPECT_EQ(tally.fetched, 0u);
        return tally.cached == 1 ? DownloadOutcome::Kind::cached : DownloadOutcome::Kind::fetched;
      }
      return download_artifact(context(), store(), item(a)).kind;
    });
    const auto ended =
        test::ready_within(running, 20s, "the download to drop the answer at its head");
    if (!ended) {
      services.release_stalls(); // so the download can end before the case does
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(running.get(), DownloadOutcome::Kind::cached);
    // Still the other's file, not one written again from this answer.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(placed.load(), 0u);
    EXPECT_EQ(after.st_ino, placed.load());
    EXPECT_EQ(test::read_file(path), a.bytes);
    EXPECT_EQ(services.requests_to(mirror_path(a.name)).size(), 1u);
  }
}

// The first refusal with Retry-After pauses the source for the whole set; a
// refusal after the pause moves the set off it, so later files never ask it.
TEST_F(DownloadSet, ARetryAfterPausesItsSourceOnceForTheWholeSet) {
  struct Case {
    const char *name;
    std::optional<std::size_t> refusals; // none: every answer refuses
    std::size_t mirror_requests;
    std::size_t origin_requests;
  };
  const Case cases[] = {
      {"refused again after the pause", std::nullopt, 2, 5},
      {"served after the pause", 1, 6, 0},
  };
  cap_retry_after();
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    auto throttled = store::open_store(data_root() / ("paused" + std::to_string(n)),
                                       core::setting_list("mirror_bases"));
    throttled->fetch.concurrency = 1; // one file after another: no two ask at once
    const std::string prefix = "set" + std::to_string(n) + "-";
    Answer refusal = Answer::status_only(429);
    refusal.headers.emplace_back("Retry-After", "3");
    services.route({"GET", mirror_path(prefix), test::PathMatch::prefix, refusal, {}, c.refusals});
    std::vector<DownloadItem> items;
    for (int i = 0; i < 5; ++i) {
      auto a = artifact(prefix + std::to_string(i), 10'000, 800 + 10 * n + i);
      serve_mirror(a);
      serve_origin(a);
      items.push_back(item(a));
    }
    RecordingSink sink;
    auto tally = download_set(sink, items, throttled->fetch, *throttled);
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.front().second;
    EXPECT_EQ(tally.fetched, 5u);
    std::size_t mirror = 0;
    std::size_t origin = 0;
    for (const auto &request : services.requests()) {
      mirror += request.path.starts_with(mirror_path(prefix)) ? 1 : 0;
      origin += request.path.starts_with(origin_path(prefix)) ? 1 : 0;
    }
    EXPECT_EQ(mirror, c.mirror_requests);
    EXPECT_EQ(origin, c.origin_requests);
  }
}

// An item without a declared size takes no more than the context's cap; a
// body past it stops there and leaves no file, whole or partial.
TEST_F(ArtifactDownload, ABodyWithoutADeclaredSizeEndsAtItsCap) {
  struct Case {
    const char *name;
    std::size_t body;
    bool fetched;
  };
  const Case cases[] = {{"exactly the cap", 40'000, true}, {"past the cap", 40'001, false}};
  context().sizeless_body_limit = 40'000;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    auto a = artifact("sizeless" + std::to_string(n), c.body, 60 + n);
    serve_mirror(a);
    serve_origin(a);
    const std::string error =
        failure([&] { download_artifact(context(), store(), item(a, true, false)); });
    if (c.fetched) {
      EXPECT_EQ(error, "no error");
      EXPECT_EQ(test::read_file(stored_path(a.name)), a.bytes);
      continue;
    }
    EXPECT_NE(error.find("the limit for a file without a declared size"), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(stored_path(a.name)));
    EXPECT_FALSE(fs::exists(partial_path_for(stored_path(a.name))));
    EXPECT_EQ(download_row(item(a).url)->state, "failed");
  }
}

// A set resumed after a cancel: files already stored and bytes already in a
// partial file count as received, so a finished set ends at its total.
TEST_F(DownloadSet, WhatTheStoreAlreadyHeldCountsAndAFinishedSetEndsAtItsTotal) {
  std::vector<Artifact> artifacts;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 4; ++i) {
    artifacts.push_back(artifact("resumed" + std::to_string(i), 50'000, 200 + i));
    serve_mirror(artifacts.back());
    items.push_back(item(artifacts.back()));
  }
  RecordingSink first;
  ASSERT_EQ(download_set(first, {items[0], items[1]}, context(), store()).fetched, 2u);
  // One stored copy lost its row (it is hashed again); one file was half
  // received when the install was cancelled.
  with_db(
      [&](store::Connection &db) { forget_verified(db, "libraries/origin/" + artifacts[1].name); });
  test::write_file(partial_path_for(stored_path(artifacts[2].name)),
                   artifacts[2].bytes.substr(0, 20'000));

  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.cached, 2u);
  EXPECT_EQ(tally.fetched, 2u);
  // By value: reports() returns a copy of the list, which ends with this statement.
  const auto last = sink.reports().back().progress;
  EXPECT_EQ(last.total_bytes, 200'000u);
  EXPECT_EQ(last.bytes, last.total_bytes);
  EXPECT_EQ(services.requests_to(mirror_path(artifacts[2].name)).back().header("Range"),
            "bytes=20000-");
}

// Every source refuses: nothing is written to the store folder for it, not
// even a folder, and every item's row says why.
TEST_F(DownloadSet, RefusedItemsLeaveNoFileBehind) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 20; ++i) {
    auto a = artifact("refused/f" + std::to_string(i), 1'000, 400 + i);
    services.get(mirror_path(a.name), Answer::text("not here", 404));
    services.get(origin_path(a.name), Answer::text("gone", 410));
    items.push_back(item(a));
  }
  RecordingSink sink;
  auto tally = download_set(sink, items, context(), store());
  EXPECT_EQ(tally.failures.size(), 20u);
  EXPECT_FALSE(fs::exists(stored_path("refused")));
  for (const auto &i : items) {
    auto row = download_row(i.url);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, "failed");
    EXPECT_NE(row->last_error->find("HTTP 410 Gone"), std::string::npos) << *row->last_error;
  }
}

// What an install of an earlier launcher that was killed leaves: stored
// files with their lock files beside them and their rows "pending". The next
// set removes the lock files no transfer holds (one is held by a live
// transfer of another process) and the unfinished rows of the files it
// finds stored, without a request.
TEST_F(DownloadSet, TheNextSetRemovesStaleLockFilesAndUnfinishedRows) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 4; ++i) {
    auto a = artifact("s" + std::to_string(i), 3000, 40 + i);
    serve_mirror(a);
    items.push_back(item(a));
  }
  RecordingSink first;
  ASSERT_TRUE(download_set(first, items, context(), store()).failures.empty());
  const std::size_t requests = services.request_count();
  for (const auto &wanted : items) {
    with_db([&](store::Connection &db) {
      store::Statement pending(db, "UPDATE downloads SET state = 'pending' WHERE url = ?1");
      pending.bind(1, wanted.url).run();
    });
  }
  auto lock_of = [&](int i) {
    return TargetLock::old_lock_file(stored_path("s" + std::to_string(i)));
  };
  test::write_file(lock_of(0), "");
  test::write_file(lock_of(1), "");
  const pid_t holder = test::hold_lock_in_another_process(lock_of(2));
  ASSERT_GT(holder, 0);

  RecordingSink second;
  const DownloadTally tally = download_set(second, items, context(), store());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.cached, items.size());
  EXPECT_EQ(services.request_count(), requests);
  EXPECT_FALSE(fs::exists(lock_of(0)));
  EXPECT_FALSE(fs::exists(lock_of(1)));
  EXPECT_TRUE(fs::exists(lock_of(2)));
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads WHERE state = 'pending'"), 0);
}

// A set that was killed after some of its files were renamed into place and
// before their rows were written, and (from the race of two launchers) with
// a partial file left beside stored files. The next set ends every "pending"
// row of a file it finds stored, re-hashed or confirmed, and removes the
// partial files beside them that no transfer holds.
TEST_F(DownloadSet, TheNextSetForgetsPendingRowsAndPartialsOfStoredFiles) {
  std::vector<DownloadItem> items;
  std::vector<Artifact> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(artifact("k" + std::to_string(i), 3000, 80 + i));
    serve_mirror(files.back());
    items.push_back(item(files.back()));
  }
  RecordingSink first;
  ASSERT_TRUE(download_set(first, items, context(), store()).failures.empty());
  const std::size_t requests = services.request_count();
  with_db([&](store::Connection &db) {
    db.exec("UPDATE downloads SET state = 'pending'");
    // k2 and k3 were renamed into place, their rows not yet written.
    store::Statement forget(db, "DELETE FROM verified WHERE rel_path IN (?1, ?2)");
    forget.bind(1, "libraries/origin/k2").bind(2, "libraries/origin/k3").run();
  });
  auto part_of = [&](int i) { return partial_path_for(stored_path(files[i].name)); };
  for (int i : {0, 1, 2}) {
    test::write_file(part_of(i), files[i].bytes.substr(0, 1000));
  }
  // k1's target is held by a live transfer of another process.
  const auto place = TargetLock::place_of(context().store_dir, stored_path(files[1].name));
  const pid_t holder = test::hold_lock_in_another_process(place.file, place.offset, 1);
  ASSERT_GT(holder, 0);

  RecordingSink second;
  const DownloadTally tally = download_set(second, items, context(), store());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.cached, items.size());
  EXPECT_EQ(services.request_count(), requests);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads WHERE state = 'pending'"), 0);
  EXPECT_FALSE(fs::exists(part_of(0)));
  EXPECT_TRUE(fs::exists(part_of(1)));
  EXPECT_FALSE(fs::exists(part_of(2)));
  for (const auto &file : files) {
    EXPECT_EQ(test::read_file(stored_path(file.name)), file.bytes) << file.name;
    EXPECT_EQ(verified_sha1(file.name), file.sha1()) << file.name;
  }
}

// A set of a version's size is confirmed, once a plan found it all stored,
// by a record of each file's stamp; whatever happened to a file or to the
// set since must still be found.
class PlanRecords;

struct RecordCase {
  const char *name;
  std::function<void(PlanRecords &)> change; // between the recorded plan and the next set
  std::uint64_t fetched;                     // by the next set (the rest is cached)
  bool rows_rewritten;                       // the next set wrote `verified` rows again
};
void PrintTo(const RecordCase &c, std::ostream *out) { *out << c.name; }

class PlanRecords : public ArtifactDownload, public ::testing::WithParamInterface<RecordCase> {
public:
  using ArtifactDownload::item;
  using ArtifactDownload::serve_mirror;
  static constexpr int count = 40;
  std::vector<Artifact> artifacts;
  std::vector<DownloadItem> items;

  void add_served(Artifact a) {
    serve_mirror(a);
    items.push_back(item(a));
    artifacts.push_back(std::move(a));
  }
  fs::path path_of(int i) { return stored_path(artifacts[i].name); }
  // Other bytes in a stored copy, its time moved on (a write comes later).
  void rewrite(int i, const std::string &bytes) {
    const auto path = path_of(i);
    ::chmod(path.c_str(), 0644);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    move_time_on(i);
  }
  void move_time_on(int i) {
    struct stat st {};
    ASSERT_EQ(::stat(path_of(i).c_str(), &st), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_of(i).c_str(), times, 0), 0);
  }
  std::int64_t checked_rows() { return count_rows("SELECT COUNT(*) FROM verified"); }
  std::int64_t records() { return count_rows("SELECT COUNT(*) FROM verified_plans"); }
  void exec(const char *sql) {
    with_db([&](store::Connection &db) { db.exec(sql); });
  }
};

TEST_P(PlanRecords, AChangeSinceTheRecordedPlanIsFound) {
  const RecordCase &c = GetParam();
  for (int i = 0; i < count; ++i) {
    add_served(artifact("plan/" + std::to_string(i) + ".bin", 500 + i, 2000 + i));
  }
  RecordingSink fetching;
  ASSERT_EQ(download_set(fetching, items, context(), store()).fetched, std::uint64_t{count});
  // A set that fetched keeps no record; the plan that finds it all stored does.
  EXPECT_EQ(records(), 0);
  RecordingSink planned;
  ASSERT_EQ(download_set(planned, items, context(), store()).cached, std::uint64_t{count});
  ASSERT_EQ(records(), 1);
  const auto requests = services.request_count();
  // Marks every row, so a set that writes one again shows it.
  exec("UPDATE verified SET checked_at = 0");

  c.change(*this);
  RecordingSink next;
  const DownloadTally tally = download_set(next, items, context(), store());
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(tally.fetched, c.fetched);
  EXPECT_EQ(tally.cached, items.size() - c.fetched);
  EXPECT_EQ(services.request_count(), requests + c.fetched);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM verified WHERE checked_at != 0") > 0,
            c.rows_rewritten);
  ASSERT_FALSE(next.reports().empty());
  EXPECT_EQ(next.reports().back().progress.done, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(artifacts[i].name);
    EXPECT_EQ(core::file_digest_hex(path_of(static_cast<int>(i)), core::DigestKind::sha1),
              artifacts[i].sha1());
    EXPECT_FALSE(fs::exists(TargetLock::old_lock_file(path_of(static_cast<int>(i)))));
  }
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM downloads WHERE state = 'pending'"), 0);
  // Whatever the next set found, the one after it trusts the store again.
  RecordingSink after;
  EXPECT_EQ(download_set(after, items, context(), store()).cached, items.size());
  EXPECT_EQ(services.request_count(), requests + c.fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PlanRecords,
    ::testing::Values(
        RecordCase{"nothing", [](PlanRecords &) {}, 0, false},
        RecordCase{"file_removed", [](PlanRecords &t) { fs::remove(t.path_of(7)); }, 1, true},
        RecordCase{"file_resized", [](PlanRecords &t) { t.rewrite(8, t.artifacts[8].bytes + "x"); },
                   1, true},
        // Same bytes, another time: read and hashed again, not fetched.
        RecordCase{"file_touched", [](PlanRecords &t) { t.move_time_on(9); }, 0, true},
        RecordCase{"file_damaged_in_place",
                   [](PlanRecords &t) {
                     t.rewrite(10, test::random_bytes(t.artifacts[10].bytes.size(), 77));
                   },
                   1, true},
        // The version now names another file in one place: another set.
        RecordCase{"version_record_changed",
                   [](PlanRecords &t) {
                     t.artifacts[11] = artifact("plan/11-new.bin", 800, 3011);
                     t.serve_mirror(t.artifacts[11]);
                     t.items[11] = t.item(t.artifacts[11]);
                   },
                   1, true},
        // Rows forgotten (by this launcher or another): every copy is read again.
        RecordCase{"rows_forgotten", [](PlanRecords &t) { t.exec("DELETE FROM verified"); }, 0,
                   true},
        // A row that now says otherwise forgets the records too.
        RecordCase{"row_changed",
                   [](PlanRecords &t) { t.exec("UPDATE verified SET mtime_ns = mtime_ns + 1"); }, 0,
                   true},
        RecordCase{"record_damaged",
                   [](PlanRecords &t) { t.exec("UPDATE verified_plans SET stamps = x'00'"); }, 0,
                   false},
        // A set was killed meanwhile: the whole plan looks for its lock files.
        RecordCase{"set_killed",
                   [](PlanRecords &t) {
                     t.exec("UPDATE downloads SET state = 'pending'");
                     test::write_file(TargetLock::old_lock_file(t.path_of(3)), "");
                   },
                   0, false}),
    [](const auto &info) { return std::string(info.param.name); });

class PlanRecordUse : public PlanRecords {};

// The record alone answers for an unchanged set: rows gone behind the
// triggers' back are not looked for (nor written again).
TEST_F(PlanRecordUse, AnUnchangedSetIsConfirmedByItsRecordAlone) {
  for (int i = 0; i < count; ++i) {
    add_served(artifact("alone/" + std::to_string(i) + ".bin", 300 + i, 5000 + i));
  }
  RecordingSink fetching;
  ASSERT_EQ(download_set(fetching, items, context(), store()).fetched, std::uint64_t{count});
  RecordingSink planned;
  ASSERT_EQ(download_set(planned, items, context(), store()).cached, std::uint64_t{count});
  exec("DROP TRIGGER verified_plans_row_gone; DELETE FROM verified");
  RecordingSink next;
  EXPECT_EQ(download_set(next, items, context(), store()).cached, std::uint64_t{count});
  EXPECT_EQ(checked_rows(), 0);

  // A smaller set keeps no record.
  items.resize(detail::plan_record_items - 1);
  exec("DELETE FROM verified_plans");
  for (int round = 0; round < 2; ++round) {
    RecordingSink small;
    EXPECT_EQ(download_set(small, items, context(), store()).cached, items.size());
  }
  EXPECT_EQ(records(), 0);
}

// A large set's lookups take a larger page cache for themselves and give it
// back, also when the plan's rows cannot be written.
TEST_F(PlanRecordUse, ALargeSetGivesBackThePageCacheOfItsLookups) {
  for (int i = 0; i < 300; ++i) {
    add_served(artifact("cache/" + std::to_string(i) + ".bin", 20 + i % 5, 7000 + i));
  }
  exec("PRAGMA cache_size = -321");
  RecordingSink fetching;
  ASSERT_EQ(download_set(fetching, items, context(), store()).fetched, items.size());
  EXPECT_EQ(count_rows("PRAGMA cache_size"), -321);
  exec("ALTER TABLE downloads RENAME TO downloads_gone");
  RecordingSink unwritten;
  EXPECT_EQ(download_set(unwritten, items, context(), store()).cached, items.size());
  EXPECT_EQ(count_rows("PRAGMA cache_size"), -321);
}

// A finished transfer leaves no lock file, even while the set still holds
// its target to write the rows.
TEST_F(ArtifactDownload, AStoredFileHasNoLockFileBesideIt) {
  auto a = artifact("alone.bin", 5000, 60);
  serve_mirror(a);
  download_artifact(context(), store(), item(a));
  EXPECT_FALSE(fs::exists(TargetLock::old_lock_file(stored_path(a.name))));
  // Nor a hold: another process takes the target's byte at once.
  const auto place = TargetLock::place_of(context().store_dir, stored_path(a.name));
  const pid_t holder = test::hold_lock_in_another_process(place.file, place.offset, 1);
  ASSERT_GT(holder, 0);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST(InstallProgress, WireFormAndTheReporter) {
  DownloadProgress progress{"https://x/y", 3, 7, 18446744073709551615ull, 10, 1};
  EXPECT_EQ(json::to_json(progress_event(progress, "op-1")).dump(),
            R"({"operation_id":"op-1","phase":"download","done":3,"total":7,)"
            R"("bytes":18446744073709551615,"total_bytes":10,"failed":1,"current":"https://x/y"})");
  progress.phase = InstallPhase::processors;
  EXPECT_EQ(json::to_json(progress_event(progress, std::nullopt)).dump(),
            R"({"phase":"processors","done":3,"total":7,"bytes":18446744073709551615,)"
            R"("total_bytes":10,"failed":1,"current":"https://x/y"})");

  std::vector<std::pair<std::string, Json>> emitted;
  ProgressReporter reporter(
      [&](std::string_view event, const Json &payload) {
        emitted.emplace_back(event, payload);
        throw std::runtime_error("the window is gone"); // dropped
      },
      "op-2");
  EXPECT_NO_THROW(reporter.report_progress(progress));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "install:progress");
  EXPECT_EQ(emitted[0].second["operation_id"], "op-2");
}

} // namespace
} // namespace tolva::fetch::testing
