#include "fetch/download.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace tolva::fetch {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

using core::ascii_lower;

// A plain-http URL whose host is this machine (the test services).
bool loopback_http(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  auto rest = url.substr(scheme.size());
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) {
    host = host.substr(at + 1);
  }
  if (host.starts_with("[::1]")) {
    return true;
  }
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host.starts_with("127.");
}

std::optional<std::uint64_t> probe_free_space(const net::FetchContext &context) {
  return context.free_space ? context.free_space(context.store_dir)
                            : free_space_at(context.store_dir);
}

// A "bytes START-END/TOTAL" Content-Range with a known total.
struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0; // the last byte sent, inclusive
  std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(const std::optional<std::string> &value) {
  if (!value) {
    return std::nullopt;
  }
  std::string_view text = *value;
  if (!core::iequals_ascii(text.substr(0, 6), "bytes ")) {
    return std::nullopt;
  }
  text.remove_prefix(6);
  auto number = [&](char after) -> std::optional<std::uint64_t> {
    std::uint64_t out = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end == text.data()) {
      return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (after != '\0') {
      if (text.empty() || text.front() != after) {
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
    return out;
  };
  auto start = number('-');
  auto end = start ? number('/') : std::nullopt;
  auto total = end ? number('\0') : std::nullopt;
  if (!total || !text.empty() || *end < *start || *end >= *total) {
    return std::nullopt;
  }
  return ContentRange{*start, *end, *total};
}

// What one item adds to its set's byte count: the body bytes of its
// attempts, but never more than the size it carries (a restarted or failed
// attempt sends bytes again), and nothing for an item without a size, which
// the set's `total_bytes` does not count either. So `bytes` never passes
// `total_bytes`.
class ItemBytes {
public:
  ItemBytes(std::atomic<std::uint64_t> &set_bytes, std::optional<std::uint64_t> size)
      : set_bytes_(set_bytes), room_(size.value_or(0)) {}
  void add(std::uint64_t received) {
    const std::uint64_t counted = std::min(received, room_);
    room_ -= counted;
    set_bytes_.fetch_add(counted, std::memory_order_relaxed);
  }
  // The item is in the store: it counts whole, whatever of it came before
  // (a resumed partial file, a stored copy), so a finished set ends at its
  // total.
  void fill() { add(room_); }

private:
  std::atomic<std::uint64_t> &set_bytes_;
  std::uint64_t room_;
};

// A 429 or 503 that said how long to wait before asking again.
class Throttled : public HttpStatus {
public:
  Throttled(long status, std::string url, const std::string &message, std::chrono::seconds wait)
      : HttpStatus(status, std::move(url), message), wait_(wait) {}
  std::chrono::seconds wait() const { return wait_; }

private:
  std::chrono::seconds wait_;
};

// Another process's transfer holds the target: this one stops before its
// first body byte, waits for that one and looks at the store again.
class TargetBusy : public Error {
public:
  TargetBusy() : Error("another transfer holds this file") {}
};

// Another process's transfer finished the target while this one's request
// was out: the target is now held, and the store is looked at again.
class TargetStored : public Error {
public:
  TargetStored() : Error("another transfer stored this file meanwhile") {}
};

// A refusal's body is read (up to this much) rather than cut off, so its
// connection stays open for the next request: a set whose sources refuse
// thousands of files must not pay a connection for each refusal.
constexpr std::uint64_t refusal_body_kept_alive = std::uint64_t{64} * 1024;

static_assert(net::document_body_limit <= free_space_margin,
              "a body without a declared size must fit the space kept in hand for it");

// Streams one candidate's body into the partial file. The partial file is
// made (and the target taken machine-wide) only once a 2xx head arrives: a
// refusal touches no file. Body bytes go only to the file `receive_into` was
// given, which only an open partial file can be; a head that takes the body
// always names one, so no answer can write anywhere else.
class CandidateSink final : public net::ResponseSink {
public:
  CandidateSink(const net::FetchContext &context, const DownloadItem &item, std::string_view url,
                std::optional<fetch::PartialFile> &partial, ItemBytes &bytes_received,
                TargetLock &lock, const fs::path &target,
                const std::optional<fetch::FileStamp> &seen)
      : context_(context), item_(item), url_(url), partial_(partial),
        bytes_received_(bytes_received), lock_(lock), target_(target), seen_(seen),
        offset_(partial ? partial->received : 0) {}

  // The 206 cannot continue the bytes held: start again from zero.
  bool restart() const { return restart_; }
  // Where a resumed body must end: the total its Content-Range gave.
  std::optional<std::uint64_t> resumed_total() const { return resumed_total_; }

  // Throws the refusal the head carried, once its body has been read.
  void throw_if_refused() const {
    if (!refusal_) {
      return;
    }
    auto text = "HTTP " + net::status_text(refusal_->status);
    if (auto wait = net::retry_after(refusal_->status, refusal_->header("Retry-After"))) {
      throw Throttled(refusal_->status, std::string(url_), text, *wait);
    }
    throw HttpStatus(refusal_->status, std::string(url_), text);
  }

  bool on_head(const net::ResponseHead &head) override {
    if (head.status < 200 || head.status > 299) {
      refusal_ = head;
      return true;
    }
    take_target();
    if (head.status != 206) {
      return receive_into(fresh_partial());
    }
    // Only an identity body from exactly the offset asked for to the end of
    // a known length is that part of the file; a coded body's offsets are
    // not the file's.
    auto range = parse_content_range(head.header("Content-Range"));
    auto coding = head.header("Content-Encoding");
    const bool coded = coding && !core::iequals_ascii(*coding, "identity");
    const bool to_end = range && !coded && range->end + 1 == range->total;
    if (offset_ > 0) {
      if (!to_end || range->start != offset_) {
        restart_ = true;
        return false;
      }
      resumed_total_ = range->total;
      return receive_into(*partial_);
    }
    // Asked for no range: some caches answer with the whole file as a 206,
    // which is the file; any other part of it is not.
    if (!to_end || range->start != 0) {
      fail("a ranged answer that was not asked for");
    }
    return receive_into(fresh_partial());
  }

  void on_body(const char *data, std::size_t size) override {
    if (refusal_) {
      drained_ += size;
      if (drained_ > refusal_body_kept_alive) {
        throw_if_refused();
      }
      return;
    }
    if (writing_ == nullptr) {
      fail("a body arrived before a head that takes it"); // the client never does this
    }
    fetch::PartialFile &file = *writing_;
    bytes_received_.add(size);
    const std::uint64_t after = file.received + size;
    if (item_.size && after > *item_.size) {
      fail("size mismatch: expected {} bytes, got at least {}", *item_.size, after);
    }
    if (!item_.size && after > context_.sizeless_body_limit) {
      throw net::BodyTooLarge(std::string(url_), context_.sizeless_body_limit,
                              "file without a declared size");
    }
    if (resumed_total_ && after > *resumed_total_) {
      fail("the resumed body runs past the {} bytes of its Content-Range", *resumed_total_);
    }
    fetch::write_partial_all(file, data, size);
  }

private:
  // The target machine-wide, before any file of it is touched.
  void take_target() {
    if (lock_) {
      return;
    }
    auto taken = TargetLock::try_acquire(target_);
    if (!taken) {
      throw TargetBusy();
    }
    lock_ = std::move(*taken);
    // A transfer that ended between the look at the store and this
    // answer has left its file, and no partial file to wait on.
    if (fetch::regular_file_stamp(target_) != seen_) {
      throw TargetStored();
    }
  }

  // An empty partial file for a body from byte 0: the one held when it is
  // still empty, else a new one (the bytes held are not continued).
  fetch::PartialFile &fresh_partial() {
    if (partial_ && offset_ > 0) {
      partial_->file.reset();
      fetch::discard_partial_file(context_.store_dir, item_.url, context_.mirrors.hosts);
      partial_.reset();
    }
    if (!partial_) {
      partial_ = fetch::create_partial_file(context_.store_dir, item_.url, context_.mirrors.hosts);
    }
    return *partial_;
  }

  bool receive_into(fetch::PartialFile &file) {
    writing_ = &file;
    return true;
  }

  const net::FetchContext &context_;
  const DownloadItem &item_;
  std::string_view url_;
  std::optional<fetch::PartialFile> &partial_;
  ItemBytes &bytes_received_;
  TargetLock &lock_;
  const fs::path &target_;
  const std::optional<fetch::FileStamp> &seen_;
  std::uint64_t offset_;
  fetch::PartialFile *writing_ = nullptr; // set only by `receive_into`
  bool restart_ = false;
  std::optional<std::uint64_t> resumed_total_;
  std::optional<net::ResponseHead> refusal_;
  std::uint64_t drained_ = 0;
};

// One URL candidate. `lock` is the machine-wide hold of the target: with it
// a partial file left by an earlier transfer is continued; without it none is
// touched, and it is taken when the answer turns out to be the file. `seen`
// is the target as it was before the request (none: not there).
std::uint64_t try_candidate(const net::FetchContext &context, const store::Store &store,
                            const DownloadItem &item, const std::optional<std::string> &sha1,
                            const std::string &url, ItemBytes &bytes_received,
                            const core::CancelToken *cancel,
                            std::optional<fetch::CommittedFile> *deferred, TargetLock &lock,
                            const std::optional<fs::path> &target,
                            const std::optional<fetch::FileStamp> &seen) {
  const auto &hosts = context.mirrors.hosts;
  if (!target) {
    // Fails as the store does: "store does not carry {}".
    fetch::create_partial_file(context.store_dir, item.url, hosts);
  }
  std::optional<fetch::PartialFile> partial;
  if (lock) {
    partial = fetch::resume_partial_file(context.store_dir, item.url, hosts);
  }
  for (;;) {
    net::HttpRequest request;
    request.url = url;
    request.accept_encoding = "identity"; // a compressed body cannot resume by offset
    if (partial && partial->received > 0) {
      request.headers.emplace_back("Range", fmt::format("bytes={}-", partial->received));
    }
    request.response_timeout = context.timeouts.response;
    request.chunk_timeout = context.timeouts.chunk;
    request.min_bytes_per_second = net::download_min_bytes_per_second;
    request.min_rate_window = context.timeouts.min_rate_window;
    request.cancel = cancel;
    // Without a digest nothing checks the bytes, so no address of the chain
    // may be plain http elsewhere than this machine.
    request.tls_off_loopback = !sha1;
    CandidateSink sink(context, item, url, partial, bytes_received, lock, *target, seen);
    try {
      context.client.perform(request, sink);
    } catch (const net::TransportError &error) {
      sink.throw_if_refused(); // the refusal, not how its body ended
      std::throw_with_nested(Error(error.after_head() ? std::string("reading response body")
                                                      : fmt::format("GET {}", url)));
    }
    sink.throw_if_refused();
    if (!sink.restart()) {
      if (sink.resumed_total() && partial->received != *sink.resumed_total()) {
        fail("the resumed body ended at {} of the {} bytes of its Content-Range", partial->received,
             *sink.resumed_total());
      }
      break;
    }
    partial->file.reset();
    fetch::discard_partial_file(context.store_dir, item.url, hosts);
    partial.reset();
  }
  if (!partial) {
    // A 2xx answer without a body (its head took the target).
    partial = fetch::create_partial_file(context.store_dir, item.url, hosts);
  }
  if (item.size && partial->received != *item.size) {
    fail("size mismatch: expected {} bytes, got {}", *item.size, partial->received);
  }
  auto received = partial->received;
  // The checked rename needs no database lock; only the rows do.
  auto committed = fetch::finish_partial_file(std::move(*partial), context.store_dir, sha1);
  // The transfer is over: a process killed from here on leaves no lock file
  // beside the stored file, while the hold itself lasts until the rows are
  // written.
  lock.remove_file();
  if (deferred) {
    *deferred = std::move(committed);
  } else {
    store.with_db([&](store::Connection &db) {
      store::Transaction transaction(db);
      detail::record_fetched(db, context, item, committed);
      transaction.commit();
    });
  }
  return received;
}

// The stored copy, when it can be trusted. A copy whose size is not the one
// its item declares is never trusted, whatever its row says: a transfer
// commits only what it received itself, so such a file was written by more
// than one.
// A set that already found no confirming row and writes rows in batches
// (`deferred`) has the file hashed at once and its row handed back.
bool check_store_copy(const net::FetchContext &context, const store::Store &store,
                      const DownloadItem &item, const std::optional<std::string> &sha1,
                      detail::PriorRow prior, bool row_checked,
                      std::optional<fetch::CommittedFile> *deferred) {
  const auto &hosts = context.mirrors.hosts;
  auto path = fetch::store_path_for_url(context.store_dir, item.url, hosts);
  auto stamp = path ? fetch::regular_file_stamp(*path) : std::nullopt;
  if (!stamp || (item.size && stamp->size != *item.size)) {
    return false;
  }
  if (sha1 && row_checked && deferred) {
    return fetch::rehash_store_file(context.store_dir, *store.db, item.url, *sha1, *deferred, hosts)
        .has_value();
  }
  if (sha1) {
    return fetch::verify_store_file(context.store_dir, *store.db, item.url, *sha1, hosts)
        .has_value();
  }
  // Without a digest nothing proves the content, so only a finished download
  // of this very URL counts, and only while the file is still the one that
  // download committed (its `verified` row has the file's size and time).
  return store.with_db([&](store::Connection &db) {
    if (prior == detail::PriorRow::unknown) {
      auto row = detail::read_download_row(db, item.url);
      prior = row && row->state == "done" ? detail::PriorRow::done : detail::PriorRow::other;
    }
    if (prior != detail::PriorRow::done) {
      return false;
    }
    store::Statement same(
        db, "SELECT COUNT(*) FROM verified WHERE rel_path=?1 AND size=?2 AND mtime_ns=?3");
    same.bind(1, fetch::store_rel_key(context.store_dir, *path));
    same.bind(2, static_cast<std::int64_t>(stamp->size)).bind(3, stamp->mtime_ns);
    return same.step() && same.column_int64(0) == 1;
  });
}

[[noreturn]] void abort_for_full_disk() { throw DiskFullAborted(); }

} // namespace

std::string SourcesUnreachable::listing() const {
  return fmt::format("{} could not be reached ({}); nothing was fetched from it", host_, reason_);
}

namespace detail {

DownloadOutcome download_item(const net::FetchContext &context, const store::Store &store,
                              const DownloadItem &item, std::atomic<std::uint64_t> &bytes_received,
                              std::atomic<bool> *disk_full, const core::CancelToken *cancel,
                              PriorRow prior, SetShare share) {
  auto *deferred = share.deferred;
  bool row_checked = share.row_checked;
  auto full = [&] { return disk_full && disk_full->load(std::memory_order_acquire); };
  if (full()) {
    abort_for_full_disk();
  }
  // One download of a target at a time: a second one waits here, then finds
  // the first one's committed file in the store instead of its partial file.
  auto target = fetch::store_path_for_url(context.store_dir, item.url, context.mirrors.hosts);
  TargetHold hold;
  hold.local =
      core::KeyedLocks::acquire(context.targets, target ? target->string() : item.url, cancel);
  if (hold.local.waited()) {
    // What the rows said before may be out of date.
    prior = PriorRow::unknown;
    row_checked = false;
  }
  struct HandOn {
    TargetHold &hold;
    TargetHold *out;
    // A deferred commit keeps the target until its rows are written.
    ~HandOn() {
      if (out) {
        *out = std::move(hold);
      }
    }
  } hand_on{hold, share.held_out};
  if (full()) {
    abort_for_full_disk();
  }
  auto failed_row = [&](std::string_view text) {
    if (share.failure_row) {
      *share.failure_row = std::string(text);
    } else {
      record_download(context, store, item, "failed", text);
    }
  };
  std::optional<std::string> sha1;
  if (item.sha1) {
    sha1 = fetch::lowercase_digest(*item.sha1);
  }
  ItemBytes item_bytes(bytes_received, item.size);
  // Another process's transfer of this target has ended: its file may be in
  // the store now.
  auto stored_after_wait = [&] {
    return check_store_copy(context, store, item, sha1, PriorRow::unknown, false, deferred);
  };
  auto cached = [&] {
    item_bytes.fill();
    return DownloadOutcome::cached();
  };
  std::vector<std::string> attempts;
  std::optional<std::pair<std::string, std::string>> unreachable; // the own host and its reason
  bool answered_wrong = false; // a mirror answered, with bytes that are not the file
  // The first answer whose bytes are not the digest's.
  std::optional<fetch::HashMismatch> damaged;
  bool space_checked = false;
  std::optional<fetch::FileStamp> seen; // the target before the first request
  const auto candidates = net::candidate_sources(context.mirrors, item.url);
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const auto &candidate = candidates[position];
    if (full()) {
      abort_for_full_disk();
    }
    if (cancel) {
      cancel->throw_if_cancelled();
    }
    if (candidate.is_store_file()) {
      if (share.absent && !hold.local.waited()) {
        continue;
      }
      if (check_store_copy(context, store, item, sha1, prior, row_checked, deferred)) {
        return cached();
      }
      continue;
    }
    if (!space_checked) {
      space_checked = true;
      try {
        // A set asked once for the sum of what it misses.
        if (!share.space_checked) {
          ensure_free_space(context.store_dir, item.size.value_or(0), context.free_space);
        }
      } catch (const DiskFull &error) {
        if (disk_full) {
          disk_full->store(true, std::memory_order_release);
        }
        failed_row(error.what());
        throw;
      }
      // A partial file is another live transfer's, or was left by one that
      // stopped (then it is ours to continue): either way the target is
      // taken first, and after a wait the other's file is looked for.
      if (target && fetch::regular_file_stamp(fetch::partial_path_for(*target))) {
        hold.machine = TargetLock::acquire(*target, cancel);
        if (hold.machine.waited() && stored_after_wait()) {
          return cached();
        }
      }
      // What a set found there just now need not be looked at again.
      if (target && !hold.machine) {
        seen =
            share.absent && !hold.local.waited() ? share.found : fetch::regular_file_stamp(*target);
      }
    }
    // Only the item's own host speaks for the item: a mirror that cannot be
    // reached says nothing of a file its origin does not have.
    const bool own = candidate.url == item.url;
    if (auto reason = context.unreachable->known(candidate.url)) {
      if (own) {
        unreachable.emplace(net::host_key(candidate.url).value_or(candidate.url), *reason);
      }
      attempts.push_back(fmt::format("{}: {} (not asked again)", candidate.url, *reason));
      continue;
    }
    if (!sha1 && candidate.url.starts_with("http://") && !loopback_http(candidate.url)) {
      attempts.push_back(
          fmt::format("{}: plain http is not used without an expected digest", candidate.url));
      continue;
    }
    const std::string source = net::SourcePauses::source(position, candidate.url);
    const bool last = position + 1 == candidates.size();
    unsigned rewaits = 0;
    try {
      for (;;) {
        // A source that refused again after its pause is left for the next
        // one; one that is pausing is waited for.
        auto turn = context.pauses->wait_turn(source, last, cancel, share.waiting_until);
        if (!turn.ask()) {
          // Counted as the refusal it is, not as a wrong answer.
          throw HttpStatus(429, candidate.url,
                           "it refused again after the wait it asked for (not asked again)");
        }
        const auto sent = SteadyClock::now();
        try {
          auto bytes = try_candidate(context, store, item, sha1, candidate.url, item_bytes, cancel,
                                     deferred, hold.machine, target, seen);
          item_bytes.fill();
          return DownloadOutcome::fetched(candidate.url, bytes);
        } catch (const TargetBusy &) {
          turn = {};
          hold.machine = TargetLock::acquire(*target, cancel);
          if (stored_after_wait()) {
            return cached();
          }
        } catch (const TargetStored &) {
          // Held now, so the next request does not look again.
          if (stored_after_wait()) {
            return cached();
          }
        } catch (const Throttled &throttled) {
          // The first refusal pauses the source for everything the process
          // asks of it (as long as it asks, up to the cap).
          const auto wait = std::min<std::chrono::milliseconds>(throttled.wait(),
                                                                context.timeouts.retry_after_cap);
          if (!context.pauses->refused(source, wait, sent, last, rewaits)) {
            throw;
          }
        }
      }
    } catch (const Cancelled &) {
      throw; // the partial file stays for the next attempt to resume
    } catch (const std::exception &error) {
      if (hold.machine) {
        // Only a partial file of our own: without the target it may be a
        // live transfer's.
        try {
          fetch::discard_partial_file(context.store_dir, item.url, context.mirrors.hosts);
        } catch (const std::exception &) {
        }
      }
      if (is_disk_full(error)) {
        if (disk_full) {
          disk_full->store(true, std::memory_order_release);
        }
        DiskFull message(item.size.value_or(0), probe_free_space(context).value_or(0));
        failed_row(message.what());
        throw message;
      }
      if (const auto *mismatch = dynamic_cast<const fetch::HashMismatch *>(&error);
          mismatch && !damaged) {
        damaged = mismatch->for_file(item.url);
      }
      auto text = error_text(error);
      core::logger("fetch")->debug("candidate failed url={} error={}", candidate.url, text);
      if (auto reason = net::unreachable_reason(error)) {
        context.unreachable->remember(candidate.url, *reason);
        if (own) {
          unreachable.emplace(net::host_key(candidate.url).value_or(candidate.url), *reason);
        }
      } else if (!own && dynamic_cast<const HttpStatus *>(&error) == nullptr) {
        // A mirror that answered with the wrong bytes is this file's own
        // failure: the unreachable origin must not hide it.
        answered_wrong = true;
      }
      attempts.push_back(fmt::format("{}: {}", candidate.url, text));
    }
  }
  auto joined = fmt::format("{}", fmt::join(attempts, " | "));
  failed_row(joined);
  if (damaged) {
    // A damaged file is what the player has to know, whatever the other
    // sources said; the row keeps every attempt.
    throw *damaged;
  }
  auto message = fmt::format("all sources failed for {}: {}", item.url, joined);
  if (unreachable && !answered_wrong) {
    throw SourcesUnreachable(message, unreachable->first, unreachable->second);
  }
  throw Error(message);
}

DownloadRows::DownloadRows(store::Connection &db)
    : upsert_(db, "INSERT INTO downloads (url, rel_path, sha1, size, state, last_error, "
                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(url) DO UPDATE SET "
                  "state = excluded.state, last_error = excluded.last_error, "
                  "updated_at = excluded.updated_at, attempts = attempts + 1"),
      read_(db, "SELECT state, size FROM downloads WHERE url = ?1"), verified_(db) {}

void DownloadRows::upsert(const net::FetchContext &context, const DownloadItem &item,
                          std::string_view state, std::optional<std::string_view> last_error,
                          const std::optional<std::filesystem::path> &store_path) {
  std::optional<std::string> sha1;
  if (item.sha1) {
    sha1 = fetch::lowercase_digest(*item.sha1);
  }
  std::optional<std::int64_t> size;
  if (item.size) {
    size = static_cast<std::int64_t>(*item.size);
  }
  upsert_.reset();
  upsert_.bind(1, item.url).bind(2, store_path ? store_path->string() : std::string());
  upsert_.bind(3, sha1).bind(4, size).bind(5, state);
  if (last_error) {
    upsert_.bind(6, *last_error);
  } else {
    upsert_.bind(6, std::nullopt);
  }
  upsert_.bind(7, context.clock->unix_seconds());
  upsert_.run();
}

std::optional<DownloadRow> DownloadRows::read(std::string_view url) {
  read_.reset();
  read_.bind(1, url);
  if (!read_.step()) {
    return std::nullopt;
  }
  return DownloadRow{read_.column_text(0), read_.column_optional_int64(1)};
}

void record_fetched(store::Connection &db, const net::FetchContext &context,
                    const DownloadItem &item, const fetch::CommittedFile &file,
                    DownloadRows *rows) {
  if (rows) {
    rows->verified().upsert(file);
  } else {
    fetch::record_committed(db, file);
  }
  try {
    if (rows) {
      rows->upsert(context, item, "done", std::nullopt, file.path);
    } else {
      upsert_download_row(db, context, item, "done", std::nullopt);
    }
  } catch (const std::exception &error) {
    core::logger("fetch")->debug("downloads row not written url={} error={}", item.url,
                                 error.what());
  }
}

void upsert_download_row(store::Connection &db, const net::FetchContext &context,
                         const DownloadItem &item, std::string_view state,
                         std::optional<std::string_view> last_error) {
  DownloadRows(db).upsert(
      context, item, state, last_error,
      fetch::store_path_for_url(context.store_dir, item.url, context.mirrors.hosts));
}

std::optional<DownloadRow> read_download_row(store::Connection &db, std::string_view url) {
  return DownloadRows(db).read(url);
}

} // namespace detail

DownloadOutcome download_artifact(const net::FetchContext &context, const store::Store &store,
                                  const DownloadItem &item,
                                  std::atomic<std::uint64_t> &bytes_received,
                                  std::atomic<bool> *disk_full, const core::CancelToken *cancel) {
  return detail::download_item(context, store, item, bytes_received, disk_full, cancel,
                               detail::PriorRow::unknown);
}

DownloadOutcome download_artifact(const net::FetchContext &context, const store::Store &store,
                                  const DownloadItem &item, const core::CancelToken *cancel) {
  std::atomic<std::uint64_t> bytes_received{0};
  return download_artifact(context, store, item, bytes_received, nullptr, cancel);
}

void record_download(const net::FetchContext &context, const store::Store &store,
                     const DownloadItem &item, std::string_view state,
                     std::optional<std::string_view> last_error) {
  try {
    store.with_db([&](store::Connection &db) {
      detail::upsert_download_row(db, context, item, state, last_error);
    });
  } catch (const std::exception &error) {
    core::logger("fetch")->debug("downloads row not written url={} error={}", item.url,
                                 error.what());
  }
}

void ensure_free_space(const fs::path &path, std::uint64_t needed,
                       const net::FreeSpaceProbe &probe) {
  auto required = needed > std::numeric_limits<std::uint64_t>::max() - free_space_margin
                      ? std::numeric_limits<std::uint64_t>::max()
                      : needed + free_space_margin;
  auto available = probe ? probe(path) : free_space_at(path);
  if (available && *available < required) {
    throw DiskFull(required, *available);
  }
}

std::optional<std::uint64_t> free_space_at(const fs::path &path) {
  if (auto replaced = core::free_space_override()) {
    return replaced;
  }
  return core::try_free_space_bytes(path);
}

} // namespace tolva::fetch
