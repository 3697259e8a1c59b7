// Scan conversion on small hand-made outlines.
#include <gtest/gtest.h>

#include "ScalerRasterSupport.h"

namespace {

// Coordinates are 26.6 fixed point, so 64 is one pixel and pixel centres lie at 32, 96, 160 and so
// on. Each test fills through the fixture's own scaler memory, whose allocations are counted at
// the end.
class ScalerRasterTest : public ::testing::Test {
 protected:
  void SetUp() override { memory = ScalerNewMemory(nullptr); }
  void TearDown() override {
    // Scratch buffers outlive a single fill, so they go first; the count after this then shows
    // only allocations a test failed to release.
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
  }
  // With y pointing up, the default order runs up the left side and down the right. Passing false
  // reverses the direction, so the contour subtracts from the winding of one that encloses it.
  static std::vector<cTestPoint> Rect(sint32 x0, sint32 y0, sint32 x1, sint32 y1, bool clockwise = true) {
    if (clockwise) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  }
  cScalerMemory* memory = nullptr;
};

// The right edge at x = 64 falls on a pixel boundary, which adds an empty column. No empty row
// appears on top because no column pass is requested.
TEST_F(ScalerRasterTest, OnePixelSquareSetsOnePixelOfATwoPixelWideBitmap) {
  cTestOutline o;
  o.AddContour(Rect(0, 0, 64, 64));
  const cTestBitmap b = FillOutline(memory, o, {});
  EXPECT_EQ(b.width, 2);
  EXPECT_EQ(b.height, 1);
  EXPECT_EQ(b.Rows(), (std::vector<std::string>{"#."}));
}

TEST_F(ScalerRasterTest, StemBetweenCentresNeedsDropoutControl) {
  cTestOutline o;
  // The stem covers x 40 to 56, between the centres at 32 and 96, so no row has a centre inside
  // it.
  o.AddContour(Rect(40, 0, 56, 320));
  const cTestBitmap plain = FillOutline(memory, o, {});
  EXPECT_EQ(plain.Total(), 0);
  EXPECT_FALSE(plain.droppedRows);
  cTestFill f;
  f.dropoutRows = true;
  const cTestBitmap fixed = FillOutline(memory, o, f);
  EXPECT_TRUE(fixed.droppedRows);
  // Only rows 1 to 3 are mended. The two end rows stay blank even though the stem spans their
  // centre lines at y = 32 and 288.
  for (sint32 row = 0; row < 5; ++row) EXPECT_EQ(fixed.At(0, row), (row == 0 || row == 4) ? 0 : 1) << row;
  EXPECT_EQ(fixed.Total(), 3);
  // A horizontal bar between row centres is mended across columns.
  cTestOutline bar;
  bar.AddContour(Rect(0, 70, 320, 90));
  // Clearing the settings switches the row pass off again, so the result comes from the column
  // pass alone.
  f = {};
  f.dropoutColumns = true;
  const cTestBitmap columns = FillOutline(memory, bar, f);
  EXPECT_TRUE(columns.droppedColumns);
  EXPECT_EQ(columns.Total(), 3);
  EXPECT_EQ(columns.At(2, 1), 1);
}

TEST_F(ScalerRasterTest, NonZeroWindingRule) {
  cTestOutline once, twice, opposite;
  once.AddContour(Rect(0, 0, 256, 256));
  twice.AddContour(Rect(0, 0, 256, 256));
  twice.AddContour(Rect(0, 0, 256, 256));
  opposite.AddContour(Rect(0, 0, 256, 256));
  // The inner square runs the other way, so its winding is 1 - 1 = 0 and pixels 1 and 2 of the
  // middle rows become a hole. The doubled square has winding 2 and stays filled.
  opposite.AddContour(Rect(64, 64, 192, 192, false));
  const cTestBitmap a = FillOutline(memory, once, {});
  const cTestBitmap b = FillOutline(memory, twice, {});
  EXPECT_EQ(a.Rows(), b.Rows());
  EXPECT_EQ(a.Total(), 16);
  const cTestBitmap c = FillOutline(memory, opposite, {});
  EXPECT_EQ(c.Rows(), (std::vector<std::string>{"####.", "#..#.", "#..#.", "####."}));
}

TEST_F(ScalerRasterTest, GreyCoverage) {
  cTestOutline half;
  half.AddContour(Rect(0, 0, 32, 64));
  cTestFill f;
  f.grey = true;
  EXPECT_EQ(FillOutline(memory, half, f).At(0, 0), 64);
  f.expand = true;
  // Expansion maps a level v to 2 * v + v / 32: 64 gives 128 + 2 = 130, and 126 gives 252 + 3 =
  // 255.
  EXPECT_EQ(FillOutline(memory, half, f).At(0, 0), 130);
  cTestOutline big;
  big.AddContour(Rect(16, 0, 16 + 256, 256));
  const cTestBitmap b = FillOutline(memory, big, f);
  EXPECT_EQ(b.At(2, 2), 255);  // interior
  EXPECT_EQ(b.At(0, 2), 2 * 94 + 94 / 32);  // 3/4 covered: 126 - 2 * 16
  // The square ends at x = 272, 16 units into column 4, so a quarter of that pixel is covered.
  EXPECT_EQ(b.At(4, 2), 2 * 32 + 1);
  EXPECT_EQ(b.At(5, 2), 0);
}

TEST_F(ScalerRasterTest, VertexOnAPixelCentreCrossesItsRowOnce) {
  cTestOutline o;
  // The extra point (0, 96) sits on the left edge exactly at the centre line of row 1. Counting it
  // for both adjoining segments would give three crossings, and for neither only one.
  o.AddContour({{0, 0}, {0, 96}, {0, 192}, {128, 192}, {128, 0}});
  cScalerRaster* r = ScalerNewRaster(memory, 1, o.starts.data(), o.ends.data(), o.x.data(), o.y.data(),
                                     o.on.data(), false, 2, false, false, false, false, 0);
  int crossings = 0;
  // The list heads are indexed from the first row the raster holds, hence the subtraction.
  for (const cScalerCrossing* n = r->rows.heads[1 - r->rows.first]; n; n = n->next) ++crossings;
  EXPECT_EQ(crossings, 2);
  // This raster was made directly instead of through FillOutline, so the test must release it
  // before TearDown checks the live count.
  ScalerDeleteRaster(r);
}

TEST_F(ScalerRasterTest, CurvesAndCubicsFillLikeTheirShapes) {
  // Only off-curve corners: arcs between the implied edge midpoints, enclosing
  // 10/3 R^2 (R = 8 pixels), the walk starting at the midpoint of the last and first points.
  const sint32 c = 512, R = 512;
  cTestOutline corners;
  // Each arc cuts R^2 / 6 off its corner of the 4 R^2 square, and 4 - 4 / 6 = 10 / 3.
  corners.AddContour({{c + R, c + R, false}, {c - R, c + R, false}, {c - R, c - R, false}, {c + R, c - R, false}});
  EXPECT_NEAR(double(FillOutline(memory, corners, {}).Total()), 10.0 / 3 * 64, 10);
  // A circle of radius 8 pixels from quadratic arcs.
  cTestOutline circle;
  circle.AddContour({{c + R, c, true},
                     {c + R, c + R, false},
                     {c, c + R, true},
                     {c - R, c + R, false},
                     {c - R, c, true},
                     {c - R, c - R, false},
                     {c, c - R, true},
                     {c + R, c - R, false}});
  const cTestBitmap b = FillOutline(memory, circle, {});
  const double area = b.Total();
  EXPECT_NEAR(area, 3.14159 * 64, 12);
  EXPECT_EQ(b.At(8, 8), 1);
  // The arc comes closest to this corner at (128, 128), so the pixel centre at (96, 96) lies
  // outside.
  EXPECT_EQ(b.At(1, 1), 0);
  // The same circle as cubic arcs.
  const sint32 k = 283;  // 0.5523 * 512
  cTestOutline cubic;
  cubic.AddContour({{c + R, c, true},     {c + R, c + k, false}, {c + k, c + R, false}, {c, c + R, true},
                    {c - k, c + R, false}, {c - R, c + k, false}, {c - R, c, true},     {c - R, c - k, false},
                    {c - k, c - R, false}, {c, c - R, true},     {c + k, c - R, false}, {c + R, c - k, false}});
  cTestFill f;
  // Two off-curve points in a row are now the controls of one cubic, with no midpoint implied
  // between them. The last pair closes onto the first point.
  f.curveKind = 3;
  const cTestBitmap cb = FillOutline(memory, cubic, f);
  EXPECT_NEAR(double(cb.Total()), 3.14159 * 64, 8);
}

TEST_F(ScalerRasterTest, HugeOutlinesAreRefused) {
  cTestOutline o;
  o.AddContour(Rect(0, 0, 64 * 40000, 64));
  sint32 error = 0;
  // The fill runs inside the entry wrapper so that its failure arrives in error.
  ScalerEntryVoid(memory, &error, [&] { FillOutline(memory, o, {}); });
  EXPECT_EQ(error, kScalerErrHeap);
  // A fresh memory replaces the one used by the failed call, for the next fill and finally for
  // TearDown.
  memory = ScalerNewMemory(nullptr);
  cTestOutline tall;
  // At one bit per pixel this size would need about 112 MB, so the grey setting is what takes it
  // past the limit.
  tall.AddContour(Rect(0, 0, 64 * 30000, 64 * 30000));
  cTestFill grey;
  grey.grey = true;
  ScalerEntryVoid(memory, &error, [&] { FillOutline(memory, tall, grey); });
  EXPECT_EQ(error, kScalerErrHeap);  // 30000 x 30000 grey bytes pass 256 MiB
  memory = ScalerNewMemory(nullptr);
}

}  // namespace
