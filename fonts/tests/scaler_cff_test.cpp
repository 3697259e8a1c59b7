// The CFF reader on fonts written by the tests: subroutine biases, width
// rules, hint masks, CID-keyed lookup, DICT reals and multiple-master values,
// the Type 2 arithmetic, storage and flex operators, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CffBuilder.h"
#include "ScalerFontSupport.h"
#include "fonts/scaler/ScalerCff.h"
#include "fonts/scaler/ScalerFixed.h"

namespace {

// A CFF font opened on its own memory context.
struct cOpenedCff {
  cScalerMemory* memory = nullptr;
  cScalerStream* stream = nullptr;
  cScalerCffFont* font = nullptr;
  sint32 error = 0;
  cBytesOut data;
  explicit cOpenedCff(const cBytesOut& bytes) : data(bytes) {
    memory = ScalerNewMemory(nullptr);
    stream = ScalerNewMemoryStream(memory, data.data(), uint32(data.size()), nullptr);
    font = ScalerNewCffFont(stream, memory, 0, 0, &error);
    if (error) memory = nullptr;  // disposed with everything in it
  }
  ~cOpenedCff() {
    if (!memory) return;
    ScalerDeleteCffFont(font);
    ScalerDeleteStream(stream, nullptr);
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
  }
  // The glyph's points as "x,y" (with '*' for off-curve) and its advance.
  std::string Points(uint32 glyph, sint32* advance = nullptr) {
    sint32 a = 0;
    cScalerGlyph* g = ScalerCffLoadGlyph(font, glyph, &a, nullptr);
    std::string s;
    for (sint32 i = 0; i < g->pointCount; ++i) {
      s += std::to_string(g->fx[i]) + "," + std::to_string(g->fy[i]) + (g->onCurve[i] ? "" : "*");
      for (sint32 c = 0; c < g->contourCount; ++c)
        if (g->contourEnd[c] == i) s += ";";
      if (i + 1 < g->pointCount) s += " ";
    }
    ScalerDeleteGlyph(g);
    if (advance) *advance = a;
    return s;
  }
};

cBytesOut Program(const cType2Program& p) { return p.bytes; }

// .notdef and one glyph with the given program; ISOAdobe charset, Standard encoding.
cCffFixture OneGlyph(const cType2Program& glyph) {
  cCffFixture f;
  f.charStrings = {Program(cType2Program().Op(14)), Program(glyph)};
  return f;
}

TEST(ScalerCffTest, SubroutineBiasFollowsTheGlobalSubrsCount) {
  const struct {
    uint32 count;
    sint32 bias;
  } cases[] = {{1239, 107}, {1240, 1131}, {33900, 32768}};
  for (const auto& c : cases) {
    cCffFixture f;
    // Every subroutine returns at once, except the last one, which draws a line.
    f.globalSubrs.assign(c.count, cBytesOut{11});
    f.globalSubrs.back() = Program(cType2Program().N(0).N(100).Op(5).Op(11));
    f.charStrings = {Program(cType2Program().Op(14)),
                     Program(cType2Program().N(10).N(20).Op(21).N(sint32(c.count) - 1 - c.bias).Op(29).Op(14))};
    cOpenedCff cff(f.Bytes());
    ASSERT_EQ(cff.error, 0);
    EXPECT_EQ(cff.font->globalBias, c.bias) << c.count;
    EXPECT_EQ(cff.Points(1), "10,20 10,120;") << c.count;
  }
}

TEST(ScalerCffTest, WidthComesFromAnExtraFirstOperand) {
  cCffFixture f;
  f.defaultWidthX = 500;
  f.nominalWidthX = 300;
  f.charStrings = {Program(cType2Program().Op(14)),
                   Program(cType2Program().N(40).N(10).N(20).Op(1).N(5).N(5).Op(21).Op(14)),  // hstem, 3 operands
                   Program(cType2Program().N(10).N(20).Op(1).N(5).N(5).Op(21).Op(14)),        // hstem, 2 operands
                   Program(cType2Program().N(-7).N(5).N(6).Op(21).N(1).N(0).Op(5).Op(14)),    // rmoveto, 3
                   Program(cType2Program().N(9).N(5).Op(22).Op(14)),                          // hmoveto, 2
                   Program(cType2Program().N(2).Op(14))};                                     // endchar, 1
  cOpenedCff cff(f.Bytes());
  ASSERT_EQ(cff.error, 0);
  const sint32 expected[] = {500, 340, 500, 293, 309, 302};
  for (uint32 g = 0; g < 6; ++g) {
    sint32 advance = 0;
    cff.Points(g, &advance);
    EXPECT_EQ(advance, expected[g]) << g;
  }
  EXPECT_EQ(cff.Points(3), "5,6 6,6;");
}

TEST(ScalerCffTest, HintmaskAfterNineStemPairsStepsOverTwoBytes) {
  cType2Program p;
  for (int i = 0; i < 9; ++i) p.N(i * 50).N(20);
  p.Op(18).Op(19).Raw({0x15, 0x05});  // mask bytes that read as rmoveto and rlineto when misread
  p.N(100).N(200).Op(21).N(0).N(50).Op(5).Op(14);
  cOpenedCff cff(OneGlyph(p).Bytes());
  ASSERT_EQ(cff.error, 0);
  EXPECT_EQ(cff.Points(1), "100,200 100,250;");
  // Implied vstems before the mask: one pair (and an odd last operand) more.
  cType2Program q;
  for (int i = 0; i < 7; ++i) q.N(i * 50).N(20);
  q.Op(1).N(400).N(10).N(450).Op(19).Raw({0xFF, 0x80}).N(1).N(2).Op(21).N(3).Op(6).Op(14);
  cOpenedCff cff2(OneGlyph(q).Bytes());
  EXPECT_EQ(cff2.Points(1), "1,2 4,2;");
}

TEST(ScalerCffTest, CodeAboveTwoFiftyFiveFindsAGlyphOnlyByCid) {
  for (bool cid : {false, true}) {
    cCffFixture f;
    f.charStrings.assign(4, Program(cType2Program().Op(14)));
    f.charsetIds = {100, 300, 65};
    if (cid) f.topExtra = cCffDict().Int(391).Int(392).Int(0).Esc(30).bytes;
    f.strings = {"Adobe", "Identity"};
    cOpenedCff cff(f.Bytes());
    ASSERT_EQ(cff.error, 0);
    bool found = false;
    EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 300, &found), cid ? 2 : 0);
    EXPECT_EQ(found, cid);
    if (cid) {
      EXPECT_EQ(cff.font->lowestCid, 0);
      EXPECT_EQ(cff.font->highestCid, 300);
      EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 65, &found), 3);
    } else {
      // Code 'A' is string id 34 in the Standard encoding: glyph 3 has id 65 ('quoteleft' at code 96).
      EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 96, &found), 3);
      EXPECT_TRUE(found);
      EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 65, &found), 0);
      EXPECT_FALSE(found);
    }
  }
}

TEST(ScalerCffTest, FontMatrixRealsAndUnitsPerEm) {
  const struct {
    const char* xx;
    sint32 stored, unitsPerEm;
  } cases[] = {{"0.001", 65536, 1000}, {"0.0005", 32768, 2000}, {"0.00048828125", 32000, 2048},
               {"0", 0, 1000}, {"-0.001", -65536, 1000}, {"1E-3", 65536, 1000}};
  for (const auto& c : cases) {
    cCffFixture f = OneGlyph(cType2Program().Op(14));
    f.topExtra = cCffDict().Real(c.xx).Real("0").Real("0.0002").Real("0.001").Int(0).Int(0).Esc(7).bytes;
    cOpenedCff cff(f.Bytes());
    ASSERT_EQ(cff.error, 0) << c.xx;
    EXPECT_EQ(cff.font->top.fontMatrix[0], c.stored) << c.xx;
    EXPECT_EQ(cff.font->unitsPerEm, c.unitsPerEm) << c.xx;
    // Normalised by xx: the slant entry 0.0002 / 0.001 = 0.2; identity without a usable xx.
    EXPECT_EQ(cff.font->matrix[0], 65536) << c.xx;
    EXPECT_NEAR(cff.font->matrix[1], c.stored > 0 ? ScalerFixDiv(13107, c.stored) : 0, 2) << c.xx;
  }
}

TEST(ScalerCffTest, MultipleMasterValuesAndBlend) {
  // Two masters weighted 0.25 and 0.75, a transient array of 4 entries.
  cType2Program p;
  p.N(100).N(200).N(40).N(-80).N(2).Op(16).Op(21).Op(14);  // blend 2 values: 100 + 0.75*40, 200 + 0.75*-80
  cCffFixture f = OneGlyph(p);
  f.topExtra = cCffDict().Real("0.001").Int(0).Int(0).Real("0.001").Int(0).Int(0).Esc(7)
                   .Int(2).Real("0.25").Real("0.75").Int(4).Int(7).Int(9).Esc(24).bytes;
  cOpenedCff cff(f.Bytes());
  ASSERT_EQ(cff.error, 0);
  EXPECT_EQ(cff.font->top.masterCount, 2);
  EXPECT_EQ(cff.font->top.transientLength, 4);
  EXPECT_EQ(cff.font->top.masterValues[0], 7);
  EXPECT_EQ(cff.font->top.masterValues[1], 9);
  EXPECT_EQ(cff.font->top.fontMatrix[0], 65536);  // left as the matrix operator set it
  EXPECT_EQ(cff.font->unitsPerEm, 1000);
  ASSERT_NE(cff.font->transient, nullptr);
  // The move ends at the blended point: nothing drawn, so check with a line.
  cType2Program q;
  q.N(100).N(200).N(40).N(-80).N(2).Op(16).Op(21).N(1).N(0).Op(5).Op(14);
  f.charStrings[1] = Program(q);
  cOpenedCff blended(f.Bytes());
  EXPECT_EQ(blended.Points(1), "130,140 131,140;");
  // A blend asking for more values than the stack holds leaves the stack alone.
  cType2Program r;
  r.N(10).N(20).N(30).Op(16).Op(21).N(1).N(0).Op(5).Op(14);
  f.charStrings[1] = Program(r);
  cOpenedCff bad(f.Bytes());
  EXPECT_EQ(bad.Points(1), "10,20 11,20;");
}

TEST(ScalerCffTest, ArithmeticAndStorageOperators) {
  // Each case leaves two numbers for an rlineto from (0, 0).
  const struct {
    const char* what;
    cType2Program program;
    const char* points;
  } cases[] = {
      {"div by zero gives 0", cType2Program().N(7).N(0).Esc(12).N(5), "0,0 0,5;"},
      {"div", cType2Program().N(21).N(4).Esc(12).N(2).Esc(24).N(1), "0,0 10,1;"},
      {"add sub neg abs", cType2Program().N(3).N(4).Esc(10).N(10).Esc(11).Esc(14).N(-9).Esc(9), "0,0 3,9;"},
      {"sqrt", cType2Program().N(81).Esc(26).N(0).Esc(26), "0,0 9,0;"},
      {"and or not eq", cType2Program().N(1).N(0).Esc(3).N(1).N(0).Esc(4).Esc(5).Esc(10).N(4).N(4).Esc(15), "0,0 0,1;"},
      {"ifelse", cType2Program().N(5).N(6).N(2).N(1).Esc(22).N(5).N(6).N(1).N(2).Esc(22), "0,0 6,5;"},
      {"exch dup drop", cType2Program().N(1).N(2).Esc(28).Esc(27).Esc(18), "0,0 2,1;"},
      {"index", cType2Program().N(7).N(8).N(1).Esc(29).Esc(18).N(-3).Esc(29).Esc(18), "0,0 7,8;"},
      {"roll", cType2Program().N(1).N(2).N(3).N(3).N(1).Esc(30).Esc(18), "0,0 3,1;"},
      {"put get in bounds", cType2Program().N(42).N(3).Esc(20).N(3).Esc(21).N(1), "0,0 42,1;"},
      {"put get out of bounds",
       cType2Program().N(42).N(9).Esc(20).N(9).Esc(21).N(3).Esc(10).N(-1).Esc(21).N(4).Esc(10), "0,0 3,4;"},
      {"registry round trip", cType2Program().N(11).N(0).Esc(20).N(12).N(1).Esc(20)
                                   .N(1).N(0).N(0).N(2).Esc(8)        // registry 1 from entry 0: transient 0..1
                                   .N(0).N(2).Esc(20).N(0).N(3).Esc(20)
                                   .N(1).N(2).N(2).Esc(13)            // back into transient 2..3
                                   .N(2).Esc(21).N(3).Esc(21),
       "0,0 11,12;"},
      {"registry selector 3 ignored", cType2Program().N(5).N(0).Esc(20).N(3).N(0).N(0).N(1).Esc(8).N(0).Esc(21).N(1),
       "0,0 5,1;"},
  };
  for (const auto& c : cases) {
    cType2Program p;
    p.N(0).N(0).Op(21);
    p.bytes.insert(p.bytes.end(), c.program.bytes.begin(), c.program.bytes.end());
    p.Op(5).Op(14);
    cCffFixture f = OneGlyph(p);
    f.topExtra = cCffDict().Int(1).Int(4).Int(0).Int(0).Esc(24).bytes;  // one master, 4 transient entries
    cOpenedCff cff(f.Bytes());
    ASSERT_EQ(cff.error, 0) << c.what;
    EXPECT_EQ(cff.Points(1), c.points) << c.what;
  }
  // The registry case: values 11 and 12 went to registry 1 at entries 5 and 6.
  cType2Program p;
  p.N(0).N(0).Op(21).N(11).N(0).Esc(20).N(12).N(1).Esc(20).N(1).N(5).N(0).N(2).Esc(8).Op(14);
  cCffFixture f = OneGlyph(p);
  f.topExtra = cCffDict().Int(1).Int(4).Int(0).Int(0).Esc(24).bytes;
  cOpenedCff cff(f.Bytes());
  cff.Points(1);
  EXPECT_EQ(cff.font->registry[1][5], 11 << 16);
  EXPECT_EQ(cff.font->registry[1][6], 12 << 16);
  // random: in 1 ... 65536.
  for (int i = 0; i < 50; ++i) {
    cType2Program rp;
    rp.N(0).N(0).Op(21).Esc(23).N(0).Op(5).Op(14);
    cOpenedCff rc(OneGlyph(rp).Bytes());
    cScalerGlyph* g = ScalerCffLoadGlyph(rc.font, 1, nullptr, nullptr);
    // The number is at most 1.0: the line ends 0 or 1 unit right (a line of
    // length 0 closes onto the start point and is dropped).
    EXPECT_TRUE(g->pointCount == 1 || (g->pointCount == 2 && g->fx[1] == 1)) << g->pointCount;
    ScalerDeleteGlyph(g);
  }
}

TEST(ScalerCffTest, FlexFormsDrawTwoCurves) {
  const struct {
    const char* what;
    cType2Program program;
    const char* points;
  } cases[] = {
      {"flex", cType2Program().N(10).N(0).N(10).N(5).N(10).N(0).N(10).N(0).N(10).N(-5).N(10).N(0).N(50).Esc(35),
       "0,0 10,0* 20,5* 30,5 40,5* 50,0* 60,0;"},
      {"hflex", cType2Program().N(10).N(10).N(5).N(10).N(10).N(10).N(10).Esc(34),
       "0,0 10,0* 20,5* 30,5 40,5* 50,0* 60,0;"},
      {"hflex1", cType2Program().N(10).N(2).N(10).N(3).N(10).N(10).N(10).N(-1).N(10).Esc(36),
       "0,0 10,2* 20,5* 30,5 40,5* 50,4* 60,0;"},
      {"flex1 horizontal", cType2Program().N(10).N(1).N(10).N(2).N(10).N(0).N(10).N(0).N(10).N(-1).N(10).Esc(37),
       "0,0 10,1* 20,3* 30,3 40,3* 50,2* 60,0;"},
      {"flex1 vertical", cType2Program().N(1).N(10).N(2).N(10).N(0).N(10).N(0).N(10).N(-1).N(10).N(10).Esc(37),
       "0,0 1,10* 3,20* 3,30 3,40* 2,50* 0,60;"},
  };
  for (const auto& c : cases) {
    cType2Program p;
    p.N(0).N(0).Op(21);
    p.bytes.insert(p.bytes.end(), c.program.bytes.begin(), c.program.bytes.end());
    p.Op(14);
    cOpenedCff cff(OneGlyph(p).Bytes());
    ASSERT_EQ(cff.error, 0);
    EXPECT_EQ(cff.Points(1), c.points) << c.what;
  }
}

TEST(ScalerCffTest, SubroutinesNestTenDeepWithinAnOperatorBudget) {
  // Local subr k calls subr k + 1 eight times: about 8^10 calls without a budget.
  cCffFixture f;
  for (int k = 0; k < 12; ++k) {
    cType2Program s;
    for (int i = 0; i < 8; ++i) s.N(k + 1 - 107).Op(10);
    s.Op(11);
    f.localSubrs.push_back(Program(s));
  }
  f.charStrings = {Program(cType2Program().Op(14)),
                   Program(cType2Program().N(1).N(2).Op(21).N(-107).Op(10).N(5).N(0).Op(5).Op(14))};
  cOpenedCff cff(f.Bytes());
  ASSERT_EQ(cff.error, 0);
  EXPECT_EQ(cff.font->localBias, 107);
  // The budget ends the glyph: the outline stays what was drawn (nothing).
  EXPECT_EQ(cff.Points(1), "");
  // Chains deeper than ten levels skip the deeper calls.
  cCffFixture chain;
  for (int k = 0; k < 14; ++k)
    chain.localSubrs.push_back(Program(cType2Program().N(0).N(10).Op(5).N(k + 1 - 107).Op(10).Op(11)));
  chain.charStrings = {Program(cType2Program().Op(14)), Program(cType2Program().N(0).N(0).Op(21).N(-107).Op(10).Op(14))};
  cOpenedCff deep(chain.Bytes());
  cScalerGlyph* g = ScalerCffLoadGlyph(deep.font, 1, nullptr, nullptr);
  EXPECT_EQ(g->pointCount, 1 + 10);  // the start and one line per level run (levels 1 to 10)
  ScalerDeleteGlyph(g);
}

TEST(ScalerCffTest, NamesCharsetRangesAndEncodings) {
  cCffFixture f;
  f.name = "Widget-Regular";
  f.strings = {"widget"};
  f.charStrings.assign(4, Program(cType2Program().Op(14)));
  f.charsetIds = {391, 34, 36};  // widget, A, C
  // Format 1 encoding: codes 200-201 to glyphs 1-2, then a supplement giving code 99 string 36 (C).
  f.encoding = {0x81, 1, 200, 1, 1, 99, 0, 36};
  cOpenedCff cff(f.Bytes());
  ASSERT_EQ(cff.error, 0);
  bool found = false;
  EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 200, &found), 1);
  EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 201, &found), 2);
  EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 99, &found), 3);
  EXPECT_EQ(ScalerCffCharToGlyph(cff.font, 'A', &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(ScalerCffGlyphByName(cff.font, "widget"), 200);
  EXPECT_EQ(ScalerCffGlyphByName(cff.font, "A"), 201);
  EXPECT_EQ(ScalerCffGlyphByName(cff.font, "B"), 0);
  char* full = ScalerCffFullName(cff.font, 4);
  ASSERT_NE(full, nullptr);
  EXPECT_STREQ(full, "Widget-Regular");
  ScalerFree(cff.memory, full);
  EXPECT_EQ(ScalerCffFullName(cff.font, 1), nullptr);
  // A format 2 charset range longer than the glyphs stops at the glyph count.
  cCffFixture ranged;
  ranged.charStrings.assign(3, Program(cType2Program().Op(14)));
  ranged.charsetIds = {1, 2};
  cBytesOut bytes = ranged.Bytes();
  // Rewrite the format 0 charset (0, 00 01, 00 02) as format 2 with a range of 5000 ids.
  const cBytesOut format0 = {0, 0, 1, 0, 2};
  auto at = std::search(bytes.begin(), bytes.end(), format0.begin(), format0.end());
  ASSERT_NE(at, bytes.end());
  const cBytesOut format2 = {2, 0, 40, 0x13, 0x88};
  std::copy(format2.begin(), format2.end(), at);
  cOpenedCff long_range(bytes);
  ASSERT_EQ(long_range.error, 0);
  EXPECT_EQ(ScalerCffCharToGlyph(long_range.font, 'D', &found), 0);  // 'D' is id 37, not in the font
  EXPECT_EQ(long_range.font->charset[2].id, 41);
}

TEST(ScalerCffTest, BadDataIsRefused) {
  const cBytesOut good = OneGlyph(cType2Program().N(1).N(2).Op(21).N(3).Op(6).Op(14)).Bytes();
  {
    cOpenedCff ok(good);
    EXPECT_EQ(ok.error, 0);
  }
  cCffFixture version = OneGlyph(cType2Program().Op(14));
  version.major = 2;
  EXPECT_EQ(cOpenedCff(version.Bytes()).error, kScalerErrCffVersion);
  // Every truncation of the font is refused with 10025 (the context goes with it).
  for (size_t n = 0; n < good.size(); ++n) {
    const cBytesOut cut(good.begin(), good.begin() + sint64(n));
    const sint32 error = cOpenedCff(cut).error;
    EXPECT_TRUE(error == kScalerErrBadData) << n << " bytes: " << error;
  }
  // The Name INDEX: offset sizes outside 1-4 and an offset beyond the data.
  for (uint8 size : {0, 5}) {
    cBytesOut bad = good;
    bad[6] = size;
    EXPECT_EQ(cOpenedCff(bad).error, kScalerErrBadData) << int(size);
  }
  cBytesOut beyond = good;
  beyond[8] = 0xF0;  // the Name INDEX's end offset
  EXPECT_EQ(cOpenedCff(beyond).error, kScalerErrBadData);
}

TEST(ScalerCffTest, IndexReaderChecksCountsAndOffsets) {
  const struct {
    cBytesOut bytes;
    sint32 error;
  } cases[] = {
      {{0, 2, 1, 1, 2, 3, 'a', 'b'}, 0},
      {{0, 0}, 0},
      {{0xFF, 0xFF, 4, 0, 0, 0, 1}, kScalerErrBadData},       // 65535 offsets of 4 bytes in 7 bytes
      {{0, 1, 1, 1, 9, 'a'}, kScalerErrBadData},              // end offset past the data
      {{0, 2, 1, 0, 2, 3, 'a', 'b'}, kScalerErrBadData},      // offset 0
      {{0, 2, 1, 4, 2, 3, 'a', 'b'}, kScalerErrBadData},      // an offset above the last
      {{0, 1, 3, 0, 0, 1, 0, 0, 2, 'z'}, 0},                  // three-byte offsets
  };
  for (const auto& c : cases) {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    sint32 error = 0;
    cScalerCffIndex* kept = nullptr;
    cScalerStream* s = nullptr;
    ScalerEntryVoid(memory, &error, [&] {
      s = ScalerNewMemoryStream(memory, c.bytes.data(), uint32(c.bytes.size()), nullptr);
      kept = ScalerCffReadIndex(s, memory);
    });
    EXPECT_EQ(error, c.error);
    if (error) continue;  // the context is gone
    EXPECT_EQ(ScalerStreamTell(s), uint32(c.bytes.size()));
    if (kept->count) {
      uint32 n = 0;
      uint8* first = ScalerCffIndexEntry(0, kept, s, &n);
      EXPECT_EQ(first[n], 0);
      ScalerFree(memory, first);
      EXPECT_EQ(ScalerCffIndexEntry(kept->count, kept, s, &n), nullptr);
    }
    ScalerCffDeleteIndex(kept);
    ScalerDeleteStream(s, nullptr);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
  }
}

TEST(ScalerCffTest, BareCffRendersThroughTheFontAndInstance) {
  cCffFixture f;
  f.name = "Box";
  f.charStrings = {Program(cType2Program().Op(14)), Program(cType2Program().N(0).Op(14)),
                   Program(cType2Program().N(600).N(50).N(0).Op(21).N(400).N(500).N(-400).Op(6).Op(14))};
  f.charsetIds = {1, 34};  // space, A
  f.topExtra = cCffDict().Real("0.001").Int(0).Real("0.0002").Real("0.001").Int(0).Int(0).Esc(7).bytes;
  f.nominalWidthX = 0;
  cOpenedFont font;
  ASSERT_TRUE(font.Open(f.Bytes())) << font.error;
  EXPECT_EQ(font.font->format, kScalerFormatCff);
  EXPECT_EQ(ScalerFontGlyphCount(font.font), 3);
  EXPECT_EQ(ScalerFontUnitsPerEm(font.font), 1000);
  EXPECT_EQ(ScalerCharToGlyph(font.instance, 'A', &font.error), 2);
  EXPECT_EQ(ScalerGlyphByName(font.instance, "A", &font.error), uint32('A'));
  EXPECT_TRUE(ScalerHasGlyph(font.instance, 'A', 0, &font.error));
  EXPECT_FALSE(ScalerHasGlyph(font.instance, 'B', 0, &font.error));
  ScalerGetNameString(font.instance, 0, 4, &font.error);
  ASSERT_NE(font.instance->nameString8, nullptr);
  EXPECT_STREQ(static_cast<const char*>(font.instance->nameString8), "Box");
  // The slant of the font matrix leans the box: its top row starts further right.
  ASSERT_TRUE(font.SetSize(20));
  ASSERT_TRUE(font.Render('A', 0, kScalerRenderStrikes)) << font.error;
  const cScalerInstance* in = font.instance;
  EXPECT_GT(in->width, 9);
  EXPECT_NEAR(in->linearAdvance.x, 12 << 16, 1024);
  auto firstSet = [&](sint32 row) {
    for (sint32 c = 0; c < in->width; ++c)
      if ((in->bitmap[row * in->rowBytes + (c >> 3)] >> (7 - (c & 7))) & 1) return c;
    return -1;
  };
  EXPECT_GT(firstSet(1), firstSet(in->height - 2) + 1);
}

TEST(ScalerCffTest, UrwFontCutByOurCodeKeepsItsGlyphs) {
  const cBytesOut otf = ReadFileBytes(UrwFontPath("NimbusSans-Regular.otf"));
  if (otf.empty()) GTEST_SKIP() << "fonts-urw-base35 is needed";
  const cBytesOut bare = CutCffTable(otf);
  ASSERT_FALSE(bare.empty());
  const std::vector<uint32> codes = {'A', 'f', 'g', '$', '%'};
  cOpenedCff whole(bare), cut(CutCffFont(bare, codes));
  ASSERT_EQ(whole.error, 0);
  ASSERT_EQ(cut.error, 0);
  EXPECT_EQ(cut.font->glyphCount, codes.size() + 1);
  EXPECT_LT(cut.data.size(), bare.size() / 2);
  for (uint32 code : codes) {
    bool a = false, b = false;
    const uint16 g1 = ScalerCffCharToGlyph(whole.font, code, &a), g2 = ScalerCffCharToGlyph(cut.font, code, &b);
    ASSERT_TRUE(a && b) << code;
    sint32 w1 = 0, w2 = 0;
    EXPECT_EQ(whole.Points(g1, &w1), cut.Points(g2, &w2)) << code;
    EXPECT_EQ(w1, w2) << code;
  }
  // Ascent and descent come from 'f' and 'g'.
  EXPECT_EQ(cut.font->ascent, whole.font->ascent);
  EXPECT_GT(whole.font->ascent, 600);
  EXPECT_LT(whole.font->descent, -150);
}

TEST(ScalerCffTest, FontMetricsComeFromTheCffFont) {
  cOpenedFont f;
  const cBytesOut otf = ReadFileBytes(UrwFontPath("NimbusRoman-Italic.otf"));
  if (otf.empty()) GTEST_SKIP() << "fonts-urw-base35 is needed";
  ASSERT_TRUE(f.Open(otf)) << f.error;
  const cScalerCffFont* cff = f.font->cff;
  ASSERT_NE(cff, nullptr);
  cScalerFontMetrics h, v;
  ScalerFontMetrics(f.font, &h, &v);
  EXPECT_TRUE(h.present);
  EXPECT_FALSE(v.present);
  EXPECT_EQ(h.ascender, cff->ascent);
  EXPECT_EQ(h.descender, cff->descent);
  EXPECT_EQ(h.lineGap, std::max<sint32>(1000 + cff->descent - cff->ascent, 0));
  EXPECT_EQ(h.underlinePosition, cff->top.underlinePosition);
  // The italic angle (negative) leans the caret to the right.
  ASSERT_LT(cff->italicAngle, 0);
  EXPECT_GT(h.caretRun, 0);
  EXPECT_LT(h.caretRise, 65536);
  EXPECT_GT(h.caretRise, h.caretRun);
  // An OpenType font maps characters through its 'cmap' and names through the CFF strings.
  const uint16 a = ScalerCharToGlyph(f.instance, 'a', &f.error);
  EXPECT_NE(a, 0);
  EXPECT_EQ(ScalerGlyphByName(f.instance, "a", &f.error), uint32('a'));
}

}  // namespace
