// The device object (internal to platform/d3d9).
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "platform/d3d9/JQD3D9Internal.h"

namespace nJQD3D9 {

inline constexpr int kMaxStages = 8;
// Pixel samplers 0-15, then the displacement-map and four vertex-texture samplers (numbers
// 256-260), which are kept but not sampled (no vertex textures are offered).
inline constexpr int kMaxSamplers = 16;
inline constexpr int kSamplerSlots = kMaxSamplers + 5;
// The slot of a sampler number, or -1.
inline int SamplerSlot(DWORD sampler) {
  if (sampler < DWORD(kMaxSamplers)) return int(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return kMaxSamplers + int(sampler - D3DDMAPSAMPLER);
  return -1;
}
// The sampler number of a slot.
inline DWORD SamplerNumber(int slot) {
  return slot < kMaxSamplers ? DWORD(slot) : D3DDMAPSAMPLER + DWORD(slot - kMaxSamplers);
}
inline constexpr int kMaxLights = 8;
inline constexpr int kMaxStreams = 16;
inline constexpr int kMaxRenderTargets = 4;
inline constexpr int kVertexConstants = 256;
inline constexpr int kPixelConstants = 32;
// Register files under software vertex processing (a software or mixed device in software
// mode): float, integer and boolean vertex-program constants. Programs (vs up to 2.0) read
// the first 256 float and 16 integer and boolean registers; the rest are kept.
inline constexpr int kSoftwareVertexConstants = 8192;
inline constexpr int kSoftwareVertexConstantsIB = 2048;

// One light index as set by SetLight / LightEnable (any index may be used).
struct sLightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

// Everything a state block can capture.
struct sDeviceState {
  std::array<DWORD, kD3DRenderStateCount> render{};
  DWORD stage[kMaxStages][kD3DTextureStageStateCount]{};
  DWORD sampler[kSamplerSlots][kD3DSamplerStateCount]{};
  D3DMATRIX world, view, projection, texture[kMaxStages];
  D3DMATERIAL9 material{};
  std::map<DWORD, sLightSlot> lights;  // by light index
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  float vsConst[kSoftwareVertexConstants][4]{};
  float psConst[kPixelConstants][4]{};
  int vsConstI[kSoftwareVertexConstantsIB][4]{}, psConstI[16][4]{};
  BOOL vsConstB[kSoftwareVertexConstantsIB]{}, psConstB[16]{};
};

// The lights a draw uses: the first kMaxLights enabled lights in index order; returns how many.
int JQD3D9ActiveLights(const sDeviceState& state, const D3DLIGHT9* out[kMaxLights]);

// What ApplyPipelineState turns into GL state: when these are as at the last draw, the GL
// state is too.
struct sPipelineInputs {
  std::array<DWORD, kD3DRenderStateCount> render{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  bool depth = false;
  D3DFORMAT target0 = D3DFMT_UNKNOWN;
};

// What this layer last set on the process's one GL context (shared by every device), so that a
// draw sends only what changed. ~0u and kAttribUnknown mean "not known": everything is
// unknown after JQD3D9ForgetGLState, which whoever changes the context's state behind the
// layer's back must call (JQD3D9MakeContextCurrent does, for drawing outside the layer).
struct sGLShadow {
  static constexpr BYTE kAttribUnknown = 0, kAttribZeroOne = 1, kAttribOnes = 2, kAttribZeros = 3;
  GLuint program = ~0u, vao = ~0u;
  // Units i, kMaxSamplers + i and 2 * kMaxSamplers + i (a 2D texture's magnification unit).
  GLuint texture2D[kMaxSamplers], textureCube[kMaxSamplers], textureMag[kMaxSamplers];
  GLuint sampler[3 * kMaxSamplers];  // by unit
  BYTE attribValue[16]{};  // the constant value of each attribute (one of the kAttrib kinds)
  bool activeUnit0 = false;  // the active texture unit is unit 0
  bool pipelineKnown = false;
  sPipelineInputs pipeline;
  // Bumped whenever a GL buffer is deleted: a vertex array's attribute that names a deleted
  // buffer still holds the old object, so a new buffer given the same name must be attached
  // again.
  uint64_t bufferGeneration = 1;
  sGLShadow() { ForgetAll(); }
  void ForgetTextures() {
    for (int i = 0; i < kMaxSamplers; ++i) texture2D[i] = textureCube[i] = textureMag[i] = ~0u;
    activeUnit0 = false;
    for (GLuint& s : sampler) s = ~0u;
  }
  void ForgetAll() {
    program = vao = ~0u;
    ForgetTextures();
    for (BYTE& a : attribValue) a = kAttribUnknown;
    pipelineKnown = false;
    ++bufferGeneration;
  }
};
sGLShadow& JQD3D9GLShadow();
inline void JQD3D9ForgetGLState() { JQD3D9GLShadow().ForgetAll(); }

// Values last uploaded to one uniform of a program, compared before uploading again.
struct sUniformCache {
  std::vector<uint32_t> bits;
  // Whether `bytes` at `data` differ from the last upload (and remembers them if so).
  bool Changed(const void* data, size_t bytes) {
    const size_t words = bytes / 4;
    if (bits.size() == words && std::memcmp(bits.data(), data, bytes) == 0) return false;
    bits.resize(words);
    std::memcpy(bits.data(), data, bytes);
    return true;
  }
};

// The generated GLSL program of one fixed-function state key, or of one shader pair.
struct sProgram {
  GLuint program = 0;
  GLint uWorldView = -1, uProj = -1, uView = -1, uNormalMat = -1, uTexMat = -1, uViewport = -1;
  GLint uMatDiffuse = -1, uMatAmbient = -1, uMatSpecular = -1, uMatEmissive = -1, uMatPower = -1, uAmbient = -1;
  GLint uLightDiffuse = -1, uLightSpecular = -1, uLightAmbient = -1, uLightPos = -1, uLightDir = -1,
        uLightAtt = -1, uLightSpot = -1;
  GLint uTFactor = -1, uFogColor = -1, uFogParams = -1, uAlphaRef = -1, uStageConst = -1;
  GLint uVSConst = -1, uPSConst = -1, uVSConstI = -1, uVSConstB = -1, uBumpEnv = -1, uBumpLum = -1;
  GLint uMagLimit = -1;
  // The values a program object holds stay until changed, whoever draws next: each uniform is
  // sent only when it differs from what this program was last given.
  enum eUniform {
    kWorldView, kProj, kNormalMat, kTexMat, kViewport, kMatDiffuse, kMatAmbient, kMatSpecular, kMatEmissive,
    kMatPower, kAmbient, kLightDiffuse, kLightSpecular, kLightAmbient, kLightPos, kLightDir, kLightAtt,
    kLightSpot, kTFactor, kFogColor, kFogParams, kAlphaRef, kStageConst, kVSConst, kPSConst, kVSConstI,
    kBumpEnv, kBumpLum, kVSConstB, kMagLimit, kUniformCount
  };
  std::shared_ptr<sUniformCache[]> sent = std::shared_ptr<sUniformCache[]>(new sUniformCache[kUniformCount]);
};

class cDevice final : public cRefObject<IDirect3DDevice9> {
 public:
  cDevice(IDirect3D9* d3d, cGLContext* context, D3DDEVTYPE type, HWND focus, DWORD behavior);
  ~cDevice() override;
  HRESULT Init(D3DPRESENT_PARAMETERS* params);

  // Resource bookkeeping for the reset rules.
  void AddDefaultPoolObject() { ++mDefaultPoolObjects; }
  void RemoveDefaultPoolObject() { --mDefaultPoolObjects; }
  // Counts a default-pool creation against the adapter's video-memory budget:
  // D3DERR_OUTOFVIDEOMEMORY when it does not fit.
  HRESULT ChargeVideoMemory(uint64_t bytes);
  void RefundVideoMemory(uint64_t bytes) { mVideoMemoryUsed -= std::min(bytes, mVideoMemoryUsed); }
  bool MakeCurrent() { return mContext->MakeCurrent(); }
  void ForceLoss(bool persistent) { mLost = true; mLossPersistent = persistent; }
  void EndLoss() { mLossPersistent = false; }
  UINT ProgramCount() const { return UINT(mPrograms.size()); }
  void ForgetTexture(cBaseTextureImpl* texture);
  void ForgetSurface(cSurface* surface);

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void* sharedHandle) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, void* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, void* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD msQuality,
                             BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                    DWORD msQuality, BOOL discard, IDirect3DSurface9** surface,
                                    void* sharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                        const POINT* dstPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dst) override;
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                      D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void* sharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
                                 const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                 UINT stride) override;
  HRESULT ProcessVertices(UINT srcStart, UINT dstIndex, UINT vertexCount, IDirect3DVertexBuffer9* dst,
                          IDirect3DVertexDeclaration9* decl, DWORD flags) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count4) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count4) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count4) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count4) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override;
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT SetSoftwareVertexProcessing(BOOL software) override;
  BOOL GetSoftwareVertexProcessing() override { return mSoftwareVP ? 1 : 0; }
  HRESULT SetNPatchMode(float segments) override { return segments == 0.0f ? D3D_OK : D3DERR_INVALIDCALL; }
  float GetNPatchMode() override { return 0.0f; }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) override;
  HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) override;
  HRESULT SetCurrentTexturePalette(UINT palette) override;
  HRESULT GetCurrentTexturePalette(UINT* palette) override;
  HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) override;
  void SetCursorPosition(int, int, DWORD) override {}
  BOOL ShowCursor(BOOL show) override;
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count4) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count4) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count4) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count4) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  const D3DPRESENT_PARAMETERS& PresentParameters() const { return mParams; }

  sDeviceState mState;
  IDirect3D9* mD3D;
  D3DDEVTYPE mType;
  HWND mFocus;
  DWORD mBehavior;

 protected:
  bool Answers(const IID& iid) const override;

 private:
  friend class cStateBlock;
  void SetDefaults();
  // Sizes of the vertex-program constant files in the current vertex-processing mode.
  UINT VertexFloatRegisters() const { return mSoftwareVP ? kSoftwareVertexConstants : kVertexConstants; }
  UINT VertexIntBoolRegisters() const { return mSoftwareVP ? kSoftwareVertexConstantsIB : 16; }
  HRESULT CreateImplicitSurfaces();
  void ReleaseImplicitSurfaces();
  bool BindTargets();
  // `upVertexCount`: how many vertices the user-pointer data holds.
  HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* upVertices, UINT upStride,
               uint64_t upVertexCount, const void* upIndices, D3DFORMAT upIndexFormat, int baseVertex,
               UINT startVertex, UINT startIndex, bool indexed);
  const std::vector<D3DVERTEXELEMENT9>* CurrentElements(DWORD* fvf);
  // `vertices`: vertices per primitive of the draw (1 points, 2 lines, 3 triangles).
  sProgram* FixedFunctionProgram(const std::vector<D3DVERTEXELEMENT9>& elements, int vertices);
  sProgram* ShaderProgram(const std::vector<D3DVERTEXELEMENT9>& elements, int vertices);
  // Wrap masks of the 8 texture-coordinate outputs (see WrapGeometryText): by output register
  // for vertex programs, by each stage's coordinate set for the fixed-function transform.
  DWORD WrapMasks(bool vertexProgram) const;
  void ApplyPipelineState();
  void ApplyTextures();
  void SetProgramUniforms(const sProgram& p);
  HRESULT CopyRects(cSurface* src, const RECT* srcRect, cSurface* dst, const RECT* dstRect, bool filter);

  cGLContext* mContext;
  D3DPRESENT_PARAMETERS mParams{};
  bool mLost = false, mLossPersistent = false, mInScene = false;
  int mDefaultPoolObjects = 0;
  uint64_t mVideoMemoryUsed = 0;  // bytes of default-pool objects alive
  cSurface* mBackBuffer = nullptr;    // referenced; back buffer 0, the one presented
  cSurface* mMoreBackBuffers[2]{};    // referenced; back buffers 1 and 2 when asked for
  cSurface* mAutoDepth = nullptr;     // referenced
  cSurface* mRenderTargets[kMaxRenderTargets]{};  // referenced; 0 is always set
  cSurface* mDepthStencil = nullptr;  // referenced
  IDirect3DBaseTexture9* mTextures[kSamplerSlots]{};  // by sampler slot
  cVertexBuffer* mStreams[kMaxStreams]{};
  UINT mStreamOffset[kMaxStreams]{}, mStreamStride[kMaxStreams]{};
  cIndexBuffer* mIndices = nullptr;
  cVertexDeclaration* mDecl = nullptr;
  DWORD mFVF = 0;
  std::map<DWORD, cVertexDeclaration*> mFVFDecls;  // made for SetFVF, owned
  cVertexShader* mVertexShader = nullptr;
  cPixelShader* mPixelShader = nullptr;
  class cStateBlock* mRecording = nullptr;
  bool mSoftwareVP = false, mCursorShown = false;
  std::map<UINT, std::array<PALETTEENTRY, 256>> mPalettes;
  UINT mCurrentPalette = 0xffff;
  D3DGAMMARAMP mGamma{};

  GLuint mFBO = 0, mVAO = 0, mUPBuffer = 0, mUPIndexBuffer = 0;
  GLuint mSamplers[kMaxSamplers]{};
  // Per sampler, the same states without anisotropy: magnified pixels of an anisotropic
  // sampler read through it (see MagnificationLimit).
  GLuint mMagSamplers[kMaxSamplers]{};
  // What each colour attachment holds: texture, target and level, packed without overlap.
  static constexpr uint64_t kUnknownAttachment = ~uint64_t(0);
  uint64_t mBoundColor[kMaxRenderTargets]{kUnknownAttachment, kUnknownAttachment, kUnknownAttachment,
                                          kUnknownAttachment};
  GLuint mBoundDepth = ~0u;
  // The attributes last attached to mVAO (only this device binds it): valid while the shadow's
  // buffer generation is mAttribGeneration.
  struct sAttribute {
    bool enabled = false;
    GLuint buffer = 0;
    GLint size = 0;
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
    size_t offset = 0;
    GLuint divisor = 0;
    bool operator==(const sAttribute&) const = default;
  };
  sAttribute mAttributes[16];
  uint64_t mAttribGeneration = 0;
  // The parameters last given to each of mSamplers (only this device uses them); false: unknown.
  struct sSamplerParams {
    GLint minFilter, magFilter, wrapS, wrapT, wrapR;
    float border[4], lodBias, anisotropy, minLod;
    bool operator==(const sSamplerParams&) const = default;
  };
  sSamplerParams mSamplerParams[kMaxSamplers]{}, mMagSamplerParams[kMaxSamplers]{};
  bool mSamplerKnown[kMaxSamplers]{}, mMagSamplerKnown[kMaxSamplers]{};
  // For an anisotropic sampler with a 2D texture, the squared footprint (texels per pixel)
  // up to which a pixel counts as magnified; -1 for every other sampler.
  float MagnificationLimit(int sampler);
  std::unordered_map<std::string, sProgram> mPrograms;
  // The fixed-function program of the last draw and its key (key and wrap suffix).
  std::string mLastFixedKey, mLastFixedSuffix, mFixedKeyScratch;
  sProgram* mLastFixedProgram = nullptr;

 public:
  std::string mLastProgramError;  // why the last program could not be built
};

cDevice* JQD3D9DeviceImpl(IDirect3DDevice9* device);
cSurface* JQD3D9SurfaceImpl(IDirect3DSurface9* surface);

// Fixed-function program text for a state key (made by the device from its state).
std::string JQD3D9FixedFunctionKey(const sDeviceState& state, const std::vector<D3DVERTEXELEMENT9>& elements,
                                   const IDirect3DBaseTexture9* const textures[kMaxStages]);
// The same into `out`, whose storage is reused (no allocation once it has grown).
void JQD3D9FixedFunctionKey(const sDeviceState& state, const std::vector<D3DVERTEXELEMENT9>& elements,
                            const IDirect3DBaseTexture9* const textures[kMaxStages], std::string& out);
std::string JQD3D9FixedFunctionText(const std::string& key, bool vertex);
void JQD3D9LocateUniforms(GLuint program, sProgram& out);
// Whether the key's colours are flat shaded (the geometry stage must match).
bool JQD3D9FixedFunctionFlat(const std::string& key);
// `geometry`: the text of a geometry stage between the two, or "" for none.
bool JQD3D9BuildFixedFunctionProgram(const std::string& key, sProgram& out, std::string& error,
                                     const std::string& geometry = std::string());
GLuint JQD3D9LinkProgram(const std::string& vs, const std::string& fs, std::string& error,
                         const std::string& gs = std::string());

}  // namespace nJQD3D9
