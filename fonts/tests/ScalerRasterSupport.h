/*
 * Flattens contours of points into the parallel arrays the scaler's raster takes, runs one fill
 * and copies the result into a record that owns its bits. A test adds contours, picks the fill
 * options, fills, then checks single pixels, rows of text or a sum. The raster is deleted before
 * the record is returned, so later checks depend only on the copy.
 */
#pragma once
// Test support: outlines given as contours of 26.6 points, filled with the
// scaler's raster into a plain bitmap record.
#include <string>
#include <vector>

#include "fonts/scaler/ScalerRaster.h"

struct cTestPoint {
  sint32 x, y;
  bool on = true;
};

struct cTestOutline {
  std::vector<sint16> starts, ends;
  std::vector<sint32> x, y;
  std::vector<uint8> on;
  void AddContour(const std::vector<cTestPoint>& points) {
    starts.push_back(sint16(x.size()));
    for (const auto& p : points) {
      x.push_back(p.x);
      y.push_back(p.y);
      on.push_back(p.on ? 1 : 0);
    }
    // Both indexes are inclusive: contours of 4 and 3 points give starts 0, 4 and ends 3, 6.
    ends.push_back(sint16(x.size() - 1));
  }
};

struct cTestBitmap {
  sint32 left = 0, top = 0, width = 0, height = 0, stride = 0;  // pixels; top exclusive
  bool grey = false;
  bool droppedRows = false, droppedColumns = false;
  std::vector<uint8> bits;
  int At(sint32 px, sint32 py) const {  // absolute pixel, rows upward
    // Storage runs top row first, so with top 10 the pixel row 9 is stored row 0. A pixel outside
    // the box reads as 0.
    const sint32 cx = px - left, row = top - 1 - py;
    if (cx < 0 || cx >= width || row < 0 || row >= height) return 0;
    if (grey) return bits[size_t(row * stride + cx)];
    // The leftmost pixel is the high bit: column 10 is bit 5 of byte 1.
    return (bits[size_t(row * stride + (cx >> 3))] >> (7 - (cx & 7))) & 1;
  }
  // Rows top first, '#' for a set pixel ('.' otherwise); grey counts non-zero.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (sint32 py = top - 1; py >= top - height; --py) {
      std::string line;
      for (sint32 px = left; px < left + width; ++px) line += At(px, py) ? '#' : '.';
      out.push_back(line);
    }
    return out;
  }
  // Sums grey values, or counts set pixels in a one-bit bitmap.
  long Total() const {
    long t = 0;
    for (sint32 py = top - height; py < top; ++py)
      for (sint32 px = left; px < left + width; ++px) t += At(px, py);
    return t;
  }
};

struct cTestFill {
  bool grey = false, dropoutRows = false, dropoutColumns = false, expand = false;
  uint8 curveKind = 2;
};

inline cTestBitmap FillOutline(cScalerMemory* memory, const cTestOutline& o, const cTestFill& f) {
  cScalerRaster* r = ScalerNewRaster(memory, sint32(o.starts.size()), o.starts.data(), o.ends.data(), o.x.data(),
                                     o.y.data(), o.on.data(), f.grey, f.curveKind, f.dropoutRows, f.dropoutColumns,
                                     false, false, 0);
  ScalerRasterFill(r, false, nullptr, nullptr, f.expand, nullptr, false);
  cTestBitmap b;
  b.left = r->left;
  b.top = r->top;
  b.width = r->right - r->left;
  b.height = r->top - r->bottom;
  b.stride = r->stride;
  b.grey = f.grey;
  b.droppedRows = r->droppedRows;
  b.droppedColumns = r->droppedColumns;
  // Copied while the raster still exists.
  if (r->bitmap) b.bits.assign(r->bitmap, r->bitmap + size_t(b.height) * size_t(b.stride));
  ScalerDeleteRaster(r);
  return b;
}
