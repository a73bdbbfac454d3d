/*
 * Runs the instance layer against a real store: naming, rows, folder removal, icons, path checks,
 * the file commands, and at the end the same commands called by name through the command table.
 * The fixtures build a fresh data root first, then open a store on it, so each test starts without
 * instances. Tests mostly call a function, then check the row, the disk and the failure text
 * separately, because a refused call must also leave nothing behind. Failures are compared as
 * whole strings where the wording is part of the reply. The table tests add a fake shell and fake
 * services, where replies and analytics events arrive asynchronously and are waited for with a
 * limit.
 */
#include "analytics/usage.hpp"
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "install/folder_name.hpp"
#include "install/instance_records.hpp"
#include "instances/commands.hpp"
#include "instances/files.hpp"
#include "instances/instance.hpp"
#include "instances/manage.hpp"
#include "store/sqlite.hpp"

#include "support/fake_shell.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::instances {
using install::instance_folder_name;
using install::numbered_folder_name;
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Turns the outcome of a call into one string, so that a call that wrongly succeeds shows up as a
// mismatch with the expected message. Anything not derived from std::exception passes through and
// fails the test by itself.
std::string failure_text(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "(no failure)";
}

// A data root with a migrated database, analytics switched off so that no
// test of this file reaches for the analytics service.
class InstancesTest : public test::DataRootTest {
protected:
  // The folder has to exist before the settings file can be written, and the settings are in place
  // before the launcher is built on this root.
  InstancesTest() {
    fs::create_directories(root());
    write_file(root() / "settings.json", R"({"analytics": false})");
    launcher = app::make_launcher(store::open_store(root(), {}));
  }

  fs::path root() const { return data_root(); }
  fs::path instances_dir() const { return root() / "instances"; }
  store::Store &store() const { return *launcher->store; }

  // Hands the body to with_db and returns what the body returns. The plain auto return type drops
  // references, so a result is a value of its own and can be used after the call.
  template <typename Body> auto db(Body &&body) const {
    return store().with_db(std::forward<Body>(body));
  }
  // Raw SQL goes around create_instance_row and its name checks, which lets a test plant rows that
  // the normal path would refuse or could not produce.
  void exec(const std::string &sql) const {
    db([&](store::Connection &conn) { conn.exec(sql.c_str()); });
  }
  // Failures from create_instance_row pass straight through, so refusals are tested by wrapping
  // this in failure_text. The default time makes instances tie on creation time; tests about order
  // pass their own.
  Instance create(const std::string &name, std::int64_t created_at = 1000) const {
    return db([&](store::Connection &conn) {
      return create_instance_row(conn, name, "1.20.1", "vanilla", std::nullopt, created_at);
    });
  }
  // Keeps the order the listing query gives and does not sort, so that comparing with a vector
  // checks the order as well as the content.
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const Instance &instance :
         db([](store::Connection &conn) { return list_instance_rows(conn); })) {
      names.push_back(instance.name);
    }
    return names;
  }
  // Reads the first column of the first row without looking at the result of step, so the query
  // must be one that yields a row whatever the data, as SELECT COUNT does.
  std::int64_t count(const std::string &sql) const {
    return db([&](store::Connection &conn) {
      store::Statement statement(conn, sql);
      statement.step();
      return statement.column_int64(0);
    });
  }

  // Owns the store that store() returns by reference. It is assigned in the constructor, and every
  // helper above depends on it.
  std::shared_ptr<app::Launcher> launcher;
};

// A character the folder rule does not keep becomes one dash, neighbouring dashes are not merged,
// and dots and dashes at the ends are cut off. In the first case the accented letter and the space
// give two dashes, hence "Caf--1.20". The last name turns into dashes only, is cut to nothing and
// falls back to "instance".
TEST(InstanceFolderNameScalars, OneDashPerCharacterWhateverItsLength) {
  struct Case {
    const char *name;
    const char *expected;
  };
  // Some literals are split before the "b" because a hex escape takes in every hex digit that
  // follows; written together, "\x80b" would be read as a single escape.
  const Case cases[] = {
      {"Caf\xc3\xa9 1.20", "Caf--1.20"},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a-b"}, // four bytes, one character
      {"a\xe2\x82\xac\xe2\x82\xac"
       "b",
       "a--b"}, // two three-byte characters
      {"a\xff\xfe"
       "b",
       "a--b"}, // each invalid byte counts as one
      {"-.x.-", "x"},
      {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "instance"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(instance_folder_name(c.name), c.expected) << c.name;
  }
}

// Number 1 stands for the plain name, so the first holder of a folder name carries no suffix and
// the second one gets "-2".
TEST(InstanceFolderNameScalars, NumberedFormsAddTheNumberFromTwoOn) {
  EXPECT_EQ(numbered_folder_name("instance", 1), "instance");
  EXPECT_EQ(numbered_folder_name("instance", 2), "instance-2");
  EXPECT_EQ(numbered_folder_name("My-Pack", 13), "My-Pack-13");
}

TEST_F(InstancesTest, CreatingTrimsTheNameAndRefusesTakenNames) {
  const Instance survival = create("  Survival  ");
  EXPECT_EQ(survival.name, "Survival");
  EXPECT_EQ(survival.dir, "Survival");
  // Unicode white space is trimmed too, not only ASCII blanks.
  const Instance spaced = create("\xe3\x80\x80"
                                 "Creative\xc2\xa0");
  // An ideographic space before the name and a no-break space after it are both gone; each takes
  // several bytes in UTF-8, so trimming has to work on characters.
  EXPECT_EQ(spaced.name, "Creative");

  struct Case {
    const char *name;
    const char *message;
  };
  // The first two differ from the existing "Survival" only in ASCII case and count as the same
  // name. The other three are empty after trimming, the last one starting with an em space, and
  // get the message for a missing name.
  const Case cases[] = {
      {"survival", "an instance already exists with this folder name; choose another name"},
      {"SURVIVAL", "an instance already exists with this folder name; choose another name"},
      {"   ", "an instance needs a name"},
      {"", "an instance needs a name"},
      {"\xe2\x80\x83\t\n", "an instance needs a name"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_text([&] { create(c.name); }), c.message) << c.name;
  }
  // Only the two accepted instances are stored; none of the five refusals left a row.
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
  // The order of the cases matters: each name reduces to "instance", so the expected number is
  // simply the position in this list.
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
    EXPECT_EQ(made.back().name, c.name);
    EXPECT_EQ(made.back().dir, c.folder) << c.name;
  }
  // Seven different values of dir for seven rows show that no two instances share a folder, even
  // though their names reduce to the same text.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT dir) FROM instances"), 7);
  for (const Instance &instance : made) {
    const fs::path own = instances_dir() / instance.dir;
    EXPECT_EQ(instance_dir(root(), instance), own) << instance.name;
    EXPECT_EQ(install::instance_dir_for_spec(store(), spec_for_instance(instance)), own)
        << instance.name;
    EXPECT_EQ(load_instance_with_dir(store(), instance.id).dir, own) << instance.name;
  }
  // The same name again, in any ASCII letter case, is still refused.
  EXPECT_EQ(failure_text([&] { create(cases[0].name); }),
            "an instance already exists with this folder name; choose another name");
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 7);
}

TEST_F(InstancesTest, ADifferentNameWithATakenFolderGetsTheNextNumber) {
  EXPECT_EQ(create("My Pack").dir, "My-Pack");
  EXPECT_EQ(failure_text([&] { create("my pack"); }),
            "an instance already exists with this folder name; choose another name");
  // The exclamation mark becomes a dash at the end and is cut off, giving "My-Pack" again. The
  // names themselves differ, so this is not refused as a duplicate but moves on to the next
  // number.
  EXPECT_EQ(create("My Pack!").dir, "My-Pack-2");
  // A folder taken in another letter case counts as taken, and a number
  // another name already made is skipped.
  EXPECT_EQ(create("my-pack-3").dir, "my-pack-3");
  // Numbers are tried upwards: "My-Pack" and "My-Pack-2" are taken, "My-Pack-3" clashes with
  // "my-pack-3" when case is ignored, and so 4 is the first free one.
  EXPECT_EQ(create("My Pack?").dir, "My-Pack-4");
  // Existing folders never move: the first instance keeps its folder.
  EXPECT_EQ(
      db([](store::Connection &conn) { return install::find_instance_folder(conn, "My Pack"); }),
      "My-Pack");
  // A target with no row yet keeps the folder made from its name.
  install::Spec unnamed;
  unnamed.game = "1.20.1";
  unnamed.name = "Not Made";
  EXPECT_EQ(install::instance_dir_for_spec(store(), unnamed), instances_dir() / "Not-Made");
}

TEST_F(InstancesTest, ANameTakenWithAnotherFolderIsRefusedByName) {
  // The planted row uses the name "Taken" but another folder, so the folder "Taken" is still free.
  // The refusal below can therefore only come from the comparison of names.
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Taken', '1.20', 'vanilla', 'elsewhere', 1)");
  EXPECT_EQ(failure_text([&] { create("Taken"); }),
            "an instance already exists with this folder name; choose another name");
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 1);
}

TEST_F(InstancesTest, AFreshInstanceHasEveryKeyInOrder) {
  const Instance created = db([](store::Connection &conn) {
    return create_instance_row(conn, "My Pack", "1.20.1", "fabric", std::string("0.15.0"), 1234);
  });
  // Compared as text because the order of the keys is part of what is checked. Unset values appear
  // as null instead of being left out, while an unset argument list is an empty array. Doubled
  // braces are how fmt writes a literal brace.
  EXPECT_EQ(instance_to_json(created).dump(),
            fmt::format(R"({{"id":{},"name":"My Pack","game":"1.20.1","loader":"fabric",)"
                        R"("loader_version":"0.15.0","dir":"My-Pack","created_at":1234,)"
                        R"("last_played":null,"icon_url":null,"custom_icon_data_url":null,)"
                        R"("bound_server_key":null,"bound_revision":null,"memory_mb":null,)"
                        R"("jvm_args":[]}})",
                        created.id));
  EXPECT_EQ(create("Plain").loader_version, std::nullopt);
}

// Played instances come first by latest play (200, then 100), the others after them by latest
// creation (300, then 50). The creation times are chosen against that: "TwoHundred" is the oldest
// row and still leads, so creation time cannot decide among played ones.
TEST_F(InstancesTest, ListingPutsPlayedFirstThenNewestCreated) {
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

// Odd stored values must not make an instance unreadable: they are mapped to "not set" and the row
// still loads.
TEST_F(InstancesTest, RowMappingToleratesBadArgumentsAndMemory) {
  const Instance instance = create("Row");
  struct Case {
    const char *jvm_args_json; // SQL literal
    const char *memory_mb;     // SQL literal
    std::vector<std::string> jvm_args;
    std::optional<std::uint32_t> memory;
  };
  // Arguments are taken whole or not at all, so a single number in the array also drops the valid
  // "a", and text after the array voids it, while blanks around it do no harm. Memory must fit 32
  // unsigned bits: 4294967295 is kept, 4294967296 and -1 become unset, and 0 stays a real zero.
  const Case cases[] = {
      {"NULL", "NULL", {}, std::nullopt},
      {"'not json'", "-1", {}, std::nullopt},
      {"'{\"a\":1}'", "4294967296", {}, std::nullopt},
      {"'[\"a\",1]'", "4294967295", {}, 4294967295u},
      {"'[\"x\"] trailing'", "0", {}, 0u},
      {"' [\"-Xmx2G\", \"-Da=b\"] '", "2048", {"-Xmx2G", "-Da=b"}, 2048u},
  };
  for (const auto &c : cases) {
    exec(fmt::format("UPDATE instances SET jvm_args_json = {}, memory_mb = {} WHERE id = {}",
                     c.jvm_args_json, c.memory_mb, instance.id));
    const auto got = db([&](store::Connection &conn) { return get_instance(conn, instance.id); });
    // An assertion that ends the test, because the next lines dereference the result.
    ASSERT_TRUE(got) << c.jvm_args_json;
    EXPECT_EQ(got->jvm_args, c.jvm_args) << c.jvm_args_json;
    EXPECT_EQ(got->memory_mb, c.memory) << c.memory_mb;
  }
}

TEST_F(InstancesTest, AnUnmappableRowIsLeftOutOfTheListingButFailsItsLookup) {
  create("Good");
  const Instance bad = create("Bad");
  // A blob keeps its type even in a text column, so this plants a version that cannot be mapped to
  // text while the row itself stays in the table.
  exec(fmt::format("UPDATE instances SET version_id = x'00' WHERE id = {}", bad.id));
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Good"});
  const std::string text =
      failure_text([&] { db([&](store::Connection &conn) { get_instance(conn, bad.id); }); });
  // Only the leading context is fixed here; the detail that follows it is left open and printed if
  // the check fails.
  EXPECT_TRUE(text.starts_with("looking up instance: ")) << text;
}

TEST_F(InstancesTest, BoundInstancesTakeTheFirstFreeName) {
  // Every call needs a server key of its own, since a key can belong to one instance only; name
  // clashes, by contrast, are resolved by numbering.
  auto bound = [&](const std::string &key, const std::string &name) {
    BoundInstanceFields fields;
    fields.game = "1.21";
    fields.loader = "fabric";
    fields.bound_revision = "r1";
    return db(
        [&](store::Connection &conn) { return create_bound_instance(conn, key, name, fields, 5); });
  };
  // A blank name falls back to "Server" here, whereas create_instance_row refuses one.
  const Instance first = bound("k1", "   ");
  EXPECT_EQ(first.name, "Server");
  EXPECT_EQ(first.dir, "Server");
  const Instance second = bound("k2", "Server");
  EXPECT_EQ(second.name, "Server (2)");
  // The folder follows from the numbered name: the space and the opening bracket of "Server (2)"
  // become two dashes, and the closing bracket becomes a dash at the end that is cut off.
  EXPECT_EQ(second.dir, "Server--2");
  EXPECT_EQ(bound("k3", " Server ").name, "Server (3)");

  // A folder taken in another letter case counts as taken.
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Other', '1', 'vanilla', 'lobby', 1)");
  // No instance is named "Lobby", but the folder "lobby" is in use, and that alone makes the
  // candidate count as taken. Unlike a plain instance, a bound one changes its name along with its
  // folder.
  EXPECT_EQ(bound("k4", "Lobby").name, "Lobby (2)");

  EXPECT_FALSE(failure_text([&] { bound("k1", "Again"); }).empty());
  // The key "k1" already belongs to the first instance, so the second creation for it must not
  // have added a row under the new name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE name = 'Again'"), 0);

  const auto found = db([](store::Connection &conn) { return find_bound_instance(conn, "k2"); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, second.id);
  // Server keys are matched exactly, so a key in another letter case finds nothing.
  EXPECT_FALSE(db([](store::Connection &conn) { return find_bound_instance(conn, "K2"); }));
}

TEST_F(InstancesTest, BoundCreationStopsAfterAHundredNames) {
  exec("INSERT INTO instances (name, version_id, loader, dir, created_at) "
       "VALUES ('Hub', '1', 'vanilla', 'Hub', 1)");
  // Fills the numbered names from 2 to 100, with the folders those names would produce. Together
  // with the plain "Hub" above this makes 100 rows, which uses up every candidate name that is
  // tried.
  for (int n = 2; n <= 100; ++n) {
    exec(fmt::format("INSERT INTO instances (name, version_id, loader, dir, created_at) "
                     "VALUES ('Hub ({})', '1', 'vanilla', 'Hub--{}', 1)",
                     n, n));
  }
  BoundInstanceFields fields;
  fields.game = "1.21";
  fields.loader = "vanilla";
  fields.bound_revision = "r";
  const std::string text = failure_text([&] {
    db([&](store::Connection &conn) { create_bound_instance(conn, "key", "Hub", fields, 1); });
  });
  EXPECT_NE(text, "(no failure)");
  // Still the 100 planted rows, so giving up did not insert a number beyond the last candidate.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 100);
}

TEST_F(InstancesTest, BoundArgumentsAreStoredCompactAndUpdatesKeepTheName) {
  BoundInstanceFields fields;
  fields.game = "1.20";
  fields.loader = "forge";
  fields.loader_version = "47.1";
  fields.icon_url = "https://icons.example/a.png";
  fields.memory_mb = 4096;
  fields.jvm_args = {"-Xss2M", "-Dname=a b"};
  fields.bound_revision = "r1";
  const Instance created = db([&](store::Connection &conn) {
    return create_bound_instance(conn, "srv", "Lobby", fields, 7);
  });
  EXPECT_EQ(created.jvm_args, fields.jvm_args);
  EXPECT_EQ(created.memory_mb, 4096u);
  EXPECT_EQ(created.bound_server_key, "srv");
  // Compares the stored text itself, which shows that the array is written without blanks after
  // the comma and that the space inside an argument survives.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE jvm_args_json = "
                  "'[\"-Xss2M\",\"-Dname=a b\"]'"),
            1);

  // Changes every field and clears the optional ones, to show that an update replaces the stored
  // values and does not merge them with the old ones. The fields carry no name, so name and folder
  // have to stay as they were.
  fields.game = "1.21";
  fields.loader = "neoforge";
  fields.loader_version = std::nullopt;
  fields.icon_url = std::nullopt;
  fields.memory_mb = std::nullopt;
  fields.jvm_args = {};
  fields.bound_revision = "r2";
  const Instance updated =
      db([&](store::Connection &conn) { return update_bound_instance(conn, created.id, fields); });
  EXPECT_EQ(updated.name, "Lobby");
  EXPECT_EQ(updated.dir, "Lobby");
  EXPECT_EQ(updated.game, "1.21");
  EXPECT_EQ(updated.loader, "neoforge");
  EXPECT_EQ(updated.bound_revision, "r2");
  EXPECT_EQ(updated.memory_mb, std::nullopt);
  // An empty argument list is stored as NULL, not as the text "[]"; reading maps NULL back to an
  // empty list.
  EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE jvm_args_json IS NULL"), 1);
  // An update of an id without a row is an error, because the function has to return the updated
  // instance and finds none.
  EXPECT_EQ(failure_text([&] {
              db([&](store::Connection &conn) { update_bound_instance(conn, 999, fields); });
            }),
            "bound instance vanished after update");
}

TEST_F(InstancesTest, StatementsOnAMissingIdChangeNothing) {
  const Instance kept = create("Kept");
  // These three run without complaint when no row matches, so a caller that needs to know whether
  // the instance exists must look it up first.
  db([](store::Connection &conn) {
    touch_last_played(conn, 999, 5);
    set_instance_icon_url(conn, 999, std::string("x"));
    delete_instance_row(conn, 999);
  });
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Kept"});
  // Setting the custom icon is the exception among these calls: it returns the instance, so a
  // missing id is reported as a failure.
  EXPECT_EQ(failure_text([&] {
              db([](store::Connection &conn) {
                set_instance_custom_icon(conn, 999, std::string("data:x"));
              });
            }),
            "instance not found");
  db([&](store::Connection &conn) {
    set_instance_icon_url(conn, kept.id, std::string("https://icons.example/i.png"));
    set_instance_custom_icon(conn, kept.id, std::string("data:image/png;base64,AA=="));
  });
  const Instance cleared = db([&](store::Connection &conn) {
    return set_instance_custom_icon(conn, kept.id, std::nullopt);
  });
  // The two icons are kept in separate columns. Clearing the custom one brings back null there and
  // leaves the icon address untouched.
  EXPECT_EQ(cleared.custom_icon_data_url, std::nullopt);
  EXPECT_EQ(cleared.icon_url, "https://icons.example/i.png");
}

TEST_F(InstancesTest, DeletingARowCascadesToEveryTableThatRefersToIt) {
  const Instance gone = create("Gone");
  const Instance other = create("Other");
  // One row for each table that refers to an instance. A new table of that kind needs an entry
  // here and in the list of tables below, or its cascade goes untested.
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
  for (const Instance *instance : {&gone, &other}) {
    for (const char *sql : children) {
      // The id is passed twice because the modpack_operations row uses it in its own id as well;
      // fmt ignores an argument that a format string does not use. The runtime wrapper is needed
      // since these strings are not compile-time constants.
      exec(fmt::format(fmt::runtime(sql), instance->id, instance->id));
    }
  }
  db([&](store::Connection &conn) { delete_instance_row(conn, gone.id); });
  // Both halves matter: no rows left for the deleted instance shows the cascade works, and one row
  // left for the other shows it does not reach too far.
  for (const char *table : {"instance_content", "instance_content_requirements",
                            "instance_modpacks", "instance_modpack_files", "modpack_operations",
                            "instance_server_content", "instance_profile_files"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance_id = {}", table, gone.id)),
              0)
        << table;
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance_id = {}", table, other.id)),
              1)
        << table;
  }
}

TEST(SpecForInstance, OnlyExactlyVanillaMeansNoLoader) {
  Instance instance;
  instance.name = "A";
  instance.game = "1.20";
  instance.loader = "vanilla";
  EXPECT_EQ(spec_for_instance(instance).loader, std::nullopt);
  EXPECT_EQ(spec_for_instance(instance).name, "A");
  // The comparison is case sensitive: "Vanilla" is passed on unchanged as a loader name, together
  // with its version.
  instance.loader = "Vanilla";
  instance.loader_version = "1";
  EXPECT_EQ(spec_for_instance(instance).loader, "Vanilla");
  EXPECT_EQ(spec_for_instance(instance).loader_version, "1");
}

// ---- removing folders -------------------------------------------------------

class RemoveInstanceDir : public test::BaseTest {
protected:
  // The folder next to the instances directory holds a marker file; if a removal ever reached
  // beyond its limits, "keep.txt" would be missing afterwards.
  RemoveInstanceDir() {
    fs::create_directories(instances);
    fs::create_directories(outside);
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
  // Besides unrelated paths this covers a folder two levels down, the parent reached through "..",
  // and the instances directory itself. "instances-x" begins with the same text as the allowed
  // directory, so a check by string prefix would wrongly let it through.
  const Case cases[] = {
      {outside},   {instances / "a" / "b"},         {instances / ".."},
      {instances}, {temp().path() / "instances-x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_text([&] { remove_instance_dir(instances, c.dir); }),
              "refusing to delete a path outside the instances directory")
        << c.dir;
  }
  EXPECT_TRUE(fs::exists(instances / "a" / "b"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(RemoveInstanceDir, SeparatorsDoNotMatterAndMissingIsFine) {
  fs::create_directories(instances / "Pack" / "mods");
  write_file(instances / "Pack" / "mods" / "a.jar", "x");
  // A slash at the end and a doubled one must not change which folder is meant, so the paths have
  // to be compared by their parts and not as text.
  remove_instance_dir(instances.string() + "/", instances.string() + "//Pack/");
  EXPECT_FALSE(fs::exists(instances / "Pack"));
  // There is no such folder, and the call has to return normally; an exception here would fail the
  // test.
  remove_instance_dir(instances, instances / "Never");
}

TEST_F(RemoveInstanceDir, ALinkIsRemovedButNotWhatItPointsTo) {
  fs::create_directory_symlink(outside, instances / "Linked");
  remove_instance_dir(instances, instances / "Linked");
  // Uses symlink_status because exists on the path alone follows links: it would also report false
  // for a link that is still there but points to nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances / "Linked")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  // A link inside a real folder is not followed either.
  fs::create_directories(instances / "Real");
  // Deleting "Real" goes through its content, so this checks that the link found on the way is
  // unlinked and not entered.
  fs::create_directory_symlink(outside, instances / "Real" / "escape");
  remove_instance_dir(instances, instances / "Real");
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances / "Real")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

// ---- the instance-list commands ---------------------------------------------

TEST_F(InstancesTest, CreateInstanceCommandRepliesWithTheRowAndMakesNoFolder) {
  const Json reply =
      create_instance(*launcher->store, "My Pack", "1.20.1", "vanilla", std::nullopt);
  EXPECT_EQ(reply["name"], "My Pack");
  EXPECT_EQ(reply["dir"], "My-Pack");
  EXPECT_EQ(reply["loader_version"], nullptr);
  EXPECT_EQ(reply["last_played"], nullptr);
  // The command takes the time from the clock and not from its caller, so only a lower bound can
  // be checked.
  EXPECT_GT(reply["created_at"].get<std::int64_t>(), 1600000000);
  EXPECT_FALSE(fs::exists(instances_dir() / "My-Pack"));
  // The version text is stored as given and not compared with any list of known versions at this
  // point.
  EXPECT_EQ(create_instance(*launcher->store, "Odd", "no-such-version", "quilt", "x")["game"],
            "no-such-version");
  EXPECT_EQ(failure_text([&] { create_instance(*launcher->store, "  ", "1", "vanilla", {}); }),
            "an instance needs a name");
}

TEST_F(InstancesTest, ListInstancesCommand) {
  EXPECT_EQ(list_instances(*launcher->store).dump(), "[]");
  // Different creation times make the order below certain; with equal ones the test would depend
  // on how ties are broken.
  create("A", 1);
  create("B", 2);
  const Json listed = list_instances(*launcher->store);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "B");
  EXPECT_EQ(listed[1]["name"], "A");
}

TEST_F(InstancesTest, DeleteInstanceCommand) {
  EXPECT_EQ(failure_text([&] { delete_instance(*launcher->store, 42); }), "no instance with id 42");

  // An instance gets its folder later than its row, so deleting one that has no folder yet must
  // succeed and just remove the row.
  const Instance never_made = create("Never Made");
  EXPECT_EQ(delete_instance(*launcher->store, never_made.id), nullptr);
  EXPECT_TRUE(listed_names().empty());

  const Instance with_files = create("With Files");
  fs::create_directories(instances_dir() / "With-Files" / "saves");
  write_file(instances_dir() / "With-Files" / "saves" / "level.dat", "x");
  EXPECT_EQ(delete_instance(*launcher->store, with_files.id), nullptr);
  EXPECT_FALSE(fs::exists(instances_dir() / "With-Files"));

  const fs::path target = temp().path() / "elsewhere";
  fs::create_directories(target);
  write_file(target / "precious.txt", "data");
  const Instance linked = create("Linked");
  // Creating the row made no folder, so the link can take the place where the instance folder
  // would be. Deleting the instance has to remove the link and leave the target's files alone.
  fs::create_directory_symlink(target, instances_dir() / "Linked");
  EXPECT_EQ(delete_instance(*launcher->store, linked.id), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances_dir() / "Linked")));
  EXPECT_EQ(read_file(target / "precious.txt"), "data");
  EXPECT_TRUE(listed_names().empty());
}

// Makes one file impossible to delete: a read-only folder for an ordinary
// user, the immutable flag for root (which ignores permissions).
class Undeletable {
public:
  // The file must exist already, because its folder turns read-only here or the flag is set on the
  // file itself. Whether it worked is reported by active(), not by an exception from the flag
  // calls.
  explicit Undeletable(const fs::path &file) : file_(file), folder_(file.parent_path()) {
    if (::geteuid() != 0) {
      // Removing a file needs write permission on the folder that holds it, not on the file, so
      // that is the permission taken away.
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      active_ = true;
      return;
    }
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The present flags are read first so that adding the immutable bit keeps the others.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      // Not every file system supports these flags, and root may lack the capability to set this
      // one; active_ then stays false and the test can skip itself.
      active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Undoes whichever method the constructor used. Without this the temporary folder could not be
  // removed after the test, so the guard has to be destroyed before the fixture.
  ~Undeletable() {
    if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_all);
      return;
    }
    // An immutable file can still be opened for reading, and that is enough to change its flags
    // back.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Must be checked before a test relies on the guard; when it is false the file can still be
  // deleted.
  bool active() const { return active_; }

private:
  fs::path file_;
  fs::path folder_;
  bool active_ = false;
};

TEST_F(InstancesTest, DeleteInstanceKeepsTheRowWhenTheFolderCannotGo) {
  const Instance stuck = create("Stuck");
  fs::create_directories(instances_dir() / "Stuck" / "logs");
  write_file(instances_dir() / "Stuck" / "logs" / "latest.log", "x");
  // Comes after the writes, since nothing could be created in the folder once it is locked. As a
  // local it is undone at the end of the test body, before the fixture cleans up.
  Undeletable guard(instances_dir() / "Stuck" / "logs" / "latest.log");
  if (!guard.active()) {
    GTEST_SKIP() << "this file system cannot make a file undeletable";
  }
  const std::string text = failure_text([&] { delete_instance(*launcher->store, stuck.id); });
  EXPECT_TRUE(text.starts_with("removing instance ")) << text;
  // Searching from position 1 skips the prefix just checked and shows that the context was added
  // once and not again by an outer caller.
  EXPECT_EQ(text.find("removing instance", 1), std::string::npos) << text;
  // The row may go only after the folder is gone. Otherwise the files left behind would belong to
  // no instance, and the user could not try the deletion again.
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Stuck"});
}

// ---- icons --------------------------------------------------------------------

std::string png_bytes(std::size_t size) {
  // The signature takes 8 bytes and the rest is filler, so size must be at least 8; a smaller
  // value would cut the signature short.
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, 'p');
  return bytes;
}

TEST_F(InstancesTest, IconFilesAreCheckedBySizeTypeAndContent) {
  const Instance instance = create("Icon");
  const fs::path files = temp().path() / "icons";
  fs::create_directories(files / "folder.png");
  // The limit is 512 * 1024 = 524288 bytes: a file of exactly that size is accepted, and one byte
  // more is refused.
  write_file(files / "limit.png", png_bytes(524288));
  write_file(files / "over.png", png_bytes(524289));
  write_file(files / "photo.png", std::string("\xFF\xD8\xFF\xE0", 4) + "jfif");
  // The length is given explicitly because the header contains zero bytes, at which a plain C
  // string would end.
  write_file(files / "pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  write_file(files / "not.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  write_file(files / "anim.gif", "GIF89a....");
  write_file(files / "two.png", "\x89P");
  // Has 11 bytes, one fewer than the 12 needed to hold both "RIFF" and "WEBP", so the check must
  // look at the length before it compares.
  write_file(files / "riff.webp", "RIFFxxxxWEB");
  // The target would be accepted under its own name, so a refusal of this path is due to the link
  // alone.
  fs::create_symlink(files / "limit.png", files / "link.png");
  // Opening a named pipe for reading normally blocks until somebody writes to it, so a check that
  // opened it carelessly would hang the test here.
  ASSERT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);

  const std::string too_large = "Choose a PNG, JPEG, or WebP image smaller than 512 KB.";
  const std::string not_image = "Choose a valid PNG, JPEG, or WebP image.";
  struct Case {
    const char *file;
    std::string expected; // the media type of the data URL, or the failure
  };
  // The type comes from the content and not from the file name, which is why "photo.png" is
  // reported as a JPEG. A folder, a link and a pipe are not regular files and share the message
  // about size, while a missing file keeps the system's own text.
  const Case cases[] = {
      {"limit.png", "image/png"},  {"over.png", too_large},
      {"photo.png", "image/jpeg"}, {"pic.webp", "image/webp"},
      {"not.webp", not_image},     {"anim.gif", not_image},
      {"two.png", not_image},      {"riff.webp", not_image},
      {"folder.png", too_large},   {"link.png", too_large},
      {"pipe.png", too_large},     {"missing.png", "No such file or directory"},
  };
  for (const auto &c : cases) {
    const std::string path = (files / c.file).string();
    // The expected text also selects the branch: a media type means the call must succeed,
    // anything else is the failure text.
    if (c.expected.starts_with("image/")) {
      const Json reply = set_instance_icon(*launcher->store, instance.id, path);
      const std::string url = reply["custom_icon_data_url"].get<std::string>();
      EXPECT_TRUE(url.starts_with("data:" + c.expected + ";base64,")) << c.file;
    } else {
      EXPECT_EQ(failure_text([&] { set_instance_icon(*launcher->store, instance.id, path); }),
                c.expected)
          << c.file;
    }
  }
}

TEST_F(InstancesTest, IconDataUrlHoldsTheWholeFileInBase64) {
  const Instance instance = create("Icon");
  const fs::path file = temp().path() / "tiny.png";
  // Nine bytes are three full groups of three, so the base64 text has 12 characters and needs no
  // padding.
  write_file(file, std::string("\x89PNG\r\n\x1a\n\x01", 9));
  EXPECT_EQ(set_instance_icon(*launcher->store, instance.id, file.string())["custom_icon_data_url"],
            "data:image/png;base64,iVBORw0KGgoB");

  db([&](store::Connection &conn) {
    set_instance_icon_url(conn, instance.id, std::string("https://icons.example/r.png"));
  });
  // Passing no path clears the custom icon; the address set just before must come through
  // unchanged, since the page can fall back on it.
  const Json cleared = set_instance_icon(*launcher->store, instance.id, std::nullopt);
  EXPECT_EQ(cleared["custom_icon_data_url"], nullptr);
  EXPECT_EQ(cleared["icon_url"], "https://icons.example/r.png");

  // The file is checked before the instance is looked up.
  write_file(temp().path() / "bad.png", "nope");
  EXPECT_EQ(failure_text([&] {
              set_instance_icon(*launcher->store, 999, (temp().path() / "bad.png").string());
            }),
            "Choose a valid PNG, JPEG, or WebP image.");
  // With a valid file the same unknown id now gets as far as the lookup, which confirms the order
  // of the two checks.
  EXPECT_EQ(failure_text([&] { set_instance_icon(*launcher->store, 999, file.string()); }),
            "instance not found");
}

// ---- paths inside an instance ------------------------------------------------

class InstancePaths : public test::BaseTest {
protected:
  InstancePaths() {
    // The "logs" folder has to exist, because several cases below step into it or out of it and
    // the links are placed there.
    fs::create_directories(instance / "logs");
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
  }
  fs::path instance = temp().path() / "instances" / "Pack";
  fs::path outside = temp().path() / "outside";
};

TEST_F(InstancePaths, TextThatLeavesTheFolderIsRefused) {
  // Refused by the text alone, before the disk matters: "logs/../logs" would end up inside and is
  // still turned down for its "..". Backslashes count as separators and drive letters as absolute
  // paths even on Linux, where both are ordinary characters in a file name.
  const char *cases[] = {
      "../x",  "logs/../../x",    "logs/../logs", "/etc/passwd", "\\x",
      "..\\x", "logs\\..\\..\\x", "C:\\x",        "c:x",         "\\\\server\\share\\x",
  };
  for (const char *relative : cases) {
    EXPECT_EQ(failure_text([&] { resolve_in_instance(instance, relative); }),
              fmt::format("{} leaves the instance directory", relative))
        << relative;
  }
}

TEST_F(InstancePaths, PathsInsideResolveToTheirRealLocation) {
  // The temporary folder may itself be reached through a link, so the expected paths for existing
  // targets are built from the canonical form.
  const fs::path real = fs::canonical(instance);
  struct Case {
    const char *relative;
    fs::path expected;
  };
  // Empty text and "." both mean the instance folder itself. A target that exists comes back as
  // its canonical path, a missing one as the plain joined path.
  const Case cases[] = {
      {"", real},
      {".", real},
      {"./logs/", real / "logs"},
      {"logs\\latest.log", instance / "logs" / "latest.log"}, // missing: the joined path
      {"new/folder", instance / "new" / "folder"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(resolve_in_instance(instance, c.relative), c.expected) << c.relative;
  }
  fs::create_directory_symlink(instance / "logs", instance / "inner");
  EXPECT_EQ(resolve_in_instance(instance, "inner"), real / "logs");
  // Links within the instance are allowed. Since "new.txt" does not exist the joined path is
  // returned, with the link still in it.
  EXPECT_EQ(resolve_in_instance(instance, "inner/new.txt"), instance / "inner" / "new.txt");
}

TEST_F(InstancePaths, LinksToOutsideAreRefusedWhetherOrNotTheTargetExists) {
  fs::create_directory_symlink(outside, instance / "out");
  // The target does not exist, so asking only for its canonical path would make the link look like
  // a missing file. It must be refused all the same, because creating something at this path would
  // create it outside.
  fs::create_symlink(outside / "not-yet", instance / "ghost");
  // A relative link counts from the folder that holds it: two steps up from "Pack/logs" is the
  // instances folder, which is already outside "Pack".
  fs::create_symlink("../../outside/secret.txt", instance / "logs" / "relative");
  const char *cases[] = {"out",         "out/secret.txt", "out/new/deeper", "ghost",
                         "ghost/child", "logs/relative",  "logs\\relative"};
  for (const char *relative : cases) {
    EXPECT_EQ(failure_text([&] { resolve_in_instance(instance, relative); }),
              fmt::format("{} resolves outside the instance directory", relative))
        << relative;
  }
  // Checking a path must not create anything at the far end of a link.
  EXPECT_FALSE(fs::exists(outside / "not-yet"));
}

TEST_F(InstancePaths, ListingPutsFoldersFirstAndIgnoresCase) {
  // The two entries placed in "B" further down provide its expected item count, while "a" stays
  // empty to show a count of 0.
  fs::create_directories(instance / "B");
  fs::create_directories(instance / "a");
  fs::create_directories(instance / "B" / "x");
  write_file(instance / "B" / "y.txt", "y");
  write_file(instance / "a.txt", "12345");
  write_file(instance / "C.log", "");
  // With the full lower-case mapping "\xc3\xa9" comes before "\xc3\xa9b";
  // lowering ASCII alone would sort the capital first.
  write_file(instance / "\xc3\x89"
                        "b",
             "");
  write_file(instance / "\xc3\xa9"
                        "a",
             "");
  // 0xff never occurs in valid UTF-8. The entry is still listed, with the replacement character in
  // its name.
  write_file(instance / "bad\xff", "");
  fs::create_directory_symlink(outside, instance / "link");
  // The fixture made this folder; it is removed so that only the entries created in this test are
  // listed.
  fs::remove(instance / "logs");

  const auto entries = list_instance_dir(instance, "");
  std::vector<std::string> names;
  for (const auto &entry : entries) {
    names.push_back(entry.name);
  }
  // First the folders "a" and "B", then everything else by lower-cased name. The link sits among
  // the files although it points to a folder. For the last two, the accented letters are equal
  // once lowered, so the "a" and "b" after them decide.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "a.txt", "bad\xef\xbf\xbd", "C.log", "link",
                                             "\xc3\xa9"
                                             "a",
                                             "\xc3\x89"
                                             "b"}));
  // Ends the test on a wrong count, because the lines below index into the entries.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_EQ(entries[0].items, 0u);
  EXPECT_EQ(entries[0].size, std::nullopt);
  // Counts the direct children of "B", the folder "x" and the file "y.txt". Folders have an item
  // count and no size, files the other way round.
  EXPECT_EQ(entries[1].items, 2u);
  EXPECT_FALSE(entries[2].is_dir);
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[2].items, std::nullopt);
  EXPECT_TRUE(entries[2].modified.has_value());
  // A link to a folder is not a folder.
  EXPECT_FALSE(entries[5].is_dir);
  EXPECT_TRUE(entries[5].size.has_value());
  EXPECT_EQ(entries[5].items, std::nullopt);

  const Json first = file_entry_to_json(entries[0]);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) {
    keys.push_back(it.key());
  }
  // All six keys are present although this entry is a folder without a size, so the page can rely
  // on finding each one.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "is_dir", "size", "items", "modified", "created"}));

  EXPECT_EQ(list_instance_dir(instance, "B").size(), 2u);
  // A missing folder and a path that names a file both give an empty list and not a failure.
  EXPECT_TRUE(list_instance_dir(instance, "missing").empty());
  EXPECT_TRUE(list_instance_dir(instance, "a.txt").empty());
}

TEST_F(InstancePaths, TailKeepsTheLastBytesAndDecodesLossily) {
  // One byte longer than the limit used below. The first byte "F" has to fall away, which leaves
  // "S" at the front and "E" at the end.
  std::string big(524289, 'x');
  big[0] = 'F';
  big[1] = 'S';
  big.back() = 'E';
  write_file(instance / "logs" / "big.log", big);
  const std::string tail = read_instance_file_tail(instance, "logs/big.log", 524288);
  EXPECT_EQ(tail.size(), 524288u);
  EXPECT_EQ(tail, big.substr(1));

  std::string exact(524288, 'y');
  exact[0] = 'F';
  write_file(instance / "logs" / "exact.log", exact);
  // A file of exactly the limit is returned whole, so its first byte is still there.
  EXPECT_EQ(read_instance_file_tail(instance, "logs\\exact.log", 524288), exact);

  // The tail starts inside "\xc3\xa9", and a stray byte sits inside.
  write_file(instance / "cut.log", "\xc3\xa9"
                                   "ab\xff"
                                   "c");
  // The file has 6 bytes and the last 5 are wanted, so the tail begins with the second half of the
  // accented letter. That half and the stray 0xff each become a replacement character. The limit
  // counts bytes in the file: the returned text is 9 bytes long.
  EXPECT_EQ(read_instance_file_tail(instance, "cut.log", 5), "\xef\xbf\xbd"
                                                             "ab\xef\xbf\xbd"
                                                             "c");

  struct Case {
    const char *relative;
    std::string message;
  };
  const Case cases[] = {
      {"logs", "logs is not a file"},
      {"missing.log", "missing.log is not a file"},
      {"../x", "../x leaves the instance directory"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_text([&] { read_instance_file_tail(instance, c.relative, 10); }), c.message)
        << c.relative;
  }
  // Reading a pipe nobody writes to would wait forever, so the kind of file has to be checked
  // before the content is read.
  ASSERT_EQ(::mkfifo((instance / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(failure_text([&] { read_instance_file_tail(instance, "pipe", 10); }),
            "pipe is not a file");
}

TEST(CheckedWebUrl, OnlyWebAddressesAsTheParserWritesThem) {
  struct Case {
    const char *url;
    std::string expected; // the address to open, or the failure
  };
  // Accepted addresses come back as the parser writes them: the scheme in lower case, a slash for
  // an empty path, outer blanks and the inner tab removed, but the host in its original case. The
  // scheme is judged in that written form too, so capital letters do not get around the refusal.
  const Case cases[] = {
      {"HTTPS://Example.com/path?q=1#top", "https://Example.com/path?q=1#top"},
      {"http://localhost:8080", "http://localhost:8080/"},
      {"  https://example.com/a\tb  ", "https://example.com/ab"},
      {"mailto:someone@example.com", "refusing to open a mailto link"},
      {"file:///etc/passwd", "refusing to open a file link"},
      {"JavaScript:alert(1)", "refusing to open a javascript link"},
      {"example.com", "not a URL: relative URL without a base"},
      {"", "not a URL: relative URL without a base"},
      {"/relative/path", "not a URL: relative URL without a base"},
  };
  for (const auto &c : cases) {
    // Holds either the accepted address or the failure text, so that both kinds of case share one
    // comparison.
    std::string got;
    try {
      got = commands::checked_web_url(c.url);
    } catch (const std::exception &error) {
      got = error_text(error);
    }
    EXPECT_EQ(got, c.expected) << c.url;
  }
  const std::string bad_host =
      failure_text([] { commands::checked_web_url("https://exa mple.com/"); });
  EXPECT_TRUE(bad_host.starts_with("not a URL: ")) << bad_host;
}

// ---- the file commands, with a recording xdg-open -----------------------------

class FileCommands : public InstancesTest {
protected:
  // PATH belongs to the whole process, so its old value is kept for the destructor. The folder
  // with the recording script goes to the front, where it is found before any real xdg-open.
  FileCommands() {
    const char *path = std::getenv("PATH");
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    fs::create_directories(bin());
    install_opener(0);
    ::setenv("PATH", (bin().string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~FileCommands() override {
    // A PATH that was not set before is removed again and not left as an empty string, which would
    // mean something different.
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  fs::path bin() const { return temp().path() / "bin"; }
  fs::path record() const { return temp().path() / "opened.txt"; }
  // Each argument on a line of its own, then the exit status given.
  void install_opener(int status) const {
    // The script appends, so the record holds every call made during a test, and comparing the
    // whole text also shows how many there were. The quoted "$@" keeps an argument with blanks on
    // one line.
    write_file(bin() / "xdg-open",
               fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\nexit {}\n", record().string(),
                           status));
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }
  // Without a record the result is empty, so comparing with "" checks that no program was started.
  std::string opened() const { return fs::exists(record()) ? read_file(record()) : ""; }

private:
  std::optional<std::string> saved_path_;
};

// The paths given here could be handled, so the unknown id is the only reason to fail, and the
// opener must not have run.
TEST_F(FileCommands, AnUnknownIdFailsEveryInstanceCommand) {
  EXPECT_EQ(failure_text([&] { instance_files(*launcher->store, 7, ""); }),
            "no instance with id 7");
  EXPECT_EQ(failure_text([&] { instance_file_tail(*launcher->store, 7, "a"); }),
            "no instance with id 7");
  EXPECT_EQ(failure_text([&] { open_instance_path(*launcher->store, 7, ""); }),
            "no instance with id 7");
  EXPECT_EQ(opened(), "");
}

TEST_F(FileCommands, ListAndTailTheInstanceFolder) {
  const Instance pack = create("My Pack");
  // An instance whose folder was never made lists as empty, the same as a missing subfolder.
  EXPECT_EQ(instance_files(*launcher->store, pack.id, "").dump(), "[]"); // no folder yet
  fs::create_directories(instances_dir() / "My-Pack" / "logs");
  write_file(instances_dir() / "My-Pack" / "logs" / "latest.log", "line 1\nline 2\n");
  const Json listed = instance_files(*launcher->store, pack.id, ".");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "logs");
  EXPECT_EQ(listed[0]["is_dir"], true);
  EXPECT_EQ(listed[0]["items"], 1);
  EXPECT_EQ(listed[0]["size"], nullptr);
  EXPECT_EQ(instance_file_tail(*launcher->store, pack.id, "logs/latest.log"), "line 1\nline 2\n");
  EXPECT_EQ(failure_text([&] { instance_files(*launcher->store, pack.id, "../x"); }),
            "../x leaves the instance directory");
}

TEST_F(FileCommands, OpenInstancePathCreatesAMissingFolderAndOpensIt) {
  const Instance pack = create("Pack");
  // Whatever is missing is created as a folder, even when its name looks like that of a file.
  EXPECT_EQ(open_instance_path(*launcher->store, pack.id, "screenshots/new.png"), nullptr);
  const fs::path made = instances_dir() / "Pack" / "screenshots" / "new.png";
  EXPECT_TRUE(fs::is_directory(made));
  // One line means one argument and one call. The record is read straight away, which works
  // because the command returns only after the opener has finished.
  EXPECT_EQ(opened(), fs::absolute(made).string() + "\n");
}

TEST_F(FileCommands, OpenInstancePathRefusesAWayOutAndRunsNothing) {
  const Instance pack = create("Pack");
  fs::create_directories(instances_dir() / "Pack");
  const fs::path outside = temp().path() / "outside";
  // The link points to a path that does not exist. Since the command creates missing folders,
  // following the link would make this one outside the instance.
  fs::create_symlink(outside / "planted", instances_dir() / "Pack" / "ghost");
  struct Case {
    const char *path;
    std::string message;
  };
  const Case cases[] = {
      {"../x", "../x leaves the instance directory"},
      {"/tmp", "/tmp leaves the instance directory"},
      {"ghost", "ghost resolves outside the instance directory"},
      {"ghost/sub", "ghost/sub resolves outside the instance directory"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure_text([&] { open_instance_path(*launcher->store, pack.id, c.path); }),
              c.message)
        << c.path;
  }
  // Nothing appeared beyond the instance folder, so every path was refused before the step that
  // creates folders.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(opened(), "");
}

TEST_F(FileCommands, OpenUrlHandsOverTheWrittenAddress) {
  EXPECT_EQ(commands::open_url("HTTPS://Example.com/a?b=1"), nullptr);
  EXPECT_EQ(failure_text([&] { commands::open_url("mailto:a@example.com"); }),
            "refusing to open a mailto link");
  // A single line, so the refused mail link never reached the opener, and the accepted address was
  // passed in its normalised form.
  EXPECT_EQ(opened(), "https://Example.com/a?b=1\n");
}

TEST_F(FileCommands, AFailingOpenerIsTheReply) {
  // Replaces the script from the constructor with one that exits with status 3; a non-zero status
  // has to come back as a failure of the command.
  install_opener(3);
  const std::string text = failure_text([&] { commands::open_url("https://example.com/"); });
  EXPECT_EQ(text, "could not open https://example.com/: no program to open it was found");
  // PATH is then reduced to this folder, now without an opener, so that an xdg-open installed on
  // the machine cannot be found. The fixture puts the old PATH back.
  fs::remove(bin() / "xdg-open");
  ::setenv("PATH", bin().string().c_str(), 1);
  const std::string missing = failure_text([&] { commands::open_url("https://example.com/"); });
  EXPECT_EQ(missing, "starting xdg-open: No such file or directory");
}

// ---- through the command table ------------------------------------------------

class InstancesThroughTable : public test::ServicesTest {
protected:
  // Analytics stays on in this fixture, so the route must be there before a command can send an
  // event. The launcher is stored in the states, where the command bodies look for it.
  InstancesThroughTable() {
    services.post("/analytics/api/send", test::Answer::status_only(200));
    app::manage_launcher(states, app::make_launcher(store::open_store(data_root(), {})));
  }
  ~InstancesThroughTable() override {
    // Bounded: the sender is idle at once unless a request is stuck.
    analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10)));
  }

  shell::Reply invoke(const std::string &name, const Json &args) {
    // Shared with the responder, so a reply that comes after the wait below has given up still
    // finds a living promise.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    shell::CommandRequest request;
    request.name = name;
    request.args = args;
    request.respond =
        shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    // The handler only confirms that it took the command; the reply itself comes through the
    // responder, possibly from another thread.
    EXPECT_TRUE(app::invoke_handler(app, request)) << name;
    // Bounded: a command that never answers fails here instead of hanging.
    if (future.wait_for(test::wait_limit(std::chrono::seconds(10))) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return shell::Reply::failure("no answer");
    }
    return future.get();
  }
  // For commands that must succeed. A failure is recorded with its text, but the test goes on with
  // whatever value the reply holds.
  Json value(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_TRUE(reply.ok) << name << " failed: " << reply.error;
    return reply.value;
  }
  // The counterpart for commands that must fail; an unexpected success is recorded with the value
  // it returned.
  std::string error(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.error;
  }

  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Refers to the three members above and so has to be declared after them, as members are built
  // in the order of their declaration.
  commands::App app{shell, runtime, states};
};

TEST_F(InstancesThroughTable, InstanceCommandsRoundTrip) {
  // Argument names use camel case, as in "loaderVersion", while the keys of a reply use
  // underscores, as in "loader_version".
  const Json created = value("create_instance", {{"name", " My Pack "},
                                                 {"game", "1.20.1"},
                                                 {"loader", "vanilla"},
                                                 {"loaderVersion", nullptr}});
  EXPECT_EQ(created["name"], "My Pack");
  EXPECT_EQ(created["loader_version"], nullptr);
  const Json id = created["id"];
  // The listing must return exactly the row that was given at creation, key for key.
  EXPECT_EQ(value("list_instances"), Json::array({created}));

  fs::create_directories(data_root() / "instances" / "My-Pack" / "logs");
  write_file(data_root() / "instances" / "My-Pack" / "logs" / "latest.log", "started\n");
  const Json files = value("instance_files", {{"id", id}, {"path", "logs"}});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "latest.log");
  // The text "started" and its line break make 8 bytes.
  EXPECT_EQ(files[0]["size"], 8);
  EXPECT_EQ(value("instance_file_tail", {{"id", id}, {"path", "logs\\latest.log"}}), "started\n");
  EXPECT_EQ(error("instance_file_tail", {{"id", id}, {"path", "../settings.json"}}),
            "../settings.json leaves the instance directory");

  const fs::path icon = temp() / "icon.png";
  write_file(icon, std::string("\x89PNG\r\n\x1a\n", 8));
  // Only the 8 bytes of the signature this time, two more than a multiple of three, so the base64
  // text ends in one padding sign.
  EXPECT_EQ(value("set_instance_icon",
                  {{"id", id}, {"imagePath", icon.string()}})["custom_icon_data_url"],
            "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(
      value("set_instance_icon", {{"id", id}, {"imagePath", nullptr}})["custom_icon_data_url"],
      nullptr);

  EXPECT_EQ(value("delete_instance", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "My-Pack"));
  EXPECT_EQ(value("list_instances"), Json::array());
}

TEST_F(InstancesThroughTable, ArgumentsAndFailuresBecomeTheReplyText) {
  struct Case {
    const char *command;
    Json args;
    const char *reply;
  };
  // Two of these fail while the arguments are read, before the body runs: text is not converted to
  // a number, nor a number to text, and the message names the key and the command. In the others
  // the body's own failure text arrives unchanged. Without an image path there is no file to
  // check, so the icon command fails at the instance.
  const Case cases[] = {
      {"delete_instance", {{"id", 42}}, "no instance with id 42"},
      {"delete_instance",
       {{"id", "42"}},
       "invalid args `id` for command `delete_instance`: invalid type: string \"42\", expected "
       "i64"},
      {"create_instance",
       {{"name", "A"}, {"game", "1"}, {"loader", "vanilla"}, {"loaderVersion", 5}},
       "invalid args `loaderVersion` for command `create_instance`: invalid type: integer `5`, "
       "expected a string"},
      {"create_instance",
       {{"name", "  "}, {"game", "1"}, {"loader", "vanilla"}, {"loaderVersion", nullptr}},
       "an instance needs a name"},
      {"instance_files", {{"id", 3}, {"path", ""}}, "no instance with id 3"},
      {"open_instance_path", {{"id", 3}, {"path", ""}}, "no instance with id 3"},
      {"set_instance_icon", {{"id", 3}, {"imagePath", nullptr}}, "instance not found"},
      {"open_url", {{"url", "mailto:a@example.com"}}, "refusing to open a mailto link"},
      {"open_url", {{"url", "example.com"}}, "not a URL: relative URL without a base"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(error(c.command, c.args), c.reply) << c.command << " " << c.args.dump();
  }
}

TEST_F(InstancesThroughTable, OptionalKeysLeftOutReachTheBody) {
  const Json instance =
      value("create_instance", {{"name", "My Pack"}, {"game", "1.20.1"}, {"loader", "vanilla"}});
  EXPECT_EQ(instance["name"], "My Pack");
  EXPECT_EQ(instance["loader_version"], nullptr);
  // Leaving out "imagePath" has the same effect as null: the custom icon is cleared and the
  // instance returned.
  EXPECT_EQ(value("set_instance_icon", {{"id", instance["id"]}})["name"], "My Pack");
  EXPECT_EQ(value("track_event", {{"name", "page_view"}}), nullptr);
  EXPECT_EQ(value("forget_account", {{"username", "Nobody"}}), nullptr);
  // Events are sent in the background, so the requests can be counted only once the sender is
  // idle.
  ASSERT_TRUE(analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10))));
  EXPECT_EQ(services.requests_to("/analytics/api/send").size(), 2u); // created, and the page view
}

TEST_F(InstancesThroughTable, TrackEventAnswersNullAndSendsTheEvent) {
  EXPECT_EQ(value("track_event", {{"name", "page_view"}, {"data", nullptr}}), nullptr);
  ASSERT_TRUE(analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10))));
  const auto sent = services.requests_to("/analytics/api/send");
  ASSERT_EQ(sent.size(), 1u);
  const Json payload = Json::parse(sent[0].body)["payload"];
  EXPECT_EQ(payload["name"], "page_view");
  // The version is added to the event even though the caller passed null as data.
  EXPECT_EQ(payload["data"]["app_version"], "0.4.18");

  // The old route is dropped first so that the service now answers with an error. The command
  // still replies null, because a failed delivery is not the caller's concern.
  services.clear_routes();
  services.post("/analytics/api/send", test::Answer::text("broken", 500));
  EXPECT_EQ(value("track_event", {{"name", "page_view"}, {"data", {{"k", 1}}}}), nullptr);
}

} // namespace
} // namespace tolva::instances
