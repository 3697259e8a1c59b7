#pragma once
// The image module's surface view (cIJQImageSurface) over a drawing surface:
// once installed (JQDraw2DInstallImageSurfaces), image and pattern code make
// pooled drawing surfaces wherever they make a new surface, and the image
// resources reach the drawing surface behind the view (kIIDJQDrawSurface and
// every other interface of the surface).
#include "draw2d/device/JQDrawSurfaceIf.h"

class cJQImageSurfaceAdapter final : public cIJQImageSurface {
 public:
  // Holds the surface with a reference.
  explicit cJQImageSurfaceAdapter(cIJQDrawSurface* surface);
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool Create(sint32 width, sint32 height, sint32 formatCode, sint32 bitsPerPixel) override;
  void Destroy() override { mpSurface->Destroy(); }
  bool Lock(uint32 flags) override { return mpSurface->Lock(flags); }
  void Unlock(uint32 flags) override { mpSurface->Unlock(flags); }
  sint32 GetWidth() override { return mpSurface->GetWidth(); }
  sint32 GetHeight() override { return mpSurface->GetHeight(); }
  JQImageRect GetRect() override { return *mpSurface->GetRectRef(); }
  void GetPixelFormat(sint32& code, sint32& bits) override;
  sint32 GetBitsPerPixel() override { return sint32(mpSurface->GetBitsPerPixel()); }
  sint32 GetBytesPerPixel() override { return sint32(mpSurface->GetBytesPerPixel()); }
  // Colour as 0xAARRGGBB, made native by the surface.
  void SetPixel(sint32 x, sint32 y, uint32 colour) override;
  void SetColourKey(uint32 nativePixel) override { mpSurface->SetColorKeyPixel(nativePixel); }
  bool Blit(cIJQImageSurface* source) override;
  uint32 MakeColour(uint8 red, uint8 green, uint8 blue) override { return mpSurface->ColorToPixel(red, green, blue); }
  void GetColour(uint32 nativePixel, uint8& red, uint8& green, uint8& blue) override;
  uint8* GetBits() override { return mpSurface->GetBits(); }
  sint32 GetPitch() override { return mpSurface->GetPitch(); }
  bool HasImage() override { return mpSurface->HasPixels(); }

  // No reference added.
  cIJQDrawSurface* GetDrawSurface() const { return mpSurface; }
  bool QueryInterface(uint32 iid, void** out) { return mpSurface->QueryInterface(iid, out); }

 private:
  ~cJQImageSurfaceAdapter() override;
  cIJQDrawSurface* mpSurface;
  uint32 mnRefCount = 0;
};

// A new pooled drawing surface behind an image-surface view, one reference.
cIJQImageSurface* JQMakePooledImageSurface();
// The drawing surface behind a view (no reference added), or null when the
// view is not over a drawing surface.
cIJQDrawSurface* JQDrawSurfaceOfImage(cIJQImageSurface* image);
// Installs the maker and the interface query of image surfaces.
void JQDraw2DInstallImageSurfaces();
