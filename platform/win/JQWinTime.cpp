/*
 * Supplies Win32-style clocks from two Linux ones. Tick counts, the performance counter and the
 * process clock use the monotonic clock, which setting the date does not move, while the FILETIME
 * and SYSTEMTIME calls read the real-time clock. A hook set with JQSetClockHook replaces the tick
 * counts but leaves the other clocks running.
 */
#include "platform/win/JQWinTime.h"

#include <time.h>

#include <atomic>

namespace nJQWin {

namespace {
std::atomic<JQClockHook> gClockHook{nullptr};

ULONGLONG MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}

// The process start, taken as early as static initialisation allows.
const ULONGLONG gProcessStartNs = MonotonicNs();

constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;  // 1601 -> 1970 in 100 ns

void FillSystemTime(const tm& t, long ms, SYSTEMTIME* out) {
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}
}  // namespace

ULONGLONG GetTickCount64() {
  if (JQClockHook hook = gClockHook.load()) return hook();
  return MonotonicNs() / 1000000ull;
}
// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; unsigned subtraction still gives
// correct shorter intervals.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return GetTickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(MonotonicNs());
  return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  // The counter is in nanoseconds, hence a billion counts a second; the two must change together.
  frequency->QuadPart = 1000000000;
  return TRUE;
}

LONG JQProcessClockMs() { return static_cast<LONG>((MonotonicNs() - gProcessStartNs) / 1000000ull); }

void GetSystemTimeAsFileTime(FILETIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds and nanoseconds are both turned into 100 ns units: one second after the 1970 epoch
  // gives 116444736010000000.
  ULONGLONG v = kUnixEpochAsFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  out->dwLowDateTime = static_cast<DWORD>(v);
  out->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void GetLocalTime(SYSTEMTIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec / 1000000, out);
}

void GetSystemTime(SYSTEMTIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec / 1000000, out);
}

void JQSetClockHook(JQClockHook hook) { gClockHook = hook; }

}  // namespace nJQWin
