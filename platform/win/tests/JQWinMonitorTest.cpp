/*
 * Checks the monitor and device context functions against monitor layouts handed to
 * JQHeadlessSetMonitors, so no real screen is needed. The fixture installs two monitors before
 * each of its tests and an empty list afterwards, because the layout is shared by the whole
 * process. Handles are compared as small integers: 1 and 2 stand for the monitors in the order
 * they were installed, 0 for none. The last test stands outside the fixture and checks what an
 * empty list means.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinMonitor.h"
#include "platform/win/display/JQDisplayMonitors.h"

using namespace nJQWin;

namespace {

sJQMonitorDesc Monitor(const char* name, RECT bounds, RECT work, int mmW, int mmH) {
  sJQMonitorDesc m;
  m.name = name;
  m.bounds = bounds;
  m.work = work;
  m.widthMm = mmW;
  m.heightMm = mmH;
  return m;
}

// Two monitors side by side: 1280 x 1024 on the left (primary), 1920 x 1080 right of it.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work areas differ from the bounds on purpose: the first loses 40 rows at the bottom
    // (1024 - 984), the second 30 at the top, so a mix-up of rcWork and rcMonitor shows. The
    // second has a size of 0 mm, as a display that does not report one.
    JQHeadlessSetMonitors({Monitor("\\\\.\\DISPLAY1", {0, 0, 1280, 1024}, {0, 0, 1280, 984}, 376, 301),
                           Monitor("\\\\.\\DISPLAY2", {1280, 0, 3200, 1080}, {1280, 30, 3200, 1080}, 0, 0)});
  }
  void TearDown() override { JQHeadlessSetMonitors({}); }
  static HMONITOR H(int n) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(n)); }
};

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST_F(MonitorTest, MonitorFromPointAndRectByAreaThenByFlags) {
  struct Case {
    RECT r;
    DWORD flags;
    int expected;  // handle value, 0 for null
  } cases[] = {
      {{10, 10, 20, 20}, MONITOR_DEFAULTTONULL, 1},
      {{1300, 10, 1400, 20}, MONITOR_DEFAULTTONULL, 2},
      {{1200, 0, 1400, 10}, MONITOR_DEFAULTTONULL, 2},  // 120 px on the second, 80 on the first
      {{1200, 0, 1300, 10}, MONITOR_DEFAULTTONULL, 1},
      {{5000, 5000, 5010, 5010}, MONITOR_DEFAULTTONULL, 0},
      {{5000, 5000, 5010, 5010}, MONITOR_DEFAULTTOPRIMARY, 1},
      {{5000, 500, 5010, 510}, MONITOR_DEFAULTTONEAREST, 2},
      {{-500, 500, -400, 510}, MONITOR_DEFAULTTONEAREST, 1},
  };
  // Flags count only when no monitor is touched. The rectangle at x 5000 lies 1800 px right of the
  // second monitor, the one ending at x -400 lies 400 px left of the first, so the nearest are 2
  // and 1.
  for (const Case& c : cases) {
    EXPECT_EQ(MonitorFromRect(&c.r, c.flags), H(c.expected)) << c.r.left << "," << c.r.top;
  }
  // Right and bottom edges are exclusive: x 1280 is already the second monitor's first column, and
  // row 1023 is the first monitor's last. The point 1279, 1024 is below the one and left of the
  // other.
  EXPECT_EQ(MonitorFromPoint(POINT{1280, 0}, MONITOR_DEFAULTTONULL), H(2));
  EXPECT_EQ(MonitorFromPoint(POINT{1279, 1023}, MONITOR_DEFAULTTONULL), H(1));
  EXPECT_EQ(MonitorFromPoint(POINT{1279, 1024}, MONITOR_DEFAULTTONULL), H(0));
}

TEST_F(MonitorTest, MonitorFromWindowFollowsTheWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = "JQWinMonitorTestClass";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "JQWinMonitorTestClass", "m", 0, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), H(1));
  // The window now spans x 2000 to 2300, wholly on the second monitor; the next move takes it off
  // both.
  MoveWindow(w, 2000, 100, 300, 200, FALSE);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), H(2));
  MoveWindow(w, 9000, 9000, 300, 200, FALSE);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), H(0));
  DestroyWindow(w);
  // A destroyed window has no place on the screen, so the flags alone decide the answer.
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), H(0));
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), H(1));
}

TEST_F(MonitorTest, GetMonitorInfoGivesAreasFlagsAndName) {
  MONITORINFOEXA ex{};
  ex.cbSize = sizeof(ex);
  // The 40 bytes of MONITORINFO plus a 32-byte device name; cbSize is how the function tells the
  // two records apart.
  ASSERT_EQ(sizeof(MONITORINFOEXA), 72u);
  ASSERT_TRUE(GetMonitorInfoA(H(2), &ex));
  EXPECT_STREQ(ex.szDevice, "\\\\.\\DISPLAY2");
  EXPECT_EQ(ex.rcWork.top, 30);
  EXPECT_EQ(ex.rcMonitor.right, 3200);
  EXPECT_EQ(ex.dwFlags, 0u);
  MONITORINFO plain{};
  plain.cbSize = sizeof(plain);
  ASSERT_TRUE(GetMonitorInfoA(H(1), &plain));
  EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(plain.rcWork.bottom, 984);
  // Unknown handles and record sizes.
  EXPECT_FALSE(GetMonitorInfoA(H(0), &plain));
  EXPECT_FALSE(GetMonitorInfoA(H(3), &plain));
  // 12 is neither 40 nor 72, so the call must fail even for a good handle.
  plain.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfoA(H(1), &plain));
}

TEST_F(MonitorTest, EnumDisplayMonitorsClipsAndStops) {
  std::vector<std::pair<HMONITOR, RECT>> seen;
  auto collect = [](HMONITOR m, HDC, RECT* r, LPARAM data) -> BOOL {
    // The callback has no captures, so the vector travels through the LPARAM; the rectangle is
    // copied because the pointer belongs to the enumeration.
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->push_back({m, *r});
    return TRUE;
  };
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&seen)));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, H(2));
  seen.clear();
  // The clip straddles the border at x 1280: the callbacks get 1000 to 1280 and 1280 to 1500, not
  // the full monitors.
  const RECT clip{1000, 100, 1500, 200};
  EnumDisplayMonitors(nullptr, &clip, collect, reinterpret_cast<LPARAM>(&seen));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second.right, 1280);
  EXPECT_EQ(seen[1].second.left, 1280);
  EXPECT_EQ(seen[1].second.right, 1500);
  seen.clear();
  auto first = [](HMONITOR m, HDC, RECT* r, LPARAM data) -> BOOL {
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->push_back({m, *r});
    return FALSE;
  };
  EnumDisplayMonitors(nullptr, nullptr, first, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(MonitorTest, DeviceContextsGivePhysicalAndScreenSize) {
  // The lower-case device name must still find DISPLAY1.
  HDC dc = CreateDCA("\\\\.\\display1", "\\\\.\\display1", nullptr, nullptr);
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 376);
  EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), 301);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1280);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1024);
  EXPECT_TRUE(DeleteDC(dc));
  // The first DeleteDC ended the handle, so a second one has to fail.
  EXPECT_FALSE(DeleteDC(dc));
  HDC second = CreateDCA(nullptr, "\\\\.\\DISPLAY2", nullptr, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(GetDeviceCaps(second, HORZSIZE), 0);  // the display does not say
  DeleteDC(second);
  // The driver name "DISPLAY" without a device means the primary monitor, hence the width of 1280.
  HDC primary = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_TRUE(primary);
  EXPECT_EQ(GetDeviceCaps(primary, HORZRES), 1280);
  DeleteDC(primary);
  EXPECT_FALSE(CreateDCA("\\\\.\\DISPLAY9", "\\\\.\\DISPLAY9", nullptr, nullptr));
}

TEST(MonitorDefaultTest, HeadlessDefaultIsOneFullHdMonitor) {
  // Set here again so that the result does not depend on which tests ran before.
  JQHeadlessSetMonitors({});
  MONITORINFOEXA ex{};
  ex.cbSize = sizeof(ex);
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL), &ex));
  EXPECT_STREQ(ex.szDevice, "\\\\.\\DISPLAY1");
  EXPECT_EQ(ex.rcMonitor.right, 1920);
  EXPECT_EQ(ex.rcMonitor.bottom, 1080);
}

}  // namespace
