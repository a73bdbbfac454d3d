/*
 * Turns a named event into a JSON request body and posts it from a background thread.
 * `track_event` supplies an empty object for missing data and calls `track_usage_event`, which
 * checks the setting, the service record and the installation id in that order before it hands the
 * finished request to an `EventSender`. The sender's thread takes requests from a bounded queue
 * and passes them to `deliver`, which swallows failures. One mutex guards the queue and its flags,
 * and one condition variable wakes both the thread and `wait_idle`.
 */
#include "analytics/usage.hpp"

#include "analytics/app_state.hpp"
#include "core/cancel.hpp"
#include "core/config.hpp"
#include "core/json_reader.hpp"
#include "core/version.hpp"
#include "net/http.hpp"
#include "store/settings.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::analytics {

namespace {

std::chrono::milliseconds analytics_request_timeout() {
  return core::timeout("analytics_request", std::chrono::milliseconds(10'000));
}

// The client of the analytics service, shared by every sender. A request's
// own time limit bounds its connecting too.
const net::HttpClient &analytics_client() {
  static const net::HttpClient client([] {
    net::HttpClientOptions options;
    options.user_agent = std::string(analytics_user_agent);
    options.connect_timeout = std::chrono::milliseconds(0); // curl's own
    return options;
  }());
  return client;
}

// One POST of the event body; the answer is read and thrown away, and so is
// every failure (a cancel included), which drops the event.
void deliver(const net::HttpClient &client, const AnalyticsDelivery &delivery,
             std::chrono::milliseconds timeout, const core::CancelToken *cancel) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = delivery.url;
  request.body = delivery.body;
  request.content_type = "application/json";
  request.accept_encoding = ""; // every coding the client can decode
  request.follow_redirects = false;
  // Each event is a request of its own: no connection outlives it.
  request.reuse_connection = false;
  request.total_timeout = timeout;
  request.cancel = cancel;
  // The sender's thread calls this with no handler of its own, and an exception leaving a thread
  // function would end the process.
  try {
    net::DiscardBody answer;
    client.perform(request, answer);
  } catch (...) {
    // Nothing is retried.
  }
}

} // namespace

std::optional<AnalyticsConfig> parse_analytics_config(const Json &config) {
  Json record = config;
  // Text that does not parse gives a discarded value, which is not an object and so fails the next
  // check.
  if (config.is_string()) {
    record = json::parse_or_discarded(config.get<std::string>());
  }
  if (!record.is_object()) {
    return std::nullopt;
  }
  const auto host = record.find("host");
  const auto website = record.find("website");
  if (host == record.end() || !host->is_string() || website == record.end() ||
      !website->is_string()) {
    return std::nullopt;
  }
  AnalyticsConfig parsed{host->get<std::string>(), website->get<std::string>()};
  // The path "/api/send" is appended later, so trailing slashes would double up. A host made only
  // of slashes becomes empty here and is refused below.
  while (!parsed.host.empty() && parsed.host.back() == '/') {
    parsed.host.pop_back();
  }
  if (parsed.host.empty() || parsed.website.empty()) {
    return std::nullopt;
  }
  return parsed;
}

Json sort_keys(const Json &value) {
  if (value.is_array()) {
    // Array items keep their order; only objects nested inside them are rearranged.
    Json out = Json::array();
    for (const Json &item : value) {
      out.push_back(sort_keys(item));
    }
    return out;
  }
  if (!value.is_object()) {
    return value;
  }
  // The pointers refer into `value`, which stays unchanged while the list is used, so nested
  // values are not copied before the recursion.
  std::vector<std::pair<std::string, const Json *>> items;
  items.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    items.emplace_back(it.key(), &it.value());
  }
  // std::string compares bytes as unsigned char, which is UTF-8 byte order.
  std::sort(items.begin(), items.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto &[key, item] : items) {
    out[key] = sort_keys(*item);
  }
  return out;
}

Json write_analytics_event(const AnalyticsEvent &event) {
  Json payload = Json::object();
  payload["data"] = event.data;
  payload["hostname"] = event.hostname;
  payload["name"] = event.name;
  payload["url"] = event.url;
  payload["website"] = event.website;
  return sort_keys(payload);
}

std::string analytics_request_body(const AnalyticsEvent &event) {
  Json body = Json::object();
  body["payload"] = write_analytics_event(event);
  body["type"] = "event";
  // Invalid UTF-8 in an event becomes a replacement character, so it does not make the dump throw
  // and lose the event.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct EventSender::Impl {
  explicit Impl(Options options) : options(options), client(analytics_client()) {}

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      // Stopping is checked before the queue, so events still waiting at shutdown are abandoned.
      if (stopping) {
        return;
      }
      AnalyticsDelivery next = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop; otherwise `wait_idle` could see an empty queue and
      // report idle while this event is still unsent.
      busy = true;
      // The request runs without the lock, so `submit` can queue events while the network is slow.
      lock.unlock();
      deliver(client, next, options.request_timeout.value_or(analytics_request_timeout()), &stop);
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  }

  Options options;
  net::HttpClient client;
  core::CancelToken stop; // aborts the request in flight
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<AnalyticsDelivery> queue;
  bool busy = false;
  bool stopping = false;
  std::size_t dropped = 0;
  std::thread thread; // started by the first event
};

EventSender::EventSender() : EventSender(Options{}) {}

EventSender::EventSender(Options options) : impl_(std::make_unique<Impl>(options)) {}

EventSender::~EventSender() {
  {
    // The flag is set under the mutex so the thread cannot miss it between testing its condition
    // and going to sleep. The cancel then cuts short a request in flight, and the join must finish
    // before `impl_` is freed, because the thread works through a raw pointer to it.
    std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->stop.cancel();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

bool EventSender::submit(AnalyticsDelivery delivery) {
  {
    std::lock_guard guard(impl_->mutex);
    if (impl_->stopping) {
      return false;
    }
    // The event being sent has already left the queue, so a capacity of 64 allows 64 waiting plus
    // one in flight.
    if (impl_->queue.size() >= impl_->options.capacity) {
      ++impl_->dropped;
      return false;
    }
    impl_->queue.push_back(std::move(delivery));
    // Testing and starting under the mutex keeps two first callers from starting two threads. The
    // new thread blocks on the same mutex until this scope ends, then finds the event queued.
    if (!impl_->thread.joinable()) {
      impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    }
  }
  impl_->changed.notify_all();
  return true;
}

bool EventSender::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->queue.empty() && !impl_->busy; });
}

std::size_t EventSender::dropped() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->dropped;
}

EventSender &event_sender() {
  static EventSender sender(EventSender::Options{.capacity = 64});
  return sender;
}

void send_analytics_event(const AnalyticsDelivery &delivery,
                          std::chrono::milliseconds request_timeout) {
  deliver(analytics_client(), delivery, request_timeout, nullptr);
}

Json analytics_config() { return core::setting_json("analytics_config"); }

void track_usage_event(const store::Store &store, std::string_view name, Json data) noexcept {
  try {
    // The configuration and the sender are obtained inside the try, because an exception leaving
    // this noexcept function would terminate the process.
    track_usage_event(store, name, std::move(data), analytics_config(), event_sender());
  } catch (...) {
    // Recording never fails its caller.
  }
}

void track_usage_event(const store::Store &store, std::string_view name, Json data,
                       const Json &config, EventSender &sender) noexcept {
  try {
    // The settings are loaded for each event, so a changed switch applies from the next one.
    if (!store::load_settings(store.settings_path()).analytics) {
      return;
    }
    const auto parsed = parse_analytics_config(config);
    if (!parsed) {
      return;
    }
    // Asked for only after both checks above, so no id is created while analytics is off or the
    // record is unusable.
    const auto id = store.with_db([](store::Connection &conn) { return ensure_install_id(conn); });
    if (!id) {
      return;
    }
    // These two keys overwrite the caller's values of the same name; data that is not an object is
    // sent without them.
    if (data.is_object()) {
      data["install"] = *id;
      data["app_version"] = core::app_version;
    }
    AnalyticsEvent event;
    event.website = parsed->website;
    event.name = std::string(name);
    event.data = std::move(data);
    sender.submit(AnalyticsDelivery{parsed->host + "/api/send", analytics_request_body(event)});
  } catch (...) {
    // Every failure ends the recording silently.
  }
}

Json track_event(const store::Store &store, const std::string &name, const Json *data) noexcept {
  try {
    // A null pointer and a JSON null both become an empty object, which then receives the
    // installation id and version like other objects.
    Json event_data = data && !data->is_null() ? *data : Json::object();
    track_usage_event(store, name, std::move(event_data));
  } catch (...) {
    // The answer is null whatever happened.
  }
  return nullptr;
}

} // namespace tolva::analytics
