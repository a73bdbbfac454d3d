// The bridge of the desktop shell: a page's requests arrive through the
// script-message handler "tolva" and are answered through its reply handle;
// events go to the pages as one script evaluation per frame.
#include "host/gtk/gtk_shell.hpp"

#include "core/error.hpp"
#include "host/access.hpp"

#include <cstdio>
#include <ctime>

namespace tolva::host::gtk {

namespace {

// Events waiting for the next frame beyond which the oldest are dropped, so
// a page that cannot keep up does not grow the queue without bound.
constexpr std::size_t max_pending_events = 100'000;

// A reply handle of WebKit and the script context to build its value in;
// both are released on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply *reply;
  JSCContext *context;
};

#ifdef TOLVA_TEST_SEAMS
// For the start-up benchmark: TOLVA_TEST_REPLY_TRACE names a file that
// gets one JSON line per answered request ({"cmd", "ok", "value" or
// "error"}), from which the reference window answers the same page alike.
void trace_replies(shell::CommandRequest &request) {
  const char *file = g_getenv("TOLVA_TEST_REPLY_TRACE");
  if (!file || !*file) {
    return;
  }
  request.respond = shell::Responder(
      [inner = request.respond, file = std::string(file), name = request.name](shell::Reply reply) {
        try {
          Json line{{"cmd", name}, {"ok", reply.ok}};
          if (reply.ok) {
            line["value"] = reply.value;
          } else {
            line["error"] = reply.error;
          }
          std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
          static std::mutex mutex;
          std::lock_guard lock(mutex);
          if (FILE *out = std::fopen(file.c_str(), "a")) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
          }
        } catch (const std::exception &e) {
          log()->warn("tracing a reply: {}", launcher().exception_text(e));
        }
        inner(std::move(reply));
      });
}

// For tests of the whole program: TOLVA_TEST_EVENT_TRACE names a file that
// gets one JSON line per batch a page has run, with the window, whether
// the page listened, and the events as [name, payload] pairs.
struct EventTrace {
  std::string file;
  std::string window;
  std::string events;
};

void on_events_delivered(GObject *view, GAsyncResult *result, gpointer data) {
  std::unique_ptr<EventTrace> trace(static_cast<EventTrace *>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool listened = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  try {
    Json line{
        {"window", trace->window}, {"listened", listened}, {"events", Json::parse(trace->events)}};
    if (FILE *out = std::fopen(trace->file.c_str(), "a")) {
      std::string text = line.dump() + "\n";
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  } catch (const std::exception &e) {
    log()->warn("tracing events: {}", launcher().exception_text(e));
  }
}
#endif

} // namespace

// --- requests from the pages ---------------------------------------------------

gboolean GtkShell::on_script_message(WebKitUserContentManager *, JSCValue *value,
                                     WebKitScriptMessageReply *reply, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  w.shell->handle_message(w, value, reply);
  return TRUE;
}

shell::Responder GtkShell::responder_for(WebKitScriptMessageReply *reply, JSCContext *context) {
  auto pending = std::shared_ptr<PendingReply>(
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))},
      [this](PendingReply *p) {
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
  return shell::Responder([this, pending](shell::Reply answer) {
    auto deliver = [pending, answer = std::move(answer)] {
      if (answer.ok) {
        std::string text = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        g_autoptr(JSCValue) value = jsc_value_new_from_json(pending->context, text.c_str());
        if (value) {
          webkit_script_message_reply_return_value(pending->reply, value);
        } else {
          webkit_script_message_reply_return_error_message(
              pending->reply, "the reply could not be handed to the page");
        }
      } else {
        // A failure goes as the headless bridge's envelope, so the page reads
        // its kind and entry beside the unchanged text (ui/src/lib/bridge).
        Json envelope{
            {"ok", false},
            {"error", answer.error},
            {"failure", answer.facts.is_null() ? shell::internal_failure() : answer.facts}};
        std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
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
// the monotonic clock (ns) of the first request from "main". A release
// build reads no such variable.
void GtkShell::mark_first_request(const Window &w) {
#ifdef TOLVA_TEST_SEAMS
  if (first_request_marked_ || w.label != shell::main_window) {
    return;
  }
  first_request_marked_ = true;
  const char *file = g_getenv("TOLVA_STARTUP_MARK");
  if (!file || !*file) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE *out = std::fopen(file, "a")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fclose(out);
  }
#else
  (void)w;
#endif
}

void GtkShell::handle_message(Window &w, JSCValue *value, WebKitScriptMessageReply *reply) {
  mark_first_request(w);
  // A held page has not loaded, so the caller is the hidden page: its script
  // has run, and the shown pages may load now.
  if (!held_pages_.empty()) {
    release_held_pages();
  }
  shell::CommandRequest request;
  request.window = w.label;
  request.respond = responder_for(reply, jsc_value_get_context(value));
  try {
    Json message;
    {
      // JavaScriptCore's own JSON.stringify of the page's message (the name
      // is the library's); the text is parsed by the launcher's rules.
      g_autofree char *text = jsc_value_to_json(value, 0);
      message = text ? launcher().parse_json_or_discarded(text) : Json();
    }
    auto cmd = message.is_object() ? message.find("cmd") : message.end();
    if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
      request.respond(shell::Reply::failure(
          "a request is an object with a command name `cmd` and an argument object `args`"));
      return;
    }
    request.name = cmd->get<std::string>();
#ifdef TOLVA_TEST_SEAMS
    trace_replies(request);
#endif
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
      if (args->is_object()) {
        request.args = *args;
      } else {
        request.bytes_payload = true;
      }
    }
    std::string page = text_or_empty(webkit_web_view_get_uri(w.view));
    AccessDecision decision =
        launcher().judge_call(options_.context.access, request.name, w.label, page);
    if (!decision.allowed) {
      request.respond(shell::Reply::failure(decision.refusal));
      return;
    }
    if (request.name.rfind(plugin_prefix, 0) == 0) {
      plugin_command(w, request);
      return;
    }
    if (!hooks_.invoke || !hooks_.invoke(request)) {
      request.respond(shell::Reply::failure("Command " + request.name + " not found"));
    }
  } catch (...) {
    request.respond(shell::Reply::failure(launcher().error_text(std::current_exception()),
                                          launcher().failure_json(std::current_exception())));
  }
}

// --- events to the pages ---------------------------------------------------------

void GtkShell::emit(const std::string &event, const Json &payload) noexcept {
  queue_event({}, event, payload);
}

void GtkShell::queue_event(const std::string &target, const std::string &name,
                           const Json &payload) noexcept {
  try {
    std::string text = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::lock_guard lock(events_mutex_);
    if (pending_events_.size() >= max_pending_events) {
      pending_events_.erase(pending_events_.begin());
      if (!warned_overflow_) {
        warned_overflow_ = true;
        log()->warn("the pages fell {} events behind; the oldest are dropped", max_pending_events);
      }
    }
    pending_events_.push_back(PendingEvent{target, name, std::move(text)});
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

gboolean GtkShell::on_flush_events(gpointer data) {
  static_cast<GtkShell *>(data)->flush_events();
  return G_SOURCE_REMOVE;
}

void GtkShell::flush_events() {
  std::vector<PendingEvent> events;
  {
    std::lock_guard lock(events_mutex_);
    events.swap(pending_events_);
    flush_scheduled_ = false;
    flush_source_ = 0;
    warned_overflow_ = false;
  }
  for (const auto &[label, w] : windows_) {
    if (!w->bridge || w->gone || !w->view ||
        !launcher().is_local_page(text_or_empty(webkit_web_view_get_uri(w->view)))) {
      continue;
    }
    std::string list;
    for (const auto &event : events) {
      if (!event.target.empty() && event.target != label) {
        continue;
      }
      // Appended piece by piece: a chain of temporaries here is what GCC's
      // optimiser misreads as overlapping copies (-Wrestrict).
      list.append(list.empty() ? "[" : ",[");
      list.append(Json(event.name).dump(-1, ' ', true));
      list.push_back(',');
      list.append(event.payload);
      list.push_back(']');
    }
    if (list.empty()) {
      continue;
    }
    // In order; one failing listener does not stop the rest. The value
    // says whether the page had a listener.
    std::string script = "(function(e,l){if(typeof e!=='function')return false;"
                         "for(var i=0;i<l.length;i++){try{e(l[i][0],l[i][1])}catch(x){}}"
                         "return true})(window.__tolva_emit,[";
    script.append(list);
    script.append("]);");
    GAsyncReadyCallback done = nullptr;
    gpointer trace = nullptr;
#ifdef TOLVA_TEST_SEAMS
    if (const char *file = g_getenv("TOLVA_TEST_EVENT_TRACE"); file && *file) {
      done = &on_events_delivered;
      trace = new EventTrace{file, label, "[" + list + "]"};
    }
#endif
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, done, trace);
  }
}

} // namespace tolva::host::gtk
