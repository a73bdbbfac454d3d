#include "fetch/download.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "fetch/sources.hpp"
#include "fetch/verified_store.hpp"
#include "net/url.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolva::fetch {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

using core::ascii_lower;

// How often one source is asked for the rest of a body that broke off.
constexpr unsigned max_resumes_per_source = 2;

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
  if (!start || !end || !total || !text.empty() || *end < *start || *end >= *total) {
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

// The store holds a good file at the item's address, confirmed by its row,
// whose digest is not the item's: the item fails alone, without a request,
// so no transfer replaces a file that others rely on.
class StoredFileDiffers : public fetch::HashMismatch {
public:
  explicit StoredFileDiffers(const fetch::HashMismatch &named) : HashMismatch(named) {}
};

// A body that broke off after some of its bytes arrived: the same source is
// asked for the rest before the next one. The text is the usual one for a
// body that failed.
class CutShort : public Error {
public:
  CutShort() : Error("reading response body") {}
};

// The validator of the answer that a partial file without a digest was
// fetched with (a strong ETag, else Last-Modified), kept as an attribute of
// the partial file itself: it goes wherever the file goes (restarted,
// discarded, renamed), so it can never describe other bytes, and there is no
// second file to make, count or clear. Only such a partial is continued, with
// If-Range; where the file system keeps no attributes it is fetched from 0.
constexpr const char *validator_attribute = detail::partial_validator_attribute;

std::optional<std::string> validator_of(const net::ResponseHead &head) {
  if (auto tag = head.header("ETag"); tag && !tag->empty() && !tag->starts_with("W/")) {
    return tag;
  }
  if (auto modified = head.header("Last-Modified"); modified && !modified->empty()) {
    return modified;
  }
  return std::nullopt;
}

void keep_validator(const fetch::PartialFile &file, const std::optional<std::string> &validator) {
  if (validator) {
    (void)::fsetxattr(file.file.get(), validator_attribute, validator->data(), validator->size(),
                      0);
  }
}

std::optional<std::string> kept_validator(const fetch::PartialFile &file) {
  std::array<char, 512> value{};
  const auto length = ::fgetxattr(file.file.get(), validator_attribute, value.data(), value.size());
  if (length <= 0) {
    return std::nullopt;
  }
  return std::string(value.data(), static_cast<std::size_t>(length));
}

// "bytes */N" of a 416: the length of the file the source holds.
std::optional<std::uint64_t> unsatisfied_length(const std::optional<std::string> &value) {
  if (!value || !core::iequals_ascii(std::string_view(*value).substr(0, 8), "bytes */")) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(*value).substr(8);
  std::uint64_t out = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return out;
}

// A refusal's body is read (up to this much) rather than cut off, so its
// connection stays open for the next request: a set whose sources refuse
// thousands of files must not pay a connection for each refusal.
constexpr std::uint64_t refusal_body_kept_alive = std::uint64_t{64} * 1024;

static_assert(net::document_body_limit <= free_space_margin,
              "a body without a declared size must fit the space kept in hand for it");

// How one answer ended for the item, as its sink saw it.
enum class AnswerEnd {
  body,          // a 2xx body is in the partial file
  complete,      // a 416 for the bytes held gave their number as the file's length
  restart,       // the 206 cannot continue the bytes held: ask again from zero
  target_busy,   // another process's transfer holds the target: no byte was taken
  target_stored, // another process's transfer stored the target while the request was out
  refused,       // a status outside 2xx, its body read
};

// What an answer left for the item: how it ended, and what its sink held
// for it, handed back whatever the end (the partial file, the target's
// machine-wide hold, whether the commit may only create the target).
struct Answer {
  AnswerEnd end = AnswerEnd::body;
  std::optional<fetch::PartialFile> partial;
  TargetLock lock;
  bool create_only = false;
  bool wrote = false; // body bytes of this answer were written
  // Where a resumed body must end: the total its Content-Range gave.
  std::optional<std::uint64_t> resumed_total;
  std::optional<net::ResponseHead> refusal;
  std::chrono::seconds wait{0}; // refused: how long the source asked to be left alone
};

// What one transfer came to, short of a failure.
struct Transferred {
  enum class Kind { stored, target_busy, target_stored, throttled };
  Kind kind = Kind::stored;
  std::uint64_t bytes = 0;      // stored: the size of the committed file
  long status = 0;              // throttled: the refusal's status
  std::chrono::seconds wait{0}; // throttled: the wait it asked for
};

// A refusal as the source's failure.
HttpStatus refusal_failure(std::string_view url, long status) {
  return HttpStatus(status, std::string(url), "HTTP " + net::status_text(status));
}

// Streams one candidate's body into the partial file. The partial file is
// made (and the target taken machine-wide) only once a 2xx head arrives: a
// refusal touches no file. Body bytes go only to the file `receive_into` was
// given, which only an open partial file can be; a head that takes the body
// always names one, so no answer can write anywhere else. The sink owns what
// it is given until `finish` hands it back with the answer's end.
class CandidateSink final : public net::ResponseSink {
public:
  CandidateSink(const net::FetchContext &context, const DownloadItem &item, std::string_view url,
                ItemBytes &bytes_received, const fs::path &target,
                const std::optional<fetch::FileStamp> &seen, Answer held)
      : context_(context), item_(item), url_(url), bytes_received_(bytes_received), target_(target),
        seen_(seen), answer_(std::move(held)),
        offset_(answer_.partial ? answer_.partial->received : 0) {}

  Answer finish() { return std::move(answer_); }

  bool on_head(const net::ResponseHead &head) override {
    if (head.status == 416 && offset_ > 0 && answer_.partial &&
        unsatisfied_length(head.header("Content-Range")) == offset_) {
      return stop(AnswerEnd::complete);
    }
    if (head.status < 200 || head.status > 299) {
      answer_.refusal = head;
      answer_.end = AnswerEnd::refused;
      return true;
    }
    if (const auto end = take_target(); end != AnswerEnd::body) {
      return stop(end);
    }
    if (head.status != 206) {
      return receive_into(fresh_partial(head));
    }
    // Only an identity body from exactly the offset asked for to the end of
    // a known length is that part of the file; a coded body's offsets are
    // not the file's.
    auto range = parse_content_range(head.header("Content-Range"));
    auto coding = head.header("Content-Encoding");
    const bool coded = coding && !core::iequals_ascii(*coding, "identity");
    const bool to_end = range && !coded && range->end + 1 == range->total;
    if (offset_ > 0) {
      if (!to_end || !range || !answer_.partial || range->start != offset_) {
        return stop(AnswerEnd::restart);
      }
      answer_.resumed_total = range->total;
      return receive_into(*answer_.partial);
    }
    // Asked for no range: some caches answer with the whole file as a 206,
    // which is the file; any other part of it is not.
    if (!to_end || range->start != 0) {
      throw Damaged(std::string(url_), "size", "a ranged answer that was not asked for");
    }
    return receive_into(fresh_partial(head));
  }

  void on_body(const char *data, std::size_t size) override {
    if (answer_.refusal) {
      drained_ += size;
      if (drained_ > refusal_body_kept_alive) {
        throw refusal_failure(url_, answer_.refusal->status); // stops the transfer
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
      throw Damaged(
          std::string(url_), "size",
          fmt::format("size mismatch: expected {} bytes, got at least {}", *item_.size, after));
    }
    if (!item_.size && after > context_.sizeless_body_limit) {
      throw net::BodyTooLarge(std::string(url_), context_.sizeless_body_limit,
                              "file without a declared size");
    }
    if (answer_.resumed_total && after > *answer_.resumed_total) {
      fail("the resumed body runs past the {} bytes of its Content-Range", *answer_.resumed_total);
    }
    fetch::write_partial_all(file, data, size);
    answer_.wrote = true;
  }

private:
  bool stop(AnswerEnd end) {
    answer_.end = end;
    return false;
  }

  // The target machine-wide, before any file of it is touched.
  AnswerEnd take_target() {
    if (answer_.lock) {
      return AnswerEnd::body;
    }
    auto taken = TargetLock::try_acquire(context_.store_dir, target_);
    if (!taken) {
      return AnswerEnd::target_busy;
    }
    answer_.lock = std::move(*taken);
    // A transfer that ended between the look at the store and this answer
    // (another launcher's, a moment ahead of this one) has left its file and
    // no partial file to wait on: taken from the store, not sent again. The
    // commit still only creates a target that was absent, for a transfer
    // that holds no lock this launcher sees.
    const auto now = fetch::regular_file_stamp(target_);
    if (!seen_) {
      if (now) {
        return AnswerEnd::target_stored;
      }
      answer_.create_only = true;
      return AnswerEnd::body;
    }
    return now != seen_ ? AnswerEnd::target_stored : AnswerEnd::body;
  }

  // An empty partial file for a body from byte 0: the one held when it is
  // still empty, else a new one (the bytes held are not continued). Without a
  // digest it keeps the answer's validator, for a later resume.
  fetch::PartialFile &fresh_partial(const net::ResponseHead &head) {
    auto &partial = answer_.partial;
    if (partial && offset_ > 0) {
      partial->file.reset();
      fetch::discard_partial_file(context_.store_dir, item_.url, context_.mirrors.hosts);
      partial.reset();
    }
    if (!partial) {
      partial = fetch::create_partial_file_at(target_);
    }
    if (!item_.sha1) {
      keep_validator(*partial, validator_of(head));
    }
    return *partial;
  }

  bool receive_into(fetch::PartialFile &file) {
    writing_ = &file;
    answer_.end = AnswerEnd::body;
    return true;
  }

  const net::FetchContext &context_;
  const DownloadItem &item_;
  std::string_view url_;
  ItemBytes &bytes_received_;
  const fs::path &target_;
  const std::optional<fetch::FileStamp> &seen_;
  Answer answer_;
  std::uint64_t offset_;
  fetch::PartialFile *writing_ = nullptr; // set only by `receive_into`
  std::uint64_t drained_ = 0;
};

// Whether a look at the store path found the item's file: a regular file of
// its size (a file of another size is never trusted, so it is fetched again).
bool present(const std::optional<fetch::FileStamp> &found, const DownloadItem &item) {
  return found && (!item.size || found->size == *item.size);
}

// A download outside a set: its own byte count, the caller's flag if any,
// every row written at once.
class LoneItem final : public detail::ItemOwner {
public:
  LoneItem(const net::FetchContext &context, const store::Store &store, const DownloadItem &item,
           std::atomic<std::uint64_t> &bytes, std::atomic<bool> *disk_full)
      : context_(context), store_(store), item_(item), bytes_(bytes), disk_full_(disk_full) {}
  std::atomic<std::uint64_t> &bytes_received() override { return bytes_; }
  bool disk_full() const override {
    return disk_full_ && disk_full_->load(std::memory_order_acquire);
  }
  void note_disk_full() override {
    if (disk_full_) {
      disk_full_->store(true, std::memory_order_release);
    }
  }
  std::atomic<std::int64_t> &pause_shown() override { return pause_shown_; }
  bool writes_rows() const override { return false; }
  void stored(fetch::CommittedFile file) override {
    store_.with_db([&](store::Connection &db) {
      store::Transaction transaction(db);
      detail::record_fetched(db, context_, item_, file);
      transaction.commit();
    });
  }
  void failed(std::string text) override {
    record_download(context_, store_, item_, "failed", text);
  }
  void release(detail::TargetHold) override {}

private:
  const net::FetchContext &context_;
  const store::Store &store_;
  const DownloadItem &item_;
  std::atomic<std::uint64_t> &bytes_;
  std::atomic<bool> *disk_full_;
  std::atomic<std::int64_t> pause_shown_{0};
};

// One item's download as named steps: the look at the store, then, before
// the first request, the space and a partial file left beside the target,
// then per source: ask (its pause and turn), take the head, receive, verify,
// commit. Each step has one way out per outcome: its value, or the exception
// that is that outcome. The owner gets the hold of the target in every
// outcome.
class ItemDownload {
public:
  ItemDownload(const net::FetchContext &context, const store::Store &store,
               const DownloadItem &item, const detail::ItemPlan &plan, detail::ItemOwner &owner,
               const core::CancelToken *cancel)
      : context_(context), store_(store), item_(item), plan_(plan), owner_(owner), cancel_(cancel),
        target_(fetch::store_path_for_url(context.store_dir, item.url, context.mirrors.hosts)),
        bytes_(owner.bytes_received(), item.size) {
    if (item.sha1) {
      sha1_ = fetch::lowercase_digest(*item.sha1);
    }
  }
  ItemDownload(const ItemDownload &) = delete;
  ItemDownload &operator=(const ItemDownload &) = delete;
  ~ItemDownload() { owner_.release(std::move(hold_)); }

  DownloadOutcome run() {
    stop_if_disk_full();
    hold_target();
    stop_if_disk_full();
    const auto candidates = net::candidate_sources(context_.mirrors, item_.url);
    for (std::size_t position = 0; position < candidates.size(); ++position) {
      stop_if_disk_full();
      if (cancel_) {
        cancel_->throw_if_cancelled();
      }
      const auto &candidate = candidates[position];
      const bool last = position + 1 == candidates.size();
      auto outcome =
          candidate.is_store_file() ? look_at_store() : try_source(position, last, candidate.url);
      if (outcome) {
        return *outcome;
      }
    }
    all_sources_failed();
  }

private:
  void stop_if_disk_full() const {
    if (owner_.disk_full()) {
      throw DiskFullAborted();
    }
  }

  // One download of a target at a time in the process: a second one waits
  // here, then finds the first one's committed file in the store instead of
  // its partial file. After a wait what the set learnt may be out of date.
  void hold_target() {
    hold_.local = core::KeyedLocks::acquire(context_.targets,
                                            target_ ? target_->string() : item_.url, cancel_);
    if (hold_.local.waited()) {
      detail::ItemPlan kept;
      kept.space_checked = plan_.space_checked;
      plan_ = kept;
    }
  }

  DownloadOutcome cached() {
    if (target_ && !plan_.no_partial) {
      detail::drop_partial_beside_stored(context_.store_dir, *target_,
                                         static_cast<bool>(hold_.machine));
    }
    bytes_.fill();
    return DownloadOutcome::cached();
  }

  // The store-file candidate. A set that just found nothing usable there
  // does not look again.
  std::optional<DownloadOutcome> look_at_store() {
    if (plan_.look && !present(*plan_.look, item_)) {
      return std::nullopt;
    }
    if (stored_copy_is_good(plan_.prior, plan_.row_checked)) {
      return cached();
    }
    return std::nullopt;
  }

  // The stored copy, when it can be trusted. A copy whose size is not the
  // one its item declares is never trusted, whatever its row says: a
  // transfer commits only what it received itself, so such a file was
  // written by more than one. An owner that writes rows and found no
  // confirming row has the file hashed at once and gets its row.
  bool stored_copy_is_good(detail::PriorRow prior, bool row_checked) {
    try {
      return stored_copy_checked(prior, row_checked);
    } catch (const StoredFileDiffers &) {
      throw;
    } catch (const fetch::HashMismatch &mismatch) {
      StoredFileDiffers named(mismatch.for_file(item_.url));
      owner_.failed(named.what());
      throw named;
    }
  }

  bool stored_copy_checked(detail::PriorRow prior, bool row_checked) {
    const auto &hosts = context_.mirrors.hosts;
    auto stamp = target_ ? fetch::regular_file_stamp(*target_) : std::nullopt;
    if (!present(stamp, item_)) {
      return false;
    }
    if (sha1_ && row_checked && owner_.writes_rows()) {
      std::optional<fetch::CommittedFile> file;
      const bool good =
          fetch::rehash_store_file(context_.store_dir, *store_.db, item_.url, *sha1_, file, hosts)
              .has_value();
      if (file) {
        owner_.stored(std::move(*file));
      }
      return good;
    }
    if (sha1_) {
      return fetch::verify_store_file(context_.store_dir, *store_.db, item_.url, *sha1_, hosts)
          .has_value();
    }
    // Without a digest nothing proves the content, so only a finished
    // download of this very URL counts, and only while the file is still the
    // one that download committed (its `verified` row has the file's size
    // and time).
    return store_.with_db([&](store::Connection &db) {
      if (prior == detail::PriorRow::unknown) {
        auto row = detail::read_download_row(db, item_.url);
        prior = row && row->state == "done" ? detail::PriorRow::done : detail::PriorRow::other;
      }
      if (prior != detail::PriorRow::done) {
        return false;
      }
      store::Statement same(
          db, "SELECT COUNT(*) FROM verified WHERE rel_path=?1 AND size=?2 AND mtime_ns=?3");
      same.bind(1, fetch::store_rel_key(context_.store_dir, *target_));
      same.bind(2, static_cast<std::int64_t>(stamp->size)).bind(3, stamp->mtime_ns);
      return same.step() && same.column_int64(0) == 1;
    });
  }

  // Another process's transfer of this target has ended: its file may be in
  // the store now.
  bool stored_after_wait() { return stored_copy_is_good(detail::PriorRow::unknown, false); }

  // A URL candidate: skipped when its host is known to be unreachable or it
  // may not be used; otherwise asked, and a failure noted for the message.
  std::optional<DownloadOutcome> try_source(std::size_t position, bool last,
                                            const std::string &url) {
    if (!prepared_) {
      prepared_ = true;
      if (auto outcome = before_first_request()) {
        return outcome;
      }
    }
    // Only the item's own host speaks for the item: a mirror that cannot be
    // reached says nothing of a file its origin does not have.
    const bool own = url == item_.url;
    if (auto reason = context_.unreachable->known(url)) {
      if (own) {
        unreachable_.emplace(net::host_key(url).value_or(url), *reason);
      }
      attempts_.push_back(fmt::format("{}: {} (not asked again)", url, *reason));
      verdict_.failed(own, FailureMark{FailureKind::unreachable, url, 0, {}, 0, 0});
      return std::nullopt;
    }
    if (!sha1_ && url.starts_with("http://") && !net::is_loopback_http(url)) {
      attempts_.push_back(
          fmt::format("{}: plain http is not used without an expected digest", url));
      return std::nullopt;
    }
    try {
      return ask(position, last, url);
    } catch (const Cancelled &) {
      throw; // the partial file stays for the next attempt to resume
    } catch (const StoredFileDiffers &) {
      throw; // no source may replace that file
    } catch (const std::exception &error) {
      source_failed(url, own, error);
      return std::nullopt;
    }
  }

  // Once, before the first request: the space, then a partial file beside
  // the target. That is another live transfer's, or was left by one that
  // stopped (then it is ours to continue): either way the target is taken
  // first, and after a wait the other's file is looked for.
  std::optional<DownloadOutcome> before_first_request() {
    check_space();
    if (target_ && !plan_.no_partial &&
        fetch::regular_file_stamp(fetch::partial_path_for(*target_))) {
      hold_.machine = TargetLock::acquire(context_.store_dir, *target_, cancel_);
      // Waited for or not, the partial file may be gone by now: a transfer
      // that committed it let go just before this one asked.
      if (stored_after_wait()) {
        return cached();
      }
      if (auto outcome = settle_whole_partial()) {
        return outcome;
      }
    }
    // What the set found there just now need not be looked at again.
    if (target_ && !hold_.machine) {
      seen_ = plan_.look && !present(*plan_.look, item_) ? *plan_.look
                                                         : fetch::regular_file_stamp(*target_);
    }
    return std::nullopt;
  }

  // A partial file as long as the item (its transfer stopped after the last
  // byte, before the commit) needs no request: it is committed when the
  // digest agrees, or without one when it keeps its answer's validator (its
  // bytes are one answer's), and fetched from byte 0 otherwise. One longer
  // than the item is never the item.
  std::optional<DownloadOutcome> settle_whole_partial() {
    if (!target_ || !item_.size) {
      return std::nullopt;
    }
    const auto stamp = fetch::regular_file_stamp(fetch::partial_path_for(*target_));
    if (!stamp || stamp->size < *item_.size) {
      return std::nullopt;
    }
    const auto &hosts = context_.mirrors.hosts;
    auto partial = fetch::resume_partial_file(context_.store_dir, item_.url, hosts);
    if (partial && partial->received == *item_.size && (sha1_ || kept_validator(*partial))) {
      try {
        if (const auto bytes = commit(std::move(*partial))) {
          bytes_.fill();
          return DownloadOutcome::fetched(item_.url, *bytes);
        }
        return std::nullopt;
      } catch (const fetch::HashMismatch &) {
        return std::nullopt; // the commit removed it
      }
    }
    partial.reset();
    fetch::discard_partial_file(context_.store_dir, item_.url, hosts);
    return std::nullopt;
  }

  void check_space() {
    if (plan_.space_checked) {
      return;
    }
    try {
      ensure_free_space(context_.store_dir, item_.size.value_or(0), context_.free_space);
    } catch (const DiskFull &error) {
      owner_.note_disk_full();
      owner_.failed(error.what());
      throw;
    }
  }

  // The source's turn, as often as its pauses allow: a source that refused
  // again after its pause is left (or, the last, waited for again); another
  // process's transfer of the target is waited for.
  std::optional<DownloadOutcome> ask(std::size_t position, bool last, const std::string &url) {
    const std::string source = net::SourcePauses::source(position, url);
    unsigned rewaits = 0;
    unsigned resumes = 0;
    for (;;) {
      auto turn = context_.pauses->wait_turn(source, last, cancel_, &owner_.pause_shown());
      if (!turn.ask()) {
        if (turn.slow()) {
          throw net::WaitTimedOut("it sent too slowly for an earlier file (not asked again)", url);
        }
        // Counted as the refusal it is, not as a wrong answer.
        throw HttpStatus(429, url,
                         "it refused again after the wait it asked for (not asked again)");
      }
      const auto sent = SteadyClock::now();
      Transferred done;
      try {
        done = transfer(url);
      } catch (const net::SlowTransfer &) {
        // What trickled for this file trickles for the next: the files after
        // it start at their next source, and this one, when it is the last,
        // is asked by one request at a time.
        context_.pauses->slow(source);
        throw;
      } catch (const CutShort &) {
        // A link that drops now and then still brings a file larger than
        // what it carries between drops: the rest is asked for, a few times.
        if (resumes == max_resumes_per_source || !held_partial_resumable()) {
          throw;
        }
        ++resumes;
        continue;
      }
      switch (done.kind) {
      case Transferred::Kind::stored:
        bytes_.fill();
        return DownloadOutcome::fetched(url, done.bytes);
      case Transferred::Kind::target_busy:
        turn = {};
        if (target_) { // a busy target is one the store carries
          hold_.machine = TargetLock::acquire(context_.store_dir, *target_, cancel_);
        }
        break;
      case Transferred::Kind::target_stored:
        // Held now, so the next request does not look again; what is there
        // now is not good, so the next commit replaces it.
        create_only_ = false;
        break;
      case Transferred::Kind::throttled:
        wait_out_refusal(source, done, sent, last, rewaits, url);
        continue;
      }
      if (stored_after_wait()) {
        return cached();
      }
    }
  }

  // The first refusal pauses the source for everything the process asks of
  // it (as long as it asks, up to the cap); a refusal not waited out is the
  // source's failure.
  void wait_out_refusal(const std::string &source, const Transferred &done,
                        SteadyClock::time_point sent, bool last, unsigned &rewaits,
                        const std::string &url) {
    const auto wait =
        std::min<std::chrono::milliseconds>(done.wait, context_.timeouts.retry_after_cap);
    if (!context_.pauses->refused(source, wait, sent, last, rewaits,
                                  context_.timeouts.throttle_wait)) {
      throw refusal_failure(url, done.status);
    }
  }

  // The partial file of this transfer can be continued: the digest checks
  // it, or it keeps the validator of the answer it came from.
  bool held_partial_resumable() const {
    if (!hold_.machine || !target_) {
      return false;
    }
    if (sha1_) {
      return true;
    }
    const fs::path part = fetch::partial_path_for(*target_);
    return ::getxattr(part.c_str(), validator_attribute, nullptr, 0) > 0;
  }

  // One answer into the store: its body received, then verified and
  // committed; or what stopped it short of a failure.
  Transferred transfer(const std::string &url) {
    Answer answer = receive(url);
    switch (answer.end) {
    case AnswerEnd::target_busy:
      return {Transferred::Kind::target_busy};
    case AnswerEnd::target_stored:
      return {Transferred::Kind::target_stored};
    case AnswerEnd::refused:
      return {Transferred::Kind::throttled, 0, answer.refusal ? answer.refusal->status : 0,
              answer.wait};
    default:
      break;
    }
    if (!answer.partial) {
      throw std::logic_error("an answer taken without its partial file");
    }
    verify(*answer.partial);
    if (const auto bytes = commit(std::move(*answer.partial))) {
      return {Transferred::Kind::stored, *bytes};
    }
    return {Transferred::Kind::target_stored};
  }

  // The body of a 2xx answer in the partial file: continued when the target
  // is held and a partial file is there, else from byte 0. The partial file
  // is made (and the target taken machine-wide) only once the head arrives,
  // so a refusal touches no file. A resume the source cannot serve is asked
  // again from byte 0.
  Answer receive(const std::string &url) {
    const auto &hosts = context_.mirrors.hosts;
    if (!target_) {
      // Fails as the store does: "store does not carry {}".
      fetch::create_partial_file(context_.store_dir, item_.url, hosts);
      throw std::logic_error("a partial file for a URL the store does not carry");
    }
    const fs::path &target = *target_;
    Answer held;
    std::optional<std::string> validator;
    if (hold_.machine) {
      held.partial = resumable_partial(validator);
    }
    for (;;) {
      const net::HttpRequest request = request_for(url, held.partial, validator);
      Answer answer = take_answer(request, target, std::move(held));
      if (answer.end == AnswerEnd::body || answer.end == AnswerEnd::complete) {
        end_body(answer, target);
        return answer;
      }
      if (answer.end != AnswerEnd::restart) {
        return answer;
      }
      if (answer.partial) {
        answer.partial->file.reset();
      }
      fetch::discard_partial_file(context_.store_dir, item_.url, hosts);
      held = Answer{};
      validator.reset();
    }
  }

  // The partial file the held target has, when its bytes can be continued:
  // without a digest only the answer's own validator (given back in
  // `validator`) can say that the rest belongs to the bytes held.
  std::optional<fetch::PartialFile> resumable_partial(std::optional<std::string> &validator) {
    const auto &hosts = context_.mirrors.hosts;
    auto partial = fetch::resume_partial_file(context_.store_dir, item_.url, hosts);
    if (partial && partial->received > 0 && !sha1_) {
      validator = kept_validator(*partial);
      if (!validator) {
        partial->file.reset();
        fetch::discard_partial_file(context_.store_dir, item_.url, hosts);
        partial.reset();
      }
    }
    return partial;
  }

  // A resumed body was written into the partial file it continued, to the
  // end its Content-Range gave; a 2xx answer whose head the client gave no
  // sink (its head took the target) leaves an empty partial file.
  void end_body(Answer &answer, const fs::path &target) const {
    if (answer.end == AnswerEnd::body && answer.resumed_total && answer.partial &&
        answer.partial->received != *answer.resumed_total) {
      fail("the resumed body ended at {} of the {} bytes of its Content-Range",
           answer.partial->received, *answer.resumed_total);
    }
    if (!answer.partial) {
      answer.partial = fetch::create_partial_file_at(target);
    }
  }

  net::HttpRequest request_for(const std::string &url,
                               const std::optional<fetch::PartialFile> &partial,
                               const std::optional<std::string> &validator) const {
    net::HttpRequest request;
    request.url = url;
    request.accept_encoding = "identity"; // a compressed body cannot resume by offset
    if (partial && partial->received > 0) {
      request.headers.emplace_back("Range", fmt::format("bytes={}-", partial->received));
      if (validator) {
        request.headers.emplace_back("If-Range", *validator);
      }
    }
    request.response_timeout = context_.timeouts.response;
    request.chunk_timeout = context_.timeouts.chunk;
    request.min_bytes_per_second = net::download_min_bytes_per_second;
    request.min_rate_window = context_.timeouts.min_rate_window;
    request.cancel = cancel_;
    // Without a digest nothing checks the bytes, so no address of the chain
    // may be plain http elsewhere than this machine.
    request.tls_off_loopback = !sha1_;
    return request;
  }

  // The answer taken into a sink that holds the partial file and the
  // target's hold for it; both come back whatever the answer. A refusal is
  // what it is, not how its body ended: the source's failure, unless it
  // said how long to wait.
  Answer take_answer(const net::HttpRequest &request, const fs::path &target, Answer held) {
    held.lock = std::move(hold_.machine);
    held.create_only = create_only_;
    CandidateSink sink(context_, item_, request.url, bytes_, target, seen_, std::move(held));
    std::exception_ptr failure;
    try {
      context_.client.perform(request, sink);
    } catch (...) {
      failure = std::current_exception();
    }
    Answer answer = sink.finish();
    hold_.machine = std::move(answer.lock);
    create_only_ = answer.create_only;
    if (failure) {
      rethrow_unless_refused(failure, answer, request.url);
    }
    if (answer.refusal) {
      const long status = answer.refusal->status;
      const auto wait = net::retry_after(status, answer.refusal->header("Retry-After"));
      if (!wait) {
        throw refusal_failure(request.url, status);
      }
      answer.wait = *wait;
    }
    return answer;
  }

  // How a transfer failed: a refusal's body cut short is the refusal; a
  // body that broke off after some of its bytes were written can be asked
  // for again.
  static void rethrow_unless_refused(const std::exception_ptr &failure, const Answer &answer,
                                     const std::string &url) {
    try {
      std::rethrow_exception(failure);
    } catch (const net::TransportError &error) {
      if (answer.refusal) {
        return;
      }
      if (error.after_head() && answer.wrote) {
        std::throw_with_nested(CutShort());
      }
      std::throw_with_nested(Error(error.after_head() ? std::string("reading response body")
                                                      : fmt::format("GET {}", url)));
    } catch (const HttpStatus &) {
      if (answer.refusal) {
        return; // the sink stopped a refusal's long body
      }
      throw;
    }
  }

  void verify(const fetch::PartialFile &file) const {
    if (item_.size && file.received != *item_.size) {
      throw Damaged(
          item_.url, "size",
          fmt::format("size mismatch: expected {} bytes, got {}", *item_.size, file.received));
    }
  }

  // The digest checked and the file renamed into place (no database lock
  // needed), then its rows, by the owner. Nothing when another transfer
  // stored the target meanwhile (it is held now, as after the look at the
  // head).
  std::optional<std::uint64_t> commit(fetch::PartialFile file) {
    const auto received = file.received;
    if (!sha1_) {
      (void)::fremovexattr(file.file.get(), validator_attribute); // of no use once stored
    }
    fetch::CommittedFile committed;
    try {
      committed =
          fetch::finish_partial_file(std::move(file), context_.store_dir, sha1_, !create_only_);
    } catch (const fetch::TargetExists &) {
      return std::nullopt;
    }
    // The transfer is over: another process may take the target from here on
    // (it finds the stored file), while this process's own hold lasts until
    // the rows are written. Held to then, a set's finished targets piled up
    // in the lock file, whose every lock and release reads all of them.
    hold_.machine.reset();
    owner_.stored(std::move(committed));
    return received;
  }

  // A source's failure: a full disk is the item's (no other source has more
  // room); any other is noted for the message and the next source is asked.
  void source_failed(const std::string &url, bool own, const std::exception &error) {
    if (hold_.machine && !keeps_partial(error)) {
      // Only a partial file of our own: without the target it may be a
      // live transfer's.
      try {
        fetch::discard_partial_file(context_.store_dir, item_.url, context_.mirrors.hosts);
      } catch (const std::exception &) {
      }
    }
    if (is_disk_full(error)) {
      owner_.note_disk_full();
      DiskFull message(item_.size.value_or(0), probe_free_space(context_).value_or(0));
      owner_.failed(message.what());
      throw message;
    }
    if (const auto *mismatch = dynamic_cast<const fetch::HashMismatch *>(&error);
        mismatch && !damaged_) {
      damaged_ = mismatch->for_file(item_.url);
    }
    auto text = error_text(error);
    core::logger("fetch")->debug("candidate failed url={} error={}", url, text);
    if (auto reason = net::unreachable_reason(error)) {
      context_.unreachable->remember(url, *reason);
      if (own) {
        unreachable_.emplace(net::host_key(url).value_or(url), *reason);
      }
    } else if (!own && dynamic_cast<const HttpStatus *>(&error) == nullptr) {
      // A mirror that answered with the wrong bytes is this file's own
      // failure: the unreachable origin must not hide it.
      answered_wrong_ = true;
    }
    attempts_.push_back(fmt::format("{}: {}", url, text));
    verdict_.failed(own, error);
  }

  // A partial file that the digest will check is kept for the next source
  // after a failure that says nothing against its bytes (a refusal, a time
  // limit, a broken link); a 416 says they run past the file.
  bool keeps_partial(const std::exception &error) const {
    if (!sha1_) {
      return false;
    }
    if (const auto *status = dynamic_cast<const HttpStatus *>(&error)) {
      return status->status() != 416;
    }
    return find_in_chain<TransientError>(error) != nullptr;
  }

  [[noreturn]] void all_sources_failed() {
    if (hold_.machine) {
      // Kept for the next source only: once every source failed, the item
      // starts afresh at its next download.
      try {
        fetch::discard_partial_file(context_.store_dir, item_.url, context_.mirrors.hosts);
      } catch (const std::exception &) {
      }
    }
    auto joined = fmt::format("{}", fmt::join(attempts_, " | "));
    owner_.failed(joined);
    if (damaged_) {
      // A damaged file is what the player has to know, whatever the other
      // sources said; the row keeps every attempt.
      throw *damaged_;
    }
    auto message = fmt::format("all sources failed for {}: {}", item_.url, joined);
    if (unreachable_ && !answered_wrong_) {
      throw SourcesUnreachable(message, unreachable_->first, unreachable_->second);
    }
    throw SourcesFailed(message, verdict_.deciding());
  }

  const net::FetchContext &context_;
  const store::Store &store_;
  const DownloadItem &item_;
  detail::ItemPlan plan_;
  detail::ItemOwner &owner_;
  const core::CancelToken *cancel_;
  const std::optional<fs::path> target_;
  std::optional<std::string> sha1_;
  ItemBytes bytes_;
  detail::TargetHold hold_;
  bool prepared_ = false;                // the steps before the first request ran
  std::optional<fetch::FileStamp> seen_; // the target before the first request
  bool create_only_ = false;             // the target was absent when taken: never replace it
  std::vector<std::string> attempts_;
  AttemptVerdict verdict_; // which attempt says what the failure is
  std::optional<std::pair<std::string, std::string>> unreachable_; // the own host and its reason
  bool answered_wrong_ = false; // a mirror answered, with bytes that are not the file
  std::optional<fetch::HashMismatch> damaged_; // the first answer not of the digest
};

} // namespace

std::string SourcesUnreachable::listing() const {
  return fmt::format("{} could not be reached ({}); nothing was fetched from it", host_, reason_);
}

namespace detail {

DownloadOutcome download_item(const net::FetchContext &context, const store::Store &store,
                              const DownloadItem &item, const ItemPlan &plan, ItemOwner &owner,
                              const core::CancelToken *cancel) {
  return ItemDownload(context, store, item, plan, owner, cancel).run();
}

DownloadRows::DownloadRows(store::Connection &db)
    : db_(db),
      upsert_(db, "INSERT INTO downloads (url, rel_path, sha1, size, state, last_error, "
                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(url) DO UPDATE SET "
                  "state = excluded.state, last_error = excluded.last_error, "
                  "updated_at = excluded.updated_at, attempts = attempts + 1"),
      read_(db, "SELECT state, size FROM downloads WHERE url = ?1"), verified_(db) {}

void DownloadRows::upsert(const net::FetchContext &context, const DownloadItem &item,
                          std::string_view state, std::optional<std::string_view> last_error,
                          std::string_view store_path) {
  std::optional<std::string> sha1;
  if (item.sha1) {
    sha1 = fetch::lowercase_digest(*item.sha1);
  }
  std::optional<std::int64_t> size;
  if (item.size) {
    size = static_cast<std::int64_t>(*item.size);
  }
  upsert_.reset();
  upsert_.bind(1, item.url).bind(2, store_path);
  upsert_.bind(3, sha1).bind(4, size).bind(5, state);
  if (last_error) {
    upsert_.bind(6, *last_error);
  } else {
    upsert_.bind(6, std::nullopt);
  }
  upsert_.bind(7, context.clock->unix_seconds());
  upsert_.run();
}

void DownloadRows::advance(const net::FetchContext &context, const DownloadItem &item,
                           std::string_view state, std::optional<std::string_view> last_error,
                           std::string_view store_path) {
  // What the upsert does to a row that is there, without first trying the
  // insert that its key refuses.
  if (!advance_) {
    advance_.emplace(db_, "UPDATE downloads SET state = ?2, last_error = ?3, updated_at = ?4, "
                          "attempts = attempts + 1 WHERE url = ?1");
  }
  advance_->reset();
  advance_->bind(1, item.url).bind(2, state).bind(3, last_error);
  advance_->bind(4, context.clock->unix_seconds());
  advance_->run();
  if (db_.changes() == 0) {
    upsert(context, item, state, last_error, store_path);
  }
}

std::optional<DownloadRow> DownloadRows::read(std::string_view url) {
  read_.reset();
  read_.bind(1, url);
  if (!read_.step()) {
    return std::nullopt;
  }
  return DownloadRow{read_.column_text(0), read_.column_optional_int64(1)};
}

void DownloadRows::forget_pending(std::string_view url) {
  if (!forget_) {
    forget_.emplace(db_, "DELETE FROM downloads WHERE url = ?1 AND state = 'pending'");
  }
  forget_->reset();
  forget_->bind(1, url);
  forget_->run();
}

void drop_partial_beside_stored(const fs::path &store_dir, const fs::path &target, bool held) {
  const fs::path part = fetch::partial_path_for(target);
  if (!fetch::regular_file_stamp(part)) {
    return;
  }
  std::optional<TargetLock> taken;
  if (!held) {
    taken = TargetLock::try_acquire(store_dir, target);
    if (!taken) {
      return;
    }
  }
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
    core::logger("fetch")->debug("partial file beside a stored file not removed path={} errno={}",
                                 part.string(), errno);
  }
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
      rows->advance(context, item, "done", std::nullopt, file.path.native());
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
  const auto rel = fetch::store_rel_path(item.url, context.mirrors.hosts);
  DownloadRows(db).upsert(context, item, state, last_error,
                          rel ? core::join_text(context.store_dir, *rel) : std::string());
}

std::optional<DownloadRow> read_download_row(store::Connection &db, std::string_view url) {
  return DownloadRows(db).read(url);
}

} // namespace detail

DownloadOutcome download_artifact(const net::FetchContext &context, const store::Store &store,
                                  const DownloadItem &item,
                                  std::atomic<std::uint64_t> &bytes_received,
                                  std::atomic<bool> *disk_full, const core::CancelToken *cancel) {
  LoneItem owner(context, store, item, bytes_received, disk_full);
  return detail::download_item(context, store, item, {}, owner, cancel);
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
