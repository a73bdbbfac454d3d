/*
 * Exercises error reporting from its JSON record down to delivery, against HTTP servers run on
 * loopback in the same process. A record with a usable DSN gives a guard that captures exceptions,
 * can be flushed, and on release waits a bounded time for the sender. Reports that the service did
 * not accept stay behind as .json files in the spool directory, and a later guard on that
 * directory sends them. The tests judge the outcome by the captured log lines, the bodies the
 * server received and the number of files left in the spool.
 */
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/waits.hpp"
#include "telemetry/telemetry.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace tolva::telemetry {
namespace {

using namespace std::chrono_literals;

// Other modules may log into the same capture, so lines are kept by their target name; the tests
// can then compare the whole result instead of searching it.
std::vector<std::string> telemetry_lines(const core::LogCapture &capture) {
  std::vector<std::string> lines;
  for (const auto &line : capture.lines()) {
    if (line.find("launcher_lib::telemetry") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The shutdown wait bounds how long releasing a guard may take. A test that needs another bound
// overwrites the field afterwards, as the one with the stuck service does.
ReportingOptions quiet_options(const std::filesystem::path &spool) {
  ReportingOptions options;
  options.spool_dir = spool;
  options.install_handlers = false;
  options.shutdown_wait = 2s;
  return options;
}

TEST(CrashReporting, RecordsWithoutAUsableAddressLeaveReportingOff) {
  test::TempDir root;
  // These count as having no address at all, so reporting stays off without a log line. The
  // escapes in the last record sit in a raw string, so the JSON parser decodes them: the blank
  // check has to cover the ideographic space as well as the tab.
  const char *silent[] = {
      "not json",
      "[]",
      R"({"organization": "tolva"})",
      R"({"dsn": 4})",
      R"({"dsn": ""})",
      R"({"dsn": " \t\u3000 "})",
  };
  for (const char *record : silent) {
    core::LogCapture capture;
    EXPECT_FALSE(init_error_reporting(record, quiet_options(root.path()))) << record;
    EXPECT_TRUE(telemetry_lines(capture).empty()) << record;
  }
  // A non-blank address that does not parse also leaves reporting off, but it is announced with
  // one warning that carries the reason.
  const std::pair<const char *, const char *> unparsable[] = {
      {R"({"dsn": "https://crash.example/4"})", "missing public key"},
      {R"({"dsn": "ftp://key@crash.example/4"})", "unsupported scheme ftp"},
      {R"({"dsn": "https://key@crash.example/"})", "missing project id"},
      {R"({"dsn": "https://key@crash.example/four"})", "invalid project id four"},
  };
  for (const auto &[record, reason] : unparsable) {
    // A new capture for each record keeps the exact comparison below free of the previous record's
    // warning.
    core::LogCapture capture;
    EXPECT_FALSE(init_error_reporting(record, quiet_options(root.path()))) << record;
    EXPECT_EQ(telemetry_lines(capture),
              std::vector<std::string>{std::string("warning launcher_lib::telemetry: error "
                                                   "reporting disabled: the DSN did not parse (") +
                                       reason + ")"});
  }
  core::LogCapture capture;
  EXPECT_FALSE(init_error_reporting(R"({"dsn": "no address at all"})", quiet_options(root.path())));
  ASSERT_EQ(telemetry_lines(capture).size(), 1u);
  // Searching backwards from position 0 can match at the start only, so a result of 0 means the
  // line begins with this text. The reason after the bracket is left open here.
  EXPECT_EQ(
      telemetry_lines(capture)[0].rfind(
          "warning launcher_lib::telemetry: error reporting disabled: the DSN did not parse (", 0),
      0u);
}

TEST(CrashReporting, TheBuiltInRecordIsTheBuildSetting) {
  Json setting = core::setting_json("crash_report_config");
  EXPECT_EQ(builtin_record(), setting.dump(2) + "\n");
  EXPECT_EQ(Json::parse(builtin_record())["project"], "tolva-launcher");
}

// The last path segment is the project id and whatever precedes it stays in front of /api: /base/7
// becomes /base/api/7/store/. The key does not appear in the URL.
TEST(CrashReporting, AddressesGiveTheirStoreEndpoint) {
  EXPECT_EQ(parse_dsn("https://0123456789abcdef0123456789abcdef@crash.example/4").store_url(),
            "https://crash.example/api/4/store/");
  EXPECT_EQ(parse_dsn("http://key@127.0.0.1:9000/base/7").store_url(),
            "http://127.0.0.1:9000/base/api/7/store/");
}

// The handler runs on the server's side while the test calls answer and next, so mutex_ guards
// both status_ and bodies_. port_ needs no lock because it is set before the thread starts and not
// changed afterwards.
class FakeService {
public:
  FakeService() {
    server_.Post(R"(/api/(\d+)/store/)",
                 [this](const httplib::Request &req, httplib::Response &res) {
                   std::lock_guard lock(mutex_);
                   bodies_.push_back(Json::parse(req.body));
                   changed_.notify_all();
                   res.status = status_;
                   res.set_content("{}", "application/json");
                 });
    // Binding here, before the thread starts, makes the port known to record() as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeService() {
    // Stopping makes listen_after_bind return; without it the join would block.
    server_.stop();
    thread_.join();
  }
  std::string record() const {
    return Json{{"dsn", "http://key@127.0.0.1:" + std::to_string(port_) + "/4"}}.dump();
  }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Takes the oldest body, so reports come out in order of arrival. A body is recorded whatever
  // status is answered, so getting one does not mean the service accepted it.
  std::optional<Json> next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, test::wait_limit(limit), [&] { return !bodies_.empty(); })) {
      return std::nullopt;
    }
    Json body = bodies_.front();
    bodies_.erase(bodies_.begin());
    return body;
  }

private:
  httplib::Server server_;
  int port_ = 0;
  int status_ = 200;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> bodies_;
};

std::size_t spooled(const std::filesystem::path &spool) {
  std::size_t count = 0;
  std::error_code ec;
  // With the error code overload a directory that does not exist yet gives an empty range, so it
  // counts as 0 instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator(spool, ec)) {
    count += entry.path().extension() == ".json";
  }
  return count;
}

TEST(CrashReporting, AFailedTaskIsReportedAndTheRuntimeGoesOn) {
  FakeService service;
  test::TempDir root;
  auto spool = root.path() / "crash-reports";
  core::LogCapture capture;
  auto guard = init_error_reporting(service.record(), quiet_options(spool));
  ASSERT_TRUE(guard);
  EXPECT_EQ(
      telemetry_lines(capture),
      std::vector<std::string>{"info launcher_lib::telemetry: error reporting on (production)"});

  core::Runtime::Options options;
  options.on_task_failure = report_exception;
  core::Runtime runtime(options);
  runtime.spawn([] { throw Error("the task broke"); });
  auto event = service.next(10s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["release"], "tolva-launcher@0.4.18");
  EXPECT_EQ((*event)["environment"], "production");
  EXPECT_EQ((*event)["exception"]["values"][0]["type"], "tolva::Error");
  EXPECT_EQ((*event)["exception"]["values"][0]["value"], "the task broke");
  EXPECT_EQ(runtime.spawn_future([] { return 5; }).get(), 5);
  // The server records the body before its response goes out, so the sender may still be busy when
  // next returns. The flush has to come before the spool is counted.
  EXPECT_TRUE(guard->flush(test::wait_limit(5s)));
  EXPECT_EQ(spooled(spool), 0u);
}

TEST(CrashReporting, UnsentReportsWaitInTheSpoolForTheNextStart) {
  FakeService service;
  test::TempDir root;
  auto spool = root.path() / "crash-reports";
  service.answer(503);
  {
    auto guard = init_error_reporting(service.record(), quiet_options(spool));
    ASSERT_TRUE(guard);
    guard->capture(std::make_exception_ptr(Error("first run")), "fatal");
    ASSERT_TRUE(service.next(10s));
    // Flush succeeds although the service answered 503: it tells that the sender is done with the
    // report, not that the report was delivered.
    EXPECT_TRUE(guard->flush(test::wait_limit(5s)));
  }
  EXPECT_EQ(spooled(spool), 1u);

  service.answer(200);
  // Nothing is captured on this guard, so the event that arrives can come from the spool alone.
  auto guard = init_error_reporting(service.record(), quiet_options(spool));
  auto event = service.next(10s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["exception"]["values"][0]["value"], "first run");
  EXPECT_TRUE(guard->flush(test::wait_limit(5s)));
  EXPECT_EQ(spooled(spool), 0u);
}

TEST(CrashReporting, ReleasingTheGuardWaitsAtMostTheShutdownWait) {
  // A service that accepts the connection and never answers.
  httplib::Server stuck;
  std::mutex mutex;
  std::condition_variable release;
  bool done = false;
  stuck.Post(R"(/api/4/store/)", [&](const httplib::Request &, httplib::Response &) {
    std::unique_lock lock(mutex);
    release.wait_for(lock, test::wait_limit(20s), [&] { return done; });
  });
  int port = stuck.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { stuck.listen_after_bind(); });

  test::TempDir root;
  auto options = quiet_options(root.path() / "crash-reports");
  options.shutdown_wait = 300ms;
  auto guard = init_error_reporting(
      Json{{"dsn", "http://key@127.0.0.1:" + std::to_string(port) + "/4"}}.dump(), options);
  ASSERT_TRUE(guard);
  guard->capture(std::make_exception_ptr(Error("stuck")), "fatal");
  auto before = std::chrono::steady_clock::now();
  guard.reset();
  // Generous against a slow machine, far below the sender's own time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(spooled(root.path() / "crash-reports"), 1u);
  {
    // Setting the flag under the mutex means the handler cannot miss the wake-up between testing
    // the flag and going to sleep. The handler is released before the server is stopped, so the
    // join need not sit out its 20 seconds.
    std::lock_guard lock(mutex);
    done = true;
  }
  release.notify_all();
  stuck.stop();
  thread.join();
}

} // namespace
} // namespace tolva::telemetry
