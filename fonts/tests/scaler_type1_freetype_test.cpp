// The Type 1 reader against FreeType's Type 1 driver on fonts from our
// test-only writer (binary and hexadecimal eexec, with flex and an accented
// character): every glyph's font-unit outline (points, on-curve flags,
// contour ends; an accented character's two components placed at their
// offsets) and advance.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FreeTypeOracle.h"
#include "ScalerFontSupport.h"
#include "Type1Builder.h"
#include "fonts/scaler/ScalerType1.h"

namespace {

cType1Fixture OracleFont(bool hex) {
  cType1Fixture font = Type1BasicFont();
  font.hex = hex;
  // A flex drawn as two curves, and a glyph of mixed lines and curves.
  cType1Program flex;
  flex.N(0).N(500).Op(13).N(0).N(100).Op(21).N(0).N(1).Esc(16);
  const sint32 moves[7][2] = {{50, 0}, {0, 10}, {50, 10}, {50, 0}, {50, 0}, {50, -10}, {0, -10}};
  for (const auto& m : moves) flex.N(m[0]).N(m[1]).Op(21).N(0).N(2).Esc(16);
  flex.N(50).N(300).N(100).N(3).N(0).Esc(16).Esc(17).Esc(17).Esc(33).N(0).N(-100).Op(5).Op(9).Op(14);
  font.glyphs.push_back({"flex", flex});
  font.glyphs.push_back({"o", cType1Program().N(40).N(560).Op(13).N(240).Op(4).N(0).N(130).N(100).N(110).Op(30)
                                  .N(120).N(0).N(100).N(-110).Op(31).N(-240).Op(7).N(-1000).Op(6).N(1000).Op(6)
                                  .Op(9).N(20).N(20).Op(21).N(-10).N(1200).Op(5).Op(9).Op(14)});
  // acute (StandardEncoding 194) with side bearing 30, and A with it raised
  // by 200 and moved by 100: seac with the accent's side bearing as asb.
  font.glyphs.push_back({"acute", cType1Program().N(30).N(300).Op(13).N(600).Op(4).N(100).Op(7).N(100).Op(6)
                                      .N(-100).Op(7).Op(9).Op(14)});
  font.glyphs.push_back({"Aacute", cType1Program().N(50).N(600).Op(13).N(30).N(100).N(200).N(65).N(194).Esc(6)});
  return font;
}

TEST(ScalerType1OracleTest, OutlinesAndAdvancesMatchFreeType) {
  for (bool hex : {false, true}) {
    const std::string text = OracleFont(hex).Text();
    cFreeTypeLibrary ft;
    FT_Face face = nullptr;
    ASSERT_FALSE(FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(text.data()), FT_Long(text.size()),
                                    0, &face));
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    cScalerStream* s = ScalerNewMemoryStream(memory, text.data(), uint32(text.size()), nullptr);
    sint32 error = 0;
    cScalerType1Font* ours = ScalerNewType1Font(memory, s, uint32(text.size()), &error);
    ASSERT_NE(ours, nullptr) << error;
    EXPECT_EQ(sint32(ours->glyphCount), sint32(face->num_glyphs));
    int compared = 0;
    for (FT_UInt g = 0; g < FT_UInt(face->num_glyphs); ++g) {
      char name[64] = {};
      FT_Get_Glyph_Name(face, g, name, sizeof name);
      // 'f' nests fourteen subroutines: ours stops at ten levels, FreeType's limit is deeper.
      if (std::strcmp(name, "f") == 0) continue;
      uint32 mine = 0;
      while (mine < ours->glyphCount &&
             !(ours->nameLengths[mine] == std::strlen(name) &&
               std::memcmp(ours->text + ours->names[mine], name, ours->nameLengths[mine]) == 0))
        ++mine;
      ASSERT_LT(mine, ours->glyphCount) << name;
      ASSERT_FALSE(FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) << name;
      const FT_Outline& o = face->glyph->outline;
      sint32 advance = 0;
      cScalerGlyph* glyph = ScalerType1LoadGlyph(ours, mine, &advance, nullptr);
      EXPECT_EQ(advance, sint32(face->glyph->metrics.horiAdvance)) << name;
      if (glyph->contourCount < 0) {
        // An accented character: the base at its place, then the accent at its offset.
        ASSERT_EQ(glyph->componentLength, 8) << name;
        const uint16* w = glyph->components;
        cScalerGlyph* merged = ScalerNewGlyphRecord(memory);
        merged->curveKind = 3;
        for (int k = 0; k < 2; ++k) {
          cScalerGlyph* part = ScalerType1LoadGlyph(ours, w[4 * k + 1], nullptr, nullptr);
          for (sint32 c = 0; c < part->contourCount; ++c) {
            for (sint32 i = part->contourStart[c]; i <= part->contourEnd[c]; ++i)
              ScalerGlyphAddPoint(merged, sint16(part->fx[i] + sint16(w[4 * k + 2])),
                                  sint16(part->fy[i] + sint16(w[4 * k + 3])), part->onCurve[i] != 0);
            ScalerGlyphCloseContour(merged);
          }
          ScalerDeleteGlyph(part);
        }
        ScalerDeleteGlyph(glyph);
        glyph = merged;
      }
      ASSERT_EQ(glyph->pointCount, o.n_points) << name << (hex ? " hex" : " binary");
      ASSERT_EQ(glyph->contourCount, o.n_contours) << name;
      for (int c = 0; c < o.n_contours; ++c) EXPECT_EQ(glyph->contourEnd[c], o.contours[c]) << name;
      for (int i = 0; i < o.n_points; ++i) {
        EXPECT_EQ(glyph->fx[i], o.points[i].x) << name << " point " << i;
        EXPECT_EQ(glyph->fy[i], o.points[i].y) << name << " point " << i;
        EXPECT_EQ(bool(glyph->onCurve[i]), FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON) << name << " point " << i;
      }
      ScalerDeleteGlyph(glyph);
      ++compared;
    }
    EXPECT_GE(compared, 7);
    ScalerDeleteType1Font(ours);
    ScalerDeleteStream(s, nullptr);
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
    FT_Done_Face(face);
  }
}

}  // namespace
#endif
