#pragma once
// Pixel memory the program owns, shown as a graphics surface (so the copy and conversion
// operations serve device surfaces and plain memory alike), the Direct3D-style surface object
// inside it, a 2D texture of such surfaces one per level, and the small rectangle and
// pixel-format helpers that go with them.
#include <vector>

#include "framework/core/JQRect.h"
#include "graphics/resources/JQGraphic4Resource.h"

// The 2D drawing code's pixel-format code of a graphics format (0 when it has none), and the
// graphics format of a code (null for codes without one).
uint32 JQGraphic4FormatToDraw2DCode(cIJQGraphic4PixelFormat* format);
cIJQGraphic4PixelFormat* JQGraphic4Draw2DCodeToFormat(uint32 code);

// Clips a stretch: the destination to the clip rectangle and the source to its bounds, each
// cut moved into the other rectangle in proportion (the driver's copy clipping, moved to the
// rectangles' origins). False when either rectangle ends up empty; else both are written back
// (truncated toward zero). Surface stretches, the image utility and 2D drawing use it.
bool JQGraphic4ClipStretchRects(nJQD3D9::RECT* destination, const nJQD3D9::RECT& clip, nJQD3D9::RECT* source,
                                const nJQD3D9::RECT& sourceBounds);

// A Direct3D-style surface over caller memory (pool D3DPOOL_SCRATCH). It has no device:
// device and D3DX calls of the layer never take it, only its own locks read it.
class cJQGraphic4MemoryD3DSurface final : public nJQD3D9::IDirect3DSurface9 {
 public:
  cJQGraphic4MemoryD3DSurface(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height,
                              sint32 pitch);
  nJQD3D9::HRESULT QueryInterface(const nJQD3D9::IID& iid, void** out) override;
  nJQD3D9::ULONG AddRef() override { return ++mnRefCount; }
  nJQD3D9::ULONG Release() override;
  nJQD3D9::HRESULT GetDevice(nJQD3D9::IDirect3DDevice9** device) override;
  nJQD3D9::HRESULT SetPrivateData(const nJQD3D9::GUID&, const void*, nJQD3D9::DWORD, nJQD3D9::DWORD) override;
  nJQD3D9::HRESULT GetPrivateData(const nJQD3D9::GUID&, void*, nJQD3D9::DWORD*) override;
  nJQD3D9::HRESULT FreePrivateData(const nJQD3D9::GUID&) override;
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DRESOURCETYPE GetType() override { return nJQD3D9::D3DRTYPE_SURFACE; }
  nJQD3D9::HRESULT GetContainer(const nJQD3D9::IID& iid, void** container) override;
  nJQD3D9::HRESULT GetDesc(nJQD3D9::D3DSURFACE_DESC* desc) override;
  // A rectangle starting outside the image, reaching past its right or bottom edge, or
  // inverted fails with D3DERR_INVALIDCALL; flags are not used.
  nJQD3D9::HRESULT LockRect(nJQD3D9::D3DLOCKED_RECT* locked, const nJQD3D9::RECT* rect, nJQD3D9::DWORD flags) override;
  nJQD3D9::HRESULT UnlockRect() override;
  nJQD3D9::HRESULT GetDC(void**) override { return nJQD3D9::D3DERR_INVALIDCALL; }
  nJQD3D9::HRESULT ReleaseDC(void*) override { return nJQD3D9::D3DERR_INVALIDCALL; }

  uint32 GetWidth() const { return mnWidth; }
  uint32 GetHeight() const { return mnHeight; }
  sint32 GetPitch() const { return mnPitch; }
  uint8* GetPixels() const { return mpPixels; }
  cIJQGraphic4PixelFormat* GetFormat() const { return mpFormat; }
  uint32 GetLockCount() const { return mnLockCount; }
  uint32 GetConstant() const { return mnConstant; }

 private:
  ~cJQGraphic4MemoryD3DSurface() = default;
  nJQD3D9::ULONG mnRefCount = 0;
  uint32 mnLockCount = 0;
  uint32 mnConstant = 1;
  uint8* mpPixels;
  sint32 mnPitch;
  uint32 mnWidth, mnHeight;
  uint32 mnBlockBytes;  // bytes per 4 x 4 block of block-compressed formats, else 0
  cIJQGraphic4PixelFormat* mpFormat;
};

// The graphics surface over caller memory. It does not own the memory.
class cJQGraphic4MemorySurface final : public cIJQGraphic4LockableSurface {
 public:
  cJQGraphic4MemorySurface() = default;
  cJQGraphic4MemorySurface(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height, sint32 pitch) {
    Create(pixels, format, width, height, pitch);
  }
  // Replaces the inner image; returns the new image's reference count.
  uint32 Create(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height, sint32 pitch);
  cJQGraphic4MemoryD3DSurface* GetImage() const { return mpImage; }

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void ReleaseDeviceObject() override {}
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return mpImage != nullptr; }
  uint32 GetSystemMemorySize() override { return sizeof(*this); }
  bool SurvivesDeviceReset() override { return true; }
  bool IsValidForDevice() override { return true; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_SCRATCH; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }

  bool CopyRectFrom(const nJQD3D9::POINT& destination, cIJQGraphic4Surface* source,
                    const nJQD3D9::RECT* sourceRect) override;
  bool CopyFrom(cIJQGraphic4Surface* source) override;
  bool StretchRectFrom(const nJQD3D9::RECT*, cIJQGraphic4Surface*, const nJQD3D9::RECT*) override { return false; }
  bool StretchFrom(cIJQGraphic4Surface*) override { return false; }
  uint32 GetSurfaceKind() override { return mpImage ? mpImage->GetConstant() : 0; }
  uint32 GetWidth() override { return mpImage ? mpImage->GetWidth() : 0; }
  uint32 GetHeight() override { return mpImage ? mpImage->GetHeight() : 0; }
  cIJQGraphic4PixelFormat* GetPixelFormat() override { return mpImage ? mpImage->GetFormat() : nullptr; }
  nJQD3D9::D3DMULTISAMPLE_TYPE GetMultiSampleType() override { return nJQD3D9::D3DMULTISAMPLE_NONE; }
  nJQD3D9::DWORD GetMultiSampleQuality() override { return 0; }

  bool LockRect(cJQGraphic4SurfaceLock* lock, sint32 x, sint32 y, sint32 width, sint32 height,
                bool readOnly) override;
  bool LockAll(cJQGraphic4SurfaceLock* lock, bool readOnly) override;
  void Unlock(cJQGraphic4SurfaceLock* lock) override;
  sint32 GetLockCount() override { return mpImage ? sint32(mpImage->GetLockCount()) : 0; }

  virtual ~cJQGraphic4MemorySurface();

 private:
  uint32 mnRefCount = 0;
  cJQGraphic4MemoryD3DSurface* mpImage = nullptr;
};

// A 2D texture of memory surfaces, one per level, over caller memory. It cannot be bound to
// a device: its native queries answer false.
class cJQGraphic4MemoryTexture final : public cIJQGraphic4Texture {
 public:
  cJQGraphic4MemoryTexture() = default;
  virtual ~cJQGraphic4MemoryTexture();
  // Drops the levels and makes level 0 over the given memory.
  void Create(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height, sint32 pitch);
  // Appends the next level in level 0's format.
  void AddLevel(uint8* pixels, uint32 width, uint32 height, sint32 pitch);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return nullptr; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return nullptr; }
  bool IsCreated() override { return !mLevels.empty(); }
  uint32 GetSystemMemorySize() override { return 0; }
  bool SurvivesDeviceReset() override { return true; }
  bool IsValidForDevice() override { return true; }
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD) override { return 0; }
  void PreLoad() override {}
  nJQD3D9::D3DPOOL GetPool() override { return nJQD3D9::D3DPOOL_SCRATCH; }
  uint32 GetVideoMemorySize() override { return 0; }
  nJQD3D9::DWORD GetPriority() override { return 0; }
  void SetLODScale(float) override {}
  uint32 GetLevelCount() override { return static_cast<uint32>(mLevels.size()); }
  // The asked level's size (0 outside the levels).
  uint32 GetLevelWidth(uint32 level) override;
  uint32 GetLevelHeight(uint32 level) override;
  cIJQGraphic4PixelFormat* GetPixelFormat() override;
  uint32 GetFirstResidentLevel() override { return 0; }
  float GetLODScale() override { return 1.0f; }
  cIJQGraphic4Surface* GetLevelSurface(uint32 level, uint32 face) override;

 private:
  uint32 mnRefCount = 0;
  std::vector<cJQGraphic4MemorySurface*> mLevels;  // referenced
};
