// The TrueType interpreter on small programs written with a test-only
// mnemonic assembler, run in fonts made by the sfnt builder: the settled
// details and edge cases, the range, budget and call-depth errors, and single
// instructions on a synthetic glyph with hand-computed results. At 16 ppem
// with 1024 units per em one font unit is one 26.6 unit.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ScalerFontSupport.h"
#include "SfntBuilder.h"
#include "fonts/scaler/ScalerTTHinter.h"

namespace {

// "PUSH 1 2 MDAP[r] ..." -> bytes. PUSH picks PUSHB or PUSHW by its values.
std::vector<uint8> Asm(const std::string& text) {
  static const std::map<std::string, uint8> ops = {
      {"SVTCA[y]", 0x00}, {"SVTCA[x]", 0x01}, {"SRP0", 0x10},     {"SRP1", 0x11},      {"SRP2", 0x12},
      {"SLOOP", 0x17},    {"SMD", 0x1A},      {"ELSE", 0x1B},     {"JMPR", 0x1C},      {"POP", 0x21},
      {"CALL", 0x2B},     {"LOOPCALL", 0x2A}, {"FDEF", 0x2C},     {"ENDF", 0x2D},      {"MDAP[]", 0x2E},
      {"MDAP[r]", 0x2F},  {"IUP[y]", 0x30},   {"IUP[x]", 0x31},   {"SHPIX", 0x38},     {"IP", 0x39},
      {"ALIGNRP", 0x3C},  {"WS", 0x42},       {"RS", 0x43},       {"RCVT", 0x45},      {"MPPEM", 0x4B},
      {"IF", 0x58},       {"EIF", 0x59},      {"DELTAP1", 0x5D},  {"DIV", 0x62},       {"ROUND", 0x68},
      {"SROUND", 0x76},   {"IDEF", 0x89},     {"GETINFO", 0x88},  {"BAD", 0x7B},       {"MDRP[min,rnd]", 0xCC},
      {"MDRP[rnd]", 0xC4}, {"MIAP[r]", 0x3F}, {"INSTCTRL", 0x8E}, {"MPS", 0x4C}, {"SHC[rp2]", 0x34}, {"SHZ[rp2]", 0x36},
      {"FLIPPT", 0x80}, {"MSIRP[rp0]", 0x3B}, {"MIRP[rp0,min,rnd]", 0xFC}, {"S45ROUND", 0x77}, {"ISECT", 0x0F},
      {"SPVTL[perp]", 0x07}, {"SFVTPV", 0x0E}, {"SCANCTRL", 0x85}, {"SCANTYPE", 0x8D}, {"AA", 0x7F},
  };
  std::vector<uint8> out;
  std::istringstream in(text);
  std::string word;
  std::vector<sint32> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    bool words = false;
    for (sint32 v : pending) words |= v < 0 || v > 255;
    out.push_back(uint8(words ? 0x41 : 0x40));
    out.push_back(uint8(pending.size()));
    for (sint32 v : pending) {
      if (words) out.push_back(uint8(uint32(v) >> 8));
      out.push_back(uint8(v));
    }
    pending.clear();
  };
  bool pushing = false;
  while (in >> word) {
    if (word == "BYTE") {  // one raw byte: BYTE 0x40
      flush();
      pushing = false;
      in >> word;
      out.push_back(uint8(std::stoi(word, nullptr, 0)));
      continue;
    }
    if (word == "PUSH") {
      flush();
      pushing = true;
      continue;
    }
    if (pushing && (isdigit(uint8(word[0])) || word[0] == '-')) {
      pending.push_back(std::stoi(word, nullptr, 0));
      continue;
    }
    pushing = false;
    flush();
    auto it = ops.find(word);
    EXPECT_NE(it, ops.end()) << word;
    if (it != ops.end()) out.push_back(it->second);
  }
  flush();
  return out;
}

struct cHinted {
  cOpenedFont font;
  std::vector<sint32> x, y;
  cScalerTTHinter* hinter() const { return font.font->ttHinter; }
};

struct cProgramCase {
  std::string fpgm, prep, glyph;
  std::vector<sint16> cvt = {100, 200};
  uint16 storage = 4;
  uint16 stack = 64;
  uint16 lowestRecPPEM = 0;
  sint16 glyphDataFormat = 0;
  std::vector<cSfntPoint> contour = {{0, 0}, {0, 50}, {0, 100}, {100, 100}, {100, 0}};
};

// A font with one glyph, by default the contour (0,0) (0,50) (0,100) (100,100) (100,0).
bool RunHinted(const cProgramCase& p, sint32 ppem, cHinted* out, bool withCvt = true,
               uint16 flags = kScalerRenderBoundsOnly) {
  cSfntFont f = cSfntFont::Make({SfntSimpleGlyph({}), SfntSimpleGlyph({p.contour}, Asm(p.glyph))}, {500, 500},
                                {{'A', 1}}, 1024);
  f.tables["head"] = cSfntFont::Head(1024, 1, p.lowestRecPPEM, p.glyphDataFormat);
  cSfntBytes maxp;
  maxp.U32(0x00010000).U16(2);
  const uint16 fields[13] = {16, 2, 0, 0, 2, 4, p.storage, 4, 2, p.stack, 200, 0, 0};
  for (uint16 v : fields) maxp.U16(v);
  f.tables["maxp"] = maxp.b;
  if (!p.fpgm.empty()) f.tables["fpgm"] = Asm(p.fpgm);
  if (!p.prep.empty()) f.tables["prep"] = Asm(p.prep);
  if (withCvt) {
    cSfntBytes cvt;
    for (sint16 v : p.cvt) cvt.S16(v);
    f.tables["cvt "] = cvt.b;
  }
  cSfntBytes file;
  f.WriteFace(file, 0);
  if (!out->font.Open(file.b) || !out->font.SetSize(ppem)) return false;
  if (p.glyphDataFormat != 0) return true;
  if (!out->font.Render(1, 0, kScalerRenderGlyphIndex | kScalerRenderKeepOutline | kScalerRenderHint | flags))
    return false;
  const cScalerGlyph* g = out->font.instance->outline;
  out->x.assign(g->x, g->x + g->pointCount);
  out->y.assign(g->y, g->y + g->pointCount);
  return true;
}

TEST(ScalerTTHinter, SettledDetailsAndEdgeCases) {
  {  // At 1 ppem neither the control-value program nor the glyph program runs.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH 0 7 WS", "PUSH 1 8 WS"}, 1, &h));
    EXPECT_EQ(h.hinter()->storage[0], 0);
    EXPECT_EQ(h.hinter()->storage[1], 0);
    ASSERT_TRUE(RunHinted({"", "PUSH 0 7 WS", "PUSH 1 8 WS"}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 7);
    EXPECT_EQ(h.hinter()->storage[1], 8);
  }
  {  // A minimum distance of 0 set by the control-value program holds for glyph programs.
    const std::string glyph = "PUSH 0 MDAP[] PUSH 1 MDRP[min,rnd]";
    cHinted a, b;
    ASSERT_TRUE(RunHinted({"", "", "SVTCA[y] " + glyph}, 16, &a));
    EXPECT_EQ(a.y[1], 64);  // 50 rounds to 64 anyway
    ASSERT_TRUE(RunHinted({"", "PUSH 0 SMD", "SVTCA[y] PUSH 0 MDAP[] PUSH 4 MDRP[min,rnd]"}, 16, &b));
    EXPECT_EQ(b.y[4], 0);
    ASSERT_TRUE(RunHinted({"", "", "SVTCA[y] PUSH 0 MDAP[] PUSH 4 MDRP[min,rnd]"}, 16, &b));
    EXPECT_EQ(b.y[4], 64);
  }
  {  // WS and RS at -1 use the last slot.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH -1 5 WS", "PUSH 0 -1 RS WS"}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[3], 5);
    EXPECT_EQ(h.hinter()->storage[0], 5);
  }
  {  // RCVT beyond the table reads control value 0; without 'cvt ' it reads 0.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH 0 9 RCVT WS PUSH 1 1 RCVT WS", ""}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 100);
    EXPECT_EQ(h.hinter()->storage[1], 200);
    ASSERT_TRUE(RunHinted({"", "PUSH 0 9 RCVT WS PUSH 1 7 WS", ""}, 16, &h, false));
    EXPECT_EQ(h.hinter()->storage[0], 0);
    EXPECT_EQ(h.hinter()->lastError, 0);
  }
  {  // DELTAP1 pairs for ppem 11 and then 10: only the first applies at 11, nothing at 10.
    const cProgramCase p{"", "", "PUSH 0x2F 0 0x1F 0 2 DELTAP1"};
    cHinted h;
    ASSERT_TRUE(RunHinted(p, 11, &h));
    const sint32 base = ScalerTTScaleValue(ScalerTTScaleMode(11, 1024), 0);
    EXPECT_EQ(h.x[0], base + 64);
    ASSERT_TRUE(RunHinted(p, 10, &h));
    EXPECT_EQ(h.x[0], 0);
  }
  {  // SROUND 0x48: period 64, phase 0, threshold 32.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH 0x48 SROUND PUSH 0 31 ROUND WS PUSH 1 32 ROUND WS PUSH 2 -32 ROUND WS", ""}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 0);
    EXPECT_EQ(h.hinter()->storage[1], 64);
    EXPECT_EQ(h.hinter()->storage[2], -64);
  }
  {  // INSTCTRL: selector 1 stops glyph programs, selector 2 makes them ignore the control-value program's state.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH 1 1 INSTCTRL", "PUSH 0 7 WS"}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 0);
    ASSERT_TRUE(RunHinted({"", "PUSH 0 SMD PUSH 2 2 INSTCTRL", "SVTCA[y] PUSH 0 MDAP[] PUSH 4 MDRP[min,rnd]"}, 16, &h));
    EXPECT_EQ(h.y[4], 64);
    // Only the control-value program may set it.
    ASSERT_TRUE(RunHinted({"", "", "PUSH 1 1 INSTCTRL PUSH 0 7 WS"}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 7);
  }
  {  // DIV by zero pushes 0; DIV and GETINFO otherwise.
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "PUSH 0 5 0 DIV WS PUSH 1 640 128 DIV WS PUSH 2 1 GETINFO WS", ""}, 16, &h));
    EXPECT_EQ(h.hinter()->storage[0], 0);
    EXPECT_EQ(h.hinter()->storage[1], 320);
    EXPECT_EQ(h.hinter()->storage[2], 1);
  }
}

TEST(ScalerTTHinter, ErrorsEndTheRunAndTheGlyphIsStillDrawn) {
  struct cCase {
    const char* name;
    cProgramCase program;
    sint32 error;
  } cases[] = {
      {"opcode 0x7B", {"", "", "PUSH 0 1 WS BAD PUSH 0 2 WS"}, kScalerTTErrUndefined},
      {"point out of range", {"", "", "PUSH 99 MDAP[r]"}, kScalerTTErrRange},
      {"stack underflow", {"", "", "POP"}, kScalerTTErrRange},
      {"undefined function", {"", "", "PUSH 3 CALL"}, kScalerTTErrRange},
      {"FDEF in a glyph program", {"", "", "PUSH 0 FDEF ENDF"}, kScalerTTErrDefInGlyph},
      {"IDEF in a glyph program", {"", "", "PUSH 0x93 IDEF ENDF"}, kScalerTTErrDefInGlyph},
      {"backward jump", {"", "", "PUSH -4 JMPR"}, kScalerTTErrBudget},
      {"absurd loop count", {"", "", "PUSH 0 MDAP[] PUSH 30000 SLOOP ALIGNRP"}, kScalerTTErrRange},
      {"recursion", {"PUSH 0 FDEF PUSH 0 CALL ENDF", "", "PUSH 0 CALL"}, kScalerTTErrCallDepth},
      {"no storage", {"", "", "PUSH 0 1 WS"}, kScalerTTErrRange},
      {"truncated push", {"", "", "BYTE 0x40 BYTE 5 BYTE 1"}, kScalerTTErrRange},
      {"truncated IF", {"", "", "PUSH 0 IF PUSH 1"}, kScalerTTErrRange},
      {"FDEF without ENDF (control-value program)", {"", "PUSH 0 FDEF PUSH 1", ""}, kScalerTTErrRange},
      {"stack of 0 (48)", {"", "", ""}, kScalerTTErrRange},
  };
  for (cCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no storage") c.program.storage = 0;
    if (std::string(c.name) == "stack of 0 (48)") {
      // maxp's 0 becomes 1 and the reader adds 48: 50 values overflow.
      c.program.stack = 0;
      c.program.glyph = "PUSH";
      for (int i = 0; i < 50; ++i) c.program.glyph += " 1";
    }
    cHinted h;
    ASSERT_TRUE(RunHinted(c.program, 16, &h));
    EXPECT_EQ(h.hinter()->lastError, c.error);
    EXPECT_EQ(h.x.size(), 5u);
  }
  // A font-program function called from the control-value program jumps into
  // its own push data and defines function 1 there: the new body lies in the
  // font program and runs from it.
  {
    const std::string body = "BYTE 0xB0 BYTE 3 BYTE 0x1C BYTE 0x40 BYTE 8 BYTE 0xB0 BYTE 1 BYTE 0x2C BYTE 0xB1 "
                             "BYTE 2 BYTE 42 BYTE 0x42 BYTE 0x2D";
    cHinted h;
    ASSERT_TRUE(RunHinted({"PUSH 0 FDEF " + body + " ENDF", "PUSH 0 CALL PUSH 1 CALL", ""}, 16, &h));
    EXPECT_EQ(h.hinter()->lastError, 0);
    EXPECT_EQ(h.hinter()->storage[2], 42);
    const cScalerTTDefinition& f1 = h.hinter()->functions[1];
    EXPECT_EQ(f1.program, 1);
    EXPECT_LE(f1.offset + f1.length, h.hinter()->fontProgramLength);
  }
  // The 0x7B case stopped before its second write.
  cHinted h;
  ASSERT_TRUE(RunHinted({"", "", "PUSH 0 1 WS BAD PUSH 0 2 WS"}, 16, &h));
  EXPECT_EQ(h.hinter()->storage[0], 1);
}

TEST(ScalerTTHinter, RoundStatesAndStretchedSizes) {
  // S45ROUND 0x48: period sqrt(2)/2 pixel (45), phase 0, threshold 45 * 4 / 8 + 0 = 23 (rounded as (45 * 4 + 4) / 8).
  cHinted h;
  ASSERT_TRUE(RunHinted({"", "PUSH 0x48 S45ROUND PUSH 0 20 ROUND WS PUSH 1 30 ROUND WS PUSH 2 100 ROUND WS", ""}, 16, &h));
  EXPECT_EQ(h.hinter()->storage[0], 0);
  EXPECT_EQ(h.hinter()->storage[1], 45);
  EXPECT_EQ(h.hinter()->storage[2], 90);
  // SCANCTRL and SCANTYPE fill the scan control word the renderer reads.
  ASSERT_TRUE(RunHinted({"", "PUSH 0x1FF SCANCTRL PUSH 4 SCANTYPE", ""}, 16, &h));
  EXPECT_EQ(h.hinter()->defaults.scanControl, 0x000701FFu);
  ASSERT_TRUE(RunHinted({"", "PUSH 9 SCANTYPE", ""}, 16, &h));
  EXPECT_EQ(h.hinter()->defaults.scanControl, 0x000307C0u);
  // A stretched size: 10 by 20 ppem. MPPEM along x is stretched, MPS is not.
  ASSERT_TRUE(RunHinted({"", "SVTCA[x] PUSH 0 MPPEM WS PUSH 1 MPS WS PUSH 2 4 GETINFO WS", ""}, 16, &h));
  cScalerTTHinter* t = h.hinter();
  ScalerTTHinterSetSize(t, 10, 20);
  EXPECT_EQ(t->storage[0], 10);
  EXPECT_EQ(t->storage[1], 20);
  EXPECT_EQ(t->storage[2], 0x200);
  ScalerTTHinterSetSize(t, 20, 20);
  EXPECT_EQ(t->storage[0], 20);
  EXPECT_EQ(t->storage[2], 0);
}

TEST(ScalerTTHinter, HookedIntoFontsAndRendering) {
  cHinted h;
  // Below the font's lowestRecPPEM the glyph is drawn unhinted.
  cProgramCase p{"", "", "PUSH 0 7 WS"};
  p.lowestRecPPEM = 20;
  ASSERT_TRUE(RunHinted(p, 16, &h));
  EXPECT_EQ(h.hinter()->storage[0], 0);
  ASSERT_TRUE(RunHinted(p, 20, &h));
  EXPECT_EQ(h.hinter()->storage[0], 7);
  // Compact glyph data (2000-2002) has no interpreter.
  p.glyphDataFormat = 2001;
  ASSERT_TRUE(RunHinted(p, 16, &h));
  EXPECT_EQ(h.font.font->ttHinter, nullptr);
  // Scan control decides dropout control: a bar 20/64 pixel thick between two
  // pixel centres is kept only with dropout on (the default at 16 ppem); bit
  // 0x2000 sets the size limit to 0.
  cProgramCase bar{"", "", ""};
  bar.contour = {{0, 40}, {0, 60}, {200, 60}, {200, 40}};
  ASSERT_TRUE(RunHinted(bar, 16, &h, true, kScalerRenderStrikes));
  EXPECT_GT(h.font.instance->width * h.font.instance->height, 0);
  bar.glyph = "PUSH 0x21C0 SCANCTRL";
  ASSERT_TRUE(RunHinted(bar, 16, &h, true, kScalerRenderStrikes));
  EXPECT_EQ(h.font.instance->width * h.font.instance->height, 0);
}

TEST(ScalerTTHinter, InstructionsOnASyntheticGlyph) {
  // Points at 16 ppem in 26.6: (0,0) (0,50) (0,100) (100,100) (100,0).
  struct cCase {
    const char* program;
    sint32 point;
    sint32 x, y;
  } cases[] = {
      // MDAP[r] rounds along y: 50 -> 64.
      {"SVTCA[y] PUSH 1 MDAP[r]", 1, 0, 64},
      // MIAP[r] to control value 1 (200, beyond the cut-in of 68 from 100: stays 100 rounded to 128).
      {"SVTCA[y] PUSH 2 1 MIAP[r]", 2, 0, 128},
      // SHPIX moves by the amount along the freedom vector.
      {"SVTCA[x] PUSH 3 -20 SHPIX", 3, 80, 100},
      // ALIGNRP puts the point on rp0's projection.
      {"SVTCA[y] PUSH 2 SRP0 PUSH 3 PUSH 1 ALIGNRP", 1, 0, 100},
      // IUP[y]: 0 stays, 2 moves from 100 to 128; 1 at half the span goes to 64.
      {"SVTCA[y] PUSH 0 MDAP[] PUSH 2 MDAP[r] IUP[y]", 1, 0, 64},
      // IP between 0 (moved up 32) and 2 (kept): point 1 at half goes to 66.
      {"SVTCA[y] PUSH 0 32 SHPIX PUSH 2 MDAP[] PUSH 0 SRP1 PUSH 2 SRP2 PUSH 1 IP", 1, 0, 66},
      // MSIRP puts point 3 at 40 from rp0 (point 0) along y.
      {"SVTCA[y] PUSH 0 SRP0 PUSH 3 40 MSIRP[rp0]", 3, 100, 40},
      // MIRP with control value 0 (100): from rp0 = 0, point 2 at 100 rounds to 128.
      {"SVTCA[y] PUSH 0 MDAP[] PUSH 2 0 MIRP[rp0,min,rnd]", 2, 0, 128},
      // SHC moves contour 0 with rp2's displacement (point 0 moved 10 along x), rp2 itself stays.
      {"SVTCA[x] PUSH 0 10 SHPIX PUSH 0 SRP2 PUSH 0 SHC[rp2]", 3, 110, 100},
      // SHZ on the glyph zone moves every point but rp2 (and the phantom points).
      {"SVTCA[x] PUSH 0 10 SHPIX PUSH 0 SRP2 PUSH 1 SHZ[rp2]", 4, 110, 0},
      // ISECT of the lines 0-3 and 1-4 (the diagonals of (0,0) (100,100) and (0,50) (100,0)).
      {"PUSH 2 0 3 1 4 ISECT", 2, 33, 33},
      // The projection perpendicular to the line from 3 to 0 (a quarter turn of
      // (-100, -100) is (100, -100)) and the freedom vector along it: SHPIX 64
      // moves by (45, -45).
      {"PUSH 0 3 SPVTL[perp] SFVTPV PUSH 1 64 SHPIX", 1, 45, 5},
      // AA: point 3 at (100, 95) from rp0 = 0 is nearest the 45-degree direction (cost 91 plus
      // 3.5 * 128 / 64); it moves along x onto that line: the projection on (-0.707, 0.707)
      // is -71 + 67 = -4, and 4 along x at f.p = -0.707 is ((-90 + 4) >> 4) = -6: x 94.
      {"SVTCA[y] PUSH 3 -5 SHPIX SVTCA[x] PUSH 0 SRP0 PUSH 3 AA", 3, 94, 95},
      // MDRP[rnd] from rp0 = 3 (x 100) to 4: distance 0 stays 0 after MDAP rounds 3 to 128.
      {"SVTCA[x] PUSH 3 MDAP[r] PUSH 4 MDRP[rnd]", 4, 128, 0},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.program);
    cHinted h;
    ASSERT_TRUE(RunHinted({"", "", c.program}, 16, &h));
    EXPECT_EQ(h.hinter()->lastError, 0);
    EXPECT_EQ(h.x[size_t(c.point)], c.x);
    EXPECT_EQ(h.y[size_t(c.point)], c.y);
  }
}

}  // namespace
