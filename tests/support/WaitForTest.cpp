// The waiting helpers the other tests rely on: a wait that ends at its deadline
// and not before, and the count of blocked lock requests on a file.

#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TempDir.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaitFor, ATrueConditionIsCheckedOnceAndNeverWaitedFor) {
  int checks = 0;
  EXPECT_TRUE(WaitFor([&] { return ++checks > 0; }, 0ms));
  EXPECT_EQ(checks, 1);
}

TEST(WaitFor, AConditionNeverMetEndsAtTheDeadlineNotBefore) {
  int checks = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(WaitFor([&] { return ++checks < 0; }, 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_GE(checks, 2);  // looked again at the deadline
}

TEST(WaitFor, SeesAConditionAnotherThreadMeets) {
  std::atomic<bool> set{false};
  std::atomic<int> checks{0};
  std::thread setter([&] {
    while (checks < 3) std::this_thread::yield();  // the waiter is already polling
    set = true;
  });
  EXPECT_TRUE(WaitFor(
      [&] {
        ++checks;
        return set.load();
      },
      60s));
  setter.join();
}

TEST(FlockWaiters, CountsTheRequestsBlockedOnTheFileOnly) {
  TempDir dir;
  const auto file = dir / "a.lock";
  const auto other = dir / "b.lock";
  const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int otherHolder = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_GE(otherHolder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  ASSERT_EQ(::flock(otherHolder, LOCK_EX), 0);
  EXPECT_EQ(FlockWaiters(file), 0);  // held, nobody waiting

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    got = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    ::close(fd);
  });
  EXPECT_TRUE(WaitFor([&] { return FlockWaiters(file) == 1; }, 20s)) << "the waiter was never seen";
  EXPECT_EQ(FlockWaiters(other), 0);
  EXPECT_FALSE(got.load());
  ::close(holder);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(FlockWaiters(file), 0);
  ::close(otherHolder);
  EXPECT_THROW(FlockWaiters(dir / "absent.lock"), std::runtime_error);
}

}  // namespace
}  // namespace qb::test
