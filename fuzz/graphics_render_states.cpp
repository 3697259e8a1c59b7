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

// A mixed device with a depth buffer and the render-state cache over it; the driver sees only
// the hardware type.
struct sSetup {
  nGraphicsTest::HeadlessDevice headless;
  cJQGraphic4DeviceStateDX* state = nullptr;
  sSetup() {
    headless.owner.answersReference = false;
    if (!headless.CreateDirect3D()) std::abort();
    headless.CreateDriver();
    if (!headless.CreateDevice(0x80, 16, true)) std::abort();
    headless.InitDriverFromDevice();
    state = new cJQGraphic4DeviceStateDX(nullptr, headless.device.driver);
    state->AddRef();
    state->InitDevice(headless.device.d3d);
  }
};

sSetup* gSetup = nullptr;

// The state (with the blocks it last applied) and the device are given back
// before the process ends: the leak check at exit then reports only what an
// input really lost.
sSetup* MakeSetup() {
  gSetup = new sSetup();
  std::atexit([] {
    gSetup->state->ResetToDefaults(127);
    gSetup->state->Release();
    gSetup->headless.Close();
    delete gSetup;
  });
  return gSetup;
}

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
  static sSetup* setup = MakeSetup();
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
