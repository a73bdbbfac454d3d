// The real executable over its headless bridge with every service on one
// fake and the small fixture version served by it as the game publisher.
#pragma once

#include "install_fixture.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva::install::testing {

class PublisherEndToEnd : public test::BaseTest {
protected:
  PublisherEndToEnd() {
    Json config = test::loopback_settings(services);
    config.update(publisher_settings(services));
    config["reveal_delay_ms"] = 600000;
    config["timeouts_ms"] = {
        {"download_response", 5000}, {"download_chunk", 5000}, {"fetch_attempt", 5000}};
    home.write_config(config);
  }

  // Starts the launcher and opens its event stream.
  void start() {
    using namespace std::chrono_literals;
    process.emplace(home);
    bridge.emplace(tolva::testing::Bridge::start(*process));
    events.emplace(*bridge);
    ASSERT_TRUE(events->wait_connected(10s));
  }

  // Events up to and including the first `name`, within a bound.
  std::vector<Json> events_until(const std::string &name) {
    using namespace std::chrono_literals;
    std::vector<Json> seen;
    while (auto event = events->next(10s)) {
      seen.push_back(*event);
      if ((*event)["event"] == name) {
        return seen;
      }
    }
    ADD_FAILURE() << "no " << name << " event";
    return seen;
  }

  std::filesystem::path root() const { return home.root(); }
  // Every publisher URL of the fixture is kept under "assets/" by its host.
  std::filesystem::path stored(const std::string &path) const {
    return root() / "store" / "assets" / path.substr(1);
  }

  test::FakeServices services;
  tolva::testing::LauncherHome home;
  FixtureVersion fixture{services.base_url(), temp()};
  std::optional<tolva::testing::LauncherProcess> process;
  std::optional<tolva::testing::Bridge> bridge;
  std::optional<tolva::testing::EventStream> events;
};

} // namespace tolva::install::testing
