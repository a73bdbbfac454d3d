/*
 * Turns exceptions and fatal signals into JSON event files in a spool folder and posts them from
 * one background thread. `capture` writes a file and queues its path; `send_loop` takes paths in
 * order, and `send` deletes a file the service has answered for, while a failed connection leaves
 * it for the next `start_client` to queue. A fatal signal bypasses the queue and only leaves a
 * file, built from text that `install_crash_handlers` prepared. `State::mutex` guards the queue
 * and its flags; `guards_mutex` guards the pointer through which `report_exception` and the
 * terminate handler find the client.
 */
#include "telemetry/telemetry.hpp"

#include "core/cancel.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace tolva::telemetry {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() { return core::logger("telemetry"); }

std::string random_event_id() { return core::random_hex(16); }

// Falls back to the raw name when demangling fails. The demangled text is malloc'ed, hence `free`
// after the copy; freeing null does nothing.
std::string demangle(const char *name) {
  int status = 0;
  char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && plain ? plain : name;
  std::free(plain);
  return text;
}

Json event_skeleton(const std::string &id, std::string_view level) {
  return Json{{"event_id", id},
              {"timestamp", static_cast<std::int64_t>(::time(nullptr))},
              {"platform", "native"},
              {"level", level},
              {"logger", "launcher_lib"},
              {"release", release},
              {"environment", environment}};
}

// Rethrows `error` to learn its type and text. It must not be null, which is why the terminate
// handler substitutes an `Error` when no exception is active.
Json exception_event(std::exception_ptr error, std::string_view level) {
  std::string type = "unknown";
  std::string value = "an unknown failure";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    type = demangle(typeid(e).name());
    value = error_text(e);
  } catch (...) {
    // Not an exception type: the event says so with the texts set above.
  }
  Json event = event_skeleton(random_event_id(), level);
  event["exception"] = {
      {"values", Json::array({{{"type", type},
                               {"value", value},
                               {"mechanism", {{"type", "generic"}, {"handled", false}}}}})}};
  return event;
}

// Parents get default permissions; only the last folder is limited to its owner. Failures are
// ignored here: an existing folder keeps its mode, and a missing one makes the later file open
// fail.
void make_private_folder(const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

// --- the crash handlers ------------------------------------------------------
//
// A fatal signal leaves nothing safe to call but a few system calls, so the
// event is prepared in advance and only the signal, the time and the frames
// are filled in by the handler.

std::atomic<bool> crash_written{false};
// Fixed arrays, so the signal handler has ready C strings for `open` and `rename` without
// allocating.
char crash_part_path[4096];
char crash_final_path[4096];
std::string crash_prefix; // up to the signal name
std::string crash_middle; // between the signal name and the frames
std::string crash_suffix; // after the frames

// The running client that `report_exception` reaches.
std::mutex guards_mutex;
Guard *current_guard = nullptr;

// Loops because `write` may take only part of the text, and gives up on an error, as the handler
// has nowhere to report one.
void write_text(int fd, const char *text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) {
      return;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char *text) { write_text(fd, text, std::strlen(text)); }

// Fills the buffer from its end, because the lowest digit comes out first: 0x1f stores `f`, `1`,
// `x`, then `0`. The do loop runs once even for zero, giving `0x0`.
void write_hex(int fd, std::uintptr_t value) {
  char buffer[2 + 2 * sizeof value];
  char *end = buffer + sizeof buffer;
  char *at = end;
  do {
    *--at = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0 && at > buffer + 2);
  *--at = 'x';
  *--at = '0';
  write_text(fd, at, static_cast<std::size_t>(end - at));
}

const char *signal_name(int signal) {
  switch (signal) {
  case SIGSEGV:
    return "SIGSEGV";
  case SIGBUS:
    return "SIGBUS";
  case SIGFPE:
    return "SIGFPE";
  case SIGILL:
    return "SIGILL";
  case SIGABRT:
    return "SIGABRT";
  default:
    return "signal";
  }
}

// Claims `crash_written` first, so a second crashing thread does not write over the same file. The
// rename follows the sync, so a process that dies midway leaves a `.part` file, which
// `start_client` does not pick up.
void on_fatal_signal(int signal) {
  if (!crash_written.exchange(true)) {
    int fd = ::open(crash_part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_text(fd, crash_prefix.c_str(), crash_prefix.size());
      write_text(fd, signal_name(signal));
      write_text(fd, crash_middle.c_str(), crash_middle.size());
      void *frames[64];
      int count = ::backtrace(frames, 64);
      // Oldest caller first, as the service expects.
      for (int i = count - 1; i >= 0; --i) {
        write_text(fd, "{\"instruction_addr\":\"");
        write_hex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
        // Index 0 is written last, so it alone takes no trailing comma.
        write_text(fd, i > 0 ? "\"}," : "\"}");
      }
      write_text(fd, crash_suffix.c_str(), crash_suffix.size());
      ::fsync(fd);
      ::close(fd);
      ::rename(crash_part_path, crash_final_path);
    }
  }
  // The handler was installed to run once; the default action now ends the
  // process with the signal.
  ::raise(signal);
}

// Prepares everything the handler reads before the first `sigaction`, since a signal may arrive
// right after it. The spool folder must exist by then: the handler does not create it.
void install_crash_handlers(const std::filesystem::path &spool_dir) {
  std::string id = random_event_id();
  std::string part = (spool_dir / ("." + id + ".part")).string();
  std::string final_path = (spool_dir / (id + ".json")).string();
  // An exact fit is refused too, as the terminating null needs the last byte. No handler is
  // installed then, the terminate handler included.
  if (part.size() >= sizeof crash_part_path || final_path.size() >= sizeof crash_final_path) {
    return;
  }
  std::memcpy(crash_part_path, part.c_str(), part.size() + 1);
  std::memcpy(crash_final_path, final_path.c_str(), final_path.size() + 1);
  Json skeleton = event_skeleton(id, "fatal");
  std::string head = skeleton.dump();
  // Leaves the object open so that more members can be appended as text: `{"a":1}` becomes
  // `{"a":1`, and `crash_suffix` ends with the brace that closes it.
  head.pop_back(); // the closing brace
  crash_prefix = head + R"(,"exception":{"values":[{"type":")";
  crash_middle = R"(","value":"fatal signal","mechanism":{"type":"signalhandler","handled":false},)"
                 R"("stacktrace":{"frames":[)";
  crash_suffix = "]}}]}}";

  // Loads the unwinder now: the first backtrace may allocate.
  void *warm[4];
  ::backtrace(warm, 4);

  // A stack overflow has no stack left for the handler.
  static std::vector<char> alternate(64 * 1024);
  stack_t stack{};
  // The kernel keeps using this memory after the function returns, which is why `alternate` is
  // static.
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // `SA_RESETHAND` restores the default action on entry and `SA_NODEFER` leaves the signal
  // unblocked, so the handler's final `raise` ends the process at once. `SA_ONSTACK` selects the
  // stack set above.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    ::sigaction(signal, &action, nullptr);
  }
  std::set_terminate([] {
    // Taking the flag here also stops the SIGABRT from `abort` below from writing a second event
    // for the same failure.
    if (!crash_written.exchange(true)) {
      auto error = std::current_exception();
      std::lock_guard lock(guards_mutex);
      if (current_guard) {
        // The process is still able to send: try now, within the shutdown wait.
        current_guard->capture(error ? error : std::make_exception_ptr(Error("terminate called")),
                               "fatal");
        current_guard->flush(2s);
      }
    }
    std::abort();
  });
}

} // namespace

struct Guard::State {
  Dsn dsn;
  ReportingOptions options;
  std::string url;
  std::string auth;
  net::HttpClient http{[] {
    net::HttpClientOptions options;
    options.connect_timeout = 5s;
    return options;
  }()};

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::filesystem::path> queue;
  // True while a report has left the queue but is still being sent; an empty queue alone does not
  // mean the work is done.
  bool busy = false;
  bool stopping = false;
  // Cancelled when the guard goes with reports still unsent: the report in
  // flight stops at once, so the sender can be joined.
  core::CancelToken abandon;
  std::thread sender;

  // Holds the lock except during `send`, so `enqueue` need not wait for the network. After
  // `stopping` is set the rest of the queue is still worked through, unless `abandon` has been
  // cancelled.
  void send_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty() || abandon.cancelled()) {
        return;
      }
      auto path = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      send(path);
      lock.lock();
      busy = false;
      idle.notify_all();
    }
  }

  // Posts one spooled event; removes it once the service has answered for
  // it (a refusal included, so a bad event cannot block the spool forever).
  void send(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    in.close();
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body.str();
    request.content_type = "application/json";
    request.headers = {{"X-Sentry-Auth", auth}};
    request.accept_encoding = std::nullopt;
    request.follow_redirects = false;
    request.reuse_connection = false; // one report now and then
    request.total_timeout = core::timeout("crash_report_request", 10s);
    request.cancel = &abandon;
    net::DiscardBody answer;
    try {
      http.perform(request, answer);
    } catch (const net::TransportError &error) {
      log()->debug("sending crash report {} failed: {}", path.filename().string(), error.reason());
      return;
    } catch (const std::exception &error) {
      log()->debug("sending crash report {} failed: {}", path.filename().string(), error.what());
      return;
    }
    const long status = answer.head.status;
    // 2xx and 4xx answers delete the file. A 429, a 5xx or a redirect, which is not followed,
    // keeps it; its path has already left the queue, so it is not tried again in this run.
    if ((status >= 200 && status < 300) || (status >= 400 && status < 500 && status != 429)) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }

  void enqueue(std::filesystem::path path) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(path));
    wake.notify_one();
  }
};

std::string Dsn::store_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) {
    url += ":" + port;
  }
  return url + path + "/api/" + project + "/store/";
}

// Takes the last path segment as the project. A path of `/sub/42/` loses its trailing slash, then
// splits into path `/sub` and project `42`, and `store_url` ends in `/sub/api/42/store/`.
Dsn parse_dsn(std::string_view text) {
  const net::UrlParts url = net::read_url(text);
  Dsn dsn;
  dsn.scheme = url.scheme;
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    fail("unsupported scheme {}", dsn.scheme);
  }
  dsn.public_key = url.user;
  if (dsn.public_key.empty()) {
    throw Error("missing public key");
  }
  dsn.host = url.host;
  if (dsn.host.empty()) {
    throw Error("missing host");
  }
  dsn.port = url.port.value_or("");
  std::string path = url.path;
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  std::size_t slash = path.rfind('/');
  dsn.project = slash == std::string::npos ? path : path.substr(slash + 1);
  dsn.path = slash == std::string::npos ? "" : path.substr(0, slash);
  // Must come before the digit test, because `all_of` accepts an empty text.
  if (dsn.project.empty()) {
    throw Error("missing project id");
  }
  if (!std::all_of(dsn.project.begin(), dsn.project.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    fail("invalid project id {}", dsn.project);
  }
  return dsn;
}

Guard::Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The order matters. Unregistering first keeps `report_exception` from reaching a guard that is
// going away. The flush then gives queued reports their chance, `stopping` lets the sender leave
// its wait, and cancelling cuts short a request still running, so that `join` does not have to sit
// out its full timeout.
Guard::~Guard() {
  {
    std::lock_guard lock(guards_mutex);
    if (current_guard == this) {
      current_guard = nullptr;
    }
  }
  bool drained = flush(state_->options.shutdown_wait);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  if (!drained) {
    // What is still unsent stays in the spool for the next start.
    state_->abandon.cancel();
  }
  state_->sender.join();
}

// True once the queue is empty and nothing is in flight, false when `limit` runs out. A failed
// attempt counts as tried, so true does not mean delivered.
bool Guard::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, limit, [&] { return state_->queue.empty() && !state_->busy; });
}

void Guard::capture(std::exception_ptr error, std::string_view level) {
  try {
    Json event = exception_event(error, level);
    auto id = event["event_id"].get<std::string>();
    const auto &spool = state_->options.spool_dir;
    make_private_folder(spool);
    auto part = spool / ("." + id + ".part");
    auto final_path = spool / (id + ".json");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      // `replace` substitutes invalid UTF-8 in an error text; the strict default would throw and
      // lose the event.
      out << event.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (!out.flush()) {
        return;
      }
    }
    // The stream is closed by now, so the finished file appears under its `.json` name in one
    // step.
    std::filesystem::rename(part, final_path);
    state_->enqueue(final_path);
  } catch (...) {
    // Reporting never adds a failure of its own.
  }
}

std::unique_ptr<Guard> start_client(Dsn dsn, ReportingOptions options) {
  auto state = std::make_shared<Guard::State>();
  state->url = dsn.store_url();
  state->auth = fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}",
                            core::user_agent, dsn.public_key);
  state->dsn = std::move(dsn);
  state->options = std::move(options);
  std::error_code ec;
  std::vector<std::filesystem::path> spooled;
  // A missing spool folder only sets `ec` and yields an empty range, so a first run has nothing to
  // queue.
  for (const auto &entry : std::filesystem::directory_iterator(state->options.spool_dir, ec)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) {
      spooled.push_back(entry.path());
    }
  }
  std::sort(spooled.begin(), spooled.end());
  state->queue.assign(spooled.begin(), spooled.end());
  // The queue is filled before the thread exists, so that needed no lock. The thread holds its own
  // reference to the state.
  state->sender = std::thread([state] { state->send_loop(); });
  auto guard = std::unique_ptr<Guard>(new Guard(state));
  {
    std::lock_guard lock(guards_mutex);
    current_guard = guard.get();
  }
  if (state->options.install_handlers) {
    make_private_folder(state->options.spool_dir);
    install_crash_handlers(state->options.spool_dir);
  }
  return guard;
}

std::unique_ptr<Guard> init_error_reporting(std::string_view record, ReportingOptions options) {
  Json parsed = json::parse_or_discarded(record);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return nullptr;
  }
  auto dsn_value = parsed.find("dsn");
  if (dsn_value == parsed.end() || !dsn_value->is_string()) {
    return nullptr;
  }
  std::string text(core::trim_view(dsn_value->get_ref<const std::string &>()));
  if (text.empty()) {
    return nullptr;
  }
  Dsn dsn;
  try {
    dsn = parse_dsn(text);
  } catch (const std::exception &e) {
    log()->warn("error reporting disabled: the DSN did not parse ({})", e.what());
    return nullptr;
  }
  auto guard = start_client(std::move(dsn), std::move(options));
  log()->info("error reporting on ({})", environment);
  return guard;
}

std::string builtin_record() {
  try {
    return core::setting_json("crash_report_config").dump(2) + "\n";
  } catch (const std::exception &) {
    // A build without the record reports nothing.
    return {};
  }
}

std::unique_ptr<Guard> init_error_reporting() {
  ReportingOptions options;
  options.spool_dir = store::resolve_data_root() / "crash-reports";
  return init_error_reporting(builtin_record(), std::move(options));
}

// Holds `guards_mutex` throughout the capture, which keeps the guard alive: its destructor needs
// the same mutex before it tears anything down.
void report_exception(std::exception_ptr error) noexcept {
  std::lock_guard lock(guards_mutex);
  if (current_guard) {
    current_guard->capture(error, "fatal");
  }
}

} // namespace tolva::telemetry
