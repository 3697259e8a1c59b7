/*
 * Lets a paint context and the surface it paints on be used as one drawing surface. Attach takes
 * references to both, caches the surface's rectangle, format and pixel size, and leaves the
 * context without a target until Lock, GetPaintContext or RefreshTarget sets one. Fills, lines and
 * blits turn native pixels into ARGB where they need a colour, draw through the context and flush.
 * Lock and Unlock nest by a count, and just the outermost pair locks and unlocks the context's
 * pixels, which mBuffer describes.
 */
#include "draw2d/JQDrawTarget.h"

#include <algorithm>
#include <cstring>
#include <new>

// The new object has count 0, so the caller must add the first reference; null when memory runs
// out.
cIJQUnknown* JQNewDrawTarget() {
  auto* t = new (std::nothrow) cJQDrawTarget();
  return t ? static_cast<cIJQDrawTarget*>(t) : nullptr;
}

cJQDrawTarget::~cJQDrawTarget() {
  // The key interface was obtained from the surface, so it is given back while the surface is
  // still held.
  if (mpSurfaceKey) mpSurfaceKey->Release();
  if (mpSurface) mpSurface->Release();
  if (mpPaint) mpPaint->Release();
}

bool cJQDrawTarget::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQDrawSurface) {
    *out = static_cast<cIJQDrawSurface*>(this);
  } else if (iid == kIIDJQSurfaceColorKey) {
    *out = static_cast<cIJQSurfaceColorKey*>(this);
  } else if (iid == kIIDJQDrawTarget) {
    *out = static_cast<cIJQDrawTarget*>(this);
  } else {
    // The wrapped surface answers for itself here: the pointer and its reference belong to that
    // surface, so this object's count stays as it is.
    return mpSurface && mpSurface->QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

uint32 cJQDrawTarget::Release() {
  const sint32 n = --mnRefCount;
  // Because objects start at count 0, a Release without an earlier AddRef also deletes the object.
  if (n <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(n);
}

cIJQPaintContext* cJQDrawTarget::GetPaintContext() {
  // A context without a target is bound to the surface but left suspended; a writing Lock resumes
  // it.
  if (mpPaint && !mpPaint->HasTarget()) {
    mpPaint->SetTarget(mpSurface);
    mpPaint->Suspend();
  }
  return mpPaint;
}

cIJQPaintContext* cJQDrawTarget::BeginDraw() {
  Lock(kLockConvert);
  return mpPaint;
}

bool cJQDrawTarget::Attach(cIJQPaintContext* paint, cIJQDrawSurface* surface) {
  if (paint != mpPaint) {
    // The new object gains its reference before the old one loses its own, in case the old one was
    // keeping it alive. An unchanged pointer keeps the reference it has.
    if (paint) paint->AddRef();
    if (mpPaint) mpPaint->Release();
    mpPaint = paint;
  }
  if (surface != mpSurface) {
    if (surface) surface->AddRef();
    if (mpSurface) mpSurface->Release();
    mpSurface = surface;
  }
  if (mpSurface) {
    mRect = *mpSurface->GetRectRef();
    cJQPixelFormat format;
    mpSurface->GetPixelFormat(&format);
    mnFormat = format.code;
    mBuffer.width = mRect.right - mRect.left;
    mBuffer.height = mRect.bottom - mRect.top;
    mBuffer.bytesPerPixel = sint32(mpSurface->GetBytesPerPixel());
  }
  if (mpPaint) mpPaint->SetTarget(nullptr);
  // 0xFFFFFFFF marks "no key" in the cached value, so it must be reset before the new surface is
  // asked; a surface without the key interface or without a key leaves it so.
  mnColorKey = 0xFFFFFFFF;
  if (mpSurfaceKey) {
    mpSurfaceKey->Release();
    mpSurfaceKey = nullptr;
  }
  if (mpSurface && mpSurface->QueryInterface(kIIDJQSurfaceColorKey, reinterpret_cast<void**>(&mpSurfaceKey)) &&
      mpSurfaceKey) {
    uint8 r, g, b, a;
    if (mpSurfaceKey->GetColorKeyRGBA(&r, &g, &b, &a)) mnColorKey = uint32(r) | uint32(g) << 8 | uint32(b) << 16 | uint32(a) << 24;
  }
  return true;
}

void cJQDrawTarget::RefreshTarget() {
  if (mpSurface) mRect = *mpSurface->GetRectRef();
  if (!mpPaint) return;
  // Clearing the target first makes the next call a real change of target, although the surface
  // pointer is the same.
  mpPaint->SetTarget(nullptr);
  mpPaint->SetTarget(mpSurface);
  mpPaint->Suspend();
}

void cJQDrawTarget::SetColorFromKey(cIJQDrawSurface* surface) {
  if (!mpPaint) return;
  cIJQSurfaceColorKey* key = nullptr;
  uint8 r, g, b, a;
  if (surface && surface->QueryInterface(kIIDJQSurfaceColorKey, reinterpret_cast<void**>(&key)) && key) {
    const bool has = key->GetColorKeyRGBA(&r, &g, &b, &a);
    key->Release();
    if (has) {
      // The context takes ARGB, while mnColorKey keeps red in the lowest byte: r 16, g 32, b 48, a
      // 255 is 0xFF102030 here and 0xFF302010 there.
      mpPaint->SetColor(uint32(a) << 24 | uint32(r) << 16 | uint32(g) << 8 | b);
      return;
    }
  }
  // Without a key the colour is opaque white.
  mpPaint->SetColor(0xFFFFFFFF);
}

bool cJQDrawTarget::SetColorKeyRGBA(uint8 r, uint8 g, uint8 b, uint8 a) {
  if (mpSurfaceKey) mpSurfaceKey->SetColorKeyRGBA(r, g, b, a);
  mnColorKey = uint32(r) | uint32(g) << 8 | uint32(b) << 16 | uint32(a) << 24;
  return true;
}

bool cJQDrawTarget::GetColorKeyRGBA(uint8* r, uint8* g, uint8* b, uint8* a) {
  if (mnColorKey == 0xFFFFFFFF) return false;
  *r = uint8(mnColorKey), *g = uint8(mnColorKey >> 8), *b = uint8(mnColorKey >> 16), *a = uint8(mnColorKey >> 24);
  return true;
}

bool cJQDrawTarget::Lock(uint32 flags) {
  // The outermost lock's flags decide for the whole bracket; nested locks just raise the count.
  if (mnLockCount == 0 && mpPaint) {
    const bool writing = (flags & kDrawSurfaceLockWrite) != 0;
    // Must be worked out before SetTarget and Resume below, which change the very state it
    // records. Unlock uses it to put a context that was idle back to suspended.
    mbSuspendOnUnlock = writing && (!mpPaint->HasTarget() || mpPaint->IsSuspended());
    mpPaint->SetTarget(mpSurface);
    if (writing && mpPaint->IsSuspended()) mpPaint->Resume();
    mpPaint->LockPixels(&mBuffer, writing ? 0 : 1);
  }
  ++mnLockCount;
  return true;
}

bool cJQDrawTarget::Unlock(uint32) {
  if (mnLockCount <= 0) return true;  // unmatched: nothing to undo
  if (--mnLockCount == 0 && mpPaint) {
    mpPaint->UnlockPixels();
    if (mbSuspendOnUnlock) mpPaint->Suspend();
  }
  return true;
}

uint32 cJQDrawTarget::GetPixelFormat(cJQPixelFormat* out) {
  const uint32 bits = cJQPixelFormat::GetBitsPerPixel(mnFormat);
  *out = {mnFormat, bits};
  return bits;
}

uint32 cJQDrawTarget::PixelToARGB(uint32 p) const {
  // Widens 5 bits to 8 by repeating the top bits at the bottom, so that both ends of the range are
  // reached: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. Six-bit green works alike, and
  // four bits are multiplied by 17 (15 gives 255).
  auto w5 = [](uint32 v) { return (v << 3) | (v >> 2); };
  uint32 r, g, b;
  switch (mnFormat) {
    case 4:
    case 6: r = w5(p >> 10 & 31), g = w5(p >> 5 & 31), b = w5(p & 31); break;
    case 5: r = w5(p >> 11 & 31), g = ((p >> 5 & 63) << 2) | ((p >> 5 & 63) >> 4), b = w5(p & 31); break;
    case 7: r = (p >> 8 & 15) * 17, g = (p >> 4 & 15) * 17, b = (p & 15) * 17; break;
    case 8:
    case 9: r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255; break;
    // Other formats give 0, which has zero alpha, unlike the opaque results below.
    default: return 0;
  }
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Drops the low bits of each channel and sets the alpha bits where the format has them. In format
// 5, (255, 128, 0) becomes 0xF800 | 0x0400 = 0xFC00, which PixelToARGB widens back to (255, 130,
// 0).
uint32 cJQDrawTarget::ColorToPixel(uint8 r, uint8 g, uint8 b) {
  switch (mnFormat) {
    case 4:
    case 6: return 0x8000u | uint32(r >> 3) << 10 | uint32(g >> 3) << 5 | uint32(b >> 3);
    case 5: return uint32(r >> 3) << 11 | uint32(g >> 2) << 5 | uint32(b >> 3);
    case 7: return 0xF000u | uint32(r >> 4) << 8 | uint32(g >> 4) << 4 | uint32(b >> 4);
    case 8:
    case 9: return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b;
    default: return 0;
  }
}

bool cJQDrawTarget::PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) {
  const uint32 argb = PixelToARGB(pixel);
  *r = uint8(argb >> 16), *g = uint8(argb >> 8), *b = uint8(argb);
  return true;
}

bool cJQDrawTarget::Fill(uint32 pixel, const cJQDrawRect* rect) {
  if (!mpPaint) return false;
  mpPaint->PushState();
  // FillClip paints whatever the clip covers, so the rectangle is applied by narrowing the clip
  // inside the pushed state.
  if (rect) mpPaint->IntersectClip(*rect);
  mpPaint->SetColorAt(0, PixelToARGB(pixel));
  mpPaint->FillClip();
  mpPaint->PopState();
  mpPaint->Flush();
  return true;
}

bool cJQDrawTarget::FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) {
  if (!mpPaint) return false;
  mpPaint->PushState();
  if (clip) mpPaint->IntersectClip(*clip);
  mpPaint->SetColorAt(0, PixelToARGB(pixel));
  mpPaint->FillRect(rect);
  mpPaint->PopState();
  mpPaint->Flush();
  return true;
}

uint32 cJQDrawTarget::GetPixel(sint32 x, sint32 y) {
  if (!mpPaint) return 0;
  // Outside a lock bracket the pixels are locked for the read only, so the
  // surface is not left locked.
  cJQPixelBuffer local = mBuffer;
  const bool own = mnLockCount == 0;
  if (own && !mpPaint->LockPixels(&local, 1)) return 0;
  uint32 value = 0;
  // The checks use the locked buffer's own size; a position outside it reads as 0.
  if (local.bits && x >= 0 && y >= 0 && x < local.width && y < local.height) {
    // The offset is computed in 64 bits, so a large row times pitch cannot overflow.
    const uint8* p = local.bits + sint64(y) * local.pitch + sint64(x) * local.bytesPerPixel;
    switch (local.bytesPerPixel) {
      case 1: value = *p; break;
      case 2: value = uint32(p[0]) | uint32(p[1]) << 8; break;
      case 3: value = uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16; break;
      case 4: std::memcpy(&value, p, 4); break;
      default: break;
    }
  }
  if (own) mpPaint->UnlockPixels();
  return value;
}

void cJQDrawTarget::SetPixel(sint32 x, sint32 y, uint32 value) {
  if (!mpPaint) return;
  mpPaint->SetColorAt(0, PixelToARGB(value));
  mpPaint->DrawPoint(float32(x), float32(y));
  mpPaint->Flush();
}

void cJQDrawTarget::SetColorKeyPixel(uint32 pixel) {
  mbKeyFlag = true;
  if (mpSurface) mpSurface->SetColorKeyPixel(pixel);
}

void cJQDrawTarget::ClearColorKey() {
  mbKeyFlag = false;
  if (mpSurface) mpSurface->ClearColorKey();
}

bool cJQDrawTarget::IsColorKeyAt(sint32 x, sint32 y) {
  if (mpPaint) {
    cJQDrawPoint t;
    mpPaint->GetTranslation(&t);
    // GetPixel reads raw buffer positions, so the context's translation is added here first.
    x += t.x, y += t.y;
  }
  uint32 key = 0;
  // The unsigned comparison also rejects negative coordinates.
  if (!GetColorKeyPixel(&key) || uint32(x) >= uint32(mBuffer.width) || uint32(y) >= uint32(mBuffer.height)) return false;
  uint32 mask;
  switch (mBuffer.format) {
    case 4:
    case 6: mask = 0x7FFF; break;
    case 5: mask = 0xFFFF; break;
    case 7: mask = 0x0FFF; break;
    case 8:
    case 9: mask = 0xFFFFFF; break;
    default: mask = 0xFFFFFFFF; break;
  }
  // The mask leaves out the alpha bits, so pixels differing just there still match: in format
  // 5-5-5, 0xFC1F against key 0x7C1F differs by 0x8000, which 0x7FFF removes.
  return ((GetPixel(x, y) ^ key) & mask) == 0;
}

bool cJQDrawTarget::DrawLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel, sint32 thickness) {
  if (!mpPaint) return false;
  const uint32 t = uint32(thickness);
  // Thick straight lines are rectangles; the ends are ordered first so that
  // lines running up or left are drawn too.
  if (t > 1 && x0 == x1)
    return FillRect(pixel, {x0, std::min(y0, y1), sint32(sint64(x1) + t), std::max(y0, y1)}, nullptr);
  if (t > 1 && y0 == y1)
    return FillRect(pixel, {std::min(x0, x1), y0, std::max(x0, x1), sint32(sint64(y1) + t)}, nullptr);
  mpPaint->PushState();
  mpPaint->SetColorAt(0, PixelToARGB(pixel));
  mpPaint->SetLineWidth(float32(t));
  if (t > 1) {
    // Slanted lines move by half the extra thickness across their longer direction, the same way
    // the rectangles grow. Thickness 3 from (0, 0) to (10, 4) is drawn from (0, 1) to (10, 5).
    const float32 shift = float32(t - 1) * 0.5f;
    const bool acrossY = std::abs(sint64(x1) - x0) >= std::abs(sint64(y1) - y0);
    const float32 p[4] = {float32(x0) + (acrossY ? 0 : shift), float32(y0) + (acrossY ? shift : 0),
                          float32(x1) + (acrossY ? 0 : shift), float32(y1) + (acrossY ? shift : 0)};
    mpPaint->DrawPrimitives(kPrimitiveLines, p, 2);
  } else {
    mpPaint->DrawLine(float32(x0), float32(y0), float32(x1), float32(y1));
  }
  mpPaint->PopState();
  mpPaint->Flush();
  return true;
}

bool cJQDrawTarget::Blit(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& dest,
                         const cJQDrawRect* clip) {
  if (!mpPaint) return false;
  mpPaint->PushState();
  if (clip) mpPaint->IntersectClip(*clip);
  SetColorFromKey(source);
  // Sums near the ends of the 32-bit range wrap (computed unsigned, so that
  // the wrap is defined); the drawing clips what it lands on.
  const auto wrap = [](sint32 a, sint32 b, sint32 c) { return sint32(uint32(a) + (uint32(b) - uint32(c))); };
  // Nothing is scaled: the source takes its size from the destination, and sourceRect gives just
  // the top left corner. With source left 5 and destination 100 to 140, source right is 45.
  const cJQDrawRect s{sourceRect.left, sourceRect.top, wrap(sourceRect.left, dest.right, dest.left),
                      wrap(sourceRect.top, dest.bottom, dest.top)};
  mpPaint->DrawImage(source, s, dest);
  mpPaint->PopState();
  mpPaint->Flush();
  return true;
}
