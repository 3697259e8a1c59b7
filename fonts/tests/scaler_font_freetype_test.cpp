// The scaler font and instance against FreeType on Debian's DejaVu fonts:
// character mapping, advances, unscaled points (composites included) and
// bilevel renders.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include "FreeTypeOracle.h"
#include "ScalerFontSupport.h"

namespace {

class ScalerFontOracleTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bytes = ReadFileBytes(DejaVuPath(GetParam()));
    ASSERT_FALSE(bytes.empty()) << "fonts-dejavu-core is needed";
    face = std::make_unique<cFreeTypeFace>(ft.library, DejaVuPath(GetParam()));
    ASSERT_TRUE(face->face);
    ASSERT_TRUE(ours.Open(bytes)) << ours.error;
  }
  std::vector<uint8> bytes;
  cFreeTypeLibrary ft;
  std::unique_ptr<cFreeTypeFace> face;
  cOpenedFont ours;
};

TEST_P(ScalerFontOracleTest, CharacterMapAndAdvances) {
  int mismatches = 0;
  for (uint32 code = 0; code <= 0xFFFF; ++code) {
    const uint16 g = ScalerCharToGlyph(ours.instance, code, &ours.error);
    ASSERT_EQ(ours.error, 0);
    if (g != FT_Get_Char_Index(face->face, code) && mismatches++ < 10)
      ADD_FAILURE() << GetParam() << " code " << code << ": ours " << g << " FreeType "
                    << FT_Get_Char_Index(face->face, code);
  }
  EXPECT_EQ(ScalerFontGlyphCount(ours.font), face->face->num_glyphs);
  ASSERT_TRUE(ours.SetSize(2048));
  for (FT_UInt g = 0; g < FT_UInt(face->face->num_glyphs); ++g) {
    ASSERT_FALSE(FT_Load_Glyph(face->face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING));
    ASSERT_TRUE(ours.Render(g, 0, kScalerRenderGlyphIndex | kScalerRenderBoundsOnly | kScalerRenderStrikes));
    // One font unit per pixel: the linear advance is the font-unit advance in 16.16.
    if (ours.instance->linearAdvance.x != sint32(face->face->glyph->advance.x << 16) && mismatches++ < 10)
      ADD_FAILURE() << GetParam() << " glyph " << g << ": advance " << ours.instance->linearAdvance.x / 65536.0
                    << " FreeType " << face->face->glyph->advance.x;
  }
}

TEST_P(ScalerFontOracleTest, UnscaledPointsMatchAt2048Ppem) {
  ASSERT_TRUE(ours.SetSize(2048));
  int mismatches = 0;
  for (FT_UInt g = 0; g < FT_UInt(face->face->num_glyphs); ++g) {
    ASSERT_FALSE(FT_Load_Glyph(face->face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING));
    const FT_Outline& o = face->face->glyph->outline;
    ASSERT_TRUE(ours.Render(g, 0, kScalerRenderGlyphIndex | kScalerRenderKeepOutline | kScalerRenderBoundsOnly));
    const cScalerGlyph* out = ours.instance->outline;
    ASSERT_TRUE(out);
    if (out->pointCount != o.n_points) {
      if (mismatches++ < 10)
        ADD_FAILURE() << GetParam() << " glyph " << g << ": " << out->pointCount << " points, FreeType "
                      << o.n_points;
      continue;
    }
    // FreeType moves an unscaled outline so that its first phantom point is the
    // origin, as the scaler does: the points compare as they are.
    for (int i = 0; i < o.n_points; ++i) {
      if (out->x[i] != sint32(o.points[i].x * 64) || out->y[i] != sint32(o.points[i].y * 64) ||
          bool(out->onCurve[i]) != (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON)) {
        if (mismatches++ < 10)
          ADD_FAILURE() << GetParam() << " glyph " << g << " point " << i
                        << ": ours (" << out->x[i] << ", " << out->y[i] << ") FreeType (" << o.points[i].x * 64
                        << ", " << o.points[i].y * 64 << ")";
        break;
      }
    }
    ScalerReleaseGlyph(ours.instance, 1, &ours.error);
    ASSERT_EQ(ours.error, 0);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(ScalerFontOracleTest, BilevelRendersDifferOnlyOnTheOutline) {
  int reported = 0;
  for (int ppem : {9, 12, 16, 23, 33, 48}) {
    ASSERT_TRUE(ours.SetSize(ppem));
    ASSERT_FALSE(FT_Set_Pixel_Sizes(face->face, 0, FT_UInt(ppem)));
    for (FT_UInt g = 0; g < FT_UInt(face->face->num_glyphs); g += (ppem == 12 ? 1 : 3)) {
      ASSERT_TRUE(ours.Render(g, 0, kScalerRenderGlyphIndex | kScalerRenderKeepOutline | kScalerRenderStrikes));
      const cScalerGlyph* out = ours.instance->outline;
      if (!out || out->contourCount <= 0) continue;
      cTestOutline mine;
      for (sint32 c = 0; c < out->contourCount; ++c) {
        std::vector<cTestPoint> pts;
        for (sint32 i = out->contourStart[c]; i <= out->contourEnd[c]; ++i)
          pts.push_back({out->x[i], out->y[i], out->onCurve[i] != 0});
        mine.AddContour(pts);
      }
      // FreeType's unhinted outline at this size, moved by our origin shift.
      ASSERT_FALSE(FT_Load_Glyph(face->face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP));
      const FT_Outline& o = face->face->glyph->outline;
      if (o.n_points != out->pointCount) continue;
      const sint32 dx = out->x[0] - sint32(o.points[0].x);
      cTestOutline theirs = mine;
      for (int i = 0; i < o.n_points; ++i) {
        theirs.x[size_t(i)] = sint32(o.points[i].x) + dx;
        theirs.y[size_t(i)] = sint32(o.points[i].y);
      }
      const cReferenceBitmap ref = FreeTypeFill(ft.library, theirs, false);
      // Pixels either outline crosses: FreeType scales with its own rounding and,
      // unhinted, places components without rounding their offsets to the grid.
      std::vector<uint8> boundary = BoundaryPixels(mine, ref);
      const std::vector<uint8> theirBoundary = BoundaryPixels(theirs, ref);
      for (size_t i = 0; i < boundary.size(); ++i) boundary[i] |= theirBoundary[i];
      const cScalerInstance* in = ours.instance;
      for (sint32 py = ref.y0; py < ref.y0 + ref.height; ++py)
        for (sint32 px = ref.x0; px < ref.x0 + ref.width; ++px) {
          int a = 0;
          const sint32 cx = px - (in->bitmapLeft >> 6), row = (in->bitmapTop >> 6) - 1 - py;
          if (cx >= 0 && cx < in->width && row >= 0 && row < in->height)
            a = (in->bitmap[row * in->rowBytes + (cx >> 3)] >> (7 - (cx & 7))) & 1;
          const int b = ref.At(px, py);
          if (a != b && !boundary[size_t((py - ref.y0) * ref.width + (px - ref.x0))] && reported++ < 10)
            ADD_FAILURE() << GetParam() << " glyph " << g << " at " << ppem << " px: pixel (" << px << ", " << py
                          << ") ours " << a << " FreeType " << b;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DejaVu, ScalerFontOracleTest,
                         ::testing::Values("DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.size() - 4);
                         });

}  // namespace
#endif
