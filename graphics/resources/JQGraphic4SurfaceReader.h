#pragma once
// A locked graphics surface shown to the software 2D drawing code as a drawing surface: the
// reader locks the whole surface for reading and writing while it lives and answers the
// size, rectangle, format and pixel operations from the lock; the other drawing operations
// answer false, 0 or nothing.
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "graphics/resources/JQGraphic4Resource.h"

class cJQGraphic4SurfaceReader final : public cIJQDrawSurface {
 public:
  // Locks the surface whole (a surface that cannot be locked leaves the reader empty).
  explicit cJQGraphic4SurfaceReader(cIJQGraphic4LockableSurface* surface);
  const cJQGraphic4SurfaceLock& GetLock() const { return mLock; }

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool Create(sint32, sint32, sint32, uint32) override { return false; }
  bool Destroy() override { return false; }
  bool DestroySecond() override { return false; }
  bool Lock(uint32) override { return false; }
  bool Unlock(uint32) override { return false; }
  bool IsLocked() override { return false; }
  sint32 GetWidth() override { return mLock.right - mLock.left; }
  sint32 GetHeight() override { return mLock.bottom - mLock.top; }
  bool GetRect(cJQDrawRect* out) override;
  const cJQDrawRect* GetRectRef() override;
  uint32 GetPixelDataSize() override { return 0; }
  uint32 GetPixelFormat(cJQPixelFormat* out) override;
  cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) override;
  uint32 GetBitsPerPixel() override;
  uint32 GetBytesPerPixel() override { return GetBitsPerPixel() / 8; }
  bool Fill(uint32, const cJQDrawRect*) override { return false; }
  bool FillRectCoords(uint32, sint32, sint32, sint32, sint32, const cJQDrawRect*) override { return false; }
  bool FillRect(uint32, const cJQDrawRect&, const cJQDrawRect*) override { return false; }
  // 1, 2, 3 (little-endian) or 4 bytes at bits + y x pitch + x x bytes per pixel.
  uint32 GetPixel(sint32 x, sint32 y) override;
  void SetPixel(sint32 x, sint32 y, uint32 value) override;
  void SetColorKeyPixel(uint32) override {}
  bool HasColorKey() override { return false; }
  bool IsColorKeyAt(sint32, sint32) override { return false; }
  bool GetColorKeyPixel(uint32*) override { return false; }
  void ClearColorKey() override {}
  bool DrawLine(sint32, sint32, sint32, sint32, uint32, sint32) override { return false; }
  bool Blit(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&, const cJQDrawRect*) override { return false; }
  // Packed by the format's colour interface, alpha 255.
  uint32 ColorToPixel(uint8 r, uint8 g, uint8 b) override;
  bool PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) override;
  uint32 ColorToPixelA(uint8, uint8, uint8, uint8) override { return 0; }
  bool PixelToRGBA(uint32, uint8*, uint8*, uint8*, uint8*) override { return false; }
  uint8* GetBits() override { return nullptr; }
  sint32 GetPitch() override { return 0; }
  uint32 GetChangeCount() override { return 0; }
  cIJQSurfaceOwner* GetOwner() override { return nullptr; }
  bool SetOwner(cIJQSurfaceOwner*) override { return false; }
  bool HasPixels() override { return false; }
  bool ClipRects(cIJQDrawSurface*, cJQDrawRect*, cJQDrawRect*, const cJQDrawRect*) override { return false; }
  bool AllocatePixelsChecked() override { return false; }
  bool AllocatePixels() override { return false; }
  bool FreePixels() override { return false; }
  void ResolveFormat() override {}
  bool CopyFrom(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&) override { return false; }

 private:
  ~cJQGraphic4SurfaceReader() override;
  cIJQGraphic4PixelFormatRGB* Colour() const;
  bool Inside(sint32 x, sint32 y) const { return mLock.bits && x >= 0 && y >= 0 && x < GetW() && y < GetH(); }
  sint32 GetW() const { return mLock.right - mLock.left; }
  sint32 GetH() const { return mLock.bottom - mLock.top; }

  uint32 mnRefCount = 0;
  cIJQGraphic4LockableSurface* mpSurface = nullptr;  // referenced while locked
  cJQGraphic4SurfaceLock mLock;
};
