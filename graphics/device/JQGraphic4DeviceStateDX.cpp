/*
 * Keeps a copy of the Direct3D 9 device state so that repeated settings cost no device call. Most
 * setters compare with mCurrent, store, mark what changed and send at once. Render targets,
 * viewport, scissor and shader constants are only marked, and FlushDeferredState sends them later,
 * comparing the first three with mDeviceValues, the record of what the device holds. InitDevice
 * attaches a device, builds mDefaults and sends everything; while no device is attached, setters
 * change the cache alone. ResetToDefaults goes back to mDefaults by groups, and
 * ReleaseDeviceObjects unbinds and detaches. Failed device calls throw through Check, except while
 * unbinding.
 */
#include "graphics/device/JQGraphic4DeviceStateDX.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4System.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

namespace {

// Direct3D takes float render states as 32-bit words, so the bit pattern is copied, not the value
// converted: 1.0f becomes 0x3F800000.
uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Pairs a Direct3D state number with its default. The position of a row in its table is the
// internal index that the cached values and the change masks use.
struct sRow {
  uint32 state;
  uint32 value;
};

// Internal render-state order with the table defaults.
const sRow kRenderRows[89] = {
    {16, 1},  // LASTPIXEL
    {128, 0}, {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 0}, {135, 0},  // WRAP0-7
    {198, 0}, {199, 0}, {200, 0}, {201, 0}, {202, 0}, {203, 0}, {204, 0}, {205, 0},  // WRAP8-15
    {152, 0},                                                                        // CLIPPLANEENABLE
    {168, 15}, {190, 15}, {191, 15}, {192, 15},                                      // COLORWRITEENABLE0-3
    {194, 0},                                                                        // SRGBWRITEENABLE
    {137, 1}, {142, 1}, {143, 0}, {29, 0},                // LIGHTING, LOCALVIEWER, NORMALIZENORMALS, SPECULARENABLE
    {141, 1}, {147, 0}, {145, 1}, {146, 2}, {148, 0},    // COLORVERTEX and the material sources
    {161, 1}, {162, 0xFFFFFFFFu},                         // MULTISAMPLEANTIALIAS, MULTISAMPLEMASK
    {28, 0}, {34, 0}, {35, 0}, {140, 0}, {36, 0}, {37, Bits(1.0f)}, {38, Bits(1.0f)}, {48, 0},  // fog
    {8, 3}, {9, 2}, {22, 3},                              // FILLMODE, SHADEMODE, CULLMODE
    {7, 0}, {14, 1}, {23, 4},                             // ZENABLE, ZWRITEENABLE, ZFUNC
    {15, 0}, {24, 0}, {25, 8},                            // alpha test
    {27, 0}, {206, 0}, {193, 0xFFFFFFFFu}, {171, 1}, {209, 1}, {19, 2}, {207, 2}, {20, 1}, {208, 1},  // blending
    {60, 0xFFFFFFFFu},                                    // TEXTUREFACTOR
    {52, 0}, {185, 0}, {59, 0xFFFFFFFFu}, {57, 0}, {58, 0xFFFFFFFFu},                 // stencil
    {53, 1}, {186, 1}, {54, 1}, {187, 1}, {55, 1}, {188, 1}, {56, 8}, {189, 8},     // stencil operations
    {195, 0}, {175, 0},                                   // DEPTHBIAS, SLOPESCALEDEPTHBIAS
    {155, Bits(1.0f)}, {166, Bits(1.0f)}, {156, 0},       // POINTSIZE_MIN, POINTSIZE_MAX, POINTSPRITEENABLE
    {163, 0}, {172, 3}, {173, 1}, {178, Bits(1.0f)}, {179, Bits(1.0f)}, {184, 0},  // patches and tessellation
    {180, 0}, {181, 0}, {182, Bits(1.0f)}, {183, 0}};     // ADAPTIVETESS_X-W

// The positions matter: InitDevice writes rows 0, 4 and 10 by number, and the ProcessVertices pair
// reads rows 10 and 11. Moving a row means changing those places too.
const sRow kStageRows[18] = {{1, 1},  {26, 1}, {2, 2},  {3, 1},  {4, 1},  {27, 1},
                             {5, 2},  {6, 1},  {28, 1}, {32, 0xFFFFFFFFu}, {11, 0}, {24, 0},
                             {7, 0},  {8, 0},  {9, 0},  {10, 0}, {22, 0}, {23, 0}};

const sRow kSamplerRows[13] = {{1, 1}, {2, 1}, {3, 1}, {4, 0},  {5, 1},  {6, 1},   {7, 0},
                               {8, 0}, {9, 0}, {10, 1}, {11, 0}, {12, 0}, {13, 256}};

constexpr uint32 kStateClipping = 136, kStateAmbient = 139, kStateScissorTest = 174;

// The reverse of the three tables: Direct3D state number to row index, with -1 for a state that
// has no row. The arrays must be larger than the highest state number in their table (209, 32 and
// 13 now), since the constructor writes without a bounds test.
struct sLookups {
  sint32 render[256];
  sint32 stage[64];
  sint32 sampler[16];
  sLookups() {
    std::fill(std::begin(render), std::end(render), -1);
    std::fill(std::begin(stage), std::end(stage), -1);
    std::fill(std::begin(sampler), std::end(sampler), -1);
    for (uint32 i = 0; i < 89; ++i) render[kRenderRows[i].state] = sint32(i);
    for (uint32 i = 0; i < 18; ++i) stage[kStageRows[i].state] = sint32(i);
    for (uint32 i = 0; i < 13; ++i) sampler[kSamplerRows[i].state] = sint32(i);
  }
};
// Built once, on the first call, and shared by every cache.
const sLookups& Lookups() {
  static const sLookups lookups;
  return lookups;
}

// Values a record may carry for the enumerated render states: {state, lowest, highest}.
struct sRange {
  // Both limits are inclusive. Inside the methods of the class, the name sRange means the class's
  // own register range with lower and upper, not this struct.
  uint32 state, low, high;
};
const sRange kRenderRanges[] = {
    {8, 1, 3},   {9, 1, 3},   {22, 1, 3},  {7, 0, 2},   {23, 1, 8},   {25, 1, 8},   {56, 1, 8},   {189, 1, 8},
    {53, 1, 8},  {54, 1, 8},  {55, 1, 8},  {186, 1, 8},  {187, 1, 8},  {188, 1, 8},  {19, 1, 17},  {20, 1, 17},
    {207, 1, 17}, {208, 1, 17}, {171, 1, 5}, {209, 1, 5}, {35, 0, 3},   {140, 0, 3},  {145, 0, 2},  {146, 0, 2},
    {147, 0, 2}, {148, 0, 2},  {24, 0, 255}};

// A state without a row in the list passes with any value. CULLMODE (22) accepts 1 to 3, so a
// value of 0 is refused.
bool RenderValueValid(uint32 state, uint32 value) {
  for (const sRange& r : kRenderRanges)
    if (r.state == state) return value >= r.low && value <= r.high;
  return true;
}

bool StageValueValid(uint32 type, uint32 value) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP: return value >= 1 && value <= 26;
    case D3DTSS_COLORARG0: case D3DTSS_COLORARG1: case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0: case D3DTSS_ALPHAARG1: case D3DTSS_ALPHAARG2:
    // The low four bits choose the argument source, 0 to 6, and bits 4 and 5 are the modifiers.
    // 0x12 passes (source 2, one modifier); 0x07 fails on the source and 0x42 on the stray high
    // bit.
    case D3DTSS_RESULTARG: return (value & 0xF) <= 6 && (value & ~0x3Fu) == 0;
    // The low half is the coordinate set and the high half the generation mode: 0x00020001 is set
    // 1 with mode 2 and passes, while 8 names a ninth set and fails.
    case D3DTSS_TEXCOORDINDEX: return (value & 0xFFFF) < 8 && (value >> 16) <= 3;
    // The 0x100 bit is the projection flag and is masked off before the count is tested: 0x103
    // passes as 3, 0x105 fails as 5.
    case D3DTSS_TEXTURETRANSFORMFLAGS: return (value & ~0x100u) <= 4;
    default: return true;
  }
}

bool SamplerValueValid(uint32 type, uint32 value) {
  switch (type) {
    case D3DSAMP_ADDRESSU: case D3DSAMP_ADDRESSV: case D3DSAMP_ADDRESSW: return value >= 1 && value <= 5;
    case D3DSAMP_MAGFILTER: case D3DSAMP_MINFILTER: case D3DSAMP_MIPFILTER: return value <= 7;
    default: return true;
  }
}

// The pixel edge of a fraction of a render-target side: R(size x fraction), R(v) being the
// nearest integer with halves rounding down, kept inside the target (fractions come from
// material scripts: negative, too large or not-a-number values must not leave it).
sint32 Edge(float fraction, uint32 size) {
  const float v = float(size) * fraction;
  // Written as a negated comparison so that a not-a-number, which fails every comparison, also
  // lands on 0.
  if (!(v > 0.0f)) return 0;
  if (v >= float(size)) return sint32(size);
  // Subtracting a half and rounding up sends halves down: side 5 with fraction 0.5 gives 2.5, then
  // ceil(2.0) = 2, while 2.6 gives ceil(2.1) = 3.
  return static_cast<sint32>(std::ceil(v - 0.5f));
}

// The fallback matters for the far depth: without the first test std::max(0.0f, v) would turn a
// not-a-number into 0, whereas the caller wants 1 there.
float UnitClamp(float v, float fallback) {
  if (v != v) return fallback;  // not a number
  return std::min(1.0f, std::max(0.0f, v));
}

// Input and output must be different arrays, since elements are written while others are still to
// be read. in[1] goes to out[4].
void Transpose(const float* in, float* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Null means no object, or one that does not offer this interface; the setters then unbind the
// slot. As no reference is added, the cache holds plain pointers and must not release them.
template <class T>
T* Native(cIJQUnknown* object, uint32 iid) {
  void* p = nullptr;
  if (!object || !object->QueryInterface(iid, &p)) return nullptr;
  return static_cast<T*>(p);  // native queries add no reference
}

}  // namespace

// An index past the table gives 0, a number that none of the three tables uses as a state.
uint32 cJQGraphic4DeviceStateDX::RenderStateOf(uint32 index) { return index < 89 ? kRenderRows[index].state : 0; }
uint32 cJQGraphic4DeviceStateDX::StageStateOf(uint32 index) { return index < 18 ? kStageRows[index].state : 0; }
uint32 cJQGraphic4DeviceStateDX::SamplerStateOf(uint32 index) { return index < 13 ? kSamplerRows[index].state : 0; }
// The size test comes before the lookup because state numbers come from callers. -1 tells the
// setters to ignore the state.
sint32 cJQGraphic4DeviceStateDX::RenderStateIndex(uint32 s) { return s < 256 ? Lookups().render[s] : -1; }
sint32 cJQGraphic4DeviceStateDX::StageStateIndex(uint32 t) { return t < 64 ? Lookups().stage[t] : -1; }
sint32 cJQGraphic4DeviceStateDX::SamplerStateIndex(uint32 t) { return t < 16 ? Lookups().sampler[t] : -1; }

// Zero is the start for everything except identity matrices, a scissor and viewport covering the
// whole target (edges are fractions, 0 to 1), depth range 0 to 1 and clipping on. Lights need a
// type and direction as well, since type 0 is no Direct3D light.
void cJQGraphic4DeviceStateDX::InitialValues(sValues& v) {
  std::memset(&v, 0, sizeof v);
  for (auto& m : v.texTransforms) std::memcpy(m, kIdentity, sizeof kIdentity);
  std::memcpy(v.projection, kIdentity, sizeof kIdentity);
  std::memcpy(v.world, kIdentity, sizeof kIdentity);
  v.scissor[2] = v.scissor[3] = 1.0f;
  v.viewport[2] = v.viewport[3] = 1.0f;
  v.depthRange[1] = 1.0f;
  v.clipping = 1;
  for (auto& l : v.lights) {
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Direction = D3DVECTOR{0, 0, 1.0f};
  }
}

cJQGraphic4DeviceStateDX::cJQGraphic4DeviceStateDX(cIJQGraphic4DeviceDX* device, cJQGraphic4DX9Driver* driver)
    : mpDevice(device), mpDriver(driver) {
  // Render, stage and sampler values are still zero at this point; the first InitDevice fills them
  // from the tables.
  InitialValues(mCurrent);
  InitialValues(mDefaults);
}

// The loop ends only because ReleaseDeviceObject takes the block out of mBlocks. The back element
// is read anew each time, so no iterator outlives a removal.
cJQGraphic4DeviceStateDX::~cJQGraphic4DeviceStateDX() {
  if (mpAppliedPart1) mpAppliedPart1->Release();
  if (mpAppliedPart2) mpAppliedPart2->Release();
  // Blocks still registered lose their owner (and their references) with the cache.
  while (!mBlocks.empty()) mBlocks.back()->ReleaseDeviceObject();
}

// Success adds a reference that the caller must release. On failure the output pointer is not
// written.
bool cJQGraphic4DeviceStateDX::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4DeviceStateDX)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

// The last release deletes the object, so nothing may touch a member after that line; 0 is
// returned as a constant.
uint32 cJQGraphic4DeviceStateDX::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Only failure codes throw; success codes other than D3D_OK pass.
void cJQGraphic4DeviceStateDX::Check(HRESULT hr) const {
  if (FAILED(hr)) throw nWKGraphic4::cD3DException(hr);
}

// An upper end of 0 marks an empty constant range, because a range with at least one register ends
// at 1 or more.
bool cJQGraphic4DeviceStateDX::HasDeferred() const {
  if (mbTargetsDirty || mbViewportDirty || mbScissorDirty) return true;
  for (const sRange& r : mRanges)
    if (r.upper != 0) return true;
  return false;
}

// Tests the creation flags: 0x20 is software vertex processing and 0x80 mixed, so 0xA0 accepts
// either. Without a device the answer is false.
bool cJQGraphic4DeviceStateDX::CreatedWithSoftwareVP(bool mixedToo) const {
  if (!mpD3D) return false;
  D3DDEVICE_CREATION_PARAMETERS cp{};
  Check(mpD3D->GetCreationParameters(&cp));
  return (cp.BehaviorFlags & (mixedToo ? 0xA0u : 0x20u)) != 0;
}

// ---- Filtered setters ----

void cJQGraphic4DeviceStateDX::SetRenderStateInternal(uint32 index, uint32 value) {
  // The model for the filtered setters: an equal value leaves the cache, the marks and the device
  // alone. Otherwise the state is marked twice, once as changed and once as possibly not default,
  // for ResetToDefaults. Index 40 is bit 8 of word 1.
  if (index >= kRenderStateCount || mCurrent.rs[index] == value) return;
  mCurrent.rs[index] = value;
  mRenderMask[index / 32] |= 1u << (index % 32);
  MarkRenderNotDefault(index);
  Changed();
  if (mpD3D) Check(mpD3D->SetRenderState(D3DRENDERSTATETYPE(kRenderRows[index].state), value));
}

// The marks have two levels, the stage in mStageMask and the state within it in
// mStageMasks[stage], so a reader can pass over untouched stages.
void cJQGraphic4DeviceStateDX::SetStageStateInternal(uint32 stage, uint32 index, uint32 value) {
  if (stage >= kStageCount || index >= kStageStateCount || mCurrent.tss[stage][index] == value) return;
  mCurrent.tss[stage][index] = value;
  mStageMask |= uint16(1u << stage);
  mStageMasks[stage] |= 1u << index;
  MarkStageNotDefault(stage, index);
  Changed();
  if (mpD3D) Check(mpD3D->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(kStageRows[index].state), value));
}

void cJQGraphic4DeviceStateDX::SetSamplerStateInternal(uint32 sampler, uint32 index, uint32 value) {
  if (sampler >= kSamplerCount || index >= kSamplerStateCount || mCurrent.samp[sampler][index] == value) return;
  mCurrent.samp[sampler][index] = value;
  mSamplerMask |= uint16(1u << sampler);
  mSamplerMasks[sampler] |= uint16(1u << index);
  MarkSamplerNotDefault(sampler, index);
  Changed();
  if (mpD3D) Check(mpD3D->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(kSamplerRows[index].state), value));
}

// Compares native pointers, not wrappers. A null texture, or an object without a native texture,
// unbinds the sampler.
void cJQGraphic4DeviceStateDX::SetTexture(uint32 sampler, cIJQUnknown* texture) {
  if (sampler >= kSamplerCount) return;
  auto* native = Native<IDirect3DBaseTexture9>(texture, kIIDJQGraphic4NativeTexture);
  if (mCurrent.textures[sampler] == native) return;
  mCurrent.textures[sampler] = native;
  mTextureMask |= uint16(1u << sampler);
  Changed();
  if (mpD3D) Check(mpD3D->SetTexture(sampler, native));
}

// ConstantRegisters reads its limits by this mode. Constants edited in software mode may lie
// beyond the hardware count, so they have to reach the device while software mode is still on.
void cJQGraphic4DeviceStateDX::SetSoftwareVP(uint32 on) {
  if (mCurrent.softwareVP == on) return;
  // Leaving software mode changes the register counts: send what is pending first.
  if (!on && HasDeferred()) FlushDeferredState(71);
  mCurrent.softwareVP = on;
  // mGroupFlags has one bit for each single item: 1 for the material, 2 for this mode, 4 for the
  // vertex shader and 8 for the pixel shader.
  mGroupFlags |= 2;
  Changed();
  if (mpD3D) Check(mpD3D->SetSoftwareVertexProcessing(on ? TRUE : FALSE));
}

void cJQGraphic4DeviceStateDX::SetVertexShader(cIJQGraphic4ShaderProgram* shader) {
  // Without a shader the fixed-function pipeline runs, in software unless the driver reports
  // hardware support. The mode is set before the shader and also when the shader itself is
  // unchanged.
  const bool software = shader ? shader->GetDescriptor().hardwareCapable == 0 : !mbHardwareFixedFunction;
  SetSoftwareVP(software ? 1 : 0);
  auto* native = Native<IDirect3DVertexShader9>(shader, kIIDJQGraphic4NativeVertexShader);
  if (mCurrent.vertexShader == native) return;
  mCurrent.vertexShader = native;
  mGroupFlags |= 4;
  Changed();
  if (mpD3D) Check(mpD3D->SetVertexShader(native));
}

void cJQGraphic4DeviceStateDX::SetPixelShader(cIJQUnknown* shader) {
  auto* native = Native<IDirect3DPixelShader9>(shader, kIIDJQGraphic4NativePixelShader);
  if (mCurrent.pixelShader == native) return;
  mCurrent.pixelShader = native;
  mGroupFlags |= 8;
  Changed();
  if (mpD3D) Check(mpD3D->SetPixelShader(native));
}

void cJQGraphic4DeviceStateDX::SetVertexDeclaration(cIJQUnknown* declaration) {
  auto* native = Native<IDirect3DVertexDeclaration9>(declaration, kIIDJQGraphic4NativeVertexDeclaration);
  if (mCurrent.declaration == native) return;
  mCurrent.declaration = native;
  mDeclarationFlag = 1;
  Changed();
  if (mpD3D) Check(mpD3D->SetVertexDeclaration(native));
}

void cJQGraphic4DeviceStateDX::SetStreamSource(uint32 stream, cIJQUnknown* buffer, uint32 stride, uint32 offset) {
  if (stream >= kStreamCount) return;
  auto* native = Native<IDirect3DVertexBuffer9>(buffer, kIIDJQGraphic4NativeVertexBuffer);
  sStream& s = mCurrent.streams[stream];
  // Buffer, stride and offset form one setting: a change in any of them sends all three.
  if (s.buffer == native && s.stride == stride && s.offset == offset) return;
  s = sStream{native, stride, offset};
  mStreamMask |= uint16(1u << stream);
  Changed();
  // The device takes the offset before the stride, the reverse of this method's own parameters.
  if (mpD3D) Check(mpD3D->SetStreamSource(stream, native, offset, stride));
}

void cJQGraphic4DeviceStateDX::SetIndices(cIJQUnknown* buffer) {
  auto* native = Native<IDirect3DIndexBuffer9>(buffer, kIIDJQGraphic4NativeIndexBuffer);
  if (mCurrent.indices == native) return;
  mCurrent.indices = native;
  mIndicesFlag = 1;
  Changed();
  if (mpD3D) Check(mpD3D->SetIndices(native));
}

// ---- Constants ----

uint32 cJQGraphic4DeviceStateDX::ConstantRegisters(uint32 kind) const {
  // Kinds 0 to 2 are the vertex shader's float, int and bool registers, 3 to 5 the pixel shader's.
  // Only the vertex counts depend on the processing mode. The driver's count is capped at the size
  // of the arrays here, and without a driver there are no registers.
  static const uint32 kStorage[6] = {kVSFloatRegs, kVSIntRegs, kVSBoolRegs, kPSFloatRegs, kPSIntRegs, kPSBoolRegs};
  if (!mpDriver) return 0;
  const bool sw = mCurrent.softwareVP != 0;
  uint32 n = 0;
  switch (kind) {
    case 0: n = mpDriver->GetIntProperty(sw ? 17 : 16); break;
    case 1: n = mpDriver->GetIntProperty(sw ? 19 : 18); break;
    case 2: n = mpDriver->GetIntProperty(sw ? 21 : 20); break;
    case 3: n = mpDriver->GetIntProperty(22); break;
    case 4: n = mpDriver->GetIntProperty(23); break;
    case 5: n = mpDriver->GetIntProperty(24); break;
    default: return 0;
  }
  return std::min(n, kStorage[kind]);
}

// Each kind keeps one span, not a list, so registers between two edits are sent along. A pending
// span of 4 to 6 becomes 4 to 11 when register 10 is added, and 7 registers go out.
void cJQGraphic4DeviceStateDX::MarkConstants(uint32 kind, uint32 start, uint32 count) {
  sRange& r = mRanges[kind];
  r.lower = std::min(r.lower, sint32(start));
  r.upper = std::max(r.upper, sint32(start + count));
  Changed();
}

// Each method returns storage for the caller to fill and marks it beforehand, so the values must
// be written before the next flush. Nothing is compared: an edit is sent even if the values stay
// the same. The bounds test subtracts because start + count could wrap: 4 + 0xFFFFFFFF would come
// out as 3 and pass.
#define JQ_EDIT_CONSTANTS(Name, Type, storage, kind, words)                                        \
  Type* cJQGraphic4DeviceStateDX::Name(uint32 start, uint32 count) {                             \
    const uint32 registers = ConstantRegisters(kind);                                              \
    if (start > registers || count > registers - start) return nullptr; /* outside the registers */ \
    MarkConstants(kind, start, count);                                                             \
    return storage + size_t(start) * (words);                                                      \
  }
// The kind numbers must agree with ConstantRegisters and with the switches in FlushDeferredState
// and ResetToDefaults. Float and int registers take 4 values, bool registers 1.
JQ_EDIT_CONSTANTS(EditVertexShaderConstantsF, float, mVSFloat, 0, 4)
JQ_EDIT_CONSTANTS(EditVertexShaderConstantsI, int, mVSInt, 1, 4)
JQ_EDIT_CONSTANTS(EditVertexShaderConstantsB, BOOL, mVSBool, 2, 1)
JQ_EDIT_CONSTANTS(EditPixelShaderConstantsF, float, mPSFloat, 3, 4)
JQ_EDIT_CONSTANTS(EditPixelShaderConstantsI, int, mPSInt, 4, 4)
JQ_EDIT_CONSTANTS(EditPixelShaderConstantsB, BOOL, mPSBool, 5, 1)
#undef JQ_EDIT_CONSTANTS

// ---- Transforms, material, lights ----

void cJQGraphic4DeviceStateDX::SetProjectionTransform(const float* matrix) {
  // Matrices arrive in the transposed layout, and the cache keeps them as Direct3D wants them, so
  // comparing and sending need no further conversion.
  float t[16];
  Transpose(matrix, t);
  if (std::memcmp(t, mCurrent.projection, sizeof t) != 0) {
    std::memcpy(mCurrent.projection, t, sizeof t);
    Changed();
  }
  // Unlike the world and texture transforms, the projection is sent on each call; only the change
  // notice depends on the comparison.
  if (mpD3D) Check(mpD3D->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(mCurrent.projection)));
}

void cJQGraphic4DeviceStateDX::SetWorldTransform(const float* matrix) {
  float t[16];
  Transpose(matrix, t);
  // A byte comparison: 0.0 and -0.0 count as different, which costs one extra call at most.
  if (std::memcmp(t, mCurrent.world, sizeof t) == 0) return;
  std::memcpy(mCurrent.world, t, sizeof t);
  Changed();
  if (mpD3D) Check(mpD3D->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(mCurrent.world)));
}

void cJQGraphic4DeviceStateDX::SetTextureTransform(uint32 stage, const float* matrix) {
  if (stage >= kStageCount || !matrix) return;
  float t[16];
  Transpose(matrix, t);
  if (std::memcmp(t, mCurrent.texTransforms[stage], sizeof t) == 0) return;
  std::memcpy(mCurrent.texTransforms[stage], t, sizeof t);
  // Of the transforms, only the texture ones have change bits, one for each stage.
  mTransformMask |= uint8(1u << stage);
  Changed();
  if (mpD3D)
    Check(mpD3D->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage),
                              reinterpret_cast<const D3DMATRIX*>(mCurrent.texTransforms[stage])));
}

void cJQGraphic4DeviceStateDX::SetMaterial(const void* material) {
  if (!material) return;
  const auto* m = static_cast<const D3DMATERIAL9*>(material);
  // D3DMATERIAL9 is 17 floats, four colours of four and the power, so a plain array can hold and
  // compare it.
  float words[17];
  std::memcpy(words, m, sizeof words);
  if (std::memcmp(words, mCurrent.material, sizeof words) == 0) return;
  std::memcpy(mCurrent.material, words, sizeof words);
  mGroupFlags |= 1;
  Changed();
  if (mpD3D) Check(mpD3D->SetMaterial(m));
}

void cJQGraphic4DeviceStateDX::SendLight(uint32 index, const D3DLIGHT9& light) {
  if (std::memcmp(&light, &mCurrent.lights[index], sizeof light) == 0) return;
  // The light is stored first and sent from the cache, so the pointer given to the device is not
  // the caller's.
  mCurrent.lights[index] = light;
  Changed();
  if (mpD3D) Check(mpD3D->SetLight(index, &mCurrent.lights[index]));
}

void cJQGraphic4DeviceStateDX::SetLight(uint32 index, const void* light) {
  if (index >= kLightCount || !light) return;
  D3DLIGHT9 l;
  // Copied into a local because the caller's pointer is untyped; the type and range tests then
  // work on the copy. Lights that fail them are ignored without an error.
  std::memcpy(&l, light, sizeof l);
  if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) return;  // no Direct3D light type
  // A point or spot light reaching a negative distance is one the device refuses.
  if (l.Type != D3DLIGHT_DIRECTIONAL && l.Range < 0) return;
  SendLight(index, l);
}

// Only the lights between the old and the new count are switched: going from 2 to 5 enables 2, 3
// and 4, and going back disables the same three. The ambient colour is compared and sent on its
// own.
void cJQGraphic4DeviceStateDX::SetLightState(uint32 count, uint32 ambient) {
  if (count != mCurrent.lightCount) {
    const uint32 old = mCurrent.lightCount;
    mCurrent.lightCount = count;
    Changed();
    if (mpD3D) {
      for (uint32 i = old; i < count; ++i) Check(mpD3D->LightEnable(i, TRUE));
      for (uint32 i = count; i < old; ++i) Check(mpD3D->LightEnable(i, FALSE));
    }
  }
  if (ambient != mCurrent.ambient) {
    mCurrent.ambient = ambient;
    Changed();
    if (mpD3D) Check(mpD3D->SetRenderState(D3DRS_AMBIENT, ambient));
  }
}

void cJQGraphic4DeviceStateDX::SetEnabledLightCount(uint32 count) {
  if (count > kLightCount) return;
  // Passes the cached ambient back in, so only the count can change.
  SetLightState(count, mCurrent.ambient);
}

// Clipping has no row in kRenderRows and so no mark as changed or not default; ResetToDefaults
// compares it directly.
void cJQGraphic4DeviceStateDX::SetClipping(uint32 value) {
  if (value == mCurrent.clipping) return;
  mCurrent.clipping = value;
  Changed();
  if (mpD3D) Check(mpD3D->SetRenderState(D3DRS_CLIPPING, value));
}

// ---- Setter interface of the records ----

void cJQGraphic4DeviceStateDX::SetRenderState(uint32 state, uint32 value) {
  // Clipping and ambient have no table row and go to their own setters. Other states without a
  // row, the scissor test among them, are dropped; that one is set through SetScissor. Values
  // outside the known ranges are dropped as well.
  if (state == kStateClipping) return SetClipping(value);
  if (state == kStateAmbient) return SetLightState(mCurrent.lightCount, value);
  const sint32 index = RenderStateIndex(state);
  if (index < 0 || !RenderValueValid(state, value)) return;
  SetRenderStateInternal(uint32(index), value);
}

void cJQGraphic4DeviceStateDX::SetRenderStates(const sJQStateValue* values, uint32 count) {
  // A null array counts as empty. Each pair is checked by itself, so a refused value does not stop
  // those after it.
  for (uint32 i = 0; values && i < count; ++i) SetRenderState(values[i].state, values[i].value);
}

void cJQGraphic4DeviceStateDX::SetTextureStageState(uint32 stage, uint32 type, uint32 value) {
  const sint32 index = StageStateIndex(type);
  if (stage >= kStageCount || index < 0 || !StageValueValid(type, value)) return;
  SetStageStateInternal(stage, uint32(index), value);
}

void cJQGraphic4DeviceStateDX::SetTextureStageStates(uint32 stage, const sJQStateValue* values, uint32 count) {
  for (uint32 i = 0; values && i < count; ++i) SetTextureStageState(stage, values[i].state, values[i].value);
}

void cJQGraphic4DeviceStateDX::SetSamplerState(uint32 sampler, uint32 type, uint32 value) {
  const sint32 index = SamplerStateIndex(type);
  if (sampler >= kSamplerCount || index < 0 || !SamplerValueValid(type, value)) return;
  SetSamplerStateInternal(sampler, uint32(index), value);
}

void cJQGraphic4DeviceStateDX::SetRenderTargets(cIJQGraphic4Surface* const targets[4],
                                                cIJQGraphic4Surface* depthStencil) {
  // Nothing reaches the device here. The change waits for a flush with kFlushTargets, so several
  // switches before a draw cost only the last one.
  if (!targets) return;
  IDirect3DSurface9* natives[4];
  for (int i = 0; i < 4; ++i) natives[i] = Native<IDirect3DSurface9>(targets[i], kIIDJQGraphic4NativeSurface);
  if (!natives[0]) return;  // render target 0 is required
  IDirect3DSurface9* depth = Native<IDirect3DSurface9>(depthStencil, kIIDJQGraphic4NativeSurface);
  bool changed = depth != mCurrent.depthStencil;
  for (int i = 0; i < 4; ++i) changed |= natives[i] != mCurrent.targets[i];
  if (!changed) return;
  // The size is read only when target 0 changes, because viewport and scissor fractions are
  // measured against that target alone.
  if (natives[0] != mCurrent.targets[0]) {
    D3DSURFACE_DESC desc{};
    Check(natives[0]->GetDesc(&desc));
    mCurrent.targetSize[0] = desc.Width;
    mCurrent.targetSize[1] = desc.Height;
  }
  std::copy(natives, natives + 4, mCurrent.targets);
  mCurrent.depthStencil = depth;
  mbTargetsDirty = true;
  Changed();
}

// Edges are kept as fractions of target 0 and turned into pixels in the flush, so the same
// viewport still fits after a switch to a target of another size.
void cJQGraphic4DeviceStateDX::SetViewport(float left, float top, float right, float bottom) {
  const float v[4] = {left, top, right, bottom};
  if (std::memcmp(v, mCurrent.viewport, sizeof v) == 0) return;
  std::memcpy(mCurrent.viewport, v, sizeof v);
  mbViewportDirty = true;
  Changed();
}

void cJQGraphic4DeviceStateDX::SetDepthRange(float minZ, float maxZ) {
  if (mCurrent.depthRange[0] == minZ && mCurrent.depthRange[1] == maxZ) return;
  mCurrent.depthRange[0] = minZ;
  mCurrent.depthRange[1] = maxZ;
  // The Direct3D viewport structure carries the depth range too, so both share one dirty mark.
  mbViewportDirty = true;
  Changed();
}

void cJQGraphic4DeviceStateDX::SetScissor(float left, float top, float right, float bottom, bool enable) {
  const float v[4] = {left, top, right, bottom};
  // Rectangle and switch are compared together; the flush then sends only the part that differs
  // from the device.
  if (std::memcmp(v, mCurrent.scissor, sizeof v) == 0 && mCurrent.scissorTest == uint32(enable)) return;
  std::memcpy(mCurrent.scissor, v, sizeof v);
  mCurrent.scissorTest = enable ? 1 : 0;
  mbScissorDirty = true;
  Changed();
}

cIJQGraphic4Surface* cJQGraphic4DeviceStateDX::GetDefaultRenderTarget() {
  return mpDevice ? mpDevice->GetRenderTargetSurface(0) : nullptr;
}
cIJQGraphic4Surface* cJQGraphic4DeviceStateDX::GetDefaultDepthStencil() {
  return mpDevice ? mpDevice->GetDepthStencilSurface() : nullptr;
}
uint32 cJQGraphic4DeviceStateDX::GetMaxActiveLights() {
  if (!mpDriver) return 0;
  // Capped at kLightCount because callers use the result to index the light arrays.
  return std::min(mpDriver->GetIntProperty(mCurrent.softwareVP ? 26 : 25), kLightCount);
}

// ---- Deferred items ----

void cJQGraphic4DeviceStateDX::FlushDeferredState(uint32 flags) {
  // Without a device the marks stay set, so nothing pending is lost. The order below counts:
  // binding target 0 makes the device reset viewport and scissor, so targets go first.
  if (!mpD3D) return;
  const uint32 w = mCurrent.targetSize[0], h = mCurrent.targetSize[1];
  if ((flags & kFlushTargets) && mbTargetsDirty) {
    mbTargetsDirty = false;
    for (uint32 i = 0; i < std::min<uint32>(mnTargetCount, 4); ++i) {
      // Compared with what the device holds, not with an earlier request, since
      // BindTargetsForClear changes the device's targets without touching mCurrent.
      if (mCurrent.targets[i] == mDeviceValues.targets[i]) continue;
      Check(mpD3D->SetRenderTarget(i, mCurrent.targets[i]));
      mDeviceValues.targets[i] = mCurrent.targets[i];
      // A new target 0 resets the device's viewport (whole target, depth range 0 to 1) and
      // scissor; the other targets leave both as they were.
      if (i == 0) {
        mDeviceValues.viewport = D3DVIEWPORT9{0, 0, w, h, 0.0f, 1.0f};
        mDeviceValues.scissor = RECT{0, 0, LONG(w), LONG(h)};
      }
      // Has the blocks below work out viewport and scissor again; they still send nothing if the
      // result equals the device's values.
      mbViewportDirty = mbScissorDirty = true;
    }
    if (mCurrent.depthStencil != mDeviceValues.depthStencil) {
      Check(mpD3D->SetDepthStencilSurface(mCurrent.depthStencil));
      mDeviceValues.depthStencil = mCurrent.depthStencil;
    }
  }
  // The scissor goes with the targets flag, not the viewport flag.
  if ((flags & kFlushTargets) && mbScissorDirty) {
    mbScissorDirty = false;
    // On a target 640 wide, fractions 0.25 and 0.75 become the edges 160 and 480.
    RECT r{Edge(mCurrent.scissor[0], w), Edge(mCurrent.scissor[1], h), Edge(mCurrent.scissor[2], w),
           Edge(mCurrent.scissor[3], h)};
    r.right = std::max(r.right, r.left);  // an inverted rectangle scissors everything away
    r.bottom = std::max(r.bottom, r.top);
    if (std::memcmp(&r, &mDeviceValues.scissor, sizeof r) != 0) {
      Check(mpD3D->SetScissorRect(&r));
      mDeviceValues.scissor = r;
    }
    if (mCurrent.scissorTest != mDeviceValues.scissorTest) {
      Check(mpD3D->SetRenderState(D3DRS_SCISSORTESTENABLE, mCurrent.scissorTest));
      mDeviceValues.scissorTest = mCurrent.scissorTest;
    }
  }
  if ((flags & kFlushViewport) && mbViewportDirty) {
    mbViewportDirty = false;
    // Both edges are rounded and the size is taken from their difference, so viewports that share
    // a fraction meet without a gap or an overlap.
    const sint32 l = Edge(mCurrent.viewport[0], w), t = Edge(mCurrent.viewport[1], h);
    const sint32 r = Edge(mCurrent.viewport[2], w), b = Edge(mCurrent.viewport[3], h);
    const float minZ = UnitClamp(mCurrent.depthRange[0], 0.0f), maxZ = UnitClamp(mCurrent.depthRange[1], 1.0f);
    D3DVIEWPORT9 vp;
    if (r <= l || b <= t)  // empty (or inverted): the 1 x 1 viewport at the origin
      vp = D3DVIEWPORT9{0, 0, 1, 1, minZ, maxZ};
    else
      vp = D3DVIEWPORT9{DWORD(l), DWORD(t), DWORD(r - l), DWORD(b - t), minZ, maxZ};
    if (std::memcmp(&vp, &mDeviceValues.viewport, sizeof vp) != 0) {
      Check(mpD3D->SetViewport(&vp));
      mDeviceValues.viewport = vp;
    }
  }
  if (flags & kFlushConstants) {
    for (uint32 k = 0; k < 6; ++k) {
      sRange& range = mRanges[k];
      if (range.upper == 0) continue;
      // The upper end is exclusive: a span of 4 to 11 starts at 4 and has 7 registers. The array
      // offset is multiplied by 4 except for bool registers.
      const UINT start = UINT(range.lower), count = UINT(range.upper - range.lower);
      switch (k) {
        case 0: Check(mpD3D->SetVertexShaderConstantF(start, mVSFloat + start * 4, count)); break;
        case 1: Check(mpD3D->SetVertexShaderConstantI(start, mVSInt + start * 4, count)); break;
        case 2: Check(mpD3D->SetVertexShaderConstantB(start, mVSBool + start, count)); break;
        case 3: Check(mpD3D->SetPixelShaderConstantF(start, mPSFloat + start * 4, count)); break;
        case 4: Check(mpD3D->SetPixelShaderConstantI(start, mPSInt + start * 4, count)); break;
        case 5: Check(mpD3D->SetPixelShaderConstantB(start, mPSBool + start, count)); break;
      }
      // Emptied only after the call succeeded; if Check throws, the span stays pending.
      range = sRange();
    }
  }
}

void cJQGraphic4DeviceStateDX::BindTargetsForClear(IDirect3DSurface9* surface, IDirect3DSurface9* depth, uint32 width,
                                                   uint32 height) {
  // Changes the device and mDeviceValues but not mCurrent, which still names the targets that were
  // asked for.
  if (!mpD3D || !surface) return;
  mDeviceValues.viewport = D3DVIEWPORT9{0, 0, width, height, mDeviceValues.viewport.MinZ, mDeviceValues.viewport.MaxZ};
  mDeviceValues.scissor = RECT{0, 0, LONG(width), LONG(height)};
  if (surface != mDeviceValues.targets[0]) {
    Check(mpD3D->SetRenderTarget(0, surface));
    mDeviceValues.targets[0] = surface;
    // The new target also put the depth range back to 0 to 1.
    mDeviceValues.viewport.MinZ = 0.0f;
    mDeviceValues.viewport.MaxZ = 1.0f;
  } else {
    // The surface is already bound, so the device did no reset of its own; viewport and scissor
    // are sent to cover the full size.
    Check(mpD3D->SetViewport(&mDeviceValues.viewport));
    Check(mpD3D->SetScissorRect(&mDeviceValues.scissor));
  }
  // Direct3D's Clear acts on all bound targets, so the others are taken off to keep their
  // contents.
  for (uint32 i = 1; i < 4; ++i) {
    if (!mDeviceValues.targets[i]) continue;
    Check(mpD3D->SetRenderTarget(i, nullptr));
    mDeviceValues.targets[i] = nullptr;
  }
  if (depth != mDeviceValues.depthStencil) {
    Check(mpD3D->SetDepthStencilSurface(depth));
    mDeviceValues.depthStencil = depth;
  }
}

void cJQGraphic4DeviceStateDX::PrepareProcessVertices() {
  // Gives the device plain texture coordinates, stage s reading set s with no transform, and
  // switches clipping off. The cache is left as it is, because RestoreAfterProcessVertices reads
  // the real values from it.
  if (!mpD3D) return;
  // Pending work goes out first, so the vertices are processed with the current constants.
  if (HasDeferred()) FlushDeferredState(7);
  for (uint32 s = 0; s < kStageCount; ++s) {
    if (mCurrent.tss[s][10] != s) Check(mpD3D->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s));
    if (mCurrent.tss[s][11] != 0) Check(mpD3D->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, 0));
  }
  if (mCurrent.clipping) Check(mpD3D->SetRenderState(D3DRS_CLIPPING, 0));
}

void cJQGraphic4DeviceStateDX::RestoreAfterProcessVertices() {
  if (!mpD3D) return;
  // The conditions repeat those of PrepareProcessVertices, so exactly the overridden states are
  // sent again. This holds only if these cached values do not change between the two calls.
  for (uint32 s = 0; s < kStageCount; ++s) {
    if (mCurrent.tss[s][10] != s) Check(mpD3D->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, mCurrent.tss[s][10]));
    if (mCurrent.tss[s][11] != 0)
      Check(mpD3D->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, mCurrent.tss[s][11]));
  }
  if (mCurrent.clipping) Check(mpD3D->SetRenderState(D3DRS_CLIPPING, mCurrent.clipping));
}

// ---- Defaults ----

void cJQGraphic4DeviceStateDX::ClearNotDefaultMarks() {
  std::fill(std::begin(mRenderNotDefault), std::end(mRenderNotDefault), 0u);
  std::fill(std::begin(mStageNotDefault), std::end(mStageNotDefault), 0u);
  std::fill(std::begin(mSamplerNotDefault), std::end(mSamplerNotDefault), uint16(0));
}

void cJQGraphic4DeviceStateDX::ResetToDefaults(uint32 flags) {
  // The flags choose the groups to reset. The mode is remembered because the step below may switch
  // it for the duration of the reset.
  const uint32 foundMode = mCurrent.softwareVP;
  bool switched = false;
  // CreatedWithSoftwareVP is false without a device, so mpD3D is set whenever this branch runs.
  if ((flags & (kResetStreams | kResetConstants | kResetLights)) && CreatedWithSoftwareVP(true) && !foundMode) {
    // The software limits of streams, constants and lights apply meanwhile.
    mCurrent.softwareVP = 1;
    Check(mpD3D->SetSoftwareVertexProcessing(TRUE));
    switched = true;
  }
  if (flags & kResetStates) {
    // Textures and shaders are cleared directly instead of through their setters, and only
    // occupied slots cause a device call.
    for (uint32 s = 0; s < kSamplerCount; ++s)
      if (mCurrent.textures[s]) {
        mCurrent.textures[s] = nullptr;
        if (mpD3D) Check(mpD3D->SetTexture(s, nullptr));
      }
    if (mCurrent.vertexShader) {
      mCurrent.vertexShader = nullptr;
      if (mpD3D) Check(mpD3D->SetVertexShader(nullptr));
    }
    if (mCurrent.pixelShader) {
      mCurrent.pixelShader = nullptr;
      if (mpD3D) Check(mpD3D->SetPixelShader(nullptr));
    }
    // Only states that may differ from their defaults, in index order as a full walk would.
    for (uint32 w = 0; w < 3; ++w)
      for (uint32 bits = mRenderNotDefault[w]; bits; bits &= bits - 1) {
        // The lowest set bit gives the index: bit 8 of word 1 is 40. The loop works on a copy of
        // the word, so the marks that the setter makes on the way do not prolong it.
        const uint32 i = w * 32 + uint32(__builtin_ctz(bits));
        SetRenderStateInternal(i, mDefaults.rs[i]);
      }
    for (uint32 s = 0; s < kStageCount; ++s)
      for (uint32 bits = mStageNotDefault[s]; bits; bits &= bits - 1) {
        const uint32 i = uint32(__builtin_ctz(bits));
        SetStageStateInternal(s, i, mDefaults.tss[s][i]);
      }
    for (uint32 s = 0; s < kSamplerCount; ++s)
      for (uint32 bits = mSamplerNotDefault[s]; bits; bits &= bits - 1) {
        const uint32 i = uint32(__builtin_ctz(bits));
        SetSamplerStateInternal(s, i, mDefaults.samp[s][i]);
      }
    // Must follow the three loops, because the internal setters mark each state as not default
    // again even while they restore it.
    ClearNotDefaultMarks();
    for (uint32 s = 0; s < kStageCount; ++s)
      if (std::memcmp(mCurrent.texTransforms[s], mDefaults.texTransforms[s], sizeof(float) * 16) != 0) {
        std::memcpy(mCurrent.texTransforms[s], mDefaults.texTransforms[s], sizeof(float) * 16);
        if (mpD3D)
          Check(mpD3D->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s),
                                    reinterpret_cast<const D3DMATRIX*>(mCurrent.texTransforms[s])));
      }
    if (std::memcmp(mCurrent.material, mDefaults.material, sizeof mCurrent.material) != 0) {
      std::memcpy(mCurrent.material, mDefaults.material, sizeof mCurrent.material);
      if (mpD3D) Check(mpD3D->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(mCurrent.material)));
    }
    // The block applied last no longer describes the state, so its reference is dropped. The
    // change masks are cleared after that, since the setters above have just filled them.
    if (mpAppliedPart1) mpAppliedPart1->Release();
    mpAppliedPart1 = nullptr;
    std::fill(std::begin(mRenderMask), std::end(mRenderMask), 0u);
    mStageMask = mSamplerMask = mTextureMask = 0;
    mTransformMask = mGroupFlags = 0;
    std::fill(std::begin(mStageMasks), std::end(mStageMasks), 0u);
    std::fill(std::begin(mSamplerMasks), std::end(mSamplerMasks), uint16(0));
  }
  if (flags & kResetStreams) {
    if (mCurrent.declaration) {
      mCurrent.declaration = nullptr;
      if (mpD3D) Check(mpD3D->SetVertexDeclaration(nullptr));
    }
    // The stream limit depends on the mode in force, which is why a device that allows it was put
    // into software mode first. Without a driver all cached streams are visited.
    const uint32 streams = mpDriver ? std::min(mpDriver->GetIntProperty(mCurrent.softwareVP ? 11 : 10), kStreamCount)
                                    : kStreamCount;
    for (uint32 i = 0; i < streams; ++i) {
      sStream& s = mCurrent.streams[i];
      // A stream that is already empty costs no call.
      if (!s.buffer && !s.stride && !s.offset) continue;
      s = sStream{nullptr, 0, 0};
      if (mpD3D) Check(mpD3D->SetStreamSource(i, nullptr, 0, 0));
    }
    if (mCurrent.indices) {
      mCurrent.indices = nullptr;
      if (mpD3D) Check(mpD3D->SetIndices(nullptr));
    }
    if (mpAppliedPart2) mpAppliedPart2->Release();
    mpAppliedPart2 = nullptr;
    mStreamMask = 0;
    mDeclarationFlag = mIndicesFlag = 0;
  }
  if (flags & kResetConstants) {
    for (uint32 k = 0; k < 6; ++k) {
      // Counts follow the current mode, so in software mode the registers beyond the hardware
      // count are cleared as well.
      const uint32 n = ConstantRegisters(k);
      switch (k) {
        case 0: std::fill(mVSFloat, mVSFloat + n * 4, 0.0f); break;
        case 1: std::fill(mVSInt, mVSInt + n * 4, 0); break;
        case 2: std::fill(mVSBool, mVSBool + n, 0); break;
        case 3: std::fill(mPSFloat, mPSFloat + n * 4, 0.0f); break;
        case 4: std::fill(mPSInt, mPSInt + n * 4, 0); break;
        case 5: std::fill(mPSBool, mPSBool + n, 0); break;
      }
      if (n) {
        // The zeros are only marked here and go out with the next flush. A kind without registers
        // is not marked, as its upper end of 0 would mean empty anyway.
        mRanges[k].lower = 0;
        mRanges[k].upper = std::max(mRanges[k].upper, sint32(n));
      }
    }
  }
  if (flags & kResetTargets) {
    // Copied without a comparison: the flush checks each target against mDeviceValues and sends
    // only real differences.
    std::copy(mDefaults.targets, mDefaults.targets + 4, mCurrent.targets);
    mCurrent.depthStencil = mDefaults.depthStencil;
    mCurrent.targetSize[0] = mDefaults.targetSize[0];
    mCurrent.targetSize[1] = mDefaults.targetSize[1];
    mbTargetsDirty = true;
  }
  if (flags & kResetViewport) {
    std::memcpy(mCurrent.scissor, mDefaults.scissor, sizeof mCurrent.scissor);
    mCurrent.scissorTest = mDefaults.scissorTest;
    std::memcpy(mCurrent.viewport, mDefaults.viewport, sizeof mCurrent.viewport);
    std::memcpy(mCurrent.depthRange, mDefaults.depthRange, sizeof mCurrent.depthRange);
    mbViewportDirty = mbScissorDirty = true;
    if (mCurrent.clipping != mDefaults.clipping) {
      mCurrent.clipping = mDefaults.clipping;
      if (mpD3D) Check(mpD3D->SetRenderState(D3DRS_CLIPPING, mCurrent.clipping));
    }
  }
  if (flags & kResetTransforms) {
    std::memcpy(mCurrent.projection, mDefaults.projection, sizeof mCurrent.projection);
    if (mpD3D) Check(mpD3D->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(mCurrent.projection)));
    if (std::memcmp(mCurrent.world, mDefaults.world, sizeof mCurrent.world) != 0) {
      std::memcpy(mCurrent.world, mDefaults.world, sizeof mCurrent.world);
      if (mpD3D) Check(mpD3D->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(mCurrent.world)));
    }
  }
  if (flags & kResetLights) {
    // The lights are switched off one by one below, up to the limit of the mode, whatever the
    // count was before.
    mCurrent.lightCount = 0;
    if (mCurrent.ambient != mDefaults.ambient) {
      mCurrent.ambient = mDefaults.ambient;
      if (mpD3D) Check(mpD3D->SetRenderState(D3DRS_AMBIENT, mCurrent.ambient));
    }
    const uint32 lights = GetMaxActiveLights();
    for (uint32 i = 0; i < lights; ++i) {
      if (std::memcmp(&mCurrent.lights[i], &mDefaults.lights[i], sizeof(D3DLIGHT9)) != 0) {
        mCurrent.lights[i] = mDefaults.lights[i];
        if (mpD3D) Check(mpD3D->SetLight(i, &mCurrent.lights[i]));
      }
      if (mpD3D) Check(mpD3D->LightEnable(i, FALSE));
    }
  }
  // The vertex-processing mode: the default's with flag 1, else the one found.
  const uint32 wanted = (flags & kResetStates) ? mDefaults.softwareVP : foundMode;
  // Example for a mixed device found in hardware mode: the mode goes to 1 for the reset, the
  // constants are cleared up to the software count, the flush sends them, and the mode returns to
  // 0.
  if (wanted != mCurrent.softwareVP || switched) {
    if (!wanted && mCurrent.softwareVP && HasDeferred()) FlushDeferredState(71);
    mCurrent.softwareVP = wanted;
    if (mpD3D) Check(mpD3D->SetSoftwareVertexProcessing(wanted ? TRUE : FALSE));
  }
  Changed();
}

void cJQGraphic4DeviceStateDX::ReleaseDeviceObjects() {
  // The order matters: UnbindFromDevice needs mpD3D, so the pointer is cleared last. From then on
  // setters change only the cache, until InitDevice attaches a device again.
  if (mpAppliedPart1) mpAppliedPart1->Release();
  if (mpAppliedPart2) mpAppliedPart2->Release();
  mpAppliedPart1 = mpAppliedPart2 = nullptr;
  if (mpD3D) UnbindFromDevice();
  mpD3D = nullptr;
}

// Every resource holds its device, and the device holds what is bound to it: what this cache
// bound (targets, depth, textures, shaders, declaration, streams, indices) is unbound before
// the device is let go or reset, or the device and those objects would keep each other alive
// after their last holders released them. The calls are state changes a lost device takes
// too; one that fails leaves nothing to undo, so failures are not reported. InitDevice sends
// the whole state again.
void cJQGraphic4DeviceStateDX::UnbindFromDevice() {
  // Direct3D 9 does not accept a null render target 0, so the back buffer takes the place of
  // whatever is bound there.
  cJQRefPtr<IDirect3DSurface9> backBuffer;
  if (mpD3D->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.AsOutParam()) == D3D_OK && backBuffer)
    mpD3D->SetRenderTarget(0, backBuffer);
  for (DWORD i = 1; i < 4; ++i) mpD3D->SetRenderTarget(i, nullptr);
  mpD3D->SetDepthStencilSurface(nullptr);
  for (DWORD s = 0; s < kSamplerCount; ++s) mpD3D->SetTexture(s, nullptr);
  // The displacement and vertex samplers lie outside the range that SetTexture accepts, so they
  // need a loop of their own.
  for (DWORD s = 256; s <= 260; ++s) mpD3D->SetTexture(s, nullptr);
  mpD3D->SetVertexShader(nullptr);
  mpD3D->SetPixelShader(nullptr);
  mpD3D->SetVertexDeclaration(nullptr);
  for (UINT i = 0; i < kStreamCount; ++i) mpD3D->SetStreamSource(i, nullptr, 0, 0);
  mpD3D->SetIndices(nullptr);
  // Forgotten here so that no later comparison uses pointers to surfaces that may be gone.
  for (uint32 i = 0; i < 4; ++i) mDeviceValues.targets[i] = nullptr;
  mDeviceValues.depthStencil = nullptr;
}

void cJQGraphic4DeviceStateDX::InitDevice(IDirect3DDevice9* device) {
  if (!device) return;
  // Set before the queries below, since CreatedWithSoftwareVP answers false while there is no
  // device.
  mpD3D = device;
  mbHardwareFixedFunction = mpDriver && mpDriver->GetBoolProperty(0);
  // Kept between 1 and 4, the size of the target arrays: a driver answer of 8 gives 4, and 0 gives
  // 1.
  mnTargetCount = mpDriver ? std::max<uint32>(1, std::min<uint32>(mpDriver->GetIntProperty(1), 4)) : 1;
  // A mixed device runs this set-up in software mode, where the larger limits apply, and gets
  // hardware mode as its default. The ResetToDefaults call near the end makes that switch.
  const bool softwareOrMixed = CreatedWithSoftwareVP(true);
  const bool softwareOnly = CreatedWithSoftwareVP(false);
  mCurrent.softwareVP = softwareOrMixed ? 1 : 0;

  // Defaults, built once per cache: the tables, then every record type's default record.
  if (!mbInitialised) {
    for (uint32 i = 0; i < kRenderStateCount; ++i) mCurrent.rs[i] = kRenderRows[i].value;
    for (uint32 s = 0; s < kStageCount; ++s)
      for (uint32 i = 0; i < kStageStateCount; ++i) mCurrent.tss[s][i] = kStageRows[i].value;
    mCurrent.tss[0][0] = 4;  // stage 0: COLOROP MODULATE, ALPHAOP SELECTARG1
    mCurrent.tss[0][4] = 2;
    // Each stage reads the texture coordinate set of its own number by default, which the shared
    // stage table cannot express.
    for (uint32 s = 0; s < kStageCount; ++s) mCurrent.tss[s][10] = s;
    for (uint32 s = 0; s < kSamplerCount; ++s)
      for (uint32 i = 0; i < kSamplerStateCount; ++i) mCurrent.samp[s][i] = kSamplerRows[i].value;
    IDirect3DDevice9* keep = mpD3D;
    mpD3D = nullptr;  // the full push below sends them
    // The default records go through the ordinary setters, which with mpD3D null change the cache
    // alone. mDefaults is copied only after that, so it includes them.
    for (uint32 kind = 0; kind < kRenderStateKindCount; ++kind) JQApplyDefaultRenderState(kind, *this);
    mpD3D = keep;
    mDefaults = mCurrent;
    mbInitialised = true;
  }

  // Every time: what the device was created with.
  mDefaults.softwareVP = softwareOnly ? 1 : 0;
  // Held until the end, also when a call below throws; the surfaces are kept as plain pointers
  // after that (the device holds them).
  cJQRefPtr<IDirect3DSwapChain9> chain;
  Check(mpD3D->GetSwapChain(0, chain.AsOutParam()));
  D3DPRESENT_PARAMETERS pp{};
  Check(chain->GetPresentParameters(&pp));
  // Taken from the device each time, since depth buffering as a default makes sense only if the
  // device was created with a depth buffer.
  mDefaults.rs[RenderStateIndex(D3DRS_ZENABLE)] = pp.EnableAutoDepthStencil ? 1 : 0;
  cJQRefPtr<IDirect3DSurface9> backBuffer;
  Check(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.AsOutParam()));
  cJQRefPtr<IDirect3DSurface9> depth;
  if (pp.EnableAutoDepthStencil) Check(mpD3D->GetDepthStencilSurface(depth.AsOutParam()));
  D3DSURFACE_DESC desc{};
  Check(backBuffer->GetDesc(&desc));
  mDefaults.targets[0] = backBuffer;
  mDefaults.targets[1] = mDefaults.targets[2] = mDefaults.targets[3] = nullptr;
  mDefaults.depthStencil = depth;
  mDefaults.targetSize[0] = desc.Width;
  mDefaults.targetSize[1] = desc.Height;
  // A new or reset device has the back buffer bound with a full-size viewport and scissor.
  // Recording that lets the first flush leave out what already matches.
  mDeviceValues.targets[0] = backBuffer;
  mDeviceValues.targets[1] = mDeviceValues.targets[2] = mDeviceValues.targets[3] = nullptr;
  mDeviceValues.depthStencil = depth;
  mDeviceValues.viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0, 1.0f};
  mDeviceValues.scissor = RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
  mDeviceValues.scissorTest = 0;
  mbTargetsDirty = mbViewportDirty = mbScissorDirty = false;
  // Spans left from an earlier device are dropped; the reset at the end marks all registers again.
  for (sRange& r : mRanges) r = sRange();

  // The whole default state, unfiltered.
  mCurrent = mDefaults;
  ClearNotDefaultMarks();
  // The copied default is hardware mode on a mixed device, so software mode is put back for the
  // stream and light counts below.
  mCurrent.softwareVP = softwareOrMixed ? 1 : 0;
  Check(mpD3D->SetSoftwareVertexProcessing(mCurrent.softwareVP ? TRUE : FALSE));
  for (uint32 i = 0; i < kRenderStateCount; ++i)
    Check(mpD3D->SetRenderState(D3DRENDERSTATETYPE(kRenderRows[i].state), mCurrent.rs[i]));
  // States without a row in kRenderRows. SetRenderState ignores them, so through this class they
  // keep the values sent here.
  const sRow extra[] = {{26, 0}, {151, 0}, {154, Bits(1.0f)}, {157, 0}, {158, Bits(1.0f)}, {159, 0}, {160, 0},
                        {167, 0}, {170, 0}, {176, 0}};
  for (const sRow& r : extra) Check(mpD3D->SetRenderState(D3DRENDERSTATETYPE(r.state), r.value));
  Check(mpD3D->SetRenderState(D3DRS_CLIPPING, mCurrent.clipping));
  Check(mpD3D->SetRenderState(D3DRS_AMBIENT, mCurrent.ambient));
  for (uint32 s = 0; s < kStageCount; ++s)
    for (uint32 i = 0; i < kStageStateCount; ++i)
      Check(mpD3D->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(kStageRows[i].state), mCurrent.tss[s][i]));
  for (uint32 s = 0; s < kSamplerCount; ++s) {
    for (uint32 i = 0; i < kSamplerStateCount; ++i)
      Check(mpD3D->SetSamplerState(s, D3DSAMPLERSTATETYPE(kSamplerRows[i].state), mCurrent.samp[s][i]));
    Check(mpD3D->SetTexture(s, mCurrent.textures[s]));
  }
  for (DWORD s = 256; s <= 260; ++s) Check(mpD3D->SetTexture(s, nullptr));  // displacement and vertex samplers
  Check(mpD3D->SetNPatchMode(0));
  Check(mpD3D->SetVertexShader(mCurrent.vertexShader));
  Check(mpD3D->SetPixelShader(mCurrent.pixelShader));
  Check(mpD3D->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(mCurrent.material)));
  Check(mpD3D->SetVertexDeclaration(mCurrent.declaration));
  // Without a driver to ask, only stream 0 is set up.
  const uint32 streams =
      mpDriver ? std::min(mpDriver->GetIntProperty(mCurrent.softwareVP ? 11 : 10), kStreamCount) : 1;
  const bool frequencies = mpDriver && mpDriver->GetIntProperty(4) > 2;
  for (uint32 i = 0; i < streams; ++i) {
    const sStream& s = mCurrent.streams[i];
    Check(mpD3D->SetStreamSource(i, s.buffer, s.offset, s.stride));
    // A frequency of 1 is plain drawing without instancing.
    if (frequencies) Check(mpD3D->SetStreamSourceFreq(i, 1));
  }
  Check(mpD3D->SetIndices(mCurrent.indices));
  for (uint32 s = 0; s < kStageCount; ++s)
    Check(mpD3D->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s),
                              reinterpret_cast<const D3DMATRIX*>(mCurrent.texTransforms[s])));
  // No method here sets a view matrix, so the identity sent now stays, and any view transform has
  // to be part of the world matrix.
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD})
    Check(mpD3D->SetTransform(t, reinterpret_cast<const D3DMATRIX*>(kIdentity)));
  // Counted in the mode set above, so a mixed device has its lights initialised up to the software
  // limit.
  const uint32 lights = GetMaxActiveLights();
  for (uint32 i = 0; i < lights; ++i) {
    Check(mpD3D->SetLight(i, &mCurrent.lights[i]));
    Check(mpD3D->LightEnable(i, FALSE));
  }
  mCurrent.lightCount = 0;

  // Clears the shader constants, which the calls above did not touch, and brings the processing
  // mode to its default. The flush then sends what the reset only marked.
  ResetToDefaults(127);
  FlushDeferredState(127);

  // A device with alpha palettes gets the graphics system's alpha palette as palette 0 and in
  // force, for P8 textures that stand in for A8 ones. Without a system there is no palette.
  if (mpDriver && mpDriver->GetBoolProperty(8))
    if (const cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) {
      Check(mpD3D->SetPaletteEntries(0, system->GetAlphaPalette()));
      Check(mpD3D->SetCurrentTexturePalette(0));
    }
}
