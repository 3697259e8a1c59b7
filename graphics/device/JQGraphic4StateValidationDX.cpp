#include "graphics/device/JQGraphic4StateValidationDX.h"

#include "framework/core/JQTrace.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"

using namespace nJQD3D9;

namespace {

std::string* gpCapture = nullptr;

// The source file each group of records traces under.
const char* SourceOf(uint32 kind) {
  if (kind == 0 || kind == 32) return "JQGraphic4RenderTargetsStateDX";
  if (kind >= 28) return "JQGraphic4TextureSamplingStatesDX";
  if (kind >= 25) return "JQGraphic4TextureBlendStateDX";
  if (kind >= 22) return "JQGraphic4PixelStencilStateDX";
  if (kind >= 20) return "JQGraphic4PixelDepthTestStatesDX";
  if (kind >= 17) return "JQGraphic4PixelAlphaStatesDX";
  if (kind >= 9) return "JQGraphic4FFVertexProcessingStatesDX";
  if (kind >= 4) return "JQGraphic4DrawPrimStatesDX";
  return "JQGraphic4DeviceStateDX";
}

void Trace(bool log, const char* file, sint32 line, const std::string& text) {
  if (!log) return;
  cJQTraceMessage(8, file, line).Log("Shader validation", 4, "%s", text.c_str());
  if (gpCapture) *gpCapture += text;
}

// "c<Class> failed validation\n" for the record's kind.
std::string Failed(uint32 kind) { return std::string(JQRenderStateClassName(kind)) + " failed validation\n"; }

// The Direct3D texture-stage values a texture-blend record sets (the records' own mapping of
// operation and argument codes).
class cStageCapture final : public cIJQGraphic4RenderStateSetter {
 public:
  uint32 values[D3DTSS_CONSTANT + 1] = {};
  void SetTextureStageStates(uint32, const sJQStateValue* v, uint32 count) override {
    for (uint32 i = 0; i < count; ++i)
      if (v[i].state <= D3DTSS_CONSTANT) values[v[i].state] = v[i].value;
  }
  void SetTextureStageState(uint32, uint32 type, uint32 value) override {
    if (type <= D3DTSS_CONSTANT) values[type] = value;
  }
  void SetRenderState(uint32, uint32) override {}
  void SetRenderStates(const sJQStateValue*, uint32) override {}
  void SetSamplerState(uint32, uint32, uint32) override {}
  void SetLight(uint32, const void*) override {}
  void SetEnabledLightCount(uint32) override {}
  void SetMaterial(const void*) override {}
  void SetTextureTransform(uint32, const float*) override {}
  void SetRenderTargets(cIJQGraphic4Surface* const[4], cIJQGraphic4Surface*) override {}
  void SetViewport(float, float, float, float) override {}
  void SetDepthRange(float, float) override {}
  void SetScissor(float, float, float, float, bool) override {}
  cIJQGraphic4Surface* GetDefaultRenderTarget() override { return nullptr; }
  cIJQGraphic4Surface* GetDefaultDepthStencil() override { return nullptr; }
  uint32 GetMaxActiveLights() override { return 0; }
};

constexpr uint32 kTopDisable = 1;
constexpr uint32 kArgTemp = 5, kArgAlphaReplicate = 0x20;

}  // namespace

bool ValidateStateAgainstCaps(const D3DCAPS9& caps, cRenderStateValue& record, bool log) {
  const uint32 kind = record.GetKind();
  const char* file = SourceOf(kind);
  auto fail = [&](const std::string& text) {
    Trace(log, file, __LINE__, text);
    return false;
  };
  auto need = [&](bool ok) { return ok ? true : fail(Failed(kind)); };
  switch (kind) {
    case kRenderStateRenderTargets: {
      auto& r = static_cast<cRenderTargetsState&>(record);
      if (!r.targets[0]) return fail("Render target surface 0 cannot be null\n");
      for (uint32 i = 0; i < 4; ++i) {
        if (!r.targets[i]) continue;
        if (!r.targets[i]->IsCreated()) return fail("Uninitialized render target surface\n");
        if (i >= caps.NumSimultaneousRTs) return fail("Too many render target surfaces\n");
      }
      if (r.depthStencil && !r.depthStencil->IsCreated())
        return fail("Uninitialized depth/stencil render target surface\n");
      return true;
    }
    case kRenderStateCullMode: {
      static const uint32 kBits[3] = {0x10, 0x20, 0x40};
      const uint32 mode = static_cast<cCullModeState&>(record).mode;
      return need(mode < 3 && (caps.PrimitiveMiscCaps & kBits[mode]));
    }
    case kRenderStateShadeMode:
      if ((caps.ShadeCaps & 0x84208) != 0x84208) Trace(log, file, __LINE__, "Device has missing shade caps!\n");
      return true;
    case kRenderStateColorWriteEnable: {
      auto& r = static_cast<cColorWriteEnableState&>(record);
      for (uint32 i = 0; i < 4; ++i) {
        if (r.masks[i] == 15) continue;
        if (!(caps.PrimitiveMiscCaps & 0x80) || i >= caps.NumSimultaneousRTs) return need(false);
      }
      return true;
    }
    case kRenderStateFog: {
      auto& r = static_cast<cFogState&>(record);
      if (!r.enable) return true;
      if (r.rangeFog && !(caps.RasterCaps & 0x10000)) return need(false);
      if (r.mode) return need(caps.RasterCaps & (r.perPixel ? 0x100u : 0x80u));
      return true;
    }
    case kRenderStateFFLighting:
      return need(!static_cast<cFFLightingState&>(record).localViewer || (caps.VertexProcessingCaps & 0x20));
    case kRenderStateFFLight:
      return need(static_cast<cFFLightState&>(record).light < cJQGraphic4DeviceStateDX::kLightCount);
    case kRenderStateFFTextureCoordsSource: {
      auto& r = static_cast<cFFTextureCoordsSourceState&>(record);
      if (r.index >= kRenderStateStageCount) return need(false);
      if (r.source <= 7) return true;
      return need(r.source >= 256 && r.source <= 258 && (caps.VertexProcessingCaps & 1));
    }
    case kRenderStateFFTextureTransform:
      return need(static_cast<cFFTextureTransformState&>(record).index < kRenderStateStageCount);
    case kRenderStateFFTextureTransformType: {
      auto& r = static_cast<cFFTextureTransformTypeState&>(record);
      if (r.index >= kRenderStateStageCount) return need(false);
      return need(r.projected != 1 || (caps.TextureCaps & 0x400));
    }
    case kRenderStateAlphaBlend: {
      auto& r = static_cast<cAlphaBlendState&>(record);
      if (!r.enable) return true;
      if (r.source > 10 || r.destination > 10) return need(false);
      if (!(caps.SrcBlendCaps & (1u << r.source)) || !(caps.DestBlendCaps & (1u << r.destination))) return need(false);
      return need(r.operation == 0 || (caps.PrimitiveMiscCaps & 0x800));
    }
    case kRenderStateAlphaTest:
      return need(!static_cast<cAlphaTestState&>(record).enable || (caps.AlphaCmpCaps & ~0x81u));
    case kRenderStateAlphaTestFunction: {
      const uint32 f = static_cast<cAlphaTestFunction&>(record).function;
      return need(f <= 7 && (caps.AlphaCmpCaps & (1u << f)));
    }
    case kRenderStateDepthTestFunction: {
      const uint32 f = static_cast<cDepthTestFunction&>(record).function;
      return need(f <= 7 && (caps.ZCmpCaps & (1u << f)));
    }
    case kRenderStateStencilOperation: {
      auto& r = static_cast<cStencilOperationState&>(record);
      for (uint32 o : {uint32(r.fail), uint32(r.depthFail), uint32(r.pass)})
        if (o > 7 || !(caps.StencilCaps & (1u << o))) return need(false);
      return true;
    }
    case kRenderStateTextureBlend: {
      auto& r = static_cast<cTextureBlendState&>(record);
      if (r.index >= kRenderStateStageCount) return need(false);
      cStageCapture v;
      JQApplyRenderState(record, v);
      const uint32 colorOp = v.values[D3DTSS_COLOROP], alphaOp = v.values[D3DTSS_ALPHAOP];
      if (colorOp == kTopDisable || alphaOp == kTopDisable) return need(colorOp == kTopDisable && alphaOp == kTopDisable);
      if ((v.values[D3DTSS_RESULTARG] & 0x0F) == kArgTemp && !(caps.PrimitiveMiscCaps & 0x400)) return need(false);
      for (uint32 op : {colorOp, alphaOp})
        if (op == 0 || op > 32 || !(caps.TextureOpCaps & (1u << (op - 1)))) return need(false);
      if (alphaOp >= 18 && alphaOp <= 21) return need(false);
      for (uint32 arg : {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
        if (v.values[arg] & kArgAlphaReplicate) return need(false);
      return true;
    }
    case kRenderStateSpecularAdd:
      return need(!static_cast<cSpecularAddState&>(record).enable || (caps.ShadeCaps & 0x200));
    case kRenderStateTextureAddressing: {
      auto& r = static_cast<cTextureAddressingState&>(record);
      if (r.index >= kRenderStateSamplerCount) return need(false);
      const uint32 c = caps.TextureAddressCaps | caps.VolumeTextureAddressCaps;
      if (r.u != r.v && !(c & 0x10)) return need(false);
      // Codes 0-3: wrap, mirror, clamp, border (bits 1, 2, 4, 8); mirror once and above fail.
      for (uint32 mode : {uint32(r.u), uint32(r.v), uint32(r.w)})
        if (mode > 3 || !(c & (1u << mode))) return need(false);
      return true;
    }
    case kRenderStateTexCoordInterpolation:
      return need(static_cast<cTexCoordInterpolationState&>(record).set < kRenderStateCoordSetCount);
    case kRenderStateTextureFilter: {
      auto& r = static_cast<cTextureFilterState&>(record);
      if (r.index >= kRenderStateSamplerCount) return need(false);
      // Codes 0-2: point, linear, anisotropic.
      if ((r.magnification == 2 || r.minification == 2) && r.maxAnisotropy > caps.MaxAnisotropy) return need(false);
      const uint32 c = caps.TextureFilterCaps | caps.CubeTextureFilterCaps | caps.VolumeTextureFilterCaps;
      if (r.magnification > 2 || !(c & (0x1000000u << r.magnification))) return need(false);
      return need(r.minification <= 2 && (c & (0x100u << r.minification)));
    }
    case kRenderStateTextureMipFilter: {
      auto& r = static_cast<cTextureMipFilterState&>(record);
      if (r.index >= kRenderStateSamplerCount) return need(false);
      if (r.lodBias != 0 && !(caps.RasterCaps & 0x2000)) return need(false);
      if (r.mipFilter == 0) return true;
      const uint32 c = caps.TextureFilterCaps | caps.CubeTextureFilterCaps | caps.VolumeTextureFilterCaps;
      if (r.mipFilter > 2 || !(caps.TextureCaps & 0x1C000)) return need(false);
      return need(c & (r.mipFilter == 1 ? 0x10000u : 0x20000u));
    }
    case kRenderStateScissorTest:
      return need(!static_cast<cScissorTestState&>(record).enable || (caps.RasterCaps & 0x1000000));
    default:
      return true;
  }
}

void JQGraphic4SetValidationTraceCapture(std::string* capture) { gpCapture = capture; }

bool ValidateState(cJQGraphic4DeviceStateDX& state, cRenderStateValue& record, bool hardware, bool log) {
  const D3DCAPS9* caps = state.GetDriver() ? state.GetDriver()->GetCaps(hardware) : nullptr;
  if (!caps) {
    Trace(log, "JQGraphic4DeviceStateDX", __LINE__,
          std::string("Could not get device caps for the requested ") + (hardware ? "hardware" : "software") +
              " vertex processing mode");
    return false;
  }
  return ValidateStateAgainstCaps(*caps, record, log);
}
