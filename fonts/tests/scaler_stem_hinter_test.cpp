// Stem hinting of Type 1 outlines: blue zones with and without overshoot
// suppression, stem widths and the snap tables, hint replacement, plain
// scaling without stems, and the hinted flex; glyphs from our test-only Type 1
// writer (Type1Builder.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerStemHinter.h"
#include "fonts/scaler/ScalerType1.h"
#include "fonts/tests/Type1Builder.h"

namespace {

class ScalerStemHinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = ScalerNewMemory(nullptr);
    hinter = ScalerNewStemHinter(memory, 1000);
  }
  void TearDown() override {
    ScalerDeleteStemHinter(hinter);
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u) << "blocks left behind";
    ScalerDeleteMemory(memory);
  }
  // A glyph of one contour through the given font-unit points.
  cScalerGlyph* Points(const std::vector<std::pair<sint16, sint16>>& points) {
    cScalerGlyph* g = ScalerNewGlyphRecord(memory);
    for (const auto& [x, y] : points) ScalerGlyphAddPoint(g, x, y, true);
    ScalerGlyphCloseContour(g);
    ScalerGlyphSetPhantoms(g, 0, 500, 250, 900, -100);
    return g;
  }
  cScalerType1Font* Open(const cType1Fixture& font) {
    const std::string text = font.Text();
    cScalerStream* s = ScalerNewMemoryStream(memory, text.data(), uint32(text.size()), nullptr);
    sint32 error = -1;
    cScalerType1Font* f = ScalerNewType1Font(memory, s, uint32(text.size()), &error);
    EXPECT_EQ(error, 0);
    ScalerDeleteStream(s, nullptr);
    return f;
  }
  cScalerHintValues values{0, {}, 1, 2869, 7, 0, 0, {}, {}, 0, 0};
  cScalerMemory* memory = nullptr;
  cScalerStemHinter* hinter = nullptr;
};

TEST_F(ScalerStemHinterTest, HorizontalStemsMeetTheBlueZones) {
  struct cCase {
    sint32 ppem;
    sint16 top;                  // upper edge of the stem from 430
    sint32 bottomAt, topAt;      // 26.6 landing of -12 and of top
  };
  const cCase cases[] = {
      // Suppression on (30 < 0.0438 x 1000): the bottom lands on the baseline,
      // the top on the zone's flat position 500 (960 = 15 px).
      {30, 512, 0, 960},
      // Suppression off: the undershoot of 12 units (0.72 px) keeps a whole
      // pixel; an overshoot of 15 units (0.9 px) is rounded to one pixel.
      {60, 515, -64, 1920 + 64},
      // An overshoot of 7 units (26/64 px) is not below BlueShift 7 scaled
      // (26): exactly one pixel. One of 5 units (19/64) is below it: rounded away.
      {60, 507, -64, 1920 + 64},
      {60, 505, -64, 1920},
  };
  values.blueCount = 4;
  const sint32 blues[4] = {-15, 0, 500, 515};
  std::copy(blues, blues + 4, values.blueValues);
  for (const cCase& c : cases) {
    ScalerStemHinterSetScale(hinter, c.ppem, c.ppem);
    ScalerStemHinterAddStem(hinter, false, -12, 80, 0);
    ScalerStemHinterAddStem(hinter, false, c.top, 430, 0);  // either order
    ScalerStemHinterPrepare(hinter, values);
    EXPECT_EQ(hinter->suppressOvershoot, c.ppem == 30);
    cScalerGlyph* g = Points({{0, -12}, {100, 80}, {100, 430}, {0, c.top}});
    ScalerStemHinterApply(hinter, g->pointCount, 4, g);
    EXPECT_EQ(g->y[0], c.bottomAt) << c.ppem << " " << c.top;
    EXPECT_EQ(g->y[3], c.topAt) << c.ppem << " " << c.top;
    // The other edges keep whole-pixel widths from the captured ones.
    EXPECT_EQ(g->y[1] & 63, 0);
    EXPECT_EQ(g->y[2] & 63, 0);
    EXPECT_EQ(hinter->horizontal.count, 0);  // applying clears the stems
    ScalerDeleteGlyph(g);
  }
}

TEST_F(ScalerStemHinterTest, VerticalStemWidthsSnapAndCentre) {
  struct cCase {
    const char* what;
    sint16 lower, upper;
    sint32 stdVW;
    std::vector<sint32> snap;
    sint32 fittedLower, fittedUpper;
  };
  // 20 px per 1000 units: 1.28/64 px per unit.
  const std::vector<cCase> cases = {
      {"1.1 px with StdVW equal: one pixel, centred on 291 rounded", 200, 255, 55, {}, 256, 320},
      {"1.6 px rounds to two pixels", 200, 280, 0, {}, 256, 384},
      {"1.6 px within StdVW 1.1 px's range: one pixel", 200, 280, 55, {}, 256, 320},
      {"below one pixel: one pixel", 200, 220, 0, {}, 256, 320},
      {"1.4 px rounds to one pixel", 200, 270, 0, {}, 256, 320},
      {"1.4 px captured by StemSnapV 1.6 px: two pixels", 200, 270, 0, {80}, 256, 384},
  };
  for (const cCase& c : cases) {
    ScalerStemHinterSetScale(hinter, 20, 20);
    ScalerStemHinterAddStem(hinter, true, c.lower, c.upper, 0);
    values.stdVW = c.stdVW;
    values.stemSnapVCount = sint32(c.snap.size());
    std::copy(c.snap.begin(), c.snap.end(), values.stemSnapV);
    ScalerStemHinterPrepare(hinter, values);
    ASSERT_EQ(hinter->fitX.groupCount, 1) << c.what;
    EXPECT_EQ(hinter->fitX.fitted[0], c.fittedLower) << c.what;
    EXPECT_EQ(hinter->fitX.fitted[1], c.fittedUpper) << c.what;
    ScalerStemHinterReset(hinter);
  }
}

TEST_F(ScalerStemHinterTest, SnapTablesMeetHalfwayAndTheStandardWidthSwallowsItsNeighbours) {
  ScalerStemHinterSetScale(hinter, 20, 20);
  values.stemSnapVCount = 2;
  values.stemSnapV[0] = 60;  // 76
  values.stemSnapV[1] = 66;  // 84
  ScalerStemHinterPrepare(hinter, values);
  ASSERT_EQ(hinter->snapXCount, 2);
  // 60 ... 92 and 68 ... 100 overlap: they meet halfway between 76 and 84.
  EXPECT_EQ(hinter->snapX[0].low, 60);
  EXPECT_EQ(hinter->snapX[0].high, 80);
  EXPECT_EQ(hinter->snapX[0].use, 76);
  EXPECT_EQ(hinter->snapX[1].low, 80);
  EXPECT_EQ(hinter->snapX[1].high, 100);
  // StdVW 62 (79): 56 ... 149 takes in both entries.
  values.stdVW = 62;
  ScalerStemHinterPrepare(hinter, values);
  ASSERT_EQ(hinter->snapXCount, 1);
  EXPECT_EQ(hinter->snapX[0].low, 56);
  EXPECT_EQ(hinter->snapX[0].high, 149);
  EXPECT_EQ(hinter->snapX[0].use, 79);
  // A wide StemSnap entry stays beside it, in width order.
  values.stemSnapV[1] = 150;  // 191
  ScalerStemHinterPrepare(hinter, values);
  ASSERT_EQ(hinter->snapXCount, 2);
  EXPECT_EQ(hinter->snapX[0].use, 79);
  EXPECT_EQ(hinter->snapX[1].use, 191);
}

TEST_F(ScalerStemHinterTest, StemsPerAxisAreBoundedAndHugeScalesStayFinite) {
  // A charstring could declare stems until its operator budget runs out.
  for (sint32 i = 0; i < 3000; ++i) ScalerStemHinterAddStem(hinter, i & 1, 3000 - i, 3000 + i, i / 7);
  EXPECT_EQ(hinter->horizontal.count, 512);
  EXPECT_EQ(hinter->vertical.count, 512);
  // 32767 px per em in a font of 1 unit per em: every scale saturates.
  cScalerStemHinter* tiny = ScalerNewStemHinter(memory, 1);
  ScalerStemHinterSetScale(tiny, 32767, 32767);
  ScalerStemHinterAddStem(tiny, false, -32768, 32767, 0);
  ScalerStemHinterAddStem(tiny, true, 5, 32767, 0);
  values.blueCount = 4;
  const sint32 blues[4] = {-15, 0, 500, 515};
  std::copy(blues, blues + 4, values.blueValues);
  values.stdVW = 32000;
  ScalerStemHinterPrepare(tiny, values);
  cScalerGlyph* g = Points({{-32768, -32768}, {32767, 32767}, {5, 0}});
  ScalerStemHinterApply(tiny, g->pointCount, 4, g);
  EXPECT_EQ(tiny->horizontal.count, 0);
  ScalerDeleteGlyph(g);
  ScalerDeleteStemHinter(tiny);
  ScalerStemHinterSetScale(hinter, 20, 20);
  ScalerStemHinterPrepare(hinter, values);
  EXPECT_EQ(hinter->fitY.groupCount, 147);  // the first 512 horizontal stems: point counts 0 ... 146
  ScalerStemHinterReset(hinter);
}

// A glyph of two contours: a vstem 100 60 for the first, then hint
// replacement (othersubr 3 and the returned subroutine number) and a vstem
// 100 100 for the second. replaceAtStart moves the replacement before any point.
cType1Fixture ReplacementFont(bool replaceAtStart) {
  cType1Fixture font;
  font.subrs.push_back(cType1Program().Op(11));
  font.glyphs.push_back({".notdef", cType1Program().N(0).N(500).Op(13).Op(14)});
  cType1Program p;
  auto replace = [&] { p.N(0).N(1).N(3).Esc(16).Esc(17).Op(10).N(100).N(100).Op(3); };
  p.N(0).N(500).Op(13).N(100).N(60).Op(3);
  if (replaceAtStart) replace();
  p.N(100).N(0).Op(21).N(60).N(0).Op(5).N(0).N(100).Op(5).Op(9);
  if (!replaceAtStart) replace();
  p.N(-60).N(200).Op(21).N(60).N(0).Op(5).N(40).N(0).Op(5).N(0).N(100).Op(5).Op(9).Op(14);
  font.glyphs.push_back({"A", p});
  // No stems at all.
  font.glyphs.push_back({"B", cType1Program().N(0).N(500).Op(13).N(37).N(11).Op(21).N(101).N(0).Op(5).N(0).N(333)
                                  .Op(5).Op(9).Op(14)});
  return font;
}

TEST_F(ScalerStemHinterTest, HintReplacementSplitsThePointsIntoGroups) {
  for (bool atStart : {false, true}) {
    cScalerType1Font* f = Open(ReplacementFont(atStart));
    ASSERT_NE(f, nullptr);
    ScalerStemHinterSetScale(hinter, 20, 20);
    cScalerGlyph* g = ScalerType1LoadGlyph(f, 1, nullptr, nullptr, hinter, 20);
    ASSERT_EQ(g->pointCount, 7);
    ASSERT_EQ(hinter->vertical.count, atStart ? 1 : 2);
    ScalerStemHinterPrepare(hinter, f->hints);
    ASSERT_EQ(hinter->fitX.groupCount, atStart ? 1 : 2);
    ScalerStemHinterApply(hinter, g->pointCount, 4, g);
    // The first contour's x = 160 is the upper edge of its 60-unit stem: one
    // pixel right of 128. In the second group that x lies inside the
    // 100-unit stem (two pixels from 128), near 160 x 1.28 = 204.8.
    EXPECT_EQ(g->x[0], 128);
    EXPECT_EQ(g->x[1], atStart ? 205 : 192);
    EXPECT_EQ(g->x[3], 128);
    EXPECT_EQ(g->x[4], 205);
    EXPECT_EQ(g->x[5], 256);
    ScalerDeleteGlyph(g);
    ScalerDeleteType1Font(f);
  }
}

TEST_F(ScalerStemHinterTest, AGlyphWithoutStemsIsScaledPlainly) {
  cScalerType1Font* f = Open(ReplacementFont(false));
  ASSERT_NE(f, nullptr);
  ScalerStemHinterSetScale(hinter, 23, 17);
  cScalerGlyph* g = ScalerType1LoadGlyph(f, 2, nullptr, nullptr, hinter, 17);
  ScalerStemHinterPrepare(hinter, f->hints);
  EXPECT_EQ(hinter->fitX.groupCount + hinter->fitY.groupCount, 0);
  ScalerStemHinterApply(hinter, g->pointCount, 4, g);
  for (sint32 i = 0; i < g->pointCount + 4; ++i) {
    EXPECT_EQ(g->x[i], ScalerFixMul(g->fx[i], ScalerFixDiv(23 * 64, 1000))) << i;
    EXPECT_EQ(g->y[i], ScalerFixMul(g->fy[i], ScalerFixDiv(17 * 64, 1000))) << i;
  }
  ScalerDeleteGlyph(g);
  ScalerDeleteType1Font(f);
}

TEST_F(ScalerStemHinterTest, AHintedFlexHigherThanThePixelSizeIsStraight) {
  cType1Fixture font = ReplacementFont(false);
  // The flex of height 50 from (0, 100) to (250, 100), then a line down.
  cType1Program flex;
  flex.N(0).N(500).Op(13).N(0).N(100).Op(21).N(0).N(1).Esc(16);
  const sint32 moves[7][2] = {{50, 0}, {0, 10}, {50, 10}, {50, 0}, {50, 0}, {50, -10}, {0, -10}};
  for (const auto& m : moves) flex.N(m[0]).N(m[1]).Op(21).N(0).N(2).Esc(16);
  flex.N(50).N(250).N(100).N(3).N(0).Esc(16).Esc(17).Esc(17).Esc(33).N(0).N(-100).Op(5).Op(9).Op(14);
  font.glyphs.push_back({"flex", flex});
  // A flex cut short after two of its points: only those two are taken out.
  cType1Program cut;
  cut.N(0).N(500).Op(13).N(0).N(100).Op(21).N(50).N(0).Op(5).N(0).N(1).Esc(16);
  for (int k = 0; k < 3; ++k) cut.N(moves[k][0]).N(moves[k][1]).Op(21).N(0).N(2).Esc(16);
  cut.N(50).N(150).N(120).N(3).N(0).Esc(16).Esc(17).Esc(17).Esc(33).Op(9).Op(14);
  font.glyphs.push_back({"cut", cut});
  cScalerType1Font* f = Open(font);
  ASSERT_NE(f, nullptr);
  auto points = [&](uint32 glyph, cScalerStemHinter* h, sint32 threshold) {
    cScalerGlyph* g = ScalerType1LoadGlyph(f, glyph, nullptr, nullptr, h, threshold);
    std::vector<sint32> out;
    for (sint32 i = 0; i < g->pointCount; ++i) out.insert(out.end(), {g->fx[i], g->fy[i], g->onCurve[i]});
    ScalerDeleteGlyph(g);
    if (h) ScalerStemHinterReset(h);
    return out;
  };
  const std::vector<sint32> curves = points(3, nullptr, 0);
  EXPECT_EQ(curves.size(), 8u * 3);
  EXPECT_EQ(points(3, hinter, 60), curves);  // 60 px: not below the flex height
  EXPECT_EQ(points(3, hinter, 20), (std::vector<sint32>{0, 100, 1, 250, 100, 1, 250, 0, 1}));
  EXPECT_EQ(points(4, hinter, 20), (std::vector<sint32>{0, 100, 1, 50, 100, 1, 150, 120, 1}));
  ScalerDeleteType1Font(f);
}

}  // namespace
