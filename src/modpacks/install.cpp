#include "modpacks/install.hpp"

#include "auth/accounts.hpp"
#include "commands/operations.hpp"
#include "core/digest_pair.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/own_stack_thread.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "fetch/sources.hpp"
#include "install/folder_lock.hpp"
#include "instances/leftovers.hpp"
#include "modpacks/verify.hpp"
#include "net/mirror_candidates.hpp"
#include "store/store.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <unistd.h>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

// Written into the instance like any file but never tracked: the game
// rewrites them, so a change there is no change to the pack.
bool is_untracked(std::string_view path) {
  static constexpr std::array<std::string_view, 4> names{"options.txt", "optionsof.txt",
                                                         "servers.dat", "servers.dat_old"};
  return std::ranges::find(names, path) != names.end();
}

struct FileRow {
  std::string path;
  std::string layer;
  std::optional<std::string> source_url;
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  std::string baseline_sha1;
  std::uint64_t size = 0;
  bool optional = false;
};

void add_row(std::vector<FileRow> &rows, FileRow row) {
  std::erase_if(rows, [&](const FileRow &r) { return r.path == row.path; });
  rows.push_back(std::move(row));
}

// A refusal that said how long to wait before asking again.
class ThrottledFile : public Error {
public:
  ThrottledFile(long status, std::chrono::seconds wait)
      : Error(fmt::format("HTTP {}", status)), wait_(wait) {}
  std::chrono::seconds wait() const { return wait_; }

private:
  std::chrono::seconds wait_;
};

// libcurl hands a body over in pieces of at most 16 KiB. The sink gathers
// them into chunks of this size before hashing and writing: a file is written
// in a sixteenth of the calls.
constexpr std::size_t sink_chunk_bytes = std::size_t{256} << 10;

// Where one download is written until it has been checked, and the buffer
// its pieces are gathered in. Each worker keeps one for all its files, so
// the buffer is allocated once and stays warm in the cache: one per file
// cost more in page faults and cold copies than the writes it saves.
struct PartFile {
  fs::path path;
  std::string gathered;
};

// Streams one response into the part file, hashing as it arrives.
class PartFileSink final : public net::ResponseSink {
public:
  PartFileSink(PartFile &part, std::string url)
      : fd_(core::open_nofollow(part.path, O_WRONLY | O_CREAT | O_TRUNC)), url_(std::move(url)),
        pending_(part.gathered) {
    pending_.clear(); // what an earlier, failed candidate left
  }

  bool on_head(const net::ResponseHead &head) override {
    if (head.status >= 400 && head.status <= 599) {
      if (auto wait = net::retry_after(head.status, head.header("Retry-After"))) {
        throw ThrottledFile(head.status, *wait);
      }
      // A status, not a fault: a mirror's 404 says only that it has no copy.
      throw HttpStatus(head.status, url_, fmt::format("HTTP {}", head.status));
    }
    return true;
  }
  void on_body(const char *data, std::size_t size) override {
    bytes_ += size;
    if (pending_.empty() && size >= sink_chunk_bytes) {
      put(data, size);
      return;
    }
    pending_.append(data, size);
    if (pending_.size() >= sink_chunk_bytes) {
      put_pending();
    }
  }
  // No sync per file: the staging folder is synced once, after it has been
  // moved into the instance.
  core::DigestPair::Hex finish() {
    put_pending();
    fd_.close_checked();
    return digests_.finish();
  }
  std::uint64_t bytes() const { return bytes_; }

private:
  void put(const char *data, std::size_t size) {
    digests_.update(data, size);
    core::write_all(fd_.get(), std::string_view(data, size));
  }
  void put_pending() {
    if (!pending_.empty()) {
      put(pending_.data(), pending_.size());
      pending_.clear();
    }
  }

  core::UniqueFd fd_;
  std::string url_;
  std::string &pending_; // pieces received but not yet hashed or written
  core::DigestPair digests_{core::DigestKind::sha1, core::DigestKind::sha512};
  std::uint64_t bytes_ = 0;
};

// One remote candidate into the target, verified before it is moved there.
// Returns the bytes received, or throws the candidate's failure; a failure to
// move the verified file into place is marked as fatal.
struct RenameFailed {
  std::exception_ptr error;
};

// A file in the staging folder: its size and its SHA-1 as found while it was
// written or checked, so it is never read again to be hashed.
struct PlacedFile {
  std::uint64_t size = 0;
  std::string sha1;
};

PlacedFile download_candidate(const store::Store &store, const ManifestFile &file,
                              const std::string &url, const fs::path &target, PartFile &part,
                              const core::CancelToken *cancel) {
  try {
    net::HttpRequest request;
    request.url = url;
    request.accept_encoding = "identity";
    request.response_timeout = store.fetch.timeouts.response;
    request.chunk_timeout = store.fetch.timeouts.chunk;
    request.min_bytes_per_second = net::download_min_bytes_per_second;
    request.min_rate_window = store.fetch.timeouts.min_rate_window;
    request.cancel = cancel;
    PartFileSink sink(part, url);
    store.fetch.client.perform(request, sink);
    const core::DigestPair::Hex digests = sink.finish();
    try {
      check_file_hashes(file.hashes, file.fileSize, sink.bytes(), digests.first, digests.second);
    } catch (const Failure &mismatch) {
      // Other bytes than the pack's digests: this source's copy is damaged,
      // which another source or another try may mend.
      throw MarkedFailure(mismatch, FailureMark{FailureKind::damaged, url, 0, "digest", 0, 0});
    }
    try {
      core::rename_path(part.path, target);
    } catch (...) {
      throw RenameFailed{std::current_exception()};
    }
    return {sink.bytes(), digests.first};
  } catch (...) {
    std::error_code ignored;
    fs::remove(part.path, ignored);
    throw;
  }
}

// One source of a file, as often as its pauses allow: the process's
// memory of what each source asked for is shared with documents and sets,
// so a throttled source costs one pause; one that refuses again after it is
// left (or, the last, waited for again, a bounded number of times).
PlacedFile ask_source(const store::Store &store, const ManifestFile &file,
                      const std::string &source, bool last, const std::string &url,
                      const fs::path &target, PartFile &part, const core::CancelToken *cancel) {
  unsigned rewaits = 0;
  for (;;) {
    const auto turn = store.fetch.pauses->wait_turn(source, last, cancel);
    if (!turn.ask()) {
      fail("it refused again after the wait it asked for (not asked again)");
    }
    const auto sent = std::chrono::steady_clock::now();
    try {
      return download_candidate(store, file, url, target, part, cancel);
    } catch (const ThrottledFile &throttled) {
      const auto wait = std::min<std::chrono::milliseconds>(throttled.wait(),
                                                            store.fetch.timeouts.retry_after_cap);
      if (!store.fetch.pauses->refused(source, wait, sent, last, rewaits,
                                       store.fetch.timeouts.throttle_wait)) {
        throw;
      }
    }
  }
}

// `part` is where the body is written until it has been checked; no two
// downloads share one.
PlacedFile fetch_manifest_file(const store::Store &store, const ManifestFile &file,
                               const fs::path &target, PartFile &part,
                               const core::CancelToken *cancel) {
  return with_context(fmt::format("downloading modpack file {}", file.path), [&] {
    std::vector<std::string> failures;
    // The attempts weighed as every other set weighs them, so the file's
    // failure is the deciding attempt's kind (a cut connection is
    // `unreachable`, which another try may mend).
    fetch::AttemptVerdict verdict;
    std::vector<std::vector<net::SourceCandidate>> lists;
    std::size_t remote = 0; // URL candidates not asked yet
    for (const std::string &url : file.downloads) {
      lists.push_back(net::candidate_sources(store.fetch.mirrors, url));
      remote += static_cast<std::size_t>(
          std::ranges::count_if(lists.back(), [](const auto &c) { return !c.is_store_file(); }));
    }
    for (std::size_t list = 0; list < lists.size(); ++list) {
      const auto &candidates = lists[list];
      for (std::size_t position = 0; position < candidates.size(); ++position) {
        const net::SourceCandidate &candidate = candidates[position];
        if (candidate.is_store_file()) {
          std::error_code ec;
          if (!fs::exists(candidate.path, ec)) {
            continue;
          }
          // A stored copy is trusted only on its own digests.
          if (file_matches_manifest(candidate.path, file.hashes, file.fileSize)) {
            core::replace_file_with_copy(candidate.path, target, {0644, false});
            return PlacedFile{core::file_size_bytes(target),
                              core::ascii_lower(file.hashes.sha1.value_or(""))};
          }
          // The player knows the file by its address; the store path is ours.
          failures.push_back("local cache hash mismatch");
          continue;
        }
        if (cancel && cancel->cancelled()) {
          throw Cancelled("modpack installation cancelled");
        }
        const bool last = --remote == 0;
        try {
          return ask_source(store, file, net::SourcePauses::source(position, candidate.url), last,
                            candidate.url, target, part, cancel);
        } catch (const RenameFailed &failed) {
          std::rethrow_exception(failed.error);
        } catch (const Cancelled &) {
          throw;
        } catch (const std::exception &e) {
          if (cancel && cancel->cancelled()) {
            throw Cancelled("modpack installation cancelled");
          }
          if (is_disk_full(e)) {
            // No other source has more room: the file fails here, with the
            // marker the page knows.
            throw DiskFull(file.fileSize.value_or(0),
                           fetch::free_space_at(target.parent_path()).value_or(0));
          }
          verdict.failed(candidate.url == file.downloads[list], e);
          failures.push_back(fmt::format("{}: {}", candidate.url, error_text(e)));
        }
      }
    }
    std::string joined;
    for (const std::string &failure : failures) {
      joined += joined.empty() ? failure : " | " + failure;
    }
    throw MarkedFailure(failures::modpack_sources_failed(joined), verdict.deciding());
  });
}

fs::path parent_of(const fs::path &target, const char *message) {
  if (!target.has_parent_path()) {
    fail("{}", message);
  }
  return target.parent_path();
}

void write_rows(const store::Store &store, std::int64_t instance_id, const MrpackImport &import,
                const std::vector<FileRow> &rows) {
  const std::int64_t now = auth::unix_now_secs();
  store.with_db([&](store::Connection &conn) {
    // One commit for the pack and all its files, not one per row.
    store::Transaction transaction(conn);
    store::Statement pack(
        conn, "INSERT INTO instance_modpacks (instance_id, format, provider, project_id,"
              " version_id, version_number, name, summary, manifest_json, generation, status,"
              " modified, installed_at) VALUES (?1, 'mrpack', NULL, NULL, ?2, NULL, ?3, ?4, ?5,"
              " 1, 'ready', 0, ?6)");
    pack.bind(1, instance_id)
        .bind(2, import.manifest.versionId)
        .bind(3, import.manifest.name)
        .bind(4, import.manifest.summary)
        .bind(5, import.manifest_bytes)
        .bind(6, now)
        .run();
    store::Statement file(
        conn, "INSERT INTO instance_modpack_files (instance_id, generation, path, layer,"
              " source_url, sha1, sha512, baseline_sha1, size, optional)"
              " VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (const FileRow &row : rows) {
      file.reset();
      file.bind(1, instance_id)
          .bind(2, row.path)
          .bind(3, row.layer)
          .bind(4, row.source_url)
          .bind(5, row.sha1)
          .bind(6, row.sha512)
          .bind(7, row.baseline_sha1)
          .bind(8, static_cast<std::int64_t>(row.size))
          .bind(9, row.optional)
          .run();
    }
    transaction.commit();
  });
}

// Fetches the pack's files into their staging targets with up to the store's
// download concurrency in flight, each hashed while it streams. `placed` runs
// on the calling thread, in list order, as soon as a file and every file
// before it are in place. After a failure no new download starts; the
// failure of the earliest failed file is thrown once those in flight end.
// `meanwhile` runs on the calling thread once the downloads have started;
// what it throws stops them and comes out once those in flight end.
void fetch_pack_files(const store::Store &store, const fs::path &staging,
                      const std::vector<const ManifestFile *> &files,
                      const std::vector<fs::path> &targets, const core::CancelToken *cancel,
                      const std::function<void(std::size_t, const PlacedFile &)> &placed,
                      const std::function<void()> &meanwhile) {
  struct Slot {
    std::optional<PlacedFile> file;
    std::exception_ptr error;
    bool finished = false;
  };
  std::vector<Slot> slots(files.size());
  // Part files live beside the staging folder, numbered, so no pack path
  // can meet one.
  const fs::path parts = files.empty() ? fs::path() : fs::path(staging.string() + ".parts");
  struct PartsGuard {
    fs::path path;
    ~PartsGuard() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } parts_guard{parts};
  if (!files.empty()) {
    core::create_dirs(parts);
  }
  std::mutex mutex;
  std::condition_variable wake;
  std::size_t next = 0;
  bool stop = false;
  auto worker = [&] {
    PartFile part; // its buffer grows to a chunk once and keeps that room
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (stop || next >= files.size() || (cancel && cancel->cancelled())) {
          return;
        }
        index = next++;
      }
      Slot result;
      part.path = parts / (std::to_string(index) + ".part");
      try {
        result.file = fetch_manifest_file(store, *files[index], targets[index], part, cancel);
      } catch (...) {
        result.error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        if (result.error) {
          stop = true;
        }
        slots[index].file = std::move(result.file);
        slots[index].error = result.error;
        slots[index].finished = true;
      }
      wake.notify_all();
    }
  };
  core::CancelToken::Registration registration;
  if (cancel) {
    registration = cancel->on_cancel([&] {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      wake.notify_all();
    });
  }
  std::vector<core::OwnStackThread> workers;
  const std::size_t width =
      std::min(std::max<std::size_t>(store.fetch.concurrency, 1), files.size());
  for (std::size_t i = 0; i < width; ++i) {
    workers.emplace_back(worker);
  }
  try {
    meanwhile();
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    workers.clear(); // joins
    throw;
  }
  std::size_t reported = 0;
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex);
    while (reported < files.size()) {
      wake.wait(lock, [&] { return slots[reported].finished || stop; });
      if (!slots[reported].finished) {
        break; // stopped: the workers end after the files in flight
      }
      // A finished slot holds either its file or its error.
      const std::optional<PlacedFile> &fetched = slots[reported].file;
      if (!fetched) {
        failure = slots[reported].error;
        break;
      }
      const PlacedFile file = *fetched;
      lock.unlock();
      placed(reported, file);
      lock.lock();
      ++reported;
    }
  }
  workers.clear(); // joins: every download has ended, whatever its outcome
  if (cancel && cancel->cancelled()) {
    throw Cancelled("modpack installation cancelled");
  }
  if (!failure) {
    for (const Slot &slot : slots) {
      if (slot.error) {
        failure = slot.error;
        break;
      }
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Moves the staging tree into the instance: one rename when the instance
// folder is missing or empty, else entry by entry (folders merged, files
// replaced). Both sit in the same folder, so nothing is copied; a link at a
// target folder is refused so nothing lands outside the instance. Only the
// instance folder is synced, so the move itself is durable; file contents are
// left to the kernel's writeback (a file cut short by a crash shows as a
// changed pack file, never as a good one, since its size and digest were
// recorded while it was written).
void move_tree(const fs::path &source, const fs::path &target) {
  for (const fs::directory_entry &entry : fs::directory_iterator(source)) {
    const fs::path to = target / entry.path().filename();
    const fs::file_status status = fs::symlink_status(to);
    const bool folder = entry.is_directory() && !entry.is_symlink();
    if (folder && fs::is_symlink(status)) {
      fail("refusing to write through a link at {}", to.string());
    }
    if (folder && fs::is_directory(status)) {
      move_tree(entry.path(), to);
      continue;
    }
    if (fs::exists(status) && (folder || fs::is_directory(status))) {
      // A file where the pack has a folder, or the other way round.
      fs::remove_all(to);
    }
    core::rename_path(entry.path(), to);
  }
}

void move_into_instance(const fs::path &staging, const fs::path &instance_dir) {
  std::error_code ec;
  fs::rename(staging, instance_dir, ec);
  if (ec) {
    if (ec == std::errc::cross_device_link) {
      core::create_dirs(instance_dir);
      copy_tree(staging, instance_dir);
    } else {
      core::create_dirs(instance_dir);
      move_tree(staging, instance_dir);
    }
  }
  const core::UniqueFd folder = core::open_nofollow(instance_dir, O_RDONLY | O_DIRECTORY);
  if (::fsync(folder.get()) != 0) {
    throw_errno();
  }
}

} // namespace

void emit_modpack_file_progress(const ProgressTarget &target, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes,
                                std::string_view current) {
  if (!target.emit) {
    return;
  }
  try {
    fetch::DownloadProgress progress;
    progress.current = std::string(current);
    progress.done = done;
    progress.total = total;
    progress.bytes = bytes;
    target.emit("install:progress",
                json::to_json(fetch::progress_event(progress, target.operation_id)));
  } catch (...) {
    // Progress never fails the installation.
  }
}

std::string staging_folder_name(const fs::path &instance_dir) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const unsigned __int128 stamp = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
  const unsigned __int128 number =
      stamp ^ static_cast<unsigned __int128>(static_cast<std::uint64_t>(::getpid()));
  // Decimal of a 128-bit number (the clock fits in 64 bits for centuries,
  // but the name keeps the full width).
  std::string digits;
  unsigned __int128 rest = number;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  return instances::staging_prefix(instance_dir) + digits;
}

ModpackStatus install_mrpack(const ProgressTarget &progress, std::int64_t instance_id,
                             const fs::path &instance_dir, const fs::path &staging,
                             const store::Store &store, const MrpackImport &import,
                             const std::set<std::string> &optional,
                             const core::CancelToken *cancel) {
  std::vector<const ManifestFile *> taken;
  for (const ManifestFile &file : import.files) {
    const ClientSide side = client_side(file);
    if (side == ClientSide::unsupported ||
        (side == ClientSide::optional && !optional.contains(file.path))) {
      continue;
    }
    taken.push_back(&file);
  }
  const std::uint64_t total = taken.size() + import.overrides.size();
  std::uint64_t done = 0;
  std::uint64_t bytes = 0;
  std::vector<FileRow> rows;

  // Every target's folder exists before the downloads start, so the workers
  // only write files.
  std::vector<fs::path> targets;
  targets.reserve(taken.size());
  for (const ManifestFile *file : taken) {
    targets.push_back(staging / normalize_modpack_path(file->path));
    core::create_dirs(parent_of(targets.back(), "pack file has no parent"));
  }
  std::optional<core::ZipReader> archive; // opened for the first override
  struct Extracted {
    std::string path;
    std::uint64_t size = 0;
    std::string baseline;
  };
  auto extract = [&](const OverrideEntry &entry) {
    if (!archive) {
      archive.emplace(import.archive_path, core::ExtractLimits{.within_recorded_total = true});
    }
    Extracted out{normalize_modpack_path(entry.path)};
    const fs::path target = staging / out.path;
    core::create_dirs(parent_of(target, "override has no parent"));
    with_context(failures::modpack_override_unreadable(entry.entry_name),
                 [&] { extract_archive_entry(*archive, entry.index, target); });
    out.size = core::file_size_bytes(target);
    out.baseline = modpack_file_sha1(target);
    return out;
  };
  // An override that shares no path with a download (neither its own, nor
  // a folder of one, nor one in its folders) is written while the downloads
  // run, on this thread that would only wait for them. The others wait for
  // the downloads, as an override replaces the pack file it meets; entries
  // of one path all wait or none do, so their order holds.
  std::set<std::string> download_paths;
  std::set<std::string> download_folders;
  for (const ManifestFile *file : taken) {
    fs::path rel = normalize_modpack_path(file->path);
    download_paths.insert(rel.string());
    for (rel = rel.parent_path(); !rel.empty(); rel = rel.parent_path()) {
      download_folders.insert(rel.string());
    }
  }
  auto meets_download = [&](const std::string &path) {
    if (download_paths.contains(path) || download_folders.contains(path)) {
      return true;
    }
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      if (download_paths.contains(folder.string())) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::optional<Extracted>> early(import.overrides.size());
  auto extract_early = [&] {
    for (std::size_t i = 0; i < import.overrides.size(); ++i) {
      if (cancel && cancel->cancelled()) {
        return; // the downloads end with the cancel
      }
      const OverrideEntry &entry = import.overrides[i];
      if (!meets_download(normalize_modpack_path(entry.path))) {
        early[i] = extract(entry);
      }
    }
  };
  // Reported and recorded in the manifest's order, whatever order the
  // downloads finish in.
  fetch_pack_files(
      store, staging, taken, targets, cancel,
      [&](std::size_t index, const PlacedFile &placed) {
        const ManifestFile &file = *taken[index];
        ++done;
        bytes += placed.size;
        emit_modpack_file_progress(progress, done, total, bytes, file.path);
        if (!is_untracked(file.path)) {
          add_row(rows, {file.path, "manifest", file.downloads.front(), file.hashes.sha1,
                         file.hashes.sha512, placed.sha1, placed.size,
                         client_side(file) == ClientSide::optional});
        }
      },
      extract_early);
  for (std::size_t i = 0; i < import.overrides.size(); ++i) {
    const OverrideEntry &entry = import.overrides[i];
    auto &placed_early = early[i];
    Extracted got = placed_early ? std::move(*placed_early) : extract(entry);
    ++done;
    bytes += got.size;
    emit_modpack_file_progress(progress, done, total, bytes, got.path);
    if (!is_untracked(got.path)) {
      add_row(rows, {got.path, entry.layer, std::nullopt, std::nullopt, std::nullopt,
                     std::move(got.baseline), got.size, false});
    }
  }
  core::write_file(staging / "modrinth.index.json", import.manifest_bytes);

  move_into_instance(staging, instance_dir);
  write_rows(store, instance_id, import, rows);
  std::error_code ignored;
  fs::remove_all(staging, ignored);

  auto state = store.with_db([&](store::Connection &conn) {
    return read_modpack_state(conn, instance_id, instance_dir, TrackedCheck::just_written);
  });
  if (!state) {
    fail("modpack status disappeared after installation");
  }
  return std::move(*state);
}

std::optional<ModpackStatus>
install_mrpack_unless_cancelled(const core::CancelToken &cancel, const MrpackImport &import,
                                const fs::path &instance_dir, std::int64_t instance_id,
                                const store::Store &store, const std::set<std::string> &optional,
                                const ProgressTarget &progress) {
  auto raced = commands::unless_cancelled(cancel, [&](const core::CancelToken &token) {
    mrpack_dependencies_to_loader(import.manifest);
    if (!instance_dir.has_parent_path()) {
      fail("instance has no parent");
    }
    // Held while the staging folders exist, so the clean-up of unfinished
    // installs (at start, or when the instance is deleted) leaves them alone.
    const install::FolderLock lock = install::FolderLock::acquire(
        instances::staging_lock_path(store.root, instance_dir), &token);
    const fs::path staging = instance_dir.parent_path() / staging_folder_name(instance_dir);
    with_context("creating modpack staging directory", [&] { fs::create_directories(staging); });
    struct StagingGuard {
      fs::path path;
      ~StagingGuard() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } guard{staging};
    return install_mrpack(progress, instance_id, instance_dir, staging, store, import, optional,
                          &token);
  });
  if (!raced) {
    return std::nullopt;
  }
  return std::move(*raced);
}

} // namespace tolva::modpacks
