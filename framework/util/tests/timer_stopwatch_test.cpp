/*
 * Drives the stopwatch through its whole cycle: start, stop, accumulate, restart, reset, change of
 * units and blocking wait. The checks use real time, so running readings are tested against
 * ranges, while exact values are expected only when the stopwatch is stopped, reset or has no
 * usable unit.
 */
#include <gtest/gtest.h>

#include "framework/util/JQTimer.h"

namespace {

TEST(Stopwatch, StartStopAccumulates) {
  cWKTimer t(kWKTimerTicks);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.GetElapsed(), 0u);
  t.Start();
  EXPECT_TRUE(t.IsRunning());
  t.Stop();
  EXPECT_FALSE(t.IsRunning());
  const uint64 first = t.GetElapsed();
  EXPECT_GE(first, 1u);  // an interval never counts as less than one tick
  // A stopped stopwatch does not move.
  EXPECT_EQ(t.GetElapsed(), first);
  t.Stop();
  EXPECT_EQ(t.GetElapsed(), first);
  t.Start();
  t.Stop();
  EXPECT_GT(t.GetElapsed(), first);  // accumulated across intervals
  t.Restart();
  t.Stop();
  // A tick is a nanosecond at the counter frequency expected below, so the restarted interval may
  // last up to a millisecond beyond the first reading.
  EXPECT_LT(t.GetElapsed(), first + 1000000u);
  t.Reset();
  EXPECT_EQ(t.GetElapsed(), 0u);
}

TEST(Stopwatch, UnitsAndSetElapsed) {
  EXPECT_EQ(cWKTimer::GetCounterFrequency(), 1000000000u);
  cWKTimer seven(7);
  seven.SetElapsed(1234);
  EXPECT_EQ(seven.GetElapsed(), 0u);
  cWKTimer negative(-1);
  negative.Start();
  EXPECT_EQ(negative.GetElapsed(), 0u);

  cWKTimer ms(kWKTimerMilliseconds);
  ms.SetElapsed(1500);
  EXPECT_TRUE(ms.IsRunning());
  const uint64 value = ms.GetElapsed();
  EXPECT_GE(value, 1499u);
  EXPECT_LT(value, 1600u);
  EXPECT_NEAR(ms.GetElapsedFloat(), 1500.0f, 100.0f);

  cWKTimer s(kWKTimerSeconds);
  s.SetElapsed(90);
  s.Stop();
  EXPECT_NEAR(static_cast<double>(s.GetElapsed()), 90.0, 1.0);
  // Changing units discards the 90 seconds instead of converting them.
  s.SetUnits(kWKTimerMinutes);
  EXPECT_EQ(s.GetElapsed(), 0u);
  s.SetElapsed(3);
  s.Stop();
  EXPECT_NEAR(static_cast<double>(s.GetElapsedFloat()), 3.0, 0.01);

  cWKTimer ticks(kWKTimerTicks);
  ticks.SetElapsed(42);
  ticks.Stop();
  // SetElapsed leaves the stopwatch running, so stopping adds at least one tick: 42 + 1 = 43.
  EXPECT_GE(ticks.GetElapsed(), 43u);
  uint64 out = 0;
  ticks.GetElapsedTo(&out);
  EXPECT_EQ(out, ticks.GetElapsed());
}

TEST(Stopwatch, WaitForAndCycles) {
  cWKTimer us(kWKTimerMicroseconds);
  us.WaitFor(0);  // returns at once
  cWKTimer outer(kWKTimerMicroseconds);
  outer.Start();
  us.WaitFor(2000);
  outer.Stop();
  EXPECT_GE(outer.GetElapsed(), 2000u);

  cWKTimer cycles(kWKTimerCycles);
  cycles.Start();
  cycles.Stop();
  EXPECT_GE(cycles.GetElapsed(), 1u);
  EXPECT_GT(cWKTimer::GetCycleFrequency(), 0u);
}

}  // namespace
