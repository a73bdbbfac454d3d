/*
 * Runs the modpack_install command from request to reply against fake services and checks both the
 * answer and what is left behind. The fixture opens a store, registers a launcher in the app
 * states and writes a default pack; install() sends one request and waits for the reply, and
 * expect_nothing_left() then looks at the database and the launcher's operations. Refused,
 * cancelled and failed installs must leave no instance behind, while the last test follows a pack
 * through to a ready one.
 */
#include "app/dispatch.hpp"
#include "modpacks/install_instance.hpp"

#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "install_fixture.hpp"
#include "modpacks_fixture.hpp"
#include "support/fake_services.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using tolva::test::read_file;
using tolva::test::write_file;

class ModpackInstallCommandTest : public tolva::test::ServicesTest {
protected:
  ModpackInstallCommandTest() {
    // The fixture's game version lives on the loopback publisher; the store's
    // host table is read when the store opens.
    configure(install::testing::publisher_settings(services));
    app::manage_launcher(states, app::make_launcher(store::open_store(data_root(), {})));
    launcher = states.find<app::Launcher>();
    // The default pack has a required mods/a.jar and an optional mods/opt.jar, so opt.jar is the
    // one path a caller may select.
    Json optional = fixture::pack_file("mods/opt.jar", "o", {}, {{"client", "optional"}});
    fixture::make_pack(pack(), fixture::pack_manifest(
                                   Json::array({fixture::pack_file("mods/a.jar", "a"), optional})));
  }

  fs::path pack() const { return temp() / "p.mrpack"; }

  // The failure object of the last install that answered.
  Json last_facts;
  std::string install(const Json &args) {
    // Shared with the responder, so a reply that arrives after the wait has given up still finds a
    // live promise rather than a dead stack variable.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    shell::CommandRequest request;
    request.name = "modpack_install";
    request.args = args;
    request.respond =
        shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    EXPECT_TRUE(app::invoke_handler(app, request));
    // Bounded: a command that never answers fails here instead of hanging.
    if (future.wait_for(test::wait_limit(std::chrono::seconds(20))) != std::future_status::ready) {
      return "no answer";
    }
    shell::Reply reply = future.get();
    last_facts = reply.facts;
    return reply.ok ? "ok" : reply.error;
  }
  Json args(const std::string &name, Json optional = Json::array(), std::string id = "op-1") {
    return {{"source", pack().string()},
            {"name", name},
            {"optionalPaths", std::move(optional)},
            {"operationId", std::move(id)}};
  }
  std::int64_t count(const char *table) {
    return launcher->store->with_db([&](store::Connection &db) {
      // A table name can't be bound as a parameter, so it is joined into the SQL; callers pass
      // literals.
      store::Statement q(db, std::string("SELECT count(*) FROM ") + table);
      q.step();
      return q.column_int64(0);
    });
  }
  // Call it after the reply has arrived: it looks at three tables and the launcher's operations as
  // they are at that moment and doesn't wait for a running install. Folders on disk are left to
  // the tests themselves.
  void expect_nothing_left(const char *what) {
    EXPECT_EQ(count("instances"), 0) << what;
    EXPECT_EQ(count("modpack_operations"), 0) << what;
    EXPECT_EQ(count("instance_modpacks"), 0) << what;
    EXPECT_EQ(launcher->operations.size(), 0u) << what;
  }

  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Built from the three members above, so it has to be declared after them.
  commands::App app{shell, runtime, states};
  std::shared_ptr<app::Launcher> launcher;
};

TEST_F(ModpackInstallCommandTest, RefusalsBeforeAnythingIsCreated) {
  const std::string selection =
      "The optional file selection no longer matches this archive. Review the release again.";
  // mods/a.jar is in the pack but isn't optional, so choosing it is refused; in the next request
  // one unknown path spoils a selection whose other path is valid.
  EXPECT_EQ(install(args("My Pack", {"mods/a.jar"})), selection);
  EXPECT_EQ(install(args("My Pack", {"mods/opt.jar", "mods/nope.jar"})), selection);
  EXPECT_EQ(install(args("   ")), "an instance needs a name");
  EXPECT_EQ(install(args("My Pack", Json::array(), "  ")),
            "modpack installation operation id is missing");
  EXPECT_EQ(install(args("My Pack", Json::array({5}))),
            "invalid args `optionalPaths` for command `modpack_install`: invalid type: integer "
            "`5`, expected a string");
  const std::string missing = (temp() / "none.mrpack").string();
  Json gone = args("My Pack");
  gone["source"] = missing;
  EXPECT_EQ(install(gone), "opening modpack " + missing + ": No such file or directory");
  expect_nothing_left("refusals");
  // My-Pack is the folder for the name My Pack, with a dash for the space.
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "My-Pack"));
}

TEST_F(ModpackInstallCommandTest, AnExistingFolderIsNeverTakenOver) {
  // The folder exists with no instance row to go with it, so the refusal comes from the disk and
  // not from the database.
  write_file(data_root() / "instances" / "My-Pack" / "keep.txt", "mine");
  const std::string answer = install(args("My Pack"));
  EXPECT_TRUE(answer.starts_with("Cannot reserve a new instance folder: ")) << answer;
  EXPECT_EQ(read_file(data_root() / "instances" / "My-Pack" / "keep.txt"), "mine");
  expect_nothing_left("existing folder");
}

TEST_F(ModpackInstallCommandTest, ACancelSentFirstWins) {
  shell::CommandRequest cancel;
  auto promise = std::make_shared<std::promise<shell::Reply>>();
  auto future = promise->get_future();
  cancel.name = "modpack_install_cancel";
  cancel.args = {{"operationId", "op-1"}};
  cancel.respond =
      shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
  ASSERT_TRUE(app::invoke_handler(app, cancel));
  // The cancel has to be answered before the install is sent, or the two would race. Its id, op-1,
  // is the default of args(), which is how it matches the install below.
  ASSERT_TRUE(test::ready_within(future, std::chrono::seconds(10), "the cancel to answer"));
  EXPECT_EQ(install(args("My Pack")), "modpack installation cancelled");
  expect_nothing_left("cancelled");
}

TEST_F(ModpackInstallCommandTest, AFailedGameInstallRemovesTheReservedInstance) {
  // The publisher has no version list: resolving the game version fails.
  services.get("/meta/mc/game/version_manifest_v2.json", tolva::test::Answer::status_only(404));
  const std::string answer = install(args("My Pack"));
  EXPECT_TRUE(answer.starts_with("fetching the version manifest: ")) << answer;
  expect_nothing_left("failed game install");
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "My-Pack"));
  // The failure is told in the reply; no install:done event may go out for it.
  for (const auto &[event, payload] : shell.events()) {
    EXPECT_NE(event, "install:done");
  }
}

// A small pack whose override inflates far beyond its recorded size: the
// install fails at the first byte past it and leaves no instance, no
// staging folder and no partial file.
TEST_F(ModpackInstallCommandTest, AnOverrideLargerThanItsRecordedSizeLeavesNothing) {
  install::testing::FixtureVersion version{services.base_url(), temp()};
  version.serve(services);
  // 64 MiB of zeros deflate to less than the 1 MiB asserted below, while the record is then
  // patched to claim 1000 bytes.
  fixture::make_pack(
      pack(), fixture::pack_manifest(Json::array(), {{"minecraft", "t-1.0"}}),
      {{"overrides/options.txt", "o"}, {"overrides/config/bomb.txt", std::string(64 << 20, '\0')}});
  tolva::test::record_size(pack(), "overrides/config/bomb.txt", 1000);
  ASSERT_LT(fs::file_size(pack()), 1u << 20);

  const std::string answer = install(args("Bomb Pack"));
  EXPECT_TRUE(answer.ends_with("overrides/config/bomb.txt is larger than its recorded size"))
      << answer;
  // The archive breaks its own record: damaged, naming the entry it was in.
  EXPECT_EQ(last_facts["kind"], "damaged") << last_facts.dump();
  EXPECT_EQ(last_facts["check"], "size") << last_facts.dump();
  EXPECT_EQ(last_facts["id"], "modpack_override_unreadable") << last_facts.dump();
  EXPECT_EQ(last_facts["params"]["path"], "overrides/config/bomb.txt") << last_facts.dump();
  expect_nothing_left("override bomb");
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "Bomb-Pack"));
  // directory_iterator throws for a missing folder, hence the test first. Whatever it finds is a
  // leftover, a folder under another name included, which the check on Bomb-Pack wouldn't see.
  if (fs::exists(data_root() / "instances")) {
    for (const auto &item : fs::directory_iterator(data_root() / "instances")) {
      ADD_FAILURE() << "left behind: " << item.path();
    }
  }
  // The game version is all that was written: a few kilobytes, not the bomb.
  EXPECT_LT(tolva::test::tree_size(data_root()), 8u << 20);
}

// A vanilla pack of the fixture's game version whose files are overrides
// only, so the game version is the only thing fetched.
TEST_F(ModpackInstallCommandTest, ALocalPackBecomesAReadyInstance) {
  install::testing::FixtureVersion version{services.base_url(), temp()};
  version.serve(services);
  // With minecraft as the sole dependency the loader is vanilla, and the manifest lists no files
  // to download.
  fixture::make_pack(pack(), fixture::pack_manifest(Json::array(), {{"minecraft", "t-1.0"}}),
                     {{"overrides/mods/a.jar", "mod"}, {"overrides/options.txt", "o"}});

  // Sent by hand because install() returns text and drops reply.value, which holds the instance
  // and pack checked below.
  auto promise = std::make_shared<std::promise<shell::Reply>>();
  auto future = promise->get_future();
  shell::CommandRequest request;
  request.name = "modpack_install";
  request.args = args("My Pack");
  request.respond =
      shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
  ASSERT_TRUE(app::invoke_handler(app, request));
  // Bounded: a command that never answers fails here instead of hanging.
  ASSERT_TRUE(test::ready_within(future, std::chrono::seconds(30), "the install to answer"));
  const shell::Reply reply = future.get();
  ASSERT_TRUE(reply.ok) << reply.error;

  const Json &instance = reply.value["instance"];
  EXPECT_EQ(instance["name"], "My Pack");
  EXPECT_EQ(instance["game"], "t-1.0");
  EXPECT_EQ(instance["loader"], "vanilla");
  EXPECT_EQ(instance["loader_version"], nullptr);
  EXPECT_EQ(instance["icon_url"], nullptr);
  const Json &pack_state = reply.value["pack"];
  // A pack from a local file has no provider or version number; its version_id is the manifest's
  // versionId, which pack_manifest sets to 1.0.0.
  EXPECT_EQ(pack_state["provider"], nullptr);
  EXPECT_EQ(pack_state["version_number"], nullptr);
  EXPECT_EQ(pack_state["version_id"], "1.0.0");
  EXPECT_EQ(pack_state["status"], "ready");
  EXPECT_EQ(pack_state["modified"], false);
  EXPECT_EQ(reply.value["fetched"], 23);
  const fs::path dir = data_root() / "instances" / "My-Pack";
  // The overrides/ prefix is dropped: overrides/mods/a.jar lands in mods/a.jar of the instance
  // folder.
  EXPECT_EQ(read_file(dir / "mods" / "a.jar"), "mod");
  EXPECT_EQ(read_file(dir / "options.txt"), "o");

  // The finished operation stays as a row named after the instance id, for example install-1,
  // while launcher->operations is empty again.
  const auto operation = launcher->store->with_db([&](store::Connection &db) {
    store::Statement q(db, "SELECT id, state, phase FROM modpack_operations");
    EXPECT_TRUE(q.step());
    return q.column_text(0) + " " + q.column_text(1) + " " + q.column_text(2);
  });
  EXPECT_EQ(operation, "install-" + instance["id"].dump() + " complete complete");
  EXPECT_EQ(launcher->operations.size(), 0u);

  // The matching events are gathered first so that a second install:done would be caught; the
  // count in the event has to equal the one in the reply.
  std::vector<Json> done;
  for (const auto &[event, payload] : shell.events()) {
    if (event == "install:done") {
      done.push_back(payload);
    }
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["failures"], Json::array());
  EXPECT_EQ(done[0]["fetched"], 23);
}

} // namespace
} // namespace tolva::modpacks
