/*
 * Stands in for the device's render target as a drawing surface, without pixels of its own. Attach
 * takes a reference to the target and copies its size, and Detach drops it; between the two,
 * colour conversion follows the target's real pixel format. Without a usable RGB format the base
 * class converts instead.
 */
#include "graphics/canvas/JQGraphic4CanvasSurface.h"

#include "graphics/device/JQGraphic4PixelFormat.h"

cJQGraphic4CanvasSurface::cJQGraphic4CanvasSurface() {
  // These values describe the surface until the first Attach. Detach does not bring them back.
  mnFormat = 3;
  mnBitsPerPixel = 16;
}

cJQGraphic4CanvasSurface::~cJQGraphic4CanvasSurface() { Detach(); }

bool cJQGraphic4CanvasSurface::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDJQDeviceCanvasSurface) {
    *out = static_cast<cIJQDeviceCanvasSurface*>(this);
    AddRef();
    return true;
  }
  return cJQDrawSurface::QueryInterface(iid, out);
}

bool cJQGraphic4CanvasSurface::Lock(uint32 flags) {
  if (flags & kDrawSurfaceLockWrite) ++mnChangeCount;
  // The lock is counted even when the result is false, so each Lock needs its Unlock whatever it
  // returned.
  ++mnLockCount;
  mnLockFlags |= flags;
  return IsLive();
}

bool cJQGraphic4CanvasSurface::Unlock(uint32 flags) {
  mnLockFlags &= ~flags;
  // The count stops at zero, so an extra Unlock cannot wrap it round.
  if (mnLockCount) --mnLockCount;
  return true;
}

void cJQGraphic4CanvasSurface::Attach(cIJQGraphic4Surface* target) {
  Detach();
  if (!target) return;
  target->AddRef();
  mpTarget = target;
  mnBitsPerPixel = 32;
  mnFormat = 9;
  mnBytesPerPixel = 4;
  mRect = {0, 0, sint32(target->GetWidth()), sint32(target->GetHeight())};
}

void cJQGraphic4CanvasSurface::Detach() {
  if (!mpTarget) return;
  // The member is cleared before the release, so anything that looks at the surface during Release
  // already finds it detached.
  cIJQGraphic4Surface* target = mpTarget;
  mpTarget = nullptr;
  target->Release();
}

bool cJQGraphic4CanvasSurface::IsLive() { return mpTarget && mpTarget->IsCreated(); }

cIJQGraphic4PixelFormat* cJQGraphic4CanvasSurface::TargetFormat() const {
  return mpTarget ? mpTarget->GetPixelFormat() : nullptr;
}

uint32 cJQGraphic4CanvasSurface::ColorToPixel(uint8 r, uint8 g, uint8 b) {
  cIJQGraphic4PixelFormat* format = TargetFormat();
  cIJQGraphic4PixelFormatRGB* rgb = nullptr;
  if (!format || !format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, reinterpret_cast<void**>(&rgb)) || !rgb)
    return cJQDrawSurface::ColorToPixel(r, g, b);
  // The packer takes its bytes in the order blue, green, red, alpha.
  const uint8 bgra[4] = {b, g, r, 255};
  return rgb->PackColor(bgra);
}

bool cJQGraphic4CanvasSurface::PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) {
  cIJQGraphic4PixelFormat* format = TargetFormat();
  cIJQGraphic4PixelFormatRGB* rgb = nullptr;
  if (!format || !format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, reinterpret_cast<void**>(&rgb)) || !rgb)
    return cJQDrawSurface::PixelToRGB(pixel, r, g, b);
  uint8 bgra[4];
  rgb->UnpackColor(bgra, pixel);
  // The raw fields scaled to bytes.
  auto scale = [](uint32 v, uint32 bits) { return bits >= 8 || bits == 0 ? uint8(v) : uint8(v * 255 / ((1u << bits) - 1)); };
  *b = scale(bgra[0], rgb->GetBlueBits());
  *g = scale(bgra[1], rgb->GetGreenBits());
  *r = scale(bgra[2], rgb->GetRedBits());
  return true;
}
