// Bounded waits for a test: for a state that changes without announcing
// itself, and for a change of the files in a folder. The limits bound a wait
// that only a hang reaches; a test passes its own, generous one.
//
// Every limit is for a quiet machine: a slow one sets TOLVA_TEST_TIME_SCALE
// (a whole number, default 1), which multiplies each wait here and CTest's
// limit of each case (CMakeLists.txt) alike. A wait also ends before the
// running case's own limit does, so a slow run fails with the case's message
// about what it waited for instead of being killed without a word.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <string_view>

namespace tolva::test {

// TOLVA_TEST_TIME_SCALE, or 1 when unset or not a whole number of 1 or more.
int time_scale();

// The limit a wait of `limit` gets: `limit` times time_scale(), cut to what
// is left of the running case's own limit (120 s times the factor, less a
// tenth kept for the report and the teardown).
std::chrono::milliseconds wait_limit(std::chrono::milliseconds limit);

// The failure of a wait that ran out: "still waiting for WHAT after N ms".
::testing::AssertionResult still_waiting(std::string_view what, std::chrono::milliseconds after);

// Success once `future` (a std::future or std::shared_future) is ready
// within wait_limit(limit), else the failure naming `what` it waited for.
template <typename Future>
::testing::AssertionResult ready_within(const Future &future, std::chrono::milliseconds limit,
                                        std::string_view what) {
  const auto scaled = wait_limit(limit);
  if (future.wait_for(scaled) == std::future_status::ready) {
    return ::testing::AssertionSuccess();
  }
  return still_waiting(what, scaled);
}

// The same to a deadline already scaled (from wait_limit), for futures that
// share one bound: a loop over them waits no longer than a single one.
template <typename Future>
::testing::AssertionResult ready_by(const Future &future,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string_view what) {
  if (future.wait_until(deadline) == std::future_status::ready) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "still waiting for " << what << " at the deadline";
}

// Looks at `ready` every `pace` until it holds or `limit` has passed; true
// when it held. For states nothing signals (a window tree read with tools,
// a child's answer to a question asked again): the pace spaces the looks,
// it waits for nothing.
bool poll_until(const std::function<bool()> &ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pace = std::chrono::milliseconds(10));
// The same to a deadline already scaled (from wait_limit), so a wait that
// falls back to looking is not scaled a second time.
bool poll_to(const std::function<bool()> &ready, std::chrono::steady_clock::time_point deadline,
             std::chrono::milliseconds pace);

// Looks at `ready` at once and again each time a file in `folder` is made,
// written, renamed or removed, until it holds or `limit` has passed; true
// when it held. A folder not made yet is watched from its nearest parent
// until it is. Nothing sleeps: the kernel reports the changes (where the
// user has no inotify instance left, the folder is looked at every 10 ms).
bool wait_for_folder_change(const std::filesystem::path &folder, const std::function<bool()> &ready,
                            std::chrono::milliseconds limit);

// The threads this process has now (the entries of /proc/self/task).
std::size_t thread_count();

} // namespace tolva::test
