// Type 1 fonts from Debian's fonts-urw-base35 (NimbusSans and NimbusRoman as
// PFB and as binary-eexec .t1, and a hexadecimal PFA written by our own code)
// against FreeType's Type 1 driver: every glyph's font-unit outline and
// advance, and unhinted bilevel renders. Hinted glyphs have their stems on
// whole pixels and on the blue zones. The tests skip when the fonts are absent.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FreeTypeOracle.h"
#include "ScalerFontSupport.h"
#include "UrwType1.h"
#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerPfb.h"
#include "fonts/scaler/ScalerStemHinter.h"
#include "fonts/scaler/ScalerType1.h"

namespace {

struct cPoint {
  sint32 x, y;
  bool on;
  bool operator==(const cPoint&) const = default;
};
using cContours = std::vector<std::vector<cPoint>>;

// A contour whose last point repeats its first ends one point earlier.
void DropClosingPoint(std::vector<cPoint>& c) {
  if (c.size() > 1 && c.front() == c.back()) c.pop_back();
}

cContours FreeTypeContours(const FT_Outline& o) {
  cContours out;
  int first = 0;
  for (int c = 0; c < o.n_contours; ++c) {
    std::vector<cPoint> pts;
    for (int i = first; i <= o.contours[c]; ++i)
      pts.push_back({sint32(o.points[i].x), sint32(o.points[i].y), FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON});
    DropClosingPoint(pts);
    out.push_back(pts);
    first = o.contours[c] + 1;
  }
  return out;
}

// Our font-unit contours; an accented character's two components are placed
// at their offsets, base first.
void AppendContours(cScalerType1Font* f, uint32 glyph, sint32 dx, sint32 dy, cContours* out, sint32* advance) {
  cScalerGlyph* g = ScalerType1LoadGlyph(f, glyph, advance, nullptr);
  if (g->contourCount < 0) {
    const uint16* w = g->components;
    ASSERT_EQ(g->componentLength, 8);
    AppendContours(f, w[1], sint16(w[2]), sint16(w[3]), out, nullptr);
    AppendContours(f, w[5], sint16(w[6]), sint16(w[7]), out, nullptr);
  }
  for (sint32 c = 0; c < std::max<sint32>(g->contourCount, 0); ++c) {
    std::vector<cPoint> pts;
    for (sint32 i = g->contourStart[c]; i <= g->contourEnd[c]; ++i)
      pts.push_back({g->fx[i] + dx, g->fy[i] + dy, g->onCurve[i] != 0});
    out->push_back(pts);
  }
  ScalerDeleteGlyph(g);
}

std::map<std::string, uint32> GlyphsByName(const cScalerType1Font* f) {
  std::map<std::string, uint32> out;
  for (uint32 g = 0; g < f->glyphCount; ++g)
    out[std::string(reinterpret_cast<const char*>(f->text) + f->names[g], f->nameLengths[g])] = g;
  return out;
}

// Pixels (rows upward) within 1/8 pixel of the outline's lines and cubic curves (26.6 points).
struct cPixelSet {
  std::map<std::pair<sint32, sint32>, bool> pixels;
  void Mark(double x, double y) {
    const double eps = 8;
    for (double ex : {-eps, 0.0, eps})
      for (double ey : {-eps, 0.0, eps})
        pixels[{sint32(std::floor((x + ex) / 64)), sint32(std::floor((y + ey) / 64))}] = true;
  }
  void Line(double ax, double ay, double bx, double by) {
    const int steps = int(std::max(std::abs(bx - ax), std::abs(by - ay)) / 4) + 1;
    for (int s = 0; s <= steps; ++s) Mark(ax + (bx - ax) * s / steps, ay + (by - ay) * s / steps);
  }
  void Outline(const std::vector<std::vector<cPoint>>& contours) {
    for (const auto& c : contours) {
      const size_t n = c.size();
      size_t s = 0;
      while (s < n && !c[s].on) ++s;
      if (s == n) continue;
      for (size_t k = 0; k < n;) {
        const cPoint& a = c[(s + k) % n];
        const cPoint& b = c[(s + k + 1) % n];
        if (b.on || k + 3 > n) {
          Line(a.x, a.y, b.x, b.y);
          k += 1;
          continue;
        }
        const cPoint& d = c[(s + k + 2) % n];
        const cPoint& e = c[(s + k + 3) % n];
        double px = a.x, py = a.y;
        for (int i = 1; i <= 32; ++i) {
          const double t = i / 32.0, u = 1 - t;
          const double qx = u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * d.x + t * t * t * e.x;
          const double qy = u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * d.y + t * t * t * e.y;
          Line(px, py, qx, qy);
          px = qx, py = qy;
        }
        k += 3;
      }
    }
  }
  bool Has(sint32 px, sint32 py) const { return pixels.count({px, py}) != 0; }
};

class ScalerType1UrwTest : public ::testing::TestWithParam<std::pair<const char*, bool>> {
 protected:
  void SetUp() override {
    name = GetParam().first;
    pfb = GetParam().second;
    path = pfb ? UrwPfbPath(name) : UrwT1Path(name);
    bytes = ReadFileBytes(path);
    if (bytes.empty()) GTEST_SKIP() << path << " is absent (fonts-urw-base35)";
    if (pfb) {
      uint32 length = uint32(bytes.size());
      sint32 error = -1;
      ScalerStripPfbSegments(bytes.data(), &length, &error);
      ASSERT_EQ(error, 0);
      bytes.resize(length);
    }
    ASSERT_TRUE(ours.Open(bytes)) << ours.error;
    ASSERT_EQ(ours.font->format, kScalerFormatType1);
    ASSERT_FALSE(FT_New_Face(ft.library, path.c_str(), 0, &face));
  }
  void TearDown() override {
    if (face) FT_Done_Face(face);
  }
  std::string name, path;
  bool pfb = false;
  std::vector<uint8> bytes;
  cOpenedFont ours;
  cFreeTypeLibrary ft;
  FT_Face face = nullptr;
};

TEST_P(ScalerType1UrwTest, EveryGlyphOutlineAndAdvanceMatchesFreeType) {
  cScalerType1Font* t1 = ours.font->type1;
  ASSERT_EQ(sint32(t1->glyphCount), sint32(face->num_glyphs));
  const auto byName = GlyphsByName(t1);
  int mismatches = 0;
  for (FT_UInt g = 0; g < FT_UInt(face->num_glyphs); ++g) {
    char glyphName[64] = {};
    FT_Get_Glyph_Name(face, g, glyphName, sizeof glyphName);
    const auto it = byName.find(glyphName);
    ASSERT_NE(it, byName.end()) << glyphName;
    ASSERT_FALSE(FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) << glyphName;
    const cContours theirs = FreeTypeContours(face->glyph->outline);
    cContours mine;
    sint32 advance = 0;
    AppendContours(t1, it->second, 0, 0, &mine, &advance);
    if ((mine != theirs || advance != sint32(face->glyph->metrics.horiAdvance)) && mismatches++ < 10)
      ADD_FAILURE() << name << " " << glyphName << ": " << mine.size() << " contours, FreeType " << theirs.size()
                    << "; advance " << advance << ", FreeType " << face->glyph->metrics.horiAdvance;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(ScalerType1UrwTest, UnhintedBilevelRendersDifferOnlyOnBoundaryPixels) {
  const auto byName = GlyphsByName(ours.font->type1);
  int reported = 0;
  for (int ppem : {11, 16, 30}) {
    ASSERT_TRUE(ours.SetSize(ppem));
    ASSERT_FALSE(FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem)));
    for (FT_UInt g = 0; g < FT_UInt(face->num_glyphs); ++g) {
      char glyphName[64] = {};
      FT_Get_Glyph_Name(face, g, glyphName, sizeof glyphName);
      const uint32 index = byName.at(glyphName);
      ASSERT_TRUE(ours.Render(index, 0, kScalerRenderGlyphIndex | kScalerRenderKeepOutline | kScalerRenderStrikes));
      ASSERT_FALSE(FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO));
      cPixelSet boundary;
      boundary.Outline(FreeTypeContours(face->glyph->outline));
      const cScalerGlyph* out = ours.instance->outline;
      ASSERT_NE(out, nullptr);
      cContours ourPoints;
      for (sint32 c = 0; c < std::max<sint32>(out->contourCount, 0); ++c) {
        ourPoints.emplace_back();
        for (sint32 i = out->contourStart[c]; i <= out->contourEnd[c]; ++i)
          ourPoints.back().push_back({out->x[i], out->y[i], out->onCurve[i] != 0});
      }
      boundary.Outline(ourPoints);
      ASSERT_FALSE(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO));
      const FT_Bitmap& b = face->glyph->bitmap;
      const cScalerInstance* in = ours.instance;
      const sint32 ftLeft = face->glyph->bitmap_left, ftTop = face->glyph->bitmap_top;
      const sint32 left = std::min(ftLeft, in->bitmapLeft >> 6) - 1;
      const sint32 right = std::max(ftLeft + sint32(b.width), (in->bitmapLeft >> 6) + in->width) + 1;
      const sint32 bottom = std::min(ftTop - sint32(b.rows), (in->bitmapTop >> 6) - in->height) - 1;
      const sint32 top = std::max(ftTop, in->bitmapTop >> 6) + 1;
      for (sint32 py = bottom; py < top; ++py)
        for (sint32 px = left; px < right; ++px) {
          int a = 0, t = 0;
          const sint32 cx = px - (in->bitmapLeft >> 6), row = (in->bitmapTop >> 6) - 1 - py;
          if (in->bitmap && cx >= 0 && cx < in->width && row >= 0 && row < in->height)
            a = (in->bitmap[row * in->rowBytes + (cx >> 3)] >> (7 - (cx & 7))) & 1;
          const sint32 fx = px - ftLeft, frow = ftTop - 1 - py;
          if (fx >= 0 && fx < sint32(b.width) && frow >= 0 && frow < sint32(b.rows))
            t = (b.buffer[frow * b.pitch + (fx >> 3)] >> (7 - (fx & 7))) & 1;
          if (a != t && !boundary.Has(px, py) && reported++ < 10)
            ADD_FAILURE() << name << " " << glyphName << " at " << ppem << " px: pixel (" << px << ", " << py
                          << ") ours " << a << " FreeType " << t;
        }
    }
  }
  EXPECT_EQ(reported, 0);
}

// Hinted, every stem edge the maps keep lands on a whole pixel, and an edge
// inside a blue zone lands on that zone's flat position rounded (overshoots
// suppressed below the BlueScale size).
TEST_P(ScalerType1UrwTest, HintedStemsAreWholePixelsOnTheZones) {
  cScalerType1Font* t1 = ours.font->type1;
  cScalerStemHinter* h = ours.font->stemHinter;
  ASSERT_NE(h, nullptr);
  ASSERT_GE(t1->hints.blueCount, 6);
  int checked = 0, onZones = 0, failures = 0;
  for (int ppem : {12, 17, 24}) {
    ScalerStemHinterSetScale(h, ppem, ppem);
    for (uint32 glyph = 0; glyph < t1->glyphCount; ++glyph) {
      cScalerGlyph* g = ScalerType1LoadGlyph(t1, glyph, nullptr, nullptr, h, ppem);
      if (g->contourCount <= 0) {
        ScalerStemHinterReset(h);
        ScalerDeleteGlyph(g);
        continue;
      }
      ScalerStemHinterPrepare(h, t1->hints);
      ASSERT_TRUE(h->suppressOvershoot);
      // The edges each group's map keeps, with their fitted positions, per axis.
      struct cEdge {
        sint32 from, to;  // the group's points
        sint32 edge, fitted;
        bool zone;
      };
      std::vector<cEdge> edges[2];
      for (int axis = 0; axis < 2; ++axis) {
        const cScalerAxisFit& fit = axis ? h->fitY : h->fitX;
        const cScalerStemList& list = axis ? h->horizontal : h->vertical;
        for (sint32 k = 0; k < fit.groupCount; ++k) {
          const cScalerHintGroup& gr = fit.groups[k];
          const sint32 from = k == 0 ? 0 : gr.start;
          const sint32 to = k + 1 < fit.groupCount ? fit.groups[k + 1].start : g->pointCount;
          sint32 previous = -32769;
          for (sint32 e = 0; e < 2 * gr.stemCount; ++e) {
            const cScalerStemRecord& s = list.stems[gr.firstStem + e / 2];
            const sint32 edge = (e & 1) ? s.upper : s.lower;
            if (edge <= previous) continue;
            previous = edge;
            const sint32 scaled = ScalerFixMul(edge, axis ? h->scaleY : h->scaleX);
            bool zone = false;
            if (axis && s.lower != s.upper) {
              // A lower edge in the first zone, an upper edge in one of the others.
              for (sint32 z = (e & 1) ? 1 : 0; z < ((e & 1) ? h->zoneCount : std::min<sint32>(h->zoneCount, 1)); ++z)
                if (scaled >= h->zones[z].bottom && scaled <= h->zones[z].top) {
                  zone = true;
                  EXPECT_EQ(fit.fitted[2 * (gr.firstStem + e / 2) + (e & 1)], (h->zones[z].flat + 32) & ~63);
                  break;
                }
            }
            edges[axis].push_back({from, to, edge, fit.fitted[2 * (gr.firstStem + e / 2) + (e & 1)], zone});
          }
        }
      }
      ScalerStemHinterApply(h, g->pointCount, 4, g);
      for (int axis = 0; axis < 2; ++axis)
        for (const cEdge& e : edges[axis])
          for (sint32 i = e.from; i < e.to; ++i) {
            const sint32 font = axis ? g->fy[i] : g->fx[i];
            const sint32 mapped = axis ? g->y[i] : g->x[i];
            if (font != e.edge) continue;
            ++checked;
            onZones += e.zone;
            if ((mapped != e.fitted || (mapped & 63) != 0) && failures++ < 10)
              ADD_FAILURE() << name << " glyph " << glyph << " at " << ppem << " px, point " << i << ": edge "
                            << e.edge << " maps to " << mapped << ", fitted " << e.fitted;
          }
      ScalerDeleteGlyph(g);
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 10000);
  EXPECT_GT(onZones, 1000);
}

// The whole instance path with hinting: the baseline and the on-curve tops of
// 'x', 'z', 'H' and 'n' (x-height and cap height) sit on whole pixels.
TEST_P(ScalerType1UrwTest, HintedRenderKeepsTheBaselineAndXHeightOnPixels) {
  ASSERT_TRUE(ours.SetSize(14));
  for (uint32 code : {'x', 'z', 'H', 'n'}) {
    ASSERT_TRUE(ours.Render(code, 0, kScalerRenderKeepOutline | kScalerRenderStrikes | kScalerRenderHint));
    const cScalerGlyph* out = ours.instance->outline;
    ASSERT_NE(out, nullptr);
    sint32 top = 0;
    for (sint32 i = 0; i < out->pointCount; ++i) top = std::max<sint32>(top, out->fy[i]);
    for (sint32 i = 0; i < out->pointCount; ++i) {
      if (out->fy[i] == 0) {
        EXPECT_EQ(out->y[i], 0) << char(code) << " point " << i;
      }
      if (out->fy[i] == top && out->onCurve[i]) {
        EXPECT_EQ(out->y[i] & 63, 0) << char(code) << " point " << i;
      }
    }
    EXPECT_EQ(ours.instance->hintedAdvance.x & 0xFFFF, 0);  // a whole-pixel advance
  }
}

TEST_P(ScalerType1UrwTest, PfbDetectionHexPfaAndBinaryGiveTheSameText) {
  if (!pfb) GTEST_SKIP() << "the PFB form only";
  const std::vector<uint8> raw = ReadFileBytes(path);
  // Detected as Type 1 although its first bytes are a segment header.
  {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    cScalerStream* s = ScalerNewMemoryStream(memory, raw.data(), uint32(raw.size()), nullptr);
    sint32 error = -1;
    EXPECT_EQ(ScalerDetectFormat(s, &error), kScalerFormatType1);
    EXPECT_EQ(error, 0);
    ScalerDeleteStream(s, nullptr);
    ScalerDeleteMemory(memory);
  }
  const std::vector<cPfbSegment> segments = PfbSegments(raw);
  ASSERT_EQ(segments.size(), 3u);
  std::string joined;
  for (const cPfbSegment& s : segments) joined += s.bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), joined);

  const std::string hex = HexPfa(segments);
  cOpenedFont pfa;
  ASSERT_TRUE(pfa.Open(std::vector<uint8>(hex.begin(), hex.end()))) << pfa.error;
  const cScalerType1Font* a = ours.font->type1;
  const cScalerType1Font* b = pfa.font->type1;
  ASSERT_EQ(a->eexecStart, b->eexecStart);
  const uint32 binary = uint32(segments[1].bytes.size());
  ASSERT_GE(b->searchLength - b->eexecStart, binary);
  EXPECT_EQ(std::memcmp(a->text + a->eexecStart, b->text + b->eexecStart, binary), 0);
  ASSERT_EQ(a->glyphCount, b->glyphCount);
  for (uint32 g = 0; g < a->glyphCount; g += 7) {
    cContours ca, cb;
    sint32 wa = 0, wb = 0;
    AppendContours(ours.font->type1, g, 0, 0, &ca, &wa);
    AppendContours(pfa.font->type1, g, 0, 0, &cb, &wb);
    EXPECT_EQ(ca, cb) << g;
    EXPECT_EQ(wa, wb) << g;
  }
}

// The fuzz seeds: a URW font cut by our own code to a few glyphs keeps their
// outlines, and renders hinted and unhinted as a PFA and as a PFB.
TEST(ScalerType1UrwCutTest, ACutFontKeepsItsGlyphs) {
  const std::vector<uint8> t1 = ReadFileBytes(UrwT1Path("NimbusSans-Regular"));
  if (t1.empty()) GTEST_SKIP() << "fonts-urw-base35 is absent";
  const std::vector<std::string> keep = {".notdef", "A", "n", "o", "dollar"};
  const std::string cut = CutType1Font(t1, keep);
  const std::vector<cPfbSegment> parts = SplitEexec(cut);
  ASSERT_EQ(parts.size(), 3u);
  cOpenedFont full, small;
  ASSERT_TRUE(full.Open(t1)) << full.error;
  ASSERT_TRUE(small.Open(std::vector<uint8>(cut.begin(), cut.end()))) << small.error;
  ASSERT_EQ(small.font->type1->glyphCount, keep.size());
  const auto fullNames = GlyphsByName(full.font->type1);
  for (const auto& [glyphName, index] : GlyphsByName(small.font->type1)) {
    cContours a, b;
    sint32 wa = 0, wb = 0;
    AppendContours(small.font->type1, index, 0, 0, &a, &wa);
    AppendContours(full.font->type1, fullNames.at(glyphName), 0, 0, &b, &wb);
    EXPECT_EQ(a, b) << glyphName;
    EXPECT_EQ(wa, wb) << glyphName;
  }
  std::string pfb = PfbBytes(parts);
  uint32 length = uint32(pfb.size());
  sint32 error = -1;
  ScalerStripPfbSegments(reinterpret_cast<uint8*>(pfb.data()), &length, &error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(pfb.substr(0, length), cut);
  const std::string pfa = HexPfa(parts);
  cOpenedFont hex;
  ASSERT_TRUE(hex.Open(std::vector<uint8>(pfa.begin(), pfa.end()))) << hex.error;
  ASSERT_TRUE(hex.SetSize(13));
  for (uint32 g = 0; g < keep.size(); ++g)
    for (uint16 hint : {uint16(0), uint16(kScalerRenderHint)})
      ASSERT_TRUE(hex.Render(g, 3, uint16(kScalerRenderStrikes | kScalerRenderGlyphIndex | hint))) << hex.error;
}

INSTANTIATE_TEST_SUITE_P(Urw, ScalerType1UrwTest,
                         ::testing::Values(std::make_pair("NimbusSans-Regular", true),
                                           std::make_pair("NimbusSans-Regular", false),
                                           std::make_pair("NimbusRoman-Regular", true),
                                           std::make_pair("NimbusRoman-Regular", false)),
                         [](const auto& info) {
                           std::string n = info.param.first;
                           n.erase(n.find('-'), 1);
                           return n + (info.param.second ? "Pfb" : "T1");
                         });

}  // namespace
#endif
