// Control drawing routines: frames, bevels and nine-grids (as paint-context
// calls), tiling one surface over another, and the 16-bit ring rasteriser.
#include <functional>
#include <limits>
#include <set>

#include "draw2d/JQConvertRect.h"
#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPixelConvert.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d_test_support.h"
#include "recording_paint_context.h"

using namespace d2test;

namespace {

TEST(ControlDraw, FrameRect) {
  RecordingPaintContext pc;
  DrawFrameRect(&pc, cJQDrawRect{10, 20, 110, 70}, 0x80112233u, 3);
  EXPECT_EQ(pc.log,
            "PushAttributes\nSetColor 80112233\nFillRect {10,20,110,23}\nFillRect {10,23,13,67}\n"
            "FillRect {107,23,110,67}\nFillRect {10,67,110,70}\nPopAttributes\n");
}

TEST(ControlDraw, BevelBoxColours) {
  EXPECT_EQ(AdjustColorARGB(0x80, 0x40, 0xF0, 0), 0xFF8040F0u);
  EXPECT_EQ(AdjustColorARGB(0x80, 0x40, 0xF0, 56), 0xFFB878FFu);
  EXPECT_EQ(AdjustColorARGB(0x80, 0x40, 0xF0, -56), 0xFF4808B8u);
  const std::string box = "SetColor FF8040F0\nFillRect {0,0,8,6}\n";
  const std::string raised =
      "SetColor FFB878FF\nFillRect {0,0,8,1}\nFillRect {0,1,1,6}\nSetColor FF4808B8\nFillRect {1,5,8,6}\n"
      "FillRect {7,1,8,5}\n";
  const std::string sunken =
      "SetColor FF4808B8\nFillRect {0,0,8,1}\nFillRect {0,1,1,6}\nSetColor FFB878FF\nFillRect {1,5,8,6}\n"
      "FillRect {7,1,8,5}\n";
  struct Case { uint32 raised; const std::string& edges; } cases[] = {{1, raised}, {0, sunken}, {0x100, sunken}};
  for (const Case& c : cases) {
    RecordingPaintContext pc;
    DrawBevelBox(&pc, cJQDrawRect{0, 0, 8, 6}, 0x80, 0x40, 0xF0, c.raised, 0xDEAD);
    EXPECT_EQ(pc.log, box + c.edges) << c.raised;
    RecordingPaintContext pc2;
    DrawBevelBoxColor(&pc2, cJQDrawRect{0, 0, 8, 6}, 0x778040F0u, c.raised, 0);
    EXPECT_EQ(pc2.log, pc.log);
  }
}

TEST(ControlDraw, NineGrid) {
  auto s = MakeSurface(100, 140, 9);
  RecordingPaintContext pc;
  DrawNineGridImage(&pc, s.get(), cJQDrawRect{10, 20, 40, 60}, cJQDrawRect{100, 200, 250, 350}, 1);
  EXPECT_EQ(pc.log,
            "PushAttributes\nSetColor FFFFFFFF\n"
            "SetTexture 90,180\nFillRect {100,200,130,240}\n"
            "SetTexture 130,200\nSetTileRect {40,20,70,60}\nFillRect {130,200,220,240}\nClearTileRect\n"
            "SetTexture 150,180\nFillRect {220,200,250,240}\n"
            "SetTexture 100,240\nSetTileRect {10,60,40,100}\nFillRect {100,240,130,310}\nClearTileRect\n"
            "SetTexture 130,240\nSetTileRect {40,60,70,100}\nFillRect {130,240,220,310}\nClearTileRect\n"
            "SetTexture 220,240\nSetTileRect {70,60,100,100}\nFillRect {220,240,250,310}\nClearTileRect\n"
            "SetTexture 90,210\nFillRect {100,310,130,350}\n"
            "SetTexture 130,310\nSetTileRect {40,100,70,140}\nFillRect {130,310,220,350}\nClearTileRect\n"
            "SetTexture 150,210\nFillRect {220,310,250,350}\n"
            "ClearTexture\nPopAttributes\n");
  // Narrower and lower than two cells: only the four (overlapping) corners.
  RecordingPaintContext corners;
  DrawNineGridImage(&corners, s.get(), cJQDrawRect{10, 20, 40, 60}, cJQDrawRect{0, 0, 50, 70}, 1);
  EXPECT_EQ(corners.log.find("SetTileRect"), std::string::npos);
  size_t fills = 0;
  for (size_t p = corners.log.find("FillRect"); p != std::string::npos; p = corners.log.find("FillRect", p + 1))
    ++fills;
  EXPECT_EQ(fills, 4u);
  EXPECT_NE(corners.log.find("FillRect {20,30,50,70}"), std::string::npos);
}

// Source pixel values that name their position.
uint32 Mark(sint32 x, sint32 y) { return 0xFF000000u | uint32(y * 9) << 8 | uint32(x * 9); }

cJQRefPtr<cIJQDrawSurface> MarkedSource(sint32 w, sint32 h) {
  auto s = MakeSurface(w, h, 9);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) s->SetPixel(x, y, Mark(x, y));
  return s;
}

// What TileSurfaceImage must leave at (X, Y) for the source rect s and tile
// grid origin (gx, gy); 0 outside the covered area.
uint32 Expected(sint32 X, sint32 Y, const cJQDrawRect& s, const cJQDrawRect& area, sint32 gx, sint32 gy) {
  if (X < area.left || X >= area.right || Y < area.top || Y >= area.bottom) return 0;
  const sint32 w = s.right - s.left, h = s.bottom - s.top;
  const sint32 u = ((X - gx) % w + w) % w, v = ((Y - gy) % h + h) % h;
  return Mark(s.left + u, s.top + v);
}

TEST(TileSurfaceImage, ByHandGrid) {
  auto src = MarkedSource(10, 10);
  struct Case {
    cJQDrawRect d;
    sint32 ox, oy;
    cJQDrawRect clip;
    bool clipped;
    sint32 gx, gy;  // grid origin: d's corner moved by the origin made non-positive
    cJQDrawRect area;
  } cases[] = {
      {{100, 100, 125, 115}, 3, 4, {}, false, 93, 94, {100, 100, 125, 115}},
      {{-7, -5, 15, 8}, 0, 0, {}, false, -7, -5, {0, 0, 15, 8}},
      {{5, 6, 150, 150}, -13, 24, {}, false, 2, 0, {5, 6, 128, 128}},
      {{0, 0, 128, 128}, 0, 0, {30, 40, 61, 52}, true, 0, 0, {30, 40, 61, 52}},
  };
  for (const Case& c : cases) {
    auto dst = MakeSurface(128, 128, 9);
    dst->Fill(0, nullptr);
    ASSERT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{0, 0, 10, 10}, c.d, c.ox, c.oy,
                                 c.clipped ? &c.clip : nullptr));
    for (sint32 y = 0; y < 128; ++y)
      for (sint32 x = 0; x < 128; ++x)
        ASSERT_EQ(dst->GetPixel(x, y), Expected(x, y, {0, 0, 10, 10}, c.area, c.gx, c.gy))
            << x << "," << y << " case d.left " << c.d.left;
  }
  // The first part of the (3, 4) case: source {7, 6, 10, 10} at {100, 100, 103, 104}.
  auto dst = MakeSurface(128, 128, 9);
  TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{0, 0, 10, 10}, cJQDrawRect{100, 100, 125, 115}, 3, 4, nullptr);
  EXPECT_EQ(dst->GetPixel(100, 100), Mark(7, 6));
  EXPECT_EQ(dst->GetPixel(102, 103), Mark(9, 9));
  EXPECT_EQ(dst->GetPixel(103, 104), Mark(0, 0));
  // A source rect inside a larger source, not at its corner.
  auto big = MarkedSource(40, 40);
  auto dst2 = MakeSurface(32, 32, 9);
  dst2->Fill(0, nullptr);
  ASSERT_TRUE(TileSurfaceImage(dst2.get(), big.get(), cJQDrawRect{12, 5, 19, 14}, cJQDrawRect{0, 0, 32, 32}, 2, 0,
                               nullptr));
  for (sint32 y = 0; y < 32; ++y)
    for (sint32 x = 0; x < 32; ++x)
      ASSERT_EQ(dst2->GetPixel(x, y), Expected(x, y, {12, 5, 19, 14}, {0, 0, 32, 32}, -5, 0)) << x << "," << y;
}

TEST(TileSurfaceImage, OnePixelAndEmptySources) {
  auto src = MarkedSource(4, 4);
  src->SetColorKeyPixel(Mark(1, 1));
  auto dst = MakeSurface(8, 8, 5);
  dst->Fill(0, nullptr);
  // Outside the source: refused.
  EXPECT_FALSE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{4, 0, 5, 1}, cJQDrawRect{0, 0, 8, 8}, 0, 0, nullptr));
  // The key pixel: nothing drawn, true.
  EXPECT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{1, 1, 2, 2}, cJQDrawRect{0, 0, 8, 8}, 0, 0, nullptr));
  EXPECT_EQ(dst->GetPixel(3, 3), 0u);
  // Another pixel fills d converted to the destination's format, clipped.
  const cJQDrawRect clip{0, 0, 4, 8};
  EXPECT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{3, 2, 4, 3}, cJQDrawRect{2, 2, 6, 6}, 0, 0, &clip));
  uint8 r, g, b;
  src->PixelToRGB(Mark(3, 2), &r, &g, &b);
  EXPECT_EQ(dst->GetPixel(2, 2), dst->ColorToPixel(r, g, b));
  EXPECT_EQ(dst->GetPixel(3, 5), dst->ColorToPixel(r, g, b));
  EXPECT_EQ(dst->GetPixel(4, 2), 0u);
  EXPECT_EQ(dst->GetPixel(1, 1), 0u);
  // An empty source rectangle draws nothing.
  EXPECT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{2, 2, 2, 4}, cJQDrawRect{0, 0, 8, 8}, 1, 1, nullptr));
  EXPECT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{2, 3, 3, 3}, cJQDrawRect{0, 0, 8, 8}, 1, 1, nullptr));
  EXPECT_EQ(dst->GetPixel(6, 6), 0u);
}

TEST(TileSurfaceImage, DrawTargetTakesThePaintContextRoad) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  {
    cJQRefPtr<cIJQDrawSurface> dst;
    cJQRefPtr<cIJQDrawTarget> target;
    ASSERT_TRUE(service.NewTargetSurface(64, 48, dst, target));
    target->BeginDraw();
    dst->Fill(0xFF000000u, nullptr);  // opaque: a draw target blends its fills
    auto src = MarkedSource(10, 10);
    const cJQDrawRect clip{0, 0, 40, 30};
    // Drawn inside the caller's drawing bracket, as every draw-target copy is.
    ASSERT_TRUE(TileSurfaceImage(dst.get(), src.get(), cJQDrawRect{0, 0, 10, 10}, cJQDrawRect{4, 4, 60, 44}, 0, 0,
                                 &clip));
    target->EndDraw();
    // Same picture as the by-hand road, up to the paint context's modulation
    // by the white colour (one step of rounding).
    for (sint32 y = 0; y < 48; ++y)
      for (sint32 x = 0; x < 64; ++x) {
        const uint32 got = dst->GetPixel(x, y), want = Expected(x, y, {0, 0, 10, 10}, {4, 4, 40, 30}, 4, 4);
        for (int shift : {0, 8, 16, 24})
          ASSERT_NEAR(int(got >> shift & 255), int((want | 0xFF000000u) >> shift & 255), 1) << x << "," << y;
      }
  }
}

TEST(ControlDraw, NineGridPixels) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  {
    cJQRefPtr<cIJQDrawSurface> dst;
    cJQRefPtr<cIJQDrawTarget> target;
    ASSERT_TRUE(service.NewTargetSurface(100, 120, dst, target));
    // A 3 x 3 grid of 4 x 5 cells at (1, 2) in a marked source.
    auto src = MarkedSource(16, 20);
    cIJQPaintContext* pc = target->BeginDraw();
    dst->Fill(0xFF000000u, nullptr);
    DrawNineGridImage(pc, src.get(), cJQDrawRect{1, 2, 5, 7}, cJQDrawRect{10, 20, 40, 60}, 1);
    target->EndDraw();
    // Which source pixel each destination pixel shows: corners one to one,
    // edges and centre repeating their cell from the piece's corner.
    auto expect = [](sint32 x, sint32 y) -> uint32 {
      if (x < 10 || x >= 40 || y < 20 || y >= 60) return 0xFF000000u;
      auto axis = [](sint32 v, sint32 lo, sint32 hi, sint32 size, sint32 origin) {
        if (v < lo + size) return origin + (v - lo);
        if (v >= hi - size) return origin + 2 * size + (v - (hi - size));
        return origin + size + (v - (lo + size)) % size;
      };
      return Mark(axis(x, 10, 40, 4, 1), axis(y, 20, 60, 5, 2));
    };
    for (sint32 y = 0; y < 70; ++y)
      for (sint32 x = 0; x < 50; ++x) {
        const uint32 got = dst->GetPixel(x, y), want = expect(x, y);
        for (int shift : {0, 8, 16})
          ASSERT_NEAR(int(got >> shift & 255), int(want >> shift & 255), 1) << x << "," << y;
      }
  }
}

// Empty and reversed rectangles (right <= left or bottom <= top) draw nothing
// through any rectangle routine, anti-aliased or not, on a draw target and on
// a plain surface: a control that works out such a rectangle (a list box
// narrower than its scroll bar, a button one pixel wide) must not paint beside
// itself. The paint context's clip leaves out the target's border, so a pixel
// there changing would also be one outside the clip.
TEST(ControlDraw, EmptyAndReversedRectanglesDrawNothing) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  auto skin = MarkedSource(30, 30);
  using tDraw = std::function<void(cIJQPaintContext*, cIJQDrawSurface*, const cJQDrawRect&)>;
  struct Op {
    const char* what;
    tDraw draw;
  };
  const Op ops[] = {
      {"FillRect", [](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { pc->FillRect(r); }},
      {"surface FillRect", [](cIJQPaintContext*, cIJQDrawSurface* s, const cJQDrawRect& r) { s->FillRect(0xFFFFFFFFu, r, nullptr); }},
      {"DrawFrameRect 1", [](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { DrawFrameRect(pc, r, 0xFFFFFFFFu, 1); }},
      {"DrawFrameRect 3", [](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { DrawFrameRect(pc, r, 0xFFFFFFFFu, 3); }},
      {"DrawBevelEdges", [](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { DrawBevelEdges(pc, r, 0xFFFFFFFFu, 0xFF808080u); }},
      {"DrawBevelBox", [](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { DrawBevelBox(pc, r, 200, 100, 50, 1, 0); }},
      {"DrawNineGridImage", [&](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { DrawNineGridImage(pc, skin.get(), {0, 0, 10, 10}, r, 1); }},
      {"DrawImage", [&](cIJQPaintContext* pc, cIJQDrawSurface*, const cJQDrawRect& r) { pc->DrawImage(skin.get(), {0, 0, 30, 30}, r); }},
      {"DrawRectOutline 1", [](cIJQPaintContext*, cIJQDrawSurface* s, const cJQDrawRect& r) { DrawRectOutline(s, r, 0xFFFFFFFFu, 1); }},
      {"DrawRectOutline 2", [](cIJQPaintContext*, cIJQDrawSurface* s, const cJQDrawRect& r) { DrawRectOutline(s, r, 0xFFFFFFFFu, 2); }},
      {"DrawBevelRect", [](cIJQPaintContext*, cIJQDrawSurface* s, const cJQDrawRect& r) { DrawBevelRect(s, r, 200, 100, 50, 1, 1); }},
  };
  const cJQDrawRect rects[] = {{14, 4, 8, 12}, {8, 12, 14, 4}, {14, 12, 8, 4}, {8, 4, 8, 12},
                               {8, 4, 14, 4},  {30, 2, -6, 14}, {0, 0, -20, 16}};
  constexpr uint32 kBack = 0xFF000000u;
  for (const Op& op : ops) {
    for (const cJQDrawRect& r : rects) {
      for (const bool antialias : {false, true}) {
        SCOPED_TRACE(::testing::Message() << op.what << " " << RectText(r) << (antialias ? " anti-aliased" : ""));
        cJQRefPtr<cIJQDrawSurface> dst;
        cJQRefPtr<cIJQDrawTarget> target;
        ASSERT_TRUE(service.NewTargetSurface(24, 16, dst, target));
        cIJQPaintContext* pc = target->BeginDraw();
        dst->Fill(kBack, nullptr);
        pc->PushState();
        pc->IntersectClip({2, 2, 22, 14});
        pc->SetAntialias(antialias ? 1 : 0);
        pc->SetColor(0xFFFFFFFFu);
        op.draw(pc, dst.get(), r);
        pc->PopState();
        pc->Flush();
        sint32 changed = 0;
        for (sint32 y = 0; y < 16; ++y)
          for (sint32 x = 0; x < 24; ++x) changed += dst->GetPixel(x, y) != kBack;
        target->EndDraw();
        EXPECT_EQ(changed, 0);
      }
    }
  }
  // A negative thickness gives reversed bands, also for a rectangle reaching
  // the end of the range (its top band must not wrap around to the other end).
  for (const cJQDrawRect& r : {cJQDrawRect{4, 4, 12, 12}, cJQDrawRect{4, std::numeric_limits<sint32>::min() + 1, 12, 12},
                               cJQDrawRect{4, 4, 12, std::numeric_limits<sint32>::max() - 1}}) {
    SCOPED_TRACE(RectText(r));
    cJQRefPtr<cIJQDrawSurface> dst;
    cJQRefPtr<cIJQDrawTarget> target;
    ASSERT_TRUE(service.NewTargetSurface(24, 16, dst, target));
    cIJQPaintContext* pc = target->BeginDraw();
    dst->Fill(kBack, nullptr);
    DrawFrameRect(pc, r, 0xFFFFFFFFu, -3);
    pc->Flush();
    for (sint32 y = 0; y < 16; ++y)
      for (sint32 x = 0; x < 24; ++x) ASSERT_EQ(dst->GetPixel(x, y), kBack) << x << "," << y;
    target->EndDraw();
  }
  // The surface routines on a plain surface.
  for (const cJQDrawRect& r : rects) {
    SCOPED_TRACE(RectText(r));
    auto plain = MakeSurface(24, 16, kPixelFormatA8R8G8B8);
    plain->Fill(kBack, nullptr);
    EXPECT_TRUE(DrawRectOutline(plain.get(), r, 0xFFFFFFFFu, 2));
    DrawBevelRect(plain.get(), r, 200, 100, 50, 0, 1);
    for (sint32 y = 0; y < 16; ++y)
      for (sint32 x = 0; x < 24; ++x) ASSERT_EQ(plain->GetPixel(x, y), kBack) << x << "," << y;
  }
}

// ---- DrawRing16

struct Ring {
  cJQRefPtr<cIJQDrawSurface> s;
  explicit Ring(sint32 w = 24, sint32 h = 24) : s(MakeSurface(w, h, 5)) {
    s->Fill(0, nullptr);
    s->Lock(kLockBevel);
  }
  ~Ring() { s->Unlock(kLockBevel); }
  // The set dx of row dy around (cx, cy).
  std::set<sint32> Row(sint32 cx, sint32 cy, sint32 dy, sint32 span = 12) {
    std::set<sint32> out;
    for (sint32 dx = -span; dx <= span; ++dx) {
      const sint32 x = cx + dx, y = cy + dy;
      if (x >= 0 && y >= 0 && x < s->GetWidth() && y < s->GetHeight() && s->GetPixel(x, y) == 0xABCD) out.insert(dx);
    }
    return out;
  }
};

TEST(DrawRing16, OutlineOfRadiusEight) {
  Ring g;
  ASSERT_TRUE(DrawRing16(g.s.get(), 2, 2, 18, 0, 0x1234ABCD, 1));
  // Centre (10, 10).
  EXPECT_EQ(g.Row(10, 10, -8), (std::set<sint32>{-2, -1, 0, 1, 2}));
  EXPECT_EQ(g.Row(10, 10, 8), (std::set<sint32>{-2, -1, 0, 1, 2}));
  EXPECT_EQ(g.Row(10, 10, 0), (std::set<sint32>{-8, 8}));
}

TEST(DrawRing16, RingReachesAndHole) {
  Ring g;
  ASSERT_TRUE(DrawRing16(g.s.get(), 2, 2, 18, 0, 0xABCD, 3));
  const sint32 outer[9] = {8, 7, 7, 7, 6, 6, 5, 3, 0};
  const sint32 hole[9] = {4, 4, 4, 3, 2, -1, -1, -1, -1};  // largest |dx| of the hole, -1 none
  for (sint32 dy = -8; dy <= 8; ++dy) {
    const sint32 a = dy < 0 ? -dy : dy;
    std::set<sint32> want;
    for (sint32 dx = -outer[a]; dx <= outer[a]; ++dx)
      if ((dx < 0 ? -dx : dx) > hole[a]) want.insert(dx);
    EXPECT_EQ(g.Row(10, 10, dy), want) << dy;
  }
  // The thick ring's top row holds only the centre pixel.
  EXPECT_EQ(g.Row(10, 10, -8), (std::set<sint32>{0}));
}

TEST(DrawRing16, LimitsAndRefusals) {
  Ring g;
  EXPECT_FALSE(DrawRing16(g.s.get(), 2, 2, 18, 0, 0xABCD, 0));         // thickness 0
  EXPECT_FALSE(DrawRing16(g.s.get(), 18, 2, 2, 0, 0xABCD, 2));         // right < left
  EXPECT_FALSE(DrawRing16(g.s.get(), 4090, 0, 4100, 0, 0xABCD, 2));    // right beyond 4096
  EXPECT_FALSE(DrawRing16(g.s.get(), 0, 4090, 10, 0, 0xABCD, 2));      // bottom beyond 4096
  EXPECT_TRUE(DrawRing16(g.s.get(), -4096, 0, -4080, 0, 0xABCD, 2));   // left -4096 accepted, off the surface
  EXPECT_EQ(g.Row(12, 12, 0, 12).size(), 0u);
  // Thickness reaching the radius fills the disc, even beyond the limits.
  EXPECT_TRUE(DrawRing16(g.s.get(), -5000, -5000, 5000, 0, 0xABCD, 5000));
  EXPECT_EQ(g.s->GetPixel(0, 0), 0xABCDu);
  EXPECT_EQ(g.s->GetPixel(23, 23), 0xABCDu);
  // Not 16-bit, or no pixels: refused.
  auto wide = MakeSurface(8, 8, 9);
  EXPECT_FALSE(DrawRing16(wide.get(), 0, 0, 6, 0, 1, 1));
  auto empty = NewSurface();
  EXPECT_FALSE(DrawRing16(empty.get(), 0, 0, 6, 0, 1, 1));
  EXPECT_FALSE(DrawRing16(nullptr, 0, 0, 6, 0, 1, 1));
}

TEST(DrawRing16, CrossingTheEdgesDrawsOnlyInside) {
  // The same ring drawn whole at (10, 10) and moved to (3, 2), crossing the
  // left and top edges: the inside pixels are the shifted ones.
  for (uint32 t : {1u, 3u}) {
    Ring whole(40, 40), cut(40, 40);
    ASSERT_TRUE(DrawRing16(whole.s.get(), 12, 12, 28, 0, 0xABCD, t));  // centre (20, 20)
    ASSERT_TRUE(DrawRing16(cut.s.get(), -5, -6, 11, 0, 0xABCD, t));    // centre (3, 2)
    for (sint32 y = 0; y < 40; ++y)
      for (sint32 x = 0; x < 40; ++x) {
        const sint32 wx = x + 17, wy = y + 18;
        const uint32 want = wx < 40 && wy < 40 ? whole.s->GetPixel(wx, wy) : 0;
        ASSERT_EQ(cut.s->GetPixel(x, y), want) << x << "," << y << " t" << t;
      }
  }
}

}  // namespace

// Seeded random tilings by hand (a plain destination surface): every pixel
// of d inside the surface and the clip shows the source pixel of its tile
// position (converted, keyed), where that lies inside the source surface;
// nothing else changes.
TEST(TileSurfaceImage, RandomGridsMatchThePerPixelTiling) {
  std::mt19937 rng(0x711E);
  const sint32 codes[] = {4, 5, 6, 7, 8, 9};
  int drawn = 0;
  for (int round = 0; round < 800; ++round) {
    const sint32 dcode = codes[rng() % 6], scode = codes[rng() % 6];
    auto dst = MakeSurface(1 + sint32(rng() % 23), 1 + sint32(rng() % 17), dcode);
    auto src = MakeSurface(1 + sint32(rng() % 7), 1 + sint32(rng() % 6), scode);
    for (sint32 y = 0; y < dst->GetHeight(); ++y)
      for (sint32 x = 0; x < dst->GetWidth(); ++x) dst->SetPixel(x, y, rng());
    for (sint32 y = 0; y < src->GetHeight(); ++y)
      for (sint32 x = 0; x < src->GetWidth(); ++x) src->SetPixel(x, y, rng());
    if (rng() % 3 == 0) src->SetColorKeyPixel(src->GetPixel(0, 0));
    const auto v = [&](sint32 lo, sint32 n) { return lo + sint32(rng() % uint32(n)); };
    // Source rectangles of at least two pixels, at times reaching out of the
    // source surface.
    const sint32 sl = v(-2, 6), st = v(-2, 5);
    const cJQDrawRect s{sl, st, sl + v(2, 7), st + v(1, 6)};
    const cJQDrawRect d{v(-10, 25), v(-10, 20), v(-5, 40), v(-5, 30)};
    const sint32 ox = v(-30, 61), oy = v(-30, 61);
    const bool clipped = rng() % 2 == 0;
    const cJQDrawRect clip{v(-5, 20), v(-5, 15), v(0, 30), v(0, 25)};
    const sint32 w = s.right - s.left, h = s.bottom - s.top, dw = dst->GetWidth(), dh = dst->GetHeight();
    std::vector<uint32> expected, got;
    uint32 key = 0;
    const bool keyed = src->GetColorKeyPixel(&key);
    for (sint32 y = 0; y < dh; ++y)
      for (sint32 x = 0; x < dw; ++x) {
        uint32 p = dst->GetPixel(x, y);
        const bool in = x >= d.left && x < d.right && y >= d.top && y < d.bottom &&
                        (!clipped || (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom));
        const sint32 sx = s.left + ((x - d.left - ox) % w + w) % w, sy = s.top + ((y - d.top - oy) % h + h) % h;
        if (in && sx >= 0 && sy >= 0 && sx < src->GetWidth() && sy < src->GetHeight()) {
          const uint32 raw = src->GetPixel(sx, sy);
          if (!keyed || ((raw ^ key) & GetFormatKeyMask(scode)) != 0) p = ModelConvert(dcode, scode, raw);
        }
        expected.push_back(p);
      }
    EXPECT_TRUE(TileSurfaceImage(dst, src, s, d, ox, oy, clipped ? &clip : nullptr));
    for (sint32 y = 0; y < dh; ++y)
      for (sint32 x = 0; x < dw; ++x) got.push_back(dst->GetPixel(x, y));
    ASSERT_EQ(got, expected) << "round " << round << " s " << s.left << "," << s.top << "," << s.right << ","
                             << s.bottom << " d " << d.left << "," << d.top << "," << d.right << "," << d.bottom
                             << " origin " << ox << "," << oy;
    drawn += d.left < d.right && d.top < d.bottom;
  }
  EXPECT_GT(drawn, 200);
}
