// The machine-wide hold of a store target: another process's hold keeps it,
// a dead process's never does, and a hold leaves no lock file behind.
#include "fetch/target_lock.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace tolva::fetch {
namespace {

namespace fs = std::filesystem;

class TargetLockTest : public test::BaseTest {
protected:
  fs::path target() const { return temp() / "store" / "libraries" / "a.jar"; }
};

TEST_F(TargetLockTest, AnotherProcessHoldsItUntilItDies) {
  fs::create_directories(target().parent_path());
  const fs::path lock_file = TargetLock::path_for(target());
  EXPECT_EQ(lock_file, target().parent_path() / ".a.jar.lock");
  const pid_t holder = test::hold_lock_in_another_process(lock_file);
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(TargetLock::try_acquire(target()));
  core::CancelToken cancel;
  cancel.cancel();
  EXPECT_THROW(TargetLock::acquire(target(), &cancel), Cancelled);

  // The holder dies without letting go or removing its file.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  ASSERT_TRUE(fs::exists(lock_file));
  auto taken = TargetLock::try_acquire(target());
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->waited());
  taken->reset();
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST_F(TargetLockTest, AWaiterTakesItWhenItsHolderLetsGoAndNoLockFileStays) {
  auto first = TargetLock::try_acquire(target()); // makes the folder
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(TargetLock::path_for(target())));
  // A second descriptor is another holder, in this process too.
  EXPECT_FALSE(TargetLock::try_acquire(target()));
  auto waiter = std::async(std::launch::async, [&] { return TargetLock::acquire(target()); });
  first->reset(); // removes the file the waiter may have opened already
  TargetLock second = waiter.get();
  EXPECT_TRUE(second);
  EXPECT_FALSE(TargetLock::try_acquire(target()));
  second.reset();
  EXPECT_FALSE(fs::exists(TargetLock::path_for(target())));
  EXPECT_TRUE(TargetLock::try_acquire(target()));
}

} // namespace
} // namespace tolva::fetch
