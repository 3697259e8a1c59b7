// Shapes and blits against pixel models written from geometry alone: which
// pixel centres a polygon, an ellipse, a rectangle, a point or an aliased
// line covers (top-left rule: centres on a left or top edge are inside, on a
// right or bottom edge outside), how many of a pixel's 8 x 8 sub-sample
// centres an anti-aliased fill counts and the blend that makes, which pixels
// a midpoint ring covers, and which source pixel every target pixel of a
// blit shows. Seeded shapes go
// through the real entry points (the span builders, the surface fills, the
// ring routine and the paint context on a real blit engine) into real
// surfaces, and every pixel is compared with its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d/raster/JQSpanRows.h"
#include "draw2d_test_support.h"
#include "paint_service_fixture.h"
#include "span_model.h"

namespace raster_model {
namespace {

using d2test::MakeSurface;

constexpr uint32 kInk = 0xFFFFFFFF;
constexpr uint32 kPaper = 0xFF102030;

// Judgement of one pixel: covered, not covered, or too close to a boundary
// for float arithmetic to decide.
enum class Cover { kOut, kIn, kUnsure };

template <class Model>
std::string Compare(cIJQDrawSurface* s, uint32 ink, uint32 paper, Model&& model) {
  std::ostringstream out;
  const sint32 w = s->GetWidth(), h = s->GetHeight();
  int shown = 0;
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      const Cover want = model(x, y);
      if (want == Cover::kUnsure) continue;
      const uint32 got = s->GetPixel(x, y);
      const uint32 expect = want == Cover::kIn ? ink : paper;
      if (got != expect && shown++ < 6) out << " (" << x << "," << y << ") " << (want == Cover::kIn ? "missing" : "extra");
    }
  return out.str();
}

// ---- Polygons

struct Pt {
  double x, y;
};

// The run of a y-monotone polygon on the horizontal line at y: the smallest
// and largest x where an edge meets the line (horizontal edges give both
// ends). False when the line misses the polygon.
bool Crossing(const std::vector<Pt>& poly, double y, double* lo, double* hi) {
  bool any = false;
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt a = poly[i], b = poly[(i + 1) % n];
    if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
    double xs[2];
    int k = 0;
    if (a.y == b.y) {
      xs[k++] = a.x;
      xs[k++] = b.x;
    } else {
      xs[k++] = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
    }
    for (int j = 0; j < k; ++j) {
      if (!any || xs[j] < *lo) *lo = xs[j];
      if (!any || xs[j] > *hi) *hi = xs[j];
      any = true;
    }
  }
  return any;
}

// Coverage of pixel (x, y) by a counter-clockwise y-monotone polygon; tol is
// the distance from a boundary below which the pixel is not judged (0: the
// arithmetic is exact).
Cover PolygonCover(const std::vector<Pt>& poly, sint32 x, sint32 y, double tol) {
  double top = poly[0].y, bottom = poly[0].y;
  for (const Pt& p : poly) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  const double cx = x + 0.5, cy = y + 0.5;
  if (tol > 0) {
    for (const Pt& p : poly)
      if (std::fabs(p.y - cy) < tol) return Cover::kUnsure;
  }
  if (cy < top || cy >= bottom) return Cover::kOut;
  double lo = 0, hi = 0;
  if (!Crossing(poly, cy, &lo, &hi)) return Cover::kOut;
  if (tol > 0 && (std::fabs(cx - lo) < tol || std::fabs(cx - hi) < tol)) return Cover::kUnsure;
  return cx >= lo && cx < hi ? Cover::kIn : Cover::kOut;
}

std::vector<float32> Flat(const std::vector<Pt>& poly) {
  std::vector<float32> out;
  for (const Pt& p : poly) out.push_back(float32(p.x)), out.push_back(float32(p.y));
  return out;
}

std::vector<Pt> Rotated(const std::vector<Pt>& poly, size_t k) {
  std::vector<Pt> out(poly.size());
  for (size_t i = 0; i < poly.size(); ++i) out[i] = poly[(i + k) % poly.size()];
  return out;
}

// A centrally symmetric convex polygon whose edges have dyadic slopes and
// vertices on the half-pixel grid, so that the fixed-point edge walk is
// exact and centres lying on edges are judged by the rule alone.
std::vector<Pt> ExactPolygon(std::mt19937& rng, double cx, double cy) {
  const double dys[] = {0.0, 0.5, 1.0, 2.0, 4.0, 8.0};
  std::vector<Pt> edges;
  const int k = 1 + int(rng() % 4);
  for (int i = 0; i < k; ++i) {
    const double dy = dys[rng() % 6];
    const double dx = dy == 0 ? 0.5 * double(1 + rng() % 16) : 0.5 * (double(rng() % 33) - 16.0);
    edges.push_back({dx, dy});
  }
  // Going down the left side: edges with dy > 0 sorted so that the polygon
  // turns counter-clockwise on the screen (y down), then the mirrored half.
  std::sort(edges.begin(), edges.end(), [](const Pt& a, const Pt& b) {
    return std::atan2(a.y, a.x) > std::atan2(b.y, b.x);  // from pointing down-left round to right
  });
  std::vector<Pt> half = edges;
  for (const Pt& e : edges) half.push_back({-e.x, -e.y});
  std::vector<Pt> poly;
  Pt p{0, 0};
  for (const Pt& e : half) {
    poly.push_back(p);
    p.x += e.x;
    p.y += e.y;
  }
  // Centre it on the half-pixel grid near (cx, cy).
  double mx = 0, my = 0;
  for (const Pt& q : poly) mx += q.x, my += q.y;
  mx /= double(poly.size()), my /= double(poly.size());
  const double sx = std::round((cx - mx) * 2) / 2, sy = std::round((cy - my) * 2) / 2;
  for (Pt& q : poly) q.x += sx, q.y += sy;
  return poly;
}

// The convex hull of the points, counter-clockwise on the screen.
std::vector<Pt> Hull(std::vector<Pt> pts) {
  std::sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](const Pt& o, const Pt& a, const Pt& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
  std::vector<Pt> hull;
  for (int pass = 0; pass < 2; ++pass) {
    const size_t base = hull.size();
    for (size_t i = 0; i < pts.size(); ++i) {
      const Pt& p = pass == 0 ? pts[i] : pts[pts.size() - 1 - i];
      while (hull.size() >= base + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
      hull.push_back(p);
    }
    hull.pop_back();
  }
  // Monotone chain gives counter-clockwise in y-up axes, which is clockwise
  // on the screen: reverse.
  std::reverse(hull.begin(), hull.end());
  return hull;
}

// Random points, or many points round an ellipse (more vertices than the
// builder keeps on its stack); their hull.
std::vector<Pt> RandomConvex(std::mt19937& rng, double lo, double hi, int count) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<Pt> pts;
  if (count > 16) {
    const double cx = d(rng), cy = d(rng), rx = (hi - lo) / 4, ry = (hi - lo) / 5;
    std::uniform_real_distribution<double> a(0, 6.283185307179586);
    for (int i = 0; i < count; ++i) {
      const double t = a(rng);
      pts.push_back({double(float32(cx + rx * std::cos(t))), double(float32(cy + ry * std::sin(t)))});
    }
  } else {
    for (int i = 0; i < count; ++i) pts.push_back({double(float32(d(rng))), double(float32(d(rng)))});
  }
  return Hull(pts);
}

// A y-monotone polygon that is not convex: a left chain and a right chain of
// random x at increasing y, meeting at the top and the bottom; some rows may
// pinch to a point (the chains touch there).
std::vector<Pt> MonotoneConcave(std::mt19937& rng, double x0, double y0) {
  // Rows apart by powers of two keep the edge walk exact.
  const double steps[] = {0.5, 1.0, 2.0, 4.0};
  const int k = 1 + int(rng() % 4);
  std::vector<double> ys;
  double y = y0;
  for (int i = 0; i < k; ++i) ys.push_back(y += steps[rng() % 4]);
  const double bottom = y + steps[rng() % 4];
  const double topX = x0 + double(rng() % 16) * 0.5, bottomX = x0 + double(rng() % 16) * 0.5;
  std::vector<Pt> left, right;
  for (double row : ys) {
    const double a = x0 + double(rng() % 24) * 0.5 - 4, b = a + double(rng() % 20) * 0.5;
    left.push_back({a, row});
    right.push_back({b, row});
  }
  std::vector<Pt> poly{{topX, y0}};
  for (const Pt& p : left) poly.push_back(p);
  poly.push_back({bottomX, bottom});
  for (auto it = right.rbegin(); it != right.rend(); ++it) poly.push_back(*it);
  return poly;
}

struct NullFactory : cIJQDrawContextFactory {
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool CreateDrawContext(cIJQUnknown*, cIJQDrawContext**) override { return false; }
};

class RasterModelTest : public d2test::PaintServiceTest<NullFactory> {
 protected:
  cJQRefPtr<cIJQPaintContext> Painter(cIJQDrawSurface* target) {
    cJQRefPtr<cIJQPaintContext> p;
    cIJQUnknown* o = JQNewPaintContext();
    EXPECT_TRUE(o->QueryInterface(kIIDJQPaintContext, p.AsOutVoid()));
    EXPECT_TRUE(p->SetTarget(target));
    p->SetAntialias(0);
    p->SetColor(kInk);
    return p;
  }
};

bool InRect(sint32 x, sint32 y, const cJQDrawRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Exact polygons through every polygon entry: the span builder filled by
// FillSpanRows, FillSurfaceTriangle (for triangles) and the paint context's
// polygon, triangle and quadrilateral kinds under a clip; each with the
// vertex list started at every vertex. Also random float hulls judged away
// from their edges, and y-monotone concave and self-touching outlines.
TEST_F(RasterModelTest, PolygonsCoverTheirPixelCentres) {
  std::mt19937 rng(0x9017);
  auto s = MakeSurface(40, 32, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  int cases = 0;
  for (int round = 0; round < 400; ++round) {
    const int family = round % 4;
    std::vector<Pt> poly;
    double tol = 0;
    if (family == 0) {
      poly = ExactPolygon(rng, double(rng() % 48) - 4, double(rng() % 40) - 4);
    } else if (family == 1) {
      poly = RandomConvex(rng, -6, 46, rng() % 4 ? 3 + int(rng() % 6) : 17 + int(rng() % 40));
      tol = 1e-3;
      if (poly.size() < 3) continue;
    } else if (family == 2) {
      poly = MonotoneConcave(rng, double(rng() % 30), double(rng() % 24) - 4);
    } else {
      // Far-away vertices: a triangle or quadrilateral reaching millions of
      // pixels out, crossing the surface.
      const double big = double(1 << (10 + rng() % 12));
      const double ax = double(rng() % 40), ay = double(rng() % 32);
      poly = {{ax - big, ay - big * 0.75}, {ax - big * 0.5, ay + big}, {ax + big, ay + big * 0.25}};
      if (rng() % 2) poly.push_back({ax + big * 0.5, ay - big});
      tol = 1e-3;
    }
    const cJQDrawRect clip{sint32(rng() % 20) - 4, sint32(rng() % 16) - 4, 20 + sint32(rng() % 28),
                           16 + sint32(rng() % 20)};
    for (size_t start = 0; start < poly.size(); ++start) {
      const std::vector<Pt> q = Rotated(poly, start);
      const std::vector<float32> f = Flat(q);
      const sint32 n = sint32(q.size());
      SCOPED_TRACE(::testing::Message() << "round " << round << " start " << start << " family " << family);
      auto model = [&](sint32 x, sint32 y) { return PolygonCover(q, x, y, tol); };
      // The span rows filled straight into the surface.
      s->Fill(kPaper, nullptr);
      cJQSpanRowList rows;
      BuildPolygonSpans(rows, f.data(), n, 0, 32);
      FillSpanRows(rows, s.get(), kInk);
      EXPECT_EQ(Compare(s.get(), kInk, kPaper, model), "") << "span rows";
      if (n == 3) {
        s->Fill(kPaper, nullptr);
        FillSurfaceTriangle(s.get(), f[0], f[1], f[2], f[3], f[4], f[5], kInk);
        EXPECT_EQ(Compare(s.get(), kInk, kPaper, model), "") << "surface triangle";
      }
      if (family == 2) continue;  // the paint context's kinds take convex shapes
      // The paint context: one polygon, and a triangle or quadrilateral when
      // it has 3 or 4 corners.
      auto clipped = [&](sint32 x, sint32 y) { return InRect(x, y, clip) ? model(x, y) : Cover::kOut; };
      s->Fill(kPaper, nullptr);
      p->ResetClip();
      p->IntersectClipUntranslated(clip);
      p->DrawPrimitivesUntranslated(kPrimitivePolygon, f.data(), n);
      EXPECT_EQ(Compare(s.get(), kInk, kPaper, clipped), "") << "paint polygon";
      if (n == 4 || n == 3) {
        s->Fill(kPaper, nullptr);
        p->DrawPrimitivesUntranslated(n == 4 ? kPrimitiveQuads : kPrimitiveTriangles, f.data(), n);
        EXPECT_EQ(Compare(s.get(), kInk, kPaper, clipped), "") << "paint quad or triangle";
      }
      ++cases;
    }
  }
  EXPECT_GT(cases, 500);
}

// Degenerate outlines draw nothing; non-monotone ones stay inside their
// bounding box and give rows in order, one per row.
TEST_F(RasterModelTest, DegenerateAndTangledPolygons) {
  struct Case {
    const char* name;
    std::vector<float32> points;
  };
  const Case empty[] = {
      {"collinear", {0, 0, 4, 4, 8, 8}},
      {"collinear, back and forth", {0, 0, 8, 8, 4, 4, 12, 12}},
      {"all one point", {5, 5, 5, 5, 5, 5, 5, 5}},
      {"horizontal", {0, 3, 9, 3, 20, 3}},
      {"vertical", {4, 0, 4, 9, 4, 30}},
      {"repeated vertices, clockwise", {0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 0, 8}},
      {"sliver between centres", {1.6f, 0, 1.6f, 20, 1.9f, 20, 1.9f, 0}},
  };
  auto s = MakeSurface(24, 24, kPixelFormatA8R8G8B8);
  for (const Case& c : empty) {
    s->Fill(kPaper, nullptr);
    cJQSpanRowList rows;
    BuildPolygonSpans(rows, c.points.data(), sint32(c.points.size() / 2));
    FillSpanRows(rows, s.get(), kInk);
    EXPECT_EQ(Compare(s.get(), kInk, kPaper, [](sint32, sint32) { return Cover::kOut; }), "") << c.name;
  }
  std::mt19937 rng(0x7A9);
  for (int round = 0; round < 500; ++round) {
    const sint32 n = 3 + sint32(rng() % 9);
    std::vector<float32> f;
    float32 l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (sint32 i = 0; i < n; ++i) {
      const float32 x = float32(sint32(rng() % 60) - 10) * 0.5f, y = float32(sint32(rng() % 60) - 10) * 0.5f;
      f.push_back(x), f.push_back(y);
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    }
    cJQSpanRowList rows;
    BuildPolygonSpans(rows, f.data(), n);
    for (size_t i = 0; i < rows.size(); ++i) {
      const cJQSpanRow& row = rows[i];
      if (i) {
        ASSERT_GT(row.y, rows[i - 1].y) << round;
      }
      ASSERT_GE(row.y + 0.5, t) << round;
      ASSERT_LT(row.y + 0.5, b) << round;
      if (row.first < row.end) {
        ASSERT_GE(row.first + 0.5, l) << round;
        ASSERT_LE(row.end - 0.5, r) << round;
      }
    }
  }
}


// Vertices far beyond any surface (up to 1e20 pixels out): the rows that
// cross the surface are the model's, through the span builder over a long
// row range, the surface triangle and the paint context's polygon.
TEST(RasterModel, FarVerticesKeepTheirEdges) {
  std::mt19937 rng(0xFA7);
  auto s = MakeSurface(3, 600, kPixelFormatA8R8G8B8);
  int judged = 0;
  for (int round = 0; round < 200; ++round) {
    const double big = std::pow(10.0, 9 + double(rng() % 12));
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<Pt> tri;
    // Two corners far to the left and right of the surface's column, one
    // far above or below: the edges between them cross the column.
    tri.push_back({double(float32(-big * (0.5 + std::fabs(d(rng))))), double(float32(300 + big * d(rng) * 1e-6))});
    tri.push_back({double(float32(1.5 + big * d(rng) * 1e-7)), double(float32(rng() % 2 ? 300 + big : 300 - big))});
    tri.push_back({double(float32(big * (0.5 + std::fabs(d(rng))))), double(float32(300 + big * d(rng) * 1e-6))});
    // Counter-clockwise on the screen.
    const double cross = (tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) - (tri[1].y - tri[0].y) * (tri[2].x - tri[0].x);
    if (cross > 0) std::swap(tri[1], tri[2]);
    const std::vector<float32> f = Flat(tri);
    auto model = [&](sint32 x, sint32 y) {
      const Cover c = PolygonCover(tri, x, y, 0.5);
      judged += c != Cover::kUnsure;
      return c;
    };
    SCOPED_TRACE(::testing::Message() << "round " << round << " triangle " << f[0] << "," << f[1] << " " << f[2] << ","
                                      << f[3] << " " << f[4] << "," << f[5]);
    s->Fill(kPaper, nullptr);
    FillSurfaceTriangle(s.get(), f[0], f[1], f[2], f[3], f[4], f[5], kInk);
    EXPECT_EQ(Compare(s.get(), kInk, kPaper, model), "") << "surface triangle";
    // The builder over every row it may be asked for.
    cJQSpanRowList rows;
    BuildPolygonSpans(rows, f.data(), 3);
    s->Fill(kPaper, nullptr);
    FillSpanRows(rows, s.get(), kInk);
    EXPECT_EQ(Compare(s.get(), kInk, kPaper, model), "") << "span rows";
  }
  EXPECT_GT(judged, 100000);
  // A flat edge reaching 1e15 pixels out across 2^19 rows.
  cJQSpanRowList rows;
  const float32 wedge[] = {-1e15f, 0, -1e15f, 524288, 1e15f, 524288};
  BuildPolygonSpans(rows, wedge, 3, 0, 524288);
  ASSERT_EQ(rows.size(), 524288u);
  for (const cJQSpanRow& r : rows) {
    const double x = double(wedge[0]) + (double(wedge[4]) - wedge[0]) * (r.y + 0.5) / 524288.0;
    if (std::fabs(x) > 4) {
      ASSERT_EQ(r.end > 0, x > 0.5) << "row " << r.y;
    }
  }
}

// Anti-aliased fills of the blit engine: every pixel is the blend of colour
// 0 over it by the count of its 8 x 8 sub-sample centres inside the polygon
// (top-left rule), exactly pixels[0] when all 64 are; under a clip, on
// triangles, quadrilaterals and polygons, near the surface and far out.
struct Engine {
  Engine() : e(JQNewBlitEngine()) { e->AddRef(); }
  ~Engine() { e->Release(); }
  cJQBlitEngine* operator->() { return e; }
  cJQBlitEngine* e;
};

// The sub-sample count of pixel (x, y), or -1 when a sample lies within tol
// pixels of the boundary.
int SubSamples(const std::vector<Pt>& poly, sint32 x, sint32 y, double tol) {
  double top = poly[0].y, bottom = poly[0].y;
  for (const Pt& p : poly) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  int count = 0;
  for (int j = 0; j < 8; ++j) {
    const double sy = y + (j + 0.5) / 8;
    for (const Pt& p : poly)
      if (std::fabs(p.y - sy) < tol) return -1;
    if (sy < top || sy >= bottom) continue;
    double lo = 0, hi = 0;
    if (!Crossing(poly, sy, &lo, &hi)) continue;
    for (int k = 0; k < 8; ++k) {
      const double sx = x + (k + 0.5) / 8;
      if (std::fabs(sx - lo) < tol || std::fabs(sx - hi) < tol) return -1;
      count += sx >= lo && sx < hi;
    }
  }
  return count;
}

TEST(RasterModel, AntialiasedFillsMatchTheSubSampleModel) {
  std::mt19937 rng(0xAA88);
  const uint32 colour = 0x80C0A040;  // its alpha only rides along on full pixels
  int partial = 0, full = 0;
  for (int round = 0; round < 600; ++round) {
    const sint32 w = 4 + sint32(rng() % 28), h = 4 + sint32(rng() % 20);
    auto target = MakeSurface(w, h, kPixelFormatA8R8G8B8);
    std::vector<uint32> before;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 v = 0xFF000000u | (rng() & 0xFFFFFF);
        target->SetPixel(x, y, v);
        before.push_back(v);
      }
    const bool far = round % 4 == 0;
    std::vector<Pt> poly;
    if (far) {
      // An edge through a point of the surface, its ends up to 1e12 pixels
      // out, and a third corner far to one side.
      std::uniform_real_distribution<double> a(0, 6.283185307179586);
      // Now and then the edge is nearly flat, crossing the surface's rows a
      // billion pixels to the side of where it starts.
      const double dist = std::pow(10.0, 8 + double(rng() % 5));
      const double t = rng() % 2 ? a(rng) : double(rng() % 2) * 3.141592653589793 + (10.0 + double(rng() % 40)) / dist;
      const double u = t + 0.3 + a(rng) / 2.5;
      const Pt p{double(rng() % uint32(w)) + 0.3, double(rng() % uint32(h)) + 0.6};
      for (const Pt& q : {Pt{p.x - dist * std::cos(t), p.y - dist * std::sin(t)},
                          Pt{p.x + dist * std::cos(t), p.y + dist * std::sin(t)},
                          Pt{p.x + dist * std::cos(u), p.y + dist * std::sin(u)}})
        poly.push_back({double(float32(q.x)), double(float32(q.y))});
      const double cross =
          (poly[1].x - poly[0].x) * (poly[2].y - poly[0].y) - (poly[1].y - poly[0].y) * (poly[2].x - poly[0].x);
      if (cross > 0) std::swap(poly[1], poly[2]);
    } else {
      poly = RandomConvex(rng, -4, std::max(w, h) + 4.0, 3 + int(rng() % 6));
    }
    if (poly.size() < 3) continue;
    const sint32 n = sint32(poly.size());
    const sint32 kind = n == 3 ? (rng() % 2 ? kPrimitiveTriangles : kPrimitivePolygon)
                        : n == 4 ? (rng() % 2 ? kPrimitiveQuads : kPrimitivePolygon)
                                 : kPrimitivePolygon;
    const cJQDrawRect clip = rng() % 2 ? cJQDrawRect{0, 0, w, h}
                                       : cJQDrawRect{sint32(rng() % 8) - 3, sint32(rng() % 8) - 3, w - 3 + sint32(rng() % 8),
                                                     h - 3 + sint32(rng() % 8)};
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    e->SetAntialias(1);
    e->SetColors(0, 1, &colour);
    e->SetClipRect(clip);
    const std::vector<float32> f = Flat(poly);
    ASSERT_EQ(e->DrawPrimitives(kind, f.data(), n), kPrimitiveDrawn);
    SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind << " points " << n);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 old = before[size_t(y * w + x)];
        uint32 want = old;
        if (InRect(x, y, clip)) {
          const int count = SubSamples(poly, x, y, far ? 2e-2 : 1e-3);
          if (count < 0) continue;
          const sint32 alpha = count * 255 >> 6;
          if (alpha == 255) {
            want = colour;
            ++full;
          } else if (alpha > 0) {
            uint32 mixed = 0xFF000000u;
            for (int shift : {16, 8, 0}) {
              const sint32 c = sint32((old >> shift) & 255), to = sint32((colour >> shift) & 255);
              mixed |= uint32((c + (((to - c) * alpha + 128) >> 8)) & 255) << shift;
            }
            want = mixed;
            ++partial;
          }
        }
        ASSERT_EQ(target->GetPixel(x, y), want) << "pixel " << x << "," << y;
      }
  }
  EXPECT_GT(partial, 2000);
  EXPECT_GT(full, 2000);
}

// ---- Ellipses

// Pixel (x, y) inside the ellipse inscribed in [l, r] x [t, b]: its centre
// strictly inside vertically, and on the row the left boundary inclusive and
// the right boundary exclusive. Inputs on the half-pixel grid are decided
// exactly (in integers of quarter pixels), others judged away from the
// boundary only.
Cover EllipseCover(double l, double t, double r, double b, sint32 x, sint32 y, bool exact) {
  const double rx = (r - l) / 2, ry = (b - t) / 2;
  if (!(rx > 0) || !(ry > 0)) return Cover::kOut;
  const double dx = x + 0.5 - (l + r) / 2, dy = y + 0.5 - (t + b) / 2;
  if (exact) {
    // Everything times 4 is an integer.
    const __int128 X = __int128(std::llround(dx * 4)), Y = __int128(std::llround(dy * 4));
    const __int128 A = __int128(std::llround(rx * 4)), B = __int128(std::llround(ry * 4));
    if (Y * Y >= B * B) return Cover::kOut;
    const __int128 lhs = X * X * B * B + Y * Y * A * A, rhs = A * A * B * B;
    return (dx < 0 ? lhs <= rhs : lhs < rhs) ? Cover::kIn : Cover::kOut;
  }
  const double f = (dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) - 1;
  if (std::fabs(f) < 1e-6) return Cover::kUnsure;
  return f < 0 ? Cover::kIn : Cover::kOut;
}

TEST_F(RasterModelTest, EllipsesCoverTheirPixelCentres) {
  std::mt19937 rng(0xE111);
  auto s = MakeSurface(36, 28, kPixelFormatA8R8G8B8);
  auto s16 = MakeSurface(36, 28, kPixelFormatR5G6B5);
  auto p = Painter(s.get());
  // Radii 0, 1, even and odd widths, centres off every edge.
  for (int round = 0; round < 1500; ++round) {
    sint32 w = sint32(rng() % 24) - 1, h = rng() % 3 ? w + sint32(rng() % 5) - 2 : sint32(rng() % 24) - 1;
    sint32 l = sint32(rng() % 50) - 10 - w / 2, t = sint32(rng() % 42) - 10 - h / 2;
    if (round % 6 == 0) {
      // Millions of pixels across, the left or right end and the middle or
      // the bottom crossing the surface.
      const sint32 big = 1 << (8 + rng() % 14);
      w = big + sint32(rng() % 3), h = rng() % 2 ? w : big / 2 + sint32(rng() % 5);
      l = rng() % 2 ? sint32(rng() % 30) : sint32(rng() % 30) - w;
      t = rng() % 2 ? sint32(rng() % 20) - h / 2 : sint32(rng() % 20) - h;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " rect " << l << "," << t << " size " << w << "x" << h);
    // FillSurfaceEllipse: corners inclusive.
    for (cIJQDrawSurface* target : {s.get(), s16.get()}) {
      const uint32 ink = target == s.get() ? kInk : 0xFFFF, paper = target == s.get() ? kPaper : 0x1234;
      target->Fill(paper, nullptr);
      FillSurfaceEllipse(target, l, t, l + w, t + h, ink);
      EXPECT_EQ(Compare(target, ink, paper,
                        [&](sint32 x, sint32 y) { return EllipseCover(l, t, l + w + 1.0, t + h + 1.0, x, y, true); }),
                "")
          << "surface ellipse";
    }
    // The paint context's ellipse kind, corners in either order, on the
    // half-pixel grid (exact) or anywhere.
    const bool exact = rng() % 2;
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    const double jx = exact ? double(rng() % 2) * 0.5 : d(rng), jy = exact ? double(rng() % 2) * 0.5 : d(rng);
    float32 q[4] = {float32(l + jx), float32(t + jy), float32(l + jx + (exact ? w * 0.5 + 0.5 : w + d(rng))),
                    float32(t + jy + (exact ? h * 0.5 + 0.5 : h + d(rng)))};
    if (rng() % 2) std::swap(q[0], q[2]);
    if (rng() % 2) std::swap(q[1], q[3]);
    const double L = std::min(q[0], q[2]), R = std::max(q[0], q[2]), T = std::min(q[1], q[3]), B = std::max(q[1], q[3]);
    const cJQDrawRect clip{sint32(rng() % 16) - 4, sint32(rng() % 12) - 4, 18 + sint32(rng() % 24),
                           14 + sint32(rng() % 20)};
    s->Fill(kPaper, nullptr);
    p->ResetClip();
    p->IntersectClipUntranslated(clip);
    p->DrawPrimitivesUntranslated(kPrimitiveEllipses, q, 2);
    EXPECT_EQ(Compare(s.get(), kInk, kPaper,
                      [&](sint32 x, sint32 y) {
                        return InRect(x, y, clip) ? EllipseCover(L, T, R, B, x, y, exact) : Cover::kOut;
                      }),
              "")
        << "paint ellipse " << q[0] << "," << q[1] << " " << q[2] << "," << q[3];
  }
}

// ---- Rings

// The midpoint walk of radius rho, its decision taken from the circle's
// equation at the midpoint below-right of each point.
std::vector<std::pair<sint64, sint64>> Walk(sint64 rho) {
  std::vector<std::pair<sint64, sint64>> out;
  sint64 x = 0, y = rho;
  for (;;) {
    out.push_back({x, y});
    if (x >= y) break;
    // F(x + 1, y - 1/2) < 0, with the quarter dropped (F is an integer
    // plus a quarter).
    if (!((x + 1) * (x + 1) + y * y - y - rho * rho < 0)) --y;
    ++x;
  }
  return out;
}

// The pixels of the ring of thickness t (1: the outline) in the square from
// (left, top) with side right - left; offsets from the centre.
std::vector<std::vector<bool>> RingModel(sint64 r, sint64 t) {
  const sint64 size = 2 * r + 1;
  std::vector<std::vector<bool>> on(size_t(size), std::vector<bool>(size_t(size), false));
  auto set = [&](sint64 dx, sint64 dy) {
    if (std::llabs(dx) <= r && std::llabs(dy) <= r) on[size_t(dy + r)][size_t(dx + r)] = true;
  };
  const auto outer = Walk(r);
  if (t == 1) {
    for (auto [a, b] : outer)
      for (sint64 sx : {-1, 1})
        for (sint64 sy : {-1, 1}) set(sx * a, sy * b), set(sx * b, sy * a);
    return on;
  }
  const sint64 ri = r - t;
  std::vector<sint64> O(size_t(r) + 1, -1), I(size_t(ri) + 1, std::numeric_limits<sint64>::max());
  for (auto [x, y] : outer) {
    if (x > y) continue;
    sint64 x0 = x;
    for (auto [u, v] : outer)
      if (v == y && u <= v) x0 = std::min(x0, u);
    O[size_t(y)] = std::max(O[size_t(y)], x0);
    O[size_t(x)] = std::max(O[size_t(x)], x == x0 ? y : y - 1);
  }
  for (auto [x, y] : Walk(ri)) {
    if (x > y) continue;
    I[size_t(y)] = std::min(I[size_t(y)], x);
    I[size_t(x)] = std::min(I[size_t(x)], y);
  }
  for (sint64 dy = -r; dy <= r; ++dy)
    for (sint64 dx = -r; dx <= r; ++dx) {
      const sint64 ay = std::llabs(dy), ax = std::llabs(dx);
      if (O[size_t(ay)] < 0 || ax > O[size_t(ay)]) continue;
      if (ay <= ri && ax < I[size_t(ay)]) continue;
      set(dx, dy);
    }
  return on;
}

TEST(RasterModel, RingsMatchTheMidpointModel) {
  std::mt19937 rng(0x2196);
  const sint32 formats[] = {kPixelFormatR5G6B5, kPixelFormatA1R5G5B5, kPixelFormatA4R4G4B4, kPixelFormatX1R5G5B5};
  int drawn = 0;
  for (int round = 0; round < 1500; ++round) {
    const sint32 sw = 1 + sint32(rng() % 41), sh = 1 + sint32(rng() % 37);
    auto s = MakeSurface(sw, sh, formats[rng() % 4]);
    s->Lock(kLockBevel);
    s->Fill(0x5555, nullptr);
    const sint32 side = sint32(rng() % 31);  // right - left: odd sides drop a column
    const sint32 left = sint32(rng() % uint32(sw + side + 8)) - side - 4, top = sint32(rng() % uint32(sh + side + 8)) - side - 4;
    const sint32 r = side / 2;
    uint32 t = rng() % 5 == 0 ? uint32(r) + rng() % 3 : 1 + rng() % uint32(std::max(1, r));
    const uint32 pixel = 0xAB000000u | (rng() & 0xFFFF);
    const uint16 ink = uint16(pixel);
    SCOPED_TRACE(::testing::Message() << "round " << round << " surface " << sw << "x" << sh << " left " << left
                                      << " top " << top << " side " << side << " thickness " << t);
    ASSERT_TRUE(DrawRing16(s.get(), left, top, left + side, 0x77777777, pixel, t));
    const sint32 cx = sint32(std::trunc((double(left) + double(left + side)) / 2)), cy = top + r;
    if (t >= uint32(r)) {
      // The full disc of the inclusive square.
      EXPECT_EQ(Compare(s.get(), ink, 0x5555,
                        [&](sint32 x, sint32 y) {
                          return EllipseCover(left, top, left + side + 1.0, top + side + 1.0, x, y, true);
                        }),
                "");
    } else {
      const auto model = RingModel(r, t);
      EXPECT_EQ(Compare(s.get(), ink, 0x5555,
                        [&](sint32 x, sint32 y) {
                          const sint64 dx = x - cx, dy = y - cy;
                          if (std::llabs(dx) > r || std::llabs(dy) > r) return Cover::kOut;
                          return model[size_t(dy + r)][size_t(dx + r)] ? Cover::kIn : Cover::kOut;
                        }),
                "");
    }
    for (sint32 y = 0; y < sh; ++y)
      for (sint32 x = 0; x < sw; ++x) drawn += s->GetPixel(x, y) == ink;
    s->Unlock(kLockBevel);
  }
  EXPECT_GT(drawn, 10000);
}

// Discs as thick as their radius reaching past the 32-bit range below
// their square still fill what they cover.
TEST(RasterModel, HugeDiscsFillWhatTheyCover) {
  constexpr sint32 kMin = std::numeric_limits<sint32>::min(), kMax = std::numeric_limits<sint32>::max();
  struct Case {
    sint32 left, top, right;
    const char* picture;
  };
  const Case cases[] = {
      {kMin, -100, kMax, "####\n####\n####\n####\n"},
      {kMin, 2, kMax, "....\n....\n####\n####\n"},
      {-(1 << 30), 1, 1 << 30, "....\n####\n####\n####\n"},
      {kMin, kMin, kMax, "####\n####\n####\n####\n"},
      {0, 0, 4, ".###\n####\n####\n####\n"},
  };
  for (const Case& c : cases) {
    auto s = MakeSurface(4, 4, kPixelFormatR5G6B5);
    s->Lock(kLockBevel);
    s->Fill(0, nullptr);
    EXPECT_TRUE(DrawRing16(s.get(), c.left, c.top, c.right, 0, 0xFFFF, 0x7FFFFFFF));
    std::string got;
    for (sint32 y = 0; y < 4; ++y, got += '\n')
      for (sint32 x = 0; x < 4; ++x) got += s->GetPixel(x, y) == 0xFFFF ? '#' : '.';
    EXPECT_EQ(got, c.picture) << c.left << "," << c.top << "," << c.right;
    s->Unlock(kLockBevel);
  }
}

// The walk's own hand-checked values: radius 8 outline and reaches, the
// ring keeps the inner circle's pixels and leaves the outline's.
TEST(RasterModel, RingModelAgreesWithTheWorkedExample) {
  const auto outline = RingModel(8, 1);
  std::string top;
  for (sint32 dx = -8; dx <= 8; ++dx) top += outline[0][size_t(dx + 8)] ? '#' : '.';
  EXPECT_EQ(top, "......#####......");
  const auto ring = RingModel(8, 3);
  const sint32 reach[9] = {8, 7, 7, 7, 6, 6, 5, 3, 0};
  const sint32 hole[9] = {4, 4, 4, 3, 2, -1, -1, -1, -1};
  for (sint32 dy = 0; dy <= 8; ++dy)
    for (sint32 dx = 0; dx <= 8; ++dx)
      EXPECT_EQ(ring[size_t(dy + 8)][size_t(dx + 8)], dx <= reach[dy] && dx > hole[dy]) << dx << "," << dy;
}

// ---- Rectangles, points and aliased lines

TEST_F(RasterModelTest, RectanglesAndPointsCoverTheirPixelCentres) {
  std::mt19937 rng(0x4EC7);
  auto s = MakeSurface(30, 20, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  for (int round = 0; round < 1500; ++round) {
    std::uniform_real_distribution<double> d(-8, 38);
    auto coord = [&]() { return rng() % 2 ? float32(d(rng)) : float32(sint32(rng() % 92) - 16) * 0.5f; };
    const cJQDrawRect clip{sint32(rng() % 12) - 3, sint32(rng() % 8) - 3, 12 + sint32(rng() % 22),
                           8 + sint32(rng() % 16)};
    const sint32 count = 1 + sint32(rng() % 3);
    std::vector<float32> pts;
    for (sint32 i = 0; i < 2 * count; ++i) pts.push_back(coord()), pts.push_back(coord());
    const bool points = rng() % 3 == 0;
    s->Fill(kPaper, nullptr);
    p->ResetClip();
    p->IntersectClipUntranslated(clip);
    p->DrawPrimitivesUntranslated(points ? kPrimitivePoints : kPrimitiveRects, pts.data(), 2 * count);
    auto model = [&](sint32 x, sint32 y) {
      if (!InRect(x, y, clip)) return Cover::kOut;
      const double cx = x + 0.5, cy = y + 0.5;
      if (points) {
        // The pixel whose centre lies in [p - 0.5, p + 0.5) on both axes.
        for (sint32 i = 0; i < 2 * count; ++i) {
          const double px = pts[size_t(2 * i)], py = pts[size_t(2 * i + 1)];
          if (cx >= double(float32(px - 0.5f)) && cx < double(float32(px + 0.5f)) && cy >= double(float32(py - 0.5f)) &&
              cy < double(float32(py + 0.5f)))
            return Cover::kIn;
        }
        return Cover::kOut;
      }
      // Corners as given: left-top first, or nothing.
      for (sint32 i = 0; i < count; ++i) {
        const double x0 = pts[size_t(4 * i)], y0 = pts[size_t(4 * i + 1)], x1 = pts[size_t(4 * i + 2)],
                     y1 = pts[size_t(4 * i + 3)];
        if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1) return Cover::kIn;
      }
      return Cover::kOut;
    };
    EXPECT_EQ(Compare(s.get(), kInk, kPaper, model), "") << "round " << round << (points ? " points" : " rects");
  }
}

// The pixels of an aliased line from (x0, y0) to (x1, y1), coordinates in
// 1/256 pixel with the lowest bit already set: along the major axis every
// pixel between the end pixels (the start one kept when the start lies
// before its centre or inside its diamond, the end one only when the end
// lies past its centre and outside its diamond); across it, the pixel whose
// centre lies within half a pixel of the line at the major centre (the half
// towards which the line moves is exclusive).
std::vector<std::pair<sint64, sint64>> LineModel(sint64 x0, sint64 y0, sint64 x1, sint64 y1, sint64 lo, sint64 hi) {
  std::vector<std::pair<sint64, sint64>> out;
  const bool yMajor = std::llabs(y1 - y0) > std::llabs(x1 - x0);
  const sint64 sa = yMajor ? y0 : x0, sb = yMajor ? x0 : y0, ea = yMajor ? y1 : x1, eb = yMajor ? x1 : y1;
  const bool grows = ea >= sa;
  auto frac = [](sint64 v) { return v & 255; };
  auto diamond = [&](sint64 a, sint64 b) { return std::llabs(frac(a) - 128) + std::llabs(frac(b) - 128) <= 128; };
  const bool keepStart = (grows ? frac(sa) < 128 : frac(sa) > 128) || diamond(sa, sb);
  const bool keepEnd = (grows ? frac(ea) > 128 : frac(ea) < 128) && !diamond(ea, eb);
  const sint64 ps = sa >> 8, pe = ea >> 8;
  // The line with the major coordinate growing.
  const sint64 a0 = grows ? sa : ea, b0 = grows ? sb : eb, a1 = grows ? ea : sa, b1 = grows ? eb : sb;
  const sint64 M = a1 - a0;
  const sint64 s = b1 >= b0 ? 1 : -1;
  // Major pixels from the start pixel to the end pixel, only those in
  // [lo, hi] looked at.
  const sint64 from = std::max(std::min(ps, pe), lo), to = std::min(std::max(ps, pe), hi);
  for (sint64 pa = from; pa <= to; ++pa) {
    if ((pa == ps && !keepStart) || (pa == pe && !keepEnd)) continue;
    // Minor pixel m with -128M <= s * (M (centre - b0) - (b1 - b0)(major centre - a0)) < 128M.
    const sint64 ca = pa * 256 + 128;
    auto D = [&](sint64 m) { return __int128(s) * (__int128(M) * (m * 256 + 128 - b0) - __int128(b1 - b0) * (ca - a0)); };
    sint64 m = M ? sint64(std::floor((double(b0) + double(b1 - b0) * double(ca - a0) / double(M)) / 256.0)) : b0 >> 8;
    if (M) {
      for (int guard = 0; guard < 8 && D(m) < -__int128(128) * M; ++guard) m += s;
      for (int guard = 0; guard < 8 && D(m) >= __int128(128) * M; ++guard) m -= s;
      EXPECT_TRUE(D(m) >= -__int128(128) * M && D(m) < __int128(128) * M);
    }
    out.push_back(yMajor ? std::pair{m, pa} : std::pair{pa, m});
  }
  return out;
}

TEST_F(RasterModelTest, AliasedLinesMatchTheNearestCentreModel) {
  std::mt19937 rng(0x11E5);
  auto s = MakeSurface(32, 24, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  int pixels = 0;
  for (int round = 0; round < 4000; ++round) {
    auto coord = [&](double lo, double hi) {
      switch (rng() % 4) {
        case 0: return float32(sint32(rng() % uint32((hi - lo) * 2)) + lo * 2) * 0.5f;  // centres and edges
        case 1: return float32(sint32(rng() % uint32((hi - lo) * 256)) + lo * 256) / 256.0f;
        default: return float32(std::uniform_real_distribution<double>(lo, hi)(rng));
      }
    };
    float32 pts[4];
    const int shape = int(rng() % 6);
    if (shape == 0) {
      // Far-away ends crossing the surface.
      const double big = double(1 << (8 + rng() % 15));
      const double ang = std::uniform_real_distribution<double>(0, 6.283)(rng);
      const double mx = coord(0, 32), my = coord(0, 24);
      pts[0] = float32(mx + big * std::cos(ang)), pts[1] = float32(my + big * std::sin(ang));
      pts[2] = float32(mx - big * std::cos(ang) * 0.7), pts[3] = float32(my - big * std::sin(ang) * 0.9);
    } else if (shape == 1) {
      // Diagonals and axis lines.
      const float32 x = coord(-4, 36), y = coord(-4, 28), len = coord(-20, 20);
      const int dir = int(rng() % 4);
      pts[0] = x, pts[1] = y;
      pts[2] = dir == 1 ? x : x + len, pts[3] = dir == 0 ? y : dir == 2 ? y + len : y - len;
    } else {
      for (int i = 0; i < 4; ++i) pts[i] = i % 2 ? coord(-6, 30) : coord(-6, 38);
      if (shape == 2) pts[2] = pts[0] + coord(-1, 1), pts[3] = pts[1] + coord(-1, 1);  // short ones
    }
    const cJQDrawRect clip{sint32(rng() % 12) - 3, sint32(rng() % 8) - 3, 14 + sint32(rng() % 22),
                           10 + sint32(rng() % 18)};
    s->Fill(kPaper, nullptr);
    p->ResetClip();
    p->IntersectClipUntranslated(clip);
    p->DrawPrimitivesUntranslated(kPrimitiveLines, pts, 2);
    auto fixed = [](float32 v) { return sint64(std::floor(double(v) * 256.0 + 0.5)) | 1; };
    std::vector<std::vector<bool>> want(24, std::vector<bool>(32, false));
    const sint64 fx0 = fixed(pts[0]), fy0 = fixed(pts[1]), fx1 = fixed(pts[2]), fy1 = fixed(pts[3]);
    // Long lines: the model walks only the part near the surface.
    const bool yMajor = std::llabs(fy1 - fy0) > std::llabs(fx1 - fx0);
    for (auto [x, y] : LineModel(fx0, fy0, fx1, fy1, -2, yMajor ? 26 : 34))
      if (x >= 0 && y >= 0 && x < 32 && y < 24 && InRect(sint32(x), sint32(y), clip)) want[size_t(y)][size_t(x)] = true;
    EXPECT_EQ(Compare(s.get(), kInk, kPaper,
                      [&](sint32 x, sint32 y) { return want[size_t(y)][size_t(x)] ? Cover::kIn : Cover::kOut; }),
              "")
        << "round " << round << " line " << pts[0] << "," << pts[1] << " -> " << pts[2] << "," << pts[3];
    for (const auto& row : want) pixels += int(std::count(row.begin(), row.end(), true));
  }
  EXPECT_GT(pixels, 10000);
}

// ---- Blits

// Seeded copies and blends (8888 onto 8888, keyed or not) with origins far
// out (up to 1e12 pixels, 16.16 origins past 32 bits) and scales from
// 1/4096 to 64, direct, stretched and tiled, now and then onto the source surface
// itself: every target pixel shows the source pixel the sampling rules pick
// (worked out here in 64-bit and 128-bit integers), or stays.
TEST(RasterModel, FarAndExtremeBlitsSampleTheRightSourcePixel) {
  std::mt19937 rng(0xB117);
  int painted = 0;
  for (int round = 0; round < 3000; ++round) {
    const sint32 tw = 1 + sint32(rng() % 24), th = 1 + sint32(rng() % 12);
    const bool same = rng() % 5 == 0;
    const sint32 sw = same ? tw : 1 + sint32(rng() % 9), sh = same ? th : 1 + sint32(rng() % 7);
    auto target = MakeSurface(tw, th, kPixelFormatA8R8G8B8);
    auto src = same ? target : MakeSurface(sw, sh, kPixelFormatA8R8G8B8);
    std::vector<uint32> before(size_t(tw * th)), source(size_t(sw * sh));
    for (sint32 y = 0; y < th; ++y)
      for (sint32 x = 0; x < tw; ++x) target->SetPixel(x, y, before[size_t(y * tw + x)] = rng());
    for (sint32 y = 0; y < sh; ++y)
      for (sint32 x = 0; x < sw; ++x) {
        if (!same) src->SetPixel(x, y, rng() % 4 ? rng() : 0x00ABCDEFu);
        source[size_t(y * sw + x)] = src->GetPixel(x, y);
      }
    const bool keyed = rng() % 3 == 0;
    if (keyed) src->SetColorKeyPixel(0xFFABCDEF);
    const int sampling = int(rng() % 3);  // 0 direct, 1 scaled, 2 tiled
    const float32 scales[] = {1.0f / 4096, 1.0f / 64, 0.3f, 0.5f, 0.75f, 1.0f, 1.25f, 3.0f, 7.5f, 64.0f};
    const float32 scx = sampling == 1 ? scales[rng() % 10] : 1.0f, scy = sampling == 1 ? scales[rng() % 10] : 1.0f;
    // Origins: near the target (so that something lands) or far out, with
    // the target's pixels then reached only by tiling or by a big scale.
    auto origin = [&](sint32 size, float32 scale) {
      // Shrunk 4096 times, a source lands on a target pixel only from just
      // right of the pixel's centre: step times origin passes 32 bits.
      if (scale == 1.0f / 4096 && rng() % 2)
        return float32(sint32(rng() % uint32(size))) + 0.5f - (float32(rng() % 8) + 0.5f) / 4096;
      if (rng() % 3) return float32(sint32(rng() % uint32(size + 12)) - 6) + float32(rng() % 4) * 0.25f;
      return float32(std::pow(10.0, 4 + double(rng() % 9)) * (rng() % 2 ? 1 : -1));
    };
    const float32 ox = origin(tw, scx), oy = origin(th, scy);
    const cJQDrawRect tile{sint32(rng() % 5) - 1, sint32(rng() % 5) - 1, 1 + sint32(rng() % 10), 1 + sint32(rng() % 8)};
    const bool blend = rng() % 3 == 0;
    const uint32 colour = 0x80FFFFFF | (rng() & 0x7F000000u);
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    e->SetColors(0, 1, &colour);
    e->SetBlendMode(blend ? 1 : 0);
    ASSERT_TRUE(e->SetSource(src.get(), ox, oy, scx, scy, nullptr));
    if (sampling == 2) e->SetTileRect(tile);
    std::vector<cJQSpan> spans;
    for (sint32 y = 0; y < th; ++y)
      if (rng() % 4) {
        const uint32 a = rng() % uint32(tw), b = std::min<uint32>(uint32(tw) + 3, a + 1 + rng() % uint32(tw + 2));
        spans.push_back(cJQSpan::Make(uint32(y), a, b));
      }
    e->DrawSpans(spans.data(), sint32(spans.size()));
    // The model.
    const bool scaled = !(scx == 1.0f && scy == 1.0f) && sampling != 2;
    const sint64 du = std::llround(std::nearbyint(float32(65536.0 / double(scx))));
    const sint64 dv = std::llround(std::nearbyint(float32(65536.0 / double(scy))));
    const __int128 sox = __int128(std::nearbyint(double(float32(double(du) * ox))));
    const __int128 soy = __int128(std::nearbyint(double(float32(double(dv) * oy))));
    const __int128 pox = __int128(std::nearbyint(double(ox))), poy = __int128(std::nearbyint(double(oy)));
    cJQDrawRect cut{};
    const bool tileLive = JQIntersectRect(tile, {0, 0, sw, sh}, &cut);
    std::vector<uint32> want = before;
    for (const cJQSpan& sp : spans) {
      const sint32 y = sint32(sp.start >> 16);
      for (sint32 x = sint32(sp.start & 0xFFFF); x < sint32(sp.end & 0xFFFF) && x < tw; ++x) {
        __int128 sx, sy;
        if (sampling == 2) {
          if (!tileLive) continue;
          const __int128 w = cut.right - cut.left, h = cut.bottom - cut.top;
          sx = cut.left + ((x - pox) % w + w) % w;
          sy = cut.top + ((y - poy) % h + h) % h;
        } else if (scaled) {
          const __int128 u = __int128(x) * du + (du >> 1) - sox, v = __int128(y) * dv + (dv >> 1) - soy;
          if (u < 0 || v < 0) continue;
          sx = u >> 16, sy = v >> 16;
        } else {
          sx = x - pox, sy = y - poy;
        }
        if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
        const uint32 raw = source[size_t(sy * sw + sx)];
        if (keyed && (raw & 0xFFFFFF) == 0xABCDEF) continue;
        uint32& d = want[size_t(y * tw + x)];
        d = spanmodel::Op8888(blend ? kSpanOpBlend : kSpanOpCopy, d, spanmodel::Expand(4, raw), colour);
      }
    }
    for (sint32 y = 0; y < th; ++y)
      for (sint32 x = 0; x < tw; ++x) {
        painted += want[size_t(y * tw + x)] != before[size_t(y * tw + x)];
        ASSERT_EQ(target->GetPixel(x, y), want[size_t(y * tw + x)])
            << "round " << round << " pixel " << x << "," << y << (same ? " onto itself" : "") << " sampling "
            << sampling << " origin " << ox << "," << oy << " scale " << scx << "," << scy << " tile " << tile.left
            << "," << tile.top << "," << tile.right << "," << tile.bottom;
      }
  }
  EXPECT_GT(painted, 5000);
}

}  // namespace
}  // namespace raster_model

