// The commands of the desktop shell itself ("plugin:window|...",
// "plugin:dialog|open", "plugin:opener|open_url", "plugin:updater|...",
// "plugin:process|restart"), for the pages the access rules let call them.
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"
#include "host/access.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unistd.h>

namespace tolva::host::gtk {

// Matches the command name without its prefix: "plugin:window|minimize" becomes "window|minimize".
// The name must start with `plugin_prefix`, since `substr` throws on one shorter than that. Each
// branch answers the request itself or hands it to a method that takes over the answer.
void GtkShell::plugin_command(Window &w, shell::CommandRequest &request) {
  std::string_view key = std::string_view(request.name).substr(plugin_prefix.size());
  GtkWindow *window = GTK_WINDOW(w.window);
  // Captures by reference, so it is only for answers given before this method returns; work on
  // another thread copies `request.respond` instead.
  auto done = [&](Json value = nullptr) {
    request.respond(shell::Reply::success(std::move(value)));
  };

  if (key == "window|minimize") {
    gtk_window_iconify(window);
    return done();
  }
  if (key == "window|toggle_maximize" || key == "window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return done();
  }
  if (key == "window|is_maximized") {
    // gboolean is an int: without the cast the page would get 1 or 0 instead of true or false. The
    // same holds for the queries below.
    return done(static_cast<bool>(gtk_window_is_maximized(window)));
  }
  if (key == "window|is_minimized") {
    // GtkWindow has no getter for this, so the answer comes from the state the shell keeps per
    // label.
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
    // GTK returns null for a window with no title set; the page gets "" then.
    return done(text_or_empty(gtk_window_get_title(window)));
  }
  if (key == "window|scale_factor") {
    return done(gtk_widget_get_scale_factor(w.window));
  }
  if (key == "window|inner_size" || key == "window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // GTK sizes are in logical pixels and the reply is in device pixels: 800x600 at scale 2 is
    // reported as 1600x1200.
    int scale = gtk_widget_get_scale_factor(w.window);
    return done(Json{{"width", width * scale}, {"height", height * scale}});
  }
  if (key == "window|set_title") {
    auto title = request.args.find("value");
    if (title == request.args.end() || !title->is_string()) {
      return request.respond(shell::Reply::failure("set_title needs a text `value`"));
    }
    gtk_window_set_title(window, title->get<std::string>().c_str());
    return done();
  }
  if (key == "window|set_focus" || key == "webview|set_webview_focus") {
    gtk_window_present(window);
    // Presenting the window does not choose a widget in it; this puts the keyboard in the page.
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return done();
  }
  if (key == "window|close") {
    // Answered first: the window and its page go with the close.
    done();
    close(w.label);
    return;
  }
  if (key == "window|start_dragging") {
    // GTK needs the button, root position and time of a real press to start a move; 0 means that
    // none has been recorded.
    if (w.press_button == 0) {
      return request.respond(shell::Reply::failure("no pointer press to move the window with"));
    }
    gtk_window_begin_move_drag(window, static_cast<gint>(w.press_button),
                               static_cast<gint>(w.press_x_root), static_cast<gint>(w.press_y_root),
                               w.press_time);
    return done();
  }
  if (key == "dialog|open") {
    return open_file_dialog(w, request);
  }
  if (key == "opener|open_url") {
    auto url = request.args.find("url");
    if (url == request.args.end() || !url->is_string()) {
      return request.respond(shell::Reply::failure("open_url needs a text `url`"));
    }
    std::string address = url->get<std::string>();
    // Checked before any thread starts, so a refused address never reaches the default handler.
    if (!launcher().opener_allows(options_.context.access, address)) {
      return request.respond(shell::Reply::failure("the opener does not open " + address));
    }
    // The opener may wait for xdg-open, which would freeze the UI thread. The address and the
    // responder are copied because this method returns before the work ends.
    background_.start([address, respond = request.respond] {
      try {
        launcher().open_with_default_handler(address);
        respond(shell::Reply::success(nullptr));
      } catch (...) {
        respond(shell::Reply::failure(launcher().error_text(std::current_exception()),
                                      launcher().failure_json(std::current_exception())));
      }
    });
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
  // Unknown commands still get a reply, with the full name including its prefix.
  request.respond(shell::Reply::failure(request.name + " is not available in the desktop shell"));
}

// --- updater and restart -------------------------------------------------------

UpdaterConfig GtkShell::updater_config() const {
  return UpdaterConfig{options_.context.updater.endpoints, options_.context.updater.public_key,
                       options_.context.version, std::filesystem::path(executable_), &stop_};
}

// Answers from a background thread: the update's details, null when there is none, or a failure.
void GtkShell::updater_check(shell::CommandRequest &request) {
  background_.start([this, respond = request.respond] {
    try {
      std::optional<UpdateInfo> info = launcher().check_for_update(updater_config());
      {
        std::lock_guard lock(update_mutex_);
        // Stores an empty result too, so a later check that finds nothing clears an older find; a
        // check that throws leaves it as it was.
        found_update_ = info;
      }
      respond(shell::Reply::success(info ? launcher().update_info_json(*info) : Json(nullptr)));
    } catch (...) {
      respond(shell::Reply::failure(launcher().error_text(std::current_exception()),
                                    launcher().failure_json(std::current_exception())));
    }
  });
}

void GtkShell::updater_install(shell::CommandRequest &request) {
  // `exchange` tests and sets in one step: of two calls at once, one sees false and goes on, the
  // other sees true and is refused without touching the flag.
  if (installing_.exchange(true)) {
    return request.respond(shell::Reply::failure("an update is already being installed"));
  }
  background_.start([this, respond = request.respond] {
    try {
      std::optional<UpdateInfo> info;
      {
        std::lock_guard lock(update_mutex_);
        // Copied out so that the lock is not held during the download.
        info = found_update_;
      }
      if (!info) {
        // Covers an install asked for with no earlier find; this result is used here but not
        // stored.
        info = launcher().check_for_update(updater_config());
      }
      if (!info) {
        fail("there is no update to install");
      }
      // A request has one reply, so progress goes out as events and the reply waits for the end.
      // Nothing restarts here; that is a separate command.
      launcher().download_and_install(updater_config(), *info, [this](const UpdateProgress &step) {
        emit("updater:progress", launcher().update_progress_json(step));
      });
      respond(shell::Reply::success(nullptr));
    } catch (...) {
      respond(shell::Reply::failure(launcher().error_text(std::current_exception()),
                                    launcher().failure_json(std::current_exception())));
    }
    // Reached after success and failure alike, since the catch lets nothing past; left set, it
    // would block later installs.
    installing_ = false;
  });
}

// On success no reply is sent, because the process image, page handling included, is replaced; a
// reply means that the restart failed.
void GtkShell::restart(shell::CommandRequest &request) {
  if (executable_.empty()) {
    return request.respond(shell::Reply::failure("the launcher cannot find its own executable"));
  }
  // exec discards unwritten stdio buffers, so they are flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  // In place: this process's descriptors close on exec, so the new image
  // takes over the single-instance guard instead of handing off to us.
  std::string program = executable_;
  // Only the program's own path is passed on, not the arguments of this run; the null ends the
  // list as execv requires.
  std::array<char *, 2> argv{program.data(), nullptr};
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure. errno is saved at once, before formatting the message can
  // change it.
  int error = errno;
  request.respond(shell::Reply::failure(
      fmt::format("restarting {}: {}", program, std::generic_category().message(error))));
}

} // namespace tolva::host::gtk
