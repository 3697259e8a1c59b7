/*
 * Keeps a millisecond clock that every Tick moves towards a stopwatch begun in Start, by no more
 * than the maximum step. Time cut off by that limit goes into the offset, which later ticks add to
 * the real time.
 */
#include "framework/core/JQFrameClock.h"

#include "framework/core/JQFrameWork.h"
#include "platform/win/JQWinTime.h"

cJQFrameClock::cJQFrameClock() : cJQSystemService(kFrameClockService, kJQFrameClockPriority) {}

bool cJQFrameClock::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQFrameClock) {
    *out = static_cast<cIJQFrameClock*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cJQFrameClock::SetTimeSource(tTimeSource source, void* context) {
  mpTimeSource = source;
  mpTimeContext = context;
}

uint64 cJQFrameClock::Now() {
  if (mpTimeSource) return mpTimeSource(mpTimeContext);
  nJQWin::LARGE_INTEGER count{}, frequency{};
  nJQWin::QueryPerformanceCounter(&count);
  nJQWin::QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart < 1000) return nJQWin::GetTickCount64();
  return static_cast<uint64>(count.QuadPart) / (static_cast<uint64>(frequency.QuadPart) / 1000);
}

bool cJQFrameClock::Start() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  mnStopwatchStart = Now();
  return true;
}

bool cJQFrameClock::Stop() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  return true;
}

bool cJQFrameClock::Tick(uint32) {
  mnRealTime = static_cast<uint32>(Now() - mnStopwatchStart);
  uint32 candidate = mnRealTime + static_cast<uint32>(mnOffset);
  uint32 step = candidate - mnClock;
  // With clock 1000, offset 0 and real time 6000, the step of 5000 is cut to 2000: the clock
  // becomes 3000 and the offset -3000, so real time 6016 then gives 3016.
  if (step <= mnMaxStep) {
    mnClock = candidate;
    mnStep = step;
  } else {
    mnClock += mnMaxStep;
    mnStep = mnMaxStep;
    mnOffset = static_cast<sint32>(mnClock - mnRealTime);
  }
  ++mnTickCount;
  return true;
}
