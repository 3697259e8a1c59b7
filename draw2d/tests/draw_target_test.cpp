// Draw targets made by the 2D service's CreateSurface on a fake canvas:
// creation, the lock bracket and suspension, colour keys, thick lines,
// colour conversions, pixels, blits, and scenes drawn through the paint
// context compared with pixel-centre tests in plain code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQPixelConvert.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d/raster/JQControlDraw.h"
#include "draw2d/raster/JQSpanRows.h"
#include "draw2d_test_support.h"
#include "fonts/JQGlyphRendererIf.h"

#ifdef JQ_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = new cJQDraw2DService();
    mService->AddRef();
    ASSERT_TRUE(JQFrameWorkInstance()->RegisterService(mService));
    mService->Start();
  }
  void TearDown() override {
    mService->Stop();
    JQFrameWorkInstance()->UnregisterService(mService);
    mService->Release();
  }
  cJQRefPtr<cIJQDrawSurface> Make(sint32 w, sint32 h, sint32 code) {
    cIJQDrawSurface* raw = nullptr;
    EXPECT_TRUE(mService->CreateSurface(&raw, w, h, code));
    cJQRefPtr<cIJQDrawSurface> s;
    s.Attach(raw);
    return s;
  }
  static cJQRefPtr<cIJQDrawTarget> TargetOf(cIJQDrawSurface* s) {
    cJQRefPtr<cIJQDrawTarget> t;
    EXPECT_TRUE(s->QueryInterface(kIIDJQDrawTarget, t.AsOutVoid()));
    return t;
  }
  d2test::CanvasFrameWork mCanvas;
  cJQDraw2DService* mService = nullptr;
};

TEST_F(TargetTest, CreateSurface) {
  cIJQDrawSurface* out = nullptr;
  EXPECT_FALSE(mService->CreateSurface(&out, 0, 10, kPixelFormatA8R8G8B8));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(mService->CreateSurface(&out, 10, -1, kPixelFormatA8R8G8B8));
  EXPECT_EQ(out, nullptr);
  // Code 1 on a 32-bit canvas takes the canvas's format.
  auto s = Make(16, 8, kPixelFormatAny);
  ASSERT_TRUE(s);
  auto t = TargetOf(s.get());
  t->GetPaintContext();
  cJQPixelFormat f;
  s->GetPixelFormat(&f);
  EXPECT_EQ(f.code, kPixelFormatX8R8G8B8);
  EXPECT_EQ(f.bitsPerPixel, 32u);
  EXPECT_EQ(s->GetWidth(), 16);
  EXPECT_EQ(s->GetBytesPerPixel(), 4u);
  EXPECT_FALSE(s->Create(4, 4, 9, 32));
}

TEST_F(TargetTest, CreateSurfaceWithoutCanvas) {
  cJQFrameWork bare;
  cIJQFrameWork* saved = JQFrameWorkInstance();
  JQSetFrameWork(&bare);
  cIJQDrawSurface* out = nullptr;
  EXPECT_FALSE(mService->CreateSurface(&out, 4, 4, kPixelFormatA8R8G8B8));
  EXPECT_EQ(out, nullptr);
  JQSetFrameWork(saved);
}

TEST_F(TargetTest, LockBracketSuspendsAgain) {
  auto s = Make(8, 8, kPixelFormatA8R8G8B8);
  auto t = TargetOf(s.get());
  cIJQPaintContext* p = t->BeginDraw();  // first write lock: context had no target
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->HasTarget());
  EXPECT_FALSE(p->IsSuspended());
  EXPECT_NE(s->GetBits(), nullptr);
  t->EndDraw();
  EXPECT_TRUE(p->IsSuspended());
  EXPECT_FALSE(s->IsLocked());
  EXPECT_EQ(t->GetPaintContext(), p);
}

TEST_F(TargetTest, KeysLinesAndConversions) {
  auto s = Make(16, 12, kPixelFormatA8R8G8B8);
  auto t = TargetOf(s.get());
  cJQRefPtr<cIJQSurfaceColorKey> key;
  ASSERT_TRUE(s->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid()));
  uint8 r, g, b, a;
  EXPECT_TRUE(key->SetColorKeyRGBA(255, 255, 255, 255));
  EXPECT_FALSE(key->GetColorKeyRGBA(&r, &g, &b, &a)) << "all ones reads back as no key";
  EXPECT_TRUE(key->SetColorKeyRGBA(1, 2, 3, 4));
  ASSERT_TRUE(key->GetColorKeyRGBA(&r, &g, &b, &a));
  EXPECT_EQ(r + g + b + a, 10);

  // Surface operations draw inside the target's lock bracket.
  t->BeginDraw();
  // Thickness 3 from (0, 5) to (10, 5) fills {0, 5, 10, 8}, either way round.
  for (bool reversed : {false, true}) {
    s->Fill(0xFF000000, nullptr);
    if (reversed)
      s->DrawLine(10, 5, 0, 5, 0xFFFFFFFF, 3);
    else
      s->DrawLine(0, 5, 10, 5, 0xFFFFFFFF, 3);
    for (sint32 y = 0; y < 12; ++y)
      for (sint32 x = 0; x < 16; ++x)
        ASSERT_EQ(s->GetPixel(x, y), (x < 10 && y >= 5 && y < 8) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
  }
  // Thickness 1: the paint context's line (end pixel left out).
  s->Fill(0xFF000000, nullptr);
  s->DrawLine(0, 2, 4, 2, 0xFFFFFFFF, 1);
  EXPECT_EQ(s->GetPixel(3, 2), 0xFFFFFFFFu);
  EXPECT_EQ(s->GetPixel(4, 2), 0xFF000000u);
  s->SetPixel(7, 7, 0xFF123456);
  EXPECT_EQ(s->GetPixel(7, 7), 0xFF123456u);

  // Colour key lookups in translated coordinates.
  s->SetColorKeyPixel(0x00123456);
  EXPECT_TRUE(s->HasColorKey());
  cIJQPaintContext* p = t->GetPaintContext();
  EXPECT_TRUE(s->IsColorKeyAt(7, 7));
  p->Translate({2, 3});
  EXPECT_TRUE(s->IsColorKeyAt(5, 4));
  EXPECT_FALSE(s->IsColorKeyAt(7, 7));
  p->SetTranslation({0, 0});
  EXPECT_FALSE(s->IsColorKeyAt(100, 0));
  s->ClearColorKey();
  EXPECT_FALSE(s->IsColorKeyAt(7, 7));
  t->EndDraw();
  EXPECT_FALSE(s->IsLocked());
  // Outside the bracket a pixel read locks for itself and leaves no lock.
  t->GetPaintContext();
  EXPECT_EQ(s->GetPixel(7, 7), 0xFF123456u);
  EXPECT_FALSE(s->IsLocked());

  struct Conv {
    sint32 code;
    uint32 red;
  };
  for (Conv c : {Conv{kPixelFormatA1R5G5B5, 0xFC00}, Conv{kPixelFormatR5G6B5, 0xF800}, Conv{kPixelFormatA4R4G4B4, 0xFF00},
                 Conv{kPixelFormatA8R8G8B8, 0xFFFF0000}}) {
    auto surface = Make(2, 2, c.code);
    EXPECT_EQ(surface->ColorToPixel(255, 0, 0), c.red) << c.code;
    surface->PixelToRGB(surface->ColorToPixel(0x84, 0x42, 0x21), &r, &g, &b);
    EXPECT_NEAR(r, 0x84, 16) << c.code;
  }
}

// A frame, a filled ellipse, an aliased triangle and a keyed blit through the
// paint context, in A8R8G8B8 and R5G6B5, against pixel-centre tests.
TEST_F(TargetTest, ScenesAgainstPixelCentres) {
  for (sint32 code : {kPixelFormatA8R8G8B8, kPixelFormatR5G6B5}) {
    auto s = Make(40, 30, code);
    auto t = TargetOf(s.get());
    auto keyed = Make(6, 4, code);
    const uint32 keyPixel = keyed->ColorToPixel(255, 0, 255), blue = keyed->ColorToPixel(0, 0, 255);
    auto keyedTarget = TargetOf(keyed.get());
    keyedTarget->BeginDraw();
    for (sint32 y = 0; y < 4; ++y)
      for (sint32 x = 0; x < 6; ++x) keyed->SetPixel(x, y, (x + y) % 2 ? keyPixel : blue);
    keyedTarget->EndDraw();
    keyed->SetColorKeyPixel(keyPixel);

    const uint32 black = s->ColorToPixel(0, 0, 0), white = s->ColorToPixel(255, 255, 255),
                 red = s->ColorToPixel(255, 0, 0), green = s->ColorToPixel(0, 255, 0);
    cIJQPaintContext* p = t->BeginDraw();
    s->Fill(black, nullptr);
    p->ResetAttributes();
    p->SetColor(0xFFFFFFFF);
    p->FillRect({1, 1, 39, 2});
    p->FillRect({1, 28, 39, 29});
    p->FillRect({1, 1, 2, 29});
    p->FillRect({38, 1, 39, 29});
    p->SetColor(0xFFFF0000);
    p->FillEllipse(4, 4, 20, 14);
    p->SetColor(0xFF00FF00);
    const float32 tri[] = {30, 4, 24, 20, 36, 20};
    p->DrawPrimitives(kPrimitiveTriangles, tri, 3);
    s->Blit(keyed.get(), {0, 0, 6, 4}, {10, 20, 16, 24}, nullptr);

    for (sint32 y = 0; y < 30; ++y)
      for (sint32 x = 0; x < 40; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        uint32 want = black;
        if ((y == 1 || y == 28 || x == 1 || x == 38) && x >= 1 && x < 39 && y >= 1 && y < 29) want = white;
        const double ex = (cx - 12) / 8, ey = (cy - 9) / 5;
        if (ex * ex + ey * ey < 1) want = red;
        // Triangle edges: (30,4)-(24,20), (24,20)-(36,20), (36,20)-(30,4).
        auto side = [&](double ax, double ay, double bx, double by) { return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax); };
        if (side(30, 4, 24, 20) < 0 && cy < 20 && side(36, 20, 30, 4) < 0) want = green;
        if (x >= 10 && x < 16 && y >= 20 && y < 24 && (x - 10 + y - 20) % 2 == 0) want = blue;
        ASSERT_EQ(s->GetPixel(x, y), want) << "format " << code << " at " << x << "," << y;
      }
    t->EndDraw();
  }
}

// Images drawn through the paint context at the edges: sources partly outside
// the image, scales of 3 and 1/3 with odd sizes, clips at and past the target's
// edges, empty and inverted, destinations near the ends of the coordinate
// range and a missing image. Every pixel of the destination rectangle that
// the clip and the target keep and whose sample lies in the image is written
// with that sample; nothing else changes.
TEST_F(TargetTest, ImagesAtTheEdges) {
  constexpr sint32 kMax = 2147483647, kMin = -2147483647 - 1;
  constexpr uint32 kBack = 0xFF102030;
  const sint32 w = 11, h = 7;
  auto img = Make(9, 6, kPixelFormatA8R8G8B8);
  auto imgTarget = TargetOf(img.get());
  imgTarget->BeginDraw();
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 9; ++x) img->SetPixel(x, y, 0xFF000000u | uint32(x + 1) << 16 | uint32(y + 1) << 8);
  imgTarget->EndDraw();
  struct Case {
    const char* name;
    cJQDrawRect source, dest;
    bool clipped;
    cJQDrawRect clip;
    bool missing;
  };
  const Case cases[] = {
      {"inside", {1, 1, 6, 4}, {2, 1, 7, 4}, false, {}, false},
      {"source past every edge", {-2, -1, 12, 8}, {0, 0, 14, 9}, false, {}, false},
      {"scaled by 3, odd sizes", {1, 1, 4, 2}, {-1, 2, 8, 5}, false, {}, false},
      {"scaled by 1/3", {0, 0, 9, 6}, {3, 1, 6, 3}, false, {}, false},
      {"scaled by 3, source partly outside", {-1, 4, 3, 7}, {0, 0, 12, 9}, false, {}, false},
      {"clip past the edges", {0, 0, 9, 6}, {1, 1, 10, 7}, true, {-5, -5, 50, 50}, false},
      {"clip at the right edge", {0, 0, 9, 6}, {1, 0, 10, 6}, true, {w - 1, 0, w + 3, h}, false},
      {"clip outside", {0, 0, 9, 6}, {1, 0, 10, 6}, true, {w, 0, w + 3, h}, false},
      {"empty clip", {0, 0, 9, 6}, {1, 0, 10, 6}, true, {4, 2, 4, 5}, false},
      {"inverted clip", {0, 0, 9, 6}, {1, 0, 10, 6}, true, {6, 5, 2, 1}, false},
      {"far left and above", {0, 0, 9, 6}, {kMin, kMin, kMin + 9, kMin + 6}, false, {}, false},
      {"far right and below", {0, 0, 9, 6}, {kMax - 9, kMax - 6, kMax, kMax}, false, {}, false},
      {"missing image", {0, 0, 9, 6}, {1, 0, 10, 6}, false, {}, true},
  };
  for (const Case& c : cases) {
    auto s = Make(w, h, kPixelFormatA8R8G8B8);
    auto t = TargetOf(s.get());
    cIJQPaintContext* p = t->BeginDraw();
    s->Fill(kBack, nullptr);
    p->PushState();
    if (c.clipped) p->IntersectClip(c.clip);
    p->SetColor(0xFFFFFFFF);
    p->DrawImage(c.missing ? nullptr : img.get(), c.source, c.dest);
    p->PopState();
    const double sx = double(c.dest.right - c.dest.left) / (c.source.right - c.source.left);
    const double sy = double(c.dest.bottom - c.dest.top) / (c.source.bottom - c.source.top);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        bool in = !c.missing && x >= c.dest.left && x < c.dest.right && y >= c.dest.top && y < c.dest.bottom;
        if (c.clipped) in = in && x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
        // The nearest sample of the pixel's centre.
        const sint64 u = sint64(std::floor(c.source.left + (x + 0.5 - c.dest.left) / sx));
        const sint64 v = sint64(std::floor(c.source.top + (y + 0.5 - c.dest.top) / sy));
        in = in && u >= 0 && u < 9 && v >= 0 && v < 6;
        const uint32 want = in ? img->GetPixel(sint32(u), sint32(v)) : kBack;
        ASSERT_EQ(s->GetPixel(x, y), want) << c.name << ", pixel " << x << "," << y;
      }
    t->EndDraw();
  }
  // A missing tiled image draws nothing either.
  auto s = Make(w, h, kPixelFormatA8R8G8B8);
  auto t = TargetOf(s.get());
  cIJQPaintContext* p = t->BeginDraw();
  s->Fill(kBack, nullptr);
  p->SetColor(0xFFFFFFFF);
  EXPECT_FALSE(p->DrawImageTiled(nullptr, {0, 0, 3, 2}, {0, 0, w, h}, 0, 0));
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) ASSERT_EQ(s->GetPixel(x, y), kBack) << "tiled, pixel " << x << "," << y;
  t->EndDraw();
}

// A destination wider than the 32-bit range holds (from near one end to near
// the other) still shows the image, scaled up, and never the plain drawing
// colour in its place.
TEST_F(TargetTest, ImagesWiderThanTheRangeShowTheImage) {
  constexpr sint32 kMax = 2147483647, kMin = -2147483647 - 1;
  auto img = d2test::MakeSurface(9, 6, kPixelFormatA8R8G8B8);
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 9; ++x) img->SetPixel(x, y, 0xFF000000u | uint32(x + 1) << 16 | uint32(y + 1) << 8);
  for (const cJQDrawRect& dest : {cJQDrawRect{kMin + 2, 0, kMax - 2, 6}, cJQDrawRect{0, kMin + 1, 9, kMax},
                                  cJQDrawRect{kMin, kMin, kMax, kMax}}) {
    auto s = Make(11, 7, kPixelFormatA8R8G8B8);
    auto t = TargetOf(s.get());
    cIJQPaintContext* p = t->BeginDraw();
    s->Fill(0xFF000000u, nullptr);
    p->SetColor(0xFFFFFFFF);
    EXPECT_TRUE(p->DrawImage(img.get(), {0, 0, 9, 6}, dest));
    sint32 shown = 0;
    for (sint32 y = 0; y < 7; ++y)
      for (sint32 x = 0; x < 11; ++x) {
        const uint32 got = s->GetPixel(x, y);
        ASSERT_NE(got, 0xFFFFFFFFu) << dest.left << "," << dest.top << " pixel " << x << "," << y;
        shown += got != 0xFF000000u;
      }
    EXPECT_GT(shown, 0) << dest.left << "," << dest.top;
    t->EndDraw();
  }
}

}  // namespace

#ifdef JQ_HAVE_PIXMAN
namespace {

// A scaled image and a blended fill drawn through a CreateSurface buffer,
// beside pixman compositing the same (nearest sampling at pixel centres;
// OVER of a translucent colour, within 2 per channel).
TEST_F(TargetTest, ScaledImageAndBlendBesidePixman) {
  const sint32 w = 48, h = 40;
  auto s = Make(w, h, kPixelFormatA8R8G8B8);
  auto t = TargetOf(s.get());
  auto img = Make(10, 8, kPixelFormatA8R8G8B8);
  auto imgTarget = TargetOf(img.get());
  std::vector<uint32_t> src(10 * 8);
  imgTarget->BeginDraw();
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 10; ++x) {
      src[size_t(y * 10 + x)] = 0xFF000000u | uint32(x * 25) << 16 | uint32(y * 30) << 8 | uint32((x * y) & 255);
      img->SetPixel(x, y, src[size_t(y * 10 + x)]);
    }
  imgTarget->EndDraw();

  std::vector<uint32_t> ref(size_t(w * h), 0xFF102030);
  cIJQPaintContext* p = t->BeginDraw();
  s->Fill(0xFF102030, nullptr);
  p->DrawImage(img.get(), {0, 0, 10, 8}, {4, 2, 24, 34});  // scales 2 and 4
  p->SetBlendMode(1);
  p->SetColor(0x80FF8000);
  p->FillRect({20, 10, 44, 30});

  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, ref.data(), w * 4);
  pixman_image_t* si = pixman_image_create_bits(PIXMAN_a8r8g8b8, 10, 8, src.data(), 10 * 4);
  pixman_transform_t m;
  pixman_transform_init_scale(&m, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.25));
  pixman_image_set_transform(si, &m);
  pixman_image_set_filter(si, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, si, nullptr, dst, 0, 0, 0, 0, 4, 2, 20, 32);
  const pixman_color_t c = {uint16(0x80 * 257), uint16(0x40 * 257), 0, uint16(0x80 * 257)};
  pixman_image_t* solid = pixman_image_create_solid_fill(&c);
  pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 20, 10, 24, 20);
  pixman_image_unref(solid);
  pixman_image_unref(si);
  pixman_image_unref(dst);

  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      const uint32 got = s->GetPixel(x, y), want = ref[size_t(y * w + x)];
      for (int sh = 0; sh < 24; sh += 8)
        ASSERT_LE(std::abs(sint32(got >> sh & 255) - sint32(want >> sh & 255)), 2)
            << x << "," << y << std::hex << " got " << got << " want " << want;
    }
  t->EndDraw();
}

}  // namespace
#endif

// Seeded random blits onto draw targets of every format, clipped or not,
// with rectangles off every edge: the picture is the one the plain surface's
// copy makes of the same scene (X bits aside, which each may fill its way).
TEST_F(TargetTest, RandomBlitsAgreeWithThePlainSurfaceCopy) {
  std::mt19937 rng(0xD7A6);
  const sint32 codes[] = {4, 5, 6, 7, 8, 9};
  const auto v = [&](sint32 lo, sint32 n) { return lo + sint32(rng() % uint32(n)); };
  int drawn = 0;
  for (int round = 0; round < 1200; ++round) {
    // Now and then a surface scrolls onto itself: the draw target is its own
    // source as the plain surface is its own.
    const bool same = rng() % 4 == 0;
    const sint32 dcode = codes[rng() % 6], scode = same ? dcode : codes[rng() % 6];
    const sint32 w = v(1, 17), h = v(1, 13);
    auto s = Make(w, h, dcode);
    ASSERT_TRUE(s);
    auto t = TargetOf(s.get());
    auto plain = d2test::MakeSurface(w, h, dcode);
    auto src = same ? plain : d2test::MakeSurface(v(1, 9), v(1, 7), scode);
    if (!same) {
      for (sint32 y = 0; y < src->GetHeight(); ++y)
        for (sint32 x = 0; x < src->GetWidth(); ++x) src->SetPixel(x, y, rng());
      if (rng() % 3 == 0) src->SetColorKeyPixel(src->GetPixel(0, 0));
    }
    std::vector<uint32> initial;
    // The same random pixels in both, written through the target's pixel
    // description (its SetPixel draws a colour, not raw bits).
    t->BeginDraw();
    ASSERT_TRUE(s->GetBits());
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 p = rng();
        plain->SetPixel(x, y, p);
        initial.push_back(plain->GetPixel(x, y) & ~(dcode == 4 ? 0x8000u : dcode == 8 ? 0xFF000000u : 0u));
        d2test::Store(s->GetBits() + sint64(y) * s->GetPitch() + sint64(x) * s->GetBytesPerPixel(),
                      s->GetBytesPerPixel(), plain->GetPixel(x, y));
      }
    t->EndDraw();
    const sint32 sl = v(-3, src->GetWidth() + 3), st = v(-3, src->GetHeight() + 3), dl = v(-4, w + 4), dt = v(-4, h + 4);
    const cJQDrawRect source{sl, st, sl + v(0, 12), st + v(0, 10)};
    const cJQDrawRect dest{dl, dt, dl + (source.right - source.left), dt + (source.bottom - source.top)};
    const bool clipped = rng() % 2 == 0;
    const cJQDrawRect clip{v(-4, w + 4), v(-4, h + 4), v(-2, w + 6), v(-2, h + 6)};
    plain->Blit(src, source, dest, clipped ? &clip : nullptr);
    t->BeginDraw();
    s->Blit(same ? s.get() : src.get(), source, dest, clipped ? &clip : nullptr);
    t->EndDraw();
    const uint32 xBits = dcode == 4 ? 0x8000u : dcode == 8 ? 0xFF000000u : 0u;
    std::vector<uint32> got, want;
    const std::vector<uint32> before = initial;
    t->BeginDraw();
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        got.push_back(s->GetPixel(x, y) & ~xBits);
        want.push_back(plain->GetPixel(x, y) & ~xBits);
      }
    t->EndDraw();
    ASSERT_EQ(got, want) << "round " << round << (same ? " onto itself" : "") << " codes " << dcode << "<-" << scode << " source " << source.left
                         << "," << source.top << "," << source.right << "," << source.bottom << " at " << dest.left
                         << "," << dest.top;
    drawn += got != before;
  }
  EXPECT_GT(drawn, 200);
}

// A surface scrolling onto itself through its draw target (the engine reads
// the target as its own source): every direction gives the picture the plain
// surface's copy gives, each pixel read as it was before the scroll.
TEST_F(TargetTest, ScrollingOntoItselfInEveryDirection) {
  const sint32 w = 8, h = 5;
  const struct {
    sint32 dx, dy;
  } shifts[] = {{2, 1}, {-2, -1}, {3, 0}, {-3, 0}, {0, 2}, {0, -2}, {1, -1}, {-1, 1}};
  for (const sint32 code : {kPixelFormatA8R8G8B8, kPixelFormatR5G6B5}) {
    for (const auto& sh : shifts) {
      auto s = Make(w, h, code);
      auto t = TargetOf(s.get());
      auto plain = d2test::MakeSurface(w, h, code);
      t->BeginDraw();
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          plain->SetPixel(x, y, uint32(0xFF000000u | uint32(y * w + x + 1)));
          d2test::Store(s->GetBits() + y * s->GetPitch() + x * sint32(s->GetBytesPerPixel()), s->GetBytesPerPixel(),
                        plain->GetPixel(x, y));
        }
      const cJQDrawRect from{0, 0, w, h}, to{sh.dx, sh.dy, w + sh.dx, h + sh.dy};
      EXPECT_TRUE(plain->Blit(plain, from, to, nullptr));
      s->Blit(s, from, to, nullptr);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x)
          ASSERT_EQ(s->GetPixel(x, y), plain->GetPixel(x, y))
              << "format " << code << ", shift " << sh.dx << "," << sh.dy << ", pixel " << x << "," << y;
      t->EndDraw();
    }
  }
}

// ---- Clip containment. Every drawing operation of the layer, with seeded
// random coordinates (reversed, empty, negative, huge, off every edge) under a
// random clip (empty, reversed, off the target), on a target of random
// pixels: no pixel outside the clip and the target changes, and nothing is
// written outside the target's rows.

namespace {

// A draw target (with its own paint context) over pixels that sit inside a
// guard frame of a wider buffer: a write outside the target's rows changes a
// guard byte. `plain` is the wrapped surface itself.
struct GuardedTarget {
  static constexpr sint32 kGuard = 12;
  static constexpr uint8 kGuardByte = 0xA5;
  GuardedTarget(sint32 width, sint32 height, sint32 formatCode, std::mt19937& rng)
      : w(width), h(height), bpp(sint32(cJQPixelFormat::GetBitsPerPixel(formatCode) / 8)),
        pitch((width + 2 * kGuard) * bpp) {
    memory.assign(size_t(pitch) * size_t(h + 2 * kGuard), kGuardByte);
    pixels = memory.data() + kGuard * pitch + kGuard * bpp;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 i = 0; i < w * bpp; ++i) pixels[y * pitch + i] = uint8(rng());
    before = memory;
    cJQRefPtr<cIJQSurfaceBacking> backing;
    EXPECT_TRUE(JQNewBackedDrawSurface()->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid()));
    backing->AttachPixels(pixels, pitch, w, h, formatCode, nullptr);
    plain = backing->GetSurface();
    EXPECT_TRUE(JQNewPaintContext()->QueryInterface(kIIDJQPaintContext, paint.AsOutVoid()));
    EXPECT_TRUE(JQNewDrawTarget()->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()));
    target->Attach(paint, plain);
    surface = target->GetSurface();
  }
  // The first pixel outside `allowed` (target pixels) that changed, or a
  // guard byte that changed, as text; empty when there is none.
  std::string Breach(const cJQDrawRect& allowed) const {
    for (sint32 y = -kGuard; y < h + kGuard; ++y)
      for (sint32 x = -kGuard; x < w + kGuard; ++x) {
        const size_t at = size_t((y + kGuard) * pitch + (x + kGuard) * bpp);
        if (std::memcmp(&memory[at], &before[at], size_t(bpp)) == 0) continue;
        if (x < 0 || y < 0 || x >= w || y >= h) return "guard at " + std::to_string(x) + "," + std::to_string(y);
        if (x < allowed.left || x >= allowed.right || y < allowed.top || y >= allowed.bottom)
          return "pixel " + std::to_string(x) + "," + std::to_string(y);
      }
    return {};
  }
  bool Changed() const { return memory != before; }
  const sint32 w, h, bpp, pitch;
  std::vector<uint8> memory, before;  // first, so that the pixels outlive the surfaces
  uint8* pixels = nullptr;
  cJQRefPtr<cIJQDrawSurface> plain;
  cJQRefPtr<cIJQPaintContext> paint;
  cJQRefPtr<cIJQDrawTarget> target;
  cIJQDrawSurface* surface = nullptr;  // the draw target's surface face
};

std::string RectString(const cJQDrawRect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// r moved by (dx, dy) as the paint context moves a clip (its translation is
// a float; each edge truncated and held in range), cut to `within`; all zero
// when empty.
cJQDrawRect MovedClip(const cJQDrawRect& r, sint32 dx, sint32 dy, const cJQDrawRect& within) {
  const auto m = [](sint32 v, sint32 d) {
    return sint32(std::clamp(std::trunc(double(v) + double(float32(d))), -2147483648.0, 2147483647.0));
  };
  cJQDrawRect out;
  JQIntersectRect({m(r.left, dx), m(r.top, dy), m(r.right, dx), m(r.bottom, dy)}, within, &out);
  return out;
}

}  // namespace

TEST_F(TargetTest, EveryOperationStaysInsideTheClipAndTheTarget) {
  std::mt19937 rng(0xC11F);
  const sint32 codes[] = {kPixelFormatA8R8G8B8, kPixelFormatX8R8G8B8, kPixelFormatR5G6B5, kPixelFormatA1R5G5B5,
                          kPixelFormatA4R4G4B4, kPixelFormatA8};
  const auto pick = [&](sint32 lo, sint32 n) { return lo + sint32(rng() % uint32(n)); };
  // Coordinates: around the target, and in one round of four also far away,
  // at the ends of the range or not finite.
  bool wild = false;
  const auto coord = [&](sint32 size) -> sint32 {
    switch (wild ? rng() % 8 : 4) {
      case 0: return sint32(rng());
      case 1: return pick(-100000, 200001);
      case 2: return std::numeric_limits<sint32>::max() - pick(0, 3);
      case 3: return std::numeric_limits<sint32>::min() + pick(0, 3);
      default: return pick(-6, size + 12);
    }
  };
  const auto fcoord = [&](sint32 size) -> float32 {
    switch (wild ? rng() % 16 : 4) {
      case 0: return std::numeric_limits<float32>::quiet_NaN();
      case 1: return (rng() & 1 ? 1 : -1) * std::numeric_limits<float32>::infinity();
      case 2: return float32(sint32(rng())) * 8.0f;
      default: return float32(coord(size)) + float32(pick(0, 8)) * 0.125f;
    }
  };
  const auto rect = [&](sint32 w, sint32 h) {
    const sint32 l = pick(-3, w + 3), t = pick(-3, h + 3);
    switch (rng() % 8) {
      case 0: return cJQDrawRect{coord(w), coord(h), coord(w), coord(h)};
      case 1: return cJQDrawRect{l, t, l - pick(0, 8), t + pick(-8, 16)};  // empty or reversed
      case 2: return cJQDrawRect{l, t, l + pick(1, w + 8), t - pick(0, 8)};  // empty or reversed
      default: return cJQDrawRect{l, t, l + pick(1, w + 8), t + pick(1, h + 8)};
    }
  };
  // Sources: random pixels of every format, some keyed, some with an RGBA key.
  std::vector<cJQRefPtr<cIJQDrawSurface>> sources;
  for (const sint32 code : codes) {
    auto src = d2test::MakeSurface(pick(1, 9), pick(1, 7), code);
    for (sint32 y = 0; y < src->GetHeight(); ++y)
      for (sint32 x = 0; x < src->GetWidth(); ++x) src->SetPixel(x, y, rng());
    if (rng() % 2) src->SetColorKeyPixel(src->GetPixel(0, 0));
    cJQRefPtr<cIJQSurfaceColorKey> key;
    if (rng() % 2 && src->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid())) key->SetColorKeyRGBA(200, 90, 40, 128);
    sources.push_back(src);
  }
  cJQTextRenderer* text = new cJQTextRenderer();
  text->AddRef();
  std::vector<uint8> coverage(64 * 64);
  for (uint8& c : coverage) c = uint8(rng());

  int drawn = 0;
  for (int round = 0; round < 40000; ++round) {
    wild = rng() % 4 == 0;
    const sint32 code = codes[rng() % std::size(codes)];
    GuardedTarget g(pick(1, 24), pick(1, 18), code, rng);
    const sint32 w = g.w, h = g.h;
    cIJQDrawSurface* src = sources[rng() % sources.size()].get();
    cIJQPaintContext* pc = g.target->BeginDraw();
    ASSERT_NE(pc, nullptr);
    // Where drawing may land: the paint context's clip, moved by its
    // translation, within the target.
    const cJQDrawRect whole{0, 0, w, h};
    // Now and then the translation of a window far out.
    const bool far = wild && rng() % 3 == 0;
    const auto farOut = [&](sint32 size) { return std::clamp(coord(size), -(1 << 30), 1 << 30); };
    const sint32 tx = far ? farOut(w) : pick(-2, 5), ty = far ? farOut(h) : pick(-2, 5);
    // Mostly a clip over part of the target; one in four of any kind.
    const sint32 cl = pick(-3, w + 1), ct = pick(-3, h + 1);
    const cJQDrawRect clip = rng() % 4 == 0 ? rect(w, h) : cJQDrawRect{cl, ct, cl + pick(1, w + 3), ct + pick(1, h + 3)};
    pc->Translate({tx, ty});
    pc->IntersectClip(clip);
    cJQDrawRect allowed = MovedClip(clip, tx, ty, whole);
    pc->SetAntialias(uint8(rng() % 2));
    pc->SetBlendMode(pick(0, 4));
    pc->SetModulate(uint8(rng() % 2));
    pc->SetPremultiplied(uint8(rng() % 2));
    pc->SetLineWidth(float32(pick(0, 6)) * 0.75f);
    pc->SetColor(rng());
    if (rng() % 5 == 0) {
      float32 values[12];
      for (float32& v : values) v = float32(pick(-100, 300)) / 128.0f;
      pc->SetGradient(values, fcoord(w), fcoord(h));
    }
    const uint32 pixel = rng();
    const sint32 thickness = pick(-3, 9);
    // A second clip the operation takes as an argument, or none.
    const cJQDrawRect argClip = rect(w, h);
    const bool withClip = rng() % 2;
    const cJQDrawRect* clipArg = withClip ? &argClip : nullptr;
    const auto alsoArgClip = [&] {
      if (withClip) JQIntersectRect(allowed, MovedClip(argClip, tx, ty, whole), &allowed);
    };
    // The wrapped surface's own operations know nothing of the paint context.
    const auto plainClip = [&] {
      allowed = whole;
      if (withClip) JQIntersectRect(allowed, argClip, &allowed);
    };
    const cJQDrawRect R = rect(w, h), S = rect(src->GetWidth(), src->GetHeight());
    const sint32 op = pick(0, 29);
    std::string what = "op " + std::to_string(op);
    switch (op) {
      case 0: pc->FillRect(R); break;
      case 1: g.surface->FillRect(pixel, R, clipArg), alsoArgClip(); break;
      case 2: g.surface->Fill(pixel, rng() % 2 ? &R : nullptr); break;
      case 3: DrawFrameRect(pc, R, rng(), thickness); break;
      case 4: DrawBevelEdges(pc, R, rng(), rng()); break;
      case 5: DrawBevelBoxColor(pc, R, rng(), rng() % 2, 0); break;
      case 6: pc->DrawLine(fcoord(w), fcoord(h), fcoord(w), fcoord(h)); break;
      case 7: g.surface->DrawLine(coord(w), coord(h), coord(w), coord(h), pixel, thickness); break;
      case 8: {
        // Every kind, polylines and polygons of any count.
        const sint32 kind = pick(0, 9), count = pick(0, 13);
        std::vector<float32> p(size_t(2 * count));
        for (sint32 i = 0; i < count; ++i) p[size_t(2 * i)] = fcoord(w), p[size_t(2 * i + 1)] = fcoord(h);
        pc->DrawPrimitives(kind, p.data(), count);
        what += " kind " + std::to_string(kind) + " count " + std::to_string(count);
        break;
      }
      case 9: pc->FillEllipse(fcoord(w), fcoord(h), fcoord(w), fcoord(h)); break;
      case 10: pc->DrawImage(src, S, R); break;
      case 11: pc->DrawImageTiled(src, S, R, coord(8), coord(6)); break;
      case 12: g.surface->Blit(src, S, R, clipArg), alsoArgClip(); break;
      case 13: TileSurfaceImage(g.surface, src, S, R, coord(8), coord(6), clipArg), alsoArgClip(); break;
      case 14: DrawNineGridImage(pc, src, {pick(-1, 3), pick(-1, 3), pick(0, 4), pick(0, 4)}, R, uint8(rng() % 2)); break;
      case 15: DrawRectOutline(g.surface, R, pixel, thickness); break;
      case 16: DrawBevelRect(g.surface, R, uint8(rng()), uint8(rng()), uint8(rng()), uint8(rng() % 2), uint8(rng() % 2)); break;
      case 17: g.surface->SetPixel(coord(w), coord(h), pixel); break;
      case 18: pc->DrawPoint(fcoord(w), fcoord(h)); break;
      case 19: pc->FillClip(); break;
      case 20:
        // A texture set by hand, tiled or not, under a rectangle.
        pc->SetTexture(src, fcoord(w), fcoord(h), float32(pick(1, 12)) / 4, float32(pick(1, 12)) / 4);
        if (rng() % 2) pc->SetTileRect(S);
        pc->FillRect(R);
        pc->ClearTileRect();
        pc->ClearTexture();
        break;
      case 21: {
        // Text runs through the glyph path, with or without a clip of their
        // own. The glyph blitter takes runs within +-2^31 of its clip (its
        // clipping arithmetic is 32-bit), translation included.
        std::vector<cJQGlyphRun> runs;
        for (sint32 n = pick(1, 4); n > 0; --n) {
          const sint32 gw = pick(0, 12), gh = pick(0, 12);
          const sint32 left = std::clamp(coord(w), -(1 << 29), 1 << 29), top = std::clamp(coord(h), -(1 << 29), 1 << 29);
          runs.push_back({left, top, left + gw, top + gh, coverage.data() + pick(0, 64 * 48), 64, gw, gh,
                          uint32(pick(32, 90))});
        }
        cIJQFont* font = reinterpret_cast<cIJQFont*>(uintptr_t(0x10));
        if (text->BeginGlyphs(font, g.surface, kGlyphModeBlend)) {
          text->DrawGlyphs(font, g.surface, runs.data(), sint32(runs.size()), kGlyphModeBlend, &pixel, clipArg);
          text->EndGlyphs(font, g.surface, kGlyphModeBlend);
        }
        alsoArgClip();
        break;
      }
      // The wrapped surface itself: only its own clip argument, if any.
      case 22: g.plain->FillRect(pixel, R, clipArg), plainClip(); break;
      case 23: g.plain->Blit(src, S, R, clipArg), plainClip(); break;
      case 24: g.plain->DrawLine(coord(w), coord(h), coord(w), coord(h), pixel, thickness), allowed = whole; break;
      case 25: TileSurfaceImage(g.plain, src, S, R, coord(8), coord(6), clipArg), plainClip(); break;
      // Shapes written straight into the wrapped surface's pixels.
      case 26: DrawRing16(g.plain, coord(w), coord(h), coord(w), 0, pixel, uint32(pick(0, 12))), allowed = whole; break;
      case 27: FillSurfaceEllipse(g.plain, coord(w), coord(h), coord(w), coord(h), pixel), allowed = whole; break;
      case 28:
        FillSurfaceTriangle(g.plain, fcoord(w), fcoord(h), fcoord(w), fcoord(h), fcoord(w), fcoord(h), pixel);
        allowed = whole;
        break;
    }
    pc->Flush();
    g.target->EndDraw();
    drawn += g.Changed();
    const std::string breach = g.Breach(allowed);
    ASSERT_TRUE(breach.empty()) << "round " << round << " " << what << " format " << code << " size " << w << "x" << h
                                << " clip " << RectString(clip) << " moved by " << tx << "," << ty << " arg clip "
                                << (withClip ? RectString(argClip) : "none") << " R " << RectString(R) << " S "
                                << RectString(S) << ": " << breach;
  }
  text->Release();
  EXPECT_GT(drawn, 5000);
}
