// What a failed download tells the page beside its text: the kind of the
// attempt that decides it, for one item and for the set that lists it.
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/sources.hpp"
#include "fetch_fixture.hpp"
#include "install/progress.hpp"

namespace tolva::fetch::testing {
namespace {

using namespace std::chrono_literals;
using test::Answer;

class DownloadFailureKinds : public FetchTest {
protected:
  // The conversion runs inside the handler because std::current_exception is empty outside one.
  // When the body throws nothing, the result is a JSON string, which equals none of the expected
  // objects, so a download that wrongly succeeds fails the comparison.
  static Json item_failure(const std::function<void()> &body) {
    try {
      body();
    } catch (...) {
      return failure_json(std::current_exception());
    }
    return "no error";
  }
};

// Each case sends one failure down three routes: a single download, a set of one item, and an
// error thrown on behalf of that set. The same expected object is checked against them, so a
// change to how one route reports a kind shows up as a difference from the others.
TEST_F(DownloadFailureKinds, TheDecidingAttemptNamesTheKindOfTheItemAndTheSet) {
  struct Case {
    const char *name;
    Answer mirror;
    Answer origin;
    std::size_t declared; // the size the item promises
    std::string bytes;    // what the item really is (its digest)
    Json failure;         // "{origin}" in a subject stands for the item's address
  };
  // Both texts are 3000 bytes long and differ in their seed. The wrong one therefore matches the
  // declared size and can be told apart by its digest alone, while a body cut to 2000 bytes is
  // already reported by its size.
  const std::string file = test::random_bytes(3000, 71);
  const std::string wrong = test::random_bytes(3000, 72);
  const Case cases[] = {
      {"gone at the origin, the mirror has none",
       Answer::status_only(404),
       Answer::status_only(404),
       file.size(),
       file,
       {{"kind", "http_status"}, {"status", 404}, {"subject", "{origin}"}}},
      {"the origin refuses while the mirror is a 404",
       Answer::status_only(404),
       Answer::status_only(403),
       file.size(),
       file,
       {{"kind", "http_status"}, {"status", 403}, {"subject", "{origin}"}}},
      {"cut short at both",
       Answer::ok(file.substr(0, 2000)),
       Answer::ok(file.substr(0, 2000)),
       file.size(),
       file,
       {{"kind", "damaged"}, {"subject", "{origin}"}, {"check", "size"}}},
      {"other bytes at the origin",
       Answer::status_only(404),
       Answer::ok(wrong),
       file.size(),
       file,
       {{"kind", "damaged"}, {"subject", "{origin}"}, {"check", "digest"}}},
      // A mirror without a copy says nothing of the file: the origin's
      // silence decides, and the file is not "gone".
      {"the origin closes without an answer while the mirror has none",
       Answer::status_only(404),
       [] {
         Answer a;
         a.reset = true;
         return a;
       }(),
       file.size(),
       file,
       {{"kind", "unreachable"}, {"subject", "{origin}"}}},
      {"the origin closes without an answer while the mirror says gone",
       Answer::status_only(410),
       [] {
         Answer a;
         a.reset = true;
         return a;
       }(),
       file.size(),
       file,
       {{"kind", "unreachable"}, {"subject", "{origin}"}}},
      {"both close without an answer",
       [] {
         // With silence on both sides the mirror's address is the subject. That differs from the
         // case cut short at both, where two equal failures name the origin.
         Answer a;
         a.reset = true;
         return a;
       }(),
       [] {
         Answer a;
         a.reset = true;
         return a;
       }(),
       file.size(),
       file,
       {{"kind", "unreachable"}, {"subject", "{mirror}"}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and one set of fake services, so each takes a file name of its
    // own, from kind-1.jar on, and with it its own routes and URL.
    const std::string name = "kind-" + std::to_string(++n) + ".jar";
    services.get(mirror_path(name), c.mirror);
    services.get(origin_path(name), c.origin);
    // The digest comes from the bytes the item should have, not from what the services send. That
    // is how a full-length answer with other bytes becomes a damaged file.
    const DownloadItem item{origin_url(name), core::sha1_hex(c.bytes), c.declared};
    Json expected = c.failure;
    // The two addresses are known only once the fake has its port and the case has its name, so
    // the table holds placeholders that are replaced here.
    if (expected.contains("subject")) {
      expected["subject"] =
          expected["subject"] == "{origin}" ? item.url : services.url(mirror_path(name));
    }

    EXPECT_EQ(item_failure([&] { download_artifact(context(), store(), item); }), expected);

    // The same item is downloaded a second time, now through a set. The failed first download must
    // leave nothing behind that changes the reported kind.
    RecordingSink sink;
    const DownloadTally tally = download_set(sink, {item}, context(), store());
    ASSERT_EQ(tally.failures.size(), 1u);
    // A set reports its item's object plus a count. The count belongs to the set's own report: the
    // error thrown for the set below is compared without it.
    Json set = expected;
    set["count"] = 1;
    EXPECT_EQ(tally_failure_json(tally), set);
    // The summary a reply carries keeps its texts and adds the object.
    const Json summary = json::to_json(install::summarize(tally));
    EXPECT_EQ(summary["failures"][0], tally.failures[0].first + ": " + tally.failures[0].second);
    // It names the file it is about, unless its listing stands for many.
    Json named = set;
    // For the 404 case the first listed name is the file, so the object gains the id
    // install_file_failed and kind-1.jar as its file parameter, and keeps status, subject and
    // count. A listing under "network" or "disk" has no single file to name and stays as it was.
    if (tally.failures[0].first != "network" && tally.failures[0].first != "disk") {
      named =
          Json{{"kind", set["kind"]}, {"id", "install_file_failed"}, {"params", {{"file", name}}}};
      // The kind is already in place, and the remaining fields differ from case to case, so they
      // are copied by key.
      for (const auto &[key, field] : set.items()) {
        if (key != "kind") {
          named[key] = field;
        }
      }
    }
    EXPECT_EQ(summary["failure"], named);
    // A caller that fails on the set keeps its own text and takes the kind.
    EXPECT_EQ(item_failure([&] { throw_set_failure(tally, "the pack did not arrive"); }), expected);
    try {
      // Here the caller's error has an id of its own. Text and id must survive, and the deciding
      // attempt's kind is still added.
      throw_set_failure(tally, failures::share_link_gone());
    } catch (const std::exception &error) {
      EXPECT_EQ(error_text(error), failures::share_link_gone().what());
      const Json failure = failure_json(std::current_exception());
      EXPECT_EQ(failure["kind"], expected["kind"]);
      EXPECT_EQ(failure["id"], "share_link_gone");
    }
  }
}

TEST_F(DownloadFailureKinds, ASetWithoutFailuresCarriesNoFailureObject) {
  const std::string file = test::random_bytes(500, 80);
  services.get(mirror_path("fine.jar"), Answer::ok(file));
  RecordingSink sink;
  const DownloadTally tally = download_set(
      sink, {{origin_url("fine.jar"), core::sha1_hex(file), file.size()}}, context(), store());
  EXPECT_TRUE(tally.failures.empty());
  // No failure is JSON null here, and the summary below then leaves the key out instead of
  // carrying a null.
  EXPECT_EQ(tally_failure_json(tally), nullptr);
  EXPECT_FALSE(json::to_json(install::summarize(tally)).contains("failure"));
}

TEST_F(DownloadFailureKinds, ASetCountsEveryFailedItemUnderItsFirstListedKind) {
  const std::string a = test::random_bytes(400, 81);
  const std::string b = test::random_bytes(400, 82);
  for (const char *name : {"a.jar", "b.jar"}) {
    // Both addresses of both files answer 404, so two failures of one kind arise and must come
    // back as a single object with a count of 2, not as a list.
    services.get(mirror_path(name), Answer::status_only(404));
    services.get(origin_path(name), Answer::status_only(404));
  }
  RecordingSink sink;
  const DownloadTally tally = download_set(sink,
                                           {{origin_url("a.jar"), core::sha1_hex(a), a.size()},
                                            {origin_url("b.jar"), core::sha1_hex(b), b.size()}},
                                           context(), store());
  ASSERT_EQ(tally.failures.size(), 2u);
  const Json set = tally_failure_json(tally);
  EXPECT_EQ(set["kind"], "http_status");
  EXPECT_EQ(set["status"], 404);
  EXPECT_EQ(set["count"], 2);
}

} // namespace
} // namespace tolva::fetch::testing
