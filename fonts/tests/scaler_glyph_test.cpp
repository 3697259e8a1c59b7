// Glyph outlines: growth, closing contours, merging components, reversal, and
// the compact glyph format.
#include <gtest/gtest.h>

#include <vector>

#include "fonts/scaler/ScalerGlyph.h"

namespace {

// Builds outlines by hand, by merging and from compact glyph bytes, then compares points, flags,
// contour bounds and phantom points. Each test starts with a fresh memory context, and TearDown
// requires that the test has deleted its glyphs and streams. An error raised inside
// ScalerEntryVoid disposes the whole context with everything in it, so such a test deletes nothing
// itself and must store a new context in memory before TearDown uses it.
class ScalerGlyphTest : public ::testing::Test {
 protected:
  void SetUp() override { memory = ScalerNewMemory(nullptr); }
  void TearDown() override {
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u) << "blocks left behind";
    ScalerDeleteMemory(memory);
  }
  // Point 0 is the lower left corner and point 2 the upper right. The phantom points are set last
  // because they lie directly behind the outline's points.
  cScalerGlyph* Square(sint16 x0, sint16 y0, sint16 size) {
    cScalerGlyph* g = ScalerNewGlyphRecord(memory);
    ScalerGlyphAddPoint(g, x0, y0, true);
    ScalerGlyphAddPoint(g, x0, sint16(y0 + size), true);
    ScalerGlyphAddPoint(g, sint16(x0 + size), sint16(y0 + size), true);
    ScalerGlyphAddPoint(g, sint16(x0 + size), y0, true);
    ScalerGlyphCloseContour(g);
    ScalerGlyphSetPhantoms(g, 0, 100, 50, 80, -20);
    return g;
  }
  cScalerMemory* memory = nullptr;
};

TEST_F(ScalerGlyphTest, ClosingContoursDropsARepeatedEndAndNeverAddsTwice) {
  cScalerGlyph* g = ScalerNewGlyphRecord(memory);
  ScalerGlyphAddPoint(g, 0, 0, true);
  ScalerGlyphAddPoint(g, 100, 0, true);
  ScalerGlyphAddPoint(g, 0, 0, true);
  ScalerGlyphCloseContour(g);
  ScalerGlyphCloseContour(g);
  EXPECT_EQ(g->contourCount, 1);
  EXPECT_EQ(g->pointCount, 2);
  EXPECT_EQ(g->contourEnd[0], 1);
  // Same place but a different on-curve flag stays.
  ScalerGlyphAddPoint(g, 5, 5, true);
  // The current point is already (5, 5), so nothing is added; otherwise this contour would end at
  // index 5 instead of 4.
  ScalerGlyphAddPointIfMoved(g, 5, 5);
  ScalerGlyphAddPoint(g, 9, 9, true);
  ScalerGlyphAddPoint(g, 5, 5, false);
  ScalerGlyphCloseContour(g);
  EXPECT_EQ(g->contourCount, 2);
  EXPECT_EQ(g->contourStart[1], 2);
  EXPECT_EQ(g->contourEnd[1], 4);
  // More than the 8 inline contours move to a block.
  for (int c = 0; c < 12; ++c) {
    ScalerGlyphAddPoint(g, sint16(c), 0, true);
    ScalerGlyphAddPoint(g, sint16(c), 1, true);
    ScalerGlyphCloseContour(g);
  }
  EXPECT_EQ(g->contourCount, 14);
  EXPECT_EQ(g->contourStart[13], g->contourEnd[12] + 1);
  ScalerDeleteGlyph(g);
}

TEST_F(ScalerGlyphTest, PointCapacityGrowsBy32ThenByHalfAndStopsAt32767) {
  cScalerGlyph* g = ScalerNewGlyphRecord(memory);
  ScalerGlyphSetPointCapacity(g, 0);
  std::vector<sint32> capacities;
  for (int i = 0; i < 33; ++i) {
    ScalerGlyphAddPoint(g, sint16(i), sint16(-i), i % 2 == 0);
    if (capacities.empty() || capacities.back() != g->pointCapacity) capacities.push_back(g->pointCapacity);
  }
  // Both steps fit old + old / 2 + 32: 0 gives 32, and 32 gives 80 when the 33rd point arrives.
  EXPECT_EQ(capacities, (std::vector<sint32>{32, 80}));
  // Index 32 was written after the growth and index 31 before it, so the old points must have been
  // carried over.
  EXPECT_EQ(g->fx[32], 32);
  EXPECT_EQ(g->fy[31], -31);
  EXPECT_EQ(g->onCurve[31], 0);
  sint32 error = 0;
  // The 33 points already present count too, so the limit is hit before the loop ends. The error
  // disposes the context and g with it, which is why g is not deleted.
  ScalerEntryVoid(memory, &error, [&] {
    for (int i = 0; i < 40000; ++i) ScalerGlyphAddPoint(g, 0, 0, true);
  });
  EXPECT_EQ(error, kScalerErrBadData);
  memory = ScalerNewMemory(nullptr);  // the old context is gone
}

TEST_F(ScalerGlyphTest, MergingComponentsByOffsetAndByMatchedPoints) {
  // The merge takes over the component, so the squares are never deleted here; the returned glyph
  // is the one to keep using.
  cScalerGlyph* composite = ScalerGlyphMergeComponent(nullptr, Square(0, 0, 64), kScalerArgsAreXYValues, 10, 20);
  EXPECT_EQ(composite->x[0], 10);
  EXPECT_EQ(composite->y[1], 84);
  // Point 0 of the second component lands on the composite's point 2.
  composite = ScalerGlyphMergeComponent(composite, Square(500, 500, 32), 0, 2, 0);
  ASSERT_EQ(composite->pointCount, 8);
  ASSERT_EQ(composite->contourCount, 2);
  EXPECT_EQ(composite->contourStart[1], 4);
  EXPECT_EQ(composite->contourEnd[1], 7);
  EXPECT_EQ(composite->x[4], composite->x[2]);
  EXPECT_EQ(composite->y[4], composite->y[2]);
  EXPECT_EQ(composite->x[6], composite->x[2] + 32);
  // Point numbers outside either outline: placed without offset.
  composite = ScalerGlyphMergeComponent(composite, Square(7, 7, 1), 0, 99, 0);
  EXPECT_EQ(composite->x[8], 7);
  // Rounded offsets; USE_MY_METRICS takes the component's own phantom points.
  composite = ScalerGlyphMergeComponent(
      composite, Square(0, 0, 1), kScalerArgsAreXYValues | kScalerRoundXYToGrid | kScalerUseMyMetrics, 95, -33);
  // Offsets round to the nearest multiple of 64: 95 becomes 64 and -33 becomes -64. Index 12
  // follows three squares of four points.
  EXPECT_EQ(composite->x[12], 64);
  EXPECT_EQ(composite->y[12], -64);
  // The phantom points do not take the component's offset: x stays 100 and y stays 80.
  EXPECT_EQ(composite->x[composite->pointCount + 1], 100);
  EXPECT_EQ(composite->y[composite->pointCount + 2], 80);
  ScalerDeleteGlyph(composite);
}

TEST_F(ScalerGlyphTest, ReversingKeepsEachContoursFirstPoint) {
  cScalerGlyph* g = Square(0, 0, 10);
  g->onCurve[1] = 0;
  ScalerGlyphReverseContours(g, false);
  EXPECT_EQ((std::vector<sint16>(g->fx, g->fx + 4)), (std::vector<sint16>{0, 10, 10, 0}));
  EXPECT_EQ((std::vector<sint16>(g->fy, g->fy + 4)), (std::vector<sint16>{0, 0, 10, 10}));
  EXPECT_EQ(g->onCurve[3], 0);
  // The phantom points at y 80 and -20 do not count towards the extremes.
  EXPECT_EQ(ScalerGlyphMaxY(g), 10);
  EXPECT_EQ(ScalerGlyphMinY(g), 0);
  ScalerDeleteGlyph(g);
}

TEST_F(ScalerGlyphTest, CompactPointPairs) {
  // The top two bits of the first byte choose a quadrant, and the other 14 bits are v, which
  // yields a pair (d, e). Quadrants 0 to 3 turn it into (d, e), (-e, d), (-d, -e) and (e, -d). The
  // low bit of the resulting X is the off-curve flag and dx is X halved downwards, so X = 5 gives
  // 2 and X = -1 gives -1. When v is 0, two 16-bit words follow and quadrant 0 or 1 supplies the
  // flag instead.
  struct cCase {
    std::vector<uint8> bytes;
    sint32 dx, dy;
    bool on;
  } cases[] = {
      {{0x00, 0x05}, 2, 0, false},
      {{0x40, 0x05}, 0, 5, true},
      {{0x08, 0x98}, 0, 1, false},                         // v = 2200: (1, 1)
      {{0x88, 0x98}, -1, -1, false},                       // quadrant 2
      {{0xC8, 0x98}, 0, -1, false},                        // quadrant 3: (e, -d)
      {{0x00, 0x00, 0xFF, 0xFE, 0x01, 0x00}, -2, 256, true},  // explicit words
      {{0x40, 0x00, 0x00, 0x10, 0x00, 0x20}, 16, 32, false},
      {{0x31, 0x3C, 0x05}, 0, 6, false},                   // v = 12604 plus one byte: (1, 6)
      {{0x39, 0x3C, 0x00, 0x07}, 0, 7, true},              // v = 14652 plus two bytes: (0, 7)
  };
  for (const auto& c : cases) {
    cScalerStream* s = ScalerNewMemoryStream(memory, c.bytes.data(), uint32(c.bytes.size()), nullptr);
    // Starting at 99 shows that a result of 0 was really written.
    sint32 dx = 99, dy = 99;
    EXPECT_EQ(ScalerDecodeCompactPoint(s, &dx, &dy), c.on) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    EXPECT_EQ(dx, c.dx) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    EXPECT_EQ(dy, c.dy) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    EXPECT_EQ(ScalerStreamTell(s), c.bytes.size());
    ScalerDeleteStream(s, nullptr);
  }
}

TEST_F(ScalerGlyphTest, CompactGlyphsSimpleCompositeAndTruncated) {
  // Two contours of 3 and 2 points; deltas (even X = on-curve).
  const std::vector<uint8> simple = {0x00, 0x02, 0x02, 0x01,
                                     0x00, 0x14,   // dx 10 on
                                     0x40, 0x14,   // dy 20 on  (quadrant 1: X = 0, Y = 20)
                                     0x00, 0x15,   // dx 10 off
                                     0x80, 0x28,   // dx -20 on
                                     0x40, 0x05};  // dy 5 on
  cScalerStream* s = ScalerNewMemoryStream(memory, simple.data(), uint32(simple.size()), nullptr);
  // After the contour count, each contour has a byte holding its point count less one. Deltas run
  // on across contours: the second one starts at (0, 20), 20 left of the first one's last point.
  cScalerGlyph* g = ScalerLoadCompactGlyph(memory, s, 3, 100, 4, 120);
  ASSERT_EQ(g->contourCount, 2);
  EXPECT_EQ(g->contourEnd[0], 2);
  EXPECT_EQ(g->contourEnd[1], 4);
  EXPECT_EQ((std::vector<sint16>(g->fx, g->fx + 5)), (std::vector<sint16>{10, 10, 20, 0, 0}));
  EXPECT_EQ((std::vector<sint16>(g->fy, g->fy + 5)), (std::vector<sint16>{0, 20, 20, 20, 25}));
  EXPECT_EQ((std::vector<uint8>(g->onCurve, g->onCurve + 5)), (std::vector<uint8>{1, 1, 0, 1, 1}));
  // Phantoms: x0 = xMin - lsb, x1 = x0 + advance, vertical pair at the middle.
  EXPECT_EQ(g->fx[5], -3);
  // With xMin 0, bearing 3 and advance 100, x runs from -3 to 97 with its middle at 47.
  // Vertically, yMax 25 plus 4 gives 29, and 29 - 120 gives -91.
  EXPECT_EQ(g->fx[6], 97);
  EXPECT_EQ(g->fx[7], 47);
  EXPECT_EQ(g->fy[7], 29);
  EXPECT_EQ(g->fy[8], -91);
  ScalerDeleteGlyph(g);
  ScalerDeleteStream(s, nullptr);

  const std::vector<uint8> composite = {0xFF, 0xFF, 0x00, 0x23, 0x00, 0x05, 0x00, 0x10, 0x00, 0x20, 0x00, 0x08,
                                        0x00, 0x06, 0x01, 0x02, 0x40, 0x00};
  s = ScalerNewMemoryStream(memory, composite.data(), uint32(composite.size()), nullptr);
  g = ScalerLoadCompactGlyph(memory, s, 0, 0, 0, 0);
  // A count of -1 marks a composite. Its components are not loaded here; the remaining 16 bytes
  // are kept as eight big-endian words.
  EXPECT_EQ(g->contourCount, -1);
  EXPECT_EQ(g->pointCount, 0);
  EXPECT_EQ((std::vector<uint16>(g->components, g->components + g->componentLength)),
            (std::vector<uint16>{0x23, 5, 0x10, 0x20, 0x08, 6, 0x0102, 0x4000}));
  ScalerDeleteGlyph(g);
  ScalerDeleteStream(s, nullptr);

  const std::vector<uint8> truncated = {0x00, 0x01, 0x05, 0x00, 0x14};
  s = ScalerNewMemoryStream(memory, truncated.data(), uint32(truncated.size()), nullptr);
  sint32 error = 0;
  // The header announces one contour of six points, but only one pair follows. The stream goes
  // with the disposed context.
  ScalerEntryVoid(memory, &error, [&] { ScalerLoadCompactGlyph(memory, s, 0, 0, 0, 0); });
  EXPECT_EQ(error, kScalerErrBadData);
  memory = ScalerNewMemory(nullptr);
}

}  // namespace
