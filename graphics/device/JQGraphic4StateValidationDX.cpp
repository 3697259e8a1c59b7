/*
 * Checks render states against what a Direct3D 9 device can do, in three widening steps. Single
 * records are compared with a caps structure alone. The dependent checks then judge the states
 * held by the cache together with the textures and shaders actually bound. The device check
 * flushes the cache, runs the dependent checks, inspects textures, streams and indices, and
 * finishes with the driver's own validation and, without a vertex shader, a one-triangle draw. A
 * separate check runs one vertex through software processing. Failures come back as false, usually
 * with a trace, while some failed Direct3D queries throw instead.
 */
#include "graphics/device/JQGraphic4StateValidationDX.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/core/JQTrace.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"

using namespace nJQD3D9;

namespace {

// Borrowed, not owned: whoever sets it must reset it to null before the string goes away, because
// each logged failure appends to it.
std::string* gpCapture = nullptr;

// The source file each group of records traces under.
const char* SourceOf(uint32 kind) {
  // Kind 32 has to be caught here, before the range tests, or it would fall into the group of 28
  // and above. The tests run from high to low, so each one needs only its lower bound; kind 23,
  // for example, fails the first four tests and stops at 22. Renumbering the kinds means adjusting
  // these bounds.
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
  // With logging off nothing reaches the capture string either, so a caller that wants the text
  // must validate with log set.
  if (!log) return;
  // The text goes in as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  cJQTraceMessage(8, file, line).Log("Shader validation", 4, "%s", text.c_str());
  if (gpCapture) *gpCapture += text;
}

// "c<Class> failed validation\n" for the record's kind.
std::string Failed(uint32 kind) { return std::string(JQRenderStateClassName(kind)) + " failed validation\n"; }

// The Direct3D texture-stage values a texture-blend record sets (the records' own mapping of
// operation and argument codes).
class cStageCapture final : public cIJQGraphic4RenderStateSetter {
 public:
  // Indexed directly by the Direct3D stage-state type, hence one slot more than the highest type
  // accepted. Slots start at zero, so an operation the record never sets reads as 0 and is refused
  // by the range test on operations.
  uint32 values[D3DTSS_CONSTANT + 1] = {};
  // The stage number is dropped because one capture serves one record, which concerns a single
  // stage. Types beyond the array are skipped to keep the write in bounds.
  void SetTextureStageStates(uint32, const sJQStateValue* v, uint32 count) override {
    for (uint32 i = 0; i < count; ++i)
      if (v[i].state <= D3DTSS_CONSTANT) values[v[i].state] = v[i].value;
  }
  void SetTextureStageState(uint32, uint32 type, uint32 value) override {
    if (type <= D3DTSS_CONSTANT) values[type] = value;
  }
  // The remaining setters do nothing, so a record can be replayed into this object without
  // touching a device.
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

// Judges one record by itself, without knowing what else is bound; rules that depend on the
// texture or on neighbouring stages belong to ValidateDependentStates. Kinds without a case pass.
// The caps tests are mostly single-bit masks handed to need(), where a nonzero result counts as
// true.
bool ValidateStateAgainstCaps(const D3DCAPS9& caps, cRenderStateValue& record, bool log) {
  const uint32 kind = record.GetKind();
  const char* file = SourceOf(kind);
  // The line number traced is that of this lambda whichever case fails, so the source name and the
  // text are what tell failures apart.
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
        // Gaps between targets are allowed; only slots in use are checked. With NumSimultaneousRTs
        // at 1, a surface in slot 1 fails because 1 >= 1, while an empty slot 1 passes.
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
      // The range test comes first so that a bad mode never indexes past the three-entry table.
      return need(mode < 3 && (caps.PrimitiveMiscCaps & kBits[mode]));
    }
    case kRenderStateShadeMode:
      // All four bits must be present to avoid the message, which is why the masked value is
      // compared and not just tested for nonzero. This case only reports: the record passes either
      // way.
      if ((caps.ShadeCaps & 0x84208) != 0x84208) Trace(log, file, __LINE__, "Device has missing shade caps!\n");
      return true;
    case kRenderStateColorWriteEnable: {
      auto& r = static_cast<cColorWriteEnableState&>(record);
      for (uint32 i = 0; i < 4; ++i) {
        // A full mask asks nothing of the device, so it passes even for a target slot the device
        // lacks. With one target supported, masks 7, 15, 15, 15 need only the write-mask bit,
        // while 15, 7, 15, 15 fail at slot 1.
        if (r.masks[i] == 15) continue;
        if (!(caps.PrimitiveMiscCaps & 0x80) || i >= caps.NumSimultaneousRTs) return need(false);
      }
      return true;
    }
    case kRenderStateFog: {
      auto& r = static_cast<cFogState&>(record);
      if (!r.enable) return true;
      if (r.rangeFog && !(caps.RasterCaps & 0x10000)) return need(false);
      // The bit required depends on whether fog is computed per pixel or per vertex. Mode 0 asks
      // for neither, but it has still had to pass the range-fog test above.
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
      // Sources 0 to 7 need no capability. Of the larger values only 256 to 258 are accepted, and
      // only with the caps bit; 8 to 255 are refused outright.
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
      // Factors are zero-based bit positions in the caps words, so factor 4 tests bit 0x10.
      // Bounding them first keeps the shifts within the 32-bit word. A disabled record has already
      // passed, whatever factors it carries.
      if (r.source > 10 || r.destination > 10) return need(false);
      if (!(caps.SrcBlendCaps & (1u << r.source)) || !(caps.DestBlendCaps & (1u << r.destination))) return need(false);
      return need(r.operation == 0 || (caps.PrimitiveMiscCaps & 0x800));
    }
    case kRenderStateAlphaTest:
      // Masks out bits 0 and 7, the positions of function codes 0 and 7 in the next case. Enabling
      // the test therefore needs support for at least one other comparison.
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
      // The three outcomes share one caps word, and each must be supported by itself; code 5, for
      // instance, needs bit 0x20.
      for (uint32 o : {uint32(r.fail), uint32(r.depthFail), uint32(r.pass)})
        if (o > 7 || !(caps.StencilCaps & (1u << o))) return need(false);
      return true;
    }
    case kRenderStateTextureBlend: {
      auto& r = static_cast<cTextureBlendState&>(record);
      if (r.index >= kRenderStateStageCount) return need(false);
      cStageCapture v;
      // Replaying the record into the capture yields the real Direct3D values, so the tests below
      // cannot drift from the mapping used when the state is applied.
      JQApplyRenderState(record, v);
      const uint32 colorOp = v.values[D3DTSS_COLOROP], alphaOp = v.values[D3DTSS_ALPHAOP];
      // A stage is disabled only when both channels are; disabling just one fails. A fully
      // disabled stage passes here, so its arguments and result target are not examined.
      if (colorOp == kTopDisable || alphaOp == kTopDisable) return need(colorOp == kTopDisable && alphaOp == kTopDisable);
      // The low four bits select the register; masking removes modifier bits before the comparison
      // with the temporary register.
      if ((v.values[D3DTSS_RESULTARG] & 0x0F) == kArgTemp && !(caps.PrimitiveMiscCaps & 0x400)) return need(false);
      for (uint32 op : {colorOp, alphaOp})
        if (op == 0 || op > 32 || !(caps.TextureOpCaps & (1u << (op - 1)))) return need(false);
      // Operations 18 to 21 are refused for alpha even when the device lists them, since the caps
      // word does not distinguish between the colour and alpha channels.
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
      // The record does not say what kind of texture will be sampled, so support from either caps
      // word is enough at this point. ValidateDependentStates repeats the test with the word that
      // matches the bound texture.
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
      // The magnification bits start at 0x1000000 and the minification bits at 0x100, in the same
      // order as the codes. Linear, code 1, thus tests 0x2000000 and 0x200.
      if (r.magnification > 2 || !(c & (0x1000000u << r.magnification))) return need(false);
      return need(r.minification <= 2 && (c & (0x100u << r.minification)));
    }
    case kRenderStateTextureMipFilter: {
      auto& r = static_cast<cTextureMipFilterState&>(record);
      if (r.index >= kRenderStateSamplerCount) return need(false);
      // Tested before the early return below, so a bias needs device support even when mip
      // filtering is off.
      if (r.lodBias != 0 && !(caps.RasterCaps & 0x2000)) return need(false);
      if (r.mipFilter == 0) return true;
      const uint32 c = caps.TextureFilterCaps | caps.CubeTextureFilterCaps | caps.VolumeTextureFilterCaps;
      // Any one of the three mip-map bits is enough here, because the texture type is not known
      // yet; the dependent check asks for the bit of the bound type.
      if (r.mipFilter > 2 || !(caps.TextureCaps & 0x1C000)) return need(false);
      return need(c & (r.mipFilter == 1 ? 0x10000u : 0x20000u));
    }
    case kRenderStateScissorTest:
      return need(!static_cast<cScissorTestState&>(record).enable || (caps.RasterCaps & 0x1000000));
    default:
      return true;
  }
}

// Null stops the capture. Text is appended, so the caller clears the string between runs if it
// wants them separate.
void JQGraphic4SetValidationTraceCapture(std::string* capture) { gpCapture = capture; }

bool ValidateState(cJQGraphic4DeviceStateDX& state, cRenderStateValue& record, bool hardware, bool log) {
  // Hardware and software vertex processing can have different caps, so the caller chooses which
  // set the record must satisfy. Without a driver or caps the record is refused, not assumed
  // valid.
  const D3DCAPS9* caps = state.GetDriver() ? state.GetDriver()->GetCaps(hardware) : nullptr;
  if (!caps) {
    Trace(log, "JQGraphic4DeviceStateDX", __LINE__,
          std::string("Could not get device caps for the requested ") + (hardware ? "hardware" : "software") +
              " vertex processing mode");
    return false;
  }
  return ValidateStateAgainstCaps(*caps, record, log);
}

// ---- Whole-device validation ----

namespace {

constexpr uint32 kTexCapsPow2 = 0x2, kTexCapsNonPow2Conditional = 0x100, kTexCapsCube = 0x800,
                 kTexCapsVolume = 0x2000, kTexCapsMipMap = 0x4000, kTexCapsMipVolume = 0x8000,
                 kTexCapsMipCube = 0x10000;
// The point-filter bits for magnification, minification and mip levels. They stand in for the
// device's filter caps when a texture's format cannot be filtered.
constexpr uint32 kPointOnly = 0x1000000 | 0x100 | 0x10000;
constexpr uint32 kUsageSoftwareProcessing = 0x10;

bool IsPow2(uint32 v) { return v && !(v & (v - 1)); }

// Translates a Direct3D type into the cache's own index and reads the cache, not the device. A
// type the cache does not track reads as 0, as in the two helpers below.
uint32 Stage(cJQGraphic4DeviceStateDX& s, uint32 stage, uint32 type) {
  const sint32 i = cJQGraphic4DeviceStateDX::StageStateIndex(type);
  return i < 0 ? 0 : s.GetStageStateInternal(stage, static_cast<uint32>(i));
}
uint32 Sampler(cJQGraphic4DeviceStateDX& s, uint32 sampler, uint32 type) {
  const sint32 i = cJQGraphic4DeviceStateDX::SamplerStateIndex(type);
  return i < 0 ? 0 : s.GetSamplerStateInternal(sampler, static_cast<uint32>(i));
}
uint32 Render(cJQGraphic4DeviceStateDX& s, uint32 state) {
  const sint32 i = cJQGraphic4DeviceStateDX::RenderStateIndex(state);
  return i < 0 ? 0 : s.GetRenderStateInternal(static_cast<uint32>(i));
}

IDirect3DDevice9* D3D(cJQGraphic4DeviceStateDX& s) {
  return s.GetDevice() ? s.GetDevice()->GetD3DDevice() : nullptr;
}

// A texture bound to a sampler of the device (referenced while held).
struct sBound {
  IDirect3DBaseTexture9* texture = nullptr;
  uint32 type = 0;
  sBound(IDirect3DDevice9* d3d, uint32 sampler) {
    // GetTexture adds a reference, which the destructor gives back. The type stays 0 for an empty
    // sampler.
    if (d3d && d3d->GetTexture(sampler, &texture) >= 0 && texture) type = texture->GetType();
  }
  ~sBound() {
    if (texture) texture->Release();
  }
  // A copy would release the same reference a second time.
  sBound(const sBound&) = delete;
  sBound& operator=(const sBound&) = delete;
  // Valid only for a plain 2D texture, because of the cast; callers test the type first. A failed
  // query throws.
  bool Level0Pow2() const {
    D3DSURFACE_DESC desc{};
    nWKGraphic4::ThrowIfFailed(static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(0, &desc));
    return IsPow2(desc.Width) && IsPow2(desc.Height);
  }
  bool Filterable() const {
    if (type == D3DRTYPE_TEXTURE) return IsTextureFormatFilterable(static_cast<IDirect3DTexture9*>(texture));
    if (type == D3DRTYPE_CUBETEXTURE) return IsCubeTextureFormatFilterable(static_cast<IDirect3DCubeTexture9*>(texture));
    // Volume textures are not queried and count as filterable, so they are judged by the device's
    // volume filter caps alone.
    return true;
  }
};

bool HasShader(IDirect3DDevice9* d3d, bool vertex) {
  if (!d3d) return false;
  if (vertex) {
    IDirect3DVertexShader9* s = nullptr;
    d3d->GetVertexShader(&s);
    // The getter's reference is returned at once; afterwards the pointer serves only for the
    // comparison with null and must not be used.
    if (s) s->Release();
    return s != nullptr;
  }
  IDirect3DPixelShader9* s = nullptr;
  d3d->GetPixelShader(&s);
  if (s) s->Release();
  return s != nullptr;
}

const char* const kSampling = "JQGraphic4TextureSamplingStatesDX";

bool CheckAddressing(const D3DCAPS9& caps, uint32 u, uint32 v, uint32 w, uint32 addressCaps) {
  if (u != v && !(addressCaps & 0x10)) return false;
  // These are Direct3D modes counted from 1, unlike the record codes counted from 0, hence the
  // shift by mode - 1. Clamp is 3 here and tests bit 4, the same bit that record code 2 tests.
  for (uint32 mode : {u, v, w})
    if (mode < 1 || mode > 4 || !(addressCaps & (1u << (mode - 1)))) return false;
  (void)caps;
  return true;
}

}  // namespace

// Later groups are still checked after one fails, so a single run can report several problems.
// Within most groups the first offending stage or sampler ends the search, which keeps it to one
// message. Bound objects come from the device but state values from the cache, so pending changes
// should be flushed before the call.
bool ValidateDependentStates(const D3DCAPS9& caps, cJQGraphic4DeviceStateDX& state, bool log) {
  IDirect3DDevice9* d3d = D3D(state);
  bool ok = true;
  // Texture-transform flags with a vertex program: only the projected flag may be set.
  if (HasShader(d3d, true)) {
    // Any bit other than the projected flag fails: 0x100 passes, while 0x102 leaves 2 and is
    // reported.
    for (uint32 stage = 0; stage < kRenderStateStageCount; ++stage)
      if (Stage(state, stage, D3DTSS_TEXTURETRANSFORMFLAGS) & ~0x100u) {
        Trace(log, "JQGraphic4FFVertexProcessingStatesDX", __LINE__,
              "cFFTextureTransformTypeState failed dependent state validation\n");
        ok = false;
        break;
      }
  }
  // Texture blending (fixed-function pixel processing only).
  if (!HasShader(d3d, false)) {
    const char* file = "JQGraphic4TextureBlendStateDX";
    uint32 n = 8;
    // Finds the first stage with either channel disabled, which is also the number of stages in
    // use. The loop ends as soon as n changes from 8, and n stays 8 when every stage is active.
    for (uint32 s = 0; s < 8 && n == 8; ++s)
      if (Stage(state, s, D3DTSS_COLOROP) == kTopDisable || Stage(state, s, D3DTSS_ALPHAOP) == kTopDisable) n = s;
    bool blendOk = true;
    if (n > caps.MaxTextureBlendStages) {
      Trace(log, file, __LINE__, "Too many blend stages in use\n");
      blendOk = false;
    }
    // The result of the last active stage must go to the current register to be seen. The n > 0
    // test avoids reading stage -1 when stage 0 is already disabled.
    if (n > 0 && (Stage(state, n - 1, D3DTSS_RESULTARG) & 0x0F) == kArgTemp) {
      Trace(log, file, __LINE__, "Last blend stage writes to temp\n");
      blendOk = false;
    }
    // Starts at stage n itself, so a stage with only one channel disabled is caught as well. With
    // stages 0 and 1 active and stage 2 disabled for colour only, n is 2 and stage 2 is reported.
    for (uint32 s = n; s < 8; ++s)
      if (Stage(state, s, D3DTSS_COLOROP) != kTopDisable || Stage(state, s, D3DTSS_ALPHAOP) != kTopDisable) {
        Trace(log, file, __LINE__, "Enabled blend stages after the disabled blend stage\n");
        blendOk = false;
        break;
      }
    if (!blendOk) {
      Trace(log, file, __LINE__, "cTextureBlendState failed dependent state validation\n");
      ok = false;
    }
  }
  const bool pow2Device = (caps.TextureCaps & kTexCapsPow2) != 0;
  const bool conditional = (caps.TextureCaps & kTexCapsNonPow2Conditional) != 0;
  // Addressing.
  for (uint32 s = 0; s < kRenderStateSamplerCount; ++s) {
    sBound t(d3d, s);
    if (!t.texture) continue;
    const uint32 u = Sampler(state, s, D3DSAMP_ADDRESSU), v = Sampler(state, s, D3DSAMP_ADDRESSV),
                 w = Sampler(state, s, D3DSAMP_ADDRESSW);
    bool samplerOk;
    if (t.type == D3DRTYPE_CUBETEXTURE) {
      // Cube textures must clamp on all three axes, whatever addressing the device supports.
      samplerOk = u == D3DTADDRESS_CLAMP && v == D3DTADDRESS_CLAMP && w == D3DTADDRESS_CLAMP;
    } else if (t.type == D3DRTYPE_TEXTURE && pow2Device && !t.Level0Pow2()) {
      samplerOk = !conditional || (u == D3DTADDRESS_CLAMP && v == D3DTADDRESS_CLAMP);
    } else if (t.type == D3DRTYPE_TEXTURE || t.type == D3DRTYPE_VOLUMETEXTURE) {
      samplerOk = CheckAddressing(caps, u, v, w,
                                  t.type == D3DRTYPE_TEXTURE ? caps.TextureAddressCaps : caps.VolumeTextureAddressCaps);
    } else {
      samplerOk = false;
    }
    if (!samplerOk) {
      Trace(log, kSampling, __LINE__, "cTextureAddressingState failed dependent state validation\n");
      ok = false;
      break;
    }
  }
  // Coordinate wrapping of conditional non-power-of-two textures.
  if (pow2Device && conditional)
    for (uint32 s = 0; s < kRenderStateSamplerCount; ++s) {
      sBound t(d3d, s);
      if (!t.texture || t.type != D3DRTYPE_TEXTURE || t.Level0Pow2()) continue;
      // The wrap states are not contiguous: samplers 0 to 7 follow D3DRS_WRAP0, and the rest start
      // at 198, so sampler 9 reads state 199.
      const uint32 wrap = Render(state, s < 8 ? D3DRS_WRAP0 + s : 198 + (s - 8));
      if (wrap != 0) {
        Trace(log, kSampling, __LINE__, "TexCoordInterpolationStateValidateDependentState failed validation\n");
        ok = false;
        break;
      }
    }
  // Filters and mip filters.
  bool filterOk = true, mipOk = true;
  // Filters and mip filters share the loop but keep separate results. Once one has failed it is no
  // longer evaluated, while the other continues with the remaining samplers.
  for (uint32 s = 0; s < kRenderStateSamplerCount; ++s) {
    sBound t(d3d, s);
    if (!t.texture) continue;
    if (t.type != D3DRTYPE_TEXTURE && t.type != D3DRTYPE_CUBETEXTURE && t.type != D3DRTYPE_VOLUMETEXTURE) {
      filterOk = mipOk = false;
      break;
    }
    const bool filterable = t.Filterable();
    uint32 filterCaps = t.type == D3DRTYPE_TEXTURE       ? caps.TextureFilterCaps
                        : t.type == D3DRTYPE_CUBETEXTURE ? caps.CubeTextureFilterCaps
                                                         : caps.VolumeTextureFilterCaps;
    // With these reduced caps, linear and anisotropic filters fail in the tests below, as does
    // linear mip filtering.
    if (!filterable) filterCaps = kPointOnly;
    const uint32 mag = Sampler(state, s, D3DSAMP_MAGFILTER), min = Sampler(state, s, D3DSAMP_MINFILTER);
    const uint32 aniso = Sampler(state, s, D3DSAMP_MAXANISOTROPY), mip = Sampler(state, s, D3DSAMP_MIPFILTER);
    if (filterOk) {
      const bool anisoOk = (mag != 3 && min != 3) || aniso <= caps.MaxAnisotropy;
      // Filter values here are Direct3D's, one above the record codes: linear is 2 and shifts by
      // 1, giving 0x2000000. Zero is refused for magnification and minification.
      const bool magOk = mag >= 1 && mag <= 3 && (filterCaps & (0x1000000u << (mag - 1)));
      const bool minOk = min >= 1 && min <= 3 && (filterCaps & (0x100u << (min - 1)));
      filterOk = anisoOk && magOk && (filterable ? minOk : min == 1 && (filterCaps & 0x100));
    }
    if (mipOk && mip != 0) {
      bool allowed;
      // Mip support is judged by texture type. A 2D texture that is not a power of two also fails
      // on a device with conditional support, even if mip maps are otherwise available.
      if (t.type == D3DRTYPE_TEXTURE)
        allowed = (caps.TextureCaps & kTexCapsMipMap) && !(pow2Device && conditional && !t.Level0Pow2());
      else if (t.type == D3DRTYPE_VOLUMETEXTURE)
        allowed = (caps.TextureCaps & kTexCapsMipVolume) != 0;
      else
        allowed = (caps.TextureCaps & kTexCapsMipCube) != 0;
      mipOk = allowed && ((mip == 1 && (filterCaps & 0x10000)) || (mip == 2 && (filterCaps & 0x20000)));
    }
  }
  if (!filterOk) {
    Trace(log, kSampling, __LINE__, "cTextureFilterState failed dependent state validation\n");
    ok = false;
  }
  if (!mipOk) {
    Trace(log, kSampling, __LINE__, "cTextureMipFilterState failed dependent state validation\n");
    ok = false;
  }
  return ok;
}

namespace {

// Hands the cache a native index buffer again (the cache takes buffers by their native query).
class cNativeIndices final : public cIJQUnknown {
 public:
  explicit cNativeIndices(IDirect3DIndexBuffer9* native) : mpNative(native) {}
  // Answers only the native index-buffer query and adds no reference to the pointer it hands out.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeIndexBuffer) return false;
    *out = mpNative;
    return true;
  }
  // The counts are fixed because the object lives on the caller's stack and must never delete
  // itself.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

 private:
  IDirect3DIndexBuffer9* mpNative;
};

// The temporary buffers of the checks, made on the device that needs them.
template <class T>
T* TempBuffer(T*& held, cIJQGraphic4DeviceDX* device, uint32 processing, bool* made) {
  *made = false;
  // A buffer is reused only while it is still created and belongs to the same device; otherwise it
  // is dropped and made anew. The flag tells the caller when the contents need filling.
  if (held && held->IsCreated() && held->GetDevice() == device) return held;
  if (held) held->Release();
  held = new T();
  held->AddRef();
  // On failure the uncreated object stays in held. The next call finds it not created, releases it
  // and tries again.
  if (!held->CreateBuffer(device, 1024, processing)) return nullptr;
  *made = true;
  return held;
}

// Kept between calls with one reference each, so repeated validation does not create buffers every
// time. All validated device states share them, and switching devices replaces them.
cJQGraphic4VertexBuffer* gpTempVertices = nullptr;
cJQGraphic4IndexBuffer* gpTempIndices = nullptr;

const char* const kCache = "JQGraphic4DeviceStateDX";

// The format must contain exactly one %s, which receives the error text. Anything beyond 511
// characters is cut off.
std::string WithError(const char* format, HRESULT hr) {
  char text[512];
  std::snprintf(text, sizeof text, format, GetDirect3DErrorText(hr));
  return text;
}

}  // namespace

bool ValidateDevice(cJQGraphic4DeviceStateDX& state, bool log) {
  IDirect3DDevice9* d3d = D3D(state);
  cJQGraphic4DX9Driver* driver = state.GetDriver();
  if (!d3d || !driver) return false;
  // Pushes pending cache changes to the device first, because the checks below read textures,
  // shaders and streams back from it.
  state.FlushDeferredState(127);
  const D3DCAPS9* current = driver->GetCurrentCaps();
  if (!current) return false;
  const D3DCAPS9& caps = *current;
  bool ok = ValidateDependentStates(caps, state, log);
  const bool pixelShader = HasShader(d3d, false);
  // Textures.
  uint32 textures = 0;
  for (uint32 s = 0; s < kRenderStateSamplerCount; ++s) {
    sBound t(d3d, s);
    if (!t.texture) continue;
    ++textures;
    if (t.type == D3DRTYPE_TEXTURE) continue;
    if (t.type == D3DRTYPE_VOLUMETEXTURE) {
      if (!(caps.TextureCaps & kTexCapsVolume)) {
        Trace(log, kCache, __LINE__, "Volume textures are not supported\n");
        ok = false;
      }
    } else if (t.type == D3DRTYPE_CUBETEXTURE) {
      if (!(caps.TextureCaps & kTexCapsCube)) {
        Trace(log, kCache, __LINE__, "Cube textures are not supported\n");
        ok = false;
      }
    } else {
      return false;
    }
  }
  // The limit applies to fixed-function pixel processing only; with a pixel shader the count is
  // ignored.
  if (!pixelShader && textures > caps.MaxSimultaneousTextures) {
    Trace(log, kCache, __LINE__, "Too many textures\n");
    ok = false;
  }
  // Streams.
  const bool software = d3d->GetSoftwareVertexProcessing() != 0;
  uint32 streams = 0, stride = 0;
  bool offset = false;
  for (uint32 s = 0; s < cJQGraphic4DeviceStateDX::kStreamCount; ++s) {
    IDirect3DVertexBuffer9* vb = nullptr;
    UINT o = 0, st = 0;
    if (d3d->GetStreamSource(s, &vb, &o, &st) < 0 || !vb) continue;
    ++streams;
    // Only the largest stride and the presence of any offset are kept, since the caps limits apply
    // to every stream alike.
    stride = std::max<uint32>(stride, st);
    offset = offset || o != 0;
    if (software) {
      D3DVERTEXBUFFER_DESC desc{};
      const HRESULT hr = vb->GetDesc(&desc);
      // Released before the result is tested, so that a throw does not leak the reference.
      vb->Release();
      nWKGraphic4::ThrowIfFailed(hr);
      if (!(desc.Usage & kUsageSoftwareProcessing)) {
        char text[96];
        std::snprintf(text, sizeof text, "Vertex buffer at stream %u does not support sw vp\n", s);
        Trace(log, kCache, __LINE__, text);
        ok = false;
      }
    } else {
      vb->Release();
    }
  }
  // A device that reports zero streams is still allowed one.
  if (streams > std::max<uint32>(caps.MaxStreams, 1) || stride > caps.MaxStreamStride ||
      (offset && !(caps.DevCaps2 & 1))) {
    Trace(log, kCache, __LINE__,
          "Too many vertex streams, stream stride too large or stream offset not supported\n");
    ok = false;
  }
  IDirect3DIndexBuffer9* indices = nullptr;
  d3d->GetIndices(&indices);
  if (indices) indices->Release();  // the cache keeps it bound
  if (software && indices) {
    D3DINDEXBUFFER_DESC desc{};
    nWKGraphic4::ThrowIfFailed(indices->GetDesc(&desc));
    if (!(desc.Usage & kUsageSoftwareProcessing)) {
      Trace(log, kCache, __LINE__, "Index buffer does not support sw vp\n");
      return false;
    }
  }
  // Problems already found end the check here, before anything is asked of the driver or drawn.
  if (!ok) return false;
  if (!driver->GetBoolOption(1)) {
    DWORD passes = 0;
    const HRESULT hr = d3d->ValidateDevice(&passes);
    // Any result other than 0 counts as failure, including nonzero success codes; the draw below
    // is stricter only about negative ones.
    if (hr != 0) {
      Trace(log, kCache, __LINE__, WithError("ValidateDevice() failed with %s\n", hr));
      return false;
    }
  }
  if (HasShader(d3d, true)) return true;
  // A test draw of one triangle under the fixed-function pipeline.
  const bool ownScene = !state.GetDevice()->IsInScene();
  if (ownScene) nWKGraphic4::ThrowIfFailed(d3d->BeginScene());
  HRESULT hr;
  if (indices) {
    bool made = false;
    cJQGraphic4IndexBuffer* temp = TempBuffer(gpTempIndices, state.GetDevice(), driver->GetBoolProperty(0) ? 1 : 2,
                                              &made);
    // Filled only when newly made, since a reused buffer keeps its zeros. With every index 0 the
    // triangle's corners coincide, so it covers no area.
    if (temp && made) {
      if (void* p = temp->LockBuffer(true, 0, 1024)) {
        std::memset(p, 0, 1024);  // every index 0
        temp->UnlockBuffer();
      }
    }
    if (!temp) {
      Trace(log, kCache, __LINE__, "Could not create temp index buffer");
      if (ownScene) d3d->EndScene();
      return false;
    }
    state.SetIndices(static_cast<cIJQGraphic4Buffer*>(temp));
    // The new index buffer has to reach the device before the draw, which bypasses the cache.
    state.FlushDeferredState(127);
    // A vertex count of 1 is enough because all three indices refer to vertex 0.
    hr = d3d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 1, 0, 1);
    // The pass's own index buffer goes back into the cache.
    cNativeIndices previous(indices);
    state.SetIndices(&previous);
  } else {
    state.FlushDeferredState(127);
    hr = d3d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  }
  if (hr < 0) Trace(log, kCache, __LINE__, WithError("Draw primitive call failed with %s\n", hr));
  if (ownScene) d3d->EndScene();
  // The result is returned only after the index buffer has been handed back and an own scene
  // closed, so a failed draw still goes through the same cleanup.
  return hr >= 0;
}

bool ProcessVertices(cJQGraphic4DeviceStateDX& state, cJQGraphic4VertexDeclaration* declaration, bool log) {
  IDirect3DDevice9* d3d = D3D(state);
  if (!d3d || !declaration || !declaration->GetD3DDeclaration()) return false;
  D3DDEVICE_CREATION_PARAMETERS cp{};
  nWKGraphic4::ThrowIfFailed(d3d->GetCreationParameters(&cp));
  // The device must have been created with software or mixed vertex processing; the next test asks
  // whether software mode is also switched on now, which a mixed device can change.
  if (!(cp.BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING))) {
    Trace(log, kCache, __LINE__, "Device does not support sw vertex processing required for ProcessVertices");
    return false;
  }
  if (!d3d->GetSoftwareVertexProcessing()) {
    Trace(log, kCache, __LINE__, "Device is not in sw vertex processing mode");
    return false;
  }
  bool made = false;
  cJQGraphic4VertexBuffer* temp = TempBuffer(gpTempVertices, state.GetDevice(), 2, &made);
  void* native = nullptr;
  // The native buffer is borrowed from the temporary one and is not released here. An object
  // without a native buffer counts as a failed creation.
  if (!temp || !temp->QueryInterface(kIIDJQGraphic4NativeVertexBuffer, &native) || !native) {
    Trace(log, kCache, __LINE__, "Could not create temp vertex buffer");
    return false;
  }
  state.PrepareProcessVertices();
  // Processes a single vertex, from source index 0 to destination index 0, just to see whether the
  // current setup is accepted.
  const HRESULT hr = d3d->ProcessVertices(0, 0, 1, static_cast<IDirect3DVertexBuffer9*>(native),
                                          declaration->GetD3DDeclaration(), 0x800);
  if (hr < 0) Trace(log, kCache, __LINE__, WithError("ProcessVertices() failed with %s\n", hr));
  // Pairs with PrepareProcessVertices and must run after failure too, which is why the result is
  // kept and not thrown or returned early.
  state.RestoreAfterProcessVertices();
  return hr >= 0;
}
