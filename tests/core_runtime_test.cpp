#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/system.hpp"
#include "core/threads.hpp"
#include "support/waits.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolva::core {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, WaitEndsAtOnceWhenAlreadyCancelledAndAfterALaterCancel) {
  CancelToken token;
  EXPECT_FALSE(token.wait_for(1ms));
  token.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_TRUE(token.wait_for(0ms));

  CancelToken later;
  std::thread canceller([later] { later.cancel(); });
  later.wait(); // bounded by the thread above
  canceller.join();
  EXPECT_TRUE(later.cancelled());
}

TEST(CancelToken, CallbacksRunOnceAndUnhookWithTheirRegistration) {
  CancelToken token;
  int kept = 0;
  int dropped = 0;
  auto keep = token.on_cancel([&] { ++kept; });
  {
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_THROW(token.throw_if_cancelled(), tolva::Cancelled);
}

TEST(CancelToken, DroppingARegistrationWaitsForItsRunningCallback) {
  CancelToken token;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto registration = std::make_unique<CancelToken::Registration>(token.on_cancel([&] {
    entered.set_value();
    release.get_future().wait();
    finished.store(true);
  }));
  std::thread canceller([&] { token.cancel(); });
  entered.get_future().wait(); // the callback runs on the cancelling thread

  std::promise<void> dropping;
  auto dropped = std::async(std::launch::async, [&] {
    dropping.set_value();
    registration.reset();
    return finished.load(); // what the owner may rely on once it is gone
  });
  dropping.get_future().wait();
  release.set_value();
  EXPECT_TRUE(dropped.get());
  canceller.join();
}

TEST(CancelToken, ARegistrationDroppedInsideItsOwnCallbackDoesNotWait) {
  CancelToken token;
  int ran = 0;
  CancelToken::Registration registration;
  registration = token.on_cancel([&] {
    ++ran;
    registration = CancelToken::Registration(); // its own hook, on this thread
  });
  auto other = token.on_cancel([&] { ++ran; });
  token.cancel(); // returns: the drop above did not wait for itself
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(token.wait_for(0ms));
}

TEST(CancelToken, AFailingCallbackStaysWithItsRegistration) {
  CancelToken token;
  int after = 0;
  auto failing = token.on_cancel([] { throw Error("callback failed"); });
  auto kept = token.on_cancel([&] { ++after; });
  EXPECT_NO_THROW(token.cancel());
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(token.cancelled());
}

// Counts the threads that touched it and those whose exit has run it down.
// Its end takes a moment, as a thread's way out may (the rest of its stack,
// other thread-local objects), so an owner that returns before its threads
// are joined is caught counting fewer ends than starts.
struct ExitCount {
  static inline std::atomic<int> started{0};
  static inline std::atomic<int> ended{0};
  ExitCount() { ++started; }
  ~ExitCount() {
    std::this_thread::sleep_for(20ms); // the slow way out, not a wait
    ++ended;
  }
  static void touch() {
    thread_local ExitCount mark;
    (void)mark;
  }
  static void reset() {
    started = 0;
    ended = 0;
  }
};

TEST(ThreadGroup, EveryThreadHasEndedWhenTheOwnerIsGone) {
  // The group itself, and the runtime's pools, which keep their threads in one.
  const std::vector<std::pair<const char *, std::function<void(int)>>> owners = {
      {"thread group",
       [](int threads) {
         ThreadGroup group;
         std::latch together(threads);
         for (int i = 0; i < threads; ++i) {
           group.start([&] {
             ExitCount::touch();
             together.arrive_and_wait();
           });
         }
       }},
      {"runtime workers and blocking pool",
       [](int threads) {
         Runtime runtime;
         std::latch together(threads);
         for (int i = 0; i < threads; ++i) {
           auto task = [&] {
             ExitCount::touch();
             together.arrive_and_wait();
           };
           if (i % 2 == 0) {
             runtime.spawn(task);
           } else {
             runtime.spawn_blocking(task);
           }
         }
         together.wait();
       }},
  };
  for (const auto &[name, run] : owners) {
    ExitCount::reset();
    run(6);
    EXPECT_EQ(ExitCount::started.load(), 6) << name;
    EXPECT_EQ(ExitCount::ended.load(), ExitCount::started.load()) << name;
  }
}

TEST(ThreadGroup, CountsItsThreadsAndJoinsThoseStartedWhileItJoins) {
  ThreadGroup group;
  CancelToken release;
  std::latch started(3);
  for (int i = 0; i < 3; ++i) {
    group.start([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();
  EXPECT_EQ(group.running(), 3u);
  release.cancel();
  group.join();
  EXPECT_EQ(group.running(), 0u);

  // A thread that starts another as it ends: join waits for that one too.
  std::atomic<bool> second_ran{false};
  group.start([&] { group.start([&] { second_ran = true; }); });
  group.join();
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(group.running(), 0u);
}

TEST(Runtime, AWarmBurstGetsAThreadForEveryTaskBeyondTheIdleWorkers) {
  constexpr int warm = 8;
  // Declared before the runtime, so they outlive it: the runtime's end waits
  // for its tasks, and a long task may be only on its way into
  // `release.wait()` when the body ends.
  CancelToken release;
  std::latch long_started(warm);
  Runtime runtime;
  {
    // `warm` workers at once, then all of them idle.
    std::latch together(warm);
    std::vector<std::future<void>> ran;
    for (int i = 0; i < warm; ++i) {
      ran.push_back(runtime.spawn_future([&] { together.arrive_and_wait(); }));
    }
    for (auto &f : ran) {
      f.get();
    }
  }
  ASSERT_GE(runtime.worker_count(), static_cast<std::size_t>(warm));

  // One burst while every worker is idle: as many long tasks as idle
  // workers, then a quick one.
  for (int i = 0; i < warm; ++i) {
    runtime.spawn([&] {
      long_started.count_down();
      release.wait();
    });
  }
  auto quick = runtime.spawn_future([] { return 7; });
  // Without a thread of its own the quick task would wait for a release that
  // only comes after it.
  const auto quick_done = test::ready_within(quick, 60s, "the quick task beside the blocked ones");
  EXPECT_FALSE(release.cancelled());
  release.cancel();
  ASSERT_TRUE(quick_done);
  EXPECT_EQ(quick.get(), 7);
  long_started.wait();
  EXPECT_GE(runtime.peak_workers(), static_cast<std::size_t>(warm + 1));
}

TEST(Runtime, BlockingTasksDoNotStarveOthers) {
  constexpr int blocked = 40;
  // Before the runtime, which waits for the tasks still leaving `release.wait()`.
  std::latch started(blocked);
  CancelToken release;
  Runtime runtime;
  for (int i = 0; i < blocked; ++i) {
    runtime.spawn([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait(); // every blocked task has its own worker
  auto f = runtime.spawn_future([] { return 7; });
  EXPECT_EQ(f.get(), 7);
  release.cancel();
  EXPECT_GE(runtime.peak_workers(), static_cast<std::size_t>(blocked + 1));
}

TEST(Runtime, TimersFireInOrderAndCancelledTimersDoNot) {
  Runtime runtime;
  std::mutex m;
  std::vector<int> order;
  std::latch done(2);
  CancelToken skip;
  runtime.run_after(30ms, [&] {
    std::lock_guard l(m);
    order.push_back(2);
    done.count_down();
  });
  runtime.run_after(1ms, [&] {
    std::lock_guard l(m);
    order.push_back(1);
    done.count_down();
  });
  runtime.run_after(
      10ms,
      [&] {
        std::lock_guard l(m);
        order.push_back(99);
      },
      skip);
  skip.cancel();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  auto b = runtime.blocking_future([] { return std::string("pooled"); });
  EXPECT_EQ(b.get(), "pooled");
}

// The planned trims, run by hand: "b" an operation begins, "e" one ends (and
// plans a trim), a digit runs the trim planned by that end (counted from 0).
TEST(IdleTrim, TrimsOnlyWhenNoOperationBeganOrEndedSinceItWasPlanned) {
  struct Row {
    const char *steps;
    std::vector<int> trims_after_each; // trims so far, after each step
  };
  const std::vector<Row> rows = {
      {"be0", {0, 0, 1}},
      {"beb0e1", {0, 0, 0, 0, 0, 1}},
      {"bbe0e1", {0, 0, 0, 0, 0, 1}},
      {"bebe01", {0, 0, 0, 0, 0, 1}},
      {"be0be1", {0, 0, 1, 1, 1, 2}},
  };
  for (const auto &row : rows) {
    std::vector<std::function<void()>> planned;
    std::vector<std::chrono::milliseconds> delays;
    int trims = 0;
    int firsts = 0;
    IdleTrim trim(3s, [&] { ++trims; });
    auto schedule = [&](std::chrono::milliseconds delay, std::function<void()> task) {
      delays.push_back(delay);
      planned.push_back(std::move(task));
    };
    std::vector<int> seen;
    for (const char *step = row.steps; *step; ++step) {
      if (*step == 'b') {
        trim.begin();
      } else if (*step == 'e') {
        // What else the idle process gives back runs with the trim, and a
        // failure of it keeps no trim from running.
        trim.end(schedule, [&] {
          ++firsts;
          if (firsts % 2 == 0) {
            throw std::runtime_error("nothing to close");
          }
        });
      } else {
        planned.at(static_cast<std::size_t>(*step - '0'))();
      }
      seen.push_back(trims);
    }
    EXPECT_EQ(seen, row.trims_after_each) << row.steps;
    EXPECT_EQ(firsts, trims) << row.steps;
    for (auto delay : delays) {
      EXPECT_EQ(delay, 3s) << row.steps;
    }
  }
}

TEST(IdleTrim, AScheduleThatFailsLeavesTheNextOperationsTrim) {
  int trims = 0;
  IdleTrim trim(1s, [&] { ++trims; });
  trim.begin();
  trim.end([](std::chrono::milliseconds, std::function<void()>) {
    throw std::runtime_error("runtime stopping");
  });
  std::function<void()> planned;
  trim.begin();
  trim.end(
      [&](std::chrono::milliseconds, std::function<void()> task) { planned = std::move(task); });
  planned();
  EXPECT_EQ(trims, 1);
}

} // namespace
} // namespace tolva::core
