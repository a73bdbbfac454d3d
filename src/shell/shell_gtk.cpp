// The desktop shell on GTK 3 and WebKitGTK. Every GTK and WebKit call runs
// on the UI thread (the thread that called `run`); other threads reach it
// through `post`, which queues work on GLib's default main context.
#include "shell/shell_gtk.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "shell/access.hpp"
#include "shell/assets.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/opener.hpp"
#include "shell/updater.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() { return core::logger("shell"); }

constexpr std::string_view plugin_prefix = "plugin:";
// Width of the band along the edges of an undecorated resizable window in
// which a press resizes it instead of reaching the page.
constexpr int resize_band = 5;
// Events waiting for the next frame beyond which the oldest are dropped, so
// a page that cannot keep up does not grow the queue without bound.
constexpr std::size_t max_pending_events = 100'000;

// Reads the running program's path. readlink adds no terminating zero, so the length comes from
// its return value. On failure the result is empty, which restart reports as an error.
std::string self_executable() {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string text_or_empty(const char *text) { return text ? text : ""; }

// The web view's media player cannot read the application's own scheme, so
// the pages' audio and video files are fetched (which it can) and played
// from a blob URL. A play the page had asked for is asked for again.
constexpr const char *media_script = R"JS((function () {
  var origin = "tolva-app://localhost/";
  function local(url) { return typeof url === "string" && url.indexOf(origin) === 0; }
  function adopt(media) {
    if (media.__tolvaMedia) return;
    var src = media.getAttribute("src") ? media.src : "";
    if (!local(src)) {
      var source = media.querySelector("source[src]");
      src = source ? source.src : "";
    }
    if (!local(src)) return;
    media.__tolvaMedia = true;
    fetch(src).then(function (response) {
      return response.ok ? response.blob() : Promise.reject(response.status);
    }).then(function (blob) {
      var wanted = !media.paused || media.autoplay;
      media.src = URL.createObjectURL(blob);
      if (wanted) {
        var started = media.play();
        if (started && started.catch) started.catch(function () {});
      }
    }).catch(function () {});
  }
  function scan(node) {
    if (node.nodeType !== 1) return;
    if (node.tagName === "VIDEO" || node.tagName === "AUDIO") adopt(node);
    node.querySelectorAll("video, audio").forEach(adopt);
  }
  document.addEventListener("DOMContentLoaded", function () {
    scan(document.documentElement);
    new MutationObserver(function (changes) {
      changes.forEach(function (change) { change.addedNodes.forEach(scan); });
    }).observe(document.documentElement, { childList: true, subtree: true });
  });
})();)JS";

// One task for the UI thread, owned by its GLib source.
using Task = std::function<void()>;

// GLib calls this from C code, through which a C++ exception must not pass, so a failing task is
// logged here and the loop goes on.
gboolean run_task(gpointer data) {
  auto *task = static_cast<Task *>(data);
  try {
    (*task)();
  } catch (const std::exception &e) {
    log()->warn("a task on the UI thread failed: {}", error_text(e));
  } catch (...) {
    log()->warn("a task on the UI thread failed");
  }
  return G_SOURCE_REMOVE;
}

// The source's destroy notification: GLib calls it when the source goes, whether the task ran or
// the source was removed first, so the task is freed once in both cases.
void drop_task(gpointer data) { delete static_cast<Task *>(data); }

gboolean quit_loop(gpointer) {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
  return G_SOURCE_REMOVE;
}

// Tests the pointer against the band on the four sides. In a view 800 wide, x = 4 is left, x = 795
// is right, and 5 to 794 lies between. Corners come before sides, so (2, 2) gives north-west and
// not north. Away from the band the result is still an edge (east), so callers must look at
// `found` first.
GdkWindowEdge edge_at(GtkWidget *widget, double x, double y, bool &found) {
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  bool left = x < resize_band, right = x >= width - resize_band;
  bool top = y < resize_band, bottom = y >= height - resize_band;
  found = left || right || top || bottom;
  if (top && left) {
    return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  if (top && right) {
    return GDK_WINDOW_EDGE_NORTH_EAST;
  }
  if (bottom && left) {
    return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  if (bottom && right) {
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  if (top) {
    return GDK_WINDOW_EDGE_NORTH;
  }
  if (bottom) {
    return GDK_WINDOW_EDGE_SOUTH;
  }
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

const char *edge_cursor(GdkWindowEdge edge) {
  switch (edge) {
  case GDK_WINDOW_EDGE_NORTH_WEST:
    return "nw-resize";
  case GDK_WINDOW_EDGE_NORTH_EAST:
    return "ne-resize";
  case GDK_WINDOW_EDGE_SOUTH_WEST:
    return "sw-resize";
  case GDK_WINDOW_EDGE_SOUTH_EAST:
    return "se-resize";
  case GDK_WINDOW_EDGE_NORTH:
    return "n-resize";
  case GDK_WINDOW_EDGE_SOUTH:
    return "s-resize";
  case GDK_WINDOW_EDGE_WEST:
    return "w-resize";
  default:
    return "e-resize";
  }
}

// The local paths among the URIs of a drag (file: URIs only).
std::vector<std::string> dropped_paths(GtkSelectionData *data) {
  std::vector<std::string> paths;
  gchar **uris = gtk_selection_data_get_uris(data);
  // The URI list is null when the selection holds none, which the loop test covers.
  // g_filename_from_uri gives null for an address it cannot turn into a path, and that entry is
  // left out.
  for (gchar **uri = uris; uri && *uri; ++uri) {
    if (gchar *path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Atoms are interned: equal names give the same atom, so comparing atoms is enough to compare the
// target names.
bool offers_files(GdkDragContext *context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList *item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) {
      return true;
    }
  }
  return false;
}

class GtkShell;

// The record of one window. windows_ owns it, and its address is the user data of the signal
// handlers, so it must neither move nor be freed while the widgets can still emit. window_gone
// therefore delays the release to a later turn of the loop.
struct Window {
  GtkShell *shell = nullptr;
  std::string label;
  WindowSettings settings;
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
  bool bridge = false;
  // Set once the widgets are on their way out. The record can outlive them for a moment, so code
  // that finds it tests this before using `window` or `view`.
  bool gone = false;
  // Present for the sign-in window alone, where its callbacks take the place of the navigation
  // rules for the application's pages.
  std::optional<SigninWindowRequest> signin;
  // The last primary-button press on the page, for a window move.
  guint press_button = 0;
  double press_x_root = 0, press_y_root = 0;
  guint32 press_time = 0;
  bool cursor_on_edge = false;
  // A drag of files from outside the application.
  bool drag_active = false;
  // True from the drop signal until the dropped data has come. finish_leave then ignores the leave
  // that GTK sent ahead of the drop.
  bool drag_dropping = false;
  bool leave_pending = false;
  // Tells on_drag_data which request it is answering: the first one of the drag (\"enter\") or the
  // one made for the drop (\"drop\").
  bool drop_requested = false;
  std::vector<std::string> drag_paths;
  gint64 last_over_us = 0;
};

// A reply handle of WebKit and the script context to build its value in;
// both are released on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply *reply;
  JSCContext *context;
};

// Ties three flows together on one GTK loop. Page requests come in through on_script_message and
// handle_message, which checks access and then answers through a Responder, possibly from a worker
// thread. Events go out through queue_event and are sent to the pages in batches by flush_events.
// Window changes arrive as GTK signals, which keep states_ up to date and call the hooks. run must
// come first, since it sets the UI thread and makes the web context that windows need.
class GtkShell final : public Shell {
public:
  // The executable path is settled here, before an update can replace the file: on Linux the
  // /proc/self/exe link of a replaced program reads with " (deleted)" at its end. updater_config
  // and restart both use this value.
  explicit GtkShell(GtkShellOptions options)
      : options_(std::move(options)),
        executable_(options_.executable.empty() ? self_executable() : options_.executable.string()),
        policy_(content_security_policy(options_.context.security)) {}

  // The process normally ends with the shell still in place; a shell that
  // goes earlier (in tests) takes its windows and queued work with it.
  ~GtkShell() override {
    // Set first, so that post refuses new tasks and queue_event starts no flush timer while the
    // object is taken apart.
    loop_ended_ = true;
    if (!context_) {
      return;
    }
    for (auto &[label, w] : windows_) {
      if (w->gone) {
        continue;
      }
      w->gone = true;
      // The handlers are cut off before the widgets go. Otherwise the destroy signal would reach
      // window_gone, which erases from windows_ in the middle of this loop and calls the hooks.
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view),
                                           w.get());
      gtk_widget_destroy(w->window);
    }
    // The timer holds a bare pointer to this object, so it must not fire after the object is gone.
    if (flush_source_ != 0) {
      g_source_remove(flush_source_);
    }
    // Work already queued runs while this object still exists.
    for (int i = 0; i < 10'000 && g_main_context_pending(nullptr); ++i) {
      g_main_context_iteration(nullptr, FALSE);
    }
    windows_.clear();
    g_object_unref(context_);
    if (signin_context_) {
      g_object_unref(signin_context_);
    }
  }

  // --- windows ---------------------------------------------------------------

  void create_window(const WindowConfig &config) override {
    on_ui([this, config] {
      if (config.label == signin_window) {
        fail("the window signin is opened with its own request");
      }
      WindowSettings settings;
      // A window described in the context keeps its description. The config overrides its
      // visibility, and its size only when both numbers are above zero: with 800 by 0 the
      // described size stays.
      if (const WindowSettings *known = find_window(options_.context, config.label)) {
        settings = *known;
      } else {
        settings.label = config.label;
        settings.page = "index.html";
        settings.title = options_.context.product_name;
      }
      settings.visible = config.visible;
      if (config.width > 0 && config.height > 0) {
        settings.width = config.width;
        settings.height = config.height;
      }
      // The label is the key of windows_ and states_. A second window under it would free the
      // first record while that window's handlers still point to it.
      if (windows_.count(settings.label)) {
        fail("window {} already exists", settings.label);
      }
      build_window(settings, std::nullopt);
    });
  }

  void open_signin_window(SigninWindowRequest request) override {
    on_ui([this, request = std::move(request)]() mutable {
      // Destroying the old window emits its destroy signal before the call returns, so window_gone
      // has removed the record and called on_closed by the time the new window takes the label.
      if (auto it = windows_.find(std::string(signin_window)); it != windows_.end()) {
        gtk_widget_destroy(it->second->window);
      }
      WindowSettings settings;
      settings.label = std::string(signin_window);
      settings.title = request.title;
      settings.width = request.width;
      settings.height = request.height;
      // A minimum size counts when both sides are given; with one of them missing, the defaults of
      // the settings stay.
      if (request.min_width > 0 && request.min_height > 0) {
        settings.min_width = request.min_width;
        settings.min_height = request.min_height;
      }
      settings.centered = true;
      settings.visible = true;
      build_window(settings, std::move(request));
    });
  }

  bool exists(std::string_view label) const override { return window_state(label).exists; }
  bool is_visible(std::string_view label) const override { return window_state(label).visible; }

  void show(std::string_view label) override {
    window_op(label, [](Window &w) { gtk_widget_show(w.window); });
  }
  void hide(std::string_view label) override {
    window_op(label, [](Window &w) { gtk_widget_hide(w.window); });
  }
  void focus(std::string_view label) override {
    window_op(label, [](Window &w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  void minimize(std::string_view label) override {
    window_op(label, [](Window &w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }
  void unminimize(std::string_view label) override {
    window_op(label, [](Window &w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  void close(std::string_view label) override {
    if (on_ui_thread()) {
      window(std::string(label)); // fails now for a window that does not exist
    }
    // gtk_window_close sends the close request the window-event hook sees.
    // It runs from the loop, never inside a handler of the window's own
    // page, which must not see its web view go while it runs.
    post([this, name = std::string(label)] {
      // Looked up again when the task runs: the window may have closed in the meantime, which is
      // no error here.
      if (auto it = windows_.find(name); it != windows_.end() && !it->second->gone) {
        gtk_window_close(GTK_WINDOW(it->second->window));
      }
    });
  }

  // Reads the locked copy in states_ and makes no GTK call, so other threads can ask too. An
  // unknown label gives a default state with `exists` false instead of a failure.
  WindowState window_state(std::string_view label) const override {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::string(label));
    return it == states_.end() ? WindowState{} : it->second;
  }

  // --- events and the UI thread ----------------------------------------------

  void emit(const std::string &event, const Json &payload) noexcept override {
    queue_event({}, event, payload);
  }

  bool post(std::function<void()> task) override {
    if (loop_ended_.load()) {
      return false;
    }
    // The source owns the heap copy of the task, and drop_task frees it. At equal priority GLib
    // runs such tasks in the order they were posted. True means the task was queued, not that it
    // has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task(std::move(task)), &drop_task);
    return true;
  }

  void quit(int status) override {
    {
      std::lock_guard lock(status_mutex_);
      // The first status stands. After quit(3), the quit(0) that window_gone sends for the last
      // window changes nothing, and run returns 3.
      if (!quitting_) {
        quitting_ = true;
        status_ = status;
      }
    }
    // Idle priority lies below the priority post uses, so tasks already queued get to run before
    // the loop stops.
    g_idle_add(&quit_loop, nullptr);
  }

  int run(Hooks hooks, const std::vector<WindowConfig> &windows) override {
    hooks_ = std::move(hooks);
    // Must be set before the first window is made: on_ui compares against it, and create_window
    // below would otherwise queue its work instead of doing it now.
    ui_thread_ = std::this_thread::get_id();
    g_set_prgname("tolva-launcher");
    if (!gtk_init_check(nullptr, nullptr)) {
      fail("the desktop shell cannot open a display (DISPLAY is \"{}\"); start it in a desktop "
           "session or set TOLVA_SHELL=headless",
           text_or_empty(g_getenv("DISPLAY")));
    }
    gdk_set_program_class("tolva-launcher");
    set_default_icon();
    start_web_context();
    for (const auto &config : windows) {
      create_window(config);
    }
    if (hooks_.setup) {
      try {
        hooks_.setup();
      } catch (...) {
        std::throw_with_nested(SetupFailed());
      }
    }
    // quit may have been called during the start. If its quit_loop source has already run in a
    // nested loop turn, where gtk_main_level is 0, this flag is what keeps the main loop from
    // starting.
    bool quit_early = false;
    {
      std::lock_guard lock(status_mutex_);
      quit_early = quitting_;
    }
    if (!quit_early) {
      gtk_main();
    }
    // From here on post refuses work, since no loop is left to run it.
    loop_ended_ = true;
    std::lock_guard lock(status_mutex_);
    return status_;
  }

private:
  // --- the UI thread ---------------------------------------------------------

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Runs `body` now on the UI thread; from another thread it is queued and
  // its failure logged, since waiting could deadlock a UI thread that waits
  // for the caller.
  void on_ui(std::function<void()> body) {
    if (on_ui_thread()) {
      body();
      return;
    }
    post(std::move(body));
  }

  template <typename F> void window_op(std::string_view label, F &&op) {
    // The label is copied because the caller's text may be gone when a queued task runs. The
    // window is looked up at that moment, so one that has closed by then makes the task fail.
    on_ui([this, name = std::string(label), op = std::forward<F>(op)] { op(window(name)); });
  }

  Window &window(const std::string &label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->gone) {
      fail("window {} does not exist", label);
    }
    return *it->second;
  }

  // `change` runs with the lock held and must not call window_state or anything else that takes
  // states_mutex_. A late signal after the entry was erased makes a new one with `exists` false,
  // so the window still counts as missing.
  void update_state(const Window &w, const std::function<void(WindowState &)> &change) {
    std::lock_guard lock(states_mutex_);
    change(states_[w.label]);
  }

  // --- the web context and the asset scheme ----------------------------------

  void set_default_icon() {
    const WindowIcon &icon = options_.context.default_icon;
    // The pixels are RGBA with one byte a channel: 32 by 32 needs 4096 bytes, in rows of 128. An
    // icon whose buffer has another length is not used.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) {
      return;
    }
    GBytes *bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  void start_web_context() {
    // With a directory, storage and cache go into its \"data\" and \"cache\" subdirectories;
    // without one, WebKit's own defaults apply.
    if (options_.web_data_dir.empty()) {
      context_ = webkit_web_context_new();
    } else {
      std::string data = (options_.web_data_dir / "data").string();
      std::string cache = (options_.web_data_dir / "cache").string();
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(manager);
    }
    std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkShell::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context_);
    // Secure, so that features reserved for secure origins work on the pages; CORS-enabled, so
    // that their scripts can fetch from the scheme, as media_script does.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // The pages come from memory: the browser's page and resource caches
    // would only hold a second copy of them.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }

  // Microsoft's pages get a session of their own that keeps nothing, made
  // when first needed (each session runs a network process of its own).
  WebKitWebContext *signin_context() {
    if (!signin_context_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      WebKitWebsiteDataManager *ephemeral = webkit_website_data_manager_new_ephemeral();
      signin_context_ = webkit_web_context_new_with_website_data_manager(ephemeral);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(ephemeral);
    }
    return signin_context_;
  }

  static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
    static_cast<GtkShell *>(data)->serve(request);
  }

  struct Served {
    int status = 200;
    std::string body;
    std::string content_type;
  };

  Served lookup(std::string_view uri, std::string_view path) const {
    std::string origin(app_origin);
    // The prefix is compared with its closing slash, so a host that merely begins like the
    // application's does not match. Such addresses get the 404 below.
    bool from_app = uri.substr(0, origin.size() + 1) == origin + "/";
    std::string key = path.empty() || path == "/" ? "/index.html" : std::string(path);
    if (from_app) {
      try {
        // When options_.assets is set it is the sole source: a key it lacks ends in 404 and is not
        // looked up among the embedded files.
        if (options_.assets) {
          if (auto asset = options_.assets->find(key)) {
            std::string body = asset->brotli ? brotli_decompress(asset->body) : asset->body;
            return Served{200, std::move(body), media_type(asset->content_type)};
          }
        } else if (auto asset = find_asset(key)) {
          return Served{200, decompress_asset(*asset), std::string(asset->content_type)};
        }
      } catch (const std::exception &e) {
        // A file that is there but cannot be unpacked gives 500, which tells it apart from a
        // missing one. The exception must stop here, as the caller is WebKit's C code.
        log()->warn("serving {}: {}", key, error_text(e));
        return Served{500, "500 the file could not be read", "text/plain"};
      }
    }
    return Served{404, "404 not found", "text/plain"};
  }

  // "text/html; charset=utf-8" -> "text/html": the web view wants a bare
  // media type here.
  static std::string media_type(std::string_view type) {
    // Without a semicolon, find gives npos and the whole type is kept. \"text/css ;
    // charset=utf-8\" is first cut to \"text/css \" and then loses the space.
    std::string out(type.substr(0, type.find(';')));
    while (!out.empty() && out.back() == ' ') {
      out.pop_back();
    }
    return out;
  }

  void serve(WebKitURISchemeRequest *request) {
    std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
    std::string path = text_or_empty(webkit_uri_scheme_request_get_path(request));
    Served served = lookup(uri, path);
    // WebKit may read the stream after this function has returned, so the body cannot be a local.
    // It is attached to the stream as object data and deleted with the stream's last reference.
    auto *body = new std::string(std::move(served.body));
    GInputStream *stream = g_memory_input_stream_new_from_data(
        body->data(), static_cast<gssize>(body->size()),
        [](gpointer) {}); // the string is freed below, with the stream
    g_object_set_data_full(G_OBJECT(stream), "tolva-body", body,
                           [](gpointer p) { delete static_cast<std::string *>(p); });
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status),
                                          served.status == 200   ? "OK"
                                          : served.status == 404 ? "Not Found"
                                                                 : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type goes in the headers too: with headers given, the web view
    // takes the type from them.
    soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The comparison is exact: it matches a bare type, without a charset parameter.
    if (served.content_type == "text/html") {
      soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references to what it still has to send, so the ones made here can
    // be dropped now.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- building a window -----------------------------------------------------

  void build_window(const WindowSettings &settings, std::optional<SigninWindowRequest> signin) {
    // On the heap from the start, because its address goes to the signal handlers below. Moving
    // `owned` into windows_ later leaves that address unchanged.
    auto owned = std::make_unique<Window>();
    Window &w = *owned;
    w.shell = this;
    w.label = settings.label;
    w.settings = settings;
    w.signin = std::move(signin);
    // The sign-in window loads pages from outside, so it gets no message handler, no media script,
    // no events and no file drags.
    w.bridge = !w.signin;

    GtkWindow *window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w.window = GTK_WIDGET(window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_role(window, settings.label.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, settings.skip_taskbar);
    gtk_window_set_focus_on_map(window, settings.focus);
    gtk_window_set_accept_focus(window, settings.focusable);
    if (settings.centered) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    GdkGeometry geometry{};
    int hints = 0;
    // One limit may be given without the other, but the hint needs both numbers. The missing side
    // becomes 0 for a minimum and G_MAXSHORT for a maximum: a maximum width of 900 alone gives 900
    // by 32767.
    if (settings.min_width || settings.min_height) {
      geometry.min_width = settings.min_width.value_or(0);
      geometry.min_height = settings.min_height.value_or(0);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (settings.max_width || settings.max_height) {
      geometry.max_width = settings.max_width.value_or(G_MAXSHORT);
      geometry.max_height = settings.max_height.value_or(G_MAXSHORT);
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) {
      gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (settings.transparent) {
      // The visual has to be set before the window is realized, so this comes well ahead of the
      // show. On a screen without an RGBA visual the window still opens, with the default one.
      if (GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) {
        gtk_widget_set_visual(w.window, visual);
      }
      // Keeps the theme from filling the background, which on_transparent_draw clears instead.
      gtk_widget_set_app_paintable(w.window, TRUE);
      g_signal_connect(w.window, "draw", G_CALLBACK(&GtkShell::on_transparent_draw), nullptr);
    }

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    if (w.bridge) {
      // The part after the two colons must equal the name registered just below, since the signal
      // is sent for that name. It is connected first so that a message cannot arrive without a
      // receiver.
      g_signal_connect(content, "script-message-with-reply-received::tolva",
                       G_CALLBACK(&GtkShell::on_script_message), &w);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolva",
                                                                             nullptr);
      // The pattern keeps the script to the application's own pages. Injected at document start,
      // it has its listener in place before DOMContentLoaded is sent.
      const char *pages[] = {"tolva-app://localhost/*", nullptr};
      WebKitUserScript *media =
          webkit_user_script_new(media_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
      webkit_user_content_manager_add_script(content, media);
      webkit_user_script_unref(media);
    }
    WebKitSettings *web_settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    if (g_getenv("TOLVA_WEB_CONSOLE")) {
      webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);
    }
    // The context and the content manager can be set only at construction, hence g_object_new.
    // Sign-in pages get the separate signin_context and so share no cookies or storage with the
    // application.
    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.bridge ? context_ : signin_context(),
                     "user-content-manager", content, "settings", web_settings, nullptr));
    g_object_unref(content);
    g_object_unref(web_settings);
    const auto &c = settings.background_color;
    // Turns 0 to 255 into GDK's range of 0 to 1, so 51 becomes 0.2. With an alpha below 1, what
    // lies behind the view shows through where the page paints nothing.
    GdkRGBA background{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(w.view, &background);
    GtkWidget *view = GTK_WIDGET(w.view);
    if (!settings.resizable) {
      // A window that cannot be resized takes the size of its content.
      gtk_widget_set_size_request(view, settings.width, settings.height);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);

    // A close passes through the first two: on_delete tells the hook of the request, then the
    // destroy brings on_destroy and window_gone. The show, hide, state and focus handlers keep the
    // entry in states_ in step with GTK.
    g_signal_connect(w.window, "delete-event", G_CALLBACK(&GtkShell::on_delete), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(&GtkShell::on_destroy), &w);
    g_signal_connect(w.window, "show", G_CALLBACK(&GtkShell::on_show), &w);
    g_signal_connect(w.window, "hide", G_CALLBACK(&GtkShell::on_hide), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), &w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &w);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), &w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_gone),
                     &w);
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), &w);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), &w);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&GtkShell::on_motion), &w);
    // These handlers report drags to the page as events, which flush_events sends to bridged
    // windows alone; without a bridge the web view keeps its own handling.
    if (settings.drag_drop && w.bridge) {
      g_signal_connect(view, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), &w);
      g_signal_connect(view, "drag-leave", G_CALLBACK(&GtkShell::on_drag_leave), &w);
      g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), &w);
      g_signal_connect(view, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data), &w);
    }

    {
      std::lock_guard lock(states_mutex_);
      // Entered before the window can be shown, so that on_show sets `visible` on an entry already
      // marked as existing and is not overwritten here.
      states_[w.label] = WindowState{true, false, false, false, false};
    }
    std::string address = w.signin ? w.signin->url : std::string(app_origin) + "/" + settings.page;
    // Registered before the load starts, so that work set off by the page, such as a close by
    // label, finds the window. `w` stays valid, as only the pointer moves.
    windows_[w.label] = std::move(owned);
    webkit_web_view_load_uri(w.view, address.c_str());
    if (settings.maximized) {
      gtk_window_maximize(window);
    }
    if (settings.fullscreen) {
      gtk_window_fullscreen(window);
    }
    if (settings.visible) {
      gtk_widget_show(w.window);
    }
  }

  static gboolean on_transparent_draw(GtkWidget *, cairo_t *cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // With the source operator the clear colour replaces what is there; the default operator would
    // blend it in and change nothing. The FALSE below lets the web view draw on top.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  // --- window events ---------------------------------------------------------

  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // GTK destroys the window once this handler has returned FALSE, so the hook runs while the
    // window and its page are still whole.
    if (w.shell->hooks_.on_window_event) {
      try {
        w.shell->hooks_.on_window_event(WindowEvent{w.label, WindowEventKind::CloseRequested});
      } catch (const std::exception &e) {
        log()->warn("the close of {} failed in its handler: {}", w.label, error_text(e));
      }
    }
    return FALSE; // the close always goes ahead
  }

  static void on_destroy(GtkWidget *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    w.shell->window_gone(w);
  }

  void window_gone(Window &w) {
    // GTK can emit destroy more than once for a widget; the flag lets the clean-up and its
    // callbacks run a single time.
    if (w.gone) {
      return;
    }
    w.gone = true;
    std::string label = w.label;
    {
      // Erased ahead of the callbacks below, so a handler that asks about this label is already
      // told that the window does not exist.
      std::lock_guard lock(states_mutex_);
      states_.erase(label);
    }
    std::unique_ptr<Window> owned;
    // The pointer comparison ensures that this very record is taken out, and not a newer window
    // registered under the same label.
    if (auto it = windows_.find(label); it != windows_.end() && it->second.get() == &w) {
      owned = std::move(it->second);
      windows_.erase(it);
    }
    if (w.signin && w.signin->on_closed) {
      // Moved out and cleared before the call, so that on_closed runs at most once.
      auto on_closed = std::move(w.signin->on_closed);
      w.signin->on_closed = nullptr;
      try {
        on_closed();
      } catch (const std::exception &e) {
        log()->warn("the sign-in window's close handler failed: {}", error_text(e));
      }
    }
    if (hooks_.on_window_event) {
      try {
        hooks_.on_window_event(WindowEvent{label, WindowEventKind::Destroyed});
      } catch (const std::exception &e) {
        log()->warn("the window-event handler failed for {}: {}", label, error_text(e));
      }
    }
    // The widgets are still being torn down and may call back with this
    // record; it goes once they are done.
    if (owned) {
      // The empty task merely carries the record: the loop destroys the task after the current
      // signal has finished, and the record goes with it. std::function needs a copyable closure,
      // hence the shared_ptr instead of the unique_ptr.
      post([keep = std::shared_ptr<Window>(std::move(owned))] {});
    }
    // Tested after the callbacks, so a handler that opens another window at this point keeps the
    // loop running.
    if (windows_.empty()) {
      quit(0);
    }
  }

  static void on_show(GtkWidget *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    w.shell->update_state(w, [](WindowState &s) { s.visible = true; });
  }

  static void on_hide(GtkWidget *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // Focus is cleared along with visibility, so the hidden window reads as unfocused even if no
    // focus-out event has come.
    w.shell->update_state(w, [](WindowState &s) {
      s.visible = false;
      s.focused = false;
    });
  }

  static gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    GdkWindowState state = event->new_window_state;
    // GDK reports the complete new state, so the three flags are set afresh and not merged with
    // the old ones.
    w.shell->update_state(w, [state](WindowState &s) {
      s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
      s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
      s.focused = state & GDK_WINDOW_STATE_FOCUSED;
    });
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget *, GdkEvent *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    w.shell->update_state(w, [](WindowState &s) { s.focused = true; });
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget *, GdkEvent *, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    w.shell->update_state(w, [](WindowState &s) { s.focused = false; });
    return FALSE;
  }

  // --- pointer: edges of an undecorated window, and window moves -------------

  static bool resizes_by_edges(const Window &w) {
    // A decorated window has its frame for resizing, and a maximized one is not resized by its
    // edges. on_motion and on_button_press share this test, so the cursor shown and the effect of
    // a press agree.
    return w.settings.resizable && !w.settings.decorations &&
           !gtk_window_is_maximized(GTK_WINDOW(w.window));
  }

  static gboolean on_motion(GtkWidget *widget, GdkEventMotion *event, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    if (!resizes_by_edges(w)) {
      return FALSE;
    }
    bool on_edge = false;
    GdkWindowEdge edge = edge_at(widget, event->x, event->y, on_edge);
    GdkWindow *gdk_window = gtk_widget_get_window(widget);
    if (on_edge) {
      // The result is null when the cursor theme lacks the name. The GDK window then falls back to
      // its parent's cursor, and there is nothing to release.
      GdkCursor *cursor =
          gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge_cursor(edge));
      gdk_window_set_cursor(gdk_window, cursor);
      if (cursor) {
        g_object_unref(cursor);
      }
      w.cursor_on_edge = true;
      return TRUE; // the page does not see the pointer on the band
    }
    // Reset once, on leaving the band, so that later motion does not disturb the cursor the page
    // sets.
    if (w.cursor_on_edge) {
      w.cursor_on_edge = false;
      gdk_window_set_cursor(gdk_window, nullptr);
    }
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget *widget, GdkEventButton *event, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // A double click sends a GDK_2BUTTON_PRESS beside its ordinary presses; such extra events go
    // to the page and neither start a resize nor change the stored press.
    if (event->type != GDK_BUTTON_PRESS) {
      return FALSE;
    }
    if (event->button == GDK_BUTTON_PRIMARY && resizes_by_edges(w)) {
      bool on_edge = false;
      GdkWindowEdge edge = edge_at(widget, event->x, event->y, on_edge);
      if (on_edge) {
        // The window manager takes over the pointer from here, and TRUE keeps the press from the
        // page. This press is not stored, as it is used up by the resize.
        gtk_window_begin_resize_drag(GTK_WINDOW(w.window), edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        return TRUE;
      }
    }
    // Stored for \"window|start_dragging\": the page's command arrives after the press has been
    // handled, while a move drag needs the button, the root position and the time of that press.
    w.press_button = event->button;
    w.press_x_root = event->x_root;
    w.press_y_root = event->y_root;
    w.press_time = event->time;
    return FALSE;
  }

  // --- navigation --------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // Decisions about responses are left to WebKit's default. The cast below is valid for these
    // two types alone.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url =
        text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (w.shell->decide_navigation(w, url, new_window,
                                   webkit_navigation_action_is_user_gesture(action))) {
      return FALSE; // the web view's own handling lets it go ahead
    }
    // The ignore settles the decision, and TRUE tells WebKit so; otherwise its default handler
    // would go on with the load.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // True lets the navigation go ahead.
  bool decide_navigation(Window &w, const std::string &url, bool new_window, bool user_gesture) {
    if (w.signin) {
      if (new_window) {
        // Help and privacy links of the sign-in pages open in the browser.
        open_if_allowed(url);
        return false;
      }
      // The callback decides, and one that throws blocks the navigation. Without a callback the
      // navigation goes ahead.
      if (w.signin->on_navigation) {
        try {
          return w.signin->on_navigation(url);
        } catch (const std::exception &e) {
          log()->warn("the sign-in navigation handler failed: {}", error_text(e));
          return false;
        }
      }
      return true;
    }
    NavigationVerdict verdict =
        judge_navigation(options_.context.access, url, new_window, user_gesture);
    // The two answers are independent: a navigation can be refused in the view and its address
    // still be opened in the browser.
    if (verdict.open_in_browser) {
      open_if_allowed(url);
    }
    return verdict.proceed;
  }

  void open_if_allowed(const std::string &url) {
    if (!opener_allows(options_.context.access, url)) {
      return;
    }
    // The opener waits a moment for xdg-open to report; not on the UI thread.
    std::thread([url] {
      // The thread is detached and holds its own copy of the address and no pointer to the shell,
      // so it can outlast both window and shell. An exception leaving it would end the process, so
      // it is caught here.
      try {
        open_with_default_handler(url);
      } catch (const std::exception &e) {
        log()->warn("opening {}: {}", url, error_text(e));
      }
    }).detach();
  }

  static void on_web_process_gone(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
    auto &w = *static_cast<Window *>(data);
    log()->warn("the page of {} ended ({}); loading it again", w.label, static_cast<int>(reason));
    if (w.bridge) {
      webkit_web_view_reload(view);
    }
  }

  static gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                                 gpointer data) {
    auto &w = *static_cast<Window *>(data);
    std::string url = text_or_empty(uri);
    std::string message = error ? error->message : "unknown error";
    // A cancelled load and one stopped by a policy decision are not reported: the second is how a
    // navigation refused by on_decide_policy can show up here. g_error_matches treats a null error
    // as no match.
    if (w.signin && w.signin->on_load_failed &&
        !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      try {
        w.signin->on_load_failed(url, message);
      } catch (const std::exception &e) {
        log()->warn("the sign-in load-failure handler failed: {}", error_text(e));
      }
    }
    return FALSE;
  }

  // --- alert and confirm as native dialogs -------------------------------------

  static gboolean on_script_dialog(WebKitWebView *, WebKitScriptDialog *dialog, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Prompts and before-unload questions go to WebKit's own dialogs.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      return FALSE;
    }
    // The reference keeps the dialog open, and the page's script waiting, after this handler has
    // returned; on_script_dialog_response closes it and drops the reference. The message is passed
    // through \"%s\" so that a percent sign in it is not read as a format.
    webkit_script_dialog_ref(dialog);
    GtkWidget *box = gtk_message_dialog_new(
        GTK_WINDOW(w.window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), w.settings.title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(&GtkShell::on_script_dialog_response), dialog);
    gtk_widget_show(box);
    return TRUE;
  }

  static void on_script_dialog_response(GtkDialog *box, gint response, gpointer data) {
    auto *dialog = static_cast<WebKitScriptDialog *>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      // Set before the close, which hands the answer to the script. Escape gives a response other
      // than OK and so counts as a no.
      webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  // --- drag and drop of files ------------------------------------------------

  static gboolean on_drag_motion(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                                 gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // Drags inside the page (text, images) stay the page's own.
    if (gtk_drag_get_source_widget(context) || !offers_files(context)) {
      return FALSE;
    }
    // Motion after a leave means the drag is back over the view, so the waiting leave is called
    // off.
    w.leave_pending = false;
    // The first motion asks for the URI list, and \"enter\" is sent when on_drag_data has it.
    // Later motions send \"over\" at most once in 100,000 microseconds: after one at 2.00 s, a
    // motion at 2.06 s is skipped and one at 2.10 s is sent.
    if (!w.drag_active) {
      w.drag_active = true;
      w.drag_paths.clear();
      w.drop_requested = false;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      gint64 now = g_get_monotonic_time();
      if (now - w.last_over_us >= 100'000) {
        w.last_over_us = now;
        w.shell->drag_event(w, "over");
      }
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget *widget, GdkDragContext *context, guint, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    if (!w.drag_active) {
      return;
    }
    // Keeps the web view's own drag handling from acting on a leave for a drag that on_drag_motion
    // did not pass on to it.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    (void)context;
    // GTK sends a leave just before a drop; the leave counts only when no
    // drop follows it.
    w.leave_pending = true;
    // Carries the label and not the record, since the window may be gone when the task runs.
    w.shell->post([shell = w.shell, label = w.label] { shell->finish_leave(label); });
  }

  void finish_leave(const std::string &label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      return;
    }
    Window &w = *it->second;
    // While a drop waits for its data drag_dropping is set, and a finished drop has cleared
    // leave_pending. In both cases the page gets \"drop\" and no \"leave\".
    if (w.leave_pending && !w.drag_dropping) {
      w.leave_pending = false;
      w.drag_active = false;
      drag_event(w, "leave");
      w.drag_paths.clear();
    }
  }

  static gboolean on_drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                               gpointer data) {
    auto &w = *static_cast<Window *>(data);
    if (!w.drag_active) {
      return FALSE;
    }
    // The drop is finished in on_drag_data, once the list asked for here has come. The flag is set
    // now, before the posted finish_leave can run.
    w.drag_dropping = true;
    w.drop_requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget *widget, GdkDragContext *context, gint, gint,
                           GtkSelectionData *selection, guint, guint time, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // Data that comes after the leave was reported belongs to a drag that is over for the page.
    if (!w.drag_active) {
      return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // Kept after \"enter\", so that the \"over\" and \"leave\" events of this drag carry the same
    // paths.
    w.drag_paths = dropped_paths(selection);
    if (w.drop_requested) {
      w.shell->drag_event(w, "drop");
      // Reports success and asks the source not to delete its files, as the drop is a copy. The
      // flags are then reset so that the next motion starts a new drag.
      gtk_drag_finish(context, TRUE, FALSE, time);
      w.drag_active = false;
      w.drag_dropping = false;
      w.drop_requested = false;
      w.leave_pending = false;
      w.drag_paths.clear();
    } else {
      w.shell->drag_event(w, "enter");
    }
  }

  void drag_event(const Window &w, const char *type) {
    queue_event(w.label, "window:drag-drop", Json{{"type", type}, {"paths", w.drag_paths}});
  }

  // --- the bridge --------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                                    WebKitScriptMessageReply *reply, gpointer data) {
    auto &w = *static_cast<Window *>(data);
    // The answer may come after this returns: responder_for keeps the reply handle, and TRUE tells
    // WebKit that the message is taken care of.
    w.shell->handle_message(w, value, reply);
    return TRUE;
  }

  Responder responder_for(WebKitScriptMessageReply *reply, JSCContext *context) {
    auto pending =
        std::shared_ptr<PendingReply>(new PendingReply{webkit_script_message_reply_ref(reply),
                                                       JSC_CONTEXT(g_object_ref(context))},
                                      [this](PendingReply *p) {
                                        // The last copy of the Responder may go on a worker
                                        // thread, so the release is posted to the UI thread when
                                        // needed.
                                        auto release = [p] {
                                          webkit_script_message_reply_unref(p->reply);
                                          g_object_unref(p->context);
                                          delete p;
                                        };
                                        if (on_ui_thread()) {
                                          release();
                                        } else if (!post(release)) {
                                          // The loop has ended; the process is going away with it.
                                        }
                                      });
    return Responder([this, pending](Reply answer) {
      // The closure holds `pending`, so the reply handle and the script context live until a
      // posted answer has been delivered.
      auto deliver = [pending, answer = std::move(answer)] {
        if (answer.ok) {
          // Invalid UTF-8 becomes replacement characters; with the default handler dump would
          // throw instead of giving a reply text.
          std::string text = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
          JSCValue *value = jsc_value_new_from_json(pending->context, text.c_str());
          if (value) {
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
          } else {
            webkit_script_message_reply_return_error_message(
                pending->reply, "the reply could not be handed to the page");
          }
        } else {
          webkit_script_message_reply_return_error_message(pending->reply, answer.error.c_str());
        }
      };
      if (on_ui_thread()) {
        deliver();
      } else {
        post(std::move(deliver));
      }
    });
  }

  // For the start-up benchmark: TOLVA_STARTUP_MARK names a file that gets
  // the monotonic clock (ns) of the first request from "main".
  void mark_first_request(const Window &w) {
    if (first_request_marked_ || w.label != main_window) {
      return;
    }
    first_request_marked_ = true;
    const char *file = g_getenv("TOLVA_STARTUP_MARK");
    if (!file || !*file) {
      return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Opened for appending, so repeated starts add lines. A clock of 5 s and 20 ns is written as
    // 5000000020.
    if (FILE *out = std::fopen(file, "a")) {
      std::fprintf(out, "%lld\n",
                   static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
      std::fclose(out);
    }
  }

#ifdef TOLVA_TEST_SEAMS
  // For the start-up benchmark: TOLVA_TEST_REPLY_TRACE names a file that
  // gets one JSON line per answered request ({"cmd", "ok", "value" or
  // "error"}), from which the reference window answers the same page alike.
  static void trace_replies(CommandRequest &request) {
    const char *file = g_getenv("TOLVA_TEST_REPLY_TRACE");
    if (!file || !*file) {
      return;
    }
    // Wraps the responder: the new one writes its line and then passes the reply on to the old
    // one. That call stands outside the try, so a failed trace does not hold back the answer.
    request.respond = Responder(
        [inner = request.respond, file = std::string(file), name = request.name](Reply reply) {
          try {
            Json line{{"cmd", name}, {"ok", reply.ok}};
            if (reply.ok) {
              line["value"] = reply.value;
            } else {
              line["error"] = reply.error;
            }
            std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            // Shared by the responders of different requests, which may answer on different
            // threads, so that their lines do not mix.
            static std::mutex mutex;
            std::lock_guard lock(mutex);
            if (FILE *out = std::fopen(file.c_str(), "a")) {
              std::fwrite(text.data(), 1, text.size(), out);
              std::fclose(out);
            }
          } catch (const std::exception &e) {
            log()->warn("tracing a reply: {}", error_text(e));
          }
          inner(std::move(reply));
        });
  }
#endif

  void handle_message(Window &w, JSCValue *value, WebKitScriptMessageReply *reply) {
    mark_first_request(w);
    CommandRequest request;
    request.window = w.label;
    // Made before the message is read, so that the paths below, the catch included, can answer. A
    // path that drops the request unanswered still gets the Responder's own failure.
    request.respond = responder_for(reply, jsc_value_get_context(value));
    try {
      char *text = jsc_value_to_json(value, 0);
      // With exceptions turned off, a bad text parses to a discarded value, which is no object and
      // so fails the shape check below.
      Json message = text ? Json::parse(text, nullptr, false) : Json();
      g_free(text);
      auto cmd = message.is_object() ? message.find("cmd") : message.end();
      if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
        request.respond(Reply::failure(
            "a request is an object with a command name `cmd` and an argument object `args`"));
        return;
      }
      request.name = cmd->get<std::string>();
#ifdef TOLVA_TEST_SEAMS
      trace_replies(request);
#endif
      // A missing or null `args` leaves the empty object. Another kind of value, such as an array,
      // also leaves it empty and sets bytes_payload, so its content does not reach the handler
      // through `args`.
      if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (args->is_object()) {
          request.args = *args;
        } else {
          request.bytes_payload = true;
        }
      }
      // The address comes from the web view and not from the message, so the decision rests on the
      // page that is loaded, whatever the request says.
      std::string page = text_or_empty(webkit_web_view_get_uri(w.view));
      AccessDecision decision = judge_call(options_.context.access, request.name, w.label, page);
      if (!decision.allowed) {
        request.respond(Reply::failure(decision.refusal));
        return;
      }
      // Plugin commands are answered here and do not reach hooks_.invoke. The access check above
      // applies to both kinds.
      if (request.name.rfind(plugin_prefix, 0) == 0) {
        plugin_command(w, request);
        return;
      }
      if (!hooks_.invoke || !hooks_.invoke(request)) {
        request.respond(Reply::failure("Command " + request.name + " not found"));
      }
    } catch (...) {
      // If the handler had already answered before it threw, the Responder drops this second
      // answer.
      request.respond(Reply::failure(error_text(std::current_exception())));
    }
  }

  void plugin_command(Window &w, CommandRequest &request) {
    // \"plugin:window|title\" becomes \"window|title\". The view points into request.name, so it
    // must not outlive the request.
    std::string_view key = std::string_view(request.name).substr(plugin_prefix.size());
    GtkWindow *window = GTK_WINDOW(w.window);
    auto done = [&](Json value = nullptr) { request.respond(Reply::success(std::move(value))); };

    if (key == "window|minimize") {
      gtk_window_iconify(window);
      return done();
    }
    if (key == "window|toggle_maximize" || key == "window|internal_toggle_maximize") {
      // The window manager carries the change out later, so the reply says that it was requested
      // and not that it is done.
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return done();
    }
    if (key == "window|is_maximized") {
      return done(static_cast<bool>(gtk_window_is_maximized(window)));
    }
    if (key == "window|is_minimized") {
      // Taken from the flags that on_window_state keeps, as GtkWindow has no getter for this.
      return done(window_state(w.label).minimized);
    }
    if (key == "window|is_visible") {
      return done(static_cast<bool>(gtk_widget_get_visible(w.window)));
    }
    if (key == "window|is_focused") {
      return done(static_cast<bool>(gtk_window_is_active(window)));
    }
    if (key == "window|is_decorated") {
      return done(static_cast<bool>(gtk_window_get_decorated(window)));
    }
    if (key == "window|is_resizable") {
      return done(static_cast<bool>(gtk_window_get_resizable(window)));
    }
    if (key == "window|title") {
      return done(text_or_empty(gtk_window_get_title(window)));
    }
    if (key == "window|scale_factor") {
      return done(gtk_widget_get_scale_factor(w.window));
    }
    if (key == "window|inner_size" || key == "window|outer_size") {
      int width = 0, height = 0;
      // GTK counts in logical pixels and the answer is in device pixels: 800 by 600 at scale 2
      // becomes 1600 by 1200. Inner and outer size get the same numbers, as this call leaves out
      // the window manager's frame.
      gtk_window_get_size(window, &width, &height);
      int scale = gtk_widget_get_scale_factor(w.window);
      return done(Json{{"width", width * scale}, {"height", height * scale}});
    }
    if (key == "window|set_title") {
      auto title = request.args.find("value");
      if (title == request.args.end() || !title->is_string()) {
        return request.respond(Reply::failure("set_title needs a text `value`"));
      }
      gtk_window_set_title(window, title->get<std::string>().c_str());
      return done();
    }
    if (key == "window|set_focus" || key == "webview|set_webview_focus") {
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
      return done();
    }
    if (key == "window|close") {
      // Answered first: the window and its page go with the close.
      done();
      // close posts the request to the loop, so this message handler returns before the window
      // goes.
      close(w.label);
      return;
    }
    if (key == "window|start_dragging") {
      // Zero means on_button_press has stored no press yet. The stored press is not cleared by a
      // move, so a later request can use it again.
      if (w.press_button == 0) {
        return request.respond(Reply::failure("no pointer press to move the window with"));
      }
      gtk_window_begin_move_drag(window, static_cast<gint>(w.press_button),
                                 static_cast<gint>(w.press_x_root),
                                 static_cast<gint>(w.press_y_root), w.press_time);
      return done();
    }
    if (key == "dialog|open") {
      return open_file_dialog(w, request);
    }
    if (key == "opener|open_url") {
      auto url = request.args.find("url");
      if (url == request.args.end() || !url->is_string()) {
        return request.respond(Reply::failure("open_url needs a text `url`"));
      }
      std::string address = url->get<std::string>();
      // Checked before a thread is started, so a refused address is answered at once. Unlike in
      // open_if_allowed, the page is told.
      if (!opener_allows(options_.context.access, address)) {
        return request.respond(Reply::failure("the opener does not open " + address));
      }
      // The request ends when the caller returns, so the thread takes copies. Copies of a
      // Responder share one state, and its answer finds its own way to the UI thread.
      std::thread([address, respond = request.respond] {
        try {
          open_with_default_handler(address);
          respond(Reply::success(nullptr));
        } catch (...) {
          respond(Reply::failure(error_text(std::current_exception())));
        }
      }).detach();
      return;
    }
    if (key == "updater|check") {
      return updater_check(request);
    }
    if (key == "updater|download_and_install") {
      return updater_install(request);
    }
    if (key == "process|restart") {
      return restart(request);
    }
    request.respond(Reply::failure(request.name + " is not available in the desktop shell"));
  }

  // --- the file dialog -----------------------------------------------------------

  struct DialogState {
    Responder respond;
    bool multiple = false;
  };

  void open_file_dialog(Window &w, CommandRequest &request) {
    const Json &args = request.args;
    // A missing key or a value that is not a boolean counts as false.
    auto flag = [&](const char *key) {
      auto it = args.find(key);
      return it != args.end() && it->is_boolean() && it->get<bool>();
    };
    bool multiple = flag("multiple");
    bool directory = flag("directory");
    std::string title = directory ? "Choose a folder" : "Open";
    if (auto it = args.find("title"); it != args.end() && it->is_string()) {
      title = it->get<std::string>();
    }
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(w.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, multiple);
    gtk_file_chooser_set_local_only(files, TRUE);
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
      for (const Json &filter : *filters) {
        if (!filter.is_object()) {
          continue;
        }
        GtkFileFilter *f = gtk_file_filter_new();
        std::string name = filter.value("name", std::string());
        gtk_file_filter_set_name(f, name.c_str());
        if (auto extensions = filter.find("extensions");
            extensions != filter.end() && extensions->is_array()) {
          for (const Json &extension : *extensions) {
            if (!extension.is_string()) {
              continue;
            }
            // File patterns are case-sensitive, so two are added: \"png\" gives \"*.png\" and
            // \"*.PNG\". A file ending in \".Png\" matches neither.
            std::string ext = extension.get<std::string>();
            std::string upper = ext;
            for (char &c : upper) {
              c = static_cast<char>(g_ascii_toupper(c));
            }
            gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
            gtk_file_filter_add_pattern(f, ("*." + upper).c_str());
          }
        }
        gtk_file_chooser_add_filter(files, f); // takes the filter
      }
    }
    // The chooser owns this state and frees it when it goes. If that happens without a response,
    // the Responder inside sends its own failure, so the page still gets an answer.
    auto *state = new DialogState{request.respond, multiple};
    g_object_set_data_full(G_OBJECT(chooser), "tolva-dialog", state,
                           [](gpointer p) { delete static_cast<DialogState *>(p); });
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkShell::on_file_dialog_response), state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The call returns at once. The reference from the creation keeps the native chooser alive
    // until on_file_dialog_response has released it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_file_dialog_response(GtkNativeDialog *dialog, gint response, gpointer data) {
    auto *state = static_cast<DialogState *>(data);
    Json value = nullptr;
    // Cancelling is a success with null. With `multiple` a choice is an array even for one file;
    // otherwise it is a single path.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      Json paths = Json::array();
      for (GSList *item = names; item; item = item->next) {
        paths.push_back(static_cast<const char *>(item->data));
      }
      g_slist_free_full(names, g_free);
      if (state->multiple) {
        value = paths;
      } else if (!paths.empty()) {
        value = paths[0];
      }
    }
    state->respond(Reply::success(std::move(value)));
    // The dialog (and this state) goes once the signal has returned.
    g_idle_add(
        [](gpointer p) {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        dialog);
  }

  // --- updater and restart -------------------------------------------------------

  UpdaterConfig updater_config() const {
    return UpdaterConfig{options_.context.updater.endpoints, options_.context.updater.public_key,
                         options_.context.version, std::filesystem::path(executable_)};
  }

  void updater_check(CommandRequest &request) {
    // The check would block the loop, so it runs on its own thread. That thread uses this object,
    // which therefore has to stay in place until the check has ended.
    std::thread([this, respond = request.respond] {
      try {
        std::optional<UpdateInfo> info = check_for_update(updater_config());
        {
          std::lock_guard lock(update_mutex_);
          // Stored even when empty, so that an older find does not remain for updater_install.
          found_update_ = info;
        }
        respond(Reply::success(info ? update_info_json(*info) : Json(nullptr)));
      } catch (...) {
        respond(Reply::failure(error_text(std::current_exception())));
      }
    }).detach();
  }

  void updater_install(CommandRequest &request) {
    // exchange tests and sets in one step: of two requests at the same moment, one goes on and the
    // other is refused.
    if (installing_.exchange(true)) {
      return request.respond(Reply::failure("an update is already being installed"));
    }
    std::thread([this, respond = request.respond] {
      try {
        std::optional<UpdateInfo> info;
        {
          std::lock_guard lock(update_mutex_);
          // Copied, so that the lock is free during the download. When no earlier check has found
          // an update, one is made below.
          info = found_update_;
        }
        if (!info) {
          info = check_for_update(updater_config());
        }
        if (!info) {
          fail("there is no update to install");
        }
        download_and_install(updater_config(), *info, [this](const UpdateProgress &step) {
          emit("updater:progress", update_progress_json(step));
        });
        respond(Reply::success(nullptr));
      } catch (...) {
        respond(Reply::failure(error_text(std::current_exception())));
      }
      // Placed after the catch, so that a failed install clears it too and can be tried again.
      installing_ = false;
    }).detach();
  }

  void restart(CommandRequest &request) {
    if (executable_.empty()) {
      return request.respond(Reply::failure("the launcher cannot find its own executable"));
    }
    // A successful execv discards this process's memory, and with it output still waiting in the
    // stdio buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    // In place: this process's descriptors close on exec, so the new image
    // takes over the single-instance guard instead of handing off to us.
    std::string program = executable_;
    // The new program gets its own name as the sole argument; the arguments of this run are not
    // passed on.
    std::array<char *, 2> argv{program.data(), nullptr};
    ::execv(program.c_str(), argv.data());
    // execv returns on failure alone. errno is saved at once, since the formatting below could
    // change it.
    int error = errno;
    request.respond(Reply::failure(
        fmt::format("restarting {}: {}", program, std::generic_category().message(error))));
  }

  // --- events ------------------------------------------------------------------

  struct PendingEvent {
    std::string target; // empty: every window of the application's pages
    std::string name;
    std::string payload; // a JSON text, ASCII only
  };

  void queue_event(const std::string &target, const std::string &name,
                   const Json &payload) noexcept {
    try {
      // The text becomes part of a script, so characters beyond ASCII are escaped; invalid UTF-8
      // is replaced and does not throw.
      std::string text = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
      std::lock_guard lock(events_mutex_);
      // At the limit one old event makes room for each new one, so the queue stays at
      // max_pending_events. The warning comes once per backlog, as flush_events resets its flag.
      if (pending_events_.size() >= max_pending_events) {
        pending_events_.erase(pending_events_.begin());
        if (!warned_overflow_) {
          warned_overflow_ = true;
          log()->warn("the pages fell {} events behind; the oldest are dropped",
                      max_pending_events);
        }
      }
      pending_events_.push_back(PendingEvent{target, name, std::move(text)});
      // One timer serves the whole batch. The lock is still held while flush_source_ is assigned,
      // so flush_events, which takes it too, cannot clear the number before it is set.
      if (!flush_scheduled_ && !loop_ended_.load()) {
        flush_scheduled_ = true;
        // One evaluation per frame carries every event queued meanwhile.
        flush_source_ =
            g_timeout_add_full(G_PRIORITY_DEFAULT, 16, &GtkShell::on_flush_events, this, nullptr);
      }
    } catch (...) {
      // Emitting never fails a command.
    }
  }

  static gboolean on_flush_events(gpointer data) {
    static_cast<GtkShell *>(data)->flush_events();
    return G_SOURCE_REMOVE;
  }

  void flush_events() {
    std::vector<PendingEvent> events;
    {
      std::lock_guard lock(events_mutex_);
      // Swapped out under the lock, so that other threads can go on queueing while the scripts are
      // built. What they add goes into the next batch.
      events.swap(pending_events_);
      flush_scheduled_ = false;
      flush_source_ = 0;
      warned_overflow_ = false;
    }
    for (const auto &[label, w] : windows_) {
      // Events are not kept for a window that is skipped here: the batch is gone after this loop,
      // and a page loaded later does not get it.
      if (!w->bridge || w->gone ||
          !is_local_page(text_or_empty(webkit_web_view_get_uri(w->view)))) {
        continue;
      }
      std::string list;
      for (const auto &event : events) {
        if (!event.target.empty() && event.target != label) {
          continue;
        }
        if (!list.empty()) {
          list += ",";
        }
        // Builds a pair as script source: the name \"ready\" with the payload 1 gives
        // [\"ready\",1]. Dumping the name as JSON supplies its quotes and escapes.
        list += "[" + Json(event.name).dump(-1, ' ', true) + "," + event.payload + "]";
      }
      if (list.empty()) {
        continue;
      }
      // In order; one failing listener does not stop the rest. The value
      // says whether the page had a listener.
      std::string script = "(function(e,l){if(typeof e!=='function')return false;"
                           "for(var i=0;i<l.length;i++){try{e(l[i][0],l[i][1])}catch(x){}}"
                           "return true})(window.__tolva_emit,[" +
                           list + "]);";
      GAsyncReadyCallback done = nullptr;
      gpointer trace = nullptr;
#ifdef TOLVA_TEST_SEAMS
      if (const char *file = g_getenv("TOLVA_TEST_EVENT_TRACE"); file && *file) {
        done = &GtkShell::on_events_delivered;
        trace = new EventTrace{file, label, "[" + list + "]"};
      }
#endif
      // Returns at once; the script runs in the page's own process, so a slow page does not hold
      // up the UI thread.
      webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, done, trace);
    }
  }

#ifdef TOLVA_TEST_SEAMS
  // For tests of the whole program: TOLVA_TEST_EVENT_TRACE names a file that
  // gets one JSON line per batch a page has run, with the window, whether
  // the page listened, and the events as [name, payload] pairs.
  struct EventTrace {
    std::string file;
    std::string window;
    std::string events;
  };

  static void on_events_delivered(GObject *view, GAsyncResult *result, gpointer data) {
    // Takes the record back from GLib's untyped pointer first, so that it is freed on the paths
    // below, the failing ones included.
    std::unique_ptr<EventTrace> trace(static_cast<EventTrace *>(data));
    GError *error = nullptr;
    JSCValue *value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // The script gives true when the page had its function in place. A failed evaluation leaves
    // `value` null and counts as not listened.
    bool listened = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) {
      g_object_unref(value);
    }
    if (error) {
      g_error_free(error);
    }
    try {
      Json line{{"window", trace->window},
                {"listened", listened},
                {"events", Json::parse(trace->events)}};
      if (FILE *out = std::fopen(trace->file.c_str(), "a")) {
        std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
      }
    } catch (const std::exception &e) {
      log()->warn("tracing events: {}", error_text(e));
    }
  }
#endif

  GtkShellOptions options_;
  std::string executable_;
  std::string policy_;
  Hooks hooks_;
  std::thread::id ui_thread_;

  // Null until run has started the web context; the destructor takes that as the sign that no
  // window was built.
  WebKitWebContext *context_ = nullptr;
  WebKitWebContext *signin_context_ = nullptr;
  // Has no lock: it belongs to the UI thread, and other threads reach it through on_ui or post.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;

  mutable std::mutex states_mutex_;
  std::map<std::string, WindowState, std::less<>> states_;

  // Taken by queue_event and flush_events for the four fields below, so that events can be queued
  // from other threads.
  std::mutex events_mutex_;
  std::vector<PendingEvent> pending_events_;
  bool flush_scheduled_ = false;
  guint flush_source_ = 0;
  bool warned_overflow_ = false;

  std::mutex status_mutex_;
  bool quitting_ = false;
  int status_ = 0;
  std::atomic<bool> loop_ended_{false};

  bool first_request_marked_ = false;

  std::mutex update_mutex_;
  // The result of the last updater_check, which updater_install uses so that it need not ask
  // again.
  std::optional<UpdateInfo> found_update_;
  std::atomic<bool> installing_{false};
};

} // namespace

// Makes no window and opens no display; that begins in run, on the thread that becomes the UI
// thread.
std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

} // namespace tolva::shell
