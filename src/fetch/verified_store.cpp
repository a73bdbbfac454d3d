#include "fetch/verified_store.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::fetch {

namespace fs = std::filesystem;

namespace {

std::string mismatch_text(std::string_view file, std::string_view expected,
                          std::string_view actual) {
  return fmt::format("hash mismatch{}{}: expected {}, got {}", file.empty() ? "" : " for ", file,
                     expected, actual);
}

} // namespace

HashMismatch::HashMismatch(std::string expected, std::string actual, std::string file)
    : Damaged(file, "digest", mismatch_text(file, expected, actual)),
      expected_(std::move(expected)), actual_(std::move(actual)) {}

std::string HashMismatch::reason() const { return mismatch_text({}, expected_, actual_); }
using store::Statement;

namespace {

constexpr std::size_t read_block = 65536;

// One U+FFFD for every byte that is not part of a valid sequence.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    if (i + length <= text.size() && core::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

struct Target {
  fs::path path;
  fs::path folder;
};

Target target_for(const fs::path &store_dir, std::string_view url, const net::HostTable &hosts) {
  auto path = store_path_for_url(store_dir, url, hosts);
  if (!path) {
    fail("store does not carry {}", url);
  }
  auto folder = path->parent_path();
  if (folder.empty()) {
    fail("store path has no parent");
  }
  return {std::move(*path), std::move(folder)};
}

bool regular_file_at(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t mtime_ns_of(const struct stat &st) {
  if (st.st_mtim.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

int open_or_throw(const fs::path &path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    throw_errno();
  }
  return fd;
}

// The mode a partial file is made with: the committed one when the
// process's umask takes no bit of it (the file then needs no fchmod at its
// commit), else the writable one the commit changes. The umask is read once,
// from /proc (umask(2) could only read it by changing it).
mode_t partial_mode() {
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
      if (key == "Umask:") {
        std::string octal;
        status >> octal;
        const auto mask = static_cast<mode_t>(std::strtoul(octal.c_str(), nullptr, 8));
        return (mask & committed_mode) == 0 ? committed_mode : mode_t{0644};
      }
      status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return mode_t{0644};
  }();
  return mode;
}

// Compared in place: two lower-cased copies for every file committed.
bool digests_equal(std::string_view a, std::string_view b) { return core::iequals_ascii(a, b); }

constexpr const char *lookup_sql =
    "SELECT COUNT(*) FROM verified WHERE rel_path=?1 AND sha1=?2 AND size=?3 AND mtime_ns=?4";

bool row_confirms(Connection &db, const std::string &key, const std::string &sha1,
                  const FileStamp &stamp) {
  Statement lookup(db, lookup_sql);
  lookup.bind(1, key).bind(2, sha1).bind(3, static_cast<std::int64_t>(stamp.size));
  lookup.bind(4, stamp.mtime_ns);
  return lookup.step() && lookup.column_int64(0) == 1;
}

void warn_mismatch(const std::string &key, const std::string &expected, const std::string &actual) {
  core::logger("store")->warn("store: hash mismatch, discarding rel={} expect={} actual={}", key,
                              expected, actual);
}

} // namespace

std::string lowercase_digest(std::string_view digest) { return core::ascii_lower(digest); }

fs::path hidden_beside(const fs::path &target, std::string_view suffix) {
  // On the text: taking the path apart into its folder and name and joining
  // them again cost a dozen allocations for every file fetched.
  const std::string_view whole = target.native();
  const std::size_t slash = whole.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : whole.substr(0, slash + 1);
  std::string_view name = whole.substr(folder.size());
  if (name.empty() || !core::is_valid_utf8(name)) {
    name = "tmp";
  }
  std::string out;
  out.reserve(folder.size() + name.size() + suffix.size() + 1);
  out.append(folder).append(".").append(name).append(suffix);
  return fs::path(std::move(out));
}

fs::path partial_path_for(const fs::path &target) { return hidden_beside(target, ".part"); }

std::optional<fs::path> store_path_for_url(const fs::path &store_dir, std::string_view url,
                                           const net::HostTable &hosts) {
  auto rel = store_rel_path(url, hosts);
  if (!rel) {
    return std::nullopt;
  }
  return fs::path(core::join_text(store_dir, *rel));
}

std::optional<std::string> store_rel_path(std::string_view url, const net::HostTable &hosts) {
  auto rel = net::store_rel_path_for_url(hosts, url);
  if (!rel) {
    return std::nullopt;
  }
  if (net::is_normal_store_rel_path(*rel)) {
    return rel;
  }
  auto normalised = net::normalize_store_rel_path(*rel);
  if (!normalised) {
    return std::nullopt;
  }
  return std::move(*normalised).native();
}

std::string store_rel_key_of(const fs::path &store_dir, const std::string &rel) {
  if (core::is_valid_utf8(rel)) {
    return rel;
  }
  return store_rel_key(store_dir, store_dir / rel);
}

namespace {

// The key of a path that is the store folder's text, a separator and a
// plain UTF-8 relative path (every path the store makes itself): the rest
// of the text as it stands, which is what taking it apart would give. Anything else is taken apart
// component by component below.
std::optional<std::string> plain_store_rel_key(const fs::path &store_dir, const fs::path &path) {
  std::string_view base = store_dir.native();
  while (base.size() > 1 && base.back() == '/') {
    base.remove_suffix(1);
  }
  const std::string_view whole = path.native();
  if (base.empty() || base == "/" || whole.size() <= base.size() + 1 || !whole.starts_with(base) ||
      whole[base.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view rest = whole.substr(base.size() + 1);
  if (!net::is_normal_store_rel_path(rest) || !core::is_valid_utf8(rest)) {
    return std::nullopt;
  }
  return std::string(rest);
}

} // namespace

std::string store_rel_key(const fs::path &store_dir, const fs::path &path) {
  if (auto plain = plain_store_rel_key(store_dir, path)) {
    return std::move(*plain);
  }
  std::vector<fs::path> base;
  for (const auto &part : store_dir) {
    if (!part.empty()) {
      base.push_back(part);
    }
  }
  std::vector<fs::path> parts(path.begin(), path.end());
  auto first = parts.begin();
  if (parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin())) {
    first += static_cast<std::ptrdiff_t>(base.size());
  }
  std::string key;
  for (auto it = first; it != parts.end(); ++it) {
    const auto &part = *it;
    auto text = part.string();
    if (text.empty() || text == "/" || !core::is_valid_utf8(text)) {
      continue;
    }
    if (!key.empty()) {
      key += '/';
    }
    key += text;
  }
  return key;
}

PartialFile create_partial_file(const fs::path &store_dir, std::string_view url,
                                const net::HostTable &hosts) {
  auto target = target_for(store_dir, url, hosts);
  return create_partial_file_at(std::move(target.path));
}

PartialFile create_partial_file_at(fs::path target) {
  // A path without a "/" is the only one without a parent folder.
  if (target.native().find('/') == std::string::npos) {
    fail("store path has no parent");
  }
  PartialFile partial;
  partial.part_path = partial_path_for(target);
  partial.target = std::move(target);
  const mode_t mode = partial_mode();
  auto open_part = [&](int extra) {
    return ::open(partial.part_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra, mode);
  };
  // The folder is usually there already: it is made only when the open finds
  // none, so a file costs no look at it. Its parent nearly always is (the
  // store's "assets", where 255 other "hh" folders are made alike), so it is
  // made at once, and the whole path only when that fails.
  int fd = open_part(O_EXCL);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    const fs::path folder = partial.target.parent_path();
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      with_context(fmt::format("creating {}", folder.string()),
                   [&] { fs::create_directories(folder); });
    }
    fd = open_part(O_EXCL);
  }
  // Made by this open, so with `mode`; an old one keeps its own mode.
  bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = open_part(O_TRUNC);
    // A read-only partial file left by a transfer that stopped: it is ours
    // (the target is held), and emptying it is replacing it.
    if (fd < 0 && errno == EACCES &&
        (::unlink(partial.part_path.c_str()) == 0 || errno == ENOENT)) {
      fd = open_part(O_EXCL);
      made = fd >= 0;
    }
  }
  if (fd < 0) {
    const int err = errno;
    with_context(fmt::format("creating {}", partial.part_path.string()), [&] { throw_errno(err); });
  }
  partial.committed_mode_set = made && mode == committed_mode;
  partial.file = core::UniqueFd(fd);
  return partial;
}

std::optional<PartialFile> resume_partial_file(const fs::path &store_dir, std::string_view url,
                                               const net::HostTable &hosts) {
  auto target = target_for(store_dir, url, hosts);
  PartialFile partial;
  partial.part_path = partial_path_for(target.path);
  partial.target = std::move(target.path);
  if (!regular_file_at(partial.part_path)) {
    return std::nullopt;
  }
  {
    core::UniqueFd reader(open_or_throw(partial.part_path, O_RDONLY));
    partial.received = core::read_blocks(
        reader.get(), [&](std::string_view block) { partial.digest.update(block); }, read_block);
  }
  int fd = ::open(partial.part_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // Made read-only as every partial file is now: writable for its owner
    // again, and changed to the committed mode at its commit.
    if (::chmod(partial.part_path.c_str(), 0644) != 0) {
      throw_errno();
    }
    fd = ::open(partial.part_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) {
    throw_errno();
  }
  partial.file = core::UniqueFd(fd);
  return partial;
}

std::size_t write_partial_chunk(PartialFile &partial, const void *data, std::size_t size) {
  auto n = ::write(partial.file.get(), data, size);
  if (n < 0) {
    throw_errno();
  }
  auto written = static_cast<std::size_t>(n);
  partial.digest.update(data, written);
  partial.received += written;
  return written;
}

void write_partial_all(PartialFile &partial, const void *data, std::size_t size) {
  auto *bytes = static_cast<const char *>(data);
  while (size > 0) {
    std::size_t written = 0;
    try {
      written = write_partial_chunk(partial, bytes, size);
    } catch (const OsError &error) {
      if (error.code().value() == EINTR) {
        continue;
      }
      throw;
    }
    if (written == 0) {
      throw OsError(std::make_error_code(std::errc::io_error), "failed to write whole buffer");
    }
    bytes += written;
    size -= written;
  }
}

namespace {

// rename(2), or with `replace` false one that fails with EEXIST when the
// target is there (file systems without RENAME_NOREPLACE look first).
int rename_into_place(const fs::path &from, const fs::path &to, bool replace) {
  if (replace) {
    return ::rename(from.c_str(), to.c_str());
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

} // namespace

CommittedFile finish_partial_file(PartialFile partial, const fs::path &store_dir,
                                  std::optional<std::string_view> expected_sha1, bool replace) {
  auto actual = partial.digest.hex();
  if (expected_sha1 && !digests_equal(*expected_sha1, actual)) {
    partial.file.reset();
    std::error_code ignored;
    fs::remove(partial.part_path, ignored);
    // The caller names the file by its address; the store path is ours.
    throw HashMismatch(std::string(*expected_sha1), std::move(actual));
  }
  // Read-only once committed: a store file is linked into instances, and a
  // program there that opens it for writing must fail rather than change the
  // verified copy under its `verified` row. Most partial files are made so.
  if (!partial.committed_mode_set && ::fchmod(partial.file.get(), committed_mode) != 0) {
    throw_errno();
  }
  // The stamp of the `verified` row, from the open file: the rename changes
  // neither its size nor its modification time.
  struct stat st {};
  if (::fstat(partial.file.get(), &st) != 0) {
    throw_errno();
  }
  // Written data reach the OS with each write; a close that fails (a full
  // disk or quota on some file systems) means they may not have.
  partial.file.close_checked();
  if (rename_into_place(partial.part_path, partial.target, replace) != 0) {
    int err = errno;
    if (err == EEXIST && !replace) {
      ::unlink(partial.part_path.c_str());
      throw TargetExists();
    }
    with_context(
        fmt::format("renaming {} -> {}", partial.part_path.string(), partial.target.string()),
        [&] { throw_errno(err); });
  }
  CommittedFile out;
  out.key = store_rel_key(store_dir, partial.target);
  out.stamp = {static_cast<std::uint64_t>(st.st_size), mtime_ns_of(st)};
  out.sha1 = std::move(actual);
  out.path = std::move(partial.target);
  return out;
}

void record_committed(Connection &db, const CommittedFile &file) {
  upsert_verified(db, file.key, file.sha1, file.stamp.size, file.stamp.mtime_ns);
}

fs::path commit_partial_file(PartialFile partial, const fs::path &store_dir, Connection &db,
                             std::optional<std::string_view> expected_sha1) {
  auto committed = finish_partial_file(std::move(partial), store_dir, expected_sha1);
  record_committed(db, committed);
  return committed.path;
}

void discard_partial_file(const fs::path &store_dir, std::string_view url,
                          const net::HostTable &hosts) {
  auto path = store_path_for_url(store_dir, url, hosts);
  if (!path || path->parent_path().empty()) {
    return;
  }
  auto part = partial_path_for(*path);
  if (regular_file_at(part) && ::unlink(part.c_str()) != 0 && errno != ENOENT) {
    throw_errno();
  }
}

namespace {

// The file may have been replaced while it was read; then its digest says
// nothing about it.
bool unchanged_since(const fs::path &path, const FileStamp &stamp) {
  std::optional<FileStamp> now;
  try {
    now = file_stamp(path);
  } catch (const std::exception &) {
  }
  return now && *now == stamp;
}

// A stored file whose bytes are not the expected ones goes, with its row;
// unless that row confirms the file as it is. Then it is a good file that
// another item (another version's, or the same item as another document
// gives it) expects at this address, and what is wrong is the digest asked
// for: that one item fails, the file and its row stay.
void discard_mismatch(Connection &db, const fs::path &path, const std::string &key,
                      const FileStamp &stamp, const std::string &expected,
                      const std::string &actual) {
  if (row_confirms(db, key, actual, stamp)) {
    throw HashMismatch(expected, actual);
  }
  warn_mismatch(key, expected, actual);
  std::error_code ignored;
  fs::remove(path, ignored);
  forget_verified(db, key);
}

// Both forms of `verify_store_file`. Without a mutex the caller holds the
// database lock throughout; with one, it is taken only for the statements,
// and the file's stamp is read again under it after the hash.
std::optional<fs::path> verify_under(const fs::path &store_dir, Connection &db, std::mutex *mutex,
                                     std::string_view url,
                                     std::optional<std::string_view> expected_sha1,
                                     const net::HostTable &hosts) {
  auto path = store_path_for_url(store_dir, url, hosts);
  if (!path || !regular_file_at(*path)) {
    return std::nullopt;
  }
  if (!expected_sha1) {
    return path;
  }
  auto expected = lowercase_digest(*expected_sha1);
  auto key = store_rel_key(store_dir, *path);
  auto stamp = file_stamp(*path);
  std::unique_lock<std::mutex> lock;
  if (mutex) {
    lock = std::unique_lock(*mutex);
  }
  if (row_confirms(db, key, expected, stamp)) {
    return path;
  }
  if (mutex) {
    lock.unlock();
  }
  auto actual = sha1_file_hex(*path);
  if (mutex) {
    lock.lock();
    if (!unchanged_since(*path, stamp)) {
      return std::nullopt;
    }
  }
  if (actual == expected) {
    upsert_verified(db, key, expected, stamp.size, stamp.mtime_ns);
    return path;
  }
  discard_mismatch(db, *path, key, stamp, expected, actual);
  return std::nullopt;
}

} // namespace

std::optional<fs::path> verify_store_file(const fs::path &store_dir, Connection &db,
                                          std::string_view url,
                                          std::optional<std::string_view> expected_sha1,
                                          const net::HostTable &hosts) {
  return verify_under(store_dir, db, nullptr, url, expected_sha1, hosts);
}

std::optional<fs::path> verify_store_file(const fs::path &store_dir, LockedDatabase &db,
                                          std::string_view url,
                                          std::optional<std::string_view> expected_sha1,
                                          const net::HostTable &hosts) {
  return verify_under(store_dir, db.connection, &db.mutex, url, expected_sha1, hosts);
}

std::optional<fs::path> rehash_store_file(const fs::path &store_dir, LockedDatabase &db,
                                          std::string_view url, std::string_view expected_sha1,
                                          std::optional<CommittedFile> &row,
                                          const net::HostTable &hosts) {
  row.reset();
  auto path = store_path_for_url(store_dir, url, hosts);
  if (!path || !regular_file_at(*path)) {
    return std::nullopt;
  }
  auto expected = lowercase_digest(expected_sha1);
  auto stamp = file_stamp(*path);
  auto actual = sha1_file_hex(*path);
  if (!unchanged_since(*path, stamp)) {
    return std::nullopt;
  }
  auto key = store_rel_key(store_dir, *path);
  if (actual == expected) {
    row = CommittedFile{*path, std::move(key), std::move(expected), stamp};
    return path;
  }
  std::lock_guard lock(db.mutex);
  discard_mismatch(db.connection, *path, key, stamp, expected, actual);
  return std::nullopt;
}

std::string sha1_file_hex(const fs::path &path) {
  // The context is only written out on a failure: thousands of files are
  // hashed at a time.
  core::UniqueFd file;
  try {
    file = core::UniqueFd(open_or_throw(path, O_RDONLY));
  } catch (const std::exception &) {
    std::throw_with_nested(Error(fmt::format("opening {}", path.string())));
  }
  return core::fd_digest_hex(file.get(), core::DigestKind::sha1);
}

VerifiedRows::VerifiedRows(Connection &db)
    : statement_(db, "INSERT INTO verified (rel_path, sha1, size, mtime_ns, checked_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(rel_path) DO UPDATE SET "
                     "sha1=excluded.sha1, size=excluded.size, mtime_ns=excluded.mtime_ns, "
                     "checked_at=excluded.checked_at") {}

void VerifiedRows::upsert(std::string_view key, std::string_view sha1, std::uint64_t size,
                          std::int64_t mtime_ns) {
  statement_.reset();
  statement_.bind(1, key).bind(2, sha1).bind(3, static_cast<std::int64_t>(size));
  statement_.bind(4, mtime_ns).bind(5, core::system_clock().unix_seconds());
  statement_.run();
}

void upsert_verified(Connection &db, std::string_view key, std::string_view sha1,
                     std::uint64_t size, std::int64_t mtime_ns) {
  VerifiedRows(db).upsert(key, sha1, size, mtime_ns);
}

void forget_verified(Connection &db, std::string_view key) {
  Statement forget(db, "DELETE FROM verified WHERE rel_path=?1");
  forget.bind(1, key);
  forget.run();
}

void directory_usage(const fs::path &folder, std::uint64_t &files, std::uint64_t &bytes) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return;
  }
  for (const auto &entry : fs::directory_iterator(folder)) {
    struct stat link {};
    if (::lstat(entry.path().c_str(), &link) != 0) {
      throw_errno();
    }
    if (S_ISDIR(link.st_mode)) {
      directory_usage(entry.path(), files, bytes);
      continue;
    }
    auto name = entry.path().filename().string();
    // A download in progress: its partial file, and the lock file of its
    // target.
    bool partial = name.size() >= 5 && name.front() == '.' &&
                   (name.ends_with(".part") || name.ends_with(".lock")) &&
                   core::is_valid_utf8(name);
    if (partial) {
      continue;
    }
    files += 1;
    bytes += static_cast<std::uint64_t>(link.st_size);
  }
}

FileStamp file_stamp(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw_errno();
  }
  return {static_cast<std::uint64_t>(st.st_size), mtime_ns_of(st)};
}

std::optional<FileStamp> regular_file_stamp_at(int folder_fd, const char *relative) {
  struct stat st {};
  if (::fstatat(folder_fd, relative, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileStamp{static_cast<std::uint64_t>(st.st_size), mtime_ns_of(st)};
}

StoreFolder::StoreFolder(const fs::path &store_dir, net::HostTable hosts)
    : hosts_(std::move(hosts)), fd_(::open(store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
}

std::optional<FileStamp> StoreFolder::stamp_of(std::string_view url) const {
  if (!fd_) {
    return std::nullopt;
  }
  const auto rel = store_rel_path(url, hosts_);
  return rel ? regular_file_stamp_at(fd_.get(), rel->c_str()) : std::nullopt;
}

std::optional<FileStamp> regular_file_stamp(const fs::path &path) {
  return regular_file_stamp_at(AT_FDCWD, path.c_str());
}

const json::Record<StoreStats> &json_record(json::Tag<StoreStats>) {
  using S = StoreStats;
  static const json::Record<S> record{"StoreStats", json::required("files", &S::files),
                                      json::required("bytes", &S::bytes),
                                      json::required("root", &S::root)};
  return record;
}

StoreStats store_stats(const fs::path &store_dir) {
  StoreStats stats;
  directory_usage(store_dir, stats.files, stats.bytes);
  stats.root = lossy_utf8(store_dir.string());
  return stats;
}

} // namespace tolva::fetch
