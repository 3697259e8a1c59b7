// In-memory drawing surface used by the image code until (and besides) the 2D
// drawing module's surfaces.
#include "image/JQImageSurface.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "image/ImbrixLibrary.h"

sint32 JQPixelFormatBits(sint32 code) {
  if (code == 2) return 8;
  if (code >= 3 && code <= 7) return 16;
  if (code == 8 || code == 9) return 32;
  return 0;
}

uint32 cJQImageMemorySurface::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Replaces any earlier image with a zero-filled one. The format, depth and dimension checks come
// before Destroy, so a rejected request leaves the current image intact, whereas a failed
// allocation leaves the surface empty. A bitsPerPixel of 0 accepts the depth that follows from the
// format code.
bool cJQImageMemorySurface::Create(sint32 width, sint32 height, sint32 formatCode, sint32 bitsPerPixel) {
  if (formatCode == 1) formatCode = 9;
  sint32 bits = JQPixelFormatBits(formatCode);
  if (bits == 0 || (bitsPerPixel != 0 && bitsPerPixel != bits)) return false;
  if (!ImbrixValidDimensions(width, height)) return false;
  Destroy();
  // The row is rounded up in 64 bits: 5 pixels of 32 bits take 20 bytes, and (20 + 7) & ~7 gives a
  // pitch of 24.
  sint64 pitch = (sint64(width) * (bits / 8) + 7) & ~sint64(7);
  mPixels = static_cast<uint8*>(std::calloc(size_t(pitch) * size_t(height), 1));
  if (!mPixels) return false;
  mnWidth = width;
  mnHeight = height;
  mnCode = formatCode;
  mnBits = bits;
  mnPitch = static_cast<sint32>(pitch);
  return true;
}

void cJQImageMemorySurface::Destroy() {
  std::free(mPixels);
  mPixels = nullptr;
  mnWidth = mnHeight = mnCode = mnBits = mnPitch = 0;
  // Outstanding locks are forgotten with the pixels, so a late Unlock finds 0 and does nothing.
  mnLockCount = 0;
}

bool cJQImageMemorySurface::Lock(uint32) {
  if (!mPixels || mbLockFails) return false;
  ++mnLockCount;
  return true;
}

void cJQImageMemorySurface::Unlock(uint32) {
  if (mnLockCount > 0) --mnLockCount;
}

uint32 cJQImageMemorySurface::MakeColour(uint8 r, uint8 g, uint8 b) {
  return ArgbToNative(0xFF000000u | (uint32(r) << 16) | (uint32(g) << 8) | b);
}

// Packs 0xAARRGGBB into the layout of mnCode by dropping the low bits of the channels: 0xFFFF8000
// in 5-6-5 becomes (31 << 11) | (32 << 5) | 0 = 0xFC00.
uint32 cJQImageMemorySurface::ArgbToNative(uint32 c) const {
  uint32 a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  switch (mnCode) {
    case 2:
      // No palette is consulted: the green channel becomes the index, so 0xFF404040 gives index
      // 0x40.
      return g;
    case 3:
    case 5:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case 4:
      // The top bit is set whatever the alpha, unlike code 6, which takes it from the high bit of
      // alpha.
      return 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 6:
      return ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 7:
      return ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    case 8:
      return 0xFF000000u | (c & 0xFFFFFF);
    default:
      return c;
  }
}

// Widens the fields so that a full one gives 255. Bits lost in packing don't come back: red 0x80
// packs to 16 in five bits and returns as 16 * 255 / 31 = 131.
void cJQImageMemorySurface::GetColour(uint32 p, uint8& r, uint8& g, uint8& b) {
  switch (mnCode) {
    case 2:
      r = g = b = static_cast<uint8>(p);
      break;
    case 3:
    case 5:
      r = static_cast<uint8>(((p >> 11) & 31) * 255 / 31);
      g = static_cast<uint8>(((p >> 5) & 63) * 255 / 63);
      b = static_cast<uint8>((p & 31) * 255 / 31);
      break;
    case 4:
    case 6:
      r = static_cast<uint8>(((p >> 10) & 31) * 255 / 31);
      g = static_cast<uint8>(((p >> 5) & 31) * 255 / 31);
      b = static_cast<uint8>((p & 31) * 255 / 31);
      break;
    case 7:
      r = static_cast<uint8>(((p >> 8) & 15) * 17);
      g = static_cast<uint8>(((p >> 4) & 15) * 17);
      b = static_cast<uint8>((p & 15) * 17);
      break;
    default:
      r = static_cast<uint8>(p >> 16);
      g = static_cast<uint8>(p >> 8);
      b = static_cast<uint8>(p);
      break;
  }
}

void cJQImageMemorySurface::SetPixel(sint32 x, sint32 y, uint32 colour) {
  if (!mPixels || x < 0 || y < 0 || x >= mnWidth || y >= mnHeight) return;
  uint32 v = ArgbToNative(colour);
  uint8* p = mPixels + sint64(y) * mnPitch + sint64(x) * (mnBits / 8);
  switch (mnBits) {
    case 8:
      *p = static_cast<uint8>(v);
      break;
    case 16:
      std::memcpy(p, &v, 2);
      break;
    default:
      std::memcpy(p, &v, 4);
      break;
  }
}

uint32 cJQImageMemorySurface::PixelAt(sint32 x, sint32 y) const {
  if (!mPixels || x < 0 || y < 0 || x >= mnWidth || y >= mnHeight) return 0;
  const uint8* p = mPixels + sint64(y) * mnPitch + sint64(x) * (mnBits / 8);
  // Must start at zero, since an 8- or 16-bit pixel fills just part of it.
  uint32 v = 0;
  std::memcpy(&v, p, size_t(mnBits / 8));
  return v;
}

bool cJQImageMemorySurface::Blit(cIJQImageSurface* source) {
  if (!source || !mPixels || !source->HasImage()) return false;
  sint32 code, bits;
  source->GetPixelFormat(code, bits);
  if (source->GetWidth() != mnWidth || source->GetHeight() != mnHeight || bits != mnBits) return false;
  // The lock has to come before GetBits, which in a memory surface returns null while unlocked.
  if (!source->Lock(kJQSurfaceLockRead)) return false;
  const uint8* src = source->GetBits();
  sint32 pitch = source->GetPitch();
  size_t rowBytes = size_t(mnWidth) * (mnBits / 8);
  // Rows are copied one at a time because the two pitches may differ; the padding is left alone.
  for (sint32 y = 0; y < mnHeight; ++y)
    std::memcpy(mPixels + sint64(y) * mnPitch, src + sint64(y) * pitch, rowBytes);
  source->Unlock(kJQSurfaceLockRead);
  return true;
}

namespace {
std::atomic<tJQImageSurfaceMaker> gSurfaceMaker{nullptr};
}

void JQImageSetSurfaceMaker(tJQImageSurfaceMaker maker) { gSurfaceMaker.store(maker); }

cIJQImageSurface* JQImageMakeSurface() {
  // Loading the pointer once keeps the test and the call on the same maker, even if another thread
  // replaces it in between.
  if (tJQImageSurfaceMaker maker = gSurfaceMaker.load()) return maker();
  auto* s = new cJQImageMemorySurface();
  // The count starts at 0, so this gives the caller the one reference that a single Release gives
  // up.
  s->AddRef();
  return s;
}
