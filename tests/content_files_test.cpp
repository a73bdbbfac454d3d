/*
 * Checks how content kinds are parsed, inferred and written as JSON, and how content files in an
 * instance folder are listed, renamed, removed and pruned together with their database rows. A
 * fixture test writes files below the instance folder, inserts rows straight into the database,
 * calls the function under test and then looks at the disk, the rows or both. Disk and database
 * are two records of the same content, so a change to one without the other is what the removal
 * tests watch for. Failures are compared as text, where "(no failure)" stands for a call that
 * returned. The closing test takes the route through the command table instead, which adds
 * argument decoding and the error replies.
 */
#include "content/files.hpp"
#include "instances/content_kind.hpp"

#include "core/files.hpp"

#include "content_fixture.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tolva::content {
using namespace instances;
namespace {

namespace fs = std::filesystem;
using test::failure_text;
using test::write_file;

// A kind has a name and a folder, and the parser takes the exact lowercase name alone. "shaders"
// is neither a name nor a folder, and "Mod" fails on its case. "datapack:My World" is refused too,
// although rows may be stored under such a key: a row key is not a kind.
TEST(ContentKinds, NamesFoldersAndTheStrictParser) {
  struct Case {
    const char *text;
    const char *folder; // nullptr: refused
  };
  const Case cases[] = {
      {"mod", "mods"},
      {"resourcepack", "resourcepacks"},
      {"shader", "shaderpacks"},
      {"datapack", "datapacks"},
      {"Mod", nullptr},
      {"shaders", nullptr},
      {"", nullptr},
      {"datapack:My World", nullptr},
  };
  for (const Case &c : cases) {
    // The text has to survive a round trip through the enum. The folder cannot be derived by
    // adding an "s": "shader" keeps its name but lives in "shaderpacks".
    if (c.folder) {
      const ContentKind kind = parse_content_kind(c.text);
      EXPECT_EQ(content_kind_name(kind), c.text);
      EXPECT_EQ(content_folder_name(kind), c.folder);
      EXPECT_EQ(content_kind_from_name(c.text), kind);
    } else {
      // The two readers refuse differently: parse_content_kind throws with the text in its
      // message, content_kind_from_name returns an empty optional. For the empty text the expected
      // message therefore starts with a space.
      EXPECT_EQ(failure_text([&] { parse_content_kind(c.text); }),
                std::string(c.text) + " cannot be installed into an instance");
      EXPECT_EQ(content_kind_from_name(c.text), std::nullopt) << c.text;
    }
  }
}

// The first loader does not settle the kind. "datapack" wins over the "fabric" listed before it,
// and "fabric" makes a mod of a list that starts with "iris". Matching respects case, so "Fabric"
// infers nothing, just like an unknown loader or an empty list.
TEST(ContentKinds, InferredFromTheLoaderList) {
  struct Case {
    std::vector<std::string> loaders;
    std::optional<ContentKind> kind;
  };
  const Case cases[] = {
      {{"fabric", "datapack"}, ContentKind::datapack},
      {{"iris", "fabric"}, ContentKind::mod},
      {{"neoforge"}, ContentKind::mod},
      {{"optifine"}, ContentKind::shader},
      {{"vanilla"}, ContentKind::resourcepack},
      {{"minecraft"}, ContentKind::resourcepack},
      {{"canvas"}, std::nullopt},
      {{"Fabric"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case &c : cases) {
    // The label guards against the empty list, because front() on an empty vector is undefined.
    EXPECT_EQ(infer_content_kind(c.loaders), c.kind)
        << (c.loaders.empty() ? "(empty)" : c.loaders.front());
  }
}

// Writing gives the bare name, or null for an absent kind. Reading takes more than is written:
// besides the name and null it accepts an object with the kind as its key and null as its value.
TEST(ContentKinds, WireForm) {
  EXPECT_EQ(json::to_json(ContentKind::shader), "shader");
  EXPECT_EQ(json::to_json(std::optional<ContentKind>()), nullptr);
  struct Case {
    Json value;
    std::optional<ContentKind> kind;
    const char *message; // nullptr: read
  };
  // The nested braces of the third value build the object {"shader": null}, since a list of pairs
  // that start with a string becomes an object. The last value spells out Json::array, so that it
  // is a sequence of one and not whatever plain braces would be taken for.
  const Case cases[] = {
      {"mod", ContentKind::mod, nullptr},
      {nullptr, std::nullopt, nullptr},
      {{{"shader", nullptr}}, ContentKind::shader, nullptr},
      {"Mod", std::nullopt,
       "unknown variant `Mod`, expected one of `mod`, `resourcepack`, `shader`, `datapack`"},
      {5, std::nullopt, "invalid type: integer `5`, expected string or map"},
      {Json::array({"mod"}), std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case &c : cases) {
    // A set message picks the failing branch, and the kind in such a row is a filler that is not
    // compared.
    if (c.message) {
      EXPECT_EQ(failure_text([&] { content_kind_from_json(c.value); }), c.message)
          << c.value.dump();
    } else {
      // Null is read as "no kind" without a failure, while an unknown name throws. Callers can
      // thus tell an absent kind from a wrong one.
      EXPECT_EQ(content_kind_from_json(c.value), c.kind) << c.value.dump();
    }
  }
}

// The guard gets the folder and the joined path, and the test creates neither. It has two
// refusals: the path does not sit directly in the folder, or its last part is not a plain name. A
// file in a subfolder falls under the first, so "sub/x.jar" counts as outside although it lies
// below mods.
TEST(ContentKinds, PlainFilenameGuard) {
  const fs::path mods = "/data/instances/A/mods";
  struct Case {
    fs::path path;
    std::string message; // empty: accepted
  };
  // For "..", "." and the name with the byte 0xff the message ends after the colon and shows no
  // name. The explicit length 6 keeps the NUL inside the string; a plain literal would stop at
  // "a". "C:x.jar" passes here, whereas the install refuses the same name for its drive prefix.
  const Case cases[] = {
      {mods / "x.jar", ""},
      {mods / "sub" / "x.jar", "refusing a path outside /data/instances/A/mods"},
      {mods / "..", "refusing a filename that is not a plain name: "},
      {mods / "a..b.jar", ""}, // two dots inside a name are no ".." segment
      {mods / "..x.jar", ""},
      {mods / "C:x.jar", ""},
      {mods / ".", "refusing a filename that is not a plain name: "},
      {mods / "a\\b.jar", "refusing a filename that is not a plain name: a\\b.jar"},
      // The text ends at the NUL, as every failure text does.
      {mods / std::string("a\0.jar", 6), "refusing a filename that is not a plain name: a"},
      {mods / std::string("\xff.jar"), "refusing a filename that is not a plain name: "},
      {mods / "../a.jar", "refusing a path outside /data/instances/A/mods"},
      {mods / "a/../../b.jar", "refusing a path outside /data/instances/A/mods"},
      {fs::path("/a.jar"), "refusing a path outside /data/instances/A/mods"},
      {fs::path("x.jar"), "refusing a path outside /data/instances/A/mods"},
  };
  for (const Case &c : cases) {
    const std::string got = failure_text([&] { ensure_plain_filename(mods, c.path); });
    // An accepted path must give exactly "(no failure)", so a guard that threw an empty text would
    // still fail its case.
    EXPECT_EQ(got, c.message.empty() ? "(no failure)" : c.message) << c.path;
  }
}

// Adds one instance to the content fixture, with shorthands that pass its id and folder along. The
// test framework builds a new fixture object for each test, so files and rows do not carry over
// from one test to the next.
class ContentFiles : public test::ContentTest {
protected:
  ContentFiles() : pack(create("Pack")), dir(dir_of(pack)) {}

  // Kind and key are separate arguments. The rows are looked up by a key that need not be a kind
  // name, as "datapack:World" shows, while the enum says which sort of content is meant.
  std::vector<InstalledContentEntry> listed(ContentKind kind, const std::string &key) {
    return launcher->store->with_db([&](store::Connection &conn) {
      return list_instance_content(conn, pack.id, dir, kind, key);
    });
  }
  // An empty base stands for the instance folder. Unlike the listing above, the call gets the
  // database object itself and not a connection borrowed through with_db.
  void remove(ContentKind kind, const std::string &key, const std::string &name,
              const fs::path &base = {}) {
    remove_instance_content(*launcher->store->db, pack.id, base.empty() ? dir : base, kind, key,
                            name);
  }

  // The order of these two members matters: they are initialised as declared, and dir is computed
  // from pack. Swapped, dir_of would read an instance that has not been made yet.
  Instance pack;
  fs::path dir;
};

// The files on disk lead and the rows only add project data. Names ending in .jar or .zip count,
// with any ".disabled" endings after them, so "readme.txt" and "X.JAR" are missing from the
// result. Sorting by lowercase name puts "a.jar" before "B.jar", which plain byte order would
// reverse.
TEST_F(ContentFiles, ListingJoinsFilesWithRowsAndOrdersByLowercaseName) {
  write_file(dir / "mods" / "x.jar", "12345");
  write_file(dir / "mods" / "x.jar.disabled", "12");
  write_file(dir / "mods" / "readme.txt", "no");
  write_file(dir / "mods" / "B.jar", "");
  write_file(dir / "mods" / "a.jar", "");
  write_file(dir / "mods" / "X.JAR", "");
  write_file(dir / "mods" / "y.zip.disabled.disabled", "");
  fs::create_directories(dir / "mods" / "folder.jar");
  // This one row serves two files: "x.jar" and "x.jar.disabled" are both listed with project P,
  // because rows are kept under the enabled name. Its missing version number has to come out as
  // null.
  add_row(pack.id, "mod", "x.jar", "P", "v1", std::nullopt);
  // A row without a file yields no entry, so "gone.jar" must not appear in the list.
  add_row(pack.id, "mod", "gone.jar", "Q");
  add_row(pack.id, "resourcepack", "a.jar", "R"); // another kind: not joined

  const Json got = json::to_json(listed(ContentKind::mod, "mod"));
  const Json want = Json::parse(R"([
    {"filename":"a.jar","enabled":true,"project_id":null,"version_id":null,"version_number":null,"size":0},
    {"filename":"B.jar","enabled":true,"project_id":null,"version_id":null,"version_number":null,"size":0},
    {"filename":"folder.jar","enabled":true,"project_id":null,"version_id":null,"version_number":null,"size":4096},
    {"filename":"x.jar","enabled":true,"project_id":"P","version_id":"v1","version_number":null,"size":5},
    {"filename":"x.jar.disabled","enabled":false,"project_id":"P","version_id":"v1","version_number":null,"size":2},
    {"filename":"y.zip.disabled.disabled","enabled":false,"project_id":null,"version_id":null,"version_number":null,"size":0}
  ])");
  // The sizes are asserted first because the loop indexes got by the length of want; a shorter
  // answer ends the test here.
  ASSERT_EQ(got.size(), want.size()) << got.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    Json row = got[i];
    if (row["filename"] == "folder.jar") {
      row["size"] = 4096; // a folder's own size depends on the file system
    }
    EXPECT_EQ(row, want[i]) << i;
  }
  EXPECT_EQ(listed(ContentKind::shader, "shader").size(), 0u); // no folder: empty
}

// A data-pack folder carries its state inside: "pack.mcmeta" means enabled, "pack.mcmeta.disabled"
// means disabled, and a folder with neither is not listed. The folder name has no ending to strip,
// so the row "On" matches as it stands.
TEST_F(ContentFiles, DatapackFoldersAreListedByTheirPackMeta) {
  write_file(dir / "datapacks" / "On" / "pack.mcmeta", "{}");
  write_file(dir / "datapacks" / "Off" / "pack.mcmeta.disabled", "{}");
  fs::create_directories(dir / "datapacks" / "Neither");
  write_file(dir / "datapacks" / "z.zip", "zz");
  add_row(pack.id, "datapack", "On", "D");
  const Json got = json::to_json(listed(ContentKind::datapack, "datapack"));
  // Comparing the dumped text pins the order of the keys as well as the values. Folders report
  // size 0 although their meta file holds two bytes, while the archive "z.zip" reports its real 2.
  EXPECT_EQ(
      got.dump(),
      R"([{"filename":"Off","enabled":false,"project_id":null,"version_id":null,"version_number":null,"size":0},)"
      R"({"filename":"On","enabled":true,"project_id":"D","version_id":"v1","version_number":"1.0","size":0},)"
      R"({"filename":"z.zip","enabled":true,"project_id":null,"version_id":null,"version_number":null,"size":2}])");
}

// The state of an archive lives in its file name, so switching it is a rename and the bytes stay
// as they were. With both twins present, disabling moves "new" over "old", and the older disabled
// copy is gone.
TEST_F(ContentFiles, EnablingAndDisablingRenameOnly) {
  write_file(dir / "mods" / "x.jar", "new");
  write_file(dir / "mods" / "x.jar.disabled", "old");
  set_content_enabled(dir, ContentKind::mod, "x.jar", false); // replaces the old twin
  EXPECT_FALSE(fs::exists(dir / "mods" / "x.jar"));
  EXPECT_EQ(test::read_file(dir / "mods" / "x.jar.disabled"), "new");
  set_content_enabled(dir, ContentKind::mod, "x.jar.disabled", false); // nothing to do
  write_file(dir / "mods" / "y.jar.disabled.disabled", "y");
  // Enabling strips all the endings at once: "y.jar.disabled.disabled" becomes "y.jar" and not
  // "y.jar.disabled".
  set_content_enabled(dir, ContentKind::mod, "y.jar.disabled.disabled", true);
  EXPECT_TRUE(fs::exists(dir / "mods" / "y.jar"));
  // A name already in the wanted state returns without a rename and without a failure.
  set_content_enabled(dir, ContentKind::mod, "y.jar", true);
  EXPECT_TRUE(fs::exists(dir / "mods" / "y.jar"));

  write_file(dir / "datapacks" / "P" / "pack.mcmeta", "{}");
  // For a data-pack folder the rename happens one level down, on its meta file. The folder keeps
  // its name, and with it the match to its row.
  set_content_enabled(dir, ContentKind::datapack, "P", false);
  EXPECT_TRUE(fs::exists(dir / "datapacks" / "P" / "pack.mcmeta.disabled"));
  set_content_enabled(dir, ContentKind::datapack, "P", true);
  EXPECT_TRUE(fs::exists(dir / "datapacks" / "P" / "pack.mcmeta"));
  // Data-pack folders differ from archives here: enabling one that is already enabled fails,
  // because there is no "pack.mcmeta.disabled" to rename.
  EXPECT_EQ(failure_text([&] { set_content_enabled(dir, ContentKind::datapack, "P", true); }),
            "changing datapack state for P: No such file or directory");
  // A file that is not there under the given name makes the rename fail, and the message names
  // both ends of it.
  EXPECT_EQ(failure_text([&] { set_content_enabled(dir, ContentKind::mod, "missing.jar", false); }),
            "renaming " + (dir / "mods" / "missing.jar").string() + " to " +
                (dir / "mods" / "missing.jar.disabled").string() + ": No such file or directory");
  // The shared start "refusing a" covers both refusals of the name guard, "refusing a path
  // outside" and "refusing a filename that is not a plain name".
  for (const char *bad : {"sub/x.jar", "../x.jar", "..", ""}) {
    EXPECT_TRUE(failure_text([&] {
                  set_content_enabled(dir, ContentKind::mod, bad, true);
                }).starts_with("refusing a"))
        << bad;
  }
}

// An OptiFine instance counts without a look at its files. For the other loaders the names in the
// mods folder decide: a capital letter and a ".disabled" ending do not hide Iris, "sodium.jar"
// does not count, and a missing folder means no.
TEST_F(ContentFiles, ShaderLoaderTest) {
  EXPECT_TRUE(has_shader_loader(dir, install::LoaderKind::optifine));
  EXPECT_FALSE(has_shader_loader(dir, install::LoaderKind::fabric)); // no mods folder
  write_file(dir / "mods" / "sodium.jar", "");
  EXPECT_FALSE(has_shader_loader(dir, install::LoaderKind::fabric));
  write_file(dir / "mods" / "Iris-1.7.jar.disabled", "");
  EXPECT_TRUE(has_shader_loader(dir, install::LoaderKind::fabric));
  // Iris has to go before Oculus is tried, or the last check would pass on the file left from the
  // step before.
  fs::remove(dir / "mods" / "Iris-1.7.jar.disabled");
  write_file(dir / "mods" / "oculus-mc1.20.jar", "");
  EXPECT_TRUE(has_shader_loader(dir, install::LoaderKind::forge));
}

// A dependency is an orphan once no remaining requirement row names it. Removing R leaves nothing
// that needs D, while S is still named by R2. R2 has no content row of its own, so the requirement
// row alone is enough to keep S.
TEST_F(ContentFiles, RemovingARootTakesItsOrphanedDependenciesOnly) {
  // R needs D and S; R2 also needs S; D was disabled by the player.
  for (const char *name : {"r.jar", "d.jar.disabled", "s.jar"}) {
    write_file(dir / "mods" / name, "x");
  }
  add_row(pack.id, "mod", "r.jar", "R");
  // The row says "d.jar" although the disk holds "d.jar.disabled". Removal of an orphan goes by
  // the recorded name, which is why the disabled file outlives its row.
  add_row(pack.id, "mod", "d.jar", "D");
  add_row(pack.id, "mod", "s.jar", "S");
  add_row(pack.id, "datapack:World", "d.zip", "D"); // a world's copy: never an orphan
  // A row with root and project equal and the flag set records R as installed for itself; the rows
  // after it list what R pulled in.
  add_requirement(pack.id, "R", "R", true);
  add_requirement(pack.id, "R", "D", false);
  add_requirement(pack.id, "R", "S", false);
  add_requirement(pack.id, "R2", "S", false);
  remove(ContentKind::mod, "mod", "r.jar");
  EXPECT_FALSE(fs::exists(dir / "mods" / "r.jar"));
  EXPECT_TRUE(fs::exists(dir / "mods" / "s.jar"));
  // The orphan the player had disabled loses its row but keeps its file,
  // listed from then on as a disabled item without project data.
  EXPECT_EQ(core::read_file(dir / "mods" / "d.jar.disabled"), "x");
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"datapack:World|d.zip|D", "mod|s.jar|S"}));
  // The requirement rows of R go together, including R>S, whose target stays installed.
  EXPECT_EQ(requirements(pack.id), (std::vector<std::string>{"R2>S"}));
  const auto after = listed(ContentKind::mod, "mod");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].filename, "d.jar.disabled");
  EXPECT_FALSE(after[0].enabled);
  EXPECT_EQ(after[0].project_id, std::nullopt);
  EXPECT_EQ(after[1].filename, "s.jar");
  EXPECT_EQ(after[1].project_id, "S");
}

// The file (or data-pack folder) and its rows go together: when the rows
// cannot be deleted the entry stays where it was and the failure is told.
TEST_F(ContentFiles, RemovalKeepsTheEntryAndItsRowsTogether) {
  // The failing and the normal removal are run for a single file and for a folder, since a folder
  // has to come back with all that lies below it.
  struct Item {
    ContentKind kind;
    std::string key;
    std::string name;
    std::vector<std::string> files; // below the kind folder
  };
  const Item items[] = {
      {ContentKind::mod, "mod", "r.jar", {"r.jar"}},
      {ContentKind::datapack, "datapack", "P", {"P/pack.mcmeta", "P/data/x/a.json"}},
  };
  for (const Item &item : items) {
    // The failing round comes first, and both rounds build their files and rows anew.
    for (const bool rows_fail : {true, false}) {
      SCOPED_TRACE(item.name + (rows_fail ? " with failing row deletes" : ""));
      const fs::path folder = dir / std::string(content_folder_name(item.kind));
      fs::remove_all(folder);
      for (const std::string &file : item.files) {
        // The content of each file is its own relative path, so reading it back also shows that no
        // two files were swapped.
        write_file(folder / file, file);
      }
      add_row(pack.id, item.key, item.name, "R");
      add_requirement(pack.id, "R", "R", true);
      if (rows_fail) {
        // The trigger makes the database refuse while the name and the files are in order. SQLite
        // fires it per deleted row, so the row added above is needed for a failure to occur. A
        // TEMP trigger is seen only by the connection that made it, which means the removal has to
        // use the same one.
        launcher->store->with_db([](store::Connection &conn) {
          conn.exec("CREATE TEMP TRIGGER refuse_deletes BEFORE DELETE ON instance_content "
                    "BEGIN SELECT RAISE(ABORT, 'deletes are refused'); END");
        });
      }
      const std::string failure = failure_text([&] { remove(item.kind, item.key, item.name); });
      if (rows_fail) {
        EXPECT_EQ(failure, "removing " + item.name + ": deletes are refused");
        for (const std::string &file : item.files) {
          EXPECT_EQ(core::read_file(folder / file), file);
        }
        EXPECT_EQ(rows(pack.id), std::vector<std::string>{item.key + "|" + item.name + "|R"});
        EXPECT_EQ(requirements(pack.id), std::vector<std::string>{"R>R"});
        // The trigger must be dropped before the clean-up at the end of the round, whose row
        // delete would otherwise be refused as well.
        launcher->store->with_db(
            [](store::Connection &conn) { conn.exec("DROP TRIGGER refuse_deletes"); });
      } else {
        EXPECT_EQ(failure, "(no failure)");
        EXPECT_TRUE(rows(pack.id).empty());
        EXPECT_TRUE(requirements(pack.id).empty());
      }
      // The folder is read as a whole, so a leftover under some other name shows up too, not just
      // the absence of the expected one.
      std::vector<std::string> left;
      for (const auto &entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
      }
      // After a refused removal one entry is left, named by the first path segment.
      // "P/pack.mcmeta" is cut at the slash to "P"; "r.jar" has no slash, find returns npos and
      // substr keeps the whole name.
      EXPECT_EQ(left,
                rows_fail
                    ? std::vector<std::string>{item.files[0].substr(0, item.files[0].find('/'))}
                    : std::vector<std::string>{});
      // After a successful round neither file nor row is left, so this call also shows that
      // removing an absent entry does not throw.
      remove(item.kind, item.key, item.name); // clean for the next round
    }
  }
}

// A kind folder that is a link leads elsewhere: nothing is renamed or
// deleted through it.
TEST_F(ContentFiles, ALinkedKindFolderIsNeverWrittenThrough) {
  const fs::path outside = temp() / "elsewhere";
  write_file(outside / "x.jar", "theirs");
  write_file(outside / "o.jar", "theirs too");
  // Through the link "mods/x.jar" does exist, so a check of the file name alone would let the
  // calls reach the files in the outside folder.
  fs::create_symlink(outside, dir / "mods");
  add_row(pack.id, "mod", "x.jar", "X");
  add_row(pack.id, "mod", "o.jar", "O");
  const std::string refusal = "refusing to write through symlink " + (dir / "mods").string();
  EXPECT_EQ(failure_text([&] { remove(ContentKind::mod, "mod", "x.jar"); }), refusal);
  EXPECT_EQ(failure_text([&] { set_content_enabled(dir, ContentKind::mod, "x.jar", false); }),
            refusal);
  // The kind passed here is the one to keep. O is recorded as a mod, so its file would be deleted
  // through the link if the folder were not checked first.
  EXPECT_EQ(failure_text([&] {
              remove_other_project_files(*launcher->store->db, pack.id, dir, "O",
                                         ContentKind::resourcepack);
            }),
            refusal);
  EXPECT_EQ(core::read_file(outside / "x.jar"), "theirs");
  EXPECT_EQ(core::read_file(outside / "o.jar"), "theirs too");
  // Both rows are still there: a refusal comes before the database is changed.
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"mod|o.jar|O", "mod|x.jar|X"}));
}

TEST_F(ContentFiles, RemovingADependencyDirectlyOrAMissingFile) {
  write_file(dir / "mods" / "d.jar.disabled", "x");
  add_row(pack.id, "mod", "d.jar", "D");
  add_row(pack.id, "mod", "r.jar", "R"); // file already gone
  add_requirement(pack.id, "R", "R", true);
  add_requirement(pack.id, "R", "D", false);
  // The disabled name is given while the row says "d.jar", so the ending has to be dropped to find
  // the row.
  remove(ContentKind::mod, "mod", "d.jar.disabled");
  EXPECT_FALSE(fs::exists(dir / "mods" / "d.jar.disabled"));
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"mod|r.jar|R"}));
  EXPECT_EQ(requirements(pack.id), (std::vector<std::string>{"R>D", "R>R"})); // R still lists D
  // The file of R was never written. A missing file is no failure for a removal, and the content
  // row and requirement rows of R still go.
  remove(ContentKind::mod, "mod", "r.jar");
  EXPECT_EQ(rows(pack.id), std::vector<std::string>{});
  EXPECT_EQ(requirements(pack.id), std::vector<std::string>{});
}

TEST_F(ContentFiles, RemovalRefusesBadNamesAndKeepsRowsWhenTheDeleteFails) {
  write_file(dir / "datapacks" / "P" / "data" / "x.json", "{}");
  write_file(dir / "datapacks" / "P" / "pack.mcmeta", "{}");
  remove(ContentKind::datapack, "datapack", "P"); // a folder goes whole
  EXPECT_FALSE(fs::exists(dir / "datapacks" / "P"));

  const fs::path outside = temp() / "outside.jar";
  write_file(outside, "keep");
  // An absolute name is refused like one with "..": appending it to a path with the filesystem
  // library would replace the folder altogether. The file written above is there to show that
  // nothing outside was touched.
  for (const std::string bad : {"../outside.jar", "sub/x.jar", "..", "/outside.jar"}) {
    EXPECT_TRUE(
        failure_text([&] { remove(ContentKind::mod, "mod", bad); }).starts_with("refusing a"))
        << bad;
  }
  EXPECT_TRUE(fs::exists(outside));
  // Two dots inside a name are no ".." segment: such a file goes like any other.
  write_file(dir / "mods" / "a..b.jar", "jar");
  add_row(pack.id, "mod", "a..b.jar", "A");
  remove(ContentKind::mod, "mod", "a..b.jar");
  EXPECT_FALSE(fs::exists(dir / "mods" / "a..b.jar"));
  EXPECT_EQ(rows(pack.id), std::vector<std::string>{});

  // A folder named like an archive in mods cannot be deleted as a file.
  fs::create_directories(dir / "mods" / "dir.jar");
  add_row(pack.id, "mod", "dir.jar", "X");
  EXPECT_EQ(failure_text([&] { remove(ContentKind::mod, "mod", "dir.jar"); }),
            "removing dir.jar: Is a directory");
  // The entry could not be deleted, so its row has to stay and go on describing it.
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"mod|dir.jar|X"}));
}

// Pruning takes the list of files a project is about to have and clears what it had before. P is
// recorded with "p-1.jar", which is not in the new list, so the file, its disabled twin and its
// row go. Q is not in the list and keeps both file and row.
TEST_F(ContentFiles, PruningDeletesReplacedFilesAndTwins) {
  write_file(dir / "mods" / "p-1.jar", "1");
  write_file(dir / "mods" / "p-1.jar.disabled", "1");
  write_file(dir / "mods" / "p-2.jar.disabled", "2");
  write_file(dir / "mods" / "q.jar", "q");
  add_row(pack.id, "mod", "p-1.jar", "P");
  add_row(pack.id, "mod", "q.jar", "Q");
  const auto prune = [&](const std::vector<NewContentFile> &files) {
    launcher->store->with_db([&](store::Connection &conn) {
      prune_instance_content(conn, pack.id, dir / "mods", "mod", files);
    });
  };
  // A project may appear with more than one file, and a name in the list need not exist on disk,
  // as with "p-0.jar". Z comes without a file name and has no rows, so it changes nothing.
  prune({{"P", "p-0.jar"}, {"P", "p-2.jar"}, {"Z", std::nullopt}});
  EXPECT_FALSE(fs::exists(dir / "mods" / "p-1.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods" / "p-1.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir / "mods" / "q.jar"));
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"mod|q.jar|Q"}));

  write_file(dir / "mods" / "p-2.jar", "2");
  add_row(pack.id, "mod", "p-2.jar", "P");
  prune({{"P", "p-2.jar"}}); // the same file again: only its twin goes
  EXPECT_TRUE(fs::exists(dir / "mods" / "p-2.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods" / "p-2.jar.disabled"));
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"mod|p-2.jar|P", "mod|q.jar|Q"}));
}

// The kind about to be installed is spared, so the resource pack of P stays while its mod file,
// the disabled twin and the mod row go. The row under "datapack:World" belongs to a world and is
// left alone, although it names the same project.
TEST_F(ContentFiles, OtherKindsOfTheProjectGoBeforeAnInstall) {
  write_file(dir / "mods" / "p.jar", "m");
  write_file(dir / "mods" / "p.jar.disabled", "m");
  write_file(dir / "resourcepacks" / "keep.zip", "r");
  add_row(pack.id, "mod", "p.jar", "P");
  add_row(pack.id, "resourcepack", "keep.zip", "P");
  add_row(pack.id, "datapack:World", "p.zip", "P");
  remove_other_project_files(*launcher->store->db, pack.id, dir, "P", ContentKind::resourcepack);
  EXPECT_FALSE(fs::exists(dir / "mods" / "p.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods" / "p.jar.disabled"));
  EXPECT_TRUE(fs::exists(dir / "resourcepacks" / "keep.zip"));
  EXPECT_EQ(rows(pack.id),
            (std::vector<std::string>{"datapack:World|p.zip|P", "resourcepack|keep.zip|P"}));
}

TEST_F(ContentFiles, CommandsThroughTheTable) {
  write_file(dir / "mods" / "x.jar", "abc");
  add_row(pack.id, "mod", "x.jar", "P");
  const Json id = pack.id;
  EXPECT_EQ(
      value("modrinth_installed", {{"instanceId", id}, {"kind", "mod"}}).dump(),
      R"([{"filename":"x.jar","enabled":true,"project_id":"P","version_id":"v1","version_number":"1.0","size":3}])");
  EXPECT_EQ(value("modrinth_set_enabled",
                  {{"instanceId", id}, {"kind", "mod"}, {"filename", "x.jar"}, {"enabled", false}}),
            nullptr);
  EXPECT_TRUE(fs::exists(dir / "mods" / "x.jar.disabled"));
  // The loader is fabric and the one file in mods is "x.jar.disabled", so no shader loader is
  // found.
  EXPECT_EQ(value("modrinth_shader_support", {{"instanceId", id}}), false);
  EXPECT_EQ(value("modrinth_remove",
                  {{"instanceId", id}, {"kind", "mod"}, {"filename", "x.jar.disabled"}}),
            nullptr);
  EXPECT_FALSE(fs::exists(dir / "mods" / "x.jar.disabled"));
  EXPECT_EQ(rows(pack.id), std::vector<std::string>{});

  struct Case {
    const char *command;
    Json args;
    const char *reply;
  };
  // The kind argument wants the name and not the folder, so "mods" is refused. Arguments of the
  // wrong type are not converted: "yes" is no boolean and the string "1" is no id, and the reply
  // names the argument at fault.
  const Case cases[] = {
      {"modrinth_installed", {{"instanceId", 99}, {"kind", "mod"}}, "no instance 99"},
      {"modrinth_installed",
       {{"instanceId", id}, {"kind", "mods"}},
       "mods cannot be installed into an instance"},
      {"modrinth_remove",
       {{"instanceId", id}, {"kind", "Mod"}, {"filename", "x"}},
       "Mod cannot be installed into an instance"},
      {"modrinth_remove",
       {{"instanceId", id}, {"kind", "mod"}, {"filename", "../x.jar"}},
       "refusing a path outside "},
      {"modrinth_set_enabled",
       {{"instanceId", id}, {"kind", "mod"}, {"filename", "x.jar"}, {"enabled", "yes"}},
       "invalid args `enabled` for command `modrinth_set_enabled`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"modrinth_shader_support",
       {{"instanceId", "1"}},
       "invalid args `instanceId` for command `modrinth_shader_support`: invalid type: string "
       "\"1\", expected i64"},
  };
  for (const Case &c : cases) {
    // Comparing the start is enough here, because the refusal of an outside path goes on with a
    // folder that differs from run to run.
    EXPECT_TRUE(error(c.command, c.args).starts_with(c.reply)) << c.command << " " << c.args.dump();
  }
}

} // namespace
} // namespace tolva::content
