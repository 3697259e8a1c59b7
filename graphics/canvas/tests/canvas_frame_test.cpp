// One headless frame through every service of the module: the output window, the graphics
// system with a windowed device, the 2D service with the device's drawing context, the
// canvas and the window host on the message server. A handler of the host's canvas messages
// fills a rectangle through the canvas's draw target and the back buffer read back shows
// it; text drawn by a font of the font manager after the canvas's Init lands there too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContextIf.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQString.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/canvas/tests/support/CanvasDeviceStack.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Calls `draw` for each canvas message of one kind.
class CanvasHandler final : public cIJQMessageListener {
 public:
  CanvasHandler(sint32 kind, std::function<void()> draw) : kind_(kind), draw_(std::move(draw)) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    auto* canvas = cJQGraphic4CanvasMessage::From(message);
    if (canvas && canvas->data.kind == kind_) {
      ++calls;
      draw_();
    }
    return true;
  }
  int calls = 0;

 private:
  sint32 kind_;
  std::function<void()> draw_;
};

class CanvasFrame : public ::testing::Test, protected nCanvasTest::cCanvasDeviceStack {
 protected:
  void SetUp() override { StartStack({64, 64, /*fonts=*/true, /*host=*/true}); }
  void TearDown() override { StopStack(); }
};

}  // namespace

TEST_F(CanvasFrame, AHandlerOfCanvasMessageOneFillsTheBackBuffer) {
  ASSERT_TRUE(canvas->GetScreenSurface()->IsLive());
  cIJQDrawTarget* target = canvas->GetDrawTarget();
  ASSERT_NE(target, nullptr);
  CanvasHandler handler(1, [&] {
    cIJQPaintContext* paint = target->BeginDraw();
    ASSERT_NE(paint, nullptr);
    // The screen surface's drawing context is the device's.
    EXPECT_EQ(paint->GetDrawContext(), static_cast<cIJQDrawContext*>(holder->GetDrawContext()));
    paint->SetColor(0xFFFF0000);
    paint->FillRect({8, 8, 24, 20});
    target->EndDraw();
  });
  server->AddListener(&handler, kMsgTypeJQCanvas);
  Clear(0xFF000000);
  device->BeginScene();
  cJQGraphic4CanvasEventData event({0});
  window->SendEvent(kMsgCanvasEvent, 0, &event);
  device->EndScene();
  server->RemoveListener(&handler, kMsgTypeJQCanvas);
  EXPECT_EQ(handler.calls, 1);

  uint32 width = 0;
  const std::vector<uint32> pixels = BackBuffer(&width);
  auto at = [&](sint32 x, sint32 y) { return pixels[size_t(y) * width + size_t(x)]; };
  EXPECT_EQ(at(8, 8), 0xFF0000u);
  EXPECT_EQ(at(23, 19), 0xFF0000u);
  EXPECT_EQ(at(7, 8), 0u);
  EXPECT_EQ(at(24, 19), 0u);
  EXPECT_EQ(at(23, 20), 0u);
}

TEST_F(CanvasFrame, TextOfTheFontManagerIsDrawnIntoTheBackBufferAfterInit) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString(kDejaVuSans), 20, 0, false);
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(font->Open());
  Clear(0xFF000000);
  device->BeginScene();
  const char text[] = "Wall";
  EXPECT_TRUE(font->DrawText(canvas->GetTargetSurface(), 2, 2, text, 4, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr));
  device->EndScene();
  uint32 width = 0;
  const std::vector<uint32> pixels = BackBuffer(&width);
  sint32 lit = 0;
  for (uint32 p : pixels) lit += p != 0;
  EXPECT_GT(lit, 20);
  // An unshared font is not in the manager's lists: its creator releases it.
  font->Release();
}

TEST_F(CanvasFrame, TheScreenSurfaceFollowsEveryResizeOfTheWindow) {
  // Each resize resets the device with a back buffer of the new client size; the screen
  // surface is attached again at that size and a fill at its last pixel lands there.
  const struct {
    sint32 w, h;
  } sizes[] = {{100, 80}, {1, 1}, {300, 200}, {17, 3}, {2000, 1500}, {64, 64}};
  for (const auto& size : sizes) {
    window->SetClientSize(size.w, size.h);
    device->OnResize(sJQSizeMoveEvent{0, 0, size.w, size.h, 0x22});
    ASSERT_TRUE(device->IsReady()) << size.w << "x" << size.h;
    cJQGraphic4CanvasSurface* screen = canvas->GetScreenSurface();
    ASSERT_TRUE(screen->IsLive());
    cJQDrawRect rect;
    ASSERT_TRUE(screen->GetRect(&rect));
    EXPECT_EQ(rect.right, size.w);
    EXPECT_EQ(rect.bottom, size.h);
    cIJQDrawTarget* target = canvas->GetDrawTarget();
    ASSERT_NE(target, nullptr);
    Clear(0xFF000000);
    device->BeginScene();
    cIJQPaintContext* paint = target->BeginDraw();
    ASSERT_NE(paint, nullptr);
    paint->SetColor(0xFFFF0000);
    paint->FillRect({size.w - 1, size.h - 1, size.w, size.h});
    target->EndDraw();
    device->EndScene();
    uint32 width = 0;
    const std::vector<uint32> pixels = BackBuffer(&width);
    ASSERT_EQ(width, uint32(size.w));
    EXPECT_EQ(pixels.back(), 0xFF0000u) << size.w << "x" << size.h;
    if (pixels.size() > 1) {
      EXPECT_EQ(pixels.front(), 0u) << size.w << "x" << size.h;
    }
  }
}
