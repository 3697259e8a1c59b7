// The table-driven pixel converter, the in-place format change of a surface,
// rectangle outlines and bevelled rectangles.
#include "draw2d/JQPixelConvert.h"
#include "draw2d_test_support.h"

using namespace d2test;

namespace {

uint32 ConvertOne(sint32 dstCode, sint32 srcCode, uint32 pixel) {
  cJQPixelConvertTable table;
  BuildConvertTable(&table, GetChannelMasks(dstCode), GetChannelMasks(srcCode));
  uint8 src[4] = {}, dst[4] = {};
  Store(src, BytesOf(srcCode), pixel);
  ConvertPixelsByTable(table, dst, 4, src, 4, 1, 1);
  return Load(dst, BytesOf(dstCode));
}

TEST(PixelConvertTable, ChannelMasksAndLowestBit) {
  EXPECT_EQ(LowestSetBit(0), 0u);
  EXPECT_EQ(LowestSetBit(0x7E0), 5u);
  EXPECT_EQ(LowestSetBit(0x80000000u), 31u);
  const cJQChannelMasks m = GetChannelMasks(7);
  EXPECT_EQ(m.bitsPerPixel, 16u);
  EXPECT_EQ(m.alpha, 0xF000u);
  EXPECT_EQ(GetChannelMasks(3).bitsPerPixel, 0u);
}

TEST(PixelConvertTable, FiveSixFiveToEightEightEightEight) {
  struct Case { uint32 src, want; } cases[] = {
      {0x0000, 0xFF000000u},        // missing alpha comes out full
      {0x07E0, 0xFF00FF00u},        // green 0x3F -> 0xFF
      {0xF800, 0xFFFF0000u},        // red 0x1F -> 0xFF
      {0x0800, 0xFF080000u},        // red 1 -> 0x08
      {0x001F, 0xFF0000FFu},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertOne(9, 5, c.src), c.want) << std::hex << c.src;
}

TEST(PixelConvertTable, EightEightEightEightToFiveSixFive) {
  EXPECT_EQ(ConvertOne(5, 9, 0x80FF0000u), 0xF800u);  // alpha dropped
  EXPECT_EQ(ConvertOne(5, 9, 0xFF070000u), 0x0000u);  // red 7 -> 0
  EXPECT_EQ(ConvertOne(5, 9, 0x0000FF00u), 0x07E0u);
  EXPECT_EQ(ConvertOne(5, 9, 0x000000FFu), 0x001Fu);
}

TEST(PixelConvertTable, ThreeByteSidesAndPitches) {
  // 24-bit RGB masks (bits 24) to 32-bit and back, two rows with padded pitches.
  const cJQChannelMasks rgb24{24, 0, 0xFF0000, 0x00FF00, 0x0000FF};
  cJQPixelConvertTable to32, to24;
  BuildConvertTable(&to32, GetChannelMasks(8), rgb24);
  BuildConvertTable(&to24, rgb24, GetChannelMasks(9));
  const uint8 src[2][8] = {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xEE, 0xEE},
                           {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xEE, 0xEE}};
  uint32 wide[2][3] = {};
  ConvertPixelsByTable(to32, wide, 12, src, 8, 2, 2);
  EXPECT_EQ(wide[0][0], 0x00030201u);  // code 8 has no alpha mask: X stays 0
  EXPECT_EQ(wide[1][1], 0x00605040u);
  EXPECT_EQ(wide[0][2], 0u);  // past the width untouched
  uint8 back[2][8] = {};
  ConvertPixelsByTable(to24, back, 8, wide, 12, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[y][i], src[y][i]);
  // An unsupported size converts nothing.
  cJQPixelConvertTable none;
  BuildConvertTable(&none, GetChannelMasks(9), GetChannelMasks(2));
  uint32 out = 0x12345678;
  ConvertPixelsByTable(none, &out, 4, src, 8, 1, 1);
  EXPECT_EQ(out, 0x12345678u);
}

TEST(ConvertSurfaceFormat, ConvertsPixelsAndKey) {
  auto s = MakeSurface(3, 2, 9);
  s->SetPixel(0, 0, 0xFFFF0000u);
  s->SetPixel(2, 1, 0xFF00FF00u);
  s->SetColorKeyPixel(0xFF0000FFu);
  s->SetPixel(1, 0, 0xFF0000FFu);
  ASSERT_TRUE(ConvertSurfaceFormat(s.get(), 5));
  cJQPixelFormat f;
  s->GetPixelFormat(&f);
  EXPECT_EQ(f.code, 5);
  EXPECT_EQ(s->GetBytesPerPixel(), 2u);
  EXPECT_EQ(s->GetPixel(0, 0), 0xF800u);
  EXPECT_EQ(s->GetPixel(2, 1), 0x07E0u);
  EXPECT_EQ(s->GetPixel(1, 0), 0x001Fu);  // the keyed pixel was copied too
  uint32 key = 0;
  ASSERT_TRUE(s->GetColorKeyPixel(&key));
  EXPECT_EQ(key, 0x001Fu);
}

TEST(ConvertSurfaceFormat, SameFormatAndFailuresChangeNothing) {
  auto s = MakeSurface(2, 2, 5);
  s->SetPixel(1, 1, 0x1234);
  s->SetColorKeyPixel(0x1234);
  EXPECT_TRUE(ConvertSurfaceFormat(s.get(), 5));
  EXPECT_EQ(s->GetPixel(1, 1), 0x1234u);
  // A code no surface can take: refused, the surface as it was.
  EXPECT_FALSE(ConvertSurfaceFormat(s.get(), 42));
  cJQPixelFormat f;
  s->GetPixelFormat(&f);
  EXPECT_EQ(f.code, 5);
  EXPECT_EQ(s->GetPixel(1, 1), 0x1234u);
  uint32 key = 0;
  ASSERT_TRUE(s->GetColorKeyPixel(&key));
  EXPECT_EQ(key, 0x1234u);
  // A surface without pixels.
  auto empty = NewSurface();
  EXPECT_FALSE(ConvertSurfaceFormat(empty.get(), 9));
}

TEST(DrawRectOutline, ThicknessTwo) {
  auto s = MakeSurface(12, 12, 9);
  s->Fill(0, nullptr);
  ASSERT_TRUE(DrawRectOutline(s.get(), cJQDrawRect{0, 0, 10, 10}, 0xFFFFFFFFu, 2));
  for (sint32 y = 0; y < 12; ++y)
    for (sint32 x = 0; x < 12; ++x) {
      // Width-2 lines (0,0)-(9,0), (0,8)-(9,8), (8,0)-(8,9), (0,0)-(0,9): a
      // two-pixel border just inside the rectangle.
      const bool inBlock = x < 10 && y < 10 && (x <= 1 || y <= 1 || x >= 8 || y >= 8);
      EXPECT_EQ(s->GetPixel(x, y), inBlock ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
}

// A frame around the whole surface: the lines along the right and bottom
// edges reach the corner, which no thickness leaves out.
TEST(DrawRectOutline, WholeSurfaceFrame) {
  for (sint32 t : {1, 2, 3}) {
    auto s = MakeSurface(10, 10, 5);
    s->Fill(0, nullptr);
    ASSERT_TRUE(DrawRectOutline(s.get(), cJQDrawRect{0, 0, 10, 10}, 0xFFFF, t));
    for (sint32 y = 0; y < 10; ++y)
      for (sint32 x = 0; x < 10; ++x) {
        const bool border = x < t || y < t || x >= 10 - t || y >= 10 - t;
        EXPECT_EQ(s->GetPixel(x, y), border ? 0xFFFFu : 0u) << "thickness " << t << " at " << x << "," << y;
      }
  }
}

TEST(AdjustColor, ClampsEachChannel) {
  auto s = MakeSurface(1, 1, 8);
  EXPECT_EQ(AdjustColor(s.get(), 30, 100, 250, -56), s->ColorToPixel(0, 44, 194));
  EXPECT_EQ(AdjustColor(s.get(), 30, 100, 250, 56), s->ColorToPixel(86, 156, 255));
  EXPECT_EQ(AdjustColor(s.get(), 30, 100, 250, 0), s->ColorToPixel(30, 100, 250));
}

TEST(DrawBevelRect, RaisedAndSunkenEdges) {
  for (uint8 raised : {uint8(1), uint8(0)}) {
    auto s = MakeSurface(8, 8, 8);
    s->Fill(0, nullptr);
    ASSERT_TRUE(DrawBevelRect(s.get(), cJQDrawRect{1, 1, 7, 7}, 128, 128, 128, raised, 1));
    const uint32 light = s->ColorToPixel(184, 184, 184), dark = s->ColorToPixel(72, 72, 72);
    const uint32 topLeft = raised ? light : dark, bottomRight = raised ? dark : light;
    EXPECT_EQ(s->GetPixel(3, 1), topLeft);
    EXPECT_EQ(s->GetPixel(1, 3), topLeft);
    EXPECT_EQ(s->GetPixel(6, 3), bottomRight);
    EXPECT_EQ(s->GetPixel(3, 6), bottomRight);
    EXPECT_EQ(s->GetPixel(3, 3), s->ColorToPixel(128, 128, 128));
    EXPECT_EQ(s->GetPixel(0, 0), 0u);
    EXPECT_EQ(s->GetPixel(7, 7), 0u);
  }
}

}  // namespace
