// Image files of arbitrary bytes loaded by the image utility into a memory surface and into a
// level of a texture on a headless device. An unreadable file must leave the memory surface
// untouched; nothing may be written outside either surface.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

class Owner : public cIJQGraphic4DriverOwner {
 public:
  IDirect3D9* d3d = nullptr;
  IDirect3D9* GetDirect3D(uint32 type) override { return type == 1 ? d3d : nullptr; }
  float GetMonitorAspect() override { return 0; }
  cIJQGraphic4PixelFormat* GetSettingsDisplayFormat() override { return nullptr; }
};

class Device : public cIJQGraphic4DeviceDX {
 public:
  IDirect3DDevice9* d3d = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQGraphic4TextureManager* manager = nullptr;
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4DeviceDX) return false;
    *out = static_cast<cIJQGraphic4DeviceDX*>(this);
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool IsReady() override { return true; }
  bool IsInScene() override { return false; }
  void Finish() override {}
  IDirect3DDevice9* GetD3DDevice() override { return d3d; }
  cJQGraphic4DX9Driver* GetDriver() override { return driver; }
  cIJQGraphic4ResourceRegistry* GetTextureManager() override { return manager; }
  cJQGraphic4DeviceStateDX* GetDeviceState() override { return nullptr; }
  cIJQGraphic4Surface* GetRenderTargetSurface(uint32) override { return nullptr; }
  cIJQGraphic4Surface* GetDepthStencilSurface() override { return nullptr; }
};

struct sSetup {
  Owner owner;
  Device device;
  cJQGraphic4Texture* texture = nullptr;
  sSetup() {
    JQD3DXSetImageCodec(JQImageD3DXCodec());
    owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!owner.d3d) std::abort();
    device.driver = new cJQGraphic4DX9Driver(0, &owner);
    device.driver->AddRef();
    device.driver->Init(nullptr, 0);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    if (owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &device.d3d) != D3D_OK) std::abort();
    device.driver->Init(device.d3d, 0);
    device.manager = new cJQGraphic4TextureManager(&device);
    device.manager->AddRef();
    texture = new cJQGraphic4Texture();
    texture->AddRef();
    if (!texture->CreateTexture(&device, 16, 16, JQGetPixelFormatTable()->GetByFormat(D3DFMT_R5G6B5), 1, 1.0f, 2))
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = new sSetup();
  cJQGraphic4ImageUtility* utility = GetImageUtility();
  std::vector<uint32> pixels(13 * 7, 0x5A5A5A5Au);
  cJQRefPtr<cJQGraphic4MemorySurface> memory(new cJQGraphic4MemorySurface(
      reinterpret_cast<uint8*>(pixels.data()), JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8), 13, 7, 13 * 4));
  if (!utility->LoadSurfaceFromFileInMemory(data, uint32(size), memory, nullptr))
    for (uint32 p : pixels)
      if (p != 0x5A5A5A5Au) std::abort();  // a refused file changed the surface
  const uint32 key = 0xFF000000u;
  utility->LoadSurfaceFromFileInMemory(data, uint32(size), setup->texture->GetLevelSurface(0, 0), &key);
  return 0;
}
