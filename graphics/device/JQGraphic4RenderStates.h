#pragma once
// Render-state records: small copyable values, each carrying one group of related device
// states in the program's own units (a cull mode, a fog set-up, the filter of one sampler,
// one fixed-function light ...). Shader passes keep them in a cRenderStateList; the
// render-state cache applies them through its setter interface (cIJQGraphic4RenderStateSetter
// below), builds the default state from each kind's default records and validates them
// against the device capabilities.
//
// Every record starts with {kind, size}: the kind (0..32) selects the apply, default and
// validation behaviour; the size is that of the whole record object, so a list can move it as
// bytes. Enumerations marked "minus one" hold the Direct3D value minus one. Surface pointers
// are plain pointers (pointer-sized, not counted).
#include <cstddef>
#include <new>
#include <vector>

#include "framework/core/JQTypes.h"

class cIJQGraphic4Surface;

enum RenderStateKind : uint8 {
  kRenderStateRenderTargets = 0,
  kRenderStateViewport = 1,
  kRenderStateViewportDepthRange = 2,
  kRenderStateClipping = 3,
  kRenderStateCullMode = 4,
  kRenderStateFillMode = 5,
  kRenderStateShadeMode = 6,
  kRenderStateColorWriteEnable = 7,
  kRenderStateFog = 8,
  kRenderStateFFLighting = 9,
  kRenderStateFFLight = 10,
  kRenderStateFFAmbientLight = 11,
  kRenderStateFFMaterial = 12,
  kRenderStateFFPerVertexColor = 13,
  kRenderStateFFTextureCoordsSource = 14,
  kRenderStateFFTextureTransform = 15,
  kRenderStateFFTextureTransformType = 16,
  kRenderStateAlphaBlend = 17,
  kRenderStateAlphaTest = 18,
  kRenderStateAlphaTestFunction = 19,
  kRenderStateDepthTest = 20,
  kRenderStateDepthTestFunction = 21,
  kRenderStateStencil = 22,
  kRenderStateStencilFunction = 23,
  kRenderStateStencilOperation = 24,
  kRenderStateTextureBlend = 25,
  kRenderStateTextureFactor = 26,
  kRenderStateSpecularAdd = 27,
  kRenderStateTextureAddressing = 28,
  kRenderStateTexCoordInterpolation = 29,
  kRenderStateTextureFilter = 30,
  kRenderStateTextureMipFilter = 31,
  kRenderStateScissorTest = 32,
};
constexpr uint32 kRenderStateKindCount = 33;

// Fixed-function texture stages, samplers and coordinate sets the defaults cover.
constexpr uint32 kRenderStateStageCount = 8;
constexpr uint32 kRenderStateSamplerCount = 16;
constexpr uint32 kRenderStateCoordSetCount = 16;

class cRenderStateValue {
 public:
  virtual ~cRenderStateValue() = default;
  // Copy-constructs the record into `memory` (at least GetSize() bytes, suitably aligned) and
  // returns the copy; given null memory it copies nothing and returns the record itself.
  virtual cRenderStateValue* CopyTo(void* memory) = 0;
  uint8 GetKind() const { return mnKind; }
  uint16 GetSize() const { return mnSize; }

 protected:
  cRenderStateValue(uint8 kind, uint16 size) : mnKind(kind), mnSize(size) {}
  cRenderStateValue(const cRenderStateValue&) = default;
  cRenderStateValue& operator=(const cRenderStateValue&) = default;

  uint8 mnKind;
  uint16 mnSize;
};

// Records of one texture stage or sampler.
class cIndexedRenderStateValue : public cRenderStateValue {
 public:
  uint32 index;  // stage 0..7 or sampler 0..15

 protected:
  cIndexedRenderStateValue(uint8 kind, uint16 size, uint32 i) : cRenderStateValue(kind, size), index(i) {}
};

#define JQ_RENDER_STATE_RECORD(Class)                                                   \
  cRenderStateValue* CopyTo(void* memory) override {                                  \
    return memory ? static_cast<cRenderStateValue*>(new (memory) Class(*this)) : this; \
  }

// 0: render targets 0..3 and the depth-stencil surface (not counted).
class cRenderTargetsState final : public cRenderStateValue {
 public:
  cRenderTargetsState(cIJQGraphic4Surface* t0 = nullptr, cIJQGraphic4Surface* t1 = nullptr,
                      cIJQGraphic4Surface* t2 = nullptr, cIJQGraphic4Surface* t3 = nullptr,
                      cIJQGraphic4Surface* depth = nullptr)
      : cRenderStateValue(kRenderStateRenderTargets, sizeof(cRenderTargetsState)),
        targets{t0, t1, t2, t3},
        depthStencil(depth) {}
  JQ_RENDER_STATE_RECORD(cRenderTargetsState)
  cIJQGraphic4Surface* targets[4];
  cIJQGraphic4Surface* depthStencil;
};

// 1: viewport as fractions of the render target; the two reserved words are copied, not applied.
class cViewportState final : public cRenderStateValue {
 public:
  cViewportState(float l = 0, float t = 0, float r = 1.0f, float b = 1.0f)
      : cRenderStateValue(kRenderStateViewport, sizeof(cViewportState)), left(l), top(t), right(r), bottom(b) {}
  JQ_RENDER_STATE_RECORD(cViewportState)
  float left, top, right, bottom;
  uint32 reserved[2] = {0, 0};
};

// 2: viewport MinZ, MaxZ.
class cViewportDepthRangeState final : public cRenderStateValue {
 public:
  cViewportDepthRangeState(float mn = 0, float mx = 1.0f)
      : cRenderStateValue(kRenderStateViewportDepthRange, sizeof(cViewportDepthRangeState)), minZ(mn), maxZ(mx) {}
  JQ_RENDER_STATE_RECORD(cViewportDepthRangeState)
  float minZ, maxZ;
};

// 3: D3DRS_CLIPPING.
class cClippingState final : public cRenderStateValue {
 public:
  explicit cClippingState(uint8 e = 1) : cRenderStateValue(kRenderStateClipping, sizeof(cClippingState)), enable(e) {}
  JQ_RENDER_STATE_RECORD(cClippingState)
  uint8 enable;
};

// 4: D3DRS_CULLMODE minus one (0 none, 1 clockwise, 2 counter-clockwise).
class cCullModeState final : public cRenderStateValue {
 public:
  explicit cCullModeState(uint8 m = 1) : cRenderStateValue(kRenderStateCullMode, sizeof(cCullModeState)), mode(m) {}
  JQ_RENDER_STATE_RECORD(cCullModeState)
  uint8 mode;
};

// 5: D3DRS_FILLMODE = solid + 2.
class cFillModeState final : public cRenderStateValue {
 public:
  explicit cFillModeState(uint8 s = 1) : cRenderStateValue(kRenderStateFillMode, sizeof(cFillModeState)), solid(s) {}
  JQ_RENDER_STATE_RECORD(cFillModeState)
  uint8 solid;
};

// 6: D3DRS_SHADEMODE, Gouraud when smooth, else flat.
class cShadeModeState final : public cRenderStateValue {
 public:
  explicit cShadeModeState(uint8 s = 1)
      : cRenderStateValue(kRenderStateShadeMode, sizeof(cShadeModeState)), smooth(s) {}
  JQ_RENDER_STATE_RECORD(cShadeModeState)
  uint8 smooth;
};

// 7: colour write masks of render targets 0..3 (red 1, green 2, blue 4, alpha 8).
class cColorWriteEnableState final : public cRenderStateValue {
 public:
  cColorWriteEnableState(uint8 m0 = 15, uint8 m1 = 15, uint8 m2 = 15, uint8 m3 = 15)
      : cRenderStateValue(kRenderStateColorWriteEnable, sizeof(cColorWriteEnableState)), masks{m0, m1, m2, m3} {}
  JQ_RENDER_STATE_RECORD(cColorWriteEnableState)
  uint8 masks[4];
};

// 8: fog; mode is a D3DFOGMODE value, per-pixel selects table fog.
class cFogState final : public cRenderStateValue {
 public:
  cFogState() : cRenderStateValue(kRenderStateFog, sizeof(cFogState)) {}
  JQ_RENDER_STATE_RECORD(cFogState)
  uint8 enable = 0, rangeFog = 1, perPixel = 0, mode = 0;
  float red = 0, green = 0, blue = 0;
  float density = 0, start = 1.0f, end = 2.0f;
};

// 9: D3DRS_LIGHTING, LOCALVIEWER, NORMALIZENORMALS.
class cFFLightingState final : public cRenderStateValue {
 public:
  cFFLightingState(uint8 l = 1, uint8 lv = 1, uint8 n = 0)
      : cRenderStateValue(kRenderStateFFLighting, sizeof(cFFLightingState)), lighting(l), localViewer(lv),
        normalizeNormals(n) {}
  JQ_RENDER_STATE_RECORD(cFFLightingState)
  uint8 lighting, localViewer, normalizeNormals;
};

// 10: one fixed-function light (type 0 directional, 1 point, 2 spot).
class cFFLightState final : public cRenderStateValue {
 public:
  explicit cFFLightState(uint32 number = 0) : cRenderStateValue(kRenderStateFFLight, sizeof(cFFLightState)), light(number) {}
  JQ_RENDER_STATE_RECORD(cFFLightState)
  uint32 light;
  uint32 type = 0;
  float position[3] = {0, 0, 0};
  float direction[3] = {0, 0, -1.0f};
  float diffuse[3] = {0, 0, 0};
  float specular[3] = {0, 0, 0};
  float attenuation[3] = {0, 0, 0};
  float theta = 0, phi = 0, range = 1.0f;
};

// 11: lights 0..n-1 enabled, the rest disabled; D3DRS_AMBIENT.
class cFFAmbientLightState final : public cRenderStateValue {
 public:
  cFFAmbientLightState(uint32 n = 0, float r = 0, float g = 0, float b = 0)
      : cRenderStateValue(kRenderStateFFAmbientLight, sizeof(cFFAmbientLightState)), enabledLights(n), red(r),
        green(g), blue(b) {}
  JQ_RENDER_STATE_RECORD(cFFAmbientLightState)
  uint32 enabledLights;
  float red, green, blue;
};

// 12: material colours, each alpha, red, green, blue; power.
class cFFMaterialState final : public cRenderStateValue {
 public:
  cFFMaterialState() : cRenderStateValue(kRenderStateFFMaterial, sizeof(cFFMaterialState)) {}
  JQ_RENDER_STATE_RECORD(cFFMaterialState)
  float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float specular[4] = {1.0f, 0, 0, 0};
  float emissive[4] = {1.0f, 0, 0, 0};
  float power = 0;
};

// 13: D3DRS_COLORVERTEX and the four material sources (D3DMATERIALCOLORSOURCE values).
class cFFPerVertexColorState final : public cRenderStateValue {
 public:
  cFFPerVertexColorState(uint8 cv = 1, uint8 a = 0, uint8 d = 1, uint8 s = 2, uint8 e = 0)
      : cRenderStateValue(kRenderStateFFPerVertexColor, sizeof(cFFPerVertexColorState)), colorVertex(cv),
        ambientSource(a), diffuseSource(d), specularSource(s), emissiveSource(e) {}
  JQ_RENDER_STATE_RECORD(cFFPerVertexColorState)
  uint8 colorVertex, ambientSource, diffuseSource, specularSource, emissiveSource;
};

// 14: D3DTSS_TEXCOORDINDEX: a coordinate set below 256, or 256 camera-space normal, 257
// camera-space position, 258 camera-space reflection vector.
class cFFTextureCoordsSourceState final : public cIndexedRenderStateValue {
 public:
  cFFTextureCoordsSourceState(uint32 stage = 0, uint32 s = 0)
      : cIndexedRenderStateValue(kRenderStateFFTextureCoordsSource, sizeof(cFFTextureCoordsSourceState), stage),
        source(s) {}
  JQ_RENDER_STATE_RECORD(cFFTextureCoordsSourceState)
  uint32 source;
};

// 15: the stage's texture transform, the program's matrix (rows and columns swapped against
// Direct3D's; the cache transposes it back).
class cFFTextureTransformState final : public cIndexedRenderStateValue {
 public:
  explicit cFFTextureTransformState(uint32 stage = 0)
      : cIndexedRenderStateValue(kRenderStateFFTextureTransform, sizeof(cFFTextureTransformState), stage) {}
  JQ_RENDER_STATE_RECORD(cFFTextureTransformState)
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// 16: D3DTSS_TEXTURETRANSFORMFLAGS = count, plus 0x100 when projected is 1.
class cFFTextureTransformTypeState final : public cIndexedRenderStateValue {
 public:
  cFFTextureTransformTypeState(uint32 stage = 0, uint8 c = 0, uint8 p = 0)
      : cIndexedRenderStateValue(kRenderStateFFTextureTransformType, sizeof(cFFTextureTransformTypeState), stage),
        count(c), projected(p) {}
  JQ_RENDER_STATE_RECORD(cFFTextureTransformTypeState)
  uint8 count, projected;
};

// 17: alpha blending; factors D3DBLEND minus one, operation D3DBLENDOP minus one.
class cAlphaBlendState final : public cRenderStateValue {
 public:
  cAlphaBlendState(uint8 e = 0, uint8 s = 1, uint8 d = 0, uint8 op = 0)
      : cRenderStateValue(kRenderStateAlphaBlend, sizeof(cAlphaBlendState)), enable(e), source(s), destination(d),
        operation(op) {}
  JQ_RENDER_STATE_RECORD(cAlphaBlendState)
  uint8 enable, source, destination, operation;
};

// 18: D3DRS_ALPHATESTENABLE, ALPHAREF.
class cAlphaTestState final : public cRenderStateValue {
 public:
  cAlphaTestState(uint8 e = 0, uint8 r = 0)
      : cRenderStateValue(kRenderStateAlphaTest, sizeof(cAlphaTestState)), enable(e), reference(r) {}
  JQ_RENDER_STATE_RECORD(cAlphaTestState)
  uint8 enable, reference;
};

// 19: D3DRS_ALPHAFUNC minus one.
class cAlphaTestFunction final : public cRenderStateValue {
 public:
  explicit cAlphaTestFunction(uint8 f = 7)
      : cRenderStateValue(kRenderStateAlphaTestFunction, sizeof(cAlphaTestFunction)), function(f) {}
  JQ_RENDER_STATE_RECORD(cAlphaTestFunction)
  uint8 function;
};

// 20: D3DRS_ZENABLE, ZWRITEENABLE.
class cDepthTestState final : public cRenderStateValue {
 public:
  cDepthTestState(uint8 e = 1, uint8 w = 1)
      : cRenderStateValue(kRenderStateDepthTest, sizeof(cDepthTestState)), enable(e), writeEnable(w) {}
  JQ_RENDER_STATE_RECORD(cDepthTestState)
  uint8 enable, writeEnable;
};

// 21: D3DRS_ZFUNC minus one.
class cDepthTestFunction final : public cRenderStateValue {
 public:
  explicit cDepthTestFunction(uint8 f = 3)
      : cRenderStateValue(kRenderStateDepthTestFunction, sizeof(cDepthTestFunction)), function(f) {}
  JQ_RENDER_STATE_RECORD(cDepthTestFunction)
  uint8 function;
};

// 22: D3DRS_STENCILENABLE, STENCILWRITEMASK.
class cStencilState final : public cRenderStateValue {
 public:
  cStencilState(uint8 e = 0, uint32 w = 0xFFFFFFFFu)
      : cRenderStateValue(kRenderStateStencil, sizeof(cStencilState)), enable(e), writeMask(w) {}
  JQ_RENDER_STATE_RECORD(cStencilState)
  uint8 enable;
  uint32 writeMask;
};

// 23: D3DRS_STENCILFUNC minus one, STENCILREF, STENCILMASK.
class cStencilFunctionState final : public cRenderStateValue {
 public:
  cStencilFunctionState(uint8 f = 7, uint32 r = 0, uint32 m = 0xFFFFFFFFu)
      : cRenderStateValue(kRenderStateStencilFunction, sizeof(cStencilFunctionState)), function(f), reference(r),
        mask(m) {}
  JQ_RENDER_STATE_RECORD(cStencilFunctionState)
  uint8 function;
  uint32 reference, mask;
};

// 24: D3DRS_STENCILFAIL, STENCILZFAIL, STENCILPASS, each D3DSTENCILOP minus one.
class cStencilOperationState final : public cRenderStateValue {
 public:
  cStencilOperationState(uint8 f = 0, uint8 zf = 0, uint8 p = 0)
      : cRenderStateValue(kRenderStateStencilOperation, sizeof(cStencilOperationState)), fail(f), depthFail(zf),
        pass(p) {}
  JQ_RENDER_STATE_RECORD(cStencilOperationState)
  uint8 fail, depthFail, pass;
};

// 25: a texture stage's colour and alpha operations in the program's own codes (below).
class cTextureBlendState final : public cIndexedRenderStateValue {
 public:
  explicit cTextureBlendState(uint32 stage = 0)
      : cIndexedRenderStateValue(kRenderStateTextureBlend, sizeof(cTextureBlendState), stage) {}
  // Result, colour arg 0 and alpha arg 0 become 0 (current).
  cTextureBlendState(uint32 stage, uint8 cop, uint8 carg1, uint8 carg2, uint8 aop, uint8 aarg1, uint8 aarg2)
      : cIndexedRenderStateValue(kRenderStateTextureBlend, sizeof(cTextureBlendState), stage), colorOp(cop),
        colorArg1(carg1), colorArg2(carg2), alphaOp(aop), alphaArg1(aarg1), alphaArg2(aarg2) {}
  JQ_RENDER_STATE_RECORD(cTextureBlendState)
  uint8 result = 0, colorOp = 0, colorArg1 = 0, colorArg2 = 0, colorArg0 = 0;
  uint8 alphaOp = 0, alphaArg1 = 0, alphaArg2 = 0, alphaArg0 = 0;
};

// 26: D3DRS_TEXTUREFACTOR (A8R8G8B8).
class cTextureFactorState final : public cRenderStateValue {
 public:
  explicit cTextureFactorState(uint32 c = 0)
      : cRenderStateValue(kRenderStateTextureFactor, sizeof(cTextureFactorState)), color(c) {}
  JQ_RENDER_STATE_RECORD(cTextureFactorState)
  uint32 color;
};

// 27: D3DRS_SPECULARENABLE.
class cSpecularAddState final : public cRenderStateValue {
 public:
  explicit cSpecularAddState(uint8 e = 0)
      : cRenderStateValue(kRenderStateSpecularAdd, sizeof(cSpecularAddState)), enable(e) {}
  JQ_RENDER_STATE_RECORD(cSpecularAddState)
  uint8 enable;
};

// 28: D3DSAMP_ADDRESSU, V, W, each D3DTEXTUREADDRESS minus one.
class cTextureAddressingState final : public cIndexedRenderStateValue {
 public:
  cTextureAddressingState(uint32 sampler = 0, uint8 u0 = 0, uint8 v0 = 0, uint8 w0 = 0)
      : cIndexedRenderStateValue(kRenderStateTextureAddressing, sizeof(cTextureAddressingState), sampler), u(u0),
        v(v0), w(w0) {}
  JQ_RENDER_STATE_RECORD(cTextureAddressingState)
  uint8 u, v, w;
};

// 29: D3DRS_WRAP0 + set (WRAP8..15 for sets 8..15) = wrap flags.
class cTexCoordInterpolationState final : public cRenderStateValue {
 public:
  cTexCoordInterpolationState(uint8 s = 0, uint8 flags = 0)
      : cRenderStateValue(kRenderStateTexCoordInterpolation, sizeof(cTexCoordInterpolationState)), set(s),
        wrap(flags) {}
  JQ_RENDER_STATE_RECORD(cTexCoordInterpolationState)
  uint8 set, wrap;
};

// 30: D3DSAMP_MAGFILTER, MINFILTER (D3DTEXTUREFILTERTYPE minus one), MAXANISOTROPY.
class cTextureFilterState final : public cIndexedRenderStateValue {
 public:
  cTextureFilterState(uint32 sampler = 0, uint8 mag = 0, uint8 min = 0, uint32 aniso = 1)
      : cIndexedRenderStateValue(kRenderStateTextureFilter, sizeof(cTextureFilterState), sampler), magnification(mag),
        minification(min), maxAnisotropy(aniso) {}
  JQ_RENDER_STATE_RECORD(cTextureFilterState)
  uint8 magnification, minification;
  uint32 maxAnisotropy;
};

// 31: D3DSAMP_MIPFILTER (as is: 0 none, 1 point, 2 linear), MIPMAPLODBIAS (the float's bits).
class cTextureMipFilterState final : public cIndexedRenderStateValue {
 public:
  cTextureMipFilterState(uint32 sampler = 0, uint8 mip = 0, float bias = 0)
      : cIndexedRenderStateValue(kRenderStateTextureMipFilter, sizeof(cTextureMipFilterState), sampler),
        mipFilter(mip), lodBias(bias) {}
  JQ_RENDER_STATE_RECORD(cTextureMipFilterState)
  uint8 mipFilter;
  float lodBias;
};

// 32: scissor rectangle as fractions of the render target; D3DRS_SCISSORTESTENABLE.
class cScissorTestState final : public cRenderStateValue {
 public:
  cScissorTestState(float l = 0, float t = 0, float r = 1.0f, float b = 1.0f, uint8 e = 0)
      : cRenderStateValue(kRenderStateScissorTest, sizeof(cScissorTestState)), left(l), top(t), right(r), bottom(b),
        enable(e) {}
  JQ_RENDER_STATE_RECORD(cScissorTestState)
  float left, top, right, bottom;
  uint8 enable;
};

#undef JQ_RENDER_STATE_RECORD

// The class name of a kind ("cCullModeState"); "cRenderStateValue" for an unknown kind.
const char* JQRenderStateClassName(uint32 kind);

// One Direct3D state and its value, as the list setters take them.
struct sJQStateValue {
  uint32 state;
  uint32 value;
};

// What records are applied through: the render-state cache's setters (it filters redundant
// values, defers targets, viewport and scissor, and checks stage, sampler and state numbers),
// and what the defaults need to know of the device.
class cIJQGraphic4RenderStateSetter {
 public:
  virtual void SetRenderState(uint32 state, uint32 value) = 0;
  // Several render states in order (each filtered on its own).
  virtual void SetRenderStates(const sJQStateValue* values, uint32 count) = 0;
  virtual void SetTextureStageState(uint32 stage, uint32 type, uint32 value) = 0;
  virtual void SetTextureStageStates(uint32 stage, const sJQStateValue* values, uint32 count) = 0;
  virtual void SetSamplerState(uint32 sampler, uint32 type, uint32 value) = 0;
  // A D3DLIGHT9 (light) and D3DMATERIAL9 (material), passed by address.
  virtual void SetLight(uint32 index, const void* light) = 0;
  // Lights 0..count-1 enabled, all others disabled.
  virtual void SetEnabledLightCount(uint32 count) = 0;
  virtual void SetMaterial(const void* material) = 0;
  // The program's matrix (16 floats); the cache transposes it into Direct3D's layout.
  virtual void SetTextureTransform(uint32 stage, const float* matrix) = 0;
  // Deferred until the next flush.
  virtual void SetRenderTargets(cIJQGraphic4Surface* const targets[4], cIJQGraphic4Surface* depthStencil) = 0;
  virtual void SetViewport(float left, float top, float right, float bottom) = 0;
  virtual void SetDepthRange(float minZ, float maxZ) = 0;
  virtual void SetScissor(float left, float top, float right, float bottom, bool enable) = 0;

  // For the default records: the device's render target 0 and depth surface, and the
  // number of fixed-function lights of the current vertex-processing mode.
  virtual cIJQGraphic4Surface* GetDefaultRenderTarget() = 0;
  virtual cIJQGraphic4Surface* GetDefaultDepthStencil() = 0;
  virtual uint32 GetMaxActiveLights() = 0;

 protected:
  ~cIJQGraphic4RenderStateSetter() = default;
};

// Converts the record's fields and calls the setters (dispatch on the kind).
void JQApplyRenderState(cRenderStateValue& record, cIJQGraphic4RenderStateSetter& setter);
// Builds the default record(s) of a kind and applies them; an unknown kind does nothing.
void JQApplyDefaultRenderState(uint32 kind, cIJQGraphic4RenderStateSetter& setter);

// Colour channel as a Direct3D byte: clamp(nearest(k x value), 0, 255) (ties to even; NaN 0).
uint32 JQRenderStateChannel(float value, float k);
// 0xFF000000 | R << 16 | G << 8 | B with each channel converted as above.
uint32 JQRenderStatePackColor(float red, float green, float blue, float k);

// A pass's records, copied back to back into one byte buffer with the offset of each.
class cRenderStateList {
 public:
  cRenderStateList() = default;
  cRenderStateList(const cRenderStateList& other);
  cRenderStateList& operator=(const cRenderStateList& other);
  ~cRenderStateList();

  uint32 Count() const { return static_cast<uint32>(mOffsets.size()); }
  cRenderStateValue* Get(uint32 i) const { return reinterpret_cast<cRenderStateValue*>(mpBegin + mOffsets[i]); }
  // Copies the record to the end of the buffer (growing it, zero-filled) and returns the copy.
  cRenderStateValue* Append(cRenderStateValue& record);
  // Destroys every record in place and empties the buffer and the offsets.
  void Clear();
  void Reserve(uint32 bytes);
  uint32 ByteSize() const { return static_cast<uint32>(mpEnd - mpBegin); }

 private:
  char* mpBegin = nullptr;
  char* mpEnd = nullptr;
  char* mpCapacity = nullptr;
  std::vector<sint32> mOffsets;
};
