// Every writer that may target an instance file, given a target that is a
// hard link into the verified store: the store file must keep its bytes and
// the target must end up a file of its own with the written bytes.
#include "core/files.hpp"
#include "core/zip.hpp"
#include "install/natives.hpp"
#include "install/utilities.hpp"
#include "loader/forge/installer.hpp"
#include "modpacks/verify.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own inode and not that of the file it points to. The
// expectation is not fatal: when the call fails, the test is marked failed and still goes on.
ino_t inode_of(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// One case of the suite below. The name becomes the test's suffix, so it must be unique and made
// of characters GoogleTest accepts there.
struct Writer {
  const char *name;
  fs::path target; // relative to the test's folder
  std::string written;
  // Writes `written` at `target` the writer's way; `folder` holds its inputs.
  std::function<void(const fs::path &folder, const fs::path &target, const std::string &written)>
      write;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter; without
// it, the struct would be dumped as raw bytes.
void PrintTo(const Writer &writer, std::ostream *out) { *out << writer.name; }

class StoreWriters : public test::BaseTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(StoreWriters, AHardLinkAtTheTargetIsReplacedNeverWrittenThrough) {
  const Writer &writer = GetParam();
  const fs::path stored = temp() / "store" / "libraries" / "x.jar";
  test::write_file(stored, "the verified bytes");
  // The mode belongs to the inode, so the hard link made below is read-only too. An ordinary
  // user's attempt to open the target for writing in place is then refused, while a process with
  // root rights is caught by the byte comparison.
  ASSERT_EQ(::chmod(stored.c_str(), 0444), 0);
  const fs::path target = temp() / writer.target;
  fs::create_directories(target.parent_path());
  // From here both paths name one inode, so a write through either would change both. A hard link
  // needs both names on one filesystem, which the shared temporary folder provides.
  fs::create_hard_link(stored, target);

  // Some writers ignore the target and derive the path from the folder and their archive. If that
  // path is not the target, the target still holds the store's bytes and the comparison below
  // fails.
  writer.write(temp().path(), target, writer.written);

  EXPECT_EQ(test::read_file(stored), "the verified bytes");
  EXPECT_EQ(test::read_file(target), writer.written);
  EXPECT_NE(inode_of(target), inode_of(stored));
  // Nothing of the write is left beside the target.
  std::vector<std::string> names;
  // The link was the only entry in this folder, so any second name comes from the write. Writers
  // must therefore keep their input archives and staging folders out of the target's parent.
  for (const auto &entry : fs::directory_iterator(target.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{target.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, StoreWriters,
    ::testing::Values(
        Writer{
            "InstallerMaven", "instance/libraries/com/x/lib/1/lib-1.jar", "from the installer",
            [](const fs::path &folder, const fs::path &, const std::string &written) {
              test::make_zip(folder / "installer.jar", {{"maven/com/x/lib/1/lib-1.jar", written}});
              // The entry's leading "maven/" is not part of the result:
              // "maven/com/x/lib/1/lib-1.jar" has to arrive at "com/x/lib/1/lib-1.jar" below the
              // libraries folder.
              loader::forge::extract_installer_maven(folder / "installer.jar",
                                                     folder / "instance" / "libraries");
            }},
        Writer{"InstallerData", "instance/scratch/data_client.lzma", "installer data",
               [](const fs::path &folder, const fs::path &, const std::string &written) {
                 test::make_zip(folder / "installer.jar", {{"data/client.lzma", written}});
                 // The entry is asked for with a leading slash that the archive's name lacks, and
                 // its path is flattened: "/data/client.lzma" has to arrive as "data_client.lzma"
                 // in the scratch folder.
                 loader::forge::extract_installer_entry(folder / "installer.jar",
                                                        "/data/client.lzma",
                                                        folder / "instance" / "scratch");
               }},
        Writer{"ModpackOverride", "instance/config/a.cfg", "override",
               [](const fs::path &folder, const fs::path &target, const std::string &written) {
                 test::make_zip(folder / "pack.mrpack", {{"overrides/config/a.cfg", written}});
                 core::ZipReader archive(folder / "pack.mrpack");
                 // Index 0 is the archive's only entry. The caller picks the destination here, so
                 // the "overrides/" prefix plays no part in it.
                 modpacks::extract_archive_entry(archive, 0, target);
               }},
        Writer{"ModpackTree", "instance/mods/m.jar", "staged mod",
               [](const fs::path &folder, const fs::path &, const std::string &written) {
                 test::write_file(folder / "staging" / "mods" / "m.jar", written);
                 // The contents of the staging folder are merged into an instance folder that
                 // already exists, so "mods/m.jar" meets the link at the same relative path.
                 modpacks::copy_tree(folder / "staging", folder / "instance");
               }},
        Writer{"Natives", "instance/natives/liblwjgl.so", "native code",
               [](const fs::path &folder, const fs::path &, const std::string &written) {
                 test::make_jar(folder / "natives.jar", {{"liblwjgl.so", written}});
                 install::extract_native_jar(folder / "natives.jar", {"META-INF/"},
                                             folder / "instance" / "natives");
               }},
        Writer{"Record", "instance/.tolva-install.json", "{}",
               [](const fs::path &, const fs::path &target, const std::string &written) {
                 install::write_replacing(target, written);
               }},
        Writer{"Copy", "instance/mods/copied.jar", "copied bytes",
               [](const fs::path &folder, const fs::path &target, const std::string &written) {
                 test::write_file(folder / "source.jar", written);
                 core::replace_file_with_copy(folder / "source.jar", target);
               }}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs one replacement against three starting states: nothing at the target, a regular file, and a
// symbolic link to an unrelated file.
TEST(ReplaceWithLink, PutsTheFileInPlaceOfWhateverStoodThere) {
  test::TempDir temp;
  const fs::path stored = temp / "store" / "a";
  test::write_file(stored, "verified");
  const fs::path other = temp / "other";
  test::write_file(other, "someone else's");
  for (const std::string planted : {"missing", "file", "link"}) {
    const fs::path target = temp / ("placed-" + planted);
    if (planted == "file") {
      test::write_file(target, "foreign");
    } else if (planted == "link") {
      // If the link were followed instead of replaced, the unrelated file would be the one to
      // change; its bytes are compared after each round for that reason.
      fs::create_symlink(other, target);
    }
    ASSERT_TRUE(core::replace_with_link(stored, target)) << planted;
    EXPECT_TRUE(core::is_same_file(stored, target)) << planted;
    EXPECT_EQ(test::read_file(other), "someone else's") << planted;
  }
  // Guards against a comparison that always says yes, since the loop only expects true. A path
  // that does not exist must give false as well.
  EXPECT_FALSE(core::is_same_file(stored, other));
  EXPECT_FALSE(core::is_same_file(stored, temp / "nothing"));
}

} // namespace
} // namespace tolva
