#pragma once
// Clocks: milliseconds since start-up, the high-resolution counter, the process
// clock, and wall-clock time. A test hook can replace the millisecond clock.
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// Milliseconds of a monotonic clock (wraps after ~49.7 days), or the test clock when set.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The multimedia timer: the same clock as GetTickCount.
DWORD timeGetTime();
// Monotonic counter in nanoseconds; frequency 1,000,000,000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since the process started (the run-time library's process clock).
LONG JQProcessClockMs();
// 100-ns intervals since 1 January 1601, UTC.
void GetSystemTimeAsFileTime(FILETIME* out);
void GetLocalTime(SYSTEMTIME* out);
void GetSystemTime(SYSTEMTIME* out);

// Test hook: when set, GetTickCount/GetTickCount64/timeGetTime and message-queue timers
// read this function instead of the system clock. Pass null to restore the real clock.
using JQClockHook = ULONGLONG (*)();
void JQSetClockHook(JQClockHook hook);

}  // namespace nJQWin
