#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Director.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4MonitorInfo.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/win/display/JQDisplayMonitors.h"

namespace {

using nJQWin::HMONITOR;

HMONITOR H(int n) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(n)); }

nJQWin::sJQMonitorDesc Monitor(const char* name, nJQWin::RECT bounds, nJQWin::RECT work, int mmW, int mmH) {
  nJQWin::sJQMonitorDesc m;
  m.name = name;
  m.bounds = bounds;
  m.work = work;
  m.widthMm = mmW;
  m.heightMm = mmH;
  return m;
}

class MonitorInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nJQWin::JQHeadlessSetMonitors({Monitor("\\\\.\\DISPLAY1", {0, 0, 1600, 1200}, {0, 0, 1600, 1170}, 400, 300),
                                   Monitor("\\\\.\\DISPLAY2", {1600, 0, 2880, 1024}, {1600, 0, 2880, 1024}, 0, 0)});
  }
  void TearDown() override { nJQWin::JQHeadlessSetMonitors({}); }
};

TEST_F(MonitorInfoTest, DefaultsWithoutAMonitor) {
  cJQRefPtr<cJQGraphic4MonitorInfo> info(new cJQGraphic4MonitorInfo());
  nJQWin::RECT r;
  info->GetWorkArea(&r);
  EXPECT_STREQ(info->GetDeviceName(), "UNKNOWN");
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  EXPECT_EQ(info->GetPhysicalAspect(), 0.0f);
  EXPECT_EQ(info->GetMonitor(), nullptr);
}

TEST_F(MonitorInfoTest, SetMonitorReadsNameWorkAreaAndAspect) {
  cJQRefPtr<cJQGraphic4MonitorInfo> info(new cJQGraphic4MonitorInfo());
  const struct {
    int handle;
    const char* name;
    nJQWin::RECT work;
    float aspect;
  } cases[] = {
      {1, "\\\\.\\DISPLAY1", {0, 0, 1600, 1170}, 400.0f / 300.0f},
      {2, "\\\\.\\DISPLAY2", {1600, 0, 2880, 1024}, 0.0f},  // no physical size: unknown aspect
      {7, "UNKNOWN", {0, 0, 800, 600}, 0.0f},               // unknown monitor keeps the defaults
      {0, "UNKNOWN", {0, 0, 800, 600}, 0.0f},
  };
  for (const auto& c : cases) {
    info->SetMonitor(H(c.handle));
    EXPECT_EQ(info->GetMonitor(), H(c.handle));
    EXPECT_STREQ(info->GetDeviceName(), c.name) << c.handle;
    nJQWin::RECT r;
    info->GetWorkArea(&r);
    EXPECT_EQ(r.left, c.work.left) << c.handle;
    EXPECT_EQ(r.right, c.work.right) << c.handle;
    EXPECT_EQ(r.bottom, c.work.bottom) << c.handle;
    EXPECT_FLOAT_EQ(info->GetPhysicalAspect(), c.aspect) << c.handle;
  }
}

TEST_F(MonitorInfoTest, FirstMonitorIsTheLayersAdapterMonitor) {
  nJQD3D9::IDirect3D9* d3d = nJQD3D9::Direct3DCreate9(nJQD3D9::D3D_SDK_VERSION);
  ASSERT_TRUE(d3d);
  cJQRefPtr<cJQGraphic4MonitorInfo> info(new cJQGraphic4MonitorInfo());
  info->SetMonitor(static_cast<HMONITOR>(d3d->GetAdapterMonitor(0)));
  EXPECT_STREQ(info->GetDeviceName(), "\\\\.\\DISPLAY1");
  d3d->Release();
}

TEST(Graphic4Director, RegistersItsClassesAndAnswersQueries) {
  cJQGraphic4COMDirector* director = JQGetGraphic4COMDirector();
  EXPECT_EQ(director, JQGetGraphic4COMDirector());
  EXPECT_EQ(director->GetDirectorId(), 0x3B63609Cu);
  void* out = nullptr;
  ASSERT_TRUE(director->CreateObject(kClassJQGraphic4MonitorInfo, kIIDJQGraphic4MonitorInfo2, &out));
  auto* info = static_cast<cIJQUnknown*>(out);
  EXPECT_FALSE(info->QueryInterface(0x12345678, &out));
  EXPECT_EQ(info->Release(), 0u);
  ASSERT_TRUE(director->CreateObject(kClassJQGraphic4PixelFormatList, kIIDJQGraphic4PixelFormatList, &out));
  auto* list = static_cast<cJQGraphic4PixelFormatList*>(static_cast<cIJQUnknown*>(out));
  EXPECT_EQ(list->Size(), 0u);
  EXPECT_EQ(list->GetKindFilter(), 0u);
  list->Release();
  // The graphics system is made with its service part.
  ASSERT_TRUE(director->CreateObject(kClassJQGraphic4System, kIIDJQSystemService, &out));
  auto* service = static_cast<cIJQSystemService*>(out);
  EXPECT_EQ(service->GetPriority(), 1500000);
  EXPECT_EQ(service->Release(), 0u);
}

}  // namespace
