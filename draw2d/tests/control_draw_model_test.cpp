// The frame, bevel and nine-grid routines against an independent pixel
// model: seeded rectangles (empty, reversed, one to three pixels, odd, huge,
// partly or wholly off the surface), thicknesses around and beyond half the
// rectangle, colours with and without alpha, blending on and off, and clips,
// drawn through a real draw target's paint context onto a software surface
// whose every pixel is then compared with the model's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "draw2d/JQConvertRect.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d_test_support.h"
#include "recording_paint_context.h"

namespace ctl_model {
namespace {

using d2test::CanvasFrameWork;
using d2test::MakeSurface;
using d2test::RectText;
using d2test::ServiceOnFrameWork;

// The picture a target should hold, painted one pixel at a time.
struct Picture {
  sint32 w = 0, h = 0;
  std::vector<uint32> px;
  cJQDrawRect clip{};
  bool blend = false;
  sint32 painted = 0;  // visible pixels painted

  bool Visible(sint64 x, sint64 y) const {
    return x >= 0 && y >= 0 && x < w && y < h && x >= clip.left && x < clip.right && y >= clip.top &&
           y < clip.bottom;
  }
  // A solid fill of one pixel: the colour itself, or blended over the pixel
  // at the weight a + (a >> 7) of its alpha, the result opaque.
  void Paint(sint64 x, sint64 y, uint32 c) {
    if (!Visible(x, y)) return;
    ++painted;
    uint32& d = px[size_t(y * w + x)];
    if (!blend) {
      d = c;
      return;
    }
    const sint32 a = sint32(c >> 24), weight = a + (a >> 7);
    uint32 out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
      const sint32 cc = sint32(c >> shift & 255), dd = sint32(d >> shift & 255);
      out |= uint32(dd + (((cc - dd) * weight + 128) >> 8)) << shift;
    }
    d = out;
  }
  // Every visible pixel of r (64-bit walk: r may span the whole range).
  template <class F>
  void Each(const cJQDrawRect& r, F f) const {
    const sint64 y0 = std::max<sint64>({r.top, 0, clip.top}), y1 = std::min<sint64>({r.bottom, h, clip.bottom});
    const sint64 x0 = std::max<sint64>({r.left, 0, clip.left}), x1 = std::min<sint64>({r.right, w, clip.right});
    for (sint64 y = y0; y < y1; ++y)
      for (sint64 x = x0; x < x1; ++x) f(x, y);
  }
};

// A draw target with seeded contents, drawn on with a seeded blend switch and
// clip; Check compares its pixels with the picture.
class ModelTarget {
 public:
  ModelTarget(ServiceOnFrameWork& service, std::mt19937& rng, sint32 w, sint32 h) {
    EXPECT_TRUE(service.NewTargetSurface(w, h, mSurface, mTarget));
    mpPc = mTarget->BeginDraw();
    pic.w = w;
    pic.h = h;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 p = rng();
        mSurface->SetPixel(x, y, p);
        pic.px.push_back(mSurface->GetPixel(x, y));
      }
    pic.blend = rng() % 2 == 0;
    pic.clip = {std::numeric_limits<sint32>::min(), std::numeric_limits<sint32>::min(),
                std::numeric_limits<sint32>::max(), std::numeric_limits<sint32>::max()};
    mpPc->PushState();
    if (rng() % 3 == 0) {
      const sint32 l = sint32(rng() % uint32(w)), t = sint32(rng() % uint32(h));
      pic.clip = {l, t, l + 1 + sint32(rng() % uint32(w)), t + 1 + sint32(rng() % uint32(h))};
      mpPc->IntersectClip(pic.clip);
    }
    mpPc->SetAntialias(0);
    mpPc->SetModulate(0);
    mpPc->SetBlendMode(pic.blend ? 1 : 0);
  }
  ~ModelTarget() {
    if (mTarget) mTarget->EndDraw();
  }
  cIJQPaintContext* pc() { return mpPc; }

  void Check(const std::string& what) {
    mpPc->PopState();
    mpPc->Flush();
    for (sint32 y = 0; y < pic.h; ++y)
      for (sint32 x = 0; x < pic.w; ++x)
        ASSERT_EQ(mSurface->GetPixel(x, y), pic.px[size_t(y * pic.w + x)])
            << "at " << x << "," << y << " on " << pic.w << "x" << pic.h << (pic.blend ? " blended" : "")
            << " clip " << RectText(pic.clip) << ": " << what;
  }

  Picture pic;

 private:
  cJQRefPtr<cIJQDrawSurface> mSurface;
  cJQRefPtr<cIJQDrawTarget> mTarget;
  cIJQPaintContext* mpPc = nullptr;
};

// Seeded edges and sizes for rectangles near a surface of size n: at, just
// inside and just outside its ends, in its middle, and far off either way.
sint32 Edge(std::mt19937& rng, sint32 n) {
  switch (rng() % 12) {
    case 0: return sint32(rng() % 5) - 2;
    case 1: return n + sint32(rng() % 5) - 2;
    case 2: return -sint32(rng() % 1000000);
    case 3: return rng() % 2 ? std::numeric_limits<sint32>::min() + sint32(rng() % 3)
                             : std::numeric_limits<sint32>::max() - sint32(rng() % 3);
    default: return sint32(rng() % uint32(n + 6)) - 3;
  }
}
sint32 Size(std::mt19937& rng) {
  const sint32 sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 20, -1, -3, 1000000};
  return sizes[rng() % (sizeof sizes / sizeof *sizes)];
}
cJQDrawRect SeededRect(std::mt19937& rng, sint32 w, sint32 h) {
  cJQDrawRect r{Edge(rng, w), Edge(rng, h), 0, 0};
  if (rng() % 4 == 0) {
    r.right = Edge(rng, w);
    r.bottom = Edge(rng, h);
  } else {
    r.right = sint32(std::clamp<sint64>(sint64(r.left) + Size(rng), std::numeric_limits<sint32>::min(),
                                        std::numeric_limits<sint32>::max()));
    r.bottom = sint32(std::clamp<sint64>(sint64(r.top) + Size(rng), std::numeric_limits<sint32>::min(),
                                         std::numeric_limits<sint32>::max()));
  }
  return r;
}
uint32 SeededColour(std::mt19937& rng) {
  const uint32 alphas[] = {0xFF, 0x00, 0x01, 0x7F, 0x80, 0xFE};
  return alphas[rng() % 6] << 24 | (rng() & 0xFFFFFF);
}

// A frame of thickness t: the pixels of rect within t of one of its edges,
// each painted once; a thickness of 0 or less paints nothing.
void ModelFrame(Picture& p, const cJQDrawRect& r, uint32 colour, sint32 t) {
  if (t <= 0) return;
  p.Each(r, [&](sint64 x, sint64 y) {
    if (x - r.left < t || sint64(r.right) - 1 - x < t || y - r.top < t || sint64(r.bottom) - 1 - y < t)
      p.Paint(x, y, colour);
  });
}

// Bevel edges: the bottom row from the second column and the right column
// from the second row are dark; the rest of the top row and left column is
// light; each pixel painted once.
void ModelBevelEdges(Picture& p, const cJQDrawRect& r, uint32 light, uint32 dark) {
  p.Each(r, [&](sint64 x, sint64 y) {
    if ((y == sint64(r.bottom) - 1 && x > r.left) || (x == sint64(r.right) - 1 && y > r.top))
      p.Paint(x, y, dark);
    else if (y == r.top || x == r.left)
      p.Paint(x, y, light);
  });
}

uint32 ModelAdjust(uint32 rgb, sint32 amount) {
  uint32 out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8)
    out |= uint32(std::clamp<sint32>(sint32(rgb >> shift & 255) + amount, 0, 255)) << shift;
  return out;
}

TEST(ControlDrawModel, FramesMatchThePixelModel) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  std::mt19937 rng(0xF4A3E);
  int drawn = 0;
  for (int round = 0; round < 6000; ++round) {
    ModelTarget g(service, rng, 1 + sint32(rng() % 24), 1 + sint32(rng() % 20));
    const cJQDrawRect r = SeededRect(rng, g.pic.w, g.pic.h);
    const sint32 thicknesses[] = {1, 1, 2, 3, 4, 5, 7, 0, -2, 1000, std::numeric_limits<sint32>::max()};
    const sint32 t = thicknesses[rng() % (sizeof thicknesses / sizeof *thicknesses)];
    const uint32 colour = SeededColour(rng);
    DrawFrameRect(g.pc(), r, colour, t);
    ModelFrame(g.pic, r, colour, t);
    drawn += g.pic.painted > 0;
    // The colour is not an attribute: it stays set to the frame's.
    g.pc()->FillRect({0, 0, 1, 1});
    g.pic.Paint(0, 0, colour);
    g.Check("round " + std::to_string(round) + " frame " + RectText(r) + " t " + std::to_string(t));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(drawn, 800);  // the seeds reach the surface often enough
}

TEST(ControlDrawModel, BevelEdgesAndBoxesMatchThePixelModel) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  std::mt19937 rng(0xBE7E1);
  int drawn = 0;
  for (int round = 0; round < 6000; ++round) {
    ModelTarget g(service, rng, 1 + sint32(rng() % 24), 1 + sint32(rng() % 20));
    const cJQDrawRect r = SeededRect(rng, g.pic.w, g.pic.h);
    std::string what = "round " + std::to_string(round) + " " + RectText(r);
    uint32 after = 0;
    if (rng() % 2) {
      const uint32 light = SeededColour(rng), dark = SeededColour(rng);
      DrawBevelEdges(g.pc(), r, light, dark);
      ModelBevelEdges(g.pic, r, light, dark);
      after = dark;
      what += " edges";
    } else {
      const uint32 rgb = rng() & 0xFFFFFF, raised = rng() % 3 == 0 ? 0x100u : rng() % 2;
      DrawBevelBoxColor(g.pc(), r, rgb | (rng() << 24), raised, rng());
      g.pic.Each(r, [&](sint64 x, sint64 y) { g.pic.Paint(x, y, 0xFF000000u | rgb); });
      const sint32 e = (raised & 0xFF) ? 56 : -56;
      ModelBevelEdges(g.pic, r, ModelAdjust(rgb, e), ModelAdjust(rgb, -e));
      after = ModelAdjust(rgb, -e);
      what += " box " + std::to_string(raised);
    }
    drawn += g.pic.painted > 0;
    // The colour stays set to the dark one.
    g.pc()->FillRect({0, 0, 1, 1});
    g.pic.Paint(0, 0, after);
    g.Check(what);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(drawn, 800);  // the seeds reach the surface often enough
}

// The nine pieces of the grid in their order: destination and the source
// cell (i, j) they show from their top-left, repeated (a corner piece is one
// cell in size, so it shows its cell once).
struct Piece {
  sint64 l, t, r, b;
  sint32 i, j;
};

void ModelNineGrid(Picture& p, cIJQDrawSurface* src, const cJQDrawRect& cell, const cJQDrawRect& d, bool centre) {
  if (d.right <= d.left || d.bottom <= d.top) return;  // an empty destination shows nothing
  const sint64 w = sint64(cell.right) - cell.left, h = sint64(cell.bottom) - cell.top;
  const sint64 x0 = d.left, x1 = x0 + w, x3 = d.right, x2 = x3 - w;
  const sint64 y0 = d.top, y1 = y0 + h, y3 = d.bottom, y2 = y3 - h;
  const bool mw = x2 > x1, mh = y2 > y1;
  const Piece pieces[] = {
      {x0, y0, x1, y1, 0, 0}, {x1, y0, x2, y1, 1, 0}, {x2, y0, x3, y1, 2, 0},
      {x0, y1, x1, y2, 0, 1}, {x1, y1, x2, y2, 1, 1}, {x2, y1, x3, y2, 2, 1},
      {x0, y2, x1, y3, 0, 2}, {x1, y2, x2, y3, 1, 2}, {x2, y2, x3, y3, 2, 2},
  };
  uint32 key = 0;
  const bool keyed = src->GetColorKeyPixel(&key);
  const uint32 mask = GetFormatKeyMask(9);
  for (const Piece& q : pieces) {
    // The middle column needs a middle width, the middle row a middle
    // height, the centre also the flag.
    if ((q.i == 1 && !mw) || (q.j == 1 && !mh) || (q.i == 1 && q.j == 1 && !centre)) continue;
    for (sint64 y = std::max<sint64>(q.t, 0); y < std::min<sint64>(q.b, p.h); ++y)
      for (sint64 x = std::max<sint64>(q.l, 0); x < std::min<sint64>(q.r, p.w); ++x) {
        if (x < d.left || x >= d.right || y < d.top || y >= d.bottom) continue;  // pieces stay inside d
        const sint64 sx = cell.left + q.i * w + (x - q.l) % w, sy = cell.top + q.j * h + (y - q.t) % h;
        const uint32 s = src->GetPixel(sint32(sx), sint32(sy));
        if (keyed && ((s ^ key) & mask) == 0) continue;
        p.Paint(x, y, s);
      }
  }
}

TEST(ControlDrawModel, NineGridsMatchThePixelModel) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  std::mt19937 rng(0x9A1D);
  int drawn = 0;
  for (int round = 0; round < 5000; ++round) {
    ModelTarget g(service, rng, 1 + sint32(rng() % 30), 1 + sint32(rng() % 26));
    // Blending and modulation off: the cells are copied exactly.
    g.pc()->SetBlendMode(0);
    g.pic.blend = false;
    const sint32 cw = 1 + sint32(rng() % 6), ch = 1 + sint32(rng() % 6);
    const sint32 cl = sint32(rng() % 3), ct = sint32(rng() % 3);
    auto src = MakeSurface(cl + 3 * cw + sint32(rng() % 3), ct + 3 * ch + sint32(rng() % 3), 9);
    for (sint32 y = 0; y < src->GetHeight(); ++y)
      for (sint32 x = 0; x < src->GetWidth(); ++x) src->SetPixel(x, y, rng() % 4 ? rng() : 0xFF00FF00u);
    if (rng() % 3 == 0) src->SetColorKeyPixel(0xFF00FF00u);
    // The RGBA key (apart from the pixel key) gives the drawing colour.
    uint32 colour = 0xFFFFFFFFu;
    if (rng() % 2) {
      cJQRefPtr<cIJQSurfaceColorKey> rgba;
      ASSERT_TRUE(src->QueryInterface(kIIDJQSurfaceColorKey, rgba.AsOutVoid()));
      const uint8 r = uint8(rng()), gg = uint8(rng()), b = uint8(rng()), a = uint8(rng() % 255);
      ASSERT_TRUE(rgba->SetColorKeyRGBA(r, gg, b, a));
      colour = uint32(a) << 24 | uint32(r) << 16 | uint32(gg) << 8 | b;
    }
    const cJQDrawRect cell{cl, ct, cl + cw, ct + ch};
    // Destinations from empty to wider than the surface, partly off it; kept
    // within a million of it, where texture origins are exact.
    const auto edge = [&](sint32 n) { return rng() % 8 ? sint32(rng() % uint32(n + 12)) - 6 : -sint32(rng() % 1000000); };
    cJQDrawRect d{edge(g.pic.w), edge(g.pic.h), 0, 0};
    d.right = d.left + (rng() % 5 ? sint32(rng() % uint32(4 * cw + 4)) - 1 : 1000000 + sint32(rng() % 50));
    d.bottom = d.top + (rng() % 5 ? sint32(rng() % uint32(4 * ch + 4)) - 1 : 1000000 + sint32(rng() % 50));
    const uint8 centre = uint8(rng() % 2);
    DrawNineGridImage(g.pc(), src.get(), cell, d, centre);
    ModelNineGrid(g.pic, src.get(), cell, d, centre);
    drawn += g.pic.painted > 0;
    // The texture is gone and the colour stays the RGBA key's (white
    // without one): a plain fill.
    g.pc()->FillRect({0, 0, 1, 1});
    g.pic.Paint(0, 0, colour);
    g.Check("round " + std::to_string(round) + " cell " + RectText(cell) + " dest " + RectText(d) +
            (centre ? " centre" : ""));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(drawn, 800);  // the seeds reach the surface often enough
}

// A translucent frame thicker than half its rectangle: its bands meet, and
// every pixel of the rectangle is painted once; nothing beside it changes.
// A translucent bevel's corners are painted once like the rest of its edges.
TEST(ControlDrawModel, TranslucentOverlapsArePaintedOnce) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  cJQRefPtr<cIJQDrawSurface> dst;
  cJQRefPtr<cIJQDrawTarget> target;
  ASSERT_TRUE(service.NewTargetSurface(12, 10, dst, target));
  cIJQPaintContext* pc = target->BeginDraw();
  pc->SetBlendMode(1);
  const uint32 once = 0xFF808080u;  // white at half weight over black
  struct Case {
    const char* what;
    bool frame;  // else bevel edges
    cJQDrawRect r;
    uint32 inside;  // pixel (r.left + 1, r.top + 1)
  } cases[] = {
      {"frame 3 on a 6 x 4 box", true, {2, 2, 8, 6}, once},
      {"frame 3 on a 4 x 8 box", true, {2, 1, 6, 9}, once},
      {"bevel edges", false, {2, 2, 8, 6}, 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dst->Fill(0xFF000000u, nullptr);
    if (c.frame)
      DrawFrameRect(pc, c.r, 0x80FFFFFFu, 3);
    else
      DrawBevelEdges(pc, c.r, 0x80FFFFFFu, 0x80FFFFFFu);
    pc->Flush();
    EXPECT_EQ(dst->GetPixel(c.r.left, c.r.top), once);
    EXPECT_EQ(dst->GetPixel(c.r.left + 1, c.r.top + 1), c.inside);
    EXPECT_EQ(dst->GetPixel(c.r.right - 1, c.r.bottom - 1), once);
    for (sint32 y = 0; y < 10; ++y)
      for (sint32 x = 0; x < 12; ++x)
        if (x < c.r.left || x >= c.r.right || y < c.r.top || y >= c.r.bottom) {
          ASSERT_EQ(dst->GetPixel(x, y), 0xFF000000u) << x << "," << y;
        }
  }
  target->EndDraw();
}

// A destination smaller than one cell shows the corners' parts inside it and
// leaves every pixel beside it alone.
TEST(ControlDrawModel, NineGridSmallerThanACellStaysInside) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  cJQRefPtr<cIJQDrawSurface> dst;
  cJQRefPtr<cIJQDrawTarget> target;
  ASSERT_TRUE(service.NewTargetSurface(20, 20, dst, target));
  auto skin = MakeSurface(30, 30, 9);
  for (sint32 y = 0; y < 30; ++y)
    for (sint32 x = 0; x < 30; ++x) skin->SetPixel(x, y, 0xFF000000u | uint32(y) << 8 | uint32(x));
  cIJQPaintContext* pc = target->BeginDraw();
  pc->SetBlendMode(0);
  pc->SetModulate(0);
  dst->Fill(0xFF000000u, nullptr);
  const cJQDrawRect d{6, 8, 11, 11};  // 5 x 3 under 10 x 10 cells
  DrawNineGridImage(pc, skin.get(), {0, 0, 10, 10}, d, 1);
  pc->Flush();
  for (sint32 y = 0; y < 20; ++y)
    for (sint32 x = 0; x < 20; ++x) {
      const bool inside = x >= d.left && x < d.right && y >= d.top && y < d.bottom;
      // Inside, the bottom-right corner (drawn last) shows its cell from its
      // own top-left at (1, 1).
      const uint32 want = inside ? 0xFF000000u | uint32(20 + y - (d.bottom - 10)) << 8 | uint32(20 + x - (d.right - 10))
                                 : 0xFF000000u;
      ASSERT_EQ(dst->GetPixel(x, y), want) << x << "," << y;
    }
  target->EndDraw();
}

}  // namespace
}  // namespace ctl_model
