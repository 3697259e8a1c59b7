#pragma once
// The services a headless frame of 2D drawing on the device needs, on a framework
// of their own: the message server, (optionally) the font manager, the output window
// with a client area of the asked size, the graphics system with a windowed device,
// the 2D service with the device's drawing context, the render canvas and
// (optionally) the window host. Taken down in reverse order; the back buffer can be
// cleared and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "fonts/JQFontManager.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"

namespace nCanvasTest {

class cCanvasDeviceStack {
 public:
  struct sOptions {
    sint32 width = 64, height = 64;
    bool fonts = false;  // the font manager, registered before the canvas
    bool host = false;   // the window host, started after the canvas
  };

  // Brings every service up (a fatal test failure on the way stops there).
  void StartStack(const sOptions& options) {
    JQSetFrameWork(&framework);
    server = Add(new cJQMessageServer());
    if (options.fonts) fonts = Add(new cJQFontManager());
    window = Add(new cJQGraphic4OutputWindow());
    ASSERT_TRUE(window->Start());
    window->SetClientSize(options.width, options.height);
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
    if (options.host) {
      host = Add(new cJQGraphic4WindowHost());
      ASSERT_TRUE(host->Start());
    }
  }

  void StopStack() {
    if (host) host->Shutdown();
    if (canvas) canvas->Shutdown();
    if (holder) holder->Stop();
    if (draw2d) draw2d->Stop();
    if (system) {
      system->Stop();
      system->Release();
    }
    if (window) window->Stop();
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
      framework.UnregisterService(*it);
      (*it)->Release();
    }
    services.clear();
    JQSetFrameWork(nullptr);
    // The module director caches the framework's class factory when first used: forget it.
    JQResetModuleCOMDirector();
  }

  void Clear(nJQD3D9::DWORD colour) {
    device->GetDirect3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET, colour, 1.0f, 0);
  }

  // Render target 0 as 0x00RRGGBB values, rows of *width.
  std::vector<uint32> BackBuffer(uint32* width) {
    using namespace nJQD3D9;
    IDirect3DDevice9* d3d = device->GetDirect3DDevice();
    IDirect3DSurface9* target = nullptr;
    d3d->GetRenderTarget(0, &target);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // A copy of the target's own (32-bit) format; the alpha byte is dropped below.
    EXPECT_EQ(d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    std::vector<uint32> out(size_t(desc.Width) * desc.Height);
    if (copy && d3d->GetRenderTargetData(target, copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out[size_t(y) * desc.Width], static_cast<const uint8*>(locked.pBits) + size_t(y) * locked.Pitch,
                    size_t(desc.Width) * 4);
      for (uint32& p : out) p &= 0xFFFFFF;
      copy->UnlockRect();
    } else {
      ADD_FAILURE() << "the render target could not be read back";
    }
    if (copy) copy->Release();
    target->Release();
    *width = desc.Width;
    return out;
  }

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

 private:
  template <class T>
  T* Add(T* service) {
    service->AddRef();
    framework.RegisterService(service);
    services.push_back(service);
    return service;
  }
};

}  // namespace nCanvasTest
