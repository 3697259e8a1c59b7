#pragma once
// cWKTimer: the framework's stopwatch. It accumulates elapsed time between
// Start and Stop and reports it in one of seven units, reading the
// high-resolution counter (or, in mode 0, the processor's cycle counter). The
// measured cost of one counter reading is taken off every interval, and an
// interval never counts as less than one tick.
#include "framework/core/JQTypes.h"

enum : sint32 {
  kWKTimerCycles = 0,        // processor cycles, unscaled
  kWKTimerTicks = 1,         // high-resolution counter ticks, unscaled
  kWKTimerNanoseconds = 2,
  kWKTimerMicroseconds = 3,
  kWKTimerMilliseconds = 4,
  kWKTimerSeconds = 5,
  kWKTimerMinutes = 6,
};

class cWKTimer {
 public:
  explicit cWKTimer(sint32 mode = kWKTimerMilliseconds) : mnMode(mode) {}

  bool IsRunning() const { return mnStart != 0; }
  // Stopped, nothing accumulated.
  void Reset();
  // Stores the mode and resets.
  void SetUnits(sint32 mode);
  sint32 GetUnits() const { return mnMode; }
  // Starts (or restarts) the running interval; the accumulated time is kept.
  void Start();
  // Starts with nothing accumulated.
  void Restart();
  // Adds the running interval to the accumulated time and stops.
  void Stop();
  // Accumulated plus running time in the mode's unit (0 for an unknown mode).
  uint64 GetElapsed() const;
  void GetElapsedTo(uint64* out) const { *out = GetElapsed(); }
  float GetElapsedFloat() const;
  // The accumulated time becomes `value` (in the mode's unit) and the
  // stopwatch runs from now.
  void SetElapsed(uint64 value);
  // Waits (yielding the processor) until `duration` units have passed; at
  // once for an unknown mode, which measures nothing.
  void WaitFor(uint32 duration) const;

  // The counter of a mode now: cycles for mode 0, counter ticks otherwise.
  static uint64 ReadCounter(sint32 mode);
  // Counter ticks per second.
  static uint64 GetCounterFrequency();
  // The cost of one counter reading, in ticks.
  static uint64 GetCallOverhead();
  // Processor cycles per second (measured once, on first use).
  static uint64 GetCycleFrequency();

 private:
  uint64 RunningTicks() const;

  sint32 mnMode;
  uint64 mnStart = 0;
  uint64 mnAccumulated = 0;
};
