// The bodies of the instance-list commands: creating, listing and deleting
// instances (a folder that cannot go keeps its row), and instance icons.
#include "install/folder_lock.hpp"
#include "instances/instance.hpp"
#include "instances/leftovers.hpp"
#include "instances/manage.hpp"
#include "instances_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::instances {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ---- the instance-list commands ---------------------------------------------

TEST_F(InstancesTest, CreateInstanceCommandRepliesWithTheRowAndMakesNoFolder) {
  // The command takes no creation time, unlike the fixture's create(), so created_at below can
  // only be checked against a lower bound.
  const Json reply = create_instance(*launcher->store, "My Pack", "1.20.1",
                                     install::LoaderKind::vanilla, std::nullopt);
  EXPECT_EQ(reply["name"], "My Pack");
  EXPECT_EQ(reply["dir"], "My-Pack");
  EXPECT_EQ(reply["loader_version"], nullptr);
  EXPECT_EQ(reply["last_played"], nullptr);
  EXPECT_GT(reply["created_at"].get<std::int64_t>(), 1600000000);
  // Creation only writes the row. The folder it names may never appear, which is why deleting must
  // cope with a missing one.
  EXPECT_FALSE(fs::exists(instances_dir() / "My-Pack"));
  // Neither the game version nor the loader version is looked up at creation: an unknown version
  // is stored and replied as given.
  EXPECT_EQ(create_instance(*launcher->store, "Odd", "no-such-version", install::LoaderKind::quilt,
                            "x")["game"],
            "no-such-version");
  EXPECT_EQ(test::error_of([&] {
              create_instance(*launcher->store, "  ", "1", install::LoaderKind::vanilla, {});
            }),
            "an instance needs a name");
}

TEST_F(InstancesTest, ListInstancesCommand) {
  EXPECT_EQ(list_instances(*launcher->store).dump(), "[]");
  // Neither instance was ever played, so the newer creation time decides: 2 comes before 1.
  create("A", 1);
  create("B", 2);
  const Json listed = list_instances(*launcher->store);
  // ASSERT rather than EXPECT, because indexing a shorter list below would be out of range.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "B");
  EXPECT_EQ(listed[1]["name"], "A");
}

TEST_F(InstancesTest, DeleteInstanceCommand) {
  // The command reports an unknown id, while delete_instance_row on its own passes over it
  // silently.
  EXPECT_EQ(test::error_of([&] { delete_instance(*launcher->store, 42); }),
            "no instance with id 42");

  // This instance has a row but no folder on disk. That is no failure, and the reply to a
  // successful delete is JSON null.
  const Instance never_made = create("Never Made");
  EXPECT_EQ(delete_instance(*launcher->store, never_made.id), nullptr);
  EXPECT_TRUE(listed_names().empty());

  const Instance with_files = create("With Files");
  fs::create_directories(instances_dir() / "With-Files" / "saves");
  write_file(instances_dir() / "With-Files" / "saves" / "level.dat", "x");
  EXPECT_EQ(delete_instance(*launcher->store, with_files.id), nullptr);
  EXPECT_FALSE(fs::exists(instances_dir() / "With-Files"));

  // The target lies outside the instances folder, so the file in it survives only if deletion
  // removes the link without following it.
  const fs::path target = temp().path() / "elsewhere";
  fs::create_directories(target);
  write_file(target / "precious.txt", "data");
  const Instance linked = create("Linked");
  // Making a link creates no parent folders. The instances folder exists by now because the case
  // before put With-Files into it.
  fs::create_directory_symlink(target, instances_dir() / "Linked");
  EXPECT_EQ(delete_instance(*launcher->store, linked.id), nullptr);
  // symlink_status looks at the link itself. A plain exists() would follow it, and would also
  // report a dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(instances_dir() / "Linked")));
  EXPECT_EQ(read_file(target / "precious.txt"), "data");
  EXPECT_TRUE(listed_names().empty());
}

// A modpack install whose process ended half-way left its staging folders
// beside the instance; deleting the instance, or the next start, takes them
// with it, but never those of an install that runs now (it holds the
// instance's lock) nor anything that only looks like them.
TEST_F(InstancesTest, StagingFoldersOfUnfinishedInstallsGoWithTheInstanceOrAtStart) {
  // Each folder gets a nested file, so removing it takes a recursive delete and a kept one can be
  // checked for its content.
  auto leave = [&](const std::string &name) {
    fs::create_directories(instances_dir() / name / "mods");
    write_file(instances_dir() / name / "mods" / "a.jar", "jar");
  };
  // The shape that is swept: a dot, the instance's folder name, ".pack-", digits, and optionally
  // ".parts".
  const std::vector<std::string> left = {".My-Pack.pack-12345", ".My-Pack.pack-12345.parts",
                                         ".My-Pack.pack-9"};
  // Each of these misses the shape for My-Pack in one way: a letter before the digit, no number,
  // no leading dot, another instance's folder name (twice, once with My-Pack as its beginning),
  // and no suffix.
  const std::vector<std::string> kept = {".My-Pack.pack-x1",  ".My-Pack.pack-", "My-Pack.pack-12",
                                         ".My-Pack-2.pack-7", ".Other.pack-12", ".My-Pack"};
  for (const auto &name : left) {
    leave(name);
  }
  for (const auto &name : kept) {
    leave(name);
  }
  const Instance pack = create("My Pack");
  leave("My-Pack");
  // One call has to take both the instance's own folder and its staging folders.
  EXPECT_EQ(delete_instance(*launcher->store, pack.id), nullptr);
  for (const auto &name : left) {
    EXPECT_FALSE(fs::exists(instances_dir() / name)) << name;
  }
  for (const auto &name : kept) {
    EXPECT_TRUE(fs::exists(instances_dir() / name / "mods" / "a.jar")) << name;
  }

  // At start, every instance's: ".Other" and ".My-Pack-2" above, but not
  // the folders of an install that holds its instance's lock.
  leave(".Busy.pack-1");
  leave(".Busy.pack-1.parts");
  {
    // The lock belongs to the instance's folder name, so one lock covers both .Busy.pack-1 and its
    // .parts. Neither a Busy row nor a Busy folder is needed. The lock lasts until the end of this
    // block.
    const auto busy =
        install::FolderLock::acquire(staging_lock_path(root(), instances_dir() / "Busy"));
    remove_all_unfinished_staging(root());
    EXPECT_TRUE(fs::exists(instances_dir() / ".Busy.pack-1" / "mods" / "a.jar"));
    EXPECT_TRUE(fs::exists(instances_dir() / ".Busy.pack-1.parts" / "mods" / "a.jar"));
  }
  // No row was ever made for Other or My-Pack-2, so the sweep at start goes by the folder names on
  // disk and not by the table.
  EXPECT_FALSE(fs::exists(instances_dir() / ".Other.pack-12"));
  EXPECT_FALSE(fs::exists(instances_dir() / ".My-Pack-2.pack-7"));
  // The sweep at start is as strict about the shape as the deletion of one instance.
  EXPECT_TRUE(fs::exists(instances_dir() / ".My-Pack.pack-x1"));
  EXPECT_TRUE(fs::exists(instances_dir() / "My-Pack.pack-12"));
  // The same call now takes the Busy folders, since leaving the block released the lock. The lock
  // alone had kept them.
  remove_all_unfinished_staging(root());
  EXPECT_FALSE(fs::exists(instances_dir() / ".Busy.pack-1"));
  EXPECT_FALSE(fs::exists(instances_dir() / ".Busy.pack-1.parts"));
}

// Makes one file impossible to delete: a read-only folder for an ordinary
// user, the immutable flag for root (which ignores permissions).
class Undeletable {
public:
  explicit Undeletable(const fs::path &file) : file_(file), folder_(file.parent_path()) {
    // Removing a file needs write permission on its folder, not on the file, so the folder is what
    // loses it. A failing permissions call throws, so active_ is set only after it worked.
    if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      active_ = true;
      return;
    }
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The present flags are read first so that setting the immutable one leaves the others as they
    // were.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      // Not every file system or container allows this flag. On failure active_ stays false and
      // the test can skip itself.
      active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // The protection must be lifted here, or the test's temporary folder could not be removed
  // afterwards.
  ~Undeletable() {
    if (::geteuid() != 0) {
      // This gives the owner full access, which need not be the exact mode the folder had before.
      fs::permissions(folder_, fs::perms::owner_all);
      return;
    }
    // An immutable file can still be opened for reading, and that is enough to change its flags.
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
  // The guard comes after the file is written, since a read-only folder would refuse the write. As
  // a local it is destroyed before the fixture cleans up.
  Undeletable guard(instances_dir() / "Stuck" / "logs" / "latest.log");
  if (!guard.active()) {
    GTEST_SKIP() << "this file system cannot make a file undeletable";
  }
  const std::string text = test::error_of([&] { delete_instance(*launcher->store, stuck.id); });
  EXPECT_TRUE(text.starts_with("removing instance ")) << text;
  // Searching from position 1 skips the prefix just checked, so a message wrapped twice in the
  // same words would be found.
  EXPECT_EQ(text.find("removing instance", 1), std::string::npos) << text;
  // The row has to outlive the failure; without it the remaining files would belong to no listed
  // instance and the delete could not be repeated.
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Stuck"});
}

// ---- icons --------------------------------------------------------------------

std::string png_bytes(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  // Padding follows the eight signature bytes up to the wanted size; a size below eight would cut
  // the signature.
  bytes.resize(size, 'p');
  return bytes;
}

TEST_F(InstancesTest, IconFilesAreCheckedBySizeTypeAndContent) {
  const Instance instance = create("Icon");
  const fs::path files = temp().path() / "icons";
  fs::create_directories(files / "folder.png");
  // The limit is inclusive: 512 * 1024 = 524288 bytes pass, and one byte more is refused.
  write_file(files / "limit.png", png_bytes(524288));
  write_file(files / "over.png", png_bytes(524289));
  // JPEG bytes under a .png name: the media type must come from the content, not from the
  // extension.
  write_file(files / "photo.png", std::string("\xFF\xD8\xFF\xE0", 4) + "jfif");
  // The explicit length of 16 is needed because the size field holds zero bytes, at which a plain
  // literal would end.
  write_file(files / "pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  write_file(files / "not.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  write_file(files / "anim.gif", "GIF89a....");
  // Shorter than the signatures they begin: two bytes of PNG here, and 11 bytes of the 12 that a
  // WebP header needs below.
  write_file(files / "two.png", "\x89P");
  write_file(files / "riff.webp", "RIFFxxxxWEB");
  fs::create_symlink(files / "limit.png", files / "link.png");
  // Opening a pipe for reading normally blocks until a writer comes, so a check that simply opened
  // it would hang the test.
  ASSERT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);

  const std::string too_large = "Choose a PNG, JPEG, or WebP image smaller than 512 KB.";
  const std::string not_image = "Choose a valid PNG, JPEG, or WebP image.";
  struct Case {
    const char *file;
    std::string expected; // the media type of the data URL, or the failure
  };
  // A folder, a link and a pipe get the size message even though link.png points to a file that
  // passes by itself. A missing file gives the system's own error text.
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
    if (c.expected.starts_with("image/")) {
      const Json reply = set_instance_icon(*launcher->store, instance.id, path);
      const std::string url = reply["custom_icon_data_url"].get<std::string>();
      EXPECT_TRUE(url.starts_with("data:" + c.expected + ";base64,")) << c.file;
    } else {
      EXPECT_EQ(test::error_of([&] { set_instance_icon(*launcher->store, instance.id, path); }),
                c.expected)
          << c.file;
    }
  }
}

TEST_F(InstancesTest, IconDataUrlHoldsTheWholeFileInBase64) {
  const Instance instance = create("Icon");
  const fs::path file = temp().path() / "tiny.png";
  // Nine bytes are three full base64 groups, so the result has 12 characters and no padding; the
  // last group, 1A 0A 01, becomes "GgoB".
  write_file(file, std::string("\x89PNG\r\n\x1a\n\x01", 9));
  EXPECT_EQ(set_instance_icon(*launcher->store, instance.id, file.string())["custom_icon_data_url"],
            "data:image/png;base64,iVBORw0KGgoB");

  db([&](store::Connection &conn) {
    set_instance_icon_url(conn, instance.id, std::string("https://icons.example/r.png"));
  });
  // No path means clearing the custom icon. The icon URL is kept apart from it and must still be
  // there.
  const Json cleared = set_instance_icon(*launcher->store, instance.id, std::nullopt);
  EXPECT_EQ(cleared["custom_icon_data_url"], nullptr);
  EXPECT_EQ(cleared["icon_url"], "https://icons.example/r.png");

  // The file is checked before the instance is looked up.
  write_file(temp().path() / "bad.png", "nope");
  EXPECT_EQ(test::error_of([&] {
              set_instance_icon(*launcher->store, 999, (temp().path() / "bad.png").string());
            }),
            "Choose a valid PNG, JPEG, or WebP image.");
  // With a good file the same unknown id gets as far as the lookup, and fails there instead.
  EXPECT_EQ(test::error_of([&] { set_instance_icon(*launcher->store, 999, file.string()); }),
            "instance not found");
}

} // namespace
} // namespace tolva::instances
