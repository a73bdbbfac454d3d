#include "analytics/usage.hpp"

#include "analytics/app_state.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "store/settings.hpp"

#include <algorithm>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::analytics {

namespace {

constexpr std::chrono::milliseconds analytics_timeout{10'000};

struct CurlEasyDeleter {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs on the sender's thread: the answer is read and thrown away.
size_t discard_body(char *, size_t size, size_t count, void *) { return size * count; }

// Prepares one POST of the event body. Nothing when curl cannot be set up,
// which drops the event like any other failure.
EasyHandle make_request(const AnalyticsDelivery &delivery, std::chrono::milliseconds timeout,
                        curl_slist *headers) {
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    return nullptr;
  }
  CURL *h = easy.get();
  const std::string user_agent(analytics_user_agent);
  const bool ok =
      curl_easy_setopt(h, CURLOPT_URL, delivery.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // Each event is a request of its own: no connection outlives it.
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(delivery.body.size())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, delivery.body.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  return ok ? std::move(easy) : nullptr;
}

HeaderList json_headers() {
  return HeaderList(curl_slist_append(nullptr, "Content-Type: application/json"));
}

// Drives one request on `multi` until it ends or `stopping` says to give up;
// a wake-up of the multi handle interrupts the wait at once.
template <typename Stopping>
void perform(CURLM *multi, const AnalyticsDelivery &delivery, std::chrono::milliseconds timeout,
             Stopping &&stopping) {
  HeaderList headers = json_headers();
  EasyHandle easy = make_request(delivery, timeout, headers.get());
  if (!easy || curl_multi_add_handle(multi, easy.get()) != CURLM_OK) {
    return;
  }
  int running = 1;
  while (running > 0 && !stopping()) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      break;
    }
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      break;
    }
  }
  curl_multi_remove_handle(multi, easy.get());
}

} // namespace

std::optional<AnalyticsConfig> parse_analytics_config(const Json &config) {
  Json record = config;
  if (config.is_string()) {
    record = Json::parse(config.get<std::string>(), nullptr, false);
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
    Json out = Json::array();
    for (const Json &item : value) {
      out.push_back(sort_keys(item));
    }
    return out;
  }
  if (!value.is_object()) {
    return value;
  }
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
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct EventSender::Impl {
  explicit Impl(Options options) : options(options) {
    init_curl_once();
    multi.reset(curl_multi_init());
  }

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) {
        return;
      }
      AnalyticsDelivery next = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      if (multi) {
        perform(multi.get(), next, options.request_timeout, [&] {
          std::lock_guard guard(mutex);
          return stopping;
        });
      }
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  }

  Options options;
  MultiHandle multi;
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
    std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->multi) {
    curl_multi_wakeup(impl_->multi.get());
  }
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
    if (impl_->queue.size() >= impl_->options.capacity) {
      ++impl_->dropped;
      return false;
    }
    impl_->queue.push_back(std::move(delivery));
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
  static EventSender sender(EventSender::Options{
      .capacity = 64, .request_timeout = core::timeout("analytics_request", analytics_timeout)});
  return sender;
}

void send_analytics_event(const AnalyticsDelivery &delivery,
                          std::chrono::milliseconds request_timeout) {
  init_curl_once();
  MultiHandle multi(curl_multi_init());
  if (multi) {
    perform(multi.get(), delivery, request_timeout, [] { return false; });
  }
}

Json analytics_config() { return core::setting_json("analytics_config"); }

void track_usage_event(const store::Store &store, std::string_view name, Json data) noexcept {
  try {
    track_usage_event(store, name, std::move(data), analytics_config(), event_sender());
  } catch (...) {
    // Recording never fails its caller.
  }
}

void track_usage_event(const store::Store &store, std::string_view name, Json data,
                       const Json &config, EventSender &sender) noexcept {
  try {
    if (!store::load_settings(store.settings_path()).analytics) {
      return;
    }
    const auto parsed = parse_analytics_config(config);
    if (!parsed) {
      return;
    }
    const auto id = store.with_db([](store::Connection &conn) { return ensure_install_id(conn); });
    if (!id) {
      return;
    }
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
    Json event_data = data && !data->is_null() ? *data : Json::object();
    track_usage_event(store, name, std::move(event_data));
  } catch (...) {
    // The answer is null whatever happened.
  }
  return nullptr;
}

} // namespace tolva::analytics
