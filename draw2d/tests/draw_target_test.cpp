// Draw targets made by the 2D service's CreateSurface on a fake canvas:
// creation, the lock bracket and suspension, colour keys, thick lines,
// colour conversions, pixels, blits, and scenes drawn through the paint
// context compared with pixel-centre tests in plain code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d_test_support.h"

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
