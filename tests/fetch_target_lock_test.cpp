// The machine-wide hold of a store target: another process's hold keeps it,
// a dead process's never does, a hold makes no file per target, and an
// earlier launcher's lock file left by a killed transfer is cleared.
#include "fetch/target_lock.hpp"

#include "core/error.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tolva::fetch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TargetLockTest : public test::BaseTest {
protected:
  fs::path store() const { return temp() / "store"; }
  fs::path target(const std::string &name = "a.jar") const { return store() / "libraries" / name; }

  // The files below the store, by their path relative to it.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(store())) {
      if (entry.is_regular_file()) {
        out.insert(fs::relative(entry.path(), store()).string());
      }
    }
    return out;
  }

  static void end(pid_t holder) {
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  }
};

TEST_F(TargetLockTest, AnotherProcessHoldsItsTargetUntilItDiesAndNoOther) {
  const auto place = TargetLock::place_of(store(), target());
  EXPECT_EQ(place.file, store() / ".transfers.lock");
  EXPECT_NE(place.offset, TargetLock::place_of(store(), target("b.jar")).offset);
  // The byte is the path's below the store, wherever the store is.
  EXPECT_EQ(
      place.offset,
      TargetLock::place_of(temp() / "elsewhere", temp() / "elsewhere/libraries/a.jar").offset);

  fs::create_directories(store());
  const pid_t holder = test::hold_lock_in_another_process(place.file, place.offset, 1);
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(TargetLock::try_acquire(store(), target()));
  EXPECT_TRUE(TargetLock::try_acquire(store(), target("b.jar")));
  core::CancelToken cancel;
  cancel.cancel();
  EXPECT_THROW(TargetLock::acquire(store(), target(), &cancel), Cancelled);

  // The holder dies without letting go.
  end(holder);
  auto taken = TargetLock::try_acquire(store(), target());
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->waited());
}

TEST_F(TargetLockTest, AWaiterTakesItWhenItsHolderLetsGoAndNoFilePerTargetIsMade) {
  auto first = TargetLock::try_acquire(store(), target()); // makes the store folder
  ASSERT_TRUE(first);
  // One transfer of a target in this process too.
  EXPECT_FALSE(TargetLock::try_acquire(store(), target()));
  auto other = TargetLock::try_acquire(store(), target("b.jar"));
  EXPECT_TRUE(other);
  auto waiter =
      std::async(std::launch::async, [&] { return TargetLock::acquire(store(), target()); });
  first->reset();
  TargetLock second = waiter.get();
  EXPECT_TRUE(second);
  EXPECT_FALSE(TargetLock::try_acquire(store(), target()));
  EXPECT_EQ(files(), std::set<std::string>{".transfers.lock"});

  // Let go in this process, the byte is free for another.
  const auto place = TargetLock::place_of(store(), target());
  const pid_t blocked = test::hold_lock_in_another_process(place.file, place.offset, 1);
  EXPECT_EQ(blocked, -1);
  second.reset();
  const pid_t holder = test::hold_lock_in_another_process(place.file, place.offset, 1);
  ASSERT_GT(holder, 0);
  end(holder);
  // b.jar's byte is another, still held.
  const auto b_place = TargetLock::place_of(store(), target("b.jar"));
  EXPECT_EQ(test::hold_lock_in_another_process(b_place.file, b_place.offset, 1), -1);
}

TEST_F(TargetLockTest, AnEarlierLaunchersLeftLockFileGoesAndAHeldOneStays) {
  fs::create_directories(target().parent_path());
  const fs::path left = TargetLock::old_lock_file(target());
  EXPECT_EQ(left, target().parent_path() / ".a.jar.lock");
  test::write_file(left, "");
  const fs::path held = TargetLock::old_lock_file(target("b.jar"));
  const pid_t holder = test::hold_lock_in_another_process(held);
  ASSERT_GT(holder, 0);

  TargetLock::remove_stale(target());
  TargetLock::remove_stale(target("b.jar"));
  TargetLock::remove_stale(target("none.jar"));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  end(holder);
}

// During an upgrade an earlier launcher on the same root holds its lock file
// beside the target it transfers: that target is held for this launcher too.
TEST_F(TargetLockTest, AnEarlierLaunchersHeldLockFileHoldsItsTarget) {
  fs::create_directories(target().parent_path());
  test::write_file(TargetLock::old_lock_file(target("b.jar")), ""); // left, not held
  const pid_t holder = test::hold_lock_in_another_process(TargetLock::old_lock_file(target()));
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(TargetLock::try_acquire(store(), target()));
  EXPECT_TRUE(TargetLock::try_acquire(store(), target("b.jar")));
  core::CancelToken cancel;
  cancel.cancel();
  EXPECT_THROW(TargetLock::acquire(store(), target(), &cancel), Cancelled);

  auto waiter =
      std::async(std::launch::async, [&] { return TargetLock::acquire(store(), target()); });
  end(holder);
  ASSERT_TRUE(test::ready_within(waiter, 10s, "the wait for the earlier launcher's hold"));
  EXPECT_TRUE(waiter.get());
}

} // namespace
} // namespace tolva::fetch
