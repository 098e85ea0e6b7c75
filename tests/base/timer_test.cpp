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

using Clock = std::chrono::steady_clock;

// The timer keeps real time, and so does the test thread: one that wakes up
// late can let a period pass that the test meant to cut short. Such an
// attempt shows on the clock and is made again; only a punctual one is
// checked. Each attempt returns false when it was late.
template <typename Attempt>
void untilPunctual(Attempt attempt) {
  for (int i = 0; i < 10; ++i)
    if (attempt()) return;
  GTEST_SKIP() << "the test thread was late in every attempt";
}

TEST(OneShotTimerTest, ActsOnceOnItsOwnThreadAfterThePeriod) {
  std::atomic<int> runs{0};
  Signal acted;
  std::thread::id actor;
  Clock::time_point actedAt;
  OneShotTimer timer([&] {
    actor = std::this_thread::get_id();
    actedAt = Clock::now();
    ++runs;
    acted.fire();
  });
  const Clock::time_point armedAt = Clock::now();
  timer.arm(50ms);
  ASSERT_TRUE(acted.waitFor(5s));
  EXPECT_GE(actedAt - armedAt, 50ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs, 1);
  EXPECT_NE(actor, std::this_thread::get_id());

  // Armed again after it acted: it acts again.
  timer.arm(10ms);
  for (int i = 0; i < 500 && runs < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs, 2);
}

TEST(OneShotTimerTest, ReArmingPushesTheDeadlineBack) {
  constexpr auto kPeriod = 300ms;
  untilPunctual([&] {
    std::atomic<int> runs{0};
    Signal acted;
    Clock::time_point actedAt;
    OneShotTimer timer([&] {
      if (++runs == 1) actedAt = Clock::now();
      acted.fire();
    });
    // Re-armed every 20 ms for twice the period. Each arm must come before the
    // deadline the one before it set, or the timer may rightly act.
    Clock::time_point lastArm = Clock::now();
    timer.arm(kPeriod);
    const Clock::time_point end = lastArm + 2 * kPeriod;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      const Clock::time_point before = Clock::now();
      timer.arm(kPeriod);
      if (Clock::now() - lastArm >= kPeriod) return false;
      lastArm = before;
    }
    // It acts once, a full period after the last arm.
    EXPECT_TRUE(acted.waitFor(5s));
    EXPECT_GE(actedAt - lastArm, kPeriod);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs, 1);
    return true;
  });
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
  constexpr auto kPeriod = 200ms;
  untilPunctual([&] {
    std::atomic<int> runs{0};
    OneShotTimer timer([&] { ++runs; });
    const Clock::time_point armedAt = Clock::now();
    timer.arm(kPeriod);
    timer.stop();
    if (Clock::now() - armedAt >= kPeriod) return false;  // it may have acted before the stop
    std::this_thread::sleep_for(kPeriod + 200ms);
    EXPECT_EQ(runs, 0);
    return true;
  });

  // Destroyed while armed: returns without waiting for the period, and never
  // acts (the action would touch `runs` after its end).
  std::atomic<int> runs{0};
  Clock::time_point destroying;
  {
    OneShotTimer timer([&] { ++runs; });
    timer.arm(1h);
    destroying = Clock::now();
  }
  EXPECT_LT(Clock::now() - destroying, 30s);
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
