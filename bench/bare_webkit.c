/* The reference for the desktop start-up benchmark: one bare GTK window with a
 * WebKitGTK web view, 1100 x 760, loading a local page from a custom scheme.
 *
 *   bench_bare_webkit            a small built-in page that sends one message
 *   bench_bare_webkit <folder> [replies]
 *                                the built front end in <folder>; its requests
 *                                to the host are answered from <replies>, a
 *                                JSON object of command name to {"ok", "value"
 *                                or "error"} (the launcher's own answers, so
 *                                the page shows the same), else with null
 *
 * With TOLVA_STARTUP_MARK set, the monotonic clock (ns) of the first script
 * message is appended to the file it names. Runs until killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* Without a folder, serve sends this text for every path. Its script posts to the handler named
   bench, the name main registers in that mode. The length passed on is sizeof page - 1, which
   leaves out the terminating zero. */
static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style='background:#0a0a0a;color:#eee;font-family:sans-serif'><h1>bare</h1>"
    "<script>window.webkit.messageHandlers.bench.postMessage({cmd:'ready',args:{}});</script>"
    "</body></html>";

/* Points into argv. NULL selects the built-in page in serve and the handler name in main, so it is
   set before the view loads anything. */
static const char *folder = NULL;
/* Stays NULL without a second argument, and on_message then answers null to each message. Kept for
   the life of the process. */
static gchar *replies_text = NULL;

/* Compares the end of the path, case included. For "/index.html" n is 11 and m is 5, so the
   comparison starts at offset 6. A path shorter than the suffix is skipped, which keeps that
   offset from going below zero. */
static const char *type_of(const char *path) {
  static const char *types[][2] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".webp", "image/webp"},
      {".woff2", "font/woff2"},  {".webm", "video/webm"},    {".json", "application/json"},
  };
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    size_t n = strlen(path), m = strlen(types[i][0]);
    if (n >= m && strcmp(path + n - m, types[i][0]) == 0) {
      return types[i][1];
    }
  }
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  if (!folder) {
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
    return;
  }
  const char *path = webkit_uri_scheme_request_get_path(request);
  /* A refused path is replaced, not answered here, so it takes the same not-found branch below.
     The test also catches names that merely contain two dots, such as "a..b". */
  if (!path || strstr(path, "..")) {
    path = "/missing";
  }
  /* Joins with a single separator: folder "dist" and path "/index.html" give "dist/index.html". */
  char *file = g_build_filename(folder, path, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, NULL)) {
    /* The request has to be finished on failure too, or the page would keep waiting for it. */
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    /* The stream takes over bytes and releases them with g_free, so they are not freed here. */
    GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type_of(path));
    g_object_unref(stream);
  }
  g_free(file);
}

/* Returning TRUE tells WebKit that the reply is handled here. Each path answers exactly once, with
   either an error or a value. */
static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  /* Set before the file is tried, so later messages never add a second time, even when the first
     could not be written. */
  static gboolean marked = FALSE;
  if (!marked) {
    marked = TRUE;
    const char *file = g_getenv("TOLVA_STARTUP_MARK");
    if (file && *file) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      FILE *out = fopen(file, "a");
      if (out) {
        /* 12 s and 345 ns are written as 12000000345. The monotonic clock is shared by the
           processes of one boot, so another process can subtract its own start time. */
        fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fclose(out);
      }
    }
  }
  JSCContext *context = jsc_value_get_context(value);
  JSCValue *answer = NULL;
  gboolean failed = FALSE;
  if (replies_text && jsc_value_is_object(value)) {
    JSCValue *replies = jsc_value_new_from_json(context, replies_text);
    JSCValue *cmd = jsc_value_object_get_property(value, "cmd");
    char *name = jsc_value_to_string(cmd);
    /* A command without a recorded reply yields an undefined value, not NULL. It fails the object
       test and ends as a null answer. */
    JSCValue *recorded = replies ? jsc_value_object_get_property(replies, name) : NULL;
    if (recorded && jsc_value_is_object(recorded)) {
      JSCValue *ok = jsc_value_object_get_property(recorded, "ok");
      if (jsc_value_to_boolean(ok)) {
        answer = jsc_value_object_get_property(recorded, "value");
      } else {
        JSCValue *error = jsc_value_object_get_property(recorded, "error");
        char *text = jsc_value_to_string(error);
        /* Rejects the promise the page is waiting on; failed then keeps the value reply below from
           answering again. */
        webkit_script_message_reply_return_error_message(reply, text);
        failed = TRUE;
        g_free(text);
        g_object_unref(error);
      }
      g_object_unref(ok);
    }
    if (recorded) {
      g_object_unref(recorded);
    }
    g_free(name);
    g_object_unref(cmd);
    if (replies) {
      g_object_unref(replies);
    }
  }
  if (failed) {
    return TRUE;
  }
  if (!answer) {
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  /* Read after gtk_init, which removes the GTK options it recognises from argv, so the positions
     count only what is left. */
  folder = argc > 1 ? argv[1] : NULL;
  if (argc > 2 && !g_file_get_contents(argv[2], &replies_text, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const char *handler = folder ? "tolva" : "bench";
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* The handler name is the signal's detail, so it must equal the name registered below.
     Connecting first means no message can arrive unheard. */
  char *signal = g_strconcat("script-message-with-reply-received::", handler, NULL);
  g_signal_connect(content, signal, G_CALLBACK(on_message), NULL);
  g_free(signal);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  /* Both properties can be set only at construction, hence g_object_new. */
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
