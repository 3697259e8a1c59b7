#include "fonts/scaler/ScalerRaster.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"

namespace {

constexpr sint64 kMaxPixels = 32767;
constexpr uint64 kMaxBitmapBytes = 256ull << 20;
// A crossing stores position * 2 + direction in 32 bits, and the fill adds
// small roundings to it: coordinates beyond this magnitude cannot be stored.
constexpr sint64 kMaxCoordinate = (sint64(1) << 30) - 256;

struct cPoint {
  sint32 x, y;
};

sint32 Mid(sint32 a, sint32 b) { return sint32((sint64(a) + b + 1) >> 1); }

void InitLists(cScalerRaster* r, cScalerCrossingLists& lists, sint64 lowCoord, sint64 highCoord) {
  const sint64 first = (lowCoord - 64) >> 6;
  const sint64 last = (highCoord + 64) >> 6;
  const sint64 count = last - first + 1;
  lists.first = sint32(first);
  lists.count = sint32(count);
  lists.low = sint32(last + 1);
  lists.high = sint32(first - 1);
  if (count <= 32) {
    lists.heads = lists.inlineHeads;
    lists.allocated = false;
  } else {
    lists.heads = static_cast<cScalerCrossing**>(ScalerAlloc(r->memory, uint32(count) * sizeof(cScalerCrossing*)));
    lists.allocated = true;
  }
  std::memset(lists.heads, 0, size_t(count) * sizeof(cScalerCrossing*));
}

cScalerCrossing* NewNode(cScalerRaster* r) {
  if (r->nextNode == r->nodeEnd) {
    if (r->blockCount == r->blockCapacity) {
      const sint32 capacity = r->blockCapacity * 2;
      auto** blocks = static_cast<void**>(ScalerAlloc(r->memory, uint32(capacity) * sizeof(void*)));
      std::memcpy(blocks, r->blocks, size_t(r->blockCount) * sizeof(void*));
      if (r->blocks != r->inlineBlocks) ScalerFree(r->memory, r->blocks);
      r->blocks = blocks;
      r->blockCapacity = capacity;
    }
    auto* block =
        static_cast<cScalerCrossing*>(ScalerAlloc(r->memory, uint32(r->blockNodes) * sizeof(cScalerCrossing)));
    r->blocks[r->blockCount++] = block;
    r->nextNode = block;
    r->nodeEnd = block + r->blockNodes;
  }
  return r->nextNode++;
}

void Insert(cScalerRaster* r, cScalerCrossingLists& lists, sint32 index, sint32 value) {
  const sint32 i = index - lists.first;
  if (i < 0 || i >= lists.count) return;  // cannot happen: the heads cover the outline's extent
  cScalerCrossing* node = NewNode(r);
  node->value = value;
  cScalerCrossing** link = &lists.heads[i];
  while (*link && (*link)->value <= value) link = &(*link)->next;
  node->next = *link;
  *link = node;
  if (index < lists.low) lists.low = index;
  if (index > lists.high) lists.high = index;
}

// Crossings of the segment with the centre lines across one axis (lines
// firstLine to lastLine, already known to be crossed): a is the axis the lines
// are spaced along (y for rows), b the position along them.
__attribute__((noinline)) void AddAxisCrossingsOf(cScalerRaster* r, cScalerCrossingLists& lists, sint32 a1,
                                                   sint32 b1, sint32 a2, sint32 b2, sint32 firstLine,
                                                   sint32 lastLine) {
  const sint32 direction = a2 > a1 ? 1 : 0;
  const sint64 db = sint64(b2) - b1, da = sint64(a2) - a1;
  if (r->large && (std::llabs(db) >= 46340 || std::llabs(da) >= 46340)) {
    for (sint32 line = firstLine; line <= lastLine; ++line) {
      const sint32 centre = line * 64 + 32;
      const sint32 b = b1 + ScalerFixMul(sint32(db), ScalerFixDiv(centre - a1, sint32(da)));
      Insert(r, lists, line, sint32(uint32(b) * 2u + uint32(direction)));
    }
    return;
  }
  if (firstLine == lastLine) {  // the common case for short segments: one line, one division
    const sint32 centre = firstLine * 64 + 32;
    const sint32 b = r->large ? sint32(b1 + (sint64(centre) - a1) * db / da)
                              : b1 + (centre - a1) * sint32(db) / sint32(da);
    Insert(r, lists, firstLine, sint32(uint32(b) * 2u + uint32(direction)));
    return;
  }
  // b1 + (centre - a1) * db / da, the quotient truncated toward zero. Walking
  // away from a1 the quotient's magnitude only grows, so it is stepped with
  // its remainder instead of divided per line: sign * (m / den) with m growing
  // by 64 * |db| per line.
  const sint64 den = std::llabs(da);
  const sint64 stepM = 64 * std::llabs(db);
  const bool negative = (db < 0) != (da < 0) ? direction == 1 : direction == 0;
  // The first line met walking from a1 toward a2.
  sint32 line = direction ? firstLine : lastLine;
  const sint32 lineStep = direction ? 1 : -1;
  sint64 m = std::llabs(sint64(line * 64 + 32) - a1) * std::llabs(db);
  sint64 q = m / den, rem = m % den;
  const sint64 stepQ = stepM / den, stepR = stepM % den;
  for (sint32 k = lastLine - firstLine; k >= 0; --k) {
    const sint32 b = sint32(b1 + (negative ? -q : q));
    Insert(r, lists, line, sint32(uint32(b) * 2u + uint32(direction)));
    line += lineStep;
    q += stepQ;
    rem += stepR;
    if (rem >= den) {
      ++q;
      rem -= den;
    }
  }
}

// Endpoints that lie exactly on a centre line move down by one first, so that a
// vertex on a line crosses it once; most short segments cross no line at all.
inline void AddAxisCrossings(cScalerRaster* r, cScalerCrossingLists& lists, sint32 a1, sint32 b1, sint32 a2,
                             sint32 b2) {
  if ((a1 & 63) == 32) --a1;
  if ((a2 & 63) == 32) --a2;
  const sint32 lo = std::min(a1, a2), hi = std::max(a1, a2);
  const sint32 firstLine = sint32(((sint64(lo) - 32) >> 6) + 1);
  const sint32 lastLine = sint32((sint64(hi) - 32) >> 6);
  if (firstLine > lastLine) return;
  AddAxisCrossingsOf(r, lists, a1, b1, a2, b2, firstLine, lastLine);
}

void AddLine(cScalerRaster* r, cPoint p, cPoint q) {
  AddAxisCrossings(r, r->rows, p.y, p.x, q.y, q.x);
  if (r->columns) AddAxisCrossings(r, r->cols, p.x, p.y, q.x, q.y);
}

int Halvings(sint64 deviation, sint32 flatness) {
  int n = 0;
  while (deviation > flatness && n < 16) {
    deviation >>= 2;
    ++n;
  }
  return n;
}

void AddQuadraticLevels(cScalerRaster* r, cPoint p0, cPoint p1, cPoint p2, int levels) {
  // The halving runs on an explicit stack of points, first half first: the
  // curve on top occupies arc[top .. top + 2] from arc[top + 2] to arc[top];
  // halving it leaves its second half in place and puts the first above it.
  cPoint arc[2 * 16 + 3];
  int level[16 + 1];
  int top = 0;
  arc[0] = p2;
  arc[1] = p1;
  arc[2] = p0;
  level[0] = 0;
  for (;;) {
    if (level[top / 2] >= levels) {
      AddLine(r, arc[top + 2], arc[top]);
      if (top == 0) return;
      top -= 2;
      continue;
    }
    const cPoint a = arc[top + 2], b = arc[top + 1], c = arc[top];
    const cPoint m{sint32((sint64(a.x) + 2 * sint64(b.x) + c.x + 2) >> 2),
                   sint32((sint64(a.y) + 2 * sint64(b.y) + c.y + 2) >> 2)};
    arc[top + 4] = a;
    arc[top + 3] = {Mid(a.x, b.x), Mid(a.y, b.y)};
    arc[top + 2] = m;
    arc[top + 1] = {Mid(b.x, c.x), Mid(b.y, c.y)};
    const int next = level[top / 2] + 1;
    level[top / 2] = next;
    top += 2;
    level[top / 2] = next;
  }
}

void AddQuadratic(cScalerRaster* r, cPoint p0, cPoint p1, cPoint p2) {
  const sint64 dx = std::llabs(sint64(p0.x) + p2.x - 2 * sint64(p1.x)) / 4;
  const sint64 dy = std::llabs(sint64(p0.y) + p2.y - 2 * sint64(p1.y)) / 4;
  AddQuadraticLevels(r, p0, p1, p2, Halvings(std::max(dx, dy), r->flatness));
}

sint64 CubicDeviation(cPoint p0, cPoint p1, cPoint p2, cPoint p3) {
  const sint64 dx = (std::llabs(sint64(p1.x) + p2.x - p0.x - p3.x) * 3 + 4) / 8;
  const sint64 dy = (std::llabs(sint64(p1.y) + p2.y - p0.y - p3.y) * 3 + 4) / 8;
  return std::max(dx, dy);
}

void AddCubicHalf(cScalerRaster* r, cPoint p0, cPoint p1, cPoint p2, cPoint p3, sint64 floorDeviation) {
  const int levels = Halvings(std::max(CubicDeviation(p0, p1, p2, p3), floorDeviation), r->flatness);
  // As the quadratic halving: the curve on top occupies arc[top .. top + 3],
  // from arc[top + 3] to arc[top]; its first half goes above its second.
  cPoint arc[3 * 16 + 4];
  int level[16 + 1];
  int top = 0;
  arc[0] = p3;
  arc[1] = p2;
  arc[2] = p1;
  arc[3] = p0;
  level[0] = 0;
  for (;;) {
    if (level[top / 3] >= levels) {
      AddLine(r, arc[top + 3], arc[top]);
      if (top == 0) return;
      top -= 3;
      continue;
    }
    const cPoint a = arc[top + 3], b = arc[top + 2], c = arc[top + 1], d = arc[top];
    const cPoint q0{Mid(a.x, b.x), Mid(a.y, b.y)};
    const cPoint q1{Mid(b.x, c.x), Mid(b.y, c.y)};
    const cPoint q2{Mid(c.x, d.x), Mid(c.y, d.y)};
    const cPoint m{sint32((sint64(a.x) + 3 * sint64(b.x) + 3 * sint64(c.x) + d.x + 4) >> 3),
                   sint32((sint64(a.y) + 3 * sint64(b.y) + 3 * sint64(c.y) + d.y + 4) >> 3)};
    arc[top + 6] = a;
    arc[top + 5] = q0;
    arc[top + 4] = {Mid(q0.x, q1.x), Mid(q0.y, q1.y)};
    arc[top + 3] = m;
    arc[top + 2] = {Mid(q1.x, q2.x), Mid(q1.y, q2.y)};
    arc[top + 1] = q2;
    const int next = level[top / 3] + 1;
    level[top / 3] = next;
    top += 3;
    level[top / 3] = next;
  }
}

void AddCubic(cScalerRaster* r, cPoint p0, cPoint p1, cPoint p2, cPoint p3) {
  const sint64 whole = CubicDeviation(p0, p1, p2, p3);
  const cPoint q0{Mid(p0.x, p1.x), Mid(p0.y, p1.y)};
  const cPoint q1{Mid(p1.x, p2.x), Mid(p1.y, p2.y)};
  const cPoint q2{Mid(p2.x, p3.x), Mid(p2.y, p3.y)};
  const cPoint r0{Mid(q0.x, q1.x), Mid(q0.y, q1.y)};
  const cPoint r1{Mid(q1.x, q2.x), Mid(q1.y, q2.y)};
  const cPoint m{sint32((sint64(p0.x) + 3 * sint64(p1.x) + 3 * sint64(p2.x) + p3.x + 4) >> 3),
                 sint32((sint64(p0.y) + 3 * sint64(p1.y) + 3 * sint64(p2.y) + p3.y + 4) >> 3)};
  AddCubicHalf(r, p0, q0, r0, m, whole / 4);
  AddCubicHalf(r, m, r1, q2, p3, whole / 4);
}

void WalkQuadraticContour(cScalerRaster* r, sint32 first, sint32 last) {
  const sint32* X = r->x;
  const sint32* Y = r->y;
  const uint8* on = r->onCurve;
  cPoint start;
  sint32 from, to;  // the points walked after the start, in order
  if (on[first]) {
    start = {X[first], Y[first]};
    from = first + 1;
    to = last;
  } else if (on[last]) {
    start = {X[last], Y[last]};
    from = first;
    to = last - 1;
  } else {
    start = {Mid(X[last], X[first]), Mid(Y[last], Y[first])};
    from = first;
    to = last;
  }
  cPoint cur = start, ctrl{0, 0};
  bool hasCtrl = false;
  for (sint32 i = from; i <= to; ++i) {
    const cPoint p{X[i], Y[i]};
    if (on[i]) {
      if (hasCtrl)
        AddQuadratic(r, cur, ctrl, p);
      else
        AddLine(r, cur, p);
      cur = p;
      hasCtrl = false;
    } else {
      if (hasCtrl) {
        const cPoint m{Mid(ctrl.x, p.x), Mid(ctrl.y, p.y)};
        AddQuadratic(r, cur, ctrl, m);
        cur = m;
      }
      ctrl = p;
      hasCtrl = true;
    }
  }
  if (hasCtrl)
    AddQuadratic(r, cur, ctrl, start);
  else
    AddLine(r, cur, start);
}

void WalkCubicContour(cScalerRaster* r, sint32 first, sint32 last) {
  const sint32 n = last - first + 1;
  sint32 s = -1;
  for (sint32 i = first; i <= last; ++i)
    if (r->onCurve[i]) {
      s = i;
      break;
    }
  if (s < 0) return;
  auto at = [&](sint32 k) {
    const sint32 i = first + (s - first + k) % n;
    return cPoint{r->x[i], r->y[i]};
  };
  auto onAt = [&](sint32 k) { return r->onCurve[first + (s - first + k) % n] != 0; };
  cPoint cur = at(0);
  sint32 k = 1;
  while (k <= n) {
    if (onAt(k) || k + 2 > n) {
      const cPoint p = at(k);
      AddLine(r, cur, p);
      cur = p;
      k += 1;
    } else {
      const cPoint c1 = at(k), c2 = at(k + 1), e = at(k + 2);
      AddCubic(r, cur, c1, c2, e);
      cur = e;
      k += 3;
    }
  }
}

}  // namespace

cScalerRaster* ScalerNewRaster(cScalerMemory* memory, sint32 contourCount, const sint16* contourStart,
                               const sint16* contourEnd, const sint32* x, const sint32* y, const uint8* onCurve,
                               bool grey, uint8 curveKind, bool dropoutRows, bool dropoutColumns, bool smart,
                               bool stub, sint32 minimumFlatness) {
  auto* r = static_cast<cScalerRaster*>(ScalerScratchAlloc(memory, sizeof(cScalerRaster), 4));
  // The record is reused: clear its fields up to the crossing lists (whose heads
  // InitLists clears as far as they are used) and its results.
  std::memset(static_cast<void*>(r), 0, offsetof(cScalerRaster, rows));
  std::memset(static_cast<void*>(&r->rows), 0, offsetof(cScalerCrossingLists, inlineHeads));
  std::memset(static_cast<void*>(&r->cols), 0, offsetof(cScalerCrossingLists, inlineHeads));
  std::memset(static_cast<void*>(&r->left), 0, sizeof(cScalerRaster) - offsetof(cScalerRaster, left));
  r->memory = memory;
  r->grey = grey;
  r->dropoutRows = dropoutRows;
  r->dropoutColumns = dropoutColumns;
  r->smart = smart;
  r->stub = stub;
  r->columns = dropoutColumns || grey;
  r->flatness = std::min<sint32>(std::max<sint32>(grey ? 4 : 2, minimumFlatness), 16);
  r->contourCount = contourCount;
  r->contourStart = contourStart;
  r->contourEnd = contourEnd;
  r->x = x;
  r->y = y;
  r->onCurve = onCurve;
  r->curveKind = curveKind;
  r->nextNode = r->nodes;
  r->nodeEnd = r->nodes + 1024;
  r->blocks = r->inlineBlocks;
  r->blockCount = 0;
  r->blockCapacity = 32;
  r->bitmap = nullptr;
  r->rows.heads = r->rows.inlineHeads;
  r->cols.heads = r->cols.inlineHeads;

  sint32 points = 0;
  for (sint32 c = 0; c < contourCount; ++c) points = std::max<sint32>(points, contourEnd[c] + 1);
  if (points == 0) {
    r->rows.count = 0;
    r->rows.low = 1;
    r->rows.high = 0;
    r->cols.low = 1;
    r->cols.high = 0;
    return r;
  }
  sint64 xMin = x[0], xMax = x[0], yMin = y[0], yMax = y[0];
  for (sint32 i = 1; i < points; ++i) {
    xMin = std::min<sint64>(xMin, x[i]);
    xMax = std::max<sint64>(xMax, x[i]);
    yMin = std::min<sint64>(yMin, y[i]);
    yMax = std::max<sint64>(yMax, y[i]);
  }
  // Extents are taken in 64 bits: an outline wider or taller than the largest
  // bitmap the scaler makes is refused instead of wrapping into short arrays.
  if ((xMax - xMin) / 64 > kMaxPixels || (yMax - yMin) / 64 > kMaxPixels) ScalerRaise(memory, kScalerErrHeap);
  // Likewise an outline placed so far out that its crossings would wrap.
  if (std::max(-xMin, xMax) > kMaxCoordinate || std::max(-yMin, yMax) > kMaxCoordinate)
    ScalerRaise(memory, kScalerErrHeap);
  r->xMin = sint32(xMin);
  r->xMax = sint32(xMax);
  r->yMin = sint32(yMin);
  r->yMax = sint32(yMax);
  r->large = (xMax - xMin) > 46339 || (yMax - yMin) > 46339;
  r->blockNodes = sint32(((xMax - xMin) + (yMax - yMin)) / 64 + 256);
  InitLists(r, r->rows, yMin, yMax);
  if (r->columns)
    InitLists(r, r->cols, xMin, xMax);
  else
    r->cols.low = 1, r->cols.high = 0;

  for (sint32 c = 0; c < contourCount; ++c) {
    const sint32 first = contourStart[c], last = contourEnd[c];
    if (first < 0 || last < first || last >= points) continue;
    if (curveKind == 3)
      WalkCubicContour(r, first, last);
    else
      WalkQuadraticContour(r, first, last);
  }
  return r;
}

namespace {

struct cSpanWalker {
  const cScalerCrossing* node;
  // Next span: stored values of its first and closing crossings.
  bool Next(sint32* start, sint32* end) {
    while (node) {
      sint32 winding = 0;
      const cScalerCrossing* a = node;
      const cScalerCrossing* n = node;
      for (; n; n = n->next) {
        winding += (n->value & 1) ? 1 : -1;
        if (winding == 0) break;
      }
      if (!n) {
        node = nullptr;
        return false;
      }
      *start = a->value;
      *end = n->value;
      node = n->next;
      return true;
    }
    return false;
  }
};

inline sint32 Position(sint32 value) { return value >> 1; }

struct cBitmapView {
  uint8* bits;
  sint32 stride, width, height, left, bottom;  // left/bottom in pixels
  bool Get(sint32 px, sint32 py) const {
    const sint32 cx = px - left, row = height - 1 - (py - bottom);
    if (cx < 0 || cx >= width || row < 0 || row >= height) return false;
    return (bits[row * stride + (cx >> 3)] >> (7 - (cx & 7))) & 1;
  }
  bool Set(sint32 px, sint32 py) {
    const sint32 cx = px - left, row = height - 1 - (py - bottom);
    if (cx < 0 || cx >= width || row < 0 || row >= height) return false;
    bits[row * stride + (cx >> 3)] |= uint8(0x80 >> (cx & 7));
    return true;
  }
};

void SetBitSpan(uint8* row, sint32 from, sint32 to) {  // pixels [from, to)
  if (from >= to) return;
  sint32 fb = from >> 3, tb = (to - 1) >> 3;
  const uint8 fm = uint8(0xFF >> (from & 7));
  const uint8 tm = uint8(0xFF << (7 - ((to - 1) & 7)));
  if (fb == tb) {
    row[fb] |= uint8(fm & tm);
    return;
  }
  row[fb] |= fm;
  if (tb - fb > 1) std::memset(row + fb + 1, 0xFF, size_t(tb - fb - 1));
  row[tb] |= tm;
}

void GreyAdd(uint8* p, sint32 v) { *p = uint8(std::min<sint32>(126, *p + v)); }

// Adds a span [l, r) in 26.6 to a line of grey cells; cells outside [0, n) are
// skipped. The cells wholly inside come as one call (first cell, count).
template <class Cell>
void GreySpan(sint32 l, sint32 r, sint32 origin, sint32 n, Cell&& cell) {
  const sint32 pl = (l >> 6) - origin, pr = (r >> 6) - origin;
  if (pl == pr) {
    if (pl >= 0 && pl < n) cell(pl, 2 * (r - l), false, false);
    return;
  }
  if (pl >= 0 && pl < n) cell(pl, 126 - 2 * (l & 63), false, false);
  const sint32 from = std::max(pl + 1, 0), to = std::min(pr, n);
  if (from < to) cell(from, to - from, true, false);  // the cells wholly inside: a run
  if (pr >= 0 && pr < n) cell(pr, 2 * (r & 63), false, true);
}

}  // namespace

sint32 ScalerRasterFill(cScalerRaster* r, bool boundsOnly, ScalerBitmapAllocator allocator, void* allocatorUser,
                        bool expandGrey, const uint8* greyTable, bool widenLeft) {
  cScalerMemory* memory = r->memory;
  // 1. Bounds in 26.6.
  bool any = false;
  sint64 left = 0, right = 0, bottom = 0, top = 0;
  if (r->rows.low <= r->rows.high) {
    any = true;
    bottom = sint64(r->rows.low) * 64 + 32;
    top = sint64(r->rows.high) * 64 + 32;
    left = INT64_MAX;
    right = INT64_MIN;
    for (sint32 i = r->rows.low; i <= r->rows.high; ++i) {
      const cScalerCrossing* n = r->rows.heads[i - r->rows.first];
      if (!n) continue;
      left = std::min<sint64>(left, Position(n->value));
      while (n->next) n = n->next;
      right = std::max<sint64>(right, Position(n->value));
    }
  }
  if (r->columns && r->cols.low <= r->cols.high) {
    const sint64 cl = sint64(r->cols.low) * 64 + 32, ch = sint64(r->cols.high) * 64 + 32;
    sint64 cb = INT64_MAX, ct = INT64_MIN;
    for (sint32 i = r->cols.low; i <= r->cols.high; ++i) {
      const cScalerCrossing* n = r->cols.heads[i - r->cols.first];
      if (!n) continue;
      cb = std::min<sint64>(cb, Position(n->value));
      while (n->next) n = n->next;
      ct = std::max<sint64>(ct, Position(n->value));
    }
    if (!any) {
      left = cl, right = ch, bottom = cb, top = ct;
      any = true;
    } else {
      left = std::min(left, cl), right = std::max(right, ch);
      bottom = std::min(bottom, cb), top = std::max(top, ct);
    }
  }
  if (!any) {
    r->left = r->right = r->bottom = r->top = 0;
    r->left26 = r->top26 = 0;
    r->stride = 0;
    r->bitmap = nullptr;
    return 0;
  }
  if (widenLeft) left -= 64;
  const sint64 pl = left >> 6, pr = (right + 64) >> 6, pb = bottom >> 6, pt = (top + 64) >> 6;
  const sint64 width = pr - pl, height = pt - pb;
  if (width > kMaxPixels || height > kMaxPixels) ScalerRaise(memory, kScalerErrHeap);
  r->left = sint32(pl);
  r->right = sint32(pr);
  r->bottom = sint32(pb);
  r->top = sint32(pt);
  r->left26 = sint32(pl * 64);
  r->top26 = sint32(pt * 64);
  r->stride = r->grey ? sint32(width) : sint32((width + 7) / 8);
  if (boundsOnly) return r->stride;

  // 2. The bitmap.
  const uint64 bytes = uint64(height) * uint64(r->stride);
  if (bytes > kMaxBitmapBytes) ScalerRaise(memory, kScalerErrHeap);
  uint8* bits = nullptr;
  if (allocator) bits = static_cast<uint8*>(allocator(allocatorUser, uint32(bytes)));
  if (bits) {
    r->ownsBitmap = false;
  } else {
    bits = static_cast<uint8*>(ScalerScratchAlloc(memory, uint32(std::max<uint64>(bytes, 1)), 5));
    r->ownsBitmap = true;
  }
  r->bitmap = bits;
  std::memset(bits, 0, size_t(bytes));
  const sint32 W = sint32(width), H = sint32(height), L = sint32(pl), B = sint32(pb);

  if (!r->grey) {
    // 3-4. Bilevel spans along the rows.
    for (sint32 row = r->rows.low; row <= r->rows.high; ++row) {
      cSpanWalker walk{r->rows.heads[row - r->rows.first]};
      uint8* line = bits + size_t(H - 1 - (row - B)) * size_t(r->stride);
      sint32 a, b;
      while (walk.Next(&a, &b)) {
        const sint32 from = std::max<sint32>(((a + 62) >> 7) - L, 0);
        const sint32 to = std::min<sint32>(((b + 64) >> 7) - L, W);
        SetBitSpan(line, from, to);
      }
    }
    // 5. Dropout control.
    cBitmapView view{bits, r->stride, W, H, L, B};
    // The bias compares the span's left end with the glyph's centre exactly
    // (doubled, so no halving rounds): a halved sum truncated toward zero would
    // move the centre right of its place for glyphs left of the origin.
    if (r->dropoutRows) {
      const sint64 doubledCentre = left + right;
      for (sint32 row = r->rows.low + 1; row < r->rows.high; ++row) {
        cSpanWalker walk{r->rows.heads[row - r->rows.first]};
        sint32 a, b;
        while (walk.Next(&a, &b)) {
          const sint32 sl = Position(a), sr = Position(b);
          if (sr - sl >= 64) continue;
          const sint32 m = sl + sr;
          const sint32 p = (m - 64) >> 7;
          if (view.Get(p, row) || view.Get(p + 1, row)) continue;
          const sint32 px = doubledCentre < 2 * sint64(sl) ? (m - 2) >> 7 : (m + 1) >> 7;
          if (view.Set(px, row)) r->droppedRows = true;
        }
      }
    }
    if (r->dropoutColumns && r->columns) {
      const sint64 doubledCentre = bottom + top;
      for (sint32 col = r->cols.low + 1; col < r->cols.high; ++col) {
        cSpanWalker walk{r->cols.heads[col - r->cols.first]};
        sint32 a, b;
        while (walk.Next(&a, &b)) {
          const sint32 sl = Position(a), sr = Position(b);
          if (sr - sl >= 64) continue;
          const sint32 m = sl + sr;
          const sint32 p = (m - 64) >> 7;
          if (view.Get(col, p) || view.Get(col, p + 1)) continue;
          const sint32 py = doubledCentre < 2 * sint64(sl) ? (m - 2) >> 7 : (m + 1) >> 7;
          if (view.Set(col, py)) r->droppedColumns = true;
        }
      }
    }
    return r->stride;
  }

  // 6. Grey: horizontal coverage along the rows.
  for (sint32 row = r->rows.low; row <= r->rows.high; ++row) {
    cSpanWalker walk{r->rows.heads[row - r->rows.first]};
    uint8* line = bits + size_t(H - 1 - (row - B)) * size_t(W);
    sint32 a, b;
    while (walk.Next(&a, &b)) {
      GreySpan(Position(a), Position(b), L, W, [&](sint32 p, sint32 v, bool inside, bool last) {
        if (inside)
          std::memset(line + p, 126, size_t(v));
        else if (last)
          line[p] = uint8(std::min<sint32>(v, 126));
        else
          GreyAdd(line + p, v);
      });
    }
  }
  // Vertical coverage by the column spans, combined with the row coverage of
  // each pixel a column span begins or ends in. Spans of a column come in
  // order, so a pixel shared by the end of one span and the start of the next
  // is met twice in a row and its coverage summed before it is combined.
  auto combine = [&](uint8* cell, sint32 w2) {
    const sint32 v = *cell;
    if (v == w2) return;
    const sint32 w = 3970 - (63 - v) * (63 - v), ww = 3970 - (63 - w2) * (63 - w2);
    *cell = uint8((v * w + w2 * ww) / (w + ww));
  };
  for (sint32 col = r->cols.low; col <= r->cols.high; ++col) {
    const sint32 cx = col - L;
    if (cx < 0 || cx >= W) continue;
    cSpanWalker walk{r->cols.heads[col - r->cols.first]};
    sint32 pending = -1, pendingValue = 0;
    sint32 a, b;
    while (walk.Next(&a, &b)) {
      GreySpan(Position(a), Position(b), B, H, [&](sint32 p, sint32 v, bool inside, bool) {
        if (inside) return;
        if (p == pending) {
          pendingValue = std::min<sint32>(pendingValue + v, 126);
          return;
        }
        if (pending >= 0) combine(bits + size_t(H - 1 - pending) * size_t(W) + size_t(cx), pendingValue);
        pending = p;
        pendingValue = std::min<sint32>(v, 126);
      });
    }
    if (pending >= 0) combine(bits + size_t(H - 1 - pending) * size_t(W) + size_t(cx), pendingValue);
  }
  if (expandGrey) {
    // c -> 2c + c / 32 for c <= 126, eight cells at a time (no carry crosses a cell).
    size_t i = 0;
    for (; i + 8 <= size_t(bytes); i += 8) {
      uint64 v;
      std::memcpy(&v, bits + i, 8);
      v = ((v << 1) & 0xFEFEFEFEFEFEFEFEull) + ((v >> 5) & 0x0707070707070707ull);
      std::memcpy(bits + i, &v, 8);
    }
    for (; i < size_t(bytes); ++i) bits[i] = uint8(2 * bits[i] + (bits[i] >> 5));
  } else if (greyTable) {
    for (size_t i = 0; i < size_t(bytes); ++i) bits[i] = greyTable[bits[i]];
  }
  return r->stride;
}

void ScalerDeleteRaster(cScalerRaster* r) {
  if (!r) return;
  cScalerMemory* memory = r->memory;
  for (sint32 i = 0; i < r->blockCount; ++i) ScalerFree(memory, r->blocks[i]);
  if (r->blocks != r->inlineBlocks) ScalerFree(memory, r->blocks);
  if (r->rows.allocated) ScalerFree(memory, r->rows.heads);
  if (r->cols.allocated) ScalerFree(memory, r->cols.heads);
  if (r->ownsBitmap && r->bitmap) ScalerReleaseBlock(memory, r->bitmap);
  ScalerReleaseBlock(memory, r);
}
