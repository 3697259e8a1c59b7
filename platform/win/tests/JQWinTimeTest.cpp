#include <chrono>
#include <thread>

#include "platform/win/JQWinTime.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;

namespace {

ULONGLONG FixedClock() { return 0x100000005ull; }

TEST(Clocks, MonotonicCountersAdvanceAndTheHookReplacesTheTickCount) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000000);
  QueryPerformanceCounter(&a);
  DWORD t0 = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 5000000);
  EXPECT_GE(GetTickCount() - t0, 4u);
  EXPECT_GE(JQProcessClockMs(), 0);

  JQSetClockHook(FixedClock);
  EXPECT_EQ(GetTickCount64(), 0x100000005ull);
  EXPECT_EQ(GetTickCount(), 5u) << "the 32-bit count wraps";
  EXPECT_EQ(timeGetTime(), 5u);
  JQSetClockHook(nullptr);
  EXPECT_NE(GetTickCount64(), 0x100000005ull);
}

TEST(Clocks, WallClockInFileTimeUnits) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULONGLONG v = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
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

}  // namespace
