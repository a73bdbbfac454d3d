#include "core/error.hpp"
#include "core/keyed_lock.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::core {
namespace {

using namespace std::chrono_literals;

TEST(KeyedLocks, OneHolderPerKeyAndOthersWaitTheirTurn) {
  auto locks = std::make_shared<KeyedLocks>();
  auto first = KeyedLocks::acquire(locks, "a");
  EXPECT_FALSE(first.waited());
  // Another key is free at once.
  auto other = KeyedLocks::acquire(locks, "b");
  EXPECT_TRUE(other);
  other.reset();

  auto second = std::async(std::launch::async, [&] { return KeyedLocks::acquire(locks, "a"); });
  // Absence can only be watched for a while.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  KeyedLocks::Held moved = std::move(first); // handed on, still held
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  moved.reset();
  ASSERT_TRUE(test::ready_within(second, 10s, "the second holder, once the lock was released"));
  auto held = second.get();
  EXPECT_TRUE(held.waited());
  EXPECT_EQ(locks->size(), 1u);
  held.reset();
  EXPECT_EQ(locks->size(), 0u);
}

TEST(KeyedLocks, ACancelEndsAWait) {
  auto locks = std::make_shared<KeyedLocks>();
  auto held = KeyedLocks::acquire(locks, "a");
  CancelToken token;
  auto waiting =
      std::async(std::launch::async, [&] { return KeyedLocks::acquire(locks, "a", &token); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  token.cancel();
  ASSERT_TRUE(test::ready_within(waiting, 10s, "the cancelled waiter to give up"));
  EXPECT_THROW(waiting.get(), Cancelled);
  held.reset();
  EXPECT_EQ(locks->size(), 0u);
  // A free key is taken even with a cancelled token; the work checks it.
  EXPECT_TRUE(KeyedLocks::acquire(locks, "a", &token));
}

} // namespace
} // namespace tolva::core
