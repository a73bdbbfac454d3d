// The records an install keeps in an instance folder and the modpack guard.
#include "app/launcher.hpp"
#include "core/error.hpp"
#include "install/instance_records.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::install {
namespace {

namespace fs = std::filesystem;

// These cases put rows into the database or files into an instance folder by hand and then call
// the record functions on one open store. The guard is driven by the rows that add_operation
// inserts, the other functions by the files they find. What a case writes lies below the data root
// of its test.
class InstanceRecordsTest : public test::DataRootTest {
protected:
  // The base class is built before the members, so data_root() can already be used to open the
  // store here.
  InstanceRecordsTest() : store(store::open_store(data_root(), {})) {}

  // The operation row is given no folder, only an instance_id, so the guard can get from a folder
  // name to a state only by way of the instance row. Both rows use the same id: 1 gives "pack 1"
  // and "op-1".
  void add_operation(const std::string &dir, const std::string &state, int id) {
    store->with_db([&](store::Connection &db) {
      store::Statement instance(db, "INSERT INTO instances (id, name, version_id, dir, created_at)"
                                    " VALUES (?1, ?2, '1.20.1', ?3, 0)");
      instance.bind(1, id).bind(2, "pack " + std::to_string(id)).bind(3, dir).run();
      store::Statement op(db, "INSERT INTO modpack_operations (id, instance_id, operation, state,"
                              " phase, created_at, updated_at)"
                              " VALUES (?1, ?2, 'install', ?3, 'files', 0, 0)");
      op.bind(1, "op-" + std::to_string(id)).bind(2, id).bind(3, state).run();
    });
  }

  std::shared_ptr<store::Store> store;
};

// A modpack operation blocks a spec when both lead to the same folder and its state is not
// "complete"; "failed" blocks as well as "installing".
TEST_F(InstanceRecordsTest, RefusesOnlyAnUnfinishedModpackOfTheSameFolder) {
  add_operation("My-Pack", "installing", 1);
  add_operation("Done", "complete", 2);
  add_operation("failed-pack", "failed", 3);
  struct Case {
    Spec spec;
    bool refused;
  };
  // The folder is derived from the spec before it is compared. "My Pack" becomes My-Pack and meets
  // the installing row, while "my pack" differs in letter case and passes. Without a name, game
  // "failed" and loader "pack" give failed-pack. The last row has no operation at all.
  const Case cases[] = {
      {{"My Pack", "1.20.1", std::nullopt, std::nullopt}, true},
      {{"my pack", "1.20.1", std::nullopt, std::nullopt}, false},
      {{"Done", "1.20.1", std::nullopt, std::nullopt}, false},
      {{std::nullopt, "failed", "pack", std::nullopt}, true},
      {{std::nullopt, "1.20.1", std::nullopt, std::nullopt}, false},
  };
  for (const auto &c : cases) {
    // This text stays when the guard does not throw, so one comparison below covers both outcomes
    // and the exact message.
    std::string got = "no failure";
    try {
      ensure_no_unfinished_modpack(*store, c.spec);
    } catch (const std::exception &e) {
      got = error_text(e);
    }
    EXPECT_EQ(got, c.refused ? "Modpack installation is incomplete. Wait for installation to "
                               "finish, or remove the interrupted instance and install the pack "
                               "again."
                             : "no failure")
        << c.spec.name.value_or(c.spec.game);
  }
}

TEST_F(InstanceRecordsTest, ReadsAForgeSetupOnlyWhenItIsWhole) {
  Spec spec{std::nullopt, "1.20.1", "forge", "47.2.0"};
  // An unnamed spec with a loader uses the folder game-loader. The loader version 47.2.0 is not
  // part of it, so builds of one loader share the folder.
  EXPECT_EQ(forge_setup_path(*store, spec),
            data_root() / "instances/1.20.1-forge/forge-setup.json");
  EXPECT_EQ(optifine_version_path(*store, spec),
            data_root() / "instances/1.20.1-forge/optifine-version.json");
  // The closing brace is left off so that then() can end the document in different ways.
  const std::string whole = R"({
  "libraries": "/i/libraries",
  "extra_classpath": ["/i/a.jar"],
  "include_client_jar": true,
  "installer_url": "https://maven.example/forge.jar",
  "build": "47.2.0")";
  auto then = [&](std::string_view rest) {
    std::string text = whole;
    text.append(rest);
    return text;
  };
  struct Case {
    std::string text; // empty: no file
    bool reads;
  };
  // Unknown keys are tolerated, but a repeated key, a second document after the first, or a
  // missing "build" makes the record unreadable. An array is accepted too, with its values taken
  // in field order.
  const Case cases[] = {
      {"", false},
      {then("}"), true},
      {then(",\"extra\":1}"), true},
      {then(",\"build\":\"x\"}"), false},
      {then("} {}"), false},
      {R"({"libraries":"/i","extra_classpath":[],"include_client_jar":false,"installer_url":"u"})",
       false},
      {R"(["/i/libraries",["/i/a.jar"],true,"https://maven.example/forge.jar","47.2.0"])", true},
      {"not json", false},
  };
  for (const auto &c : cases) {
    // Clears the file of the previous row, so that the row with empty text really tests a missing
    // file. Removing a path that does not exist is no error.
    fs::remove(forge_setup_path(*store, spec));
    if (!c.text.empty()) {
      test::write_file(forge_setup_path(*store, spec), c.text);
    }
    // Bad content has to come back as an empty optional; an exception here would end the loop and
    // leave the later rows untested.
    auto got = read_forge_setup(*store, spec);
    EXPECT_EQ(got.has_value(), c.reads) << c.text;
    if (got) {
      EXPECT_EQ(
          *got,
          (ForgeSetup{
              "/i/libraries", {"/i/a.jar"}, true, "https://maven.example/forge.jar", "47.2.0"}));
    }
  }
}

TEST_F(InstanceRecordsTest, TheInstallRecordNamesTheExactTarget) {
  Spec spec{std::nullopt, "1.20.1", "fabric", "0.15.0"};
  EXPECT_FALSE(read_install_record(*store, spec));
  remove_install_record(*store, spec); // nothing there: fine
  fs::create_directories(instance_dir_for_spec(*store, spec));
  write_install_record(*store, spec, "fabric-loader-0.15.0-1.20.1");
  // The dereferences below need a value, hence the fatal check.
  auto record = read_install_record(*store, spec);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (InstallRecord{"1.20.1", "fabric", "0.15.0", "fabric-loader-0.15.0-1.20.1"}));
  EXPECT_TRUE(install_record_matches(*record, spec, "fabric-loader-0.15.0-1.20.1"));
  // A spec without a loader version accepts whichever version was recorded, as long as game,
  // loader and version id agree.
  EXPECT_TRUE(install_record_matches(*record, {std::nullopt, "1.20.1", "fabric", std::nullopt},
                                     "fabric-loader-0.15.0-1.20.1"));
  // This call differs from the matching one only in the version id and the next only in the
  // loader, so each shows that its field alone decides.
  EXPECT_FALSE(install_record_matches(*record, spec, "fabric-loader-0.16.0-1.20.1"));
  EXPECT_FALSE(install_record_matches(*record, {std::nullopt, "1.20.1", "quilt", "0.15.0"},
                                      "fabric-loader-0.15.0-1.20.1"));
  remove_install_record(*store, spec);
  EXPECT_FALSE(read_install_record(*store, spec));
}

} // namespace
} // namespace tolva::install
