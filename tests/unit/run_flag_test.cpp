// The station's run flag: workers with nothing to do sleep on it, or on their
// own descriptor with a Wakeup, and a stop or wakeAll() ends those sleeps.
// The sleeps below are an hour long: a wake-up that does not come hangs the
// test (ended by the guard), it never passes by running out of time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "station/run_flag.h"

namespace varno {
namespace {

constexpr unsigned kHourMs = 3600 * 1000;
constexpr auto kHangGuard = std::chrono::seconds(60);

TEST(RunFlag, ReadsAndWritesAsAnInteger) {
  RunFlag flag;
  EXPECT_EQ(flag, 0);
  flag = 1;
  EXPECT_TRUE(flag);
  EXPECT_EQ(flag.load(), 1);
  flag.store(0);
  EXPECT_FALSE(flag);
}

TEST(RunFlag, SleepEndsWhenTheFlagDropsOrOnWakeAll) {
  RunFlag flag;
  flag = 1;
  auto woken = std::async(std::launch::async, [&] { return flag.sleepFor(kHourMs); });
  // Until it is woken the sleeper stays asleep, whenever it started.
  while (woken.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) flag.wakeAll();
  EXPECT_TRUE(woken.get());  // woken, still running

  auto stopped = std::async(std::launch::async, [&] { return flag.sleepFor(kHourMs); });
  flag = 0;
  ASSERT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
  EXPECT_FALSE(flag.sleepFor(kHourMs));  // a stopped station does not sleep at all
}

class WakeupOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    flag_ = 1;
  }
  void TearDown() override {
    close(ends_[0]);
    close(ends_[1]);
  }
  // One wait on the pipe's read end as a worker makes it; poll's result for the pipe.
  std::future<int> waitOnPipe(RunFlag::Wakeup& wakeup, int timeoutMs = -1) {
    return std::async(std::launch::async, [this, &wakeup, timeoutMs] {
      pollfd p{ends_[0], POLLIN, 0};
      return wakeup.poll(p, timeoutMs);
    });
  }

  int ends_[2] = {-1, -1};
  RunFlag flag_;
};

TEST_F(WakeupOnPipe, ReportsItsDescriptorAndTheTimeRunningOut) {
  RunFlag::Wakeup wakeup(flag_);
  pollfd p{ends_[0], POLLIN, 0};
  EXPECT_EQ(wakeup.poll(p, 0), 0);
  ASSERT_EQ(write(ends_[1], "x", 1), 1);
  EXPECT_EQ(wakeup.poll(p, -1), 1);
  EXPECT_TRUE(p.revents & POLLIN);
}

TEST_F(WakeupOnPipe, AStopEndsTheWaitEvenWhenItCameBeforeTheWait) {
  RunFlag::Wakeup wakeup(flag_);
  // The stop falls between the worker's look at the flag and its wait.
  flag_ = 0;
  std::future<int> late = waitOnPipe(wakeup);
  ASSERT_EQ(late.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(late.get(), 0);
}

TEST_F(WakeupOnPipe, WakeAllEndsTheWaitOfEveryWorker) {
  RunFlag::Wakeup first(flag_), second(flag_);
  std::future<int> a = waitOnPipe(first), b = waitOnPipe(second);
  flag_.wakeAll();
  ASSERT_EQ(a.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  // Each wake-up was taken: the next wait sleeps again until its descriptor speaks.
  std::future<int> again = waitOnPipe(first);
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(write(ends_[1], "x", 1), 1);
  ASSERT_EQ(again.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(again.get(), 1);
}

}  // namespace
}  // namespace varno
