// Drawing surfaces: creation, pitch, locks, fills, pixels, keys, lines,
// copies, native colours, format resolution, the pool and backed surfaces.
#include <algorithm>
#include <string>

#include "draw2d/JQConvertRect.h"
#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "draw2d_test_support.h"
#include "fonts/JQFontManagerIf.h"

using namespace d2test;

namespace {

std::vector<uint32> Row(cIJQDrawSurface* s, sint32 y) {
  std::vector<uint32> v;
  for (sint32 x = 0; x < s->GetWidth(); ++x) v.push_back(s->GetPixel(x, y));
  return v;
}

// The pixels (x, y) with the given value.
std::vector<std::pair<sint32, sint32>> PixelsOf(cIJQDrawSurface* s, uint32 value) {
  std::vector<std::pair<sint32, sint32>> v;
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x)
      if (s->GetPixel(x, y) == value) v.emplace_back(x, y);
  return v;
}

}  // namespace

TEST(DrawSurface, CreateRefusesBadSizesAndCodesAndLeavesTheSurfaceUnchanged) {
  struct Case {
    sint32 w, h, code;
    uint32 bits;
  } bad[] = {{0, 4, 9, 32}, {4, 0, 9, 32}, {-1, 4, 9, 32}, {4, -5, 5, 16}, {65536, 1, 5, 16},
             {1, 65536, 5, 16}, {4, 4, 0, 16}, {4, 4, 10, 32}, {4, 4, 9, 12}};
  for (const Case& c : bad) {
    auto s = NewSurface();
    EXPECT_FALSE(s->Create(c.w, c.h, c.code, c.bits)) << c.w << "x" << c.h << " code " << c.code;
    EXPECT_FALSE(s->HasPixels());
    EXPECT_EQ(s->GetWidth(), 0);
    cJQPixelFormat f;
    s->GetPixelFormat(&f);
    EXPECT_EQ(f.code, kPixelFormatDisplay);
    EXPECT_EQ(f.bitsPerPixel, 16u);
  }
  auto s = MakeSurface(3, 2, 9);
  EXPECT_FALSE(s->Create(5, 5, 9, 32));  // already created
  EXPECT_EQ(s->GetWidth(), 3);
  EXPECT_TRUE(s->Destroy());
  EXPECT_FALSE(s->HasPixels());
  EXPECT_TRUE(s->Create(5, 5, 5, 16));  // again after Destroy
  EXPECT_TRUE(MakeSurface(65535, 1, 8)->HasPixels());
}

TEST(DrawSurface, PitchDataSizeAndLocks) {
  auto s = MakeSurface(5, 3, 5);
  EXPECT_EQ(s->GetPitch(), 12);
  EXPECT_EQ(s->GetPixelDataSize(), 8u * 2 * 3);
  EXPECT_EQ(MakeSurface(3, 1, 2)->GetPitch(), 4);
  EXPECT_EQ(NewSurface()->GetPixelDataSize(), 0u);
  EXPECT_FALSE(NewSurface()->Lock(0x40));

  const uint32 changes = s->GetChangeCount();
  EXPECT_TRUE(s->Lock(0x40));
  EXPECT_EQ(s->GetChangeCount(), changes);
  EXPECT_TRUE(s->Lock(0x8040));
  EXPECT_EQ(s->GetChangeCount(), changes + 1);
  auto* impl = static_cast<cJQDrawSurface*>(s.get());
  EXPECT_EQ(impl->GetLockFlags(), 0x8040u);
  // Unlocking a flag that another lock also set clears it for both.
  EXPECT_TRUE(s->Unlock(0x40));
  EXPECT_EQ(impl->GetLockFlags(), 0x8000u);
  EXPECT_TRUE(s->IsLocked());
  EXPECT_TRUE(s->Unlock(0x8040));
  EXPECT_FALSE(s->IsLocked());
}

TEST(DrawSurface, ClipRectsMovesTheCompanionWithTheClippedEdges) {
  auto s = MakeSurface(10, 8, 9);
  struct Case {
    cJQDrawRect rect;
    const cJQDrawRect* clip;
    bool result;
    cJQDrawRect clipped, companion;
  };
  const cJQDrawRect clip{2, 1, 6, 5};
  const Case cases[] = {
      {{-3, 0, 4, 2}, nullptr, true, {0, 0, 4, 2}, {3, 0, 7, 2}},        // partly left: starts at column 0
      {{8, 6, 14, 12}, nullptr, true, {8, 6, 10, 8}, {0, 0, 2, 2}},
      {{0, 0, 10, 8}, &clip, true, {2, 1, 6, 5}, {2, 1, 6, 5}},
      {{10, 0, 12, 2}, nullptr, false, {}, {}},
      {{-4, 0, 0, 2}, nullptr, false, {}, {}},
      {{0, -3, 4, -1}, nullptr, false, {}, {}},
  };
  for (const Case& c : cases) {
    cJQDrawRect r = c.rect;
    cJQDrawRect companion{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top};
    EXPECT_EQ(s->ClipRects(s, &companion, &r, c.clip), c.result) << c.rect.left << "," << c.rect.top;
    if (!c.result) continue;
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
              (std::array{c.clipped.left, c.clipped.top, c.clipped.right, c.clipped.bottom}));
    EXPECT_EQ((std::array{companion.left, companion.top, companion.right, companion.bottom}),
              (std::array{c.companion.left, c.companion.top, c.companion.right, c.companion.bottom}));
  }
}

TEST(DrawSurface, FillsByDepth) {
  for (auto [code, pixel] : {std::pair<sint32, uint32>{2, 0xAB}, {5, 0xBEEF}, {7, 0x1234}, {9, 0x12345678}}) {
    auto s = MakeSurface(7, 4, code);
    s->Fill(0, nullptr);
    const cJQDrawRect clip{1, 1, 5, 3};
    const uint32 changes = s->GetChangeCount();
    EXPECT_TRUE(s->Fill(pixel, &clip));
    EXPECT_EQ(s->GetChangeCount(), changes + 1);
    for (sint32 y = 0; y < 4; ++y)
      for (sint32 x = 0; x < 7; ++x)
        EXPECT_EQ(s->GetPixel(x, y), (x >= 1 && x < 5 && y >= 1 && y < 3) ? pixel : 0u) << code << " " << x << "," << y;
    EXPECT_TRUE(s->FillRectCoords(pixel, -5, 3, 2, 9, nullptr));
    EXPECT_EQ(s->GetPixel(0, 3), pixel);
    EXPECT_EQ(s->GetPixel(2, 3), 0u);
    EXPECT_FALSE(s->FillRect(pixel, cJQDrawRect{7, 0, 9, 2}, nullptr));
  }
  // 24 bits: true, nothing written.
  auto s = NewSurface();
  ASSERT_TRUE(s->Create(4, 2, 9, 24));
  s->SetPixel(1, 1, 0x010203);
  EXPECT_TRUE(s->Fill(0xFFFFFF, nullptr));
  EXPECT_EQ(s->GetPixel(1, 1), 0x010203u);
  EXPECT_EQ(s->GetPixel(0, 0) == 0xFFFFFF, false);
}

TEST(DrawSurface, NoPixelsAndOutsideAccessWriteNothingAndReadZero) {
  auto empty = NewSurface();
  EXPECT_FALSE(empty->FillRect(5, cJQDrawRect{0, 0, 4, 4}, nullptr));
  EXPECT_EQ(empty->GetPixel(0, 0), 0u);
  empty->SetPixel(0, 0, 1);
  EXPECT_TRUE(empty->DrawLine(0, 0, 3, 3, 1, 1));
  EXPECT_FALSE(empty->IsColorKeyAt(0, 0));

  auto s = MakeSurface(4, 4, 9);
  s->Fill(0, nullptr);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {1 << 30, 1}}) {
    s->SetPixel(x, y, 0xFFFFFFFF);
    EXPECT_EQ(s->GetPixel(x, y), 0u);
  }
  EXPECT_TRUE(PixelsOf(s, 0xFFFFFFFF).empty());
}

TEST(DrawSurface, ColourKeys) {
  auto s = MakeSurface(4, 1, 6);
  s->SetPixel(0, 0, 0x801F);
  s->SetPixel(1, 0, 0x001F);
  s->SetPixel(2, 0, 0x001E);
  EXPECT_FALSE(s->IsColorKeyAt(0, 0));  // no key yet
  uint32 key = 0;
  EXPECT_FALSE(s->GetColorKeyPixel(&key));
  s->SetColorKeyPixel(0x001F);
  EXPECT_TRUE(s->HasColorKey());
  EXPECT_TRUE(s->IsColorKeyAt(0, 0));  // the alpha bit does not count
  EXPECT_TRUE(s->IsColorKeyAt(1, 0));
  EXPECT_FALSE(s->IsColorKeyAt(2, 0));
  EXPECT_FALSE(s->IsColorKeyAt(-1, 0));
  EXPECT_FALSE(s->IsColorKeyAt(4, 0));
  s->ClearColorKey();
  EXPECT_FALSE(s->HasColorKey());

  cJQRefPtr<cIJQSurfaceColorKey> rgba;
  ASSERT_TRUE(s->QueryInterface(kIIDJQSurfaceColorKey, rgba.AsOutVoid()));
  uint8 r, g, b, a;
  EXPECT_FALSE(rgba->GetColorKeyRGBA(&r, &g, &b, &a));
  EXPECT_TRUE(rgba->SetColorKeyRGBA(1, 2, 3, 4));
  ASSERT_TRUE(rgba->GetColorKeyRGBA(&r, &g, &b, &a));
  EXPECT_EQ((std::array{r, g, b, a}), (std::array<uint8, 4>{1, 2, 3, 4}));
  rgba->SetColorKeyRGBA(255, 255, 255, 255);
  EXPECT_FALSE(rgba->GetColorKeyRGBA(&r, &g, &b, &a));  // cannot be told from no key
}

TEST(DrawSurface, NativeColours) {
  struct Case {
    sint32 code;
    uint8 r, g, b, a;
    uint32 opaque, withAlpha;
  } cases[] = {
      {4, 0xFF, 0x80, 0x08, 0x00, 0xFE01, 0x7E01},
      {6, 0xFF, 0x80, 0x08, 0x80, 0xFE01, 0xFE01},
      {5, 0xFF, 0x80, 0x08, 0x00, 0xFC01, 0xFC01},
      {7, 0xFF, 0x80, 0x08, 0x80, 0xFF80, 0x8F80},
      {9, 0x12, 0x34, 0x56, 0x78, 0xFF123456, 0x78123456},
      {8, 0x12, 0x34, 0x56, 0x78, 0xFF123456, 0x78123456},
      {2, 0x12, 0x34, 0x56, 0x78, 0, 0},
  };
  for (const Case& c : cases) {
    auto s = MakeSurface(1, 1, c.code);
    EXPECT_EQ(s->ColorToPixel(c.r, c.g, c.b), c.opaque) << c.code;
    EXPECT_EQ(s->ColorToPixelA(c.r, c.g, c.b, c.a), c.withAlpha) << c.code;
  }
  struct Split {
    sint32 code;
    uint32 pixel;
    std::array<uint8, 4> rgba;
  } splits[] = {
      {6, 0x801F, {0, 0, 255, 255}}, {6, 0x001F, {0, 0, 255, 0}},    {4, 0x7C00, {255, 0, 0, 0}},
      {5, 0x07E0, {0, 255, 0, 255}}, {5, 0x0020, {0, 4, 0, 255}},    {7, 0x8000, {0, 0, 0, 128}},
      {7, 0xF5A3, {0x55, 0xAA, 0x33, 255}},                         {8, 0x00123456, {0x12, 0x34, 0x56, 0}},
  };
  for (const Split& c : splits) {
    auto s = MakeSurface(1, 1, c.code);
    uint8 r, g, b, a;
    ASSERT_TRUE(s->PixelToRGBA(c.pixel, &r, &g, &b, &a));
    EXPECT_EQ((std::array{r, g, b, a}), c.rgba) << c.code << " " << std::hex << c.pixel;
  }
  uint8 r = 7, g = 7, b = 7;
  EXPECT_FALSE(MakeSurface(1, 1, 2)->PixelToRGB(0x12, &r, &g, &b));
  EXPECT_EQ(r, 7);
}

TEST(DrawSurface, Lines) {
  auto s = MakeSurface(6, 6, 9);
  s->Fill(0, nullptr);
  EXPECT_TRUE(s->DrawLine(0, 0, 3, 1, 7, 1));
  EXPECT_EQ(PixelsOf(s, 7), (std::vector<std::pair<sint32, sint32>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));

  // Horizontal, thickness 3: a 3-row rectangle below y0 in either direction,
  // from end to end; vertical: 3 columns right of x0. Straight lines are cut
  // only by the surface's own edges.
  struct Straight {
    sint32 x0, y0, x1, y1;
    std::pair<sint32, sint32> first, last;
    size_t count;
  };
  const Straight straight[] = {
      {1, 2, 4, 2, {1, 2}, {4, 4}, 12},   // inside, though x1 > width - 3
      {4, 2, 1, 2, {1, 2}, {4, 4}, 12},   // the other way
      {0, 4, 9, 4, {0, 4}, {5, 5}, 12},   // off the right edge: two rows left
      {3, -7, 3, 8, {3, 0}, {5, 5}, 18},  // vertical across the whole height
      {2, 5, 2, 1, {2, 1}, {4, 5}, 15},   // vertical upwards
      {0, 6, 5, 6, {0, 0}, {0, 0}, 0},    // below the surface
      {-2147483647 - 1, 1, 2147483647, 1, {0, 1}, {5, 3}, 18},  // the widest line there is
  };
  for (const Straight& c : straight) {
    s->Fill(0, nullptr);
    EXPECT_TRUE(s->DrawLine(c.x0, c.y0, c.x1, c.y1, 9, 3));
    const auto got = PixelsOf(s, 9);
    EXPECT_EQ(got.size(), c.count) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    if (got.empty() || !c.count) continue;
    EXPECT_EQ(got.front(), c.first) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    EXPECT_EQ(got.back(), c.last) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
  // A thick diagonal running up-left grows its blocks up and left; the line
  // is clipped to the box that keeps every block inside.
  s->Fill(0, nullptr);
  EXPECT_TRUE(s->DrawLine(5, 5, 2, 2, 3, 2));
  EXPECT_EQ(s->GetPixel(5, 5), 0u);  // the end point moved to (4, 4)
  EXPECT_EQ(s->GetPixel(4, 4), 3u);
  EXPECT_EQ(s->GetPixel(3, 3), 3u);
  EXPECT_EQ(s->GetPixel(1, 1), 3u);  // the block of (2, 2) reaches up and left
  EXPECT_EQ(s->GetPixel(0, 0), 0u);
  EXPECT_EQ(PixelsOf(s, 3).size(), 10u);
  // Wholly outside, zero and negative thickness: nothing.
  s->Fill(0, nullptr);
  EXPECT_TRUE(s->DrawLine(-5, -1, -1, -9, 1, 1));
  EXPECT_TRUE(s->DrawLine(0, 0, 5, 5, 1, 0));
  EXPECT_TRUE(s->DrawLine(0, 0, 5, 5, 1, -2));
  EXPECT_TRUE(PixelsOf(s, 1).empty());
  // Crossing the surface: clipped, drawn inside only.
  EXPECT_TRUE(s->DrawLine(-10, 3, 20, 3, 1, 1));
  EXPECT_EQ(PixelsOf(s, 1).size(), 6u);
}

TEST(DrawSurface, BlitClipsBothSurfacesAndConverts) {
  auto src = MakeSurface(4, 4, 5);
  for (sint32 y = 0; y < 4; ++y)
    for (sint32 x = 0; x < 4; ++x) src->SetPixel(x, y, uint32(0x0841 * (x + 4 * y)));
  auto dst = MakeSurface(6, 6, 9);
  dst->Fill(0, nullptr);
  // The source rectangle reaches past the source's right and bottom edges:
  // only what lies inside the source is copied.
  EXPECT_TRUE(dst->Blit(src, cJQDrawRect{2, 2, 7, 7}, cJQDrawRect{1, 1, 0, 0}, nullptr));
  EXPECT_EQ(PixelsOf(dst, 0).size(), 36u - 4u);
  uint32 expected = 0;
  uint32 in = src->GetPixel(2, 2);
  ConvertRect(&expected, 4, 9, &in, 2, 5, 1, 1, nullptr);
  EXPECT_EQ(dst->GetPixel(1, 1), expected);
  // Negative source origin: the destination moves with it.
  dst->Fill(0, nullptr);
  EXPECT_TRUE(dst->Blit(src, cJQDrawRect{-2, 0, 2, 1}, cJQDrawRect{0, 0, 0, 0}, nullptr));
  EXPECT_EQ(PixelsOf(dst, 0).size(), 36u - 2u);
  EXPECT_NE(dst->GetPixel(2, 0), 0u);
  EXPECT_FALSE(dst->Blit(src, cJQDrawRect{4, 0, 8, 2}, cJQDrawRect{0, 0, 0, 0}, nullptr));
  const cJQDrawRect clip{0, 0, 1, 1};
  EXPECT_FALSE(dst->Blit(src, cJQDrawRect{0, 0, 2, 2}, cJQDrawRect{3, 3, 0, 0}, &clip));

  // Copies that cannot be made answer false: the source has no pixels, the
  // formats are not convertible (A8), a rectangle lies outside.
  auto empty = NewSurface();
  EXPECT_FALSE(dst->CopyFrom(empty, cJQDrawRect{0, 0, 1, 1}, cJQDrawRect{0, 0, 1, 1}));
  auto alpha = MakeSurface(4, 4, 2);
  EXPECT_FALSE(dst->CopyFrom(alpha, cJQDrawRect{0, 0, 1, 1}, cJQDrawRect{0, 0, 1, 1}));
  EXPECT_FALSE(alpha->IsLocked());
  EXPECT_FALSE(dst->CopyFrom(src, cJQDrawRect{3, 3, 5, 5}, cJQDrawRect{0, 0, 2, 2}));
  EXPECT_FALSE(dst->CopyFrom(src, cJQDrawRect{0, 0, 2, 2}, cJQDrawRect{5, 5, 7, 7}));
  EXPECT_FALSE(src->IsLocked());
}

// Rectangles far past the surfaces, up to the ends of the coordinate range:
// the copy is what a whole-number model of the placement gives, with no
// wrapped width drawing nothing (or something) by mistake.
TEST(DrawSurface, BlitWithRectanglesAtTheEndsOfTheRange) {
  constexpr sint32 kMax = 2147483647, kMin = -2147483647 - 1;
  auto src = MakeSurface(5, 3, 9);
  for (sint32 y = 0; y < 3; ++y)
    for (sint32 x = 0; x < 5; ++x) src->SetPixel(x, y, 0xFF000000u + uint32(1 + x + 16 * y));
  struct Case {
    cJQDrawRect source;
    sint32 left, top;
    bool clipped;
    cJQDrawRect clip;
  };
  const Case cases[] = {
      {{0, 0, kMax, kMax}, 2, 1, false, {}},          // "all of it", placed inside
      {{0, 0, kMax, kMax}, 0, 0, false, {}},
      {{-5, -2, kMax, kMax}, -5, -2, false, {}},      // wider than the range
      {{kMin, kMin, kMax, kMax}, kMin, kMin, false, {}},
      {{kMin, 0, 5, 3}, kMin + 3, 0, false, {}},      // lands 3 columns right
      {{0, 0, 5, 3}, kMax - 1, kMax - 1, false, {}},  // far right and below
      {{0, 0, 5, 3}, kMin, kMin, false, {}},          // far left and above
      {{0, 0, kMax, kMax}, 1, 1, true, {kMin, kMin, kMax, kMax}},
      {{0, 0, kMax, kMax}, 1, 0, true, {2, 1, 4, kMax}},
      {{0, 0, kMax, kMax}, 1, 0, true, {kMax, 0, kMin, 4}},  // inverted clip
  };
  for (const Case& c : cases) {
    auto dst = MakeSurface(6, 4, 9);
    dst->Fill(0, nullptr);
    const bool drew = dst->Blit(src, c.source, cJQDrawRect{c.left, c.top, 0, 0}, c.clipped ? &c.clip : nullptr);
    bool any = false;
    for (sint32 y = 0; y < 4; ++y)
      for (sint32 x = 0; x < 6; ++x) {
        const sint64 sx = sint64(x) - c.left + c.source.left, sy = sint64(y) - c.top + c.source.top;
        bool in = sx >= std::max<sint64>(0, c.source.left) && sx < std::min<sint64>(5, c.source.right) &&
                  sy >= std::max<sint64>(0, c.source.top) && sy < std::min<sint64>(3, c.source.bottom);
        if (c.clipped) in = in && x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
        any = any || in;
        const uint32 want = in ? src->GetPixel(sint32(sx), sint32(sy)) : 0u;
        ASSERT_EQ(dst->GetPixel(x, y), want) << "source " << c.source.left << "," << c.source.top << " at "
                                             << c.left << "," << c.top << ", pixel " << x << "," << y;
      }
    EXPECT_EQ(drew, any) << "source " << c.source.left << "," << c.source.top << " at " << c.left << "," << c.top;
  }
}

// A surface may be made with a depth other than its format's (a 24-bit
// surface of code 8, a 16-bit one of code 9): its rows are laid out by that
// depth, while the format converters read and write the format's pixels. A
// copy to or from such a surface would run past its rows (past the end of
// its memory on the last one), so it is refused and writes nothing.
TEST(DrawSurface, CopiesRefuseADepthTheFormatDoesNotHave) {
  struct Depth {
    sint32 code;
    uint32 bits;
  };
  for (Depth odd : {Depth{8, 24}, Depth{9, 16}, Depth{9, 8}, Depth{5, 32}, Depth{5, 8}}) {
    auto good = MakeSurface(5, 3, 9);
    good->Fill(0xFF112233, nullptr);
    auto bad = NewSurface();
    ASSERT_TRUE(bad->Create(5, 3, odd.code, odd.bits));
    std::vector<uint8> before(size_t(bad->GetPitch()) * 3, 0x5A);
    std::memcpy(bad->GetBits(), before.data(), before.size());
    // One row onto the odd surface: nothing of it, or of the rows below it.
    EXPECT_FALSE(bad->Blit(good, cJQDrawRect{0, 0, 5, 1}, cJQDrawRect{0, 0, 0, 0}, nullptr))
        << odd.code << " at " << odd.bits << " bits";
    EXPECT_EQ(std::memcmp(bad->GetBits(), before.data(), before.size()), 0) << odd.code << " at " << odd.bits << " bits";
    // From the odd surface: nothing read past its rows, nothing written.
    EXPECT_FALSE(good->Blit(bad, cJQDrawRect{0, 2, 5, 3}, cJQDrawRect{0, 0, 0, 0}, nullptr))
        << odd.code << " at " << odd.bits << " bits";
    EXPECT_EQ(good->GetPixel(4, 0), 0xFF112233u);
    EXPECT_FALSE(bad->IsLocked());
  }
}

TEST(DrawSurface, KeyedBlitAndScrollingOntoItself) {
  auto src = MakeSurface(3, 1, 9);
  src->SetPixel(0, 0, 0xFF0000FF);
  src->SetPixel(1, 0, 0x00FF00FF);  // the key colour with another alpha
  src->SetPixel(2, 0, 0xFF00FF00);
  src->SetColorKeyPixel(0xFFFF00FF);
  auto dst = MakeSurface(3, 1, 9);
  dst->Fill(0x11111111, nullptr);
  EXPECT_TRUE(dst->Blit(src, cJQDrawRect{0, 0, 3, 1}, cJQDrawRect{0, 0, 0, 0}, nullptr));
  EXPECT_EQ(Row(dst, 0), (std::vector<uint32>{0xFF0000FF, 0x11111111, 0xFF00FF00}));

  // A window scrolling its own surface sideways and down.
  auto s = MakeSurface(8, 4, 5);
  for (sint32 y = 0; y < 4; ++y)
    for (sint32 x = 0; x < 8; ++x) s->SetPixel(x, y, uint32(y * 8 + x + 1));
  EXPECT_TRUE(s->Blit(s, cJQDrawRect{0, 0, 6, 3}, cJQDrawRect{2, 1, 0, 0}, nullptr));
  for (sint32 y = 1; y < 4; ++y)
    for (sint32 x = 2; x < 8; ++x) EXPECT_EQ(s->GetPixel(x, y), uint32((y - 1) * 8 + (x - 2) + 1)) << x << "," << y;
  EXPECT_TRUE(s->Blit(s, cJQDrawRect{1, 0, 8, 1}, cJQDrawRect{0, 0, 0, 0}, nullptr));  // left by one
  EXPECT_EQ(s->GetPixel(0, 0), 2u);
  EXPECT_EQ(s->GetPixel(6, 0), 8u);
}

TEST(DrawSurface, FormatResolution) {
  {
    auto s = MakeSurface(2, 2, kPixelFormatDisplay);  // no canvas: R5G6B5
    cJQPixelFormat f;
    s->GetPixelFormat(&f);
    EXPECT_EQ(f.code, 5);
    EXPECT_EQ(f.bitsPerPixel, 16u);
  }
  struct Case {
    cJQPixelFormat canvas;
    uint32 displayDepth;
    sint32 code;
    uint32 bits;
  } cases[] = {{{9, 32}, 0, 9, 32}, {{6, 16}, 0, 6, 16}, {{3, 16}, 0, 5, 16},  // not drawable: as without a canvas
               {{9, 16}, 0, 5, 16}, {{5, 16}, 32, 9, 32},  {{5, 16}, 16, 7, 16}, {{5, 16}, 0x40 | 24, 9, 32}};
  for (const Case& c : cases) {
    CanvasFrameWork framework;
    framework.Canvas().mFormat = c.canvas;
    framework.Canvas().mnDisplayDepth = c.displayDepth;
    for (sint32 code : {kPixelFormatAny, kPixelFormatDisplay}) {
      auto s = MakeSurface(3, 3, code);
      cJQPixelFormat f;
      s->GetPixelFormat(&f);
      EXPECT_EQ(f.code, c.code) << "canvas " << c.canvas.code << " depth " << c.displayDepth;
      EXPECT_EQ(f.bitsPerPixel, c.bits);
      EXPECT_EQ(s->GetBytesPerPixel(), c.bits / 8);
    }
    auto fixed = MakeSurface(1, 1, 8);
    cJQPixelFormat f;
    fixed->GetPixelFormat(&f);
    EXPECT_EQ(f.code, 8);
  }
}

namespace {

struct Owner : cJQUnknown, cIJQSurfaceOwner {
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool Accept(cIJQDrawSurface*) override { return mbAccept; }
  void KeyChanged() override { ++mnKeyChanges; }
  bool mbAccept = true;
  int mnKeyChanges = 0;
};

}  // namespace

TEST(DrawSurface, OwnerIsToldOfKeyChanges) {
  cJQRefPtr<Owner> owner(new Owner());
  auto s = MakeSurface(2, 2, 7);
  EXPECT_TRUE(s->SetOwner(owner));
  EXPECT_EQ(s->GetOwner(), owner.get());
  s->SetColorKeyPixel(1);
  s->ClearColorKey();
  EXPECT_EQ(owner->mnKeyChanges, 2);
  cJQRefPtr<Owner> refuser(new Owner());
  refuser->mbAccept = false;
  EXPECT_FALSE(s->SetOwner(refuser));
  EXPECT_EQ(s->GetOwner(), nullptr);
  EXPECT_EQ(owner->GetRefCount(), 1u);
}

TEST(DrawSurface, PoolReusesFreedBlocksAndPages) {
  cJQBlockPool& pool = cJQDrawSurface::Pool();
  const uint32 perPage = pool.BlocksPerPage();
  ASSERT_GT(perPage, 4u);
  std::vector<cJQRefPtr<cIJQDrawSurface>> held;
  for (uint32 i = 0; i < perPage * 2 + 3; ++i) held.push_back(NewSurface());
  // Every object lies in an 8 KB page of the pool.
  for (auto& s : held) EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.PageOf(static_cast<cJQDrawSurface*>(s.get()))) % 8192, 0u);
  cIJQDrawSurface* freed = held[1].get();
  held[1].Clear();
  // A freed block of the current page is handed out again.
  sJQPoolPage* page = pool.PageOf(static_cast<cJQDrawSurface*>(held.back().get()));
  cIJQDrawSurface* lastFreed = held.back().get();
  held.back().Clear();
  auto again = NewSurface();
  EXPECT_EQ(again.get(), lastFreed);
  EXPECT_EQ(pool.PageOf(static_cast<cJQDrawSurface*>(again.get())), page);
  (void)freed;
  const uint32 pagesBefore = pool.FreeRingSize() + pool.FullRingSize();
  held.clear();
  again.Clear();
  EXPECT_LT(pool.FreeRingSize() + pool.FullRingSize(), pagesBefore);
}

namespace {

// A provider that lends pixels it keeps itself.
struct Provider : cJQUnknown, cIJQSurfaceProvider {
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void OnAttach(cIJQDrawSurface*) override { mLog.push_back("attach"); }
  void OnDetach(cIJQDrawSurface*) override { mLog.push_back("detach"); }
  bool Load(cIJQDrawSurface* surface) override {
    mLog.push_back("load");
    if (!mbLoads) return false;
    cJQRefPtr<cIJQSurfaceBacking> backing;
    EXPECT_TRUE(surface->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid()));
    return backing->AttachPixels(reinterpret_cast<uint8*>(mPixels), 8, 2, 2, 9, nullptr) == 4;
  }
  bool Unload(cIJQDrawSurface* surface) override {
    mLog.push_back("unload");
    cJQRefPtr<cIJQSurfaceBacking> backing;
    surface->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid());
    return backing->AttachPixels(nullptr, 0, 0, 0, 9, nullptr) == 4;
  }
  uint32 mPixels[4] = {1, 2, 3, 4};
  bool mbLoads = true;
  std::vector<std::string> mLog;
};

}  // namespace

TEST(BackedDrawSurface, ProviderLoadsAndUnloadsExternalPixels) {
  cJQRefPtr<Provider> provider(new Provider());
  cJQRefPtr<cIJQSurfaceBacking> backing;
  {
    cIJQUnknown* object = JQNewBackedDrawSurface();
    ASSERT_TRUE(object->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid()));
  }
  cIJQDrawSurface* surface = backing->GetSurface();
  EXPECT_FALSE(backing->EnsureLoaded());  // no provider
  backing->SetProvider(provider);
  backing->SetProvider(provider);  // same one: no change
  EXPECT_EQ(provider->mLog, (std::vector<std::string>{"attach"}));

  provider->mbLoads = false;
  EXPECT_FALSE(surface->Lock(0x40));
  EXPECT_EQ(backing->GetUseCount(), 0u);
  provider->mbLoads = true;
  ASSERT_TRUE(surface->Lock(0x40));
  EXPECT_EQ(backing->GetUseCount(), 1u);
  EXPECT_EQ(surface->GetPixel(1, 1), 4u);
  EXPECT_EQ(surface->GetPitch(), 8);
  surface->Unlock(0x40);

  EXPECT_TRUE(backing->Evict());
  EXPECT_FALSE(surface->HasPixels());
  EXPECT_FALSE(backing->Evict());  // nothing loaded
  // Unknown codes and negative sizes leave the surface as it was.
  EXPECT_EQ(backing->AttachPixels(reinterpret_cast<uint8*>(provider->mPixels), 8, 2, 2, 12, nullptr), 0u);
  EXPECT_EQ(backing->AttachPixels(reinterpret_cast<uint8*>(provider->mPixels), 8, -2, 2, 9, nullptr), 0u);
  EXPECT_FALSE(surface->HasPixels());

  // Own pixels replace external ones and are freed with the surface; the
  // provider is told it is detached when the surface goes.
  ASSERT_TRUE(surface->Lock(0x40));
  surface->Unlock(0x40);
  surface->Destroy();
  EXPECT_TRUE(surface->Create(3, 3, 5, 16));
  EXPECT_EQ(provider->mPixels[0], 1u);
  provider->mLog.clear();
  backing.Clear();
  EXPECT_EQ(provider->mLog, (std::vector<std::string>{"detach"}));
  EXPECT_EQ(provider->GetRefCount(), 1u);
}

// ---- Property tests: seeded random scenes against per-pixel references.

namespace {

struct Rect4 {
  sint32 l, t, r, b;
};
bool Inside(const Rect4& q, sint32 x, sint32 y) { return x >= q.l && x < q.r && y >= q.t && y < q.b; }

std::vector<uint32> Snapshot(cIJQDrawSurface* s) {
  std::vector<uint32> v;
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x) v.push_back(s->GetPixel(x, y));
  return v;
}

void Scramble(cIJQDrawSurface* s, std::mt19937& rng) {
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x) s->SetPixel(x, y, rng());
}

// A rectangle in about [-span, 2 span), at times empty, inverted or of one
// pixel.
Rect4 RandomRect(std::mt19937& rng, sint32 span) {
  const auto v = [&] { return sint32(rng() % uint32(3 * span)) - span; };
  switch (rng() % 6) {
    case 0: {
      const sint32 x = v(), y = v();
      return {x, y, x + 1, y + 1};
    }
    case 1: {
      const sint32 x = v(), y = v();
      return {x, y, x, y + 3};
    }
    case 2: return {v(), v(), v(), v()};  // often inverted
    default: {
      const sint32 x = v(), y = v();
      return {x, y, x + sint32(rng() % uint32(2 * span)), y + sint32(rng() % uint32(2 * span))};
    }
  }
}

}  // namespace

TEST(DrawSurface, RandomBlitsMatchThePerPixelConversion) {
  std::mt19937 rng(0xB117);
  const sint32 codes[] = {4, 5, 6, 7, 8, 9};
  for (int round = 0; round < 600; ++round) {
    const sint32 dstCode = codes[rng() % 6];
    const bool same = rng() % 4 == 0;  // source and destination one surface
    const sint32 srcCode = same ? dstCode : codes[rng() % 6];
    auto dst = MakeSurface(1 + sint32(rng() % 13), 1 + sint32(rng() % 11), dstCode);
    auto src = same ? dst : MakeSurface(1 + sint32(rng() % 13), 1 + sint32(rng() % 11), srcCode);
    Scramble(dst, rng);
    if (!same) Scramble(src, rng);
    const bool keyed = rng() % 3 == 0;
    if (keyed) src->SetColorKeyPixel(src->GetPixel(sint32(rng() % uint32(src->GetWidth())), 0) ^ (rng() & 0xFF000000u));
    const Rect4 sr = RandomRect(rng, 12);
    const sint32 px = sint32(rng() % 30) - 12, py = sint32(rng() % 30) - 12;
    const bool clipped = rng() % 2 == 0;
    const Rect4 cr = RandomRect(rng, 12);
    const cJQDrawRect clip{cr.l, cr.t, cr.r, cr.b};
    const std::vector<uint32> before = Snapshot(dst), source = Snapshot(src);
    const sint32 sw = src->GetWidth(), sh = src->GetHeight(), dw = dst->GetWidth(), dh = dst->GetHeight();

    std::vector<uint32> expected = before;
    bool any = false;
    uint32 key = 0;
    const bool hasKey = src->GetColorKeyPixel(&key);
    for (sint32 y = 0; y < dh; ++y)
      for (sint32 x = 0; x < dw; ++x) {
        if (clipped && !Inside(cr, x, y)) continue;
        const sint32 sx = x - px + sr.l, sy = y - py + sr.t;
        if (!Inside(sr, sx, sy) || sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
        any = true;
        const uint32 p = source[size_t(sy * sw + sx)];
        if (hasKey && ((p ^ key) & GetFormatKeyMask(srcCode)) == 0) continue;
        expected[size_t(y * dw + x)] = ModelConvert(dstCode, srcCode, p);
      }
    const bool ok = dst->Blit(src, cJQDrawRect{sr.l, sr.t, sr.r, sr.b}, cJQDrawRect{px, py, 0, 0},
                              clipped ? &clip : nullptr);
    const std::string what = "round " + std::to_string(round) + " codes " + std::to_string(dstCode) + "<-" +
                             std::to_string(srcCode) + (same ? " same surface" : "") + (keyed ? " keyed" : "");
    EXPECT_EQ(ok, any) << what;
    EXPECT_EQ(Snapshot(dst), expected) << what;
  }
}

TEST(DrawSurface, RandomFillsChangeOnlyTheClippedRectangle) {
  std::mt19937 rng(0xF111);
  const sint32 codes[] = {2, 4, 5, 6, 7, 8, 9};
  for (int round = 0; round < 400; ++round) {
    const sint32 code = codes[rng() % 7];
    auto s = MakeSurface(1 + sint32(rng() % 13), 1 + sint32(rng() % 11), code);
    Scramble(s, rng);
    const Rect4 r = RandomRect(rng, 12), cr = RandomRect(rng, 12);
    const bool clipped = rng() % 2 == 0;
    const cJQDrawRect clip{cr.l, cr.t, cr.r, cr.b};
    const uint32 pixel = rng();
    const uint32 mask = code == 2 ? 0xFFu : code >= 8 ? 0xFFFFFFFFu : 0xFFFFu;
    std::vector<uint32> expected = Snapshot(s);
    bool any = false;
    for (sint32 y = 0; y < s->GetHeight(); ++y)
      for (sint32 x = 0; x < s->GetWidth(); ++x)
        if (Inside(r, x, y) && (!clipped || Inside(cr, x, y))) {
          expected[size_t(y * s->GetWidth() + x)] = pixel & mask;
          any = true;
        }
    EXPECT_EQ(s->FillRect(pixel, cJQDrawRect{r.l, r.t, r.r, r.b}, clipped ? &clip : nullptr), any) << round;
    EXPECT_EQ(Snapshot(s), expected) << "round " << round << " code " << code;
  }
}

namespace {

// The line as the surface defines it: a horizontal or vertical line is the
// rectangle t pixels across (below or right of it) cut by the surface; any
// other line is clipped (Cohen-Sutherland, truncating) to the box that keeps
// whole t x t blocks inside, then walked by Bresenham with the blocks grown
// in the line's direction.
void ReferenceLine(std::vector<uint32>& px, sint32 w, sint32 h, sint64 x0, sint64 y0, sint64 x1, sint64 y1,
                   uint32 pixel, sint32 t) {
  const auto put = [&](sint64 x, sint64 y) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y * w + x)] = pixel;
  };
  const auto rect = [&](sint64 l, sint64 tp, sint64 r, sint64 b) {
    for (sint64 y = std::max<sint64>(tp, 0); y < std::min<sint64>(b, h); ++y)
      for (sint64 x = std::max<sint64>(l, 0); x < std::min<sint64>(r, w); ++x) put(x, y);
  };
  if (t <= 0) return;
  if (y0 == y1) return rect(std::min(x0, x1), y0, std::max(x0, x1) + 1, y0 + t);
  if (x0 == x1) return rect(x0, std::min(y0, y1), x0 + t, std::max(y0, y1) + 1);
  const sint64 mx = w - t, my = h - t;
  const auto code = [&](sint64 x, sint64 y) {
    return (y < 0 ? 1 : 0) | (y > my ? 2 : 0) | (x > mx ? 4 : 0) | (x < 0 ? 8 : 0);
  };
  int c0 = code(x0, y0), c1 = code(x1, y1);
  while (c0 | c1) {
    if (c0 & c1) return;
    const int c = c0 ? c0 : c1;
    sint64 x, y;
    // 128-bit products: ends near the ends of the 32-bit range.
    using i128 = __int128;
    if (c & 1) y = 0, x = sint64(x0 + i128(y - y0) * (x1 - x0) / (y1 - y0));
    else if (c & 2) y = my, x = sint64(x0 + i128(y - y0) * (x1 - x0) / (y1 - y0));
    else if (c & 4) x = mx, y = sint64(y0 + i128(x - x0) * (y1 - y0) / (x1 - x0));
    else x = 0, y = sint64(y0 + i128(x - x0) * (y1 - y0) / (x1 - x0));
    if (c == c0) x0 = x, y0 = y, c0 = code(x0, y0);
    else x1 = x, y1 = y, c1 = code(x1, y1);
  }
  if (y0 == y1) return rect(std::min(x0, x1), y0, std::max(x0, x1) + 1, y0 + t);
  if (x0 == x1) return rect(x0, std::min(y0, y1), x0 + t, std::max(y0, y1) + 1);
  const sint64 dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0), sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  const bool xm = dx >= dy;
  const sint64 major = xm ? dx : dy, minor = xm ? dy : dx;
  sint64 e = 2 * minor - major, x = x0, y = y0;
  for (sint64 n = 0; n <= major; ++n) {
    const sint64 bx = sx > 0 ? x : x - t + 1, by = sy > 0 ? y : y - t + 1;
    rect(bx, by, bx + t, by + t);
    if (e < 0) {
      (xm ? x : y) += xm ? sx : sy;
      e += 2 * minor;
    } else {
      x += sx, y += sy;
      e += 2 * (minor - major);
    }
  }
}

}  // namespace

TEST(DrawSurface, RandomLinesMatchTheReferenceWalk) {
  std::mt19937 rng(0x11E5);
  const sint32 codes[] = {2, 5, 9};
  for (int round = 0; round < 3000; ++round) {
    const sint32 code = codes[rng() % 3];
    auto s = MakeSurface(1 + sint32(rng() % 17), 1 + sint32(rng() % 15), code);
    s->Fill(0, nullptr);
    const auto v = [&](sint32 n) { return sint32(rng() % uint32(3 * n)) - n; };
    sint32 x0 = v(s->GetWidth()), y0 = v(s->GetHeight()), x1 = v(s->GetWidth()), y1 = v(s->GetHeight());
    if (round % 10 == 0) x1 = x0, y1 = y0;  // zero length
    if (round % 10 == 1) x1 = x0 + (y1 - y0) * (rng() % 2 ? 1 : -1);  // exact diagonals
    if (round % 10 == 2) {
      // Ends far out, near the ends of the 32-bit range, on either side of a
      // point of the surface.
      const sint64 cx = rng() % uint32(s->GetWidth()), cy = rng() % uint32(s->GetHeight());
      x0 = sint32(rng()), y0 = sint32(rng());
      x1 = sint32(std::clamp<sint64>(2 * cx - x0, -2147483647 - 1, 2147483647));
      y1 = sint32(std::clamp<sint64>(2 * cy - y0, -2147483647 - 1, 2147483647));
    }
    const sint32 t = round % 3 == 0 ? 1 + sint32(rng() % 4) : 1;
    std::vector<uint32> expected = Snapshot(s);
    ReferenceLine(expected, s->GetWidth(), s->GetHeight(), x0, y0, x1, y1, 1, t);
    EXPECT_TRUE(s->DrawLine(x0, y0, x1, y1, 1, t));
    EXPECT_EQ(Snapshot(s), expected) << "round " << round << " " << s->GetWidth() << "x" << s->GetHeight() << " ("
                                     << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ") t " << t;
  }
}
