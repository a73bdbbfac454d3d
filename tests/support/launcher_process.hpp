// The real `tolva-launcher` as a child process for end-to-end tests: its own
// temporary data root, runtime folder and test configuration, the headless
// shell, its standard output read line by line, and a client of its bridge.
// Every wait is bounded so a stuck child fails the test instead of hanging it.
#pragma once

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fixtures.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

namespace tolva::testing {

using namespace std::chrono_literals;

// A private folder for one test: data root, runtime folder, configuration.
class LauncherHome {
public:
  LauncherHome();
  LauncherHome(const LauncherHome &) = delete;
  LauncherHome &operator=(const LauncherHome &) = delete;

  const std::filesystem::path &path() const { return dir_.path(); }
  std::filesystem::path root() const { return dir_ / "root"; }
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  std::filesystem::path config_path() const { return dir_ / "test-config.json"; }
  // Writes the test configuration the children read; crash reporting is off
  // unless `config` names a "crash_report_config".
  void write_config(const Json &config) const;
  // The environment of a child: headless shell, this home's folders.
  std::vector<std::pair<std::string, std::string>> env() const;

private:
  test::TempDir dir_{"tolva-e2e"};
};

class LauncherProcess {
public:
  // `wrapper`: a program and its arguments that start the launcher in its
  // place (one that drops privileges, say); empty: the launcher itself.
  LauncherProcess(const LauncherHome &home, std::vector<std::string> args = {},
                  std::vector<std::pair<std::string, std::string>> extra_env = {},
                  std::vector<std::string> wrapper = {});
  ~LauncherProcess(); // stops the child when it still runs (SIGTERM, then SIGKILL)
  LauncherProcess(const LauncherProcess &) = delete;
  LauncherProcess &operator=(const LauncherProcess &) = delete;

  pid_t pid() const { return process_->pid(); }
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  std::optional<core::ExitStatus> wait_for(std::chrono::milliseconds limit);
  // What the child wrote to standard error so far (all of it once it ended).
  std::string error_output();
  // The sanitizer reports the child wrote (none but in a sanitizer build):
  // each sanitizer's log_path is set to report_folder()/report, so a report
  // is a file report.<pid> there, whether the child ended by itself or was
  // stopped. The destructor fails the case on any it finds.
  const std::filesystem::path &report_folder() const { return reports_.path(); }
  std::string sanitizer_reports() const;

private:
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::string partial;
    std::string err;
    bool out_closed = false;
    bool err_closed = false;
  };
  test::TempDir reports_{"tolva-sanitizer"};
  std::unique_ptr<core::Process> process_;
  std::shared_ptr<Output> output_;
  std::thread out_reader_;
  std::thread err_reader_;
};

// The bridge a child announced on its first line.
class Bridge {
public:
  // Parses "tolva bridge http://127.0.0.1:PORT/?token=TOKEN".
  static std::optional<Bridge> from_line(const std::string &line);
  // Starts a launcher and waits for its bridge line.
  static Bridge start(LauncherProcess &process);

  int port() const { return port_; }
  const std::string &token() const { return token_; }
  std::unique_ptr<httplib::Client> client() const;

  // POST /ipc/<name> with the token; the whole envelope.
  Json call(const std::string &name, const Json &args = Json::object()) const;
  // The reply value, failing the test on an error reply.
  Json value(const std::string &name, const Json &args = Json::object()) const;
  // The error text, failing the test on a success reply.
  std::string error(const std::string &name, const Json &args = Json::object()) const;
  Json windows() const;

private:
  int port_ = 0;
  std::string token_;
};

// Reads GET /events on a thread of its own.
class EventStream {
public:
  explicit EventStream(const Bridge &bridge);
  ~EventStream();
  EventStream(const EventStream &) = delete;
  EventStream &operator=(const EventStream &) = delete;

  // True once the stream is open (its greeting arrived).
  bool wait_connected(std::chrono::milliseconds limit);
  // The next {event, payload}, or nothing within the limit.
  std::optional<Json> next(std::chrono::milliseconds limit);

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Json> events;
    bool connected = false;
    bool stop = false;
  };
  std::shared_ptr<State> state_;
  std::unique_ptr<httplib::Client> client_;
  std::thread reader_;
};

} // namespace tolva::testing
