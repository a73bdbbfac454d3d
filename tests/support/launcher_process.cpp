/*
 * Runs the launcher as a child process and talks to it over its standard output and a loopback
 * HTTP bridge. Two reader threads fill an Output shared with LauncherProcess, whose mutex guards
 * the text that read_line and error_output hand out. Bridge::start takes the first output line, so
 * it must come before other reads of that output; the port and token in it serve the later
 * requests. EventStream keeps one request open on its own thread and queues the events that
 * arrive.
 */
#include "support/launcher_process.hpp"
#include "support/build_paths.hpp"

#include "support/waits.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::testing {

namespace {

// Blocks until end of file or a read error; a read interrupted by a signal is tried again. Pieces
// are cut at arbitrary places, at most 4096 bytes long, so the sink has to join lines itself.
void read_stream(int fd, const std::function<void(std::string_view)> &sink) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    sink(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// The sanitizers' settings of a child: the caller's, with every report
// written to a file under `folder` instead of standard error, where a child
// the harness stops would leave it in a pipe nobody reads.
std::vector<std::pair<std::string, std::string>>
sanitizer_report_env(const std::filesystem::path &folder) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char *given = std::getenv(name);
    // A caller's "halt_on_error=1" becomes "halt_on_error=1:log_path=<folder>/report"; an unset or
    // empty variable gives the log_path alone.
    std::string options = given && *given ? std::string(given) + ":" : std::string();
    env.emplace_back(name, options + "log_path=" + (folder / "report").string());
  }
  return env;
}

} // namespace

LauncherHome::LauncherHome() {
  // The mode is set after creation because create_directories leaves it to the umask, while an XDG
  // runtime folder must be open to its owner alone.
  std::filesystem::create_directories(runtime_dir());
  ::chmod(runtime_dir().c_str(), 0700);
  std::filesystem::create_directories(path() / "data");
  write_config(Json::object());
}

void LauncherHome::write_config(const Json &config) const {
  // Crash reports would go to the maker's service; a test names a loopback
  // address when it wants them.
  Json written = config;
  // A config that brings its own "crash_report_config" keeps it whole; the defaults are not merged
  // into it.
  if (!written.contains("crash_report_config")) {
    written["crash_report_config"] = {
        {"dsn", ""}, {"organization", "tolva"}, {"project", "tolva-launcher"}};
  }
  // The temporary stream is closed at the end of this statement, so a launcher started next finds
  // the complete file.
  std::ofstream(config_path(), std::ios::binary | std::ios::trunc) << written.dump();
}

std::vector<std::pair<std::string, std::string>> LauncherHome::env() const {
  return {{"TOLVA_SHELL", "headless"},
          {"TOLVA_ROOT", root().string()},
          {"XDG_RUNTIME_DIR", runtime_dir().string()},
          {"XDG_DATA_HOME", (path() / "data").string()},
          {"TOLVA_TEST_CONFIG", config_path().string()},
          {"TOLVA_DIST_DIR", (path() / "dist").string()}};
}

LauncherProcess::LauncherProcess(const LauncherHome &home, std::vector<std::string> args,
                                 std::vector<std::pair<std::string, std::string>> extra_env,
                                 std::vector<std::string> wrapper)
    : output_(std::make_shared<Output>()) {
  core::ProcessOptions options;
  // Chosen before the wrapper is moved from. The argument list starts with the program itself: a
  // wrapper {"strace", "-f"} gives strace, -f, the launcher, then args, and without one the
  // launcher's path is both program and first argument.
  options.program = wrapper.empty() ? std::string(test::launcher_exe) : wrapper.front();
  options.args = std::move(wrapper);
  options.args.push_back(test::launcher_exe);
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.extra_env = home.env();
  auto reporting = sanitizer_report_env(reports_.path());
  options.extra_env.insert(options.extra_env.end(), reporting.begin(), reporting.end());
  options.extra_env.insert(options.extra_env.end(), extra_env.begin(), extra_env.end());
  // Values set in the environment of the test run must not reach the child.
  options.remove_env = {"TOLVA_BRIDGE_PORT", "TOLVA_GS_URL", "TOLVA_AUTH_URL"};
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  options.cwd = home.path();
  process_ = std::make_unique<core::Process>(core::Process::spawn(options));
  // The closures below own the pipe ends, so these stay open for as long as the threads read.
  auto out = std::make_shared<core::UniqueFd>(process_->take_stdout());
  auto err = std::make_shared<core::UniqueFd>(process_->take_stderr());
  out_reader_ = std::thread([out, output = output_] {
    read_stream(out->get(), [&](std::string_view data) {
      std::lock_guard lock(output->mutex);
      output->partial.append(data);
      // "ab\ncd" queues "ab" and leaves "cd" in partial until its newline comes. Text still
      // without one when the pipe closes never becomes a line.
      for (std::size_t end; (end = output->partial.find('\n')) != std::string::npos;) {
        output->lines.push_back(output->partial.substr(0, end));
        output->partial.erase(0, end + 1);
      }
      output->changed.notify_all();
    });
    // Set after the last data, so a waiter that sees it knows no further line will come.
    std::lock_guard lock(output->mutex);
    output->out_closed = true;
    output->changed.notify_all();
  });
  // Waiters are woken just at the close, since error_output waits for err_closed and not for text.
  err_reader_ = std::thread([err, output = output_] {
    read_stream(err->get(), [&](std::string_view data) {
      std::lock_guard lock(output->mutex);
      output->err.append(data);
    });
    std::lock_guard lock(output->mutex);
    output->err_closed = true;
    output->changed.notify_all();
  });
}

LauncherProcess::~LauncherProcess() {
  // Stopped as a desktop session stops it: a termination request first, so
  // the launcher ends through its own exit (and a sanitizer build's leak
  // check sees it), then the kill when it has not ended within the bound.
  if (!process_->try_wait()) {
    process_->terminate_then_kill(test::wait_limit(10s));
  }
  // The readers finish once the write ends of the pipes are closed, so the child has to be gone
  // before the joins. Reports are read after that, when the child can no longer add to them.
  process_->wait();
  out_reader_.join();
  err_reader_.join();
  // A leak (or any other report) fails the case that started this child,
  // however the child ended.
  if (std::string reports = sanitizer_reports(); !reports.empty()) {
    ADD_FAILURE() << "the launcher (pid " << process_->pid() << ") wrote sanitizer reports:\n"
                  << reports;
  }
}

std::string LauncherProcess::sanitizer_reports() const {
  std::string all;
  std::error_code ignored;
  // A folder that can't be opened gives an end iterator, and so an empty result, instead of an
  // exception.
  for (const auto &entry : std::filesystem::directory_iterator(reports_.path(), ignored)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
      all += "--- " + entry.path().filename().string() + "\n" + text;
    }
  }
  return all;
}

std::optional<std::string> LauncherProcess::read_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(output_->mutex);
  // Lines already queued are still handed out after the pipe has closed. An empty result means
  // that the time ran out or that the output ended with nothing left.
  if (!output_->changed.wait_for(lock, test::wait_limit(limit),
                                 [&] { return !output_->lines.empty() || output_->out_closed; }) ||
      output_->lines.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(output_->lines.front());
  output_->lines.pop_front();
  return line;
}

std::optional<core::ExitStatus> LauncherProcess::wait_for(std::chrono::milliseconds limit) {
  return process_->wait_for(test::wait_limit(limit));
}

// For a running child this is the text so far, without waiting. After its exit the reader may
// still be draining the pipe, hence the bounded wait, which releases the mutex so that the reader
// can append.
std::string LauncherProcess::error_output() {
  std::unique_lock lock(output_->mutex);
  if (process_->try_wait()) {
    // The pipe closes with the child; the text is whole once it has.
    output_->changed.wait_for(lock, test::wait_limit(5s), [&] { return output_->err_closed; });
  }
  return output_->err;
}

std::optional<Bridge> Bridge::from_line(const std::string &line) {
  static constexpr std::string_view prefix = "tolva bridge http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    return std::nullopt;
  }
  std::size_t slash = line.find("/?token=", prefix.size());
  if (slash == std::string::npos) {
    return std::nullopt;
  }
  Bridge bridge;
  bridge.port_ = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
  // "/?token=" is 8 characters long.
  bridge.token_ = line.substr(slash + 8);
  if (bridge.token_.size() != 64) {
    return std::nullopt;
  }
  return bridge;
}

Bridge Bridge::start(LauncherProcess &process) {
  // Start-up takes well under a second; the bound only keeps a broken start
  // from hanging, and leaves room for a second launcher in the same case.
  auto line = process.read_line(20s);
  if (!line) {
    ADD_FAILURE() << "still waiting for the launcher's bridge line after 20 s x "
                  << test::time_scale()
                  << " (or the end of the case's time); standard error: " << process.error_output();
    throw std::runtime_error("no bridge line");
  }
  // The bridge line has to be the first one printed; other output before it ends the start with an
  // exception.
  auto bridge = from_line(*line);
  if (!bridge) {
    ADD_FAILURE() << "unexpected first line: " << *line;
    throw std::runtime_error("bad bridge line");
  }
  return *bridge;
}

// Each call makes a new client, so requests share no connection, and a caller may change its
// timeouts, as EventStream does.
std::unique_ptr<httplib::Client> Bridge::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(5s);
  client->set_read_timeout(30s);
  client->set_write_timeout(5s);
  return client;
}

// The HTTP status is not looked at: the body is parsed whatever it is, and one that isn't JSON
// makes Json::parse throw. Without an answer, the failure is recorded and a reply of the usual
// shape returned, so callers can go on reading "ok" and "error".
Json Bridge::call(const std::string &name, const Json &args) const {
  auto result = client()->Post(("/ipc/" + name).c_str(), {{"X-Tolva-Token", token_}}, args.dump(),
                               "application/json");
  if (!result) {
    ADD_FAILURE() << "no answer to " << name << ": " << httplib::to_string(result.error());
    return Json{{"ok", false}, {"error", "no answer"}};
  }
  return Json::parse(result->body);
}

Json Bridge::value(const std::string &name, const Json &args) const {
  Json reply = call(name, args);
  // The default is the opposite of what is expected, here and in error(), so a reply without "ok"
  // fails both. The check doesn't stop the test, and a reply without "value" yields null.
  EXPECT_EQ(reply.value("ok", false), true) << name << ": " << reply.dump();
  return reply.contains("value") ? reply["value"] : Json();
}

std::string Bridge::error(const std::string &name, const Json &args) const {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << ": " << reply.dump();
  return reply.value("error", std::string());
}

Json Bridge::windows() const {
  auto result = client()->Get("/shell/windows", {{"X-Tolva-Token", token_}});
  if (!result) {
    ADD_FAILURE() << "no answer from /shell/windows";
    return Json::object();
  }
  return Json::parse(result->body);
}

EventStream::EventStream(const Bridge &bridge)
    : state_(std::make_shared<State>()), client_(bridge.client()) {
  // The stream stays open; only the connection itself is bounded.
  client_->set_read_timeout(std::chrono::hours(1));
  std::string path = "/events?token=" + bridge.token();
  // The buffer belongs to this thread and needs no lock; the mutex covers the state shared with
  // the waiting methods.
  reader_ = std::thread([this, path, state = state_] {
    std::string buffer;
    client_->Get(path.c_str(), [&](const char *data, std::size_t length) {
      buffer.append(data, length);
      std::lock_guard lock(state->mutex);
      // A blank line ends a frame, and a frame may be spread over several pieces: the unfinished
      // rest stays in the buffer for the next one. Frames that start with neither prefix are
      // dropped.
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        std::string frame = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (frame.rfind(": connected", 0) == 0) {
          state->connected = true;
        } else if (frame.rfind("data: ", 0) == 0) {
          state->events.push_back(Json::parse(frame.substr(6)));
        }
      }
      state->changed.notify_all();
      // Returning false makes httplib cancel the request.
      return !state->stop;
    });
  });
}

// The flag is looked at when data arrives, so on a quiet stream it is client_->stop() that ends
// the blocked read, which could otherwise last an hour. The join comes before the members go,
// because the thread uses client_ through this.
EventStream::~EventStream() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  client_->stop();
  reader_.join();
}

bool EventStream::wait_connected(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The flag is never reset, so later calls return at once.
  return state_->changed.wait_for(lock, test::wait_limit(limit), [&] { return state_->connected; });
}

std::optional<Json> EventStream::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // Events that came before the call are returned immediately, oldest first. The end of the stream
  // isn't signalled here, so waiting on a closed one takes the full limit.
  if (!state_->changed.wait_for(lock, test::wait_limit(limit),
                                [&] { return !state_->events.empty(); })) {
    return std::nullopt;
  }
  Json event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

} // namespace tolva::testing
