#pragma once
// The animation clock: a signed count of animation milliseconds that follows
// a millisecond stopwatch scaled by a rate, moves at most 100 stopwatch
// milliseconds per step (a stall does not make characters jump), keeps the
// part of a millisecond a step leaves over for the next one, and wraps back
// to 0 after twelve days, telling its listeners and callbacks how far the
// time jumped so that they can move their own times along.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQTimer.h"

constexpr uint32 kClsidAnimClock = 0xFAFEF2F2;
constexpr uint32 kIIDAnimClock = 0x3AFEF2ED;
// Twelve days of milliseconds: the time wraps to 0 on reaching it.
constexpr sint32 kAnimClockWrap = 1036800000;
// The largest stopwatch step one Advance takes.
constexpr sint32 kAnimClockMaxStep = 100;

class cIAnimManager;
using tAnimClockCallback = void (*)(sint32 delta);

class cIAnimClock : public cIJQUnknown {
 public:
  // The stopwatch starts; its accumulated time is kept.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // time = value, no fraction, last reading 0, stopwatch stopped and cleared.
  virtual void Reset(sint32 value) = 0;
  virtual void SetRate(float rate) = 0;
  // One step from the stopwatch; returns the time.
  virtual sint32 Advance() = 0;
  // Listeners are kept without a reference and get ShiftTime on a wrap.
  virtual void AddListener(cIAnimManager* listener) = 0;
  // Out-of-range indexes change nothing.
  virtual void RemoveListener(sint32 index) = 0;
  virtual void AddCallback(tAnimClockCallback callback) = 0;
  virtual void RemoveCallback(sint32 index) = 0;
  virtual bool IsRunning() = 0;
  virtual float GetRate() = 0;
  virtual sint32 GetTime() = 0;
  // The stopwatch's elapsed milliseconds.
  virtual uint64 GetElapsed() = 0;
  // Null past the end.
  virtual cIAnimManager* GetListener(sint32 index) = 0;
  virtual sint32 FindListener(cIAnimManager* listener) = 0;
  virtual sint32 GetListenerCount() = 0;
  virtual tAnimClockCallback GetCallback(sint32 index) = 0;
  virtual sint32 FindCallback(tAnimClockCallback callback) = 0;
  virtual sint32 GetCallbackCount() = 0;

 protected:
  ~cIAnimClock() = default;
};

class cAnimClock : public cIAnimClock {
 public:
  cAnimClock() = default;
  cAnimClock(const cAnimClock&) = delete;
  cAnimClock& operator=(const cAnimClock&) = delete;

  // 1 and kIIDAnimClock, with a reference.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void Start() override { mStopwatch.Start(); }
  void Stop() override { mStopwatch.Stop(); }
  void Reset(sint32 value) override;
  void SetRate(float rate) override { mfRate = rate; }
  sint32 Advance() override;
  void AddListener(cIAnimManager* listener) override { mListeners.push_back(listener); }
  void RemoveListener(sint32 index) override;
  void AddCallback(tAnimClockCallback callback) override { mCallbacks.push_back(callback); }
  void RemoveCallback(sint32 index) override;
  bool IsRunning() override { return mStopwatch.IsRunning(); }
  float GetRate() override { return mfRate; }
  sint32 GetTime() override { return mnTime; }
  uint64 GetElapsed() override { return mStopwatch.GetElapsed(); }
  cIAnimManager* GetListener(sint32 index) override;
  sint32 FindListener(cIAnimManager* listener) override;
  sint32 GetListenerCount() override { return sint32(mListeners.size()); }
  tAnimClockCallback GetCallback(sint32 index) override;
  sint32 FindCallback(tAnimClockCallback callback) override;
  sint32 GetCallbackCount() override { return sint32(mCallbacks.size()); }

 protected:
  virtual ~cAnimClock() = default;

 private:
  uint32 mnRefCount = 0;
  cWKTimer mStopwatch{kWKTimerMilliseconds};
  float mfRate = 1.0f;
  sint32 mnTime = 0;
  float mfFraction = 0.0f;
  uint64 mnLastReading = 0;
  std::vector<cIAnimManager*> mListeners;
  std::vector<tAnimClockCallback> mCallbacks;
};
