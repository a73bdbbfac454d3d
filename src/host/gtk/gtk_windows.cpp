// Windows of the desktop shell: creating them from their settings, the
// operations by label, their events, and the pointer along the edges of an
// undecorated window (resize) and on its page (move).
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"
#include "host/access.hpp"

namespace tolva::host::gtk {

namespace {

// Width of the band along the edges of an undecorated resizable window in
// which a press resizes it instead of reaching the page.
constexpr int resize_band = 5;

// Coordinates are relative to the widget, and the band is 5 pixels on each side. In a view 800
// wide, x 4 is on the left band and x 5 is not; x 795 is the first on the right. So x 797 with y 3
// is both right and top and gives the north-east corner. The corners are tested before the sides,
// or a corner press would resize in one direction only.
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
  // Also reached when no band was hit, where it yields east, so the result means something only if
  // `found` is true.
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

// The strings are CSS cursor names, which GDK looks up in the cursor theme. East has no case of
// its own and takes the default.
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

} // namespace

// --- windows by label ----------------------------------------------------------

void GtkShell::create_window(const shell::WindowConfig &config) {
  // `config` is captured by value because a call from another thread only queues the body, which
  // may run after the caller's object has gone. A failure inside reaches the caller directly on
  // the UI thread; from another thread it ends up as a warning in `run_task`.
  on_ui([this, config] {
    if (config.label == shell::signin_window) {
      fail("the window signin is opened with its own request");
    }
    WindowSettings settings;
    // The known settings are copied, so the visibility and size applied below stay with this one
    // window. A label without settings gets the index page and the product name as its title.
    if (const WindowSettings *known = launcher().find_window(options_.context, config.label)) {
      settings = *known;
    } else {
      settings.label = config.label;
      settings.page = "index.html";
      settings.title = options_.context.product_name;
    }
    settings.visible = config.visible;
    // The size is replaced only as a pair: a request of 800 by 0 keeps the width and height
    // already in the settings.
    if (config.width > 0 && config.height > 0) {
      settings.width = config.width;
      settings.height = config.height;
    }
    // A second record under one label would replace the first in `windows_` and free it while its
    // GTK handlers still point to it. The label is free again once `window_gone` has erased the
    // entry.
    if (windows_.count(settings.label)) {
      fail("window {} already exists", settings.label);
    }
    build_window(settings, std::nullopt);
  });
}

// The queries read the locked `states_` copy, not the widgets, so they need not run on the UI
// thread.
bool GtkShell::exists(std::string_view label) const { return window_state(label).exists; }
bool GtkShell::is_visible(std::string_view label) const { return window_state(label).visible; }

void GtkShell::show(std::string_view label) {
  // The recorded visibility is not set here: GTK emits "show" and `on_show` updates it, as
  // `on_hide` does for hiding.
  window_op(label, [](Window &w) { gtk_widget_show(w.window); });
}
void GtkShell::hide(std::string_view label) {
  window_op(label, [](Window &w) { gtk_widget_hide(w.window); });
}
void GtkShell::focus(std::string_view label) {
  // Presenting does more than focus: GTK also shows a hidden window and restores a minimized one.
  window_op(label, [](Window &w) { gtk_window_present(GTK_WINDOW(w.window)); });
}
void GtkShell::minimize(std::string_view label) {
  window_op(label, [](Window &w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}
void GtkShell::unminimize(std::string_view label) {
  window_op(label, [](Window &w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

void GtkShell::close(std::string_view label) {
  // `windows_` has no lock and belongs to the UI thread, so only a caller there can be told at
  // once. From elsewhere an unknown label is quietly ignored by the task below.
  if (on_ui_thread()) {
    window(std::string(label)); // fails now for a window that does not exist
  }
  // gtk_window_close sends the close request the window-event hook sees.
  // It runs from the loop, never inside a handler of the window's own
  // page, which must not see its web view go while it runs.
  post([this, name = std::string(label)] {
    // Looked up again by name, since the window may have gone between queueing and running.
    if (auto it = windows_.find(name); it != windows_.end() && !it->second->gone) {
      gtk_window_close(GTK_WINDOW(it->second->window));
    }
  });
}

shell::WindowState GtkShell::window_state(std::string_view label) const {
  // The state is copied out under the lock, so the caller holds no reference into a map the UI
  // thread changes. A label without an entry gives a default state.
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(std::string(label));
  return it == states_.end() ? shell::WindowState{} : it->second;
}

// --- building a window -----------------------------------------------------------

void GtkShell::set_default_icon() {
  const WindowIcon &icon = options_.context.default_icon;
  // The pixels are RGBA, four bytes each: a 32 by 32 icon needs exactly 4096. With any other size
  // the pixbuf's row arithmetic would not fit the data, so no default icon is set. The cast makes
  // the product a `size_t` rather than an `int`.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // `g_bytes_new` copies the pixels and the pixbuf keeps its own reference to them, so both locals
  // can be released on return.
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                          icon.width, icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
}

void GtkShell::build_window(const WindowSettings &settings,
                            std::optional<shell::SigninWindowRequest> signin) {
  // The record lives on the heap because its address is handed to the signal handlers as their
  // data; moving the owning pointer into `windows_` later leaves that address, and `w`, valid.
  auto owned = std::make_unique<Window>();
  Window &w = *owned;
  w.shell = this;
  w.label = settings.label;
  w.settings = settings;
  w.signin = std::move(signin);
  // A sign-in window gets no bridge, which also keeps the file-drop handlers off its view in
  // `add_web_view`.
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
  // One given dimension is enough to turn the hint on, and the other then gets a value that does
  // not limit: a minimum width of 400 alone becomes 400 by 0, a maximum width of 900 alone becomes
  // 900 by `G_MAXSHORT`.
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
    // The visual has to be chosen before the window is realized, thus before it is shown. A screen
    // without an alpha visual returns null and the window keeps its default one.
    if (GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) {
      gtk_widget_set_visual(w.window, visual);
    }
    // App-paintable keeps the theme from painting its background, leaving the surface to
    // `on_transparent_draw`.
    gtk_widget_set_app_paintable(w.window, TRUE);
    g_signal_connect(w.window, "draw", G_CALLBACK(&GtkShell::on_transparent_draw), nullptr);
  } else {
    // Until the web view's first frame the window's own background shows, and the theme's is
    // white: paint it in the page's colour, so a dark page never opens on a white window.
    const auto &c = settings.background_color;
    // CSS takes the colour channels as 0 to 255 but alpha as 0 to 1, hence the division: an alpha
    // of 51 becomes 0.2.
    std::string css = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", c[0],
                                  c[1], c[2], c[3] / 255.0);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // The provider is attached to this window's own style context, so other windows keep their
    // colours. The context holds its own reference after the local one is dropped.
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Each handler gets the raw record, which therefore must outlive the widget's signals:
  // `window_gone` delays freeing it, and `take_down` disconnects the handlers first.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(&GtkShell::on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(&GtkShell::on_destroy), &w);
  g_signal_connect(w.window, "show", G_CALLBACK(&GtkShell::on_show), &w);
  g_signal_connect(w.window, "hide", G_CALLBACK(&GtkShell::on_hide), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), &w);

  {
    // The entry must exist before the window is shown, because `on_show` changes it through
    // `update_state`. It starts as existing but not visible.
    std::lock_guard lock(states_mutex_);
    states_[w.label] = shell::WindowState{true, false, false, false, false};
  }
  std::string address = w.signin ? w.signin->url : std::string(app_origin) + "/" + settings.page;
  // From here the map owns the record and `owned` is empty; `w` still refers to the same object.
  windows_[w.label] = std::move(owned);
  // A held window is shown without its web view: a view starts its web
  // process as it is made, loaded or not. Its transparent window shows
  // nothing until its page plays anyway.
  if (hold_shown_pages_ && !w.signin && settings.visible) {
    held_pages_.emplace_back(w.label, std::move(address));
    if (!settings.resizable) {
      // Empty, it would take the toolkit's smallest size, not its content's.
      gtk_widget_set_size_request(w.window, settings.width, settings.height);
    }
  } else {
    add_web_view(w);
    webkit_web_view_load_uri(w.view, address.c_str());
  }
  // Before the window is mapped GTK only remembers these requests and applies them when it
  // appears, so it does not first show at its normal size.
  if (settings.maximized) {
    gtk_window_maximize(window);
  }
  if (settings.fullscreen) {
    gtk_window_fullscreen(window);
  }
  // Showing comes last, when the visual, hints, handlers and any view are in place.
  if (settings.visible) {
    gtk_widget_show(w.window);
  }
}

void GtkShell::add_web_view(Window &w) {
  // Runs at once from `build_window`, or later for a held window that may already be on screen.
  // The view is shown separately below, as showing a GTK 3 window does not show its children.
  w.view = new_web_view(w);
  GtkWidget *view = GTK_WIDGET(w.view);
  if (!w.settings.resizable) {
    // A window that cannot be resized takes the size of its content.
    gtk_widget_set_size_request(view, w.settings.width, w.settings.height);
  }
  gtk_container_add(GTK_CONTAINER(w.window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &w);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_gone), &w);
  g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), &w);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), &w);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(&GtkShell::on_motion), &w);
  // Drops are handled here only when the settings ask for it and the window has a bridge;
  // otherwise the view keeps its own drag handling.
  if (w.settings.drag_drop && w.bridge) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&GtkShell::on_drag_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data), &w);
  }
}

void GtkShell::release_held_pages() {
  // Cleared first, so that windows created from now on get their view immediately.
  hold_shown_pages_ = false;
  if (held_pages_source_ != 0) {
    g_source_remove(held_pages_source_);
    held_pages_source_ = 0;
  }
  // The list is emptied before any view is made, so a nested call, such as one through
  // `window_gone`, finds nothing to release twice.
  auto held = std::move(held_pages_);
  held_pages_.clear();
  for (const auto &[label, address] : held) {
    // A held window may have been closed while waiting; its address is then dropped.
    if (auto it = windows_.find(label); it != windows_.end() && !it->second->gone) {
      add_web_view(*it->second);
      webkit_web_view_load_uri(it->second->view, address.c_str());
    }
  }
}

gboolean GtkShell::on_held_pages_due(gpointer data) {
  auto *shell = static_cast<GtkShell *>(data);
  // GLib removes this source when the callback returns, so its id is forgotten first and
  // `release_held_pages` does not try to remove it as well.
  shell->held_pages_source_ = 0;
  shell->release_held_pages();
  return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_transparent_draw(GtkWidget *, cairo_t *cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // With cairo's default operator a fully transparent colour would change nothing; the source
  // operator overwrites the pixels with it. Returning `FALSE` lets GTK go on to draw the web view
  // on top.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// --- window events -----------------------------------------------------------------

gboolean GtkShell::on_delete(GtkWidget *, GdkEvent *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  if (w.shell->hooks_.on_window_event) {
    // A C++ exception must not travel through GTK's C frames, so the hook's failures are logged
    // here. After the return GTK destroys the window, which leads to `on_destroy`.
    try {
      w.shell->hooks_.on_window_event(
          shell::WindowEvent{w.label, shell::WindowEventKind::CloseRequested});
    } catch (const std::exception &e) {
      log()->warn("the close of {} failed in its handler: {}", w.label,
                  launcher().exception_text(e));
    }
  }
  return FALSE; // the close always goes ahead
}

void GtkShell::on_destroy(GtkWidget *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->window_gone(w);
}

void GtkShell::window_gone(Window &w) {
  // GTK can emit "destroy" more than once for a widget; the flag makes the later calls do nothing.
  // It is set before the clean-up, so `window` and `close` already treat the label as missing
  // during it.
  if (w.gone) {
    return;
  }
  w.gone = true;
  std::string label = w.label;
  {
    std::lock_guard lock(states_mutex_);
    states_.erase(label);
  }
  std::unique_ptr<Window> owned;
  // The pointer is compared as well as the label, so only this record is taken out of the map, not
  // another one under the same name.
  if (auto it = windows_.find(label); it != windows_.end() && it->second.get() == &w) {
    owned = std::move(it->second);
    windows_.erase(it);
  }
  signin_closed(w);
  // A window that goes before the hidden page has called (a reveal at once,
  // a page that never loads) holds the others back no longer.
  if (!held_pages_.empty()) {
    release_held_pages();
  }
  if (hooks_.on_window_event) {
    try {
      // Sent after both maps have dropped the label, so a handler may create a window with the
      // same name again.
      hooks_.on_window_event(shell::WindowEvent{label, shell::WindowEventKind::Destroyed});
    } catch (const std::exception &e) {
      log()->warn("the window-event handler failed for {}: {}", label,
                  launcher().exception_text(e));
    }
  }
  // The widgets are still being torn down and may call back with this
  // record; it goes once they are done.
  if (owned) {
    // `std::function` needs a copyable callable, which a lambda holding a `unique_ptr` is not;
    // hence the `shared_ptr`. The task's body is empty: destroying the task frees the record.
    post([keep = std::shared_ptr<Window>(std::move(owned))] {});
  }
  // Tested after the handler has run, so a replacement window it opened on this thread keeps the
  // loop going. If `quit` was called earlier, its first status stands.
  if (windows_.empty()) {
    quit(0);
  }
}

void GtkShell::on_show(GtkWidget *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->update_state(w, [](shell::WindowState &s) { s.visible = true; });
}

void GtkShell::on_hide(GtkWidget *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->update_state(w, [](shell::WindowState &s) {
    s.visible = false;
    // A hidden window is recorded as unfocused at once, without waiting for a focus-out event.
    s.focused = false;
  });
}

gboolean GtkShell::on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  GdkWindowState state = event->new_window_state;
  // The event carries the complete new state, so all three flags are overwritten: maximized plus
  // focused also clears minimized. Visibility is left to the show and hide handlers.
  w.shell->update_state(w, [state](shell::WindowState &s) {
    s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    s.focused = state & GDK_WINDOW_STATE_FOCUSED;
  });
  return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget *, GdkEvent *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->update_state(w, [](shell::WindowState &s) { s.focused = true; });
  return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget *, GdkEvent *, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->update_state(w, [](shell::WindowState &s) { s.focused = false; });
  return FALSE;
}

// --- pointer: edges of an undecorated window, and window moves -----------------------

bool GtkShell::resizes_by_edges(const Window &w) {
  // Checked afresh on each event, because maximizing suspends edge resizing. A decorated window
  // leaves it to its frame.
  return w.settings.resizable && !w.settings.decorations &&
         !gtk_window_is_maximized(GTK_WINDOW(w.window));
}

gboolean GtkShell::on_motion(GtkWidget *widget, GdkEventMotion *event, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  if (!resizes_by_edges(w)) {
    return FALSE;
  }
  bool on_edge = false;
  GdkWindowEdge edge = edge_at(widget, event->x, event->y, on_edge);
  GdkWindow *gdk_window = gtk_widget_get_window(widget);
  if (on_edge) {
    g_autoptr(GdkCursor) cursor =
        gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge_cursor(edge));
    gdk_window_set_cursor(gdk_window, cursor);
    w.cursor_on_edge = true;
    return TRUE; // the page does not see the pointer on the band
  }
  // The cursor is reset only on the first motion off the band; doing it on each motion would keep
  // overriding the cursor the page sets. A null cursor means the parent window's is used.
  if (w.cursor_on_edge) {
    w.cursor_on_edge = false;
    gdk_window_set_cursor(gdk_window, nullptr);
  }
  return FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget *widget, GdkEventButton *event, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  // GTK sends extra double and triple click events besides the plain presses; they must neither
  // start a resize nor replace the recorded press.
  if (event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  if (event->button == GDK_BUTTON_PRIMARY && resizes_by_edges(w)) {
    bool on_edge = false;
    GdkWindowEdge edge = edge_at(widget, event->x, event->y, on_edge);
    if (on_edge) {
      // The window manager takes over the drag from here, so it needs root coordinates and the
      // time of the press. Returning `TRUE` keeps the press from the page, and the fields below
      // stay unchanged.
      gtk_window_begin_resize_drag(GTK_WINDOW(w.window), edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  // This press goes on to the page. Its button, root position and time are kept because a
  // window-manager drag started afterwards needs the values of the press that began it.
  w.press_button = event->button;
  w.press_x_root = event->x_root;
  w.press_y_root = event->y_root;
  w.press_time = event->time;
  return FALSE;
}

} // namespace tolva::host::gtk
