// The file-level steps the modpack installer and the installed-state reader
// share: hashing, comparing with a manifest's hashes, extracting one archive
// entry by index and copying a folder tree. Blocking, stateless; failures
// are passed on without context of their own.
#pragma once

#include "modpacks/format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::core {
class ZipReader;
}

namespace tolva::modpacks {

// 40 lower-case hex digits.
std::string modpack_file_sha1(const std::filesystem::path &path);

// Fails with "hash mismatch" unless both expected digests are present and
// equal the actual ones (ASCII case ignored). A declared size that differs
// only logs a warning: the digests decide.
void check_file_hashes(const FileHashes &expected, std::optional<std::uint64_t> expected_size,
                       std::uint64_t actual_size, std::string_view actual_sha1,
                       std::string_view actual_sha512);

// True when the file's digests are the manifest's; false on a mismatch; an
// unreadable file is an error, not false.
bool file_matches_manifest(const std::filesystem::path &path, const FileHashes &expected,
                           std::optional<std::uint64_t> expected_size);

// Writes entry `index` of the archive to `target` (replaced; its folder must
// exist; a link there is replaced, never written through). The entry's
// checksum is verified at its end; a failed entry leaves no file. One reader
// serves a whole installation, so the archive's recorded total is one budget.
void extract_archive_entry(core::ZipReader &archive, std::uint64_t index,
                           const std::filesystem::path &target);

// Copies the tree under `source` into `target`, merging folders and
// replacing files. A link found at a target file is replaced by the file; a
// link at a target folder is refused, so nothing is written outside
// `target`. The first error ends the copy; what was copied stays.
void copy_tree(const std::filesystem::path &source, const std::filesystem::path &target);

} // namespace tolva::modpacks
