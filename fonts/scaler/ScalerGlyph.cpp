/*
 * Builds, edits and frees glyph outlines held as parallel point arrays plus start and end indices
 * for the contours. A record comes from ScalerNewGlyphRecord, gets its points either one at a time
 * or in bulk from the compact stream format, and ends in ScalerDeleteGlyph. The point arrays share
 * one block with four spare entries for the phantom points, which sit directly after the last
 * outline point, so they must be set once the point count is final. fx and fy hold unscaled
 * coordinates, while x and y are the working copy that merging shifts. Composite glyphs are stored
 * as raw component words, and outlines are joined by ScalerGlyphMergeComponent.
 */
#include "fonts/scaler/ScalerGlyph.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes per point across the five arrays: 4 + 4 for x and y, 2 + 2 for fx and fy, 1 for onCurve.
// It must change together with Layout.
constexpr uint32 kEntryBytes = 13;

struct cPointArrays {
  sint32* x;
  sint32* y;
  sint16* fx;
  sint16* fy;
  uint8* onCurve;
};

// Carves the block into arrays ordered from widest to narrowest element, so each stays aligned for
// any capacity without padding. With capacity 0 there are 4 entries in 52 bytes: x at 0, y at 16,
// fx at 32, fy at 40, onCurve at 48.
cPointArrays Layout(void* block, sint32 capacity) {
  const size_t n = size_t(capacity) + 4;
  auto* base = static_cast<uint8*>(block);
  cPointArrays a;
  a.x = reinterpret_cast<sint32*>(base);
  a.y = a.x + n;
  a.fx = reinterpret_cast<sint16*>(a.y + n);
  a.fy = a.fx + n;
  a.onCurve = reinterpret_cast<uint8*>(a.fy + n);
  return a;
}

void* NewPointBlock(cScalerMemory* memory, sint32 capacity) {
  return ScalerScratchAlloc(memory, uint32(kEntryBytes * (uint32(capacity) + 4)), 1);
}

// Overwrites the block pointer without releasing the previous block, so a caller replacing a block
// must save the old pointer first.
void Attach(cScalerGlyph* g, void* block, sint32 capacity) {
  const cPointArrays a = Layout(block, capacity);
  g->pointBlock = block;
  g->pointCapacity = capacity;
  g->x = a.x;
  g->y = a.y;
  g->fx = a.fx;
  g->fy = a.fy;
  g->onCurve = a.onCurve;
}

void CopyEntries(const cScalerGlyph* from, sint32 fromIndex, const cPointArrays& to, sint32 toIndex, sint32 count) {
  if (count <= 0) return;
  std::memcpy(to.x + toIndex, from->x + fromIndex, sizeof(sint32) * size_t(count));
  std::memcpy(to.y + toIndex, from->y + fromIndex, sizeof(sint32) * size_t(count));
  std::memcpy(to.fx + toIndex, from->fx + fromIndex, sizeof(sint16) * size_t(count));
  std::memcpy(to.fy + toIndex, from->fy + fromIndex, sizeof(sint16) * size_t(count));
  std::memcpy(to.onCurve + toIndex, from->onCurve + fromIndex, size_t(count));
}

// Tells whether the contour arrays live inside the record or in a block of their own that has to
// be released. Since the record points into itself in the inline case, it can't be copied or moved
// bytewise.
bool ContoursInline(const cScalerGlyph* g) { return g->contourStart == g->inlineStart; }

// Rounds to a multiple of 64, with halves going up: 31 gives 0, 32 gives 64, -32 gives 0 and -33
// gives -64.
sint32 RoundToPixel(sint32 v) { return (v + 32) & ~63; }

}  // namespace

cScalerGlyph* ScalerNewGlyphRecord(cScalerMemory* memory) {
  auto* g = static_cast<cScalerGlyph*>(ScalerScratchAlloc(memory, sizeof(cScalerGlyph), 0));
  std::memset(g, 0, sizeof *g);
  g->memory = memory;
  g->contourStart = g->inlineStart;
  g->contourEnd = g->inlineEnd;
  g->contourCapacity = 8;
  g->curveKind = 2;
  // Extreme start values, so that the first point compared replaces them.
  g->xMin = 32767;
  g->yMax = -32767;
  return g;
}

cScalerGlyph* ScalerNewEmptyGlyph(cScalerMemory* memory, sint16 /*leftSideBearing*/, sint16 advanceWidth, sint16 top,
                                  sint16 advanceHeight) {
  cScalerGlyph* g = ScalerNewGlyphRecord(memory);
  ScalerGlyphSetPointCapacity(g, 0);
  ScalerGlyphSetPhantoms(g, 0, advanceWidth, 0, top, sint16(top - advanceHeight));
  g->xMin = 0;
  g->yMax = 0;
  return g;
}

void ScalerDeleteGlyph(cScalerGlyph* g) {
  if (!g) return;
  cScalerMemory* memory = g->memory;
  ScalerReleaseBlock(memory, g->pointBlock);
  // contourEnd points into the same block as contourStart, so this one release covers both.
  if (!ContoursInline(g)) ScalerReleaseBlock(memory, g->contourStart);
  ScalerReleaseBlock(memory, g->instructions);
  ScalerReleaseBlock(memory, g->components);
  ScalerReleaseBlock(memory, g);
}

// Replaces the point block with a zeroed one; existing points are lost and pointCount is left as
// it was. n excludes the four phantom entries, so 0 still gives room for them.
void ScalerGlyphSetPointCapacity(cScalerGlyph* g, sint32 n) {
  if (n < 0 || n > kScalerMaxPoints) ScalerRaise(g->memory, kScalerErrBadData);
  void* old = g->pointBlock;
  // Cleared before the release and the new allocation, so the record doesn't keep a pointer to a
  // released block if the allocation fails to return.
  g->pointBlock = nullptr;
  ScalerReleaseBlock(g->memory, old);
  void* block = NewPointBlock(g->memory, n);
  std::memset(block, 0, kEntryBytes * (size_t(n) + 4));
  Attach(g, block, n);
}

// Stores the point in both coordinate pairs. The new point takes the slot of the first phantom
// point, so phantoms set earlier are no longer valid afterwards.
void ScalerGlyphAddPoint(cScalerGlyph* g, sint16 x, sint16 y, bool onCurve) {
  if (!g->pointBlock) ScalerGlyphSetPointCapacity(g, 0);
  if (g->pointCount >= g->pointCapacity) {
    if (g->pointCount >= kScalerMaxPoints) ScalerRaise(g->memory, kScalerErrBadData);
    // Grows by half plus 32, so from empty the capacities run 32, 80, 152, up to the point limit.
    const sint32 capacity =
        std::min<sint32>(g->pointCapacity + g->pointCapacity / 2 + 32, kScalerMaxPoints);
    void* block = ScalerAlloc(g->memory, uint32(kEntryBytes * (uint32(capacity) + 4)));
    std::memset(block, 0, kEntryBytes * (size_t(capacity) + 4));
    CopyEntries(g, 0, Layout(block, capacity), 0, g->pointCount + 4);
    void* old = g->pointBlock;
    Attach(g, block, capacity);
    ScalerReleaseBlock(g->memory, old);
  }
  const sint32 i = g->pointCount++;
  g->fx[i] = x;
  g->fy[i] = y;
  g->x[i] = x;
  g->y[i] = y;
  g->onCurve[i] = onCurve ? 1 : 0;
}

// Compares position only, ignoring the on-curve flag of the previous point, and adds the new point
// as on-curve.
void ScalerGlyphAddPointIfMoved(cScalerGlyph* g, sint16 x, sint16 y) {
  if (g->pointCount > 0 && g->fx[g->pointCount - 1] == x && g->fy[g->pointCount - 1] == y) return;
  ScalerGlyphAddPoint(g, x, y, true);
}

// Allocates exactly n starts followed by n ends in one block. The limit is one above the contour
// maximum because ScalerGlyphCloseContour asks for count + 2 while count is at most the maximum
// minus one.
void ScalerGlyphGrowContours(cScalerGlyph* g, sint32 n) {
  if (g->contourCapacity >= n) return;
  if (n > kScalerMaxContours + 1) ScalerRaise(g->memory, kScalerErrBadData);
  auto* block = static_cast<sint16*>(ScalerAlloc(g->memory, uint32(n) * 2 * sizeof(sint16)));
  // A composite record carries a contour count of -1, which must not reach the copy sizes.
  const sint32 count = std::max<sint32>(g->contourCount, 0);
  std::memcpy(block, g->contourStart, sizeof(sint16) * size_t(count));
  std::memcpy(block + n, g->contourEnd, sizeof(sint16) * size_t(count));
  if (!ContoursInline(g)) ScalerReleaseBlock(g->memory, g->contourStart);
  g->contourStart = block;
  g->contourEnd = block + n;
  g->contourCapacity = n;
}

// Ends the current contour at the last point added. Calling it again with no new points does
// nothing, because the last contour already ends there.
void ScalerGlyphCloseContour(cScalerGlyph* g) {
  if (g->pointCount == 0) return;
  const sint32 count = std::max<sint32>(g->contourCount, 0);
  if (count > 0 && g->contourEnd[count - 1] == g->pointCount - 1) return;
  if (count >= kScalerMaxContours) ScalerRaise(g->memory, kScalerErrBadData);
  ScalerGlyphGrowContours(g, count + 2);
  g->contourEnd[count] = sint16(g->pointCount - 1);
  g->contourCount = sint16(count + 1);
  for (sint32 c = 0; c <= count; ++c) g->contourStart[c] = sint16(c == 0 ? 0 : g->contourEnd[c - 1] + 1);
  const sint32 first = g->contourStart[count], last = g->contourEnd[count];
  // Drops an explicit closing point that repeats the first, since the contour closes implicitly.
  // Points 0 to 4 with 4 equal to 0 become a contour 0 to 3 and a count of 4. A single-point
  // contour is kept.
  if (last > first && g->fx[first] == g->fx[last] && g->fy[first] == g->fy[last] &&
      g->onCurve[first] == g->onCurve[last]) {
    --g->pointCount;
    --g->contourEnd[count];
  }
}

// Writes the horizontal pair (x0, 0), (x1, 0) and the vertical pair (vx, top), (vx, bottom) after
// the outline without raising pointCount.
void ScalerGlyphSetPhantoms(cScalerGlyph* g, sint16 x0, sint16 x1, sint16 vx, sint16 top, sint16 bottom) {
  if (!g->pointBlock) ScalerGlyphSetPointCapacity(g, 0);
  const sint32 n = g->pointCount;
  const sint16 px[4] = {x0, x1, vx, vx};
  const sint16 py[4] = {0, 0, top, bottom};
  for (int i = 0; i < 4; ++i) {
    g->fx[n + i] = px[i];
    g->fy[n + i] = py[i];
    g->x[n + i] = px[i];
    g->y[n + i] = py[i];
    g->onCurve[n + i] = 1;
  }
}

// Takes ownership of component: it is either returned as the new composite or deleted after its
// points are copied, so the caller must continue with the returned pointer. Offsets move x and y
// but leave fx and fy alone.
cScalerGlyph* ScalerGlyphMergeComponent(cScalerGlyph* composite, cScalerGlyph* component, uint16 flags,
                                        sint32 argument1, sint32 argument2) {
  sint32 dx = 0, dy = 0;
  if (flags & kScalerArgsAreXYValues) {
    dx = argument1;
    dy = argument2;
    if (flags & kScalerRoundXYToGrid) {
      dx = RoundToPixel(dx);
      dy = RoundToPixel(dy);
    }
  }
  if (!composite) {
    // The offset moves the outline; the phantom points stay the component's own
    // (with USE_MY_METRICS they are the composite's metrics as they stand).
    if (dx || dy) {
      for (sint32 i = 0; i < component->pointCount; ++i) {
        component->x[i] += dx;
        component->y[i] += dy;
      }
    }
    return component;
  }
  cScalerMemory* memory = composite->memory;
  const sint32 cp = composite->pointCount, mp = component->pointCount;
  const sint32 cc = std::max<sint32>(composite->contourCount, 0), mc = std::max<sint32>(component->contourCount, 0);
  if (cp + mp > kScalerMaxPoints || cc + mc > kScalerMaxContours) ScalerRaise(memory, kScalerErrBadData);
  if (!(flags & kScalerArgsAreXYValues)) {
    // Point matching: a point number outside either outline places the
    // component without offset rather than reading outside the arrays.
    const sint32 a = argument1, b = argument2;
    // Argument 1 numbers a point of the composite so far, argument 2 one of the component. If they
    // lie at x 300 and x 100, the component moves by 200 so that the two coincide.
    if (a >= 0 && a < cp && b >= 0 && b < mp) {
      dx = composite->x[a] - component->x[b];
      dy = composite->y[a] - component->y[b];
    }
  }
  const sint32 capacity = cp + mp;
  void* block = ScalerAlloc(memory, uint32(kEntryBytes * (uint32(capacity) + 4)));
  const cPointArrays to = Layout(block, capacity);
  CopyEntries(composite, 0, to, 0, cp);
  // The capacity equals the new point count, so the phantom points copied to that index land right
  // after the merged outline.
  if (flags & kScalerUseMyMetrics) {
    CopyEntries(component, mp, to, capacity, 4);
  } else {
    CopyEntries(composite, cp, to, capacity, 4);
  }
  CopyEntries(component, 0, to, cp, mp);
  for (sint32 i = cp; i < cp + mp; ++i) {
    to.x[i] += dx;
    to.y[i] += dy;
  }
  // Contours: the composite's, then the component's raised by cp.
  sint16* starts;
  sint16* ends;
  const sint32 contours = cc + mc;
  // Results for up to eight contours are gathered here first, because the inline arrays they end
  // up in may also be the source being read.
  sint16 tmpStart[8], tmpEnd[8];
  if (contours <= 8) {
    starts = tmpStart;
    ends = tmpEnd;
  } else {
    starts = static_cast<sint16*>(ScalerAlloc(memory, uint32(contours) * 2 * sizeof(sint16)));
    ends = starts + contours;
  }
  for (sint32 c = 0; c < cc; ++c) {
    starts[c] = composite->contourStart[c];
    ends[c] = composite->contourEnd[c];
  }
  for (sint32 c = 0; c < mc; ++c) {
    // With 10 composite points, a component contour 0 to 3 becomes 10 to 13.
    starts[cc + c] = sint16(component->contourStart[c] + cp);
    ends[cc + c] = sint16(component->contourEnd[c] + cp);
  }
  void* oldPoints = composite->pointBlock;
  Attach(composite, block, capacity);
  ScalerReleaseBlock(memory, oldPoints);
  // Needed even when the result fits inline, as the composite may have grown into a separate block
  // earlier.
  if (!ContoursInline(composite)) ScalerReleaseBlock(memory, composite->contourStart);
  if (contours <= 8) {
    composite->contourStart = composite->inlineStart;
    composite->contourEnd = composite->inlineEnd;
    composite->contourCapacity = 8;
    std::memcpy(composite->inlineStart, tmpStart, sizeof tmpStart);
    std::memcpy(composite->inlineEnd, tmpEnd, sizeof tmpEnd);
  } else {
    composite->contourStart = starts;
    composite->contourEnd = ends;
    composite->contourCapacity = contours;
  }
  composite->pointCount = cp + mp;
  composite->contourCount = sint16(contours);
  composite->curveKind = component->curveKind;
  ScalerDeleteGlyph(component);
  return composite;
}

// Keeps each contour's first point and reverses the rest: 0, 1, 2, 3 becomes 0, 3, 2, 1. Only the
// chosen coordinate pair is reordered, but the on-curve flags are shared, so afterwards they match
// that pair.
void ScalerGlyphReverseContours(cScalerGlyph* g, bool scaled) {
  for (sint32 c = 0; c < g->contourCount; ++c) {
    sint32 a = g->contourStart[c] + 1, b = g->contourEnd[c];
    for (; a < b; ++a, --b) {
      if (scaled) {
        std::swap(g->x[a], g->x[b]);
        std::swap(g->y[a], g->y[b]);
      } else {
        std::swap(g->fx[a], g->fx[b]);
        std::swap(g->fy[a], g->fy[b]);
      }
      std::swap(g->onCurve[a], g->onCurve[b]);
    }
  }
}

// Works on unscaled coordinates and counts off-curve points too; phantom points are excluded, and
// an empty outline gives 0.
sint16 ScalerGlyphMaxY(const cScalerGlyph* g) {
  if (g->pointCount == 0) return 0;
  sint16 m = g->fy[0];
  for (sint32 i = 1; i < g->pointCount; ++i) m = std::max(m, g->fy[i]);
  return m;
}

sint16 ScalerGlyphMinY(const cScalerGlyph* g) {
  if (g->pointCount == 0) return 0;
  sint16 m = g->fy[0];
  for (sint32 i = 1; i < g->pointCount; ++i) m = std::min(m, g->fy[i]);
  return m;
}

// Appends the component records as undecoded 16-bit words, each starting with its flags, so a
// reader must use those flags to find the record's length.
void ScalerGlyphReadComponents(cScalerGlyph* g, cScalerStream* s) {
  cScalerMemory* memory = g->memory;
  if (!g->components) {
    g->components = static_cast<uint16*>(ScalerAlloc(memory, 1024 * sizeof(uint16)));
    g->componentCapacity = 1024;
    g->componentLength = 0;
  }
  uint16 flags;
  do {
    // A record takes at most 8 words: flags, glyph index, two for arguments, four for the
    // transform. The check comes before w is computed because reallocation may move the block.
    if (g->componentCapacity - g->componentLength < 10) {
      const sint32 capacity = g->componentCapacity + g->componentCapacity / 2;
      g->components = static_cast<uint16*>(ScalerRealloc(memory, g->components, uint32(capacity) * sizeof(uint16)));
      g->componentCapacity = capacity;
    }
    uint16* w = g->components + g->componentLength;
    int n = 0;
    flags = ScalerStreamReadU16(s);
    w[n++] = flags;
    w[n++] = ScalerStreamReadU16(s);
    w[n++] = ScalerStreamReadU16(s);
    if (flags & kScalerArg1And2AreWords) w[n++] = ScalerStreamReadU16(s);
    int scaleWords = 0;
    if (flags & kScalerWeHaveAScale)
      scaleWords = 1;
    else if (flags & kScalerWeHaveAnXAndYScale)
      scaleWords = 2;
    else if (flags & kScalerWeHaveATwoByTwo)
      scaleWords = 4;
    for (int i = 0; i < scaleWords; ++i) w[n++] = ScalerStreamReadU16(s);
    g->componentLength += n;
  } while (flags & kScalerMoreComponents);
}

// Decodes a point delta of two to five bytes. The top two bits of the first byte pick a direction
// and the other 14 bits, v, pick a size band. For bytes 0x89 0x65, q is 2 and v is 2405, so w is
// 205, d is 3 and e is 2; that gives X -3 and Y -2, hence dx -2, dy -2, off-curve.
bool ScalerDecodeCompactPoint(cScalerStream* s, sint32* dx, sint32* dy) {
  const uint8 b0 = ScalerStreamReadU8(s);
  const uint8 b1 = ScalerStreamReadU8(s);
  const sint32 q = b0 >> 6;
  const sint32 v = (b0 & 0x3F) * 256 + b1;
  // Escape for deltas stored as two full 16-bit values; here the direction bits carry the on-curve
  // flag instead. Zero with directions 2 or 3 is an ordinary zero move.
  if (v == 0 && b0 < 128) {
    *dx = ScalerStreamReadS16(s);
    *dy = ScalerStreamReadS16(s);
    return b0 < 64;
  }
  sint32 d, e;
  if (v < 2200) {
    d = v;
    e = 0;
  } else if (v <= 12603) {
    const sint32 w = v - 2200;
    d = w / 102 + 1;
    e = w % 102 + 1;
  } else if (v <= 14651) {
    const sint32 w = (v - 12604) * 256 + ScalerStreamReadU8(s);
    d = w / 724 + 1;
    e = w % 724 + 1;
  } else {
    sint32 w = (v - 14652) * 256 + ScalerStreamReadU8(s);
    w = w * 256 + ScalerStreamReadU8(s);
    d = w / 10650;
    e = w % 10650;
  }
  sint32 X, Y;
  // Turns (d, e) by q quarter turns, which lets the bands store magnitudes without signs.
  switch (q) {
    case 0: X = d, Y = e; break;
    case 1: X = -e, Y = d; break;
    case 2: X = -d, Y = -e; break;
    default: X = e, Y = -d; break;
  }
  *dx = X >> 1;
  *dy = Y;
  // X is twice the horizontal delta plus one for an off-curve point, so its low bit is the flag
  // and the shift above removes it.
  return (X & 1) == 0;
}

cScalerGlyph* ScalerLoadCompactGlyph(cScalerMemory* memory, cScalerStream* s, sint16 leftSideBearing,
                                     sint16 advanceWidth, sint16 topSideBearing, sint16 advanceHeight) {
  cScalerGlyph* g = ScalerNewGlyphRecord(memory);
  const sint16 count = ScalerStreamReadS16(s);
  // A negative count marks a composite: it gets components but no points, and its phantom points
  // start at index 0.
  if (count < 0) {
    g->contourCount = -1;
    ScalerGlyphReadComponents(g, s);
    ScalerGlyphSetPointCapacity(g, 0);
    g->xMin = 0;
    g->yMax = 0;
  } else {
    ScalerGlyphGrowContours(g, count);
    sint32 start = 0;
    for (sint32 c = 0; c < count; ++c) {
      const uint32 extra = ScalerStreamReadVarint(s);
      // Each value is the contour's point count minus one: 3 then 2 gives contours 0 to 3 and 4 to
      // 6, seven points in total. The 64-bit sum keeps a huge value from wrapping past the limit
      // check.
      const uint64 end = uint64(start) + extra;
      if (end >= uint64(kScalerMaxPoints)) ScalerRaise(memory, kScalerErrBadData);
      g->contourStart[c] = sint16(start);
      g->contourEnd[c] = sint16(end);
      start = sint32(end) + 1;
    }
    g->contourCount = count;
    const sint32 points = start;
    ScalerGlyphSetPointCapacity(g, points);
    sint16 x = 0, y = 0;
    sint16 xMin = 32767, yMax = -32767;
    for (sint32 i = 0; i < points; ++i) {
      sint32 dx, dy;
      const bool on = ScalerDecodeCompactPoint(s, &dx, &dy);
      x = sint16(x + dx);
      y = sint16(y + dy);
      // Only the unscaled pair is filled; x and y stay zero for outline points.
      g->fx[i] = x;
      g->fy[i] = y;
      g->onCurve[i] = on ? 1 : 0;
      xMin = std::min(xMin, x);
      yMax = std::max(yMax, y);
    }
    // Must precede ScalerGlyphSetPhantoms, which uses the count as its write position.
    g->pointCount = points;
    if (points == 0) xMin = 0, yMax = 0;
    g->xMin = xMin;
    g->yMax = yMax;
  }
  // The origin is placed so that the outline's left edge lies one side bearing from it. With xMin
  // 50, bearing 60 and advance 600, x0 is -10, x1 is 590 and the vertical pair sits at 290.
  const sint16 x0 = sint16(g->xMin - leftSideBearing);
  const sint16 x1 = sint16(x0 + advanceWidth);
  const sint16 top = sint16(topSideBearing + g->yMax);
  ScalerGlyphSetPhantoms(g, x0, x1, sint16((x0 + x1) / 2), top, sint16(top - advanceHeight));
  return g;
}
