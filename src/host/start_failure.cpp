#include "host/start_failure.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/shared_library.hpp"
#include "host/host.hpp"
#include "store/settings.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sqlite3.h>
#include <string_view>
#include <unistd.h>

namespace tolva::host {

namespace {

// Whether a level of the chain says the data folder may not be written.
bool refuses_writing(const std::exception &error) {
  if (const std::optional<int> number = system_error_number(error)) {
    return number == EACCES || number == EPERM || number == EROFS;
  }
  if (const auto *sqlite = dynamic_cast<const store::SqliteError *>(&error)) {
    return sqlite->code() == SQLITE_CANTOPEN || sqlite->code() == SQLITE_PERM ||
           sqlite->code() == SQLITE_READONLY;
  }
  return false;
}

// A termination request while the box shows: the start has failed whatever
// the player does, so the process ends with that status. Only `_exit` is
// called, which a signal handler may.
void end_failed_start(int) { ::_exit(101); }

// The few GTK 3 functions the box needs, taken from the library the desktop
// shell uses (already loaded when the shell failed after it started).
struct Gtk {
  using Widget = void;
  int (*init_check)(int *, char ***);
  void (*set_default_direction)(int);
  Widget *(*message_dialog_new)(void *, int, int, int, const char *, ...);
  Widget *(*message_area)(Widget *);
  Widget *(*add_button)(Widget *, const char *, int);
  void (*set_title)(Widget *, const char *);
  void (*set_role)(Widget *, const char *);
  Widget *(*expander_new)(const char *);
  Widget *(*label_new)(const char *);
  void (*label_set_selectable)(Widget *, int);
  void (*label_set_line_wrap)(Widget *, int);
  void (*container_add)(Widget *, Widget *);
  void (*show_all)(Widget *);
  int (*dialog_run)(Widget *);
  void (*destroy)(Widget *);
  int (*events_pending)();
  int (*main_iteration)();

  explicit Gtk(const core::SharedLibrary &library) {
    take(library, init_check, "gtk_init_check");
    take(library, set_default_direction, "gtk_widget_set_default_direction");
    take(library, message_dialog_new, "gtk_message_dialog_new");
    take(library, message_area, "gtk_message_dialog_get_message_area");
    take(library, add_button, "gtk_dialog_add_button");
    take(library, set_title, "gtk_window_set_title");
    take(library, set_role, "gtk_window_set_role");
    take(library, expander_new, "gtk_expander_new");
    take(library, label_new, "gtk_label_new");
    take(library, label_set_selectable, "gtk_label_set_selectable");
    take(library, label_set_line_wrap, "gtk_label_set_line_wrap");
    take(library, container_add, "gtk_container_add");
    take(library, show_all, "gtk_widget_show_all");
    take(library, dialog_run, "gtk_dialog_run");
    take(library, destroy, "gtk_widget_destroy");
    take(library, events_pending, "gtk_events_pending");
    take(library, main_iteration, "gtk_main_iteration");
  }

  template <typename Function>
  static void take(const core::SharedLibrary &library, Function *&out, const char *name) {
    out = reinterpret_cast<Function *>(library.symbol(name));
  }
};

// GTK's own values (gtkenums.h, gtkdialog.h).
constexpr int text_dir_rtl = 2;
constexpr int text_dir_ltr = 1;
constexpr int dialog_modal = 1;
constexpr int message_error = 3;
constexpr int buttons_none = 0;
constexpr int response_close = -7;

bool has_display() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char *value = std::getenv(name);
    if (value && *value) {
      return true;
    }
  }
  return false;
}

bool desktop_start() {
  try {
    return shell_kind_from_env() == ShellKind::Gtk;
  } catch (const std::exception &) {
    return false; // a TOLVA_SHELL of no kind: that is the failure itself
  }
}

#ifdef TOLVA_TEST_SEAMS
// For tests of the whole program: TOLVA_TEST_START_FAILURE_TRACE names a
// file that gets the box's title and message, a line each, as it shows them.
// GTK draws the message itself, so the window system cannot read it back.
void trace_words(const StartFailureWords &words) {
  const char *file = std::getenv("TOLVA_TEST_START_FAILURE_TRACE");
  if (file && *file) {
    std::ofstream(file) << words.title << '\n' << words.message << '\n';
  }
}
#endif

} // namespace

StartFailureCause start_failure_cause(std::exception_ptr error) {
  const FailureFacts facts = failure_facts(error);
  switch (facts.kind) {
  case FailureKind::disk_full:
    return StartFailureCause::disk_full;
  case FailureKind::store_locked:
    return StartFailureCause::data_in_use;
  case FailureKind::store_read_only:
    return StartFailureCause::data_folder;
  default:
    break;
  }
  try {
    if (error) {
      std::rethrow_exception(error);
    }
  } catch (const std::exception &e) {
    if (any_in_chain(e, refuses_writing)) {
      return StartFailureCause::data_folder;
    }
  } catch (...) {
  }
  return StartFailureCause::other;
}

StartFailureWords start_failure_words(StartFailureCause cause, const std::string &language) {
  const bool english = language == "en";
  StartFailureWords words;
  words.title = english ? "Tolva Launcher could not start" : "لانچر تولوا باز نشد";
  words.details = english ? "Details" : "جزئیات";
  words.close = english ? "Close" : "بستن";
  // clang-format 14 measures Persian text by its bytes and re-breaks these
  // lines on every run, so they keep the layout written here.
  // clang-format off
  switch (cause) {
  case StartFailureCause::data_folder:
    words.message = english
        ? "The launcher's data folder cannot be written. Allow writing to it, "
          "then open the launcher again."
        : "پوشهٔ داده‌های لانچر نوشتنی نیست. "
          "اجازهٔ نوشتن در آن را بدهید و لانچر را دوباره باز کنید.";
    break;
  case StartFailureCause::disk_full:
    words.message = english
        ? "The disk is full, so the launcher cannot keep its data. Free some "
          "space, then open the launcher again."
        : "دیسک پر است و لانچر نمی‌تواند داده‌هایش را نگه دارد. "
          "کمی فضا آزاد کنید و لانچر را دوباره باز کنید.";
    break;
  case StartFailureCause::data_in_use:
    words.message = english
        ? "Another program is using the launcher's data. Close it, then open "
          "the launcher again."
        : "برنامهٔ دیگری از داده‌های لانچر استفاده می‌کند. "
          "آن را ببندید و لانچر را دوباره باز کنید.";
    break;
  case StartFailureCause::other:
    words.message = english
        ? "The launcher could not prepare what it needs to start. The details "
          "say what failed; installing the launcher again may help."
        : "لانچر نتوانست آنچه برای باز شدن لازم دارد آماده کند. "
          "جزئیات می‌گوید چه چیزی نشد؛ نصب دوبارهٔ لانچر شاید کمک کند.";
    break;
  }
  // clang-format on
  return words;
}

std::string saved_language(const std::filesystem::path &data_root) {
  return store::load_settings(data_root / "settings.json").language == "en" ? "en" : "fa";
}

std::string saved_language() {
  try {
    return saved_language(store::resolve_data_root());
  } catch (const std::exception &) {
    return "fa"; // no data root: the default language
  }
}

void show_start_failure(std::exception_ptr error) {
  if (!desktop_start() || !has_display()) {
    return;
  }
  try {
    static core::SharedLibrary library("libgtk-3.so.0", "GTK");
    const Gtk gtk(library);
    if (!gtk.init_check(nullptr, nullptr)) {
      return;
    }
    for (int signal : {SIGTERM, SIGINT}) {
      struct sigaction action {};
      action.sa_handler = end_failed_start;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    const std::string language = saved_language();
    const StartFailureWords words = start_failure_words(start_failure_cause(error), language);
    gtk.set_default_direction(language == "en" ? text_dir_ltr : text_dir_rtl);
    Gtk::Widget *dialog = gtk.message_dialog_new(nullptr, dialog_modal, message_error, buttons_none,
                                                 "%s", words.message.c_str());
    gtk.set_title(dialog, words.title.c_str());
    gtk.set_role(dialog, "start-failure");
    gtk.add_button(dialog, words.close.c_str(), response_close);
    // The launcher's own words stay behind "Details", for a report.
    Gtk::Widget *expander = gtk.expander_new(words.details.c_str());
    Gtk::Widget *label = gtk.label_new(error_text(error).c_str());
    gtk.label_set_selectable(label, 1);
    gtk.label_set_line_wrap(label, 1);
    gtk.container_add(expander, label);
    gtk.container_add(gtk.message_area(dialog), expander);
#ifdef TOLVA_TEST_SEAMS
    trace_words(words); // before the box is on screen, where a test looks for it
#endif
    gtk.show_all(dialog);
    gtk.dialog_run(dialog);
    gtk.destroy(dialog);
    while (gtk.events_pending()) {
      gtk.main_iteration();
    }
  } catch (const std::exception &e) {
    core::logger("host")->warn("the start failure could not be shown: {}", error_text(e));
  }
}

} // namespace tolva::host
