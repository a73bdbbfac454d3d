// What the account code needs of the world, passed in as one value: the
// store, the protector of stored secrets, the clock, the HTTP client of the
// authentication-server exchanges, the source of the agent's files, and the
// addresses and time limits.
#pragma once

#include "auth/protect.hpp"
#include "core/clock.hpp"
#include "net/http.hpp"
#include "store/store.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::auth {

struct AuthSettings {
  // Byte for byte the server text of Microsoft accounts (no trailing '/').
  std::string minecraft_services_base;
  // The agent's artifact index.
  std::string agent_index_url;
  std::chrono::milliseconds validate_timeout{4000};
  std::chrono::milliseconds metadata_timeout{8000};
  std::chrono::milliseconds authenticate_timeout{30000};
  std::int64_t agent_index_max_age_secs = 86400;
};

// The addresses of the build settings and the time limits (the named limits
// "yggdrasil_validate", "yggdrasil_metadata" and "yggdrasil_authenticate" of a
// test configuration shorten them).
AuthSettings default_auth_settings();

// Where the agent's files come from: the cached index document, the download
// into the verified store, and the store path of an address.
class AgentFetcher {
public:
  virtual ~AgentFetcher() = default;
  // The document at `url`: a cached copy younger than `max_age_secs` without
  // traffic, else fetched and cached; an older copy when nothing answers.
  virtual std::string fetch_index(const std::string &url, std::int64_t max_age_secs) = 0;
  // Puts the file of `url` into the verified store (no digest is known here;
  // the caller checks the file before use).
  virtual void download(const std::string &url) = 0;
  // Where the verified store keeps `url`; none for a host it does not carry.
  virtual std::optional<std::filesystem::path> store_path(const std::string &url) const = 0;
};

struct AuthContext;
struct LaunchSession;

// Turns the stored Microsoft account of a player name into a launch session.
// The Microsoft chain lives in a module above this one, so the composition
// root hands it in rather than this module naming it.
class MicrosoftRefresher {
public:
  virtual ~MicrosoftRefresher() = default;
  virtual LaunchSession refresh(const AuthContext &context, std::string_view player_name) const = 0;
};

struct AuthContext {
  std::shared_ptr<const store::Store> store;
  const Protector *protector = nullptr;
  const core::Clock *clock = nullptr;
  const net::HttpClient *http = nullptr;
  std::shared_ptr<AgentFetcher> agent;
  // None where no Microsoft account is resolved: that branch then fails.
  std::shared_ptr<const MicrosoftRefresher> microsoft;
  AuthSettings settings;

  std::filesystem::path store_dir() const { return store->fetch.store_dir; }
};

// The context of a running launcher: the user protector, the system clock,
// the shared HTTP client and the built-in settings.
AuthContext launcher_auth_context(std::shared_ptr<const store::Store> store);

// The agent source of the download engine: the manifest cache and the
// verified store of `store`, over its fetch context.
std::shared_ptr<AgentFetcher> make_store_agent_fetcher(std::shared_ptr<const store::Store> store);

} // namespace tolva::auth
