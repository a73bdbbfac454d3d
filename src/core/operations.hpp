// Long operations are cancelled by an id the front end chooses. The registry
// maps each id to its token; a cancel may arrive before the operation
// registers, and the operation then starts cancelled. A cancel that arrives
// just after its operation has ended is dropped.
#pragma once

#include "core/cancel.hpp"
#include "core/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolva::core {

// How an operation takes the entry of its id.
enum class OperationClaim {
  // Joins the entry: a cancel that came first, or another operation of the
  // same id, reaches it.
  join,
  // Takes the entry over with a fresh token: cancels sent before are not
  // kept, and an earlier operation of the id no longer hears a cancel.
  take_over,
};

class OperationRegistry {
public:
  // A cancel for an id that no operation holds is kept this long, so a late
  // registration still starts cancelled but a reused id is not cancelled forever.
  static constexpr std::chrono::minutes unclaimed_cancel_lifetime{10};
  // An id whose operation has ended is remembered as ended this long: a
  // cancel sent while its operation was answering arrives after the end and
  // is meant for it, not for the next start of the id.
  static constexpr std::chrono::minutes finished_id_lifetime{10};

  explicit OperationRegistry(const Clock &clock = system_clock()) : clock_(&clock) {}

  // Takes the entry of `id` or inserts a new token; returns a copy. The entry
  // is then held by an operation and no longer expires.
  CancelToken take_or_insert(const std::string &id);
  // Inserts a fresh token under `id`, replacing any entry.
  CancelToken replace(const std::string &id);
  // `take_or_insert` or `replace`, as `how` says.
  CancelToken claim(const std::string &id, OperationClaim how);
  // Removes the entry of `id`, if any: its operation has ended, and `id` is
  // remembered as ended until a new operation claims it.
  void remove(const std::string &id);
  // Takes or inserts the entry of `id`, then cancels it. An inserted entry
  // expires after `unclaimed_cancel_lifetime` unless an operation takes it.
  // A cancel for an id whose operation has ended (and that no operation has
  // claimed since) is dropped.
  void cancel_or_insert(const std::string &id);
  // Cancels the entry of `id` when present; inserts nothing. True when found.
  bool cancel_existing(const std::string &id);
  std::optional<CancelToken> find(const std::string &id) const;
  std::size_t size() const;

  // For a launcher that is quitting: cancels every operation that runs, and
  // every one claimed from now on starts cancelled.
  void cancel_all_for_good();
  // Waits until no operation holds an entry (each has answered and removed
  // its id) or `deadline` has come; true when none is left.
  bool wait_until_none_run(std::chrono::steady_clock::time_point deadline) const;

private:
  struct Entry {
    CancelToken token;
    // Set while only a cancel created the entry: when that happened.
    std::optional<std::chrono::steady_clock::time_point> unclaimed_since;
  };
  // Drops unclaimed cancels and ended ids that have outlived their
  // lifetimes. Lock held.
  void expire_unclaimed() const;
  // Takes the id of a new operation out of the ended ones. Lock held.
  void forget_finished(const std::string &id);
  // Entries an operation holds. Lock held.
  std::size_t running() const { return entries_.size() - unclaimed_; }

  const Clock *clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable removed_;
  bool closed_ = false;
  mutable std::unordered_map<std::string, Entry> entries_;
  mutable std::size_t unclaimed_ = 0;
  // Ids whose operations have ended, with the time each ended.
  mutable std::unordered_map<std::string, std::chrono::steady_clock::time_point> finished_;
};

// The two registries of the process, told apart by type: installs, content
// installs, syncs and modpack installs in one (reached by "download_cancel"
// and "modpack_install_cancel"), modpack reviews in the other (reached by
// "modpack_prepare_cancel"). `name` is the registry's name in the command
// list the page shares; `id_claim` how its operations take their ids.
struct InstallOperations : OperationRegistry {
  using OperationRegistry::OperationRegistry;
  static constexpr std::string_view name = "install";
  static constexpr OperationClaim id_claim = OperationClaim::join;
};
struct ReviewOperations : OperationRegistry {
  using OperationRegistry::OperationRegistry;
  static constexpr std::string_view name = "review";
  // A review hears only the cancels sent while it runs: its cancel command
  // inserts nothing, and a second review under the same id takes the entry
  // over, so nothing left under an id stops a new review.
  static constexpr OperationClaim id_claim = OperationClaim::take_over;
};

} // namespace tolva::core
