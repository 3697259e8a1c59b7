// The raster against FreeType's rasterisers on every DejaVu Sans and Serif
// glyph: bilevel bitmaps differ only on pixels the outline crosses; grey
// interiors are full, exteriors empty and the total coverage agrees.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include "FreeTypeOracle.h"

namespace {

struct cRasterOracleCase {
  const char* file;
  int ppem;
};

class ScalerRasterOracleTest : public ::testing::TestWithParam<cRasterOracleCase> {};

TEST_P(ScalerRasterOracleTest, MatchesFreeTypeOffTheBoundary) {
  const cRasterOracleCase& param = GetParam();
  cFreeTypeLibrary ft;
  cFreeTypeFace face(ft.library, DejaVuPath(param.file));
  ASSERT_TRUE(face.face) << "fonts-dejavu-core is needed";
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  int glyphs = 0, reported = 0;
  long sumOurs = 0, sumRef = 0;
  for (FT_UInt g = 0; g < FT_UInt(face.face->num_glyphs); ++g) {
    cTestOutline outline;
    if (!ScaledOutline(face.face, g, param.ppem, &outline)) continue;
    ++glyphs;
    for (bool grey : {false, true}) {
      cTestFill fill;
      fill.grey = grey;
      fill.expand = true;
      fill.dropoutRows = fill.dropoutColumns = !grey && (g % 2 == 0);
      const cTestBitmap ours = FillOutline(memory, outline, fill);
      const cReferenceBitmap ref = FreeTypeFill(ft.library, outline, grey);
      const std::vector<uint8> boundary = BoundaryPixels(outline, ref);
      long ourTotal = 0, refTotal = 0;
      for (sint32 py = ref.y0; py < ref.y0 + ref.height; ++py)
        for (sint32 px = ref.x0; px < ref.x0 + ref.width; ++px) {
          const int a = ours.At(px, py), b = ref.At(px, py);
          ourTotal += a;
          refTotal += b;
          if (boundary[size_t((py - ref.y0) * ref.width + (px - ref.x0))]) continue;
          const bool same = grey ? (b == 0 ? a == 0 : (b == 255 ? a == 255 : true)) : a == b;
          if (!same && reported++ < 10)
            ADD_FAILURE() << param.file << " glyph " << g << " at " << param.ppem << " px, "
                          << (grey ? "grey" : "bilevel") << ": pixel (" << px << ", " << py << ") ours " << a
                          << " FreeType " << b;
        }
      if (!grey) continue;
      sumOurs += ourTotal, sumRef += refTotal;
      // Per glyph the centre-line sampling of the grey fill agrees closely once
      // strokes are several pixels wide.
      if (param.ppem >= 40 && std::abs(ourTotal - refTotal) > refTotal / 20 + 255 && reported++ < 10)
        ADD_FAILURE() << param.file << " glyph " << g << " at " << param.ppem << " px: coverage " << ourTotal
                      << " against " << refTotal;
    }
  }
  // Over the whole font the coverage agrees within 2 % (3 % at the smallest
  // sizes, where thin strokes fall between the sampling lines).
  const double tolerance = param.ppem >= 12 ? 0.02 : 0.03;
  EXPECT_NEAR(double(sumOurs) / double(sumRef), 1.0, tolerance) << param.file << " at " << param.ppem << " px";
  EXPECT_GT(glyphs, 1000);
  ScalerFreeScratch(memory);
  EXPECT_EQ(memory->liveCount, 0u);
  ScalerDeleteMemory(memory);
}

INSTANTIATE_TEST_SUITE_P(DejaVu, ScalerRasterOracleTest,
                         ::testing::Values(cRasterOracleCase{"DejaVuSans.ttf", 8}, cRasterOracleCase{"DejaVuSans.ttf", 13},
                                           cRasterOracleCase{"DejaVuSans.ttf", 24}, cRasterOracleCase{"DejaVuSans.ttf", 64},
                                           cRasterOracleCase{"DejaVuSerif.ttf", 9}, cRasterOracleCase{"DejaVuSerif.ttf", 17},
                                           cRasterOracleCase{"DejaVuSerif.ttf", 40}),
                         [](const auto& info) {
                           return std::string(info.param.file).substr(0, std::string(info.param.file).size() - 4) +
                                  "_" + std::to_string(info.param.ppem);
                         });

}  // namespace
#endif
