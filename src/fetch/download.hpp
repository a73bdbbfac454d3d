// One artifact into the verified-file store: the stored copy when it is good,
// otherwise the candidate URLs in order, the body streamed into the partial
// file (resumed with a byte range when an earlier transfer left one), checked
// and committed, with the item's `downloads` row kept up to date.
#pragma once

#include "core/cancel.hpp"
#include "net/context.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/target_lock.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace tolva::store {
struct Store;
} // namespace tolva::store

namespace tolva::fetch {

// One artifact to fetch. Its URL is the key of its `downloads` row and the
// source of its candidates, store path and partial file.
struct DownloadItem {
  std::string url;
  std::optional<std::string> sha1;   // expected SHA-1 (hex, any letter case)
  std::optional<std::uint64_t> size; // expected size in bytes
};

struct DownloadOutcome {
  enum class Kind { cached, fetched };
  Kind kind = Kind::cached;
  std::string source;      // fetched: the candidate URL that served it
  std::uint64_t bytes = 0; // fetched: size of the committed file

  static DownloadOutcome cached() { return {}; }
  static DownloadOutcome fetched(std::string source, std::uint64_t bytes) {
    return {Kind::fetched, std::move(source), bytes};
  }
};

inline constexpr std::uint64_t free_space_margin = 64ull * 1024 * 1024;

// No source served an item, and its own host could not be reached at all (its
// name did not resolve or it took no connection). The text is the item's own
// "all sources failed for {}: {}"; a set lists all such items of one host as
// one failure (`listing`).
class SourcesUnreachable : public Error, public Marked {
public:
  SourcesUnreachable(const std::string &message, std::string host, std::string reason)
      : Error(message), host_(std::move(host)), reason_(std::move(reason)) {}
  std::optional<FailureMark> mark() const override {
    return FailureMark{FailureKind::unreachable, host_, 0, {}, 0, 0};
  }
  const std::string &host() const { return host_; }     // "scheme://host[:port]"
  const std::string &reason() const { return reason_; } // the transport's text
  // "{host} could not be reached ({reason}); nothing was fetched from it".
  std::string listing() const;

private:
  std::string host_;
  std::string reason_;
};

// Brings the item into the store. Received body bytes are added to
// `bytes_received`, at most the item's size in all (none without a size); `disk_full`, shared by a
// set, stops further downloads once one finds the disk full. Throws the failure a set lists:
// `DiskFullAborted`, `DiskFull`, the store check's error, a `HashMismatch`
// named by the item's URL when a source sent other bytes than its digest
// (whatever the other sources said), or "all sources failed for {}: {}";
// `Cancelled` leaves the partial file and
// the row as they are, so the next download resumes.
DownloadOutcome download_artifact(const net::FetchContext &context, const store::Store &store,
                                  const DownloadItem &item,
                                  std::atomic<std::uint64_t> &bytes_received,
                                  std::atomic<bool> *disk_full = nullptr,
                                  const core::CancelToken *cancel = nullptr);
// A single download outside a set: its own byte counter, no shared flag.
DownloadOutcome download_artifact(const net::FetchContext &context, const store::Store &store,
                                  const DownloadItem &item,
                                  const core::CancelToken *cancel = nullptr);

// Upserts the item's `downloads` row ("pending", "done", "failed"); a later
// write keeps `rel_path`, `sha1` and `size` and adds 1 to `attempts`. A
// failure of the write is dropped.
void record_download(const net::FetchContext &context, const store::Store &store,
                     const DownloadItem &item, std::string_view state,
                     std::optional<std::string_view> last_error);

// Fails with DiskFull ("DISK_FULL:{required}:{available}") when the volume of
// `path` has less than `needed` + 64 MiB available; passes when the free
// space cannot be read.
void ensure_free_space(const std::filesystem::path &path, std::uint64_t needed,
                       const net::FreeSpaceProbe &probe = {});

// Bytes available to this user on the volume of the first existing ancestor
// of `path` (statvfs), or nothing. The test seams may replace the answer.
std::optional<std::uint64_t> free_space_at(const std::filesystem::path &path);

namespace detail {

// The extended attribute of a partial file without a digest that keeps the
// validator (ETag or Last-Modified) of the answer its bytes came from.
inline constexpr const char *partial_validator_attribute = "user.tolva.validator";

// What the set knew of an item's row before it marked it "pending".
enum class PriorRow { unknown, done, other };

// A target held while its download runs: within this process, then (once a
// transfer is about to write it) on the whole machine. The machine's hold
// goes first when both are let go.
struct TargetHold {
  core::KeyedLocks::Held local;
  TargetLock machine;
};

// What a set learnt of an item before its download runs; a download outside
// a set knows none of it. Once the download had to wait for its target (then
// another may have changed the store meanwhile), it forgets all but the space
// check.
struct ItemPlan {
  // What the item's row said before the set marked it "pending": a copy
  // without an expected digest is trusted only after a finished download of
  // this exact URL.
  PriorRow prior = PriorRow::unknown;
  // No `verified` row confirms the stored copy: one present is hashed at
  // once (its rows handed to the owner, when the owner writes rows).
  bool row_checked = false;
  // The free space for all the set misses was checked at once, so the item
  // asks no more (a full disk still shows when a write fails).
  bool space_checked = false;
  // The look at the store path a moment ago: the regular file found there,
  // whatever its size, or none. Not set: no look was made.
  std::optional<std::optional<fetch::FileStamp>> look;
  // That look found the target's folder missing: no partial file lies
  // beside the target to continue or to wait on, and none is looked for.
  bool no_partial = false;
};

// What an item download asks of whoever runs it: a set, or a lone download
// (`LoneItem`). Called on the download's own thread.
class ItemOwner {
public:
  virtual ~ItemOwner() = default;
  // Body bytes received, for the progress (the item counts at most its size).
  virtual std::atomic<std::uint64_t> &bytes_received() = 0;
  // Another download of the same set found the disk full; and this one did.
  virtual bool disk_full() const = 0;
  virtual void note_disk_full() = 0;
  // Until when a source's pause is waited out (steady clock, milliseconds),
  // for the progress.
  virtual std::atomic<std::int64_t> &pause_shown() = 0;
  // A file the item committed, whose rows are still to be written. An owner
  // that writes rows in batches (`writes_rows`) also gets the stored copies
  // the item re-hashed; one that does not writes them at once.
  virtual bool writes_rows() const = 0;
  virtual void stored(fetch::CommittedFile file) = 0;
  // The text of the item's "failed" row.
  virtual void failed(std::string text) = 0;
  // The item's hold of its target as it ends, in every outcome: an owner that
  // writes rows keeps it until they are written.
  virtual void release(TargetHold hold) = 0;
};

// Brings the item into the store for its owner.
DownloadOutcome download_item(const net::FetchContext &context, const store::Store &store,
                              const DownloadItem &item, const ItemPlan &plan, ItemOwner &owner,
                              const core::CancelToken *cancel);

// The statement of `record_download`, for callers that hold the lock.
void upsert_download_row(store::Connection &db, const net::FetchContext &context,
                         const DownloadItem &item, std::string_view state,
                         std::optional<std::string_view> last_error);

// The state and size of the URL's row, if any.
struct DownloadRow {
  std::string state;
  std::optional<std::int64_t> size;
};
std::optional<DownloadRow> read_download_row(store::Connection &db, std::string_view url);

// The statements of the `downloads` table prepared once for many rows on one
// connection (under its lock).
class DownloadRows {
public:
  explicit DownloadRows(store::Connection &db);
  // `store_path`: the item's store path as text, empty when the store does
  // not carry its URL.
  void upsert(const net::FetchContext &context, const DownloadItem &item, std::string_view state,
              std::optional<std::string_view> last_error, std::string_view store_path);
  // The same for a row that is there already (a set marked it "pending"):
  // its state moved on by one update, or the whole upsert when none is.
  void advance(const net::FetchContext &context, const DownloadItem &item, std::string_view state,
               std::optional<std::string_view> last_error, std::string_view store_path);
  std::optional<DownloadRow> read(std::string_view url);
  // Deletes the URL's row when a set left it "pending": its item is stored,
  // and a row that says otherwise keeps the next set from trusting its plan.
  void forget_pending(std::string_view url);
  fetch::VerifiedRows &verified() { return verified_; }

private:
  store::Connection &db_;
  store::Statement upsert_;
  store::Statement read_;
  std::optional<store::Statement> forget_;  // made at its first use
  std::optional<store::Statement> advance_; // made at its first use
  fetch::VerifiedRows verified_;
};

// A partial file beside a stored target is a killed transfer's (a live one
// holds the target): it goes, under the target's hold (`held`: the caller's),
// so that no transfer starts on it meanwhile. A target another transfer
// holds keeps it.
void drop_partial_beside_stored(const std::filesystem::path &store_dir,
                                const std::filesystem::path &target, bool held);

// The rows of a fetched file: its `verified` row (a failure is thrown) and its
// "done" `downloads` row (a failure is dropped). The caller holds the lock.
void record_fetched(store::Connection &db, const net::FetchContext &context,
                    const DownloadItem &item, const fetch::CommittedFile &file,
                    DownloadRows *rows = nullptr);

} // namespace detail

} // namespace tolva::fetch
