#include "draw2d/raster/JQSpanRows.h"

#include <algorithm>
#include <cmath>

namespace {

// Vertex of the polygon walk: shifted to pixel-centre space, with its row.
struct Vertex {
  double x, y;
  sint32 row;
};

// Rows and columns of far-away shapes are kept within this range; edges
// whose ends lie within it fit 16.16 in 64 bits.
constexpr double kCoordLimit = 1073741824.0;  // 2^30

sint32 ClampRow(double v) { return static_cast<sint32>(std::clamp(v, -kCoordLimit, kCoordLimit)); }

// An edge in 16.16 (held in 64 bits: slopes of nearly flat edges are large).
// An edge with an end more than 2^30 pixels out cannot be held in 16.16
// without distorting it: its column is worked out row by row from its end
// point instead.
struct Edge {
  sint64 x = 0;
  sint64 step = 0;
  sint32 endRow = 0;
  sint32 from = 0, to = 0;
  bool direct = false;
  double ax = 0, ay = 0, slope = 0;
};

// Sets up the edge from a to b for row r; x >> 16 is the ceiling of the
// edge's x on that row.
void BuildEdgeStep(Edge& e, const Vertex* v, sint32 a, sint32 b, sint32 r) {
  const Vertex& A = v[a];
  const Vertex& B = v[b];
  const double dy = B.y - A.y;
  const double slope = dy != 0.0 ? (B.x - A.x) / dy : 0.0;
  const double x = std::clamp((A.x + (r - A.y) * slope) * 65536.0 + 0.5, -kCoordLimit * 65536.0, kCoordLimit * 65536.0);
  const double s = std::clamp(slope * 65536.0 + 0.5, -kCoordLimit * 65536.0, kCoordLimit * 65536.0);
  e.x = static_cast<sint64>(std::floor(x)) + 0xFFFF;
  e.step = static_cast<sint64>(std::floor(s));
  e.endRow = B.row;
  e.from = a;
  e.to = b;
  e.direct = !(std::fabs(A.x) <= kCoordLimit && std::fabs(B.x) <= kCoordLimit);
  e.ax = A.x;
  e.ay = A.y;
  e.slope = slope;
}

sint32 Column(sint64 x) { return static_cast<sint32>(std::clamp<sint64>(x >> 16, -(1LL << 30), 1LL << 30)); }

sint32 EdgeColumn(const Edge& e, sint32 r) {
  if (!e.direct) return Column(e.x);
  const double x = std::ceil(e.ax + (r - e.ay) * e.slope);
  return static_cast<sint32>(std::clamp(x, -kCoordLimit, kCoordLimit));
}

void StepEdge(Edge& e) {
  if (!e.direct) e.x += e.step;
}

}  // namespace

void BuildPolygonSpans(cJQSpanRowList& list, const float32* points, sint32 n, sint32 firstRow, sint32 endRow) {
  list.clear();
  if (!points || n < 3) return;
  for (sint32 i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(points[i])) return;
  }
  sint32 top = 0;
  for (sint32 i = 1; i < n; ++i) {
    if (points[2 * i + 1] < points[2 * top + 1]) top = i;
  }
  // Small polygons (the usual triangles and quadrilaterals) need no heap.
  Vertex local[16];
  std::vector<Vertex> heap;
  Vertex* verts = local;
  if (n > 16) {
    heap.resize(static_cast<size_t>(n));
    verts = heap.data();
  }
  for (sint32 i = 0; i < n; ++i) {
    const sint32 k = (top + i) % n;
    const double x = static_cast<double>(points[2 * k]) - 0.5;
    const double y = static_cast<double>(points[2 * k + 1]) - 0.5;
    verts[i] = {x, y, ClampRow(std::ceil(y))};
  }
  const Vertex* v = verts;
  sint32 r = v[0].row;
  Edge left, right;
  BuildEdgeStep(left, v, 0, 1, r);
  BuildEdgeStep(right, v, 0, n - 1, r);
  sint32 li = 1;      // record at the end of the left edge
  sint32 rc = n - 1;  // record at the end of the right edge
  while (r < endRow) {
    if (r >= left.endRow) {
      while (li < n && v[li].row <= r) ++li;
      if (li >= n) break;
      BuildEdgeStep(left, v, li - 1, li, r);
    }
    if (r >= right.endRow) {
      sint32 k = rc - 1;
      while (k > 0 && v[k].row == r) --k;
      if (k <= 0 || v[k].row < r) break;
      BuildEdgeStep(right, v, k + 1, k, r);
      rc = k;
    }
    if (r < firstRow) {
      // Jump to the first row asked for, stopping at every vertex row on the
      // way so that the chains move as they would row by row.
      const sint32 next = std::min({firstRow, left.endRow, right.endRow});
      if (next > r) {
        r = next;
        BuildEdgeStep(left, v, left.from, left.to, r);
        BuildEdgeStep(right, v, right.from, right.to, r);
      }
      continue;
    }
    list.push_back({r, EdgeColumn(left, r), EdgeColumn(right, r)});
    StepEdge(left);
    StepEdge(right);
    ++r;
  }
}

void BuildEllipseSpans(cJQSpanRowList& list, float32 left, float32 top, float32 right, float32 bottom,
                       sint32 firstRow, sint32 endRow) {
  list.clear();
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
  const sint32 first = std::max(ClampRow(std::ceil(static_cast<double>(top) - 0.5)), firstRow);
  const sint32 last = std::min(ClampRow(std::ceil(static_cast<double>(bottom) - 0.5)), endRow - 1);
  if (last < first) return;
  const double cx = (static_cast<double>(left) + right) / 2.0 - 0.5;
  const double cy = (static_cast<double>(top) + bottom) / 2.0 - 0.5;
  const double h = static_cast<double>(bottom) - top;
  const double q0 = h * h / 4.0;
  const double ratio = (static_cast<double>(right) - left) / h;
  for (sint32 i = first; i <= last; ++i) {
    const double t = i - cy;
    if (q0 - t * t > 0.0) {
      const double w = std::sqrt(q0 - t * t) * ratio;
      const sint32 a = ClampRow(std::ceil(cx - w));
      const sint32 b = ClampRow(std::ceil(cx + w));
      if (a < b) list.push_back({i, a, b});
    }
  }
}

void FillSpanRows(const cJQSpanRowList& list, cIJQDrawSurface* surface, uint32 pixel) {
  if (!surface) return;
  const cJQDrawRect rect = *surface->GetRectRef();
  auto it = list.begin();
  while (it != list.end() && it->y < rect.top) ++it;
  if (!surface->Lock(kLockShapeFill)) return;
  for (; it != list.end() && it->y < rect.bottom; ++it) {
    const sint32 first = std::max(it->first, rect.left);
    const sint32 end = std::min(it->end, rect.right);
    if (first < end) surface->FillRectCoords(pixel, first, it->y, end, it->y + 1, nullptr);
  }
  surface->Unlock(kLockShapeFill);
}

void FillSurfaceEllipse(cIJQDrawSurface* surface, sint32 left, sint32 top, sint32 right, sint32 bottom,
                        uint32 pixel) {
  if (!surface || !surface->Lock(kLockShapeFill)) return;
  const cJQDrawRect rect = *surface->GetRectRef();
  cJQSpanRowList rows;
  BuildEllipseSpans(rows, static_cast<float32>(left), static_cast<float32>(top), static_cast<float32>(right) + 1.0f,
                    static_cast<float32>(bottom) + 1.0f, rect.top, rect.bottom);
  FillSpanRows(rows, surface, pixel);
  surface->Unlock(kLockShapeFill);
}

void FillSurfaceTriangle(cIJQDrawSurface* surface, float32 x0, float32 y0, float32 x1, float32 y1, float32 x2,
                         float32 y2, uint32 pixel) {
  if (!surface) return;
  const cJQDrawRect rect = *surface->GetRectRef();
  const float32 points[6] = {x0, y0, x1, y1, x2, y2};
  cJQSpanRowList rows;
  BuildPolygonSpans(rows, points, 3, rect.top, rect.bottom);
  FillSpanRows(rows, surface, pixel);
}
