// ZIP archives (jars, .mrpack files, installers) through libzip. Entries
// compressed with zstd (method 93) are read raw and decompressed here with
// libzstd, since libzip only learnt zstd in later releases.
//
// An entry never yields more than its recorded size ("{name} is larger than
// its recorded size"), and a stored name keeps a NUL byte it holds.
//
// A reader is not safe for use from several threads at once; open one reader
// per thread instead.
#pragma once

#include "core/files.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {

// ZIP compression method codes as the archive stores them.
inline constexpr std::uint16_t zip_method_stored = 0;
inline constexpr std::uint16_t zip_method_deflated = 8;
inline constexpr std::uint16_t zip_method_zstd = 93;

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;            // uncompressed, as the central directory declares it
  std::uint64_t compressed_size = 0; // as stored
  std::uint16_t method = 0;          // a zip_method_* code, or any other code the archive holds
  std::uint32_t crc = 0;
  bool encrypted = false;
  // The central directory's external attributes; a Unix mode sits in the
  // upper 16 bits when the archive was made on a Unix-like system.
  std::uint32_t external_attributes = 0;
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// An upper bound on the bytes one reader hands out, summed over every entry it
// reads. Counted on the bytes actually decompressed, never on the sizes the
// archive declares, so a crafted archive cannot fill the disk or memory.
struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;
  // For an import that reads each entry once: the limit becomes at most the
  // sizes the archive records in total, one budget for the whole import, so
  // entries that share their compressed data cannot multiply it.
  bool within_recorded_total = false;
};

class ZipReader;

// Reads one entry piece by piece without holding it whole. Obtained from
// ZipReader::open_entry; it must not outlive its reader. The entry's size and
// checksum are verified when the end is reached.
class ZipEntryStream {
public:
  ZipEntryStream(ZipEntryStream &&) noexcept;
  ZipEntryStream &operator=(ZipEntryStream &&) noexcept;
  ~ZipEntryStream();

  // Fills up to `size` bytes; returns how many, 0 at the end of the entry.
  std::size_t read(char *buffer, std::size_t size);
  const ZipEntryInfo &info() const;

private:
  friend class ZipReader;
  struct Impl;
  explicit ZipEntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ZipReader {
public:
  // Fails with "opening {path}" and libzip's message as the cause.
  explicit ZipReader(const std::filesystem::path &path, ExtractLimits limits = {});
  ZipReader(ZipReader &&) noexcept;
  ZipReader &operator=(ZipReader &&) noexcept;
  ~ZipReader();

  const std::filesystem::path &path() const;
  // Every entry in archive order.
  const std::vector<ZipEntryInfo> &entries() const;
  // Exact, case-sensitive lookup by name.
  std::optional<ZipEntryInfo> find(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Reading fails with "reading {entry} in {archive}"; a missing entry, a bad
  // checksum, an unsupported method and the byte limit are its causes.
  std::string read(std::string_view name);
  std::string read(const ZipEntryInfo &entry);
  // For manifests and other small documents held whole: an entry recorded
  // as larger than `cap` bytes is refused before anything is inflated.
  std::string read_small(std::string_view name, std::uint64_t cap);
  ZipEntryStream open_entry(std::string_view name);
  ZipEntryStream open_entry(const ZipEntryInfo &entry);
  // Hands the entry to `sink` in chunks of at most 64 KiB.
  void stream(std::string_view name, const std::function<void(std::string_view)> &sink);
  // Streams the entry into `target` (created or truncated; its folder must exist).
  void extract_to_file(std::string_view name, const std::filesystem::path &target);
  // Extracts every entry below `destination`, creating folders; refuses an
  // entry whose name would leave it (see safe_entry_path).
  void extract_all(const std::filesystem::path &destination);

  // Bytes handed out so far, counted against the limit.
  std::uint64_t bytes_read() const;

private:
  friend class ZipEntryStream;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Streams the entry into `out`, an open file at `target`, and closes it. On
// any failure (an entry larger than recorded, the budget, the disk) the file
// is removed, so a refused entry leaves nothing behind.
void write_entry(ZipEntryStream &entry, UniqueFd out, const std::filesystem::path &target);

// Streams the entry into a new file renamed over `target`, so a target that
// is a hard link into the verified store is replaced, never written through.
// On any failure the target is as it was and nothing else is left behind.
void replace_with_entry(ZipEntryStream &entry, const std::filesystem::path &target,
                        const ReplaceOptions &options = {0644, false});

// The place of an entry below `root`, or none when the name is absolute,
// carries a drive letter, a backslash or a NUL, or has a ".." component.
std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path &root,
                                                     std::string_view entry_name);

} // namespace tolva::core
