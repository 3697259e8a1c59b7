#include "anim/runtime/AnimClock.h"

#include <cmath>
#include <cstdint>

#include "anim/runtime/AnimManager.h"

bool cAnimClock::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDAnimClock) return false;
  *out = static_cast<cIAnimClock*>(this);
  AddRef();
  return true;
}

uint32 cAnimClock::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cAnimClock::Reset(sint32 value) {
  mnTime = value;
  mfFraction = 0.0f;
  mnLastReading = 0;
  mStopwatch.Reset();
}

sint32 cAnimClock::Advance() {
  // The step is taken on the whole 64-bit reading: a frame longer than 32 bits
  // of milliseconds can tell apart (24.8 days and more) is capped like any
  // long frame instead of turning into a step back or a short one. A reading
  // that goes back still moves the time back.
  const uint64 now = GetElapsed();
  sint64 step = sint64(now - mnLastReading);
  mnLastReading = now;
  if (step > kAnimClockMaxStep) step = kAnimClockMaxStep;
  if (step < INT32_MIN) step = INT32_MIN;

  // The step scaled by the rate plus what the last step left over; the whole
  // milliseconds go to the time, the rest is carried. The sum is kept inside
  // the 32-bit range whatever the rate.
  float x = float(step) * mfRate + mfFraction;
  if (!std::isfinite(x)) x = 0.0f;
  const double whole = std::trunc(double(x));
  mfFraction = float(double(x) - whole);
  double time = double(mnTime) + whole;
  if (time > 2147483647.0) time = 2147483647.0;
  if (time < -2147483648.0) time = -2147483648.0;
  mnTime = sint32(time);

  if (mnTime >= kAnimClockWrap) {
    const sint32 delta = -mnTime;
    const bool running = IsRunning();
    Reset(0);
    if (running) Start();
    // Those on the lists when the wrap happened are told once each, in order;
    // one that leaves meanwhile (or is ended by another) is not told after
    // it has gone, and its leaving does not make the next one missed.
    const std::vector<cIAnimManager*> listeners = mListeners;
    for (cIAnimManager* listener : listeners)
      if (listener && FindListener(listener) >= 0) listener->ShiftTime(delta);
    const std::vector<tAnimClockCallback> callbacks = mCallbacks;
    for (tAnimClockCallback callback : callbacks)
      if (callback && FindCallback(callback) >= 0) callback(delta);
  }
  return mnTime;
}

void cAnimClock::RemoveListener(sint32 index) {
  if (index >= 0 && size_t(index) < mListeners.size()) mListeners.erase(mListeners.begin() + index);
}

void cAnimClock::RemoveCallback(sint32 index) {
  if (index >= 0 && size_t(index) < mCallbacks.size()) mCallbacks.erase(mCallbacks.begin() + index);
}

cIAnimManager* cAnimClock::GetListener(sint32 index) {
  return index >= 0 && size_t(index) < mListeners.size() ? mListeners[index] : nullptr;
}

sint32 cAnimClock::FindListener(cIAnimManager* listener) {
  for (size_t i = 0; i < mListeners.size(); ++i)
    if (mListeners[i] == listener) return sint32(i);
  return -1;
}

tAnimClockCallback cAnimClock::GetCallback(sint32 index) {
  return index >= 0 && size_t(index) < mCallbacks.size() ? mCallbacks[index] : nullptr;
}

sint32 cAnimClock::FindCallback(tAnimClockCallback callback) {
  for (size_t i = 0; i < mCallbacks.size(); ++i)
    if (mCallbacks[i] == callback) return sint32(i);
  return -1;
}
