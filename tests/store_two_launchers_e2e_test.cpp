// Two launchers of one user on one data root (two sessions, so two runtime
// folders and no single-instance hand-over between them), installing one
// version into two instances at the same time. Each case compares the bytes
// on disk with what the publisher serves, not only the replies.
#include "core/digest.hpp"
#include "fetch/verified_store.hpp"
#include "publisher_e2e_fixture.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::testing::Bridge;
using tolva::testing::EventStream;
using tolva::testing::LauncherProcess;

constexpr std::size_t object_size = 262'144;

class TwoLaunchersEndToEnd : public testing::PublisherEndToEnd {
protected:
  TwoLaunchersEndToEnd() {
    fixture.add_objects(40, object_size, 500);
    // The first launcher's held answers stall until the second one has
    // reached their files, which on a busy machine takes longer than the
    // usual wait for a body's next bytes: here that wait only bounds a hang.
    Json config = Json::parse(test::read_file(home.config_path()));
    config["timeouts_ms"]["download_chunk"] = 120'000;
    home.write_config(config);
  }

  // The first progress event of `operation` on `stream` with at least this
  // many items done; its payload.
  static Json await_done(EventStream &stream, const std::string &operation, std::uint64_t done) {
    for (;;) {
      auto event = stream.next(20s);
      if (!event) {
        ADD_FAILURE() << operation << " never reached " << done << " items";
        return Json::object();
      }
      const Json &payload = (*event)["payload"];
      if ((*event)["event"] == "install:progress" &&
          payload.value("operation_id", "") == operation &&
          payload.value("done", std::uint64_t{0}) >= done) {
        return payload;
      }
    }
  }

  std::vector<std::string> big_objects() const {
    std::vector<std::string> out;
    for (const auto &file : fixture.set_files()) {
      if (file.bytes.size() == object_size) {
        out.push_back(file.path);
      }
    }
    return out;
  }
};

TEST_F(TwoLaunchersEndToEnd, InstallingOneVersionIntoTwoInstancesAtOnceStoresEveryByteOnce) {
  // A cancelled install left a partial file of some objects. The first
  // launcher continues each and its answer stalls midway, so the second one
  // meets these files while the first still writes them.
  const auto objects = big_objects();
  ASSERT_EQ(objects.size(), 40u);
  const std::vector<std::string> held(objects.begin(), objects.begin() + 8);
  for (const auto &path : held) {
    const std::string &bytes = fixture.file(path);
    test::write_file(fetch::partial_path_for(stored(path)), bytes.substr(0, 50'000));
    test::Answer stalled = test::Answer::ok(bytes);
    stalled.ranges = true;
    stalled.stall_after = 10'000;
    services.route({"GET", path, test::PathMatch::exact, stalled, {}, 1});
    test::Answer whole = test::Answer::ok(bytes);
    whole.ranges = true;
    services.get(path, whole);
  }
  fixture.serve(services);
  services.post("/analytics/api/send", test::Answer::json("{}"));
  start();
  bridge->value(
      "create_instance",
      {{"name", "Second"}, {"game", "t-1.0"}, {"loader", "vanilla"}, {"loaderVersion", nullptr}});
  const fs::path other_run = home.path() / "other-run";
  fs::create_directories(other_run);
  LauncherProcess other(home, {}, {{"XDG_RUNTIME_DIR", other_run.string()}});
  Bridge other_bridge = Bridge::start(other);
  EventStream other_events(other_bridge);
  ASSERT_TRUE(other_events.wait_connected(10s));

  const Json first_spec{{"game", "t-1.0"}};
  const Json second_spec{{"game", "t-1.0"}, {"name", "Second"}};
  auto first_run = std::async(std::launch::async, [&] {
    return bridge->call("install", {{"spec", first_spec}, {"operationId", "op-1"}});
  });
  const Json first_progress = await_done(*events, "op-1", 1);
  const std::uint64_t total = first_progress.value("total", std::uint64_t{0});
  ASSERT_GT(total, held.size());
  await_done(*events, "op-1", total - held.size());
  auto second_run = std::async(std::launch::async, [&] {
    return other_bridge.call("install", {{"spec", second_spec}, {"operationId", "op-2"}});
  });
  // Everything else is in the store: the second launcher is at the held
  // files, waiting for them or (before) writing into them too.
  await_done(other_events, "op-2", total - held.size());
  services.release_stalls();
  ASSERT_TRUE(test::ready_within(first_run, 30s, "the first launcher's install to answer"));
  ASSERT_TRUE(test::ready_within(second_run, 30s, "the second launcher's install to answer"));
  const Json first_reply = first_run.get();
  const Json second_reply = second_run.get();
  EXPECT_EQ(first_reply["value"]["failures"], Json::array()) << first_reply.dump();
  EXPECT_EQ(second_reply["value"]["failures"], Json::array()) << second_reply.dump();

  for (const auto &file : fixture.set_files()) {
    SCOPED_TRACE(file.path);
    const std::string kept = test::read_file(stored(file.path));
    EXPECT_EQ(kept.size(), file.bytes.size());
    EXPECT_EQ(core::sha1_hex(kept), core::sha1_hex(file.bytes));
  }
  for (const auto &hash : fixture.object_hashes()) {
    const fs::path placed = root() / "assets" / "objects" / hash.substr(0, 2) / hash;
    EXPECT_EQ(core::sha1_hex(test::read_file(placed)), hash) << placed;
  }
  // The second launcher wrote nothing: it waited for the first's files. One
  // that the first finished just before the second asked for it is dropped
  // at its answer's head, so that second request brings no bytes.
  EXPECT_EQ(second_reply["value"]["fetched"], 0) << second_reply.dump();
  for (const auto &path : held) {
    EXPECT_FALSE(fs::exists(fetch::partial_path_for(stored(path)))) << path;
    // The first launcher continued its partial file with one stalled answer.
    std::size_t resumed = 0;
    for (const auto &request : services.requests_to(path)) {
      resumed += request.header("Range") == "bytes=50000-" ? 1 : 0;
    }
    EXPECT_EQ(resumed, 1u) << path;
  }
  EXPECT_EQ(bridge->value("is_installed", {{"spec", first_spec}}), true);
  EXPECT_EQ(other_bridge.value("is_installed", {{"spec", second_spec}}), true);
}

} // namespace
} // namespace tolva::install
