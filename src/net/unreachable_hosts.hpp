// Hosts that could not be resolved or connected to, remembered so that a set
// of thousands of files from a host this network cannot reach fails once
// instead of once per file and download slot. Only those two failures count:
// a host that answered at all (any status, a reset body, a slow answer) is
// asked again for the next file.
#pragma once

#include "core/clock.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolva::net {

class UnreachableHosts {
public:
  // How long a remembered host stays so once no set is running: long enough
  // for the next step of the same install, short enough that a network that
  // comes back is used again almost at once.
  static constexpr std::chrono::milliseconds default_memory{30000};

  explicit UnreachableHosts(std::chrono::milliseconds memory = default_memory,
                            const core::Clock *clock = &core::system_clock())
      : memory_(memory), clock_(clock) {}
  UnreachableHosts(const UnreachableHosts &) = delete;
  UnreachableHosts &operator=(const UnreachableHosts &) = delete;

  // Notes the URL's host (scheme, host and port) with the failure's short
  // text. A URL that does not parse is not noted.
  void remember(std::string_view url, std::string reason);

  // The failure noted for the URL's host while it is still remembered.
  std::optional<std::string> known(std::string_view url);

  // While a set holds the memory, nothing noted expires: a host that failed
  // is not asked again for the rest of the set. The memory of what the sets
  // noted runs from the moment the last holder lets go.
  class Hold {
  public:
    Hold() = default;
    explicit Hold(UnreachableHosts &hosts);
    Hold(Hold &&other) noexcept;
    Hold &operator=(Hold &&other) noexcept;
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold();

  private:
    UnreachableHosts *hosts_ = nullptr;
  };
  Hold hold() { return Hold(*this); }

  std::size_t size() const;

private:
  struct Entry {
    std::string reason;
    std::chrono::steady_clock::time_point noted;
  };
  bool expired(const Entry &entry, std::chrono::steady_clock::time_point now) const;
  void forget_expired(std::chrono::steady_clock::time_point now);

  std::chrono::milliseconds memory_;
  const core::Clock *clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> hosts_;
  std::size_t holders_ = 0;
  std::chrono::steady_clock::time_point held_since_{}; // when the first of the holders came
};

} // namespace tolva::net
