// The desktop shell's own parts, shared by the files that make it up: the
// shell object and its loop (shell_gtk.cpp), windows (gtk_windows.cpp), the
// web views and the application's scheme (gtk_webview.cpp), the sign-in
// window (gtk_signin.cpp), the bridge and events (gtk_bridge.cpp), the
// "plugin:" commands (gtk_plugins.cpp), dialogs (gtk_dialogs.cpp) and file
// drops (gtk_dnd.cpp). Built only into the desktop shell's library.
//
// Every GTK and WebKit call runs on the UI thread (the thread that called
// `run`); other threads reach it through `post`, which queues work on GLib's
// default main context.
#pragma once

#include "core/log.hpp"
#include "core/threads.hpp"
#include "host/app_context.hpp"
#include "host/gtk_host_api.hpp"
#include "host/shell_gtk.hpp"
#include "host/updater.hpp"
#include "shell/shell.hpp"
#include "shell/signin_window.hpp"

#include <atomic>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <webkit2/webkit2.h>

namespace tolva::host::gtk {

// The launcher's functions, from the table handed to the entry point: the
// only way this library calls the launcher's code (it links none of it).
const GtkHostApi &launcher();
void set_launcher(const GtkHostApi &api);

inline std::shared_ptr<spdlog::logger> log() { return launcher().logger("shell"); }

inline std::string text_or_empty(const char *text) { return text ? text : ""; }

// Commands of the shell itself, answered by `plugin_command`.
inline constexpr std::string_view plugin_prefix = "plugin:";

// A reference to a GObject held past the scope that took it (a member); a
// reference held within one scope is a g_autoptr.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using ObjectRef = std::unique_ptr<T, ObjectUnref>;

class GtkShell;

struct Window {
  GtkShell *shell = nullptr;
  std::string label;
  WindowSettings settings;
  GtkWidget *window = nullptr;
  // None while the window's page is held at start (`build_window`).
  WebKitWebView *view = nullptr;
  bool bridge = false;
  bool gone = false;
  std::optional<shell::SigninWindowRequest> signin;
  // The last primary-button press on the page, for a window move.
  guint press_button = 0;
  double press_x_root = 0, press_y_root = 0;
  guint32 press_time = 0;
  bool cursor_on_edge = false;
  // A drag of files from outside the application.
  bool drag_active = false;
  bool drag_dropping = false;
  bool leave_pending = false;
  bool drop_requested = false;
  std::vector<std::string> drag_paths;
  gint64 last_over_us = 0;
};

class GtkShell final : public shell::Shell {
public:
  explicit GtkShell(GtkShellOptions options);
  // The process normally ends with the shell still in place; a shell that
  // goes earlier (in tests) stops and joins its own threads, then takes its
  // windows and queued work with it.
  ~GtkShell() override;

  // Windows (gtk_windows.cpp, the sign-in window in gtk_signin.cpp).
  void create_window(const shell::WindowConfig &config) override;
  void open_signin_window(shell::SigninWindowRequest request) override;
  bool exists(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void minimize(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void close(std::string_view label) override;
  shell::WindowState window_state(std::string_view label) const override;

  // Events (gtk_bridge.cpp) and the UI thread (shell_gtk.cpp).
  void emit(const std::string &event, const Json &payload) noexcept override;
  bool post(std::function<void()> task) override;
  void quit(int status) override;
  int run(shell::Hooks hooks, const std::vector<shell::WindowConfig> &windows) override;

private:
  // --- the UI thread (shell_gtk.cpp) -----------------------------------------

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // The termination signals as sources of the main loop, while the hook is
  // set; the first one that comes removes them all.
  void take_termination_signals();
  void drop_termination_signals();
  // Stops the shell's threads, destroys its windows and web views and runs
  // the work already queued; `post` takes nothing more afterwards. Once is
  // enough: a second call finds nothing left.
  void take_down();
  static gboolean on_termination_signal(gpointer data);
  // Runs `body` now on the UI thread; from another thread it is queued and
  // its failure logged, since waiting could deadlock a UI thread that waits
  // for the caller.
  void on_ui(std::function<void()> body);
  template <typename F> void window_op(std::string_view label, F &&op) {
    on_ui([this, name = std::string(label), op = std::forward<F>(op)] { op(window(name)); });
  }
  Window &window(const std::string &label);
  void update_state(const Window &w, const std::function<void(shell::WindowState &)> &change);

  // --- the web context and the asset scheme (gtk_webview.cpp) ----------------

  struct Served {
    int status = 200;
    std::string body;
    std::string content_type;
  };

  void start_web_context();
  // The web view of `w`'s page: the bridge and the media script for the
  // application's pages, none for the sign-in pages.
  WebKitWebView *new_web_view(Window &w);
  static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data);
  Served lookup(std::string_view uri, std::string_view path);
  // The file at `key` ("/index.html"), decoded: 404 for none, 500 for one
  // that cannot be read. Any thread.
  Served load(const std::string &key) const;
  void serve(WebKitURISchemeRequest *request);

  // The start windows' pages and the files they name, decoded on a thread
  // of `background_` while the web processes start, so their first requests
  // find them ready; each is handed over once, later requests decode again.
  struct Prepared {
    std::string key;
    std::once_flag decoded; // by the background thread, or by the first request
    Served served;
  };
  void prepare_start_pages(const std::vector<shell::WindowConfig> &windows);

  // --- navigation (gtk_webview.cpp) ------------------------------------------

  static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  // True lets the navigation go ahead.
  bool decide_navigation(Window &w, const std::string &url, bool new_window, bool user_gesture);
  void open_if_allowed(const std::string &url);
  static void on_web_process_gone(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                  gpointer data);

  // --- the sign-in window (gtk_signin.cpp) -----------------------------------

  WebKitWebContext *signin_context();
  // The window's own sign-in request, so that only a sign-in window reaches it.
  bool decide_signin_navigation(const shell::SigninWindowRequest &signin, const std::string &url,
                                bool new_window);
  static gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                                 gpointer data);
  static void signin_closed(Window &w);

  // --- building a window and its events (gtk_windows.cpp) --------------------

  void set_default_icon();
  void build_window(const WindowSettings &settings,
                    std::optional<shell::SigninWindowRequest> signin);
  // Makes the window's web view, in the window, with the view's signals.
  void add_web_view(Window &w);
  // Gives the windows held back by `build_window` that still exist their web
  // views and loads their pages; from then on every page loads at once.
  // Runs once.
  void release_held_pages();
  static gboolean on_held_pages_due(gpointer data);
  static gboolean on_transparent_draw(GtkWidget *, cairo_t *cr, gpointer);
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data);
  static void on_destroy(GtkWidget *, gpointer data);
  void window_gone(Window &w);
  static void on_show(GtkWidget *, gpointer data);
  static void on_hide(GtkWidget *, gpointer data);
  static gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer data);
  static gboolean on_focus_in(GtkWidget *, GdkEvent *, gpointer data);
  static gboolean on_focus_out(GtkWidget *, GdkEvent *, gpointer data);
  static bool resizes_by_edges(const Window &w);
  static gboolean on_motion(GtkWidget *widget, GdkEventMotion *event, gpointer data);
  static gboolean on_button_press(GtkWidget *widget, GdkEventButton *event, gpointer data);

  // --- alert, confirm and the file dialog (gtk_dialogs.cpp) ------------------

  static gboolean on_script_dialog(WebKitWebView *, WebKitScriptDialog *dialog, gpointer data);
  static void on_script_dialog_response(GtkDialog *box, gint response, gpointer data);
  void open_file_dialog(Window &w, shell::CommandRequest &request);
  static void on_file_dialog_response(GtkNativeDialog *dialog, gint response, gpointer data);

  // --- drag and drop of files (gtk_dnd.cpp) ----------------------------------

  static gboolean on_drag_motion(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                                 gpointer data);
  static void on_drag_leave(GtkWidget *widget, GdkDragContext *context, guint, gpointer data);
  void finish_leave(const std::string &label);
  static gboolean on_drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                               gpointer data);
  static void on_drag_data(GtkWidget *widget, GdkDragContext *context, gint, gint,
                           GtkSelectionData *selection, guint, guint time, gpointer data);
  void drag_event(const Window &w, const char *type);

  // --- the bridge and events (gtk_bridge.cpp) --------------------------------

  static gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                                    WebKitScriptMessageReply *reply, gpointer data);
  shell::Responder responder_for(WebKitScriptMessageReply *reply, JSCContext *context);
  void mark_first_request(const Window &w);
  void handle_message(Window &w, JSCValue *value, WebKitScriptMessageReply *reply);

  struct PendingEvent {
    std::string target; // empty: every window of the application's pages
    std::string name;
    std::string payload; // a JSON text, ASCII only
  };

  void queue_event(const std::string &target, const std::string &name,
                   const Json &payload) noexcept;
  static gboolean on_flush_events(gpointer data);
  void flush_events();

  // --- "plugin:" commands, the updater and restart (gtk_plugins.cpp) ---------

  void plugin_command(Window &w, shell::CommandRequest &request);
  UpdaterConfig updater_config() const;
  void updater_check(shell::CommandRequest &request);
  void updater_install(shell::CommandRequest &request);
  void restart(shell::CommandRequest &request);

  GtkShellOptions options_;
  std::string executable_;
  std::string policy_;
  shell::Hooks hooks_;
  std::thread::id ui_thread_;

  ObjectRef<WebKitWebContext> context_;
  ObjectRef<WebKitWebContext> signin_context_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // At start, the windows shown at once wait for their views and pages
  // until the page of the hidden one has called the bridge (see `run`):
  // label and address.
  bool hold_shown_pages_ = false;
  std::vector<std::pair<std::string, std::string>> held_pages_;
  guint held_pages_source_ = 0;
  // Filled before the loop runs, then only taken from, on the UI thread.
  std::map<std::string, std::shared_ptr<Prepared>, std::less<>> prepared_;

  mutable std::mutex states_mutex_;
  std::map<std::string, shell::WindowState, std::less<>> states_;

  std::mutex events_mutex_;
  std::vector<PendingEvent> pending_events_;
  bool flush_scheduled_ = false;
  guint flush_source_ = 0;
  bool warned_overflow_ = false;

  std::vector<guint> termination_sources_; // UI thread

  std::mutex status_mutex_;
  bool quitting_ = false;
  int status_ = 0;
  std::atomic<bool> loop_ended_{false};

  bool first_request_marked_ = false;

  std::mutex update_mutex_;
  std::optional<UpdateInfo> found_update_;
  std::atomic<bool> installing_{false};

  // The shell's own work off the UI thread (the opener, the updater). The
  // destructor cancels `stop_`, which ends an update check or download at
  // once, and joins every thread (the opener waits a bounded moment for
  // xdg-open) before anything they use goes.
  core::CancelToken stop_ = launcher().new_cancel_token();
  core::ThreadGroup background_;
};

} // namespace tolva::host::gtk
