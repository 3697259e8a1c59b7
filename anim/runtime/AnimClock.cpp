#include "anim/runtime/AnimClock.h"

#include <cmath>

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
  const uint32 now = uint32(GetElapsed());
  sint32 step = sint32(now - mnLastReading);
  mnLastReading = now;
  if (step > kAnimClockMaxStep) step = kAnimClockMaxStep;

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
    // By index: a listener or callback may change the lists while it is told.
    for (size_t i = 0; i < mListeners.size(); ++i)
      if (mListeners[i]) mListeners[i]->ShiftTime(delta);
    for (size_t i = 0; i < mCallbacks.size(); ++i)
      if (mCallbacks[i]) mCallbacks[i](delta);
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
