#pragma once
// Drawing surfaces: cJQDrawSurface owns its pixel memory and comes from a
// fixed-block pool of its own; cJQBackedDrawSurface may instead take
// external pixels from a backing provider, which can load and unload them.
#include "draw2d/JQCanvasServiceIf.h"
#include "framework/core/JQAllocator.h"

class cJQDrawSurface : public cIJQDrawSurface, public cIJQSurfaceColorKey {
 public:
  cJQDrawSurface() = default;
  cJQDrawSurface(const cJQDrawSurface&) = delete;
  cJQDrawSurface& operator=(const cJQDrawSurface&) = delete;

  // Objects live in blocks of the class's pool (null when it has none left).
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;
  // The pool (tests look at its pages).
  static cJQBlockPool& Pool();

  // 1, kIIDJQDrawSurface: the surface; kIIDJQSurfaceColorKey: the key.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  bool Create(sint32 width, sint32 height, sint32 formatCode, uint32 bitsPerPixel) override;
  bool Destroy() override;
  bool DestroySecond() override { return Destroy(); }
  bool Lock(uint32 flags) override;
  bool Unlock(uint32 flags) override;
  bool IsLocked() override { return mnLockCount != 0; }
  sint32 GetWidth() override { return mRect.right; }
  sint32 GetHeight() override { return mRect.bottom; }
  bool GetRect(cJQDrawRect* out) override {
    *out = mRect;
    return true;
  }
  const cJQDrawRect* GetRectRef() override { return &mRect; }
  uint32 GetPixelDataSize() override;
  uint32 GetPixelFormat(cJQPixelFormat* out) override {
    *out = {mnFormat, mnBitsPerPixel};
    return mnBitsPerPixel;
  }
  cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) override {
    *out = {mnFormat, mnBitsPerPixel};
    return out;
  }
  uint32 GetBitsPerPixel() override { return mnBitsPerPixel; }
  uint32 GetBytesPerPixel() override { return mnBitsPerPixel / 8; }
  bool Fill(uint32 pixel, const cJQDrawRect* rect) override;
  bool FillRectCoords(uint32 pixel, sint32 left, sint32 top, sint32 right, sint32 bottom,
                      const cJQDrawRect* clip) override;
  bool FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) override;
  uint32 GetPixel(sint32 x, sint32 y) override;
  void SetPixel(sint32 x, sint32 y, uint32 value) override;
  void SetColorKeyPixel(uint32 pixel) override;
  bool HasColorKey() override { return (mnFlags & kFlagColorKey) != 0; }
  bool IsColorKeyAt(sint32 x, sint32 y) override;
  bool GetColorKeyPixel(uint32* out) override;
  void ClearColorKey() override;
  bool DrawLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel, sint32 thickness) override;
  bool Blit(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destination,
            const cJQDrawRect* clip) override;
  uint32 ColorToPixel(uint8 r, uint8 g, uint8 b) override;
  bool PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) override;
  uint32 ColorToPixelA(uint8 r, uint8 g, uint8 b, uint8 a) override;
  bool PixelToRGBA(uint32 pixel, uint8* r, uint8* g, uint8* b, uint8* a) override;
  uint8* GetBits() override { return mpPixels; }
  sint32 GetPitch() override { return mnPitch; }
  uint32 GetChangeCount() override { return mnChangeCount; }
  cIJQSurfaceOwner* GetOwner() override { return mpOwner; }
  bool SetOwner(cIJQSurfaceOwner* owner) override;
  bool HasPixels() override { return mbCreated; }
  bool ClipRects(cIJQDrawSurface* surface, cJQDrawRect* companion, cJQDrawRect* rect,
                 const cJQDrawRect* clip) override;
  bool AllocatePixelsChecked() override;
  bool AllocatePixels() override;
  bool FreePixels() override;
  void ResolveFormat() override;
  bool CopyFrom(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destRect) override;

  bool SetColorKeyRGBA(uint8 r, uint8 g, uint8 b, uint8 a) override;
  bool GetColorKeyRGBA(uint8* r, uint8* g, uint8* b, uint8* a) override;

  // Test view.
  uint32 GetLockFlags() const { return mnLockFlags; }
  uint32 GetLockCount() const { return mnLockCount; }

  // The largest width and height (the span coordinate range).
  static constexpr sint32 kMaxSize = 65535;

 protected:
  ~cJQDrawSurface() override;
  // Writes one pixel of the surface's depth at (x, y), which must be inside.
  void PutPixel(sint32 x, sint32 y, uint32 value);

  static constexpr uint32 kFlagColorKey = 2;

  bool mbCreated = false;
  sint32 mnFormat = kPixelFormatDisplay;
  uint32 mnBitsPerPixel = 16;
  cJQDrawRect mRect{0, 0, 0, 0};
  uint32 mnColorKey = 0;
  uint32 mnFlags = 0;
  sint32 mnRefCount = 0;
  uint32 mnChangeCount = 0;
  uint32 mnRGBAKey = 0xFFFFFFFF;
  uint16 mnLockCount = 0;
  uint8 mnBytesPerPixel = 0;
  uint8* mpPixels = nullptr;
  sint32 mnPitch = 0;
  uint32 mnLockFlags = 0;
  cIJQSurfaceOwner* mpOwner = nullptr;
};

class cJQBackedDrawSurface : public cJQDrawSurface, public cIJQSurfaceBacking {
 public:
  cJQBackedDrawSurface() = default;
  // Backed surfaces come from the general heap.
  static void* operator new(size_t size) { return ::operator new(size); }
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
  static void operator delete(void* block) noexcept { ::operator delete(block); }

  // kIIDJQSurfaceBacking: the backing; other ids as the surface.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQDrawSurface::AddRef(); }
  uint32 Release() override { return cJQDrawSurface::Release(); }

  bool Lock(uint32 flags) override;
  bool AllocatePixels() override;
  bool FreePixels() override;

  cIJQDrawSurface* GetSurface() override { return this; }
  uint32 AttachPixels(uint8* pixels, sint32 pitch, sint32 width, sint32 height, sint32 formatCode,
                      cIJQUnknown* pixelOwner) override;
  bool Evict() override;
  bool EnsureLoaded() override;
  void SetProvider(cIJQSurfaceProvider* provider) override;
  cIJQSurfaceProvider* GetProvider() override { return mpProvider; }
  uint32 GetUseCount() override { return mnUseCount; }
  bool IsExternal() const { return mbExternal; }

 protected:
  ~cJQBackedDrawSurface() override;

 private:
  cIJQSurfaceProvider* mpProvider = nullptr;
  cIJQUnknown* mpPixelOwner = nullptr;
  uint32 mnUseCount = 0;
  bool mbExternal = false;
};

// The graphics layer's canvas as the 2D module sees it, looked up once per
// service-table change; null when there is none. No reference added.
cIJQDraw2DCanvas* JQGetDraw2DCanvas();

// Class factories of the two surface classes (a new object, count 0).
cIJQUnknown* JQNewDrawSurface();
cIJQUnknown* JQNewBackedDrawSurface();
