// The CFF reader against FreeType's CFF driver on the URW fonts (as OpenType
// files and as bare CFF cut out of them): every glyph's font-unit outline
// (points, on-curve flags, contour ends), advance and name, and unhinted
// bilevel renders that differ only on pixels the outline crosses.
#ifdef JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "CffBuilder.h"
#include "FreeTypeOracle.h"
#include "ScalerFontSupport.h"
#include "fonts/scaler/ScalerCff.h"

namespace {

struct cCffOracleCase {
  const char* file;
  bool bare;  // the CFF table cut out of the OpenType file
};

// Opens the same bytes in both libraries. FreeType reads a memory face in place without copying
// it, so bytes_ must stay unchanged until TearDown has released face_.
class ScalerCffOracleTest : public ::testing::TestWithParam<cCffOracleCase> {
 protected:
  void SetUp() override {
    // A font that is not installed skips the test, while one that is present but yields no CFF
    // table fails it. That is why emptiness is checked both before and after the cut.
    bytes_ = ReadFileBytes(UrwFontPath(GetParam().file));
    if (bytes_.empty()) GTEST_SKIP() << "fonts-urw-base35 is needed for " << GetParam().file;
    if (GetParam().bare) bytes_ = CutCffTable(bytes_);
    ASSERT_FALSE(bytes_.empty());
    ASSERT_FALSE(FT_New_Memory_Face(ft_.library, bytes_.data(), FT_Long(bytes_.size()), 0, &face_));
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp, when face_ is still null.
    if (face_) FT_Done_Face(face_);
  }
  std::vector<uint8> bytes_;
  cFreeTypeLibrary ft_;
  FT_Face face_ = nullptr;
};

TEST_P(ScalerCffOracleTest, OutlinesAdvancesAndNamesMatchFreeType) {
  cOpenedFont f;
  ASSERT_TRUE(f.Open(bytes_)) << f.error;
  EXPECT_EQ(f.font->format, GetParam().bare ? kScalerFormatCff : kScalerFormatSfntOther);
  ASSERT_NE(f.font->cff, nullptr);
  cScalerCffFont* cff = f.font->cff;
  // This has to be fatal: the loop below uses one glyph index for both fonts.
  ASSERT_EQ(sint32(cff->glyphCount), sint32(face_->num_glyphs));
  EXPECT_EQ(ScalerFontUnitsPerEm(f.font), sint32(face_->units_per_EM));
  int reported = 0;
  for (FT_UInt g = 0; g < FT_UInt(face_->num_glyphs); ++g) {
    // FT_LOAD_NO_SCALE leaves the points in font units, so they can be compared exactly with fx
    // and fy. FreeType returns 0 on success, hence ASSERT_FALSE.
    ASSERT_FALSE(FT_Load_Glyph(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) << g;
    const FT_Outline& o = face_->glyph->outline;
    sint32 advance = 0;
    cScalerGlyph* glyph = ScalerCffLoadGlyph(cff, g, &advance, nullptr);
    EXPECT_EQ(advance, sint32(face_->glyph->metrics.horiAdvance)) << g;
    // The counts are compared first, and a false result stops both loops, so neither side's arrays
    // are read past their end.
    bool same = glyph->pointCount == o.n_points && glyph->contourCount == o.n_contours;
    for (int c = 0; same && c < o.n_contours; ++c) same = glyph->contourEnd[c] == o.contours[c];
    for (int i = 0; same && i < o.n_points; ++i)
      same = glyph->fx[i] == o.points[i].x && glyph->fy[i] == o.points[i].y &&
             bool(glyph->onCurve[i]) == (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON);
    // The counter advances only on a mismatch. The first five bad glyphs are printed, each with at
    // most 40 points; later ones stay silent, but the test has already failed by then.
    if (!same && reported++ < 5) {
      std::string detail;
      for (int i = 0; i < std::max<int>(glyph->pointCount, o.n_points) && i < 40; ++i) {
        detail += "\n  " + std::to_string(i) + ": ";
        if (i < glyph->pointCount)
          detail += std::to_string(glyph->fx[i]) + "," + std::to_string(glyph->fy[i]) + (glyph->onCurve[i] ? " on" : " off");
        detail += " | ";
        if (i < o.n_points)
          detail += std::to_string(o.points[i].x) + "," + std::to_string(o.points[i].y) +
                    (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON ? " on" : " off");
      }
      ADD_FAILURE() << GetParam().file << " glyph " << g << ": " << glyph->pointCount << " points in "
                    << glyph->contourCount << " contours, FreeType " << o.n_points << " in " << o.n_contours
                    << detail;
    }
    ScalerDeleteGlyph(glyph);
    // Glyph names: the name's code leads back to the glyph through the encoding.
    char name[64] = {};
    if (!FT_Get_Glyph_Name(face_, g, name, sizeof name)) {
      uint32 length = 0;
      bool found = false;
      // Each charset entry carries its own glyph number, so the entry is searched for instead of
      // indexed by g. If no entry has the glyph, no name is compared.
      for (uint32 k = 0; k < cff->glyphCount && !found; ++k)
        if (cff->charset[k].glyph == g) {
          const char* ours = ScalerCffStringName(cff, cff->charset[k].id, &length);
          found = true;
          // The string is built from the returned length, so the check does not depend on a
          // terminating zero.
          EXPECT_EQ(std::string(ours, length), std::string(name)) << g;
        }
      // Despite its name this returns a character code, not a glyph index, and 0 when the name has
      // no code. Unencoded glyphs therefore skip the round trip.
      const uint16 code = ScalerCffGlyphByName(cff, name);
      if (code) {
        bool hit = false;
        EXPECT_EQ(ScalerCffCharToGlyph(cff, code, &hit), g) << name;
        EXPECT_TRUE(hit);
      }
    }
  }
  EXPECT_EQ(ScalerCffGlyphByName(cff, "A"), 'A');
  EXPECT_EQ(ScalerCffGlyphByName(cff, "no-such-glyph"), 0);
}

// Pixels within an eighth of a pixel of the outline, curves flattened finely.
std::vector<uint8> CrossedPixels(const FT_Outline& o, sint32 x0, sint32 y0, sint32 w, sint32 h) {
  // Row 0 of the mask is the lowest row, at y0, and coordinates are in 64ths of a pixel.
  std::vector<uint8> mask(size_t(w) * size_t(h));
  auto mark = [&](double x, double y) {
    for (double dx : {-8.0, 0.0, 8.0})
      for (double dy : {-8.0, 0.0, 8.0}) {
        // floor is needed because a cast rounds towards zero: x = -10 lies in pixel -1, but the
        // cast would give 0. A point at x = 60 marks pixels 0 and 1, since 60 + 8 passes 64.
        const sint32 px = sint32(std::floor((x + dx) / 64)) - x0, py = sint32(std::floor((y + dy) / 64)) - y0;
        if (px >= 0 && py >= 0 && px < w && py < h) mask[size_t(py) * size_t(w) + size_t(px)] = 1;
      }
  };
  auto segment = [&](const double* px, const double* py, int n) {  // n = 2 line, 4 cubic
    const int steps = n == 2 ? 1 : 64;
    double lx = px[0], ly = py[0];
    for (int s = 1; s <= steps; ++s) {
      const double t = double(s) / steps, u = 1 - t;
      const double x = n == 2 ? px[1] : u * u * u * px[0] + 3 * u * u * t * px[1] + 3 * u * t * t * px[2] + t * t * t * px[3];
      const double y = n == 2 ? py[1] : u * u * u * py[0] + 3 * u * u * t * py[1] + 3 * u * t * t * py[2] + t * t * t * py[3];
      // Splits each piece so that marks lie less than 4 units apart along either axis, well within
      // the 8-unit reach of mark. A 10-unit piece gives int(2.5) + 1 = 3 parts.
      const int sub = int(std::max(std::abs(x - lx), std::abs(y - ly)) / 4) + 1;
      for (int k = 0; k <= sub; ++k) mark(lx + (x - lx) * k / sub, ly + (y - ly) * k / sub);
      lx = x, ly = y;
    }
  };
  int first = 0;
  for (int c = 0; c < o.n_contours; ++c) {
    const int last = o.contours[c], n = last - first + 1;
    // k stands on the on-curve start of a segment, which relies on off-curve points coming in
    // pairs. The modulo closes the contour: with four points on, off, off, on, k = 0 takes the
    // cubic to point 3 and k = 3 the line back to point 0.
    for (int k = 0; k < n;) {
      const int a = first + k;
      const int b = first + (k + 1) % n;
      if (FT_CURVE_TAG(o.tags[b]) == FT_CURVE_TAG_ON) {
        const double px[2] = {double(o.points[a].x), double(o.points[b].x)};
        const double py[2] = {double(o.points[a].y), double(o.points[b].y)};
        segment(px, py, 2);
        k += 1;
      } else {
        const int c2 = first + (k + 2) % n, d = first + (k + 3) % n;
        const double px[4] = {double(o.points[a].x), double(o.points[b].x), double(o.points[c2].x), double(o.points[d].x)};
        const double py[4] = {double(o.points[a].y), double(o.points[b].y), double(o.points[c2].y), double(o.points[d].y)};
        segment(px, py, 4);
        k += 3;
      }
    }
    first = last + 1;
  }
  return mask;
}

// Away from the outline a pixel is wholly inside or outside, so both rasterisers must agree there.
// On crossed pixels rounding may decide, so those are left out.
TEST_P(ScalerCffOracleTest, UnhintedBilevelRendersDifferOnlyOnTheBoundary) {
  const int ppem = 24;
  cOpenedFont f;
  ASSERT_TRUE(f.Open(bytes_)) << f.error;
  ASSERT_TRUE(f.SetSize(ppem));
  ASSERT_FALSE(FT_Set_Pixel_Sizes(face_, 0, ppem));
  int reported = 0, rendered = 0;
  for (FT_UInt g = 0; g < FT_UInt(face_->num_glyphs); ++g) {
    ASSERT_FALSE(FT_Load_Glyph(face_, g, FT_LOAD_NO_HINTING));
    const FT_Outline& o = face_->glyph->outline;
    if (o.n_points == 0) continue;
    FT_BBox box;
    FT_Outline_Get_CBox(&o, &box);
    // Rounds the box outwards to whole pixels and adds a margin of two. For xMin = 70 and xMax =
    // 130, x0 is 1 - 2 = -1 and w is 3 + 2 + 1 = 6.
    const sint32 x0 = sint32(box.xMin >> 6) - 2, y0 = sint32(box.yMin >> 6) - 2;
    const sint32 w = sint32((box.xMax + 63) >> 6) + 2 - x0, h = sint32((box.yMax + 63) >> 6) + 2 - y0;
    const std::vector<uint8> boundary = CrossedPixels(o, x0, y0, w, h);
    // FreeType's own bilevel fill of its outline, without its dropout pixels.
    std::vector<uint8> ref(size_t(w) * size_t(h));
    {
      FT_Outline copy = o;
      // Copying FT_Outline copies only its pointers. The points need their own storage, or the
      // shift to the bitmap's origin would move the glyph slot's outline, which o still refers to.
      std::vector<FT_Vector> points(o.points, o.points + o.n_points);
      for (FT_Vector& p : points) p.x -= x0 * 64, p.y -= y0 * 64;
      copy.points = points.data();
      copy.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
      const int pitch = (w + 7) / 8;
      std::vector<uint8> buffer(size_t(pitch) * size_t(h));
      FT_Bitmap bitmap{};
      bitmap.rows = unsigned(h);
      bitmap.width = unsigned(w);
      bitmap.pitch = pitch;
      bitmap.buffer = buffer.data();
      bitmap.num_grays = 2;
      bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
      ASSERT_FALSE(FT_Outline_Get_Bitmap(ft_.library, &copy, &bitmap));
      // A positive pitch puts the top row first in the buffer, while ref counts upwards like the
      // mask, so row j goes to h - 1 - j. The leftmost pixel is the high bit of its byte.
      for (sint32 j = 0; j < h; ++j)
        for (sint32 i = 0; i < w; ++i)
          ref[size_t(h - 1 - j) * size_t(w) + size_t(i)] = (buffer[size_t(j) * pitch + size_t(i >> 3)] >> (7 - (i & 7))) & 1;
    }
    ASSERT_TRUE(f.Render(g, 0, kScalerRenderStrikes | kScalerRenderGlyphIndex)) << f.error;
    const cScalerInstance* in = f.instance;
    ++rendered;
    const sint32 left = in->bitmapLeft >> 6, top = in->bitmapTop >> 6;
    auto ours = [&](sint32 px, sint32 py) {  // py upward, pixel rows below top
      // top is the upper edge of the bitmap, so with top = 17 the pixel row py = 16 is row 0.
      // Anything outside the bitmap, or a glyph without one, reads as blank.
      const sint32 col = px - left, row = top - 1 - py;
      if (!in->bitmap || col < 0 || row < 0 || col >= in->width || row >= in->height) return 0;
      return (in->bitmap[row * in->rowBytes + (col >> 3)] >> (7 - (col & 7))) & 1;
    };
    for (sint32 j = 0; j < h; ++j)
      for (sint32 i = 0; i < w; ++i) {
        if (boundary[size_t(j) * size_t(w) + size_t(i)]) continue;
        const int a = ours(x0 + i, y0 + j), b = ref[size_t(j) * size_t(w) + size_t(i)];
        if (a != b && reported++ < 10)
          ADD_FAILURE() << GetParam().file << " glyph " << g << ": pixel (" << x0 + i << ", " << y0 + j << ") ours "
                        << a << " FreeType " << b;
      }
    // Outside FreeType's box nothing is set.
    for (sint32 row = 0; row < in->height; ++row)
      for (sint32 col = 0; col < in->width; ++col) {
        const sint32 px = left + col, py = top - 1 - row;
        // Pixels inside the box were already compared above.
        if (px >= x0 && px < x0 + w && py >= y0 && py < y0 + h) continue;
        if (ours(px, py) && reported++ < 10) ADD_FAILURE() << GetParam().file << " glyph " << g << " stray pixel";
      }
  }
  // Keeps the test from passing when nearly every glyph was skipped as empty.
  EXPECT_GT(rendered, 100);
}

INSTANTIATE_TEST_SUITE_P(Urw, ScalerCffOracleTest,
                         ::testing::Values(cCffOracleCase{"NimbusSans-Regular.otf", false},
                                           cCffOracleCase{"NimbusSans-Regular.otf", true},
                                           cCffOracleCase{"NimbusRoman-Regular.otf", false},
                                           cCffOracleCase{"NimbusRoman-Italic.otf", true}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           // Drops the four characters of ".otf". GoogleTest allows no dots or
                           // hyphens in these names and needs them unique, so the suffix keeps the
                           // two NimbusSans cases apart.
                           n = n.substr(0, n.size() - 4);
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n + (info.param.bare ? "_Bare" : "_Otf");
                         });

}  // namespace
#endif
