/*
 * Keeps one record per source under a single mutex, which requests consult before sending
 * (wait_turn) and update after a bad answer (refused or slow). What the second step records steers
 * the first, which sleeps out a pause, hands out the one place at a declined source, or turns the
 * caller away. A Turn gives its place back when destroyed and a Hold stops records from expiring,
 * so the SourcePauses must outlive both. PauseWatch objects form a separate stack per thread, to
 * which the sleeping reports.
 */
#include "net/source_pauses.hpp"

#include "core/error.hpp"
#include "net/unreachable_hosts.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <utility>

namespace tolva::net {

namespace {

using Clock = SourcePauses::Clock;

std::int64_t steady_ms(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

thread_local PauseWatch *innermost_watch = nullptr;

// Waits out a source's pause, shown to the caller's set meanwhile, and to
// the thread's watch each second.
void wait_until(Clock::time_point until, const core::CancelToken *cancel,
                std::atomic<std::int64_t> *waiting_until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  if (left <= std::chrono::milliseconds(0)) {
    return;
  }
  if (waiting_until) {
    const std::int64_t ends = steady_ms(until);
    std::int64_t seen = waiting_until->load(std::memory_order_relaxed);
    // Raises the shared value to the later end and never lowers it; a failed exchange reloads
    // `seen` and compares again.
    while (seen < ends && !waiting_until->compare_exchange_weak(seen, ends)) {
    }
  }
  const bool watched = innermost_watch != nullptr;
  constexpr std::chrono::milliseconds second{1000};
  while (left > std::chrono::milliseconds(0)) {
    auto step = left;
    if (watched) {
      // With 3400 ms left this shows 4 and sleeps 400 ms, then shows 3 and sleeps a full second.
      PauseWatch::show(
          static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count()));
      // Up to the next whole second left, so each report is one lower.
      step = left % second == std::chrono::milliseconds(0) ? second : left % second;
    }
    if (cancel) {
      if (cancel->wait_for(step)) {
        throw Cancelled();
      }
    } else {
      std::this_thread::sleep_for(step);
    }
    left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  }
  if (watched) {
    PauseWatch::show(0);
  }
}

// The longest a waiter for a place sleeps between looks: a cancel wakes it
// at once, this only bounds a wake-up lost to a cancel racing the wait.
constexpr std::chrono::milliseconds place_look{250};

} // namespace

// Watches nest like a stack: the previous one is put back on destruction, so they must end in
// reverse order on the thread that made them.
PauseWatch::PauseWatch(std::function<void(std::uint64_t)> shown)
    : shown_(std::move(shown)), outer_(innermost_watch) {
  innermost_watch = this;
}

PauseWatch::~PauseWatch() { innermost_watch = outer_; }

bool PauseWatch::show(std::uint64_t seconds_left) {
  if (!innermost_watch) {
    return false;
  }
  if (innermost_watch->shown_) {
    innermost_watch->shown_(seconds_left);
  }
  return true;
}

std::string SourcePauses::source(std::size_t position, std::string_view url) {
  return fmt::format("{} {}", position, host_key(url).value_or(std::string(url)));
}

SourcePauses::Turn::Turn(Turn &&other) noexcept
    : pauses_(std::exchange(other.pauses_, nullptr)), source_(std::move(other.source_)),
      ask_(other.ask_), slow_(other.slow_) {
  other.source_.clear();
}

SourcePauses::Turn &SourcePauses::Turn::operator=(Turn &&other) noexcept {
  if (this != &other) {
    if (pauses_ && !source_.empty()) {
      pauses_->let_go(source_);
    }
    pauses_ = std::exchange(other.pauses_, nullptr);
    source_ = std::move(other.source_);
    other.source_.clear();
    ask_ = other.ask_;
    slow_ = other.slow_;
  }
  return *this;
}

SourcePauses::Turn::~Turn() {
  if (pauses_ && !source_.empty()) {
    pauses_->let_go(source_);
  }
}

SourcePauses::Source &SourcePauses::entry(const std::string &key, Clock::time_point now) {
  Source &source = sources_[key];
  // An entry with requests in flight is kept whatever its age, since a reset would lose the count
  // that let_go lowers.
  const bool remembered = holders_ > 0 || now < released_ + memory || now < source.noted + memory ||
                          now < source.until || source.asking > 0;
  if (!remembered) {
    source = Source{};
  }
  return source;
}

void SourcePauses::let_go(const std::string &key) {
  {
    std::lock_guard lock(mutex_);
    auto found = sources_.find(key);
    if (found != sources_.end() && found->second.asking > 0) {
      found->second.asking -= 1;
    }
  }
  // Waiters of all sources share this condition, so waking just one could pick a waiter of another
  // source.
  turn_free_.notify_all();
}

SourcePauses::Turn SourcePauses::wait_turn(const std::string &key, bool last,
                                           const core::CancelToken *cancel,
                                           std::atomic<std::int64_t> *waiting_until) {
  Turn turn;
  turn.pauses_ = this;
  core::CancelToken::Registration registration;
  bool registered = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancel && cancel->cancelled()) {
      throw Cancelled();
    }
    const auto now = Clock::now();
    Source &source = entry(key, now);
    // A waited-out source turns away even a last caller; a declined one just those with another
    // source left.
    if (source.waited_out || (source.declined && !last)) {
      turn.ask_ = false;
      turn.slow_ = source.slow && !source.paused;
      return turn;
    }
    if (now < source.until) {
      const auto until = source.until;
      // Other threads need the mutex during the sleep. The entry may change meanwhile, so the loop
      // looks it up again.
      lock.unlock();
      wait_until(until, cancel, waiting_until);
      lock.lock();
      continue;
    }
    if (!source.declined) {
      return turn;
    }
    // A declined source is asked by one request at a time: a set's whole
    // width at once is what made it refuse.
    if (source.asking == 0) {
      source.asking = 1;
      turn.source_ = key;
      return turn;
    }
    if (cancel && !registered) {
      registered = true;
      registration = cancel->on_cancel([this] { turn_free_.notify_all(); });
    }
    turn_free_.wait_for(lock, place_look);
  }
}

bool SourcePauses::refused(const std::string &key, std::chrono::milliseconds wait,
                           Clock::time_point sent, bool last, unsigned &rewaits,
                           std::chrono::milliseconds bound) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Source &source = entry(key, now);
  source.noted = now;
  if (sent < source.until) {
    return true; // asked before the pause ended: it waits with the others
  }
  const auto until = now + std::max(wait, std::chrono::milliseconds(0));
  if (!source.paused) {
    source.paused = true;
    source.until = until;
    // Refused at second 100 with a wait of 5 and a bound of 60, the source pauses until 105 and
    // waits_end is 165; a refusal at 150 asking for 20 more would reach 170, so it sets
    // waited_out.
    source.waits_end = until + std::max(bound, std::chrono::milliseconds(0));
    return true;
  }
  source.declined = true;
  if (until > source.waits_end) {
    source.waited_out = true;
    return false;
  }
  // Stored even when this caller leaves, so last callers still wait out the longest pause asked
  // for.
  source.until = std::max(source.until, until);
  if (last && rewaits < last_source_rewaits) {
    rewaits += 1;
    return true;
  }
  return false;
}

void SourcePauses::slow(const std::string &key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Source &source = entry(key, now);
  source.noted = now;
  // `until` is left alone: a last caller waits for the single place, not for a new pause.
  source.declined = true;
  source.slow = true;
}

SourcePauses::Hold::Hold(SourcePauses &pauses) : pauses_(&pauses) {
  std::lock_guard lock(pauses.mutex_);
  pauses.holders_ += 1;
}

SourcePauses::Hold::Hold(Hold &&other) noexcept : pauses_(std::exchange(other.pauses_, nullptr)) {}

SourcePauses::Hold &SourcePauses::Hold::operator=(Hold &&other) noexcept {
  if (this != &other) {
    // The old hold ends with this block, after the new pointer is in; the count behind `other`
    // moves along unchanged.
    Hold dropped(std::move(*this));
    pauses_ = std::exchange(other.pauses_, nullptr);
  }
  return *this;
}

SourcePauses::Hold::~Hold() {
  if (pauses_) {
    std::lock_guard lock(pauses_->mutex_);
    pauses_->holders_ -= 1;
    // The memory's 30 seconds start when the last holder leaves, not at each release.
    if (pauses_->holders_ == 0) {
      pauses_->released_ = Clock::now();
    }
  }
}

} // namespace tolva::net
