// Image files of arbitrary bytes loaded by the image utility into a memory surface and into a
// level of a texture on a headless device. An unreadable file must leave the memory surface
// untouched; nothing may be written outside either surface.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

struct sSetup : nGraphicsTest::HeadlessDevice {
  cJQGraphic4Texture* texture = nullptr;
  sSetup() {
    JQD3DXSetImageCodec(JQImageD3DXCodec());
    owner.answersReference = false;
    if (!Open()) std::abort();
    texture = new cJQGraphic4Texture();
    texture->AddRef();
    if (!texture->CreateTexture(&device, 16, 16, JQGetPixelFormatTable()->GetByFormat(D3DFMT_R5G6B5), 1, 1.0f, 2))
      std::abort();
  }
};

sSetup* gSetup = nullptr;

// The texture and the device are given back before the process ends: the leak
// check at exit then reports only what an input really lost.
sSetup* MakeSetup() {
  gSetup = new sSetup();
  std::atexit([] {
    gSetup->texture->Release();
    gSetup->Close();
    delete gSetup;
  });
  return gSetup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = MakeSetup();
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
