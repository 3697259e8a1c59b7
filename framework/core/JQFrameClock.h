#pragma once
// The frame clock: a system service whose clock follows real time on every
// framework tick, but advances by at most a fixed step per tick (2000 ms by
// default), so that a stall does not make the clock jump.
#include "framework/core/JQSystemService.h"

constexpr uint32 kFrameClockService = 0x68E9565A;
constexpr uint32 kIIDJQFrameClock = 0x48E9562E;
constexpr sint32 kJQFrameClockPriority = -1999999;
constexpr uint32 kJQFrameClockDefaultMaxStep = 2000;

class cIJQFrameClock : public cIJQUnknown {
 public:
  // Milliseconds: the clock after the last tick, and how far it moved then.
  virtual uint32 GetClock() = 0;
  virtual uint32 GetStep() = 0;
  virtual uint32 GetTickCount() = 0;
  virtual void SetMaxStep(uint32 milliseconds) = 0;

 protected:
  ~cIJQFrameClock() = default;
};

class cJQFrameClock : public cJQSystemService, public cIJQFrameClock {
 public:
  // Milliseconds of a monotonic clock; the default reads the high-resolution
  // counter.
  using tTimeSource = uint64 (*)(void* context);

  cJQFrameClock();
  ~cJQFrameClock() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Start joins the framework's tick list and starts the stopwatch; Stop
  // leaves the list.
  bool Start() override;
  bool Stop() override;
  // Advances the clock to the stopwatch plus the offset, by at most the
  // maximum step; after a clamped step the offset is moved so that later
  // ticks continue from the clamped clock.
  bool Tick(uint32 passNumber) override;

  uint32 GetClock() override { return mnClock; }
  uint32 GetStep() override { return mnStep; }
  uint32 GetTickCount() override { return mnTickCount; }
  void SetMaxStep(uint32 milliseconds) override { mnMaxStep = milliseconds; }
  void SetOffset(sint32 milliseconds) { mnOffset = milliseconds; }
  sint32 GetOffset() const { return mnOffset; }
  uint32 GetRealTime() const { return mnRealTime; }

  // Replaces the stopwatch's clock (tests); null restores the default.
  void SetTimeSource(tTimeSource source, void* context);

 private:
  uint64 Now();

  uint32 mnClock = 0;
  uint32 mnStep = 0;
  uint32 mnRealTime = 0;
  uint32 mnTickCount = 0;
  sint32 mnOffset = 0;
  uint32 mnMaxStep = kJQFrameClockDefaultMaxStep;
  uint64 mnStopwatchStart = 0;
  tTimeSource mpTimeSource = nullptr;
  void* mpTimeContext = nullptr;
};
