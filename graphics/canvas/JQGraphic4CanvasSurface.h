#pragma once
// The screen surface of the render canvas: a drawing surface that stands for the device's
// back buffer. It has no pixels of its own; the window toolkit draws into it through the
// Direct3D 2D drawing context, which the 2D drawing service hands out for it while it is
// attached to the device's render target.
#include <new>

#include "draw2d/JQDrawSurface.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"

class cJQGraphic4CanvasSurface final : public cJQDrawSurface, public cIJQDeviceCanvasSurface {
 public:
  cJQGraphic4CanvasSurface();
  // The general heap (the pooled surfaces' blocks are of their own class's size).
  static void* operator new(size_t size) { return ::operator new(size); }
  static void* operator new(size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  // The drawing surface's ids and kIIDJQDeviceCanvasSurface.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQDrawSurface::AddRef(); }
  uint32 Release() override { return cJQDrawSurface::Release(); }

  // The back buffer is the device's: no pixels are made.
  bool Create(sint32, sint32, sint32, uint32) override { return false; }
  // Counts a lock when the flags hold the write flag; true while live.
  bool Lock(uint32 flags) override;
  bool Unlock(uint32 flags) override;
  // Native colours of the render target's format (alpha 255).
  uint32 ColorToPixel(uint8 r, uint8 g, uint8 b) override;
  bool PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) override;

  // Stands for the render target from now on: 32 bits, format code 9, its size.
  void Attach(cIJQGraphic4Surface* target);
  // Drops the render target.
  void Detach();
  cIJQGraphic4Surface* GetRenderTarget() const { return mpTarget; }

  // Device canvas surface: the surface itself; live while the render target exists.
  cIJQDrawSurface* GetDrawSurface() override { return this; }
  bool IsLive() override;

 private:
  ~cJQGraphic4CanvasSurface() override;
  cIJQGraphic4PixelFormat* TargetFormat() const;

  cIJQGraphic4Surface* mpTarget = nullptr;  // referenced
};
