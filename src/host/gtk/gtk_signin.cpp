// The window "signin" of the desktop shell: Microsoft's pages in a session
// of their own, with no bridge; the back end follows their navigation and
// load failures through the request's callbacks.
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"

namespace tolva::host::gtk {

void GtkShell::open_signin_window(shell::SigninWindowRequest request) {
  on_ui([this, request = std::move(request)]() mutable {
    if (auto it = windows_.find(std::string(shell::signin_window)); it != windows_.end()) {
      gtk_widget_destroy(it->second->window);
    }
    WindowSettings settings;
    settings.label = std::string(shell::signin_window);
    settings.title = request.title;
    settings.width = request.width;
    settings.height = request.height;
    if (request.min_width > 0 && request.min_height > 0) {
      settings.min_width = request.min_width;
      settings.min_height = request.min_height;
    }
    settings.centered = true;
    settings.visible = true;
    build_window(settings, std::move(request));
  });
}

// Microsoft's pages get a session of their own that keeps nothing, made
// when first needed (each session runs a network process of its own).
WebKitWebContext *GtkShell::signin_context() {
  if (!signin_context_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autoptr(WebKitWebsiteDataManager) ephemeral = webkit_website_data_manager_new_ephemeral();
    signin_context_.reset(webkit_web_context_new_with_website_data_manager(ephemeral));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return signin_context_.get();
}

bool GtkShell::decide_signin_navigation(const shell::SigninWindowRequest &signin,
                                        const std::string &url, bool new_window) {
  if (new_window) {
    // Help and privacy links of the sign-in pages open in the browser.
    open_if_allowed(url);
    return false;
  }
  if (signin.on_navigation) {
    try {
      return signin.on_navigation(url);
    } catch (const std::exception &e) {
      log()->warn("the sign-in navigation handler failed: {}", launcher().exception_text(e));
      return false;
    }
  }
  return true;
}

gboolean GtkShell::on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error,
                                  gpointer data) {
  auto &w = *static_cast<Window *>(data);
  std::string url = text_or_empty(uri);
  std::string message = error ? error->message : "unknown error";
  if (w.signin && w.signin->on_load_failed &&
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    try {
      w.signin->on_load_failed(url, message);
    } catch (const std::exception &e) {
      log()->warn("the sign-in load-failure handler failed: {}", launcher().exception_text(e));
    }
  }
  return FALSE;
}

void GtkShell::signin_closed(Window &w) {
  if (w.signin && w.signin->on_closed) {
    auto on_closed = std::move(w.signin->on_closed);
    w.signin->on_closed = nullptr;
    try {
      on_closed();
    } catch (const std::exception &e) {
      log()->warn("the sign-in window's close handler failed: {}", launcher().exception_text(e));
    }
  }
}

} // namespace tolva::host::gtk
