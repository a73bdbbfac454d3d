// Crash reporting. A built-in record names the crash-report service's client
// address (DSN); when it is usable, an uncaught exception or a fatal signal
// is written as an event to a spool folder in the data root, and spooled
// events are sent to the service in the background at the next start (and
// at once while the process still can). No address means no reporting.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::telemetry {

inline constexpr std::string_view environment = "production";
inline constexpr std::string_view release = "tolva-launcher@0.4.18";

// A client address: {scheme}://{public_key}@{host}[:{port}]{path}/{project}.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::string port; // empty for the scheme's default
  std::string path; // before the project, without a trailing "/"
  std::string project;

  // Where events are posted.
  std::string store_url() const;
};

// Fails with the reason the text is not a client address.
Dsn parse_dsn(std::string_view text);

struct ReportingOptions {
  std::filesystem::path spool_dir;
  // Longest wait for queued reports when the guard is released.
  std::chrono::milliseconds shutdown_wait{2000};
  // Install the process-wide handlers for uncaught exceptions and fatal
  // signals (off in tests that only exercise the client).
  bool install_handlers = true;
};

// Keeps the client alive. Releasing it waits at most `shutdown_wait` for
// queued reports, then abandons the rest to the spool for the next start.
class Guard {
public:
  ~Guard();
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

  // Writes `error` to the spool as an event of `level` ("fatal" or "error")
  // and queues it for sending.
  void capture(std::exception_ptr error, std::string_view level);
  // Waits up to `limit` until every queued report has been tried.
  bool flush(std::chrono::milliseconds limit);

  struct State;

private:
  friend std::unique_ptr<Guard> start_client(Dsn dsn, ReportingOptions options);
  explicit Guard(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Starts the client: queues the events spooled by earlier runs and, when
// asked, installs the crash handlers.
std::unique_ptr<Guard> start_client(Dsn dsn, ReportingOptions options);

// The first step of start-up: reads `record` (JSON with a string "dsn");
// a record that is not JSON, lacks a text "dsn", or holds a blank one gives
// no client, silently; an address that does not parse gives none with a
// warning. Never fails.
std::unique_ptr<Guard> init_error_reporting(std::string_view record, ReportingOptions options);
// The same with the built-in record and the spool folder of the data root.
std::unique_ptr<Guard> init_error_reporting();

// The built-in record of this build: the build setting
// "crash_report_config" (a test configuration may replace it).
std::string builtin_record();

// Reports `error` through the running client, if any (an exception that
// ended a background task). Never fails.
void report_exception(std::exception_ptr error) noexcept;

} // namespace tolva::telemetry
