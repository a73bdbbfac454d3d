#include "fetch/download_set.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/own_stack_thread.hpp"
#include "fetch/plan_record.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tolva::fetch {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

std::string_view to_string(InstallPhase phase) {
  return phase == InstallPhase::download ? "download" : "processors";
}

ProgressEvent progress_event(const DownloadProgress &progress,
                             std::optional<std::string> operation_id) {
  ProgressEvent event{std::move(operation_id),
                      std::string(to_string(progress.phase)),
                      progress.done,
                      progress.total,
                      progress.bytes,
                      progress.total_bytes,
                      progress.failed,
                      progress.current,
                      std::nullopt};
  if (progress.waiting_seconds > 0) {
    event.waiting_seconds = progress.waiting_seconds;
  }
  return event;
}

const json::Record<ProgressEvent> &json_record(json::Tag<ProgressEvent>) {
  using E = ProgressEvent;
  static const json::Record<E> record{
      "ProgressEvent",
      json::optional("operation_id", &E::operation_id).omit_if_absent(),
      json::required("phase", &E::phase),
      json::required("done", &E::done),
      json::required("total", &E::total),
      json::required("bytes", &E::bytes),
      json::required("total_bytes", &E::total_bytes),
      json::required("failed", &E::failed),
      json::required("current", &E::current),
      json::optional("waiting_seconds", &E::waiting_seconds).omit_if_absent()};
  return record;
}

void ProgressReporter::report_progress(const DownloadProgress &progress) {
  if (!emit_) {
    return;
  }
  try {
    emit_("install:progress", json::to_json(progress_event(progress, operation_id_)));
  } catch (const std::exception &) {
    // Progress is advisory; a failed emit never reaches the set.
  }
}

net::PauseWatch watch_pauses(EventEmitter emit, std::optional<std::string> operation_id) {
  return net::PauseWatch([reporter = ProgressReporter(std::move(emit), std::move(operation_id))](
                             std::uint64_t seconds) mutable {
    DownloadProgress progress;
    progress.waiting_seconds = seconds;
    reporter.report_progress(progress);
  });
}

void record_download_outcome(DownloadTally &tally, DownloadProgress &progress, std::string name,
                             const DownloadResult &result) {
  progress.done += 1;
  if (const auto *outcome = std::get_if<DownloadOutcome>(&result)) {
    progress.current = std::move(name);
    if (outcome->kind == DownloadOutcome::Kind::cached) {
      tally.cached += 1;
    } else {
      tally.fetched += 1;
      tally.bytes += outcome->bytes;
      tally.stored.push_back(progress.current);
    }
    return;
  }
  progress.failed += 1;
  tally.failed += 1;
  progress.current = name;
  const std::exception_ptr error = std::get<std::exception_ptr>(result);
  const std::size_t listed_before = tally.failures.size();
  struct Listed {
    DownloadTally &tally;
    std::size_t before;
    const std::exception_ptr &error;
    ~Listed() {
      if (tally.failures.size() > before && !tally.first_failure) {
        tally.first_failure = error;
      }
      if (tally.failures.size() > before && tally.failures.back().first == "disk" &&
          !tally.disk_failure) {
        tally.disk_failure = error;
      }
    }
  } listed_now{tally, listed_before, error};
  try {
    std::rethrow_exception(error);
  } catch (const DiskFullAborted &) {
    // Another download found the disk full; that one is listed.
  } catch (const DiskFull &error) {
    const bool listed = std::any_of(tally.failures.begin(), tally.failures.end(),
                                    [](const auto &failure) { return failure.first == "disk"; });
    if (!listed) {
      tally.failures.emplace_back("disk", error.what());
    }
  } catch (const SourcesUnreachable &error) {
    // Thousands of files from a host this network cannot reach are one
    // failure to the player, not thousands.
    std::string listing = error.listing();
    const bool listed =
        std::any_of(tally.failures.begin(), tally.failures.end(), [&](const auto &failure) {
          return failure.first == "network" && failure.second == listing;
        });
    if (!listed) {
      tally.failures.emplace_back("network", std::move(listing));
    }
  } catch (const HashMismatch &error) {
    // Listed under the file's name: its text need not name it again.
    tally.failures.emplace_back(std::move(name), error.reason());
  } catch (const std::exception &error) {
    tally.failures.emplace_back(std::move(name), error.what());
  } catch (...) {
    tally.failures.emplace_back(std::move(name), "unknown error");
  }
}

Json tally_failure_json(const DownloadTally &tally) {
  if (tally.failures.empty()) {
    return nullptr;
  }
  Json out = failure_json(tally.disk_failure ? tally.disk_failure : tally.first_failure);
  out["count"] = tally.failed;
  return out;
}

namespace {

std::optional<FailureMark> tally_mark(const DownloadTally &tally) {
  const FailureFacts facts =
      failure_facts(tally.disk_failure ? tally.disk_failure : tally.first_failure);
  if (facts.kind == FailureKind::internal || facts.kind == FailureKind::refused) {
    return std::nullopt;
  }
  return FailureMark{facts.kind,  facts.subject,  facts.status,
                     facts.check, facts.required, facts.available};
}

class SetFailed : public Error, public Marked {
public:
  SetFailed(const std::string &text, std::optional<FailureMark> mark)
      : Error(text), mark_(std::move(mark)) {}
  std::optional<FailureMark> mark() const override { return mark_; }

private:
  std::optional<FailureMark> mark_;
};

class CataloguedSetFailed : public Failure, public Marked {
public:
  CataloguedSetFailed(const Failure &entry, std::optional<FailureMark> mark)
      : Failure(entry.id(), entry.params(), entry.what()), mark_(std::move(mark)) {}
  std::optional<FailureMark> mark() const override { return mark_; }

private:
  std::optional<FailureMark> mark_;
};

} // namespace

void throw_set_failure(const DownloadTally &tally, const std::string &text) {
  throw SetFailed(text, tally_mark(tally));
}

void throw_set_failure(const DownloadTally &tally, const Failure &entry) {
  throw CataloguedSetFailed(entry, tally_mark(tally));
}

namespace {

void report(ProgressSink &reporter, const DownloadProgress &progress) {
  try {
    reporter.report_progress(progress);
  } catch (...) {
  }
}

// Whole seconds, rounded up, from now to a steady-clock time in milliseconds;
// 0 once it has passed.
std::uint64_t seconds_until(std::int64_t until_ms) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
          .count();
  return until_ms > now ? static_cast<std::uint64_t>((until_ms - now + 999) / 1000) : 0;
}

// One item of the set after the look at the store and its row.
struct Planned {
  DownloadItem item;
  detail::PriorRow prior = detail::PriorRow::unknown;
  bool confirmed = false;                // its `verified` row matches: cached without reading it
  std::optional<fetch::FileStamp> found; // the regular file at its store path, whatever its size
  bool folder_missing = false; // its folder was not there: no file, and no partial file, beside it
  bool unfinished = false;     // its row was "pending": a set before did not end it
  // A file whose size is not its item's is never trusted: it is fetched
  // again, so it counts as missing.
  bool present() const { return found && (!item.size || found->size == *item.size); }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A set larger than this is looked up with a page cache of `plan_cache_size`
// (SQLite's unit: negative is KiB; the rows of a 3,600-file version take
// under 1 MiB of pages).
constexpr std::size_t plan_cache_items = 256;
constexpr int plan_cache_size = -8192;

// Notes the items whose rows a set before left "pending" (it was killed or
// cancelled, or it found the file stored after all): only beside their
// targets can a lock file of a killed transfer lie. One look at the state's
// index, which holds no pending row once every set has ended.
void mark_unfinished(store::Connection &db, std::vector<Planned> &planned) {
  store::Statement pending(db, "SELECT url FROM downloads WHERE state = 'pending'");
  std::unordered_set<std::string> urls;
  while (pending.step()) {
    urls.insert(pending.column_text(0));
  }
  if (urls.empty()) {
    return;
  }
  for (auto &plan : planned) {
    plan.unfinished = urls.contains(plan.item.url);
  }
}

// A stored copy that its row confirms is cached without a download, which
// would end its row: an unfinished row of it only misleads, so it goes.
void forget_unfinished_rows(detail::DownloadRows &rows, const std::vector<Planned> &planned) {
  for (const auto &plan : planned) {
    if (plan.unfinished && plan.confirmed) {
      rows.forget_pending(plan.item.url);
    }
  }
}

// What killed transfers left beside the targets of the unfinished items: the
// lock files of earlier launchers (which made one beside each target), and
// the partial file beside a target that is stored and confirmed; what a live
// transfer holds stays. The other items' downloads see to their own.
void remove_killed_litter(const net::FetchContext &context, const std::vector<Planned> &planned) {
  for (const auto &plan : planned) {
    if (!plan.unfinished) {
      continue;
    }
    if (auto target =
            fetch::store_path_for_url(context.store_dir, plan.item.url, context.mirrors.hosts)) {
      TargetLock::remove_stale(*target);
      if (plan.confirmed) {
        detail::drop_partial_beside_stored(context.store_dir, *target, false);
      }
    }
  }
}

// Store-relative paths, looked at relative to the open store folder; the
// whole path of an item is only made for one the rows or a download need.
using RelPaths = std::vector<std::optional<std::string>>;

// Marks every item to be fetched "pending" in one transaction, noting what
// its row said before, and looks each one up in the store: whether its file
// is there and whether its `verified` row confirms it (no file content is
// read). A plan that confirms every item of a set with `record_key` records
// what it found under that key, in the same transaction.
void plan_items(const net::FetchContext &context, const store::Store &store,
                std::vector<Planned> &planned, const RelPaths &rels,
                const std::optional<std::string> &record_key) {
  std::vector<std::optional<fetch::FileStamp>> stamps(planned.size());
  const core::UniqueFd store_fd(
      ::open(context.store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool no_store = !store_fd && errno == ENOENT;
  // A folder found missing answers for every item below it, so a set into
  // an empty store looks at a few folders rather than at each file (and its
  // downloads look for no partial file there). Keys view `rels`, which stay.
  std::unordered_map<std::string_view, bool> missing_folders;
  std::function<bool(std::string_view)> folder_missing = [&](std::string_view folder) {
    if (folder.empty()) {
      return false; // the store folder, open
    }
    if (auto known = missing_folders.find(folder); known != missing_folders.end()) {
      return known->second;
    }
    const auto slash = folder.rfind('/');
    bool missing = folder_missing(slash == std::string_view::npos ? std::string_view()
                                                                  : folder.substr(0, slash));
    if (!missing) {
      struct stat st {};
      const std::string text(folder);
      missing = ::fstatat(store_fd.get(), text.c_str(), &st, 0) != 0 &&
                (errno == ENOENT || errno == ENOTDIR);
    }
    missing_folders.emplace(folder, missing);
    return missing;
  };
  for (std::size_t i = 0; i < planned.size(); ++i) {
    Planned &plan = planned[i];
    const std::optional<std::string> &rel = rels[i];
    // Without a store folder nothing is stored yet.
    if (!rel || !store_fd) {
      plan.folder_missing = rel && no_store;
      continue;
    }
    const auto slash = rel->rfind('/');
    if (slash != std::string::npos && folder_missing(std::string_view(*rel).substr(0, slash))) {
      plan.folder_missing = true;
      continue;
    }
    plan.found = fetch::regular_file_stamp_at(store_fd.get(), rel->c_str());
    if (plan.present()) {
      stamps[i] = plan.found;
    }
  }
  auto path_of = [&](std::size_t i) -> std::optional<fs::path> {
    if (!rels[i]) {
      return std::nullopt;
    }
    return context.store_dir / *rels[i];
  };
  // In store-path order the lookups walk the `verified` index from one end
  // to the other, each of its pages read once, not once per item.
  std::vector<std::size_t> order(planned.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rels[a].has_value() != rels[b].has_value()) {
      return rels[b].has_value();
    }
    return rels[a] && *rels[a] < *rels[b];
  });
  try {
    store.with_db([&](store::Connection &db) {
      // The connection's page cache is kept small for the idle launcher;
      // while a large set is looked up it holds the pages the lookups
      // share, and it is small again once they are done.
      std::optional<std::int64_t> kept_cache;
      if (planned.size() > plan_cache_items) {
        store::Statement size(db, "PRAGMA cache_size");
        if (size.step()) {
          kept_cache = size.column_int64(0);
          db.exec(fmt::format("PRAGMA cache_size = {}", plan_cache_size).c_str());
        }
      }
      struct RestoreCache {
        store::Connection &db;
        const std::optional<std::int64_t> &kept;
        ~RestoreCache() {
          if (kept) {
            try {
              db.exec(fmt::format("PRAGMA cache_size = {}", *kept).c_str());
            } catch (const std::exception &) {
            }
          }
        }
      } restore_cache{db, kept_cache};
      store::Transaction transaction(db);
      mark_unfinished(db, planned);
      detail::DownloadRows rows(db);
      store::Statement lookup(db, "SELECT COUNT(*) FROM verified WHERE rel_path=?1 AND sha1=?2 "
                                  "AND size=?3 AND mtime_ns=?4");
      // The rows are written in the set's order, the order the downloads
      // run and their results are written in, so a batch of results finds
      // its rows on neighbouring pages.
      for (std::size_t i = 0; i < planned.size(); ++i) {
        auto &plan = planned[i];
        if (plan.item.sha1) {
          // Only a file without a digest is trusted by its finished row: for
          // one with a digest the row is only written, so it is not read.
          plan.prior = detail::PriorRow::other;
          if (stamps[i]) {
            // A stored copy with a digest is only read, not fetched: its row
            // changes when a download has to run after all.
            continue;
          }
        } else {
          auto row = rows.read(plan.item.url);
          plan.prior =
              row && row->state == "done" ? detail::PriorRow::done : detail::PriorRow::other;
        }
        rows.upsert(context, plan.item, "pending", std::nullopt, path_of(i));
      }
      for (const std::size_t i : order) {
        auto &plan = planned[i];
        if (plan.item.sha1 && stamps[i]) {
          lookup.reset();
          lookup.bind(1, fetch::store_rel_key_of(context.store_dir, *rels[i]));
          lookup.bind(2, fetch::lowercase_digest(*plan.item.sha1));
          lookup.bind(3, static_cast<std::int64_t>(stamps[i]->size)).bind(4, stamps[i]->mtime_ns);
          plan.confirmed = lookup.step() && lookup.column_int64(0) == 1;
        }
      }
      forget_unfinished_rows(rows, planned);
      if (record_key && std::all_of(planned.begin(), planned.end(),
                                    [](const Planned &plan) { return plan.confirmed; })) {
        std::vector<fetch::FileStamp> found;
        found.reserve(planned.size());
        for (const auto &stamp : stamps) {
          found.push_back(*stamp); // a confirmed item's file was stamped
        }
        try {
          detail::write_plan_record(db, *record_key, found);
        } catch (const std::exception &error) {
          // Without it the next plan only does all the lookups again.
          core::logger("fetch")->debug("plan record not written error={}", error.what());
        }
      }
      transaction.commit();
    });
  } catch (const std::exception &error) {
    // The rows are an account of the work, not part of it; each download
    // looks at the store again for itself.
    core::logger("fetch")->debug("pending rows not written error={}", error.what());
    for (auto &plan : planned) {
      plan.prior = detail::PriorRow::unknown;
      plan.confirmed = false;
    }
  }
}

// The key of the set's record: none for a set too small to keep one, or
// with an item whose copy no `verified` row can confirm (no digest, or a
// URL the store does not carry).
std::optional<std::string> plan_record_key(const net::FetchContext &context,
                                           const std::vector<Planned> &planned,
                                           const RelPaths &rels) {
  if (planned.size() < detail::plan_record_items) {
    return std::nullopt;
  }
  detail::PlanKey key(context.store_dir);
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto &rel = rels[i];
    if (!planned[i].item.sha1 || !rel) {
      return std::nullopt;
    }
    key.add(planned[i].item, *rel);
  }
  return key.hex();
}

// Confirms every item at once when the set's record holds the stamp each
// file still has: one look at each file, no row read. Anything else (no
// record, a file gone or changed, no store folder) leaves the items as they
// were, for the whole plan.
bool confirmed_by_record(const net::FetchContext &context, const store::Store &store,
                         std::vector<Planned> &planned, const RelPaths &rels,
                         const std::string &key) {
  std::optional<std::vector<fetch::FileStamp>> recorded;
  try {
    recorded = store.with_db(
        [&](store::Connection &db) { return detail::read_plan_record(db, key, planned.size()); });
  } catch (const std::exception &error) {
    core::logger("fetch")->debug("plan record not read error={}", error.what());
    return false;
  }
  if (!recorded) {
    return false;
  }
  const core::UniqueFd store_fd(
      ::open(context.store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!store_fd) {
    return false;
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto &rel = rels[i];
    if (!rel) {
      return false; // a keyed plan has every path; nothing to compare without one
    }
    const auto found = fetch::regular_file_stamp_at(store_fd.get(), rel->c_str());
    if (!found || *found != (*recorded)[i]) {
      return false;
    }
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    Planned &plan = planned[i];
    plan.found = (*recorded)[i];
    plan.confirmed = true;
    // What a whole plan notes of an item with a digest: its row is only
    // written, never trusted.
    plan.prior = detail::PriorRow::other;
  }
  return true;
}

// What a large set leaves behind that the idle launcher has no use for: the
// page cache its rows filled, and the connection pools beyond those of one
// set's workers. Those stay for the next set of the same operation (a pack's
// files after its archive, an install's libraries after its version): closed
// here, every one of them connected again, with a TLS handshake each against
// a real file host. The launcher closes them once it is idle.
void give_back_memory(const net::FetchContext &context, const store::Store &store) {
  context.client.release_idle_sessions(std::max<std::size_t>(context.concurrency, 1));
  try {
    store.with_db([](store::Connection &db) { db.release_memory(); });
  } catch (const std::exception &) {
    // Only memory stays; the set's outcome stands.
  }
}

// One item download that ended, handed from a worker to the set's loop.
struct Finished {
  std::size_t index = 0;
  DownloadResult result;
  std::optional<fetch::CommittedFile> committed; // rows still to write
  std::optional<std::string> failure_row;        // a "failed" row still to write
  detail::TargetHold target;                     // released once they are written
};

// A set's side of one item download: the shared counters of the set, and the
// item's rows and hold kept for the loop, which writes the rows of many items
// at once before it lets their targets go.
class SetItem final : public detail::ItemOwner {
public:
  SetItem(std::atomic<std::uint64_t> &bytes, std::atomic<bool> &disk_full,
          std::atomic<std::int64_t> &waiting_until, Finished &finished)
      : bytes_(bytes), disk_full_(disk_full), waiting_until_(waiting_until), finished_(finished) {}
  std::atomic<std::uint64_t> &bytes_received() override { return bytes_; }
  bool disk_full() const override { return disk_full_.load(std::memory_order_acquire); }
  void note_disk_full() override { disk_full_.store(true, std::memory_order_release); }
  std::atomic<std::int64_t> &pause_shown() override { return waiting_until_; }
  bool writes_rows() const override { return true; }
  void stored(fetch::CommittedFile file) override { finished_.committed = std::move(file); }
  void failed(std::string text) override { finished_.failure_row = std::move(text); }
  void release(detail::TargetHold hold) override { finished_.target = std::move(hold); }

private:
  std::atomic<std::uint64_t> &bytes_;
  std::atomic<bool> &disk_full_;
  std::atomic<std::int64_t> &waiting_until_;
  Finished &finished_;
};

// The downloads still to run and those that ended, shared by the set's loop
// and its workers.
struct Work {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Finished> results;
  std::size_t next = 0;
  std::size_t ended = 0; // downloads that handed in a result
  bool stop = false;
};

// The loop is woken for this many results (or the last one); the progress
// tick takes whatever arrived before. Files re-hashed from a warm cache end
// thousands a second, and a transaction for each one or two of them would
// keep the database lock busy for most of the set.
constexpr std::size_t rows_per_batch = 128;

// Writes the rows of every file fetched in the batch in one transaction (one
// commit instead of one per file, which would keep the database lock busy
// for most of a large set), with the "failed" rows of the items that failed.
// When that fails, each file is tried alone, and a file whose rows cannot be
// written counts as failed; a failed row that cannot be written is dropped,
// like every `downloads` row.
void record_rows(const net::FetchContext &context, const store::Store &store,
                 const std::vector<Planned> &planned, std::deque<Finished> &batch) {
  auto cached = [](const Finished &done) {
    const auto *outcome = std::get_if<DownloadOutcome>(&done.result);
    return outcome && outcome->kind == DownloadOutcome::Kind::cached;
  };
  auto pending = [&](const Finished &done) {
    return done.committed.has_value() || done.failure_row.has_value() || cached(done);
  };
  if (std::none_of(batch.begin(), batch.end(), pending)) {
    return;
  }
  auto failed_row = [&](detail::DownloadRows &rows, const Finished &done) {
    const DownloadItem &item = planned[done.index].item;
    rows.upsert(context, item, "failed", *done.failure_row,
                fetch::store_path_for_url(context.store_dir, item.url, context.mirrors.hosts));
  };
  try {
    store.with_db([&](store::Connection &db) {
      store::Transaction transaction(db);
      detail::DownloadRows rows(db);
      for (const auto &done : batch) {
        if (done.failure_row) {
          failed_row(rows, done);
        }
        if (cached(done)) {
          // Stored after all (re-hashed, or another launcher's): a row the
          // plan or a killed set left "pending" would outlast the set.
          rows.forget_pending(planned[done.index].item.url);
        }
        if (!done.committed) {
          continue;
        }
        if (cached(done)) {
          // A stored copy found good again: only its confirmation is new.
          rows.verified().upsert(*done.committed);
        } else {
          detail::record_fetched(db, context, planned[done.index].item, *done.committed, &rows);
        }
      }
      transaction.commit();
    });
    return;
  } catch (const std::exception &) {
  }
  for (auto &done : batch) {
    if (done.failure_row) {
      record_download(context, store, planned[done.index].item, "failed", *done.failure_row);
    }
    if (!done.committed) {
      continue;
    }
    try {
      store.with_db([&](store::Connection &db) {
        store::Transaction transaction(db);
        detail::record_fetched(db, context, planned[done.index].item, *done.committed);
        transaction.commit();
      });
    } catch (...) {
      done.result = std::current_exception();
    }
  }
}

} // namespace

DownloadTally download_set(ProgressSink &reporter, std::vector<DownloadItem> items,
                           const net::FetchContext &context, const store::Store &store,
                           const core::CancelToken *cancel) {
  std::vector<Planned> planned;
  {
    // The addresses are seen by views of the planned items' own (never
    // moved again: the room for all of them is taken first), not by copies.
    planned.reserve(items.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    for (auto &item : items) {
      if (!seen.contains(item.url)) {
        planned.push_back(Planned{std::move(item)});
        seen.insert(planned.back().item.url);
      }
    }
  }
  DownloadTally tally;
  DownloadProgress progress;
  progress.total = planned.size();
  for (const auto &plan : planned) {
    if (plan.item.size) {
      progress.total_bytes = saturating_add(progress.total_bytes, *plan.item.size);
    }
  }
  if (planned.empty()) {
    report(reporter, progress);
    return tally;
  }
  if (cancel) {
    cancel->throw_if_cancelled();
  }
  // A host found unreachable is not asked again for the rest of the set.
  const net::UnreachableHosts::Hold hosts_hold = context.unreachable->hold();
  // So is what a source asked for: one pause, then the next source.
  const net::SourcePauses::Hold pauses_hold = context.pauses->hold();
  RelPaths rels(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    rels[i] = fetch::store_rel_path(planned[i].item.url, context.mirrors.hosts);
  }
  const std::optional<std::string> record_key = plan_record_key(context, planned, rels);
  if (!record_key || !confirmed_by_record(context, store, planned, rels, *record_key)) {
    plan_items(context, store, planned, rels, record_key);
    remove_killed_litter(context, planned);
  }

  std::uint64_t missing = 0;
  std::uint64_t missing_bytes = 0;
  for (const auto &plan : planned) {
    if (!plan.present()) {
      missing += 1;
      missing_bytes = saturating_add(missing_bytes, plan.item.size.value_or(0));
    }
  }
  if (missing > 0) {
    try {
      ensure_free_space(context.store_dir, missing_bytes > 0 ? missing_bytes : free_space_margin,
                        context.free_space);
    } catch (const std::exception &error) {
      tally.failures.emplace_back("disk", error.what());
      tally.first_failure = std::current_exception();
      tally.disk_failure = tally.first_failure;
      tally.failed = missing;
      progress.failed = missing;
      report(reporter, progress);
      return tally;
    }
  }

  std::vector<std::size_t> queue; // indexes of the items that need a download
  std::vector<std::pair<std::size_t, DownloadResult>> ready;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].confirmed) {
      ready.emplace_back(i, DownloadOutcome::cached());
    } else {
      queue.push_back(i);
    }
  }
  std::uint64_t stored_bytes = 0; // what was in the store already counts as received
  for (auto &[index, result] : ready) {
    record_download_outcome(tally, progress, planned[index].item.url, result);
    stored_bytes = saturating_add(stored_bytes, planned[index].item.size.value_or(0));
  }

  std::atomic<std::uint64_t> bytes_received{stored_bytes};
  std::atomic<bool> disk_full{false};
  std::atomic<std::int64_t> waiting_until{0};
  Work work;
  auto run_item = [&](std::size_t index, Finished &finished) -> DownloadResult {
    const auto &plan = planned[index];
    try {
      detail::ItemPlan learnt;
      learnt.prior = plan.prior;
      // A plan that could read the rows found none confirming this copy.
      learnt.row_checked = plan.prior != detail::PriorRow::unknown;
      learnt.space_checked = true;
      learnt.look = plan.found;
      learnt.no_partial = plan.folder_missing;
      SetItem owner(bytes_received, disk_full, waiting_until, finished);
      auto outcome = detail::download_item(context, store, plan.item, learnt, owner, cancel);
      if (outcome.kind == DownloadOutcome::Kind::cached && !plan.item.sha1 &&
          plan.prior == detail::PriorRow::done) {
        // Its finished row is what lets the next set trust this copy again.
        record_download(context, store, plan.item, "done", std::nullopt);
      }
      return outcome;
    } catch (...) {
      return std::current_exception();
    }
  };
  auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(work.mutex);
        if (work.stop || work.next >= queue.size()) {
          return;
        }
        index = queue[work.next++];
      }
      Finished finished;
      finished.index = index;
      finished.result = run_item(index, finished);
      bool wake = false;
      {
        std::lock_guard lock(work.mutex);
        work.results.push_back(std::move(finished));
        work.ended += 1;
        wake = work.results.size() >= rows_per_batch || work.ended == queue.size();
      }
      if (wake) {
        work.wake.notify_all();
      }
    }
  };

  core::CancelToken::Registration registration;
  if (cancel) {
    registration = cancel->on_cancel([&work] {
      {
        std::lock_guard lock(work.mutex);
        work.stop = true;
      }
      work.wake.notify_all();
    });
  }
  std::vector<core::OwnStackThread> workers;
  // Stops the workers before they are joined, whichever way the set ends.
  struct StopGuard {
    Work &work;
    std::vector<core::OwnStackThread> &workers;
    ~StopGuard() {
      {
        std::lock_guard lock(work.mutex);
        work.stop = true;
      }
      workers.clear();
    }
  } stop_guard{work, workers};
  auto slots = std::max<std::size_t>(context.concurrency, 1);
  // Copies that are only read and hashed keep the cores busy, not the
  // network: more threads than cores would only contend.
  const bool only_hashing = std::all_of(queue.begin(), queue.end(), [&](std::size_t i) {
    return planned[i].present() && planned[i].item.sha1.has_value();
  });
  if (only_hashing) {
    slots = std::min<std::size_t>(slots, std::max(1u, std::thread::hardware_concurrency()));
  }
  for (std::size_t i = 0; i < std::min(slots, queue.size()); ++i) {
    workers.emplace_back(worker);
  }

  const auto period = std::max(context.timeouts.progress_tick, std::chrono::milliseconds(1));
  const auto start = SteadyClock::now();
  auto next_tick = start; // the first report goes out at once
  std::size_t finished = 0;
  for (;;) {
    std::deque<Finished> batch;
    bool tick = false;
    {
      std::unique_lock lock(work.mutex);
      work.wake.wait_until(lock, next_tick, [&] {
        return work.results.size() >= rows_per_batch ||
               (work.ended == queue.size() && !work.results.empty()) ||
               (cancel && cancel->cancelled());
      });
      if (cancel && cancel->cancelled()) {
        work.stop = true;
        lock.unlock();
        throw Cancelled();
      }
      batch.swap(work.results);
      tick = SteadyClock::now() >= next_tick;
    }
    record_rows(context, store, planned, batch);
    for (auto &done : batch) {
      record_download_outcome(tally, progress, planned[done.index].item.url, done.result);
      finished += 1;
    }
    progress.bytes = bytes_received.load(std::memory_order_relaxed);
    progress.waiting_seconds = seconds_until(waiting_until.load(std::memory_order_relaxed));
    if (finished == queue.size()) {
      break;
    }
    if (tick) {
      report(reporter, progress);
      // Missed ticks are skipped; the next stays on the period's grid.
      auto elapsed = SteadyClock::now() - start;
      next_tick = start + period * (elapsed / period + 1);
    }
  }
  progress.bytes = bytes_received.load(std::memory_order_relaxed);
  progress.waiting_seconds = 0;
  report(reporter, progress);
  give_back_memory(context, store);
  return tally;
}

} // namespace tolva::fetch
