// The updater, the analytics sender and the crash reporter give up on a
// service that holds its answer back, within the named time limit of the
// test configuration.
#include "analytics/usage.hpp"
#include "core/error.hpp"
#include "host/updater.hpp"
#include "support/test_base.hpp"
#include "telemetry/telemetry.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::Answer;

// Far beyond each configured limit: only the limit can end the wait.
constexpr auto held_back = 30s;
// Generous against a busy machine, far below `held_back`.
constexpr auto await_limit = 10s;

Answer held_head() {
  Answer answer = Answer::json("{}");
  answer.delay = held_back;
  return answer;
}

Answer held_body() {
  Answer answer = Answer::json(R"({"version":"9.9.9"})");
  answer.stall_after = 0;
  answer.stall_for = held_back;
  return answer;
}

class OutsideServiceLimits : public test::ServicesTest {
protected:
  bool logged(std::string_view text) const {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(text) != line.npos; });
  }
};

TEST_F(OutsideServiceLimits, TheUpdaterGivesUpOnAStalledHeadOrBody) {
  configure(Json{{"timeouts_ms", {{"updater_stall", 100}}}});
  const struct {
    const char *what;
    Answer answer;
  } cases[] = {{"head held back", held_head()}, {"body stalled", held_body()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    services.clear_routes();
    services.get("/latest.json", c.answer);
    const host::UpdaterConfig config{
        {services.url("/latest.json")}, "", "0.4.18", temp() / "tolva-launcher"};
    std::string failure = "no failure";
    try {
      host::check_for_update(config);
    } catch (const std::exception &error) {
      failure = error_text(error);
    }
    EXPECT_EQ(failure, "checking for a launcher update: Operation too slow. Less than 1 "
                       "bytes/sec transferred the last 1 seconds");
  }
  services.release_stalls();
}

TEST_F(OutsideServiceLimits, AnAnalyticsEventIsDroppedAtTheLimit) {
  configure(Json{{"timeouts_ms", {{"analytics_request", 100}}}});
  services.post("/analytics/api/send", held_head());
  analytics::EventSender sender; // the named limit, as the process's sender has it
  ASSERT_TRUE(sender.submit({services.url("/analytics/api/send"), "{}"}));
  ASSERT_TRUE(services.wait_for_requests(1));
  EXPECT_TRUE(sender.wait_idle(await_limit));
  // The service is still holding its answer: the sender stopped waiting.
  EXPECT_EQ(services.in_flight(), 1u);
}

TEST_F(OutsideServiceLimits, ACrashReportStaysSpooledWhenTheServiceHoldsItsAnswer) {
  configure(Json{{"timeouts_ms", {{"crash_report_request", 100}}}});
  services.post("/api/4/store/", held_head());
  telemetry::ReportingOptions options;
  options.spool_dir = temp() / "crash-reports";
  options.install_handlers = false;
  const std::string record =
      Json{{"dsn", "http://key@127.0.0.1:" + std::to_string(services.port()) + "/4"}}.dump();
  auto guard = telemetry::init_error_reporting(record, options);
  ASSERT_TRUE(guard);
  guard->capture(std::make_exception_ptr(Error("held")), "fatal");
  ASSERT_TRUE(services.wait_for_requests(1));
  EXPECT_TRUE(guard->flush(await_limit));
  EXPECT_EQ(services.in_flight(), 1u);
  EXPECT_TRUE(logged("failed: Timeout was reached"));
  std::size_t spooled = 0;
  for (const auto &entry : std::filesystem::directory_iterator(options.spool_dir)) {
    spooled += entry.path().extension() == ".json";
  }
  EXPECT_EQ(spooled, 1u);
}

} // namespace
} // namespace tolva
