#pragma once
// Surfaces: one Direct3D surface each. Four classes are made by class id (offscreen plain,
// depth-stencil, render target, lockable render target); texture-level surfaces stand for one
// level (or face and level) of a texture and are made by textures. Exact copies pick the
// Direct3D path (StretchRect, UpdateSurface, GetRenderTargetData, or a CPU copy through locks
// with a system-memory staging copy where needed) from the pools and usages of both sides.
#include "graphics/resources/JQGraphic4Resource.h"

// What the surface classes share. Lock operations are answered by the lockable classes only
// (the others do not hand out kIIDJQGraphic4LockableSurface).
class cJQGraphic4Surface : public cIJQGraphic4LockableSurface, public cIJQGraphic4SurfaceDX {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return mpDevice; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return mpDevice; }
  bool IsCreated() override { return mpNative != nullptr; }
  uint32 GetSystemMemorySize() override;
  bool SurvivesDeviceReset() override { return GetPool() != nJQD3D9::D3DPOOL_DEFAULT; }
  bool IsValidForDevice() override { return false; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD priority) override { return mpNative ? mpNative->SetPriority(priority) : 0; }
  void PreLoad() override {
    if (mpNative) mpNative->PreLoad();
  }
  nJQD3D9::D3DPOOL GetPool() override;
  uint32 GetVideoMemorySize() override;
  nJQD3D9::DWORD GetPriority() override { return mpNative ? mpNative->GetPriority() : 0; }

  bool CopyRectFrom(const nJQD3D9::POINT& destination, cIJQGraphic4Surface* source,
                    const nJQD3D9::RECT* sourceRect) override;
  bool CopyFrom(cIJQGraphic4Surface* source) override;
  bool StretchRectFrom(const nJQD3D9::RECT* destinationRect, cIJQGraphic4Surface* source,
                       const nJQD3D9::RECT* sourceRect) override;
  bool StretchFrom(cIJQGraphic4Surface* source) override;
  uint32 GetSurfaceKind() override { return mnKind; }
  uint32 GetWidth() override { return mnWidth; }
  uint32 GetHeight() override { return mnHeight; }
  // Texture-level surfaces report D3DFMT_P8 as D3DFMT_A8.
  cIJQGraphic4PixelFormat* GetPixelFormat() override;
  nJQD3D9::D3DMULTISAMPLE_TYPE GetMultiSampleType() override;
  nJQD3D9::DWORD GetMultiSampleQuality() override;

  bool LockRect(cJQGraphic4SurfaceLock* lock, sint32 x, sint32 y, sint32 width, sint32 height,
                bool readOnly) override;
  bool LockAll(cJQGraphic4SurfaceLock* lock, bool readOnly) override;
  void Unlock(cJQGraphic4SurfaceLock* lock) override;
  sint32 GetLockCount() override { return mnLockCount; }

  // Second interface.
  cIJQGraphic4Resource* GetResource() override { return static_cast<cIJQGraphic4LockableSurface*>(this); }
  cIJQGraphic4Resource* GetResource2() override { return GetResource(); }
  nJQD3D9::IUnknown* GetNativeObject() override { return mpNative; }
  void AttachSurface(cIJQGraphic4DeviceDX* device, nJQD3D9::IDirect3DSurface9* surface) override;
  // As AttachSurface without registering (texture levels: the texture is registered).
  void AttachLevel(cIJQGraphic4DeviceDX* device, nJQD3D9::IDirect3DSurface9* surface);
  // Empties a texture level without unregistering.
  void DetachLevel();
  nJQD3D9::IDirect3DSurface9* GetNativeSurface() const { return mpNative; }
  void SetKind(uint32 kind) { mnKind = kind; }

 protected:
  explicit cJQGraphic4Surface(uint32 kind, uint32 ownId1, uint32 ownId2 = 0)
      : mnKind(kind), mnOwnId1(ownId1), mnOwnId2(ownId2) {}
  virtual ~cJQGraphic4Surface();
  // Step 1-3 of every Create: the ready device's kIIDJQGraphic4DeviceDX, or null.
  cIJQGraphic4DeviceDX* ReadyDevice(cIJQUnknown* device, bool evict);
  // Step 4-5: D3DERR_INVALIDCALL throws, another failure gives false, success attaches.
  bool Finish(cIJQGraphic4DeviceDX* device, nJQD3D9::HRESULT hr, nJQD3D9::IDirect3DSurface9* surface);
  nJQD3D9::D3DSURFACE_DESC Describe() const;

  sint32 mnRefCount = 0;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  uint16 mnWidth = 0;
  uint16 mnHeight = 0;
  nJQD3D9::IDirect3DSurface9* mpNative = nullptr;
  sint32 mnLockCount = 0;
  uint32 mnKind;
  uint32 mnOwnId1, mnOwnId2;
};

class cJQGraphic4OffscreenSurface : public cJQGraphic4Surface {
 public:
  cJQGraphic4OffscreenSurface() : cJQGraphic4Surface(kSurfaceKindLockable, kIIDJQGraphic4OffscreenSurface,
                                                     kIIDJQGraphic4LockableSurface) {}
  // Pool kinds: 0 default, 1 system memory, 2 scratch, 3 system memory when the format is
  // supported for plain surfaces, else scratch.
  bool CreateSurface(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                     uint32 poolKind);
  // Scratch surfaces, and those whose format the driver supports for plain surfaces.
  bool IsValidForDevice() override;
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4DepthStencilSurface final : public cJQGraphic4Surface {
 public:
  cJQGraphic4DepthStencilSurface() : cJQGraphic4Surface(kSurfaceKindDepthStencil, kIIDJQGraphic4DepthStencilSurface) {}
  bool CreateSurface(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                     nJQD3D9::D3DMULTISAMPLE_TYPE type, nJQD3D9::DWORD quality);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4RenderTargetSurface final : public cJQGraphic4Surface {
 public:
  cJQGraphic4RenderTargetSurface() : cJQGraphic4Surface(kSurfaceKindRenderTarget, kIIDJQGraphic4RenderTargetSurface) {}
  bool CreateSurface(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                     nJQD3D9::D3DMULTISAMPLE_TYPE type, nJQD3D9::DWORD quality);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4LockableRenderTarget final : public cJQGraphic4Surface {
 public:
  cJQGraphic4LockableRenderTarget()
      : cJQGraphic4Surface(kSurfaceKindRenderTarget | kSurfaceKindLockable, kIIDJQGraphic4LockableRenderTarget,
                           kIIDJQGraphic4LockableSurface) {}
  bool CreateSurface(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

// One level of a texture (kind 8 or 9 for plain textures, 12 render-target, 10 depth-stencil).
class cJQGraphic4TextureLevelSurface final : public cJQGraphic4OffscreenSurface {
 public:
  cJQGraphic4TextureLevelSurface() { mnKind = kSurfaceKindTextureLevel; }
  bool IsValidForDevice() override { return false; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override;
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

// Whether Direct3D may StretchRect between the two native surfaces, and with which filter.
bool JQGraphic4CanStretchSurfaces(cIJQGraphic4DeviceDX* device, cIJQGraphic4Surface* source,
                                  const nJQD3D9::RECT& sourceRect, cIJQGraphic4Surface* destination,
                                  const nJQD3D9::RECT& destinationRect, bool stretching,
                                  nJQD3D9::D3DTEXTUREFILTERTYPE* filter);

// Exact copy of `sourceRect` (null: the whole source) to `point` of the destination; see the
// path table in the source file.
bool JQGraphic4CopySurfaceRect(cIJQGraphic4Surface* source, const nJQD3D9::RECT* sourceRect,
                               cIJQGraphic4Surface* destination, const nJQD3D9::POINT& point);

// Copy through locks of two native surfaces of the same format; false when either side cannot
// be locked or the formats differ.
bool JQGraphic4CopySurfaceRectCPU(nJQD3D9::IDirect3DSurface9* source, const nJQD3D9::RECT& sourceRect,
                                  nJQD3D9::IDirect3DSurface9* destination, const nJQD3D9::RECT& destinationRect);

// Fills `lock` for the locked rectangle `r` of `owner`: its bounds, the locked bits and pitch, and
// the bytes and rows (block rows for block formats) one row of `r` spans in `format`.
void JQGraphic4FillSurfaceLock(cJQGraphic4SurfaceLock* lock, cIJQGraphic4Surface* owner, const nJQD3D9::RECT& r,
                               const nJQD3D9::D3DLOCKED_RECT& locked, cIJQGraphic4PixelFormat* format);

// Storage rows that the pixel rows of `r` touch in a format of `blockHeight` pixel rows per
// storage row (rounded out to whole block rows); 0 for an empty rectangle.
uint32 JQGraphic4StorageRows(const nJQD3D9::RECT& r, uint32 blockHeight);

cIJQUnknown* JQNewGraphic4OffscreenSurface();
cIJQUnknown* JQNewGraphic4DepthStencilSurface();
cIJQUnknown* JQNewGraphic4RenderTargetSurface();
cIJQUnknown* JQNewGraphic4LockableRenderTarget();
cJQGraphic4TextureLevelSurface* JQNewGraphic4TextureLevelSurface();
