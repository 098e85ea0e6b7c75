// The re-armable one-shot timer: it acts once per arming, on its own thread,
// and not at all when re-armed in time or stopped.
#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/tasks.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(OneShotTimerTest, ActsOnceOnItsOwnThreadAfterThePeriod) {
  std::atomic<int> runs{0};
  Signal acted;
  std::thread::id actor;
  OneShotTimer timer([&] {
    actor = std::this_thread::get_id();
    ++runs;
    acted.fire();
  });
  timer.arm(50ms);
  ASSERT_TRUE(acted.waitFor(5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs, 1);
  EXPECT_NE(actor, std::this_thread::get_id());

  // Armed again after it acted: it acts again.
  timer.arm(10ms);
  for (int i = 0; i < 500 && runs < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs, 2);
}

TEST(OneShotTimerTest, ReArmingPushesTheDeadlineBack) {
  std::atomic<int> runs{0};
  OneShotTimer timer([&] { ++runs; });
  timer.arm(400ms);
  // Re-armed every 20 ms for well over the period: it never gets to act.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(20ms);
    timer.arm(400ms);
  }
  EXPECT_EQ(runs, 0);
  for (int i = 0; i < 500 && runs == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs, 1);
}

TEST(OneShotTimerTest, ReArmingWithAShorterPeriodBringsTheDeadlineForward) {
  Signal acted;
  OneShotTimer timer([&] { acted.fire(); });
  timer.arm(1h);
  std::this_thread::sleep_for(20ms);  // the timer's thread is waiting on the hour by now
  timer.arm(20ms);
  EXPECT_TRUE(acted.waitFor(5s));
}

TEST(OneShotTimerTest, StoppedOrDestroyedItNeverActs) {
  std::atomic<int> runs{0};
  {
    OneShotTimer timer([&] { ++runs; });
    timer.arm(100ms);
    timer.stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs, 0);
    timer.arm(10s);
  }  // destroyed while armed: returns at once and never acts
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs, 0);
  OneShotTimer never([&] { ++runs; });  // never armed: no thread, nothing to wait for
}

TEST(OneShotTimerTest, StopWaitsForARunningAction) {
  std::atomic<bool> started{false}, finished{false};
  OneShotTimer timer([&] {
    started = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  timer.arm(1ms);
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(started);
  timer.stop();
  EXPECT_TRUE(finished);
}

TEST(OneShotTimerTest, TheActionMayStopOrReArmItsOwnTimer) {
  std::atomic<int> runs{0};
  OneShotTimer* self = nullptr;
  OneShotTimer timer([&] {
    if (++runs < 3) {
      self->arm(5ms);
    } else {
      self->stop();
    }
  });
  self = &timer;
  timer.arm(5ms);
  for (int i = 0; i < 500 && runs < 3; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace kestrune
