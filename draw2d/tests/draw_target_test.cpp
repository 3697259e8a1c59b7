// Draw targets made by the 2D service's CreateSurface on a fake canvas:
// creation, the lock bracket and suspension, colour keys, thick lines,
// colour conversions, pixels, blits, and scenes drawn through the paint
// context compared with pixel-centre tests in plain code.
#include <gtest/gtest.h>

#include <cmath>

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
