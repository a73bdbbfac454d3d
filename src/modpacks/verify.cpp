/*
 * Gives the installer and the state reader their file steps: hashing, judging a file against a
 * manifest, unpacking one entry and merging a folder tree. The digest comparison sits in one
 * function that throws, and the file check turns that throw into a plain answer. Both writing
 * functions replace the target file and do not write into whatever a link there points to.
 */
#include "modpacks/verify.hpp"

#include "core/digest.hpp"
#include "core/digest_pair.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

// Opened without following a link at the path, so the digest is that of the file itself; the
// descriptor closes on every way out.
std::string file_hex(const fs::path &path, core::DigestKind kind) {
  core::UniqueFd fd = core::open_nofollow(path, O_RDONLY);
  return core::fd_digest_hex(fd.get(), kind);
}

} // namespace

std::string modpack_file_sha1(const fs::path &path) {
  return file_hex(path, core::DigestKind::sha1);
}

void check_file_hashes(const FileHashes &expected, std::optional<std::uint64_t> expected_size,
                       std::uint64_t actual_size, std::string_view actual_sha1,
                       std::string_view actual_sha512) {
  if (!core::iequals_ascii(expected.sha1.value_or(""), actual_sha1) ||
      !core::iequals_ascii(expected.sha512.value_or(""), actual_sha512)) {
    throw failures::modpack_file_hash_mismatch();
  }
  // Reached only after both digests matched. With a declared size of 900 and 1000 verified bytes,
  // the file is accepted and the difference logged.
  if (expected_size && *expected_size != actual_size) {
    core::logger("modpacks")
        ->warn("modpack fileSize differs from verified content expected={} actual_size={}",
               *expected_size, actual_size);
  }
}

bool file_matches_manifest(const fs::path &path, const FileHashes &expected,
                           std::optional<std::uint64_t> expected_size) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    throw OsError(ec, fmt::format("reading {}: {}", path.string(), ec.message()));
  }
  // One read for both digests.
  core::DigestPair digests(core::DigestKind::sha1, core::DigestKind::sha512);
  const core::UniqueFd fd = core::open_nofollow(path, O_RDONLY);
  core::read_blocks(fd.get(),
                    [&](std::string_view block) { digests.update(block.data(), block.size()); });
  const core::DigestPair::Hex hex = digests.finish();
  // Only the comparison is inside the `try`. Moving the open or the read into it would report an
  // unreadable file as a mismatch.
  try {
    check_file_hashes(expected, expected_size, size, hex.first, hex.second);
  } catch (const Error &) {
    return false;
  }
  return true;
}

void extract_archive_entry(core::ZipReader &archive, std::uint64_t index, const fs::path &target) {
  const auto &entries = archive.entries();
  // Entries count from zero: with 5 entries, 4 is the last valid index and 5 fails here, before
  // the list is accessed.
  if (index >= entries.size()) {
    fail("no entry {} in {}", index, archive.path().string());
  }
  auto stream = archive.open_entry(entries[index]);
  // Renamed over the target: a link there (into the store, say) is replaced,
  // never written through.
  core::replace_with_entry(stream, target);
}

void copy_tree(const fs::path &source, const fs::path &target) {
  for (const fs::directory_entry &entry : fs::directory_iterator(source)) {
    const fs::path to = target / entry.path().filename();
    // `is_directory` follows links, so the second test is what keeps a linked folder in the source
    // from being descended into.
    if (entry.is_directory() && !entry.is_symlink()) {
      // Checked before `create_directories`, which accepts a link to an existing folder; the
      // recursion would then write to wherever that link leads.
      if (fs::is_symlink(fs::symlink_status(to))) {
        fail("refusing to copy through the link {}", to.string());
      }
      // Made before the recursion, so an empty source folder still appears in the target.
      fs::create_directories(to);
      copy_tree(entry.path(), to);
      continue;
    }
    if (fs::is_symlink(fs::symlink_status(target))) {
      fail("refusing to copy through the link {}", target.string());
    }
    // Needed when the outermost target does not exist yet; for nested folders the calling level
    // has already made it.
    fs::create_directories(target);
    core::replace_file_with_copy(entry.path(), to, {0644, false});
  }
}

} // namespace tolva::modpacks
