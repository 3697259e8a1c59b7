#pragma once
// The drawing-surface interfaces: the surface itself (cIJQDrawSurface), its
// RGBA colour key, the backing of backed surfaces and its provider, the owner
// a surface tells about colour-key changes and the device resources that the
// 2D surface service keeps within its memory budget. Pure interfaces; the
// operations stand in their interface order.
#include "draw2d/device/JQDraw2DTypes.h"
#include "framework/core/JQUnknown.h"

class cIJQDrawSurface;

// The owner of a surface (a device texture of the graphics layer).
class cIJQSurfaceOwner : public cIJQUnknown {
 public:
  // Asked by SetOwner; false refuses the surface.
  virtual bool Accept(cIJQDrawSurface* surface) = 0;
  // The surface's native colour key was set or cleared.
  virtual void KeyChanged() = 0;

 protected:
  ~cIJQSurfaceOwner() = default;
};

class cIJQDrawSurface : public cIJQUnknown {
 public:
  // 1. False when already created or when a size is 0 or negative.
  virtual bool Create(sint32 width, sint32 height, sint32 formatCode, uint32 bitsPerPixel) = 0;
  // 2., 3. Free the pixels and clear created.
  virtual bool Destroy() = 0;
  virtual bool DestroySecond() = 0;
  // 4. False without pixels; flag kDrawSurfaceLockWrite counts a change.
  virtual bool Lock(uint32 flags) = 0;
  // 5. Removes the flags from the lock flags and counts one lock less.
  virtual bool Unlock(uint32 flags) = 0;
  virtual bool IsLocked() = 0;
  virtual sint32 GetWidth() = 0;
  virtual sint32 GetHeight() = 0;
  virtual bool GetRect(cJQDrawRect* out) = 0;
  // 10. The surface's own rectangle.
  virtual const cJQDrawRect* GetRectRef() = 0;
  virtual uint32 GetPixelDataSize() = 0;
  // 12., 13. The format code and bits per pixel.
  virtual uint32 GetPixelFormat(cJQPixelFormat* out) = 0;
  virtual cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) = 0;
  virtual uint32 GetBitsPerPixel() = 0;
  virtual uint32 GetBytesPerPixel() = 0;
  // 16. Fills the rectangle (null: the whole surface).
  virtual bool Fill(uint32 pixel, const cJQDrawRect* rect) = 0;
  virtual bool FillRectCoords(uint32 pixel, sint32 left, sint32 top, sint32 right, sint32 bottom,
                              const cJQDrawRect* clip) = 0;
  virtual bool FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) = 0;
  // 19., 20. Raw pixels of the surface's size.
  virtual uint32 GetPixel(sint32 x, sint32 y) = 0;
  virtual void SetPixel(sint32 x, sint32 y, uint32 value) = 0;
  virtual void SetColorKeyPixel(uint32 pixel) = 0;
  virtual bool HasColorKey() = 0;
  virtual bool IsColorKeyAt(sint32 x, sint32 y) = 0;
  virtual bool GetColorKeyPixel(uint32* out) = 0;
  virtual void ClearColorKey() = 0;
  // 26. A line of square pixels `thickness` wide.
  virtual bool DrawLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel, sint32 thickness) = 0;
  // 27. Copies `sourceRect` of the source to the destination's left and top.
  virtual bool Blit(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destination,
                    const cJQDrawRect* clip) = 0;
  virtual uint32 ColorToPixel(uint8 r, uint8 g, uint8 b) = 0;
  virtual bool PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) = 0;
  virtual uint32 ColorToPixelA(uint8 r, uint8 g, uint8 b, uint8 a) = 0;
  virtual bool PixelToRGBA(uint32 pixel, uint8* r, uint8* g, uint8* b, uint8* a) = 0;
  // 32. First byte of row 0, or null.
  virtual uint8* GetBits() = 0;
  virtual sint32 GetPitch() = 0;
  virtual uint32 GetChangeCount() = 0;
  // 35. No reference added.
  virtual cIJQSurfaceOwner* GetOwner() = 0;
  virtual bool SetOwner(cIJQSurfaceOwner* owner) = 0;
  virtual bool HasPixels() = 0;

 protected:
  // 38. Objects are destroyed through their last Release.
  virtual ~cIJQDrawSurface() = default;

 public:
  // 39. Clips `rect` to `surface` and then to `clip`, moving the companion's
  // matching edges by the same amounts; false when nothing is left.
  virtual bool ClipRects(cIJQDrawSurface* surface, cJQDrawRect* companion, cJQDrawRect* rect,
                         const cJQDrawRect* clip) = 0;
  virtual bool AllocatePixelsChecked() = 0;
  virtual bool AllocatePixels() = 0;
  virtual bool FreePixels() = 0;
  virtual void ResolveFormat() = 0;
  // 44. The format-converting copy of one rectangle into another.
  virtual bool CopyFrom(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destRect) = 0;
};

// The RGBA colour key (r in the low byte); independent of the native key.
class cIJQSurfaceColorKey : public cIJQUnknown {
 public:
  virtual bool SetColorKeyRGBA(uint8 r, uint8 g, uint8 b, uint8 a) = 0;
  virtual bool GetColorKeyRGBA(uint8* r, uint8* g, uint8* b, uint8* a) = 0;

 protected:
  ~cIJQSurfaceColorKey() = default;
};

class cIJQSurfaceBacking;

// Loads and unloads the external pixels of backed surfaces.
class cIJQSurfaceProvider : public cIJQUnknown {
 public:
  virtual void OnAttach(cIJQDrawSurface* surface) = 0;
  virtual void OnDetach(cIJQDrawSurface* surface) = 0;
  // Expected to hand the pixels in through the surface's AttachPixels.
  virtual bool Load(cIJQDrawSurface* surface) = 0;
  virtual bool Unload(cIJQDrawSurface* surface) = 0;

 protected:
  ~cIJQSurfaceProvider() = default;
};

class cIJQSurfaceBacking : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQDrawSurface* GetSurface() = 0;
  // Takes external pixels (kept alive by pixelOwner); answers the bytes per
  // pixel of the code (0 for an unknown code).
  virtual uint32 AttachPixels(uint8* pixels, sint32 pitch, sint32 width, sint32 height, sint32 formatCode,
                              cIJQUnknown* pixelOwner) = 0;
  virtual bool Evict() = 0;
  virtual bool EnsureLoaded() = 0;
  virtual void SetProvider(cIJQSurfaceProvider* provider) = 0;
  // No reference added.
  virtual cIJQSurfaceProvider* GetProvider() = 0;
  virtual uint32 GetUseCount() = 0;

 protected:
  ~cIJQSurfaceBacking() = default;
};

// A device resource of the graphics layer tracked by the 2D surface service.
class cIJQTrackedResource {
 public:
  // Drops its device data.
  virtual void Evict() = 0;
  virtual cIJQDrawSurface* GetSurface() = 0;
  virtual bool IsResident() = 0;
  virtual uint32 GetLastUseTick() = 0;

 protected:
  ~cIJQTrackedResource() = default;
};

// The surfaces that stand for a device's back buffer answer this. They have no pixels of
// their own: only the device's drawing context draws into them.
constexpr uint32 kIIDJQDeviceCanvasSurface = 0xE8C95947;

class cIJQDeviceCanvasSurface : public cIJQUnknown {
 public:
  // The drawing surface (no reference added).
  virtual cIJQDrawSurface* GetDrawSurface() = 0;
  // The surface currently stands for a live back buffer.
  virtual bool IsLive() = 0;

 protected:
  ~cIJQDeviceCanvasSurface() = default;
};
