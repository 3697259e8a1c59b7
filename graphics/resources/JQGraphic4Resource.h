#pragma once
// What every device resource of the library shares beyond the interfaces of
// JQGraphic4Interfaces.h: the remaining interface ids, the lock record of a surface, the
// lockable-surface, surface and texture forms of the second interface, the per-class block
// pools and the device query that Create starts from.
#include <cstddef>

#include "framework/core/JQAllocator.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4PixelFormat.h"

// ---- Interface ids of the resources ----
constexpr uint32 kIIDJQGraphic4LockableSurface = 0xDB75B6E9;
constexpr uint32 kIIDJQGraphic4OffscreenSurface = 0x1B75B70B;
constexpr uint32 kIIDJQGraphic4DepthStencilSurface = 0xFB75B72B;
constexpr uint32 kIIDJQGraphic4RenderTargetSurface = 0xBB75B749;
constexpr uint32 kIIDJQGraphic4LockableRenderTarget = 0x4DEE64CF;
constexpr uint32 kIIDJQGraphic4CubeTexture = 0xE9443438;
constexpr uint32 kIIDJQGraphic4BaseTexture = 0x694312A3;
// The texture form of the second interface (what the texture manager balances through).
constexpr uint32 kIIDJQGraphic4TextureDX = kIIDJQGraphic4TextureManagement;

// Surface kind bits.
constexpr uint32 kSurfaceKindLockable = 1;
constexpr uint32 kSurfaceKindDepthStencil = 2;
constexpr uint32 kSurfaceKindRenderTarget = 4;
constexpr uint32 kSurfaceKindTextureLevel = 8;

// The record of a locked surface rectangle: the surface (one reference), the rectangle, the
// bits of its top-left pixel (or block), the pitch, the bytes of one locked row and the number
// of rows (of blocks for block-compressed formats, at least 1). All zero when empty.
struct cJQGraphic4SurfaceLock {
  cIJQGraphic4Surface* surface = nullptr;
  sint32 left = 0, top = 0, right = 0, bottom = 0;
  uint8* bits = nullptr;
  sint32 pitch = 0;
  uint32 rowBytes = 0;
  uint32 rowCount = 0;

  cJQGraphic4SurfaceLock() = default;
  cJQGraphic4SurfaceLock(const cJQGraphic4SurfaceLock&) = delete;
  cJQGraphic4SurfaceLock& operator=(const cJQGraphic4SurfaceLock&) = delete;
  ~cJQGraphic4SurfaceLock() { Empty(); }
  // Releases the surface reference and zeroes every field.
  void Empty();
  // Takes `owner` (reference added, a previous surface released).
  void SetSurface(cIJQGraphic4Surface* owner);
};

// Surfaces that can be locked (offscreen, lockable render targets, texture levels, memory
// surfaces).
class cIJQGraphic4LockableSurface : public cIJQGraphic4Surface {
 public:
  // Locks x, y, width, height cut to the surface; a rectangle left empty empties the record
  // and locks nothing (true). Direct3D failures throw nWKGraphic4::cD3DException.
  virtual bool LockRect(cJQGraphic4SurfaceLock* lock, sint32 x, sint32 y, sint32 width, sint32 height,
                        bool readOnly) = 0;
  virtual bool LockAll(cJQGraphic4SurfaceLock* lock, bool readOnly) = 0;
  virtual void Unlock(cJQGraphic4SurfaceLock* lock) = 0;
  virtual sint32 GetLockCount() = 0;

 protected:
  ~cIJQGraphic4LockableSurface() = default;
};

// The surface form of the second interface.
class cIJQGraphic4SurfaceDX : public cIJQGraphic4ResourceDX {
 public:
  // Wraps an existing Direct3D surface (a back buffer, a depth buffer) and registers with the
  // device's texture manager.
  virtual void AttachSurface(cIJQGraphic4DeviceDX* device, nJQD3D9::IDirect3DSurface9* surface) = 0;

 protected:
  ~cIJQGraphic4SurfaceDX() = default;
};

// The texture form of the second interface.
class cIJQGraphic4TextureDX : public cIJQGraphic4ResourceDX {
 public:
  virtual cIJQGraphic4Texture* GetTexture() = 0;
  virtual nJQD3D9::D3DFORMAT GetD3DFormat() = 0;
  // Bytes of one level: width x height x bits per pixel / 8, times 6 for cube textures.
  virtual uint32 GetLevelByteSize(uint32 level) = 0;

 protected:
  ~cIJQGraphic4TextureDX() = default;
};

// The block pool of one resource class: made on first use and never destroyed, so that
// objects released late at exit still find it.
template <class T, uint32 kPageClass>
cJQBlockPool& JQGraphic4ResourcePool() {
  static cJQBlockPool* pool = new cJQBlockPool(static_cast<uint32>(sizeof(T)), kPageClass);
  return *pool;
}
// A cleared block of the class's pool.
void* JQGraphic4PoolAllocate(cJQBlockPool& pool, std::size_t size);

// The device's kIIDJQGraphic4DeviceDX interface, or null; no reference is kept.
cIJQGraphic4DeviceDX* JQGraphic4DeviceOf(cIJQUnknown* device);

// The descriptor of a Direct3D format in the pixel-format table (null when unknown).
cIJQGraphic4PixelFormat* JQGraphic4FormatOf(nJQD3D9::D3DFORMAT format);

// Bytes of a surface of that size: width x height x bits per pixel / 8 (row bytes x block
// rows for block-compressed formats).
uint32 JQGraphic4SurfaceBytes(nJQD3D9::D3DFORMAT format, uint32 width, uint32 height);

// Create results that return false rather than throw.
inline bool JQGraphic4IsSoftCreateFailure(nJQD3D9::HRESULT hr) {
  return hr == nJQD3D9::D3DERR_OUTOFVIDEOMEMORY || hr == nJQD3D9::E_OUTOFMEMORY ||
         hr == nJQD3D9::D3DERR_DRIVERINTERNALERROR;
}
