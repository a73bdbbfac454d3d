/*
 * Checks the modpack helpers against real files under a temporary folder: comparing a file with
 * its declared hashes and size, unpacking one archive entry by its index, and copying one folder
 * tree over another. Each test builds its own inputs, calls the helper and then reads the disk
 * back, because what is left there counts as much as the returned value. The refusals are tested
 * beside the successes, including links that lead out of the target folder.
 */
#include "modpacks/verify.hpp"

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/zip.hpp"
#include "modpacks_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using tolva::test::read_file;
using tolva::test::write_file;

class ModpackVerifyTest : public tolva::test::BaseTest {};

TEST_F(ModpackVerifyTest, HashesAndManifestComparison) {
  const fs::path file = temp() / "a.jar";
  write_file(file, "hello");
  EXPECT_EQ(modpack_file_sha1(file), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");

  // The SHA-1 is put in capitals, so the match below holds only if hex case is ignored.
  std::string upper = core::sha1_hex("hello");
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const FileHashes good{upper, core::sha512_hex("hello")};
  EXPECT_TRUE(file_matches_manifest(file, good, 5));
  // A manifest entry without a SHA-512 does not match, even though its SHA-1 and size are right.
  EXPECT_FALSE(file_matches_manifest(file, {good.sha1, std::nullopt}, 5));
  EXPECT_FALSE(file_matches_manifest(file, {core::sha1_hex("other"), good.sha512}, 5));
  EXPECT_THROW(file_matches_manifest(temp() / "missing", good, 5), std::exception);

  try {
    // Both sizes and the SHA-512 agree here, so the wrong SHA-1 alone must cause the throw.
    check_file_hashes(good, 5, 5, core::sha1_hex("x"), *good.sha512);
    ADD_FAILURE() << "accepted a wrong digest";
  } catch (const Error &e) {
    EXPECT_STREQ(e.what(), "hash mismatch");
  }
}

TEST_F(ModpackVerifyTest, AWrongDeclaredSizeOnlyWarns) {
  const fs::path file = temp() / "a.jar";
  write_file(file, "hello");
  const FileHashes good{core::sha1_hex("hello"), core::sha512_hex("hello")};
  // Five bytes are declared as six: the hashes decide the result, and the size difference leaves
  // one log line.
  EXPECT_TRUE(file_matches_manifest(file, good, 6));
  const auto lines = log_lines();
  const auto hits = std::ranges::count_if(lines, [](const std::string &line) {
    return line.find("modpack fileSize differs from verified content") != std::string::npos &&
           line.find("expected=6") != std::string::npos &&
           line.find("actual_size=5") != std::string::npos;
  });
  EXPECT_EQ(hits, 1) << ::testing::PrintToString(lines);
}

TEST_F(ModpackVerifyTest, ExtractsOneEntryByIndex) {
  const fs::path archive = temp() / "p.zip";
  fixture::make_archive(archive, {{"first", "1"}, {"second", "two"}});
  const fs::path target = temp() / "out" / "t.txt";
  fs::create_directories(target.parent_path());
  // The old content is longer than "two", so writing without truncating would leave its tail
  // behind.
  write_file(target, "an older and longer content");
  core::ZipReader reader(archive);
  extract_archive_entry(reader, 1, target);
  EXPECT_EQ(read_file(target), "two");
  // The parent folder must already exist, and index 7 lies past the two entries, 0 and 1.
  EXPECT_THROW(extract_archive_entry(reader, 0, temp() / "nowhere" / "t.txt"), std::exception);
  EXPECT_THROW(extract_archive_entry(reader, 7, target), std::exception);

  // A link already at the target is replaced, never written through.
  const fs::path outside = temp() / "outside.txt";
  write_file(outside, "keep");
  const fs::path link = temp() / "out" / "link.txt";
  fs::create_symlink(outside, link);
  extract_archive_entry(reader, 0, link);
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "1");
}

TEST_F(ModpackVerifyTest, CopiesTreesMergingFolders) {
  const fs::path source = temp() / "src";
  fs::create_directories(source / "a" / "empty" / "deeper");
  write_file(source / "a" / "f.txt", "new");
  write_file(source / "top.txt", "top");
  const fs::path target = temp() / "dst";
  fs::create_directories(target / "a");
  write_file(target / "a" / "f.txt", "old content");
  write_file(target / "a" / "kept.txt", "kept");
  copy_tree(source, target);
  EXPECT_EQ(read_file(target / "a" / "f.txt"), "new");
  EXPECT_EQ(read_file(target / "a" / "kept.txt"), "kept");
  EXPECT_EQ(read_file(target / "top.txt"), "top");
  EXPECT_TRUE(fs::is_directory(target / "a" / "empty" / "deeper"));

  fs::create_directories(temp() / "nothing");
  // An empty source does not even create the target folder.
  copy_tree(temp() / "nothing", temp() / "never");
  EXPECT_FALSE(fs::exists(temp() / "never"));

  // A folder link in the target is not followed out of it.
  fs::create_directories(temp() / "elsewhere");
  fs::remove_all(target / "a");
  fs::create_directory_symlink(temp() / "elsewhere", target / "a");
  // The source's folder "a" meets a link of that name, which must raise an Error before f.txt
  // lands in "elsewhere".
  EXPECT_THROW(copy_tree(source, target), Error);
  EXPECT_FALSE(fs::exists(temp() / "elsewhere" / "f.txt"));
}

} // namespace
} // namespace tolva::modpacks
