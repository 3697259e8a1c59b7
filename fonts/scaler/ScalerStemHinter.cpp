#include "fonts/scaler/ScalerStemHinter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"

namespace {

constexpr sint32 kMinimumWidth = 64;
constexpr sint32 kRoundHalf = 32;
constexpr sint32 kRoundMask = -64;
constexpr sint32 kStemListStep = 20;
// Stems kept per axis and glyph: far more than any font declares, and a bound
// on the sorting and fitting a hostile charstring can ask for.
constexpr sint32 kMaxStems = 512;
// Scaled values are kept within +-2^24 (26.6), so that sums of edges, widths
// and zones never leave 32 bits whatever the size and units per em.
constexpr sint32 kScaledLimit = 1 << 24;

sint32 Round(sint32 v) { return sint32((sint64(v) + kRoundHalf) & kRoundMask); }

sint32 Scale(sint32 v, sint32 scale) { return std::clamp(ScalerFixMul(v, scale), -kScaledLimit, kScaledLimit); }

sint16 Clamp16(sint32 v) { return sint16(std::clamp<sint32>(v, -32768, 32767)); }

void FreeList(cScalerMemory* m, cScalerStemList& list) {
  if (list.stems) ScalerFree(m, list.stems);
  list = {};
}

void FreeFit(cScalerMemory* m, cScalerAxisFit& fit) {
  if (fit.groups) ScalerFree(m, fit.groups);
  fit = {};
}

// Room for the groups, fitted edges and map segments of n stems, in one block:
// at most n groups, two fitted edges per stem and, per group, one segment per
// edge plus the one past the last edge.
void EnsureFit(cScalerMemory* m, cScalerAxisFit& fit, sint32 n) {
  if (fit.capacity >= n) return;
  const sint32 capacity = std::max(n, kStemListStep);
  const uint32 bytes = uint32(capacity) * (sizeof(cScalerHintGroup) + 2 * sizeof(sint32) +
                                           3 * sizeof(cScalerHintSegment));
  void* block = ScalerAlloc(m, bytes);
  if (fit.groups) ScalerFree(m, fit.groups);
  auto* base = static_cast<uint8*>(block);
  fit.groups = reinterpret_cast<cScalerHintGroup*>(base);
  base += size_t(capacity) * sizeof(cScalerHintGroup);
  fit.fitted = reinterpret_cast<sint32*>(base);
  base += size_t(capacity) * 2 * sizeof(sint32);
  fit.segments = reinterpret_cast<cScalerHintSegment*>(base);
  fit.capacity = capacity;
  fit.groupCount = 0;
}

// StemSnap widths each capture w - 16 ... w + 16 (overlapping ranges meet
// halfway); the standard width captures a wider range, swallowing the StemSnap
// entries inside it, and is inserted in width order.
sint32 BuildSnapTable(cScalerSnapRecord* out, const sint32* widths, sint32 count, sint32 standard, sint32 scale) {
  sint32 n = 0;
  for (sint32 i = 0; i < std::min<sint32>(count, 12); ++i) {
    const sint32 w = Scale(widths[i], scale);
    cScalerSnapRecord r{w - 16, w + 16, w};
    if (n > 0 && r.low < out[n - 1].high) {
      cScalerSnapRecord& p = out[n - 1];
      if (w < p.high) p.high = w;
      const sint32 mid = sint32((sint64(std::max(r.low, p.use)) + p.high) / 2);
      p.high = mid;
      r.low = mid;
    }
    out[n++] = r;
  }
  if (standard > 0) {
    const sint32 s = Scale(standard, scale);
    const sint32 rounded = std::max(Round(s), kMinimumWidth);
    sint32 low = std::min(s, std::max(rounded - 46, s - 23));
    sint32 high = std::max(s, std::min(s + 70, rounded + 88));
    sint32 kept = 0;
    for (sint32 i = 0; i < n; ++i) {
      if (out[i].use >= low && out[i].use <= high) {
        low = std::min(low, out[i].low);
        high = std::max(high, out[i].high);
      } else {
        out[kept++] = out[i];
      }
    }
    n = kept;
    sint32 at = 0;
    while (at < n && out[at].use < s) ++at;
    for (sint32 i = n; i > at; --i) out[i] = out[i - 1];
    out[at] = {low, high, s};
    ++n;
  }
  return n;
}

// A scaled stem width: snapped by the first record that captures it, then at
// least one pixel and rounded to whole pixels.
sint32 FitWidth(const cScalerSnapRecord* snap, sint32 snapCount, sint32 w) {
  for (sint32 i = 0; i < snapCount; ++i)
    if (w >= snap[i].low && w <= snap[i].high) {
      w = snap[i].use;
      break;
    }
  return w < kMinimumWidth ? kMinimumWidth : Round(w);
}

// The lower edge of a stem of the fitted width centred on the stem's middle.
sint32 CentredLower(sint32 lower, sint32 upper, sint32 scale, sint32 width) {
  return Round(Scale((lower + upper + 1) / 2, scale) - width / 2);
}

void FitVertical(const cScalerStemHinter* h, const cScalerStemRecord& s, sint32* fitted) {
  const sint32 width = FitWidth(h->snapX, h->snapXCount, Scale(s.upper - s.lower, h->scaleX));
  fitted[0] = CentredLower(s.lower, s.upper, h->scaleX, width);
  fitted[1] = fitted[0] + width;
}

// Horizontal stems meet the blue zones: a lower edge in the first zone sits on
// its flat position, an upper edge in one of the others on that zone's flat
// position (overshoots kept as whole pixels unless suppressed).
void FitHorizontal(const cScalerStemHinter* h, const cScalerStemRecord& s, sint32* fitted) {
  const sint32 lower = Scale(s.lower, h->scaleY), upper = Scale(s.upper, h->scaleY);
  const cScalerBlueZone* lowZone = nullptr;
  const cScalerBlueZone* highZone = nullptr;
  if (h->zoneCount > 0 && lower >= h->zones[0].bottom && lower <= h->zones[0].top) lowZone = &h->zones[0];
  for (sint32 z = 1; z < h->zoneCount && !highZone; ++z)
    if (upper >= h->zones[z].bottom && upper <= h->zones[z].top) highZone = &h->zones[z];
  // The width is measured as for vertical stems, on the font-unit width, not
  // as the difference of the two truncated edges (which can be a unit wider
  // and so round up a pixel more).
  const sint32 width =
      s.lower == s.upper ? 0 : FitWidth(h->snapY, h->snapYCount, Scale(s.upper - s.lower, h->scaleY));
  sint32 low = 0, high = 0;
  if (lowZone) {
    low = Round(lowZone->flat);
    if (!h->suppressOvershoot) low -= Round(lowZone->flat - lower);
  }
  if (highZone) {
    high = Round(highZone->flat);
    if (!h->suppressOvershoot) {
      const sint32 overshoot = upper - highZone->flat;
      high += overshoot >= kRoundHalf || overshoot < h->blueShiftScaled ? Round(overshoot) : 64;
    }
  }
  if (lowZone && !highZone) high = low + width;
  if (highZone && !lowZone) low = high - width;
  if (!lowZone && !highZone) {
    low = CentredLower(s.lower, s.upper, h->scaleY, width);
    high = low + width;
  }
  fitted[0] = low;
  fitted[1] = high;
}

void AddSegment(cScalerAxisFit& fit, cScalerHintGroup& g, sint32 breakpoint, sint32 slope, sint32 offset) {
  if (g.segmentCount > 0) {
    cScalerHintSegment& last = fit.segments[g.firstSegment + g.segmentCount - 1];
    if (last.slope == slope && last.offset == offset) {
      last.breakpoint = breakpoint;
      return;
    }
  }
  fit.segments[g.firstSegment + g.segmentCount++] = {breakpoint, slope, offset};
}

// Groups the recorded stems of one axis, fits them and builds each group's map.
void FitAxis(cScalerStemHinter* h, cScalerStemList& list, cScalerAxisFit& fit, bool vertical) {
  fit.groupCount = 0;
  if (list.count == 0) return;
  EnsureFit(h->memory, fit, list.count);
  const sint32 scale = vertical ? h->scaleX : h->scaleY;
  for (sint32 i = 0; i < list.count; ++i) {
    if (fit.groupCount == 0 || list.stems[i].point != fit.groups[fit.groupCount - 1].start) {
      fit.groups[fit.groupCount++] = {list.stems[i].point, i, 0, 0, 0};
    }
    ++fit.groups[fit.groupCount - 1].stemCount;
  }
  if (fit.groupCount == 1) fit.groups[0].start = 0;
  sint32 nextSegment = 0;
  for (sint32 k = 0; k < fit.groupCount; ++k) {
    cScalerHintGroup& g = fit.groups[k];
    cScalerStemRecord* stems = list.stems + g.firstStem;
    // Bubble sort of the group's stems by their lower edge.
    for (sint32 pass = 0; pass + 1 < g.stemCount; ++pass)
      for (sint32 i = 0; i + 1 < g.stemCount - pass; ++i)
        if (stems[i].lower > stems[i + 1].lower) std::swap(stems[i], stems[i + 1]);
    sint32* fitted = fit.fitted + 2 * g.firstStem;
    for (sint32 i = 0; i < g.stemCount; ++i) {
      if (vertical)
        FitVertical(h, stems[i], fitted + 2 * i);
      else
        FitHorizontal(h, stems[i], fitted + 2 * i);
    }
    // The map: the plain scale below the first edge and above the last, and
    // between neighbouring edges the line through their fitted positions.
    g.firstSegment = nextSegment;
    g.segmentCount = 0;
    bool any = false;
    sint32 prevEdge = 0, prevFit = 0;
    for (sint32 e = 0; e < 2 * g.stemCount; ++e) {
      const sint32 edge = (e & 1) ? stems[e / 2].upper : stems[e / 2].lower;
      const sint32 f = fitted[e];
      if (any && edge <= prevEdge) continue;
      sint32 slope = scale;
      if (any) slope = ScalerFixDiv(f - prevFit, edge - prevEdge);
      AddSegment(fit, g, edge, slope, f - ScalerFixMul(edge, slope));
      any = true;
      prevEdge = edge;
      prevFit = f;
    }
    if (any) AddSegment(fit, g, INT_MAX, scale, prevFit - ScalerFixMul(prevEdge, scale));
    if (g.segmentCount == 1 && fit.segments[g.firstSegment].slope == scale &&
        fit.segments[g.firstSegment].offset == 0)
      g.segmentCount = 0;
    nextSegment += g.segmentCount;
  }
}

// Maps one axis of the outline points through the groups' maps.
void MapAxis(const cScalerAxisFit& fit, sint32 scale, const sint16* in, sint32* out, sint32 count) {
  if (fit.groupCount == 0) {
    for (sint32 i = 0; i < count; ++i) out[i] = ScalerFixMul(in[i], scale);
    return;
  }
  sint32 k = 0;
  for (sint32 i = 0; i < count; ++i) {
    while (k + 1 < fit.groupCount && fit.groups[k + 1].start <= i) ++k;
    const cScalerHintGroup& g = fit.groups[k];
    const sint32 v = in[i];
    if (g.segmentCount == 0) {
      out[i] = ScalerFixMul(v, scale);
      continue;
    }
    const cScalerHintSegment* s = fit.segments + g.firstSegment;
    sint32 j = 0;
    while (j + 1 < g.segmentCount && s[j].breakpoint < v) ++j;
    out[i] = sint32(uint32(ScalerFixMul(v, s[j].slope)) + uint32(s[j].offset));
  }
}

void Grow(cScalerMemory* m, cScalerStemList& list) {
  if (list.count < list.capacity) return;
  const sint32 capacity = list.capacity + kStemListStep;
  auto* stems = static_cast<cScalerStemRecord*>(ScalerAlloc(m, uint32(capacity) * sizeof(cScalerStemRecord)));
  if (list.stems) {
    std::memcpy(stems, list.stems, size_t(list.count) * sizeof(cScalerStemRecord));
    ScalerFree(m, list.stems);
  }
  list.stems = stems;
  list.capacity = capacity;
}

void DropAt(cScalerStemList& list, sint32 point) {
  sint32 kept = 0;
  for (sint32 i = 0; i < list.count; ++i)
    if (list.stems[i].point != point) list.stems[kept++] = list.stems[i];
  list.count = kept;
}

}  // namespace

cScalerStemHinter* ScalerNewStemHinter(cScalerMemory* memory, sint32 unitsPerEm) {
  auto* h = static_cast<cScalerStemHinter*>(ScalerAlloc(memory, sizeof(cScalerStemHinter)));
  std::memset(static_cast<void*>(h), 0, sizeof(*h));
  h->memory = memory;
  h->unitsPerEm = unitsPerEm > 0 ? unitsPerEm : 1000;
  h->blueFuzz = 1;
  h->blueScale = 2869;
  h->blueShift = 7;
  Grow(memory, h->horizontal);
  Grow(memory, h->vertical);
  return h;
}

void ScalerDeleteStemHinter(cScalerStemHinter* h) {
  if (!h) return;
  cScalerMemory* m = h->memory;
  FreeList(m, h->horizontal);
  FreeList(m, h->vertical);
  FreeFit(m, h->fitX);
  FreeFit(m, h->fitY);
  ScalerFree(m, h);
}

void ScalerStemHinterAddStem(cScalerStemHinter* h, bool vertical, sint32 edge1, sint32 edge2, sint32 pointCount) {
  cScalerStemList& list = vertical ? h->vertical : h->horizontal;
  if (list.count >= kMaxStems) return;
  Grow(h->memory, list);
  list.stems[list.count++] = {Clamp16(std::min(edge1, edge2)), Clamp16(std::max(edge1, edge2)), pointCount};
}

void ScalerStemHinterDropAt(cScalerStemHinter* h, sint32 pointCount) {
  DropAt(h->horizontal, pointCount);
  DropAt(h->vertical, pointCount);
}

void ScalerStemHinterSetScale(cScalerStemHinter* h, sint32 ppemX, sint32 ppemY) {
  if (ppemX == h->ppemX && ppemY == h->ppemY && h->scaleX) return;
  h->ppemX = ppemX;
  h->ppemY = ppemY;
  h->scaleX = ScalerFixDiv(ppemX * 64, h->unitsPerEm);
  h->scaleY = ScalerFixDiv(ppemY * 64, h->unitsPerEm);
}

void ScalerStemHinterPrepare(cScalerStemHinter* h, sint32 blueCount, sint32 blueFuzz, sint32 blueScale,
                             sint32 blueShift, const sint32* blueValues, sint32 stdVW, sint32 stdHW,
                             const sint32* stemSnapV, const sint32* stemSnapH, sint32 stemSnapVCount,
                             sint32 stemSnapHCount) {
  h->blueCount = std::clamp<sint32>(blueCount, 0, 2 * kScalerMaxBlueZones);
  h->blueFuzz = blueFuzz;
  h->blueScale = blueScale;
  h->blueShift = blueShift;
  h->zoneCount = h->blueCount / 2;
  for (sint32 k = 0; k < h->zoneCount; ++k) {
    const sint32 low = blueValues[2 * k], high = blueValues[2 * k + 1];
    h->zones[k] = {Scale(low - blueFuzz, h->scaleY), Scale(high + blueFuzz, h->scaleY),
                   Scale(k == 0 ? 0 : low, h->scaleY)};
  }
  for (sint32 pass = 0; pass + 1 < h->zoneCount; ++pass)
    for (sint32 k = 0; k + 1 < h->zoneCount - pass; ++k)
      if (h->zones[k].bottom > h->zones[k + 1].bottom) std::swap(h->zones[k], h->zones[k + 1]);
  h->blueShiftScaled = Scale(blueShift, h->scaleY);
  h->suppressOvershoot = h->ppemY < ScalerFixMul(blueScale, h->unitsPerEm);
  h->snapXCount = BuildSnapTable(h->snapX, stemSnapV, stemSnapVCount, stdVW, h->scaleX);
  h->snapYCount = BuildSnapTable(h->snapY, stemSnapH, stemSnapHCount, stdHW, h->scaleY);
  FitAxis(h, h->vertical, h->fitX, true);
  FitAxis(h, h->horizontal, h->fitY, false);
}

void ScalerStemHinterApply(cScalerStemHinter* h, sint32 pointCount, sint32 phantomCount, cScalerGlyph* g) {
  // Each point keeps its own index when it picks its group: points before a
  // hint replacement follow the earlier stems, points after it the later ones.
  MapAxis(h->fitX, h->scaleX, g->fx, g->x, pointCount);
  MapAxis(h->fitY, h->scaleY, g->fy, g->y, pointCount);
  for (sint32 i = pointCount; i < pointCount + phantomCount; ++i) {
    g->x[i] = ScalerFixMul(g->fx[i], h->scaleX);
    g->y[i] = ScalerFixMul(g->fy[i], h->scaleY);
  }
  ScalerStemHinterReset(h);
}

void ScalerStemHinterReset(cScalerStemHinter* h) {
  h->horizontal.count = 0;
  h->vertical.count = 0;
  h->fitX.groupCount = 0;
  h->fitY.groupCount = 0;
}
