// Usage analytics: named events with a JSON object of properties, each sent
// in the background as one POST to the analytics service. The user's
// `analytics` setting switches it all off; recording never fails or delays
// its caller beyond a settings read and one short database access.
#pragma once

#include "core/json.hpp"
#include "store/store.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::analytics {

// This platform, named in the user agent of every analytics request.
inline constexpr std::string_view analytics_user_agent =
    "tolva-launcher/0.4.18 (X11; Linux x86_64)";

// The built-in record of the analytics service: its base address (no
// trailing "/") and this application's identifier there.
struct AnalyticsConfig {
  std::string host;
  std::string website;
};

// Reads the record (an object, or its JSON text); nothing when it is not
// usable: not JSON, `host` or `website` missing, not texts, or empty.
std::optional<AnalyticsConfig> parse_analytics_config(const Json &config);

// The analytics record of the build in force.
Json analytics_config();

// One event's payload.
struct AnalyticsEvent {
  std::string website;
  std::string hostname = "launcher";
  std::string url = "/";
  std::string name;
  Json data;
};

// The payload as a JSON object, every object's keys in ascending byte order.
Json write_analytics_event(const AnalyticsEvent &event);
// The request body, compact: {"payload":{...},"type":"event"}.
std::string analytics_request_body(const AnalyticsEvent &event);

// A copy of `value` whose objects have their keys in ascending byte order.
Json sort_keys(const Json &value);

// One request to make.
struct AnalyticsDelivery {
  std::string url; // the service's host followed by "/api/send"
  std::string body;
};

// One background thread sending queued events in order, one at a time. The
// queue is bounded: when it is full a new event is dropped, so a caller never
// waits on the network or on a slow service.
class EventSender {
public:
  struct Options {
    std::size_t capacity = 64;
    // Each request's whole time limit; none: the named limit
    // "analytics_request" (10 s) in force when the request starts.
    std::optional<std::chrono::milliseconds> request_timeout;
  };

  EventSender();
  explicit EventSender(Options options);
  // Abandons queued events and aborts the one in flight.
  ~EventSender();
  EventSender(const EventSender &) = delete;
  EventSender &operator=(const EventSender &) = delete;

  // Queues the event; false when the queue is full and the event is dropped.
  // Never blocks on a request.
  bool submit(AnalyticsDelivery delivery);

  // Waits until nothing is queued or being sent; false when `limit` passes
  // first.
  bool wait_idle(std::chrono::milliseconds limit);

  // Events dropped because the queue was full.
  std::size_t dropped() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's sender.
EventSender &event_sender();

// Sends one event now, on the calling thread, and drops the answer; every
// failure is dropped too. The sender's thread calls it.
void send_analytics_event(const AnalyticsDelivery &delivery,
                          std::chrono::milliseconds request_timeout);

// Records one event: nothing when `analytics` is off in settings.json or the
// built-in record is unusable. An object `data` gets "install" (the stored
// installation id, created by the first event) and "app_version". Never
// throws.
void track_usage_event(const store::Store &store, std::string_view name, Json data) noexcept;
// The same with the analytics record and the sender given.
void track_usage_event(const store::Store &store, std::string_view name, Json data,
                       const Json &config, EventSender &sender) noexcept;

// `track_event`: records the front end's event (no data or null: an empty
// object) and answers null whatever happens.
Json track_event(const store::Store &store, const std::string &name, const Json *data) noexcept;

} // namespace tolva::analytics
