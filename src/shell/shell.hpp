// The platform layer: windows by label, events to the page, work posted to
// the UI thread, the event loop, and the entry point through which the page's
// command requests reach the back end. Two implementations exist, chosen at
// start by TOLVA_SHELL: "gtk" (desktop windows) and "headless" (an HTTP bridge
// on 127.0.0.1 with virtual windows).
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/signin_window.hpp"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

inline constexpr std::string_view splash_window = "splash";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view signin_window = "signin";

// The failure object of a refusal that has no chain behind it (the shell's
// own: an unknown command, a window it does not hold): a fault to the page.
inline Json internal_failure() { return Json{{"kind", "internal"}}; }

// One answer to a command request: a JSON value or one error text.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  // Beside a failure's text, what it is (`failure_json`: {"kind", "id"?,
  // "params"?, ...}), which the envelopes carry as "failure"; null on success.
  Json facts = nullptr;

  static Reply success(Json value) { return Reply{true, std::move(value), {}, nullptr}; }
  static Reply failure(std::string error, Json facts = internal_failure()) {
    return Reply{false, nullptr, std::move(error), std::move(facts)};
  }
};

// The reply channel of one request. It is answered at most once, from any
// thread; the first answer wins. A channel dropped without an answer answers
// that the command gave no reply, so the page never waits forever.
//
// All inline: the desktop shell library makes and answers these too, and
// takes no launcher code but through its host table.
class Responder {
public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
  void operator()(Reply reply) const {
    if (state_ && !state_->answered.exchange(true)) {
      state_->sink(std::move(reply));
    }
  }
  bool answered() const { return state_ && state_->answered.load(); }

private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered.exchange(true)) {
        sink(Reply::failure("the command ended without a reply"));
      }
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// A command request from a page: the name as sent, the argument object, and
// the channel for its one reply.
struct CommandRequest {
  std::string name;
  Json args = Json::object();
  // The page sent raw bytes instead of a JSON object.
  bool bytes_payload = false;
  // Label of the window whose page sent it.
  std::string window = std::string(main_window);
  Responder respond;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

struct WindowConfig {
  std::string label;
  bool visible = false;
  int width = 0;
  int height = 0;
};

// The setup hook failed; its failure is the nested cause, so the text reads
// "Failed to setup app: {}".
class SetupFailed : public Error {
public:
  SetupFailed() : Error("Failed to setup app") {}
};

// What the shell calls back; installed once, before `run`.
struct Hooks {
  // On the UI thread once the loop is ready and the start-up windows exist.
  // A failure ends the start with "Failed to setup app: {}".
  std::function<void()> setup;
  // On the UI thread for every event of every window. A close request goes
  // ahead when the handler returns.
  std::function<void(const WindowEvent &)> on_window_event;
  // On the UI thread for every command request whose name has no "plugin:"
  // prefix. False when the name is unknown; the shell then answers
  // "Command {} not found".
  std::function<bool(CommandRequest &)> invoke;
  // On the UI thread, once, when the process is asked to end: SIGTERM (the
  // desktop session ending), SIGINT (a terminal's interrupt) or SIGHUP (the
  // session or terminal gone). The shell takes these signals while it runs
  // only when this is set, from its own loop; once one has come they are
  // back to their default action, so a second request ends the process at
  // once even when the loop is stuck. Without it the signals keep their
  // default action.
  std::function<void()> on_termination_request;
};

// The signals a shell takes for `Hooks::on_termination_request`.
inline constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

struct WindowState {
  bool exists = false;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
};

class Shell {
public:
  virtual ~Shell() = default;

  // Windows by label. Every operation runs on the UI thread; an operation on
  // a window that does not exist fails with an Error.
  virtual void create_window(const WindowConfig &config) = 0;
  virtual bool exists(std::string_view label) const = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void minimize(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  // A normal close request: the window-event hook sees it first, then the
  // window goes; the loop ends with status 0 when it was the last one.
  virtual void close(std::string_view label) = 0;
  virtual WindowState window_state(std::string_view label) const = 0;

  // Sends an event to every page. Any thread; never fails.
  virtual void emit(const std::string &event, const Json &payload) noexcept = 0;
  // Runs `task` on the UI thread. Any thread. False when the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Creates `windows`, calls the setup hook and runs the event loop on the
  // calling thread until `quit` or the last window has closed; returns the
  // exit status. A failing setup hook comes out as an Error.
  virtual int run(Hooks hooks, const std::vector<WindowConfig> &windows) = 0;
  // Ends the loop with `status`. Any thread.
  virtual void quit(int status) = 0;

  // Opens the window "signin" on `request.url` (closing one that is open,
  // which then reports `on_closed`); the window has no bridge. `close`
  // ("signin") closes it. The desktop shell shows the pages; the headless
  // shell loads them without showing them, following their HTTP redirects,
  // for loopback addresses only. On the UI thread it is done on return (a
  // failure is thrown); from another thread it is queued. Shells without a
  // sign-in window fail.
  virtual void open_signin_window(SigninWindowRequest request) {
    (void)request;
    fail("the sign-in window needs the desktop shell");
  }
};

} // namespace tolva::shell
