#include "fetch/download_set.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/own_stack_thread.hpp"
#include "core/paths.hpp"
#include "fetch/set_plan.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

namespace tolva::fetch {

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

using detail::PlannedItem;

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

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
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
                 const std::vector<PlannedItem> &planned, std::deque<Finished> &batch) {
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
    const auto rel = fetch::store_rel_path(item.url, context.mirrors.hosts);
    rows.upsert(context, item, "failed", *done.failure_row,
                rel ? core::join_text(context.store_dir, *rel) : std::string());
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

// A set after its plan, as named steps: queue what needs a download (after
// one free-space check for all it misses), run the downloads on up to
// max(concurrency, 1) workers, drain their results into the tally with the
// reports in time. Whichever way it ends, its workers are stopped and joined
// before it goes.
class SetRun {
public:
  SetRun(ProgressSink &reporter, const net::FetchContext &context, const store::Store &store,
         const core::CancelToken *cancel, const std::vector<PlannedItem> &planned)
      : reporter_(reporter), context_(context), store_(store), cancel_(cancel), planned_(planned) {
    progress_.total = planned.size();
    for (const auto &plan : planned) {
      if (plan.item.size) {
        progress_.total_bytes = saturating_add(progress_.total_bytes, *plan.item.size);
      }
    }
  }
  SetRun(const SetRun &) = delete;
  SetRun &operator=(const SetRun &) = delete;
  ~SetRun() {
    {
      std::lock_guard lock(work_.mutex);
      work_.stop = true;
    }
    workers_.clear();
  }

  // The items that need a download, in list order; those the plan confirmed
  // count as cached at once. False, with the one report sent, when the disk
  // has no room for what the plan misses.
  bool queue() {
    if (!space_for_missing()) {
      return false;
    }
    std::uint64_t stored_bytes = 0; // what was in the store already counts as received
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      if (!planned_[i].confirmed) {
        queue_.push_back(i);
        continue;
      }
      record_download_outcome(tally_, progress_, planned_[i].item.url, DownloadOutcome::cached());
      stored_bytes = saturating_add(stored_bytes, planned_[i].item.size.value_or(0));
    }
    bytes_received_.store(stored_bytes, std::memory_order_relaxed);
    return true;
  }

  // The workers started, a cancel made to stop them.
  void run() {
    if (cancel_) {
      registration_ = cancel_->on_cancel([this] {
        {
          std::lock_guard lock(work_.mutex);
          work_.stop = true;
        }
        work_.wake.notify_all();
      });
    }
    const std::size_t slots = worker_count();
    for (std::size_t i = 0; i < std::min(slots, queue_.size()); ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // Every result counted, a report each tick while downloads run and one at
  // the end. A cancel stops it with `Cancelled`, without the final report.
  void drain() {
    const auto period = std::max(context_.timeouts.progress_tick, std::chrono::milliseconds(1));
    const auto start = SteadyClock::now();
    auto next_tick = start; // the first report goes out at once
    std::size_t finished = 0;
    for (;;) {
      bool tick = false;
      std::deque<Finished> batch = next_batch(next_tick, tick);
      record_rows(context_, store_, planned_, batch);
      for (auto &done : batch) {
        record_download_outcome(tally_, progress_, planned_[done.index].item.url, done.result);
        finished += 1;
      }
      progress_.bytes = bytes_received_.load(std::memory_order_relaxed);
      progress_.waiting_seconds = seconds_until(waiting_until_.load(std::memory_order_relaxed));
      if (finished == queue_.size()) {
        break;
      }
      if (tick) {
        report(reporter_, progress_);
        // Missed ticks are skipped; the next stays on the period's grid.
        auto elapsed = SteadyClock::now() - start;
        next_tick = start + period * (elapsed / period + 1);
      }
    }
    progress_.bytes = bytes_received_.load(std::memory_order_relaxed);
    progress_.waiting_seconds = 0;
    report_now();
  }

  void report_now() const { report(reporter_, progress_); }
  DownloadTally take_tally() { return std::move(tally_); }

private:
  bool space_for_missing() {
    std::uint64_t missing = 0;
    std::uint64_t missing_bytes = 0;
    for (const auto &plan : planned_) {
      if (!plan.present()) {
        missing += 1;
        missing_bytes = saturating_add(missing_bytes, plan.item.size.value_or(0));
      }
    }
    if (missing == 0) {
      return true;
    }
    try {
      ensure_free_space(context_.store_dir, missing_bytes > 0 ? missing_bytes : free_space_margin,
                        context_.free_space);
      return true;
    } catch (const std::exception &error) {
      tally_.failures.emplace_back("disk", error.what());
      tally_.first_failure = std::current_exception();
      tally_.disk_failure = tally_.first_failure;
      tally_.failed = missing;
      progress_.failed = missing;
      report_now();
      return false;
    }
  }

  // Copies that are only read and hashed keep the cores busy, not the
  // network: more threads than cores would only contend.
  std::size_t worker_count() const {
    const auto slots = std::max<std::size_t>(context_.concurrency, 1);
    const bool only_hashing = std::all_of(queue_.begin(), queue_.end(), [&](std::size_t i) {
      return planned_[i].present() && planned_[i].item.sha1.has_value();
    });
    if (!only_hashing) {
      return slots;
    }
    return std::min<std::size_t>(slots, std::max(1u, std::thread::hardware_concurrency()));
  }

  // One worker: the next queued item until none is left or the set stops.
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(work_.mutex);
        if (work_.stop || work_.next >= queue_.size()) {
          return;
        }
        index = queue_[work_.next++];
      }
      Finished finished;
      finished.index = index;
      finished.result = run_item(index, finished);
      bool wake = false;
      {
        std::lock_guard lock(work_.mutex);
        work_.results.push_back(std::move(finished));
        work_.ended += 1;
        wake = work_.results.size() >= rows_per_batch || work_.ended == queue_.size();
      }
      if (wake) {
        work_.wake.notify_all();
      }
    }
  }

  DownloadResult run_item(std::size_t index, Finished &finished) {
    const auto &plan = planned_[index];
    try {
      detail::ItemPlan learnt;
      learnt.prior = plan.prior;
      // A plan that could read the rows found none confirming this copy.
      learnt.row_checked = plan.prior != detail::PriorRow::unknown;
      learnt.space_checked = true;
      learnt.look = plan.found;
      learnt.no_partial = plan.folder_missing;
      SetItem owner(bytes_received_, disk_full_, waiting_until_, finished);
      auto outcome = detail::download_item(context_, store_, plan.item, learnt, owner, cancel_);
      if (outcome.kind == DownloadOutcome::Kind::cached && !plan.item.sha1 &&
          plan.prior == detail::PriorRow::done) {
        // Its finished row is what lets the next set trust this copy again.
        record_download(context_, store_, plan.item, "done", std::nullopt);
      }
      return outcome;
    } catch (...) {
      return std::current_exception();
    }
  }

  // The results that arrived by the next tick, or as soon as a batch is
  // full or the last one is in; `tick` says whether the tick is due.
  std::deque<Finished> next_batch(SteadyClock::time_point next_tick, bool &tick) {
    std::deque<Finished> batch;
    std::unique_lock lock(work_.mutex);
    work_.wake.wait_until(lock, next_tick, [&] {
      return work_.results.size() >= rows_per_batch ||
             (work_.ended == queue_.size() && !work_.results.empty()) ||
             (cancel_ && cancel_->cancelled());
    });
    if (cancel_ && cancel_->cancelled()) {
      work_.stop = true;
      lock.unlock();
      throw Cancelled();
    }
    batch.swap(work_.results);
    tick = SteadyClock::now() >= next_tick;
    return batch;
  }

  ProgressSink &reporter_;
  const net::FetchContext &context_;
  const store::Store &store_;
  const core::CancelToken *cancel_;
  const std::vector<PlannedItem> &planned_;
  DownloadTally tally_;
  DownloadProgress progress_;
  std::vector<std::size_t> queue_; // indexes of the items that need a download
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<bool> disk_full_{false};
  std::atomic<std::int64_t> waiting_until_{0};
  Work work_;
  core::CancelToken::Registration registration_;
  std::vector<core::OwnStackThread> workers_;
};

} // namespace

DownloadTally download_set(ProgressSink &reporter, std::vector<DownloadItem> items,
                           const net::FetchContext &context, const store::Store &store,
                           const core::CancelToken *cancel) {
  detail::SetPlan plan(std::move(items));
  SetRun set(reporter, context, store, cancel, plan.items());
  if (plan.items().empty()) {
    set.report_now();
    return set.take_tally();
  }
  if (cancel) {
    cancel->throw_if_cancelled();
  }
  // A host found unreachable is not asked again for the rest of the set.
  const net::UnreachableHosts::Hold hosts_hold = context.unreachable->hold();
  // So is what a source asked for: one pause, then the next source.
  const net::SourcePauses::Hold pauses_hold = context.pauses->hold();
  {
    const detail::SetPageCache cache(store, plan.items().size());
    plan.make(context, store);
    if (!set.queue()) {
      return set.take_tally();
    }
    set.run();
    set.drain();
  }
  give_back_memory(context, store);
  return set.take_tally();
}

} // namespace tolva::fetch
