// Files dragged onto a page of the desktop shell from outside it: the page
// hears "window:drag-drop" with the local paths ("enter", "over", "leave",
// "drop"), and the web view never opens them itself.
#include "host/gtk/gtk_shell.hpp"

namespace tolva::host::gtk {

namespace {

// The local paths among the URIs of a drag (file: URIs only).
std::vector<std::string> dropped_paths(GtkSelectionData *data) {
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar **uri = uris; uri && *uri; ++uri) {
    g_autofree gchar *path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) {
      paths.emplace_back(path);
    }
  }
  return paths;
}

bool offers_files(GdkDragContext *context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList *item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) {
      return true;
    }
  }
  return false;
}

} // namespace

gboolean GtkShell::on_drag_motion(GtkWidget *widget, GdkDragContext *context, gint, gint,
                                  guint time, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  // Drags inside the page (text, images) stay the page's own.
  if (gtk_drag_get_source_widget(context) || !offers_files(context)) {
    return FALSE;
  }
  w.leave_pending = false;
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

void GtkShell::on_drag_leave(GtkWidget *widget, GdkDragContext *context, guint, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  if (!w.drag_active) {
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
  (void)context;
  // GTK sends a leave just before a drop; the leave counts only when no
  // drop follows it.
  w.leave_pending = true;
  w.shell->post([shell = w.shell, label = w.label] { shell->finish_leave(label); });
}

void GtkShell::finish_leave(const std::string &label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    return;
  }
  Window &w = *it->second;
  if (w.leave_pending && !w.drag_dropping) {
    w.leave_pending = false;
    w.drag_active = false;
    drag_event(w, "leave");
    w.drag_paths.clear();
  }
}

gboolean GtkShell::on_drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                                gpointer data) {
  auto &w = *static_cast<Window *>(data);
  if (!w.drag_active) {
    return FALSE;
  }
  w.drag_dropping = true;
  w.drop_requested = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShell::on_drag_data(GtkWidget *widget, GdkDragContext *context, gint, gint,
                            GtkSelectionData *selection, guint, guint time, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  if (!w.drag_active) {
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w.drag_paths = dropped_paths(selection);
  if (w.drop_requested) {
    w.shell->drag_event(w, "drop");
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

void GtkShell::drag_event(const Window &w, const char *type) {
  queue_event(w.label, "window:drag-drop", Json{{"type", type}, {"paths", w.drag_paths}});
}

} // namespace tolva::host::gtk
