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

class CanvasFrame : public ::testing::Test {
 protected:
  template <class T>
  T* Add(T* service) {
    service->AddRef();
    framework.RegisterService(service);
    services.push_back(service);
    return service;
  }
  void SetUp() override {
    JQSetFrameWork(&framework);
    server = Add(new cJQMessageServer());
    fonts = Add(new cJQFontManager());
    window = Add(new cJQGraphic4OutputWindow());
    ASSERT_TRUE(window->Start());
    window->SetClientSize(64, 64);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    ASSERT_TRUE(system->InitService());
    device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
    draw2d = Add(new cJQDraw2DService());
    ASSERT_TRUE(draw2d->Start());
    holder = Add(new cJQGraphic4Draw2DHolder());
    ASSERT_TRUE(holder->Start());
    canvas = Add(new cJQGraphic4Canvas());
    ASSERT_TRUE(canvas->Init());
    host = Add(new cJQGraphic4WindowHost());
    ASSERT_TRUE(host->Start());
  }
  void TearDown() override {
    host->Shutdown();
    canvas->Shutdown();
    holder->Stop();
    draw2d->Stop();
    system->Stop();
    system->Release();
    window->Stop();
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
      framework.UnregisterService(*it);
      (*it)->Release();
    }
    JQSetFrameWork(nullptr);
    // The module director caches the framework's class factory when first used: forget it.
    JQResetModuleCOMDirector();
  }
  // Render target 0 as 0x00RRGGBB values.
  std::vector<uint32> BackBuffer(uint32* width) {
    IDirect3DDevice9* d3d = device->GetDirect3DDevice();
    IDirect3DSurface9* target = nullptr;
    d3d->GetRenderTarget(0, &target);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // A copy of the target's own (32-bit) format; the alpha byte is dropped below.
    EXPECT_EQ(d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(d3d->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    std::vector<uint32> out(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&out[size_t(y) * desc.Width], static_cast<const uint8*>(locked.pBits) + size_t(y) * locked.Pitch,
                  size_t(desc.Width) * 4);
    }
    for (uint32& p : out) p &= 0xFFFFFF;
    copy->UnlockRect();
    copy->Release();
    target->Release();
    *width = desc.Width;
    return out;
  }
  void Clear(DWORD colour) { device->GetDirect3DDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0); }

  cJQFrameWork framework;
  std::vector<cIJQSystemService*> services;
  cJQMessageServer* server = nullptr;
  cJQFontManager* fonts = nullptr;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  cJQDraw2DService* draw2d = nullptr;
  cJQGraphic4Draw2DHolder* holder = nullptr;
  cJQGraphic4Canvas* canvas = nullptr;
  cJQGraphic4WindowHost* host = nullptr;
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
  fonts->ReleaseFont(font);
}
