// Render-state records with arbitrary field values (material scripts in packages carry them):
// each applied to the render-state cache of a headless device, then the state captured into a
// block, the defaults restored and the block applied again. Nothing may be written outside the
// cache's tables, and the block must bring back exactly the state it captured.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// The driver sees only the hardware type.
struct Owner : nGraphicsTest::OwnerDouble {
  Owner() { answersReference = false; }
};

struct sSetup {
  Owner owner;
  IDirect3DDevice9* device = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQGraphic4DeviceStateDX* state = nullptr;
  sSetup() {
    owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!owner.d3d) std::abort();
    driver = new cJQGraphic4DX9Driver(0, &owner);
    driver->AddRef();
    driver->Init(nullptr, 0);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = nJQWin::TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    if (owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x80, &pp, &device) != D3D_OK) std::abort();
    driver->Init(device, 0);
    state = new cJQGraphic4DeviceStateDX(nullptr, driver);
    state->AddRef();
    state->InitDevice(device);
  }
};

// A record of a kind with its fields (everything after the common header, the stage or
// sampler number included) taken from the input. Render targets hold object pointers that
// only code makes, so that kind is not built from bytes.
template <class T>
void ApplyFrom(cJQGraphic4DeviceStateDX* state, const uint8_t* data, size_t size) {
  T record;
  const size_t header = sizeof(cRenderStateValue);
  // The fields are plain numbers: overwriting their bytes keeps the record whole.
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + header, data, std::min(size, sizeof(T) - header));
  state->ApplyState(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = new sSetup();
  cJQGraphic4DeviceStateDX* state = setup->state;
  state->ResetToDefaults(127);
  while (size >= 2) {
    const uint8_t kind = data[0] % kRenderStateKindCount;
    const size_t take = std::min<size_t>(data[1] % 96, size - 2);
    const uint8_t* fields = data + 2;
    switch (kind) {
      case 1: ApplyFrom<cViewportState>(state, fields, take); break;
      case 2: ApplyFrom<cViewportDepthRangeState>(state, fields, take); break;
      case 3: ApplyFrom<cClippingState>(state, fields, take); break;
      case 4: ApplyFrom<cCullModeState>(state, fields, take); break;
      case 5: ApplyFrom<cFillModeState>(state, fields, take); break;
      case 6: ApplyFrom<cShadeModeState>(state, fields, take); break;
      case 7: ApplyFrom<cColorWriteEnableState>(state, fields, take); break;
      case 8: ApplyFrom<cFogState>(state, fields, take); break;
      case 9: ApplyFrom<cFFLightingState>(state, fields, take); break;
      case 10: ApplyFrom<cFFLightState>(state, fields, take); break;
      case 11: ApplyFrom<cFFAmbientLightState>(state, fields, take); break;
      case 12: ApplyFrom<cFFMaterialState>(state, fields, take); break;
      case 13: ApplyFrom<cFFPerVertexColorState>(state, fields, take); break;
      case 14: ApplyFrom<cFFTextureCoordsSourceState>(state, fields, take); break;
      case 15: ApplyFrom<cFFTextureTransformState>(state, fields, take); break;
      case 16: ApplyFrom<cFFTextureTransformTypeState>(state, fields, take); break;
      case 17: ApplyFrom<cAlphaBlendState>(state, fields, take); break;
      case 18: ApplyFrom<cAlphaTestState>(state, fields, take); break;
      case 19: ApplyFrom<cAlphaTestFunction>(state, fields, take); break;
      case 20: ApplyFrom<cDepthTestState>(state, fields, take); break;
      case 21: ApplyFrom<cDepthTestFunction>(state, fields, take); break;
      case 22: ApplyFrom<cStencilState>(state, fields, take); break;
      case 23: ApplyFrom<cStencilFunctionState>(state, fields, take); break;
      case 24: ApplyFrom<cStencilOperationState>(state, fields, take); break;
      case 25: ApplyFrom<cTextureBlendState>(state, fields, take); break;
      case 26: ApplyFrom<cTextureFactorState>(state, fields, take); break;
      case 27: ApplyFrom<cSpecularAddState>(state, fields, take); break;
      case 28: ApplyFrom<cTextureAddressingState>(state, fields, take); break;
      case 29: ApplyFrom<cTexCoordInterpolationState>(state, fields, take); break;
      case 30: ApplyFrom<cTextureFilterState>(state, fields, take); break;
      case 31: ApplyFrom<cTextureMipFilterState>(state, fields, take); break;
      case 32: ApplyFrom<cScissorTestState>(state, fields, take); break;
      default: break;
    }
    data += 2 + take;
    size -= 2 + take;
  }
  state->FlushDeferredState(127);
  cJQGraphic4StateBlockDX* block = nullptr;
  state->CaptureStateBlock(3, &block);
  if (!block || block->GetRecord().size() < 8) std::abort();
  const std::vector<uint8>& record = block->GetRecord();
  if (size_t(record[0] | (record[1] << 8)) != record.size()) std::abort();
  state->ResetToDefaults(3);
  state->ApplyStateBlock(block);
  cJQGraphic4StateBlockDX* again = nullptr;
  state->CaptureStateBlock(3, &again);
  if (again != block) std::abort();  // the block brought back exactly what it held
  again->Release();
  block->Release();
  return 0;
}
