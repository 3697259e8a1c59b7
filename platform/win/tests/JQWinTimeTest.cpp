/*
 * Checks the tick counters and the wall clock of the platform layer. Counters are compared across
 * a short sleep and then with a fixed clock hooked in. Calendar fields are compared with a
 * separate calculation from the same second, in several time zones. The hook and the TZ variable
 * belong to the whole process, so each test puts back what it changed.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/win/JQWinTime.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;

namespace {

// This is 2^32 + 5, so a count cut to 32 bits reads 5.
ULONGLONG FixedClock() { return 0x100000005ull; }

TEST(Clocks, MonotonicCountersAdvanceAndTheHookReplacesTheTickCount) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // One tick is a nanosecond, so the 5 ms sleep below must add at least 5,000,000.
  EXPECT_EQ(f.QuadPart, 1000000000);
  QueryPerformanceCounter(&a);
  DWORD t0 = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 5000000);
  // Unsigned subtraction gives the right difference even if the count wraps between the readings;
  // the limit of 4 leaves a millisecond of slack.
  EXPECT_GE(GetTickCount() - t0, 4u);
  EXPECT_GE(JQProcessClockMs(), 0);

  JQSetClockHook(FixedClock);
  EXPECT_EQ(GetTickCount64(), 0x100000005ull);
  EXPECT_EQ(GetTickCount(), 5u) << "the 32-bit count wraps";
  EXPECT_EQ(timeGetTime(), 5u);
  // Null brings the real clock back; otherwise later tests in this process would see a frozen
  // time.
  JQSetClockHook(nullptr);
  EXPECT_NE(GetTickCount64(), 0x100000005ull);
}

TEST(Clocks, WallClockInFileTimeUnits) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULONGLONG v = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // File times count 100 ns steps from 1601, and the constant is the distance to 1970 in those
  // steps.
  ULONGLONG unix100ns = (v - 116444736000000000ull);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  EXPECT_NEAR(static_cast<double>(unix100ns / 10000000ull), static_cast<double>(nowSeconds), 2.0);
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
}

// Days from 1 January 1970 of a Gregorian date, and back (Howard Hinnant's
// civil-calendar arithmetic): the reference for the clock's calendar fields.
long long DaysFromCivil(long long y, long long m, long long d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1 January 1601 that gives year 1600, era 4, day 306 and a result of -134774.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}
SYSTEMTIME CivilFromSeconds(long long seconds) {
  // Rounds down for negative values too: second -1 gives day -1 with 86399 seconds left, not day 0
  // with a negative rest.
  const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const long long rest = seconds - days * 86400;
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 9 becomes December, and 10 and 11 become January and February, for
  // which the year is raised by one below.
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(yoe + era * 400 + (m <= 2));
  st.wMonth = static_cast<WORD>(m);
  // The remainder runs from -6 to 6 and adding 11 keeps it positive: day 0 gives 4 (Thursday), day
  // -1 gives 3 (Wednesday).
  st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(rest / 3600);
  st.wMinute = static_cast<WORD>(rest / 60 % 60);
  st.wSecond = static_cast<WORD>(rest % 60);
  return st;
}

TEST(Clocks, FileTimeSystemTimeAndLocalTimeAgreeInZonesWithOddOffsets) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv below may invalidate the text that getenv pointed to; afterwards saved
  // only tells whether TZ was set.
  const std::string savedZone = saved ? saved : "";
  struct sZone {
    const char* name;
    long long eastSeconds;  // zones without daylight time
  };
  const sZone zones[] = {
      {"UTC", 0}, {"Asia/Kathmandu", 5 * 3600 + 45 * 60}, {"Pacific/Kiritimati", 14 * 3600}, {"Pacific/Pago_Pago", -11 * 3600}};
  const long long fileTimeEpoch = -DaysFromCivil(1601, 1, 1) * 86400;  // seconds from 1601 to 1970
  for (const sZone& zone : zones) {
    setenv("TZ", zone.name, 1);
    // Makes the C library take up the new TZ value before the clock is read.
    tzset();
    FILETIME ft;
    SYSTEMTIME utc, local;
    // Read again when a second boundary fell between the readings.
    for (int tries = 0; tries < 10; ++tries) {
      GetSystemTimeAsFileTime(&ft);
      GetSystemTime(&utc);
      GetLocalTime(&local);
      FILETIME after;
      GetSystemTimeAsFileTime(&after);
      const ULONGLONG a = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
      const ULONGLONG b = (ULONGLONG(after.dwHighDateTime) << 32) | after.dwLowDateTime;
      if (a / 10000000ull == b / 10000000ull) break;
    }
    const ULONGLONG v = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const long long unixSeconds = static_cast<long long>(v / 10000000ull) - fileTimeEpoch;
    // The local time wanted is the UTC second moved by the zone's offset, for example 20700
    // seconds for Kathmandu, and then split like a UTC time.
    for (const auto& [got, want] : {std::pair{utc, CivilFromSeconds(unixSeconds)},
                                   std::pair{local, CivilFromSeconds(unixSeconds + zone.eastSeconds)}}) {
      EXPECT_EQ(got.wYear, want.wYear) << zone.name;
      EXPECT_EQ(got.wMonth, want.wMonth) << zone.name;
      EXPECT_EQ(got.wDay, want.wDay) << zone.name;
      EXPECT_EQ(got.wDayOfWeek, want.wDayOfWeek) << zone.name;
      EXPECT_EQ(got.wHour, want.wHour) << zone.name;
      EXPECT_EQ(got.wMinute, want.wMinute) << zone.name;
      EXPECT_EQ(got.wSecond, want.wSecond) << zone.name;
      // The readings fall at different moments within the second, so milliseconds are only checked
      // for their range.
      EXPECT_LT(got.wMilliseconds, 1000) << zone.name;
    }
  }
  // The loop uses only EXPECT checks, so a failed comparison still reaches this restore. A
  // variable that was not set is removed again.
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
