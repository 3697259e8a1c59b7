// "Hamburgefonstiv" in DejaVu Sans at 16 px drawn by the font object, against
// a picture composed from FreeType's renderings of the same glyphs at the same
// pen positions: bilevel pictures differ only on boundary pixels, grey ones
// stay within the scan converter's tolerance.
#if JQ_HAVE_FREETYPE
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "fonts/tests/FreeTypeOracle.h"
#include "fonts/tests/font_test_surface.h"
#include FT_MODULE_H

namespace {

// Pictures are flat arrays of kW * kH values, pixel (x, y) at y * kW + x. kX is the pen's start
// and kY the top of the text line, not its baseline.
constexpr sint32 kW = 160, kH = 24, kX = 3, kY = 2;
const char* const kText = "Hamburgefonstiv";

cJQRefPtr<cIJQDrawSurface> MakeSurface(sint32 code) {
  auto s = nFontTest::cTestSurface::Make(kW, kH, code);
  // ASSERT_TRUE works only in functions returning void, so here a failure is recorded and the
  // surface is still returned.
  EXPECT_TRUE(s->HasPixels());
  return s;
}

// FreeType's coverage (0-255, or 0/255 bilevel) composed at our pen positions.
std::vector<int> FreeTypePicture(cJQFont* font, bool mono) {
  cFreeTypeLibrary ft;
  // The font module hints TrueType glyphs: FreeType's interpreter version 35 is the reference.
  FT_UInt v35 = 35;
  FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35);
  cFreeTypeFace face(ft.library, DejaVuPath("DejaVuSans.ttf"));
  EXPECT_NE(face.face, nullptr);
  // The fixture sets no size on the font object, so this 16 has to match the size that object
  // opens with.
  FT_Set_Pixel_Sizes(face.face, 16, 16);
  std::vector<int> picture(size_t(kW) * kH, 0);
  sint32 pen = kX;
  // DrawText is given the top of the line, while bitmap_top counts upwards from the baseline.
  // Adding the font's ascent joins the two: a glyph with bitmap_top 12 has its first row at kY +
  // ascent - 12.
  const sint32 baseline = kY + font->GetAscent();
  for (const char* p = kText; *p; ++p) {
    const FT_UInt g = FT_Get_Char_Index(face.face, FT_ULong(*p));
    // The load target picks the hinting that belongs to the render mode below. FT_LOAD_NO_BITMAP
    // skips embedded bitmaps, so the outline itself is scan converted.
    FT_Load_Glyph(face.face, g, (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL) | FT_LOAD_NO_BITMAP);
    FT_Render_Glyph(face.face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& b = face.face->glyph->bitmap;
    for (unsigned r = 0; r < b.rows; ++r) {
      for (unsigned c = 0; c < b.width; ++c) {
        const sint32 x = pen + face.face->glyph->bitmap_left + sint32(c);
        const sint32 y = baseline - face.face->glyph->bitmap_top + sint32(r);
        if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
        // Rows are pitch bytes apart, which can be more than the width needs. The cast keeps the
        // product signed, since FreeType allows a negative pitch.
        const uint8* row = b.buffer + sint32(r) * b.pitch;
        // Mono rows hold eight pixels a byte, leftmost in the high bit: column 10 is byte 1,
        // shifted right by 5. Multiplying by 255 puts both modes on one scale.
        const int v = mono ? ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255 : row[c];
        // Neighbouring glyph boxes may overlap. Taking the maximum keeps the empty pixels of a
        // later box from erasing ink already there.
        picture[size_t(y) * kW + size_t(x)] = std::max(picture[size_t(y) * kW + size_t(x)], v);
      }
    }
    // The pen moves by the font object's own advance, so a wrong advance would shift both pictures
    // alike and go unnoticed here. Advances are compared in the fixed-pitch test.
    pen += font->FindGlyph(uint32(*p))->advance;
  }
  return picture;
}

struct cFontFreeTypeFixture : ::testing::Test {
  cJQFont* font = new cJQFont();
  void SetUp() override {
    font->AddRef();
    font->SetFilePath(cJQString(DejaVuPath("DejaVuSans.ttf").c_str()));
    ASSERT_TRUE(font->Open());
  }
  // GoogleTest calls this even when SetUp or the test body failed, so the reference taken in SetUp
  // is given back either way.
  void TearDown() override { font->Release(); }
  void Draw(cIJQDrawSurface* s, uint32 colour, uint32 background) {
    const std::string text(kText);
    // A failed assertion leaves only Draw; the calling test goes on to read the surface.
    ASSERT_TRUE(font->DrawText(s, kX, kY, text.data(), sint32(text.size()), colour, background, nullptr, nullptr));
  }
};

// Bilevel: every differing pixel has a neighbour of the other value in the reference.
void ExpectBoundaryOnly(const std::vector<int>& ours, const std::vector<int>& ref) {
  int differing = 0, inner = 0, set = 0;
  for (sint32 y = 0; y < kH; ++y) {
    for (sint32 x = 0; x < kW; ++x) {
      const int v = ref[size_t(y) * kW + size_t(x)];
      set += v != 0;
      if (ours[size_t(y) * kW + size_t(x)] == v) continue;
      ++differing;
      bool boundary = false;
      for (sint32 dy = -1; dy <= 1; ++dy) {
        for (sint32 dx = -1; dx <= 1; ++dx) {
          const sint32 nx = x + dx, ny = y + dy;
          // Neighbours outside the picture don't count, and the pixel itself equals v, so only a
          // real neighbour of the other value makes a boundary.
          if (nx >= 0 && ny >= 0 && nx < kW && ny < kH && ref[size_t(ny) * kW + size_t(nx)] != v) boundary = true;
        }
      }
      inner += !boundary;
    }
  }
  // Without a minimum of ink, two blank pictures would agree perfectly and pass.
  EXPECT_GT(set, 300);
  EXPECT_EQ(inner, 0);
  EXPECT_LT(differing, set / 8);
}

// Grey: the same total coverage within 2% and a small mean difference per pixel.
void ExpectGreyClose(const std::vector<int>& ours, const std::vector<int>& ref) {
  long sumOurs = 0, sumRef = 0, diff = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    sumOurs += ours[i];
    sumRef += ref[i];
    diff += std::abs(ours[i] - ref[i]);
  }
  // This stops before the divisions below when the reference is nearly blank; the limit equals 200
  // fully covered pixels.
  ASSERT_GT(sumRef, 255 * 200);
  EXPECT_NEAR(double(sumOurs) / double(sumRef), 1.0, 0.02);
  // The sums alone miss displaced ink: one full pixel in the wrong place leaves them equal but
  // adds 510 to diff.
  EXPECT_LT(double(diff) / double(sumRef), 0.08);
}

}  // namespace

TEST_F(cFontFreeTypeFixture, MonochromeOnEachFormat) {
  font->SetRenderMode(kFontRenderMono);
  const std::vector<int> ref = FreeTypePicture(font, true);
  struct cCase {
    sint32 code;
    uint32 colour;
  } cases[] = {{kPixelFormatA8R8G8B8, 0xFFFFFFFF}, {kPixelFormatR5G6B5, 0xFFFF}, {kPixelFormatA1R5G5B5, 0xFFFF}};
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.code);
    auto s = MakeSurface(c.code);
    s->Fill(0, nullptr);
    Draw(s.get(), c.colour, kFontNoColor);
    std::vector<int> ours(ref.size());
    for (sint32 y = 0; y < kH; ++y) {
      // Only the exact text colour counts as set, so a blended edge pixel would read as unset.
      for (sint32 x = 0; x < kW; ++x) ours[size_t(y) * kW + size_t(x)] = s->GetPixel(x, y) == c.colour ? 255 : 0;
    }
    ExpectBoundaryOnly(ours, ref);
  }
}

TEST_F(cFontFreeTypeFixture, BlendAndColourTableOnEachFormat) {
  const std::vector<int> coverage = FreeTypePicture(font, false);
  struct cCase {
    sint32 code, mode;
    uint32 colour, background;
    // Turns a drawn pixel back into coverage from 0 to 255.
    int (*coverage)(uint32 pixel);
    int (*model)(int v);  // the reference coverage through the mode's steps
  } cases[] = {
      {kPixelFormatA8R8G8B8, kFontRenderBlend, 0xFFFFFFFF, 0, [](uint32 p) { return int(p & 255); },
       [](int v) { return v; }},
      // Black text without a background: white behind, 16 steps of the colour table.
      {kPixelFormatA8R8G8B8, kFontRenderBackground, 0, kFontNoColor,
       [](uint32 p) { return p == 0x12345678u ? 0 : 255 - int(p & 255); },
       [](int v) {
         // For v = 100, i is 50, the step is (50 - 8) / 8 = 5 and the result 255 * 5 / 16 = 79.
         // Coverage below 32 gives 0, from 240 up it gives 255.
         const int i = v >> 1;
         return i < 16 ? 0 : i >= 120 ? 255 : 255 * ((i - 8) / 8) / 16;
       }},
      // 16-bit blends move five-bit channels in 32 steps, truncated.
      {kPixelFormatR5G6B5, kFontRenderBlend, 0xFFFF, 0, [](uint32 p) { return int((p & 31) * 255 / 31); },
       [](int v) { return (31 * (v >> 3) / 32) * 255 / 31; }},
      {kPixelFormatA1R5G5B5, kFontRenderBlend, 0x7FFF, 0, [](uint32 p) { return int((p & 31) * 255 / 31); },
       [](int v) { return (31 * (v >> 3) / 32) * 255 / 31; }},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.code << " mode " << c.mode);
    font->SetRenderMode(c.mode);
    auto s = MakeSurface(c.code);
    // The fill marks pixels the text never touched, which the coverage function maps to 0. Read as
    // a grey, its low byte 0x78 would count as coverage 135.
    s->Fill(c.mode == kFontRenderBackground ? 0x12345678u : 0, nullptr);
    Draw(s.get(), c.colour, c.background);
    std::vector<int> ours(coverage.size()), ref(coverage.size());
    for (sint32 y = 0; y < kH; ++y) {
      for (sint32 x = 0; x < kW; ++x) ours[size_t(y) * kW + size_t(x)] = c.coverage(s->GetPixel(x, y));
    }
    // The reference must lose the same precision as the drawing: in the 16-bit modes full coverage
    // 255 becomes 30 * 255 / 31 = 246, about 3.5% less and beyond the 2% allowed.
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = c.model(coverage[i]);
    ExpectGreyClose(ours, ref);
  }
}

// A fixed-pitch font gives every glyph one cell: as wide as FreeType's hinted
// advance of its glyphs at every size, in both caches.
TEST(FontFreeType, FixedPitchCellsAreTheHintedAdvance) {
  cFreeTypeLibrary ft;
  FT_UInt v35 = 35;
  FT_Property_Set(ft.library, "truetype", "interpreter-version", &v35);
  const std::string path = DejaVuPath("DejaVuSansMono.ttf");
  cFreeTypeFace face(ft.library, path);
  ASSERT_NE(face.face, nullptr);
  for (sint32 size = 6; size <= 40; ++size) {
    for (sint32 mode : {kFontRenderMono, kFontRenderBlend}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " mode " << mode);
      cJQFont* font = new cJQFont();
      font->AddRef();
      font->SetFilePath(cJQString(path.c_str()));
      font->SetSize(size);
      font->SetRenderMode(mode);
      ASSERT_TRUE(font->Open());
      ASSERT_EQ(font->GetPitchClass(), 2);  // fixed pitch
      // A width of 0 means the same as the height. The face is shared by all rounds, so its size
      // is set anew before glyphs are loaded.
      FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(size));
      // A wide letter, a narrow one, the space and a capital would differ in a proportional font.
      for (char c : std::string("mi W")) {
        FT_Load_Glyph(face.face, FT_Get_Char_Index(face.face, FT_ULong(c)),
                      (mode == kFontRenderMono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL) | FT_LOAD_NO_BITMAP);
        // FreeType gives the advance in 1/64 pixel: 640 is 10 pixels.
        EXPECT_EQ(font->FindGlyph(uint32(c))->advance, sint32(face.face->glyph->advance.x >> 6)) << c;
      }
      font->Release();
    }
  }
}
#endif
