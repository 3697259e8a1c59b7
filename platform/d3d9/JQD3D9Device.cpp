// The device: creation and reset, state, resources, clears, copies and draws over GL.
#include "platform/d3d9/JQD3D9Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/win/JQWinMessages.h"

namespace nJQD3D9 {

namespace {
constexpr D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
// The device's own references: to the surfaces and declarations it may own itself, these
// do not hold the device (see cDeviceChild::OwnedByDevice).
template <class T>
void TakeRef(T* object) {
  object->AddRef();
}
template <class T>
void DropRef(T* object) {
  object->Release();
}
// These plain overloads win over the templates above for an exact match, so Set picks the
// device-side count for surfaces and declarations without its callers having to ask. Another class
// that the device both owns and binds would need its own pair here, ahead of Set.
void TakeRef(cSurface* object) { object->DeviceAddRef(); }
void DropRef(cSurface* object) { object->DeviceRelease(); }
void TakeRef(cVertexDeclaration* object) { object->DeviceAddRef(); }
void DropRef(cVertexDeclaration* object) { object->DeviceRelease(); }
// Stores a pointer in a slot that owns a reference. The new object is referenced before the old
// one is dropped, so putting the same object in again cannot take its count to zero in between.
// Either side may be null. Calls that pass nullptr must name the type, as it cannot be deduced
// from a null pointer.
template <class T>
void Set(T*& slot, T* value) {
  if (value) TakeRef(value);
  if (slot) DropRef(slot);
  slot = value;
}
}  // namespace

// ---- State blocks ---------------------------------------------------------------------------
// A state block names a set of device states and holds a value for each. Blocks made by
// CreateStateBlock name the states of their type (everything, the pixel pipeline or the vertex
// pipeline); recorded blocks name exactly the states set while recording. Capture reads the
// named states from the device, Apply sets them on it.
namespace {
// Render states of the pixel pipeline and of the vertex pipeline (some belong to both).
constexpr DWORD kPixelRenderStates[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE,
    D3DRS_ALPHABLENDENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK,
    D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR, D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4,
    D3DRS_WRAP5, D3DRS_WRAP6, D3DRS_WRAP7, 198, 199, 200, 201, 202, 203, 204, 205,  // D3DRS_WRAP8 .. 15
    D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP, D3DRS_SCISSORTESTENABLE, D3DRS_SLOPESCALEDEPTHBIAS,
    176,  // D3DRS_ANTIALIASEDLINEENABLE
    D3DRS_TWOSIDEDSTENCILMODE, D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS,
    D3DRS_CCW_STENCILFUNC, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3,
    D3DRS_BLENDFACTOR, D3DRS_SRGBWRITEENABLE, D3DRS_DEPTHBIAS, D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,
    D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
// The shade mode and the fog start, end and density stand in both tables, so a pixel block and a
// vertex block each save them. The tables serve blocks of one pipeline; a block of everything
// marks the whole array instead.
constexpr DWORD kVertexRenderStates[] = {
    D3DRS_SHADEMODE, D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_CLIPPING, D3DRS_LIGHTING,
    D3DRS_AMBIENT, D3DRS_FOGVERTEXMODE, D3DRS_COLORVERTEX, D3DRS_LOCALVIEWER, D3DRS_NORMALIZENORMALS,
    D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
    D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN,
    D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, 158, 159, 160,  // D3DRS_POINTSCALE_A .. C
    D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK, 163,  // D3DRS_PATCHEDGESTYLE
    D3DRS_POINTSIZE_MAX, 167, 170, 172, 173,  // INDEXEDVERTEXBLENDENABLE, TWEENFACTOR, POSITION/NORMALDEGREE
    178, 179, 180, 181, 182, 183, 184};       // tessellation levels and adaptive tessellation
// Texture stage states of the pixel pipeline (all of them) and of the vertex pipeline (the
// coordinate index and the transform flags).
constexpr DWORD kPixelStageStates[] = {
    D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
    D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11, D3DTSS_TEXCOORDINDEX,
    D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTSS_COLORARG0, D3DTSS_ALPHAARG0,
    D3DTSS_RESULTARG, D3DTSS_CONSTANT};
// Both states are in the pixel table as well, so either kind of block saves and restores them.
constexpr DWORD kVertexStageStates[] = {D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS};
// Sampler states: the displacement-map offset (13) is the vertex pipeline's, the rest the
// pixel pipeline's.
constexpr DWORD kDMapOffset = 13;

// One state block's set of states (which) or a value for each (in the block's saved state).
struct sStateSet {
  // Indexed by the state's own Direct3D number. Gaps in that numbering are simply slots of the
  // array, and a block of everything copies them along with the rest.
  bool render[kD3DRenderStateCount]{};
  bool stage[kMaxStages][kD3DTextureStageStateCount]{};
  bool sampler[kSamplerSlots][kD3DSamplerStateCount]{};
  bool world = false, view = false, projection = false, textureTransform[kMaxStages]{};
  bool material = false, viewport = false, scissor = false;
  bool allLights = false;  // every light the device has
  // Kept apart because SetLight and LightEnable are recorded apart: a block that recorded just
  // LightEnable(3) must not overwrite the colours and position of light 3 when it is applied.
  std::set<DWORD> lights, lightEnables;  // else these indices
  // Sized by the software vertex processing limits whatever mode the device is in. Apply cuts the
  // range to the register file the device has at that moment.
  std::vector<bool> vsConst = std::vector<bool>(kSoftwareVertexConstants),
                    vsConstI = std::vector<bool>(kSoftwareVertexConstantsIB),
                    vsConstB = std::vector<bool>(kSoftwareVertexConstantsIB);
  bool psConst[kPixelConstants]{}, psConstI[16]{}, psConstB[16]{};
  bool textures[kSamplerSlots]{}, streams[kMaxStreams]{};
  bool indices = false, declaration = false, vertexShader = false, pixelShader = false;
};
}  // namespace

// mWhich says which states count; mSaved and the object pointers below it hold their values. The
// constructor only marks states: the values come from Capture, which CreateStateBlock calls at
// once, or from the Note methods while the device records. The block references its device and
// each saved object, so a texture that the application has released lives on while a block still
// holds it.
class cStateBlock final : public cRefObject<IDirect3DStateBlock9> {
 public:
  // `type` 0 for a recorded block.
  cStateBlock(cDevice* device, DWORD type) : mDevice(device), mSaved(std::make_unique<sDeviceState>()) {
    mDevice->AddRef();
    sStateSet& w = mWhich;
    // A block of everything counts as both pixel and vertex, so it picks up the shaders, constants
    // and lights of both below without cases of its own. With type 0 all three flags are false and
    // nothing is marked, which leaves an empty set for recording.
    const bool all = type == D3DSBT_ALL, pixel = all || type == D3DSBT_PIXELSTATE,
               vertex = all || type == D3DSBT_VERTEXSTATE;
    if (all) std::fill(std::begin(w.render), std::end(w.render), true);
    if (pixel && !all)
      for (DWORD rs : kPixelRenderStates) w.render[rs] = true;
    if (vertex && !all)
      for (DWORD rs : kVertexRenderStates) w.render[rs] = true;
    for (int s = 0; s < kMaxStages; ++s) {
      if (all) std::fill(std::begin(w.stage[s]), std::end(w.stage[s]), true);
      if (pixel)
        for (DWORD t : kPixelStageStates) w.stage[s][t] = true;
      if (vertex)
        for (DWORD t : kVertexStageStates) w.stage[s][t] = true;
    }
    // Starts at 1 because the first sampler state, D3DSAMP_ADDRESSU, has that number. A pixel
    // block leaves state 13 out, and a vertex block names no sampler state other than 13.
    for (auto& sampler : w.sampler)
      for (DWORD t = 1; t < kD3DSamplerStateCount; ++t) sampler[t] = t == kDMapOffset ? vertex : pixel;
    // These states belong to neither pipeline's block, so only a block of everything names them.
    // Render targets and the depth surface are in no block at all.
    if (all) {
      w.world = w.view = w.projection = w.material = w.viewport = w.scissor = w.indices = true;
      std::fill(std::begin(w.textureTransform), std::end(w.textureTransform), true);
      std::fill(std::begin(w.textures), std::end(w.textures), true);
      std::fill(std::begin(w.streams), std::end(w.streams), true);
    }
    // The declaration flag covers the flexible vertex format too: Capture and Apply treat the pair
    // as one state.
    if (vertex) {
      w.allLights = w.declaration = w.vertexShader = true;
      w.vsConst.assign(w.vsConst.size(), true);
      w.vsConstI.assign(w.vsConstI.size(), true);
      w.vsConstB.assign(w.vsConstB.size(), true);
    }
    if (pixel) {
      w.pixelShader = true;
      std::fill(std::begin(w.psConst), std::end(w.psConst), true);
      std::fill(std::begin(w.psConstI), std::end(w.psConstI), true);
      std::fill(std::begin(w.psConstB), std::end(w.psConstB), true);
    }
  }
  // Each Set with a null value gives back the reference that Capture or a Note method took, and
  // does nothing for a slot that was never filled.
  ~cStateBlock() override {
    for (auto& t : mTextures) Set<IDirect3DBaseTexture9>(t, nullptr);
    for (auto& s : mStreams) Set<cVertexBuffer>(s, nullptr);
    Set<cIndexBuffer>(mIndices, nullptr);
    Set<cVertexDeclaration>(mDecl, nullptr);
    Set<cVertexShader>(mVertexShader, nullptr);
    Set<cPixelShader>(mPixelShader, nullptr);
    // Released last: this may be the reference that keeps the device alive, and the objects
    // dropped above belong to that device.
    mDevice->Release();
  }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    mDevice->AddRef();
    *device = mDevice;
    return D3D_OK;
  }
  // Reads the device's members directly rather than through its Get methods. Only named states are
  // written, so a recorded block that captures again refreshes exactly the states it recorded and
  // gains no others.
  HRESULT Capture() override {
    const sStateSet& w = mWhich;
    const sDeviceState& d = mDevice->mState;
    sDeviceState& s = *mSaved;
    for (DWORD i = 0; i < kD3DRenderStateCount; ++i)
      if (w.render[i]) s.render[i] = d.render[i];
    for (int st = 0; st < kMaxStages; ++st)
      for (DWORD t = 0; t < kD3DTextureStageStateCount; ++t)
        if (w.stage[st][t]) s.stage[st][t] = d.stage[st][t];
    for (int sa = 0; sa < kSamplerSlots; ++sa)
      for (DWORD t = 0; t < kD3DSamplerStateCount; ++t)
        if (w.sampler[sa][t]) s.sampler[sa][t] = d.sampler[sa][t];
    if (w.world) s.world = d.world;
    if (w.view) s.view = d.view;
    if (w.projection) s.projection = d.projection;
    for (int i = 0; i < kMaxStages; ++i)
      if (w.textureTransform[i]) s.texture[i] = d.texture[i];
    if (w.material) s.material = d.material;
    if (w.viewport) s.viewport = d.viewport;
    if (w.scissor) s.scissor = d.scissor;
    // The whole map is replaced, so lights the device no longer has disappear from the block as
    // well.
    if (w.allLights) {
      s.lights = d.lights;
    } else {
      // A named light that the device does not have keeps the value it already has in the block.
      for (DWORD index : w.lights)
        if (auto it = d.lights.find(index); it != d.lights.end()) s.lights[index].light = it->second.light;
      for (DWORD index : w.lightEnables)
        if (auto it = d.lights.find(index); it != d.lights.end()) s.lights[index].enabled = it->second.enabled;
    }
    CopyRegisters(w.vsConst, s.vsConst, d.vsConst);
    CopyRegisters(w.vsConstI, s.vsConstI, d.vsConstI);
    CopyRegisters(w.vsConstB, s.vsConstB, d.vsConstB);
    CopyRegisters(w.psConst, s.psConst, d.psConst);
    CopyRegisters(w.psConstI, s.psConstI, d.psConstI);
    CopyRegisters(w.psConstB, s.psConstB, d.psConstB);
    // Set drops the object saved by an earlier capture and references the one bound now, so
    // capturing repeatedly does not pile up references.
    for (int i = 0; i < kSamplerSlots; ++i)
      if (w.textures[i]) Set(mTextures[i], mDevice->mTextures[i]);
    for (int i = 0; i < kMaxStreams; ++i)
      if (w.streams[i]) {
        Set(mStreams[i], mDevice->mStreams[i]);
        mStreamOffset[i] = mDevice->mStreamOffset[i];
        mStreamStride[i] = mDevice->mStreamStride[i];
      }
    if (w.indices) Set(mIndices, mDevice->mIndices);
    // The format is saved with the declaration so that Apply can tell how the binding was made.
    // After SetFVF(0) the format is 0 while the earlier declaration is still bound, and Apply then
    // binds that declaration directly.
    if (w.declaration) {
      Set(mDecl, mDevice->mDecl);
      mFVF = mDevice->mFVF;
    }
    if (w.vertexShader) Set(mVertexShader, mDevice->mVertexShader);
    if (w.pixelShader) Set(mPixelShader, mDevice->mPixelShader);
    return D3D_OK;
  }
  // Through the device's own operations, so that a block applied while another is being
  // recorded goes into that recording.
  HRESULT Apply() override {
    // Apply returns D3D_OK whatever the single setters answer, so one refused state does not stop
    // the others from being applied.
    const sStateSet& w = mWhich;
    const sDeviceState& s = *mSaved;
    cDevice& d = *mDevice;
    for (DWORD i = 0; i < kD3DRenderStateCount; ++i)
      if (w.render[i]) d.SetRenderState(D3DRENDERSTATETYPE(i), s.render[i]);
    for (int st = 0; st < kMaxStages; ++st)
      for (DWORD t = 0; t < kD3DTextureStageStateCount; ++t)
        if (w.stage[st][t]) d.SetTextureStageState(DWORD(st), D3DTEXTURESTAGESTATETYPE(t), s.stage[st][t]);
    // The block indexes samplers by dense slot, while the device's setters take the API's sampler
    // number and turn it into a slot with SamplerSlot. SamplerNumber does the way back.
    for (int sa = 0; sa < kSamplerSlots; ++sa)
      for (DWORD t = 0; t < kD3DSamplerStateCount; ++t)
        if (w.sampler[sa][t]) d.SetSamplerState(SamplerNumber(sa), D3DSAMPLERSTATETYPE(t), s.sampler[sa][t]);
    if (w.world) d.SetTransform(D3DTS_WORLD, &s.world);
    if (w.view) d.SetTransform(D3DTS_VIEW, &s.view);
    if (w.projection) d.SetTransform(D3DTS_PROJECTION, &s.projection);
    for (int i = 0; i < kMaxStages; ++i)
      if (w.textureTransform[i]) d.SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &s.texture[i]);
    if (w.material) d.SetMaterial(&s.material);
    // Written past SetViewport, which refuses a rectangle that does not fit render target 0. A
    // 1024 x 768 viewport applied while a 256 x 256 target is bound would otherwise be dropped.
    // The recording branch is repeated here because the setter that normally does it is bypassed.
    if (w.viewport) {  // as captured, whatever the target is now
      if (d.mRecording) d.mRecording->NoteViewport(s.viewport);
      else d.mState.viewport = s.viewport;
    }
    if (w.scissor) d.SetScissorRect(&s.scissor);
    // Goes through the saved lights, so a light the device gained after the capture stays as it
    // is. Values and enable flags are sent separately, in step with the two index sets of a
    // recorded block.
    for (const auto& [index, slot] : s.lights) {
      if (w.allLights || w.lights.count(index)) d.SetLight(index, &slot.light);
      if (w.allLights || w.lightEnables.count(index)) d.LightEnable(index, slot.enabled ? 1 : 0);
    }
    // The limit matters for a block captured with a larger register file than the device has now.
    // A run reaching past the end would be refused as a whole by the setter, and the valid
    // registers in it would be lost with it.
    ApplyRegisters(w.vsConst, s.vsConst, [&](UINT start, UINT n) {
      d.SetVertexShaderConstantF(start, s.vsConst[start], n);
    }, d.VertexFloatRegisters());
    ApplyRegisters(w.vsConstI, s.vsConstI, [&](UINT start, UINT n) {
      d.SetVertexShaderConstantI(start, s.vsConstI[start], n);
    }, d.VertexIntBoolRegisters());
    ApplyRegisters(w.vsConstB, s.vsConstB, [&](UINT start, UINT n) {
      d.SetVertexShaderConstantB(start, s.vsConstB + start, n);
    }, d.VertexIntBoolRegisters());
    ApplyRegisters(w.psConst, s.psConst, [&](UINT start, UINT n) {
      d.SetPixelShaderConstantF(start, s.psConst[start], n);
    }, kPixelConstants);
    ApplyRegisters(w.psConstI, s.psConstI, [&](UINT start, UINT n) {
      d.SetPixelShaderConstantI(start, s.psConstI[start], n);
    }, 16);
    ApplyRegisters(w.psConstB, s.psConstB, [&](UINT start, UINT n) {
      d.SetPixelShaderConstantB(start, s.psConstB + start, n);
    }, 16);
    // Passing the slot's pointer even when it is null is intended: a block captured with nothing
    // bound unbinds the texture again.
    for (int i = 0; i < kSamplerSlots; ++i)
      if (w.textures[i]) d.SetTexture(SamplerNumber(i), mTextures[i]);
    for (int i = 0; i < kMaxStreams; ++i)
      if (w.streams[i]) d.SetStreamSource(UINT(i), mStreams[i], mStreamOffset[i], mStreamStride[i]);
    if (w.indices) d.SetIndices(mIndices);
    // A recorded SetFVF saves the format with a null declaration, so the format has to be tried
    // first. SetFVF then finds or makes the device's shared declaration for it and sets the
    // device's format too, which SetVertexDeclaration would clear.
    if (w.declaration) {
      if (mFVF != 0)
        d.SetFVF(mFVF);
      else
        d.SetVertexDeclaration(mDecl);
    }
    if (w.vertexShader) d.SetVertexShader(mVertexShader);
    if (w.pixelShader) d.SetPixelShader(mPixelShader);
    return D3D_OK;
  }

  // Recording: each state set names that state and keeps its value.
  void NoteRender(DWORD i, DWORD v) {
    // The Note methods check no ranges: the device's setters have checked the state number, stage,
    // slot or register range before they call. A new caller must do the same, or it writes past
    // the arrays.
    mWhich.render[i] = true;
    mSaved->render[i] = v;
  }
  void NoteStage(DWORD stage, DWORD type, DWORD v) {
    mWhich.stage[stage][type] = true;
    mSaved->stage[stage][type] = v;
  }
  void NoteSampler(int slot, DWORD type, DWORD v) {
    mWhich.sampler[slot][type] = true;
    mSaved->sampler[slot][type] = v;
  }
  void NoteTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& m) {
    // Each comma expression sets the flag and the matrix in one branch. Other matrices match no
    // branch and are dropped; SetTransform calls here only for the ones listed.
    if (state == D3DTS_WORLD) mWhich.world = true, mSaved->world = m;
    else if (state == D3DTS_VIEW) mWhich.view = true, mSaved->view = m;
    else if (state == D3DTS_PROJECTION) mWhich.projection = true, mSaved->projection = m;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
      mWhich.textureTransform[state - D3DTS_TEXTURE0] = true, mSaved->texture[state - D3DTS_TEXTURE0] = m;
  }
  void NoteMaterial(const D3DMATERIAL9& m) {
    mWhich.material = true;
    mSaved->material = m;
  }
  void NoteViewport(const D3DVIEWPORT9& v) {
    mWhich.viewport = true;
    mSaved->viewport = v;
  }
  void NoteScissor(const RECT& r) {
    mWhich.scissor = true;
    mSaved->scissor = r;
  }
  void NoteLight(DWORD index, const D3DLIGHT9& l) {
    // Creates the light's slot if needed but does not name its enable flag, so applying the block
    // leaves the light on or off as the device has it.
    mWhich.lights.insert(index);
    mSaved->lights[index].light = l;
  }
  // A light first named by its enable starts as the device would make it.
  void NoteLightEnable(DWORD index, bool enable, const D3DLIGHT9& fresh) {
    // try_emplace tells a new light from one that SetLight recorded earlier: after SetLight(2) and
    // LightEnable(2) the recorded light 2 is kept. The default put into a new slot is not named in
    // the lights set, so Apply sends just the enable, and the device makes the same default itself
    // if it lacks the light.
    mWhich.lightEnables.insert(index);
    auto [it, added] = mSaved->lights.try_emplace(index);
    if (added) it->second.light = fresh;
    it->second.enabled = enable;
  }
  // N, the number of values in one register, is deduced from the table, so the byte count follows
  // the register type: three registers of four floats mark three flags and copy 48 bytes. The
  // flags are a template parameter because they are a vector for vertex constants and a plain
  // array for pixel constants.
  template <class T, size_t N, class Which>
  void NoteRegisters(Which& which, T (*table)[N], UINT start, const T* data, UINT count) {
    for (UINT i = 0; i < count; ++i) which[start + i] = true;
    std::memcpy(table[start], data, size_t(count) * sizeof(T) * N);
  }
  void NoteVSConstF(UINT start, const float* data, UINT count) {
    NoteRegisters(mWhich.vsConst, mSaved->vsConst, start, data, count);
  }
  void NoteVSConstI(UINT start, const int* data, UINT count) {
    NoteRegisters(mWhich.vsConstI, mSaved->vsConstI, start, data, count);
  }
  void NotePSConstF(UINT start, const float* data, UINT count) {
    NoteRegisters(mWhich.psConst, mSaved->psConst, start, data, count);
  }
  void NotePSConstI(UINT start, const int* data, UINT count) {
    NoteRegisters(mWhich.psConstI, mSaved->psConstI, start, data, count);
  }
  void NoteVSConstB(UINT start, const BOOL* data, UINT count) {
    // Any non-zero value is stored as 1, as StoreBools does on the device, so a recorded constant
    // reads back the same as a directly set one.
    for (UINT i = 0; i < count; ++i) mWhich.vsConstB[start + i] = true, mSaved->vsConstB[start + i] = data[i] ? 1 : 0;
  }
  void NotePSConstB(UINT start, const BOOL* data, UINT count) {
    for (UINT i = 0; i < count; ++i) mWhich.psConstB[start + i] = true, mSaved->psConstB[start + i] = data[i] ? 1 : 0;
  }
  void NoteTexture(int slot, IDirect3DBaseTexture9* texture) {
    // The block takes its own reference, so the application may release the texture before the
    // recording ends or the block is applied.
    mWhich.textures[slot] = true;
    Set(mTextures[slot], texture);
  }
  void NoteStream(UINT stream, cVertexBuffer* buffer, UINT offset, UINT stride) {
    // Buffer, offset and stride are named as one state, since SetStreamSource sets them together.
    mWhich.streams[stream] = true;
    Set(mStreams[stream], buffer);
    mStreamOffset[stream] = offset;
    mStreamStride[stream] = stride;
  }
  void NoteIndices(cIndexBuffer* buffer) {
    mWhich.indices = true;
    Set(mIndices, buffer);
  }
  void NoteDeclaration(cVertexDeclaration* decl, DWORD fvf) {
    // The declaration is null when the state came from SetFVF, and the format is 0 when it came
    // from SetVertexDeclaration.
    mWhich.declaration = true;
    Set(mDecl, decl);
    mFVF = fvf;
  }
  void NoteVertexShader(cVertexShader* shader) {
    mWhich.vertexShader = true;
    Set(mVertexShader, shader);
  }
  void NotePixelShader(cPixelShader* shader) {
    mWhich.pixelShader = true;
    Set(mPixelShader, shader);
  }

 private:
  // Copies register by register, and sizeof to[i] is one whole register both for rows of values
  // and for the single BOOLs. The tables come in as array references because std::size needs their
  // real length; the flags must cover at least that many registers.
  template <class Which, class T>
  static void CopyRegisters(const Which& which, T& to, const T& from) {
    const size_t n = std::size(to);
    for (size_t i = 0; i < n; ++i)
      if (which[i]) std::memcpy(&to[i], &from[i], sizeof to[i]);
  }
  // Calls `set` for each run of named registers below `limit` (the file's size now).
  template <class Which, class T, class F>
  static void ApplyRegisters(const Which& which, const T&, F set, UINT limit) {
    // With registers 2, 3, 4 and 9 named and a limit of 256, this calls set(2, 3) and then set(9,
    // 1). With a limit of 4 the first run is cut to set(2, 2) and register 9 is not reached.
    for (UINT i = 0; i < limit;) {
      if (!which[i]) {
        ++i;
        continue;
      }
      UINT end = i;
      while (end < limit && which[end]) ++end;
      set(i, end - i);
      i = end;
    }
  }

  cDevice* mDevice;
  sStateSet mWhich;
  // Holds plain values only. The bound objects are kept in the members below, where their
  // references can be managed.
  std::unique_ptr<sDeviceState> mSaved;
  // The objects of the saved state, referenced.
  IDirect3DBaseTexture9* mTextures[kSamplerSlots]{};
  cVertexBuffer* mStreams[kMaxStreams]{};
  UINT mStreamOffset[kMaxStreams]{}, mStreamStride[kMaxStreams]{};
  cIndexBuffer* mIndices = nullptr;
  cVertexDeclaration* mDecl = nullptr;
  // Non-zero when the declaration state came from a flexible format. mDecl is then null in a
  // recorded block and the device's shared declaration in a captured one.
  DWORD mFVF = 0;
  cVertexShader* mVertexShader = nullptr;
  cPixelShader* mPixelShader = nullptr;
};

// ---- Queries (event queries: the work is done once GL has finished it) -------------------------
class cQuery final : public cRefObject<IDirect3DQuery9> {
 public:
  // The query keeps its device alive, because GetData needs the device's context to wait on.
  cQuery(cDevice* device, D3DQUERYTYPE type) : mDevice(device), mType(type) { mDevice->AddRef(); }
  ~cQuery() override { mDevice->Release(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    mDevice->AddRef();
    *device = mDevice;
    return D3D_OK;
  }
  D3DQUERYTYPE GetType() override { return mType; }
  DWORD GetDataSize() override { return sizeof(BOOL); }
  // The flags are not looked at, so beginning and ending the query both count as issuing it.
  HRESULT Issue(DWORD) override {
    mIssued = true;
    return D3D_OK;
  }
  HRESULT GetData(void* data, DWORD size, DWORD) override {
    // A query that was never issued looks as if it were still pending. Once issued, it stays
    // answerable.
    if (!mIssued) return S_FALSE;
    // There is no polling: glFinish returns when GL has completed the work given to it, so the
    // event has happened by then and a caller that loops until S_OK leaves after one pass. Without
    // a buffer, or with one smaller than a BOOL, the answer is D3D_OK and nothing is waited for.
    if (data && size >= GetDataSize()) {
      if (mDevice->MakeCurrent()) glFinish();
      *static_cast<BOOL*>(data) = 1;
    }
    return D3D_OK;
  }

 private:
  cDevice* mDevice;
  D3DQUERYTYPE mType;
  bool mIssued = false;
};

// ---- Device ------------------------------------------------------------------------------------
cDevice::cDevice(IDirect3D9* d3d, cGLContext* context, D3DDEVTYPE type, HWND focus, DWORD behavior)
    : mD3D(d3d), mType(type), mFocus(focus), mBehavior(behavior), mContext(context) {
  mD3D->AddRef();
  // A mixed device is created with a flag of its own, so it starts in hardware mode and can be
  // switched by SetSoftwareVertexProcessing.
  mSoftwareVP = (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  // An identity ramp: multiplying by 257 spreads 0 to 255 exactly over 0 to 65535, so 128 becomes
  // 32896 and 255 becomes 65535.
  for (UINT i = 0; i < 256; ++i)
    mGamma.red[i] = mGamma.green[i] = mGamma.blue[i] = WORD(i * 257);
  // The size of the back buffer is not known yet. Init ends in Reset, which sets the defaults
  // again from the real parameters.
  SetDefaults();
}

cDevice::~cDevice() {
  // Resources keep the device alive, so only the device's own objects remain here.
  MakeCurrent();
  // The bindings go before the surfaces and the cached declarations, since each binding holds a
  // reference of its own to them. All of this needs the context made current above, as releasing a
  // resource can delete GL objects.
  for (auto& t : mTextures) Set<IDirect3DBaseTexture9>(t, nullptr);
  for (int i = 0; i < kMaxStreams; ++i) Set<cVertexBuffer>(mStreams[i], nullptr);
  Set<cIndexBuffer>(mIndices, nullptr);
  Set<cVertexDeclaration>(mDecl, nullptr);
  Set<cVertexShader>(mVertexShader, nullptr);
  Set<cPixelShader>(mPixelShader, nullptr);
  ReleaseImplicitSurfaces();
  // Gives back the cache's own reference to each flexible-format declaration. The one held by the
  // current binding was dropped with mDecl above.
  for (auto& d : mFVFDecls) d.second->DeviceRelease();
  if (mRecording) mRecording->Release();
  for (auto& p : mPrograms) glDeleteProgram(p.second.program);
  // Names of deleted programs, buffers and samplers may come back for new objects.
  JQD3D9ForgetGLState();
  if (mFBO) glDeleteFramebuffers(1, &mFBO);
  if (mVAO) glDeleteVertexArrays(1, &mVAO);
  if (mUPBuffer) glDeleteBuffers(1, &mUPBuffer);
  if (mUPIndexBuffer) glDeleteBuffers(1, &mUPIndexBuffer);
  glDeleteSamplers(kMaxSamplers, mSamplers);
  glDeleteSamplers(kMaxSamplers, mMagSamplers);
  mD3D->Release();
}

bool cDevice::Answers(const IID& iid) const {
  return JQD3D9SameIID(iid, IID_IUnknown) || JQD3D9SameIID(iid, IID_IDirect3DDevice9);
}

// An unchecked cast: the pointer must be a device of this layer, not some other implementation of
// the interface.
cDevice* JQD3D9DeviceImpl(IDirect3DDevice9* device) { return static_cast<cDevice*>(device); }

// Puts every state value back to its Direct3D default. Reset calls it after mParams is filled in,
// because the depth test, viewport and scissor defaults depend on it. Bound textures, streams,
// shaders and targets are not touched here; Reset drops those itself.
void cDevice::SetDefaults() {
  sDeviceState& s = mState;
  // Everything not listed below therefore starts at 0, which leaves alpha test, blending, fog,
  // stencil and scissor test off.
  s.render.fill(0);
  auto rs = [&](D3DRENDERSTATETYPE t, DWORD v) { s.render[t] = v; };
  // The depth test is on by default only when the device made a depth surface of its own.
  rs(D3DRS_ZENABLE, mParams.EnableAutoDepthStencil ? 1 : 0);
  rs(D3DRS_FILLMODE, D3DFILL_SOLID);
  rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  rs(D3DRS_ZWRITEENABLE, 1);
  rs(D3DRS_LASTPIXEL, 1);
  rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
  rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  rs(D3DRS_CULLMODE, D3DCULL_CCW);
  rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  rs(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
  rs(D3DRS_FOGEND, FloatBits(1.0f));
  rs(D3DRS_FOGDENSITY, FloatBits(1.0f));
  rs(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  rs(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  rs(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  rs(D3DRS_STENCILMASK, 0xffffffffu);
  rs(D3DRS_STENCILWRITEMASK, 0xffffffffu);
  rs(D3DRS_TEXTUREFACTOR, 0xffffffffu);
  rs(D3DRS_CLIPPING, 1);
  rs(D3DRS_LIGHTING, 1);
  rs(D3DRS_COLORVERTEX, 1);
  rs(D3DRS_LOCALVIEWER, 1);
  rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  rs(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
  rs(D3DRS_POINTSIZE, FloatBits(1.0f));
  rs(D3DRS_POINTSIZE_MIN, FloatBits(1.0f));
  rs(D3DRS_POINTSIZE_MAX, FloatBits(64.0f));
  rs(D3DRS_MULTISAMPLEANTIALIAS, 1);
  rs(D3DRS_MULTISAMPLEMASK, 0xffffffffu);
  rs(D3DRS_COLORWRITEENABLE, 0xf);
  rs(D3DRS_COLORWRITEENABLE1, 0xf);
  rs(D3DRS_COLORWRITEENABLE2, 0xf);
  rs(D3DRS_COLORWRITEENABLE3, 0xf);
  rs(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  rs(D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP);
  rs(D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP);
  rs(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP);
  rs(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
  rs(D3DRS_BLENDFACTOR, 0xffffffffu);
  rs(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
  rs(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
  rs(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
  for (int i = 0; i < kMaxStages; ++i) {
    DWORD* st = s.stage[i];
    std::fill(st, st + kD3DTextureStageStateCount, 0);
    // Stage 0 multiplies the texture by the incoming colour and takes its alpha from the texture.
    // A disabled colour operation ends the chain of stages, so by default nothing after stage 0
    // takes part. Each stage reads the texture coordinate set with its own number.
    st[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    st[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    st[D3DTSS_COLORARG1] = st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    st[D3DTSS_COLORARG2] = st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    st[D3DTSS_COLORARG0] = st[D3DTSS_ALPHAARG0] = st[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    st[D3DTSS_TEXCOORDINDEX] = DWORD(i);
    s.texture[i] = kIdentity;
  }
  for (auto& sa : s.sampler) {
    std::fill(sa, sa + kD3DSamplerStateCount, 0);
    sa[D3DSAMP_ADDRESSU] = sa[D3DSAMP_ADDRESSV] = sa[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sa[D3DSAMP_MAGFILTER] = sa[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    // With no mipmap filter the first level alone is sampled until the application chooses
    // otherwise.
    sa[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sa[D3DSAMP_MAXANISOTROPY] = 1;
  }
  s.world = s.view = s.projection = kIdentity;
  s.material = {};
  // After this GetLight and GetLightEnable fail for any index until SetLight or LightEnable makes
  // the light again.
  s.lights.clear();
  // Shader constants start as zeros, as on a new device.
  std::memset(s.vsConst, 0, sizeof s.vsConst);
  std::memset(s.psConst, 0, sizeof s.psConst);
  std::memset(s.vsConstI, 0, sizeof s.vsConstI);
  std::memset(s.psConstI, 0, sizeof s.psConstI);
  std::memset(s.vsConstB, 0, sizeof s.vsConstB);
  std::memset(s.psConstB, 0, sizeof s.psConstB);
  s.viewport = {0, 0, mParams.BackBufferWidth, mParams.BackBufferHeight, 0.0f, 1.0f};
  s.scissor = {0, 0, LONG(mParams.BackBufferWidth), LONG(mParams.BackBufferHeight)};
}

// Second step of creation, separate from the constructor because it can fail. The GL names made
// here last until the destructor and are reused by later resets. Ending in Reset lets creation and
// reset share one path for checking parameters, making surfaces and reporting the final sizes to
// the caller.
HRESULT cDevice::Init(D3DPRESENT_PARAMETERS* params) {
  if (!MakeCurrent()) return D3DERR_NOTAVAILABLE;
  glGenFramebuffers(1, &mFBO);
  glGenVertexArrays(1, &mVAO);
  glGenBuffers(1, &mUPBuffer);
  glGenBuffers(1, &mUPIndexBuffer);
  glGenSamplers(kMaxSamplers, mSamplers);
  glGenSamplers(kMaxSamplers, mMagSamplers);
  return Reset(params);
}

// Works on mParams in place, so the sizes, format and count filled in here are what Reset hands
// back to the application. On failure a part of the chain may already exist; it stays in its slots
// and is released by the next successful pass through Reset or by the destructor.
HRESULT cDevice::CreateImplicitSurfaces() {
  D3DPRESENT_PARAMETERS& p = mParams;
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
    RECT r{0, 0, 0, 0};
    HWND w = p.hDeviceWindow ? p.hDeviceWindow : mFocus;
    // Each missing side is filled in by itself: 0 x 480 in a window of 640 x 400 becomes 640 x
    // 480. With no window, or one with an empty client area, the missing side becomes 1 below,
    // because CreateRenderTarget refuses a size of zero.
    if (w && nJQWin::GetClientRect(w, &r) && r.right > 0 && r.bottom > 0) {
      if (!p.BackBufferWidth) p.BackBufferWidth = UINT(r.right);
      if (!p.BackBufferHeight) p.BackBufferHeight = UINT(r.bottom);
    }
    if (!p.BackBufferWidth) p.BackBufferWidth = 1;
    if (!p.BackBufferHeight) p.BackBufferHeight = 1;
  }
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  IDirect3DSurface9* bb = nullptr;
  HRESULT hr = CreateRenderTarget(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat, p.MultiSampleType,
                                  p.MultiSampleQuality, (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ? 1 : 0, &bb,
                                  nullptr);
  if (FAILED(hr)) return hr;
  mBackBuffer = JQD3D9SurfaceImpl(bb);
  // CreateRenderTarget returns a surface set up for an application: it holds the device and counts
  // against Reset. For the device's own surface both must be undone. The hold would form a cycle
  // that keeps device and surface alive for good, and the count would make every Reset fail. The
  // flag is cleared together with the count so that the two stay in step.
  mBackBuffer->mCountsForReset = false;
  mBackBuffer->DropDeviceHold();
  --mDefaultPoolObjects;
  // Further back buffers of the chain: surfaces of their own that GetBackBuffer hands out.
  for (UINT i = 1; i < p.BackBufferCount; ++i) {
    IDirect3DSurface9* more = nullptr;
    hr = CreateRenderTarget(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat, p.MultiSampleType,
                            p.MultiSampleQuality, (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ? 1 : 0, &more,
                            nullptr);
    if (FAILED(hr)) return hr;
    // Back buffer 1 is in slot 0. Reset allows at most three back buffers, so the index here is 0
    // or 1.
    cSurface*& slot = mMoreBackBuffers[i - 1];
    slot = JQD3D9SurfaceImpl(more);
    slot->mCountsForReset = false;
    slot->DropDeviceHold();
    --mDefaultPoolObjects;
  }
  if (p.EnableAutoDepthStencil) {
    IDirect3DSurface9* ds = nullptr;
    hr = CreateDepthStencilSurface(p.BackBufferWidth, p.BackBufferHeight, p.AutoDepthStencilFormat,
                                   p.MultiSampleType, p.MultiSampleQuality, 0, &ds, nullptr);
    if (FAILED(hr)) return hr;
    mAutoDepth = JQD3D9SurfaceImpl(ds);
    mAutoDepth->mCountsForReset = false;
    mAutoDepth->DropDeviceHold();
    --mDefaultPoolObjects;
  }
  // The default bindings take references of their own on top of those in mBackBuffer and
  // mAutoDepth. Without an automatic depth surface mAutoDepth is null here, and the depth binding
  // is left empty.
  Set(mRenderTargets[0], mBackBuffer);
  Set(mDepthStencil, mAutoDepth);
  return D3D_OK;
}

// Drops the bindings as well as the chain's own references, including targets that the application
// bound itself. Each slot ends up null, so a second call does nothing.
void cDevice::ReleaseImplicitSurfaces() {
  for (auto& target : mRenderTargets) Set<cSurface>(target, nullptr);
  Set<cSurface>(mDepthStencil, nullptr);
  Set<cSurface>(mBackBuffer, nullptr);
  for (auto& more : mMoreBackBuffers) Set<cSurface>(more, nullptr);
  Set<cSurface>(mAutoDepth, nullptr);
}

// Clears matching slots without dropping a reference, so this is no way to unbind a live texture;
// that is what Set does. Forgetting a texture also forgets the framebuffer attachments, because
// one of its levels may be attached.
void cDevice::ForgetTexture(cBaseTextureImpl* texture) {
  for (auto& t : mTextures)
    if (t && JQD3D9TextureImpl(t) == texture) t = nullptr;
  ForgetSurface(nullptr);
}
// The argument is not looked at: all attachments become unknown and the next BindTargets sets them
// again. The depth marker is all ones rather than 0, because 0 already means that no depth surface
// is attached.
void cDevice::ForgetSurface(cSurface*) {
  // GL may hand the deleted object's name to the next texture or renderbuffer: attach afresh.
  for (auto& bound : mBoundColor) bound = kUnknownAttachment;
  mBoundDepth = ~0u;
}

HRESULT cDevice::TestCooperativeLevel() {
  // A persistent loss cannot be ended by the application yet, and Reset refuses it too. Any other
  // loss, such as the one a failed Reset leaves behind, is answered with the code that asks for a
  // Reset.
  if (!mLost) return D3D_OK;
  return mLossPersistent ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

// Parameters are checked before anything changes, so refused ones leave the device as it was.
// After that the order is: unbind everything, check that nobody holds default-pool objects,
// release the old surfaces, take over the parameters, build the new surfaces, set the defaults. A
// failure in the later steps leaves the device lost until a Reset succeeds.
HRESULT cDevice::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  if (mLost && mLossPersistent) return D3DERR_DEVICELOST;
  // Creating the back buffer would refuse multisampling as well, but by then the old surfaces
  // would be gone.
  if (params->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (params->EnableAutoDepthStencil && !D3DFormatIsDepth(params->AutoDepthStencilFormat))
    return D3DERR_INVALIDCALL;
  // At most three back buffers, and only one with the copy swap effect.
  if (params->BackBufferCount > 3 || (params->SwapEffect == D3DSWAPEFFECT_COPY && params->BackBufferCount > 1))
    return D3DERR_INVALIDCALL;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // Reset first puts every binding back to its default: the device's own references end, so an
  // object that the application has released while it was still bound (a texture on a stage, a
  // render target, a stream) goes now and does not count below.
  for (auto& t : mTextures) Set<IDirect3DBaseTexture9>(t, nullptr);
  for (int i = 0; i < kMaxStreams; ++i) {
    Set<cVertexBuffer>(mStreams[i], nullptr);
    mStreamOffset[i] = mStreamStride[i] = 0;
  }
  Set<cIndexBuffer>(mIndices, nullptr);
  Set<cVertexDeclaration>(mDecl, nullptr);
  Set<cVertexShader>(mVertexShader, nullptr);
  Set<cPixelShader>(mPixelShader, nullptr);
  mFVF = 0;
  for (auto& target : mRenderTargets) Set<cSurface>(target, nullptr);
  Set<cSurface>(mDepthStencil, nullptr);
  // Every default-pool object must have been released, and no one else may still hold a back
  // buffer or the automatic depth surface: otherwise the reset fails and the device stays lost.
  auto heldElsewhere = [](cSurface* s) { return s && s->OwnRefs() > 1u; };
  // The one reference allowed is the device's own, held by the member itself. The test comes after
  // the bindings are dropped, so that a bound back buffer is not mistaken for one held by the
  // application.
  if (mDefaultPoolObjects > 0 || heldElsewhere(mBackBuffer) || heldElsewhere(mMoreBackBuffers[0]) ||
      heldElsewhere(mMoreBackBuffers[1]) || heldElsewhere(mAutoDepth)) {
    // Target 0 and the depth surface are bound again so that the device still has valid targets.
    // The other bindings stay dropped, and the state values stay as they were because SetDefaults
    // is not reached.
    Set(mRenderTargets[0], mBackBuffer);
    Set(mDepthStencil, mAutoDepth);
    mLost = true;
    return D3DERR_INVALIDCALL;
  }
  // The old surfaces go before the new ones are made, so both sets never have to exist at the same
  // time.
  ReleaseImplicitSurfaces();
  mParams = *params;
  HRESULT hr = CreateImplicitSurfaces();
  if (FAILED(hr)) {
    mLost = true;
    return hr;
  }
  *params = mParams;
  // Must follow CreateImplicitSurfaces: only then does mParams hold the final back buffer size for
  // the viewport and scissor.
  SetDefaults();
  mLost = false;
  // A reset in the middle of a scene ends that scene, so the application has to call BeginScene
  // again.
  mInScene = false;
  // The new textures may have been given the names of the old ones, and the stored attachment keys
  // would then match by accident.
  for (auto& bound : mBoundColor) bound = kUnknownAttachment;
  mBoundDepth = ~0u;
  return D3D_OK;
}

// The rectangles and the dirty region are ignored: the whole back buffer is shown. Presenting
// inside a scene is refused.
HRESULT cDevice::Present(const RECT*, const RECT*, HWND window, const void*) {
  if (mLost) return D3DERR_DEVICELOST;
  if (mInScene) return D3DERR_INVALIDCALL;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // The window passed in wins over the device window, and the focus window is the last resort.
  HWND w = window ? window : (mParams.hDeviceWindow ? mParams.hDeviceWindow : mFocus);
  if (!mContext->PresentTexture(w, mBackBuffer->mGLTexture, mParams.BackBufferWidth, mParams.BackBufferHeight))
    return D3DERR_DRIVERINTERNALERROR;
  // A chain of several back buffers flips: back buffer 0 now holds what was back buffer 1, and
  // the buffer just shown goes to the end of the chain. The surface objects stay put (render
  // targets bound to them keep drawing into "the current back buffer"); their pixels move.
  if (mParams.SwapEffect != D3DSWAPEFFECT_COPY) {
    cSurface* chain[3] = {mBackBuffer, mMoreBackBuffers[0], mMoreBackBuffers[1]};
    // Swapping neighbours in order rotates the chain. With contents A, B, C the first swap gives
    // B, A, C and the second B, C, A, so the frame just shown ends up last. With a single back
    // buffer the loop does not run.
    for (UINT i = 0; i + 1 < mParams.BackBufferCount && i + 1 < 3 && chain[i + 1]; ++i)
      chain[i]->SwapPixels(*chain[i + 1]);
    for (auto& bound : mBoundColor) bound = kUnknownAttachment;
  }
  return D3D_OK;
}

HRESULT cDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (swapChain != 0 || index >= mParams.BackBufferCount || !mBackBuffer) return D3DERR_INVALIDCALL;
  cSurface* chosen = index == 0 ? mBackBuffer : mMoreBackBuffers[index - 1];
  // A Reset that failed part way can leave the chain shorter than the count in mParams says.
  if (!chosen) return D3DERR_INVALIDCALL;
  chosen->AddRef();
  *surface = chosen;
  return D3D_OK;
}

HRESULT cDevice::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  return mD3D->GetDeviceCaps(0, mType, caps);
}
HRESULT cDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return mD3D->GetAdapterDisplayMode(0, mode);
}
HRESULT cDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = {0, mType, mFocus, mBehavior};
  return D3D_OK;
}

// ---- Resource creation ---------------------------------------------------------------------------
namespace {
// Block-compressed formats are tested on their own because they are sized by 4 x 4 block, not by
// pixel. Depth and index formats do have a size per pixel, so they have to be excluded by name.
bool TextureFormatOK(D3DFORMAT f) {
  return D3DFormatIsBlockCompressed(f) ||
         (D3DFormatBytesPerPixel(f) > 0 && !D3DFormatIsDepth(f) && f != D3DFMT_INDEX16 && f != D3DFMT_INDEX32 &&
          f != D3DFMT_P8);
}
// Bytes a chain of levels takes (one face).
uint64_t ChainBytes(D3DFORMAT format, UINT w, UINT h, UINT levels) {
  // Each side is halved per level but held at 1: an 8 x 2 texture with four levels has 8 x 2, 4 x
  // 1, 2 x 1 and 1 x 1, which is 23 pixels or 92 bytes at four bytes a pixel. The product is
  // formed in 64 bits.
  uint64_t bytes = 0;
  for (UINT l = 0; l < levels; ++l)
    bytes += uint64_t(D3DFormatPitch(format, std::max(1u, w >> l))) * D3DFormatRows(format, std::max(1u, h >> l));
  return bytes;
}
// Counts the levels down to 1 x 1, with the longer side deciding: 256 x 64 gives 9, the last two
// steps of the height staying at 1.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

// Hands a held object out through an out-parameter with one reference added.
template <class T, class I>
HRESULT HandOut(T* held, I** out) {
  // Nothing bound is a success with a null result, unlike GetRenderTarget and
  // GetDepthStencilSurface, which answer D3DERR_NOTFOUND. The caller has to release what it gets.
  if (!out) return D3DERR_INVALIDCALL;
  *out = held;
  if (held) held->AddRef();
  return D3D_OK;
}

// Stores or loads `count` four-float shader constants from register `start` of a table of `size`.
// Whether registers start .. start + count - 1 lie in a file of `size` (no wrap-around).
bool ConstantRangeOK(UINT size, UINT start, UINT count) { return start <= size && count <= size - start; }
// The table's row type gives N, so one template serves float and integer registers: two registers
// of four floats from register 10 write 32 bytes at table[10].
template <class T, size_t N>
HRESULT StoreConstants(T (*table)[N], UINT size, UINT start, const T* data, UINT count) {
  // In a file of 256 registers, start 250 with count 10 is refused because 10 is more than the 6
  // that are left. Comparing with the remainder instead of adding means a huge count cannot wrap
  // into range. A count of 0 succeeds and copies nothing.
  if (!data || !ConstantRangeOK(size, start, count)) return D3DERR_INVALIDCALL;
  std::memcpy(table[start], data, size_t(count) * sizeof(T) * N);
  return D3D_OK;
}
template <class T, size_t N>
HRESULT LoadConstants(const T (*table)[N], UINT size, UINT start, T* data, UINT count) {
  if (!data || !ConstantRangeOK(size, start, count)) return D3DERR_INVALIDCALL;
  std::memcpy(data, table[start], size_t(count) * sizeof(T) * N);
  return D3D_OK;
}
HRESULT StoreBools(BOOL* table, UINT size, UINT start, const BOOL* data, UINT count) {
  if (!data || !ConstantRangeOK(size, start, count)) return D3DERR_INVALIDCALL;
  // Normalised to 0 or 1, so the Get methods return 1 for any non-zero value the application
  // passed.
  for (UINT i = 0; i < count; ++i) table[start + i] = data[i] ? 1 : 0;
  return D3D_OK;
}
HRESULT LoadBools(const BOOL* table, UINT size, UINT start, BOOL* data, UINT count) {
  if (!data || !ConstantRangeOK(size, start, count)) return D3DERR_INVALIDCALL;
  std::memcpy(data, table + start, size_t(count) * sizeof(BOOL));
  return D3D_OK;
}
}  // namespace

// Books the bytes before a resource is made. The first comparison catches a budget that was
// lowered below what is already in use, and it keeps the subtraction after it from wrapping. With
// 256 MB allowed and 250 MB used, a request for 8 MB exceeds the remaining 6 MB and fails. A size
// of 0 passes even over budget, which is how resources outside the default pool go uncharged.
HRESULT cDevice::ChargeVideoMemory(uint64_t bytes) {
  if (bytes == 0) return D3D_OK;
  const uint64_t budget = JQD3D9GetVideoMemoryBudget();
  if (mVideoMemoryUsed > budget || bytes > budget - mVideoMemoryUsed) return D3DERR_OUTOFVIDEOMEMORY;
  mVideoMemoryUsed += bytes;
  return D3D_OK;
}

UINT cDevice::GetAvailableTextureMem() {
  const uint64_t budget = JQD3D9GetVideoMemoryBudget();
  const uint64_t free = budget > mVideoMemoryUsed ? budget - mVideoMemoryUsed : 0;
  // The budget is a 64-bit number and can be set above 4 GB, so the answer is capped at what a
  // UINT can hold instead of being truncated.
  return UINT(std::min<uint64_t>(free, 0xFFFFFFFFu));
}

// All refusals come before the video memory is charged, so a refused call leaves the accounting
// unchanged. SetVideoBytes then records on the texture how much was booked for it. The other
// resource methods keep the same order.
HRESULT cDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9** texture, void* sharedHandle) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > 4096 || height > 4096 || !TextureFormatOK(format) ||
      pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  // Render targets and depth surfaces exist in the default pool only, and a managed texture cannot
  // be dynamic.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_RENDERTARGET) && D3DFormatIsBlockCompressed(format)) return D3DERR_NOTAVAILABLE;
  const UINT chain = FullChain(width, height);
  // A count of 0 asks for the full chain, and a count above the chain is turned into 0, which the
  // next line refuses. For 256 x 256 the chain is 9: 0 becomes 9, 4 stays 4, and 10 is refused.
  if (levels == 0 || levels > chain) levels = levels == 0 ? chain : 0;
  if (levels == 0) return D3DERR_INVALIDCALL;
  // With generated mipmaps the full chain is made whatever count was asked for, provided the pool
  // is default or managed. In the other pools the requested count stands.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED ? chain : levels;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // Only default-pool textures count against the video memory budget.
  const uint64_t bytes = pool == D3DPOOL_DEFAULT ? ChainBytes(format, width, height, levels) : 0;
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  auto* t = new cTexture(this, false, width, height, levels, usage, format, pool);
  t->SetVideoBytes(bytes);
  *texture = t;
  return D3D_OK;
}

HRESULT cDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** texture, void* sharedHandle) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle || edge == 0 || edge > 4096 || !TextureFormatOK(format) || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;
  const UINT chain = FullChain(edge, edge);
  if (levels == 0) levels = chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // ChainBytes measures one face, hence the factor of six.
  const uint64_t bytes = pool == D3DPOOL_DEFAULT ? 6 * ChainBytes(format, edge, edge, levels) : 0;
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  auto* t = new cCubeTexture(this, true, edge, edge, levels, usage, format, pool);
  t->SetVideoBytes(bytes);
  *texture = t;
  return D3D_OK;
}

HRESULT cDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                    IDirect3DVertexBuffer9** buffer, void* sharedHandle) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (sharedHandle || length == 0 || pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // A flexible format must be one Direct3D defines, and the buffer must hold one vertex of it.
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  // A vertex with position and diffuse colour takes 16 bytes, so a buffer of 12 bytes is refused
  // for that format. Format 0 skips both checks.
  if (fvf != 0 && (!D3DDeclFromFVF(fvf, elements) || length < D3DFVFSize(fvf))) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  const uint64_t bytes = pool == D3DPOOL_DEFAULT ? length : 0;
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  auto* b = new cVertexBuffer(this, length, usage, fvf, pool);
  b->SetVideoBytes(bytes);
  *buffer = b;
  return D3D_OK;
}

HRESULT cDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** buffer, void* sharedHandle) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (sharedHandle || length == 0 || pool >= D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  const uint64_t bytes = pool == D3DPOOL_DEFAULT ? length : 0;
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  auto* b = new cIndexBuffer(this, length, usage, format, pool);
  b->SetVideoBytes(bytes);
  *buffer = b;
  return D3D_OK;
}

HRESULT cDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD,
                                    BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > 4096 || height > 4096) return D3DERR_INVALIDCALL;
  if (ms != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  // The question goes to the same object that answers the application's own format queries, so a
  // format reported as a render target there is accepted here as well.
  if (FAILED(mD3D->CheckDeviceFormat(0, mType, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format)))
    return D3DERR_NOTAVAILABLE;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  const uint64_t bytes = ChainBytes(format, width, height, 1);
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, 0, width, height};
  auto* s = new cSurface(this, d, lockable != 0);
  s->SetVideoBytes(bytes);
  glGenTextures(1, &s->mGLTexture);
  // The new texture is bound to whichever unit happens to be active, so the record of what each
  // unit holds is dropped before that.
  JQD3D9GLShadow().ForgetTextures();
  glBindTexture(GL_TEXTURE_2D, s->mGLTexture);
  // GL expects a full mipmap chain by default and treats a texture without one as incomplete when
  // a mipmap filter samples it. Limiting the chain to level 0 makes this single level enough.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Whatever the Direct3D format, the pixels are stored as 8-bit RGBA. No data is passed in, so
  // the contents are undefined until the first clear, copy or draw.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  s->mOwnsGL = true;
  // The flag and the counter go together: while such a surface is counted, Reset fails.
  // CreateImplicitSurfaces takes both back for the device's own surfaces.
  s->mCountsForReset = true;
  ++mDefaultPoolObjects;
  *surface = s;
  return D3D_OK;
}

HRESULT cDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                           DWORD, BOOL, IDirect3DSurface9** surface, void* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle || width == 0 || height == 0 || width > 4096 || height > 4096) return D3DERR_INVALIDCALL;
  if (ms != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  if (!D3DFormatIsDepth(format)) return D3DERR_INVALIDCALL;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  const uint64_t bytes = uint64_t(width) * height * 4;  // stored as 24-bit depth and 8-bit stencil
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, 0, width, height};
  auto* s = new cSurface(this, d, false);
  s->SetVideoBytes(bytes);
  // A renderbuffer can be attached and blitted but not sampled. Every depth format gets the same
  // 24-bit depth and 8-bit stencil storage, while the description keeps the format that was asked
  // for, and Clear goes by that one.
  glGenRenderbuffers(1, &s->mGLRenderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, s->mGLRenderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
  s->mOwnsGL = true;
  s->mCountsForReset = true;
  ++mDefaultPoolObjects;
  *surface = s;
  return D3D_OK;
}

HRESULT cDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9** surface, void* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle || width == 0 || height == 0 || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  if (!TextureFormatOK(format)) return D3DERR_INVALIDCALL;
  // A lock hands out the row pitch as an int, and the surface's byte counts are 32-bit: the
  // pixels (allocated on first lock or copy) must be countable in 32 bits too.
  const bool blocks = D3DFormatIsBlockCompressed(format);
  // A DXT1 row 10 pixels wide rounds up to 3 blocks of 8 bytes, 24 in all. The sums are done in 64
  // bits because these surfaces have no 4096 limit, and adding 3 to a width near the 32-bit
  // maximum would otherwise wrap to almost nothing.
  const uint64_t rowBytes = blocks ? ((uint64_t(width) + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16)
                                   : uint64_t(width) * D3DFormatBytesPerPixel(format);
  const uint64_t rows = blocks ? (uint64_t(height) + 3) / 4 : height;
  if (rowBytes > 0x7fffffffu || rowBytes * rows > 0xffffffffu) return D3DERR_INVALIDCALL;
  const uint64_t bytes = pool == D3DPOOL_DEFAULT ? ChainBytes(format, width, height, 1) : 0;
  if (HRESULT hr = ChargeVideoMemory(bytes); FAILED(hr)) return hr;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  auto* s = new cSurface(this, d, true);
  s->SetVideoBytes(bytes);
  if (pool == D3DPOOL_DEFAULT) {
    s->mOwnsGL = true;  // no GL object, but it counts as a default-pool object
    s->mCountsForReset = true;
    ++mDefaultPoolObjects;
  }
  *surface = s;
  return D3D_OK;
}

// ---- Copies ------------------------------------------------------------------------------------
HRESULT cDevice::CopyRects(cSurface* src, const RECT* srcRect, cSurface* dst, const RECT* dstRect, bool filter) {
  // Copies in one of two ways: the stored bytes as they are, when format and size agree and no
  // render target is involved, or through 32-bit ARGB copies of both surfaces. UpdateSurface,
  // UpdateTexture, GetRenderTargetData and StretchRect end here and check pools and formats first.
  // A null rectangle means the whole surface.
  const D3DSURFACE_DESC& sd = src->Desc();
  const D3DSURFACE_DESC& dd = dst->Desc();
  RECT sr = srcRect ? *srcRect : RECT{0, 0, LONG(sd.Width), LONG(sd.Height)};
  RECT dr = dstRect ? *dstRect : RECT{0, 0, LONG(dd.Width), LONG(dd.Height)};
  auto valid = [](const RECT& r, const D3DSURFACE_DESC& d) {
    // With left and top not negative and the rectangle not empty, right and bottom must be
    // positive, so the casts to unsigned cannot turn a negative edge into a large one.
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && UINT(r.right) <= d.Width &&
           UINT(r.bottom) <= d.Height;
  };
  if (!valid(sr, sd) || !valid(dr, dd)) return D3DERR_INVALIDCALL;
  if (src->Locked() || dst->Locked()) return D3DERR_INVALIDCALL;
  // Same format, same size, whole blocks: copy the stored bytes (keeps DXT data intact).
  const LONG w = sr.right - sr.left, h = sr.bottom - sr.top;
  if (sd.Format == dd.Format && w == dr.right - dr.left && h == dr.bottom - dr.top && !src->IsRenderTarget() &&
      !dst->IsRenderTarget()) {
    const bool blocks = D3DFormatIsBlockCompressed(sd.Format);
    // Combining the four edges with a bitwise or tests them all at once: any bit below 4 means
    // that one of them lies inside a block.
    if (blocks && (((sr.left | sr.top | dr.left | dr.top) & 3) != 0)) return D3DERR_INVALIDCALL;
    // Whole blocks are copied: a rectangle ending inside a block is allowed only at the
    // destination's edge, where the rest of the block is padding.
    if (blocks && (((w & 3) != 0 && UINT(dr.right) != dd.Width) || ((h & 3) != 0 && UINT(dr.bottom) != dd.Height)))
      return D3DERR_INVALIDCALL;
    const UINT rowBytes = D3DFormatPitch(sd.Format, UINT(w));
    const UINT rows = D3DFormatRows(sd.Format, UINT(h));
    // Offsets come from the same functions as the sizes, so they are right for blocks as well: in
    // DXT1 a left edge of 8 is two blocks in, or 16 bytes, and a top edge of 8 is block row 2.
    const UINT sx = D3DFormatPitch(sd.Format, UINT(sr.left)), dx = D3DFormatPitch(dd.Format, UINT(dr.left));
    const UINT sy = D3DFormatRows(sd.Format, UINT(sr.top)), dy = D3DFormatRows(dd.Format, UINT(dr.top));
    std::vector<BYTE>& sm = src->Memory();
    std::vector<BYTE>& dm = dst->Memory();
    // Copied row by row because the two surfaces may have different widths and so different
    // pitches.
    for (UINT r = 0; r < rows; ++r)
      std::memcpy(dm.data() + size_t(dy + r) * dst->Pitch() + dx, sm.data() + size_t(sy + r) * src->Pitch() + sx,
                  rowBytes);
    // The bytes changed in memory only. If the texture already has a GL copy, that level must be
    // uploaded again or draws would still show the old pixels.
    if (dst->mContainer && dst->mContainer->mHasGL) dst->mContainer->UploadLevel(dst->mFace, dst->mLevel);
    return D3D_OK;
  }
  std::vector<DWORD> in, out;
  // The destination is read as well, because WriteARGB takes the whole surface and the pixels
  // outside the rectangle have to come back unchanged.
  if (!src->ReadARGB(in) || !dst->ReadARGB(out)) return D3DERR_INVALIDCALL;
  const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  for (LONG y = 0; y < dh; ++y)
    for (LONG x = 0; x < dw; ++x) {
      DWORD c;
      if (!filter || (dw == w && dh == h)) {
        // Takes the nearest pixel counted from the left and top edges: shrinking 4 columns to 2
        // picks columns 0 and 2. The product is formed in 64 bits so that large surfaces do not
        // overflow it.
        LONG sx = sr.left + LONG((long long)x * w / dw), sy = sr.top + LONG((long long)y * h / dh);
        c = in[size_t(sy) * sd.Width + sx];
      } else {
        // Bilinear sample at the destination pixel's centre.
        float fx = sr.left + (x + 0.5f) * w / dw - 0.5f, fy = sr.top + (y + 0.5f) * h / dh - 0.5f;
        // Clamped to the source rectangle, not the surface, so pixels just outside the rectangle
        // do not bleed in. Stretching 2 columns to 4, column 0 falls at -0.25 and is clamped to 0,
        // while column 1 falls at 0.25 and takes a quarter of its right neighbour.
        fx = std::clamp(fx, float(sr.left), float(sr.right - 1));
        fy = std::clamp(fy, float(sr.top), float(sr.bottom - 1));
        LONG x0 = LONG(fx), y0 = LONG(fy);
        LONG x1 = std::min(x0 + 1, sr.right - 1), y1 = std::min(y0 + 1, sr.bottom - 1);
        float ax = fx - x0, ay = fy - y0;
        c = 0;
        // The four 8-bit channels are blended one at a time. Each result is a weighted mean of
        // values from 0 to 255, so after rounding it cannot spill into the next channel.
        for (int sh = 0; sh < 32; sh += 8) {
          auto ch = [&](LONG px, LONG py) { return float((in[size_t(py) * sd.Width + px] >> sh) & 0xff); };
          float v = (ch(x0, y0) * (1 - ax) + ch(x1, y0) * ax) * (1 - ay) + (ch(x0, y1) * (1 - ax) + ch(x1, y1) * ax) * ay;
          c |= DWORD(std::lround(v)) << sh;
        }
      }
      out[size_t(dr.top + y) * dd.Width + dr.left + x] = c;
    }
  return dst->WriteARGB(out) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT cDevice::UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                               const POINT* dstPoint) {
  if (!src || !dst) return D3DERR_INVALIDCALL;
  cSurface* s = JQD3D9SurfaceImpl(src);
  cSurface* d = JQD3D9SurfaceImpl(dst);
  if (s->Desc().Pool != D3DPOOL_SYSTEMMEM || d->Desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (s->Desc().Format != d->Desc().Format || d->IsDepthStencil()) return D3DERR_INVALIDCALL;
  RECT sr = srcRect ? *srcRect : RECT{0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)};
  POINT p = dstPoint ? *dstPoint : POINT{0, 0};
  // The destination rectangle gets the size of the source, so nothing is scaled. A point that
  // pushes it over the edge is refused by CopyRects.
  RECT dr{p.x, p.y, p.x + (sr.right - sr.left), p.y + (sr.bottom - sr.top)};
  return CopyRects(s, &sr, d, &dr, false);
}

HRESULT cDevice::UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) {
  if (!src || !dst) return D3DERR_INVALIDCALL;
  cBaseTextureImpl* s = JQD3D9TextureImpl(src);
  cBaseTextureImpl* d = JQD3D9TextureImpl(dst);
  if (s->mPool != D3DPOOL_SYSTEMMEM || d->mPool != D3DPOOL_DEFAULT || s->mCube != d->mCube ||
      s->mFormat != d->mFormat || s->mLevels < d->mLevels)
    return D3DERR_INVALIDCALL;
  // Source levels are matched to the destination by size: the source may have more levels.
  // Both sides count: the width of a tall texture stops shrinking at 1 while its height goes on.
  UINT skip = 0;
  // Copying a 256 x 256 source with 9 levels into a 64 x 64 texture with 7, level 2 is the first
  // that fits, and 2 + 7 is within the 9. If no level fits, skip ends at the source's level count
  // and the next check refuses the call.
  while (skip < s->mLevels &&
         (std::max(1u, s->mWidth >> skip) != d->mWidth || std::max(1u, s->mHeight >> skip) != d->mHeight))
    ++skip;
  if (skip + d->mLevels > s->mLevels) return D3DERR_INVALIDCALL;
  for (UINT f = 0; f < (s->mCube ? 6u : 1u); ++f)
    for (UINT l = 0; l < d->mLevels; ++l) {
      HRESULT hr = CopyRects(s->Surface(f, l + skip), nullptr, d->Surface(f, l), nullptr, false);
      if (FAILED(hr)) return hr;
      if (d->mHasGL && !d->Surface(f, l)->IsRenderTarget()) d->UploadLevel(f, l);
    }
  return D3D_OK;
}

HRESULT cDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dst) {
  if (!renderTarget || !dst) return D3DERR_INVALIDCALL;
  cSurface* s = JQD3D9SurfaceImpl(renderTarget);
  cSurface* d = JQD3D9SurfaceImpl(dst);
  if (!s->IsRenderTarget() || d->Desc().Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (s->Desc().Width != d->Desc().Width || s->Desc().Height != d->Desc().Height ||
      s->Desc().Format != d->Desc().Format)
    return D3DERR_INVALIDCALL;
  // Tested after the arguments, so a wrong call is reported as such even on a lost device.
  if (mLost) return D3DERR_DEVICELOST;
  // As the source is a render target, CopyRects goes through ARGB pixels here and not through
  // stored bytes.
  return CopyRects(s, nullptr, d, nullptr, false);
}

HRESULT cDevice::StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                             const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  if (!src || !dst) return D3DERR_INVALIDCALL;
  cSurface* s = JQD3D9SurfaceImpl(src);
  cSurface* d = JQD3D9SurfaceImpl(dst);
  // Three cases follow: depth to depth by a GL blit, a plain surface to another plain one without
  // scaling, and anything into a render target through CopyRects with optional filtering.
  if (s->Desc().Pool != D3DPOOL_DEFAULT || d->Desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (s == d) return D3DERR_INVALIDCALL;
  if (s->IsDepthStencil() || d->IsDepthStencil()) {
    // Depth-stencil copies: whole surfaces of one size and format, no stretching, outside a scene.
    const D3DSURFACE_DESC& sd = s->Desc();
    const D3DSURFACE_DESC& dd = d->Desc();
    auto whole = [](const RECT* r, const D3DSURFACE_DESC& desc) {
      return !r || (r->left == 0 && r->top == 0 && r->right == LONG(desc.Width) && r->bottom == LONG(desc.Height));
    };
    if (!s->IsDepthStencil() || !d->IsDepthStencil() || mInScene || sd.Format != dd.Format ||
        sd.Width != dd.Width || sd.Height != dd.Height || !whole(srcRect, sd) || !whole(dstRect, dd))
      return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
    // Temporary framebuffers are used because the attachments of mFBO are tracked in mBoundColor
    // and mBoundDepth. Changing them here would make BindTargets skip attachments it needs to set.
    GLuint fbo[2];
    glGenFramebuffers(2, fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[0]);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s->mGLRenderbuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[1]);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d->mGLRenderbuffer);
    // GL clips the destination of a blit to the scissor rectangle, which could cut off part of the
    // copy.
    glDisable(GL_SCISSOR_TEST);  // draws and clears set it again
    JQD3D9GLShadow().pipelineKnown = false;
    const bool ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                    glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok)
      glBlitFramebuffer(0, 0, GLint(sd.Width), GLint(sd.Height), 0, 0, GLint(dd.Width), GLint(dd.Height),
                        GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    // Binding to GL_FRAMEBUFFER sets the read and the draw side at once, so neither is left on a
    // framebuffer that is about to be deleted.
    glBindFramebuffer(GL_FRAMEBUFFER, mFBO);
    glDeleteFramebuffers(2, fbo);
    return ok ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
  }
  if (!d->IsRenderTarget()) {
    // An off-screen plain surface takes unscaled copies from another one of its format.
    const D3DSURFACE_DESC& sd = s->Desc();
    const D3DSURFACE_DESC& dd = d->Desc();
    const RECT sr = srcRect ? *srcRect : RECT{0, 0, LONG(sd.Width), LONG(sd.Height)};
    const RECT dr = dstRect ? *dstRect : RECT{0, 0, LONG(dd.Width), LONG(dd.Height)};
    if (s->IsRenderTarget() || s->mContainer || d->mContainer || sd.Format != dd.Format ||
        sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top)
      return D3DERR_INVALIDCALL;
  }
  // Only the linear filter blends pixels; any other value, none included, picks the nearest one.
  return CopyRects(s, srcRect, d, dstRect, filter == D3DTEXF_LINEAR);
}

HRESULT cDevice::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  if (!surface) return D3DERR_INVALIDCALL;
  cSurface* s = JQD3D9SurfaceImpl(surface);
  if (s->Desc().Pool != D3DPOOL_DEFAULT || s->IsDepthStencil() || D3DFormatIsBlockCompressed(s->Desc().Format))
    return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)};
  if (r.left < 0 || r.top < 0 || r.right > LONG(s->Desc().Width) || r.bottom > LONG(s->Desc().Height))
    return D3DERR_INVALIDCALL;
  if (!(s->IsRenderTarget() && s->mGLTexture)) {
    // Pixels kept in memory: the colour in the surface's format goes into the rectangle only,
    // so that the bytes around it (the unused bits of X formats too) stay as they are.
    const UINT bytes = D3DFormatBytesPerPixel(s->Desc().Format);
    BYTE packed[4];
    // The colour is converted once and the packed pixel is then stamped over the rectangle.
    if (bytes == 0 || !D3DConvertFromARGB(s->Desc().Format, &color, packed, 1)) return D3DERR_INVALIDCALL;
    std::vector<BYTE>& mem = s->Memory();
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        std::memcpy(mem.data() + size_t(y) * s->Pitch() + size_t(x) * bytes, packed, bytes);
    if (s->mContainer && s->mContainer->mHasGL) s->mContainer->UploadLevel(s->mFace, s->mLevel);
    return D3D_OK;
  }
  // A render target's pixels live in GL, so the surface is read, changed inside the rectangle and
  // written back whole.
  std::vector<DWORD> px;
  if (!s->ReadARGB(px)) return D3DERR_INVALIDCALL;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) px[size_t(y) * s->Desc().Width + x] = color;
  return s->WriteARGB(px) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- Targets ----------------------------------------------------------------------------------
HRESULT cDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= DWORD(kMaxRenderTargets)) return D3DERR_INVALIDCALL;
  // Target 0 can only be replaced; the others can also be unset.
  if (!surface) {
    if (index == 0) return D3DERR_INVALIDCALL;
    Set<cSurface>(mRenderTargets[index], nullptr);
    return D3D_OK;
  }
  cSurface* s = JQD3D9SurfaceImpl(surface);
  if (!s->IsRenderTarget()) return D3DERR_INVALIDCALL;
  // Targets are not part of a state block, so this acts on the device even while a block is being
  // recorded, and so does the viewport and scissor reset below.
  Set(mRenderTargets[index], s);
  if (index == 0) {
    // Setting the first render target resets the viewport and scissor to the whole target.
    mState.viewport = {0, 0, s->Desc().Width, s->Desc().Height, 0.0f, 1.0f};
    mState.scissor = {0, 0, LONG(s->Desc().Width), LONG(s->Desc().Height)};
  }
  return D3D_OK;
}
HRESULT cDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (index >= DWORD(kMaxRenderTargets)) return D3DERR_INVALIDCALL;
  cSurface* s = mRenderTargets[index];
  if (!s) return D3DERR_NOTFOUND;
  s->AddRef();
  *surface = s;
  return D3D_OK;
}
HRESULT cDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  cSurface* s = surface ? JQD3D9SurfaceImpl(surface) : nullptr;
  // A null surface passes and unbinds the depth buffer; Clear then refuses depth and stencil
  // flags.
  if (s && !s->IsDepthStencil()) return D3DERR_INVALIDCALL;
  Set(mDepthStencil, s);
  return D3D_OK;
}
HRESULT cDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!mDepthStencil) return D3DERR_NOTFOUND;
  mDepthStencil->AddRef();
  *surface = mDepthStencil;
  return D3D_OK;
}

// Brings mFBO in line with the current targets and touches only the attachments that changed since
// the last call. The context must be current. Returns false when target 0 is missing or GL reports
// the combination as incomplete, for which Clear fails.
bool cDevice::BindTargets() {
  if (!mRenderTargets[0]) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, mFBO);
  bool changed = false;
  GLenum buffers[kMaxRenderTargets];
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    const cSurface* t = mRenderTargets[i];
    buffers[i] = t ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GLenum(GL_NONE);
    // One number identifies an attachment: texture name in the low 32 bits, GL target in the next
    // 16, mipmap level in the top 16. Texture 5 as GL_TEXTURE_2D at level 0 gives
    // 0x00000DE100000005. An empty target is 0.
    const uint64_t color =
        t ? uint64_t(t->mGLTexture) | (uint64_t(t->mGLTarget & 0xffff) << 32) | (uint64_t(t->mGLLevel & 0xffff) << 48)
          : 0;
    if (color == mBoundColor[i]) continue;
    if (t)
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, t->mGLTarget, t->mGLTexture, t->mGLLevel);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    mBoundColor[i] = color;
    changed = true;
  }
  // The list of draw buffers is stored in the framebuffer object itself, so it needs setting again
  // only when an attachment came, went or changed.
  if (changed) glDrawBuffers(kMaxRenderTargets, buffers);
  const GLuint depth = mDepthStencil ? mDepthStencil->mGLRenderbuffer : 0;
  if (depth != mBoundDepth) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    mBoundDepth = depth;
  }
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// ---- Scenes and clears -------------------------------------------------------------------------
HRESULT cDevice::BeginScene() {
  if (mInScene) return D3DERR_INVALIDCALL;
  mInScene = true;
  return D3D_OK;
}
HRESULT cDevice::EndScene() {
  if (!mInScene) return D3DERR_INVALIDCALL;
  mInScene = false;
  // Hands the scene's commands to GL without waiting for them. The scene counts as ended even if
  // the context cannot be made current.
  if (MakeCurrent()) glFlush();
  return D3D_OK;
}

HRESULT cDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  // A count without rectangles and rectangles without a count are both refused.
  if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
  if (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !mDepthStencil) return D3DERR_INVALIDCALL;
  if (flags & D3DCLEAR_STENCIL) {
    // The depth surface is known to exist here, as the line above has refused the call otherwise.
    // The format the application asked for decides, although the GL storage has stencil bits in
    // any case.
    D3DFORMAT f = mDepthStencil->Desc().Format;
    if (f != D3DFMT_D24S8 && f != D3DFMT_D15S1) return D3DERR_INVALIDCALL;
  }
  // On a lost device the clear reports success and does nothing; the loss shows up in Present and
  // TestCooperativeLevel.
  if (mLost) return D3D_OK;
  if (!MakeCurrent() || !BindTargets()) return D3DERR_DRIVERINTERNALERROR;
  const D3DVIEWPORT9& vp = mState.viewport;
  // Direct3D clears are limited to the viewport and, when its test is on, the scissor rectangle.
  // The intersection may turn out empty, which clearRect handles.
  RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (mState.render[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = mState.scissor;
    area = {std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
            std::min(area.bottom, s.bottom)};
  }
  JQD3D9GLShadow().pipelineKnown = false;  // the masks and the scissor are the next draw's again
  // GL applies the write masks to clears and Direct3D does not, so all of them are opened first.
  // Without this, a preceding draw with depth writes off would leave the depth buffer uncleared.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xff);
  glEnable(GL_SCISSOR_TEST);
  // The colour is packed as ARGB: 0x80FF0000 becomes red 1.0, green and blue 0, and alpha 128 /
  // 255, about 0.5.
  glClearColor(((color >> 16) & 0xff) / 255.0f, ((color >> 8) & 0xff) / 255.0f, (color & 0xff) / 255.0f,
               (color >> 24) / 255.0f);
  glClearDepth(std::clamp(z, 0.0f, 1.0f));
  glClearStencil(GLint(stencil & 0xff));
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) mask |= GL_COLOR_BUFFER_BIT;
  if (flags & D3DCLEAR_ZBUFFER) mask |= GL_DEPTH_BUFFER_BIT;
  if (flags & D3DCLEAR_STENCIL) mask |= GL_STENCIL_BUFFER_BIT;
  auto clearRect = [&](RECT r) {
    // GL has no clear by rectangle, so each one is set as the scissor. In a 640 pixel wide area, a
    // rectangle from 600 to 700 is cut to 600 to 640; one entirely outside comes out empty and is
    // skipped, since glScissor rejects negative sizes.
    r = {std::max(r.left, area.left), std::max(r.top, area.top), std::min(r.right, area.right),
         std::min(r.bottom, area.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return;
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glClear(mask);
  };
  if (count == 0) {
    clearRect(area);
  } else {
    for (DWORD i = 0; i < count; ++i) clearRect({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  }
  return D3D_OK;
}

// ---- Plain state ---------------------------------------------------------------------------------
HRESULT cDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // While a state block is recorded, what is set goes into the block, not onto the device.
  if (mRecording && (state == D3DTS_WORLD || state == D3DTS_VIEW || state == D3DTS_PROJECTION ||
                     (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7))) {
    mRecording->NoteTransform(state, *m);
    return D3D_OK;
  }
  // Blend matrices and unknown numbers reach this point even during recording, so they get the
  // same answer as at other times: the former are accepted and dropped, the latter refused.
  if (state == D3DTS_WORLD) mState.world = *m;
  else if (state == D3DTS_VIEW) mState.view = *m;
  else if (state == D3DTS_PROJECTION) mState.projection = *m;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) mState.texture[state - D3DTS_TEXTURE0] = *m;
  else if (state > D3DTS_WORLD && state < D3DTS_WORLD + 256) return D3D_OK;  // blend matrices: not used
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}
HRESULT cDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // Blend matrices were not kept by SetTransform, so asking for one fails.
  if (state == D3DTS_WORLD) *m = mState.world;
  else if (state == D3DTS_VIEW) *m = mState.view;
  else if (state == D3DTS_PROJECTION) *m = mState.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) *m = mState.texture[state - D3DTS_TEXTURE0];
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}
HRESULT cDevice::SetViewport(const D3DVIEWPORT9* v) {
  if (!v || !mRenderTargets[0]) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = mRenderTargets[0]->Desc();
  // Summed in 64 bits: a far-off corner must not wrap back into the target.
  if (v->Width == 0 || v->Height == 0 || uint64_t(v->X) + v->Width > d.Width ||
      uint64_t(v->Y) + v->Height > d.Height ||
      v->MinZ < 0 || v->MaxZ > 1 || v->MinZ > v->MaxZ)
    return D3DERR_INVALIDCALL;
  // A recorded viewport has passed the same check against the target bound now. The target may be
  // another one when the block is applied, and Apply does not check again.
  if (mRecording) mRecording->NoteViewport(*v);
  else mState.viewport = *v;
  return D3D_OK;
}
HRESULT cDevice::GetViewport(D3DVIEWPORT9* v) {
  if (!v) return D3DERR_INVALIDCALL;
  *v = mState.viewport;
  return D3D_OK;
}
HRESULT cDevice::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  if (mRecording) mRecording->NoteMaterial(*m);
  else mState.material = *m;
  return D3D_OK;
}
HRESULT cDevice::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = mState.material;
  return D3D_OK;
}
HRESULT cDevice::SetLight(DWORD index, const D3DLIGHT9* l) {
  if (!l) return D3DERR_INVALIDCALL;
  if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // The range has no meaning for a directional light, so it is not checked for one.
  if (l->Type != D3DLIGHT_DIRECTIONAL && l->Range < 0) return D3DERR_INVALIDCALL;
  // Creates the light if it is new. For a known one only the description changes, and it stays on
  // or off as it was.
  if (mRecording) mRecording->NoteLight(index, *l);
  else mState.lights[index].light = *l;
  return D3D_OK;
}
HRESULT cDevice::GetLight(DWORD index, D3DLIGHT9* l) {
  auto it = mState.lights.find(index);
  if (!l || it == mState.lights.end()) return D3DERR_INVALIDCALL;
  *l = it->second.light;
  return D3D_OK;
}
HRESULT cDevice::LightEnable(DWORD index, BOOL enable) {
  // A light that was never set starts as Direct3D's default: white, directional, along +z.
  sLightSlot fresh;
  fresh.light.Type = D3DLIGHT_DIRECTIONAL;
  fresh.light.Diffuse = {1, 1, 1, 0};
  fresh.light.Direction = {0, 0, 1};
  if (mRecording) {
    mRecording->NoteLightEnable(index, enable != 0, fresh.light);
    return D3D_OK;
  }
  auto it = mState.lights.find(index);
  // Disabling a light that was never set creates it too, so GetLight and GetLightEnable succeed
  // for it afterwards.
  if (it == mState.lights.end()) it = mState.lights.emplace(index, fresh).first;
  it->second.enabled = enable != 0;
  return D3D_OK;
}
HRESULT cDevice::GetLightEnable(DWORD index, BOOL* enable) {
  auto it = mState.lights.find(index);
  if (!enable || it == mState.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? 1 : 0;
  return D3D_OK;
}

int JQD3D9ActiveLights(const sDeviceState& state, const D3DLIGHT9* out[kMaxLights]) {
  int n = 0;
  for (const auto& [index, slot] : state.lights) {
    if (n == kMaxLights) break;
    if (slot.enabled) out[n++] = &slot.light;
  }
  return n;
}
HRESULT cDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // Only the number is checked, since it indexes an array. The value is stored as it comes.
  if (state >= kD3DRenderStateCount) return D3DERR_INVALIDCALL;
  if (mRecording) mRecording->NoteRender(state, value);
  else mState.render[state] = value;
  return D3D_OK;
}
HRESULT cDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || state >= kD3DRenderStateCount) return D3DERR_INVALIDCALL;
  *value = mState.render[state];
  return D3D_OK;
}
HRESULT cDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  if (!block || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
  auto* b = new cStateBlock(this, type);
  // A block made this way starts with the values of this moment; the application may capture again
  // later.
  b->Capture();
  *block = b;
  return D3D_OK;
}
// From here to EndStateBlock the recording setters write into the new block and leave the device
// alone, while the Get methods go on answering with the device's own values. Recordings do not
// nest.
HRESULT cDevice::BeginStateBlock() {
  if (mRecording) return D3DERR_INVALIDCALL;
  mRecording = new cStateBlock(this, 0);
  return D3D_OK;
}
HRESULT cDevice::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block || !mRecording) return D3DERR_INVALIDCALL;
  *block = mRecording;
  // The block passes to the caller together with the reference it was created with, so none is
  // added. Clearing the member makes the setters act on the device again.
  mRecording = nullptr;
  return D3D_OK;
}
HRESULT cDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  // SamplerSlot gives a negative number for anything that names no sampler. The same slot numbers
  // index the textures and the sampler states.
  const int slot = SamplerSlot(stage);
  if (!texture || slot < 0) return D3DERR_INVALIDCALL;
  *texture = mTextures[slot];
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}
HRESULT cDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  const int slot = SamplerSlot(stage);
  if (slot < 0) return D3DERR_INVALIDCALL;
  if (texture) {
    cBaseTextureImpl* t = JQD3D9TextureImpl(texture);
    // Textures in these pools cannot be drawn with; system memory ones serve as the source of
    // UpdateTexture.
    if (t->mPool == D3DPOOL_SYSTEMMEM || t->mPool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  }
  if (mRecording) mRecording->NoteTexture(slot, texture);
  else Set(mTextures[slot], texture);
  return D3D_OK;
}
HRESULT cDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= kMaxStages || type >= kD3DTextureStageStateCount) return D3DERR_INVALIDCALL;
  *value = mState.stage[stage][type];
  return D3D_OK;
}
HRESULT cDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kMaxStages || type >= kD3DTextureStageStateCount) return D3DERR_INVALIDCALL;
  if (mRecording) mRecording->NoteStage(stage, type, value);
  else mState.stage[stage][type] = value;
  return D3D_OK;
}
HRESULT cDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  const int slot = SamplerSlot(sampler);
  if (!value || slot < 0 || type >= kD3DSamplerStateCount) return D3DERR_INVALIDCALL;
  *value = mState.sampler[slot][type];
  return D3D_OK;
}
HRESULT cDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const int slot = SamplerSlot(sampler);
  if (slot < 0 || type >= kD3DSamplerStateCount) return D3DERR_INVALIDCALL;
  if (mRecording) mRecording->NoteSampler(slot, type, value);
  else mState.sampler[slot][type] = value;
  return D3D_OK;
}
HRESULT cDevice::ValidateDevice(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  // Goes through the stages until the first one that is disabled, as the later ones take no part
  // in drawing. The two bump mapping operations are valid for colour but not for alpha. What
  // passes is reported as needing a single pass.
  for (int i = 0; i < kMaxStages; ++i) {
    const DWORD op = mState.stage[i][D3DTSS_COLOROP];
    if (op == D3DTOP_DISABLE) break;
    if (op > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    const DWORD aop = mState.stage[i][D3DTSS_ALPHAOP];
    if (aop > D3DTOP_LERP || aop == D3DTOP_BUMPENVMAP || aop == D3DTOP_BUMPENVMAPLUMINANCE)
      return D3DERR_UNSUPPORTEDALPHAOPERATION;
  }
  *passes = 1;
  return D3D_OK;
}
HRESULT cDevice::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  // Not checked against the render target; Clear cuts the rectangle to the viewport when it uses
  // it.
  if (mRecording) mRecording->NoteScissor(*r);
  else mState.scissor = *r;
  return D3D_OK;
}
HRESULT cDevice::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = mState.scissor;
  return D3D_OK;
}

// ---- Vertex input --------------------------------------------------------------------------------
HRESULT cDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  *decl = nullptr;
  int n = 0;
  // Stream 0xFF marks the end of the list. If n reaches the limit without meeting it, the list has
  // no end in range and is refused after the loop, so nothing past the limit is read.
  while (n < MAXD3DDECLLENGTH && elements[n].Stream != 0xFF) {
    const D3DVERTEXELEMENT9& e = elements[n];
    if (e.Stream >= kMaxStreams || e.Type > D3DDECLTYPE_USHORT4N || e.Usage > D3DDECLUSAGE_SAMPLE ||
        (e.Offset & 3) != 0)
      return D3DERR_INVALIDCALL;
    // Two elements may not share both usage and usage index. Texture coordinates 0 and 1 are fine
    // together; two times texture coordinate 0 is not.
    for (int j = 0; j < n; ++j)
      if (elements[j].Usage == e.Usage && elements[j].UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    ++n;
  }
  if (n == MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
  *decl = new cVertexDeclaration(this, elements, 0);
  return D3D_OK;
}
HRESULT cDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  if (mRecording) {
    mRecording->NoteDeclaration(static_cast<cVertexDeclaration*>(decl), 0);
    return D3D_OK;
  }
  Set(mDecl, static_cast<cVertexDeclaration*>(decl));
  // An explicit declaration replaces a flexible format, and a format of 0 tells a later Capture to
  // save the declaration itself.
  mFVF = 0;
  return D3D_OK;
}
HRESULT cDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  return HandOut(mDecl, decl);
}
HRESULT cDevice::SetFVF(DWORD fvf) {
  D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH];
  // Checked before the recording branch, so that a block cannot take in a format that SetFVF would
  // refuse when the block is applied.
  if (fvf != 0 && !D3DDeclFromFVF(fvf, e)) return D3DERR_INVALIDCALL;
  if (mRecording) {
    // Format 0 leaves the declaration as it is (below), so there is nothing to record.
    if (fvf != 0) mRecording->NoteDeclaration(nullptr, fvf);
    return D3D_OK;
  }
  // Format 0 clears the format but keeps the bound declaration, which is why the two are tracked
  // separately.
  mFVF = fvf;
  if (fvf == 0) return D3D_OK;
  // Each format gets one declaration, made on first use and kept until the device goes. Switching
  // between formats from draw to draw therefore creates nothing new.
  auto it = mFVFDecls.find(fvf);
  cVertexDeclaration* d;
  if (it == mFVFDecls.end()) {
    d = new cVertexDeclaration(this, e, fvf);
    // The cache belongs to the device, so the declaration must not hold the device in turn, or
    // neither would ever be destroyed.
    d->DropDeviceHold();
    mFVFDecls[fvf] = d;
  } else {
    d = it->second;
  }
  Set(mDecl, d);
  return D3D_OK;
}
HRESULT cDevice::GetFVF(DWORD* fvf) {
  // Answered from the bound declaration, not from mFVF: after SetFVF(0) the earlier format is
  // still reported because its declaration is still bound. A declaration built from elements
  // carries format 0.
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = mDecl ? mDecl->mFVF : 0;
  return D3D_OK;
}
HRESULT cDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  // Offsets must be multiples of four bytes, as in the vertex declaration. A null buffer is
  // accepted and unbinds the stream.
  if (stream >= kMaxStreams || (offset & 3) != 0) return D3DERR_INVALIDCALL;
  if (mRecording) {
    mRecording->NoteStream(stream, static_cast<cVertexBuffer*>(buffer), offset, stride);
    return D3D_OK;
  }
  Set(mStreams[stream], static_cast<cVertexBuffer*>(buffer));
  mStreamOffset[stream] = offset;
  mStreamStride[stream] = stride;
  return D3D_OK;
}
HRESULT cDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= kMaxStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = mStreams[stream];
  if (*buffer) (*buffer)->AddRef();
  *offset = mStreamOffset[stream];
  *stride = mStreamStride[stream];
  return D3D_OK;
}
HRESULT cDevice::SetIndices(IDirect3DIndexBuffer9* buffer) {
  if (mRecording) {
    mRecording->NoteIndices(static_cast<cIndexBuffer*>(buffer));
    return D3D_OK;
  }
  Set(mIndices, static_cast<cIndexBuffer*>(buffer));
  return D3D_OK;
}
HRESULT cDevice::GetIndices(IDirect3DIndexBuffer9** buffer) {
  return HandOut(mIndices, buffer);
}

// ---- Shaders -------------------------------------------------------------------------------------
HRESULT cDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!function || !shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  // The check also fills tokens, which then move into the shader object. The flag tells it whether
  // to expect a vertex or a pixel shader.
  std::vector<DWORD> tokens;
  if (!JQD3D9ValidateShaderTokens(function, true, &tokens)) return D3DERR_INVALIDCALL;
  *shader = new cVertexShader(this, std::move(tokens));
  return D3D_OK;
}
HRESULT cDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (mRecording) {
    mRecording->NoteVertexShader(static_cast<cVertexShader*>(shader));
    return D3D_OK;
  }
  Set(mVertexShader, static_cast<cVertexShader*>(shader));
  return D3D_OK;
}
HRESULT cDevice::GetVertexShader(IDirect3DVertexShader9** shader) {
  return HandOut(mVertexShader, shader);
}
HRESULT cDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  if (mRecording) {
    // The range has to be checked here because the block's Note methods copy without looking. The
    // refusals match those of StoreConstants below, so a call gets the same answer whether or not
    // a block is being recorded.
    if (!data || !ConstantRangeOK(VertexFloatRegisters(), start, count)) return D3DERR_INVALIDCALL;
    mRecording->NoteVSConstF(start, data, count);
    return D3D_OK;
  }
  return StoreConstants(mState.vsConst, VertexFloatRegisters(), start, data, count);
}
HRESULT cDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  return LoadConstants(mState.vsConst, VertexFloatRegisters(), start, data, count);
}
HRESULT cDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!function || !shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  std::vector<DWORD> tokens;
  if (!JQD3D9ValidateShaderTokens(function, false, &tokens)) return D3DERR_INVALIDCALL;
  *shader = new cPixelShader(this, std::move(tokens));
  return D3D_OK;
}
HRESULT cDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (mRecording) {
    mRecording->NotePixelShader(static_cast<cPixelShader*>(shader));
    return D3D_OK;
  }
  Set(mPixelShader, static_cast<cPixelShader*>(shader));
  return D3D_OK;
}
HRESULT cDevice::GetPixelShader(IDirect3DPixelShader9** shader) {
  return HandOut(mPixelShader, shader);
}
HRESULT cDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  if (mRecording) {
    // Same check as for the vertex constants, but the pixel register file has a fixed size.
    if (!data || !ConstantRangeOK(kPixelConstants, start, count)) return D3DERR_INVALIDCALL;
    mRecording->NotePSConstF(start, data, count);
    return D3D_OK;
  }
  return StoreConstants(mState.psConst, kPixelConstants, start, data, count);
}
HRESULT cDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  return LoadConstants(mState.psConst, kPixelConstants, start, data, count);
}
HRESULT cDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  // Only event queries: occlusion counts are not offered (the caps do not claim them).
  if (type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
  if (!query) return D3D_OK;  // a null out pointer asks only whether the type is supported
  *query = new cQuery(this, type);
  return D3D_OK;
}

// ---- Swap chain, vertex processing, palettes, cursor, gamma, integer and boolean constants -----
namespace {

// The device's one swap chain: a view of its back buffer and presentation.
class cSwapChain final : public cRefObject<IDirect3DSwapChain9>, public cDeviceChild {
 public:
  // Holds its device as any other device child does and keeps no state of its own. GetSwapChain
  // makes a new object per call, and since all of them forward to the device, they agree with each
  // other.
  explicit cSwapChain(cDevice* device) : cDeviceChild(device) {}
  HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirty, DWORD) override {
    return Device()->Present(src, dst, window, dirty);
  }
  // The window's own pixels are not readable here.
  HRESULT GetFrontBufferData(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    return Device()->GetBackBuffer(0, index, type, surface);
  }
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override {
    if (!status) return D3DERR_INVALIDCALL;
    *status = {0, 0};
    return D3D_OK;
  }
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override { return Device()->GetDisplayMode(0, mode); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override {
    if (!params) return D3DERR_INVALIDCALL;
    *params = Device()->PresentParameters();
    return D3D_OK;
  }

 protected:
  bool Answers(const IID& iid) const override {
    return JQD3D9SameIID(iid, IID_IUnknown) || JQD3D9SameIID(iid, IID_IDirect3DSwapChain9);
  }
};

}  // namespace

HRESULT cDevice::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  mD3D->AddRef();
  *d3d = mD3D;
  return D3D_OK;
}
HRESULT cDevice::GetSwapChain(UINT index, IDirect3DSwapChain9** chain) {
  if (!chain) return D3DERR_INVALIDCALL;
  *chain = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  *chain = new cSwapChain(this);
  return D3D_OK;
}
HRESULT cDevice::SetSoftwareVertexProcessing(BOOL software) {
  // Only a mixed device switches; the others accept their own kind.
  if (!(mBehavior & D3DCREATE_MIXED_VERTEXPROCESSING) && (software != 0) != mSoftwareVP) return D3DERR_INVALIDCALL;
  // A device of a single kind gets here only by repeating the mode it is already in, so this
  // changes something on a mixed device alone.
  mSoftwareVP = software != 0;
  return D3D_OK;
}
HRESULT cDevice::SetStreamSourceFreq(UINT stream, UINT setting) {
  // A frequency of 1 is plain drawing without instancing. Nothing else is accepted, so there is
  // nothing to store and GetStreamSourceFreq can answer 1.
  if (stream >= kMaxStreams || setting != 1) return D3DERR_INVALIDCALL;
  return D3D_OK;
}
HRESULT cDevice::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= kMaxStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = 1;
  return D3D_OK;
}
HRESULT cDevice::SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) {
  if (!entries || palette > 0xffff) return D3DERR_INVALIDCALL;
  // Always reads 256 entries, so the caller's array must be that long. The palette is created on
  // first use and overwritten afterwards.
  std::copy(entries, entries + 256, mPalettes[palette].begin());
  return D3D_OK;
}
HRESULT cDevice::GetPaletteEntries(UINT palette, PALETTEENTRY* entries) {
  auto it = mPalettes.find(palette);
  if (!entries || it == mPalettes.end()) return D3DERR_INVALIDCALL;
  std::copy(it->second.begin(), it->second.end(), entries);
  return D3D_OK;
}
HRESULT cDevice::SetCurrentTexturePalette(UINT palette) {
  // Only a palette that SetPaletteEntries has filled can be made current.
  if (!mPalettes.count(palette)) return D3DERR_INVALIDCALL;
  mCurrentPalette = palette;
  return D3D_OK;
}
HRESULT cDevice::GetCurrentTexturePalette(UINT* palette) {
  if (!palette) return D3DERR_INVALIDCALL;
  *palette = mCurrentPalette;
  return D3D_OK;
}
HRESULT cDevice::SetCursorProperties(UINT, UINT, IDirect3DSurface9* bitmap) {
  if (!bitmap) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = JQD3D9SurfaceImpl(bitmap)->Desc();
  // The bitmap is checked for format and size, at most 32 x 32 with alpha, and nothing of it is
  // kept.
  if (d.Format != D3DFMT_A8R8G8B8 || d.Width > 32 || d.Height > 32) return D3DERR_INVALIDCALL;
  return D3D_OK;
}
BOOL cDevice::ShowCursor(BOOL show) {
  // Returns the previous state, as the Win32-style caller expects, so it can be put back later.
  const bool was = mCursorShown;
  mCursorShown = show != 0;
  return was ? 1 : 0;
}
void cDevice::SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP* ramp) {
  // The method has no result to report an error with, so a null ramp or another swap chain is
  // silently ignored.
  if (swapChain == 0 && ramp) mGamma = *ramp;
}
void cDevice::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
  if (swapChain == 0 && ramp) *ramp = mGamma;
}
HRESULT cDevice::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  if (mRecording) {
    // Checked here for the recording, as for the float constants; the integer file has its own
    // size.
    if (!data || !ConstantRangeOK(VertexIntBoolRegisters(), start, count)) return D3DERR_INVALIDCALL;
    mRecording->NoteVSConstI(start, data, count);
    return D3D_OK;
  }
  return StoreConstants(mState.vsConstI, VertexIntBoolRegisters(), start, data, count);
}
HRESULT cDevice::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  return LoadConstants(mState.vsConstI, VertexIntBoolRegisters(), start, data, count);
}
HRESULT cDevice::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  if (mRecording) {
    // Same range rule as for the integers. NoteVSConstB and StoreBools both reduce the values to 0
    // or 1.
    if (!data || !ConstantRangeOK(VertexIntBoolRegisters(), start, count)) return D3DERR_INVALIDCALL;
    mRecording->NoteVSConstB(start, data, count);
    return D3D_OK;
  }
  return StoreBools(mState.vsConstB, VertexIntBoolRegisters(), start, data, count);
}
HRESULT cDevice::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  return LoadBools(mState.vsConstB, VertexIntBoolRegisters(), start, data, count);
}
HRESULT cDevice::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  if (mRecording) {
    // The pixel shader has 16 integer registers: start 15 with count 1 fits, with count 2 it is
    // refused.
    if (!data || !ConstantRangeOK(16, start, count)) return D3DERR_INVALIDCALL;
    mRecording->NotePSConstI(start, data, count);
    return D3D_OK;
  }
  return StoreConstants(mState.psConstI, 16, start, data, count);
}
HRESULT cDevice::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  return LoadConstants(mState.psConstI, 16, start, data, count);
}
HRESULT cDevice::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  if (mRecording) {
    if (!data || !ConstantRangeOK(16, start, count)) return D3DERR_INVALIDCALL;
    mRecording->NotePSConstB(start, data, count);
    return D3D_OK;
  }
  return StoreBools(mState.psConstB, 16, start, data, count);
}
HRESULT cDevice::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  // Reads the device's own table, so constants set while a block is being recorded do not show up
  // here.
  return LoadBools(mState.psConstB, 16, start, data, count);
}

}  // namespace nJQD3D9
