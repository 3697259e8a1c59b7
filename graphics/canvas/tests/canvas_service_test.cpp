// The render canvas service on a headless graphics system: one interface for every accessor,
// Init without display settings, the screen surface following "CurrentDeviceEvent", the
// screen mode and the drawing context handed out for the live screen surface.
#include <gtest/gtest.h>

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"

using namespace nJQD3D9;

namespace {

// The framework, canvas and reference counts are set up anew for each test. Tests that need a
// device call OpenDevice themselves; in the others window, system and device stay null, which is
// why TearDown checks them.
class CanvasService : public ::testing::Test {
 protected:
  void SetUp() override {
    JQSetFrameWork(&framework);
    canvas = new cJQGraphic4Canvas();
    // This reference belongs to the fixture and is given back by the Release in TearDown, so the
    // canvas outlives the QueryInterface and Release pairs in the tests.
    canvas->AddRef();
    framework.RegisterService(canvas);
  }
  // The output window and the graphics system with a windowed 64 x 64 device.
  void OpenDevice() {
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    // A failed ASSERT leaves only OpenDevice, not the calling test. The window and system pointers
    // are stored before their first assertion, so TearDown still finds and releases them.
    ASSERT_TRUE(window->Start());
    window->SetClientSize(64, 64);
    framework.RegisterService(window);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    ASSERT_TRUE(system->InitService());
    device = system->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
  }
  // The canvas goes first, while the device and window it was used with still exist. The framework
  // pointer is cleared last, because the framework is a member and dies with the fixture.
  void TearDown() override {
    canvas->Shutdown();
    framework.UnregisterService(canvas);
    canvas->Release();
    if (system) {
      system->Stop();
      system->Release();
    }
    if (window) {
      framework.UnregisterService(window);
      window->Stop();
      window->Release();
    }
    JQSetFrameWork(nullptr);
    // The module director caches the framework's class factory when first used: forget it.
    JQResetModuleCOMDirector();
  }
  // Hands the event straight to the canvas's handler, with the kind as the only value in its data,
  // so no message server is needed.
  void Send(sint32 kind) {
    cJQGraphic4DeviceEventData data({kind});
    canvas->HandleEvent(kMsgCurrentDeviceEvent, 0, &data, nullptr);
  }

  cJQFrameWork framework;
  cJQGraphic4Canvas* canvas = nullptr;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  // Borrowed from the system without a reference, so nothing releases it here.
  cJQGraphic4Device* device = nullptr;
};

}  // namespace

TEST_F(CanvasService, OneInterfaceAnswersTheCursorThe2DAndTheToolkitAccessors) {
  void* canvasIf = nullptr;
  ASSERT_TRUE(canvas->QueryInterface(kIIDGraphicsCanvas, &canvasIf));
  canvas->Release();
  // Comparing addresses proves that the accessors return the very interface QueryInterface gave,
  // not merely an equal object.
  EXPECT_EQ(static_cast<cIJQCanvas*>(JQGetGraphicsCanvasService()), canvasIf);
  EXPECT_EQ(static_cast<cIJQCanvas*>(JQGetDraw2DCanvas()), canvasIf);
  EXPECT_TRUE(JQGetGraphicsCanvasService()->UseWindowsCursor());
  cIJQDrawSurface* surface = nullptr;
  ASSERT_TRUE(JQGetDraw2DCanvas()->CreateDrawSurface(&surface));
  EXPECT_TRUE(surface->Create(4, 4, kPixelFormatA8R8G8B8, 32));
  surface->Release();
  sint32 a = 0, b = 0;
  EXPECT_TRUE(canvas->GetUnitScale(&a, &b));
  EXPECT_EQ(a + b, 2);
  EXPECT_EQ(canvas->Reserved50(), 60.0f);
  EXPECT_EQ(canvas->GetWindowHost(), nullptr);  // no window host service registered
}

TEST_F(CanvasService, InitWithoutAWidthOnlyListensAndScreenModeFallsBackToTheDesktop) {
  EXPECT_TRUE(canvas->Init());
  EXPECT_FALSE(canvas->GetScreenSurface()->IsLive());
  EXPECT_EQ(canvas->GetTargetSurface(), static_cast<cIJQDrawSurface*>(canvas->GetScreenSurface()));
  EXPECT_EQ(canvas->GetDeviceStatus(), 0);
  sJQCanvasScreenMode mode;
  ASSERT_TRUE(canvas->GetScreenMode(&mode));
  EXPECT_GT(mode.width, 0);
  EXPECT_GT(mode.height, 0);
}

TEST_F(CanvasService, TheScreenSurfaceFollowsTheDevice) {
  OpenDevice();
  ASSERT_TRUE(canvas->Init());
  cJQGraphic4CanvasSurface* screen = canvas->GetScreenSurface();
  EXPECT_TRUE(screen->IsLive());
  ASSERT_NE(canvas->GetDrawTarget(), nullptr);
  EXPECT_EQ(canvas->GetDeviceStatus(), 1);
  sJQCanvasScreenMode mode;
  ASSERT_TRUE(canvas->GetScreenMode(&mode));
  EXPECT_GT(mode.bitsPerPixel, 0);
  // The mask drops the top byte, so the check covers red, green and blue only.
  EXPECT_EQ(canvas->MakeNativeColor(0x12, 0x34, 0x56) & 0xFFFFFF, 0x123456u);
  uint8 r = 0, g = 0, b = 0;
  canvas->SplitColor(0xFF654321, &r, &g, &b);
  EXPECT_EQ(r, 0x65);
  Send(3);
  EXPECT_FALSE(screen->IsLive());
  Send(1);
  EXPECT_TRUE(screen->IsLive());
  // Sent after a kind 1 has made the surface live again, so that kind 0 is seen to end the live
  // state by itself.
  Send(0);
  EXPECT_FALSE(screen->IsLive());
  Send(7);
  EXPECT_FALSE(screen->IsLive());
  Send(1);

  // The drawing context of this system is handed out for the live screen surface only.
  auto* context = new cJQGraphic4Draw2D();
  context->AddRef();
  EXPECT_TRUE(context->HasDeviceResources());
  cIJQDrawContext* draw = nullptr;
  ASSERT_TRUE(context->CreateDrawContext(static_cast<cIJQDrawSurface*>(screen), &draw));
  draw->Release();
  Send(3);
  // The same pointer was accepted a moment ago; only the detached state makes the context refuse
  // it now.
  EXPECT_FALSE(context->CreateDrawContext(static_cast<cIJQDrawSurface*>(screen), &draw));
  context->Release();
}
