#include "core/own_stack_thread.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tolva::core {
namespace {

// Whether the page holding `address` is mapped in this process.
bool mapped(const void *address) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto *start = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  return ::mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

TEST(OwnStackThread, JoinWaitsForTheBodyAndUnmapsItsStack) {
  std::atomic<int> ran{0};
  std::vector<const void *> stacks(4, nullptr);
  {
    std::vector<OwnStackThread> threads;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
      threads.emplace_back([&, i] {
        // Megabytes of the stack are there to use, not a small default.
        volatile char deep[4 << 20];
        deep[0] = 1;
        deep[sizeof deep - 1] = 1;
        const char marker = deep[0];
        stacks[i] = &marker;
        ran.fetch_add(1);
      });
    }
    OwnStackThread moved = std::move(threads.back());
    EXPECT_FALSE(threads.back().joinable());
    EXPECT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    EXPECT_FALSE(mapped(stacks.back()));
    // Clearing joins the rest, as for std::jthread.
  }
  EXPECT_EQ(ran.load(), 4);
  for (const void *stack : stacks) {
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(mapped(stack));
  }
}

} // namespace
} // namespace tolva::core
