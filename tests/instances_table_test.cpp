// The instances table: creating, listing, binding and deleting rows, the
// launch spec of an instance, and removing an instance's folder.
#include "install/instance_records.hpp"
#include "instances/instance.hpp"
#include "instances_fixture.hpp"
#include "store/sqlite.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tolva::instances {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST_F(InstancesTest, CreatingTrimsTheNameAndRefusesTakenNames) {
  // Blanks are trimmed before both the name and the folder are derived, so neither carries them.
  const Instance survival = create("  Survival  ");
  EXPECT_EQ(survival.name, "Survival");
  EXPECT_EQ(survival.dir, "Survival");
  // Unicode white space is trimmed too, not only ASCII blanks.
  const Instance spaced = create("\xe3\x80\x80"
                                 "Creative\xc2\xa0");
  // The name has U+3000 in front and U+00A0 behind. Its literal is split in two because the C of
  // Creative is a hex digit and would be read as part of the \x80 escape.
  EXPECT_EQ(spaced.name, "Creative");

  struct Case {
    const char *name;
    const char *message;
  };
  // The first two differ from Survival only in ASCII case. The last three trim to nothing; the
  // final one starts with U+2003, an em space.
  const Case cases[] = {
      {"survival", "an instance already exists with this folder name; choose another name"},
      {"SURVIVAL", "an instance already exists with this folder name; choose another name"},
      {"   ", "an instance needs a name"},
      {"", "an instance needs a name"},
      {"\xe2\x80\x83\t\n", "an instance needs a name"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(test::error_of([&] { create(c.name); }), c.message) << c.name;
  }
  // Only Survival and Creative are there: a refused name leaves no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 2);
}

// Names in scripts the folder rule does not keep all map to "instance"; each
// still gets a folder of its own, and every way of finding an instance's
// folder (by its row, by the spec the page sends for install and launch, by
// id for a command) lands in that folder.
TEST_F(InstancesTest, NamesInAnyScriptEachGetAFolderOfTheirOwn) {
  struct Case {
    const char *name;
    const char *folder;
  };
  // The order matters: the first name gets the bare folder, and each later one the next free
  // number, starting at 2.
  const Case cases[] = {
      {"\xd8\xaf\xd9\x86\xdb\x8c\xd8\xa7\xdb\x8c \xd9\x85\xd9\x86", "instance"}, // دنیای من
      {"\xd8\xb3\xd8\xb1\xd9\x88\xd8\xb1 \xd8\xa8\xd9\x82\xd8\xa7", "instance-2"}, // سرور بقا
      {"\xd8\xae\xd8\xa7\xd9\x86\xd9\x87\xe2\x80\x8c\xdb\x8c \xd9\x85\xd8\xa7",
       "instance-3"}, // خانه‌ی ما, with its zero-width non-joiner
      {"\xd8\xac\xd8\xb2\xdb\x8c\xd8\xb1\xd9\x87 \xdb\xb2", "instance-4"}, // جزیره ۲
      {"\xd9\x85\xd8\xa7\xd8\xac\xd8\xb1\xd8\xa7\xd8\xac\xd9\x88\xdb\x8c\xdb\x8c",
       "instance-5"},                             // ماجراجویی
      {"\xd0\x94\xd0\xbe\xd0\xbc", "instance-6"}, // Дом
      {"\xe4\xb8\x96\xe7\x95\x8c", "instance-7"}, // 世界
  };
  std::vector<Instance> made;
  for (const auto &c : cases) {
    made.push_back(create(c.name));
    // Only the folder falls back to "instance"; the name itself is stored byte for byte, including
    // the zero-width non-joiner.
    EXPECT_EQ(made.back().name, c.name);
    EXPECT_EQ(made.back().dir, c.folder) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(DISTINCT dir) FROM instances"), 7);
  // Three separate routes to a folder are compared with the stored dir. One that rebuilt it from
  // the name would give "instance" for all seven.
  for (const Instance &instance : made) {
    const fs::path own = instances_dir() / instance.dir;
    EXPECT_EQ(instance_dir(root(), instance), own) << instance.name;
    EXPECT_EQ(install::instance_dir_for_spec(store(), spec_for_instance(instance)), own)
        << instance.name;
    EXPECT_EQ(load_instance_with_dir(store(), instance.id).dir, own) << instance.name;
  }
  // The same name again, in any ASCII letter case, is still refused.
  EXPECT_EQ(test::error_of([&] { create(cases[0].name); }),
            "an instance already exists with this folder name; choose another name");
  // The refused repeat was not given "instance-8": numbering is for different names that share a
  // folder, not for the same name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 7);
}

TEST_F(InstancesTest, ADifferentNameWithATakenFolderGetsTheNextNumber) {
  EXPECT_EQ(create("My Pack").dir, "My-Pack");
  // Same name apart from case, so it is refused rather than numbered.
  EXPECT_EQ(test::error_of([&] { create("my pack"); }),
            "an instance already exists with this folder name; choose another name");
  // The exclamation mark does not reach the folder, so this different name also leads to My-Pack
  // and gets the first free number.
  EXPECT_EQ(create("My Pack!").dir, "My-Pack-2");
  // A folder taken in another letter case counts as taken, and a number
  // another name already made is skipped.
  EXPECT_EQ(create("my-pack-3").dir, "my-pack-3");
  // The base My-Pack is taken, -2 belongs to "My Pack!", and -3 is blocked by my-pack-3 despite
  // its case, which leaves 4.
  EXPECT_EQ(create("My Pack?").dir, "My-Pack-4");
  // Existing folders never move: the first instance keeps its folder.
  EXPECT_EQ(
      db([](store::Connection &conn) { return install::find_instance_folder(conn, "My Pack"); }),
      "My-Pack");
  // A target with no row yet keeps the folder made from its name.
  install::Spec unnamed;
  unnamed.game = "1.20.1";
  unnamed.name = "Not Made";
  // With no row to look up, the folder is derived from the name alone, and asking for it makes no
  // row.
  EXPECT_EQ(install::instance_dir_for_spec(store(), unnamed), instances_dir() / "Not-Made");
}

TEST_F(InstancesTest, ANameTakenWithAnotherFolderIsRefusedByName) {
  // Written in plain SQL so that name and folder disagree. The folder Taken is free, so only the
  // check on the name can refuse the new instance.
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Taken', '1.20', 'vanilla', 'elsewhere', 1)");
  EXPECT_EQ(test::error_of([&] { create("Taken"); }),
            "an instance already exists with this folder name; choose another name");
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 1);
}

TEST_F(InstancesTest, AFreshInstanceHasEveryKeyInOrder) {
  // Calls the row function directly because the fixture's create() always passes vanilla and no
  // loader version.
  const Instance created = db([](store::Connection &conn) {
    return create_instance_row(conn, "My Pack", "1.20.1", install::LoaderKind::fabric,
                               std::string("0.15.0"), 1234);
  });
  // Comparing the dumped text, not parsed values, pins the order of the keys as well. Unset fields
  // appear as null and the empty argument list as []. Doubled braces are fmt's escape for single
  // ones.
  EXPECT_EQ(json::to_json(created).dump(),
            fmt::format(R"({{"id":{},"name":"My Pack","game":"1.20.1","loader":"fabric",)"
                        R"("loader_version":"0.15.0","dir":"My-Pack","created_at":1234,)"
                        R"("last_played":null,"icon_url":null,"custom_icon_data_url":null,)"
                        R"("bound_server_key":null,"bound_revision":null,"memory_mb":null,)"
                        R"("jvm_args":[]}})",
                        created.id));
  EXPECT_EQ(create("Plain").loader_version, std::nullopt);
}

TEST_F(InstancesTest, ListingPutsPlayedFirstThenNewestCreated) {
  // The creation times run against the expected result: TwoHundred is the oldest, at 10, yet comes
  // first because it was played last. Old and New, never played, follow by creation time, 300
  // before 50.
  const Instance old_unplayed = create("Old", 50);
  const Instance played_100 = create("Hundred", 900);
  const Instance new_unplayed = create("New", 300);
  const Instance played_200 = create("TwoHundred", 10);
  db([&](store::Connection &conn) {
    touch_last_played(conn, played_100.id, 100);
    touch_last_played(conn, played_200.id, 200);
  });
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"TwoHundred", "Hundred", "New", "Old"}));
  (void)old_unplayed;
  (void)new_unplayed;
}

TEST_F(InstancesTest, RowMappingToleratesBadArgumentsAndMemory) {
  const Instance instance = create("Row");
  struct Case {
    // Both strings are pasted into the UPDATE as they stand, so text values bring their own SQL
    // quotes and NULL has none.
    const char *jvm_args_json; // SQL literal
    const char *memory_mb;     // SQL literal
    std::vector<std::string> jvm_args;
    std::optional<std::uint32_t> memory;
  };
  // Arguments are all or nothing: one number in the array, or text after it, gives an empty list,
  // while blanks around it do no harm. Memory must fit 32 unsigned bits: 4294967295 is kept,
  // 4294967296 and -1 become unset, and 0 stays 0.
  const Case cases[] = {
      {"NULL", "NULL", {}, std::nullopt},
      {"'not json'", "-1", {}, std::nullopt},
      {"'{\"a\":1}'", "4294967296", {}, std::nullopt},
      {"'[\"a\",1]'", "4294967295", {}, 4294967295u},
      {"'[\"x\"] trailing'", "0", {}, 0u},
      {"' [\"-Xmx2G\", \"-Da=b\"] '", "2048", {"-Xmx2G", "-Da=b"}, 2048u},
  };
  for (const auto &c : cases) {
    // The same row is overwritten in each round, and both columns are set every time, so no case
    // sees values from the one before.
    exec(fmt::format("UPDATE instances SET jvm_args_json = {}, memory_mb = {} WHERE id = {}",
                     c.jvm_args_json, c.memory_mb, instance.id));
    const auto got = db([&](store::Connection &conn) { return get_instance(conn, instance.id); });
    // Bad values in these two columns must not make the row unreadable, in contrast to a bad
    // version or loader in the next test.
    ASSERT_TRUE(got) << c.jvm_args_json;
    EXPECT_EQ(got->jvm_args, c.jvm_args) << c.jvm_args_json;
    EXPECT_EQ(got->memory_mb, c.memory) << c.memory_mb;
  }
}

TEST_F(InstancesTest, AnUnmappableRowIsLeftOutOfTheListingButFailsItsLookup) {
  create("Good");
  // A column of the wrong type, and a loader code no kind has (the codes are
  // compared exactly, as everywhere else).
  for (const char *column : {"version_id = x'00'", "loader = 'Fabric'", "loader = 'bukkit'"}) {
    // x'00' is a blob where text is expected. The other two are proper text that matches no loader
    // code, Fabric only because of its capital.
    const Instance bad = create("Bad");
    exec(fmt::format("UPDATE instances SET {} WHERE id = {}", column, bad.id));
    // One broken row must not take the whole list down with it, so the listing drops it and still
    // returns Good.
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Good"}) << column;
    // A lookup by id asks for this very row, so here the failure is reported instead of an empty
    // result that would read as "no such instance".
    const std::string text =
        test::error_of([&] { db([&](store::Connection &conn) { get_instance(conn, bad.id); }); });
    EXPECT_TRUE(text.starts_with("looking up instance: ")) << text;
    // Without this the next round's create("Bad") would be refused as a taken name.
    exec(fmt::format("DELETE FROM instances WHERE id = {}", bad.id));
  }
}

TEST_F(InstancesTest, BoundInstancesTakeTheFirstFreeName) {
  // Binds a new instance to a server key; only key and name vary, so differences in the results
  // come from those two.
  auto bound = [&](const std::string &key, const std::string &name) {
    BoundInstanceFields fields;
    fields.game = "1.21";
    fields.loader = install::LoaderKind::fabric;
    fields.bound_revision = "r1";
    return db(
        [&](store::Connection &conn) { return create_bound_instance(conn, key, name, fields, 5); });
  };
  // A blank name falls back to "Server" here, where ordinary creation refuses it.
  const Instance first = bound("k1", "   ");
  EXPECT_EQ(first.name, "Server");
  EXPECT_EQ(first.dir, "Server");
  // A taken name is numbered rather than refused. The folder is made from the numbered name: the
  // blank and the opening bracket each become a dash, the closing one leaves nothing.
  const Instance second = bound("k2", "Server");
  EXPECT_EQ(second.name, "Server (2)");
  EXPECT_EQ(second.dir, "Server--2");
  // Trimmed to "Server" first; that and "Server (2)" are taken, so the count goes on to 3.
  EXPECT_EQ(bound("k3", " Server ").name, "Server (3)");

  // A folder taken in another letter case counts as taken.
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Other', '1', 'vanilla', 'lobby', 1)");
  // No instance is named Lobby, only the folder lobby is in use. The name moves on together with
  // the folder, whereas ordinary creation would number the folder alone.
  EXPECT_EQ(bound("k4", "Lobby").name, "Lobby (2)");

  EXPECT_FALSE(test::error_of([&] { bound("k1", "Again"); }).empty());
  // The name Again was free, so it is the key k1, already bound, that kept this row out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE name = 'Again'"), 0);

  const auto found = db([](store::Connection &conn) { return find_bound_instance(conn, "k2"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, second.id);
  // Keys are matched exactly, unlike names and folders, where ASCII case is ignored.
  EXPECT_FALSE(db([](store::Connection &conn) { return find_bound_instance(conn, "K2"); }));
}

TEST_F(InstancesTest, BoundCreationStopsAfterAHundredNames) {
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Hub', '1', 'vanilla', 'Hub', 1)");
  // With the plain Hub this makes 1 + 99 = 100 taken names, each with the folder that its numbered
  // name would get, so "Hub (100)" is the last one tried.
  for (int n = 2; n <= 100; ++n) {
    exec(fmt::format("INSERT INTO instances (name, version_id, loader, dir, created_at) "
                     "VALUES ('Hub ({})', '1', 'vanilla', 'Hub--{}', 1)",
                     n, n));
  }
  BoundInstanceFields fields;
  fields.game = "1.21";
  fields.loader = install::LoaderKind::vanilla;
  fields.bound_revision = "r";
  const std::string text = test::error_of([&] {
    db([&](store::Connection &conn) { create_bound_instance(conn, "key", "Hub", fields, 1); });
  });
  // Compared with the text that stands for no failure, so the test holds whatever the wording of
  // the error is.
  EXPECT_NE(text, "(no failure)");
  // Still the hundred rows from above: giving up must not leave a "Hub (101)" behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 100);
}

TEST_F(InstancesTest, BoundArgumentsAreStoredCompactAndUpdatesKeepTheName) {
  BoundInstanceFields fields;
  fields.game = "1.20";
  fields.loader = install::LoaderKind::forge;
  fields.loader_version = "47.1";
  fields.icon_url = "https://icons.example/a.png";
  fields.memory_mb = 4096;
  // The second argument contains a blank and must come back as one argument, which a list joined
  // by blanks could not do.
  fields.jvm_args = {"-Xss2M", "-Dname=a b"};
  fields.bound_revision = "r1";
  const Instance created = db([&](store::Connection &conn) {
    return create_bound_instance(conn, "srv", "Lobby", fields, 7);
  });
  EXPECT_EQ(created.jvm_args, fields.jvm_args);
  EXPECT_EQ(created.memory_mb, 4096u);
  EXPECT_EQ(created.bound_server_key, "srv");
  // Looks at the stored text itself: a JSON array with no blank after the comma. The comparison is
  // exact, so any other spacing would count 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE jvm_args_json = "
                  "'[\"-Xss2M\",\"-Dname=a b\"]'"),
            1);

  // Every field gets a new value, and the optional ones are emptied, to show that an update
  // overwrites with "unset" and does not keep the old value.
  fields.game = "1.21";
  fields.loader = install::LoaderKind::neoforge;
  fields.loader_version = std::nullopt;
  fields.icon_url = std::nullopt;
  fields.memory_mb = std::nullopt;
  fields.jvm_args = {};
  fields.bound_revision = "r2";
  const Instance updated =
      db([&](store::Connection &conn) { return update_bound_instance(conn, created.id, fields); });
  // Name and folder stay as they were at creation. Files already on disk are found through dir, so
  // changing it would cut the instance off from them.
  EXPECT_EQ(updated.name, "Lobby");
  EXPECT_EQ(updated.dir, "Lobby");
  EXPECT_EQ(updated.game, "1.21");
  EXPECT_EQ(install::to_string(updated.loader), "neoforge");
  EXPECT_EQ(updated.bound_revision, "r2");
  EXPECT_EQ(updated.memory_mb, std::nullopt);
  // An empty argument list is stored as NULL, not as the text [].
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE jvm_args_json IS NULL"), 1);
  // An update that matches no row is no error in SQL, so the missing id has to be noticed
  // separately and turned into this failure.
  EXPECT_EQ(test::error_of([&] {
              db([&](store::Connection &conn) { update_bound_instance(conn, 999, fields); });
            }),
            "bound instance vanished after update");
}

TEST_F(InstancesTest, StatementsOnAMissingIdChangeNothing) {
  const Instance kept = create("Kept");
  // These three return normally on an id with no row; an exception from any of them would end the
  // test here.
  db([](store::Connection &conn) {
    touch_last_played(conn, 999, 5);
    set_instance_icon_url(conn, 999, std::string("x"));
    delete_instance_row(conn, 999);
  });
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Kept"});
  // Setting the custom icon hands back the instance, so unlike the three calls above it cannot
  // pass over a missing row.
  EXPECT_EQ(test::error_of([&] {
              db([](store::Connection &conn) {
                set_instance_custom_icon(conn, 999, std::string("data:x"));
              });
            }),
            "instance not found");
  // Both icons are set first, so that the clearing below shows which of the two it touches.
  db([&](store::Connection &conn) {
    set_instance_icon_url(conn, kept.id, std::string("https://icons.example/i.png"));
    set_instance_custom_icon(conn, kept.id, std::string("data:image/png;base64,AA=="));
  });
  const Instance cleared = db([&](store::Connection &conn) {
    return set_instance_custom_icon(conn, kept.id, std::nullopt);
  });
  EXPECT_EQ(cleared.custom_icon_data_url, std::nullopt);
  // Only the custom icon is gone; the URL is there to fall back on.
  EXPECT_EQ(cleared.icon_url, "https://icons.example/i.png");
}

TEST_F(InstancesTest, DeletingARowCascadesToEveryTableThatRefersToIt) {
  const Instance gone = create("Gone");
  const Instance other = create("Other");
  // These are fmt templates: {} takes the instance's id and {{}} becomes the literal {} of an
  // empty manifest. The operation row uses the id twice, the first time to make its own key differ
  // between the two instances.
  const char *children[] = {
      "INSERT INTO instance_content VALUES ({}, 'mod', 'a.jar', 'p', 'v', NULL, 1)",
      "INSERT INTO instance_content_requirements VALUES ({}, 'root', 'p', 1)",
      "INSERT INTO instance_modpacks (instance_id, format, version_id, name, manifest_json, "
      "installed_at) VALUES ({}, 'mrpack', 'v', 'n', '{{}}', 1)",
      "INSERT INTO instance_modpack_files (instance_id, generation, path, layer, baseline_sha1) "
      "VALUES ({}, 1, 'mods/a.jar', 'pack', 'abc')",
      "INSERT INTO modpack_operations (id, instance_id, operation, state, phase, created_at, "
      "updated_at) VALUES ('op{}', {}, 'install', 'done', 'x', 1, 1)",
      "INSERT INTO instance_server_content VALUES ({}, 's', 'p', 'v', 'f', 'h', 'r')",
      "INSERT INTO instance_profile_files VALUES ({}, 'config/a', 'h', 'always', 'file')",
  };
  // Both instances get the same rows, so Other serves as the control for what the deletion must
  // leave alone.
  for (const Instance *instance : {&gone, &other}) {
    for (const char *sql : children) {
      // fmt::runtime is needed because the template is not a compile-time constant. The id is
      // passed twice for the operation row; the other templates ignore the spare argument.
      exec(fmt::format(fmt::runtime(sql), instance->id, instance->id));
    }
  }
  // One call on the parent row has to empty seven tables. SQLite acts on foreign keys only where
  // the connection has them switched on, so a cascade would silently do nothing without that
  // setting.
  db([&](store::Connection &conn) { delete_instance_row(conn, gone.id); });
  // This list has to match the tables filled above; a new table that refers to an instance needs
  // an entry in both.
  for (const char *table : {"instance_content", "instance_content_requirements",
                            "instance_modpacks", "instance_modpack_files", "modpack_operations",
                            "instance_server_content", "instance_profile_files"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance_id = {}", table, gone.id)),
              0)
        << table;
    // The other instance keeps exactly its one row in each table, so the deletion went by id and
    // did not clear the tables.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance_id = {}", table, other.id)),
              1)
        << table;
  }
}

// The function works on the struct alone, so this test needs neither a database nor the fixture.
TEST(SpecForInstance, OnlyThePlainGameMeansNoLoader) {
  Instance instance;
  instance.name = "A";
  instance.game = "1.20";
  instance.loader = install::LoaderKind::vanilla;
  // In a spec, vanilla is expressed by having no loader at all; other kinds are given by their
  // text code, such as "neoforge".
  EXPECT_EQ(spec_for_instance(instance).loader, std::nullopt);
  EXPECT_EQ(spec_for_instance(instance).name, "A");
  instance.loader = install::LoaderKind::neoforge;
  instance.loader_version = "1";
  EXPECT_EQ(spec_for_instance(instance).loader, "neoforge");
  EXPECT_EQ(spec_for_instance(instance).loader_version, "1");
}

// ---- removing folders -------------------------------------------------------

class RemoveInstanceDir : public test::BaseTest {
protected:
  // The two paths below are initialised before this body runs, so it can already create them.
  RemoveInstanceDir() {
    fs::create_directories(instances);
    fs::create_directories(outside);
    // A witness outside the instances folder: later tests read it to prove that nothing beyond the
    // folder was deleted.
    write_file(outside / "keep.txt", "keep");
  }
  fs::path instances = temp().path() / "instances";
  fs::path outside = temp().path() / "outside";
};

TEST_F(RemoveInstanceDir, RefusesAnythingButAFolderDirectlyInside) {
  fs::create_directories(instances / "a" / "b");
  struct Case {
    fs::path dir;
  };
  // In turn: a sibling, a folder two levels down, the parent reached through "..", the instances
  // folder itself, and a sibling whose name merely begins with "instances", which a plain text
  // prefix check would let through.
  const Case cases[] = {
      {outside},   {instances / "a" / "b"},         {instances / ".."},
      {instances}, {temp().path() / "instances-x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(test::error_of([&] { remove_instance_dir(instances, c.dir); }),
              "refusing to delete a path outside the instances directory")
        << c.dir;
  }
  // The refusal has to come before any deletion, so even the nested folder is untouched.
  EXPECT_TRUE(fs::exists(instances / "a" / "b"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(RemoveInstanceDir, SeparatorsDoNotMatterAndMissingIsFine) {
  fs::create_directories(instances / "Pack" / "mods");
  write_file(instances / "Pack" / "mods" / "a.jar", "x");
  // The trailing and doubled slashes make the two texts differ, yet they name a folder directly
  // inside, so paths must be compared by their parts.
  remove_instance_dir(instances.string() + "/", instances.string() + "//Pack/");
  EXPECT_FALSE(fs::exists(instances / "Pack"));
  // A folder that was never made counts as removed: this must return without throwing.
  remove_instance_dir(instances, instances / "Never");
}

TEST_F(RemoveInstanceDir, ALinkIsRemovedButNotWhatItPointsTo) {
  fs::create_directory_symlink(outside, instances / "Linked");
  remove_instance_dir(instances, instances / "Linked");
  // Asks about the link itself; exists() on the path would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances / "Linked")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  // A link inside a real folder is not followed either.
  fs::create_directories(instances / "Real");
  // Here the link is met during the recursive delete, not as the path that was passed in. It has
  // to go as an entry of Real, with its target left alone.
  fs::create_directory_symlink(outside, instances / "Real" / "escape");
  remove_instance_dir(instances, instances / "Real");
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances / "Real")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

} // namespace
} // namespace tolva::instances
