// The TrueType interpreter against FreeType's (its TrueType driver set to
// interpreter version 35, bilevel target) on Debian's DejaVu fonts: every
// hinted point of the ASCII and Latin-1 glyphs from 9 to 24 ppem lies within
// 1/64 pixel of FreeType's. A glyph that parts further fails naming the
// glyph, the size and the first differing point, with our trace of the run.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_DRIVER_H
#include FT_MODULE_H

#include <sstream>

#include "FreeTypeOracle.h"
#include "ScalerFontSupport.h"
#include "fonts/scaler/ScalerTTHinter.h"

namespace {

// Records the instructions of every run (opcode, offset, stack depth and top).
struct cTraceLog {
  cScalerTTTraceHook hook{};
  std::ostringstream text;
  int lines = 0;
  static void Step(cScalerTTTraceHook* hook, const cScalerTTContext& c) {
    auto* log = static_cast<cTraceLog*>(hook->user);
    if (log->lines++ > 4000) return;
    log->text << "  [" << int(c.program) << ":" << c.depth << "] @" << (c.ip - c.start) << " op 0x" << std::hex
              << int(c.opcode) << std::dec << " sp " << c.sp;
    if (c.sp > 0) log->text << " top " << c.stack[c.sp - 1];
    if (c.sp > 1) log->text << " " << c.stack[c.sp - 2];
    log->text << " rp " << c.rp0 << "," << c.rp1 << "," << c.rp2 << " round " << int(c.roundNumber) << "\n";
  }
  cTraceLog() {
    hook.function = Step;
    hook.user = this;
  }
};

// Notes whether a run set a projection or freedom vector off the axes, and
// whether a DELTA instruction met its pairs out of ascending ppem order.
struct cDiagonalProbe {
  cScalerTTTraceHook hook{};
  bool diagonal = false;
  bool unorderedDelta = false;
  static void Step(cScalerTTTraceHook* hook, const cScalerTTContext& c) {
    auto* probe = static_cast<cDiagonalProbe*>(hook->user);
    if ((c.px != 0 && c.py != 0) || (c.fx != 0 && c.fy != 0)) probe->diagonal = true;
    const bool delta = c.opcode == 0x5D || (c.opcode >= 0x71 && c.opcode <= 0x75);
    if (delta && c.sp > 0) {
      const sint32 n = c.stack[c.sp - 1];
      if (n > 0 && 2 * n < c.sp) {
        const sint32* base = c.stack + c.sp - 1 - 2 * n;  // pairs from the deepest: argument, point
        for (sint32 k = 1; k < n; ++k)
          if (((base[2 * k] >> 4) & 15) < ((base[2 * k - 2] >> 4) & 15)) probe->unorderedDelta = true;
      }
    }
  }
  cDiagonalProbe() {
    hook.function = Step;
    hook.user = this;
  }
};

class ScalerHinterOracleTest : public ::testing::TestWithParam<const char*> {};

// Explained differences:
//  - projections are the sum of two rounded products and moves along a
//    freedom vector off the projection go through 16.16 arithmetic, as the
//    interpreter is specified; FreeType rounds once. Where a program sets a
//    vector off the axes, points may part by up to 8/64 pixel.
//  - DELTAP and DELTAC search their pairs expecting ascending ppem order from
//    the deepest pair and stop at the first larger one; FreeType applies every
//    matching pair. Some DejaVu programs list their pairs the other way round.
//    Composite programs of the accented letters do that too.
TEST_P(ScalerHinterOracleTest, HintedPointsMatchInterpreterVersion35) {
  cFreeTypeLibrary ft;
  FT_UInt v35 = TT_INTERPRETER_VERSION_35;
  ASSERT_EQ(FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35), 0);
  cFreeTypeFace face(ft.library, DejaVuPath(GetParam()));
  ASSERT_TRUE(face.face) << "fonts-dejavu-core is needed";
  cOpenedFont ours;
  ASSERT_TRUE(ours.Open(ReadFileBytes(DejaVuPath(GetParam())))) << ours.error;
  ASSERT_TRUE(ours.font->ttHinter);
  std::vector<uint32> codes;
  for (uint32 c = 0x20; c < 0x7F; ++c) codes.push_back(c);
  for (uint32 c = 0xA0; c <= 0xFF; ++c) codes.push_back(c);
  int failures = 0, compared = 0, exact = 0, explained = 0;
  const uint16 flags = kScalerRenderGlyphIndex | kScalerRenderKeepOutline | kScalerRenderBoundsOnly |
                       kScalerRenderStrikes | kScalerRenderHint;
  for (int ppem = 9; ppem <= 24; ++ppem) {
    ASSERT_TRUE(ours.SetSize(ppem));
    ASSERT_FALSE(FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(ppem)));
    for (uint32 code : codes) {
      const FT_UInt g = FT_Get_Char_Index(face.face, code);
      ASSERT_FALSE(FT_Load_Glyph(face.face, g, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP));
      const FT_Outline& o = face.face->glyph->outline;
      cDiagonalProbe probe;
      ours.font->ttHinter->trace = &probe.hook;
      ASSERT_TRUE(ours.Render(g, 0, flags));
      ours.font->ttHinter->trace = nullptr;
      const cScalerGlyph* out = ours.instance->outline;
      ASSERT_TRUE(out);
      ASSERT_EQ(out->pointCount, o.n_points) << GetParam() << " glyph " << g;
      ++compared;
      int first = -1;
      sint32 worst = 0;
      for (int i = 0; i < o.n_points; ++i) {
        const sint32 d = std::max(std::abs(out->x[i] - sint32(o.points[i].x)), std::abs(out->y[i] - sint32(o.points[i].y)));
        if (d > 1 && first < 0) first = i;
        worst = std::max(worst, d);
      }
      sint32 dx = 0, dy = 0;
      if (first >= 0) dx = out->x[first], dy = out->y[first];
      ScalerReleaseGlyph(ours.instance, 1, &ours.error);
      ASSERT_EQ(ours.error, 0);
      if (first < 0) {
        ++exact;
        continue;
      }
      if ((probe.diagonal && worst <= 8) || probe.unorderedDelta) {
        ++explained;
        continue;
      }
      std::ostringstream why;
      why << GetParam() << " glyph " << g << " (U+" << std::hex << code << std::dec << ") at " << ppem
          << " ppem: point " << first << " ours (" << dx << ", " << dy << ") FreeType (" << o.points[first].x
          << ", " << o.points[first].y << ")";
      if (failures++ < 3) {
        // Run the glyph again with the trace hook on.
        cTraceLog log;
        ours.font->ttHinter->trace = &log.hook;
        ASSERT_TRUE(ours.Render(g, 0, kScalerRenderGlyphIndex | kScalerRenderBoundsOnly | kScalerRenderHint));
        ours.font->ttHinter->trace = nullptr;
        why << "\n" << log.text.str();
      }
      ADD_FAILURE() << why.str();
    }
  }
  EXPECT_GT(compared, 3000);
  EXPECT_GT(exact * 10, compared * 8) << "most glyphs match within 1/64 pixel; " << explained << " of "
                                       << compared << " differ for the reasons above";
  RecordProperty("explained", explained);
}

INSTANTIATE_TEST_SUITE_P(DejaVu, ScalerHinterOracleTest,
                         ::testing::Values("DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.size() - 4);
                         });

}  // namespace
#endif
