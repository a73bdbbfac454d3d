// Installing a version through the real executable over its headless bridge,
// with the fake publisher on loopback.
#include "publisher_e2e_fixture.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <httplib.h>
#include <sys/stat.h>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::testing::Bridge;
using tolva::testing::EventStream;
using tolva::testing::LauncherHome;
using tolva::testing::LauncherProcess;

using testing::folder_names;
using testing::inode;

class InstallEndToEnd : public testing::PublisherEndToEnd {
protected:
  const Json spec{{"game", "t-1.0"}};
};

TEST_F(InstallEndToEnd, InstallsAVersionThenFindsItInstalledWithoutTheNetwork) {
  fixture.serve(services);
  start();
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply, (Json{{"cached", 0},
                         {"fetched", 23},
                         {"bytes", fixture.set_bytes()},
                         {"failures", Json::array()}}));
  std::vector<Json> seen = events_until("install:done");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["payload"], reply);
  std::size_t progress = 0;
  for (const auto &event : seen) {
    if (event["event"] == "install:progress") {
      ++progress;
      EXPECT_EQ(event["payload"]["operation_id"], "op-1");
    }
  }
  EXPECT_GT(progress, 0u);
  EXPECT_TRUE(services.requests_to("/libs/mac-only.jar").empty());
  for (const auto &file : fixture.set_files()) {
    EXPECT_EQ(services.requests_to(file.path).size(), 1u) << file.path;
  }
  for (const auto &hash : fixture.object_hashes()) {
    fs::path placed = root() / "assets" / "objects" / hash.substr(0, 2) / hash;
    EXPECT_EQ(inode(placed), inode(root() / "store" / "assets" / hash.substr(0, 2) / hash));
  }
  EXPECT_EQ(folder_names(root() / "instances" / "t-1.0" / "natives"),
            (std::vector<std::string>{"libglfw.so", "liblwjgl.so", "liblwjgl_opengl.so"}));

  Json again = bridge->value("install", {{"spec", spec}, {"operationId", "op-2"}});
  EXPECT_EQ(again,
            (Json{{"cached", 23}, {"fetched", 0}, {"bytes", 0}, {"failures", Json::array()}}));

  services.stop();
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
  ASSERT_TRUE(fs::remove(stored("/maven/grp/sub/coord/1.0/coord-1.0.jar")));
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), false);
}

// A throttled publisher holds up the first step's documents: the task row
// hears of the wait, with its seconds left, before any file is counted, and
// once more when the wait is over.
TEST_F(InstallEndToEnd, AWaitOnTheVersionDocumentsShowsOnTheTaskRow) {
  test::Answer refusal = test::Answer::status_only(429);
  refusal.headers = {{"Retry-After", "1"}};
  services.route(
      {"GET", "/meta/mc/game/version_manifest_v2.json", test::PathMatch::exact, refusal, {}, 1});
  fixture.serve(services);
  start();
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["failures"], Json::array());
  std::vector<std::uint64_t> waits; // of each report before the set's first
  for (const auto &event : events_until("install:done")) {
    if (event["event"] != "install:progress") {
      continue;
    }
    const Json &payload = event["payload"];
    EXPECT_EQ(payload["operation_id"], "op-1");
    if (payload["total"] != 0) {
      break;
    }
    waits.push_back(payload.value("waiting_seconds", std::uint64_t{0}));
  }
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits.front(), 1u);
  EXPECT_EQ(waits.back(), 0u);
  EXPECT_EQ(services.requests_to("/meta/mc/game/version_manifest_v2.json").size(), 2u);
}

TEST_F(InstallEndToEnd, AMissingLibraryIsListedAndNothingIsLaidOut) {
  fixture.serve(services, "/libs/art-1.0.jar", test::Answer::status_only(404));
  start();
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["fetched"], 22);
  ASSERT_EQ(reply["failures"].size(), 1u);
  const std::string failure = reply["failures"][0];
  EXPECT_TRUE(failure.starts_with(fixture.url("/libs/art-1.0.jar") + ": ")) << failure;
  EXPECT_FALSE(fs::exists(root() / "instances" / "t-1.0"));
  EXPECT_EQ(events_until("install:done").back()["payload"], reply);
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), false);
}

TEST_F(InstallEndToEnd, SourcesThatDoNotResolveFailTheInstallWithOneError) {
  // The asset objects come from a host this network cannot resolve, and the
  // mirror has none of them: one failure for the whole host, not one a file.
  Json config = test::loopback_settings(services);
  config.update(testing::publisher_settings(services));
  config["resources_base"] = "http://resources.invalid";
  config["piston_data_host"] = "resources.invalid";
  config["mirror_bases"] = Json::array({services.url("/mirror")});
  config["reveal_delay_ms"] = 600000;
  home.write_config(config);
  fixture.serve(services);
  services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
  start();
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["failures"],
            Json::array({"network: http://resources.invalid could not be reached (Could not "
                         "resolve host: resources.invalid); nothing was fetched from it"}));
  EXPECT_EQ(reply["fetched"], 4); // the libraries and the client jar
  const std::vector<Json> seen = events_until("install:done");
  std::optional<Json> last;
  for (const auto &event : seen) {
    if (event["event"] == "install:progress" && event["payload"]["phase"] == "download") {
      last = event["payload"];
    }
  }
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["failed"], fixture.object_hashes().size());
  EXPECT_LE((*last)["bytes"].get<std::uint64_t>(), (*last)["total_bytes"].get<std::uint64_t>());
  EXPECT_FALSE(fs::exists(root() / "instances" / "t-1.0"));
}

TEST_F(InstallEndToEnd, ACancelledInstallFallsSilentAndTheNextOneCompletes) {
  // The client jar stalls, so the install is still downloading when the
  // cancel arrives.
  test::Answer stalled = test::Answer::ok(fixture.file("/client/client.jar"));
  stalled.stall_after = 100;
  fixture.serve(services, "/client/client.jar", stalled);
  start();
  auto running = std::async(std::launch::async, [&] {
    return bridge->call("install", {{"spec", spec}, {"operationId", "op-1"}});
  });
  // Every other item has finished once a progress event counts 22.
  bool ready = false;
  while (!ready) {
    auto event = events->next(10s);
    ASSERT_TRUE(event) << "no progress reached 22 items";
    ready = (*event)["event"] == "install:progress" && (*event)["payload"]["done"] == 22;
  }
  EXPECT_EQ(bridge->value("download_cancel", {{"operationId", "op-1"}}), nullptr);
  ASSERT_TRUE(test::ready_within(running, 10s, "the cancelled install to answer"));
  EXPECT_EQ(
      running.get(),
      (Json{{"ok", false}, {"error", "download cancelled"}, {"failure", {{"kind", "cancelled"}}}}));
  services.release_stalls();
  // Absence can only be watched for a while: longer than two progress ticks.
  while (auto event = events->next(400ms)) {
    EXPECT_NE((*event)["payload"].value("operation_id", ""), "op-1") << event->dump();
  }

  services.clear_routes();
  fixture.serve(services);
  Json reply = bridge->value("install", {{"spec", spec}, {"operationId", "op-1"}});
  EXPECT_EQ(reply["fetched"], 1);
  EXPECT_EQ(reply["cached"], 22);
  EXPECT_EQ(reply["failures"], Json::array());
  EXPECT_EQ(bridge->value("is_installed", {{"spec", spec}}), true);
}

// A launcher asked to end while it downloads lets its single-instance guard
// go first, cancels the install and ends, while the client jar is still
// held back; a start made meanwhile becomes the running copy and keeps its
// share link.
TEST_F(InstallEndToEnd, ATerminationRequestCancelsTheInstallAndHandsTheGuardOn) {
  // Held back for longer than any wait here, and no read time-out gives
  // up on it: only the cancel ends the download.
  Json config = test::loopback_settings(services);
  config.update(testing::publisher_settings(services));
  config["reveal_delay_ms"] = 600000;
  config["timeouts_ms"] = {
      {"download_response", 600000}, {"download_chunk", 600000}, {"fetch_attempt", 600000}};
  home.write_config(config);
  test::Answer stalled = test::Answer::ok(fixture.file("/client/client.jar"));
  stalled.stall_after = 100;
  stalled.stall_for = 10min;
  fixture.serve(services, "/client/client.jar", stalled);
  start();
  auto running = std::async(std::launch::async, [&] {
    return bridge->client()->Post("/ipc/install", {{"X-Tolva-Token", bridge->token()}},
                                  Json{{"spec", spec}, {"operationId", "op-1"}}.dump(),
                                  "application/json");
  });
  bool ready = false;
  while (!ready) {
    auto event = events->next(10s);
    ASSERT_TRUE(event) << "no progress reached 22 items";
    ready = (*event)["event"] == "install:progress" && (*event)["payload"]["done"] == 22;
  }
  ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);

  // The guard's socket goes before anything else; its files are left as
  // they are by a launcher that merely ends.
  const fs::path guard_socket = home.runtime_dir() / "app.tolva.launcher" / "instance.sock";
  EXPECT_TRUE(test::poll_until([&] { return !fs::exists(guard_socket); }, 20s))
      << "the single-instance guard is still held";
  tolva::testing::LauncherProcess next(home, {"tolva://j/abcdEFGH"});
  Bridge next_bridge = Bridge::start(next);
  EXPECT_EQ(next_bridge.value("tolva_pending_share_links"), (Json{"tolva://j/abcdEFGH"}));

  auto status = process->wait_for(20s);
  ASSERT_TRUE(status) << "the launcher still runs after SIGTERM";
  EXPECT_EQ(*status, (core::ExitStatus{0, std::nullopt})) << process->error_output();
  ASSERT_TRUE(test::ready_within(running, 10s, "the install's request to end"));
  // The cancel's answer, when it went out before the bridge closed.
  if (auto answer = running.get()) {
    EXPECT_EQ(Json::parse(answer->body), (Json{{"ok", false},
                                               {"error", "download cancelled"},
                                               {"failure", {{"kind", "cancelled"}}}}));
  }
  // Nothing but the cancel ended the held download.
  EXPECT_EQ(services.requests_to("/client/client.jar").size(), 1u);
}

TEST_F(InstallEndToEnd, TheSpecIsCheckedBeforeAnythingIsRegistered) {
  fixture.serve(services);
  start();
  EXPECT_EQ(bridge->error("install", {{"spec", {{"loader", "fabric"}}}, {"operationId", "x"}}),
            "invalid args `spec` for command `install`: missing field `game`");
  EXPECT_EQ(bridge->error("is_installed", {{"spec", {{"game", "../../etc"}}}}),
            "invalid args `spec` for command `is_installed`: `game` may not contain \"/\", \"\\\", "
            "\":\" or control characters, nor be \".\" or \"..\"");
  services.get("/fabric_meta/versions/loader/t-1.0", test::Answer::json("[]"));
  EXPECT_EQ(bridge->error("install", {{"spec", {{"game", "t-1.0"}, {"loader", "fabric"}}}}),
            "no loader versions offered");
}

} // namespace
} // namespace tolva::install
