#pragma once
// The scene-graph fixture with a real headless graphics device: an output
// window, the graphics system and its active device created windowed, and an
// optional Direct3D wrapper whose format checks refuse chosen formats for
// chosen usages (a restricted capability table). Helpers read texture levels
// and render targets back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3d9/tests/JQD3D9Forwarder.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace sgtest {

using namespace nJQD3D9;

// Forwards to the layer's Direct3D object; CheckDeviceFormat answers
// D3DERR_NOTAVAILABLE where `refuse` (usage, resource type, format) says so.
class RestrictedD3D final : public nJQD3D9Test::cForwardingDirect3D9 {
 public:
  static inline std::function<bool(DWORD, D3DRESOURCETYPE, D3DFORMAT)> refuse;
  using cForwardingDirect3D9::cForwardingDirect3D9;
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT x, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override {
    if (refuse && refuse(u, r, c)) return D3DERR_NOTAVAILABLE;
    return real->CheckDeviceFormat(a, t, x, u, r, c);
  }
  static IDirect3D9* Make(UINT sdk) {
    IDirect3D9* r = Direct3DCreate9(sdk);
    return r ? new RestrictedD3D(r) : nullptr;
  }
};

// SceneGraphTest plus a headless graphics system whose device is created
// windowed at 64 x 48 (unless a test opens it itself with OpenGraphics).
class GraphicsSceneGraphTest : public SceneGraphTest {
 protected:
  void SetUp() override {
    // A fixture before this one may have left the framework's COM object
    // tied to a framework that is gone.
    JQResetModuleCOMDirector();
    SceneGraphTest::SetUp();
    if (!mbManualOpen) OpenGraphics();
  }
  void TearDown() override {
    CloseGraphics();
    RestrictedD3D::refuse = nullptr;
    SceneGraphTest::TearDown();
  }
  // `settingsFlags` go to the device's creation settings (kSetupSoftwareVP
  // for the software vertex path).
  void OpenGraphics(bool restricted = false, uint32 settingsFlags = 0) {
    JQD3D9SetVideoMemoryBudget(32u << 20);
    if (restricted) JQGraphic4SetDirect3DCreateHook(&RestrictedD3D::Make);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    mWindow->SetClientSize(64, 48);
    mSystem = new cJQGraphic4System();
    mSystem->AddRef();
    mSystem->SetOutputWindow(mWindow);
    ASSERT_TRUE(mSystem->InitService()) << JQD3D9LastContextError();
    mDevice = mSystem->GetActiveDevice();
    ASSERT_NE(mDevice, nullptr);
    cJQGraphic4DeviceSettings settings;
    settings.flags = settingsFlags;
    ASSERT_TRUE(mDevice->Create(settings));
    ASSERT_TRUE(mDevice->IsReady());
  }
  void CloseGraphics() {
    if (mSystem) {
      mSystem->Stop();
      mSystem->Release();
    }
    if (mWindow) {
      mWindow->Stop();
      mWindow->Release();
    }
    mSystem = nullptr;
    mWindow = nullptr;
    mDevice = nullptr;
    JQGraphic4SetDirect3DCreateHook(nullptr);
    JQD3D9SetVideoMemoryBudget(0);
  }
  // Forces a device loss, lets the paint loop notice it, ends the loss and
  // lets the device come back.
  void LoseAndRecoverDevice() {
    JQD3D9ForceDeviceLoss(mDevice->GetD3DDevice(), true);
    mDevice->OnPaint(3);
    mDevice->OnPaint(7);
    JQD3D9EndDeviceLoss(mDevice->GetD3DDevice());
    mDevice->OnPaint(7);
  }

  bool mbManualOpen = false;
  cJQGraphic4OutputWindow* mWindow = nullptr;
  cJQGraphic4System* mSystem = nullptr;
  cJQGraphic4Device* mDevice = nullptr;
};

// The bytes of a lockable surface (rowBytes per row, rowCount rows).
inline std::vector<uint8> ReadSurface(cIJQGraphic4Surface* surface) {
  std::vector<uint8> bytes;
  void* p = nullptr;
  if (!surface || !surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p)) return bytes;
  auto* lockable = static_cast<cIJQGraphic4LockableSurface*>(p);
  cJQGraphic4SurfaceLock lock;
  if (lockable->LockAll(&lock, true) && lock.bits) {
    for (uint32 r = 0; r < lock.rowCount; ++r)
      bytes.insert(bytes.end(), lock.bits + sint64(r) * lock.pitch, lock.bits + sint64(r) * lock.pitch + lock.rowBytes);
    lockable->Unlock(&lock);
  }
  lockable->Release();
  return bytes;
}

// The 32-bit pixels of a render-target surface, copied to system memory.
inline std::vector<uint32> ReadTarget(cIJQGraphic4Surface* surface) {
  std::vector<uint32> pixels;
  auto* s = dynamic_cast<cJQGraphic4Surface*>(surface);
  IDirect3DSurface9* native = s ? s->GetNativeSurface() : nullptr;
  if (!native) return pixels;
  D3DSURFACE_DESC desc{};
  native->GetDesc(&desc);
  IDirect3DDevice9* device = nullptr;
  native->GetDevice(&device);
  IDirect3DSurface9* copy = nullptr;
  if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) ==
          D3D_OK &&
      device->GetRenderTargetData(native, copy) == D3D_OK) {
    D3DLOCKED_RECT r{};
    if (copy->LockRect(&r, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (UINT y = 0; y < desc.Height; ++y) {
        const uint8* row = static_cast<const uint8*>(r.pBits) + sint64(y) * r.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
          uint32 v;
          std::memcpy(&v, row + x * 4, 4);
          pixels.push_back(v);
        }
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  device->Release();
  return pixels;
}

}  // namespace sgtest
