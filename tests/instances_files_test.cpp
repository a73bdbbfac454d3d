// Paths inside an instance's folder and the file commands of the instance
// page: resolving, listing and tailing, and opening a path with the opener.
#include "instances/files.hpp"
#include "instances/instance.hpp"
#include "instances_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/recording_opener.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::instances {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ---- paths inside an instance ------------------------------------------------

class InstancePaths : public test::BaseTest {
protected:
  // The two paths have default initialisers, so they are set before this body uses them. The
  // secret file gives links out of the instance a target that really exists.
  InstancePaths() {
    fs::create_directories(instance / "logs");
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
  }
  fs::path instance = temp().path() / "instances" / "Pack";
  fs::path outside = temp().path() / "outside";
};

TEST_F(InstancePaths, TextThatLeavesTheFolderIsRefused) {
  // These are refused for their text, with no link involved. "logs/../logs" would end inside the
  // folder, yet it is refused too, so a ".." part is enough. Backslashes, drive letters and share
  // names count as ways out on this platform as well.
  const char *cases[] = {
      "../x",  "logs/../../x",    "logs/../logs", "/etc/passwd", "\\x",
      "..\\x", "logs\\..\\..\\x", "C:\\x",        "c:x",         "\\\\server\\share\\x",
  };
  for (const char *relative : cases) {
    EXPECT_EQ(test::error_of([&] { resolve_in_instance(instance, relative); }),
              fmt::format("{} leaves the instance directory", relative))
        << relative;
  }
}

TEST_F(InstancePaths, PathsInsideResolveToTheirRealLocation) {
  // The temporary folder may itself lie behind a link, so the resolved spelling can differ from
  // instance. Existing paths are compared with real, missing ones with the plain joined path.
  const fs::path real = fs::canonical(instance);
  struct Case {
    const char *relative;
    fs::path expected;
  };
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
  // A link that stays inside the instance is allowed and resolves to its target.
  fs::create_directory_symlink(instance / "logs", instance / "inner");
  EXPECT_EQ(resolve_in_instance(instance, "inner"), real / "logs");
  // The file does not exist, so the answer keeps the link's own name, inner, and does not become
  // real / "logs" / "new.txt".
  EXPECT_EQ(resolve_in_instance(instance, "inner/new.txt"), instance / "inner" / "new.txt");
}

TEST_F(InstancePaths, LinksToOutsideAreRefusedWhetherOrNotTheTargetExists) {
  fs::create_directory_symlink(outside, instance / "out");
  // A dangling link: its target is missing, so a check that merely asks whether the path exists
  // would take it for a new file.
  fs::create_symlink(outside / "not-yet", instance / "ghost");
  // A relative target counts from the folder holding the link. From Pack/logs, "../.." is already
  // the instances folder, above Pack.
  fs::create_symlink("../../outside/secret.txt", instance / "logs" / "relative");
  // "out/new/deeper" and "ghost/child" name things that do not exist, so refusing them takes
  // following the links in their leading parts.
  const char *cases[] = {"out",         "out/secret.txt", "out/new/deeper", "ghost",
                         "ghost/child", "logs/relative",  "logs\\relative"};
  // The wording differs from the refusal by text: "resolves outside" here, "leaves" for a path
  // that is wrong as written.
  for (const char *relative : cases) {
    EXPECT_EQ(test::error_of([&] { resolve_in_instance(instance, relative); }),
              fmt::format("{} resolves outside the instance directory", relative))
        << relative;
  }
  // Resolving must not create the target of the dangling link.
  EXPECT_FALSE(fs::exists(outside / "not-yet"));
}

TEST_F(InstancePaths, ListingPutsFoldersFirstAndIgnoresCase) {
  fs::create_directories(instance / "B");
  fs::create_directories(instance / "a");
  // With y.txt this gives B two items, which the count below relies on.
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
  // The byte 0xff is not valid UTF-8, so the listing shows U+FFFD in its place, the three bytes ef
  // bf bd.
  write_file(instance / "bad\xff", "");
  fs::create_directory_symlink(outside, instance / "link");
  // The fixture made logs. It is still empty, which fs::remove needs for a folder, and leaving it
  // would add a ninth entry.
  fs::remove(instance / "logs");

  const auto entries = list_instance_dir(instance, "");
  std::vector<std::string> names;
  for (const auto &entry : entries) {
    names.push_back(entry.name);
  }
  // A name's bytes split in two literals so an escape ends where it should.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "a.txt", "bad\xef\xbf\xbd", "C.log", "link",
                                             "\xc3\xa9"
                                             "a",
                                             "\xc3\x89"
                                             "b"}));
  // NOLINTEND(bugprone-suspicious-missing-comma)
  ASSERT_EQ(entries.size(), 8u);
  // Folders carry items and no size, files a size and no items. An empty folder has 0 items, which
  // is different from having no count.
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_EQ(entries[0].items, 0u);
  EXPECT_EQ(entries[0].size, std::nullopt);
  EXPECT_EQ(entries[1].items, 2u);
  EXPECT_FALSE(entries[2].is_dir);
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[2].items, std::nullopt);
  EXPECT_TRUE(entries[2].modified.has_value());
  // A link to a folder is not a folder.
  EXPECT_FALSE(entries[5].is_dir);
  // The size of a link is not pinned to a value, just required to be there.
  EXPECT_TRUE(entries[5].size.has_value());
  EXPECT_EQ(entries[5].items, std::nullopt);

  // Collecting the keys by iteration checks their order too, which is the order they were added
  // and not the alphabet.
  const Json first = json::to_json(entries[0]);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "is_dir", "size", "items", "modified", "created"}));

  EXPECT_EQ(list_instance_dir(instance, "B").size(), 2u);
  // A missing folder and a path that names a file both list as empty, without an error.
  EXPECT_TRUE(list_instance_dir(instance, "missing").empty());
  EXPECT_TRUE(list_instance_dir(instance, "a.txt").empty());
}

TEST_F(InstancePaths, TailKeepsTheLastBytesAndDecodesLossily) {
  // One byte more than the limit of 524288. The tail must drop the F, start at the S and still end
  // with the E.
  std::string big(524289, 'x');
  big[0] = 'F';
  big[1] = 'S';
  big.back() = 'E';
  write_file(instance / "logs" / "big.log", big);
  const std::string tail = read_instance_file_tail(instance, "logs/big.log", 524288);
  EXPECT_EQ(tail.size(), 524288u);
  EXPECT_EQ(tail, big.substr(1));

  // Exactly at the limit nothing is cut, so the F stays.
  std::string exact(524288, 'y');
  exact[0] = 'F';
  write_file(instance / "logs" / "exact.log", exact);
  EXPECT_EQ(read_instance_file_tail(instance, "logs\\exact.log", 524288), exact);

  // The tail starts inside "\xc3\xa9", and a stray byte sits inside.
  write_file(instance / "cut.log", "\xc3\xa9"
                                   "ab\xff"
                                   "c");
  // The file has six bytes, c3 a9 61 62 ff 63, and the last five start at a9. That lone
  // continuation byte and the stray ff each become U+FFFD, so the text grows from five bytes to
  // nine.
  EXPECT_EQ(read_instance_file_tail(instance, "cut.log", 5), "\xef\xbf\xbd"
                                                             "ab\xef\xbf\xbd"
                                                             "c");

  struct Case {
    const char *relative;
    std::string message;
  };
  const Case cases[] = {
      {"logs", "logs is not a file"},
      {"../x", "../x leaves the instance directory"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(test::error_of([&] { read_instance_file_tail(instance, c.relative, 10); }), c.message)
        << c.relative;
  }
  // A log gone since it was listed, or one the launcher may not read, is the
  // player's file to look at again, named as what it is.
  write_file(instance / "locked.log", "x");
  ::chmod((instance / "locked.log").c_str(), 0);
  struct Gone {
    const char *relative;
    std::string message;
  };
  std::vector<Gone> gone = {{"missing.log", "reading missing.log: No such file or directory"}};
  // Root can read a file whatever its mode, so the locked case would not fail there.
  if (::geteuid() != 0) {
    gone.push_back({"locked.log", "reading locked.log: Permission denied"});
  }
  for (const auto &c : gone) {
    // Caught by hand and not with error_of, because the text and the JSON are both taken from the
    // same exception, and std::current_exception gives it just inside the handler.
    try {
      read_instance_file_tail(instance, c.relative, 10);
      ADD_FAILURE() << c.relative << " was read";
    } catch (...) {
      EXPECT_EQ(error_text(std::current_exception()), c.message);
      // The path is reported as the caller wrote it, relative to the instance, not as the full
      // path on disk.
      EXPECT_EQ(failure_json(std::current_exception()), (Json{{"kind", "file_unavailable"},
                                                              {"id", "instance_file_unavailable"},
                                                              {"params", {{"path", c.relative}}},
                                                              {"subject", c.relative}}))
          << c.relative;
    }
  }
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // here. It has to be turned down as not being a regular file.
  ASSERT_EQ(::mkfifo((instance / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(test::error_of([&] { read_instance_file_tail(instance, "pipe", 10); }),
            "pipe is not a file");
}

// ---- the file commands, with a recording xdg-open -----------------------------

class FileCommands : public InstancesTest {
protected:
  // Everything the opener recorded, as one text. It is empty when nothing was opened.
  std::string opened() const { return opener.opened(); }

  test::RecordingOpener opener{temp().path()};
};

TEST_F(FileCommands, AnUnknownIdFailsEveryInstanceCommand) {
  // No instance is created in this test, so the lookup of the id fails before the path matters.
  EXPECT_EQ(test::error_of([&] { instance_files(*launcher->store, 7, ""); }),
            "no instance with id 7");
  EXPECT_EQ(test::error_of([&] { instance_file_tail(*launcher->store, 7, "a"); }),
            "no instance with id 7");
  EXPECT_EQ(test::error_of([&] { open_instance_path(*launcher->store, 7, ""); }),
            "no instance with id 7");
  EXPECT_EQ(opened(), "");
}

TEST_F(FileCommands, ListAndTailTheInstanceFolder) {
  const Instance pack = create("My Pack");
  // Creating an instance does not make its folder, and listing it before then gives an empty
  // array, not null or an error.
  EXPECT_EQ(instance_files(*launcher->store, pack.id, "").dump(), "[]"); // no folder yet
  fs::create_directories(instances_dir() / "My-Pack" / "logs");
  write_file(instances_dir() / "My-Pack" / "logs" / "latest.log", "line 1\nline 2\n");
  const Json listed = instance_files(*launcher->store, pack.id, ".");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "logs");
  EXPECT_EQ(listed[0]["is_dir"], true);
  // The single item is latest.log.
  EXPECT_EQ(listed[0]["items"], 1);
  // A folder's missing size is written as null.
  EXPECT_EQ(listed[0]["size"], nullptr);
  EXPECT_EQ(instance_file_tail(*launcher->store, pack.id, "logs/latest.log"), "line 1\nline 2\n");
  EXPECT_EQ(test::error_of([&] { instance_files(*launcher->store, pack.id, "../x"); }),
            "../x leaves the instance directory");
}

TEST_F(FileCommands, OpenInstancePathCreatesAMissingFolderAndOpensIt) {
  const Instance pack = create("Pack");
  // A missing path is created as a folder even when its last part looks like a file name, so
  // new.png becomes a directory.
  EXPECT_EQ(open_instance_path(*launcher->store, pack.id, "screenshots/new.png"), nullptr);
  const fs::path made = instances_dir() / "Pack" / "screenshots" / "new.png";
  EXPECT_TRUE(fs::is_directory(made));
  // The opener gets the absolute path, and the recording ends each call with a newline.
  EXPECT_EQ(opened(), fs::absolute(made).string() + "\n");
}

TEST_F(FileCommands, OpenInstancePathRefusesAWayOutAndRunsNothing) {
  const Instance pack = create("Pack");
  // Made by hand, since the link below needs its parent folder to exist.
  fs::create_directories(instances_dir() / "Pack");
  const fs::path outside = temp().path() / "outside";
  // The folder outside is not created either, so if opening made folders through the link, it
  // would show up on disk.
  fs::create_symlink(outside / "planted", instances_dir() / "Pack" / "ghost");
  struct Case {
    const char *path;
    std::string message;
  };
  // The first two are refused for their text, the ghost paths for where the link leads. "/tmp" is
  // refused although it normally exists.
  const Case cases[] = {
      {"../x", "../x leaves the instance directory"},
      {"/tmp", "/tmp leaves the instance directory"},
      {"ghost", "ghost resolves outside the instance directory"},
      {"ghost/sub", "ghost/sub resolves outside the instance directory"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(test::error_of([&] { open_instance_path(*launcher->store, pack.id, c.path); }),
              c.message)
        << c.path;
  }
  // Opening creates missing folders, so the refusal has to come before that step as well as before
  // the opener runs.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(opened(), "");
}

} // namespace
} // namespace tolva::instances
