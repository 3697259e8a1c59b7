// Integer midpoint circles and rings written into 16-bit pixel memory.
#include <cstring>
#include <limits>
#include <vector>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d/raster/JQSpanRows.h"

namespace {

constexpr sint64 kRingLimit = 4096;

struct RingPoint {
  sint32 x, y;
};

// The midpoint walk of radius rho; the last point may have x > y.
std::vector<RingPoint> WalkCircle(sint32 rho) {
  std::vector<RingPoint> points;
  sint32 x = 0, y = rho, d = 1 - rho, dE = 3, dSE = 5 - 2 * rho;
  for (;;) {
    points.push_back({x, y});
    if (x >= y) break;
    if (d < 0) {
      d += dE;
      dE += 2;
      dSE += 2;
    } else {
      d += dSE;
      dE += 2;
      dSE += 4;
      --y;
    }
    ++x;
  }
  return points;
}

struct Pixels16 {
  uint8* bits;
  sint32 pitch;  // in pixels
  sint32 width, height;

  void Put(sint32 x, sint32 y, uint16 v) const {
    if (uint32(x) < uint32(width) && uint32(y) < uint32(height))
      std::memcpy(bits + (sint64(y) * pitch + x) * 2, &v, 2);
  }
  // Pixels x0..x1 inclusive of row y, clipped; pairs as 32-bit stores.
  void Run(sint32 y, sint32 x0, sint32 x1, uint16 v) const {
    if (uint32(y) >= uint32(height)) return;
    if (x0 < 0) x0 = 0;
    if (x1 >= width) x1 = width - 1;
    if (x0 > x1) return;
    uint8* p = bits + (sint64(y) * pitch + x0) * 2;
    sint32 n = x1 - x0 + 1;
    const uint32 pair = uint32(v) | uint32(v) << 16;
    for (; n >= 2; n -= 2, p += 4) std::memcpy(p, &pair, 4);
    if (n) std::memcpy(p, &v, 2);
  }
};

}  // namespace

bool DrawRing16(cIJQDrawSurface* surface, sint32 left, sint32 top, sint32 right, uint32, uint32 pixel,
                uint32 thickness) {
  if (!surface || surface->GetBitsPerPixel() != 16 || !surface->GetBits()) return false;
  const sint64 bottom = sint64(top) + right - left;
  if (thickness >= (uint32(sint64(right) - left) >> 1)) {
    if (bottom <= std::numeric_limits<sint32>::max()) {
      FillSurfaceEllipse(surface, left, top, right, sint32(bottom), pixel);
    } else if (surface->Lock(kLockShapeFill)) {
      // A disc reaching below the 32-bit range: the same fill on the float
      // rectangle, whose bottom a 32-bit corner cannot hold.
      const cJQDrawRect rect = *surface->GetRectRef();
      cJQSpanRowList rows;
      BuildEllipseSpans(rows, float32(left), float32(top), float32(right) + 1.0f, float32(bottom + 1), rect.top,
                        rect.bottom);
      FillSpanRows(rows, surface, pixel);
      surface->Unlock(kLockShapeFill);
    }
    return true;
  }
  if (thickness == 0) return false;
  auto outside = [](sint64 v) { return v < -kRingLimit || v > kRingLimit; };
  if (outside(left) || outside(top) || outside(right) || outside(bottom) || right < left) return false;
  const Pixels16 px{surface->GetBits(), surface->GetPitch() / 2, surface->GetWidth(), surface->GetHeight()};
  const uint16 v = uint16(pixel);
  const sint32 cx = (left + right) / 2, r = (right - left) / 2, cy = top + r;
  const std::vector<RingPoint> outer = WalkCircle(r);
  if (thickness == 1) {
    for (const RingPoint& p : outer) {
      const sint32 a = p.x, b = p.y;
      px.Put(cx + a, cy + b, v);
      px.Put(cx - a, cy + b, v);
      px.Put(cx + a, cy - b, v);
      px.Put(cx - a, cy - b, v);
      px.Put(cx + b, cy + a, v);
      px.Put(cx - b, cy + a, v);
      px.Put(cx + b, cy - a, v);
      px.Put(cx - b, cy - a, v);
    }
    return true;
  }
  // Here 2 <= thickness < r. Outer reach by |dy|: the innermost pixel of each
  // horizontal run, and one column less for all but the axis-nearest pixel
  // of each vertical run.
  const sint32 ri = r - sint32(thickness);
  std::vector<sint32> rowStart(size_t(r) + 1, r + 1);  // smallest x recorded per y
  for (const RingPoint& p : outer)
    if (p.x <= p.y && p.x < rowStart[size_t(p.y)]) rowStart[size_t(p.y)] = p.x;
  std::vector<sint32> reach(size_t(r) + 1, -1);
  auto raise = [&](sint32 k, sint32 value) {
    if (value > reach[size_t(k)]) reach[size_t(k)] = value;
  };
  for (const RingPoint& p : outer) {
    if (p.x > p.y) continue;
    const sint32 x0 = rowStart[size_t(p.y)];
    raise(p.y, x0);
    raise(p.x, p.x == x0 ? p.y : p.y - 1);
  }
  // Inner reach: the hole is |dx| < hole(|dy|).
  std::vector<sint32> hole(size_t(ri) + 1, 0);
  std::vector<bool> given(size_t(ri) + 1, false);
  auto lower = [&](sint32 k, sint32 value) {
    if (!given[size_t(k)] || value < hole[size_t(k)]) hole[size_t(k)] = value;
    given[size_t(k)] = true;
  };
  for (const RingPoint& p : WalkCircle(ri)) {
    if (p.x > p.y) continue;
    lower(p.y, p.x);
    lower(p.x, p.y);
  }
  for (sint32 dy = -r; dy <= r; ++dy) {
    const sint32 ady = dy < 0 ? -dy : dy;
    const sint32 o = reach[size_t(ady)];
    if (o < 0) continue;
    const sint32 y = cy + dy;
    const sint32 in = ady <= ri ? hole[size_t(ady)] : 0;
    if (in > 0) {
      px.Run(y, cx - o, cx - in, v);
      px.Run(y, cx + in, cx + o, v);
    } else {
      px.Run(y, cx - o, cx + o, v);
    }
  }
  return true;
}
