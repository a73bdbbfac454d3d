/*
 * Tests the stored list of seen announcements, the analytics configuration and request body, event
 * tracking against a fake HTTP service, and the sender's queue. The store fixtures open a fresh
 * launcher and look at `app_state` rows directly, so a test can check what was persisted as well
 * as what was returned. Events leave on a background sender, so tests wait for it to become idle
 * before counting requests. The queue tests build their own `EventSender` and hold its request
 * open with a gate, which makes the timing predictable.
 */
#include "analytics/app_state.hpp"
#include "analytics/usage.hpp"
#include "app/launcher.hpp"
#include "instances/manage.hpp"
#include "store/sqlite.hpp"

#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace tolva::analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::RecordedRequest;

// Bounds every wait for the background sender, so a broken sender fails the
// test instead of hanging it.
constexpr auto idle_limit = 10s;

// The website id that the built configuration is expected to put into each request body.
constexpr const char *website = "a220e843-054b-46ac-84cc-144d30368497";

class StoreTest : public test::DataRootTest {
protected:
  StoreTest() : launcher(app::make_launcher(store::open_store(data_root(), {}))) {}

  store::Store &store() const { return *launcher->store; }
  std::optional<std::string> state(std::string_view key) const {
    return store().with_db([&](store::Connection &conn) { return read_app_state(conn, key); });
  }
  // Writes the raw text, bypassing the announcement functions, so a test can plant values they
  // would not write themselves.
  void set_state(std::string_view key, std::string_view value) const {
    store().with_db([&](store::Connection &conn) { write_app_state(conn, key, value); });
  }
  void delete_state(std::string_view key) const {
    store().with_db([&](store::Connection &conn) {
      store::Statement(conn, "DELETE FROM app_state WHERE key = ?1").bind(1, key).run();
    });
  }

  std::shared_ptr<app::Launcher> launcher;
};

// ---- seen announcements ---------------------------------------------------------

using SeenAnnouncements = StoreTest;

// The second call repeats `x`, which keeps its first position: the result is x, y, z and not y, x,
// z.
TEST_F(SeenAnnouncements, KeysAreAddedOnceAndEmptyTextsSkipped) {
  EXPECT_TRUE(get_seen_announcements(store()).empty());
  mark_announcements_seen(store(), {"x", "", "x"});
  EXPECT_EQ(state("launcher_announcements_seen"), R"(["x"])");
  mark_announcements_seen(store(), {"y", "x", "z"});
  EXPECT_EQ(get_seen_announcements(store()), (std::vector<std::string>{"x", "y", "z"}));
}

// 198 stored keys plus 5 new ones make 203, so the three oldest, `old-0` to `old-2`, must go and
// `old-3` comes first.
TEST_F(SeenAnnouncements, OnlyTheNewestTwoHundredAreKept) {
  std::vector<std::string> stored;
  for (int i = 0; i < 198; ++i) {
    stored.push_back(fmt::format("old-{}", i));
  }
  mark_announcements_seen(store(), stored);
  mark_announcements_seen(store(), {"n1", "n2", "n3", "n4", "n5"});
  const auto seen = get_seen_announcements(store());
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.front(), "old-3");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 5, seen.end()),
            (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
}

TEST_F(SeenAnnouncements, AnUnreadableValueReadsAsEmptyAndIsOverwritten) {
  // Text that is not JSON, an object, an array with one element that is not a string, and a bare
  // string. The third shows that a single bad element discards the whole list, not just itself.
  const char *values[] = {"not json", R"({"a":1})", R"(["a",1])", R"("a")"};
  for (const char *value : values) {
    set_state("launcher_announcements_seen", value);
    EXPECT_TRUE(get_seen_announcements(store()).empty()) << value;
    // An empty list of keys writes nothing.
    mark_announcements_seen(store(), {});
    EXPECT_EQ(state("launcher_announcements_seen"), value);
  }
  // Starts from the last planted value, `"a"`, and expects a list holding only the new key, with
  // nothing salvaged from the old text.
  mark_announcements_seen(store(), {"k"});
  EXPECT_EQ(state("launcher_announcements_seen"), R"(["k"])");
}

// ---- the event record -------------------------------------------------------------

TEST(AnalyticsRecord, OnlyAUsableConfigurationIsTaken) {
  struct Case {
    Json config;
    std::optional<std::string> host; // none: unusable
  };
  // The configuration may be an object or a string containing JSON: `Json("...")` here builds a
  // string value and does not parse it. Trailing slashes are cut from the host, so `///` becomes
  // empty and counts as unusable, just like a missing, wrongly typed or empty field.
  const Case cases[] = {
      {Json{{"host", "https://stats.example///"}, {"website", "w"}}, "https://stats.example"},
      {Json(R"({"host":"http://127.0.0.1:9","website":"w"})"), "http://127.0.0.1:9"},
      {Json("not json"), std::nullopt},
      {Json{{"website", "w"}}, std::nullopt},
      {Json{{"host", 5}, {"website", "w"}}, std::nullopt},
      {Json{{"host", "https://x"}, {"website", nullptr}}, std::nullopt},
      {Json{{"host", "///"}, {"website", "w"}}, std::nullopt},
      {Json{{"host", "https://x"}, {"website", ""}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto &c : cases) {
    const auto parsed = parse_analytics_config(c.config);
    EXPECT_EQ(parsed ? std::optional<std::string>(parsed->host) : std::nullopt, c.host)
        << c.config.dump();
  }
}

TEST(AnalyticsRecord, BodyKeysAreSortedAtEveryDepth) {
  AnalyticsEvent event;
  event.website = "site";
  event.name = "launch";
  // Keys are expected in byte order: `E` (0x45), `b` (0x62), `z` (0x7a), then `é`, whose UTF-8
  // form starts with 0xc3. Array elements keep their places while the keys inside them are sorted.
  // The `é` must come out as raw bytes, not as an escape, which is why the expected text leaves
  // the raw literal for that one key.
  event.data = Json::parse(R"({"z":1,"b":{"y":[{"d":1,"c":2}],"x":null},"\u00e9":0,"E":0})");
  EXPECT_EQ(analytics_request_body(event),
            R"({"payload":{"data":{"E":0,"b":{"x":null,"y":[{"c":2,"d":1}]},"z":1,)"
            "\"\xc3\xa9\":0},"
            R"("hostname":"launcher","name":"launch","url":"/","website":"site"},"type":"event"})");
}

TEST(AnalyticsRecord, InstallIdsAreThirtyTwoRandomHexDigits) {
  const std::regex form("[0-9a-f]{32}");
  const std::string a = make_install_id();
  const std::string b = make_install_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  // Two ids of 128 random bits practically cannot match, so equality would mean the generator
  // repeats itself.
  EXPECT_NE(a, b);
}

// ---- sending, against a fake analytics service ------------------------------------

class TrackEvent : public test::ServicesTest {
protected:
  TrackEvent() : launcher(app::make_launcher(store::open_store(data_root(), {}))) {}
  // The sender is reached through `event_sender()` and is not owned by the fixture. Waiting here
  // lets it finish before the launcher and the fake service are destroyed.
  ~TrackEvent() override { event_sender().wait_idle(test::wait_limit(idle_limit)); }

  // Waits for the sender first, as a request may still be on its way when `track_event` returns.
  // The list covers the whole test so far, so repeated calls see growing counts.
  std::vector<RecordedRequest> sent() const {
    EXPECT_TRUE(event_sender().wait_idle(test::wait_limit(idle_limit)));
    return services.requests_to("/analytics/api/send");
  }
  std::optional<std::string> install_id() const {
    return launcher->store->with_db(
        [](store::Connection &conn) { return read_app_state(conn, "install_id"); });
  }
  void settings(const std::string &json) const {
    test::write_file(data_root() / "settings.json", json);
  }
  // No value passes a null pointer, which is a different input from a JSON null;
  // `DataOtherThanAnObjectIsSentAsItIs` covers both.
  Json send(const std::string &name, const std::optional<Json> &data) {
    return track_event(*launcher->store, name, data ? &*data : nullptr);
  }

  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(TrackEvent, SendsTheEventWithSortedKeysAndThePlatformsUserAgent) {
  services.post("/analytics/api/send", Answer::json(R"({"ok":true})"));
  // The caller's own `install` and `app_version` are decoys: the expected body carries the stored
  // id and the real version in their place, and only `k` survives.
  EXPECT_EQ(send("page_view", Json::parse(R"({"k":1,"install":"x","app_version":"9"})")), nullptr);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto id = install_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            fmt::format(R"({{"payload":{{"data":{{"app_version":"0.4.18","install":"{}","k":1}},)"
                        R"("hostname":"launcher","name":"page_view","url":"/","website":"{}"}},)"
                        R"("type":"event"}})",
                        *id, website));
  EXPECT_EQ(requests[0].header("User-Agent"), "tolva-launcher/0.4.18 (X11; Linux x86_64)");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(TrackEvent, DataOtherThanAnObjectIsSentAsItIs) {
  services.post("/analytics/api/send", Answer::status_only(200));
  send("no_data", std::nullopt);
  send("null_data", Json(nullptr));
  send("array_data", Json::parse(R"([1,"a",{"b":1,"a":2}])"));
  send("text_data", Json("t"));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  const auto id = install_id().value_or("?");
  // Missing data and JSON null both become an object with just the two added fields. An array or a
  // text has no place for them and is sent without.
  const std::string with_id = fmt::format(R"({{"app_version":"0.4.18","install":"{}"}})", id);
  const std::string expected[] = {with_id, with_id, R"([1,"a",{"a":2,"b":1}])", R"("t")"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Json::parse(requests[i].body)["payload"]["data"].dump(), expected[i]) << i;
  }
}

TEST_F(TrackEvent, TheInstallIdIsKeptUntilItsRowIsDeleted) {
  services.post("/analytics/api/send", Answer::status_only(200));
  send("one", Json::object());
  const auto first = install_id();
  send("two", Json::object());
  EXPECT_EQ(install_id(), first);
  // Deleting the row must be enough to get a new id, so an id remembered in memory past this point
  // would fail the test.
  launcher->store->with_db(
      [](store::Connection &conn) { conn.exec("DELETE FROM app_state WHERE key = 'install_id'"); });
  send("three", Json::object());
  const auto renewed = install_id();
  ASSERT_TRUE(first && renewed);
  EXPECT_NE(*renewed, *first);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  // The bodies must agree with the table: the first two events share an id and the third carries
  // the renewed one.
  const std::string ids[] = {*first, *first, *renewed};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::parse(requests[i].body)["payload"]["data"]["install"], ids[i]) << i;
  }
}

TEST_F(TrackEvent, NothingIsSentOrStoredWhenAnalyticsIsOff) {
  // No route: a request would be reported as unexpected.
  settings(R"({"analytics": false})");
  EXPECT_EQ(send("page_view", Json::object()), nullptr);
  EXPECT_TRUE(sent().empty());
  // With analytics off, not even an id is created, so the missing row is checked as well as the
  // missing request.
  EXPECT_EQ(install_id(), std::nullopt);

  // Creating an instance records nothing either.
  EXPECT_EQ(instances::create_instance(*launcher->store, "Quiet", "1.20.1",
                                       install::LoaderKind::vanilla, {})["name"],
            "Quiet");
  EXPECT_TRUE(sent().empty());
}

// Each failing answer must add exactly one request. The count runs on across the cases, 1 and then
// 2, so a retry would push it too high. `track_event` returns null just as it does on success.
TEST_F(TrackEvent, AFailingServiceChangesNothingAndIsNotRetried) {
  struct Case {
    const char *what;
    Answer answer;
  };
  Answer reset;
  reset.reset = true;
  const Case cases[] = {
      {"error status", Answer::text("down", 500)},
      {"reset connection", reset},
  };
  std::size_t expected = 0;
  for (const auto &c : cases) {
    services.clear_routes();
    services.post("/analytics/api/send", c.answer);
    EXPECT_EQ(send("page_view", Json::object()), nullptr) << c.what;
    EXPECT_EQ(sent().size(), ++expected) << c.what;
  }
  // With the service stopped there is nothing left to count, so the test checks only that the
  // sender becomes idle again and the install id is still stored.
  services.stop();
  EXPECT_EQ(send("page_view", Json::object()), nullptr);
  EXPECT_TRUE(event_sender().wait_idle(test::wait_limit(idle_limit)));
  EXPECT_TRUE(install_id().has_value());
}

TEST_F(TrackEvent, CreatingAnInstanceRecordsItsGameAndLoader) {
  services.post("/analytics/api/send", Answer::status_only(200));
  instances::create_instance(*launcher->store, "My Pack", "1.20.1", install::LoaderKind::vanilla,
                             std::nullopt);
  // The blank name makes creation throw, and the single request expected below shows that a failed
  // creation records no event.
  EXPECT_THROW(instances::create_instance(*launcher->store, "   ", "1.20.1",
                                          install::LoaderKind::vanilla, std::nullopt),
               std::exception);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const Json payload = Json::parse(requests[0].body)["payload"];
  EXPECT_EQ(payload["name"], "instance_created");
  EXPECT_EQ(payload["data"].dump(),
            fmt::format(R"({{"app_version":"0.4.18","game":"1.20.1","install":"{}",)"
                        R"("loader":"vanilla"}})",
                        install_id().value_or("?")));
}

// ---- the sender's queue ------------------------------------------------------------

class Sender : public test::ServicesTest {
protected:
  Sender() {
    // The handler copies the shared future, so each request waits on the same gate, and once it
    // opens later requests pass straight through.
    services.on("POST", "/slow", [gate = gate_future_](const RecordedRequest &) {
      gate.wait();
      return Answer::status_only(204);
    });
  }
  // Opens the gate even when a test ended early; otherwise a handler still waiting on it would
  // remain blocked while the service shuts down.
  ~Sender() override { release(); }

  AnalyticsDelivery delivery(int n) const { return {services.url("/slow"), fmt::format("{}", n)}; }
  void release() {
    // A promise can be set only once and a second `set_value` throws, yet both the tests and the
    // destructor call this.
    if (!released_) {
      released_ = true;
      gate_.set_value();
    }
  }

private:
  std::promise<void> gate_;
  // Initialised from `gate_`, so it must stay declared after it.
  std::shared_future<void> gate_future_ = gate_.get_future().share();
  bool released_ = false;
};

// Event 0 is in flight and 1 to 64 fill the queue, so 65 is refused and counted as dropped. After
// the release exactly 65 requests arrive, and their bodies 0 to 64 prove the order. Without the
// wait for the first request, event 0 could still occupy a place and 64 would be refused.
TEST_F(Sender, AFullQueueDropsNewEventsWithoutWaiting) {
  EventSender sender;
  ASSERT_TRUE(sender.submit(delivery(0)));
  // The first event is being answered, so the queue is empty again.
  ASSERT_TRUE(services.wait_for_in_flight(1));
  for (int n = 1; n <= 64; ++n) {
    EXPECT_TRUE(sender.submit(delivery(n))) << n;
  }
  EXPECT_FALSE(sender.submit(delivery(65)));
  EXPECT_EQ(sender.dropped(), 1u);
  release();
  ASSERT_TRUE(sender.wait_idle(test::wait_limit(idle_limit)));
  const auto requests = services.requests_to("/slow");
  ASSERT_EQ(requests.size(), 65u);
  for (int n = 0; n <= 64; ++n) {
    EXPECT_EQ(requests[static_cast<std::size_t>(n)].body, fmt::format("{}", n));
  }
}

TEST_F(Sender, StoppingAbandonsTheRequestInFlight) {
  // The 60 s request timeout lies far beyond the 10 s limit below, so a pass cannot come from the
  // request timing out.
  auto sender = std::make_unique<EventSender>(EventSender::Options{.request_timeout = 60s});
  sender->submit(delivery(0));
  ASSERT_TRUE(services.wait_for_in_flight(1));
  // Destroys the sender on another thread, so that a destructor that hangs shows up as a failed
  // wait.
  auto stopped = std::async(std::launch::async, [&] { sender.reset(); });
  // The answer is held back for good, so only the abort can end the wait.
  EXPECT_TRUE(test::ready_within(stopped, idle_limit, "the sender's end with its request held"));
  // Lets the held request finish, so that if the abort did not work the future's destructor, which
  // waits for the task, can still return.
  release();
}

} // namespace
} // namespace tolva::analytics
