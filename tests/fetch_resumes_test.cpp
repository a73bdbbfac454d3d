// Resumes that are always right: a partial file as long as the item needs no
// request; a 416 that gives the bytes held as the file's length means they
// are the file; bytes without a digest are continued only under the
// validator of the answer they came from; a body that breaks off is asked
// for again from where it broke, and what the digest will check is kept for
// the next source.
#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"
#include "fetch_fixture.hpp"

#include <sys/xattr.h>

namespace tolva::fetch::testing {
namespace {

using test::Answer;
namespace fs = std::filesystem;

class Resumes : public FetchTest {
protected:
  const std::string bytes = test::random_bytes(20'000, 17);
  std::string name = "resumed.bin";
  fs::path part() { return partial_path_for(stored_path(name)); }
  DownloadItem item(bool with_sha1, bool with_size) const {
    DownloadItem out{services.url(origin_path(name))};
    if (with_sha1) {
      out.sha1 = core::sha1_hex(bytes);
    }
    if (with_size) {
      out.size = bytes.size();
    }
    return out;
  }
  Answer ranged(const std::string &body) const {
    Answer answer = Answer::ok(body);
    answer.ranges = true;
    return answer;
  }
  // A partial file left by a transfer of `held`, with the validator of its
  // answer when one is given.
  void leave_partial(const std::string &held, const std::optional<std::string> &validator) {
    test::write_file(part(), held);
    if (validator) {
      ASSERT_EQ(::setxattr(part().c_str(), detail::partial_validator_attribute, validator->data(),
                           validator->size(), 0),
                0);
    }
  }
  std::vector<std::optional<std::string>> ranges_to(const std::string &path) const {
    std::vector<std::optional<std::string>> out;
    for (const auto &request : services.requests_to(path)) {
      out.push_back(request.header("Range"));
    }
    return out;
  }
};

using Ranges = std::vector<std::optional<std::string>>;

struct WholeCase {
  const char *name;
  bool with_sha1;
  bool right_bytes;                     // the partial holds the file's own bytes
  std::optional<std::string> validator; // kept beside the partial
  std::size_t requests;                 // what the download asks for
};

class WholePartial : public Resumes, public ::testing::WithParamInterface<WholeCase> {};

// Killed after its last byte and before its commit: the file is committed (or
// discarded and fetched from byte 0) without a request for what is held.
TEST_P(WholePartial, APartialAsLongAsTheItemIsSettledBeforeAnyRequest) {
  const auto &c = GetParam();
  services.get(mirror_path(name), ranged(bytes));
  leave_partial(c.right_bytes ? bytes : test::random_bytes(bytes.size(), 99), c.validator);
  const auto outcome = download_artifact(context(), store(), item(c.with_sha1, true));
  EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(outcome.bytes, bytes.size());
  EXPECT_EQ(test::read_file(stored_path(name)), bytes);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(services.request_count(), c.requests);
  EXPECT_EQ(ranges_to(mirror_path(name)), Ranges(c.requests, std::nullopt));
  // The validator does not outlive the partial file.
  EXPECT_LT(::getxattr(stored_path(name).c_str(), detail::partial_validator_attribute, nullptr, 0),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Partials, WholePartial,
    ::testing::Values(WholeCase{"with_digest", true, true, std::nullopt, 0},
                      WholeCase{"with_digest_wrong_bytes", true, false, std::nullopt, 1},
                      WholeCase{"validator_without_digest", false, true, "\"v1\"", 0},
                      WholeCase{"no_validator_without_digest", false, false, std::nullopt, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a size nothing says the partial is whole until the source does:
// "bytes */N" with N the bytes held.
TEST_F(Resumes, A416GivingTheBytesHeldAsTheLengthCompletesTheFile) {
  services.get(mirror_path(name), ranged(bytes));
  services.get(origin_path(name), ranged(bytes));
  leave_partial(bytes, std::nullopt);
  const auto outcome = download_artifact(context(), store(), item(true, false));
  EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(outcome.source, services.url(mirror_path(name)));
  EXPECT_EQ(test::read_file(stored_path(name)), bytes);
  EXPECT_EQ(ranges_to(mirror_path(name)), Ranges{"bytes=20000-"});
  EXPECT_EQ(services.request_count(), 1u);
  EXPECT_FALSE(fs::exists(part()));
}

// The file changed at its source since the partial file was fetched (a
// library republished under one coordinate): the old head must never be
// joined to the new tail. The source honours If-Range as servers do.
TEST_F(Resumes, BytesWithoutADigestAreContinuedOnlyUnderTheirAnswersValidator) {
  const std::string old_head = test::random_bytes(5000, 18);
  for (const bool with_validator : {false, true}) {
    SCOPED_TRACE(with_validator ? "validator v1 kept" : "no validator");
    name = with_validator ? "kept.bin" : "bare.bin";
    services.on("GET", mirror_path(name), [this](const test::RecordedRequest &request) {
      Answer answer = Answer::ok(bytes);
      answer.headers = {{"ETag", "\"v2\""}};
      const auto range = request.header("Range");
      const auto if_range = request.header("If-Range");
      if (range && (!if_range || *if_range == "\"v2\"")) {
        const std::size_t from = std::stoul(range->substr(6));
        answer.status = 206;
        answer.body = bytes.substr(from);
        answer.headers.emplace_back(
            "Content-Range", fmt::format("bytes {}-{}/{}", from, bytes.size() - 1, bytes.size()));
      }
      return answer;
    });
    leave_partial(old_head, with_validator ? std::optional<std::string>("\"v1\"") : std::nullopt);
    const auto outcome = download_artifact(context(), store(), item(false, true));
    EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
    EXPECT_EQ(test::read_file(stored_path(name)), bytes);
    const auto seen = services.requests_to(mirror_path(name));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"),
              with_validator ? std::optional<std::string>("bytes=5000-") : std::nullopt);
    EXPECT_EQ(seen[0].header("If-Range"),
              with_validator ? std::optional<std::string>("\"v1\"") : std::nullopt);
  }
}

struct CutCase {
  const char *name;
  bool with_sha1;
  test::Headers headers;               // of every answer of the mirror
  std::size_t mirror_cuts;             // answers of the mirror cut after 5,000 bytes (then whole)
  Ranges mirror_ranges;                // the Range of each request to the mirror
  Ranges origin_ranges;                // and to the origin
  std::optional<std::string> if_range; // of the mirror's second request, if any
};

class CutBodies : public Resumes, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutBodies, ABodyThatBreaksOffIsAskedForFromWhereItBroke) {
  const auto &c = GetParam();
  Answer cut = ranged(bytes);
  cut.cut_after = 5000;
  cut.headers = c.headers;
  services.route({"GET", mirror_path(name), test::PathMatch::exact, cut, {}, c.mirror_cuts});
  Answer whole = ranged(bytes);
  whole.headers = c.headers;
  services.get(mirror_path(name), whole);
  services.get(origin_path(name), ranged(bytes));

  const auto outcome = download_artifact(context(), store(), item(c.with_sha1, true));
  EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(test::read_file(stored_path(name)), bytes);
  EXPECT_EQ(ranges_to(mirror_path(name)), c.mirror_ranges);
  EXPECT_EQ(ranges_to(origin_path(name)), c.origin_ranges);
  const auto seen = services.requests_to(mirror_path(name));
  if (seen.size() > 1) {
    EXPECT_EQ(seen[1].header("If-Range"), c.if_range);
  }
  EXPECT_FALSE(fs::exists(part()));
}

INSTANTIATE_TEST_SUITE_P(
    Links, CutBodies,
    ::testing::Values(CutCase{"twice_then_whole",
                              true,
                              {},
                              2,
                              {std::nullopt, "bytes=5000-", "bytes=10000-"},
                              {},
                              std::nullopt},
                      // Asked again twice, then the next source continues what is held.
                      CutCase{"always",
                              true,
                              {},
                              100,
                              {std::nullopt, "bytes=5000-", "bytes=10000-"},
                              {"bytes=15000-"},
                              std::nullopt},
                      CutCase{"without_digest_strong_etag",
                              false,
                              {{"ETag", "\"e1\""}},
                              1,
                              {std::nullopt, "bytes=5000-"},
                              {},
                              "\"e1\""},
                      CutCase{"without_digest_weak_etag_and_date",
                              false,
                              {{"ETag", "W/\"e1\""},
                               {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}},
                              1,
                              {std::nullopt, "bytes=5000-"},
                              {},
                              "Tue, 01 Dec 2026 10:00:00 GMT"},
                      // Nothing to resume by: the next source, from byte 0.
                      CutCase{"without_digest_or_validator",
                              false,
                              {},
                              1,
                              {std::nullopt},
                              {std::nullopt},
                              std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tolva::fetch::testing
