// The desktop shell on GTK 3 and WebKitGTK: the shell object, its event loop
// and the way other threads reach the UI thread. The rest of it is in the
// gtk_*.cpp files beside this one (see gtk_shell.hpp). This library is loaded
// by the launcher only when the desktop shell is asked for.
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"
#include "host/access.hpp"
#include "host/start_windows.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <glib-unix.h>
#include <unistd.h>

namespace tolva::host::gtk {

namespace {

// The launcher's table; set by the entry point before any shell exists.
const GtkHostApi *launcher_api = nullptr;

std::string self_executable() {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// One task for the UI thread, owned by its GLib source.
using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  auto *task = static_cast<Task *>(data);
  try {
    (*task)();
  } catch (const std::exception &e) {
    log()->warn("a task on the UI thread failed: {}", launcher().exception_text(e));
  } catch (...) {
    log()->warn("a task on the UI thread failed");
  }
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Task *>(data); }

gboolean quit_loop(gpointer) {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
  return G_SOURCE_REMOVE;
}

} // namespace

const GtkHostApi &launcher() { return *launcher_api; }

void set_launcher(const GtkHostApi &api) { launcher_api = &api; }

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)),
      executable_(options_.executable.empty() ? self_executable() : options_.executable.string()),
      policy_(launcher().content_security_policy(options_.context.security)) {}

GtkShell::~GtkShell() { take_down(); }

void GtkShell::take_down() {
  loop_ended_ = true;
  drop_termination_signals();
  // First the shell's own threads, which write to this object: an update
  // check or download stops at once, and nothing of theirs runs later.
  launcher().cancel(stop_);
  background_.join();
  if (!context_) {
    return;
  }
  for (auto &[label, w] : windows_) {
    if (w->gone) {
      continue;
    }
    w->gone = true;
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    if (w->view) {
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view),
                                           w.get());
    }
    gtk_widget_destroy(w->window);
  }
  if (flush_source_ != 0) {
    g_source_remove(flush_source_);
    flush_source_ = 0;
  }
  if (held_pages_source_ != 0) {
    g_source_remove(held_pages_source_);
    held_pages_source_ = 0;
  }
  // Work already queued runs while this object still exists.
  for (int i = 0; i < 10'000 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  windows_.clear();
  {
    std::lock_guard lock(states_mutex_);
    states_.clear();
  }
  context_.reset();
  signin_context_.reset();
}

bool GtkShell::post(std::function<void()> task) {
  if (loop_ended_.load()) {
    return false;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task(std::move(task)), &drop_task);
  return true;
}

void GtkShell::quit(int status) {
  {
    std::lock_guard lock(status_mutex_);
    if (!quitting_) {
      quitting_ = true;
      status_ = status;
    }
  }
  g_idle_add(&quit_loop, nullptr);
}

int GtkShell::run(shell::Hooks hooks, const std::vector<shell::WindowConfig> &windows) {
  hooks_ = std::move(hooks);
  ui_thread_ = std::this_thread::get_id();
  g_set_prgname("tolva-launcher");
  if (!gtk_init_check(nullptr, nullptr)) {
    fail("the desktop shell cannot open a display (DISPLAY is \"{}\"); start it in a desktop "
         "session or set TOLVA_SHELL=headless",
         text_or_empty(g_getenv("DISPLAY")));
  }
  gdk_set_program_class("tolva-launcher");
  // From here a request waits in the main loop for it to run.
  take_termination_signals();
  set_default_icon();
  start_web_context();
  prepare_start_pages(windows);
  // The hidden window's page is the one the launcher waits for; a window
  // shown at start (the splash) shows nothing until its own page has loaded
  // and started its clip. Each web view starts a web process of its own as
  // it is made, and two starting together take each other's processor time
  // and page faults, most of all on a busy machine: the shown windows get
  // their views and pages once the hidden page has called the bridge (its
  // script has run; its load ends sooner, before the page has started), or
  // after `held_page_limit` whatever happens.
  auto shown = [](const shell::WindowConfig &config) { return config.visible; };
  hold_shown_pages_ = std::any_of(windows.begin(), windows.end(), shown) &&
                      !std::all_of(windows.begin(), windows.end(), shown);
  // The hidden windows are made first, each kept in its place among them:
  // the first web view made pays for the web engine's own set-up, and the
  // shown pages wait anyway, so the hidden page's load is asked that much
  // sooner.
  std::vector<shell::WindowConfig> order = windows;
  std::stable_partition(order.begin(), order.end(), std::not_fn(shown));
  // A failed setup takes the windows down here, while this object stays:
  // the launcher's timers and workers may still call it afterwards.
  create_windows_and_set_up(
      hooks_, order, [&](const shell::WindowConfig &config) { create_window(config); },
      [this] { take_down(); });
  if (!held_pages_.empty()) {
    auto limit =
        std::clamp<std::chrono::milliseconds::rep>(options_.held_page_limit.count(), 0, G_MAXUINT);
    held_pages_source_ =
        g_timeout_add(static_cast<guint>(limit), &GtkShell::on_held_pages_due, this);
  } else {
    hold_shown_pages_ = false;
  }
  bool quit_early = false;
  {
    std::lock_guard lock(status_mutex_);
    quit_early = quitting_;
  }
  if (!quit_early) {
    gtk_main();
  }
  loop_ended_ = true;
  std::lock_guard lock(status_mutex_);
  return status_;
}

void GtkShell::take_termination_signals() {
  if (!hooks_.on_termination_request) {
    return;
  }
  for (int signal : shell::termination_signals) {
    termination_sources_.push_back(
        g_unix_signal_add(signal, &GtkShell::on_termination_signal, this));
  }
}

void GtkShell::drop_termination_signals() {
  if (termination_sources_.empty()) {
    return;
  }
  for (guint source : termination_sources_) {
    g_source_remove(source);
  }
  termination_sources_.clear();
  // Back to the default action, whatever GLib leaves behind: a second
  // request ends the process at once, even with the loop stuck.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal : shell::termination_signals) {
    ::sigaction(signal, &fallback, nullptr);
  }
}

// On the UI thread, from the main loop, for the first termination request.
gboolean GtkShell::on_termination_signal(gpointer data) {
  auto *self = static_cast<GtkShell *>(data);
  self->drop_termination_signals();
  try {
    self->hooks_.on_termination_request();
  } catch (const std::exception &e) {
    log()->warn("the termination request's handler failed: {}", launcher().exception_text(e));
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::on_ui(std::function<void()> body) {
  if (on_ui_thread()) {
    body();
    return;
  }
  post(std::move(body));
}

Window &GtkShell::window(const std::string &label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->gone) {
    fail("window {} does not exist", label);
  }
  return *it->second;
}

void GtkShell::update_state(const Window &w,
                            const std::function<void(shell::WindowState &)> &change) {
  std::lock_guard lock(states_mutex_);
  change(states_[w.label]);
}

} // namespace tolva::host::gtk

// The library's entry point, found by name when the launcher loads it: the
// launcher's table comes first, and one of another version is refused
// before anything else of it (or of `options`) is read.
extern "C" __attribute__((visibility("default"))) tolva::shell::Shell *
tolva_shell_gtk_create(const tolva::host::GtkHostApi *api, tolva::host::GtkShellOptions *options,
                       char *refusal, std::size_t refusal_size) {
  using tolva::host::gtk_host_api_version;
  using tolva::host::GtkHostApi;
  if (!api || api->version != gtk_host_api_version || api->size != sizeof(GtkHostApi)) {
    if (refusal && refusal_size > 0 && api) {
      std::snprintf(refusal, refusal_size,
                    "it takes host table version %u (%zu bytes), and was given version %u (%u "
                    "bytes)",
                    gtk_host_api_version, sizeof(GtkHostApi), api->version, api->size);
    } else if (refusal && refusal_size > 0) {
      std::snprintf(refusal, refusal_size,
                    "it takes host table version %u (%zu bytes), and was given none",
                    gtk_host_api_version, sizeof(GtkHostApi));
    }
    return nullptr;
  }
  tolva::host::gtk::set_launcher(*api);
  return new tolva::host::gtk::GtkShell(std::move(*options));
}

// The build the library comes from: the launcher refuses a library of
// another build, whose types may differ from its own.
extern "C" __attribute__((visibility("default"))) const char tolva_shell_gtk_build[] =
    TOLVA_SHELL_GTK_BUILD;
