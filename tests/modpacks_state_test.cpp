/*
 * Checks how a modpack's state is worked out from database rows and from the files on disk. The
 * fixture opens a real store under a temporary data root and writes tracked files together with
 * their recorded digests, so a pack starts out matching its records. Tests then change the disk or
 * the rows and read the state back, either by calling the reader directly or by invoking commands
 * through the dispatcher. Both routes share one store, so a change made by a test is seen by the
 * command it invokes next.
 */
#include "app/dispatch.hpp"
#include "modpacks/state.hpp"

#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "modpacks/client_pack.hpp"
#include "modpacks_fixture.hpp"
#include "support/fake_services.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using tolva::test::write_file;

// An instance "My Pack" (folder instances/My-Pack) holding a pack whose
// tracked files are a mod, a config file and an override, as an
// installation leaves them.
class ModpackStateTest : public tolva::test::DataRootTest {
protected:
  // The launcher has to be in `states` before a test invokes a command. `store` is taken from that
  // launcher instead of being opened a second time, so helpers and commands work on the same data.
  // Every helper relies on the instance id 7 inserted here.
  ModpackStateTest() {
    app::manage_launcher(states, app::make_launcher(store::open_store(data_root(), {})));
    store = states.find<app::Launcher>()->store;
    store->with_db([&](store::Connection &db) {
      db.exec("INSERT INTO instances (id, name, version_id, loader, dir, created_at)"
              " VALUES (7, 'My Pack', '1.20.1', 'vanilla', 'My-Pack', 0)");
    });
  }

  fs::path dir() const { return data_root() / "instances" / "My-Pack"; }

  // The row in `instance_modpacks` is what makes the instance count as having a pack; before it
  // exists the status is null. Its generation 1 must match the one `track` writes. `modified`
  // starts at 0, so a later 1 comes from a read.
  void install_pack() {
    track("mods/a.jar", "mod-a", "manifest");
    track("config/c.txt", "config", "manifest");
    track("mods/override.jar", "ov", "overrides");
    store->with_db([&](store::Connection &db) {
      db.exec("INSERT INTO instance_modpacks (instance_id, format, version_id, name, summary,"
              " manifest_json, generation, status, modified, installed_at)"
              " VALUES (7, 'mrpack', '1.0.0', 'Test Pack', NULL, '{}', 1, 'ready', 0, 1700000000)");
    });
  }
  // Writes the file and records the digest and byte size of the same content, so a newly tracked
  // file matches its record. For "mod-a" the recorded size is 5. Needs no pack row of its own, but
  // the generation is fixed at 1.
  void track(const std::string &path, const std::string &content, const char *layer) {
    write_file(dir() / path, content);
    store->with_db([&](store::Connection &db) {
      store::Statement insert(db,
                              "INSERT INTO instance_modpack_files (instance_id, generation,"
                              " path, layer, baseline_sha1, size) VALUES (7, 1, ?1, ?2, ?3, ?4)");
      insert.bind(1, path)
          .bind(2, layer)
          .bind(3, core::sha1_hex(content))
          .bind(4, static_cast<std::int64_t>(content.size()))
          .run();
    });
  }
  // Reads with the default check, which compares digests too. The read also stores its verdict in
  // the pack row, which `stored_modified` can then look up.
  Json status() {
    return store->with_db([&](store::Connection &db) {
      auto state = read_modpack_state(db, 7, dir());
      return json::to_json(state);
    });
  }
  // Returns -1 when there is no pack row, so a missing row can't be mistaken for a stored 0 or 1.
  std::int64_t stored_modified() {
    return store->with_db([&](store::Connection &db) {
      store::Statement q(db, "SELECT modified FROM instance_modpacks WHERE instance_id = 7");
      return q.step() ? q.column_int64(0) : -1;
    });
  }

  shell::Reply invoke(const std::string &name, const Json &args) {
    return tolva::test::invoke(app, name, args);
  }

  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Built from the three members above, so it has to stay declared after them.
  commands::App app{shell, runtime, states};
  std::shared_ptr<store::Store> store;
};

TEST_F(ModpackStateTest, StatusOfAnUntouchedPack) {
  EXPECT_EQ(status(), nullptr);
  install_pack();
  const Json expected = {
      {"instance_id", 7},          {"format", "mrpack"},    {"provider", nullptr},
      {"project_id", nullptr},     {"version_id", "1.0.0"}, {"version_number", nullptr},
      {"name", "Test Pack"},       {"summary", nullptr},    {"generation", 1},
      {"status", "ready"},         {"modified", false},     {"extra_mods", Json::array()},
      {"installed_at", 1700000000}};
  EXPECT_EQ(status().dump(), expected.dump());
}

TEST_F(ModpackStateTest, ChangesToTrackedModsMarkThePackModified) {
  install_pack();
  struct Case {
    const char *what;
    std::function<void()> change;
    bool modified;
  };
  const fs::path mod = dir() / "mods" / "a.jar";
  // The cases run in order on one tree, and each starts from what the last one left. The config
  // file stays deleted from the second case on, without affecting any later verdict.
  const Case cases[] = {
      {"config changed", [&] { write_file(dir() / "config" / "c.txt", "other"); }, false},
      {"config deleted", [&] { fs::remove(dir() / "config" / "c.txt"); }, false},
      {"mod deleted", [&] { fs::remove(mod); }, true},
      {"mod back", [&] { write_file(mod, "mod-a"); }, false},
      {"same length", [&] { write_file(mod, "mod-b"); }, true},
      {"truncated", [&] { write_file(mod, "mod"); }, true},
      {"folder",
       [&] {
         fs::remove(mod);
         fs::create_directory(mod);
       },
       true},
      {"link to the same bytes",
       [&] {
         // Followed, the link would give the recorded size and digest. The expected verdict is
         // still modified, so a tracked mod must be a regular file itself.
         fs::remove(mod);
         write_file(temp() / "same.jar", "mod-a");
         fs::create_symlink(temp() / "same.jar", mod);
       },
       true},
      {"restored",
       [&] {
         // Removes the link itself, not its target, so that the next write creates a regular file
         // at this path.
         fs::remove(mod);
         write_file(mod, "mod-a");
       },
       false},
  };
  for (const auto &c : cases) {
    c.change();
    // The status call must come before the stored value is read, because it is the call that
    // updates the row.
    EXPECT_EQ(status()["modified"], c.modified) << c.what;
    EXPECT_EQ(stored_modified(), c.modified ? 1 : 0) << c.what;
  }
}

// Right after an installation the mods were hashed as they were written, so
// the read looks only at what it can see without reading them.
TEST_F(ModpackStateTest, AJustWrittenPackIsCheckedWithoutHashing) {
  install_pack();
  const fs::path mod = dir() / "mods" / "a.jar";
  auto just_written = [&] {
    return store->with_db([&](store::Connection &db) {
      return read_modpack_state(db, 7, dir(), TrackedCheck::just_written)->modified;
    });
  };
  write_file(mod, "mod-b"); // same size, other bytes: only a digest tells
  EXPECT_FALSE(just_written());
  EXPECT_EQ(status()["modified"], true);
  // Three bytes against the recorded five: the size alone gives this change away, so no hashing is
  // needed.
  write_file(mod, "mod");
  EXPECT_TRUE(just_written());
  fs::remove(mod);
  EXPECT_TRUE(just_written());
}

TEST_F(ModpackStateTest, AnUnsafeTrackedModPathCountsAsAChange) {
  install_pack();
  // The path resolves to instances/escape.jar, outside the instance folder. The file exists there
  // with matching content, so the verdict can only come from the path.
  track("mods/../../escape.jar", "x", "manifest");
  EXPECT_EQ(status()["modified"], true);
}

TEST_F(ModpackStateTest, ExtraModsAreUntrackedJarsDirectlyInMods) {
  install_pack();
  // The extension is matched without regard to case. The upper-case name also comes first in the
  // expected list, ahead of "b-extra.jar".
  write_file(dir() / "mods" / "Extra.JAR", "x");
  write_file(dir() / "mods" / "b-extra.jar", "x");
  write_file(dir() / "mods" / "notes.txt", "x");
  write_file(dir() / "mods" / "sub" / "deep.jar", "x");
  fs::create_directory(dir() / "mods" / "folder.jar");
  fs::create_symlink(temp().path(), dir() / "mods" / "link.jar");
  const Json answer = status();
  EXPECT_EQ(answer["extra_mods"], Json::array({"mods/Extra.JAR", "mods/b-extra.jar"}));
  EXPECT_EQ(answer["modified"], false);

  // A missing mods folder gives an empty list, not an error.
  fs::remove_all(dir() / "mods");
  const Json without = status();
  EXPECT_EQ(without["extra_mods"], Json::array());
  EXPECT_EQ(without["modified"], true); // the tracked mods are gone
}

TEST_F(ModpackStateTest, RequiredReleaseUsesTheFreshVerdict) {
  install_pack();
  // Sets the stored flag to 1 while the files still match, so the flag and the disk disagree.
  store->with_db([&](store::Connection &db) {
    db.exec("UPDATE instance_modpacks SET provider = 'modrinth', project_id = 'proj',"
            " version_id = 'v2', modified = 1 WHERE instance_id = 7");
  });
  // Turns the outcome into text: the exception's message if the check throws, "ready" if it
  // returns.
  auto check = [&](RequiredRelease release) -> std::string {
    try {
      store->with_db([&](store::Connection &db) { client_pack_pending(db, 7, dir(), release); });
    } catch (const std::exception &e) {
      return e.what();
    }
    return "ready";
  };
  // A stale stored verdict does not hold a restored pack back.
  EXPECT_EQ(check({"modrinth", "proj", "v2"}), "ready");
  // Version ids are compared exactly, so a difference in case is another release.
  EXPECT_EQ(check({"modrinth", "proj", "V2"}), "CLIENT_PACK_NOT_READY");
  // The release matches again here, so the refusal comes from the changed mod alone.
  write_file(dir() / "mods" / "a.jar", "changed");
  EXPECT_EQ(check({"modrinth", "proj", "v2"}), "CLIENT_PACK_NOT_READY");
}

TEST_F(ModpackStateTest, StatusCommandOverTheDispatcher) {
  // An instance without a pack is a successful null answer, unlike the unknown instance 8 below,
  // which is an error.
  shell::Reply none = invoke("modpack_status", {{"instanceId", 7}});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, nullptr);

  install_pack();
  write_file(dir() / "mods" / "mine.jar", "x");
  shell::Reply reply = invoke("modpack_status", {{"instanceId", 7}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["extra_mods"], Json::array({"mods/mine.jar"}));
  EXPECT_EQ(reply.value["name"], "Test Pack");

  shell::Reply missing = invoke("modpack_status", {{"instanceId", 8}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "instance not found");
  // A numeric string is refused, not converted.
  shell::Reply bad = invoke("modpack_status", {{"instanceId", "7"}});
  EXPECT_EQ(bad.error, "invalid args `instanceId` for command `modpack_status`: invalid type: "
                       "string \"7\", expected i64");
}

TEST_F(ModpackStateTest, EveryInstanceStatusOverTheDispatcher) {
  // The install check looks for the game's version file: the game list here names none.
  tolva::test::FakeServices services;
  services.get("/piston_meta/mc/game/version_manifest_v2.json",
               tolva::test::Answer::json(
                   R"({"latest":{"release":"1.20.1","snapshot":"1.20.1"},"versions":[]})"));
  configure(tolva::test::loopback_settings(services));
  install_pack();
  write_file(dir() / "mods" / "mine.jar", "x");
  store->with_db([&](store::Connection &db) {
    // Created at 5 against 0 for instance 7, which puts this one first in the reply.
    db.exec("INSERT INTO instances (id, name, version_id, loader, dir, created_at)"
            " VALUES (8, 'Plain', '1.20.1', 'vanilla', 'Plain', 5)");
  });
  shell::Reply reply = invoke("instances_status", Json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  // Newest first, as the list shows them; neither has its game here.
  ASSERT_EQ(reply.value.size(), 2u);
  EXPECT_EQ(reply.value[0], (Json{{"instance_id", 8}, {"installed", false}, {"modpack", nullptr}}));
  EXPECT_EQ(reply.value[1]["instance_id"], 7);
  EXPECT_EQ(reply.value[1]["installed"], false);
  EXPECT_EQ(reply.value[1]["modpack"]["name"], "Test Pack");
  EXPECT_EQ(reply.value[1]["modpack"]["extra_mods"], Json::array({"mods/mine.jar"}));
  // The same verdict the single ask gives.
  EXPECT_EQ(reply.value[1]["modpack"], invoke("modpack_status", {{"instanceId", 7}}).value);
}

TEST_F(ModpackStateTest, InspectCommandOverTheDispatcher) {
  const fs::path pack = temp() / "p.mrpack";
  fixture::make_pack(pack, fixture::pack_manifest());
  shell::Reply reply = invoke("modpack_inspect", {{"source", pack.string()}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["name"], "Test Pack");
  EXPECT_EQ(reply.value["loader"], "fabric");

  const std::string missing = (temp() / "none.mrpack").string();
  // The error text carries the path and the system's reason, while the facts hold fixed
  // identifiers that don't depend on either.
  shell::Reply failed = invoke("modpack_inspect", {{"source", missing}});
  EXPECT_EQ(failed.error, "opening modpack " + missing + ": No such file or directory");
  EXPECT_EQ(failed.facts["kind"], "file_unavailable");
  EXPECT_EQ(failed.facts["id"], "modpack_file_unavailable");
  shell::Reply bad = invoke("modpack_inspect", {{"source", 5}});
  EXPECT_EQ(bad.error, "invalid args `source` for command `modpack_inspect`: invalid type: "
                       "integer `5`, expected a string");
}

} // namespace
} // namespace tolva::modpacks
