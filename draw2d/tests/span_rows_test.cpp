// Span rows of convex polygons and ellipses: the edge cases of the top-left
// rule, row ranges and bad vertices, fills on surfaces, and random triangles
// against a plain pixel-centre test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "draw2d/raster/JQSpanRows.h"
#include "draw2d_test_support.h"

namespace {

std::vector<std::array<sint32, 3>> Rows(const cJQSpanRowList& list) {
  std::vector<std::array<sint32, 3>> out;
  for (const cJQSpanRow& r : list) out.push_back({r.y, r.first, r.end});
  return out;
}
using R = std::vector<std::array<sint32, 3>>;

TEST(SpanRows, PolygonTable) {
  struct Case {
    const char* name;
    std::vector<float32> points;
    R rows;
  };
  const Case cases[] = {
      {"square counter-clockwise", {0, 0, 0, 2, 2, 2, 2, 0}, {{0, 0, 2}, {1, 0, 2}}},
      {"square clockwise gives empty runs", {0, 0, 2, 0, 2, 2, 0, 2}, {{0, 2, 0}, {1, 2, 0}}},
      // Top and bottom edges on centre rows: the top row counts, the bottom not.
      {"edges on centre rows", {0, 0.5f, 0, 2.5f, 3, 2.5f, 3, 0.5f}, {{0, 0, 3}, {1, 0, 3}}},
      // Left edge through centres counts, right edge through centres not.
      {"edges on centre columns", {0.5f, 0, 0.5f, 2, 2.5f, 2, 2.5f, 0}, {{0, 0, 2}, {1, 0, 2}}},
      {"two points", {0, 0, 4, 4}, {}},
      {"flat polygon", {0, 1, 5, 1, 9, 1}, {}},
      {"inside one pixel, no centre", {0.1f, 0.1f, 0.1f, 0.4f, 0.4f, 0.4f}, {}},
      {"triangle", {2, 0, 0, 4, 4, 4}, {{0, 2, 2}, {1, 1, 3}, {2, 1, 3}, {3, 0, 4}}},
  };
  for (const Case& c : cases) {
    cJQSpanRowList list{{99, 99, 99}};
    BuildPolygonSpans(list, c.points.data(), sint32(c.points.size() / 2));
    EXPECT_EQ(Rows(list), c.rows) << c.name;
  }
}

TEST(SpanRows, BadVerticesAndRowRange) {
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  const float32 inf = std::numeric_limits<float32>::infinity();
  cJQSpanRowList list;
  for (float32 bad : {nan, inf, -inf}) {
    const float32 p[] = {0, 0, 0, bad, 4, 4};
    BuildPolygonSpans(list, p, 3);
    EXPECT_TRUE(list.empty());
    BuildEllipseSpans(list, 0, 0, bad, 4);
    EXPECT_TRUE(list.empty());
  }
  // A huge polygon yields only the rows asked for, with columns cut to a
  // range that cannot overflow.
  const float32 huge[] = {-1e30f, -1e30f, -1e30f, 1e30f, 1e30f, 1e30f, 1e30f, -1e30f};
  BuildPolygonSpans(list, huge, 4, 10, 14);
  ASSERT_EQ(list.size(), 4u);
  for (sint32 i = 0; i < 4; ++i) {
    EXPECT_EQ(list[size_t(i)].y, 10 + i);
    EXPECT_LT(list[size_t(i)].first, -65536);
    EXPECT_GT(list[size_t(i)].end, 65536);
  }
  // A range starting below several vertices gives the same rows as the full walk.
  const float32 hexagon[] = {10, 0, 2, 5, 3, 20, 12, 30, 19, 18, 17, 3};
  cJQSpanRowList full, part;
  BuildPolygonSpans(full, hexagon, 6);
  BuildPolygonSpans(part, hexagon, 6, 21, 26);
  ASSERT_EQ(part.size(), 5u);
  for (const cJQSpanRow& r : part) {
    const cJQSpanRow& f = full[size_t(r.y - full.front().y)];
    EXPECT_EQ(Rows({r}), Rows({f}));
  }
}

TEST(SpanRows, Ellipses) {
  cJQSpanRowList list;
  BuildEllipseSpans(list, 0, 3, 10, 3);
  EXPECT_TRUE(list.empty()) << "zero height";
  BuildEllipseSpans(list, 0, 0, 4, 4);
  EXPECT_EQ(Rows(list), (R{{0, 1, 3}, {1, 0, 4}, {2, 0, 4}, {3, 1, 3}}));
  BuildEllipseSpans(list, 0, 0, 5, 5, 2, 3);
  EXPECT_EQ(Rows(list), (R{{2, 0, 5}}));

  // FillSurfaceEllipse with inclusive corners (0, 0, 4, 4): five pixels across
  // in the middle row.
  auto s = d2test::MakeSurface(8, 8, kPixelFormatA8R8G8B8);
  s->Fill(0, nullptr);
  FillSurfaceEllipse(s.get(), 0, 0, 4, 4, 0xFFFFFFFF);
  sint32 middle = 0, total = 0;
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 8; ++x) {
      if (s->GetPixel(x, y)) ++total, middle += y == 2;
    }
  EXPECT_EQ(middle, 5);
  EXPECT_EQ(s->GetPixel(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(s->GetPixel(0, 0), 0u);
  EXPECT_EQ(total, 21);
  auto* ds = static_cast<cJQDrawSurface*>(s.get());
  EXPECT_EQ(ds->GetLockCount(), 0u);
}

TEST(SpanRows, FillSpanRowsClipsToSurface) {
  auto s = d2test::MakeSurface(4, 4, kPixelFormatR5G6B5);
  s->Fill(0, nullptr);
  // Rows above the top are skipped; the first row at the bottom ends the fill.
  const cJQSpanRowList rows{{-2, 0, 4}, {-1, 0, 4}, {0, -5, 2}, {1, 3, 9}, {2, 2, 2}, {4, 0, 4}, {5, 0, 4}};
  FillSpanRows(rows, s.get(), 0xF800);
  const char* want[] = {"XX..", "...X", "....", "...."};
  for (sint32 y = 0; y < 4; ++y)
    for (sint32 x = 0; x < 4; ++x)
      EXPECT_EQ(s->GetPixel(x, y), want[y][x] == 'X' ? 0xF800u : 0u) << x << "," << y;
}

// Random counter-clockwise triangles against the centre test with the
// top-left rule; centres within a hair of an edge are not judged.
TEST(SpanRows, TrianglesAgainstPixelCentres) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float32> coord(-4.0f, 36.0f);
  auto s = d2test::MakeSurface(32, 32, kPixelFormatA8R8G8B8);
  for (int iter = 0; iter < 300; ++iter) {
    float32 p[6];
    for (float32& v : p) v = coord(rng);
    // Counter-clockwise on the screen: cross product of the edges negative.
    const double cross = double(p[2] - p[0]) * (p[5] - p[1]) - double(p[3] - p[1]) * (p[4] - p[0]);
    if (cross > 0) std::swap(p[2], p[4]), std::swap(p[3], p[5]);
    s->Fill(0, nullptr);
    FillSurfaceTriangle(s.get(), p[0], p[1], p[2], p[3], p[4], p[5], 1);
    for (sint32 y = 0; y < 32; ++y)
      for (sint32 x = 0; x < 32; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        bool inside = true, near = false;
        for (int e = 0; e < 3; ++e) {
          const double ax = p[2 * e], ay = p[2 * e + 1], bx = p[2 * ((e + 1) % 3)], by = p[2 * ((e + 1) % 3) + 1];
          const double len = std::hypot(bx - ax, by - ay);
          const double d = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / (len > 0 ? len : 1);
          if (std::fabs(d) < 1e-3) near = true;
          if (d > 0) inside = false;
        }
        if (near) continue;
        EXPECT_EQ(s->GetPixel(x, y), inside ? 1u : 0u) << "triangle " << iter << " pixel " << x << "," << y;
      }
  }
}

}  // namespace
