// Window drawing end to end: the graphics system with a headless device, the 2D service with
// the device's drawing context and the render canvas; a window tree drawn by `Redraw` lands in
// the back buffer, which is read back. Unbuffered windows draw straight into the canvas's
// target surface; buffers are painted in software and reach the device through the drawing
// context's image link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/canvas/tests/support/CanvasDeviceStack.h"
#include "platform/d3d9/JQD3D9.h"
#include "ui/tests/ui_test_support.h"

using namespace nJQD3D9;
using namespace nUITest;

namespace {

// A window that fills its client area with one colour.
class cDeviceFillWin : public cJQWin {
 public:
  cDeviceFillWin(cIJQWinMgr* mgr, uint32 id, cJQRect area, uint32 argb, uint32 flags)
      : cJQWin(mgr, mgr->GetKeyboard()), mnColor(argb) {
    SetID(id);
    SetAreaRect(area);
    if (flags) SetFlag(flags, true);
  }
  bool Draw() override {
    ++draws;
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }
  void SetColor(uint32 argb) { mnColor = argb; }
  int draws = 0;

 private:
  uint32 mnColor;
};

class cDeviceDrawing : public testing::Test, protected nCanvasTest::cCanvasDeviceStack {
 protected:
  void SetUp() override {
    StartStack({100, 100});
    ASSERT_TRUE(canvas->GetScreenSurface()->IsLive());
  }
  void TearDown() override {
    windows.clear();
    StopStack();
  }
  cDeviceFillWin* Win(uint32 id, cJQRect area, uint32 argb, uint32 flags = 0) {
    windows.emplace_back(new cDeviceFillWin(&mgr, id, area, argb, flags));
    return windows.back().get();
  }
  // One frame: the back buffer cleared to black, the tree drawn inside a scene, read back.
  void Frame(cIJQWin* root) {
    Clear(0xFF000000);
    device->BeginScene();
    EXPECT_TRUE(root->Redraw());
    device->EndScene();
    ReadBack();
  }
  void ReadBack() { pixels = BackBuffer(&width); }
  uint32 At(sint32 x, sint32 y) const { return pixels[size_t(y) * width + size_t(x)]; }

  // (The manager's cursors are made before the framework is set.)
  cTestWinMgr mgr;
  std::vector<cJQRefPtr<cDeviceFillWin>> windows;
  std::vector<uint32> pixels;
  uint32 width = 0;
};

struct sPixel {
  sint32 x, y;
  uint32 rgb;
};

// Channel distance of two colours (largest of the three).
int Distance(uint32 a, uint32 b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

}  // namespace

TEST_F(cDeviceDrawing, BufferedUnbufferedAndBlendedWindowsLandInTheBackBuffer) {
  // Red root; a green buffered window at (10, 10) with a blue unbuffered child inside its
  // buffer; a white unbuffered window at (60, 60); a half-transparent green buffered window
  // blended over the red root at (60, 10).
  cDeviceFillWin* root = Win(1, {0, 0, 100, 100}, 0xFFFF0000);
  root->Create();
  cDeviceFillWin* a = Win(2, {10, 10, 50, 50}, 0xFF00FF00, winflag_pbuff);
  cDeviceFillWin* b = Win(3, {5, 5, 15, 15}, 0xFF0000FF);
  cDeviceFillWin* c = Win(4, {60, 60, 80, 80}, 0xFFFFFFFF);
  cDeviceFillWin* d = Win(5, {60, 10, 90, 40}, 0x8000FF00, winflag_pbuff | winflag_alphablend);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b) && root->AddChild(c) && root->AddChild(d));
  ASSERT_NE(a->GetBuffer(), nullptr);
  ASSERT_NE(d->GetBuffer(), nullptr);
  // The unbuffered windows outside any buffer draw into the canvas's target surface.
  EXPECT_EQ(c->GetTargetSurface(), canvas->GetTargetSurface());
  EXPECT_EQ(b->GetTargetSurface(), a->GetBuffer());

  Frame(root);
  const sPixel expected[] = {{0, 0, 0xFF0000},   {9, 9, 0xFF0000},   {10, 10, 0x00FF00}, {14, 14, 0x00FF00},
                             {15, 15, 0x0000FF}, {24, 24, 0x0000FF}, {25, 25, 0x00FF00}, {49, 49, 0x00FF00},
                             {50, 50, 0xFF0000}, {60, 60, 0xFFFFFF}, {79, 79, 0xFFFFFF}, {80, 80, 0xFF0000},
                             {59, 20, 0xFF0000}, {60, 10, 0x7F8000}, {89, 39, 0x7F8000}, {90, 39, 0xFF0000}};
  for (const auto& p : expected) EXPECT_LE(Distance(At(p.x, p.y), p.rgb), 2) << p.x << "," << p.y << " " << std::hex << At(p.x, p.y);

  // The next frame blits the clean buffers again without drawing them.
  Frame(root);
  EXPECT_EQ(a->draws, 1);
  EXPECT_EQ(b->draws, 1);
  EXPECT_EQ(d->draws, 1);
  EXPECT_EQ(root->draws, 2);
  EXPECT_EQ(At(20, 20), 0x0000FFu);
  EXPECT_EQ(At(12, 12), 0x00FF00u);
  EXPECT_LE(Distance(At(70, 20), 0x7F8000), 2);

  // A changed child inside a buffer repaints the buffer, and the device shows the new pixels
  // (the buffer's image is uploaded again).
  b->SetColor(0xFFFFFF00);
  b->Invalidate();
  Frame(root);
  EXPECT_EQ(a->draws, 2);
  EXPECT_EQ(At(20, 20), 0xFFFF00u);
  EXPECT_EQ(At(12, 12), 0x00FF00u);
}
