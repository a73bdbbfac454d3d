// Sources as caches and proxies really answer a plain GET: a 206 whose
// Content-Range covers the whole file is the file, any other 206 is the
// source's failure, and whatever the answer, no byte goes anywhere but the
// item's partial file, whatever descriptor 0 of the process is.
#include "fetch/download.hpp"
#include "fetch/target_lock.hpp"
#include "fetch/verified_store.hpp"
#include "fetch_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::fetch::testing {
namespace {

using test::Answer;
namespace fs = std::filesystem;

// A 206 with this Content-Range (none when empty) to every request, Range
// or not.
Answer ranged(const std::string &bytes, const std::string &content_range) {
  Answer answer = Answer::ok(bytes);
  answer.status = 206;
  if (!content_range.empty()) {
    answer.headers = {{"Content-Range", content_range}};
  }
  return answer;
}

struct RangedCase {
  const char *name;
  // The mirror's Content-Range for a file of `size` bytes.
  std::function<std::string(std::size_t size)> content_range;
  bool taken; // the mirror's answer is the file
};

// What descriptor 0 of the process is while the downloads run.
enum class Stdin { closed, read_only, read_write };

class RangedFixture : public FetchTest {
protected:
  const std::string bytes = test::random_bytes(30'000, 7);
  DownloadItem item() const {
    return {services.url("/origin/ranged.bin"), core::sha1_hex(bytes), bytes.size()};
  }
  int download_with_stdin(Stdin stdin_is);
};

class RangedAnswer : public RangedFixture, public ::testing::WithParamInterface<RangedCase> {};

TEST_P(RangedAnswer, APlainGetAnsweredWith206IsTheFileOnlyWhenItCoversTheWholeFile) {
  const auto &c = GetParam();
  services.get(mirror_path("ranged.bin"), ranged(bytes, c.content_range(bytes.size())));
  services.get(origin_path("ranged.bin"), Answer::ok(bytes));

  const auto outcome = download_artifact(context(), store(), item());
  EXPECT_EQ(outcome.kind, DownloadOutcome::Kind::fetched);
  EXPECT_EQ(outcome.source,
            c.taken ? services.url(mirror_path("ranged.bin")) : services.url("/origin/ranged.bin"));
  EXPECT_EQ(test::read_file(stored_path("ranged.bin")), bytes);
  EXPECT_FALSE(fs::exists(partial_path_for(stored_path("ranged.bin"))));
  EXPECT_EQ(services.request_count(), c.taken ? 1u : 2u);
  for (const auto &request : services.requests()) {
    EXPECT_EQ(request.header("Range"), std::nullopt) << request.target;
  }
}

// The same answer from every source: the download fails as the sources'
// damaged answers, which another try may mend, not as the launcher's fault.
TEST_P(RangedAnswer, APartOfTheFileFromEverySourceIsADamagedAnswer) {
  const auto &c = GetParam();
  if (c.taken) {
    GTEST_SKIP() << "the answer is the file";
  }
  services.get(mirror_path("ranged.bin"), ranged(bytes, c.content_range(bytes.size())));
  services.get(origin_path("ranged.bin"), ranged(bytes, c.content_range(bytes.size())));
  try {
    download_artifact(context(), store(), item());
    ADD_FAILURE() << "the part was taken as the file";
  } catch (...) {
    const std::string text = error_text(std::current_exception());
    EXPECT_NE(text.find("a ranged answer that was not asked for"), std::string::npos) << text;
    const Json failure = failure_json(std::current_exception());
    EXPECT_EQ(failure["kind"], "damaged") << failure.dump();
    EXPECT_EQ(failure["subject"], services.url("/origin/ranged.bin")) << failure.dump();
  }
  EXPECT_FALSE(fs::exists(stored_path("ranged.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RangedAnswer,
    ::testing::Values(
        RangedCase{"whole_file",
                   [](std::size_t n) { return fmt::format("bytes 0-{}/{}", n - 1, n); }, true},
        RangedCase{"whole_file_upper_case_unit",
                   [](std::size_t n) { return fmt::format("BYTES 0-{}/{}", n - 1, n); }, true},
        RangedCase{"head_of_the_file",
                   [](std::size_t n) { return fmt::format("bytes 0-999/{}", n); }, false},
        RangedCase{"tail_of_the_file",
                   [](std::size_t n) { return fmt::format("bytes 1000-{}/{}", n - 1, n); }, false},
        RangedCase{"unknown_total",
                   [](std::size_t n) { return fmt::format("bytes 0-{}/*", n - 1); }, false},
        RangedCase{"unsatisfied_form", [](std::size_t n) { return fmt::format("bytes */{}", n); },
                   false},
        RangedCase{"no_content_range", [](std::size_t) { return std::string(); }, false},
        RangedCase{"past_the_total",
                   [](std::size_t n) { return fmt::format("bytes 0-{}/{}", n, n); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A partial file left by an earlier transfer is asked to continue; the
// mirror answers every request with the whole file as a 206, so the resume
// is refused and the plain GET that follows is that same 206.
class RangedRestart : public RangedFixture {};

TEST_F(RangedRestart, TheRestartAfterARefusedResumeTakesAWhole206AsTheFile) {
  const auto part = partial_path_for(stored_path("ranged.bin"));
  test::write_file(part, bytes.substr(0, 1000));
  services.get(mirror_path("ranged.bin"),
               ranged(bytes, fmt::format("bytes 0-{}/{}", bytes.size() - 1, bytes.size())));

  const auto outcome = download_artifact(context(), store(), item());
  EXPECT_EQ(outcome.source, services.url(mirror_path("ranged.bin")));
  EXPECT_EQ(test::read_file(stored_path("ranged.bin")), bytes);
  const auto seen = services.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[1].header("Range"), std::nullopt);
}

struct StdinCase {
  const char *name;
  Stdin stdin_is;
};

class DescriptorZero : public RangedFixture, public ::testing::WithParamInterface<StdinCase> {};

// Runs in a child process of its own (a write through a wrong descriptor or
// an empty file may crash it): the downloads of both 206 forms, first as a
// new transfer and then as the restart of a resume, with descriptor 0 as
// the case sets it. The child ends 0 when every file is right and nothing
// was written through descriptor 0, else with the number of the check that
// failed.
int RangedFixture::download_with_stdin(Stdin stdin_is) {
  const fs::path sentinel = data_root() / "stdin-file";
  ::close(0);
  if (stdin_is == Stdin::read_only) {
    if (::open("/dev/null", O_RDONLY) != 0) {
      return 10;
    }
  } else if (stdin_is == Stdin::read_write) {
    if (::open(sentinel.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600) != 0) {
      return 11;
    }
  }
  const auto whole = fmt::format("bytes 0-{}/{}", bytes.size() - 1, bytes.size());
  int check = 20;
  for (const std::string name : {"fresh.bin", "restarted.bin"}) {
    const std::string url = services.url("/origin/" + name);
    services.get("/mirror/libraries/origin/" + name, ranged(bytes, whole));
    if (name == "restarted.bin") {
      test::write_file(partial_path_for(stored_path(name)), bytes.substr(0, 1000));
    }
    try {
      download_artifact(context(), store(), {url, core::sha1_hex(bytes), bytes.size()});
    } catch (const std::exception &) {
      return check;
    }
    if (test::read_file(stored_path(name)) != bytes) {
      return check + 1;
    }
    if (fs::exists(TargetLock::old_lock_file(stored_path(name)))) {
      return check + 2;
    }
    check += 10;
  }
  // Whatever took descriptor 0 meanwhile got no byte of the bodies.
  struct stat zero {};
  if (::fstat(0, &zero) == 0 && S_ISREG(zero.st_mode) && zero.st_size != 0) {
    return 40;
  }
  if (stdin_is == Stdin::read_write && fs::file_size(sentinel) != 0) {
    return 41;
  }
  return 0;
}

TEST_P(DescriptorZero, NothingIsWrittenOutsideThePartialFileWhateverDescriptorZeroIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Stdin stdin_is = GetParam().stdin_is;
  EXPECT_EXIT(std::_Exit(download_with_stdin(stdin_is)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Stdin, DescriptorZero,
                         ::testing::Values(StdinCase{"closed", Stdin::closed},
                                           StdinCase{"read_only", Stdin::read_only},
                                           StdinCase{"read_write", Stdin::read_write}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tolva::fetch::testing
