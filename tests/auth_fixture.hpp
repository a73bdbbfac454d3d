// The account tests' fixture: a private data root with its store, a protector
// with its own key file, a clock that stands still, and a fake
// authentication server plus the agent's host on loopback.
#pragma once

#include "app/launcher.hpp"
#include "auth/context.hpp"
#include "auth/protect.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "microsoft/launch_session.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolva::test {

// 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t fixture_now = 1'700'000'000;

class AuthTest : public ServicesTest {
protected:
  AuthTest()
      : clock(std::chrono::system_clock::time_point(std::chrono::seconds(fixture_now))),
        protector(temp() / "config" / "app.tolva.launcher" / "credentials.key") {
    configure(Json{{"authlib_injector_host", "127.0.0.1:" + std::to_string(services.port())}});
    // No mirror: the fake is the agent host's origin.
    store = store::open_store(data_root(), {});
    store->fetch.clock = &clock;
    context = make_context();
  }

  auth::AuthContext make_context() {
    auth::AuthContext made;
    made.store = store;
    made.protector = &protector;
    made.clock = &clock;
    made.http = http.get();
    made.settings = auth::default_auth_settings();
    made.agent = auth::make_store_agent_fetcher(store);
    // As the composition root hands it to the launcher's account code.
    made.microsoft = microsoft::launch_refresher();
    return made;
  }

  // The fake authentication server's base: "http://127.0.0.1:PORT/ygg".
  std::string ygg() const { return services.url("/ygg"); }

  // The agent's index and jar on the fake agent host.
  std::string jar_url() const { return services.url("/artifact/53/authlib-injector-1.2.5.jar"); }
  std::string index_path() const { return "/authlib_injector/artifact/latest.json"; }
  std::filesystem::path stored_jar() const {
    return data_root() / "store" / "mirrors" / "authlib-injector" / "artifact" / "53" /
           "authlib-injector-1.2.5.jar";
  }
  void serve_agent(std::optional<std::string> sha256 = std::nullopt) {
    Json index{{"build_number", 53}, {"version", "1.2.5"}, {"download_url", jar_url()}};
    index["checksums"] = Json{{"sha256", sha256.value_or(core::sha256_hex(jar_bytes))}};
    services.get(index_path(), Answer::json(index.dump()));
    services.get("/artifact/53/authlib-injector-1.2.5.jar", Answer::ok(jar_bytes));
  }

  // Runs a constant statement and hands each row to `row`.
  template <typename Row> void query(const char *sql, Row &&row) {
    auto guard = store->lock_db();
    store::Statement statement(*guard, sql);
    while (statement.step()) {
      row(statement);
    }
  }
  void exec(const char *sql) {
    auto guard = store->lock_db();
    guard->exec(sql);
  }

  const std::string jar_bytes = "PK\x03\x04 a stand-in for the agent jar";
  // Its own client, closed before the fake server stops, so no idle
  // connection holds the server's shutdown.
  std::unique_ptr<net::HttpClient> http = std::make_unique<net::HttpClient>();
  core::ManualClock clock;
  auth::KeyFileProtector protector;
  std::shared_ptr<store::Store> store;
  auth::AuthContext context;
};

} // namespace tolva::test
