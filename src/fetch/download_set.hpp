// A list of artifacts into the verified-file store in one go: repeated URLs
// dropped, every row marked "pending" in one transaction, one free-space check
// for what is missing, a bounded number of downloads in flight, progress
// reported at once, every tick and at the end. A set whose last plan found
// it all stored and confirmed is checked against that plan's record, one
// look at each file (fetch/plan_record.hpp). A set never fails as a whole;
// its tally lists the item failures.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "fetch/download.hpp"
#include "net/source_pauses.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolva::fetch {

enum class InstallPhase { download, processors };
std::string_view to_string(InstallPhase phase); // "download", "processors"

// The live progress of a set; every report passes a copy.
struct DownloadProgress {
  std::string current;           // URL of the item that finished last
  std::uint64_t done = 0;        // finished, whatever the outcome
  std::uint64_t total = 0;       // items after de-duplication
  std::uint64_t bytes = 0;       // body bytes received so far, each item's at most its size
  std::uint64_t total_bytes = 0; // sum of the sizes the items carry
  std::uint64_t failed = 0;
  // A source asked to be left alone: seconds until the longest such wait
  // ends, 0 when none is being waited out.
  std::uint64_t waiting_seconds = 0;
  InstallPhase phase = InstallPhase::download;
};

// The "install:progress" payload: a progress and the operation it belongs
// to, written with `json::to_json` in field order. "operation_id" is left
// out when there is none, "waiting_seconds" unless a wait runs.
struct ProgressEvent {
  std::optional<std::string> operation_id;
  std::string phase; // `to_string(InstallPhase)`
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t failed = 0;
  std::string current;
  std::optional<std::uint64_t> waiting_seconds; // none when 0
};
ProgressEvent progress_event(const DownloadProgress &progress,
                             std::optional<std::string> operation_id);
const json::Record<ProgressEvent> &json_record(json::Tag<ProgressEvent>);

struct DownloadTally {
  std::vector<std::pair<std::string, std::string>> failures; // (name, message)
  std::uint64_t cached = 0;
  std::uint64_t fetched = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0; // items that failed, listed or not
  // The addresses of the items this set fetched and wrote to the store
  // itself, in the order they ended.
  std::vector<std::string> stored;
  // What the set's failures are: the first listed one's error, and the full
  // disk's when one was listed (which then speaks for the set).
  std::exception_ptr first_failure;
  std::exception_ptr disk_failure;
};

// The set's failure object for a summary reply: the kind of its first listed
// failure (disk_full when a full disk was listed) with "count", the failed
// items; null when nothing failed.
Json tally_failure_json(const DownloadTally &tally);

// Throws the failure of a caller whose set failed: its own text or catalogue
// entry, unchanged, with the kind of the set's deciding failure beside it (a
// truncated archive is `damaged`, a host not reached `unreachable`).
[[noreturn]] void throw_set_failure(const DownloadTally &tally, const std::string &text);
[[noreturn]] void throw_set_failure(const DownloadTally &tally, const Failure &entry);

// What a set needs of a reporter. Called on the set's own thread; it must
// not throw (an exception is dropped).
class ProgressSink {
public:
  virtual ~ProgressSink() = default;
  virtual void report_progress(const DownloadProgress &progress) = 0;
};

// Sends an event to the front end (the shell's emit); never fails a command.
using EventEmitter = std::function<void(std::string_view event, const Json &payload)>;

// The reporter of installs and content operations: emits "install:progress".
class ProgressReporter final : public ProgressSink {
public:
  ProgressReporter(EventEmitter emit, std::optional<std::string> operation_id)
      : emit_(std::move(emit)), operation_id_(std::move(operation_id)) {}
  void report_progress(const DownloadProgress &progress) override;
  const std::optional<std::string> &operation_id() const { return operation_id_; }

private:
  EventEmitter emit_;
  std::optional<std::string> operation_id_;
};

// For as long as it lives, the pauses that the operation's own reads on this
// thread wait out (its documents, a lone download) show on its task row: an
// "install:progress" with nothing counted yet and the seconds left, then one
// without them once the wait ended.
net::PauseWatch watch_pauses(EventEmitter emit, std::optional<std::string> operation_id);

// A finished item: its outcome or its failure.
using DownloadResult = std::variant<DownloadOutcome, std::exception_ptr>;

// Counts one finished item into the tally and the progress. A failure's
// top-level message is listed under the item's name, except a top-level
// `DiskFullAborted` (never listed), `DiskFull` (the first listed as
// "disk", the rest not), `SourcesUnreachable` (listed once per host and
// reason as "network" with its `listing`) and `HashMismatch` (its `reason`,
// which does not name the file again).
void record_download_outcome(DownloadTally &tally, DownloadProgress &progress, std::string name,
                             const DownloadResult &result);

// Runs the set with up to max(concurrency, 1) downloads at once. A cancel
// stops it at once with `Cancelled` (no final report); downloads in flight
// keep their partial files for the next run.
DownloadTally download_set(ProgressSink &reporter, std::vector<DownloadItem> items,
                           const net::FetchContext &context, const store::Store &store,
                           const core::CancelToken *cancel = nullptr);

} // namespace tolva::fetch
