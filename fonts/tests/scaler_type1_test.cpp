// Type 1 fonts: the fixtures are written by our test-only writer
// (Type1Builder.h), which encrypts a few hand-written charstrings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerFont.h"
#include "fonts/scaler/ScalerPfb.h"
#include "fonts/scaler/ScalerType1.h"
#include "fonts/tests/ScalerFontSupport.h"
#include "fonts/tests/Type1Builder.h"

namespace {

// The tests built on this fixture share one memory context each. TearDown expects no live blocks,
// so a test must delete every font, glyph record and name string it obtained before it ends, or it
// fails even when its other checks pass.
class ScalerType1Test : public ::testing::Test {
 protected:
  void SetUp() override { memory = ScalerNewMemory(nullptr); }
  void TearDown() override {
    if (!memory) return;
    // Scratch blocks go first, so that liveCount then reflects just the blocks the test itself did
    // not give back.
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u) << "blocks left behind";
    ScalerDeleteMemory(memory);
  }
  // Opens the bytes; the stream is closed again before returning.
  cScalerType1Font* Open(const std::string& bytes, sint32* error) {
    // Callers pass temporaries such as font.Text() and load glyphs after this returns, so the font
    // must not depend on the stream or on the bytes behind it.
    cScalerStream* s = ScalerNewMemoryStream(memory, bytes.data(), uint32(bytes.size()), nullptr);
    cScalerType1Font* f = ScalerNewType1Font(memory, s, uint32(bytes.size()), error);
    ScalerDeleteStream(s, nullptr);
    return f;
  }
  // A plain copy of a glyph with memberwise equality, which lets one EXPECT_EQ compare points,
  // contour ends and advance between two fonts.
  struct cOutline {
    std::vector<sint32> points;  // x, y, on-curve triples
    std::vector<sint32> ends;
    sint32 advance = 0;
    bool operator==(const cOutline&) const = default;
  };
  // Copies the record into vectors and deletes it, so callers have nothing to free. The loop stops
  // at pointCount, which leaves out the phantom points stored behind the outline.
  cOutline Outline(cScalerType1Font* f, uint32 glyph) {
    cOutline o;
    cScalerGlyph* g = ScalerType1LoadGlyph(f, glyph, &o.advance, nullptr);
    EXPECT_EQ(g->curveKind, 3);
    for (sint32 i = 0; i < g->pointCount; ++i) o.points.insert(o.points.end(), {g->fx[i], g->fy[i], g->onCurve[i]});
    for (sint32 c = 0; c < g->contourCount; ++c) o.ends.push_back(g->contourEnd[c]);
    ScalerDeleteGlyph(g);
    return o;
  }
  cScalerMemory* memory = nullptr;
};

// Walks through the basic font that most other tests start from. Its glyph order matters to them:
// .notdef is 0, A is 1, f is 2 and widget is 3, so a glyph pushed onto the fixture gets index 4.
TEST_F(ScalerType1Test, ReadsGlyphsCodesAndFontValues) {
  const std::string bytes = Type1BasicFont().Text();
  cScalerStream* s = ScalerNewMemoryStream(memory, bytes.data(), uint32(bytes.size()), nullptr);
  sint32 error = -1;
  EXPECT_EQ(ScalerDetectFormat(s, &error), kScalerFormatType1);
  ScalerDeleteStream(s, nullptr);
  cScalerType1Font* f = Open(bytes, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(f->glyphCount, 4);
  EXPECT_EQ(f->subrCount, 14);
  EXPECT_EQ(f->matrix[0], 65536);  // 0.001 with its fraction times 1000
  EXPECT_EQ(f->matrix[3], 65536);
  EXPECT_EQ(f->matrix[1], 0);

  bool found = false;
  // Glyph 0 is a real glyph, so the return value alone cannot tell a miss from a hit. The found
  // flag decides, as the lookup of 'B' shows.
  EXPECT_EQ(ScalerType1CharToGlyph(f, 'A', &found), 1);
  EXPECT_TRUE(found);
  EXPECT_EQ(ScalerType1CharToGlyph(f, 'B', &found), 0);
  EXPECT_FALSE(found);
  // ".notdef" and "widget" have no "dup" entry: they get the next free codes after the 256 entries.
  EXPECT_EQ(ScalerType1GlyphByName(f, "widget"), 257);
  EXPECT_EQ(ScalerType1CharToGlyph(f, 257, &found), 3);
  // The lookup by name returns a character code, not a glyph index: "A" gives 65 although its
  // index is 1. An unknown name gives 0.
  EXPECT_EQ(ScalerType1GlyphByName(f, "A"), 65);
  EXPECT_EQ(ScalerType1GlyphByName(f, "B"), 0);

  const cOutline a = Outline(f, 1);
  EXPECT_EQ(a.advance, 600);
  // Triples of x, y and on-curve flag: a box from (50, 0) to (450, 500). The closing edge adds no
  // point, so the one contour ends at index 3.
  EXPECT_EQ(a.points, (std::vector<sint32>{50, 0, 1, 50, 500, 1, 450, 500, 1, 450, 0, 1}));
  EXPECT_EQ(a.ends, std::vector<sint32>{3});
  EXPECT_EQ(ScalerType1AdvanceWidth(f, 1), 600);

  const cOutline w = Outline(f, 3);
  // One cubic curve: the start point, two off-curve control points, then the end point (300, 100).
  EXPECT_EQ(w.points, (std::vector<sint32>{100, 0, 1, 200, 0, 0, 200, 100, 0, 300, 100, 1}));

  // Ten subroutine levels run; the four deeper calls are skipped, so 'f'
  // tops out at 200 and that is the ascent of a font without "/ascent ".
  const cOutline nested = Outline(f, 2);
  EXPECT_EQ(nested.points.size(), 11u * 3);
  EXPECT_EQ(f->ascent, 200);
  EXPECT_EQ(f->descent, -250);  // no code 103

  // The string comes from the font's memory context and belongs to the caller, who frees it. A
  // name id with no string gives null.
  char* name = ScalerType1FullName(f, 4);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Test Regular");
  ScalerFree(memory, name);
  EXPECT_EQ(ScalerType1FullName(f, 1), nullptr);

  // Phantom points follow the outline: origin, advance, and the vertical pair.
  cScalerGlyph* g = ScalerType1LoadGlyph(f, 1, nullptr, nullptr);
  // Offset 1 past the outline holds the advance. Offsets 2 and 3 hold the vertical pair, 1000
  // units apart here: 600 at the top and 600 - 1000 = -400 at the bottom.
  EXPECT_EQ(g->fx[g->pointCount + 1], 600);
  EXPECT_EQ(g->fy[g->pointCount + 2], 500 + 100);
  EXPECT_EQ(g->fy[g->pointCount + 3], 600 - 1000);
  ScalerDeleteGlyph(g);
  ScalerDeleteType1Font(f);
}

// Loads the same font in three packagings and holds all three open together, so each can be
// compared glyph by glyph with the binary form.
TEST_F(ScalerType1Test, HexAndBinaryEexecAndPfbGiveTheSameGlyphs) {
  cType1Fixture font = Type1BasicFont();
  sint32 error = -1;
  cScalerType1Font* binary = Open(font.Text(), &error);
  ASSERT_NE(binary, nullptr);
  font.hex = true;
  cScalerType1Font* hex = Open(font.Text(), &error);
  ASSERT_NE(hex, nullptr);
  // A PFB wrapping of the binary form, stripped.
  const std::string text = Type1BasicFont().Text();
  // The 6 is the length of "eexec\n": the clear text keeps that line, and the second segment
  // starts at the first encrypted byte.
  const size_t split = text.find("eexec\n") + 6;
  std::string pfb;
  // Writes a PFB segment: the marker 0x80, a type byte, the body length as four bytes with the
  // lowest first, then the body. A body of 300 bytes has the length bytes 44, 1, 0, 0.
  auto segment = [&](int type, const std::string& body) {
    pfb += char(0x80);
    pfb += char(type);
    for (int s = 0; s < 32; s += 8) pfb += char((body.size() >> s) & 255);
    pfb += body;
  };
  segment(1, text.substr(0, split));
  segment(2, text.substr(split));
  // The end segment is just the marker and type 3, with no length or body.
  pfb += char(0x80);
  pfb += char(3);
  uint32 length = uint32(pfb.size());
  // Works in place and lowers length to the bytes that remain. The string pfb keeps its old size,
  // so the result must be cut with substr before it is opened.
  ScalerStripPfbSegments(reinterpret_cast<uint8*>(pfb.data()), &length, &error);
  ASSERT_EQ(error, 0);
  cScalerType1Font* stripped = Open(pfb.substr(0, length), &error);
  ASSERT_NE(stripped, nullptr);

  ASSERT_EQ(hex->glyphCount, binary->glyphCount);
  ASSERT_EQ(stripped->glyphCount, binary->glyphCount);
  for (uint32 g = 0; g < binary->glyphCount; ++g) {
    EXPECT_EQ(Outline(hex, g), Outline(binary, g)) << g;
    EXPECT_EQ(Outline(stripped, g), Outline(binary, g)) << g;
  }
  ScalerDeleteType1Font(binary);
  ScalerDeleteType1Font(hex);
  ScalerDeleteType1Font(stripped);
}

// With lenIV -1 the charstrings are stored without their own encryption, while the eexec layer
// around them stays. Both eexec forms must therefore give the same outlines as the encrypted font.
TEST_F(ScalerType1Test, LenIVMinusOneMeansPlainCharstrings) {
  cType1Fixture font = Type1BasicFont();
  sint32 error = -1;
  cScalerType1Font* encrypted = Open(font.Text(), &error);
  ASSERT_NE(encrypted, nullptr);
  font.plainCharstrings = true;
  for (bool hex : {false, true}) {
    font.hex = hex;
    cScalerType1Font* plain = Open(font.Text(), &error);
    ASSERT_NE(plain, nullptr) << error;
    EXPECT_EQ(plain->lenIV, -1);
    ASSERT_EQ(plain->glyphCount, encrypted->glyphCount);
    for (uint32 g = 0; g < plain->glyphCount; ++g) EXPECT_EQ(Outline(plain, g), Outline(encrypted, g)) << g;
    EXPECT_EQ(plain->ascent, 200);  // 'f' through its ten subroutine levels
    ScalerDeleteType1Font(plain);
  }
  ScalerDeleteType1Font(encrypted);
}

TEST_F(ScalerType1Test, AscentIs750WithoutAGlyphForCode102AndDescentIsKeptNegated) {
  cType1Fixture font = Type1BasicFont();
  // The glyph f is still in the font, but this encoding gives code 102 to no glyph. The ascent is
  // looked up by code, so it falls back to 750 instead of the measured 200.
  font.encoding = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\nreadonly def\n";
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ascent, 750);
  EXPECT_EQ(f->descent, -250);
  ScalerDeleteType1Font(f);
  // Values given in the font win over the fallbacks. The descent is written as positive 210 and
  // stored as -210.
  font.privateExtra = "/ascent 720 def\n/descent 210 def\n";
  f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ascent, 720);
  EXPECT_EQ(f->descent, -210);
  ScalerDeleteType1Font(f);
}

// Draws one line per case, so each arithmetic result can be read off as a step between
// neighbouring points.
TEST_F(ScalerType1Test, DivisionAndCounterControl) {
  cType1Fixture font = Type1BasicFont();
  cType1Program p;
  p.N(0).N(500).Op(13).N(0).Op(22);
  p.N(700).N(7).Esc(12).N(0).Op(5);                  // 700 / 7 = 100
  p.N(0).N(5).N(0).Esc(12).Op(5).N(0).N(50).Op(5);   // 5 / 0 = 0: a line of length 0
  // -2^31 / -1 wraps to -2^31; / 65536 gives -32768.
  p.N(-2147483647 - 1).N(-1).Esc(12).N(65536).Esc(12).N(0).Op(5);
  // Othersubr 12 (counter control) clears the whole stack: 7 is gone too.
  p.N(7).N(8).N(9).N(2).N(12).Esc(16).N(10).Op(5).Op(9).Op(14);
  font.glyphs.push_back({"arith", p});
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  // The steps from (0, 0) are +100 in x, a zero step that repeats the point, +50 in y, then -32768
  // in x: 100 - 32768 = -32668. The last line finds just 10 on the stack and moves 10 up. Had the
  // 7 survived, x would have moved by 7 as well.
  EXPECT_EQ(Outline(f, 4).points, (std::vector<sint32>{0, 0, 1, 100, 0, 1, 100, 0, 1, 100, 50, 1, -32668, 50, 1,
                                                 -32668, 60, 1}));
  ScalerDeleteType1Font(f);
}

TEST_F(ScalerType1Test, FlexIsDrawnAsTwoCurves) {
  cType1Fixture font = Type1BasicFont();
  // 0 1 callothersubr, seven rmoveto + "0 2 callothersubr", then the end.
  cType1Program cs;
  // Between othersubr 1 and othersubr 0 the moves collect flex points instead of starting new
  // contours, which is why the result has a single contour.
  cs.N(0).N(500).Op(13).N(0).N(100).Op(21).N(0).N(1).Esc(16);
  const sint32 moves[7][2] = {{50, 0}, {0, 10}, {50, 10}, {50, 0}, {50, 0}, {50, -10}, {0, -10}};
  for (const auto& m : moves) cs.N(m[0]).N(m[1]).Op(21).N(0).N(2).Esc(16);
  cs.N(50).N(300).N(100).N(3).N(0).Esc(16).Esc(17).Esc(17).Esc(33).N(0).N(-100).Op(5).Op(9).Op(14);
  font.glyphs.push_back({"flex", cs});
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  const cOutline o = Outline(f, 4);
  // The moves run from (0, 100) through (50, 100), (50, 110), (100, 120), (150, 120), (200, 120),
  // (250, 110) and (250, 100). The first stop is a reference point and is dropped; the other six
  // make two cubic curves that meet at (150, 120). The final line goes down to (250, 0).
  EXPECT_EQ(o.points, (std::vector<sint32>{0, 100, 1, 50, 110, 0, 100, 120, 0, 150, 120, 1, 200, 120, 0,
                                           250, 110, 0, 250, 100, 1, 250, 0, 1}));
  ASSERT_EQ(o.ends.size(), 1u);
  ScalerDeleteType1Font(f);
}

TEST(ScalerType1FontTest, SeacBuildsATwoComponentComposite) {
  cType1Fixture font = Type1BasicFont();
  // acute (StandardEncoding 194): side bearing 30, a 100-unit box from y 600.
  font.glyphs.push_back({"acute", cType1Program().N(30).N(300).Op(13).N(600).Op(4).N(100).Op(7).N(100).Op(6)
                                      .N(-100).Op(7).Op(9).Op(14)});
  // Aacute: A (65) with the acute moved by adx 100, ady 200.
  font.glyphs.push_back({"Aacute", cType1Program().N(50).N(600).Op(13).N(30).N(100).N(200).N(65).N(194).Esc(6)});
  // A seac naming a code no glyph has stays empty.
  font.glyphs.push_back({"Zacute", cType1Program().N(50).N(600).Op(13).N(30).N(100).N(200).N(90).N(194).Esc(6)});
  const std::string text = font.Text();
  cOpenedFont f;
  ASSERT_TRUE(f.Open(std::vector<uint8>(text.begin(), text.end()))) << f.error;
  sint32 advance = 0;
  cScalerGlyph* g = ScalerType1LoadGlyph(f.font->type1, 5, &advance, nullptr);
  // A contourCount of -1 marks a composite: the components array describes the glyph instead of
  // points.
  EXPECT_EQ(g->contourCount, -1);
  EXPECT_EQ(advance, 600);
  // The accent's side-bearing point lands adx to the right of the base's: 100 - (30 - 50).
  ASSERT_EQ(g->componentLength, 8);
  // Four words per component: the second is the glyph index, the third and fourth are the x and y
  // offsets. The base A (glyph 1) stays in place, and the acute (glyph 4) moves by 120 and 200.
  EXPECT_EQ(std::vector<uint16>(g->components, g->components + 8),
            (std::vector<uint16>{39, 1, 0, 0, 7, 4, 120, 200}));
  ScalerDeleteGlyph(g);
  // Code 90 has no glyph here, so the result is a simple empty glyph with 0 contours, not a
  // composite holding the accent alone.
  g = ScalerType1LoadGlyph(f.font->type1, 6, nullptr, nullptr);
  EXPECT_EQ(g->contourCount, 0);
  EXPECT_EQ(g->pointCount, 0);
  ScalerDeleteGlyph(g);
  // Through the instance: the box and the raised accent, 900 units high at 20 px.
  ASSERT_TRUE(f.SetSize(20));
  // With kScalerRenderGlyphIndex the first argument is a glyph index; without it, it is a
  // character code, as in Render('A', ...).
  ASSERT_TRUE(f.Render(5, 0, kScalerRenderStrikes | kScalerRenderGlyphIndex)) << f.error;
  // The accent's top is 700 + 200 = 900 units, which is 18 pixels at 20 per 1000. The empty margin
  // row makes it 19, in 26.6 units.
  EXPECT_EQ(f.instance->bitmapTop, 19 * 64);
  EXPECT_EQ(f.instance->bitmapLeft, 64);
  EXPECT_NEAR(f.instance->linearAdvance.x, 12 << 16, 1024);
}

// A reference cycle must end without an error: the render succeeds, draws nothing and still
// reports the glyph's own advance of 600 units, 12 pixels.
TEST(ScalerType1FontTest, ASeacNamingItselfStopsAtTheCompositeDepthLimit) {
  // "A" is an accented character whose base is StandardEncoding 65: itself.
  cType1Fixture font = Type1BasicFont();
  // Entry 1 is the glyph A, and both the base and the accent name code 65, so each component leads
  // back to this glyph.
  font.glyphs[1].second = cType1Program().N(50).N(600).Op(13).N(30).N(100).N(200).N(65).N(65).Esc(6);
  const std::string text = font.Text();
  cOpenedFont f;
  ASSERT_TRUE(f.Open(std::vector<uint8>(text.begin(), text.end()))) << f.error;
  ASSERT_TRUE(f.SetSize(20));
  // Tried both with and without hinting, since the recursion has to stop in either case.
  for (uint16 hint : {uint16(0), uint16(kScalerRenderHint)}) {
    ASSERT_TRUE(f.Render('A', 0, uint16(kScalerRenderStrikes | hint))) << f.error;
    EXPECT_EQ(f.instance->width, 0);  // nothing but nested references to draw
    EXPECT_NEAR(f.instance->linearAdvance.x, 12 << 16, 1024);
  }
}

TEST_F(ScalerType1Test, SbwSetsTheSideBearingPointAndTheAdvanceVector) {
  cType1Fixture font = Type1BasicFont();
  font.glyphs.push_back({"sbw", cType1Program().N(10).N(20).N(600).N(50).Esc(7).N(100).Op(6).N(100).Op(7).Op(9)
                                    .Op(14)});
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  // There is no move before the first line, so the contour starts at the side-bearing point (10,
  // 20) itself.
  EXPECT_EQ(Outline(f, 4).points, (std::vector<sint32>{10, 20, 1, 110, 20, 1, 110, 120, 1}));
  cScalerGlyph* g = ScalerType1LoadGlyph(f, 4, nullptr, nullptr);
  EXPECT_EQ(g->fx[g->pointCount + 1], 600);
  // The advance here has a y part, and the phantom point must carry it next to the x part.
  EXPECT_EQ(g->fy[g->pointCount + 1], 50);
  ScalerDeleteGlyph(g);
  ScalerDeleteType1Font(f);
}

// Othersubr 14 takes one value per master and leaves one result for the pop: the first master's
// value plus each delta times its weight. The first weight, 0.25, does not enter the sum.
TEST_F(ScalerType1Test, BlendsUseTheWeightVector) {
  cType1Fixture font = Type1BasicFont();
  font.privateExtra = "/WeightVector [0.25 0.75] def\n";
  // 100 with a delta of 40 for the second master: 100 + 40 x 0.75 = 130.
  font.glyphs.push_back({"blend", cType1Program().N(0).N(500).Op(13).N(100).N(40).N(2).N(14).Esc(16).Esc(17).N(0)
                                      .Op(5).N(0).N(100).Op(5).Op(9).Op(14)});
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->weightCount, 2);
  EXPECT_EQ(Outline(f, 4).points, (std::vector<sint32>{0, 0, 1, 130, 0, 1, 130, 100, 1}));
  ScalerDeleteType1Font(f);
}

TEST(ScalerType1FontTest, TheFontMatrixActsBeforeTheTransform) {
  // An oblique font: x' = x + 0.2 y, so the 500-unit-high box leans 100 units (2 pixels at 20 px).
  cType1Fixture font = Type1BasicFont();
  std::string text = font.Text();
  const std::string upright = "/FontMatrix [0.001 0 0 0.001 0 0]";
  // The header before eexec is clear text, so it can be edited without encrypting anything again.
  // The search string must match the writer's output exactly, or replace throws.
  text.replace(text.find(upright), upright.size(), "/FontMatrix [0.001 0 0.0002 0.001 0 0]");
  cOpenedFont f;
  ASSERT_TRUE(f.Open(std::vector<uint8>(text.begin(), text.end()))) << f.error;
  // The third number of the PostScript array lands in matrix[1]: 0.0002 x 1000 x 65536 = 13107.2,
  // cut to 13107.
  EXPECT_EQ(f.font->type1->matrix[1], 13107);  // xy: 0.2 after the factor 1000
  ASSERT_TRUE(f.SetSize(20));
  // The lean alone makes the transform non-trivial, while the pixel size stays 20.
  EXPECT_FALSE(f.instance->identity);
  EXPECT_EQ(f.instance->intSizeX, 20);
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes)) << f.error;
  // The leaning box spans x 1 to 11 pixels (8 pixels wide when upright).
  EXPECT_GE(f.instance->width, 10);
  EXPECT_LE(f.instance->width, 11);
  EXPECT_EQ(f.instance->height, 11);
}

TEST(ScalerType1FontTest, TheItalicAngleLeansTheCaret) {
  std::string text = Type1BasicFont().Text();
  text.insert(text.find("/FontName"), "/ItalicAngle -12.5 def\n");
  cOpenedFont f;
  ASSERT_TRUE(f.Open(std::vector<uint8>(text.begin(), text.end()))) << f.error;
  // The angle is held in 16.16 with its sign, so the half degree is a further -32768 below -12. A
  // negative angle leans right and gives a positive caret run.
  EXPECT_EQ(f.font->type1->italicAngle, -(12 << 16) - 32768);
  cScalerFontMetrics h, v;
  ScalerFontMetrics(f.font, &h, &v);
  // Leaning right: rise cos 12.5 degrees, run sin 12.5 degrees (16.16).
  EXPECT_NEAR(h.caretRise, 63981, 150);
  EXPECT_NEAR(h.caretRun, 14185, 150);
}

// The same glyph names get different codes under each encoding. A name outside the encoding takes
// the first free code from 256 up, as eacute does under StandardEncoding.
TEST_F(ScalerType1Test, StandardAndIsoLatin1Encodings) {
  struct cCase {
    const char* encoding;
    std::vector<std::pair<const char*, uint32>> codes;  // glyph name, expected code
  };
  const std::vector<cCase> cases = {
      {"/Encoding StandardEncoding def\n",
       {{"A", 65}, {"quoteright", 39}, {"acute", 194}, {"eacute", 256}, {"hyphen", 45}, {"AE", 225}}},
      {"/Encoding ISOLatin1Encoding def\n",
       {{"A", 65}, {"quoteright", 39}, {"acute", 180}, {"eacute", 233}, {"hyphen", 173}, {"minus", 45}}},
      // No encoding at all reads as StandardEncoding.
      {"", {{"A", 65}, {"eacute", 256}}},
  };
  for (const cCase& c : cases) {
    cType1Fixture font;
    font.encoding = c.encoding;
    // These glyphs set a width and end. They are added in table order and without a .notdef, so
    // the glyph index equals the position i checked below.
    for (const auto& [name, code] : c.codes)
      font.glyphs.push_back({name, cType1Program().N(0).N(500).Op(13).Op(14)});
    sint32 error = -1;
    cScalerType1Font* f = Open(font.Text(), &error);
    ASSERT_NE(f, nullptr) << c.encoding;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(ScalerType1GlyphByName(f, c.codes[i].first), c.codes[i].second) << c.encoding << c.codes[i].first;
      bool found = false;
      EXPECT_EQ(ScalerType1CharToGlyph(f, c.codes[i].second, &found), i) << c.encoding << c.codes[i].first;
      EXPECT_TRUE(found);
    }
    ScalerDeleteType1Font(f);
  }
}

// Subroutine k calls k + 1, and the tenth draws a line. The chain is exactly ten levels deep,
// which the nesting limit allows, so the limit on executed operators has to end it.
TEST_F(ScalerType1Test, SubroutinesCallingEachOtherManyTimesStopAtTheOperatorBudget) {
  // Each of ten subroutines calls the next eight times: 8^10 calls unbounded.
  cType1Fixture font = Type1BasicFont();
  font.subrs.clear();
  for (int k = 0; k < 10; ++k) {
    cType1Program s;
    if (k < 9)
      for (int i = 0; i < 8; ++i) s.N(k + 1).Op(10);
    else
      s.N(1).N(0).Op(5);
    s.Op(11);
    font.subrs.push_back(s);
  }
  font.glyphs.push_back({"bomb", cType1Program().N(0).N(500).Op(13).N(0).Op(22).N(0).Op(10).Op(9).Op(14)});
  sint32 error = -1;
  cScalerType1Font* f = Open(font.Text(), &error);
  ASSERT_NE(f, nullptr);
  const cOutline o = Outline(f, 4);
  // Each point takes three values, so this asks for more than 1000 points, proof that work was
  // done before the stop, and fewer than 32768.
  EXPECT_GT(o.points.size(), 3u * 1000);
  EXPECT_LT(o.points.size(), 3u * 32768);
  ScalerDeleteType1Font(f);
}

// Each case must return null with kScalerErrBadData. The cases bypass the fixture's Open and
// memory because an error disposes of the context they run in.
TEST_F(ScalerType1Test, BadFontsFailWith10025) {
  struct cCase {
    const char* what;
    std::string bytes;
  };
  cType1Fixture noCharStrings = Type1BasicFont();
  std::string text = noCharStrings.Text();
  std::string plain = Type1BasicFont().Private();
  // The replacement has the same length as the original key, so offsets found in plain also hold
  // for the untouched font.
  plain.replace(plain.find("/CharStrings "), 13, "/CharStringz ");
  const std::string head = text.substr(0, text.find("eexec\n") + 6);
  // A string length past the end of the data.
  std::string longString = Type1BasicFont().Private();
  // Replacing zero characters inserts the text: the reader meets a string length of 99999 right
  // after the glyph name.
  longString.replace(longString.find("/A ") + 3, 0, "99999 RD ");
  const std::string full = Type1BasicFont().Text();
  // The cut case adds an offset in the plain text to the start of the encrypted part, which works
  // because binary encryption keeps one byte per byte. The four 'x' stand where eexec data has its
  // leading bytes, which are dropped after decryption.
  const std::vector<cCase> cases = {
      {"no /CharStrings", head + Encrypt(plain, 55665)},
      {"string longer than the data", head + Encrypt(longString, 55665)},
      {"cut inside a charstring", full.substr(0, full.find("eexec\n") + 6 + plain.find("/A ") + 12)},
      {"no eexec, no glyphs", "%!PS-AdobeFont-1.0: Test\n/FontName /Test def\n"},
      {"more Subrs than the data can hold", head + Encrypt(std::string(4, 'x') + "/Subrs 99999999 array\n"
                                                                                 "/CharStrings 0 dict\n", 55665)},
      {"more glyphs than the data can hold", head + Encrypt(std::string(4, 'x') + "/CharStrings 60000 dict\n",
                                                            55665)},
  };
  for (const auto& c : cases) {
    // A raised error disposes of the whole memory context (nothing is left to free).
    cScalerMemory* own = ScalerNewMemory(nullptr);
    cScalerStream* s = ScalerNewMemoryStream(own, c.bytes.data(), uint32(c.bytes.size()), nullptr);
    sint32 error = 0;
    cScalerType1Font* f = ScalerNewType1Font(own, s, uint32(c.bytes.size()), &error);
    EXPECT_EQ(f, nullptr) << c.what;
    EXPECT_EQ(error, kScalerErrBadData) << c.what;
    // Reached when a bad font opened after all. The context is then still alive and has to be
    // freed here.
    if (f) {
      ScalerDeleteType1Font(f);
      ScalerDeleteStream(s, nullptr);
      ScalerDeleteMemory(own);
    }
  }
}

TEST(ScalerType1FontTest, RendersThroughTheFontAndInstance) {
  const std::string text = Type1BasicFont().Text();
  cOpenedFont f;
  ASSERT_TRUE(f.Open(std::vector<uint8>(text.begin(), text.end()))) << f.error;
  EXPECT_EQ(f.font->format, kScalerFormatType1);
  EXPECT_EQ(ScalerFontGlyphCount(f.font), 4);
  EXPECT_EQ(ScalerFontUnitsPerEm(f.font), 1000);
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'A', &f.error), 1);
  EXPECT_EQ(ScalerGlyphByName(f.instance, "widget", &f.error), 257u);
  cScalerFontMetrics h, v;
  ScalerFontMetrics(f.font, &h, &v);
  EXPECT_TRUE(h.present);
  EXPECT_EQ(h.ascender, 200);
  EXPECT_EQ(h.descender, -250);
  // The call leaves its result in the instance, in nameString8, instead of returning it.
  ScalerGetNameString(f.instance, 0, 4, &f.error);
  ASSERT_NE(f.instance->nameString8, nullptr);
  EXPECT_STREQ(static_cast<const char*>(f.instance->nameString8), "Test Regular");

  // The 400 x 500 box at x 50, 20 pixels per 1000 units: 8 x 10 pixels, all
  // covered, in a bitmap with the raster's empty margin row and column.
  ASSERT_TRUE(f.SetSize(20));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes)) << f.error;
  const cScalerInstance* in = f.instance;
  // 400 x 500 units are 8 x 10 pixels, and the margin adds one column and one row. The same row
  // puts the top at 11 pixels.
  EXPECT_EQ(in->width, 9);
  EXPECT_EQ(in->height, 11);
  EXPECT_EQ(in->bitmapLeft, 64);
  EXPECT_EQ(in->bitmapTop, 11 * 64);
  ASSERT_NE(in->bitmap, nullptr);
  EXPECT_EQ(in->bitmap[0], 0);
  // Row 0 is the empty margin, so the check starts at 1. The eight covered pixels fill the first
  // byte, and the margin column is in the second.
  for (sint32 y = 1; y < in->height; ++y) {
    EXPECT_EQ(in->bitmap[y * in->rowBytes], 0xFF) << y;
    EXPECT_EQ(in->bitmap[y * in->rowBytes + 1], 0) << y;
  }
  EXPECT_NEAR(in->linearAdvance.x, 12 << 16, 1024);
  // Grey rendering of the curved glyph gives some partly covered pixels.
  ASSERT_TRUE(f.Render(3, 4, kScalerRenderStrikes | kScalerRenderGlyphIndex)) << f.error;
  EXPECT_GT(in->width, 0);
}

}  // namespace
