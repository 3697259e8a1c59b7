/*
 * Produces reference pixels for a glyph: an outline is loaded from a font and scaled to 26.6,
 * FreeType fills it, and a mask marks the pixels that its edge touches or nearly touches. The
 * filled bitmap fixes the pixel rectangle and the mask is laid out over the same one, rows upward,
 * so one index serves both.
 */
#pragma once
// Test support: FreeType as a reference for the scaler (tests only; the
// program never links FreeType). Loads unscaled DejaVu outlines and renders
// outlines with FreeType's own rasterisers.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <string>
#include <vector>

#include "ScalerRasterSupport.h"

inline std::string DejaVuPath(const char* file) { return std::string("/usr/share/fonts/truetype/dejavu/") + file; }

struct cFreeTypeLibrary {
  FT_Library library = nullptr;
  cFreeTypeLibrary() { FT_Init_FreeType(&library); }
  ~cFreeTypeLibrary() { FT_Done_FreeType(library); }
};

// A face must be destroyed before its library, because FT_Done_FreeType also releases the faces
// still open. The member stays null when the font can't be opened.
struct cFreeTypeFace {
  FT_Face face = nullptr;
  cFreeTypeFace(FT_Library library, const std::string& path) {
    if (FT_New_Face(library, path.c_str(), 0, &face)) face = nullptr;
  }
  ~cFreeTypeFace() {
    if (face) FT_Done_Face(face);
  }
};

// A glyph's outline in font units, scaled to 26.6 at ppem pixels per em.
inline bool ScaledOutline(FT_Face face, FT_UInt glyph, int ppem, cTestOutline* out) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) return false;
  const FT_Outline& o = face->glyph->outline;
  // A glyph without contours, such as a space, also answers false, and out is then left as it was.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || o.n_contours <= 0) return false;
  // Font units become 1/64 pixels: at 16 ppem and 2048 units per em the scale is 0.5, so 1409
  // becomes 704.5 and is rounded to 705.
  const double scale = double(ppem) * 64.0 / face->units_per_EM;
  *out = cTestOutline();
  int first = 0;
  for (int c = 0; c < o.n_contours; ++c) {
    std::vector<cTestPoint> points;
    for (int i = first; i <= o.contours[c]; ++i)
      points.push_back({sint32(std::lround(o.points[i].x * scale)), sint32(std::lround(o.points[i].y * scale)),
                        FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON});
    out->AddContour(points);
    first = o.contours[c] + 1;
  }
  return true;
}

// FreeType's rendering of the outline over the pixel rectangle [x0, x0 + w) x [y0, y0 + h).
struct cReferenceBitmap {
  sint32 x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint8> values;  // 0/1 (mono) or 0-255, rows upward from y0
  int At(sint32 px, sint32 py) const {
    if (px < x0 || py < y0 || px >= x0 + width || py >= y0 + height) return 0;
    return values[size_t((py - y0) * width + (px - x0))];
  }
};

inline cReferenceBitmap FreeTypeFill(FT_Library library, const cTestOutline& src, bool grey) {
  cReferenceBitmap ref;
  // The outline must have at least one point. Off-curve points count too, which is enough because
  // a quadratic curve stays within the hull of its points.
  sint32 xMin = src.x[0], xMax = src.x[0], yMin = src.y[0], yMax = src.y[0];
  for (size_t i = 0; i < src.x.size(); ++i) {
    xMin = std::min(xMin, src.x[i]), xMax = std::max(xMax, src.x[i]);
    yMin = std::min(yMin, src.y[i]), yMax = std::max(yMax, src.y[i]);
  }
  // The box is rounded outward to whole pixels and widened by two on each side. For x from 70 to
  // 300, x0 is 1 - 2 = -1 and the width is 5 + 2 + 1 = 8.
  ref.x0 = (xMin >> 6) - 2;
  ref.y0 = (yMin >> 6) - 2;
  ref.width = ((xMax + 63) >> 6) + 2 - ref.x0;
  ref.height = ((yMax + 63) >> 6) + 2 - ref.y0;
  std::vector<FT_Vector> points(src.x.size());
  std::vector<char> tags(src.x.size());
  std::vector<short> contours(src.ends.begin(), src.ends.end());
  for (size_t i = 0; i < src.x.size(); ++i) {
    points[i].x = src.x[i] - ref.x0 * 64;
    points[i].y = src.y[i] - ref.y0 * 64;
    tags[i] = src.on[i] ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC;
  }
  FT_Outline outline{};
  outline.n_contours = short(contours.size());
  outline.n_points = short(points.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  // FreeType's own dropout pixels are not the scaler's: leave them out.
  outline.flags = FT_OUTLINE_IGNORE_DROPOUTS;
  const int pitch = grey ? ref.width : (ref.width + 7) / 8;
  // The zero fill matters: FreeType draws into this buffer without clearing it first.
  std::vector<uint8> buffer(size_t(pitch) * size_t(ref.height));
  FT_Bitmap bitmap{};
  bitmap.rows = unsigned(ref.height);
  bitmap.width = unsigned(ref.width);
  bitmap.pitch = pitch;
  bitmap.buffer = buffer.data();
  bitmap.num_grays = grey ? 256 : 2;
  bitmap.pixel_mode = grey ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
  FT_Outline_Get_Bitmap(library, &outline, &bitmap);
  ref.values.resize(size_t(ref.width) * size_t(ref.height));
  // With a positive pitch the first row is the top one, so the rows are turned over here. Mono
  // packs eight pixels to a byte, highest bit first: pixel 9 is bit 6 of byte 1.
  for (sint32 j = 0; j < ref.height; ++j)
    for (sint32 i = 0; i < ref.width; ++i) {
      const uint8* row = buffer.data() + size_t(j) * size_t(pitch);
      const int v = grey ? row[i] : (row[i >> 3] >> (7 - (i & 7))) & 1;
      ref.values[size_t((ref.height - 1 - j) * ref.width + i)] = uint8(v);
    }
  return ref;
}

// Pixels whose square the outline crosses (curves flattened finely), over the reference's rectangle.
inline std::vector<uint8> BoundaryPixels(const cTestOutline& o, const cReferenceBitmap& ref) {
  std::vector<uint8> mask(size_t(ref.width) * size_t(ref.height));
  auto mark = [&](double x, double y) {
    // The raster flattens curves to within 4/64 pixel (grey): pixels that
    // close to the outline count as crossed.
    const double eps = 8;
    // At x = 60 the samples 52, 60 and 68 mark both pixel 0 and pixel 1.
    for (double dx : {-eps, 0.0, eps})
      for (double dy : {-eps, 0.0, eps}) {
        const sint32 px = sint32(std::floor((x + dx) / 64)), py = sint32(std::floor((y + dy) / 64));
        if (px >= ref.x0 && py >= ref.y0 && px < ref.x0 + ref.width && py < ref.y0 + ref.height)
          mask[size_t((py - ref.y0) * ref.width + (px - ref.x0))] = 1;
      }
  };
  auto line = [&](double ax, double ay, double bx, double by) {
    // Samples lie less than 4/64 pixel apart on the longer axis; the added 1 keeps a zero-length
    // line from dividing by zero.
    const int steps = int(std::max(std::abs(bx - ax), std::abs(by - ay)) / 4) + 1;
    for (int s = 0; s <= steps; ++s) mark(ax + (bx - ax) * s / steps, ay + (by - ay) * s / steps);
  };
  auto conic = [&](double ax, double ay, double cx, double cy, double bx, double by) {
    const int n = 32;
    double px = ax, py = ay;
    for (int s = 1; s <= n; ++s) {
      const double t = double(s) / n, u = 1 - t;
      const double qx = u * u * ax + 2 * u * t * cx + t * t * bx, qy = u * u * ay + 2 * u * t * cy + t * t * by;
      line(px, py, qx, qy);
      px = qx, py = qy;
    }
  };
  for (size_t c = 0; c < o.starts.size(); ++c) {
    const int first = o.starts[c], last = o.ends[c], n = last - first + 1;
    // Expand implied on-curve midpoints, then walk on/off/on pieces.
    std::vector<std::pair<double, double>> pts;
    std::vector<bool> on;
    for (int k = 0; k < n; ++k) {
      const int i = first + k, j = first + (k + 1) % n;
      pts.push_back({double(o.x[i]), double(o.y[i])});
      on.push_back(o.on[i]);
      if (!o.on[i] && !o.on[j]) {
        pts.push_back({(o.x[i] + o.x[j]) / 2.0, (o.y[i] + o.y[j]) / 2.0});
        on.push_back(true);
      }
    }
    size_t s = 0;
    while (s < pts.size() && !on[s]) ++s;
    // This skips only a contour without points: one made of off-curve points alone has gained
    // on-curve midpoints above.
    if (s == pts.size()) continue;
    const size_t m = pts.size();
    // No two off-curve points are adjacent by now, so each piece ends on an on-curve point and the
    // walk closes exactly at k = m. On, off, off, on becomes five points: two curves, then a line
    // back to the start.
    for (size_t k = 0; k < m;) {
      const size_t a = (s + k) % m, b = (s + k + 1) % m;
      if (on[b]) {
        line(pts[a].first, pts[a].second, pts[b].first, pts[b].second);
        k += 1;
      } else {
        const size_t e = (s + k + 2) % m;
        conic(pts[a].first, pts[a].second, pts[b].first, pts[b].second, pts[e].first, pts[e].second);
        k += 2;
      }
    }
  }
  return mask;
}
