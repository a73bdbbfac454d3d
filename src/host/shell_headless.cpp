// The headless shell: no window system. Windows are virtual records; the
// page reaches the back end over HTTP on 127.0.0.1 (commands at /ipc/<name>,
// events as a server-sent-event stream at /events, window state at
// /shell/windows, the front end at /), guarded by a per-process token, a
// Host check and the owner of each connection, so that neither another
// local origin nor another user of the machine can drive it.
#include "core/cancel.hpp"
#include "core/config.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "host/assets.hpp"
#include "host/host.hpp"
#include "host/loopback_peer.hpp"
#include "host/start_windows.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "shell/shell.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <httplib.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tolva::host {

namespace {

// Whether a bind to 127.0.0.1:port fails because something listens there.
bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken =
      ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 &&
      errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() { return core::logger("shell"); }

std::string random_token() { return core::random_hex(32); }

bool same_token(std::string_view given, std::string_view token) {
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string envelope_error(std::string_view text) {
  Json body = {{"ok", false}, {"error", text}, {"failure", shell::internal_failure()}};
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> brotli_decode(const std::string &compressed) {
  try {
    return core::brotli_decompress(compressed);
  } catch (const Error &) {
    return std::nullopt;
  }
}

// What the bridge found of the connection this thread serves. The server
// runs each connection as one task, from its first request to its close, on
// one thread, so its owner is looked up once; the next task starts afresh,
// and a request from another end looks again.
struct ConnectionPeer {
  std::string address;
  int port = -1;
  int local_port = -1;
  bool ours = false;
};
thread_local ConnectionPeer connection_peer;

// Serves each connection on a thread of its own, up to a ceiling; beyond it
// connections wait their turn. A command request holds its connection until
// its reply, and an event stream for as long as the page listens, so a fixed
// small pool would let a few long installs starve every other request.
class ConnectionQueue final : public httplib::TaskQueue {
public:
  explicit ConnectionQueue(std::size_t ceiling) : ceiling_(ceiling) {}

  void enqueue(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (active_ >= ceiling_) {
      waiting_.push_back(std::move(task));
      return;
    }
    ++active_;
    threads_.start([this, task = std::move(task)]() mutable { serve(std::move(task)); });
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return active_ == 0; });
    lock.unlock();
    threads_.join();
  }

private:
  void serve(std::function<void()> task) {
    for (;;) {
      connection_peer = ConnectionPeer{};
      task();
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --active_;
        idle_.notify_all();
        return;
      }
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::size_t ceiling_;
  std::size_t active_ = 0;
  core::ThreadGroup threads_; // last: joined before the rest goes
};

// One page listening at /events.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool greeted = false;
  bool closed = false;
};

// Events a stream may hold unsent before it is closed; the page's event
// source then reconnects. Keeps memory bounded when a page stops reading.
constexpr std::size_t max_queued_events = 65536;

// Which shell operations a page in each window may call; the rest is refused
// as the desktop shell's access rules refuse it.
struct WindowOperation {
  std::string_view name;
  bool main;
  bool signin;
};
constexpr WindowOperation window_operations[] = {
    {"minimize", true, false},        {"unminimize", true, false},
    {"maximize", true, false},        {"unmaximize", true, false},
    {"toggle_maximize", true, false}, {"internal_toggle_maximize", true, true},
    {"start_dragging", true, false},  {"close", true, true},
    {"set_focus", false, true},       {"is_maximized", true, true},
    {"is_minimized", true, true},     {"is_visible", true, true},
    {"is_focused", true, true},
};

// Redirects the headless sign-in window follows from one address.
constexpr int max_signin_redirects = 20;

// Loads one page of the headless sign-in window: the next address when it
// redirects, none when it answered; `error` when it could not be loaded.
// Only loopback pages load: the headless shell serves tests, which never
// leave the machine. The window sees every address, so the client follows no
// redirect itself.
std::optional<std::string> fetch_signin_page(const net::HttpClient &client,
                                             const core::CancelToken &closing,
                                             const std::string &url, std::string &error) {
  const std::optional<net::UrlParts> address = net::split_url(url);
  if (!address || address->scheme != "http" ||
      (address->host != "127.0.0.1" && address->host != "localhost")) {
    error = "the headless shell loads only http pages on 127.0.0.1";
    return std::nullopt;
  }
  net::HttpRequest request;
  request.url = url;
  request.follow_redirects = false;
  request.reuse_connection = false; // each page has a connection of its own
  request.response_timeout = core::timeout("signin_page", 10s);
  request.chunk_timeout = request.response_timeout;
  request.cancel = &closing;
  net::DiscardBody page;
  try {
    client.perform(request, page);
  } catch (const std::exception &failure) {
    error = failure.what();
    return std::nullopt;
  }
  const std::optional<std::string> location = page.head.header("Location");
  if (page.head.status >= 300 && page.head.status < 400 && location) {
    std::optional<std::string> next = net::resolve_location(url, *location);
    if (!next) {
      error = "the page redirects to " + *location + ", which is not an address";
    }
    return next;
  }
  return std::nullopt;
}

net::HttpClient signin_client() {
  net::HttpClientOptions options;
  options.connect_timeout = 5s;
  return net::HttpClient(options);
}

// The port of a TCP socket's end on 127.0.0.1; none for anything else.
std::optional<int> loopback_port(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto *raw = reinterpret_cast<sockaddr *>(&address);
  const int got = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
  if (got != 0 || address.sin_family != AF_INET ||
      address.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

// Ends the idle connections this process accepted on 127.0.0.1:`port`:
// those whose client port `busy` does not hold. The library serves a
// kept-alive connection until its client sends again or its idle time runs
// out, and has no way to end one sooner: a socket shut for reading reads as
// ended at once. One that is answering is left to finish its answer (the
// library then sees the bridge closed and ends it). Each descriptor is
// looked at through a copy of its own, so one closed and reused meanwhile is
// never the one shut.
void end_idle_connections_on(int port, const std::function<bool(int)> &busy) {
  DIR *folder = ::opendir("/proc/self/fd");
  if (!folder) {
    return; // the connections then end at their idle time
  }
  std::vector<int> open;
  while (const dirent *entry = ::readdir(folder)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != ::dirfd(folder)) {
      open.push_back(static_cast<int>(fd));
    }
  }
  ::closedir(folder);
  for (int fd : open) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      continue;
    }
    // A listening socket has no peer; an accepted one has ours as its end.
    if (loopback_port(copy, false) == port) {
      const std::optional<int> client = loopback_port(copy, true);
      if (client && !busy(*client)) {
        ::shutdown(copy, SHUT_RD);
      }
    }
    ::close(copy);
  }
}

// Termination requests, from the signal handler to the loop: the handler
// only writes a byte to a pipe the loop polls.
std::atomic<int> termination_write_end{-1};

void on_termination_signal(int) {
  const int saved = errno;
  const int fd = termination_write_end.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// While it lives, the termination signals write to its pipe. Each is reset
// to its default action as it runs, and all of them once the loop has taken
// the first request, so a second request ends the process at once.
class TerminationSignals {
public:
  TerminationSignals() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return; // the default actions stay
    }
    termination_write_end.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(shell::termination_signals); ++i) {
      ::sigaction(shell::termination_signals[i], &action, &before_[i]);
    }
  }
  ~TerminationSignals() {
    if (pipe_[0] < 0) {
      return;
    }
    for (std::size_t i = 0; i < std::size(shell::termination_signals); ++i) {
      ::sigaction(shell::termination_signals[i], &before_[i], nullptr);
    }
    termination_write_end.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  TerminationSignals(const TerminationSignals &) = delete;
  TerminationSignals &operator=(const TerminationSignals &) = delete;

  int fd() const { return pipe_[0]; }

  // Reads what the handler wrote; true once for the first request.
  bool take_request() {
    char buffer[64];
    bool any = false;
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
      any = true;
    }
    if (!any || taken_) {
      return false;
    }
    taken_ = true;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : shell::termination_signals) {
      ::sigaction(signal, &fallback, nullptr);
    }
    return true;
  }

private:
  int pipe_[2] = {-1, -1};
  struct sigaction before_[std::size(shell::termination_signals)]{};
  bool taken_ = false;
};

// A command request's answer, or the bridge's end while it waits.
struct PendingReply {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<shell::Reply> reply;
  bool abandoned = false;
};

// Shell plug-ins of the desktop shell that have no headless counterpart.
constexpr std::string_view unavailable_plugins[] = {
    "plugin:dialog|", "plugin:updater|", "plugin:process|", "plugin:opener|", "plugin:deep-link|",
};

class HeadlessShell final : public shell::Shell {
public:
  explicit HeadlessShell(HeadlessOptions options)
      : options_(std::move(options)),
        token_(options_.token.empty() ? random_token() : options_.token),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) {
      throw_errno();
    }
  }

  ~HeadlessShell() override {
    stop_server();
    closing_.cancel();
    join_signin_loaders();
    ::close(wake_);
  }

  // --- windows -------------------------------------------------------------

  void create_window(const shell::WindowConfig &config) override {
    std::lock_guard lock(windows_mutex_);
    shell::WindowState &state = windows_[config.label];
    state = shell::WindowState{};
    state.exists = true;
    state.visible = config.visible;
  }

  bool exists(std::string_view label) const override { return window_state(label).exists; }
  bool is_visible(std::string_view label) const override { return window_state(label).visible; }

  void show(std::string_view label) override {
    change(label, [](shell::WindowState &w) { w.visible = true; });
  }
  void hide(std::string_view label) override {
    change(label, [](shell::WindowState &w) {
      w.visible = false;
      w.focused = false;
    });
  }
  void focus(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    window(label);
    for (auto &[name, state] : windows_) {
      state.focused = name == label;
    }
  }
  void minimize(std::string_view label) override {
    change(label, [](shell::WindowState &w) {
      w.minimized = true;
      w.focused = false;
    });
  }
  void unminimize(std::string_view label) override {
    change(label, [](shell::WindowState &w) { w.minimized = false; });
  }

  void close(std::string_view label) override {
    std::string name(label);
    if (!exists(name)) {
      fail("window {} does not exist", name);
    }
    if (name == shell::signin_window && std::this_thread::get_id() != ui_thread_.load()) {
      // Its handlers run on the UI thread, as the desktop shell's do.
      post([this, name] {
        if (exists(name)) {
          close(name);
        }
      });
      return;
    }
    if (hooks_.on_window_event) {
      hooks_.on_window_event(shell::WindowEvent{name, shell::WindowEventKind::CloseRequested});
    }
    bool last = false;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(name);
      if (it == windows_.end() || !it->second.exists) {
        return;
      }
      it->second = shell::WindowState{};
      last = true;
      for (const auto &[other, state] : windows_) {
        last = last && !state.exists;
      }
    }
    if (name == shell::signin_window) {
      signin_gone();
    }
    if (hooks_.on_window_event) {
      hooks_.on_window_event(shell::WindowEvent{name, shell::WindowEventKind::Destroyed});
    }
    if (last) {
      quit(0);
    }
  }

  // A virtual window whose pages are loaded but not shown: each address,
  // redirects included, goes to `on_navigation` first, so a test can drive
  // the sign-in against a fake service that redirects.
  void open_signin_window(shell::SigninWindowRequest request) override {
    if (std::this_thread::get_id() != ui_thread_.load()) {
      auto shared = std::make_shared<shell::SigninWindowRequest>(std::move(request));
      post([this, shared] { open_signin_window(std::move(*shared)); });
      return;
    }
    if (exists(shell::signin_window)) {
      drop_signin_window();
    }
    show_signin_window();
    start_signin(std::move(request));
  }

  // UI thread. A new sign-in replaces the window of an earlier one, which is
  // reported destroyed, its `on_closed` called.
  void drop_signin_window() {
    {
      std::lock_guard lock(windows_mutex_);
      windows_[std::string(shell::signin_window)] = shell::WindowState{};
    }
    signin_gone();
    if (hooks_.on_window_event) {
      hooks_.on_window_event(
          shell::WindowEvent{std::string(shell::signin_window), shell::WindowEventKind::Destroyed});
    }
  }

  // A fresh sign-in window, shown and the only one focused.
  void show_signin_window() {
    std::lock_guard lock(windows_mutex_);
    shell::WindowState &signin = windows_[std::string(shell::signin_window)];
    signin = shell::WindowState{};
    signin.exists = true;
    signin.visible = true;
    for (auto &[name, state] : windows_) {
      state.focused = name == shell::signin_window;
    }
  }

  // UI thread. The new serial stops the loader of any earlier sign-in at its
  // next step; this one's loader starts at the request's address.
  void start_signin(shell::SigninWindowRequest request) {
    const std::uint64_t serial = ++signin_serial_;
    std::string first = request.url;
    signin_ = SigninRecord{serial, std::move(request)};
    std::lock_guard lock(loaders_mutex_);
    loaders_.emplace_back([this, serial, first = std::move(first)] { load_signin(serial, first); });
  }

  shell::WindowState window_state(std::string_view label) const override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? shell::WindowState{} : it->second;
  }

  // --- events and the UI thread --------------------------------------------

  void emit(const std::string &event, const Json &payload) noexcept override {
    try {
      Json message = {{"event", event}, {"payload", payload}};
      std::string frame =
          "data: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
      std::lock_guard lock(subscribers_mutex_);
      for (const auto &subscriber : subscribers_) {
        std::lock_guard sub_lock(subscriber->mutex);
        if (subscriber->closed) {
          continue;
        }
        if (subscriber->queue.size() >= max_queued_events) {
          subscriber->closed = true;
          subscriber->queue.clear();
          log()->warn("an event stream fell {} events behind and was closed", max_queued_events);
        } else {
          subscriber->queue.push_back(frame);
        }
        subscriber->ready.notify_one();
      }
    } catch (...) {
      // Emitting never fails a command.
    }
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) {
      return false;
    }
    tasks_.push_back(std::move(task));
    wake_loop();
    return true;
  }

  void quit(int status) override {
    std::lock_guard lock(loop_mutex_);
    if (!quitting_) {
      quitting_ = true;
      status_ = status;
    }
    wake_loop();
  }

  int run(shell::Hooks hooks, const std::vector<shell::WindowConfig> &windows) override {
    hooks_ = std::move(hooks);
    if (hooks_.on_termination_request) {
      termination_.emplace();
    }
    start_server();
    create_windows_and_set_up(
        hooks_, windows, [&](const shell::WindowConfig &config) { create_window(config); },
        [&] { stop_server(); });
    if (options_.announce) {
      options_.announce("tolva bridge http://127.0.0.1:" + std::to_string(port_) +
                        "/?token=" + token_);
    }
    int status = loop();
    stop_server();
    termination_.reset();
    return status;
  }

private:
  template <typename F> void change(std::string_view label, F &&f) {
    std::lock_guard lock(windows_mutex_);
    f(window(label));
  }

  // Lock held.
  shell::WindowState &window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second.exists) {
      fail("window {} does not exist", label);
    }
    return it->second;
  }

  // --- the sign-in window ------------------------------------------------------

  struct SigninRecord {
    std::uint64_t serial;
    shell::SigninWindowRequest request;
  };

  // UI thread. The window record is already gone; its loader stops at its
  // next step and `on_closed` is reported once.
  void signin_gone() {
    if (!signin_) {
      return;
    }
    auto on_closed = std::move(signin_->request.on_closed);
    signin_.reset();
    ++signin_serial_;
    if (on_closed) {
      try {
        on_closed();
      } catch (const std::exception &e) {
        log()->warn("the sign-in window's close handler failed: {}", error_text(e));
      }
    }
  }

  // Runs `step` with the request of sign-in window `serial` on the UI thread
  // and hands back its answer; none once that window has gone or the loop
  // has ended.
  template <typename T, typename Step> std::optional<T> on_signin(std::uint64_t serial, Step step) {
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto answer = promise->get_future();
    bool posted = post([this, serial, promise, step = std::move(step)] {
      std::optional<T> result;
      if (signin_ && signin_->serial == serial) {
        try {
          result = step(signin_->request);
        } catch (const std::exception &e) {
          log()->warn("a handler of the sign-in window failed: {}", error_text(e));
        }
      }
      promise->set_value(std::move(result));
    });
    if (!posted) {
      return std::nullopt;
    }
    try {
      return answer.get(); // a task dropped at the loop's end breaks the promise
    } catch (const std::future_error &) {
      return std::nullopt;
    }
  }

  // On a thread of its own: asks before each address, loads it, and follows
  // a redirect to the next one, until a page answers, a load fails, the
  // navigation is stopped or the window goes.
  void load_signin(std::uint64_t serial, std::string url) {
    for (int hop = 0; hop <= max_signin_redirects; ++hop) {
      std::optional<bool> go = on_signin<bool>(serial, [url](shell::SigninWindowRequest &request) {
        return !request.on_navigation || request.on_navigation(url);
      });
      if (!go || !*go || signin_serial_.load() != serial) {
        return;
      }
      std::string error;
      std::optional<std::string> next = fetch_signin_page(signin_http_, closing_, url, error);
      if (!error.empty()) {
        on_signin<bool>(serial, [url, error](shell::SigninWindowRequest &request) {
          if (request.on_load_failed) {
            request.on_load_failed(url, error);
          }
          return true;
        });
        return;
      }
      if (!next) {
        return; // the page is showing
      }
      url = std::move(*next);
    }
  }

  void join_signin_loaders() {
    std::vector<std::thread> loaders;
    {
      std::lock_guard lock(loaders_mutex_);
      loaders.swap(loaders_);
    }
    for (auto &loader : loaders) {
      if (loader.joinable()) {
        loader.join();
      }
    }
  }

  void wake_loop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  // Waits until a task or a quit is posted, or a termination request comes;
  // a request is handed to its hook here, on the UI thread.
  void wait_for_work() {
    pollfd ready[2] = {{wake_, POLLIN, 0}, {termination_ ? termination_->fd() : -1, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      return; // interrupted: the caller looks again
    }
    if (ready[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
    }
    if (termination_ && ready[1].revents != 0 && termination_->take_request()) {
      run_task([this] { hooks_.on_termination_request(); });
    }
  }

  static void run_task(const std::function<void()> &task) {
    try {
      task();
    } catch (const std::exception &e) {
      log()->warn("a task on the UI thread failed: {}", error_text(e));
    } catch (...) {
      log()->warn("a task on the UI thread failed");
    }
  }

  int loop() {
    ui_thread_ = std::this_thread::get_id();
    std::unique_lock lock(loop_mutex_);
    for (;;) {
      if (quitting_) {
        break;
      }
      if (tasks_.empty()) {
        lock.unlock();
        wait_for_work();
        lock.lock();
        continue;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      run_task(task);
      lock.lock();
    }
    loop_ended_ = true;
    // Requests still queued are answered by their responders going away.
    auto dropped = std::move(tasks_);
    lock.unlock();
    dropped.clear();
    return status_;
  }

  // --- the bridge ------------------------------------------------------------

  void start_server() {
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new ConnectionQueue(512); };
    // Whole seconds, as the library takes them.
    const auto keep_alive = std::chrono::ceil<std::chrono::seconds>(
        core::timeout("bridge_keep_alive", std::chrono::seconds(5)));
    server_->set_keep_alive_timeout(static_cast<time_t>(keep_alive.count()));
    // The head and the body of an answer go out in writes of their own; with
    // Nagle's rule the body would wait for the page's delayed
    // acknowledgement of the head on a kept-alive connection.
    server_->set_tcp_nodelay(true);
    server_->set_payload_max_length(64u << 20);
    // No page may frame the launcher's, not even one of the same site: it
    // could steer the player's clicks on it.
    server_->set_default_headers({{"Referrer-Policy", "no-referrer"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Cache-Control", "no-store"},
                                  {"Content-Security-Policy", "frame-ancestors 'none'"},
                                  {"X-Frame-Options", "DENY"}});
    // From a request's head to the end of its answer its connection is
    // busy; the logger runs once the answer is written, whatever it was.
    server_->set_logger([this](const httplib::Request &req, const httplib::Response &) {
      std::lock_guard lock(busy_mutex_);
      busy_clients_.erase(req.remote_port);
    });
    server_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
      {
        std::lock_guard lock(busy_mutex_);
        busy_clients_.insert(req.remote_port);
      }
      return guard(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    server_->Post(R"(/ipc/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
      handle_command(req, res);
    });
    server_->Get("/events", [this](const httplib::Request &req, httplib::Response &res) {
      handle_events(req, res);
    });
    server_->Get("/shell/windows", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(windows_json().dump(), "application/json");
    });
    server_->Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
      handle_asset(req, res);
    });
    // The library's default also sets SO_REUSEPORT, which lets a second
    // process bind the same port and take over part of the first one's
    // calls; the bridge's port is ours alone. Every connection accepted on
    // the socket takes its TCP_NODELAY.
    server_->set_socket_options([](socket_t socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });
    if (options_.port == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
      port_ = options_.port;
    } else {
      port_ = -1;
    }
    if (port_ <= 0) {
      if (port_taken(options_.port)) {
        fail("the bridge cannot listen on 127.0.0.1:{}: the port is in use (is another launcher "
             "running with TOLVA_BRIDGE_PORT={}?)",
             options_.port, options_.port);
      }
      fail("the bridge cannot listen on 127.0.0.1:{}", options_.port);
    }
    server_thread_ = std::thread([this] {
      server_->listen_after_bind();
      listen_ended_.store(true);
    });
    // The socket listens already: a connection made from here on waits in its
    // backlog until the loop takes it, so the start goes on at once.
  }

  void stop_server() {
    if (!server_) {
      return;
    }
    {
      std::lock_guard lock(subscribers_mutex_);
      server_stopping_ = true;
      for (const auto &subscriber : subscribers_) {
        std::lock_guard sub_lock(subscriber->mutex);
        subscriber->closed = true;
        subscriber->ready.notify_all();
      }
      // A command still running answers nobody: its connection ends now.
      for (const auto &pending : pending_replies_) {
        std::lock_guard reply_lock(pending->mutex);
        pending->abandoned = true;
        pending->ready.notify_all();
      }
    }
    // A stop before the loop runs would be lost (the library only stops a
    // running server), and nothing signals the start; it takes microseconds,
    // so a stop that comes first waits for it here rather than every start.
    for (int i = 0; i < 5000 && !server_->is_running() && !listen_ended_.load(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    server_->stop();
    // The listening socket is closed: nothing new comes, and no kept-alive
    // connection holds the end.
    if (port_ > 0) {
      end_idle_connections_on(port_, [this](int client) {
        std::lock_guard lock(busy_mutex_);
        return busy_clients_.contains(client);
      });
    }
    if (server_thread_.joinable()) {
      server_thread_.join();
    }
    server_.reset();
  }

  static bool page_load(const httplib::Request &req) {
    return req.method == "GET" &&
           (req.path == "/" || req.path == "/index.html" || req.path == "/splash.html");
  }

  bool host_allowed(const std::string &host) const {
    std::string port = std::to_string(port_);
    for (const char *name : {"127.0.0.1", "localhost"}) {
      if (host == name || host == std::string(name) + ":" + port) {
        return true;
      }
    }
    return false;
  }

  // Whether the other end of the request's connection is a socket of this
  // user: the token keeps out other pages of the player's browser, but a
  // program of another user of the machine must not get as far as trying it.
  static bool peer_is_ours(const httplib::Request &req) {
    ConnectionPeer &known = connection_peer;
    if (known.address != req.remote_addr || known.port != req.remote_port ||
        known.local_port != req.local_port) {
      std::optional<uid_t> owner =
          loopback_peer_owner({req.remote_addr, req.remote_port}, {req.local_addr, req.local_port});
      known = ConnectionPeer{req.remote_addr, req.remote_port, req.local_port,
                             owner && *owner == ::geteuid()};
    }
    return known.ours;
  }

  // Checks the connection's owner, the Host header and the token before any
  // route runs. True lets the request through; otherwise the refusal names
  // what is missing. No cookie ever stands in for the token: a browser sends
  // a cookie of 127.0.0.1 to every port of it, whoever listens there.
  bool guard(const httplib::Request &req, httplib::Response &res) const {
    auto refuse = [&](int status, std::string_view text) {
      res.status = status;
      res.set_content(envelope_error(text), "application/json");
      return false;
    };
    if (!peer_is_ours(req)) {
      return refuse(403, "refused: the connection does not come from a program of the user the "
                         "launcher runs as");
    }
    if (!req.has_header("Host")) {
      return refuse(403, "refused: the request has no Host header; it must be 127.0.0.1 or "
                         "localhost with the bridge's port");
    }
    if (!host_allowed(req.get_header_value("Host"))) {
      return refuse(403, "refused: the Host header must be 127.0.0.1 or localhost with the "
                         "bridge's port");
    }
    if (req.has_header("X-Tolva-Token")) {
      if (same_token(req.get_header_value("X-Tolva-Token"), token_)) {
        return true;
      }
      return refuse(401, "refused: the X-Tolva-Token header does not hold this bridge's token");
    }
    bool query_allowed = page_load(req) || (req.method == "GET" && req.path == "/events");
    if (req.has_param("token")) {
      if (!query_allowed) {
        return refuse(401, "refused: the token query parameter is accepted only for the page "
                           "load and /events; send the X-Tolva-Token header");
      }
      if (same_token(req.get_param_value("token"), token_)) {
        return true;
      }
      return refuse(401, "refused: the token query parameter does not hold this bridge's token");
    }
    // The front end's own files need no token: its scripts, styles and
    // images cannot carry a header, a reload of the page has dropped the
    // token from its address, and they are the same bytes as in the
    // executable. Everything that reads or drives the launcher needs it.
    bool front_end_file = req.method == "GET" && req.path != "/events" &&
                          req.path.rfind("/shell/", 0) != 0 && req.path.rfind("/ipc/", 0) != 0;
    if (front_end_file) {
      return true;
    }
    return refuse(401, "refused: the request has no token; send the X-Tolva-Token header");
  }

  void handle_command(const httplib::Request &req, httplib::Response &res) {
    shell::CommandRequest request;
    request.name = req.matches[1];
    if (req.has_header("X-Tolva-Window")) {
      request.window = req.get_header_value("X-Tolva-Window");
    }
    std::string content_type = req.get_header_value("Content-Type");
    if (content_type.rfind("application/octet-stream", 0) == 0) {
      request.bytes_payload = true;
    } else if (!req.body.empty()) {
      try {
        request.args = json::parse(req.body);
      } catch (const std::exception &e) {
        res.status = 400;
        res.set_content(
            envelope_error(std::string("refused: the request body is not JSON: ") + e.what()),
            "application/json");
        return;
      }
    }
    auto pending = std::make_shared<PendingReply>();
    bool stopping = false;
    {
      std::lock_guard lock(subscribers_mutex_);
      stopping = server_stopping_;
      if (!stopping) {
        pending_replies_.push_back(pending);
      }
    }
    request.respond = shell::Responder([pending](shell::Reply reply) {
      std::lock_guard lock(pending->mutex);
      pending->reply = std::move(reply);
      pending->ready.notify_all();
    });
    bool posted =
        !stopping && post([this, request = std::move(request)]() mutable { dispatch(request); });
    std::optional<shell::Reply> answered;
    if (posted) {
      std::unique_lock lock(pending->mutex);
      pending->ready.wait(lock, [&] { return pending->reply || pending->abandoned; });
      answered = std::move(pending->reply);
    }
    {
      std::lock_guard lock(subscribers_mutex_);
      std::erase(pending_replies_, pending);
    }
    if (!answered) {
      res.status = 503;
      res.set_content(envelope_error("the launcher is shutting down"), "application/json");
      return;
    }
    shell::Reply reply = std::move(*answered);
    Json body = reply.ok ? Json{{"ok", true}, {"value", std::move(reply.value)}}
                         : Json{{"ok", false}, {"error", reply.error}};
    if (!reply.ok) {
      body["failure"] = reply.facts.is_null() ? shell::internal_failure() : std::move(reply.facts);
    }
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  // On the UI thread.
  void dispatch(shell::CommandRequest &request) {
    try {
      if (request.name.rfind("plugin:", 0) == 0) {
        request.respond(plugin_command(request));
        return;
      }
      if (!hooks_.invoke || !hooks_.invoke(request)) {
        request.respond(shell::Reply::failure("Command " + request.name + " not found"));
      }
    } catch (...) {
      request.respond(shell::Reply::failure(error_text(std::current_exception()),
                                            failure_json(std::current_exception())));
    }
  }

  shell::Reply plugin_command(const shell::CommandRequest &request) {
    const std::string &name = request.name;
    static constexpr std::string_view window_prefix = "plugin:window|";
    if (name.rfind(window_prefix, 0) == 0) {
      std::string_view operation = std::string_view(name).substr(window_prefix.size());
      for (const auto &allowed : window_operations) {
        if (allowed.name != operation) {
          continue;
        }
        bool granted = (request.window == shell::main_window && allowed.main) ||
                       (request.window == shell::signin_window && allowed.signin);
        if (!granted) {
          break;
        }
        // A page controls its own window only: naming another one (a
        // sign-in page closing "main") is refused.
        if (request.args.is_object() && request.args.contains("label") &&
            request.args["label"] != request.window) {
          return shell::Reply::failure("Command " + name +
                                       " acts only on the window that sends it");
        }
        return window_command(operation, request.window);
      }
      return shell::Reply::failure("Command " + name + " not allowed by ACL");
    }
    for (std::string_view prefix : unavailable_plugins) {
      if (name.rfind(prefix, 0) == 0) {
        return shell::Reply::failure(name + " is not available in the headless shell");
      }
    }
    return shell::Reply::failure("Command " + name + " not allowed by ACL");
  }

  shell::Reply window_command(std::string_view operation, const std::string &target) {
    shell::WindowState state = window_state(target);
    if (!state.exists) {
      return shell::Reply::failure("window " + target + " does not exist");
    }
    if (operation == "minimize") {
      minimize(target);
    } else if (operation == "unminimize") {
      unminimize(target);
    } else if (operation == "maximize" || operation == "unmaximize" ||
               operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
      bool maximized = operation == "maximize" || (operation != "unmaximize" && !state.maximized);
      change(target, [&](shell::WindowState &w) { w.maximized = maximized; });
    } else if (operation == "close") {
      close(target);
    } else if (operation == "set_focus") {
      focus(target);
    } else if (operation == "is_maximized") {
      return shell::Reply::success(state.maximized);
    } else if (operation == "is_minimized") {
      return shell::Reply::success(state.minimized);
    } else if (operation == "is_visible") {
      return shell::Reply::success(state.visible);
    } else if (operation == "is_focused") {
      return shell::Reply::success(state.focused);
    }
    // start_dragging has nothing to drag here.
    return shell::Reply::success(nullptr);
  }

  Json windows_json() const {
    Json out = Json::object();
    std::lock_guard lock(windows_mutex_);
    for (std::string_view label :
         {shell::splash_window, shell::main_window, shell::signin_window}) {
      auto it = windows_.find(std::string(label));
      shell::WindowState state = it == windows_.end() ? shell::WindowState{} : it->second;
      out[std::string(label)] = {{"exists", state.exists},
                                 {"visible", state.visible},
                                 {"focused", state.focused},
                                 {"minimized", state.minimized},
                                 {"maximized", state.maximized}};
    }
    return out;
  }

  void handle_events(const httplib::Request &, httplib::Response &res) {
    auto subscriber = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subscribers_mutex_);
      if (server_stopping_) {
        res.status = 503;
        return;
      }
      subscribers_.push_back(subscriber);
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](std::size_t, httplib::DataSink &sink) {
          std::deque<std::string> batch;
          bool greet = false;
          {
            std::unique_lock lock(subscriber->mutex);
            if (!subscriber->greeted) {
              subscriber->greeted = true;
              greet = true;
            } else {
              // The wait ends with an event, the end of the stream, or a
              // keep-alive comment so a dead connection is noticed.
              subscriber->ready.wait_for(
                  lock, 15s, [&] { return !subscriber->queue.empty() || subscriber->closed; });
            }
            if (subscriber->closed && subscriber->queue.empty()) {
              lock.unlock();
              sink.done();
              return true;
            }
            batch.swap(subscriber->queue);
          }
          if (greet) {
            static constexpr std::string_view hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          if (batch.empty()) {
            static constexpr std::string_view keep_alive = ": keep-alive\n\n";
            return sink.write(keep_alive.data(), keep_alive.size());
          }
          for (const auto &frame : batch) {
            if (!sink.write(frame.data(), frame.size())) {
              return false;
            }
          }
          return true;
        },
        [this, subscriber](bool) {
          std::lock_guard lock(subscribers_mutex_);
          std::erase(subscribers_, subscriber);
        });
  }

  void handle_asset(const httplib::Request &req, httplib::Response &res) {
    std::optional<Asset> asset = options_.assets ? options_.assets->find(req.path) : std::nullopt;
    if (!asset) {
      res.status = 404;
      res.set_content(envelope_error("not found: " + req.path), "application/json");
      return;
    }
    if (asset->brotli) {
      if (req.get_header_value("Accept-Encoding").find("br") != std::string::npos) {
        res.set_header("Content-Encoding", "br");
      } else if (auto plain = brotli_decode(asset->body)) {
        asset->body = std::move(*plain);
      } else {
        res.status = 500;
        res.set_content(envelope_error("the asset " + req.path + " does not decompress"),
                        "application/json");
        return;
      }
    }
    if (asset->content_type.starts_with("text/html") && !options_.content_security_policy.empty()) {
      // A page runs under the application's policy, as in the desktop
      // window; the ban on framing it stays.
      res.headers.erase("Content-Security-Policy");
      res.set_header("Content-Security-Policy",
                     options_.content_security_policy + "; frame-ancestors 'none'");
    }
    res.set_content(std::move(asset->body), asset->content_type);
  }

  HeadlessOptions options_;
  std::string token_;
  shell::Hooks hooks_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, shell::WindowState, std::less<>> windows_;

  std::mutex loop_mutex_;
  int wake_; // an eventfd the loop polls; `post` and `quit` write to it
  std::optional<TerminationSignals> termination_; // while `run` has the hook
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  bool loop_ended_ = false;
  int status_ = 0;

  std::mutex subscribers_mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::vector<std::shared_ptr<PendingReply>> pending_replies_;
  bool server_stopping_ = false;
  // The client ports of the connections that are answering a request.
  std::mutex busy_mutex_;
  std::set<int> busy_clients_;

  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> listen_ended_{false};
  std::thread server_thread_;
  int port_ = 0;

  std::atomic<std::thread::id> ui_thread_{};
  std::optional<SigninRecord> signin_; // UI thread
  std::atomic<std::uint64_t> signin_serial_{0};
  std::mutex loaders_mutex_;
  std::vector<std::thread> loaders_;
  net::HttpClient signin_http_ = signin_client();
  core::CancelToken closing_; // ends the page loads in flight
};

} // namespace

std::unique_ptr<shell::Shell> make_headless_shell(HeadlessOptions options) {
  return std::make_unique<HeadlessShell>(std::move(options));
}

} // namespace tolva::host
