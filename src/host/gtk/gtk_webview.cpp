// The web views of the desktop shell: the web context, the pages served
// from the asset table under the application's secure scheme with their
// content security policy, and where a page may navigate.
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"
#include "host/access.hpp"
#include "host/assets.hpp"
#include "host/embedded_assets.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tolva::host::gtk {

namespace {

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

// The files of the front end a page names in its `src` and `href`
// attributes ("/assets/main.js"): those of `src` first; other addresses
// are left out.
std::vector<std::string> files_named_by(std::string_view html) {
  std::vector<std::string> files;
  for (std::string_view attribute : {" src=\"/", " href=\"/"}) {
    for (std::size_t at = html.find(attribute); at != std::string_view::npos;
         at = html.find(attribute, at + 1)) {
      std::size_t begin = at + attribute.size() - 1;
      std::size_t end = html.find('"', begin);
      if (end == std::string_view::npos) {
        break;
      }
      std::string_view file = html.substr(begin, end - begin);
      if (file.size() > 1 && file[1] != '/' && file.find_first_of("?#") == std::string_view::npos) {
        files.emplace_back(file);
      }
    }
  }
  return files;
}

// "text/html; charset=utf-8" -> "text/html": the web view wants a bare
// media type here.
std::string media_type(std::string_view type) {
  std::string out(type.substr(0, type.find(';')));
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

} // namespace

// --- the web context and the asset scheme --------------------------------------

void GtkShell::start_web_context() {
  if (options_.web_data_dir.empty()) {
    context_.reset(webkit_web_context_new());
  } else {
    std::string data = (options_.web_data_dir / "data").string();
    std::string cache = (options_.web_data_dir / "cache").string();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_.reset(webkit_web_context_new_with_website_data_manager(manager));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                         &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // The pages come from memory: the browser's page and resource caches
  // would only hold a second copy of them.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView *GtkShell::new_web_view(Window &w) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  if (w.bridge) {
    g_signal_connect(content, "script-message-with-reply-received::tolva",
                     G_CALLBACK(&GtkShell::on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolva",
                                                                           nullptr);
    const char *pages[] = {"tolva-app://localhost/*", nullptr};
    g_autoptr(WebKitUserScript) media =
        webkit_user_script_new(media_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
    webkit_user_content_manager_add_script(content, media);
  }
  g_autoptr(WebKitSettings) web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#ifdef TOLVA_TEST_SEAMS
  // Only a test build copies its pages' console to its output: what a page
  // logs may name the player's accounts, servers and files.
  if (g_getenv("TOLVA_WEB_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);
  }
#endif
  auto *view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", w.bridge ? context_.get() : signin_context(),
      "user-content-manager", content, "settings", web_settings, nullptr));
  const auto &c = w.settings.background_color;
  GdkRGBA background{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  return view;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
  static_cast<GtkShell *>(data)->serve(request);
}

GtkShell::Served GtkShell::load(const std::string &key) const {
  try {
    if (options_.assets) {
      if (auto asset = options_.assets->find(key)) {
        std::string body = asset->brotli ? launcher().brotli_decompress(asset->body, std::nullopt)
                                         : std::move(asset->body);
        return Served{200, std::move(body), media_type(asset->content_type)};
      }
    } else if (auto asset = launcher().find_asset(key)) {
      return Served{200, launcher().decompress_asset(*asset), std::string(asset->content_type)};
    }
  } catch (const std::exception &e) {
    log()->warn("serving {}: {}", key, launcher().exception_text(e));
    return Served{500, "500 the file could not be read", "text/plain"};
  }
  return Served{404, "404 not found", "text/plain"};
}

GtkShell::Served GtkShell::lookup(std::string_view uri, std::string_view path) {
  std::string origin(app_origin);
  if (uri.substr(0, origin.size() + 1) != origin + "/") {
    return Served{404, "404 not found", "text/plain"};
  }
  std::string key = path.empty() || path == "/" ? "/index.html" : std::string(path);
  if (auto it = prepared_.find(key); it != prepared_.end()) {
    std::shared_ptr<Prepared> ready = std::move(it->second);
    prepared_.erase(it);
    // Waits for the background thread if it is decoding this one now.
    std::call_once(ready->decoded, [&] { ready->served = load(ready->key); });
    return std::move(ready->served);
  }
  return load(key);
}

void GtkShell::prepare_start_pages(const std::vector<shell::WindowConfig> &windows) {
  std::vector<std::shared_ptr<Prepared>> order;
  auto add = [&](std::string key) {
    if (!prepared_.count(key)) {
      auto entry = std::make_shared<Prepared>();
      entry->key = key;
      order.push_back(entry);
      prepared_.emplace(std::move(key), std::move(entry));
    }
  };
  for (const auto &config : windows) {
    const WindowSettings *settings = launcher().find_window(options_.context, config.label);
    std::string page = "/" + (settings ? settings->page : std::string("index.html"));
    add(page);
    // A page is a few KiB: read here, so that the files it names are known
    // before its first request can arrive.
    std::shared_ptr<Prepared> entry = prepared_.at(page);
    std::call_once(entry->decoded, [&] { entry->served = load(page); });
    if (entry->served.content_type == "text/html") {
      for (std::string &file : files_named_by(entry->served.body)) {
        add(std::move(file));
      }
    }
  }
  if (order.empty()) {
    return;
  }
  try {
    background_.start([this, order = std::move(order)] {
      for (const auto &entry : order) {
        std::call_once(entry->decoded, [&] { entry->served = load(entry->key); });
      }
    });
  } catch (const std::exception &e) {
    // Without the thread each request decodes its own file, as any later one does.
    log()->warn("the start pages are not decoded ahead: {}", launcher().exception_text(e));
  }
}

void GtkShell::serve(WebKitURISchemeRequest *request) {
  std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  std::string path = text_or_empty(webkit_uri_scheme_request_get_path(request));
  Served served = lookup(uri, path);
  auto *body = new std::string(std::move(served.body));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
      body->data(), static_cast<gssize>(body->size()),
      [](gpointer) {}); // the string is freed below, with the stream
  g_object_set_data_full(G_OBJECT(stream), "tolva-body", body,
                         [](gpointer p) { delete static_cast<std::string *>(p); });
  g_autoptr(WebKitURISchemeResponse) response =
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
  if (served.content_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// --- navigation ------------------------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto &w = *static_cast<Window *>(data);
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
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool GtkShell::decide_navigation(Window &w, const std::string &url, bool new_window,
                                 bool user_gesture) {
  if (w.signin) {
    return decide_signin_navigation(*w.signin, url, new_window);
  }
  NavigationVerdict verdict =
      launcher().judge_navigation(options_.context.access, url, new_window, user_gesture);
  if (verdict.open_in_browser) {
    open_if_allowed(url);
  }
  return verdict.proceed;
}

void GtkShell::open_if_allowed(const std::string &url) {
  if (!launcher().opener_allows(options_.context.access, url)) {
    return;
  }
  // The opener waits a moment for xdg-open to report; not on the UI thread.
  background_.start([url] {
    try {
      launcher().open_with_default_handler(url);
    } catch (const std::exception &e) {
      log()->warn("opening {}: {}", url, launcher().exception_text(e));
    }
  });
}

void GtkShell::on_web_process_gone(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  auto &w = *static_cast<Window *>(data);
  log()->warn("the page of {} ended ({}); loading it again", w.label, static_cast<int>(reason));
  if (!w.shell->held_pages_.empty()) {
    w.shell->release_held_pages();
  }
  if (w.bridge) {
    webkit_web_view_reload(view);
  }
}

} // namespace tolva::host::gtk
