// Internal classes of the device layer (not for callers outside platform/d3d9).
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9 {

// One GL context to draw with: made current before GL calls; shows a back buffer on screen.
class cGLContext {
 public:
  virtual ~cGLContext() = default;
  virtual const char* Name() const = 0;
  virtual bool MakeCurrent() = 0;
  // Shows the colour texture (width x height, row 0 at the top) in the window; headless
  // contexts just flush.
  virtual bool PresentTexture(HWND window, GLuint texture, UINT width, UINT height) = 0;
};
// The process's shared context (made on first use; null when none can be made).
cGLContext* JQD3D9SharedContext();
// Back end makers, chosen by name ("egl" headless, "sdl" window) in JQD3D9SharedContext: the
// environment variable JQ_D3D9_GL, else "sdl" when the display back end is SDL's, else "egl".
std::unique_ptr<cGLContext> JQD3D9CreateEGLContext(std::string& error);
std::unique_ptr<cGLContext> JQD3D9CreateSDLContext(std::string& error);
void JQD3D9SetContextError(const std::string& error);
// The largest anisotropy the GL offers (1 without anisotropic filtering); asked once, on the
// shared context.
float JQD3D9MaxAnisotropy();

class cDevice;

bool JQD3D9SameIID(const IID& a, const IID& b);

// Reference-counted object with one interface.
template <class I>
class cRefObject : public I {
 public:
  ULONG AddRef() override { return ++mRefs; }
  ULONG OwnRefs() const { return mRefs; }
  ULONG Release() override {
    ULONG n = --mRefs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    if (Answers(iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  virtual bool Answers(const IID& iid) const { return JQD3D9SameIID(iid, IID_IUnknown); }
  std::atomic<ULONG> mRefs{1};
};

// Holds a device reference for the life of a resource.
class cDeviceChild {
 public:
  explicit cDeviceChild(cDevice* device);
  ~cDeviceChild();
  cDevice* Device() const { return mDevice; }
  HRESULT GetDeviceRef(IDirect3DDevice9** out) const;
  // For objects the device itself owns (back buffer, automatic depth, format declarations):
  // the device's own reference must not keep the device alive.
  void DropDeviceHold();
  // Whether the device owns this object: each reference handed out of the device then holds
  // the device (as every other object does), so that it outlives the last such reference.
  bool OwnedByDevice() const { return !mHold; }
  // The private data of IDirect3DResource9.
  HRESULT SetPrivate(const GUID& tag, const void* data, DWORD size, DWORD flags);
  HRESULT GetPrivate(const GUID& tag, void* data, DWORD* size) const;
  HRESULT FreePrivate(const GUID& tag);
  // Video memory this object holds of the device's budget; given back when it goes.
  void SetVideoBytes(uint64_t bytes) { mVideoBytes = bytes; }

 private:
  struct sPrivate {
    GUID tag;
    std::vector<BYTE> bytes;
    IUnknown* unknown = nullptr;  // referenced (D3DSPD_IUNKNOWN)
  };
  cDevice* mDevice;
  bool mHold = true;
  uint64_t mVideoBytes = 0;
  std::vector<sPrivate> mPrivate;
};

// The private-data operations of a resource class, forwarded to its cDeviceChild part.
#define JQD3D9_PRIVATE_DATA_METHODS                                                              \
  HRESULT SetPrivateData(const GUID& tag, const void* data, DWORD size, DWORD flags) override { \
    return SetPrivate(tag, data, size, flags);                                                  \
  }                                                                                             \
  HRESULT GetPrivateData(const GUID& tag, void* data, DWORD* size) override {                   \
    return GetPrivate(tag, data, size);                                                         \
  }                                                                                             \
  HRESULT FreePrivateData(const GUID& tag) override { return FreePrivate(tag); }

class cBaseTextureImpl;

// A surface: a level of a texture or cube face, a render target, a depth-stencil surface, an
// off-screen plain surface, or the back buffer. Keeps the pixels in memory when lockable.
class cSurface final : public cRefObject<IDirect3DSurface9>, public cDeviceChild {
 public:
  cSurface(cDevice* device, const D3DSURFACE_DESC& desc, bool lockable);
  ~cSurface() override;
  ULONG AddRef() override;
  ULONG Release() override;
  // The device's own references (its bindings and its slots for the surfaces it owns).
  ULONG DeviceAddRef();
  ULONG DeviceRelease();

  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  JQD3D9_PRIVATE_DATA_METHODS
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(const IID& iid, void** container) override;
  HRESULT GetDC(void**) override { return D3DERR_INVALIDCALL; }
  HRESULT ReleaseDC(void*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  const D3DSURFACE_DESC& Desc() const { return mDesc; }
  bool IsRenderTarget() const { return (mDesc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool IsDepthStencil() const { return (mDesc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }
  bool Locked() const { return mLocked; }
  UINT Pitch() const { return D3DFormatPitch(mDesc.Format, mDesc.Width); }
  bool Answers(const IID& iid) const override;
  std::vector<BYTE>& Memory();  // pixels in the surface's format (allocated on first use)
  // GL objects: a colour texture level (texture, target, level), or a renderbuffer.
  GLuint mGLTexture = 0;  // for stand-alone render targets: owned
  GLenum mGLTarget = GL_TEXTURE_2D;
  GLint mGLLevel = 0;
  GLuint mGLRenderbuffer = 0;  // depth-stencil: owned
  bool mOwnsGL = false;
  bool mCountsForReset = false;  // a default-pool object that must be released before Reset
  cBaseTextureImpl* mContainer = nullptr;  // not referenced: the container owns the surface
  UINT mFace = 0, mLevel = 0;
  // Trades pixels (GL texture and any memory copy) with another surface of the same description:
  // the flip of a back-buffer chain, where each surface object stays where the caller holds it.
  void SwapPixels(cSurface& other) {
    std::swap(mGLTexture, other.mGLTexture);
    std::swap(mMemory, other.mMemory);
  }
  // Reads the GL colour pixels into memory / writes memory back into GL.
  void ReadFromGL();
  void WriteToGL();
  // The pixels as A8R8G8B8 rows (decodes blocks and converts formats).
  bool ReadARGB(std::vector<DWORD>& out);
  bool WriteARGB(const std::vector<DWORD>& in);

 private:
  D3DSURFACE_DESC mDesc;
  bool mLockable;
  bool mLocked = false;
  DWORD mLockFlags = 0;
  std::vector<BYTE> mMemory;
};

// Common part of 2D and cube textures.
class cBaseTextureImpl : public cDeviceChild {
 public:
  cBaseTextureImpl(cDevice* device, bool cube, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                   D3DPOOL pool);
  virtual ~cBaseTextureImpl();
  virtual IDirect3DBaseTexture9* AsBase() = 0;
  virtual IUnknown* AsUnknown() = 0;
  bool mCube;
  UINT mWidth, mHeight, mLevels;
  DWORD mUsage;
  D3DFORMAT mFormat;
  D3DPOOL mPool;
  DWORD mLOD = 0;
  D3DTEXTUREFILTERTYPE mAutoGenFilter = D3DTEXF_LINEAR;
  GLuint mGLTexture = 0;
  std::vector<cSurface*> mSurfaces;  // face * levels + level
  cSurface* Surface(UINT face, UINT level) { return mSurfaces[face * mLevels + level]; }
  void UploadLevel(UINT face, UINT level);
  void UploadAll();
  bool mHasGL = false;  // false for system-memory and scratch textures
};

class cTexture final : public cRefObject<IDirect3DTexture9>, public cBaseTextureImpl {
 public:
  using cBaseTextureImpl::cBaseTextureImpl;
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  JQD3D9_PRIVATE_DATA_METHODS
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return mLOD; }
  DWORD GetLevelCount() override { return mLevels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { mAutoGenFilter = f; return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return mAutoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
  IDirect3DBaseTexture9* AsBase() override { return this; }
  IUnknown* AsUnknown() override { return this; }

 protected:
  bool Answers(const IID& iid) const override;
};

class cCubeTexture final : public cRefObject<IDirect3DCubeTexture9>, public cBaseTextureImpl {
 public:
  using cBaseTextureImpl::cBaseTextureImpl;
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  JQD3D9_PRIVATE_DATA_METHODS
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return mLOD; }
  DWORD GetLevelCount() override { return mLevels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { mAutoGenFilter = f; return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return mAutoGenFilter; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
  IDirect3DBaseTexture9* AsBase() override { return this; }
  IUnknown* AsUnknown() override { return this; }

 protected:
  bool Answers(const IID& iid) const override;
};
cBaseTextureImpl* JQD3D9TextureImpl(IDirect3DBaseTexture9* texture);

// Vertex and index buffers keep their bytes in memory and upload changed ranges before a draw.
class cBufferData {
 public:
  cBufferData(UINT size, DWORD usage, D3DPOOL pool) : mBytes(size), mUsage(usage), mPool(pool) {}
  ~cBufferData();
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT Unlock();
  GLuint Upload(GLenum target);  // GL buffer with the current bytes
  std::vector<BYTE> mBytes;
  DWORD mUsage;
  D3DPOOL mPool;
  GLuint mGL = 0;
  UINT mDirtyBegin = 0, mDirtyEnd = 0;
  bool mDiscarded = false;
  int mLocks = 0;
};

class cVertexBuffer final : public cRefObject<IDirect3DVertexBuffer9>, public cDeviceChild, public cBufferData {
 public:
  cVertexBuffer(cDevice* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~cVertexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  JQD3D9_PRIVATE_DATA_METHODS
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return cBufferData::Lock(offset, size, data, flags);
  }
  HRESULT Unlock() override { return cBufferData::Unlock(); }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  DWORD mFVF;

 protected:
  bool Answers(const IID& iid) const override;
};

class cIndexBuffer final : public cRefObject<IDirect3DIndexBuffer9>, public cDeviceChild, public cBufferData {
 public:
  cIndexBuffer(cDevice* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~cIndexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  JQD3D9_PRIVATE_DATA_METHODS
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return cBufferData::Lock(offset, size, data, flags);
  }
  HRESULT Unlock() override { return cBufferData::Unlock(); }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  D3DFORMAT mFormat;

 protected:
  bool Answers(const IID& iid) const override;
};

class cVertexDeclaration final : public cRefObject<IDirect3DVertexDeclaration9>, public cDeviceChild {
 public:
  cVertexDeclaration(cDevice* device, const D3DVERTEXELEMENT9* elements, DWORD fvf);
  ULONG AddRef() override;
  ULONG Release() override;
  // The device's own references (its binding and its table of format declarations).
  ULONG DeviceAddRef() { return cRefObject<IDirect3DVertexDeclaration9>::AddRef(); }
  ULONG DeviceRelease() { return cRefObject<IDirect3DVertexDeclaration9>::Release(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  std::vector<D3DVERTEXELEMENT9> mElements;  // without the end marker
  DWORD mFVF;                                // 0 when not made from a flexible format
};

UINT NextShaderSerial();

// Shader token programs (kept as given; translated to GLSL when drawn with).
template <class I>
class cShader final : public cRefObject<I>, public cDeviceChild {
 public:
  cShader(cDevice* device, std::vector<DWORD> tokens)
      : cDeviceChild(device), mTokens(std::move(tokens)), mSerial(NextShaderSerial()) {}
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceRef(device); }
  HRESULT GetFunction(void* data, UINT* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    UINT bytes = UINT(mTokens.size() * 4);
    if (data) {
      if (*size < bytes) return D3DERR_INVALIDCALL;
      std::copy(mTokens.begin(), mTokens.end(), static_cast<DWORD*>(data));
    }
    *size = bytes;
    return D3D_OK;
  }
  std::vector<DWORD> mTokens;
  UINT mSerial;  // names the program in the device's cache (addresses get reused)
  // Vertex programs: the input register of each declared usage and usage index (filled on
  // first draw); its register number is its attribute location.
  struct sInput {
    DWORD usage, index, reg;
  };
  std::vector<sInput> mInputs;
  bool mInputsKnown = false;
};
using cVertexShader = cShader<IDirect3DVertexShader9>;
using cPixelShader = cShader<IDirect3DPixelShader9>;

// Walks a shader token stream: version token, instructions with their operand tokens, end token.
// False when the stream is malformed (bad version, unknown opcode, missing end).
bool JQD3D9ValidateShaderTokens(const DWORD* tokens, bool vertex, std::vector<DWORD>* copy);

}  // namespace nJQD3D9
