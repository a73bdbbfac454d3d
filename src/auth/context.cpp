#include "auth/context.hpp"

#include "core/config.hpp"
#include "core/unicode.hpp"
#include "fetch/download.hpp"
#include "fetch/manifest_cache.hpp"
#include "fetch/verified_store.hpp"

namespace tolva::auth {

namespace fs = std::filesystem;

namespace {

// The authentication exchanges keep a client of their own with the default
// limits, whatever the download settings say.
const net::HttpClient &auth_http_client() {
  static const net::HttpClient client;
  return client;
}

} // namespace

AuthSettings default_auth_settings() {
  using std::chrono::milliseconds;
  AuthSettings settings;
  settings.minecraft_services_base = core::setting("minecraft_services_base");
  settings.agent_index_url =
      std::string(core::trim_ascii_end_view(core::setting("authlib_injector_base"), "/")) +
      "/artifact/latest.json";
  settings.validate_timeout = core::timeout("yggdrasil_validate", milliseconds(4000));
  settings.metadata_timeout = core::timeout("yggdrasil_metadata", milliseconds(8000));
  settings.authenticate_timeout = core::timeout("yggdrasil_authenticate", milliseconds(30000));
  return settings;
}

AuthContext launcher_auth_context(std::shared_ptr<const store::Store> store) {
  AuthContext context;
  context.store = store;
  context.protector = &user_protector();
  context.clock = &core::system_clock();
  context.http = &auth_http_client();
  context.settings = default_auth_settings();
  context.agent = make_store_agent_fetcher(std::move(store));
  return context;
}

namespace {

// The agent's files through the download engine: the index from the manifest
// cache (mirrors first, then the origin), the jar into the verified store.
class StoreAgentFetcher final : public AgentFetcher {
public:
  explicit StoreAgentFetcher(std::shared_ptr<const store::Store> store)
      : store_(std::move(store)) {}

  std::string fetch_index(const std::string &url, std::int64_t max_age_secs) override {
    return fetch::fetch_manifest_cached(*store_, url, std::chrono::seconds(max_age_secs), true);
  }

  void download(const std::string &url) override {
    fetch::download_artifact(store_->fetch, *store_, fetch::DownloadItem{url, {}, {}});
  }

  std::optional<fs::path> store_path(const std::string &url) const override {
    return fetch::store_path_for_url(store_->fetch.store_dir, url);
  }

private:
  std::shared_ptr<const store::Store> store_;
};

} // namespace

std::shared_ptr<AgentFetcher> make_store_agent_fetcher(std::shared_ptr<const store::Store> store) {
  return std::make_shared<StoreAgentFetcher>(std::move(store));
}

} // namespace tolva::auth
