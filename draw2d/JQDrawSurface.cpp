/*
 * Keeps 2D pixel surfaces in memory and draws on them in software: fills, lines, clipped copies
 * between formats, colour keys and conversion between colours and pixel values. Create settles the
 * format and allocates the rows; drawing clips first and writes to mpPixels last, with Blit going
 * through ClipRects and CopyFrom to ConvertRect. The backed variant can get its pixels from a
 * provider on the first Lock instead, and its mbExternal flag decides whether FreePixels frees a
 * block or only lets go of the pixels' owner. A plain surface needs a successful Create before
 * Lock succeeds.
 */
#include "draw2d/JQDrawSurface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "draw2d/JQConvertRect.h"
#include "framework/core/JQSystemUtil.h"

namespace {

// Pages of 8 KB from the page allocator (size class 13).
constexpr uint32 kSurfacePageClass = 13;

// Never destroyed: surfaces held by other statics may go after it at exit.
cJQBlockPool& SurfacePool() {
  static auto* pool = new cJQTypedBlockPool<cJQDrawSurface, kSurfacePageClass>();
  return *pool;
}
// The first page is made during static initialisation.
[[maybe_unused]] const bool gPoolReady = [] {
  SurfacePool().Free(SurfacePool().Allocate());
  return true;
}();

bool KnownFormat(sint32 code) { return code >= 1 && code <= 9; }

// A drawable resolved format: a code with pixels the module can draw.
bool Drawable(const cJQPixelFormat& f) {
  // The depth has to be the one that belongs to the code, because rows are laid out by depth while
  // the converters step by code.
  return f.code != kPixelFormatDisplay && f.code >= 2 && f.code <= 9 &&
         f.bitsPerPixel == cJQPixelFormat::GetBitsPerPixel(f.code);
}

}  // namespace

cJQBlockPool& cJQDrawSurface::Pool() { return SurfacePool(); }

void* cJQDrawSurface::operator new(size_t size, const std::nothrow_t&) noexcept {
  // Pool blocks are sized for cJQDrawSurface itself, so a larger derived class that came through
  // this operator gets null instead of a block that is too small.
  if (size > sizeof(cJQDrawSurface)) return nullptr;
  return SurfacePool().Allocate();
}

void* cJQDrawSurface::operator new(size_t size) {
  void* block = operator new(size, std::nothrow);
  if (!block) throw std::bad_alloc();
  return block;
}

void cJQDrawSurface::operator delete(void* block) noexcept { SurfacePool().Free(block); }

cIJQDraw2DCanvas* JQGetDraw2DCanvas() {
  static sJQServiceCache<cIJQDraw2DCanvas> cache;
  return JQCachedService(cache, kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
}

cIJQUnknown* JQNewDrawSurface() {
  auto* s = new (std::nothrow) cJQDrawSurface();
  return s ? static_cast<cIJQDrawSurface*>(s) : nullptr;
}

cIJQUnknown* JQNewBackedDrawSurface() {
  auto* s = new (std::nothrow) cJQBackedDrawSurface();
  return s ? static_cast<cIJQSurfaceBacking*>(s) : nullptr;
}

// ---- cJQDrawSurface -------------------------------------------------------

cJQDrawSurface::~cJQDrawSurface() {
  // Named with its class because virtual dispatch no longer reaches a derived override here. A
  // derived class must therefore have cleared mpPixels already if the block is not one for
  // std::free.
  cJQDrawSurface::FreePixels();
  mbCreated = false;
  if (mpOwner) mpOwner->Release();
}

// Coordinate sums of rectangles near the ends of the 32-bit range wrap
// around (the clipping that follows undoes the wrap); computed unsigned so
// that the wrap is defined.
static inline sint32 WrapAdd(sint32 a, sint32 b) { return sint32(uint32(a) + uint32(b)); }
static inline sint32 WrapSub(sint32 a, sint32 b) { return sint32(uint32(a) - uint32(b)); }

bool cJQDrawSurface::QueryInterface(uint32 iid, void** out) {
  // Each successful query adds a reference that the caller has to release; on an unknown id the
  // out pointer is left unwritten.
  if (iid == kIIDJQUnknown || iid == kIIDJQDrawSurface) {
    *out = static_cast<cIJQDrawSurface*>(this);
  } else if (iid == kIIDJQSurfaceColorKey) {
    *out = static_cast<cIJQSurfaceColorKey*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cJQDrawSurface::Release() {
  // The last reference is not counted down to 0 but deletes at once: a count of 2 becomes 1, while
  // 1 or 0 destroys the object. An object that was never given a reference is thus also destroyed
  // by a single Release.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(--mnRefCount);
}

bool cJQDrawSurface::Create(sint32 width, sint32 height, sint32 formatCode, uint32 bitsPerPixel) {
  // A created surface refuses a second Create until Destroy has run, so live pixels are never
  // replaced behind a user's back.
  if (mbCreated || width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize || !KnownFormat(formatCode))
    return false;
  // Kept for a rollback: ResolveFormat may overwrite both format and depth before the allocation
  // fails, and a failed Create must leave the description as it was.
  const cJQDrawRect oldRect = mRect;
  const sint32 oldFormat = mnFormat;
  const uint32 oldBits = mnBitsPerPixel;
  mRect = {0, 0, width, height};
  mnFormat = formatCode;
  mnBitsPerPixel = bitsPerPixel;
  if (!AllocatePixelsChecked()) {
    mRect = oldRect;
    mnFormat = oldFormat;
    mnBitsPerPixel = oldBits;
    return false;
  }
  mbCreated = true;
  return true;
}

bool cJQDrawSurface::Destroy() {
  FreePixels();
  mbCreated = false;
  return true;
}

bool cJQDrawSurface::Lock(uint32 flags) {
  if (!mpPixels) return false;
  // The change count goes up when a write lock is taken, not when it is given back, so the new
  // count is visible before the writer has finished.
  if (flags & kDrawSurfaceLockWrite) ++mnChangeCount;
  ++mnLockCount;
  // Flags of nested locks are merged into one set and not counted one by one; Unlock clears the
  // flags it is given from that set.
  mnLockFlags |= flags;
  return true;
}

bool cJQDrawSurface::Unlock(uint32 flags) {
  mnLockFlags &= ~flags;
  // Stops at 0, so a surplus Unlock cannot wrap the unsigned count.
  if (mnLockCount) --mnLockCount;
  return true;
}

uint32 cJQDrawSurface::GetPixelDataSize() {
  if (!mpPixels) return 0;
  const uint64 size = uint64((uint32(mRect.right) + 3) & ~3u) * (mnBitsPerPixel / 8) * uint64(mRect.bottom);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32(size);
}

bool cJQDrawSurface::Fill(uint32 pixel, const cJQDrawRect* rect) {
  // mRect is passed by reference, but FillRect clips a copy, so the surface's own bounds stay
  // unchanged.
  return FillRect(pixel, mRect, rect);
}

bool cJQDrawSurface::FillRectCoords(uint32 pixel, sint32 left, sint32 top, sint32 right, sint32 bottom,
                                    const cJQDrawRect* clip) {
  return FillRect(pixel, cJQDrawRect{left, top, right, bottom}, clip);
}

bool cJQDrawSurface::FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) {
  // The companion only follows the clipping; a rectangle wider than the
  // 32-bit range (from near one end to near the other) wraps its size.
  cJQDrawRect companion{0, 0, WrapSub(rect.right, rect.left), WrapSub(rect.bottom, rect.top)};
  // The clipping works in place, hence the copy. Once it succeeds, r lies inside the surface and
  // the loops below need no bounds checks.
  cJQDrawRect r = rect;
  if (!ClipRects(this, &companion, &r, clip)) return false;
  if (!mpPixels) return false;
  const sint32 width = r.right - r.left;
  uint8* row = mpPixels + sint64(r.top) * mnPitch;
  switch (mnBitsPerPixel) {
    case 16:
      for (sint32 y = r.top; y < r.bottom; ++y, row += mnPitch)
        JQFillWords16(row + sint64(r.left) * 2, static_cast<uint16>(pixel), size_t(width));
      break;
    case 8:
      for (sint32 y = r.top; y < r.bottom; ++y, row += mnPitch)
        std::memset(row + r.left, static_cast<uint8>(pixel), size_t(width));
      break;
    case 32:
      for (sint32 y = r.top; y < r.bottom; ++y, row += mnPitch)
        JQFillWords32(row + sint64(r.left) * 4, pixel, size_t(width));
      break;
    default:
      break;  // 24 bits and other depths write nothing
  }
  ++mnChangeCount;
  return true;
}

uint32 cJQDrawSurface::GetPixel(sint32 x, sint32 y) {
  // The unsigned casts catch negative coordinates in the same comparison: x = -1 becomes
  // 0xFFFFFFFF, which is beyond every width. The answer 0 for a point outside cannot be told from
  // a pixel whose value is 0.
  if (!mpPixels || uint32(x) >= uint32(mRect.right) || uint32(y) >= uint32(mRect.bottom)) return 0;
  const uint8* p = mpPixels + sint64(y) * mnPitch + sint64(x) * mnBytesPerPixel;
  switch (mnBytesPerPixel) {
    case 2: {
      uint16 v;
      // Copied bytewise because an attached block may have any address and pitch, so the pixel
      // need not be aligned for a 16-bit read.
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      // Three-byte pixels are stored lowest byte first, the same order that PutPixel writes: bytes
      // 01 02 03 read back as 0x030201.
      return p[0] + (uint32(p[1]) << 8) + (uint32(p[2]) << 16);
    case 4: {
      uint32 v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return p[0];
  }
}

void cJQDrawSurface::PutPixel(sint32 x, sint32 y, uint32 value) {
  // Makes no checks of its own: the caller must have made sure that pixels exist and that x and y
  // lie inside the surface, as SetPixel and DrawLine do.
  uint8* p = mpPixels + sint64(y) * mnPitch + sint64(x) * mnBytesPerPixel;
  switch (mnBytesPerPixel) {
    case 2: {
      const uint16 v = static_cast<uint16>(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case 3:
      p[0] = static_cast<uint8>(value);
      p[1] = static_cast<uint8>(value >> 8);
      p[2] = static_cast<uint8>(value >> 16);
      break;
    case 4:
      std::memcpy(p, &value, 4);
      break;
    default:
      p[0] = static_cast<uint8>(value);
      break;
  }
}

void cJQDrawSurface::SetPixel(sint32 x, sint32 y, uint32 value) {
  if (!mpPixels || uint32(x) >= uint32(mRect.right) || uint32(y) >= uint32(mRect.bottom)) return;
  PutPixel(x, y, value);
}

void cJQDrawSurface::SetColorKeyPixel(uint32 pixel) {
  mnColorKey = pixel;
  mnFlags |= kFlagColorKey;
  if (mpOwner) mpOwner->KeyChanged();
}

bool cJQDrawSurface::IsColorKeyAt(sint32 x, sint32 y) {
  if (!HasColorKey() || !mpPixels || uint32(x) >= uint32(mRect.right) || uint32(y) >= uint32(mRect.bottom))
    return false;
  // The XOR leaves a 1 wherever pixel and key differ, and the mask drops the bits that do not
  // count for this format. Two pixels that differ only outside the mask both match the key.
  return ((GetPixel(x, y) ^ mnColorKey) & GetFormatKeyMask(mnFormat)) == 0;
}

bool cJQDrawSurface::GetColorKeyPixel(uint32* out) {
  if (!HasColorKey()) return false;
  *out = mnColorKey;
  return true;
}

void cJQDrawSurface::ClearColorKey() {
  // Only the flag goes; mnColorKey keeps its old value, which is why readers have to ask
  // HasColorKey first.
  mnFlags &= ~kFlagColorKey;
  if (mpOwner) mpOwner->KeyChanged();
}

namespace {

// Cohen-Sutherland clipping of a segment to the inclusive box 0..maxX,
// 0..maxY; false when nothing is left.
bool ClipLine(sint32& x0, sint32& y0, sint32& x1, sint32& y1, sint32 maxX, sint32 maxY) {
  // One bit per side on which a point lies outside. Both codes 0 means the segment is inside; a
  // bit shared by both ends means that it lies wholly beyond that side.
  enum { kAbove = 1, kBelow = 2, kRight = 4, kLeft = 8 };
  const auto code = [&](sint32 x, sint32 y) {
    uint32 c = 0;
    if (y < 0) c |= kAbove;
    if (y > maxY) c |= kBelow;
    if (x > maxX) c |= kRight;
    if (x < 0) c |= kLeft;
    return c;
  };
  uint32 c0 = code(x0, y0), c1 = code(x1, y1);
  // Each pass moves one end onto one edge, and the limit ends the loop whatever the rounding does.
  // For an empty box, with maxX or maxY below 0, every point has a code, so the result is false.
  for (int guard = 0; guard < 8; ++guard) {
    if (!(c0 | c1)) return true;
    if (c0 & c1) return false;
    const uint32 c = c0 ? c0 : c1;
    sint64 x, y;
    // 64 bits, because the difference of two 32-bit coordinates and its product with another may
    // not fit in 32. The divisions below cannot meet a zero: the ends do not share the bit being
    // handled, so they differ in that coordinate.
    const sint64 dx = sint64(x1) - x0, dy = sint64(y1) - y0;
    if (c & kAbove) {
      y = 0;
      x = x0 + (y - y0) * dx / dy;
    } else if (c & kBelow) {
      y = maxY;
      x = x0 + (y - y0) * dx / dy;
    } else if (c & kRight) {
      x = maxX;
      y = y0 + (x - x0) * dy / dx;
    } else {
      x = 0;
      y = y0 + (x - x0) * dy / dx;
    }
    // For the box 0..9 by 0..9, the segment (-5,0) to (5,10) first has its left end moved to
    // (0,5), then its lower end to (4,9). The code of the moved end is worked out again, as it may
    // still be outside another side.
    if (c == c0) {
      x0 = sint32(x);
      y0 = sint32(y);
      c0 = code(x0, y0);
    } else {
      x1 = sint32(x);
      y1 = sint32(y);
      c1 = code(x1, y1);
    }
  }
  return false;
}

}  // namespace

bool cJQDrawSurface::DrawLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel, sint32 t) {
  // A thickness of 0 or below draws nothing.
  if (t <= 0 || !mpPixels) return true;
  // Straight lines are rectangles t pixels across (below a horizontal line,
  // right of a vertical one), clipped by the fill to the surface itself: the
  // box below keeps whole t x t blocks inside and would cut a straight line
  // t - 1 pixels short of the right or bottom edge. The corners are first
  // brought to within a pixel of the surface, which clips the same and keeps
  // the fill's arithmetic small.
  const auto fill = [&](sint64 left, sint64 top, sint64 right, sint64 bottom) {
    // On a surface 100 wide, a line ending at x = 5000 gets the right corner 5001, which becomes
    // 101 and is then cut to 100 by the fill. A rectangle wholly outside collapses or stays
    // outside, so nothing is drawn.
    const auto pull = [](sint64 v, sint32 size) { return sint32(std::clamp<sint64>(v, -1, sint64(size) + 1)); };
    FillRect(pixel,
             cJQDrawRect{pull(left, mRect.right), pull(top, mRect.bottom), pull(right, mRect.right),
                         pull(bottom, mRect.bottom)},
             nullptr);
  };
  if (y0 == y1) {
    fill(std::min(x0, x1), y0, sint64(std::max(x0, x1)) + 1, sint64(y0) + t);
    return true;
  }
  if (x0 == x1) {
    fill(x0, std::min(y0, y1), sint64(x0) + t, sint64(std::max(y0, y1)) + 1);
    return true;
  }
  // The box ends t short of the right and bottom edges, so a block that grows right and down from
  // any point left over still fits.
  if (!ClipLine(x0, y0, x1, y1, mRect.right - t, mRect.bottom - t)) return true;
  // A clipped diagonal may come out straight.
  if (y0 == y1) {
    // The clipped ends are at most width - t and height - t, so adding 1 or t neither overflows
    // nor leaves the surface.
    FillRect(pixel, cJQDrawRect{x0 < x1 ? x0 : x1, y0, (x0 < x1 ? x1 : x0) + 1, y0 + t}, nullptr);
    return true;
  }
  if (x0 == x1) {
    FillRect(pixel, cJQDrawRect{x0, y0 < y1 ? y0 : y1, x0 + t, (y0 < y1 ? y1 : y0) + 1}, nullptr);
    return true;
  }
  const sint32 dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const sint32 sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  const bool xMajor = dx >= dy;
  const sint32 major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  // Integer line stepping: the major axis moves on every step, the minor one only when error is 0
  // or more. From (0,0) to (4,2), major is 4, minor is 2 and error starts at 0, which gives (0,0),
  // (1,1), (2,1), (3,2), (4,2).
  sint32 error = 2 * minor - major;
  sint32 x = x0, y = y0;
  // Blocks of a thick line grow in the line's direction.
  const sint32 bx = sx > 0 ? 0 : -(t - 1), by = sy > 0 ? 0 : -(t - 1);
  for (sint32 n = 0; n <= major; ++n) {
    if (t == 1) {
      if (uint32(x) < uint32(mRect.right) && uint32(y) < uint32(mRect.bottom)) PutPixel(x, y, pixel);
    } else {
      for (sint32 j = y + by; j < y + by + t; ++j) {
        // Still needed after the clipping: blocks that grow left or up can reach below 0, since
        // the box only leaves room at the right and bottom.
        if (uint32(j) >= uint32(mRect.bottom)) continue;
        for (sint32 i = x + bx; i < x + bx + t; ++i)
          if (uint32(i) < uint32(mRect.right)) PutPixel(i, j, pixel);
      }
    }
    if (error < 0) {
      if (xMajor) x += sx;
      else y += sy;
      error += 2 * minor;
    } else {
      x += sx;
      y += sy;
      error += 2 * (minor - major);
    }
  }
  // Counted once for the whole diagonal; the straight cases have returned by now and were counted
  // by FillRect.
  ++mnChangeCount;
  return true;
}

bool cJQDrawSurface::Blit(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destination,
                          const cJQDrawRect* clip) {
  // Only the top left corner of the destination is used; its size comes from the source rectangle,
  // so nothing is scaled.
  if (!source) return false;
  cJQDrawRect src = sourceRect;
  cJQDrawRect dst{destination.left, destination.top,
                  WrapAdd(destination.left, WrapSub(sourceRect.right, sourceRect.left)),
                  WrapAdd(destination.top, WrapSub(sourceRect.bottom, sourceRect.top))};
  // The source rectangle is clipped to the source surface as well, moving
  // the destination with it, so that nothing outside the source is read.
  if (!ClipRects(source, &dst, &src, nullptr)) return false;
  // The roles are swapped for the second clipping, so a cut at the destination also trims the
  // source. With a source 10 wide, columns -2..8 placed at 20 on a surface 25 wide first become
  // 0..8 at 22..30, then 0..3 at 22..25.
  if (!ClipRects(this, &src, &dst, clip)) return false;
  return CopyFrom(source, src, dst);
}

uint32 cJQDrawSurface::ColorToPixel(uint8 r, uint8 g, uint8 b) {
  // The low bits of each channel are dropped and formats with alpha come out opaque. In format 5,
  // the colour 255, 128, 0 gives 0xF800 + 0x0400 = 0xFC00. A format without a case gives 0.
  switch (mnFormat) {
    case 4:
    case 6:
      return 0x8000u + (uint32(r >> 3) << 10) + (uint32(g >> 3) << 5) + (b >> 3);
    case 5:
      return (uint32(r >> 3) << 11) + (uint32(g >> 2) << 5) + (b >> 3);
    case 7:
      return 0xF000u + (uint32(r >> 4) << 8) + (uint32(g >> 4) << 4) + (b >> 4);
    case 8:
    case 9:
      return 0xFF000000u + (uint32(r) << 16) + (uint32(g) << 8) + b;
    default:
      return 0;
  }
}

uint32 cJQDrawSurface::ColorToPixelA(uint8 r, uint8 g, uint8 b, uint8 a) {
  switch (mnFormat) {
    case 4:
    case 6:
      // One bit of alpha is left, so 128 and above sets it and 127 and below clears it.
      return (uint32(a >> 7) << 15) + (uint32(r >> 3) << 10) + (uint32(g >> 3) << 5) + (b >> 3);
    case 5:
      return ColorToPixel(r, g, b);
    case 7:
      return (uint32(a >> 4) << 12) + (uint32(r >> 4) << 8) + (uint32(g >> 4) << 4) + (b >> 4);
    case 8:
    case 9:
      return (uint32(a) << 24) + (uint32(r) << 16) + (uint32(g) << 8) + b;
    default:
      return 0;
  }
}

bool cJQDrawSurface::PixelToRGBA(uint32 p, uint8* r, uint8* g, uint8* b, uint8* a) {
  // The top bits are repeated in the low ones, so that the full range is reached: 31 becomes 248 +
  // 7 = 255 and 16 becomes 128 + 4 = 132. A plain shift would stop at 248.
  const auto five = [](uint32 v) { return static_cast<uint8>((v << 3) + (v >> 2)); };
  switch (mnFormat) {
    case 4:
    case 6:
      *r = five((p >> 10) & 31);
      *g = five((p >> 5) & 31);
      *b = five(p & 31);
      *a = (p & 0x8000) ? 255 : 0;
      return true;
    case 5: {
      const uint32 g6 = (p >> 5) & 63;
      *r = five((p >> 11) & 31);
      *g = static_cast<uint8>((g6 << 2) + (g6 >> 4));
      *b = five(p & 31);
      *a = 255;
      return true;
    }
    case 7: {
      // Colours are scaled by 17, so 8 gives 136 and 15 gives 255. Alpha is scaled by 16 with 15
      // set apart, so 8 gives exactly 128 and 15 is still fully opaque.
      const uint32 an = (p >> 12) & 15;
      *r = static_cast<uint8>(((p >> 8) & 15) * 17);
      *g = static_cast<uint8>(((p >> 4) & 15) * 17);
      *b = static_cast<uint8>((p & 15) * 17);
      *a = an == 15 ? 255 : static_cast<uint8>(an * 16);
      return true;
    }
    case 8:
    case 9:
      *r = static_cast<uint8>(p >> 16);
      *g = static_cast<uint8>(p >> 8);
      *b = static_cast<uint8>(p);
      *a = static_cast<uint8>(p >> 24);
      return true;
    default:
      return false;
  }
}

bool cJQDrawSurface::PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) {
  uint8 rr, gg, bb, aa;
  // The alpha is thrown away; for a format without a case, the three outputs stay unwritten.
  if (!PixelToRGBA(pixel, &rr, &gg, &bb, &aa)) return false;
  *r = rr;
  *g = gg;
  *b = bb;
  return true;
}

bool cJQDrawSurface::SetOwner(cIJQSurfaceOwner* owner) {
  // The old owner goes first, even if the new one is null or refuses the surface, which then has
  // no owner. The field is cleared before Release so that a call back into the surface does not
  // find the owner being let go. The caller must hold its own reference to the new owner.
  if (mpOwner) {
    cIJQSurfaceOwner* old = mpOwner;
    mpOwner = nullptr;
    old->Release();
  }
  if (!owner || !owner->Accept(this)) return false;
  owner->AddRef();
  mpOwner = owner;
  return true;
}

bool cJQDrawSurface::ClipRects(cIJQDrawSurface* surface, cJQDrawRect* companion, cJQDrawRect* rect,
                               const cJQDrawRect* clip) {
  // Trims rect to the surface and then to the optional clip, and moves the same edge of companion
  // by the same amount, so that both keep equal sizes. On false, nothing is left to draw and both
  // rectangles may be partly changed, so they must not be used.
  const sint32 width = surface->GetWidth(), height = surface->GetHeight();
  if (rect->right > width) {
    companion->right = WrapSub(companion->right, WrapSub(rect->right, width));
    rect->right = width;
  }
  if (rect->left >= rect->right) return false;
  if (rect->left < 0) {
    companion->left = WrapSub(companion->left, rect->left);
    rect->left = 0;
  }
  if (rect->left >= rect->right) return false;
  if (rect->bottom > height) {
    companion->bottom = WrapSub(companion->bottom, WrapSub(rect->bottom, height));
    rect->bottom = height;
  }
  if (rect->top >= rect->bottom) return false;
  if (rect->top < 0) {
    companion->top = WrapSub(companion->top, rect->top);
    rect->top = 0;
  }
  if (rect->top >= rect->bottom) return false;
  if (clip) {
    // The clip need not lie inside the surface: rect is already within it, and the steps here can
    // only make rect smaller.
    if (rect->right > clip->right) {
      companion->right = WrapSub(companion->right, WrapSub(rect->right, clip->right));
      rect->right = clip->right;
    }
    if (rect->left < clip->left) {
      companion->left = WrapAdd(companion->left, WrapSub(clip->left, rect->left));
      rect->left = clip->left;
    }
    if (rect->bottom > clip->bottom) {
      companion->bottom = WrapSub(companion->bottom, WrapSub(rect->bottom, clip->bottom));
      rect->bottom = clip->bottom;
    }
    if (rect->top < clip->top) {
      companion->top = WrapAdd(companion->top, WrapSub(clip->top, rect->top));
      rect->top = clip->top;
    }
  }
  return rect->left < rect->right && rect->top < rect->bottom;
}

bool cJQDrawSurface::AllocatePixelsChecked() {
  if (AllocatePixels()) return true;
  mpPixels = nullptr;
  return false;
}

bool cJQDrawSurface::AllocatePixels() {
  ResolveFormat();
  const uint32 bits = mnBitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // 64-bit sizes: a width and height within the span range cannot overflow.
  const uint64 pitch = (uint64(uint32(mRect.right)) * (bits / 8) + 3) & ~uint64(3);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) & ~3
  // makes the pitch 16.
  const uint64 size = pitch * uint64(uint32(mRect.bottom));
  if (pitch > 0x7FFFFFFF || size == 0) return false;
  uint8* pixels = static_cast<uint8*>(std::malloc(size));
  if (!pixels) return false;
  // The old block is let go only once the new one is there. The call is virtual, so a backed
  // surface can handle attached pixels in its own way.
  FreePixels();
  mpPixels = pixels;
  mnPitch = sint32(pitch);
  mnBytesPerPixel = static_cast<uint8>(bits / 8);
  ++mnChangeCount;
  return true;
}

bool cJQDrawSurface::FreePixels() {
  std::free(mpPixels);
  mpPixels = nullptr;
  return true;
}

void cJQDrawSurface::ResolveFormat() {
  // A concrete code keeps the depth that the caller gave. The two placeholder codes are replaced
  // for good, so the surface does not follow later changes of the display.
  if (mnFormat != kPixelFormatAny && mnFormat != kPixelFormatDisplay) return;
  cJQPixelFormat format{kPixelFormatR5G6B5, 16};
  if (cIJQDraw2DCanvas* canvas = JQGetDraw2DCanvas()) {
    cJQRefPtr<cIJQDisplayQuery> query;
    if (canvas->QueryInterface(kIIDJQDisplayQuery, query.AsOutVoid()) && query) {
      // If the query leaves the record as it is, 0x40 & 63 is 0 and the 16-bit format is chosen. A
      // value of 32 in the low six bits selects the 32-bit format, while 16 does not.
      uint32 record[5] = {0x40, 0, 0, 0, 0};
      query->QueryDisplay(record);
      format = (record[0] & 63) > 16 ? cJQPixelFormat{kPixelFormatA8R8G8B8, 32}
                                      : cJQPixelFormat{kPixelFormatA4R4G4B4, 16};
    } else {
      cJQPixelFormat current;
      canvas->GetPixelFormat(&current);
      // A format the module cannot draw (the display format before the
      // first device) falls back as if there were no canvas.
      if (Drawable(current)) format = current;
    }
  }
  mnFormat = format.code;
  mnBitsPerPixel = format.bitsPerPixel;
}

bool cJQDrawSurface::CopyFrom(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destRect) {
  // The lock comes before anything is read from the source, because a backed surface may load its
  // pixels, and with them its size and format, only now. From here on, every path must reach the
  // Unlock at the end.
  if (!source || !source->Lock(kBlitLockRead)) return false;
  const sint32 width = destRect.right - destRect.left, height = destRect.bottom - destRect.top;
  bool ok = true;
  if (width > 0 && height > 0) {
    cJQPixelFormat sourceFormat;
    source->GetPixelFormat(&sourceFormat);
    uint8* sourceBits = source->GetBits();
    // Both rectangles must lie inside their surfaces.
    const bool inside = destRect.left >= 0 && destRect.top >= 0 && destRect.right <= mRect.right &&
                        destRect.bottom <= mRect.bottom && sourceRect.left >= 0 && sourceRect.top >= 0 &&
                        sint64(sourceRect.left) + width <= source->GetWidth() &&
                        sint64(sourceRect.top) + height <= source->GetHeight();
    // The converters step by the formats' pixel sizes, the rows are laid out
    // by the surfaces' own depths: a surface made with a depth its format
    // does not have (a 24-bit one of code 8) would be read or written past
    // its rows.
    const bool depthsMatch = mnBytesPerPixel == GetFormatBytesPerPixel(mnFormat) &&
                             source->GetBytesPerPixel() == GetFormatBytesPerPixel(sourceFormat.code);
    if (!mpPixels || !sourceBits || !inside || !depthsMatch) {
      ok = false;
    } else {
      uint8* dst = mpPixels + sint64(destRect.top) * mnPitch + sint64(destRect.left) * GetFormatBytesPerPixel(mnFormat);
      const uint8* src = sourceBits + sint64(sourceRect.top) * source->GetPitch() +
                         sint64(sourceRect.left) * GetFormatBytesPerPixel(sourceFormat.code);
      ++mnChangeCount;
      uint32 key = 0;
      // The key is in the source's own pixel format and is handed over only if one is set; null
      // tells the converter that there is none.
      const bool keyed = source->GetColorKeyPixel(&key);
      ok = ConvertRect(dst, mnPitch, mnFormat, src, source->GetPitch(), sourceFormat.code, width, height,
                       keyed ? &key : nullptr);
    }
  } else if (!mpPixels || !source->GetBits()) {
    // An empty area counts as a successful copy as long as both surfaces have pixels.
    ok = false;
  }
  source->Unlock(kBlitLockRead);
  return ok;
}

bool cJQDrawSurface::SetColorKeyRGBA(uint8 r, uint8 g, uint8 b, uint8 a) {
  // Red goes in the lowest byte: 1, 2, 3, 4 is stored as 0x04030201. This key is separate from
  // mnColorKey and its flag, and 0xFFFFFFFF stands for no key, so four times 255 reads back as
  // unset.
  mnRGBAKey = r | (uint32(g) << 8) | (uint32(b) << 16) | (uint32(a) << 24);
  return true;
}

bool cJQDrawSurface::GetColorKeyRGBA(uint8* r, uint8* g, uint8* b, uint8* a) {
  if (mnRGBAKey == 0xFFFFFFFF) return false;
  *r = static_cast<uint8>(mnRGBAKey);
  *g = static_cast<uint8>(mnRGBAKey >> 8);
  *b = static_cast<uint8>(mnRGBAKey >> 16);
  *a = static_cast<uint8>(mnRGBAKey >> 24);
  return true;
}

// ---- cJQBackedDrawSurface -------------------------------------------------

cJQBackedDrawSurface::~cJQBackedDrawSurface() {
  // The provider is told here and not in the base destructor, while the object is still a whole
  // backed surface that it can call. Its reference is released last, so that it outlives both
  // calls.
  if (mbExternal && mpPixels && mpProvider) mpProvider->Unload(this);
  if (mpProvider) mpProvider->OnDetach(this);
  // The base destructor passes mpPixels to std::free, which must not see a block owned by someone
  // else.
  if (mbExternal) mpPixels = nullptr;  // never freed here
  mbExternal = false;
  if (mpPixelOwner) mpPixelOwner->Release();
  if (mpProvider) mpProvider->Release();
}

bool cJQBackedDrawSurface::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQSurfaceBacking) {
    *out = static_cast<cIJQSurfaceBacking*>(this);
    AddRef();
    return true;
  }
  return cJQDrawSurface::QueryInterface(iid, out);
}

bool cJQBackedDrawSurface::Lock(uint32 flags) {
  // Loads on demand. What counts is whether the surface is now created, not what the provider
  // answered. Without a provider the base class decides, and it refuses if there are no pixels.
  if (!mbCreated && mpProvider) {
    EnsureLoaded();
    if (!mbCreated) return false;
  }
  ++mnUseCount;
  return cJQDrawSurface::Lock(flags);
}

bool cJQBackedDrawSurface::AllocatePixels() {
  // Attached pixels are dropped before the new block is requested, so they are gone even if the
  // allocation then fails.
  if (mbExternal) FreePixels();
  if (!cJQDrawSurface::AllocatePixels()) return false;
  mbExternal = false;
  return true;
}

bool cJQBackedDrawSurface::FreePixels() {
  if (!mbExternal) return cJQDrawSurface::FreePixels();
  mbExternal = false;
  // The owner keeps the attached block alive, so it is released instead of freeing the block. Its
  // field is cleared first, so that a nested call cannot release it twice.
  if (cIJQUnknown* owner = mpPixelOwner) {
    mpPixelOwner = nullptr;
    owner->Release();
  }
  // Marks the surface as not loaded, which makes the next Lock ask the provider again.
  mbCreated = false;
  mpPixels = nullptr;
  return true;
}

uint32 cJQBackedDrawSurface::AttachPixels(uint8* pixels, sint32 pitch, sint32 width, sint32 height,
                                          sint32 formatCode, cIJQUnknown* pixelOwner) {
  // The result is the number of bytes per pixel, so 32 bits give 4, and 0 means that the pixels
  // were refused. Unlike Create, a width or height of 0 is accepted.
  const uint32 bits = cJQPixelFormat::GetBitsPerPixel(formatCode);
  // An unknown code or a negative size leaves the surface as it was.
  if (!bits || width < 0 || height < 0 || width > kMaxSize || height > kMaxSize) return 0;
  // Only a block that the surface allocated itself is freed; a block attached earlier is simply
  // replaced, and its owner is released below.
  if (mpPixels && !mbExternal) cJQDrawSurface::FreePixels();
  mpPixels = pixels;
  mnPitch = pitch;
  mRect = {0, 0, width, height};
  mnFormat = formatCode;
  mnBitsPerPixel = bits;
  mnBytesPerPixel = static_cast<uint8>(bits / 8);
  // The new reference is taken before the old one is dropped, so attaching again with the same
  // owner cannot destroy it in between.
  if (pixelOwner) pixelOwner->AddRef();
  cIJQUnknown* old = mpPixelOwner;
  mpPixelOwner = pixelOwner;
  if (old) old->Release();
  mbExternal = true;
  // Attaching null records size and format but leaves the surface unloaded.
  mbCreated = pixels != nullptr;
  return bits / 8;
}

bool cJQBackedDrawSurface::Evict() {
  // Only attached pixels can be given up, and the provider does it; a surface with its own block,
  // or with nothing loaded, answers false.
  if (mbExternal && mpPixels && mpProvider) return mpProvider->Unload(this);
  return false;
}

bool cJQBackedDrawSurface::EnsureLoaded() {
  if (mbCreated) return true;
  return mpProvider ? mpProvider->Load(this) : false;
}

void cJQBackedDrawSurface::SetProvider(cIJQSurfaceProvider* provider) {
  // Setting the same provider again does nothing, so it gets no needless detach and attach calls.
  if (provider == mpProvider) return;
  if (provider) provider->AddRef();
  cIJQSurfaceProvider* old = mpProvider;
  mpProvider = provider;
  // The surface already points to the new provider when the old one hears of the detach. The old
  // one's reference is held until both calls are done, so it is still alive during its own.
  if (old) old->OnDetach(this);
  if (provider) provider->OnAttach(this);
  if (old) old->Release();
}
