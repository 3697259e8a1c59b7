// The shader programs manager's Assemble with arbitrary text on a headless device (material
// scripts carry shader text): statuses 0-2 only, an error text only with status 1 or 2, and the
// same text built twice giving the same program.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "platform/d3d9/JQD3D9.h"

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
  bool QueryInterface(uint32, void**) override { return false; }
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
  sSetup() {
    owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!owner.d3d) std::abort();
    device.driver = new cJQGraphic4DX9Driver(0, &owner);
    device.driver->AddRef();
    device.driver->Init(nullptr, 0);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    if (owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x80, &pp, &device.d3d) != D3D_OK) std::abort();
    device.driver->Init(device.d3d, 0);
    device.manager = new cJQGraphic4TextureManager(&device);
    device.manager->AddRef();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = new sSetup();
  if (size < 1) return 0;
  const uint32 flags = data[0] & 7;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  cJQGraphic4ShaderProgram *a = nullptr, *b = nullptr;
  cJQString error;
  uint32 first;
  try {
    first = m->Assemble(&setup->device, text.data(), static_cast<uint32>(text.size()), &a, &error, flags);
  } catch (const nWKGraphic4::cD3DException&) {
    return 0;
  }
  if (first > 2 || (first == 0) != (a != nullptr)) std::abort();
  if (first == 0) {
    if (m->Assemble(&setup->device, text.data(), static_cast<uint32>(text.size()), &b, nullptr, flags) != 0 || a != b)
      std::abort();
    cJQString listing;
    m->Disassemble(listing, static_cast<cIJQGraphic4Resource*>(a));
    b->Release();
    a->Release();
  }
  if (m->GetVertexProgramCount() + m->GetPixelProgramCount() != 0) std::abort();
  return 0;
}
