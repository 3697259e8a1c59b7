// Render-state records checked against chosen capability records, with the traced messages.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>
#include <memory>
#include <string>

#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// Capabilities of a capable device: every bit the checks look at.
D3DCAPS9 FullCaps() {
  // The record starts zeroed, so a field not set here means no support or a limit of 0.
  // MaxTextureBlendStages and CubeTextureFilterCaps are such fields, and a test that depends on
  // them has to set them itself.
  D3DCAPS9 c{};
  c.PrimitiveMiscCaps = 0x10 | 0x20 | 0x40 | 0x80 | 0x400 | 0x800;
  c.RasterCaps = 0x10000 | 0x100 | 0x80 | 0x2000 | 0x1000000;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  // Eleven bits, one for each blend factor from 0 to 10. Factor 11 is therefore out of range as
  // well as unsupported.
  c.SrcBlendCaps = c.DestBlendCaps = 0x7FF;
  // The sum of the four shade bits 0x8, 0x200, 0x4000 and 0x80000. Losing one of them is enough
  // for the missing shade caps message.
  c.ShadeCaps = 0x84208;
  c.TextureCaps = 0x400 | 0x1C000;
  c.TextureFilterCaps = 0x1000000 | 0x2000000 | 0x4000000 | 0x100 | 0x200 | 0x400 | 0x10000 | 0x20000;
  c.TextureAddressCaps = 0x1F;
  c.MaxAnisotropy = 8;
  c.StencilCaps = 0xFF;
  c.TextureOpCaps = 0xFFFFFFFF;
  c.VertexProcessingCaps = 0x21;
  // With a single target, slot 1 is already one too many. The cases for a second target and for a
  // partial mask on target 1 rely on this.
  c.NumSimultaneousRTs = 1;
  return c;
}

// A surface for which only IsCreated varies; the other answers are constants. The reference calls
// count nothing and delete nothing, so static instances can be put into records freely.
class Surface final : public cIJQGraphic4Surface {
 public:
  bool created = true;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return created; }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return true; }
  DWORD SetPriority(DWORD) override { return 0; }
  void PreLoad() override {}
  D3DPOOL GetPool() override { return D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  DWORD GetPriority() override { return 0; }
  bool CopyRectFrom(const POINT&, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool CopyFrom(cIJQGraphic4Surface*) override { return false; }
  bool StretchRectFrom(const RECT*, cIJQGraphic4Surface*, const RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return 4; }
  uint32 GetWidth() override { return 1; }
  uint32 GetHeight() override { return 1; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return nullptr; }
  D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return D3DMULTISAMPLE_NONE; }
  DWORD GetMultiSampleQuality() override { return 0; }
};

// One row of the table. The record is held as a factory and the capability change as a function,
// so the loop builds both anew for each row and no row can affect another.
struct Case {
  const char* name;
  std::function<std::unique_ptr<cRenderStateValue>()> record;
  std::function<void(D3DCAPS9&)> caps;  // what the chosen device lacks
  bool valid;
  const char* message;
};

template <class T, class... A>
std::function<std::unique_ptr<cRenderStateValue>()> R(A... a) {
  // The arguments are captured by value because the factory runs long after R has returned. A
  // surface pointer among them must still be valid then, which is why the surfaces in the test are
  // static.
  return [=] { return std::unique_ptr<cRenderStateValue>(new T(a...)); };
}

// For rows that need the full record: it removes nothing.
const auto kNone = [](D3DCAPS9&) {};

TEST(StateValidation, RecordChecksAndMessages) {
  static Surface target, uninitialised;
  uninitialised.created = false;
  // Fog fields are set by name after default construction, so a row shows just the four values the
  // check reads.
  auto fog = [](uint8 mode, uint8 perPixel, uint8 range) {
    return [=] {
      auto f = std::make_unique<cFogState>();
      f->enable = 1, f->mode = mode, f->perPixel = perPixel, f->rangeFog = range;
      return std::unique_ptr<cRenderStateValue>(std::move(f));
    };
  };
  // The stage index is 0 and the first colour argument is 2 throughout. The result target is no
  // constructor argument, so it is assigned afterwards; aarg becomes the first of the two alpha
  // arguments.
  auto blend = [](uint8 cop, uint8 aop, uint8 result, uint8 aarg) {
    return [=] {
      auto b = std::make_unique<cTextureBlendState>(0, cop, 2, 0, aop, aarg, 0);
      b->result = result;
      return std::unique_ptr<cRenderStateValue>(std::move(b));
    };
  };
  // Most failing rows take away the one bit the record needs, or go one step past a range. Depth
  // function 3 needs bit 3, so 0xF7 fails it, and stencil operation 6 needs bit 6, so 0xBF does.
  // Blend code 3 stands for Direct3D operation 4, whose bit is 1 << 3. Alpha code 15 stands for
  // operation 18, which is refused for alpha even with all operation bits set.
  const Case cases[] = {
      {"no target 0", R<cRenderTargetsState>(), kNone, false, "Render target surface 0 cannot be null\n"},
      {"target ok", R<cRenderTargetsState>(&target), kNone, true, ""},
      {"uninitialised target", R<cRenderTargetsState>(&target, &uninitialised), kNone, false,
       "Uninitialized render target surface\n"},
      {"second target on one", R<cRenderTargetsState>(&target, &target), kNone, false,
       "Too many render target surfaces\n"},
      {"uninitialised depth", R<cRenderTargetsState>(&target, nullptr, nullptr, nullptr, &uninitialised), kNone,
       false, "Uninitialized depth/stencil render target surface\n"},
      {"cull mode 3", R<cCullModeState>(uint8(3)), kNone, false, "cCullModeState failed validation\n"},
      {"cull ccw without caps", R<cCullModeState>(uint8(2)), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x40u; },
       false, "cCullModeState failed validation\n"},
      {"missing shade caps", R<cShadeModeState>(uint8(1)), [](D3DCAPS9& c) { c.ShadeCaps = 0x200; }, true,
       "Device has missing shade caps!\n"},
      {"mask 7 on target 1 of 1", R<cColorWriteEnableState>(uint8(15), uint8(7)), kNone, false,
       "cColorWriteEnableState failed validation\n"},
      {"mask 7 without caps", R<cColorWriteEnableState>(uint8(7)), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x80u; },
       false, "cColorWriteEnableState failed validation\n"},
      {"table fog", fog(1, 1, 0), [](D3DCAPS9& c) { c.RasterCaps &= ~0x100u; }, false,
       "cFogState failed validation\n"},
      {"vertex fog", fog(1, 0, 0), [](D3DCAPS9& c) { c.RasterCaps &= ~0x100u; }, true, ""},
      {"range fog", fog(0, 0, 1), [](D3DCAPS9& c) { c.RasterCaps &= ~0x10000u; }, false,
       "cFogState failed validation\n"},
      {"local viewer", R<cFFLightingState>(uint8(1), uint8(1)), [](D3DCAPS9& c) { c.VertexProcessingCaps = 1; },
       false, "cFFLightingState failed validation\n"},
      {"light 16", R<cFFLightState>(16u), kNone, false, "cFFLightState failed validation\n"},
      {"texgen", R<cFFTextureCoordsSourceState>(0u, 257u), [](D3DCAPS9& c) { c.VertexProcessingCaps = 0x20; },
       false, "cFFTextureCoordsSourceState failed validation\n"},
      {"coord source 8", R<cFFTextureCoordsSourceState>(0u, 8u), kNone, false,
       "cFFTextureCoordsSourceState failed validation\n"},
      {"stage 8", R<cFFTextureCoordsSourceState>(8u, 0u), kNone, false,
       "cFFTextureCoordsSourceState failed validation\n"},
      {"projected", R<cFFTextureTransformTypeState>(0u, uint8(3), uint8(1)),
       [](D3DCAPS9& c) { c.TextureCaps &= ~0x400u; }, false, "cFFTextureTransformTypeState failed validation\n"},
      {"blend factor 11", R<cAlphaBlendState>(uint8(1), uint8(11)), kNone, false,
       "cAlphaBlendState failed validation\n"},
      {"blend op", R<cAlphaBlendState>(uint8(1), uint8(4), uint8(5), uint8(1)),
       [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x800u; }, false, "cAlphaBlendState failed validation\n"},
      {"blend disabled", R<cAlphaBlendState>(uint8(0), uint8(11)), kNone, true, ""},
      {"alpha test only never/always", R<cAlphaTestState>(uint8(1)), [](D3DCAPS9& c) { c.AlphaCmpCaps = 0x81; },
       false, "cAlphaTestState failed validation\n"},
      {"alpha function 8", R<cAlphaTestFunction>(uint8(8)), kNone, false, "cAlphaTestFunction failed validation\n"},
      {"depth function", R<cDepthTestFunction>(uint8(3)), [](D3DCAPS9& c) { c.ZCmpCaps = 0xF7; }, false,
       "cDepthTestFunction failed validation\n"},
      {"stencil op", R<cStencilOperationState>(uint8(0), uint8(0), uint8(6)),
       [](D3DCAPS9& c) { c.StencilCaps = 0xBF; }, false, "cStencilOperationState failed validation\n"},
      {"blend both disabled, no op caps", blend(0, 0, 0, 2), [](D3DCAPS9& c) { c.TextureOpCaps = 0; }, true, ""},
      {"alpha disabled only", blend(3, 0, 0, 2), kNone, false, "cTextureBlendState failed validation\n"},
      {"result to temp", blend(3, 3, 1, 2), [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~0x400u; }, false,
       "cTextureBlendState failed validation\n"},
      {"colour-only alpha op", blend(3, 15, 0, 2), kNone, false, "cTextureBlendState failed validation\n"},
      {"alpha replicate", blend(3, 3, 0, 0x22), kNone, false, "cTextureBlendState failed validation\n"},
      {"modulate supported", blend(3, 3, 0, 2), kNone, true, ""},
      {"modulate unsupported", blend(3, 1, 0, 2), [](D3DCAPS9& c) { c.TextureOpCaps = ~(1u << 3); }, false,
       "cTextureBlendState failed validation\n"},
      {"specular", R<cSpecularAddState>(uint8(1)), [](D3DCAPS9& c) { c.ShadeCaps = 0x84008; }, false,
       "cSpecularAddState failed validation\n"},
      {"u differs from v", R<cTextureAddressingState>(0u, uint8(0), uint8(2), uint8(0)),
       [](D3DCAPS9& c) { c.TextureAddressCaps = 0xF; }, false, "cTextureAddressingState failed validation\n"},
      {"mirror once", R<cTextureAddressingState>(0u, uint8(4), uint8(4), uint8(4)), kNone, false,
       "cTextureAddressingState failed validation\n"},
      {"sampler 16", R<cTextureAddressingState>(16u), kNone, false, "cTextureAddressingState failed validation\n"},
      {"coordinate set 16", R<cTexCoordInterpolationState>(uint8(16)), kNone, false,
       "cTexCoordInterpolationState failed validation\n"},
      {"anisotropy above max", R<cTextureFilterState>(0u, uint8(2), uint8(1), 16u), kNone, false,
       "cTextureFilterState failed validation\n"},
      {"linear min without caps", R<cTextureFilterState>(0u, uint8(0), uint8(1), 1u),
       [](D3DCAPS9& c) { c.TextureFilterCaps &= ~0x200u; }, false, "cTextureFilterState failed validation\n"},
      {"lod bias", R<cTextureMipFilterState>(0u, uint8(0), 0.5f), [](D3DCAPS9& c) { c.RasterCaps &= ~0x2000u; },
       false, "cTextureMipFilterState failed validation\n"},
      {"mip linear without caps", R<cTextureMipFilterState>(0u, uint8(2)),
       [](D3DCAPS9& c) { c.TextureFilterCaps &= ~0x20000u; }, false, "cTextureMipFilterState failed validation\n"},
      {"mip none", R<cTextureMipFilterState>(0u, uint8(0)), [](D3DCAPS9& c) { c.TextureCaps = 0; }, true, ""},
      {"scissor", R<cScissorTestState>(0.f, 0.f, 1.f, 1.f, uint8(1)), [](D3DCAPS9& c) { c.RasterCaps = 0; }, false,
       "cScissorTestState failed validation\n"},
  };
  std::string trace;
  // The capture keeps a pointer to this local string, so it has to be set back to null before the
  // string goes out of scope.
  JQGraphic4SetValidationTraceCapture(&trace);
  for (const Case& c : cases) {
    D3DCAPS9 caps = FullCaps();
    // The change is applied to a fresh full record, so the bits one row removes are back for the
    // next.
    c.caps(caps);
    auto record = c.record();
    trace.clear();
    EXPECT_EQ(ValidateStateAgainstCaps(caps, *record, true), c.valid) << c.name;
    EXPECT_EQ(trace, c.message) << c.name;
    trace.clear();
    // The second run passes false for tracing and must leave the text empty even where the record
    // fails.
    ValidateStateAgainstCaps(caps, *record, false);
    EXPECT_EQ(trace, "") << c.name;
  }
  JQGraphic4SetValidationTraceCapture(nullptr);
}

// ---- Record checks against a model of the capability rules ----

// A seeded capability record: every field the checks read, each bit field all clear, all set
// or random bits, the counts small.
D3DCAPS9 RandomCaps(std::mt19937& rng) {
  // One draw in four gives no bits, one gives all bits and the other two give random ones. Purely
  // random fields would hardly ever produce a device that supports everything or nothing.
  auto bits = [&]() -> DWORD {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return 0xFFFFFFFFu;
      default: return static_cast<DWORD>(rng());
    }
  };
  // The fields are drawn in a fixed order from one generator. Adding or moving a draw changes
  // every value after it, and so all later rounds of the seeded tests.
  D3DCAPS9 c{};
  c.DevCaps2 = bits();
  c.PrimitiveMiscCaps = bits();
  c.RasterCaps = bits();
  c.ZCmpCaps = bits();
  c.SrcBlendCaps = bits();
  c.DestBlendCaps = bits();
  c.AlphaCmpCaps = bits();
  c.ShadeCaps = bits();
  c.TextureCaps = bits();
  c.TextureFilterCaps = bits();
  c.CubeTextureFilterCaps = bits();
  c.VolumeTextureFilterCaps = bits();
  c.TextureAddressCaps = bits();
  c.VolumeTextureAddressCaps = bits();
  c.StencilCaps = bits();
  c.TextureOpCaps = bits();
  c.VertexProcessingCaps = bits();
  // The limits include their edges: anisotropy runs from 0 to 16 and blend stages from 0 to 9, one
  // more than the eight stages there are.
  c.MaxAnisotropy = rng() % 17;
  c.MaxTextureBlendStages = rng() % 10;
  c.MaxSimultaneousTextures = rng() % 10;
  c.MaxStreams = rng() % 17;
  c.MaxStreamStride = rng() % 300;
  // From 0 to 4 targets. With 0, even a created surface in slot 0 is one too many.
  c.NumSimultaneousRTs = rng() % 5;
  return c;
}

// With a mask of several bits, one common bit is enough.
bool Has(DWORD field, DWORD bit) { return (field & bit) != 0; }

// The Direct3D operation each texture-blend operation code stands for (0 for none).
uint32 D3DOpOf(uint32 code) {
  // The position in the table is the record's code. The order is not that of Direct3D throughout:
  // code 9 gives 11, code 10 gives 10, code 11 gives 16, and codes 16 and 17 give 20 and 19.
  static const uint32 kOps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 16, 12, 13, 14, 18, 20, 19, 21, 22, 23, 24, 25, 26};
  // Codes from 24 up have no entry. The 0 they get makes the blend check refuse them before it
  // shifts by the operation number less one.
  return code < 24 ? kOps[code] : 0;
}

// What the capability rules say of a record: valid, and the traced text.
struct Verdict {
  bool valid;
  std::string message;
};

// States the rules a second time, apart from the code under test, and returns at the first broken
// one. The order of the checks matters where a kind has several messages, since the tests compare
// the whole text.
Verdict ModelRecordCheck(const D3DCAPS9& c, cRenderStateValue& record) {
  const std::string failed = std::string(JQRenderStateClassName(record.GetKind())) + " failed validation\n";
  // Most kinds share one failure text built from the class name. Render targets and shade modes
  // have texts of their own and return them directly.
  auto need = [&](bool ok) { return ok ? Verdict{true, ""} : Verdict{false, failed}; };
  switch (record.GetKind()) {
    case 0: {
      auto& r = static_cast<cRenderTargetsState&>(record);
      if (!r.targets[0]) return {false, "Render target surface 0 cannot be null\n"};
      // Empty slots are skipped, so targets need not be contiguous. Within a slot the created
      // check comes first: an uninitialised surface in a surplus slot is reported as
      // uninitialised, not as one too many.
      for (uint32 i = 0; i < 4; ++i) {
        if (!r.targets[i]) continue;
        if (!r.targets[i]->IsCreated()) return {false, "Uninitialized render target surface\n"};
        if (i >= c.NumSimultaneousRTs) return {false, "Too many render target surfaces\n"};
      }
      if (r.depthStencil && !r.depthStencil->IsCreated())
        return {false, "Uninitialized depth/stencil render target surface\n"};
      return {true, ""};
    }
    case 4: {
      // Each of the modes 0 to 2 has its own capability bit. A mode from 3 up matches none of the
      // terms and fails whatever the device offers.
      const uint32 m = static_cast<cCullModeState&>(record).mode;
      return need((m == 0 && Has(c.PrimitiveMiscCaps, 0x10)) || (m == 1 && Has(c.PrimitiveMiscCaps, 0x20)) ||
                  (m == 2 && Has(c.PrimitiveMiscCaps, 0x40)));
    }
    case 6: {
      // The one kind that can trace a message and still be valid: missing shade bits give a
      // warning and no failure.
      const bool all = Has(c.ShadeCaps, 0x8) && Has(c.ShadeCaps, 0x200) && Has(c.ShadeCaps, 0x4000) &&
                       Has(c.ShadeCaps, 0x80000);
      return {true, all ? "" : "Device has missing shade caps!\n"};
    }
    case 7: {
      auto& r = static_cast<cColorWriteEnableState&>(record);
      // Any mask other than 15 needs the colour write bit, and a slot past the device's target
      // count must keep 15 even when the bit is there.
      for (uint32 i = 0; i < 4; ++i) {
        if (!Has(c.PrimitiveMiscCaps, 0x80) && r.masks[i] != 15) return need(false);
        if (i >= c.NumSimultaneousRTs && r.masks[i] != 15) return need(false);
      }
      return need(true);
    }
    case 8: {
      auto& r = static_cast<cFogState&>(record);
      // Disabled fog passes with any other values. Once fog is enabled, the range bit is checked
      // even for mode 0, which the range fog row of the table relies on.
      if (!r.enable) return need(true);
      if (r.rangeFog && !Has(c.RasterCaps, 0x10000)) return need(false);
      // The mode matters only as zero or not. The perPixel flag chooses which bit is needed, 0x100
      // for table fog or 0x80 for vertex fog.
      if (r.mode != 0) return need(Has(c.RasterCaps, r.perPixel ? 0x100 : 0x80));
      return need(true);
    }
    case 9:
      return need(!static_cast<cFFLightingState&>(record).localViewer || Has(c.VertexProcessingCaps, 0x20));
    case 10:  // a light the cache has no slot for is never applied
      return need(static_cast<cFFLightState&>(record).light < 16);
    case 14: {
      auto& r = static_cast<cFFTextureCoordsSourceState&>(record);
      if (r.index >= 8) return need(false);
      // Sources 0 to 7 name a coordinate set and need no capability. Sources 256 to 258 are
      // generated coordinates and need bit 1. Anything between or above fails, such as 8, 255 or
      // 259.
      if (r.source <= 7) return need(true);
      return need(r.source >= 256 && r.source <= 258 && Has(c.VertexProcessingCaps, 1));
    }
    case 15:
      return need(static_cast<cFFTextureTransformState&>(record).index < 8);
    case 16: {
      auto& r = static_cast<cFFTextureTransformTypeState&>(record);
      // Only the value 1 asks for projection support; a projected value of 2 passes on any device.
      return need(r.index < 8 && (r.projected != 1 || Has(c.TextureCaps, 0x400)));
    }
    case 17: {
      auto& r = static_cast<cAlphaBlendState&>(record);
      // With blending off the factors are not looked at, so factor 11 passes here and fails when
      // enabled.
      if (!r.enable) return need(true);
      // The range check comes before the shifts below, so a factor from outside 0 to 10 is never
      // turned into a bit.
      if (r.source > 10 || r.destination > 10) return need(false);
      if (!Has(c.SrcBlendCaps, 1u << r.source) || !Has(c.DestBlendCaps, 1u << r.destination)) return need(false);
      return need(r.operation == 0 || Has(c.PrimitiveMiscCaps, 0x800));
    }
    case 18:
      // Bits 0 and 7 are the functions never and always. A device with just those two, 0x81,
      // cannot really test alpha, so at least one other bit is needed.
      return need(!static_cast<cAlphaTestState&>(record).enable || (c.AlphaCmpCaps & ~DWORD(0x81)) != 0);
    case 19: {
      const uint32 f = static_cast<cAlphaTestFunction&>(record).function;
      return need(f <= 7 && Has(c.AlphaCmpCaps, 1u << f));
    }
    case 21: {
      const uint32 f = static_cast<cDepthTestFunction&>(record).function;
      return need(f <= 7 && Has(c.ZCmpCaps, 1u << f));
    }
    case 24: {
      auto& r = static_cast<cStencilOperationState&>(record);
      for (uint32 o : {uint32(r.fail), uint32(r.depthFail), uint32(r.pass)})
        if (o > 7 || !Has(c.StencilCaps, 1u << o)) return need(false);
      return need(true);
    }
    case 25: {
      auto& r = static_cast<cTextureBlendState&>(record);
      if (r.index >= 8) return need(false);
      // A stage is off only when both codes are 0, and then it passes with no operation support at
      // all. With one code 0 and the other not, it fails.
      if (r.colorOp == 0 || r.alphaOp == 0) return need(r.colorOp == 0 && r.alphaOp == 0);
      // The low four bits hold the target and the higher ones are modifiers, so a result of 0x11
      // still counts as the temporary register.
      if ((r.result & 0x0F) == 1 && !Has(c.PrimitiveMiscCaps, 0x400)) return need(false);
      // Operations count from 1 and their capability bits from 0, hence the shift by one less:
      // operation 4 is looked up at bit 3.
      for (uint32 op : {D3DOpOf(r.colorOp), D3DOpOf(r.alphaOp)})
        if (op == 0 || !Has(c.TextureOpCaps, 1u << (op - 1))) return need(false);
      const uint32 alpha = D3DOpOf(r.alphaOp);
      // Operations 18 to 21 exist for colour only. They belong to the codes 15 to 18, which stay
      // valid as colour operations.
      if (alpha >= 18 && alpha <= 21) return need(false);
      // Joining the three arguments finds the alpha replicate bit 0x20 in any of them with one
      // test.
      return need(!((r.alphaArg0 | r.alphaArg1 | r.alphaArg2) & 0x20));
    }
    case 27:
      return need(!static_cast<cSpecularAddState&>(record).enable || Has(c.ShadeCaps, 0x200));
    case 28: {
      auto& r = static_cast<cTextureAddressingState&>(record);
      // The record does not say what kind of texture will be bound, so support for plain or volume
      // textures is enough here.
      const DWORD a = c.TextureAddressCaps | c.VolumeTextureAddressCaps;
      if (r.index >= 16 || (r.u != r.v && !Has(a, 0x10))) return need(false);
      // Records count the address modes from 0, while the sampler states in the dependent tests
      // count from 1. Clamp is 2 here and 3 there.
      static const DWORD kModeBits[] = {1, 2, 4, 8};
      for (uint32 m : {uint32(r.u), uint32(r.v), uint32(r.w)})
        if (m > 3 || !Has(a, kModeBits[m])) return need(false);
      return need(true);
    }
    case 29:
      return need(static_cast<cTexCoordInterpolationState&>(record).set < 16);
    case 30: {
      auto& r = static_cast<cTextureFilterState&>(record);
      if (r.index >= 16) return need(false);
      // The anisotropy limit matters only if one of the two filters is anisotropic, code 2. A
      // value of 16 passes on a device limited to 8 when both filters are linear.
      if ((r.magnification == 2 || r.minification == 2) && r.maxAnisotropy > c.MaxAnisotropy) return need(false);
      const DWORD f = c.TextureFilterCaps | c.CubeTextureFilterCaps | c.VolumeTextureFilterCaps;
      static const DWORD kMag[] = {0x1000000, 0x2000000, 0x4000000}, kMin[] = {0x100, 0x200, 0x400};
      // The range test stands before each table access because the random records also use filter
      // 3, which lies past the end of both tables.
      return need(r.magnification <= 2 && Has(f, kMag[r.magnification]) && r.minification <= 2 &&
                  Has(f, kMin[r.minification]));
    }
    case 31: {
      auto& r = static_cast<cTextureMipFilterState&>(record);
      if (r.index >= 16) return need(false);
      if (r.lodBias != 0 && !Has(c.RasterCaps, 0x2000)) return need(false);
      const DWORD f = c.TextureFilterCaps | c.CubeTextureFilterCaps | c.VolumeTextureFilterCaps;
      // Any one of the three mipmap bits will do, since the texture kind is unknown at this point.
      // The dependent check asks for the bit of the bound kind.
      const bool mipmaps = (c.TextureCaps & 0x1C000) != 0;
      // Mip filter 0 needs neither mipmaps nor a filter bit, so it passes on a device without any
      // texture support.
      return need(r.mipFilter == 0 || (r.mipFilter == 1 && mipmaps && Has(f, 0x10000)) ||
                  (r.mipFilter == 2 && mipmaps && Has(f, 0x20000)));
    }
    case 32:
      return need(!static_cast<cScissorTestState&>(record).enable || Has(c.RasterCaps, 0x1000000));
    default:
      return {true, ""};
  }
}

// A seeded record of the kind with small random field values, a few out of range.
std::unique_ptr<cRenderStateValue> RandomRecord(std::mt19937& rng, uint32 kind, cIJQGraphic4Surface* created,
                                                cIJQGraphic4Surface* uninitialised) {
  auto u8 = [&](uint32 n) { return static_cast<uint8>(rng() % n); };
  // One draw in eight lies just past the end: index(8) then gives 8, 9 or 10, and otherwise 0 to
  // 7. Bad indices are tried without drowning the other rules.
  auto index = [&](uint32 n) { return rng() % 8 == 0 ? n + rng() % 3 : rng() % n; };
  // A quarter of the draws give null, a quarter the uninitialised surface and half the created
  // one.
  auto surface = [&]() -> cIJQGraphic4Surface* {
    const uint32 k = rng() % 4;
    return k == 0 ? nullptr : k == 1 ? uninitialised : created;
  };
  switch (kind) {
    case 0: {
      // Slot 0 is the created surface in at least five of six records. Otherwise most rounds would
      // end at the first slot and seldom reach the target count and the depth surface.
      auto r = std::make_unique<cRenderTargetsState>(rng() % 6 ? created : surface(), surface(), surface(),
                                                     surface(), surface());
      return r;
    }
    case 4: return std::make_unique<cCullModeState>(u8(5));
    case 6: return std::make_unique<cShadeModeState>(u8(2));
    case 7: {
      // At least half of the masks are 15, as four random masks would nearly always fail on a
      // device without the colour write bit.
      auto pick = [&]() { return rng() % 2 ? uint8(15) : u8(16); };
      return std::make_unique<cColorWriteEnableState>(pick(), pick(), pick(), pick());
    }
    case 8: {
      auto r = std::make_unique<cFogState>();
      r->enable = u8(2), r->rangeFog = u8(2), r->perPixel = u8(2), r->mode = u8(4);
      return r;
    }
    case 9: return std::make_unique<cFFLightingState>(u8(2), u8(2), u8(2));
    case 10: return std::make_unique<cFFLightState>(index(16));
    case 14: {
      // Chosen around the edges of the two valid ranges: 7 and 8, 255 and 256, 258 and 259.
      static const uint32 kSources[] = {0, 3, 7, 8, 255, 256, 257, 258, 259, 0x10000};
      return std::make_unique<cFFTextureCoordsSourceState>(index(8), kSources[rng() % 10]);
    }
    case 15: return std::make_unique<cFFTextureTransformState>(index(8));
    case 16: return std::make_unique<cFFTextureTransformTypeState>(index(8), u8(5), u8(3));
    case 17: return std::make_unique<cAlphaBlendState>(u8(2), u8(13), u8(13), u8(6));
    case 18: return std::make_unique<cAlphaTestState>(u8(2), u8(255));
    case 19: return std::make_unique<cAlphaTestFunction>(u8(9));
    case 21: return std::make_unique<cDepthTestFunction>(u8(9));
    case 24: return std::make_unique<cStencilOperationState>(u8(9), u8(9), u8(9));
    case 25: {
      // A base value from 0 to 6, with the bits 0x20 and 0x10 each added in one draw of three. Bit
      // 0x20 is the one that is refused in alpha arguments.
      auto arg = [&]() { return static_cast<uint8>((rng() % 7) | (rng() % 3 == 0 ? 0x20 : 0) | (rng() % 3 == 0 ? 0x10 : 0)); };
      // Zero gets extra weight so that fully disabled stages turn up. The other draws go up to 25,
      // two past the last code with a Direct3D operation.
      auto op = [&]() { return rng() % 4 == 0 ? uint8(0) : u8(26); };
      auto r = std::make_unique<cTextureBlendState>(index(8), op(), arg(), arg(), op(), arg(), arg());
      // The constructor leaves out the result and the third arguments, so they are set one by one.
      // A third of the results are forced to 1, the temporary register.
      r->result = rng() % 3 == 0 ? uint8(1) : arg();
      r->colorArg0 = arg();
      r->alphaArg0 = arg();
      return r;
    }
    case 27: return std::make_unique<cSpecularAddState>(u8(2));
    case 28: {
      const uint8 u = u8(6);
      // V repeats U at least half the time, because two separate draws would mostly differ and
      // need the 0x10 bit.
      return std::make_unique<cTextureAddressingState>(index(16), u, rng() % 2 ? u : u8(6), u8(6));
    }
    case 29: return std::make_unique<cTexCoordInterpolationState>(static_cast<uint8>(index(16)), u8(16));
    case 30: return std::make_unique<cTextureFilterState>(index(16), u8(4), u8(4), rng() % 20);
    case 31: {
      // Zero is listed twice so that half the records have no bias and get as far as the mip
      // filter rules.
      static const float kBias[] = {0.0f, 0.0f, 0.5f, -1.0f};
      return std::make_unique<cTextureMipFilterState>(index(16), u8(4), kBias[rng() % 4]);
    }
    case 32: return std::make_unique<cScissorTestState>(0.f, 0.f, 1.f, 1.f, u8(2));
    default: return nullptr;
  }
}

TEST(StateValidation, RecordChecksFollowTheCapsModel) {
  static Surface created, uninitialised;
  uninitialised.created = false;
  // A kind listed here must have a case in RandomRecord, which returns null for others, and in the
  // model, whose default accepts the record without a message.
  static const uint32 kKinds[] = {0, 4, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 21, 24, 25, 27, 28, 29, 30, 31, 32};
  std::mt19937 rng(20261220);
  std::string trace;
  JQGraphic4SetValidationTraceCapture(&trace);
  for (int round = 0; round < 6000; ++round) {
    const D3DCAPS9 caps = RandomCaps(rng);
    const uint32 kind = kKinds[rng() % (sizeof kKinds / sizeof kKinds[0])];
    auto record = RandomRecord(rng, kind, &created, &uninitialised);
    const Verdict want = ModelRecordCheck(caps, *record);
    trace.clear();
    const bool got = ValidateStateAgainstCaps(caps, *record, true);
    // The seed is fixed, so the round and kind printed here are enough to find a failing case
    // again. The loop stops at the first mismatch.
    ASSERT_EQ(got, want.valid) << "round " << round << " kind " << kind;
    ASSERT_EQ(trace, want.message) << "round " << round << " kind " << kind;
  }
  JQGraphic4SetValidationTraceCapture(nullptr);
}

}  // namespace

// ---- The whole device state, on a headless layer device ----

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/graphics_recording_device.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"

namespace {

using nGraphicsTest::DeviceDouble;

// Hands the cache a native object (a texture or buffer) by its native query,
// keeping the one reference it was given.
template <uint32 kIID, class T = IUnknown>
class NativeObject final : public cIJQUnknown {
 public:
  // Takes over the reference the create call returned; the destructor gives it back. The object's
  // own AddRef and Release count nothing, so whoever owns the wrapper must keep it alive while it
  // is bound.
  explicit NativeObject(T* o) : object(o) {}
  ~NativeObject() {
    if (object) object->Release();
  }
  bool QueryInterface(uint32 iid, void** out) override {
    // It answers a single native query and refuses all others, so a vertex buffer wrapper cannot
    // pass for an index buffer.
    if (iid != kIID) return false;
    *out = object;
    // The pointer is handed out without adding a reference to the native object.
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  T* object;
};
using NativeTexture = NativeObject<kIIDJQGraphic4NativeTexture, IDirect3DBaseTexture9>;

// A layer device that reports a chosen capability record (when set).
class CapsDevice final : public nGraphicsTest::RecordingDevice {
 public:
  using RecordingDevice::RecordingDevice;
  // Off at first, so that the fixture is set up on the layer's real capabilities. A test fills in
  // caps, sets this, and initialises the driver again.
  bool chosen = false;
  D3DCAPS9 caps{};
  HRESULT GetDeviceCaps(D3DCAPS9* out) override {
    if (!chosen) return RecordingDevice::GetDeviceCaps(out);
    *out = caps;
    return D3D_OK;
  }
};


class DeviceValidationTest : public ::testing::Test {
 protected:
  // Builds the device, driver, texture manager and state cache in that order. The behaviour is
  // 0x40 for hardware vertex processing or 0x80 for mixed; tests that switch to software
  // processing need the mixed one.
  void Make(DWORD behaviour, bool chosenCaps = false) {
    ASSERT_TRUE(headless.CreateDirect3D()) << JQD3D9LastContextError();
    headless.CreateDriver();
    driver = dev.driver;
    ASSERT_TRUE(headless.CreateDevice(behaviour)) << JQD3D9LastContextError();
    if (chosenCaps) {
      // The wrapper replaces the device before the cache is initialised, so the cache works
      // through it. The real pointer is kept because TearDown has to put it back.
      realDevice = dev.d3d;
      capsDevice = std::make_unique<CapsDevice>(dev.d3d);
      capsDevice->recording = false;
      dev.d3d = capsDevice.get();
    }
    headless.InitDriverFromDevice(behaviour == 0x40 ? 0 : 2);
    headless.CreateTextureManager();
    dev.state = new cJQGraphic4DeviceStateDX(&dev, driver);
    dev.state->AddRef();
    dev.state->InitDevice(dev.d3d);
    // Capture begins after the setup, so the trace is still empty when the test body starts and
    // its first check can compare it without clearing.
    JQGraphic4SetValidationTraceCapture(&trace);
  }
  void TearDown() override {
    // Capture stops before the cache is reset, so the teardown writes nothing into the trace.
    JQGraphic4SetValidationTraceCapture(nullptr);
    textures.clear();
    if (dev.state) {
      dev.state->ResetToDefaults(127);
      dev.state->Release();
    }
    // The headless device gets its own pointer back before it closes, since the wrapper belongs to
    // the fixture and not to it.
    if (realDevice) dev.d3d = realDevice;
    headless.Close();
  }
  // Creates a texture with a single level, binds it and keeps the wrapper in textures until
  // TearDown. A cube has square faces, so it takes its size from width and ignores height.
  void Bind(uint32 sampler, bool cube, uint32 width, uint32 height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DBaseTexture9* t = nullptr;
    if (cube) {
      IDirect3DCubeTexture9* c = nullptr;
      ASSERT_EQ(dev.d3d->CreateCubeTexture(width, 1, 0, format, D3DPOOL_MANAGED, &c, nullptr), D3D_OK);
      t = c;
    } else {
      IDirect3DTexture9* p = nullptr;
      ASSERT_EQ(dev.d3d->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
      t = p;
    }
    // The vector holds owning pointers, so its growth does not move the wrappers the cache has
    // been given.
    textures.push_back(std::make_unique<NativeTexture>(t));
    dev.state->SetTexture(sampler, textures.back().get());
  }
  // W is set as well because a cube texture is checked on all three directions.
  void Address(uint32 sampler, uint32 mode) {
    for (uint32 type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
      dev.state->SetSamplerState(sampler, type, mode);
  }
  nGraphicsTest::HeadlessDevice headless;
  DeviceDouble& dev = headless.device;
  cJQGraphic4DX9Driver* driver = nullptr;
  std::unique_ptr<CapsDevice> capsDevice;
  IDirect3DDevice9* realDevice = nullptr;
  std::vector<std::unique_ptr<NativeTexture>> textures;
  std::string trace;
};

// A device made for hardware processing alone fails before any stream is looked at, which is why
// none is bound here.
TEST_F(DeviceValidationTest, ProcessVerticesNeedsSoftwareProcessing) {
  Make(0x40);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  // The format and the declaration come back as references the test owns; both are released at the
  // end.
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  EXPECT_FALSE(ProcessVertices(*dev.state, d, true));
  EXPECT_EQ(trace, "Device does not support sw vertex processing required for ProcessVertices");
  d->Release();
  f->Release();
}

TEST_F(DeviceValidationTest, RecordsAgainstTheCapsOfAMode) {
  Make(0x40);
  cCullModeState none(0);
  // Whether software capabilities exist depends on the machine, so the missing-capabilities
  // message is checked only where the driver has none. False asks for the software record and true
  // for the hardware one.
  if (!driver->GetCaps(false)) {
    EXPECT_FALSE(ValidateState(*dev.state, none, false, true));
    EXPECT_EQ(trace, "Could not get device caps for the requested software vertex processing mode");
  }
  cCullModeState bad(3);
  trace.clear();
  EXPECT_FALSE(ValidateState(*dev.state, bad, true, true));
  EXPECT_EQ(trace, "cCullModeState failed validation\n");
}

TEST_F(DeviceValidationTest, ProcessVerticesOnAMixedDeviceOutsideSoftwareMode) {
  Make(0x80);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  // The mode a mixed device starts in is not taken for granted: the refusal is checked only when
  // it is not yet in software mode.
  if (!dev.d3d->GetSoftwareVertexProcessing()) {
    EXPECT_FALSE(ProcessVertices(*dev.state, d, true));
    EXPECT_EQ(trace, "Device is not in sw vertex processing mode");
  }
  // In software mode one vertex of the bound stream is processed into the temporary buffer. The
  // layer processes only into buffers of pre-transformed vertices made with an FVF, which the
  // temporary buffer is not, so here the call fails and says so.
  ASSERT_EQ(dev.d3d->SetSoftwareVertexProcessing(1), D3D_OK);
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  // Room for three positions of 12 bytes each, matching the stride of 12 used for the stream
  // below.
  ASSERT_TRUE(vb->CreateBuffer(&dev, 36, 2));
  dev.state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(vb), 12, 0);
  trace.clear();
  const bool processed = ProcessVertices(*dev.state, d, true);
  if (!processed) {
    // A search that may only match at position 0 is a test for the start of the text. What follows
    // is the error, which can differ, so it is left open.
    EXPECT_EQ(trace.rfind("ProcessVertices() failed with ", 0), 0u) << trace;
  }
  // The stream is cleared before the test gives up its reference to the buffer.
  dev.state->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  d->Release();
  f->Release();
}

TEST_F(DeviceValidationTest, DependentChecksOverChosenCaps) {
  Make(0x40);
  D3DCAPS9 caps = FullCaps();
  // The full record has no cube filter bits, so without this line the cube texture would also fail
  // the filter check and spoil the expected text.
  caps.TextureFilterCaps = caps.CubeTextureFilterCaps = 0x1000000 | 0x2000000 | 0x100 | 0x200 | 0x10000 | 0x20000;
  // The full record leaves this at 0, which would add a message about too many blend stages to
  // every result.
  caps.MaxTextureBlendStages = 8;
  caps.TextureCaps |= 0x4000 | 0x10000;
  // A cube texture with wrap addressing fails; with clamp it passes.
  Bind(0, true, 8, 8);
  Address(0, D3DTADDRESS_WRAP);
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  EXPECT_EQ(trace, "cTextureAddressingState failed dependent state validation\n");
  Address(0, D3DTADDRESS_CLAMP);
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // 100 x 64 on a power-of-two device without the conditional support passes addressing and
  // wrapping with wrap addressing and a coordinate wrap set.
  dev.state->SetTexture(0, nullptr);
  // Sampler 0 was emptied first so that the cube texture no longer counts. The wrap state set
  // below is number 1 because it goes with sampler 1.
  Bind(1, false, 100, 64);
  Address(1, D3DTADDRESS_WRAP);
  dev.state->SetRenderState(D3DRS_WRAP1, 1);
  // Bit 0x2 restricts textures to power-of-two sizes and 0x100 allows others under conditions. The
  // width of 100 is what makes this texture fall under the rule; 64 is a power of two.
  caps.TextureCaps |= 0x2;
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // With the conditional support it needs clamp and no wrapping.
  caps.TextureCaps |= 0x100;
  trace.clear();
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  // Two separate rules break at once, and each adds its own line in a fixed order.
  EXPECT_EQ(trace,
            "cTextureAddressingState failed dependent state validation\n"
            "TexCoordInterpolationStateValidateDependentState failed validation\n");
  Address(1, D3DTADDRESS_CLAMP);
  dev.state->SetRenderState(D3DRS_WRAP1, 0);
  trace.clear();
  EXPECT_TRUE(ValidateDependentStates(caps, *dev.state, true)) << trace;
  // An enabled blend stage after a disabled one.
  dev.state->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Stage 1 is now the first disabled one, so a working stage 2 behind it breaks the chain.
  dev.state->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev.state->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  trace.clear();
  EXPECT_FALSE(ValidateDependentStates(caps, *dev.state, true));
  // The detail comes first and the general line for the record type after it.
  EXPECT_EQ(trace,
            "Enabled blend stages after the disabled blend stage\n"
            "cTextureBlendState failed dependent state validation\n");
}

// Seeded capability records, bound textures (2D of power-of-two and other sizes, cube),
// programs and stage, sampler and wrap states against the dependent-state rules.
TEST_F(DeviceValidationTest, DependentChecksFollowTheCapsModel) {
  Make(0x40);
  // R8G8B8 is a format the layer can hold but not filter.
  struct Texture {
    // The rules are worked out from these fields, so they must describe the texture that is really
    // created.
    bool cube;
    uint32 w, h;
    bool filterable;
  };
  static const Texture kPool[] = {{false, 16, 16, true}, {false, 100, 64, true}, {false, 64, 100, true},
                                  {false, 8, 8, true},   {false, 3, 5, true},    {false, 1, 1, true},
                                  {false, 256, 4, true}, {true, 8, 8, true},     {true, 6, 6, true},
                                  {false, 16, 16, false}, {false, 100, 30, false}, {true, 8, 8, false}};
  constexpr uint32 kPoolSize = sizeof kPool / sizeof kPool[0];
  std::vector<cIJQUnknown*> pool;
  for (const Texture& t : kPool) {
    // Bind serves here to create the textures; each call replaces the previous one on sampler 0.
    // The pool keeps the order of kPool, so one index finds both a texture and its description.
    Bind(0, t.cube, t.w, t.h, t.filterable ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8);
    pool.push_back(textures.back().get());
  }
  // vs_2_0 and ps_2_0 programs, bound on the device directly at random.
  const DWORD vsTokens[] = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x02000001u,
                            0xC00F0000u, 0x90E40000u, 0x0000FFFFu};
  const DWORD psTokens[] = {0xFFFF0200u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(dev.d3d->CreateVertexShader(vsTokens, &vs), D3D_OK);
  ASSERT_EQ(dev.d3d->CreatePixelShader(psTokens, &ps), D3D_OK);
  // These three helpers read back what the cache holds, translating the Direct3D state number into
  // the cache's own index. The rules thus follow the stored state and not the value last
  // requested.
  auto stage = [&](uint32 s, uint32 type) {
    return dev.state->GetStageStateInternal(s, uint32(cJQGraphic4DeviceStateDX::StageStateIndex(type)));
  };
  auto sampler = [&](uint32 s, uint32 type) {
    return dev.state->GetSamplerStateInternal(s, uint32(cJQGraphic4DeviceStateDX::SamplerStateIndex(type)));
  };
  auto render = [&](uint32 type) {
    return dev.state->GetRenderStateInternal(uint32(cJQGraphic4DeviceStateDX::RenderStateIndex(type)));
  };
  // Clearing the lowest set bit of a power of two leaves nothing: 64 & 63 is 0, while 100 & 99 is
  // 96. Zero is excluded explicitly.
  auto pow2 = [](uint32 v) { return v && !(v & (v - 1)); };
  std::mt19937 rng(81260);
  for (int round = 0; round < 1500; ++round) {
    D3DCAPS9 caps = RandomCaps(rng);
    // Mostly capable devices, so that passing sets are common too.
    for (DWORD* field : {&caps.TextureCaps, &caps.TextureFilterCaps, &caps.CubeTextureFilterCaps,
                         &caps.TextureAddressCaps})
      if (rng() % 3) *field = 0xFFFFFFFFu;
    // In two of three rounds both size bits are off, so that sizes such as 100 x 64 are judged by
    // the ordinary addressing rules too.
    if (rng() % 3) caps.TextureCaps &= ~DWORD(0x2 | 0x100);
    // Half the rounds get generous limits. The anisotropy drawn below goes up to 17, so even a
    // limit of 16 can be exceeded.
    if (rng() % 2) caps.MaxTextureBlendStages = 8, caps.MaxAnisotropy = 16;
    const bool vertexProgram = rng() % 4 == 0, pixelProgram = rng() % 4 == 0;
    dev.d3d->SetVertexShader(vertexProgram ? vs : nullptr);
    dev.d3d->SetPixelShader(pixelProgram ? ps : nullptr);
    const Texture* bound[16] = {};
    for (uint32 s = 0; s < 16; ++s) {
      // Six of the eighteen draws mean no texture. Samplers from 3 up also need a one in eight
      // chance, since every bound texture is one more way to fail and passing rounds would become
      // rare.
      const uint32 pick = rng() % (kPoolSize + 6);
      bound[s] = pick < kPoolSize && (s < 3 || rng() % 8 == 0) ? &kPool[pick] : nullptr;
      // The draw can lie past the end of the pool, but then bound is null and the pool is not
      // read.
      dev.state->SetTexture(s, bound[s] ? pool[pick] : nullptr);
      // Half the modes are clamp, 3, which cubes and conditional sizes need. The rest run from 1
      // to 5, and 5 is a mode the rules below do not accept.
      for (uint32 type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
        dev.state->SetSamplerState(s, type, rng() % 2 ? 3 : 1 + rng() % 5);
      if (rng() % 2) dev.state->SetSamplerState(s, D3DSAMP_ADDRESSV, sampler(s, D3DSAMP_ADDRESSU));
      // Mostly the valid filters 1 to 3; one draw in eight also allows 0 and 4, which are refused.
      for (uint32 type : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER})
        dev.state->SetSamplerState(s, type, rng() % 8 ? 1 + rng() % 3 : rng() % 5);
      dev.state->SetSamplerState(s, D3DSAMP_MIPFILTER, rng() % 3 ? 0 : rng() % 4);
      dev.state->SetSamplerState(s, D3DSAMP_MAXANISOTROPY, rng() % 18);
      // The wrap states lie in two blocks: numbers 0 to 7 follow D3DRS_WRAP0, and numbers 8 to 15
      // start at 198. Sampler 8 therefore uses 198 and sampler 15 uses 205.
      dev.state->SetRenderState(s < 8 ? D3DRS_WRAP0 + s : 198 + (s - 8), rng() % 6 ? 0 : rng() % 16);
    }
    const uint32 enabled = rng() % 10;  // stages before the first disabled one, now and then noise
    const bool noise = rng() % 4 == 0;
    for (uint32 s = 0; s < 8; ++s) {
      // Without noise, the stages below enabled are on and the rest off. With noise, about a
      // quarter of each group is flipped, which gives gaps and late stages.
      const bool on = s < enabled ? !noise || rng() % 4 : noise && rng() % 4 == 0;
      // A stage that is off sometimes keeps colour operation 4 while its alpha is 1, which makes
      // it half disabled.
      dev.state->SetTextureStageState(s, D3DTSS_COLOROP, on ? 2 + rng() % 25 : (rng() % 6 ? 1 : 4));
      dev.state->SetTextureStageState(s, D3DTSS_ALPHAOP, on ? 2 + rng() % 25 : 1);
      dev.state->SetTextureStageState(s, D3DTSS_RESULTARG, rng() % 8 ? D3DTA_CURRENT : D3DTA_TEMP);
      // 0x100 is the projection flag and the small number a coordinate count. Under a vertex
      // program only the flag may be set, so 2 and 0x102 break the rule.
      static const uint32 kFlags[] = {0, 0, 0, 0, 0x100, 0x100, 2, 0x102};
      dev.state->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, kFlags[rng() % 8]);
    }

    // The rules.
    std::string want;
    const bool capsPow2 = caps.TextureCaps & 0x2, conditional = caps.TextureCaps & 0x100;
    if (vertexProgram) {
      bool bad = false;
      for (uint32 s = 0; s < 8; ++s) bad = bad || (stage(s, D3DTSS_TEXTURETRANSFORMFLAGS) & ~0x100u);
      if (bad) want += "cFFTextureTransformTypeState failed dependent state validation\n";
    }
    // A pixel program replaces the blend stages, so their states are left unjudged while one is
    // bound.
    if (!pixelProgram) {
      uint32 n = 8;
      // The first stage with either operation disabled ends the chain, and the loop stops there.
      // If none is, n stays 8.
      for (uint32 s = 0; s < 8 && n == 8; ++s)
        if (stage(s, D3DTSS_COLOROP) == 1 || stage(s, D3DTSS_ALPHAOP) == 1) n = s;
      std::string blend;
      if (n > caps.MaxTextureBlendStages) blend += "Too many blend stages in use\n";
      // The guard keeps stage 0 from being treated as having a predecessor when the chain is
      // empty.
      if (n > 0 && (stage(n - 1, D3DTSS_RESULTARG) & 0xF) == D3DTA_TEMP) blend += "Last blend stage writes to temp\n";
      // The search starts at the disabled stage itself. A half disabled stage, colour 4 with alpha
      // 1, ends the chain and also counts as enabled after its end.
      for (uint32 s = n; s < 8; ++s)
        if (stage(s, D3DTSS_COLOROP) != 1 || stage(s, D3DTSS_ALPHAOP) != 1) {
          blend += "Enabled blend stages after the disabled blend stage\n";
          break;
        }
      if (!blend.empty()) want += blend + "cTextureBlendState failed dependent state validation\n";
    }
    // Each flag gathers its result over all samplers, so a rule broken by several textures adds
    // one line and not one for each.
    bool addressing = true, wrapping = true, filters = true, mips = true;
    for (uint32 s = 0; s < 16; ++s) {
      const Texture* t = bound[s];
      if (!t) continue;
      const uint32 u = sampler(s, D3DSAMP_ADDRESSU), v = sampler(s, D3DSAMP_ADDRESSV), w = sampler(s, D3DSAMP_ADDRESSW);
      // Cubes are left out here; the size rules below apply to flat textures alone.
      const bool oddSize = !t->cube && !(pow2(t->w) && pow2(t->h));
      if (t->cube) {
        addressing = addressing && u == 3 && v == 3 && w == 3;
      } else if (capsPow2 && oddSize) {
        // On a power-of-two device without conditional support the addressing check lets such a
        // texture pass with any mode. With the support, U and V must be clamp; W is not
        // considered.
        addressing = addressing && (!conditional || (u == 3 && v == 3));
      } else {
        bool ok = u == v || (caps.TextureAddressCaps & 0x10);
        // The lower bound is tested before the shift, so mode 0 is refused and never shifted by
        // minus one. Mode 3 is looked up at bit 1 << 2.
        for (uint32 m : {u, v, w}) ok = ok && m >= 1 && m <= 4 && (caps.TextureAddressCaps & (1u << (m - 1)));
        addressing = addressing && ok;
      }
      if (!t->cube && capsPow2 && conditional && oddSize)
        wrapping = wrapping && render(s < 8 ? D3DRS_WRAP0 + s : 198 + (s - 8)) == 0;
      // A format that cannot be filtered is left with the point filters, whatever the capability
      // record claims. Other formats use the bits of their own texture kind.
      const DWORD f = !t->filterable ? DWORD(0x1000000 | 0x100 | 0x10000)
                      : t->cube      ? caps.CubeTextureFilterCaps
                                     : caps.TextureFilterCaps;
      const uint32 mag = sampler(s, D3DSAMP_MAGFILTER), min = sampler(s, D3DSAMP_MINFILTER);
      const uint32 mip = sampler(s, D3DSAMP_MIPFILTER), aniso = sampler(s, D3DSAMP_MAXANISOTROPY);
      static const DWORD kMag[] = {0, 0x1000000, 0x2000000, 0x4000000}, kMin[] = {0, 0x100, 0x200, 0x400};
      // The table lookups sit behind the range tests because a drawn filter can be 4, one past the
      // last entry.
      filters = filters && ((mag != 3 && min != 3) || aniso <= caps.MaxAnisotropy) && mag >= 1 && mag <= 3 &&
                (f & kMag[mag]) && min >= 1 && min <= 3 && (f & kMin[min]);
      // Cubes and flat textures have separate mipmap bits. A flat texture also loses mipmaps when
      // its size is allowed only conditionally.
      const bool mipmaps = t->cube ? (caps.TextureCaps & 0x10000) != 0
                                   : (caps.TextureCaps & 0x4000) && !(conditional && capsPow2 && oddSize);
      mips = mips && (mip == 0 || (mipmaps && ((mip == 1 && (f & 0x10000)) || (mip == 2 && (f & 0x20000)))));
    }
    // The order of these lines is part of what is checked, because the trace is compared as one
    // text.
    if (!addressing) want += "cTextureAddressingState failed dependent state validation\n";
    if (!wrapping) want += "TexCoordInterpolationStateValidateDependentState failed validation\n";
    if (!filters) want += "cTextureFilterState failed dependent state validation\n";
    if (!mips) want += "cTextureMipFilterState failed dependent state validation\n";

    trace.clear();
    const bool got = ValidateDependentStates(caps, *dev.state, true);
    ASSERT_EQ(got, want.empty()) << "round " << round << ": " << trace;
    ASSERT_EQ(trace, want) << "round " << round;
  }
  dev.d3d->SetVertexShader(nullptr);
  dev.d3d->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
  // The cache lets go of the pool's textures before TearDown destroys their wrappers.
  for (uint32 s = 0; s < 16; ++s) dev.state->SetTexture(s, nullptr);
}

// Seeded capability records (cube support, texture, stream and stride limits, stream offsets),
// bound textures, streams of buffers made with and without software-processing usage, index
// buffers and vertex-processing modes against the whole-device rules up to the test draw.
TEST_F(DeviceValidationTest, WholeDeviceChecksFollowTheCapsModel) {
  // A mixed device, because the rounds switch between software and hardware processing, and with
  // the wrapper, because each round reports other capabilities.
  Make(0x80, true);
  using VB = NativeObject<kIIDJQGraphic4NativeVertexBuffer>;
  using IB = NativeObject<kIIDJQGraphic4NativeIndexBuffer>;
  std::vector<std::unique_ptr<VB>> vertexBuffers;
  std::vector<std::unique_ptr<IB>> indexBuffers;
  // Index 0 in both lists is the buffer without software-processing usage and index 1 the one with
  // it. The rounds below choose by that index.
  for (DWORD usage : {DWORD(0), DWORD(D3DUSAGE_SOFTWAREPROCESSING)}) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev.d3d->CreateVertexBuffer(1024, usage, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    vertexBuffers.push_back(std::make_unique<VB>(vb));
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev.d3d->CreateIndexBuffer(64, usage, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    indexBuffers.push_back(std::make_unique<IB>(ib));
  }
  // Three binds on the same sampler, just to create the textures: 0 and 1 are flat and 2 is the
  // cube, which is what pick == 2 refers to.
  Bind(0, false, 16, 16);
  Bind(0, false, 100, 30);
  Bind(0, true, 8, 8);
  std::vector<cIJQUnknown*> pool;
  for (auto& t : textures) pool.push_back(t.get());
  // Clamp keeps the cube texture from failing the addressing rule, which would add text the rules
  // below do not predict.
  for (uint32 s = 0; s < 16; ++s) Address(s, D3DTADDRESS_CLAMP);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  dev.state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(d));

  std::mt19937 rng(81261);
  for (int round = 0; round < 400; ++round) {
    D3DCAPS9 caps = FullCaps();
    caps.TextureCaps |= 0x2000 | 0x800;
    if (rng() % 3 == 0) caps.TextureCaps &= ~DWORD(0x800);
    caps.TextureAddressCaps = caps.VolumeTextureAddressCaps = 0x1F;
    caps.CubeTextureFilterCaps = caps.TextureFilterCaps;
    caps.MaxTextureBlendStages = 8;
    // The limit and the number of textures used both run from 0 to 5, so rounds fall on either
    // side of it and exactly on it.
    caps.MaxSimultaneousTextures = rng() % 6;
    caps.MaxStreams = rng() % 6;
    // Set against the strides the streams use: 255 just refuses 256, 12 refuses 16, and 0 refuses
    // every bound stream.
    static const DWORD kStrides[] = {0, 12, 16, 255, 1024};
    caps.MaxStreamStride = kStrides[rng() % 5];
    caps.DevCaps2 = rng() % 2;
    caps.DevCaps = 0x10000;  // hardware transform and lighting
    caps.NumSimultaneousRTs = 4;
    caps.MaxActiveLights = 8;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.VertexShaderVersion = caps.PixelShaderVersion = 0;
    capsDevice->caps = caps;
    capsDevice->chosen = true;
    const bool software = rng() % 2;
    ASSERT_EQ(dev.d3d->SetSoftwareVertexProcessing(software), D3D_OK);
    // The driver is initialised again so that it reads the capabilities just chosen; the record it
    // held before came from the previous round.
    driver->Init(dev.d3d, 2);
    const D3DCAPS9* held = driver->GetCurrentCaps();
    ASSERT_NE(held, nullptr);
    // The rules use a copy of what the driver holds, not the record passed in, because the
    // driver's record is the one in force.
    const D3DCAPS9 c = *held;

    const uint32 used = rng() % 6;
    bool cube[16] = {};
    for (uint32 s = 0; s < 16; ++s) {
      const uint32 pick = s < used ? rng() % 3 : 3;
      cube[s] = pick == 2;
      dev.state->SetTexture(s, pick < 3 ? pool[pick] : nullptr);
    }
    DWORD streamUsage[16] = {};
    bool bound[16] = {};
    for (uint32 s = 0; s < 16; ++s) {
      bound[s] = s == 0 ? rng() % 4 != 0 : rng() % 6 == 0;
      // In software mode three of four streams get the buffer made for it. With even odds, rounds
      // with several streams would seldom pass.
      const uint32 which = software ? rng() % 4 != 0 : rng() % 2;
      static const uint32 kStreamStrides[] = {12, 12, 16, 32, 256};
      dev.state->SetStreamSource(s, bound[s] ? vertexBuffers[which].get() : nullptr, kStreamStrides[rng() % 5],
                                 rng() % 4 == 0 ? 4 : 0);
      streamUsage[s] = which ? D3DUSAGE_SOFTWAREPROCESSING : 0;
    }
    const uint32 indices = rng() % 3;  // none, without, with software-processing usage
    dev.state->SetIndices(indices ? indexBuffers[indices - 1].get() : nullptr);

    trace.clear();
    const bool got = ValidateDevice(*dev.state, true);

    // The rules (the draw itself is the layer's answer).
    const bool sw = dev.d3d->GetSoftwareVertexProcessing() != 0;
    std::string want;
    bool ok = true;
    uint32 textureCount = 0;
    for (uint32 s = 0; s < 16; ++s) {
      // Asking the device adds a reference, so it is dropped at once. The same goes for the vertex
      // buffers below.
      IDirect3DBaseTexture9* t = nullptr;
      dev.d3d->GetTexture(s, &t);
      if (!t) continue;
      t->Release();
      ++textureCount;
      if (cube[s] && !(c.TextureCaps & 0x800)) want += "Cube textures are not supported\n", ok = false;
    }
    // The count is judged after all samplers, so its line follows those about cube textures.
    if (textureCount > c.MaxSimultaneousTextures) want += "Too many textures\n", ok = false;
    uint32 streams = 0, stride = 0;
    bool offset = false;
    for (uint32 s = 0; s < 16; ++s) {
      IDirect3DVertexBuffer9* vb = nullptr;
      UINT o = 0, st = 0;
      dev.d3d->GetStreamSource(s, &vb, &o, &st);
      if (!vb) continue;
      vb->Release();
      // The largest stride and any single offset decide for all streams together, which is why
      // they share one message.
      ++streams, stride = std::max<uint32>(stride, st), offset = offset || o;
      if (sw && !(streamUsage[s] & D3DUSAGE_SOFTWAREPROCESSING)) {
        want += "Vertex buffer at stream " + std::to_string(s) + " does not support sw vp\n";
        ok = false;
      }
    }
    // A reported limit of 0 streams still allows one. With nothing bound the stride is 0 and
    // passes even a stride limit of 0.
    if (streams > std::max<uint32>(c.MaxStreams, 1) || stride > c.MaxStreamStride || (offset && !(c.DevCaps2 & 1))) {
      want += "Too many vertex streams, stream stride too large or stream offset not supported\n";
      ok = false;
    }
    // Index buffer 1 is the one made without software-processing usage. In hardware mode it is
    // accepted.
    if (sw && indices == 1) want += "Index buffer does not support sw vp\n", ok = false;
    // When a rule fails, the text must match exactly, with no line from a test draw. Otherwise the
    // draw decides, and the trace must begin with its failure text exactly when the result is
    // false.
    if (!ok) {
      ASSERT_FALSE(got) << "round " << round;
      ASSERT_EQ(trace, want) << "round " << round;
    } else {
      ASSERT_EQ(trace.rfind("Draw primitive call failed with ", 0) == 0, !got) << "round " << round << ": " << trace;
      if (got) {
        ASSERT_EQ(trace, "") << "round " << round;
      }
    }
  }
  capsDevice->chosen = false;
  // The buffers belong to this test body and are destroyed when it ends, before TearDown resets
  // the cache, so they are unbound here.
  for (uint32 s = 0; s < 16; ++s) {
    dev.state->SetTexture(s, nullptr);
    dev.state->SetStreamSource(s, nullptr, 0, 0);
  }
  dev.state->SetIndices(nullptr);
  dev.state->SetVertexDeclaration(nullptr);
  d->Release();
  f->Release();
}

TEST_F(DeviceValidationTest, ValidateDeviceDrawsOneTriangleAndKeepsTheIndexBuffer) {
  Make(0x40);
  // A pass's stream: three positions and their declaration.
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&dev, f, &d));
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  // Exactly the three vertices one triangle needs, at 12 bytes each.
  ASSERT_TRUE(vb->CreateBuffer(&dev, 36, 1));
  dev.state->SetVertexDeclaration(static_cast<cIJQGraphic4Resource*>(d));
  dev.state->SetStreamSource(0, static_cast<cIJQGraphic4Buffer*>(vb), 12, 0);
  EXPECT_TRUE(ValidateDevice(*dev.state, true)) << trace;
  // With an index buffer bound, the test draw uses the temporary one and puts the pass's back.
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev.d3d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  // Lends out the index buffer without owning it; the test releases the buffer itself after
  // unbinding.
  struct Holder final : cIJQUnknown {
    IDirect3DIndexBuffer9* p;
    bool QueryInterface(uint32 iid, void** out) override {
      if (iid != kIIDJQGraphic4NativeIndexBuffer) return false;
      *out = p;
      return true;
    }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
  } holder;
  holder.p = ib;
  dev.state->SetIndices(&holder);
  trace.clear();
  EXPECT_TRUE(ValidateDevice(*dev.state, true)) << trace;
  IDirect3DIndexBuffer9* bound = nullptr;
  dev.d3d->GetIndices(&bound);
  // Comparing native pointers shows that the pass's own buffer is back in force after the draw.
  // The query added a reference, which is released next.
  EXPECT_EQ(bound, ib);
  if (bound) bound->Release();
  dev.state->SetIndices(nullptr);
  ib->Release();
  // A volume or cube texture the device cannot take fails while the other checks still run.
  dev.state->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Stage 2 works behind the disabled stage 1, which breaks the blend chain. Its colour operation
  // alone is enough for that, so the alpha operation is left as it was.
  dev.state->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  trace.clear();
  EXPECT_FALSE(ValidateDevice(*dev.state, true));
  // The text is searched and not compared whole, so other messages may stand around this one.
  EXPECT_NE(trace.find("cTextureBlendState failed dependent state validation\n"), std::string::npos);
  // The cache drops the stream and the declaration before the test releases its own references to
  // them.
  dev.state->SetStreamSource(0, nullptr, 0, 0);
  dev.state->SetVertexDeclaration(nullptr);
  vb->Release();
  d->Release();
  f->Release();
}

}  // namespace
