// The Retry-After pauses of the sources, shared by every document and set of
// the process, so a throttled source costs one pause whatever asks it. A
// source is one place of the candidate lists (a mirror base, or the items'
// own hosts) on one host: a mirror and an origin that share a host are still
// two sources.
//
// The first refusal with the field pauses its source for everyone; requests
// sent before the pause ended wait for the same pause. A refusal of a request
// sent after it declines the source: whoever has another source leaves it,
// and whoever has none (the origin, last in every list) waits out the pause it
// asked for again, a bounded number of times, with the source then asked by
// one request at a time instead of a set's whole width. Those waits end a
// bounded time after the first pause ended (the caller's `throttle_wait`):
// a refusal past it is not waited out, and the source is not asked again
// while it is remembered.
//
// A source that trickled below the minimum rate is declined the same way,
// without a pause: the files after it start at their next source, so a
// trickling mirror costs one window of the minimum rate, not one per file.
#pragma once

#include "core/cancel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolva::net {

// What this thread shows while a request it makes waits out a source's
// pause: a document read has no set whose progress would show it. The
// innermost watch of the thread sees the waits; `shown` gets the whole
// seconds left when a wait starts and again each second, and 0 once it
// ended. Waits on other threads (a set's workers) are not its.
class PauseWatch {
public:
  explicit PauseWatch(std::function<void(std::uint64_t seconds_left)> shown);
  ~PauseWatch();
  PauseWatch(const PauseWatch &) = delete;
  PauseWatch &operator=(const PauseWatch &) = delete;
  PauseWatch(PauseWatch &&) = delete;
  PauseWatch &operator=(PauseWatch &&) = delete;

  // To this thread's innermost watch; false when it has none.
  static bool show(std::uint64_t seconds_left);

private:
  std::function<void(std::uint64_t)> shown_;
  PauseWatch *outer_;
};

class SourcePauses {
public:
  using Clock = std::chrono::steady_clock;

  // How long what a source asked for is remembered once no set runs: long
  // enough for the next step of the same install, as for unreachable hosts.
  static constexpr std::chrono::milliseconds memory{30000};
  // The further pauses one request waits out on its last source after the
  // source declined: with the cap of a pause (30 s), at most 4 minutes.
  static constexpr unsigned last_source_rewaits = 8;

  SourcePauses() = default;
  SourcePauses(const SourcePauses &) = delete;
  SourcePauses &operator=(const SourcePauses &) = delete;

  // The source of the candidate URL at `position` in its list.
  static std::string source(std::size_t position, std::string_view url);

  // A place among the requests sent to a declined source; let go when the
  // request has ended.
  class Turn {
  public:
    Turn() = default;
    Turn(Turn &&other) noexcept;
    Turn &operator=(Turn &&other) noexcept;
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn();
    // False: the source declined and the caller has another to ask.
    bool ask() const { return ask_; }
    // Why it was declined: it trickled, rather than refused after a pause.
    bool slow() const { return slow_; }

  private:
    friend class SourcePauses;
    SourcePauses *pauses_ = nullptr;
    std::string source_; // set while a place is held
    bool ask_ = true;
    bool slow_ = false;
  };

  // Waits out the source's pause when one runs (a cancel ends the wait with
  // Cancelled), and for a declined source a place among its requests.
  // `last`: the caller has no other source for what it asks. While it waits,
  // `waiting_until` shows when the wait ends (steady clock, milliseconds),
  // the latest of the waits that share it.
  Turn wait_turn(const std::string &source, bool last, const core::CancelToken *cancel,
                 std::atomic<std::int64_t> *waiting_until = nullptr);

  // A refusal of the request sent at `sent`, asking for `wait`: true when the
  // request is to be sent again after the pause, false when the caller is done
  // with the source. `rewaits` counts this caller's further pauses on its last
  // source; `bound` is how long past the end of the first pause any wait on
  // the source may end.
  bool refused(const std::string &source, std::chrono::milliseconds wait, Clock::time_point sent,
               bool last, unsigned &rewaits, std::chrono::milliseconds bound);

  // A transfer from the source fell under the minimum rate: it is declined
  // as one that refused after its pause is, with no pause to wait out.
  void slow(const std::string &source);

  // While a set holds the memory, nothing in it expires.
  class Hold {
  public:
    Hold() = default;
    explicit Hold(SourcePauses &pauses);
    Hold(Hold &&other) noexcept;
    Hold &operator=(Hold &&other) noexcept;
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold();

  private:
    SourcePauses *pauses_ = nullptr;
  };
  Hold hold() { return Hold(*this); }

private:
  struct Source {
    Clock::time_point until{};     // the end of the latest pause
    bool paused = false;           // it asked for a pause
    bool declined = false;         // it refused again after one, or trickled
    bool slow = false;             // it trickled below the minimum rate
    Clock::time_point waits_end{}; // no wait on it ends later (set with the first pause)
    bool waited_out = false;       // it refused past that: not asked again, even as the last
    Clock::time_point noted{};     // the latest refusal
    std::size_t asking = 0;        // requests in flight while declined
  };
  // Forgets what expired; the caller holds the mutex.
  Source &entry(const std::string &source, Clock::time_point now);
  void let_go(const std::string &source);

  std::mutex mutex_;
  std::condition_variable turn_free_;
  std::unordered_map<std::string, Source> sources_;
  std::size_t holders_ = 0;
  Clock::time_point released_{}; // when the last holder let go
};

} // namespace tolva::net
