// The deep-link handler: the `tolva://` URLs the program was opened with,
// and the notification "deep-link://new-url" raised when another one arrives
// (from a second start). Its listeners get the payload, a JSON array of URL
// texts.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::host {

inline constexpr std::string_view deep_link_scheme = "tolva";
inline constexpr std::string_view new_url_notification = "deep-link://new-url";

class DeepLinkHandler {
public:
  using Listener = std::function<void(const std::string &payload)>;

  // `args` is the process's argument list, program path first. The current
  // list holds the single argument when there is exactly one and it is a URL
  // of the deep-link scheme.
  explicit DeepLinkHandler(const std::vector<std::string> &args);

  std::vector<std::string> current() const;
  void listen(Listener listener);

  // A second start's argument list: with exactly one argument that is a URL
  // of the deep-link scheme, it becomes the current list and the listeners
  // get a one-element array. True when that happened.
  bool hand_off(const std::vector<std::string> &args);

private:
  static std::optional<std::string> single_deep_link(const std::vector<std::string> &args);

  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

} // namespace tolva::host
