#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>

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

TEST(Runtime, BlockingTasksDoNotStarveOthers) {
  Runtime runtime;
  constexpr int blocked = 40;
  std::latch started(blocked);
  CancelToken release;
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

} // namespace
} // namespace tolva::core
