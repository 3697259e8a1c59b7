// Seeded lives of the render-state cache over a recording layer device, checked against a model
// of what the device must hold. The model keeps every render, stage and sampler state, the
// textures, texture transforms, material, vertex declaration, streams and index buffer, world and
// projection, lights, viewport, scissor, render targets and depth surface by their Direct3D
// names; the deferred items (targets, viewport, scissor) are modelled as wanted values that
// reach the device on a flush. After every step the calls that reached the device are compared
// with the model's (none for a redundant set, exactly the change otherwise) and the device's
// state with the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "graphics/tests/graphics_recording_device.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

namespace nStateCacheModelTest {

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;

// Comparing bits instead of floats keeps 0.0 and -0.0 apart (0 against 0x80000000), which matters
// because the device is given the bits and a changed sign is a change.
uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// ---- Keys of the model ----

enum : uint64 {
  kRS = 1, kTSS, kSAMP, kTEX, kTT, kMAT, kDECL, kSTRM, kIB, kWORLD, kPROJ, kLIGHT, kLEN, kVP, kSC, kRT, kDS, kSWVP, kVS, kPS
};
// Packs category, index and sub-index into one number, with 20 bits for each of the two indexes:
// stage 3, type 11 of kTSS is 2 << 40 | 3 << 20 | 11. A larger index would spill into the field
// above, and the default zeros stand for an unused index.
uint64 Key(uint64 c, uint64 a = 0, uint64 b = 0) { return c << 40 | a << 20 | b; }
uint64 CatOf(uint64 k) { return k >> 40; }
uint32 AOf(uint64 k) { return uint32((k >> 20) & 0xFFFFF); }
uint32 BOf(uint64 k) { return uint32(k & 0xFFFFF); }
// The unit one Direct3D call sets.
uint64 Group(uint64 k) {
  // Keys hold single words, but a call such as SetTransform or SetLight sends many at once.
  // Dropping the word index makes the 16 words of a matrix fall into one entry of Model::changed,
  // and so into one expected call; streams and lights keep their number.
  switch (CatOf(k)) {
    case kTT: case kMAT: case kSTRM: case kWORLD: case kPROJ: case kLIGHT: case kVP: case kSC:
      return Key(CatOf(k), AOf(k));
    default: return k;
  }
}

// The render states the cache keeps in its state-block part, with their table defaults.
struct sState {
  uint32 state, value;
};
const sState kKeptRenderStates[] = {
    {16, 1},                                                                    // LASTPIXEL
    {128, 0}, {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 0}, {135, 0},  // WRAP0-7
    {198, 0}, {199, 0}, {200, 0}, {201, 0}, {202, 0}, {203, 0}, {204, 0}, {205, 0},  // WRAP8-15
    {152, 0},                                                                   // CLIPPLANEENABLE
    {168, 15}, {190, 15}, {191, 15}, {192, 15},                                 // COLORWRITEENABLE0-3
    {194, 0},                                                                   // SRGBWRITEENABLE
    {137, 1}, {142, 1}, {143, 0}, {29, 0},     // LIGHTING, LOCALVIEWER, NORMALIZENORMALS, SPECULARENABLE
    {141, 1}, {147, 0}, {145, 1}, {146, 2}, {148, 0},  // COLORVERTEX, AMBIENT/DIFFUSE/SPECULAR/EMISSIVE source
    {161, 1}, {162, 0xFFFFFFFFu},                      // MULTISAMPLEANTIALIAS, MULTISAMPLEMASK
    {28, 0}, {34, 0}, {35, 0}, {140, 0}, {36, 0},      // FOGENABLE, FOGCOLOR, FOGTABLEMODE, FOGVERTEXMODE, FOGSTART
    {37, 0x3F800000u}, {38, 0x3F800000u}, {48, 0},     // FOGEND, FOGDENSITY, RANGEFOGENABLE
    {8, 3}, {9, 2}, {22, 3},                           // FILLMODE, SHADEMODE, CULLMODE
    {7, 0}, {14, 1}, {23, 4},                          // ZENABLE, ZWRITEENABLE, ZFUNC
    {15, 0}, {24, 0}, {25, 8},                         // ALPHATESTENABLE, ALPHAREF, ALPHAFUNC
    {27, 0}, {206, 0}, {193, 0xFFFFFFFFu},             // ALPHABLENDENABLE, SEPARATEALPHABLENDENABLE, BLENDFACTOR
    {171, 1}, {209, 1}, {19, 2}, {207, 2}, {20, 1}, {208, 1},  // BLENDOP(ALPHA), SRCBLEND(ALPHA), DESTBLEND(ALPHA)
    {60, 0xFFFFFFFFu},                                         // TEXTUREFACTOR
    {52, 0}, {185, 0}, {59, 0xFFFFFFFFu}, {57, 0}, {58, 0xFFFFFFFFu},  // stencil enable, two-sided, masks, ref
    {53, 1}, {186, 1}, {54, 1}, {187, 1}, {55, 1}, {188, 1}, {56, 8}, {189, 8},  // stencil operations, functions
    {195, 0}, {175, 0},                                                      // DEPTHBIAS, SLOPESCALEDEPTHBIAS
    {155, 0x3F800000u}, {166, 0x3F800000u}, {156, 0},                        // POINTSIZE_MIN/MAX, POINTSPRITEENABLE
    {163, 0}, {172, 3}, {173, 1}, {178, 0x3F800000u}, {179, 0x3F800000u}, {184, 0},  // patches, tessellation
    {180, 0}, {181, 0}, {182, 0x3F800000u}, {183, 0}};                               // ADAPTIVETESS_X-W
static_assert(sizeof(kKeptRenderStates) / sizeof(kKeptRenderStates[0]) == 89);
// The order is shared with the value tables in BuildDefaults, which pair with these types by
// position; moving an entry here means moving its value there.
const uint32 kStageTypes[18] = {1, 26, 2, 3, 4, 27, 5, 6, 28, 32, 11, 24, 7, 8, 9, 10, 22, 23};
const uint32 kSamplerTypes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// CLIPPING (136), AMBIENT (139) and SCISSORTESTENABLE (174) are not in the list, so captures and
// blocks leave them alone and AfterInit gives them their start values by hand.
bool IsKeptRenderState(uint32 s) {
  for (const sState& r : kKeptRenderStates)
    if (r.state == s) return true;
  return false;
}
// Decides what flag 1 covers in Capture, Apply and Reset. World and projection, lights, viewport,
// scissor and targets belong to neither part and have no entry in the defaults.
bool InPart1(uint64 k) {
  switch (CatOf(k)) {
    case kRS: return IsKeptRenderState(AOf(k));
    case kTSS: case kSAMP: case kTEX: case kTT: case kMAT: case kSWVP: case kVS: case kPS: return true;
    default: return false;
  }
}
bool InPart2(uint64 k) { return CatOf(k) == kDECL || CatOf(k) == kSTRM || CatOf(k) == kIB; }

// Nearest integer to c x k, ties to even, clamped to 0..255.
uint32 Channel(float c, float k) {
  const double x = double(c) * double(k);
  // Written as a negation so that NaN, like zero and negatives, ends at 0 before the conversion to
  // unsigned.
  if (!(x > 0)) return 0;
  double f = std::floor(x);
  const double frac = x - f;
  // A tie moves up only from an odd floor: 0.501953125 x 256 = 128.5 gives 128, while 0.0234375 x
  // 64 = 1.5 gives 2.
  if (frac > 0.5 || (frac == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  return f >= 255 ? 255u : uint32(f);
}
uint32 Pack(float r, float g, float b, float k) {
  // Alpha is fixed at 255. With k = 256 the colour (1, 0.5, 0) gives 256 clamped to 255, then 128
  // and 0, so 0xFFFF8000.
  return 0xFF000000u | Channel(r, k) << 16 | Channel(g, k) << 8 | Channel(b, k);
}
// The pixel of a fraction: the smallest integer not below size x f - 0.5.
sint32 Pixel(float f, uint32 size) { return sint32(std::ceil(float(size) * f - 0.5f)); }

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---- Objects handed to the cache ----

template <uint32 kIID>
class NativeDouble : public cIJQUnknown {
 public:
  explicit NativeDouble(void* n = nullptr) : native(n) {}
  bool QueryInterface(uint32 iid, void** out) override {
    // Only the one native interface is answered; a request for another leaves out untouched.
    if (iid != kIID) return false;
    *out = native;
    return true;
  }
  // Counting is faked because these objects are members of the fixture and live as long as it
  // does.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void* native;
};
using TextureDouble = NativeDouble<kIIDJQGraphic4NativeTexture>;
using VertexBufferDouble = NativeDouble<kIIDJQGraphic4NativeVertexBuffer>;
using IndexBufferDouble = NativeDouble<kIIDJQGraphic4NativeIndexBuffer>;
using DeclarationDouble = NativeDouble<kIIDJQGraphic4NativeVertexDeclaration>;
// Render targets reach the cache as surfaces, and validation asks them whether they are made.
class SurfaceDouble final : public cIJQGraphic4Surface {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQGraphic4NativeSurface) return false;
    *out = native;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return true; }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return false; }
  bool IsValidForDevice() override { return true; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_DEFAULT; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }
  bool CopyRectFrom(const nJQD3D9::POINT&, cIJQGraphic4Surface*, const nJQD3D9::RECT*) override { return false; }
  bool CopyFrom(cIJQGraphic4Surface*) override { return false; }
  bool StretchRectFrom(const nJQD3D9::RECT*, cIJQGraphic4Surface*, const nJQD3D9::RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return 4; }
  uint32 GetWidth() override { return 1; }
  uint32 GetHeight() override { return 1; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return nullptr; }
  nJQD3D9::D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return nJQD3D9::D3DMULTISAMPLE_NONE; }
  nJQD3D9::DWORD GetMultiSampleQuality() override { return 0; }
  void* native = nullptr;
};
cIJQGraphic4Surface* AsSurface(SurfaceDouble* s) { return s; }
// Bound objects are compared by address, and null becomes 0, the value the defaults use for
// nothing bound.
uint64 P(const void* p) { return uint64(reinterpret_cast<uintptr_t>(p)); }

// ---- The model ----

struct ModelBlock {
  // The cache hands out the same block for equal states, so several entries may point to one
  // block; each entry owns the reference it was given, and Close gives them back one by one.
  cJQGraphic4StateBlockDX* block;
  uint32 flags;
  std::map<uint64, uint64> diff;  // entries of the captured parts that differ from the defaults
  // Set in the entries of a shared block together, since releasing its device object empties it
  // for all of them.
  bool released = false;
};

// Set and its relatives write dev at once and note the call in changed. The Want functions only
// store a wish and raise a dirty flag, and Flush later carries the wishes into dev. Lines turns
// changed into the text of the calls the device should have seen and leaves the next step an empty
// start.
struct Model {
  std::map<uint64, uint64> dev;  // what the device holds
  std::map<uint64, uint64> def;  // the defaults of the state-block parts
  std::set<uint64> changed;      // groups sent by the step
  // Calls that cannot be expressed as a changed key: constant uploads, whose contents are not
  // modelled, and the extra mode switch of a reset.
  std::vector<std::string> constantLines;
  // Tells CheckCounter that a step counts as a change although nothing has reached the device yet.
  bool wantedChanged = false;
  // Deferred items as asked for.
  float vp[4], depth[2], sc[4];
  uint32 scOn;
  uint64 rt[4], ds;
  // Size of the wanted target 0, not of the one bound on the device: Flush turns fractions into
  // pixels with it.
  uint32 width, height;
  bool targetsDirty = false, viewportDirty = false, scissorDirty = false;
  // Half-open register range touched since the last upload, for the six constant kinds in the
  // order of kNames in Flush. An empty range has lower at INT64_MAX and upper at 0, so that min
  // and max accept the first edit unchanged.
  sint64 lower[6], upper[6];
  uint32 lightCount = 0, maxLights = 0, targetCount = 1, registers[6] = {};
  uint64 backBuffer = 0, autoDepth = 0;
  bool mixed = false;  // a mixed device switches to software processing for resets of streams, constants, lights
  uint32 bbWidth = 0, bbHeight = 0;
  // Filled by Open for the extra targets and by AfterInit for the back buffer; WantTargets and the
  // clear step look sizes up here.
  std::map<uint64, std::pair<uint32, uint32>> sizes;  // render-target sizes by surface

  void Set(uint64 k, uint64 v) {
    uint64& cur = dev[k];
    // A redundant set leaves no trace in changed, so a call the cache makes for it shows up as
    // unexpected.
    if (cur == v) return;
    cur = v;
    changed.insert(Group(k));
  }
  // For calls that are made whether or not the value differs, such as LightEnable when the number
  // of lights changes.
  void Force(uint64 k, uint64 v) {
    dev[k] = v;
    changed.insert(Group(k));
  }
  void SetRS(uint32 s, uint32 v) { Set(Key(kRS, s), v); }
  void SetTSS(uint32 st, uint32 t, uint32 v) { Set(Key(kTSS, st, t), v); }
  void SetSAMP(uint32 s, uint32 t, uint32 v) { Set(Key(kSAMP, s, t), v); }
  void SetMatrix(uint64 cat, uint32 a, const float* m, bool transpose) {
    // Word r * 4 + c takes m[c * 4 + r] when transposing, so a translation at m[3] of the
    // program's layout lands in word 12, where Direct3D expects it.
    for (uint32 r = 0; r < 4; ++r)
      for (uint32 c = 0; c < 4; ++c) Set(Key(cat, a, r * 4 + c), Bits(transpose ? m[c * 4 + r] : m[r * 4 + c]));
  }
  // Compares word by word, as bits: 26 words make a D3DLIGHT9 and 17 a D3DMATERIAL9. One differing
  // word is enough to expect the whole structure to be sent.
  void SetWords(uint64 cat, uint32 a, const void* p, uint32 words) {
    const uint32* w = static_cast<const uint32*>(p);
    for (uint32 i = 0; i < words; ++i) Set(Key(cat, a, i), w[i]);
  }

  static D3DLIGHT9 DefaultLight() {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Direction = D3DVECTOR{0, 0, -1.0f};
    l.Range = 1.0f;
    l.Falloff = 1.0f;
    return l;
  }
  static D3DMATERIAL9 DefaultMaterial() {
    D3DMATERIAL9 m{};
    m.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    // The material record's ambient is sent four times as large (case 12 of Make), so an ambient
    // of 1 is 4 here, while the ambient light is packed with 64 instead of 256. The product stays
    // the same, and light values of nearly 4 fit before they clamp.
    m.Ambient = D3DCOLORVALUE{4, 4, 4, 4};
    m.Specular = D3DCOLORVALUE{0, 0, 0, 1};
    m.Emissive = D3DCOLORVALUE{0, 0, 0, 1};
    return m;
  }

  // The defaults of the state-block parts: the tables, then every record kind's default record.
  void BuildDefaults(bool zEnable) {
    def.clear();
    for (const sState& r : kKeptRenderStates) def[Key(kRS, r.state)] = r.value;
    const sState records[] = {{22, 2},  {8, 3},   {9, 2},   {28, 0},  {48, 1},  {34, 0xFF000000u}, {35, 0},
                              {140, 0}, {38, 0},  {36, Bits(1.0f)},   {37, Bits(2.0f)},  {137, 1}, {142, 1},
                              {143, 0}, {141, 1}, {147, 0}, {145, 1}, {146, 2}, {148, 0}, {27, 0},  {19, 2},
                              {20, 1},  {171, 1}, {15, 0},  {24, 0},  {25, 8},  {7, zEnable ? 1u : 0u},
                              {14, 1},  {23, 4},  {52, 0},  {59, 0xFFFFFFFFu}, {56, 8}, {57, 0},
                              {58, 0xFFFFFFFFu}, {53, 1}, {54, 1}, {55, 1}, {60, 0}, {29, 0}};
    // Runs after the table loop and wins over it: CULLMODE goes from 3 to 2, FOGEND from 1.0 to
    // 2.0, TEXTUREFACTOR from all ones to 0. ZENABLE follows the automatic depth surface.
    for (const sState& r : records) def[Key(kRS, r.state)] = r.value;
    for (uint32 s = 0; s < 8; ++s) {
      // Pairs with kStageTypes by position; the entry s belongs to type 11, the texture coordinate
      // index, so that stage 3 reads coordinate set 3 by default.
      const uint32 table[18] = {1, 1, 2, 1, 1, 1, 2, 1, 1, 0xFFFFFFFFu, s, 0, 0, 0, 0, 0, 0, 0};
      for (uint32 i = 0; i < 18; ++i) def[Key(kTSS, s, kStageTypes[i])] = table[i];
      // Texture blend all codes 0: operations DISABLE, arguments and result CURRENT.
      for (uint32 t : {28u, 1u, 26u, 2u, 3u, 4u, 27u, 5u, 6u}) def[Key(kTSS, s, t)] = 1;
      for (uint32 i = 0; i < 16; ++i) def[Key(kTT, s, i)] = Bits(kIdentity[i]);
    }
    for (uint32 s = 0; s < 16; ++s) {
      const uint32 table[13] = {1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 256};
      for (uint32 i = 0; i < 13; ++i) def[Key(kSAMP, s, kSamplerTypes[i])] = table[i];
      def[Key(kTEX, s)] = 0;
    }
    const D3DMATERIAL9 m = DefaultMaterial();
    for (uint32 i = 0; i < 17; ++i) def[Key(kMAT, 0, i)] = reinterpret_cast<const uint32*>(&m)[i];
    def[Key(kDECL)] = 0;
    for (uint32 s = 0; s < 4; ++s)
      for (uint32 f = 0; f < 3; ++f) def[Key(kSTRM, s, f)] = 0;
    def[Key(kIB)] = 0;
    def[Key(kSWVP)] = 0;  // the devices here are not created for software processing only
    def[Key(kVS)] = def[Key(kPS)] = 0;
  }

  // The state right after InitDevice.
  void AfterInit(bool zEnable) {
    BuildDefaults(zEnable);
    // The state-block parts start at their defaults; what follows adds the items outside of them.
    // Capture reads dev with at(), which throws on a missing key, so a key in def has to exist in
    // dev.
    dev = def;
    dev[Key(kRS, 136)] = 1;            // CLIPPING
    dev[Key(kRS, 139)] = 0xFF000000u;  // AMBIENT: black
    dev[Key(kRS, 174)] = 0;            // SCISSORTESTENABLE
    for (uint32 i = 0; i < 16; ++i) dev[Key(kWORLD, 0, i)] = dev[Key(kPROJ, 0, i)] = Bits(kIdentity[i]);
    const D3DLIGHT9 l = DefaultLight();
    // Direct3D cannot read back a light that was never set, so the model has entries just for the
    // ones InitDevice is expected to fill.
    for (uint32 i = 0; i < maxLights; ++i) {
      for (uint32 w = 0; w < 26; ++w) dev[Key(kLIGHT, i, w)] = reinterpret_cast<const uint32*>(&l)[w];
      dev[Key(kLEN, i)] = 0;
    }
    const uint32 vpWords[6] = {0, 0, bbWidth, bbHeight, Bits(0.0f), Bits(1.0f)};
    for (uint32 i = 0; i < 6; ++i) dev[Key(kVP, 0, i)] = vpWords[i];
    const uint32 scWords[4] = {0, 0, bbWidth, bbHeight};
    for (uint32 i = 0; i < 4; ++i) dev[Key(kSC, 0, i)] = scWords[i];
    dev[Key(kRT, 0)] = backBuffer;
    for (uint32 i = 1; i < 4; ++i) dev[Key(kRT, i)] = 0;
    dev[Key(kDS)] = autoDepth;
    vp[0] = vp[1] = sc[0] = sc[1] = 0;
    // Viewport and scissor are wanted as fractions of target 0, so 1.0 means its full width or
    // height whatever its size.
    vp[2] = vp[3] = sc[2] = sc[3] = 1.0f;
    depth[0] = 0;
    depth[1] = 1.0f;
    scOn = 0;
    rt[0] = backBuffer;
    rt[1] = rt[2] = rt[3] = 0;
    ds = autoDepth;
    width = bbWidth;
    height = bbHeight;
    sizes[backBuffer] = {bbWidth, bbHeight};
    targetsDirty = viewportDirty = scissorDirty = false;
    for (int k = 0; k < 6; ++k) lower[k] = INT64_MAX, upper[k] = 0;
    lightCount = 0;
    // Life::Init throws away the calls recorded during InitDevice, so the model must not expect
    // them either.
    changed.clear();
    constantLines.clear();
  }

  // ---- Deferred items ----
  void WantTargets(const uint64 t[4], uint64 depthSurface) {
    if (!t[0]) return;  // target 0 is required
    bool diff = depthSurface != ds;
    for (int i = 0; i < 4; ++i) diff |= t[i] != rt[i];
    if (!diff) return;
    // Must run before rt is overwritten, as it compares with the old target 0. The other targets
    // do not influence the size.
    if (t[0] != rt[0]) width = sizes[t[0]].first, height = sizes[t[0]].second;
    std::copy(t, t + 4, rt);
    ds = depthSurface;
    targetsDirty = wantedChanged = true;
  }
  void WantViewport(const float v[4]) {
    if (std::memcmp(v, vp, sizeof vp) == 0) return;
    std::memcpy(vp, v, sizeof vp);
    viewportDirty = wantedChanged = true;
  }
  void WantDepth(float mn, float mx) {
    if (Bits(mn) == Bits(depth[0]) && Bits(mx) == Bits(depth[1])) return;
    depth[0] = mn;
    depth[1] = mx;
    viewportDirty = wantedChanged = true;
  }
  void WantScissor(const float v[4], uint32 on) {
    // Rectangle and switch travel together: a changed switch alone marks the rectangle dirty too,
    // and Flush then sends only what differs.
    if (std::memcmp(v, sc, sizeof sc) == 0 && on == scOn) return;
    std::memcpy(sc, v, sizeof sc);
    scOn = on;
    scissorDirty = wantedChanged = true;
  }
  void Flush(uint32 flags) {
    // Flag 8 covers targets and scissor, 16 the viewport and 4 the constants. Targets go first
    // because a new target 0 moves viewport and scissor on the device; with 8 alone the viewport
    // stays marked for a later flush.
    if ((flags & 8) && targetsDirty) {
      targetsDirty = false;
      for (uint32 i = 0; i < targetCount; ++i) {
        if (rt[i] == dev[Key(kRT, i)]) continue;
        Set(Key(kRT, i), rt[i]);
        if (i == 0) {
          // The device puts viewport and scissor over the whole new target 0.
          const uint32 vpWords[6] = {0, 0, width, height, Bits(0.0f), Bits(1.0f)};
          // Written straight into dev, past Set, because the device makes this change itself and
          // no call is to be expected for it.
          for (uint32 w = 0; w < 6; ++w) dev[Key(kVP, 0, w)] = vpWords[w];
          const uint32 scWords[4] = {0, 0, width, height};
          for (uint32 w = 0; w < 4; ++w) dev[Key(kSC, 0, w)] = scWords[w];
        }
        // Raised for a change of targets 1 to 3 as well. That adds no calls by itself: the blocks
        // below go through Set, which drops values the device already holds.
        viewportDirty = scissorDirty = true;
      }
      Set(Key(kDS), ds);
    }
    if ((flags & 8) && scissorDirty) {
      scissorDirty = false;
      // Half pixels go down: 0.125 of a width of 100 is 12.5, less 0.5 is 12, and the ceiling
      // stays 12. Of a height of 50, 0.375 is 18.75, giving 18.25 and so 19.
      const sint32 r[4] = {Pixel(sc[0], width), Pixel(sc[1], height), Pixel(sc[2], width), Pixel(sc[3], height)};
      for (uint32 w = 0; w < 4; ++w) Set(Key(kSC, 0, w), uint32(r[w]));
      SetRS(174, scOn);
    }
    if ((flags & 16) && viewportDirty) {
      viewportDirty = false;
      const sint32 l = Pixel(vp[0], width), t = Pixel(vp[1], height), r = Pixel(vp[2], width),
                   b = Pixel(vp[3], height);
      // Start values for an empty area: if left equals right or top equals bottom in pixels, a 1 x
      // 1 viewport at the origin is sent instead of a zero size. The depth range is kept either
      // way.
      uint32 words[6] = {0, 0, 1, 1, Bits(depth[0]), Bits(depth[1])};
      if (l != r && t != b) {
        words[0] = uint32(l), words[1] = uint32(t);
        words[2] = uint32(r - l), words[3] = uint32(b - t);
      }
      for (uint32 w = 0; w < 6; ++w) Set(Key(kVP, 0, w), words[w]);
    }
    if (flags & 4) {
      static const char* const kNames[6] = {"VSConstF", "SetVertexShaderConstantI", "SetVertexShaderConstantB",
                                            "SetPixelShaderConstantF", "SetPixelShaderConstantI",
                                            "SetPixelShaderConstantB"};
      for (int k = 0; k < 6; ++k) {
        if (!upper[k]) continue;
        // The float constants of vertex programs are recorded with start and count, so registers 4
        // to 20 give VSConstF 4+17; the other kinds are recorded by name alone.
        constantLines.push_back(k ? std::string(kNames[k])
                                  : std::string(kNames[0]) + " " + std::to_string(lower[k]) + "+" +
                                        std::to_string(upper[k] - lower[k]));
        lower[k] = INT64_MAX;
        upper[k] = 0;
      }
    }
  }

  // A clear of another target: bound as target 0 on the device at once, with viewport and scissor
  // over it; the wanted values come back at the next flush.
  void BindForClear(uint64 surface, uint64 depthSurface, uint32 w, uint32 h) {
    // Two ways to the same end. Binding a new surface makes the device reset viewport, depth range
    // and scissor by itself, so no call is noted for them. If the surface is bound already,
    // nothing of the kind happens: both calls are sent, and the depth range in words 4 and 5 stays
    // as it was.
    if (surface != dev[Key(kRT, 0)]) {
      Set(Key(kRT, 0), surface);
      const uint32 vpWords[6] = {0, 0, w, h, Bits(0.0f), Bits(1.0f)};
      for (uint32 i = 0; i < 6; ++i) dev[Key(kVP, 0, i)] = vpWords[i];
    } else {
      const uint32 vpWords[4] = {0, 0, w, h};
      for (uint32 i = 0; i < 4; ++i) dev[Key(kVP, 0, i)] = vpWords[i];
      changed.insert(Group(Key(kVP)));  // both sent every time
      changed.insert(Group(Key(kSC)));
    }
    const uint32 scWords[4] = {0, 0, w, h};
    for (uint32 i = 0; i < 4; ++i) dev[Key(kSC, 0, i)] = scWords[i];
    // Clear works on the bound render targets together, so the others are unbound to leave target
    // 0 alone.
    for (uint32 i = 1; i < 4; ++i) Set(Key(kRT, i), 0);
    Set(Key(kDS), depthSurface);
    // rt, vp and sc keep the wishes; the flags alone make the next flush compare them with the
    // device again.
    targetsDirty = viewportDirty = scissorDirty = true;
  }

  // ---- Lights ----
  void EnableLights(uint32 n) {
    // More than 16 lights are refused as a whole, not cut to 16.
    if (n > 16) return;
    // Just the difference is sent: going from 2 to 4 enables lights 2 and 3, going from 4 to 1
    // disables 1, 2 and 3.
    for (uint32 i = lightCount; i < n; ++i) Force(Key(kLEN, i), 1);
    for (uint32 i = n; i < lightCount; ++i) Force(Key(kLEN, i), 0);
    if (n != lightCount) wantedChanged = true;
    lightCount = n;
  }

  // ---- Vertex-processing mode ----
  bool Pending() const {
    // Counts targets, viewport and scissor as well, although the flush that follows a yes sends
    // none of them (see SetMode).
    if (targetsDirty || viewportDirty || scissorDirty) return true;
    for (int k = 0; k < 6; ++k)
      if (upper[k]) return true;
    return false;
  }
  void SetMode(uint32 software) {
    if (dev[Key(kSWVP)] == software) return;
    // 71 is 64 + 4 + 2 + 1, and of these bits Flush acts on 4 alone: constants are uploaded, while
    // targets, viewport and scissor stay pending. Switching to software gets no such upload.
    if (!software && Pending()) Flush(71);  // what is pending goes before the register counts change
    Set(Key(kSWVP), software);
  }

  // ---- Resets ----
  void Reset(uint32 flags) {
    // The flag bits: 1 and 2 are the two state-block parts, 4 the constants, 8 the targets, 16
    // viewport and scissor with clipping, 32 the matrices and 64 the lights. Captures and blocks
    // use the same 1 and 2.
    const uint32 found = uint32(dev[Key(kSWVP)]);
    const bool switched = mixed && (flags & (2 | 4 | 64)) && !found;
    if (switched) {
      // Recorded as a line and not through changed, which is a set: the switch back at the end
      // produces the same text, and the two calls have to be counted separately.
      constantLines.push_back("SetSoftwareVertexProcessing");  // on for the reset, back at the end
      dev[Key(kSWVP)] = 1;
    }
    if (flags & 1)
      for (const auto& [k, v] : def)
        if (InPart1(k) && CatOf(k) != kSWVP) Set(k, v);  // the mode comes back last
    if (flags & 2)
      for (const auto& [k, v] : def)
        if (InPart2(k)) Set(k, v);
    // Nothing is uploaded here. The range grows to cover the registers from 0 to the count the
    // driver reports, and an edit reaching higher keeps its upper end; the next flush with 4 sends
    // it.
    if (flags & 4)
      for (int k = 0; k < 6; ++k)
        if (registers[k]) lower[k] = 0, upper[k] = std::max<sint64>(upper[k], registers[k]);
    if (flags & 8) {
      const uint64 t[4] = {backBuffer, 0, 0, 0};
      std::copy(t, t + 4, rt);
      ds = autoDepth;
      width = bbWidth;
      height = bbHeight;
      targetsDirty = true;
    }
    if (flags & 16) {
      vp[0] = vp[1] = sc[0] = sc[1] = 0;
      vp[2] = vp[3] = sc[2] = sc[3] = 1.0f;
      depth[0] = 0;
      depth[1] = 1.0f;
      scOn = 0;
      viewportDirty = scissorDirty = true;
      SetRS(136, 1);
    }
    if (flags & 32) {
      for (uint32 i = 0; i < 16; ++i) Set(Key(kPROJ, 0, i), Bits(kIdentity[i]));
      changed.insert(Group(Key(kPROJ)));  // sent every time
      for (uint32 i = 0; i < 16; ++i) Set(Key(kWORLD, 0, i), Bits(kIdentity[i]));
    }
    if (flags & 64) {
      lightCount = 0;
      SetRS(139, 0xFF000000u);
      const D3DLIGHT9 l = DefaultLight();
      for (uint32 i = 0; i < maxLights; ++i) {
        SetWords(kLIGHT, i, &l, 26);
        Force(Key(kLEN, i), 0);  // disabled every time
      }
    }
    // Without flag 1 the mode found at the start returns; with it the default does. On a mixed
    // device in hardware mode, flag 64 gives two mode calls: 1 for the reset, 0 after it.
    const uint32 wanted = (flags & 1) ? uint32(def[Key(kSWVP)]) : found;
    if (wanted != dev[Key(kSWVP)] || switched) {
      // Leaving software mode with constants pending uploads them first. With flag 4 on a mixed
      // device in hardware mode these are the ranges marked above, so that reset does send
      // constants.
      if (!wanted && dev[Key(kSWVP)] && Pending()) Flush(71);
      Force(Key(kSWVP), wanted);
    }
  }

  std::map<uint64, uint64> Capture(uint32 flags) const {
    std::map<uint64, uint64> diff;
    // Keeps just the entries that differ from the defaults, so that two captures of equal state
    // give equal maps, which is what Find compares.
    for (const auto& [k, v] : def)
      if (((flags & 1) && InPart1(k)) || ((flags & 2) && InPart2(k)))
        if (dev.at(k) != v) diff[k] = dev.at(k);
    return diff;
  }
  void Apply(const ModelBlock& b) {
    if (b.released) return;
    // Walks the defaults and not the diff, since a block also speaks for what it does not list: a
    // state changed since, but absent from the diff, goes back to its default. With flags 1 the
    // streams, indices and declaration are left alone.
    for (const auto& [k, v] : def) {
      if (!(((b.flags & 1) && InPart1(k)) || ((b.flags & 2) && InPart2(k)))) continue;
      auto it = b.diff.find(k);
      Set(k, it != b.diff.end() ? it->second : v);
    }
  }

  // The calls of the step, as the recording device writes them.
  std::vector<std::string> Lines() {
    std::vector<std::string> out = constantLines;
    for (uint64 g : changed) {
      const uint32 a = AOf(g), b = BOf(g);
      // The group key has lost its word index, so the lambdas rebuild the word keys to print the
      // parts. v prints the unsigned words of the viewport, s the signed ones of the scissor
      // rectangle.
      auto v = [&](uint32 i) { return std::to_string(uint32(dev[Key(CatOf(g), a, i)])); };
      auto s = [&](uint32 i) { return std::to_string(sint32(uint32(dev[Key(CatOf(g), a, i)]))); };
      switch (CatOf(g)) {
        case kRS: out.push_back("RS " + std::to_string(a) + "=" + std::to_string(dev[g])); break;
        case kTSS:
          out.push_back("TSS" + std::to_string(a) + " " + std::to_string(b) + "=" + std::to_string(dev[g]));
          break;
        case kSAMP:
          out.push_back("SAMP" + std::to_string(a) + " " + std::to_string(b) + "=" + std::to_string(dev[g]));
          break;
        // The text follows the recording device, which writes some calls without their arguments.
        // Wrong arguments there are caught by Life::Check when it reads the device back.
        case kTEX: out.push_back("SetTexture"); break;
        case kTT: out.push_back("Transform " + std::to_string(16 + a)); break;
        case kMAT: out.push_back("SetMaterial"); break;
        case kDECL: out.push_back("SetVertexDeclaration"); break;
        case kSTRM: out.push_back("SetStreamSource"); break;
        case kIB: out.push_back("SetIndices"); break;
        case kWORLD: out.push_back("Transform 256"); break;
        case kPROJ: out.push_back("Transform 3"); break;
        case kLIGHT: out.push_back("SetLight"); break;
        case kLEN: out.push_back("LightEnable " + std::to_string(a) + "=" + std::to_string(dev[g])); break;
        case kVP: out.push_back("Viewport " + v(0) + "," + v(1) + "," + v(2) + "," + v(3)); break;
        case kSC: out.push_back("Scissor " + s(0) + "," + s(1) + "," + s(2) + "," + s(3)); break;
        case kRT: out.push_back("RenderTarget " + std::to_string(a)); break;
        case kDS: out.push_back("SetDepthStencilSurface"); break;
        case kSWVP: out.push_back("SetSoftwareVertexProcessing"); break;
        case kVS: out.push_back("SetVertexShader"); break;
        case kPS: out.push_back("SetPixelShader"); break;
      }
    }
    // A second call with nothing done in between returns nothing, which is what the check of a
    // redundant record relies on.
    changed.clear();
    constantLines.clear();
    // The order of calls is not part of the comparison, but how many times a line occurs is.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---- Records with their meaning in the model ----

const float kFloats[] = {0.0f, 1.0f, 0.5f, -0.0f, 0.25f, 2.0f, 0.501953125f /* 128.5 / 256 */, 1.2f, -0.1f, 4.0f,
                         0.0078125f /* 0.5 / 64 */, 0.0234375f /* 1.5 / 64 */, 0.75f, 1.0f / 3.0f};
// Eighths are exact in a float and can land on half pixels (0.125 x 100 = 12.5); 0.3 and 0.7 are
// not exact and exercise the rounding.
const float kFractions[] = {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 0.3f, 0.7f};

// Draws a record, enters its effect in the model at once and hands the record out, so the caller
// has to apply it to the cache before the next check. The draws come from the life's generator:
// one draw more or less changes the rest of the life for a given seed.
struct RecordMaker {
  std::mt19937& rng;
  Model& m;
  SurfaceDouble* surfaces;  // back buffer, target A, target B, automatic depth; null without targets
  uint32 U(uint32 n) { return rng() % n; }
  float F() { return kFloats[U(sizeof(kFloats) / sizeof(kFloats[0]))]; }
  float Fraction() { return kFractions[U(sizeof(kFractions) / sizeof(kFractions[0]))]; }
  // The low nibble picks one of six sources; the high nibble is 0 to 3 and lands in the modifier
  // bits 0x10 (complement) and 0x20 (alpha replicate).
  uint8 Arg() { return uint8(U(6) | (U(4) << 4)); }
  static uint32 ArgValue(uint8 code) {
    static const uint32 kSources[6] = {1, 5, 2, 0, 4, 3};  // current, temp, texture, diffuse, specular, factor
    // Modifier bits pass through and the source is translated: 0x11 becomes 0x10 | 5 = 0x15. The
    // low nibble must be below 6.
    return (code & 0xF0u) | kSources[code & 0x0F];
  }
  static uint32 OpValue(uint8 code) {
    // The position in the table is the record's code, so the order is part of the meaning; codes
    // run from 0 to 23.
    static const uint32 kOps[24] = {D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE,
                                    D3DTOP_MODULATE2X, D3DTOP_MODULATE4X, D3DTOP_ADD, D3DTOP_ADDSIGNED,
                                    D3DTOP_ADDSIGNED2X, D3DTOP_ADDSMOOTH, D3DTOP_SUBTRACT,
                                    D3DTOP_BLENDCURRENTALPHA, D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDTEXTUREALPHA,
                                    D3DTOP_BLENDFACTORALPHA, D3DTOP_MODULATEALPHA_ADDCOLOR,
                                    D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTOP_MODULATECOLOR_ADDALPHA,
                                    D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTOP_BUMPENVMAP,
                                    D3DTOP_BUMPENVMAPLUMINANCE, D3DTOP_DOTPRODUCT3, D3DTOP_MULTIPLYADD, D3DTOP_LERP};
    return kOps[code];
  }

  // A record of a random kind with fields in range; its effect goes into the model.
  std::unique_ptr<cRenderStateValue> Make() {
    // A kind that cannot be used in this life is drawn again: targets without surfaces, lights on
    // a device that offers none.
    for (;;) {
      const uint32 kind = U(33);
      switch (kind) {
        case 0: {
          if (!surfaces) continue;
          const uint32 pick = U(3);
          SurfaceDouble* t0 = pick == 0 ? &surfaces[0] : &surfaces[1];
          SurfaceDouble* t1 = pick == 2 ? &surfaces[2] : nullptr;
          SurfaceDouble* depth = U(3) ? &surfaces[3] : nullptr;
          const uint64 t[4] = {P(t0->native), t1 ? P(t1->native) : 0, 0, 0};
          m.WantTargets(t, depth ? P(depth->native) : 0);
          return std::make_unique<cRenderTargetsState>(AsSurface(t0), AsSurface(t1), nullptr, nullptr,
                                                       AsSurface(depth));
        }
        case 1: {
          float v[4] = {Fraction(), Fraction(), Fraction(), Fraction()};
          // Left and right are ordered but may be equal, which reaches the 1 x 1 case in Flush.
          if (v[2] < v[0]) std::swap(v[0], v[2]);
          if (v[3] < v[1]) std::swap(v[1], v[3]);
          m.WantViewport(v);
          return std::make_unique<cViewportState>(v[0], v[1], v[2], v[3]);
        }
        case 2: {
          float a = Fraction(), b = Fraction();
          if (b < a) std::swap(a, b);
          m.WantDepth(a, b);
          return std::make_unique<cViewportDepthRangeState>(a, b);
        }
        case 3: {
          const uint8 e = uint8(U(2));
          m.SetRS(136, e);
          return std::make_unique<cClippingState>(e);
        }
        case 4: {
          const uint8 mode = uint8(U(3));
          // Many records count their codes from 0 where Direct3D starts at 1, hence the + 1 here
          // and in cases below: mode 0 becomes 1, no culling.
          m.SetRS(22, mode + 1u);
          return std::make_unique<cCullModeState>(mode);
        }
        case 5: {
          const uint8 solid = uint8(U(2));
          m.SetRS(8, solid + 2u);
          return std::make_unique<cFillModeState>(solid);
        }
        case 6: {
          const uint8 smooth = uint8(U(2));
          m.SetRS(9, smooth ? 2 : 1);
          return std::make_unique<cShadeModeState>(smooth);
        }
        case 7: {
          const uint8 k[4] = {uint8(U(16)), uint8(U(2) ? 15 : U(16)), 15, uint8(U(16))};
          const uint32 states[4] = {168, 190, 191, 192};
          for (int i = 0; i < 4; ++i) m.SetRS(states[i], k[i]);
          return std::make_unique<cColorWriteEnableState>(k[0], k[1], k[2], k[3]);
        }
        case 8: {
          auto r = std::make_unique<cFogState>();
          r->enable = uint8(U(2));
          r->rangeFog = uint8(U(2));
          r->perPixel = uint8(U(2));
          r->mode = uint8(U(4));
          r->red = F(), r->green = F(), r->blue = F();
          r->density = F(), r->start = F(), r->end = F();
          m.SetRS(28, r->enable);
          m.SetRS(48, r->rangeFog);
          m.SetRS(34, Pack(r->red, r->green, r->blue, 256.0f));
          // One mode feeds two states: per pixel it goes to FOGTABLEMODE, else to FOGVERTEXMODE,
          // and the other is set to 0. Mode 3 with perPixel 1 gives 3 and 0.
          m.SetRS(35, r->perPixel ? r->mode : 0u);
          m.SetRS(140, r->perPixel ? 0u : r->mode);
          m.SetRS(38, Bits(r->density));
          m.SetRS(36, Bits(r->start));
          m.SetRS(37, Bits(r->end));
          return r;
        }
        case 9: {
          const uint8 a = uint8(U(2)), b = uint8(U(2)), c = uint8(U(2));
          m.SetRS(137, a);
          m.SetRS(142, b);
          m.SetRS(143, c);
          return std::make_unique<cFFLightingState>(a, b, c);
        }
        case 10: {
          if (!m.maxLights) continue;
          auto r = std::make_unique<cFFLightState>(U(std::min(m.maxLights, 4u)));
          r->type = U(3);
          for (int i = 0; i < 3; ++i) {
            r->position[i] = F();
            r->direction[i] = U(2) ? F() : (i == 2 ? -1.0f : 0.0f);
            r->diffuse[i] = F();
            r->specular[i] = U(2) ? F() : 0.0f;
            r->attenuation[i] = U(2) ? std::fabs(F()) : 0.0f;
          }
          r->theta = U(2) ? 0.0f : 0.5f;
          r->phi = U(2) ? 0.0f : 1.0f;
          r->range = U(2) ? 1.0f : 10.0f;
          // Overwrites the random direction, which could be zero, with one axis: a directional
          // light needs a direction of some length.
          if (r->type == 0) std::fill(r->direction, r->direction + 3, 0.0f), r->direction[U(3)] = 1.0f;
          D3DLIGHT9 l{};
          // The record counts directional, point, spot; Direct3D has point 1, spot 2, directional
          // 3.
          l.Type = r->type == 0 ? D3DLIGHT_DIRECTIONAL : r->type == 1 ? D3DLIGHT_POINT : D3DLIGHT_SPOT;
          l.Diffuse = D3DCOLORVALUE{r->diffuse[0], r->diffuse[1], r->diffuse[2], 0};
          l.Specular = D3DCOLORVALUE{r->specular[0], r->specular[1], r->specular[2], 0};
          l.Position = D3DVECTOR{r->position[0], r->position[1], r->position[2]};
          l.Direction = D3DVECTOR{r->direction[0], r->direction[1], r->direction[2]};
          l.Range = r->range;
          l.Falloff = 1.0f;
          l.Attenuation0 = r->attenuation[0];
          l.Attenuation1 = r->attenuation[1];
          l.Attenuation2 = r->attenuation[2];
          l.Theta = r->theta;
          l.Phi = r->phi;
          // The model keeps the complete structure under the light's index. Members that are not
          // drawn, such as Falloff and the alphas, have fixed values here, and the cache has to
          // send the same.
          m.SetWords(kLIGHT, r->light, &l, 26);
          return r;
        }
        case 11: {
          if (!m.maxLights) continue;
          const uint32 n = U(std::min(m.maxLights, 4u) + 1);
          auto r = std::make_unique<cFFAmbientLightState>(n, F(), F(), F());
          m.EnableLights(n);
          m.SetRS(139, Pack(r->red, r->green, r->blue, 64.0f));
          return r;
        }
        case 12: {
          auto r = std::make_unique<cFFMaterialState>();
          // One time in three the record keeps its own default fields, and the expected material
          // is computed from those.
          if (U(3)) {
            for (float* c : {r->ambient, r->diffuse, r->specular, r->emissive})
              for (int i = 0; i < 4; ++i) c[i] = F();
            r->power = F();
          }
          D3DMATERIAL9 d{};
          // The record stores alpha first and Direct3D last, so index 0 moves to the end. The
          // scale applies to alpha as well.
          auto colour = [](const float* argb, float s) {
            return D3DCOLORVALUE{argb[1] * s, argb[2] * s, argb[3] * s, argb[0] * s};
          };
          d.Diffuse = colour(r->diffuse, 1);
          d.Ambient = colour(r->ambient, 4);
          d.Specular = colour(r->specular, 1);
          d.Emissive = colour(r->emissive, 1);
          d.Power = r->power;
          m.SetWords(kMAT, 0, &d, 17);
          return r;
        }
        case 13: {
          const uint8 v[5] = {uint8(U(2)), uint8(U(3)), uint8(U(3)), uint8(U(3)), uint8(U(3))};
          const uint32 states[5] = {141, 147, 145, 146, 148};
          for (int i = 0; i < 5; ++i) m.SetRS(states[i], v[i]);
          return std::make_unique<cFFPerVertexColorState>(v[0], v[1], v[2], v[3], v[4]);
        }
        case 14: {
          const uint32 stage = U(8);
          const uint32 source = U(4) ? U(8) : 256 + U(3);
          // Sources from 256 on are generated coordinates and sit in the high word: 257 becomes 2
          // << 16. Smaller ones are set numbers and pass as they are.
          m.SetTSS(stage, 11, source >= 256 ? (source - 255) << 16 : source);
          return std::make_unique<cFFTextureCoordsSourceState>(stage, source);
        }
        case 15: {
          auto r = std::make_unique<cFFTextureTransformState>(U(8));
          if (U(3)) r->matrix[U(16)] = F();
          m.SetMatrix(kTT, r->index, r->matrix, true);
          return r;
        }
        case 16: {
          const uint32 stage = U(8);
          const uint8 count = uint8(U(5)), projected = uint8(U(2));
          // 256 is the projected flag, added to the count: 3 projected gives 259.
          m.SetTSS(stage, 24, count + (projected ? 256u : 0u));
          return std::make_unique<cFFTextureTransformTypeState>(stage, count, projected);
        }
        case 17: {
          const uint8 e = uint8(U(2)), s = uint8(U(11)), d = uint8(U(11)), op = uint8(U(5));
          m.SetRS(27, e);
          m.SetRS(19, s + 1u);
          m.SetRS(20, d + 1u);
          m.SetRS(171, op + 1u);
          return std::make_unique<cAlphaBlendState>(e, s, d, op);
        }
        case 18: {
          const uint8 e = uint8(U(2)), ref = uint8(U(3) ? U(256) : 0);
          m.SetRS(15, e);
          m.SetRS(24, ref);
          return std::make_unique<cAlphaTestState>(e, ref);
        }
        case 19: {
          const uint8 f = uint8(U(8));
          m.SetRS(25, f + 1u);
          return std::make_unique<cAlphaTestFunction>(f);
        }
        case 20: {
          const uint8 e = uint8(U(2)), w = uint8(U(2));
          m.SetRS(7, e);
          m.SetRS(14, w);
          return std::make_unique<cDepthTestState>(e, w);
        }
        case 21: {
          const uint8 f = uint8(U(8));
          m.SetRS(23, f + 1u);
          return std::make_unique<cDepthTestFunction>(f);
        }
        case 22: {
          const uint8 e = uint8(U(2));
          const uint32 mask = U(2) ? 0xFFFFFFFFu : uint32(rng());
          m.SetRS(52, e);
          m.SetRS(59, mask);
          return std::make_unique<cStencilState>(e, mask);
        }
        case 23: {
          const uint8 f = uint8(U(8));
          const uint32 ref = U(4), mask = U(2) ? 0xFFFFFFFFu : 0xFFu;
          m.SetRS(56, f + 1u);
          m.SetRS(57, ref);
          m.SetRS(58, mask);
          return std::make_unique<cStencilFunctionState>(f, ref, mask);
        }
        case 24: {
          const uint8 a = uint8(U(8)), b = uint8(U(8)), c = uint8(U(8));
          m.SetRS(53, a + 1u);
          m.SetRS(54, b + 1u);
          m.SetRS(55, c + 1u);
          return std::make_unique<cStencilOperationState>(a, b, c);
        }
        case 25: {
          auto r = std::make_unique<cTextureBlendState>(U(8));
          // One time in four the record keeps the fields it was made with; the nine expected
          // values are computed from the record, so both ways share the code below.
          if (U(4)) {
            r->colorOp = uint8(U(24));
            r->alphaOp = uint8(U(24));
            r->colorArg1 = Arg(), r->colorArg2 = Arg(), r->colorArg0 = U(2) ? 0 : Arg();
            r->alphaArg1 = Arg(), r->alphaArg2 = Arg(), r->alphaArg0 = U(2) ? 0 : Arg();
            r->result = uint8(U(3) ? 0 : 1);
          }
          const uint32 st = r->index;
          m.SetTSS(st, 28, ArgValue(r->result));
          m.SetTSS(st, 1, OpValue(r->colorOp));
          m.SetTSS(st, 26, ArgValue(r->colorArg0));
          m.SetTSS(st, 2, ArgValue(r->colorArg1));
          m.SetTSS(st, 3, ArgValue(r->colorArg2));
          m.SetTSS(st, 4, OpValue(r->alphaOp));
          m.SetTSS(st, 27, ArgValue(r->alphaArg0));
          m.SetTSS(st, 5, ArgValue(r->alphaArg1));
          m.SetTSS(st, 6, ArgValue(r->alphaArg2));
          return r;
        }
        case 26: {
          const uint32 c = U(3) ? uint32(rng()) : 0u;
          m.SetRS(60, c);
          return std::make_unique<cTextureFactorState>(c);
        }
        case 27: {
          const uint8 e = uint8(U(2));
          m.SetRS(29, e);
          return std::make_unique<cSpecularAddState>(e);
        }
        case 28: {
          const uint32 s = U(16);
          const uint8 u = uint8(U(5)), v = uint8(U(5)), w = uint8(U(5));
          m.SetSAMP(s, 1, u + 1u);
          m.SetSAMP(s, 2, v + 1u);
          m.SetSAMP(s, 3, w + 1u);
          return std::make_unique<cTextureAddressingState>(s, u, v, w);
        }
        case 29: {
          const uint8 set = uint8(U(16)), flags = uint8(U(16));
          // Direct3D has two separate runs of wrap states: sets 0 to 7 at 128 to 135, sets 8 to 15
          // at 198 to 205, so set 9 is state 199.
          m.SetRS(set < 8 ? 128 + set : 198 + (set - 8), flags);
          return std::make_unique<cTexCoordInterpolationState>(set, flags);
        }
        case 30: {
          const uint32 s = U(16), aniso = 1 + U(4);
          const uint8 mag = uint8(U(3)), min = uint8(U(3));
          m.SetSAMP(s, 5, mag + 1u);
          m.SetSAMP(s, 6, min + 1u);
          m.SetSAMP(s, 10, aniso);
          return std::make_unique<cTextureFilterState>(s, mag, min, aniso);
        }
        case 31: {
          const uint32 s = U(16);
          const uint8 mip = uint8(U(3));
          const float bias = U(2) ? 0.0f : F();
          // The mip code passes unchanged, with 0 for none, whereas the magnification and
          // minification codes of the case before are raised by 1.
          m.SetSAMP(s, 7, mip);
          m.SetSAMP(s, 8, Bits(bias));
          return std::make_unique<cTextureMipFilterState>(s, mip, bias);
        }
        case 32: {
          float v[4] = {Fraction(), Fraction(), Fraction(), Fraction()};
          if (v[2] < v[0]) std::swap(v[0], v[2]);
          if (v[3] < v[1]) std::swap(v[1], v[3]);
          const uint8 e = uint8(U(2));
          m.WantScissor(v, e);
          return std::make_unique<cScissorTestState>(v[0], v[1], v[2], v[3], e);
        }
      }
    }
  }
};

// A vertex program, running in software vertex processing unless marked hardware capable.
class Program : public cIJQGraphic4ShaderProgram {
 public:
  sJQGraphic4ShaderProgramDesc desc;
  IDirect3DVertexShader9* native = nullptr;
  bool QueryInterface(uint32 iid, void** out) override {
    // The software program has no native shader and answers false, so the model expects a vertex
    // program of 0 for it, with the mode switched to software.
    if (iid != kIIDJQGraphic4NativeVertexShader || !native) return false;
    *out = native;
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  const sJQGraphic4ShaderProgramDesc& GetDescriptor() override { return desc; }
};

// ---- The fixture: a layer device, the cache over a recording wrapper of it ----

class Life {
 public:
  ~Life() { Close(); }
  // Builds the chain step by step: Direct3D, driver, device, recording wrapper, cache, then the
  // objects the steps bind. The model's limits are read from the driver before Init, since
  // AfterInit fills as many lights as maxLights says.
  void Open(bool withTargets, DWORD behaviour = 0x40) {
    owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(owner.d3d, nullptr) << JQD3D9LastContextError();
    driver = new cJQGraphic4DX9Driver(0, &owner);
    driverHolder = driver;
    driver->Init(nullptr, 0);
    // Width, height and the 64 x 32 of the extra targets all differ, so swapped axes or a stale
    // size show up as a wrong rectangle.
    pp.BackBufferWidth = 100;
    pp.BackBufferHeight = 50;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, behaviour, &pp, &device), D3D_OK);
    driver->Init(device, 0);
    // The cache talks to the wrapper while the fixture reads and creates through the plain device,
    // so the fixture's own calls do not appear among the recorded ones.
    recording = std::make_unique<nGraphicsTest::RecordingDevice>(device);
    state = new cJQGraphic4DeviceStateDX(nullptr, driver);
    stateHolder = state;
    // A mixed device is in software mode while defaults are made and reset: the software
    // counts of lights and registers apply.
    model.mixed = behaviour == 0x80;
    model.maxLights = std::min(driver->GetIntProperty(model.mixed ? 26 : 25), 16u);
    model.targetCount = std::max(1u, std::min(driver->GetIntProperty(1), 4u));
    // Properties in the order of the model's six constant kinds; on a mixed device the three
    // vertex kinds take other properties, while the pixel kinds are the same.
    const uint32 props[6] = {model.mixed ? 17u : 16u, model.mixed ? 19u : 18u, model.mixed ? 21u : 20u, 22, 23, 24};
    hardwareProgram.desc.hardwareCapable = 1;
    // vs_2_0 and ps_2_0 programs: position through, constant colour.
    const DWORD vsTokens[] = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x02000001u,
                              0xC00F0000u, 0x90E40000u, 0x0000FFFFu};
    const DWORD psTokens[] = {0xFFFF0200u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu};
    ASSERT_EQ(device->CreateVertexShader(vsTokens, &vertexShader), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(psTokens, &pixelShader), D3D_OK);
    hardwareProgram.native = vertexShader;
    pixelDouble.native = pixelShader;
    for (int k = 0; k < 6; ++k) model.registers[k] = driver->GetIntProperty(props[k]);
    for (int i = 0; i < 3; ++i) {
      // Managed objects survive a device reset, so the lives with resets can keep them. The render
      // targets further down are in the default pool, which would make Reset fail while they
      // exist.
      ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr), D3D_OK);
      textureDoubles[i].native = textures[i];
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(device->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vbs[i], nullptr), D3D_OK);
      vbDoubles[i].native = vbs[i];
      ASSERT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ibs[i], nullptr), D3D_OK);
      ibDoubles[i].native = ibs[i];
      const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                            {0, 12, i ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_FLOAT2, 0,
                                             i ? D3DDECLUSAGE_COLOR : D3DDECLUSAGE_TEXCOORD, 0},
                                            D3DDECL_END()};
      ASSERT_EQ(device->CreateVertexDeclaration(elements, &decls[i]), D3D_OK);
      declDoubles[i].native = decls[i];
    }
    if (withTargets)
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        &targetTextures[i], nullptr),
                  D3D_OK);
        // GetSurfaceLevel adds a reference to the surface, which Close releases before the
        // texture.
        ASSERT_EQ(targetTextures[i]->GetSurfaceLevel(0, &targetSurfaces[i]), D3D_OK);
        model.sizes[P(targetSurfaces[i])] = {64, 32};
      }
    Init();
    if (withTargets) {
      // The addresses of the back buffer and the automatic depth surface are known only after Init
      // has read them from the device, so these wrappers are filled last.
      surfaces[0].native = reinterpret_cast<void*>(model.backBuffer);
      surfaces[1].native = targetSurfaces[0];
      surfaces[2].native = targetSurfaces[1];
      surfaces[3].native = reinterpret_cast<void*>(model.autoDepth);
    }
  }
  // InitDevice over the recording device, and the model of what it leaves.
  void Init() {
    state->InitDevice(recording.get());
    // Drops what InitDevice sent; the start state is not checked call by call but through the
    // device's values in the next Check.
    recording->Take();
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc{};
    bb->GetDesc(&desc);
    model.backBuffer = P(bb);
    bb->Release();  // the device keeps it
    model.bbWidth = desc.Width;
    model.bbHeight = desc.Height;
    IDirect3DSurface9* depth = nullptr;
    // After a reset the automatic depth surface may be gone or be another object, so its address
    // is read anew; 0 stands for none.
    model.autoDepth = 0;
    if (pp.EnableAutoDepthStencil && device->GetDepthStencilSurface(&depth) == D3D_OK) {
      model.autoDepth = P(depth);
      depth->Release();
    }
    model.AfterInit(pp.EnableAutoDepthStencil != 0);
  }
  void Close() {
    for (ModelBlock& b : blocks) b.block->Release();
    blocks.clear();
    stateHolder.Clear();
    recording.reset();
    // What the lives left bound holds the device: let it all go, so that the device goes too.
    if (device) {
      for (DWORD i = 1; i < 4; ++i) device->SetRenderTarget(i, nullptr);
      IDirect3DSurface9* bb = nullptr;
      if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK && bb) {
        // Target 0 cannot be set to null in Direct3D 9, so the back buffer takes the place of a
        // target texture.
        device->SetRenderTarget(0, bb);
        bb->Release();
      }
      device->SetDepthStencilSurface(nullptr);
      for (DWORD i = 0; i < 16; ++i) device->SetTexture(i, nullptr);
      for (UINT i = 0; i < 16; ++i) device->SetStreamSource(i, nullptr, 0, 0);
      device->SetIndices(nullptr);
      device->SetVertexDeclaration(nullptr);
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
    }
    for (auto* t : textures)
      if (t) t->Release();
    for (auto* s : targetSurfaces)
      if (s) s->Release();
    for (auto* t : targetTextures)
      if (t) t->Release();
    for (auto* b : vbs)
      if (b) b->Release();
    for (auto* b : ibs)
      if (b) b->Release();
    for (auto* d : decls)
      if (d) d->Release();
    if (vertexShader) vertexShader->Release();
    if (pixelShader) pixelShader->Release();
    vertexShader = nullptr;
    pixelShader = nullptr;
    driverHolder.Clear();
    if (device) device->Release();
    if (owner.d3d) owner.d3d->Release();
    device = nullptr;
    owner.d3d = nullptr;
  }

  // What the device holds under a key of the model.
  uint64 Read(uint64 k) {
    const uint32 a = AOf(k), b = BOf(k);
    DWORD v = 0xDEADBEEF;
    switch (CatOf(k)) {
      case kRS: device->GetRenderState(D3DRENDERSTATETYPE(a), &v); return v;
      case kTSS: device->GetTextureStageState(a, D3DTEXTURESTAGESTATETYPE(b), &v); return v;
      case kSAMP: device->GetSamplerState(a, D3DSAMPLERSTATETYPE(b), &v); return v;
      case kTEX: {
        IDirect3DBaseTexture9* t = nullptr;
        device->GetTexture(a, &t);
        // The device's Get functions add a reference to the object. It is given back at once,
        // because the comparison needs just the address.
        if (t) t->Release();
        return P(t);
      }
      case kTT: case kWORLD: case kPROJ: {
        D3DMATRIX m{};
        const DWORD which = CatOf(k) == kTT ? 16 + a : CatOf(k) == kWORLD ? 256 : 3;
        device->GetTransform(D3DTRANSFORMSTATETYPE(which), &m);
        return Bits((&m.m[0][0])[b]);
      }
      case kMAT: {
        D3DMATERIAL9 m{};
        device->GetMaterial(&m);
        return reinterpret_cast<const uint32*>(&m)[b];
      }
      case kDECL: {
        IDirect3DVertexDeclaration9* d = nullptr;
        device->GetVertexDeclaration(&d);
        if (d) d->Release();
        return P(d);
      }
      case kSTRM: {
        IDirect3DVertexBuffer9* vb = nullptr;
        UINT offset = 0, stride = 0;
        device->GetStreamSource(a, &vb, &offset, &stride);
        if (vb) vb->Release();
        // Words 0, 1 and 2 are buffer, stride and offset, the order in which LiveSteps enters
        // them.
        return b == 0 ? P(vb) : b == 1 ? stride : offset;
      }
      case kIB: {
        IDirect3DIndexBuffer9* ib = nullptr;
        device->GetIndices(&ib);
        if (ib) ib->Release();
        return P(ib);
      }
      case kLIGHT: {
        D3DLIGHT9 l{};
        device->GetLight(a, &l);
        return reinterpret_cast<const uint32*>(&l)[b];
      }
      case kLEN: {
        BOOL on = 2;
        device->GetLightEnable(a, &on);
        return on ? 1 : 0;
      }
      case kVP: {
        D3DVIEWPORT9 vp{};
        device->GetViewport(&vp);
        return reinterpret_cast<const uint32*>(&vp)[b];
      }
      case kSC: {
        RECT r{};
        device->GetScissorRect(&r);
        const LONG f[4] = {r.left, r.top, r.right, r.bottom};
        return uint32(f[b]);
      }
      case kRT: {
        IDirect3DSurface9* s = nullptr;
        device->GetRenderTarget(a, &s);
        if (s) s->Release();
        return P(s);
      }
      case kDS: {
        IDirect3DSurface9* s = nullptr;
        device->GetDepthStencilSurface(&s);
        if (s) s->Release();
        return P(s);
      }
      case kSWVP: return device->GetSoftwareVertexProcessing() ? 1 : 0;
      case kVS: {
        IDirect3DVertexShader9* vs = nullptr;
        device->GetVertexShader(&vs);
        if (vs) vs->Release();
        return P(vs);
      }
      case kPS: {
        IDirect3DPixelShader9* ps = nullptr;
        device->GetPixelShader(&ps);
        if (ps) ps->Release();
        return P(ps);
      }
    }
    return ~0ull;
  }
  // The calls of the step and the device's state against the model.
  void Check(const std::string& step) {
    // Noted first, so that Trail already names the step that fails.
    history.push_back(step);
    // Take empties the recording, so the comparison covers the calls since the last check.
    std::vector<std::string> got = recording->Take();
    std::sort(got.begin(), got.end());
    const std::vector<std::string> want = model.Lines();
    ASSERT_EQ(got, want) << Trail();
    // Reads back the complete model and not just the step's keys, so a side effect on an unrelated
    // state is found, too.
    for (const auto& [k, v] : model.dev)
      ASSERT_EQ(Read(k), v) << Trail() << ": key " << CatOf(k) << "/" << AOf(k) << "/" << BOf(k);
  }
  // The last steps of the life, for a failure's message.
  std::string Trail() const {
    std::string out;
    for (size_t i = history.size() > 24 ? history.size() - 24 : 0; i < history.size(); ++i)
      out += std::to_string(i) + ": " + history[i] + "\n";
    return out;
  }
  std::vector<std::string> history;

  // Looks for an entry whose block the cache should share. Released blocks are passed over: a new
  // capture of the same state must then yield a different object.
  ModelBlock* Find(const std::map<uint64, uint64>& diff, uint32 flags) {
    for (ModelBlock& b : blocks)
      if (!b.released && b.flags == flags && b.diff == diff) return &b;
    return nullptr;
  }
  size_t LiveBlocks() const {
    // A set, because shared blocks have several entries but count once in the cache.
    std::set<cJQGraphic4StateBlockDX*> live;
    for (const ModelBlock& b : blocks)
      if (!b.released) live.insert(b.block);
    return live.size();
  }

  // One seeded life of `steps` steps.
  void Live(uint32 seed, int steps, bool withTargets, bool withResets) {
    try {
      LiveSteps(seed, steps, withTargets, withResets);
    } catch (const nWKGraphic4::cD3DException& e) {
      FAIL() << "a Direct3D call failed: " << e.GetText() << " after\n"
             << Trail() << (recording->calls.empty() ? std::string() : recording->calls.back());
    }
  }
  void LiveSteps(uint32 seed, int steps, bool withTargets, bool withResets) {
    // The seed fixes the life: mt19937 and the plain remainder give the same draws on each run.
    std::mt19937 rng(seed);
    auto U = [&](uint32 n) { return rng() % n; };
    RecordMaker maker{rng, model, withTargets ? surfaces : nullptr};
    for (int step = 0; step < steps; ++step) {
      const uint32 before = state->GetChangeCount();
      model.wantedChanged = false;
      std::string what;
      // The chain below splits 0 to 99 into shares, 45 of them for records. Two shares depend on
      // the life: 70 and 71 clear only with targets and otherwise fall to the flushes, 98 and 99
      // reset the device only with withResets and otherwise go to the defaults.
      const uint32 op = U(100);
      if (op < 45) {
        std::unique_ptr<cRenderStateValue> record = maker.Make();
        what = std::string("apply ") + JQRenderStateClassName(record->GetKind());
        // Validation looks and changes nothing.
        ValidateState(*state, *record, true, false);
        ASSERT_TRUE(recording->calls.empty()) << what;
        state->ApplyState(*record);
        // Has to come before Check, whose call of Lines empties the set that CheckCounter looks
        // at.
        ASSERT_NO_FATAL_FAILURE(CheckCounter(before, what));
        ASSERT_NO_FATAL_FAILURE(Check(what));
        // The same record again is redundant.
        const uint32 again = state->GetChangeCount();
        state->ApplyState(*record);
        ASSERT_EQ(state->GetChangeCount(), again) << what << " again";
        // Nothing was entered in the model for the second apply, so a single call here fails the
        // check.
        ASSERT_NO_FATAL_FAILURE(Check(what + " again"));
        continue;
      } else if (op < 52) {
        const uint32 s = U(16), pick = U(4);
        what = "texture " + std::to_string(s) + " " + std::to_string(pick);
        state->SetTexture(s, pick < 3 ? &textureDoubles[pick] : nullptr);
        model.Set(Key(kTEX, s), pick < 3 ? P(textures[pick]) : 0);
      } else if (op < 55) {
        if (U(2)) {
          // A program: the software one only where the device can switch.
          const uint32 pick = model.mixed ? U(3) : 1 + U(2);
          what = "vertex program " + std::to_string(pick);
          state->SetVertexShader(pick == 0 ? &softwareProgram : pick == 1 ? &hardwareProgram : nullptr);
          // The mode goes to software for the program without hardware support and to hardware for
          // the other; with no program the driver's bool property 0 decides.
          model.SetMode(pick == 0 ? 1 : pick == 1 ? 0 : driver->GetBoolProperty(0) ? 0 : 1);
          model.Set(Key(kVS), pick == 1 ? P(vertexShader) : 0);
        } else {
          const bool set = U(2);
          what = set ? "pixel program" : "no pixel program";
          state->SetPixelShader(set ? &pixelDouble : nullptr);
          model.Set(Key(kPS), set ? P(pixelShader) : 0);
        }
      } else if (op < 58) {
        const uint32 s = U(4), pick = U(3);
        const uint32 stride = pick < 2 ? (U(2) ? 12 : 16) : 0, offset = pick < 2 ? 4 * U(3) : 0;
        what = "stream " + std::to_string(s);
        state->SetStreamSource(s, pick < 2 ? &vbDoubles[pick] : nullptr, stride, offset);
        model.Set(Key(kSTRM, s, 0), pick < 2 ? P(vbs[pick]) : 0);
        model.Set(Key(kSTRM, s, 1), stride);
        model.Set(Key(kSTRM, s, 2), offset);
      } else if (op < 61) {
        const uint32 pick = U(3);
        what = "indices";
        state->SetIndices(pick < 2 ? &ibDoubles[pick] : nullptr);
        model.Set(Key(kIB), pick < 2 ? P(ibs[pick]) : 0);
      } else if (op < 64) {
        const uint32 pick = U(3);
        what = "declaration";
        state->SetVertexDeclaration(pick < 2 ? &declDoubles[pick] : nullptr);
        model.Set(Key(kDECL), pick < 2 ? P(decls[pick]) : 0);
      } else if (op < 67) {
        float mtx[16];
        std::memcpy(mtx, kIdentity, sizeof mtx);
        if (U(2)) mtx[3] = maker.F();  // a translation in the program's layout
        const bool world = U(2);
        what = world ? "world" : "projection";
        if (world) {
          state->SetWorldTransform(mtx);
          model.SetMatrix(kWORLD, 0, mtx, true);
        } else {
          state->SetProjectionTransform(mtx);
          model.SetMatrix(kPROJ, 0, mtx, true);
          // Read before the projection's group is added by hand below, since the counter follows
          // the values while the call is made regardless.
          const bool differed = !model.changed.empty();
          model.changed.insert(Group(Key(kPROJ)));  // sent every time, counted only when it changed
          ASSERT_EQ(state->GetChangeCount() != before, differed) << what;
          ASSERT_NO_FATAL_FAILURE(Check(what));
          continue;
        }
      } else if (op < 70) {
        const uint32 start = U(32), count = 1 + U(4);
        what = "constants";
        float* c = state->EditVertexShaderConstantsF(start, count);
        ASSERT_NE(c, nullptr);
        c[0] = float(step);
        // Edits between two flushes merge into one range: registers 4 and 5, then 20, are uploaded
        // as 4 to 20, gap included.
        model.lower[0] = std::min<sint64>(model.lower[0], start);
        model.upper[0] = std::max<sint64>(model.upper[0], start + count);
        model.wantedChanged = true;
      } else if (op < 72 && withTargets) {
        const uint32 pick = U(2);
        SurfaceDouble& target = surfaces[pick];
        const auto size = model.sizes[P(target.native)];
        SurfaceDouble* depth = U(2) ? &surfaces[3] : nullptr;
        what = "clear through " + std::to_string(pick);
        state->BindTargetsForClear(static_cast<IDirect3DSurface9*>(target.native),
                                   depth ? static_cast<IDirect3DSurface9*>(depth->native) : nullptr, size.first,
                                   size.second);
        // Tells the cache to compare its wishes with the device again, as BindForClear does for
        // the model with its three flags.
        state->MarkDeferredStateDirty();
        model.BindForClear(P(target.native), depth ? P(depth->native) : 0, size.first, size.second);
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else if (op < 76) {
        // The flushes callers make: constants, targets and scissor, the clear's 24, the draw's
        // 127 (the viewport is not flushed on its own: it is computed for the wanted target).
        static const uint32 kFlags[] = {4, 8, 24, 127};
        const uint32 flags = kFlags[U(4)];
        what = "flush " + std::to_string(flags);
        state->FlushDeferredState(flags);
        model.Flush(flags);
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else if (op < 82) {
        const bool recorder = U(4) == 0;
        const uint32 flags = recorder ? 3 : U(2) ? 1 + U(3) : 3;
        what = (recorder ? "record " : "capture ") + std::to_string(flags);
        cJQGraphic4StateBlockDX* block = nullptr;
        if (recorder) {
          // The recorder: both parts from their defaults, a few records, then the block.
          state->BeginStateBlock();
          model.Reset(3);
          ASSERT_NO_FATAL_FAILURE(Check("begin recording"));
          for (uint32 n = 1 + U(3); n; --n) {
            std::unique_ptr<cRenderStateValue> record = maker.Make();
            state->ApplyState(*record);
            ASSERT_NO_FATAL_FAILURE(Check(std::string("record ") + JQRenderStateClassName(record->GetKind())));
          }
          state->EndStateBlock(&block);
        } else {
          state->CaptureStateBlock(flags, &block);
        }
        ASSERT_NE(block, nullptr);
        std::map<uint64, uint64> diff = model.Capture(flags);
        if (ModelBlock* same = Find(diff, flags)) {
          ASSERT_EQ(block, same->block) << what << ": an equal block is shared";
        } else {
          // The check covers released entries as well. Their references keep the old objects
          // alive, so an address cannot come back by chance.
          for (const ModelBlock& b : blocks) ASSERT_NE(block, b.block) << what << ": a different state, a new block";
        }
        ASSERT_EQ(block->GetFlags(), flags);
        // The counts are compared as 8 bits, so 256 changes would read as 0.
        ASSERT_EQ(block->GetChangeCount(), uint8(CountChanges(diff))) << what;
        blocks.push_back(ModelBlock{block, flags, std::move(diff)});
        ASSERT_EQ(state->GetStateBlockCount(), LiveBlocks()) << what;
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else if (op < 92) {
        if (blocks.empty()) continue;
        ModelBlock& b = blocks[U(uint32(blocks.size()))];
        what = "apply block " + std::to_string(b.flags) + (b.released ? " (released)" : "");
        state->ApplyStateBlock(b.block);
        model.Apply(b);
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else if (op < 94) {
        if (blocks.empty()) continue;
        ModelBlock& b = blocks[U(uint32(blocks.size()))];
        what = "release block";
        b.block->ReleaseDeviceObject();
        // Sharing entries lose their contents together, and Apply must then treat each of them as
        // doing nothing.
        for (ModelBlock& other : blocks)
          if (other.block == b.block) other.released = true;
        ASSERT_EQ(state->GetStateBlockCount(), LiveBlocks()) << what;
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else if (op < 98 || !withResets) {
        // Two times in three a single bit, else a mix of the seven, which may be 0 and then resets
        // nothing.
        const uint32 flags = U(3) ? 1u << U(7) : U(128);
        what = "reset " + std::to_string(flags);
        state->ResetToDefaults(flags);
        model.Reset(flags);
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      } else {
        const bool lose = U(2);
        what = lose ? "lost device" : "device reset";
        // The cache lets go of its device objects before the reset. Init then starts cache and
        // model afresh on the same device, while the life's blocks stay in the list and can be
        // applied later.
        state->ReleaseDeviceObjects();
        if (lose) {
          JQD3D9ForceDeviceLoss(device);
          ASSERT_NE(device->TestCooperativeLevel(), D3D_OK);
        }
        // Draws anew whether there is an automatic depth surface, which decides the default of
        // ZENABLE and whether there is a depth surface to bind.
        pp.EnableAutoDepthStencil = U(2) ? TRUE : FALSE;
        ASSERT_EQ(device->Reset(&pp), D3D_OK) << what;
        recording->Take();
        ASSERT_NO_FATAL_FAILURE(Init());
        ASSERT_NO_FATAL_FAILURE(Check(what));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(CheckCounter(before, what));
      ASSERT_NO_FATAL_FAILURE(Check(what));
    }
  }
  // The change counter moves exactly when the step changed something.
  void CheckCounter(uint32 before, const std::string& what) {
    // Deferred wishes count at the moment they change, not when they are flushed; the flush steps
    // are therefore not run through this check.
    const bool changedSomething = !model.changed.empty() || model.wantedChanged;
    ASSERT_EQ(state->GetChangeCount() != before, changedSomething) << what;
  }
  // Changes a record counts: one per texture, render, stage and sampler state, texture
  // transform, material, declaration, stream and index buffer.
  static uint32 CountChanges(const std::map<uint64, uint64>& diff) {
    std::set<uint64> groups;  // the vertex-processing mode and the vertex program count as one
    for (const auto& [k, v] : diff) groups.insert(CatOf(k) == kSWVP ? Key(kVS) : Group(k));
    return uint32(groups.size());
  }

  nGraphicsTest::OwnerDouble owner;
  D3DPRESENT_PARAMETERS pp{};
  IDirect3DDevice9* device = nullptr;
  cJQGraphic4DX9Driver* driver = nullptr;
  cJQRefPtr<cJQGraphic4DX9Driver> driverHolder;
  std::unique_ptr<nGraphicsTest::RecordingDevice> recording;
  cJQGraphic4DeviceStateDX* state = nullptr;
  cJQRefPtr<cJQGraphic4DeviceStateDX> stateHolder;
  Model model;
  std::vector<ModelBlock> blocks;
  IDirect3DTexture9* textures[3] = {};
  TextureDouble textureDoubles[3];
  IDirect3DVertexBuffer9* vbs[2] = {};
  VertexBufferDouble vbDoubles[2];
  IDirect3DIndexBuffer9* ibs[2] = {};
  IndexBufferDouble ibDoubles[2];
  IDirect3DVertexDeclaration9* decls[2] = {};
  DeclarationDouble declDoubles[2];
  IDirect3DTexture9* targetTextures[2] = {};
  IDirect3DSurface9* targetSurfaces[2] = {};
  SurfaceDouble surfaces[4];
  Program softwareProgram, hardwareProgram;
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  NativeDouble<kIIDJQGraphic4NativePixelShader> pixelDouble;
};

// A sweep of the texture manager releases blocks that a cache may still have applied. What
// such a block changed is restored when the next block is applied, as for any other block;
// its stream part likewise.
TEST(StateCacheModel, ABlockReleasedWhileAppliedIsUndoneByTheNext) {
  Life life;
  ASSERT_NO_FATAL_FAILURE(life.Open(false));
  cJQGraphic4DeviceStateDX& state = *life.state;
  cFillModeState wireframe(0);
  state.ApplyState(wireframe);
  state.SetStreamSource(2, &life.vbDoubles[0], 16, 0);
  cJQGraphic4StateBlockDX* a = nullptr;
  state.CaptureStateBlock(3, &a);
  // Back to the defaults, so that B will hold the cull mode and nothing of A.
  state.ResetToDefaults(3);
  cCullModeState none(0);
  state.ApplyState(none);
  cJQGraphic4StateBlockDX* b = nullptr;
  state.CaptureStateBlock(3, &b);
  state.ResetToDefaults(3);
  // From here the device shows A's wireframe and stream, which B does not mention.
  state.ApplyStateBlock(a);
  EXPECT_EQ(life.Read(Key(kRS, D3DRS_FILLMODE)), 2u);
  a->ReleaseDeviceObject();  // the sweep: record emptied, the cache still holds it as applied
  state.ApplyStateBlock(b);
  EXPECT_EQ(life.Read(Key(kRS, D3DRS_CULLMODE)), 1u);
  EXPECT_EQ(life.Read(Key(kRS, D3DRS_FILLMODE)), 3u);  // solid again
  EXPECT_EQ(life.Read(Key(kSTRM, 2, 0)), 0u);          // the stream of A unbound
  a->Release();
  b->Release();
}

// Setting render target 0 puts the device's viewport over the whole target with the depth range
// 0 to 1, and scissor over the whole target; the other targets leave both alone. The next flush
// sends what the cache wants wherever that differs from what the device then holds.
TEST(StateCacheModel, ViewportAfterATargetChangeIsWhatTheDeviceHolds) {
  Life life;
  ASSERT_NO_FATAL_FAILURE(life.Open(true));
  cJQGraphic4DeviceStateDX& state = *life.state;
  auto viewport = [&] {
    D3DVIEWPORT9 vp{};
    life.device->GetViewport(&vp);
    return vp;
  };
  SurfaceDouble* s = life.surfaces;  // back buffer, target A, target B, automatic depth
  cRenderTargetsState onA(AsSurface(&s[1]), nullptr, nullptr, nullptr, AsSurface(&s[3]));
  cRenderTargetsState onAB(AsSurface(&s[1]), AsSurface(&s[2]), nullptr, nullptr, AsSurface(&s[3]));
  cRenderTargetsState onBackBuffer(AsSurface(&s[0]), nullptr, nullptr, nullptr, AsSurface(&s[3]));
  // On the 64 x 32 target, half gives 32 x 16; the default-made whole covers the full target.
  cViewportState half(0, 0, 0.5f, 0.5f), whole;
  cViewportDepthRangeState middle(0.25f, 0.75f);

  // A second target: the viewport stays as it was, so a viewport back to the whole target is sent.
  state.ApplyState(onA);
  state.ApplyState(half);
  state.FlushDeferredState(127);
  EXPECT_EQ(viewport().Width, 32u);
  state.ApplyState(onAB);
  state.ApplyState(whole);
  state.FlushDeferredState(127);
  // If the cache assumed that binding B had reset the viewport, it would skip this call and the
  // width would stay 32.
  EXPECT_EQ(viewport().Width, 64u);
  EXPECT_EQ(viewport().Height, 32u);

  // A new target 0 resets the depth range on the device: the cache's range is sent again.
  state.ApplyState(onBackBuffer);
  state.ApplyState(middle);
  state.FlushDeferredState(127);
  EXPECT_EQ(viewport().MinZ, 0.25f);
  state.ApplyState(onA);
  state.FlushDeferredState(127);
  EXPECT_EQ(viewport().Width, 64u);
  // Binding A gave the device 0 to 1 in between, though the wanted range did not change.
  EXPECT_EQ(viewport().MinZ, 0.25f);
  EXPECT_EQ(viewport().MaxZ, 0.75f);

  // A clear of the target that is wanted but not yet bound binds it as target 0 on the device;
  // the flush after it puts the depth range back.
  state.ApplyState(onBackBuffer);
  // No flush has bound the back buffer yet, so A is still target 0 on the device and this call is
  // the one that changes it.
  state.BindTargetsForClear(static_cast<IDirect3DSurface9*>(s[0].native), static_cast<IDirect3DSurface9*>(s[3].native),
                            life.model.bbWidth, life.model.bbHeight);
  state.MarkDeferredStateDirty();
  state.FlushDeferredState(127);
  EXPECT_EQ(viewport().Width, 100u);
  EXPECT_EQ(viewport().MinZ, 0.25f);
  EXPECT_EQ(viewport().MaxZ, 0.75f);
}

// Lives with extra render targets (two 64 x 32 targets, the automatic depth surface or none).
TEST(StateCacheModel, SeededLivesWithRenderTargetsFollowTheModel) {
  // A fresh fixture per seed keeps the lives independent, so a failing seed can be run alone.
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Life life;
    ASSERT_NO_FATAL_FAILURE(life.Open(true));
    ASSERT_NO_FATAL_FAILURE(life.Live(seed, 400, true, false));
  }
}

// Lives through device resets and lost devices, with and without an automatic depth surface.
TEST(StateCacheModel, SeededLivesThroughResetsAndLossFollowTheModel) {
  for (uint32 seed = 101; seed <= 130; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Life life;
    ASSERT_NO_FATAL_FAILURE(life.Open(false));
    // No extra targets here: default-pool surfaces held by the fixture would make the device's
    // Reset fail.
    ASSERT_NO_FATAL_FAILURE(life.Live(seed, 400, false, true));
  }
}

// Lives on a mixed device: programs switch the vertex-processing mode, blocks carry it with the
// vertex program, resets of streams, constants and lights run in software mode.
TEST(StateCacheModel, SeededLivesOnAMixedDeviceFollowTheModel) {
  for (uint32 seed = 201; seed <= 230; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Life life;
    // Even seeds run with extra targets and odd ones with device resets; the two exclude each
    // other because default-pool objects block a reset.
    ASSERT_NO_FATAL_FAILURE(life.Open(seed % 2 == 0, 0x80));
    ASSERT_NO_FATAL_FAILURE(life.Live(seed, 400, seed % 2 == 0, seed % 2 != 0));
  }
}

}  // namespace nStateCacheModelTest
