// The paint context's shape dispatch: each shape goes to the draw context
// first; kinds it does not handle become simpler kinds, and while
// anti-aliasing is off the shapes are rasterised here into spans.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "draw2d/JQPaintContext.h"
#include "draw2d/raster/JQSpanRows.h"

namespace {

// Rounds to the nearest 1/256 pixel with halves going up, so 1.5 becomes 384; the line and curve
// walkers work in these units from here on.
sint64 Fixed88(float32 v) { return static_cast<sint64>(std::floor(double(v) * 256.0 + 0.5)); }
// Index of the first pixel whose centre lies at or beyond v: 2.5 gives 2, 2.6 gives 3. The same
// rule serves as first pixel and as exclusive end, so two shapes that share an edge neither
// overlap nor leave a gap.
sint64 CeilHalf(double v) { return static_cast<sint64>(std::ceil(v - 0.5)); }

// The clip rectangle as far as spans can address it.
cJQDrawRect SpanClip(const cJQDrawRect& clip) {
  cJQDrawRect r;
  // AddSpan casts to unsigned, so a negative row or column would wrap; the lower bound of 0
  // prevents that. Right and bottom are exclusive ends for the span code, which makes 65534 the
  // last reachable pixel.
  JQIntersectRect(clip, {0, 0, 65535, 65535}, &r);
  return r;
}

}  // namespace

// count is in points, two floats each. The context's answer picks the path: drawn ends it, not
// handled rebuilds the shape from a simpler kind and offers that to the context, and other answers
// rasterise it here into mSpans. Shapes fall towards triangles, and each stage fills a different
// scratch vector, because p may still point into the one the previous stage filled.
sint32 cJQPaintContext::Dispatch(sint32 kind, const float32* p, sint32 count) {
  if (kind < 0 || kind > kPrimitivePolygon) return kind;
  // With no context or unusable points nothing is drawn, yet the answer is still drawn. DrawQuads,
  // DrawTriangles and DrawPolygon use mpContext without testing it and rely on this check.
  if (!mpContext || !PointsUsable(p, count)) return kPrimitiveDrawn;
  const sint32 r = mpContext->DrawPrimitives(kind, p, count);
  if (r == kPrimitiveDrawn) return r;
  const bool notHandled = r == kPrimitiveNotHandled;
  switch (kind) {
    case kPrimitivePoints: {
      // This goes back through Dispatch as rectangles, so the context gets a chance at those
      // before any spans are made.
      if (!notHandled) return PointsToRects(p, count);
      std::vector<float32>& q = mScratch[0];
      q.clear();
      for (sint32 i = 0; i < count; ++i) {
        const float32 x = p[2 * i], y = p[2 * i + 1];
        const float32 v[8] = {x - 0.5f, y - 0.5f, x + 0.5f, y - 0.5f, x + 0.5f, y + 0.5f, x - 0.5f, y + 0.5f};
        q.insert(q.end(), v, v + 8);
      }
      return DrawQuads(q.data(), sint32(q.size() / 2));
    }
    case kPrimitiveLines: {
      if (!notHandled) {
        LineSpans(p, count);
        return kPrimitiveDrawn;
      }
      std::vector<float32>& q = mScratch[0];
      q.clear();
      // Points are taken in pairs, and an odd one at the end is ignored.
      for (sint32 i = 0; i + 1 < count; i += 2) LineQuad(q, p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]);
      return DrawQuads(q.data(), sint32(q.size() / 2));
    }
    case kPrimitiveCubics: {
      if (!notHandled) {
        BezierSpans(p, count);
        return kPrimitiveDrawn;
      }
      // Slot 1, not 0: EllipseOutlinesToBeziers passes its curves in slot 0, and clearing that
      // here would destroy the input while it is read.
      std::vector<float32>& q = mScratch[1];
      q.clear();
      for (sint32 i = 0; i + 3 < count; i += 4) {
        const float32* c = p + 2 * i;
        float32 a[2], b[2], cc[2];
        for (int k = 0; k < 2; ++k) {
          // Power-basis coefficients of the curve, evaluated below as ((a*t + b)*t + c)*t + start;
          // at t = 1 they add up to the fourth control point.
          a[k] = c[6 + k] - c[k] - 3.0f * (c[4 + k] - c[2 + k]);
          b[k] = 3.0f * (c[k] - 2.0f * c[2 + k] + c[4 + k]);
          cc[k] = 3.0f * (c[2 + k] - c[k]);
        }
        float32 px = c[0], py = c[1];
        // Sixteen chords whatever the curve's size. 0.0625 is exact in binary, so the last t is
        // exactly 1 and the final chord reaches the curve's end.
        for (int s = 1; s <= 16; ++s) {
          const float32 t = float32(s) * 0.0625f;
          const float32 x = ((a[0] * t + b[0]) * t + cc[0]) * t + c[0];
          const float32 y = ((a[1] * t + b[1]) * t + cc[1]) * t + c[1];
          LineQuad(q, px, py, x, y);
          px = x, py = y;
        }
      }
      return DrawQuads(q.data(), sint32(q.size() / 2));
    }
    case kPrimitiveRects: {
      if (!notHandled) {
        RectSpans(p, count);
        return kPrimitiveDrawn;
      }
      // Slot 4, since PointsToRects hands over its rectangles in slot 0.
      std::vector<float32>& q = mScratch[4];
      q.clear();
      for (sint32 i = 0; i + 1 < count; i += 2) {
        const float32 x0 = p[2 * i], y0 = p[2 * i + 1], x1 = p[2 * i + 2], y1 = p[2 * i + 3];
        const float32 v[8] = {x0, y1, x1, y1, x1, y0, x0, y0};
        q.insert(q.end(), v, v + 8);
      }
      return DrawQuads(q.data(), sint32(q.size() / 2));
    }
    case kPrimitiveEllipseOutlines: {
      // Anti-aliased outlines, and those to be rasterised here, become cubics and pass through
      // Dispatch again. Only an aliased outline the context does not handle gets the ring below.
      if (!notHandled || mApplied.antialias) return EllipseOutlinesToBeziers(p, count);
      // A ring of quadrilaterals one pixel wide per ellipse.
      std::vector<float32>& q = mScratch[0];
      q.clear();
      for (sint32 i = 0; i + 1 < count; i += 2) {
        const float32 cx = (p[2 * i] + p[2 * i + 2]) / 2, cy = (p[2 * i + 1] + p[2 * i + 3]) / 2;
        const float32 rx = std::fabs(p[2 * i] - p[2 * i + 2]) / 2, ry = std::fabs(p[2 * i + 1] - p[2 * i + 3]) / 2;
        const float32 big = std::max(rx, ry);
        const sint32 l = big <= 1.0f ? 1 : sint32(std::ceil(std::sqrt(big)));
        // The segment count grows with the square root of the larger radius and is a multiple of
        // 8, so that the turning points at odd multiples of 45 degrees fall exactly on a vertex.
        // Radius 10 gives l = 4 and m = 16, with turns at k = 2, 6, 10 and 14.
        const sint32 m = 8 * ((l + 1) >> 1);
        const float32 step = 6.28318f / float32(m);
        // The outer edge is the inner one moved by a whole pixel along a single axis, starting
        // with +x. This keeps the ring one pixel wide along the axis the outline mostly faces,
        // rather than along its true normal.
        float32 offX = 1, offY = 0, prevIx = 0, prevIy = 0, prevOx = 0, prevOy = 0;
        for (sint32 k = 0; k <= m; ++k) {
          const float32 angle = float32(k) * step;
          const float32 ix = cx + rx * std::cos(angle), iy = cy + ry * std::sin(angle);
          const float32 ox = ix + offX, oy = iy + offY;
          if (k > 0) {
            const float32 v[8] = {prevOx, prevOy, prevIx, prevIy, ix, iy, ox, oy};
            q.insert(q.end(), v, v + 8);
          }
          float32 curOx = ox, curOy = oy;
          // At each odd multiple of 45 degrees the offset makes a quarter turn, (1,0) to (0,1) to
          // (-1,0) to (0,-1). The extra quadrilateral repeats the inner point, so it is really a
          // triangle filling the wedge between the old and new outer points; without it the ring
          // would have a notch there.
          if (k * 8 == m || k * 8 == 3 * m || k * 8 == 5 * m || k * 8 == 7 * m) {
            const float32 nx = -offY, ny = offX;
            offX = nx, offY = ny;
            const float32 newOx = ix + offX, newOy = iy + offY;
            const float32 v[8] = {ox, oy, ix, iy, ix, iy, newOx, newOy};
            q.insert(q.end(), v, v + 8);
            curOx = newOx, curOy = newOy;
          }
          prevIx = ix, prevIy = iy, prevOx = curOx, prevOy = curOy;
        }
      }
      return DrawQuads(q.data(), sint32(q.size() / 2));
    }
    case kPrimitiveEllipses: {
      if (!notHandled) {
        EllipseSpans(p, count);
        return kPrimitiveDrawn;
      }
      // Each ellipse is a polygon call of its own, because a polygon call takes its whole point
      // list as one shape. The answer returned is that of the last ellipse.
      sint32 result = kPrimitiveDrawn;
      for (sint32 i = 0; i + 1 < count; i += 2) {
        std::vector<float32>& q = mScratch[0];
        q.clear();
        const float32 cx = (p[2 * i] + p[2 * i + 2]) / 2, cy = (p[2 * i + 1] + p[2 * i + 3]) / 2;
        const float32 rx = std::fabs(p[2 * i] - p[2 * i + 2]) / 2, ry = std::fabs(p[2 * i + 1] - p[2 * i + 3]) / 2;
        const float32 big = std::max(rx, ry);
        const sint32 h = big <= 1.0f ? 1 : sint32(std::ceil(std::sqrt(big)));
        const sint32 n = 4 * h;
        const float32 s = 6.28318f / float32(n);
        for (sint32 k = 1; k <= n; ++k) {
          // The negative angle walks from the right-hand end up over the top to the left, which is
          // the winding ConvexSpans needs.
          const float32 a = -float32(k) * s;
          q.push_back(cx + rx * std::cos(a));
          q.push_back(cy + ry * std::sin(a));
        }
        result = DrawPolygon(q.data(), n);
      }
      return result;
    }
    case kPrimitiveTriangles:
      // There is no simpler kind than a triangle to fall back on, so an unhandled list is dropped
      // and reported as drawn.
      if (notHandled) return kPrimitiveDrawn;
      ConvexSpans(p, count, 3);
      return kPrimitiveDrawn;
    case kPrimitiveQuads: {
      if (!notHandled) {
        ConvexSpans(p, count, 4);
        return kPrimitiveDrawn;
      }
      std::vector<float32>& q = mScratch[2];
      q.clear();
      for (sint32 i = 0; i + 3 < count; i += 4) {
        const float32* c = p + 2 * i;
        // Split along the diagonal from corner 0 to corner 2: triangles 0-1-2 and 0-2-3, both
        // keeping the quadrilateral's winding.
        const float32 v[12] = {c[0], c[1], c[2], c[3], c[4], c[5], c[0], c[1], c[4], c[5], c[6], c[7]};
        q.insert(q.end(), v, v + 12);
      }
      return DrawTriangles(q.data(), sint32(q.size() / 2));
    }
    default:  // polygon
      if (!notHandled) {
        ConvexSpans(p, count, count);
        return kPrimitiveDrawn;
      }
      {
        std::vector<float32>& q = mScratch[3];
        q.clear();
        // A fan around vertex 0, which covers the shape exactly only when it is convex. Five
        // points give the triangles 0-1-2, 0-2-3 and 0-3-4.
        for (sint32 i = 1; i + 1 < count; ++i) {
          const float32 v[6] = {p[0], p[1], p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]};
          q.insert(q.end(), v, v + 6);
        }
        return DrawTriangles(q.data(), sint32(q.size() / 2));
      }
  }
}

// Offers generated quadrilaterals straight to the context, skipping Dispatch's checks. The split
// goes into slot 2, leaving slots 0, 1 and 4 intact, where Dispatch builds the quadrilaterals
// passed in. Answers other than the two tested are handed back unchanged.
sint32 cJQPaintContext::DrawQuads(const float32* p, sint32 count) {
  const sint32 r = mpContext->DrawPrimitives(kPrimitiveQuads, p, count);
  if (r == kPrimitiveNotHandled) {
    std::vector<float32>& q = mScratch[2];
    q.clear();
    for (sint32 i = 0; i + 3 < count; i += 4) {
      const float32* c = p + 2 * i;
      const float32 v[12] = {c[0], c[1], c[2], c[3], c[4], c[5], c[0], c[1], c[4], c[5], c[6], c[7]};
      q.insert(q.end(), v, v + 12);
    }
    return DrawTriangles(q.data(), sint32(q.size() / 2));
  }
  if (r == kPrimitiveNoAntialias) {
    ConvexSpans(p, count, 4);
    return kPrimitiveDrawn;
  }
  return r;
}

// The end of the fallback chain: it reports drawn whatever the context answered.
sint32 cJQPaintContext::DrawTriangles(const float32* p, sint32 count) {
  const sint32 r = mpContext->DrawPrimitives(kPrimitiveTriangles, p, count);
  if (r == kPrimitiveNoAntialias) ConvexSpans(p, count, 3);
  return kPrimitiveDrawn;
}

// Same scheme as DrawQuads for one convex outline; the fan goes into slot 3 because the ellipse
// case passes its points in slot 0.
sint32 cJQPaintContext::DrawPolygon(const float32* p, sint32 count) {
  const sint32 r = mpContext->DrawPrimitives(kPrimitivePolygon, p, count);
  if (r == kPrimitiveNotHandled) {
    std::vector<float32>& q = mScratch[3];
    q.clear();
    for (sint32 i = 1; i + 1 < count; ++i) {
      const float32 v[6] = {p[0], p[1], p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]};
      q.insert(q.end(), v, v + 6);
    }
    return DrawTriangles(q.data(), sint32(q.size() / 2));
  }
  if (r == kPrimitiveNoAntialias) {
    ConvexSpans(p, count, count);
    return kPrimitiveDrawn;
  }
  return r;
}

sint32 cJQPaintContext::PointsToRects(const float32* p, sint32 n) {
  std::vector<float32>& q = mScratch[0];
  q.clear();
  for (sint32 i = 0; i < n; ++i) {
    // A unit square round the point, which RectSpans turns into a single pixel: x = 3 spans 2.5 to
    // 3.5, and CeilHalf makes that columns 2 up to but not including 3.
    const float32 v[4] = {p[2 * i] - 0.5f, p[2 * i + 1] - 0.5f, p[2 * i] + 0.5f, p[2 * i + 1] + 0.5f};
    q.insert(q.end(), v, v + 4);
  }
  return Dispatch(kPrimitiveRects, q.data(), sint32(q.size() / 2));
}

sint32 cJQPaintContext::EllipseOutlinesToBeziers(const float32* p, sint32 n) {
  std::vector<float32>& q = mScratch[0];
  q.clear();
  for (sint32 i = 0; i + 1 < n; i += 2) {
    const float32 x0 = p[2 * i], y0 = p[2 * i + 1], x1 = p[2 * i + 2], y1 = p[2 * i + 3];
    const float32 cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = std::fabs(x0 - x1) / 2, ry = std::fabs(y0 - y1) / 2;
    // Control-point distance for a quarter arc. With it the middle of each curve lies on the
    // ellipse: on a unit circle (4 + 3 * 0.5522848) / 8 = 0.7071068, the cosine of 45 degrees.
    const float32 kx = rx * 0.5522848f, ky = ry * 0.5522848f;
    // Four quarter arcs of four points each, from the right-hand end towards larger y. The joints
    // appear twice because the cubics case reads independent groups of four.
    const float32 v[32] = {cx + rx, cy,      cx + rx, cy + ky, cx + kx, cy + ry, cx,      cy + ry,
                           cx,      cy + ry, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy,
                           cx - rx, cy,      cx - rx, cy - ky, cx - kx, cy - ry, cx,      cy - ry,
                           cx,      cy - ry, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy};
    q.insert(q.end(), v, v + 32);
  }
  return Dispatch(kPrimitiveCubics, q.data(), sint32(q.size() / 2));
}

// Appends one quadrilateral per line. Anti-aliased lines get the applied width and end flat at
// their end points; aliased ones ignore the width, are one pixel thick across their main axis and
// reach half a pixel past both ends.
void cJQPaintContext::LineQuad(std::vector<float32>& out, float32 x0, float32 y0, float32 x1, float32 y1) const {
  const float32 dx = x1 - x0, dy = y1 - y0;
  if (mApplied.antialias) {
    // Too short to have a usable direction, and a zero length would divide by zero below.
    if (dx * dx + dy * dy <= 1e-8f) return;
    // Half the width divided by the length, so (dy, dx) * g is the sideways offset. From (0,0) to
    // (10,0) at width 2, g is 0.1 and the corners lie at y = -1 and y = 1.
    const float32 g = (mApplied.width / 2) / std::sqrt(dx * dx + dy * dy);
    const float32 ox = dy * g, oy = dx * g;
    const float32 v[8] = {x0 + ox, y0 - oy, x0 - ox, y0 + oy, x1 - ox, y1 + oy, x1 + ox, y1 - oy};
    out.insert(out.end(), v, v + 8);
    return;
  }
  if (std::fabs(dy) > std::fabs(dx)) {
    // The sign follows the direction of travel. That pushes both ends outwards and also keeps the
    // winding the same for lines going up and down.
    const float32 e = dy > 0 ? 0.5f : -0.5f, h = e;
    const float32 v[8] = {x0 + e, y0 - h, x0 - e, y0 - h, x1 - e, y1 + h, x1 + e, y1 + h};
    out.insert(out.end(), v, v + 8);
  } else {
    // A line of no length lands here too and becomes a unit square round its point.
    const float32 e = dx > 0 ? 0.5f : -0.5f, h = e;
    const float32 v[8] = {x0 - h, y0 - e, x0 - h, y0 + e, x1 + h, y1 + e, x1 + h, y1 - e};
    out.insert(out.end(), v, v + 8);
  }
}

// end is exclusive. Callers must have clipped to SpanClip already, as the casts would turn a
// negative value into a huge one.
void cJQPaintContext::AddSpan(sint64 row, sint64 first, sint64 end) {
  mSpans.push_back(cJQSpan::Make(uint32(row), uint32(first), uint32(end)));
}

void cJQPaintContext::DrawSpanList() {
  if (!mSpans.empty() && mpContext) mpContext->DrawSpans(mSpans.data(), sint32(mSpans.size()));
}

// Corners must come ordered: a rectangle with left beyond right or top beyond bottom yields no
// rows, unlike in EllipseSpans, which sorts them.
void cJQPaintContext::RectSpans(const float32* p, sint32 count) {
  mSpans.clear();
  const cJQDrawRect c = SpanClip(mAppliedClip);
  for (sint32 i = 0; i + 1 < count; i += 2) {
    const sint64 x0 = std::max<sint64>(CeilHalf(p[2 * i]), c.left), x1 = std::min<sint64>(CeilHalf(p[2 * i + 2]), c.right);
    const sint64 y0 = std::max<sint64>(CeilHalf(p[2 * i + 1]), c.top), y1 = std::min<sint64>(CeilHalf(p[2 * i + 3]), c.bottom);
    if (x0 >= x1 || y0 >= y1) continue;
    for (sint64 y = y0; y < y1; ++y) AddSpan(y, x0, x1);
  }
  DrawSpanList();
}

void cJQPaintContext::EllipseSpans(const float32* p, sint32 count) {
  mSpans.clear();
  const cJQDrawRect c = SpanClip(mAppliedClip);
  for (sint32 i = 0; i + 1 < count; i += 2) {
    const double xmin = std::min(p[2 * i], p[2 * i + 2]), xmax = std::max(p[2 * i], p[2 * i + 2]);
    const double ymin = std::min(p[2 * i + 1], p[2 * i + 3]), ymax = std::max(p[2 * i + 1], p[2 * i + 3]);
    const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2, ry = (ymax - ymin) / 2;
    // A flat ellipse covers no rows, and its zero height would be the divisor just below.
    if (ry * ry <= 0) continue;
    const double ratio = ((xmax - xmin) / 2) / ry;
    const sint64 r0 = std::max<sint64>(CeilHalf(ymin), c.top), r1 = std::min<sint64>(CeilHalf(ymax), c.bottom);
    for (sint64 row = r0; row < r1; ++row) {
      // t is the distance from the row's centre to the ellipse's centre and q the squared half
      // chord of a circle of radius ry, later stretched by ratio. For the box 0..4, row 0 has t =
      // -1.5, q = 1.75 and w = 1.32, which gives columns 1 and 2; row 1 has w = 1.94 and gives
      // columns 0 to 3.
      const double t = double(row) - (cy - 0.5), q = ry * ry - t * t;
      if (q <= 0) continue;
      const double w = std::sqrt(q) * ratio;
      const sint64 a = std::max<sint64>(sint64(std::ceil(cx - 0.5 - w)), c.left);
      const sint64 b = std::min<sint64>(sint64(std::ceil(cx - 0.5 + w)), c.right);
      if (a < b) AddSpan(row, a, b);
    }
  }
  DrawSpanList();
}

// Fills consecutive polygons of per vertices; a shorter remainder is ignored. BuildPolygonSpans
// takes the chain after the top vertex as the left side, so points must run counter-clockwise on
// screen. Wound the other way, first is not below end and the row is dropped.
void cJQPaintContext::ConvexSpans(const float32* p, sint32 count, sint32 per) {
  mSpans.clear();
  if (per < 3) return;
  const cJQDrawRect c = SpanClip(mAppliedClip);
  cJQSpanRowList rows;
  for (sint32 i = 0; i + per <= count; i += per) {
    // This clears rows on each call and limits them to the clip's rows; the columns are still
    // unclipped and are cut below.
    BuildPolygonSpans(rows, p + 2 * i, per, c.top, c.bottom);
    for (const cJQSpanRow& r : rows) {
      const sint64 a = std::max<sint64>(r.first, c.left), b = std::min<sint64>(r.end, c.right);
      if (a < b) AddSpan(r.y, a, b);
    }
  }
  DrawSpanList();
}

void cJQPaintContext::LineSpans(const float32* p, sint32 count) {
  mSpans.clear();
  for (sint32 i = 0; i + 1 < count; i += 2)
    AliasedLine(Fixed88(p[2 * i]), Fixed88(p[2 * i + 1]), Fixed88(p[2 * i + 2]), Fixed88(p[2 * i + 3]));
  DrawSpanList();
}

// Flattens each cubic into n equal parameter steps by integer forward differences and draws the
// pieces with AliasedLine. All spans of the call are collected before one DrawSpanList.
void cJQPaintContext::BezierSpans(const float32* p, sint32 count) {
  mSpans.clear();
  using i128 = __int128;
  for (sint32 i = 0; i + 3 < count; i += 4) {
    sint64 P[4][2];
    for (int k = 0; k < 4; ++k) P[k][0] = Fixed88(p[2 * (i + k)]), P[k][1] = Fixed88(p[2 * (i + k) + 1]);
    sint64 a[2], b[2], c[2];
    sint64 D = 0;
    for (int k = 0; k < 2; ++k) {
      a[k] = P[3][k] - P[0][k] - 3 * (P[2][k] - P[1][k]);
      b[k] = 3 * (P[0][k] - 2 * P[1][k] + P[2][k]);
      c[k] = 3 * (P[1][k] - P[0][k]);
      // The second derivative is linear in t, so its largest size is at an end: 2b at t = 0 and 6a
      // + 2b at t = 1. D is the greatest over both axes, in 1/256 pixel.
      D = std::max({D, sint64(std::llabs(2 * b[k])), sint64(std::llabs(2 * (3 * a[k] + b[k])))});
    }
    // w stays at 4 * n * n. A chord strays at most D / (8 * n * n) per axis, so stopping at w >= D
    // keeps that within half a unit unless the cap of 1024 steps comes first. D = 1000 gives n =
    // 16, where w is 1024.
    sint64 n = 1, w = 4;
    while (w < D && n < 1024) n *= 2, w *= 4;
    // Forward differences with 30 fraction bits below 1/256 pixel; h = 1/n.
    i128 pos[2], d1[2], d2[2], d3[2];
    const i128 one = i128(1) << 30;
    const i128 n3 = i128(n) * n * n;
    for (int k = 0; k < 2; ++k) {
      // The added half makes the later shift by 30 round to nearest instead of down.
      pos[k] = i128(P[0][k]) * one + (one >> 1);
      // First, second and third differences at t = 0 for a step of 1/n. The products can exceed 64
      // bits, hence the 128-bit type.
      d1[k] = (i128(a[k]) * one) / n3 + (i128(b[k]) * one) / (i128(n) * n) + (i128(c[k]) * one) / n;
      d2[k] = (6 * i128(a[k]) * one) / n3 + (2 * i128(b[k]) * one) / (i128(n) * n);
      d3[k] = (6 * i128(a[k]) * one) / n3;
    }
    sint64 px = P[0][0], py = P[0][1];
    for (sint64 s = 0; s < n; ++s) {
      for (int k = 0; k < 2; ++k) {
        // The order matters: each value must advance by the next difference as it was before this
        // step.
        pos[k] += d1[k];
        d1[k] += d2[k];
        d2[k] += d3[k];
      }
      const sint64 x = sint64(pos[0] >> 30), y = sint64(pos[1] >> 30);
      AliasedLine(px, py, x, y);
      px = x, py = y;
    }
  }
  DrawSpanList();
}

// One aliased line in 8.8 from (x0, y0) to (x1, y1), travelling that way.
void cJQPaintContext::AliasedLine(sint64 x0, sint64 y0, sint64 x1, sint64 y1) {
  // Odd coordinates can never fall on a pixel edge (0) or centre (128), so the comparisons with
  // 128 below have no ties.
  x0 |= 1, y0 |= 1, x1 |= 1, y1 |= 1;
  // An exact diagonal counts as x-major. From here a is the coordinate along the main axis and b
  // the one across it.
  const bool yMajor = std::llabs(y1 - y0) > std::llabs(x1 - x0);
  sint64 a0 = yMajor ? y0 : x0, b0 = yMajor ? x0 : y0, a1 = yMajor ? y1 : x1, b1 = yMajor ? x1 : y1;
  const bool grows = a1 >= a0;
  // End-pixel rules in the direction of travel.
  auto inDiamond = [](sint64 a, sint64 b) { return std::llabs((a & 255) - 128) + std::llabs((b & 255) - 128) <= 128; };
  const sint64 fs = a0 & 255, fe = a1 & 255;
  const bool startBefore = grows ? fs < 128 : fs > 128;
  const bool endPast = grows ? fe > 128 : fe < 128;
  // Consecutive pieces must not paint their joint twice. If the joint lies in a pixel's diamond,
  // the piece ending there leaves the pixel out and the piece starting there draws it.
  const bool drawStart = startBefore || inDiamond(a0, b0);
  const bool drawEnd = endPast && !inDiamond(a1, b1);
  bool drawFirst = drawStart, drawLast = drawEnd;
  // The walk goes towards larger a, so a backward line is turned round. The flags were decided in
  // the direction of travel and have to change ends with the points.
  if (!grows) {
    std::swap(a0, a1), std::swap(b0, b1);
    std::swap(drawFirst, drawLast);
  }
  const sint64 M = a1 - a0, m = std::llabs(b1 - b0);
  const sint64 s = b1 >= b0 ? 1 : -1;
  const sint64 pa0 = a0 >> 8, pa1 = a1 >> 8;
  sint64 minor = b0 >> 8;
  const cJQDrawRect c = SpanClip(mAppliedClip);
  const sint64 cmin = yMajor ? c.top : c.left, cmax = yMajor ? c.bottom : c.right;
  const sint64 dmin = yMajor ? c.left : c.top, dmax = yMajor ? c.right : c.bottom;
  if (cmin >= cmax || dmin >= dmax) return;
  // From x = 1.5 to 4.5 along a row's centre, the start lies in its diamond and is drawn while the
  // end lies in its own and is not: columns 1, 2 and 3.
  const sint64 first = pa0 + (drawFirst ? 0 : 1), last = pa1 - (drawLast ? 0 : 1);
  const sint64 from = std::max(first, cmin), to = std::min(last, cmax - 1);
  if (from > to) return;
  if (M == 0) {
    // A single point: its pixel when drawn.
    if (minor >= dmin && minor < dmax) {
      if (yMajor) AddSpan(pa0, minor, minor + 1);
      else AddSpan(minor, pa0, pa0 + 1);
    }
    return;
  }
  // Error term at the centre of the start pixel, brought into [0, 2M).
  const sint64 cx = pa0 * 256 + 128, cy = minor * 256 + 128;
  // e / 2M is half a pixel plus the distance from the line to the chosen pixel's centre, measured
  // in the direction s. Within [0, 2M) that pixel is therefore the nearest one to the line in this
  // row or column.
  sint64 e = ((2 * M * s * (cy - b0) - 2 * m * (cx - a0)) >> 8) + M;
  while (e < 0) minor += s, e += 2 * M;
  while (e >= 2 * M) minor -= s, e -= 2 * M;
  // Skip to `from` arithmetically: k steps move e by -2mk and the minor
  // position once for every 2M taken back.
  const sint64 k = from - pa0;
  if (k > 0) {
    const sint64 en = e - 2 * m * k;
    if (en < 0) {
      // Rounded up, so e ends in range again. With M = 100, m = 30, e = 100 and k = 10, en is
      // -500, q is 3 and e returns to 100: three pixels across for ten along.
      const sint64 q = (-en + 2 * M - 1) / (2 * M);
      minor += s * q;
      e = en + q * 2 * M;
    } else {
      e = en;
    }
  }
  for (sint64 major = from; major <= to; ++major) {
    // Only the main axis was clipped beforehand. A line may start outside on this axis and enter
    // later, so those pixels are skipped without ending the walk.
    if (minor >= dmin && minor < dmax) {
      if (yMajor) AddSpan(major, minor, minor + 1);
      else AddSpan(minor, major, major + 1);
    } else if ((s > 0 && minor >= dmax) || (s < 0 && minor < dmin)) {
      break;  // left the clip for good
    }
    e -= 2 * m;
    // One correction is enough, because m never exceeds M and a step takes away at most 2M.
    if (e < 0) minor += s, e += 2 * M;
  }
}
