// The verified-file store: every downloaded artifact lies once in the store
// folder at a path derived from its URL. A download is written through a
// partial file beside its target, hashed on the way, and renamed into place
// only after its digest agrees; the `verified` table remembers confirmed files
// (digest, size, modification time) so later checks need not read them.
#pragma once

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "net/mirror_hosts.hpp"
#include "store/sqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolva::store {
class Connection;
struct LockedDatabase;
} // namespace tolva::store

namespace tolva::fetch {

using store::Connection;
using store::LockedDatabase;

// Bytes whose digest is not the one expected: the file arrived damaged. It
// names the file once, by the address it was fetched for, and never by its
// store path: "hash mismatch for {file}: expected {}, got {}", or without a
// file (the store knows only its path) "hash mismatch: expected {}, got {}".
class HashMismatch : public Damaged {
public:
  HashMismatch(std::string expected, std::string actual, std::string file = {});
  const std::string &expected() const { return expected_; }
  const std::string &actual() const { return actual_; }
  // The text without the file, for a list that names each file itself.
  std::string reason() const;
  // The same mismatch, named by `file`.
  HashMismatch for_file(std::string file) const { return {expected_, actual_, std::move(file)}; }

private:
  std::string expected_;
  std::string actual_;
};

// A download in progress: its ".{name}.part" file beside the target, the
// open file, the running digest of exactly the bytes in it and their number.
// Owned by the one download that made it.
struct PartialFile {
  std::filesystem::path part_path;
  std::filesystem::path target;
  core::UniqueFd file;
  core::Hasher digest{core::DigestKind::sha1};
  std::uint64_t received = 0;
  // Made with the committed mode already (the process's umask keeps it
  // whole): the commit need not change it.
  bool committed_mode_set = false;
};

// The commit that was to create the target found a file there: another
// transfer stored it meanwhile. The partial file is gone, the other file
// stays.
class TargetExists : public Error {
public:
  TargetExists() : Error("the target was stored meanwhile") {}
};

// The store path of a URL: the store folder joined with its normalised
// store-relative path, or nothing when the store does not carry the URL.
std::optional<std::filesystem::path>
store_path_for_url(const std::filesystem::path &store_dir, std::string_view url,
                   const net::HostTable &hosts = net::build_host_table());
// The normalised store-relative path alone ("/"-separated, no "." or ".."),
// for lookups relative to an open store folder; nothing when the store does
// not carry the URL.
std::optional<std::string> store_rel_path(std::string_view url, const net::HostTable &hosts);

// The path relative to the store folder (the whole path when outside it),
// components that are valid UTF-8 joined with "/". The key of `verified`.
std::string store_rel_key(const std::filesystem::path &store_dir,
                          const std::filesystem::path &path);
// The same key for the store path of `rel` (from `store_rel_path`), without
// joining and splitting it again when it is all UTF-8.
std::string store_rel_key_of(const std::filesystem::path &store_dir, const std::string &rel);

// The hidden file ".{name}{suffix}" beside a store target (".tmp{suffix}"
// when the name is empty or not UTF-8).
std::filesystem::path hidden_beside(const std::filesystem::path &target, std::string_view suffix);
// The partial file beside a store target: ".{name}.part".
std::filesystem::path partial_path_for(const std::filesystem::path &target);

// The partial file of the URL's target, emptied when it exists; creates the
// target's folder. It is made read-only for all (the committed mode) when the
// umask allows, its open descriptor still writing: no change of mode is then
// needed at the commit. Fails with "store does not carry {}" for an unknown
// URL.
PartialFile create_partial_file(const std::filesystem::path &store_dir, std::string_view url,
                                const net::HostTable &hosts = net::build_host_table());
// The same for a store path already found for the URL (a download knows its
// target): the URL is not mapped again.
PartialFile create_partial_file_at(std::filesystem::path target);

// Reopens an existing partial file for appending, its bytes re-read into the
// digest (a read-only one made writable for its owner again); nothing when
// there is none.
std::optional<PartialFile>
resume_partial_file(const std::filesystem::path &store_dir, std::string_view url,
                    const net::HostTable &hosts = net::build_host_table());

// One write; the digest and `received` take exactly the bytes written, whose
// number is returned. Throws the OS error (which keeps its code, so a full
// disk is recognised) and then changes nothing.
std::size_t write_partial_chunk(PartialFile &partial, const void *data, std::size_t size);

// Writes all bytes: retries interrupted writes, treats a write of zero bytes
// as an error.
void write_partial_all(PartialFile &partial, const void *data, std::size_t size);

// The mode of a committed store file.
inline constexpr mode_t committed_mode = 0444;

// Checks the digest when one is expected (ASCII case ignored; a mismatch
// deletes the partial file and throws a `HashMismatch` without a file),
// renames it onto the target and records the file in `verified` under its
// actual digest. The caller holds the database lock.
std::filesystem::path commit_partial_file(PartialFile partial,
                                          const std::filesystem::path &store_dir, Connection &db,
                                          std::optional<std::string_view> expected_sha1);

// The two halves of a commit, so the file work runs without the database
// lock: the checked rename, then the `verified` row of what was renamed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0; // nanoseconds since 1970, 0 before
  bool operator==(const FileStamp &) const = default;
};
struct CommittedFile {
  std::filesystem::path path;
  std::string key;
  std::string sha1;
  FileStamp stamp;
};
// `replace` false: the target was absent when its transfer took it, and a
// file there now is another transfer's, which stays (`TargetExists`, the
// partial file deleted); the check is the rename itself, not a look before.
CommittedFile finish_partial_file(PartialFile partial, const std::filesystem::path &store_dir,
                                  std::optional<std::string_view> expected_sha1,
                                  bool replace = true);
void record_committed(Connection &db, const CommittedFile &file);

// Deletes the URL's partial file when there is one.
void discard_partial_file(const std::filesystem::path &store_dir, std::string_view url,
                          const net::HostTable &hosts = net::build_host_table());

// Is the URL's stored file present and good? Without an expected digest a
// present file is enough. With one, a matching `verified` row (key, digest,
// size, mtime) trusts the file unread; otherwise it is hashed: a match
// records it, a mismatch deletes the file and its row and gives nothing.
// A mismatch with a file that its row confirms under its actual digest keeps
// both and throws a `HashMismatch` without a file: the expected digest is
// what is wrong.
// This form runs entirely under the caller's database lock.
std::optional<std::filesystem::path>
verify_store_file(const std::filesystem::path &store_dir, Connection &db, std::string_view url,
                  std::optional<std::string_view> expected_sha1,
                  const net::HostTable &hosts = net::build_host_table());

// The same check taking the lock itself, only for the statements: a re-hash
// of a large file runs without it, and the file's size and mtime are checked
// again under the lock before its row is written. A file that changed while
// it was hashed is reported absent and left alone.
std::optional<std::filesystem::path>
verify_store_file(const std::filesystem::path &store_dir, LockedDatabase &db, std::string_view url,
                  std::optional<std::string_view> expected_sha1,
                  const net::HostTable &hosts = net::build_host_table());

// The check of a set whose plan already found no `verified` row that
// confirms the file, so it goes straight to the hash (taken without the
// database lock). A match writes no row: `row` receives it for the set to
// write with its others in one transaction. A file that changed while it was
// read is reported absent and left alone; a mismatch deletes the file and
// its row (or, for a file its row confirms, throws as `verify_store_file`).
std::optional<std::filesystem::path>
rehash_store_file(const std::filesystem::path &store_dir, LockedDatabase &db, std::string_view url,
                  std::string_view expected_sha1, std::optional<CommittedFile> &row,
                  const net::HostTable &hosts = net::build_host_table());

// SHA-1 of a file read in blocks of 65,536 bytes; "opening {}" when it cannot
// be opened.
std::string sha1_file_hex(const std::filesystem::path &path);

void upsert_verified(Connection &db, std::string_view key, std::string_view sha1,
                     std::uint64_t size, std::int64_t mtime_ns);

// The same statement prepared once, for many rows on one connection (under
// its lock).
class VerifiedRows {
public:
  explicit VerifiedRows(Connection &db);
  void upsert(std::string_view key, std::string_view sha1, std::uint64_t size,
              std::int64_t mtime_ns);
  void upsert(const CommittedFile &file) {
    upsert(file.key, file.sha1, file.stamp.size, file.stamp.mtime_ns);
  }

private:
  store::Statement statement_;
};
void forget_verified(Connection &db, std::string_view key);

// Adds the regular files below `folder` (links not followed, partial files
// ".{name}.part" and target locks ".{name}.lock" skipped) to the counters. A missing folder adds
// nothing.
void directory_usage(const std::filesystem::path &folder, std::uint64_t &files,
                     std::uint64_t &bytes);

// Size and modification time of a file (the OS error when it cannot be read).
FileStamp file_stamp(const std::filesystem::path &path);
// The same for an existing regular file (links followed); nothing otherwise.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path &path);
// The same for a path relative to an open folder: thousands of store files
// are looked at in a row, and the kernel then walks two components of each
// path instead of all of them.
std::optional<FileStamp> regular_file_stamp_at(int folder_fd, const char *relative);

// The store folder held open for many looks at its files in a row: each is
// looked at relative to it, so the kernel walks the path below the store
// rather than the whole path from the root. A store folder that cannot be
// opened holds no file.
class StoreFolder {
public:
  StoreFolder(const std::filesystem::path &store_dir, net::HostTable hosts);
  // The regular file at the URL's store path, whatever its size; nothing
  // when there is none or the store does not carry the URL.
  std::optional<FileStamp> stamp_of(std::string_view url) const;
  bool has(std::string_view url) const { return stamp_of(url).has_value(); }

private:
  net::HostTable hosts_;
  core::UniqueFd fd_;
};

// Lower-cases the ASCII letters of a digest given by a caller.
std::string lowercase_digest(std::string_view digest);

// The reply of the `store_stats` command, keys in field order: the store
// folder's file count and bytes (partial downloads left out) and its root,
// each byte that is not UTF-8 as one U+FFFD.
struct StoreStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string root;
};
const json::Record<StoreStats> &json_record(json::Tag<StoreStats>);

// Runs blocking file work; the dispatcher puts it on the blocking pool.
StoreStats store_stats(const std::filesystem::path &store_dir);

} // namespace tolva::fetch
