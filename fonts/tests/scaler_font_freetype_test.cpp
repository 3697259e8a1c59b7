// The scaler font and instance against FreeType on Debian's DejaVu fonts:
// character mapping, advances, unscaled points (composites included) and
// bilevel renders; then on small valid but unusual fonts written here.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "FreeTypeOracle.h"
#include "fonts/JQFont.h"
#include "ScalerFontSupport.h"
#include "SfntBuilder.h"
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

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

// ---------------------------------------------------------------------------
// Valid but unusual TrueType files, written here table by table, against
// FreeType: which glyph each character maps to, the advance and bitmap box of
// each glyph at several sizes, and its ink (unhinted, grey and bilevel).
namespace nUnusualFonts {

struct cPt {
  sint32 x, y;
  bool on = true;
};

struct cPart {
  uint16 flags;  // as written, except MORE_COMPONENTS (the writer sets it)
  uint16 glyph;
  sint32 arg1, arg2;  // bytes unless ARG_1_AND_2_ARE_WORDS
  std::vector<sint16> scale;
};

struct cGlyphSpec {
  std::vector<std::vector<cPt>> contours;  // a simple glyph (none and no parts: empty)
  std::vector<cPart> parts;                // a composite when not empty
  uint16 advance = 500;
  sint16 lsb = 0;
  bool ownBox = false;  // the header's box below instead of the points' one
  bool thin = false;    // has contours of one or two points, or stems thinner than a pixel
  bool zeroContours = false;  // a record of no contours instead of no record
  std::vector<uint8> program;  // instructions (a composite's follow its last part)
  sint16 box[4] = {0, 0, 0, 0};
};

struct cFaceSpec {
  std::vector<cGlyphSpec> glyphs;
  uint16 unitsPerEm = 2048;
  bool longLoca = false;
  uint16 hMetrics = 0;  // numberOfHMetrics (0: one per glyph)
  std::vector<cSfntFont::cSub> cmaps;
  bool scrambled = false;  // directory unsorted, tables in another order, checksums wrong
};

void Coordinates(cSfntBytes& out, const std::vector<sint32>& deltas, std::vector<uint8>& flags, uint8 shortBit,
                 uint8 sameBit) {
  for (size_t i = 0; i < deltas.size(); ++i) {
    const sint32 d = deltas[i];
    if (d == 0) {
      flags[i] |= sameBit;
    } else if (d > -256 && d < 256) {
      flags[i] |= shortBit | (d > 0 ? sameBit : 0);
      out.U8(uint32(d < 0 ? -d : d));
    } else {
      out.S16(d);
    }
  }
}

// A simple glyph with short vectors, repeated coordinates and repeat flags.
std::vector<uint8> SimpleGlyph(const cGlyphSpec& g) {
  std::vector<cPt> all;
  for (const auto& c : g.contours) all.insert(all.end(), c.begin(), c.end());
  sint32 box[4] = {32767, 32767, -32768, -32768};
  for (const cPt& p : all)
    box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::max(box[2], p.x),
    box[3] = std::max(box[3], p.y);
  if (g.ownBox || all.empty())
    for (int i = 0; i < 4; ++i) box[i] = g.box[i];
  cSfntBytes out;
  out.S16(sint32(g.contours.size())).S16(box[0]).S16(box[1]).S16(box[2]).S16(box[3]);
  sint32 end = -1;
  for (const auto& c : g.contours) out.U16(uint32(end += sint32(c.size())));
  out.U16(uint32(g.program.size())).Bytes(g.program);
  std::vector<sint32> dx, dy;
  sint32 lx = 0, ly = 0;
  for (const cPt& p : all) dx.push_back(p.x - lx), dy.push_back(p.y - ly), lx = p.x, ly = p.y;
  std::vector<uint8> flags(all.size());
  for (size_t i = 0; i < all.size(); ++i) flags[i] = all[i].on ? 1 : 0;
  cSfntBytes xs, ys;
  Coordinates(xs, dx, flags, 0x02, 0x10);
  Coordinates(ys, dy, flags, 0x04, 0x20);
  for (size_t i = 0; i < flags.size();) {
    size_t run = 1;
    while (i + run < flags.size() && flags[i + run] == flags[i] && run < 256) ++run;
    if (run > 2) {
      out.U8(flags[i] | 0x08).U8(uint32(run - 1));
    } else {
      for (size_t k = 0; k < run; ++k) out.U8(flags[i]);
    }
    i += run;
  }
  out.Bytes(xs.b).Bytes(ys.b);
  while (out.Size() % 2) out.U8(0);
  return out.b;
}

std::vector<uint8> CompositeGlyph(const cGlyphSpec& g) {
  cSfntBytes out;
  out.S16(-1).S16(g.box[0]).S16(g.box[1]).S16(g.box[2]).S16(g.box[3]);
  for (size_t i = 0; i < g.parts.size(); ++i) {
    const cPart& c = g.parts[i];
    const bool last = i + 1 == g.parts.size();
    uint16 flags = uint16((c.flags & ~(kScalerMoreComponents | kScalerWeHaveInstructions)) |
                          (last ? 0 : kScalerMoreComponents));
    if (last && !g.program.empty()) flags |= kScalerWeHaveInstructions;
    out.U16(flags).U16(c.glyph);
    if (flags & kScalerArg1And2AreWords)
      out.S16(c.arg1).S16(c.arg2);
    else
      out.U8(uint32(c.arg1) & 0xFF).U8(uint32(c.arg2) & 0xFF);
    for (sint16 v : c.scale) out.S16(v);
  }
  if (!g.program.empty()) out.U16(uint32(g.program.size())).Bytes(g.program);
  while (out.Size() % 2) out.U8(0);
  return out.b;
}

uint32 Checksum(const std::vector<uint8>& t) {
  uint32 sum = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32 w = 0;
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < t.size() ? t[i + k] : 0);
    sum += w;
  }
  return sum;
}

std::vector<uint8> WriteFace(const cFaceSpec& spec) {
  const uint16 n = uint16(spec.glyphs.size());
  std::map<std::string, std::vector<uint8>> tables;
  tables["head"] = cSfntFont::Head(spec.unitsPerEm, spec.longLoca ? 1 : 0);
  const uint16 metrics = spec.hMetrics ? spec.hMetrics : n;
  tables["hhea"] = cSfntFont::Hhea(sint16(spec.unitsPerEm * 3 / 4), sint16(-sint32(spec.unitsPerEm) / 4), 0, metrics);
  tables["maxp"] = cSfntFont::Maxp(n);
  cSfntBytes loca, glyf, hmtx;
  for (uint16 i = 0; i < n; ++i) {
    const cGlyphSpec& g = spec.glyphs[i];
    if (spec.longLoca)
      loca.U32(uint32(glyf.Size()));
    else
      loca.U16(uint32(glyf.Size() / 2));
    if (!g.parts.empty())
      glyf.Bytes(CompositeGlyph(g));
    else if (!g.contours.empty() || g.zeroContours)
      glyf.Bytes(SimpleGlyph(g));
    if (i < metrics)
      hmtx.U16(g.advance).S16(g.lsb);
    else
      hmtx.S16(g.lsb);
  }
  if (spec.longLoca)
    loca.U32(uint32(glyf.Size()));
  else
    loca.U16(uint32(glyf.Size() / 2));
  tables["loca"] = loca.b;
  tables["glyf"] = glyf.b;
  tables["hmtx"] = hmtx.b;
  tables["cmap"] = cSfntFont::Cmap(spec.cmaps);
  const std::vector<uint8> family = {0, 'U', 0, 'n', 0, 'u'};
  tables["name"] = cSfntFont::Name({{3, 1, 0x409, 1, family}, {3, 1, 0x409, 2, {0, 'R'}}, {3, 1, 0x409, 4, family}});
  cSfntBytes post;
  post.U32(0x00030000).U32(0).S16(-100).S16(50).U32(0).Pad(16);
  tables["post"] = post.b;
  cSfntBytes os2;
  os2.U16(0).S16(500).U16(400).U16(5).Pad(78 - 8);
  tables["OS/2"] = os2.b;
  std::vector<std::string> order;
  for (const auto& t : tables) order.push_back(t.first);
  if (spec.scrambled) std::reverse(order.begin(), order.end());
  cSfntBytes out;
  uint16 power = 1, selector = 0;
  while (power * 2 <= order.size()) power *= 2, ++selector;
  out.U32(0x00010000).U16(uint16(order.size())).U16(power * 16u).U16(selector);
  out.U16(uint16(order.size() * 16 - power * 16u));
  const size_t dir = out.Size();
  out.Pad(16 * order.size());
  // Table data in the opposite order of the directory when scrambled.
  std::vector<size_t> dataOrder(order.size());
  for (size_t i = 0; i < order.size(); ++i) dataOrder[i] = spec.scrambled ? order.size() - 1 - i : i;
  for (size_t k : dataOrder) {
    while (out.Size() % 4) out.U8(0);
    const std::vector<uint8>& t = tables[order[k]];
    const size_t e = dir + 16 * k;
    for (int c = 0; c < 4; ++c) out.b[e + size_t(c)] = uint8(order[k][size_t(c)]);
    out.Put32(e + 4, spec.scrambled ? 0xDEADBEEF : Checksum(t));
    out.Put32(e + 8, uint32(out.Size()));
    out.Put32(e + 12, uint32(t.size()));
    out.Bytes(t);
  }
  while (out.Size() % 4) out.U8(0);
  return out.b;
}

// Format 4 from segments (start, end, delta, glyph array or none for delta only).
struct cSegment {
  uint16 start, end;
  sint32 delta;
  std::vector<uint16> glyphs;
};
std::vector<uint8> Format4(std::vector<cSegment> segments) {
  segments.push_back({0xFFFF, 0xFFFF, 1, {}});
  const uint32 segs = uint32(segments.size());
  cSfntBytes s;
  s.U16(4).U16(0).U16(0).U16(segs * 2).U16(0).U16(0).U16(0);
  for (const cSegment& g : segments) s.U16(g.end);
  s.U16(0);
  for (const cSegment& g : segments) s.U16(g.start);
  for (const cSegment& g : segments) s.U16(uint32(g.delta) & 0xFFFF);
  // idRangeOffsets point past the array, at each segment's own run of glyphs.
  uint32 array = 0;
  for (uint32 i = 0; i < segs; ++i) {
    const cSegment& g = segments[i];
    s.U16(g.glyphs.empty() ? 0 : 2 * (segs - i) + 2 * array);
    array += uint32(g.glyphs.size());
  }
  for (const cSegment& g : segments)
    for (uint16 v : g.glyphs) s.U16(v);
  s.Put16(2, uint32(s.Size()));
  return s.b;
}
std::vector<uint8> Format0(const std::map<uint8, uint8>& codes) {
  cSfntBytes s;
  s.U16(0).U16(262).U16(0);
  for (int i = 0; i < 256; ++i) s.U8(codes.count(uint8(i)) ? codes.at(uint8(i)) : 0);
  return s.b;
}
std::vector<uint8> Format6(uint16 first, const std::vector<uint16>& glyphs) {
  cSfntBytes s;
  s.U16(6).U16(uint32(10 + 2 * glyphs.size())).U16(0).U16(first).U16(uint32(glyphs.size()));
  for (uint16 g : glyphs) s.U16(g);
  return s.b;
}
// Format 2: single bytes 0x20-0x2F through subheader 0, two-byte codes 0x81 0x40-0x4F through subheader 1.
std::vector<uint8> Format2() {
  cSfntBytes s;
  s.U16(2).U16(0).U16(0);
  for (int i = 0; i < 256; ++i) s.U16(i == 0x81 ? 8 : 0);
  s.U16(0x20).U16(16).S16(0).U16(2 + 8);               // subheader 0 (its idRangeOffset counts from here)
  s.U16(0x40).U16(16).S16(-1).U16(2 + 2 * 16);         // subheader 1
  for (int i = 0; i < 16; ++i) s.U16(uint32(i % 23 + 1));  // subheader 0's glyphs
  for (int i = 0; i < 16; ++i) s.U16(uint32(i % 7));       // subheader 1's (0 stays 0, the rest less 1)
  s.Put16(2, uint32(s.Size()));
  return s.b;
}
std::vector<uint8> Format12(const std::vector<std::array<uint32, 3>>& groups) {
  cSfntBytes s;
  s.U16(12).U16(0).U32(uint32(16 + 12 * groups.size())).U32(0).U32(uint32(groups.size()));
  for (const auto& g : groups) s.U32(g[0]).U32(g[1]).U32(g[2]);
  return s.b;
}

std::vector<cPt> Box(sint32 x0, sint32 y0, sint32 x1, sint32 y1, bool clockwise = true) {
  if (clockwise) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A circle of off-curve points only (every on-curve point implied).
std::vector<cPt> OffCircle(sint32 cx, sint32 cy, sint32 r, int n) {
  std::vector<cPt> c;
  for (int i = 0; i < n; ++i) {
    const double a = -2 * 3.14159265358979 * i / n;
    c.push_back({cx + sint32(std::lround(r * std::cos(a))), cy + sint32(std::lround(r * std::sin(a))), false});
  }
  return c;
}

// The glyph set, in units of 2048 per em; scaled for other em sizes.
std::vector<cGlyphSpec> Glyphs(double k) {
  auto s = [k](sint32 v) { return sint32(std::lround(v * k)); };
  auto box = [&](sint32 x0, sint32 y0, sint32 x1, sint32 y1, bool cw = true) {
    return Box(s(x0), s(y0), s(x1), s(y1), cw);
  };
  std::vector<cGlyphSpec> g(34);
  // 0: empty notdef. 1: a square. 2: a square with a negative side bearing.
  g[0].advance = uint16(s(1000));
  g[1].contours = {box(200, 0, 1200, 1000)};
  g[1].advance = uint16(s(1400)), g[1].lsb = sint16(s(200));
  g[2].contours = {box(-300, -200, 700, 1300)};
  g[2].advance = uint16(s(800)), g[2].lsb = sint16(s(-300));
  // 3: quadratic curves with many implied on-curve points; 4: a contour that
  // starts on an off-curve point; 5: all off-curve.
  {
    std::vector<cPt> c = {{s(100), s(0)}};
    for (int i = 0; i < 8; ++i) c.push_back({s(100 + 150 * i), s(i % 2 ? 600 : 900), false});
    c.push_back({s(1300), s(0)});
    g[3].contours = {c};
    g[3].advance = uint16(s(1400)), g[3].lsb = sint16(s(100));
  }
  g[4].contours = {{{s(700), s(1400), false}, {s(1300), s(700)}, {s(700), s(0), false}, {s(100), s(700)}}};
  g[4].advance = uint16(s(1400)), g[4].lsb = sint16(s(100));
  g[5].contours = {OffCircle(s(800), s(700), s(600), 7)};
  g[5].advance = uint16(s(1600)), g[5].lsb = sint16(s(200));
  // 6: one-point and two-point contours beside a square (nothing to fill).
  g[6].contours = {{{s(50), s(50)}}, {{s(60), s(1500)}, {s(900), s(1500)}}, box(300, 300, 900, 900),
                   {{s(1000), s(0), false}}};
  g[6].advance = uint16(s(1200)), g[6].lsb = sint16(s(50)), g[6].thin = true;
  // 7: overlapping squares wound the same way (one area), 8: wound the other
  // way (the overlap cancels under the non-zero rule).
  g[7].contours = {box(100, 0, 900, 800), box(500, 400, 1300, 1200)};
  g[7].advance = uint16(s(1400)), g[7].lsb = sint16(s(100));
  g[8].contours = {box(100, 0, 900, 800), box(500, 400, 1300, 1200, false)};
  g[8].advance = uint16(s(1400)), g[8].lsb = sint16(s(100));
  // 9: a header box wider than the points (the origin follows the header).
  g[9].contours = {box(300, 0, 1000, 900)};
  g[9].ownBox = true;
  g[9].box[0] = sint16(s(100)), g[9].box[1] = sint16(s(-100));
  g[9].box[2] = sint16(s(1300)), g[9].box[3] = sint16(s(1500));
  g[9].advance = uint16(s(1400)), g[9].lsb = sint16(s(100));
  // 10: empty with an advance (and a side bearing of 0, as glyphs without
  // contours have: the scaler puts their origin at 0 whatever the bearing).
  g[10].advance = uint16(s(700));
  // Composites. 11: byte offsets; 12: word offsets; 13: a scale; 14: x and y
  // scales; 15: a 2x2 transform; 16: USE_MY_METRICS on the second part;
  // 17: nested (of 11 and 13); 18: a part that is an empty glyph; 19:
  // point-matched (glyph 1's point 0 onto the composite's point 2).
  const uint16 xy = kScalerArgsAreXYValues, words = kScalerArg1And2AreWords;
  g[11].parts = {{xy, 1, s(-100), s(50), {}}, {xy, 5, s(120), s(-127), {}}};
  g[11].advance = uint16(s(1500));
  g[12].parts = {{xy | words, 1, s(-400), s(300), {}}, {xy | words, 4, s(1500), s(-700), {}}};
  g[12].advance = uint16(s(3000));
  g[13].parts = {{xy | words | kScalerWeHaveAScale, 3, s(200), s(100), {sint16(0x2C00)}}};
  g[13].advance = uint16(s(1200));
  g[14].parts = {{xy | words | kScalerWeHaveAnXAndYScale, 4, s(10), 0, {sint16(0x6000), sint16(0x2000)}}};
  g[14].advance = uint16(s(2100));
  g[15].parts = {{xy | words | kScalerWeHaveATwoByTwo, 1, s(300), 0,
                  {sint16(0x3000), sint16(0x0800), sint16(-0x1000), sint16(0x4000)}}};
  g[15].advance = uint16(s(1800));
  g[16].parts = {{xy, 2, 0, 0, {}}, {xy | words | kScalerUseMyMetrics, 7, s(200), s(-50), {}}};
  g[16].advance = uint16(s(333));  // not used: glyph 7's metrics are
  g[17].parts = {{xy | words, 11, 0, 0, {}}, {xy | words, 13, s(1400), s(200), {}}};
  g[17].advance = uint16(s(2900));
  g[18].parts = {{xy, 10, s(20), 0, {}}, {xy | words, 1, s(-200), 0, {}}};
  g[18].advance = uint16(s(1300));
  g[19].parts = {{xy | words, 8, 0, 0, {}}, {0, 1, 2, 0, {}}};
  g[19].advance = uint16(s(2600));
  // 20-23: where numberOfHMetrics is 20 or 21, past its end (the last advance
  // repeats, the side bearings are read on). 23 has no outline.
  g[20].contours = {box(0, 0, 400, 400)};
  g[21].contours = {box(-100, 0, 300, 500)}, g[21].lsb = sint16(s(-100));
  g[22].parts = {{xy, 20, s(100), s(100), {}}};
  g[23].advance = 0;
  // 24: only an empty part; 25: the metrics of an empty part.
  g[24].parts = {{xy, 0, 0, 0, {}}};
  g[25].parts = {{xy | kScalerUseMyMetrics, 10, 0, 0, {}}, {xy | words, 1, s(-300), 0, {}}};
  // 26: twelve contours (more than a glyph record holds inline); 27: two of
  // them with a program after the parts (it only moves data on the stack).
  for (int i = 0; i < 12; ++i)
    g[26].contours.push_back(box(100 + 100 * i, 100 * (i % 3), 160 + 100 * i, 300 + 100 * (i % 3)));
  g[26].advance = uint16(s(1400)), g[26].lsb = sint16(s(100)), g[26].thin = true;
  g[27].parts = {{xy | words, 26, 0, 0, {}}, {xy | words, 26, s(30), s(700), {}}};
  g[27].program = {0xB0, 0x07, 0x21};  // PUSHB 7, POP
  g[27].advance = uint16(s(1500)), g[27].thin = true;
  // 28: a polygon of 600 points (flags repeat past 255); 29: a record of no
  // contours; 30: a simple glyph with a program.
  g[28].contours.resize(1);
  for (int i = 0; i < 600; ++i) {
    const double a = -2 * 3.14159265358979 * i / 600;
    const sint32 x = 800 + sint32(std::lround(700 * std::cos(a))), y = 800 + sint32(std::lround(700 * std::sin(a)));
    g[28].contours[0].push_back({s(x), s(y)});
  }
  g[28].advance = uint16(s(1600)), g[28].lsb = sint16(s(100));
  g[29].zeroContours = true;
  g[29].advance = uint16(s(600));
  g[30].contours = {box(200, 0, 700, 1200)};
  g[30].program = {0xB1, 0x01, 0x02, 0x21, 0x21};  // PUSHB 1 2, POP, POP
  g[30].advance = uint16(s(900)), g[30].lsb = sint16(s(200));
  // 31: a header box far right of the points: the origin moves with it, the
  // advance stays (the advance point lies beyond 16 bits). 32: an advance of
  // more than 32767 units in the em of 16384.
  g[31].contours = {box(300, 0, 1000, 900)};
  g[31].ownBox = k > 0.1;  // (in an em of 16 that is 2000 em away, beyond FreeType's raster)
  g[31].box[0] = 32000, g[31].box[2] = 32700, g[31].box[3] = sint16(s(900));
  g[31].advance = uint16(s(1400));
  g[32].contours = {box(100, 0, 3900, 500)};
  g[32].advance = uint16(s(5000)), g[32].lsb = sint16(s(100));
  // 33: first and last points off-curve, the others on it.
  g[33].contours = {{{s(700), s(1400), false}, {s(1300), s(900)}, {s(1300), s(300)}, {s(600), s(0), false}}};
  g[33].advance = uint16(s(1400)), g[33].lsb = sint16(s(600));
  return g;
}

struct cInk {
  long total = 0;
  sint32 x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);  // pixels with any ink, y upward
  void Add(sint32 x, sint32 y, int v) {
    if (!v) return;
    total += v;
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};

class UnusualFontTest : public ::testing::Test {
 protected:
  struct cOpened {
    std::vector<uint8> bytes;
    FT_Face face = nullptr;
    cOpenedFont ours;
  };
  cFreeTypeLibrary ft;

  void Open(const cFaceSpec& spec, cOpened* o) {
    o->bytes = WriteFace(spec);
    ASSERT_EQ(FT_New_Memory_Face(ft.library, o->bytes.data(), FT_Long(o->bytes.size()), 0, &o->face), 0);
    ASSERT_TRUE(o->ours.Open(o->bytes)) << o->ours.error;
    o->ours.instance->expandGrey = true;
  }
  static void Close(cOpened* o) {
    if (o->face) FT_Done_Face(o->face);
    o->face = nullptr;
  }

  // Every glyph at each size: the same advance and bitmap box, ink within tolerance.
  void CompareGlyphs(const cFaceSpec& spec, const std::string& what, bool hinted = false) {
    cOpened o;
    Open(spec, &o);
    if (!o.face || !o.ours.instance) return Close(&o);
    EXPECT_EQ(ScalerFontGlyphCount(o.ours.font), o.face->num_glyphs) << what;
    int inked = 0;
    for (int ppem : {9, 16, 25, 60}) {
      ASSERT_TRUE(o.ours.SetSize(ppem));
      ASSERT_EQ(FT_Set_Pixel_Sizes(o.face, 0, FT_UInt(ppem)), 0);
      for (FT_UInt g = 0; g < FT_UInt(o.face->num_glyphs); ++g) {
        for (bool grey : {true, false}) {
          SCOPED_TRACE(testing::Message() << what << " glyph " << g << " at " << ppem << " px, "
                                          << (grey ? "grey" : "bilevel"));
          // The unhinted advance (26.6, not rounded), then the glyph as compared.
          ASSERT_EQ(FT_Load_Glyph(o.face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
          const FT_Pos unhintedAdvance = o.face->glyph->advance.x;
          if (hinted) {
            ASSERT_EQ(FT_Load_Glyph(o.face, g, (grey ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO) |
                                                   FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP),
                      0);
          }
          const FT_GlyphSlot slot = o.face->glyph;
          ASSERT_EQ(FT_Render_Glyph(slot, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
          const uint16 flags = kScalerRenderGlyphIndex | kScalerRenderStrikes | (hinted ? kScalerRenderHint : 0);
          ASSERT_TRUE(o.ours.Render(g, grey ? 3 : 0, flags)) << o.ours.error;
          const cScalerInstance* in = o.ours.instance;
          // Advances: the pixel one rounded; the linear one within a 1/64 pixel
          // and the truncation of the 16.16 pixels per unit (at most 1/65536
          // pixel per unit of advance).
          const double units = slot->linearHoriAdvance / 65536.0 * spec.unitsPerEm / ppem;
          EXPECT_NEAR(in->linearAdvance.x / 65536.0, slot->linearHoriAdvance / 65536.0, 1.0 / 64 + units / 65536);
          // Hinted too, the advance is the unhinted one rounded (FreeType rounds
          // both phantom points instead, which differs for a fractional origin).
          EXPECT_EQ(in->hintedAdvance.x, ((unhintedAdvance + 32) & ~63) << 10);
          cInk ours, theirs;
          for (sint32 r = 0; r < in->height; ++r)
            for (sint32 c = 0; c < in->width; ++c) {
              const uint8* row = in->bitmap + r * in->rowBytes;
              const int v = grey ? row[c] : ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255;
              ours.Add((in->bitmapLeft >> 6) + c, (in->bitmapTop >> 6) - 1 - r, v);
            }
          const FT_Bitmap& b = slot->bitmap;
          for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned c = 0; c < b.width; ++c) {
              const uint8* row = b.buffer + sint32(r) * b.pitch;
              const int v = grey ? row[c] : ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255;
              theirs.Add(slot->bitmap_left + sint32(c), slot->bitmap_top - 1 - sint32(r), v);
            }
          // The interpreter's default scan control turns dropout control on
          // (FreeType's turns it off): glyphs of lone points and lines, or of
          // stems thinner than a pixel, show it by pixels of their own.
          if (hinted && !grey && spec.glyphs[g].thin) continue;
          inked += theirs.total > 0;
          if (theirs.total == 0) {
            EXPECT_LE(ours.total, 255 * 2) << "ink where FreeType has none";
            continue;
          }
          // Ink: the same box within a pixel, the same total within 6 % and
          // two pixels' worth (bilevel: the pixels the outline crosses).
          EXPECT_NEAR(ours.x0, theirs.x0, 1);
          EXPECT_NEAR(ours.x1, theirs.x1, 1);
          EXPECT_NEAR(ours.y0, theirs.y0, 1);
          EXPECT_NEAR(ours.y1, theirs.y1, 1);
          const long perimeter = 2 * ((theirs.x1 - theirs.x0 + 1) + (theirs.y1 - theirs.y0 + 1));
          const long slack = grey ? theirs.total * 6 / 100 + 2 * 255 : perimeter * 255;
          EXPECT_NEAR(double(ours.total), double(theirs.total), double(slack));
        }
      }
    }
    EXPECT_GT(inked, 4 * 2 * 20) << what;
    Close(&o);
  }
};

cFaceSpec Face(uint16 unitsPerEm, bool longLoca, uint16 hMetrics, bool scrambled) {
  cFaceSpec f;
  f.glyphs = Glyphs(unitsPerEm / 2048.0);
  f.unitsPerEm = unitsPerEm;
  f.longLoca = longLoca;
  f.hMetrics = hMetrics;
  f.scrambled = scrambled;
  f.cmaps = {{3, 1, Format4({{0x41, 0x41 + 32, -0x40, {}}})}};  // 'A' onwards: glyphs 1 onwards
  return f;
}

TEST_F(UnusualFontTest, GlyphsMatchFreeTypeAtEveryEmSize) {
  struct cCase {
    uint16 unitsPerEm;
    bool longLoca, scrambled;
    uint16 hMetrics;
  } cases[] = {{2048, false, false, 0}, {2048, true, true, 20}, {1000, false, true, 20},
               {16384, true, false, 0}, {16, false, false, 21}};
  for (const cCase& c : cases) {
    CompareGlyphs(Face(c.unitsPerEm, c.longLoca, c.hMetrics, c.scrambled),
                  "em " + std::to_string(c.unitsPerEm) + (c.longLoca ? " long loca" : " short loca"));
  }
}

// The font module hints TrueType glyphs: with no glyph programs the hinted
// glyphs keep FreeType's (interpreter 35) advances, boxes and ink.
TEST_F(UnusualFontTest, HintedGlyphsWithoutProgramsMatchFreeType) {
  FT_UInt v35 = 35;
  FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35);
  for (uint16 em : {2048, 1000, 16384, 16})
    CompareGlyphs(Face(em, em == 1000, 20, em == 16), "hinted em " + std::to_string(em), true);
}

// Several subtables in one 'cmap': the one the scaler chooses (the wanted
// platform 3 encoding 1, else the first of format 0, 2, 4, then 6) maps every
// character to FreeType's glyph for that same subtable, characters outside
// the first plane included; a 'cmap' of format 12 alone is refused.
TEST_F(UnusualFontTest, CharacterMapsMatchFreeTypeForTheChosenSubtable) {
  // Glyph arrays of format 4 plus idDelta, wrapping past 65535.
  const std::vector<uint8> unicode = Format4({{0x20, 0x3F, 0xFFE0 + 1, {}},      // delta wraps: 0x20 -> 1
                                              {0x41, 0x45, 0xFFF0, {20, 0, 19, 17, 16}},  // entries - 16, 0 stays 0
                                              {0xF000, 0xF00F, -0xF000 + 3, {}},
                                              {0xFFF0, 0xFFFE, 0x20, {}}});       // 0xFFF0 + 0x20 wraps to 16
  const std::vector<uint8> roman = Format0({{'A', 5}, {'a', 6}, {0xE9, 7}});
  const std::vector<uint8> trimmed = Format6(0x40, {0, 9, 10, 11, 12});
  const std::vector<uint8> wide = Format12({{0x41, 0x45, 1}, {0x1F600, 0x1F602, 13}});
  // Forty segments (the lookup halves the range while more than six remain),
  // every other one through a glyph array.
  std::vector<cSegment> many;
  for (uint16 i = 0; i < 40; ++i) {
    cSegment seg{uint16(0x20 + 0x1F0 * i), uint16(0x20 + 0x1F0 * i + 3 + i % 5), sint32(i * 7) - 0x20, {}};
    if (i % 2)
      for (uint16 k = seg.start; k <= seg.end; ++k) seg.glyphs.push_back(uint16((k + i) % 33));
    many.push_back(seg);
  }
  struct cCase {
    const char* what;
    std::vector<cSfntFont::cSub> cmaps;
    uint16 platform, encoding;  // the subtable chosen
  } cases[] = {
      {"unicode among others", {{0, 3, wide}, {1, 0, roman}, {3, 1, unicode}, {3, 10, wide}}, 3, 1},
      {"mac roman before unicode 2", {{1, 0, roman}, {0, 3, unicode}}, 1, 0},
      {"trimmed table only", {{1, 0, trimmed}}, 1, 0},
      {"trimmed before unicode 2", {{0, 3, trimmed}, {0, 4, unicode}}, 0, 4},
      {"high-byte table", {{3, 10, wide}, {3, 2, Format2()}}, 3, 2},
      // A table of the wanted encoding number on another platform (Mac
      // Japanese is 1, 1) does not hide the wanted one after it.
      {"unicode after mac japanese", {{1, 0, roman}, {1, 1, Format2()}, {3, 1, unicode}}, 3, 1},
      {"unicode 1.1 before unicode", {{0, 1, trimmed}, {1, 0, roman}, {3, 1, unicode}}, 3, 1},
      {"many segments", {{3, 1, Format4(many)}}, 3, 1},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.what);
    cFaceSpec spec = Face(2048, false, 0, false);
    spec.cmaps = c.cmaps;
    cOpened o;
    Open(spec, &o);
    if (!o.face || !o.ours.instance) return Close(&o);
    FT_CharMap chosen = nullptr;
    for (FT_Int i = 0; i < o.face->num_charmaps; ++i)
      if (o.face->charmaps[i]->platform_id == c.platform && o.face->charmaps[i]->encoding_id == c.encoding)
        chosen = o.face->charmaps[i];
    ASSERT_NE(chosen, nullptr);
    ASSERT_EQ(FT_Set_Charmap(o.face, chosen), 0);
    ScalerCharToGlyph(o.ours.instance, 0x41, &o.ours.error);
    ASSERT_EQ(o.ours.error, 0);
    EXPECT_EQ(o.ours.font->cmap->format, FT_Get_CMap_Format(chosen));
    int mismatches = 0, mapped = 0;
    // The first 768 codes, the high-byte and private-use blocks, the end of the
    // first plane, and the same places one and two planes further.
    std::vector<uint32> codes;
    for (uint32 plane : {0x00000u, 0x10000u, 0x20000u})
      for (const auto& r : {std::array<uint32, 2>{0, 0x300}, {0x8100, 0x8300}, {0xF000, 0xF100}, {0xFF00, 0x10000}})
        for (uint32 code = plane + r[0]; code < plane + r[1]; ++code) codes.push_back(code);
    for (uint32 code = 0x300; code < 0x5000; ++code) codes.push_back(code);  // the many segments
    for (uint32 code = 0x1F500; code < 0x1F700; ++code) codes.push_back(code);
    for (uint32 code : codes) {
      const uint16 ours = ScalerCharToGlyph(o.ours.instance, code, &o.ours.error);
      ASSERT_EQ(o.ours.error, 0);
      const FT_UInt theirs = FT_Get_Char_Index(o.face, code);
      mapped += theirs != 0;
      if (ours != theirs && mismatches++ < 8)
        ADD_FAILURE() << "code 0x" << std::hex << code << std::dec << ": ours " << ours << " FreeType " << theirs;
    }
    EXPECT_GT(mapped, 2);
    Close(&o);
  }
  // Format 12 alone: no subtable the scaler reads, a clear refusal (not glyph 0 for everything).
  cFaceSpec spec = Face(2048, false, 0, false);
  spec.cmaps = {{3, 10, wide}};
  cOpened o;
  Open(spec, &o);
  ASSERT_TRUE(o.face && o.ours.instance);
  ScalerCharToGlyph(o.ours.instance, 0x41, &o.ours.error);
  EXPECT_EQ(o.ours.error, kScalerErrNoCmap);
  Close(&o);
}

// Through the font object, as text is drawn: each character's glyph and its
// advance are FreeType's (its Unicode map; the advance hinted without glyph
// programs is the unhinted one rounded), and its bitmap sits where FreeType's
// does within a pixel.
TEST_F(UnusualFontTest, FontObjectGlyphsMatchFreeType) {
  cFaceSpec wideEm = Face(16384, true, 0, true);
  cFaceSpec japanese = Face(2048, false, 0, false);
  japanese.cmaps = {{1, 0, Format0({{'A', 5}})}, {1, 1, Format2()}, {3, 1, japanese.cmaps[0].bytes}};
  FT_UInt v35 = 35;
  FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35);
  int face = 0;
  for (const cFaceSpec* spec : {&wideEm, &japanese}) {
    SCOPED_TRACE(testing::Message() << "face " << face);
    const std::string path = testing::TempDir() + "unusual_face_" + std::to_string(face++) + ".ttf";
    const std::vector<uint8> bytes = WriteFace(*spec);
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    FT_Face theirs = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(ft.library, bytes.data(), FT_Long(bytes.size()), 0, &theirs), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(theirs, 0, 25), 0);
    cJQFont* font = new cJQFont();
    font->AddRef();
    font->SetFilePath(cJQString(path.c_str()));
    font->SetSize(25);
    font->SetRenderMode(kFontRenderBlend);
    ASSERT_TRUE(font->Open());
    for (uint32 code = 'A'; code <= 'A' + 32; ++code) {
      const FT_UInt g = FT_Get_Char_Index(theirs, code);
      ASSERT_NE(g, 0u) << code;
      ASSERT_EQ(FT_Load_Glyph(theirs, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
      const sint32 advance = sint32((theirs->glyph->advance.x + 32) >> 6);
      ASSERT_EQ(FT_Load_Glyph(theirs, g, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP), 0);
      ASSERT_EQ(FT_Render_Glyph(theirs->glyph, FT_RENDER_MODE_NORMAL), 0);
      const cJQCachedGlyph* ours = font->FindGlyph(code);
      ASSERT_NE(ours, nullptr);
      EXPECT_EQ(ours->advance, advance) << "glyph " << g;
      // (FreeType's bitmap spans lone points too, which have no ink.)
      if (theirs->glyph->bitmap.width == 0 || spec->glyphs[g].thin) continue;
      EXPECT_NEAR(ours->leftOffset, theirs->glyph->bitmap_left, 1) << "glyph " << g;
      EXPECT_NEAR(ours->right - ours->left, sint32(theirs->glyph->bitmap.width), 1) << "glyph " << g;
    }
    font->Release();
    FT_Done_Face(theirs);
    std::remove(path.c_str());
  }
}

}  // namespace nUnusualFonts
#endif
