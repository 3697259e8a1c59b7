/*
 * Turns render-state records into Direct3D 9 state numbers and values, and keeps copies of such
 * records packed in one byte buffer. A record reaches JQApplyRenderState, which picks its concrete
 * class by kind, converts the fields and hands the results to the setter interface; nothing here
 * calls the device itself. Defaults take the same path: JQApplyDefaultRenderState builds temporary
 * records and applies them, so both share one set of conversions. The conversion functions hold no
 * state between calls. cRenderStateList owns its buffer and finds records by byte offset, which
 * lets the buffer move as it grows.
 */
#include "graphics/device/JQGraphic4RenderStates.h"

#include <cmath>
#include <cstring>

#include "platform/d3d9/JQD3D9Types.h"

using namespace nJQD3D9;

namespace {

// Indexed directly by the kind number, so the order must match RenderStateKind: entry 4 is
// cCullModeState because kRenderStateCullMode is 4.
const char* const kClassNames[kRenderStateKindCount] = {
    "cRenderTargetsState", "cViewportState", "cViewportDepthRangeState", "cClippingState", "cCullModeState",
    "cFillModeState", "cShadeModeState", "cColorWriteEnableState", "cFogState", "cFFLightingState", "cFFLightState",
    "cFFAmbientLightState", "cFFMaterialState", "cFFPerVertexColorState", "cFFTextureCoordsSourceState",
    "cFFTextureTransformState", "cFFTextureTransformTypeState", "cAlphaBlendState", "cAlphaTestState",
    "cAlphaTestFunction", "cDepthTestState", "cDepthTestFunction", "cStencilState", "cStencilFunctionState",
    "cStencilOperationState", "cTextureBlendState", "cTextureFactorState", "cSpecularAddState",
    "cTextureAddressingState", "cTexCoordInterpolationState", "cTextureFilterState", "cTextureMipFilterState",
    "cScissorTestState"};

// Direct3D takes float states such as fog density through a 32-bit integer value, so the bits are
// copied rather than the number converted: 1.0f becomes 0x3F800000, not 1. memcpy does this
// without breaking the aliasing rules.
uint32 FloatBits(float f) {
  uint32 u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// Texture-blend operation codes 0..23 as D3DTOP values; 0 (no operation) for codes outside
// the table, which the cache refuses.
const uint32 kTextureOps[] = {
    D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X,
    D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_ADDSIGNED2X, D3DTOP_ADDSMOOTH, D3DTOP_SUBTRACT, D3DTOP_BLENDCURRENTALPHA,
    D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDFACTORALPHA, D3DTOP_MODULATEALPHA_ADDCOLOR,
    D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTOP_MODULATECOLOR_ADDALPHA, D3DTOP_MODULATEINVCOLOR_ADDALPHA,
    D3DTOP_BUMPENVMAP, D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_DOTPRODUCT3, D3DTOP_MULTIPLYADD, 26 /* D3DTOP_LERP */};
// A table is needed because the codes do not follow D3DTOP order throughout: code 3 gives
// D3DTOP_MODULATE (4), but code 9 gives D3DTOP_ADDSMOOTH (11) and code 10 D3DTOP_SUBTRACT (10).
// New codes belong at the end, since the position in the table is the code.
uint32 TextureOp(uint8 code) { return code < sizeof(kTextureOps) / sizeof(kTextureOps[0]) ? kTextureOps[code] : 0; }

// Argument sources 0 current, 1 temp, 2 texture, 3 diffuse, 4 specular, 5 texture factor as
// D3DTA_ values; the modifier bits (0x10 complement, 0x20 alpha replicate) pass through. A
// source outside the table becomes 0xF, which is no Direct3D source (the cache refuses it).
uint32 TextureArg(uint8 code) {
  // Indexed by the low four bits of the code. Code 0x15 (texture factor, complemented) splits into
  // source 5 and modifier 0x10, giving 0x10 | 3 = 0x13.
  static const uint32 kSources[] = {1, 5, 2, 0, 4, 3};
  const uint32 source = code & 0x0F;
  return (code & 0xF0u) | (source < 6 ? kSources[source] : 0x0Fu);
}

constexpr uint32 kRenderStateWrap8 = 198;  // D3DRS_WRAP8

// Fills a D3DLIGHT9 from the record and passes it on under the record's light number. This sets
// the light's parameters only; which lights are switched on is decided by the ambient-light record
// through SetEnabledLightCount.
void ApplyLight(cFFLightState& r, cIJQGraphic4RenderStateSetter& s) {
  D3DLIGHT9 light{};
  // The record's numbering differs from Direct3D's, where point is 1, spot 2 and directional 3, so
  // the type cannot be passed through or shifted by one.
  switch (r.type) {
    case 0: light.Type = D3DLIGHT_DIRECTIONAL; break;
    case 1: light.Type = D3DLIGHT_POINT; break;
    case 2: light.Type = D3DLIGHT_SPOT; break;
    default: light.Type = D3DLIGHTTYPE(0); break;  // no Direct3D light type: refused by the cache
  }
  light.Diffuse = D3DCOLORVALUE{r.diffuse[0], r.diffuse[1], r.diffuse[2], 0};
  light.Specular = D3DCOLORVALUE{r.specular[0], r.specular[1], r.specular[2], 0};
  light.Ambient = D3DCOLORVALUE{0, 0, 0, 0};
  light.Position = D3DVECTOR{r.position[0], r.position[1], r.position[2]};
  light.Direction = D3DVECTOR{r.direction[0], r.direction[1], r.direction[2]};
  light.Range = r.range;
  light.Falloff = 1.0f;
  light.Attenuation0 = r.attenuation[0];
  light.Attenuation1 = r.attenuation[1];
  light.Attenuation2 = r.attenuation[2];
  light.Theta = r.theta;
  light.Phi = r.phi;
  // The light is a local variable, so its address is valid only during this call.
  s.SetLight(r.light, &light);
}

void ApplyMaterial(cFFMaterialState& r, cIJQGraphic4RenderStateSetter& s) {
  // Stored alpha first; Direct3D takes red, green, blue, alpha. The ambient colour is scaled
  // by 4 so that ambient light (packed with k = 64) and material together reach 4.0.
  auto colour = [](const float* argb, float scale) {
    return D3DCOLORVALUE{argb[1] * scale, argb[2] * scale, argb[3] * scale, argb[0] * scale};
  };
  D3DMATERIAL9 m{};
  // Worked through: ambient light 1.0 packs to the byte 64, which Direct3D reads as 64/255, about
  // 0.25; times a material ambient of 1.0 x 4 this gives about 1.0 again. This factor and the 64
  // used for D3DRS_AMBIENT must change together. The ambient alpha is scaled as well.
  m.Ambient = colour(r.ambient, 4.0f);
  m.Diffuse = colour(r.diffuse, 1.0f);
  m.Specular = colour(r.specular, 1.0f);
  m.Emissive = colour(r.emissive, 1.0f);
  m.Power = r.power;
  s.SetMaterial(&m);
}

}  // namespace

const char* JQRenderStateClassName(uint32 kind) {
  return kind < kRenderStateKindCount ? kClassNames[kind] : "cRenderStateValue";
}

// With k = 256, 0.5 gives 128, while 1.0 gives 256 and is held at 255. The range checks come
// before the cast because converting a negative, NaN or too large float to an unsigned integer is
// undefined. Ties go to even under the default floating-point rounding mode, which nearbyint
// follows.
uint32 JQRenderStateChannel(float value, float k) {
  const float v = std::nearbyint(value * k);
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // ends up here.
  if (!(v > 0)) return 0;  // negative or NaN
  return v >= 255.0f ? 255u : static_cast<uint32>(v);
}

// Alpha is fixed at 0xFF whatever the input. For red 1.0, green 0.5, blue 0 and k = 256 the result
// is 0xFFFF8000.
uint32 JQRenderStatePackColor(float red, float green, float blue, float k) {
  return 0xFF000000u | (JQRenderStateChannel(red, k) << 16) | (JQRenderStateChannel(green, k) << 8) |
         JQRenderStateChannel(blue, k);
}

// The kind alone decides which class the record is cast to, without a run-time check, so a
// record's constructor must pass the kind that belongs to its class. A new kind needs a case here,
// one in JQApplyDefaultRenderState and a name in kClassNames. An unknown kind makes no setter
// call.
void JQApplyRenderState(cRenderStateValue& record, cIJQGraphic4RenderStateSetter& s) {
  switch (record.GetKind()) {
    case kRenderStateRenderTargets: {
      auto& r = static_cast<cRenderTargetsState&>(record);
      s.SetRenderTargets(r.targets, r.depthStencil);
      break;
    }
    case kRenderStateViewport: {
      auto& r = static_cast<cViewportState&>(record);
      s.SetViewport(r.left, r.top, r.right, r.bottom);
      break;
    }
    case kRenderStateViewportDepthRange: {
      auto& r = static_cast<cViewportDepthRangeState&>(record);
      s.SetDepthRange(r.minZ, r.maxZ);
      break;
    }
    case kRenderStateClipping:
      s.SetRenderState(D3DRS_CLIPPING, static_cast<cClippingState&>(record).enable);
      break;
    case kRenderStateCullMode:
      // The unsigned 1 makes the sum 32 bits wide, so a stored 255 becomes 256 instead of wrapping
      // to 0. The other "minus one" fields below are restored in the same way.
      s.SetRenderState(D3DRS_CULLMODE, static_cast<cCullModeState&>(record).mode + 1u);
      break;
    case kRenderStateFillMode:
      // 0 gives wireframe (2) and 1 gives solid (3); Direct3D's point fill (1) cannot be reached
      // from this record.
      s.SetRenderState(D3DRS_FILLMODE, static_cast<cFillModeState&>(record).solid + 2u);
      break;
    case kRenderStateShadeMode:
      s.SetRenderState(D3DRS_SHADEMODE, static_cast<cShadeModeState&>(record).smooth ? 2u : 1u);
      break;
    case kRenderStateColorWriteEnable: {
      auto& r = static_cast<cColorWriteEnableState&>(record);
      // Each state is named in full because Direct3D numbers the first mask apart from the other
      // three, so they cannot be computed from a target index.
      const sJQStateValue v[] = {{D3DRS_COLORWRITEENABLE, r.masks[0]},
                                 {D3DRS_COLORWRITEENABLE1, r.masks[1]},
                                 {D3DRS_COLORWRITEENABLE2, r.masks[2]},
                                 {D3DRS_COLORWRITEENABLE3, r.masks[3]}};
      // The count is written by hand here and in the other list calls, and has to change with the
      // number of entries in the array.
      s.SetRenderStates(v, 4);
      break;
    }
    case kRenderStateFog: {
      auto& r = static_cast<cFogState&>(record);
      const sJQStateValue v[] = {{D3DRS_FOGENABLE, r.enable},
                                 {D3DRS_RANGEFOGENABLE, r.rangeFog},
                                 {D3DRS_FOGCOLOR, JQRenderStatePackColor(r.red, r.green, r.blue, 256.0f)},
                                 {D3DRS_FOGTABLEMODE, r.perPixel ? r.mode : 0u},
                                 {D3DRS_FOGVERTEXMODE, r.perPixel ? 0u : r.mode},
                                 {D3DRS_FOGDENSITY, FloatBits(r.density)},
                                 {D3DRS_FOGSTART, FloatBits(r.start)},
                                 {D3DRS_FOGEND, FloatBits(r.end)}};
      s.SetRenderStates(v, 8);
      break;
    }
    case kRenderStateFFLighting: {
      auto& r = static_cast<cFFLightingState&>(record);
      const sJQStateValue v[] = {{D3DRS_LIGHTING, r.lighting},
                                 {D3DRS_LOCALVIEWER, r.localViewer},
                                 {D3DRS_NORMALIZENORMALS, r.normalizeNormals}};
      s.SetRenderStates(v, 3);
      break;
    }
    case kRenderStateFFLight:
      ApplyLight(static_cast<cFFLightState&>(record), s);
      break;
    case kRenderStateFFAmbientLight: {
      auto& r = static_cast<cFFAmbientLightState&>(record);
      // The lights' own parameters come from separate cFFLightState records; this record carries
      // just how many of them, counted from light 0, are on.
      s.SetEnabledLightCount(r.enabledLights);
      s.SetRenderState(D3DRS_AMBIENT, JQRenderStatePackColor(r.red, r.green, r.blue, 64.0f));
      break;
    }
    case kRenderStateFFMaterial:
      ApplyMaterial(static_cast<cFFMaterialState&>(record), s);
      break;
    case kRenderStateFFPerVertexColor: {
      auto& r = static_cast<cFFPerVertexColorState&>(record);
      const sJQStateValue v[] = {{D3DRS_COLORVERTEX, r.colorVertex},
                                 {D3DRS_AMBIENTMATERIALSOURCE, r.ambientSource},
                                 {D3DRS_DIFFUSEMATERIALSOURCE, r.diffuseSource},
                                 {D3DRS_SPECULARMATERIALSOURCE, r.specularSource},
                                 {D3DRS_EMISSIVEMATERIALSOURCE, r.emissiveSource}};
      s.SetRenderStates(v, 5);
      break;
    }
    case kRenderStateFFTextureCoordsSource: {
      auto& r = static_cast<cFFTextureCoordsSourceState&>(record);
      uint32 value = r.source;
      // Direct3D keeps the generated-coordinate choice in the upper 16 bits: 256 becomes 0x10000,
      // 257 becomes 0x20000 and 258 becomes 0x30000. Other values pass unchanged, so source 3
      // selects coordinate set 3.
      if (value >= 256 && value <= 258) value = (value - 255) << 16;  // camera-space normal, position, reflection
      s.SetTextureStageState(r.index, D3DTSS_TEXCOORDINDEX, value);
      break;
    }
    case kRenderStateFFTextureTransform: {
      auto& r = static_cast<cFFTextureTransformState&>(record);
      s.SetTextureTransform(r.index, r.matrix);
      break;
    }
    case kRenderStateFFTextureTransformType: {
      auto& r = static_cast<cFFTextureTransformTypeState&>(record);
      // 0x100 is D3DTTFF_PROJECTED, so count 3 with projected 1 gives 0x103. Only the exact value
      // 1 sets the flag; other nonzero values do not.
      s.SetTextureStageState(r.index, D3DTSS_TEXTURETRANSFORMFLAGS, r.count + (r.projected == 1 ? 0x100u : 0u));
      break;
    }
    case kRenderStateAlphaBlend: {
      auto& r = static_cast<cAlphaBlendState&>(record);
      // The default record (source 1, destination 0, operation 0) becomes D3DBLEND_ONE,
      // D3DBLEND_ZERO and D3DBLENDOP_ADD, which leaves the source colour as it is.
      const sJQStateValue v[] = {{D3DRS_ALPHABLENDENABLE, r.enable},
                                 {D3DRS_SRCBLEND, r.source + 1u},
                                 {D3DRS_DESTBLEND, r.destination + 1u},
                                 {D3DRS_BLENDOP, r.operation + 1u}};
      s.SetRenderStates(v, 4);
      break;
    }
    case kRenderStateAlphaTest: {
      auto& r = static_cast<cAlphaTestState&>(record);
      const sJQStateValue v[] = {{D3DRS_ALPHATESTENABLE, r.enable}, {D3DRS_ALPHAREF, r.reference}};
      s.SetRenderStates(v, 2);
      break;
    }
    case kRenderStateAlphaTestFunction:
      s.SetRenderState(D3DRS_ALPHAFUNC, static_cast<cAlphaTestFunction&>(record).function + 1u);
      break;
    case kRenderStateDepthTest: {
      auto& r = static_cast<cDepthTestState&>(record);
      const sJQStateValue v[] = {{D3DRS_ZENABLE, r.enable}, {D3DRS_ZWRITEENABLE, r.writeEnable}};
      s.SetRenderStates(v, 2);
      break;
    }
    case kRenderStateDepthTestFunction:
      s.SetRenderState(D3DRS_ZFUNC, static_cast<cDepthTestFunction&>(record).function + 1u);
      break;
    case kRenderStateStencil: {
      auto& r = static_cast<cStencilState&>(record);
      const sJQStateValue v[] = {{D3DRS_STENCILENABLE, r.enable}, {D3DRS_STENCILWRITEMASK, r.writeMask}};
      s.SetRenderStates(v, 2);
      break;
    }
    case kRenderStateStencilFunction: {
      auto& r = static_cast<cStencilFunctionState&>(record);
      const sJQStateValue v[] = {
          {D3DRS_STENCILFUNC, r.function + 1u}, {D3DRS_STENCILREF, r.reference}, {D3DRS_STENCILMASK, r.mask}};
      s.SetRenderStates(v, 3);
      break;
    }
    case kRenderStateStencilOperation: {
      auto& r = static_cast<cStencilOperationState&>(record);
      const sJQStateValue v[] = {
          {D3DRS_STENCILFAIL, r.fail + 1u}, {D3DRS_STENCILZFAIL, r.depthFail + 1u}, {D3DRS_STENCILPASS, r.pass + 1u}};
      s.SetRenderStates(v, 3);
      break;
    }
    case kRenderStateTextureBlend: {
      auto& r = static_cast<cTextureBlendState&>(record);
      // The state field holds D3DTSS_ stage-state types here, not D3DRS_ numbers, so the list must
      // go to SetTextureStageStates together with the stage. Operations and arguments use separate
      // code tables: 0 means disable for an operation but current for an argument.
      const sJQStateValue v[] = {{D3DTSS_RESULTARG, TextureArg(r.result)},
                                 {D3DTSS_COLOROP, TextureOp(r.colorOp)},
                                 {D3DTSS_COLORARG0, TextureArg(r.colorArg0)},
                                 {D3DTSS_COLORARG1, TextureArg(r.colorArg1)},
                                 {D3DTSS_COLORARG2, TextureArg(r.colorArg2)},
                                 {D3DTSS_ALPHAOP, TextureOp(r.alphaOp)},
                                 {D3DTSS_ALPHAARG0, TextureArg(r.alphaArg0)},
                                 {D3DTSS_ALPHAARG1, TextureArg(r.alphaArg1)},
                                 {D3DTSS_ALPHAARG2, TextureArg(r.alphaArg2)}};
      s.SetTextureStageStates(r.index, v, 9);
      break;
    }
    case kRenderStateTextureFactor:
      s.SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<cTextureFactorState&>(record).color);
      break;
    case kRenderStateSpecularAdd:
      s.SetRenderState(D3DRS_SPECULARENABLE, static_cast<cSpecularAddState&>(record).enable);
      break;
    case kRenderStateTextureAddressing: {
      auto& r = static_cast<cTextureAddressingState&>(record);
      s.SetSamplerState(r.index, D3DSAMP_ADDRESSU, r.u + 1u);
      s.SetSamplerState(r.index, D3DSAMP_ADDRESSV, r.v + 1u);
      s.SetSamplerState(r.index, D3DSAMP_ADDRESSW, r.w + 1u);
      break;
    }
    case kRenderStateTexCoordInterpolation: {
      auto& r = static_cast<cTexCoordInterpolationState&>(record);
      if (r.set >= kRenderStateCoordSetCount) break;  // no such coordinate set: nothing is applied
      // Direct3D numbers the wrap states in two separate runs, 128 to 135 for sets 0 to 7 and 198
      // to 205 for sets 8 to 15. Set 3 gives 131 and set 10 gives 198 + 2 = 200.
      const uint32 state = r.set < 8 ? D3DRS_WRAP0 + r.set : kRenderStateWrap8 + (r.set - 8u);
      s.SetRenderState(state, r.wrap);
      break;
    }
    case kRenderStateTextureFilter: {
      auto& r = static_cast<cTextureFilterState&>(record);
      // Stored 0 is point filtering (1), 1 is linear (2) and 2 is anisotropic (3), so D3DTEXF_NONE
      // cannot be expressed for these two filters.
      s.SetSamplerState(r.index, D3DSAMP_MAGFILTER, r.magnification + 1u);
      s.SetSamplerState(r.index, D3DSAMP_MINFILTER, r.minification + 1u);
      s.SetSamplerState(r.index, D3DSAMP_MAXANISOTROPY, r.maxAnisotropy);
      break;
    }
    case kRenderStateTextureMipFilter: {
      auto& r = static_cast<cTextureMipFilterState&>(record);
      // Passed without adding one, unlike the two filters above, because 0 (no mipmapping) is a
      // meaningful choice here.
      s.SetSamplerState(r.index, D3DSAMP_MIPFILTER, r.mipFilter);
      s.SetSamplerState(r.index, D3DSAMP_MIPMAPLODBIAS, FloatBits(r.lodBias));
      break;
    }
    case kRenderStateScissorTest: {
      auto& r = static_cast<cScissorTestState&>(record);
      s.SetScissor(r.left, r.top, r.right, r.bottom, r.enable != 0);
      break;
    }
    default:
      break;
  }
}

// Relies on the default constructor arguments and member initialisers of the record classes, so
// changing one of those changes the default state applied here. Kinds that exist per light, stage,
// sampler or coordinate set apply one record for each.
void JQApplyDefaultRenderState(uint32 kind, cIJQGraphic4RenderStateSetter& s) {
  // Binds a temporary record and passes it on by its name, since JQApplyRenderState takes a
  // non-const reference. The record is gone once the call ends, so a pointer into it, such as the
  // texture matrix, must not be kept by the setter.
  auto apply = [&s](cRenderStateValue&& r) { JQApplyRenderState(r, s); };
  switch (kind) {
    case kRenderStateRenderTargets:
      // The default surfaces belong to the device and are asked for at the time of the call;
      // targets 1 to 3 are given as null.
      apply(cRenderTargetsState(s.GetDefaultRenderTarget(), nullptr, nullptr, nullptr, s.GetDefaultDepthStencil()));
      break;
    case kRenderStateViewport: apply(cViewportState()); break;
    case kRenderStateViewportDepthRange: apply(cViewportDepthRangeState()); break;
    case kRenderStateClipping: apply(cClippingState()); break;
    case kRenderStateCullMode: apply(cCullModeState()); break;
    case kRenderStateFillMode: apply(cFillModeState()); break;
    case kRenderStateShadeMode: apply(cShadeModeState()); break;
    case kRenderStateColorWriteEnable: apply(cColorWriteEnableState()); break;
    case kRenderStateFog: apply(cFogState()); break;
    case kRenderStateFFLighting: apply(cFFLightingState()); break;
    case kRenderStateFFLight: {
      // The number of lights depends on the current vertex-processing mode, so it is queried on
      // each call instead of being a constant like the stage and sampler counts.
      const uint32 lights = s.GetMaxActiveLights();
      for (uint32 i = 0; i < lights; ++i) apply(cFFLightState(i));
      break;
    }
    case kRenderStateFFAmbientLight: apply(cFFAmbientLightState()); break;
    case kRenderStateFFMaterial: apply(cFFMaterialState()); break;
    case kRenderStateFFPerVertexColor: apply(cFFPerVertexColorState()); break;
    case kRenderStateFFTextureCoordsSource:
      // Stage i reads coordinate set i, whereas the constructor's own default would point all the
      // stages at set 0.
      for (uint32 i = 0; i < kRenderStateStageCount; ++i) apply(cFFTextureCoordsSourceState(i, i));
      break;
    case kRenderStateFFTextureTransform:
      for (uint32 i = 0; i < kRenderStateStageCount; ++i) apply(cFFTextureTransformState(i));
      break;
    case kRenderStateFFTextureTransformType:
      for (uint32 i = 0; i < kRenderStateStageCount; ++i) apply(cFFTextureTransformTypeState(i));
      break;
    case kRenderStateAlphaBlend: apply(cAlphaBlendState()); break;
    case kRenderStateAlphaTest: apply(cAlphaTestState()); break;
    case kRenderStateAlphaTestFunction: apply(cAlphaTestFunction()); break;
    case kRenderStateDepthTest: apply(cDepthTestState()); break;
    case kRenderStateDepthTestFunction: apply(cDepthTestFunction()); break;
    case kRenderStateStencil: apply(cStencilState()); break;
    case kRenderStateStencilFunction: apply(cStencilFunctionState()); break;
    case kRenderStateStencilOperation: apply(cStencilOperationState()); break;
    case kRenderStateTextureBlend:
      // The default operation codes are 0, so both the colour and the alpha operation of each
      // stage become D3DTOP_DISABLE.
      for (uint32 i = 0; i < kRenderStateStageCount; ++i) apply(cTextureBlendState(i));
      break;
    case kRenderStateTextureFactor: apply(cTextureFactorState()); break;
    case kRenderStateSpecularAdd: apply(cSpecularAddState()); break;
    case kRenderStateTextureAddressing:
      for (uint32 i = 0; i < kRenderStateSamplerCount; ++i) apply(cTextureAddressingState(i));
      break;
    case kRenderStateTexCoordInterpolation:
      for (uint32 i = 0; i < kRenderStateCoordSetCount; ++i) apply(cTexCoordInterpolationState(static_cast<uint8>(i)));
      break;
    case kRenderStateTextureFilter:
      for (uint32 i = 0; i < kRenderStateSamplerCount; ++i) apply(cTextureFilterState(i));
      break;
    case kRenderStateTextureMipFilter:
      for (uint32 i = 0; i < kRenderStateSamplerCount; ++i) apply(cTextureMipFilterState(i));
      break;
    case kRenderStateScissorTest: apply(cScissorTestState()); break;
    default: break;
  }
}

// ---- cRenderStateList ----

cRenderStateList::cRenderStateList(const cRenderStateList& other) { *this = other; }

// The self-assignment test has to come first, since Clear would destroy the records about to be
// copied. Reserving the source's full size beforehand means the Append calls need not grow the
// buffer. Each record is copied through its own CopyTo, and a larger buffer already held is kept.
cRenderStateList& cRenderStateList::operator=(const cRenderStateList& other) {
  if (this == &other) return *this;
  Clear();
  Reserve(other.ByteSize());
  mOffsets.reserve(other.mOffsets.size());
  for (uint32 i = 0; i < other.Count(); ++i) Append(*other.Get(i));
  return *this;
}

// The buffer is raw memory, so freeing it runs no destructors; Clear has to run them first. A list
// that never held a record frees a null pointer, which does nothing.
cRenderStateList::~cRenderStateList() {
  Clear();
  ::operator delete(mpBegin);
}

// Only ever grows: a request that fits the present capacity returns at once. Growing moves the
// records, so pointers obtained earlier from Append or Get no longer hold afterwards.
void cRenderStateList::Reserve(uint32 bytes) {
  if (bytes <= static_cast<uint32>(mpCapacity - mpBegin)) return;
  // Records hold plain values only (their table pointer and fields), so moving them as bytes
  // keeps them whole.
  char* fresh = static_cast<char*>(::operator new(bytes));
  const size_t used = static_cast<size_t>(mpEnd - mpBegin);
  // An empty list may still have a null mpBegin, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (used) std::memcpy(fresh, mpBegin, used);
  ::operator delete(mpBegin);
  mpBegin = fresh;
  mpEnd = fresh + used;
  mpCapacity = fresh + bytes;
}

// Returns a pointer into the buffer that stays usable until the buffer next grows or the list is
// cleared. The caller keeps its own record, which is only read.
cRenderStateValue* cRenderStateList::Append(cRenderStateValue& record) {
  // Each record's size is a multiple of its alignment, so records packed back to back in a
  // heap block stay aligned.
  const uint32 size = record.GetSize();
  const uint32 used = ByteSize();
  if (used + size > static_cast<uint32>(mpCapacity - mpBegin)) {
    uint32 capacity = static_cast<uint32>(mpCapacity - mpBegin);
    // Starts at 256 bytes and doubles until the record fits, so repeated appends seldom
    // reallocate. With 250 bytes used and a 24-byte record, 274 exceeds 256 and the capacity
    // becomes 512.
    capacity = capacity ? capacity * 2 : 256;
    while (capacity < used + size) capacity *= 2;
    Reserve(capacity);
  }
  // The offset counts from mpBegin and so survives a move of the buffer. It is stored before mpEnd
  // advances: if push_back throws, the list still holds exactly its former records.
  mOffsets.push_back(static_cast<sint32>(used));
  char* at = mpBegin + used;
  std::memset(at, 0, size);
  mpEnd = at + size;
  // The virtual call copy-constructs the record's real class in place, including its table
  // pointer, so callers need not know the type.
  return record.CopyTo(at);
}

// Destruction comes before the offsets are dropped, because Count and Get depend on them. The
// memory is kept for reuse, so filling the list again needs no allocation until it outgrows the
// old capacity.
void cRenderStateList::Clear() {
  for (uint32 i = 0; i < Count(); ++i) Get(i)->~cRenderStateValue();
  mOffsets.clear();
  mpEnd = mpBegin;
}
