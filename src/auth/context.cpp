#include "auth/context.hpp"

#include "core/config.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "store/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

namespace tolva::auth {

namespace fs = std::filesystem;

namespace {

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

AuthSettings default_auth_settings() {
  using std::chrono::milliseconds;
  AuthSettings settings;
  settings.minecraft_services_base = core::setting("minecraft_services_base");
  settings.agent_index_url =
      std::string(trim_slashes(core::setting("authlib_injector_base"))) + "/artifact/latest.json";
  settings.agent_host = core::setting("authlib_injector_host");
  settings.validate_timeout = core::timeout("yggdrasil_validate", milliseconds(4000));
  settings.metadata_timeout = core::timeout("yggdrasil_metadata", milliseconds(8000));
  settings.authenticate_timeout = core::timeout("yggdrasil_authenticate", milliseconds(30000));
  return settings;
}

AuthContext launcher_auth_context(const store::Launcher &launcher) {
  AuthContext context;
  context.store = launcher.store;
  context.protector = &user_protector();
  context.clock = &core::system_clock();
  context.http = &shared_http_client();
  context.settings = default_auth_settings();
  context.agent =
      make_store_agent_fetcher(launcher.store, *context.http, *context.clock, context.settings);
  return context;
}

namespace {

// The host of an http(s) address and the path after it, as the store layout
// splits addresses: exact bytes, no decoding.
std::optional<std::pair<std::string, std::string>> split_url(std::string_view url) {
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) {
    return std::pair{std::string(url), std::string()};
  }
  return std::pair{std::string(url.substr(0, slash)), std::string(url.substr(slash + 1))};
}

// Reads the index through the manifest cache table and downloads jars
// straight from their address into the store folder.
class StoreAgentFetcher final : public AgentFetcher {
public:
  StoreAgentFetcher(std::shared_ptr<const store::Store> store, HttpClient &http,
                    const core::Clock &clock, AuthSettings settings)
      : store_(std::move(store)), http_(http), clock_(clock), settings_(std::move(settings)) {}

  std::string fetch_index(const std::string &url, std::int64_t max_age_secs) override {
    struct Cached {
      std::string body;
      std::int64_t fetched_at = 0;
    };
    auto cached = store_->with_db([&](store::Connection &db) -> std::optional<Cached> {
      store::Statement statement(db, "SELECT body, fetched_at FROM manifest_cache WHERE url = ?1");
      statement.bind(1, url);
      if (!statement.step() || statement.column_type(1) != SQLITE_INTEGER) {
        return std::nullopt;
      }
      Cached row;
      if (statement.column_type(0) == SQLITE_TEXT) {
        row.body = statement.column_text(0);
      } else if (statement.column_type(0) == SQLITE_BLOB) {
        const auto blob = statement.column_blob(0);
        row.body.assign(reinterpret_cast<const char *>(blob.data()), blob.size());
      } else {
        return std::nullopt;
      }
      row.fetched_at = statement.column_int64(1);
      return row;
    });
    const std::int64_t now = clock_.unix_seconds();
    if (cached && now - cached->fetched_at < max_age_secs) {
      return cached->body;
    }
    try {
      HttpRequest request;
      request.url = url;
      request.timeout = settings_.metadata_timeout;
      request.follow_redirects = true;
      HttpResponse response = http_.send(request);
      if (response.status < 200 || response.status > 299) {
        const std::string_view reason = reason_phrase(response.status);
        throw HttpStatus(response.status, url,
                         fmt::format("HTTP status {} {} for {}", response.status, reason, url));
      }
      store_->with_db([&](store::Connection &db) {
        store::Statement statement(
            db, "INSERT INTO manifest_cache (url, body, fetched_at) VALUES (?1, ?2, ?3) "
                "ON CONFLICT(url) DO UPDATE SET body = excluded.body, fetched_at = "
                "excluded.fetched_at");
        statement.bind(1, url)
            .bind_blob(2, response.body.data(), response.body.size())
            .bind(3, now);
        statement.run();
      });
      return std::move(response.body);
    } catch (const std::exception &error) {
      if (cached) {
        core::logger("fetch")->warn("using the cached copy of {}: {}", url, error_text(error));
        return cached->body;
      }
      std::throw_with_nested(Error(fmt::format("fetching {}", url)));
    }
  }

  void download(const std::string &url) override {
    const auto path = store_path(url);
    if (!path) {
      fail("{} has no store path", url);
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return; // the caller checks its digest before use
    }
    with_context(fmt::format("downloading {}", url), [&] {
      HttpRequest request;
      request.url = url;
      request.timeout = std::chrono::seconds(90);
      request.follow_redirects = true;
      HttpResponse response = http_.send(request);
      if (response.status < 200 || response.status > 299) {
        throw HttpStatus(
            response.status, url,
            fmt::format("HTTP status {} {}", response.status, reason_phrase(response.status)));
      }
      core::create_dirs(path->parent_path());
      fs::path partial = *path;
      partial += ".part";
      core::write_file(partial, response.body);
      core::rename_path(partial, *path);
    });
  }

  std::optional<fs::path> store_path(const std::string &url) const override {
    auto parts = split_url(url);
    if (!parts || settings_.agent_host.empty() || parts->first != settings_.agent_host) {
      return std::nullopt;
    }
    try {
      return core::resolve_inside(store_->store_dir() / "mirrors" / "authlib-injector",
                                  parts->second);
    } catch (const core::UnsafePath &) {
      return std::nullopt;
    }
  }

private:
  std::shared_ptr<const store::Store> store_;
  HttpClient &http_;
  const core::Clock &clock_;
  AuthSettings settings_;
};

} // namespace

std::shared_ptr<AgentFetcher> make_store_agent_fetcher(std::shared_ptr<const store::Store> store,
                                                       HttpClient &http, const core::Clock &clock,
                                                       AuthSettings settings) {
  return std::make_shared<StoreAgentFetcher>(std::move(store), http, clock, std::move(settings));
}

} // namespace tolva::auth
