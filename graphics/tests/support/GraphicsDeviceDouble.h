#pragma once
// The graphics library's device and driver-owner interfaces over a headless layer device, for
// tests, fuzz targets and benchmarks: a driver owner answering the layer's Direct3D object, a
// device double handing out the layer device, the driver and the texture manager, and the
// set-up that makes them (Direct3D object, driver, a 16x16 A8R8G8B8 device, texture manager).
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "platform/d3d9/JQD3D9.h"

namespace nGraphicsTest {

using namespace nJQD3D9;

// The driver's view of its device: `d3d` for the hardware type (1) and, unless
// `answersReference` is cleared, for the reference type (3) too.
class OwnerDouble : public cIJQGraphic4DriverOwner {
 public:
  IDirect3D9* d3d = nullptr;
  bool answersReference = true;
  IDirect3D9* GetDirect3D(uint32 type) override {
    return type == 1 || (answersReference && type == 3) ? d3d : nullptr;
  }
  float GetMonitorAspect() override { return 0; }
  cIJQGraphic4PixelFormat* GetSettingsDisplayFormat() override { return nullptr; }
};

// The device operations resources and managers call. Not counted; the pointers are not owned.
// `answersQuery` cleared makes QueryInterface refuse the device interface too.
class DeviceDouble : public cIJQGraphic4DeviceDX {
 public:
  bool ready = true, inScene = false, answersQuery = true;
  IDirect3DDevice9* d3d = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQGraphic4TextureManager* manager = nullptr;
  cJQGraphic4DeviceStateDX* state = nullptr;
  bool QueryInterface(uint32 iid, void** out) override {
    if (!answersQuery || iid != kIIDJQGraphic4DeviceDX) return false;
    *out = static_cast<cIJQGraphic4DeviceDX*>(this);
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool IsReady() override { return ready; }
  bool IsInScene() override { return ready && inScene; }
  void Finish() override {}
  IDirect3DDevice9* GetD3DDevice() override { return d3d; }
  cJQGraphic4DX9Driver* GetDriver() override { return driver; }
  cIJQGraphic4ResourceRegistry* GetTextureManager() override { return manager; }
  cJQGraphic4DeviceStateDX* GetDeviceState() override { return state; }
  cIJQGraphic4Surface* GetRenderTargetSurface(uint32) override { return nullptr; }
  cIJQGraphic4Surface* GetDepthStencilSurface() override { return nullptr; }
};

// The owner, the device double and what they hand out. Open() makes everything in the usual
// order; the steps are separate for set-ups that differ (a wrapping Direct3D object put into
// the owner between CreateDirect3D and CreateDriver, or the driver left on capabilities read
// without the device). Failures return false; JQD3D9LastContextError() then says why.
struct HeadlessDevice {
  OwnerDouble owner;
  DeviceDouble device;
  IDirect3D9* d3d = nullptr;  // the layer's own object (the owner may answer a wrapper of it)

  bool CreateDirect3D() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    owner.d3d = d3d;
    return d3d != nullptr;
  }
  // The driver over the owner's object, its capabilities read without a device.
  void CreateDriver() {
    device.driver = new cJQGraphic4DX9Driver(0, &owner);
    device.driver->AddRef();
    device.driver->Init(nullptr, 0);
  }
  // A square A8R8G8B8 device of `size` pixels, with a D24S8 depth buffer if `depthStencil`.
  bool CreateDevice(DWORD behaviour, UINT size = 16, bool depthStencil = false) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    if (depthStencil) {
      pp.EnableAutoDepthStencil = nJQWin::TRUE;
      pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    }
    return d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, behaviour, &pp, &device.d3d) == D3D_OK;
  }
  void InitDriverFromDevice(uint32 flags = 0) { device.driver->Init(device.d3d, flags); }
  void CreateTextureManager() {
    device.manager = new cJQGraphic4TextureManager(&device);
    device.manager->AddRef();
  }
  bool Open(DWORD behaviour = 0x40, bool textureManager = true) {
    if (!CreateDirect3D()) return false;
    CreateDriver();
    if (!CreateDevice(behaviour)) return false;
    InitDriverFromDevice();
    if (textureManager) CreateTextureManager();
    return true;
  }
  // Releases what Open made (a device state the caller made is the caller's to release first).
  void Close() {
    if (device.manager) {
      device.manager->ReleaseAll();
      device.manager->Release();
      device.manager = nullptr;
    }
    if (device.driver) device.driver->Release();
    device.driver = nullptr;
    if (device.d3d) device.d3d->Release();
    device.d3d = nullptr;
    if (d3d) d3d->Release();
    d3d = owner.d3d = nullptr;
  }
};

}  // namespace nGraphicsTest
