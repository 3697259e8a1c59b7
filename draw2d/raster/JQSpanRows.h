#pragma once
// Span rows: a convex polygon or an ellipse in float pixel coordinates turned
// into one horizontal run of pixels per row (pixel centres by the top-left
// rule), and the fill of such a list on a drawing surface.
#include <vector>

#include "draw2d/device/JQDrawSurfaceIf.h"

// Row y, columns [first, end); first >= end is an empty run.
struct cJQSpanRow {
  sint32 y;
  sint32 first;
  sint32 end;
};
using cJQSpanRowList = std::vector<cJQSpanRow>;

// The rows a builder produces unless told otherwise: wide enough for every
// surface (at most 65535 pixels a side) drawn at any offset of that size.
constexpr sint32 kSpanRowLimit = 1 << 17;

// A convex polygon of n (x, y) float pairs, vertices counter-clockwise on the
// screen (y downwards); the other order yields only empty runs. Fewer than 3
// points or a coordinate that is not finite leave the list empty. Only rows
// in [firstRow, endRow) are produced.
void BuildPolygonSpans(cJQSpanRowList& list, const float32* points, sint32 n, sint32 firstRow = -kSpanRowLimit,
                       sint32 endRow = kSpanRowLimit);
// The ellipse inscribed in the float rectangle; only rows in [firstRow,
// endRow).
void BuildEllipseSpans(cJQSpanRowList& list, float32 left, float32 top, float32 right, float32 bottom,
                       sint32 firstRow = -kSpanRowLimit, sint32 endRow = kSpanRowLimit);
// Fills every non-empty run, clipped to the surface, with a native pixel.
void FillSpanRows(const cJQSpanRowList& list, cIJQDrawSurface* surface, uint32 pixel);
// Integer rectangle, right and bottom inclusive.
void FillSurfaceEllipse(cIJQDrawSurface* surface, sint32 left, sint32 top, sint32 right, sint32 bottom, uint32 pixel);
void FillSurfaceTriangle(cIJQDrawSurface* surface, float32 x0, float32 y0, float32 x1, float32 y1, float32 x2,
                         float32 y2, uint32 pixel);
