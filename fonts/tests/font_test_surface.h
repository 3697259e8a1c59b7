/*
 * Backs a drawing surface with one zero-filled byte vector, so that tests can draw through
 * cIJQDrawSurface and read back single pixels. Make builds the object and runs Create, which fixes
 * size, format code and bit depth; fills go through FillRect to SetPixel, and pixel reads and
 * writes find their bytes with Inside and At. Code that draws by itself takes GetBits and GetPitch
 * between Lock and Unlock. An empty vector is the sign for a surface without pixels: Lock refuses
 * it, and FreePixels returns to that state so that Create can run again.
 */
#pragma once
// A plain memory surface for the font tests: raw 16- or 32-bit pixels by
// format code, locks, fills and pixel reads. The font module draws through
// the surface interface only, and the real surfaces belong to the 2D module,
// which comes after this one; everything else of the interface refuses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "draw2d/device/JQDrawSurfaceIf.h"

namespace nFontTest {

class cTestSurface final : public cIJQDrawSurface {
 public:
  // A new surface holding one reference, not yet created; code 0 leaves it
  // without pixels.
  static cJQRefPtr<cIJQDrawSurface> Make(sint32 width, sint32 height, sint32 code) {
    cJQRefPtr<cIJQDrawSurface> s(new cTestSurface);
    // Create's answer is dropped: a size of zero or less, or a depth other than 16 or 32, leaves a
    // surface without pixels, so callers check HasPixels.
    if (code) s->Create(width, height, code, cJQPixelFormat::GetBitsPerPixel(code));
    return s;
  }

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid != kIIDJQDrawSurface && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQDrawSurface*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    // The count is copied out first, because after delete this the member can no longer be read.
    const uint32 left = --mnRefs;
    if (!left) delete this;
    return left;
  }

  bool Create(sint32 width, sint32 height, sint32 formatCode, uint32 bitsPerPixel) override {
    // A surface that has pixels refuses a second Create until they are freed, which keeps pointers
    // from GetBits valid meanwhile.
    if (!mPixels.empty() || width <= 0 || height <= 0) return false;
    if (bitsPerPixel != 16 && bitsPerPixel != 32) return false;
    mRect = {0, 0, width, height};
    mnFormat = formatCode;
    mnBits = bitsPerPixel;
    // Rows lie without padding: 4 x 3 at 32 bits takes 48 bytes.
    mPixels.assign(size_t(width) * height * (bitsPerPixel / 8), 0);
    return true;
  }
  bool Destroy() override { return FreePixels(); }
  bool DestroySecond() override { return FreePixels(); }
  bool Lock(uint32) override {
    if (mPixels.empty()) return false;
    ++mnLocks;
    return true;
  }
  bool Unlock(uint32) override {
    // A surplus Unlock stops at zero; decrementing further would wrap the unsigned count and leave
    // the surface locked.
    if (mnLocks) --mnLocks;
    return true;
  }
  bool IsLocked() override { return mnLocks != 0; }
  sint32 GetWidth() override { return mRect.right; }
  sint32 GetHeight() override { return mRect.bottom; }
  bool GetRect(cJQDrawRect* out) override {
    if (!out) return false;
    *out = mRect;
    return true;
  }
  const cJQDrawRect* GetRectRef() override { return &mRect; }
  uint32 GetPixelDataSize() override { return uint32(mPixels.size()); }
  uint32 GetPixelFormat(cJQPixelFormat* out) override {
    if (out) *out = {mnFormat, mnBits};
    return uint32(mnFormat);
  }
  cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) override {
    GetPixelFormat(out);
    return out;
  }
  uint32 GetBitsPerPixel() override { return mnBits; }
  uint32 GetBytesPerPixel() override { return mnBits / 8; }
  bool Fill(uint32 pixel, const cJQDrawRect* rect) override { return FillRect(pixel, mRect, rect); }
  bool FillRectCoords(uint32 pixel, sint32 left, sint32 top, sint32 right, sint32 bottom,
                      const cJQDrawRect* clip) override {
    return FillRect(pixel, cJQDrawRect{left, top, right, bottom}, clip);
  }
  bool FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) override {
    cJQDrawRect r;
    if (!JQIntersectRect(rect, mRect, &r)) return false;
    if (clip && !JQIntersectRect(r, *clip, &r)) return false;
    for (sint32 y = r.top; y < r.bottom; ++y)
      for (sint32 x = r.left; x < r.right; ++x) SetPixel(x, y, pixel);
    return true;
  }
  uint32 GetPixel(sint32 x, sint32 y) override {
    if (!Inside(x, y)) return 0;
    // A 16-bit pixel fills just the low two bytes on a little-endian machine, so the rest must
    // start at zero.
    uint32 v = 0;
    std::memcpy(&v, At(x, y), mnBits / 8);
    return v;
  }
  void SetPixel(sint32 x, sint32 y, uint32 value) override {
    if (Inside(x, y)) std::memcpy(At(x, y), &value, mnBits / 8);
  }
  void SetColorKeyPixel(uint32) override {}
  bool HasColorKey() override { return false; }
  bool IsColorKeyAt(sint32, sint32) override { return false; }
  bool GetColorKeyPixel(uint32*) override { return false; }
  void ClearColorKey() override {}
  bool DrawLine(sint32, sint32, sint32, sint32, uint32, sint32) override { return false; }
  bool Blit(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&, const cJQDrawRect*) override { return false; }
  uint32 ColorToPixel(uint8, uint8, uint8) override { return 0; }
  bool PixelToRGB(uint32, uint8*, uint8*, uint8*) override { return false; }
  uint32 ColorToPixelA(uint8, uint8, uint8, uint8) override { return 0; }
  bool PixelToRGBA(uint32, uint8*, uint8*, uint8*, uint8*) override { return false; }
  uint8* GetBits() override { return mPixels.empty() ? nullptr : mPixels.data(); }
  sint32 GetPitch() override { return mRect.right * sint32(mnBits / 8); }
  uint32 GetChangeCount() override { return 0; }
  cIJQSurfaceOwner* GetOwner() override { return nullptr; }
  bool SetOwner(cIJQSurfaceOwner*) override { return false; }
  bool HasPixels() override { return !mPixels.empty(); }
  bool ClipRects(cIJQDrawSurface*, cJQDrawRect*, cJQDrawRect*, const cJQDrawRect*) override { return false; }
  bool AllocatePixelsChecked() override { return false; }
  bool AllocatePixels() override { return false; }
  bool FreePixels() override {
    mPixels.clear();
    // An empty rectangle makes Inside refuse every point, so no pixel access reaches the cleared
    // vector.
    mRect = {0, 0, 0, 0};
    return true;
  }
  void ResolveFormat() override {}
  bool CopyFrom(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&) override { return false; }

 private:
  ~cTestSurface() override = default;
  // Casting to unsigned folds both bounds into one test: -1 becomes 4294967295, which is beyond
  // the width.
  bool Inside(sint32 x, sint32 y) const { return uint32(x) < uint32(mRect.right) && uint32(y) < uint32(mRect.bottom); }
  // Needs a point that Inside accepts. At 4 pixels wide and 32 bits, (1, 2) starts at byte (2 * 4
  // + 1) * 4 = 36.
  uint8* At(sint32 x, sint32 y) { return mPixels.data() + (size_t(y) * mRect.right + x) * (mnBits / 8); }

  uint32 mnRefs = 0;
  uint32 mnLocks = 0;
  cJQDrawRect mRect{0, 0, 0, 0};
  sint32 mnFormat = 0;
  uint32 mnBits = 0;
  std::vector<uint8> mPixels;
};

}  // namespace nFontTest
