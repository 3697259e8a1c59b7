// The font object on DejaVu Sans: opening, sizes and metrics, glyph caches,
// drawing in the three modes onto memory surfaces, underline, replacement and
// zero-width characters, hollow boxes, colour tables and settings clamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "fonts/JQGlyphBlitter.h"
#include "fonts/tests/font_test_surface.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQText.h"
#include "framework/util/JQGraphicsCanvasIf.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

cJQRefPtr<cIJQDrawSurface> MakeSurface(sint32 w, sint32 h, sint32 code) {
  auto s = nFontTest::cTestSurface::Make(w, h, code);
  EXPECT_TRUE(s->HasPixels());
  return s;
}

struct cFontFixture : ::testing::Test {
  cJQFont* font = nullptr;
  void SetUp() override {
    font = new cJQFont();
    font->AddRef();
    font->SetFilePath(cJQString(kDejaVuSans));
  }
  void TearDown() override { font->Release(); }
  bool Draw(cIJQDrawSurface* s, sint32 x, sint32 y, const std::string& text, uint32 colour,
            uint32 background = kFontNoColor, cJQDrawPoint* pen = nullptr) {
    return font->DrawText(s, x, y, text.data(), sint32(text.size()), colour, background, nullptr, pen);
  }
  static sint32 CountNot(cIJQDrawSurface* s, uint32 value) {
    sint32 n = 0;
    for (sint32 y = 0; y < s->GetHeight(); ++y) {
      for (sint32 x = 0; x < s->GetWidth(); ++x) n += s->GetPixel(x, y) != value;
    }
    return n;
  }
};

}  // namespace

TEST_F(cFontFixture, OpensWithNameStyleMetricsAndARenderer) {
  EXPECT_TRUE(font->Open());
  cJQString name;
  font->GetFaceName(&name);
  EXPECT_STREQ(name.ToChar(), "DejaVu Sans");
  EXPECT_EQ(font->GetStyle(), 0u);
  EXPECT_EQ(font->GetPitchClass(), 1);
  EXPECT_EQ(font->GetSize(), 16);
  // DejaVu Sans: ascender 1901, descender -483, no line gap, 2048 units per em.
  EXPECT_EQ(font->GetAscent(), 1901 * 16 / 2048);
  EXPECT_GE(font->GetLineAdvance(), 18);
  EXPECT_LE(font->GetLineAdvance(), 19);
  EXPECT_EQ(font->GetDescent(), font->GetLineAdvance() - font->GetAscent());
  ASSERT_NE(font->GetGlyphRenderer(), nullptr);
  void* out = nullptr;
  EXPECT_TRUE(font->GetGlyphRenderer()->QueryInterface(kIIDJQGlyphRenderer, &out));
  font->GetGlyphRenderer()->Release();
  EXPECT_TRUE(font->TestValue(2));
  EXPECT_FALSE(font->TestValue(3));
  font->SetStyle(0xFF, true);
  EXPECT_EQ(font->GetStyle(), kFontStyleOwnerBits);
  EXPECT_TRUE(font->HasStyle(kFontStyleUnderline | kFontStyleShadow));
  font->SetStyle(kFontStyleOwnerBits, false);
  EXPECT_TRUE(font->Close());

  cJQFont* missing = new cJQFont();
  missing->AddRef();
  missing->SetFilePath(cJQString("/nonexistent/fonts2.ttf"));
  EXPECT_FALSE(missing->Open());
  EXPECT_FALSE(missing->IsOpen());
  auto s = MakeSurface(8, 8, kPixelFormatA8R8G8B8);
  EXPECT_FALSE(missing->DrawText(s.get(), 0, 0, "A", 1, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr));
  missing->Release();
}

TEST_F(cFontFixture, SetSizeRulesAndClamps) {
  EXPECT_FALSE(font->SetSize(0));
  EXPECT_FALSE(font->SetSize(-3));
  EXPECT_TRUE(font->SetSize(3000));
  EXPECT_EQ(font->GetSize(), 2048);
  EXPECT_TRUE(font->SetSize(12));
  ASSERT_TRUE(font->Open());
  auto s = MakeSurface(64, 32, kPixelFormatA8R8G8B8);
  ASSERT_TRUE(Draw(s.get(), 0, 0, "Ab", 0xFFFFFFFF));
  EXPECT_FALSE(font->SetSize(20)) << "glyphs are cached";
  EXPECT_EQ(font->GetSize(), 12);
  font->Close();
  ASSERT_TRUE(font->Open());
  EXPECT_TRUE(font->SetSize(20));
  EXPECT_EQ(font->GetSize(), 20);
  // The largest size with the largest scale still opens (16.16 saturates).
  font->Close();
  font->SetScale(5000.0f, 5000.0f);
  float32 x = 0, y = 0;
  font->GetScale(&x, &y);
  EXPECT_EQ(x, 1000.0f);
  font->SetSize(2048);
  font->Open();
  font->SetAdvanceScale(0.0f);
  font->GetAdvanceScale(&x, &y);
  EXPECT_EQ(x, 0.1f);
  EXPECT_EQ(y, 1.0f);
}

TEST_F(cFontFixture, DrawsEachModeOnEachSurfaceFormat) {
  ASSERT_TRUE(font->Open());
  struct cCase {
    sint32 code;
    uint32 background, colour;
  } cases[] = {{kPixelFormatA8R8G8B8, 0xFF000000, 0xFFFFFFFF},
               {kPixelFormatR5G6B5, 0x0000, 0xFFFF},
               {kPixelFormatA1R5G5B5, 0x8000, 0xFFFF}};
  for (const cCase& c : cases) {
    for (sint32 mode : {kFontRenderMono, kFontRenderBackground, kFontRenderBlend}) {
      SCOPED_TRACE(testing::Message() << "format " << c.code << " mode " << mode);
      font->SetRenderMode(mode);
      auto s = MakeSurface(160, 24, c.code);
      s->Fill(c.background, nullptr);
      cJQDrawPoint pen{2, 2};
      ASSERT_TRUE(Draw(s.get(), 0, 0, "Hamburgefonstiv", c.colour, c.background, &pen));
      EXPECT_GT(pen.x, 100);
      EXPECT_LT(pen.x, 150);
      EXPECT_EQ(pen.y, 2);
      const sint32 changed = CountNot(s.get(), c.background);
      EXPECT_GT(changed, 150);
      EXPECT_FALSE(s->IsLocked());
      // Full-coverage pixels become exactly the text colour (blending stops just short of it).
      if (mode == kFontRenderBlend) continue;
      sint32 full = 0;
      for (sint32 y = 0; y < 24; ++y) {
        for (sint32 x = 0; x < 160; ++x) full += s->GetPixel(x, y) == c.colour;
      }
      EXPECT_GT(full, 60);
    }
  }
}

TEST_F(cFontFixture, ZeroWidthReplacementAndHollowBoxes) {
  ASSERT_TRUE(font->Open());
  font->SetTextEncoding(kJQEncodingUTF16);
  auto s = MakeSurface(64, 24, kPixelFormatA8R8G8B8);
  s->Fill(0, nullptr);
  const uint16 zw[] = {0x200B, 0xFEFF};
  cJQDrawPoint pen{5, 1};
  ASSERT_TRUE(font->DrawText(s.get(), 0, 0, zw, 2, 0xFFFFFFFF, kFontNoColor, nullptr, &pen));
  EXPECT_EQ(pen.x, 5);
  EXPECT_EQ(CountNot(s.get(), 0), 0);
  // A private-use character missing from the font draws the space: nothing, a space's advance.
  const uint16 space[] = {0x20}, missing[] = {0xE123};
  cJQDrawPoint a{0, 0}, b{0, 0};
  font->DrawText(s.get(), 0, 0, space, 1, 0xFFFFFFFF, kFontNoColor, nullptr, &a);
  font->DrawText(s.get(), 0, 0, missing, 1, 0xFFFFFFFF, kFontNoColor, nullptr, &b);
  EXPECT_GT(a.x, 0);
  EXPECT_EQ(b.x, a.x);
  EXPECT_EQ(CountNot(s.get(), 0), 0);
  // Control characters are cached but their runs are skipped by the blitter.
  const uint16 control[] = {0x01, 0x1F};
  font->DrawText(s.get(), 0, 0, control, 2, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr);
  EXPECT_EQ(CountNot(s.get(), 0), 0);

  // Without a scaler instance (the binding closed by an error) every character is a hollow square.
  font->Close();
  ASSERT_TRUE(font->Open());
  font->File().Close();
  const uint16 x[] = {'x'};
  font->DrawText(s.get(), 0, 0, x, 1, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr);
  const cJQCachedGlyph* g = font->FindGlyph('x');
  ASSERT_NE(g, nullptr);
  const sint32 u = font->GetLineHeight(0, 0) / 2;
  EXPECT_EQ(g->right - g->left, u);
  EXPECT_EQ(g->bottom, u);
  EXPECT_EQ(g->advance, u);
  EXPECT_EQ(s->GetPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(s->GetPixel(u - 1, u - 1), 0xFFFFFFFFu);
  EXPECT_EQ(s->GetPixel(u / 2, u / 2), 0u);
  EXPECT_EQ(CountNot(s.get(), 0), 4 * (u - 1));
}

TEST_F(cFontFixture, UnderlineCoversWholeAdvances) {
  font->SetSize(12);
  font->SetStyle(kFontStyleUnderline, true);
  ASSERT_TRUE(font->Open());
  auto s = MakeSurface(200, 20, kPixelFormatA8R8G8B8);
  s->Fill(0, nullptr);
  cJQDrawPoint pen{0, 0};
  ASSERT_TRUE(Draw(s.get(), 0, 0, "Hamburgefonstiv", 0xFFFFFFFF, kFontNoColor, &pen));
  // Thickness 1 below size 16, on the row after the ascent.
  const sint32 row = font->GetAscent() + 1;
  for (sint32 x = 1; x < pen.x - 1; ++x) EXPECT_EQ(s->GetPixel(x, row), 0xFFFFFFFFu) << "column " << x;
  EXPECT_EQ(s->GetPixel(pen.x + 2, row), 0u);
}

// Underline and strikethrough are drawn into the cached glyphs, so switching
// either on or off on an open font that has drawn already applies to every
// letter drawn afterwards, not only to letters not cached yet.
TEST_F(cFontFixture, LinesSwitchedAfterDrawingApplyToCachedGlyphs) {
  font->SetSize(12);
  ASSERT_TRUE(font->Open());
  const sint32 underline = font->GetAscent() + 1;
  struct sCase {
    uint32 style;
    bool on;
    bool underlined;
  } const cases[] = {
      {kFontStyleUnderline, true, true},
      {kFontStyleUnderline, false, false},
      {kFontStyleStrikethrough, true, false},
      {kFontStyleStrikethrough, false, false},
  };
  for (sint32 mode : {kFontRenderMono, kFontRenderBlend}) {
    font->SetRenderMode(mode);
    auto plain = MakeSurface(200, 20, kPixelFormatA8R8G8B8);
    plain->Fill(0, nullptr);
    ASSERT_TRUE(Draw(plain.get(), 0, 0, "Hamburg", 0xFFFFFFFF));
    for (const sCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " style " << c.style << (c.on ? " on" : " off"));
      font->SetStyle(c.style, c.on);
      auto s = MakeSurface(200, 20, kPixelFormatA8R8G8B8);
      s->Fill(0, nullptr);
      cJQDrawPoint pen{0, 0};
      ASSERT_TRUE(Draw(s.get(), 0, 0, "Hamburg", 0xFFFFFFFF, kFontNoColor, &pen));
      sint32 lit = 0;
      for (sint32 x = 1; x < pen.x - 1; ++x) lit += (s->GetPixel(x, underline) & 0xFFFFFF) != 0;
      if (c.underlined) {
        EXPECT_EQ(lit, pen.x - 2) << "every letter is underlined";
      } else {
        EXPECT_LT(lit, pen.x / 2) << "no letter keeps an underline";
      }
      sint32 differs = 0;
      for (sint32 y = 0; y < 20; ++y)
        for (sint32 x = 0; x < 200; ++x) differs += s->GetPixel(x, y) != plain->GetPixel(x, y);
      if (c.on) {
        EXPECT_GT(differs, pen.x / 2) << "the line is drawn under or through every letter";
      } else {
        EXPECT_EQ(differs, 0) << "switched off, the text is drawn as before";
      }
    }
  }
}

TEST_F(cFontFixture, ColourTableModeWithoutBackground) {
  font->SetRenderMode(kFontRenderBackground);
  ASSERT_TRUE(font->Open());
  auto s = MakeSurface(64, 24, kPixelFormatA8R8G8B8);
  s->Fill(0x12345678, nullptr);
  ASSERT_TRUE(Draw(s.get(), 0, 0, "Wo", 0));
  // Black text with no background: white is the background, every covered pixel is grey to black.
  sint32 black = 0, white = 0;
  for (sint32 y = 0; y < 24; ++y) {
    for (sint32 x = 0; x < 64; ++x) {
      const uint32 p = s->GetPixel(x, y);
      if (p == 0x12345678) continue;
      EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      black += (p & 0xFFFFFF) == 0;
      white += (p & 0xFFFFFF) == 0xFFFFFF;
    }
  }
  EXPECT_GT(black, 0) << "full coverage takes the text colour";
  EXPECT_GT(white, 0) << "coverage below 32 takes the background";
  // Tables are kept for the four most recent colour pairs.
  for (uint32 c = 1; c <= 6; ++c) Draw(s.get(), 0, 0, "o", c * 0x111111, 0xFFFFFFFF);
  EXPECT_EQ(font->ColorTableCount(), 4u);
}

TEST_F(cFontFixture, GammaAndSharpnessRemapCoverage) {
  ASSERT_TRUE(font->Open());
  EXPECT_TRUE(font->RemapTable().empty());
  font->SetGamma(20.0f);
  EXPECT_EQ(font->GetGamma(), 10.0f);
  font->SetGamma(2.0f);
  ASSERT_EQ(font->RemapTable().size(), 256u);
  EXPECT_EQ(font->RemapTable()[255], 255);
  EXPECT_EQ(font->RemapTable()[128], uint8(float(128.0f / 255.0f) * float(128.0f / 255.0f) * 255.0f));
  font->SetSharpness(-5.0f);
  EXPECT_EQ(font->GetSharpness(), -1.0f);
  font->SetGamma(1.0f);
  font->SetSharpness(0.0f);
  EXPECT_TRUE(font->RemapTable().empty());
  font->SetSharpness(0.5f);
  const std::vector<uint8>& t = font->RemapTable();
  ASSERT_EQ(t.size(), 256u);
  EXPECT_LT(t[64], 64) << "sharpness darkens low coverage";
  EXPECT_GT(t[192], 192) << "and brightens high coverage";
}

TEST_F(cFontFixture, AStripThatCannotGrowKeepsTheGlyphWithoutPixels) {
  ASSERT_TRUE(font->Open());
  cJQGlyphCache* cache = font->GetGlyphCache();
  ASSERT_NE(font->FindGlyph('A'), nullptr);
  const sint32 width = cache->width;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A strip of 2^62 bytes is refused by the allocator (under Address- and ThreadSanitizer,
  // operator new ends the process on such a request instead of throwing, so those builds
  // leave this step out).
  EXPECT_FALSE(font->GrowCache(cache, 0x7FFFFFFF, 0x7FFFFFFF));
  EXPECT_EQ(cache->width, width);
#endif
  // A glyph whose place lies beyond any strip: cached without pixels, the font draws on.
  cJQCachedGlyph entry{};
  const uint8 bitmap[4] = {255, 255, 255, 255};
  EXPECT_FALSE(font->AddGlyphBitmap(cache, &entry, 0x7FFFFFF0, 0, bitmap, 2, 2, 2, 256));
  EXPECT_EQ(entry.right - entry.left, 0);
  EXPECT_EQ(cache->width, width);
  auto s = MakeSurface(32, 24, kPixelFormatA8R8G8B8);
  s->Fill(0, nullptr);
  EXPECT_TRUE(Draw(s.get(), 0, 0, "AB", 0xFFFFFFFF));
  EXPECT_GT(CountNot(s.get(), 0), 20);
}

namespace {

// A display canvas in 5:6:5: the mode-2 colour tables split and compose through it.
class cCanvas565 final : public cJQSystemService, public cIJQCanvas {
 public:
  cCanvas565() : cJQSystemService(kServiceIdGraphicsCanvas, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDGraphicsCanvas) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQCanvas*>(this);
    AddRef();
    return true;
  }
  JQ_SERVICE_REFCOUNT()
  bool MakeNativeColorTo(uint8 r, uint8 g, uint8 b, uint32* out) override {
    ++composed;
    *out = (uint32(r >> 3) << 11) | (uint32(g >> 2) << 5) | (b >> 3);
    return true;
  }
  void SplitColor(uint32 p, uint8* r, uint8* g, uint8* b) override {
    *r = uint8(((p >> 11) & 31) * 255 / 31);
    *g = uint8(((p >> 5) & 63) * 255 / 63);
    *b = uint8((p & 31) * 255 / 31);
  }
  int composed = 0;
};

}  // namespace

TEST_F(cFontFixture, ColourTablesOn16BitSurfacesAreComposedByTheCanvas) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  auto* canvas = new cCanvas565();
  canvas->AddRef();
  framework.RegisterService(canvas);
  font->SetRenderMode(kFontRenderBackground);
  ASSERT_TRUE(font->Open());
  auto s = MakeSurface(64, 24, kPixelFormatR5G6B5);
  s->Fill(0xFFFF, nullptr);
  ASSERT_TRUE(Draw(s.get(), 0, 0, "Wo", 0x0000, 0xFFFF));
  EXPECT_GT(canvas->composed, 0);
  // Every step between white and black is a grey of 5:6:5 (stepping the two bytes of the
  // 16-bit values would mix the fields).
  sint32 steps = 0;
  for (sint32 y = 0; y < 24; ++y) {
    for (sint32 x = 0; x < 64; ++x) {
      const uint32 p = s->GetPixel(x, y);
      const uint32 r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      EXPECT_EQ(r, b) << std::hex << p;
      EXPECT_EQ(g >> 1, r) << std::hex << p;
      steps += p != 0 && p != 0xFFFF;
    }
  }
  EXPECT_GT(steps, 0);
  font->Close();
  framework.UnregisterService(canvas);
  canvas->Release();
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();  // forget the class factory of this framework, if it was taken
}

// From one pixel to the largest size (and one past it, clamped): glyphs are
// cached and drawn, and the strip holds them with bounded spare room (at the
// largest sizes 32 glyph widths of spare columns would take hundreds of
// megabytes for a single glyph).
TEST_F(cFontFixture, ExtremeSizesKeepTheStripProportionate) {
  struct Case {
    sint32 size, stored;
    float32 scaleX, scaleY;
  };
  const Case cases[] = {{1, 1, 1, 1}, {2, 2, 1, 1}, {255, 255, 1, 1}, {256, 256, 1, 1},
                        {kJQMaxFontSize, kJQMaxFontSize, 1, 1}, {kJQMaxFontSize + 1, kJQMaxFontSize, 1, 1},
                        {kJQMaxFontSize, kJQMaxFontSize, 4, 1}, {1, 1, 0.01f, 0.01f}, {3, 3, 1000, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    font->Close();
    font->SetScale(c.scaleX, c.scaleY);
    ASSERT_TRUE(font->SetSize(c.size));
    EXPECT_EQ(font->GetSize(), c.stored);
    ASSERT_TRUE(font->Open());
    font->SetRenderMode(kFontRenderBlend);
    sint64 used = 0;
    for (const uint32 code : {uint32('W'), uint32('g')}) {
      const cJQCachedGlyph* g = font->FindGlyph(code);
      ASSERT_NE(g, nullptr);
      used += g->right - g->left;
    }
    const cJQGlyphCache* cache = font->GetGlyphCache();
    if (used > 0) {
      EXPECT_GT(cache->width, 0);
    }
    EXPECT_LE(sint64(cache->width) * (cache->height + 4), 2 * used * (cache->height + 4) + (16 << 20))
        << cache->width << " x " << cache->height;
    // Drawn mostly off a small surface.
    auto s = MakeSurface(16, 16, kPixelFormatA8R8G8B8);
    s->Fill(0, nullptr);
    EXPECT_TRUE(Draw(s.get(), -c.stored / 2, -c.stored / 2, "Wg", 0xFFFFFFFF));
  }
}

// At the largest size with a stretch, advances and offsets pass 32767 pixels:
// an em space moves the pen by its full width (not backwards) and a glyph
// below the baseline stays below it.
TEST_F(cFontFixture, OffsetsAndAdvancesBeyondSixteenBits) {
  struct Case {
    float32 scaleX, scaleY;
    const char* text;
  };
  for (const Case& c : {Case{17, 0.05f, "\xE2\x80\x83"}, Case{1, 16, "_"}}) {
    SCOPED_TRACE(c.text);
    font->Close();
    font->SetScale(c.scaleX, c.scaleY);
    ASSERT_TRUE(font->SetSize(kJQMaxFontSize));
    ASSERT_TRUE(font->Open());
    const sint64 em = sint64(kJQMaxFontSize * c.scaleX);
    cJQDrawPoint pen{0, 0};
    auto s = MakeSurface(16, 16, kPixelFormatA8R8G8B8);
    EXPECT_TRUE(font->DrawText(s.get(), 0, 0, c.text, sint32(strlen(c.text)), 0xFFFFFFFF, kFontNoColor, nullptr, &pen));
    const cJQCachedGlyph* g = font->FindGlyph(c.text[0] == '_' ? '_' : 0x2003);
    ASSERT_NE(g, nullptr);
    if (c.text[0] == '_') {
      // The underscore lies below the baseline (more than 32767 pixels below the top of the line).
      EXPECT_GT(g->bottom - g->top, 0);
      EXPECT_GT(g->topOffset, font->GetAscent());
      EXPECT_GT(g->topOffset, 32767);
      EXPECT_LT(g->topOffset, font->GetLineAdvance());
    } else {
      // The scaler's 16.16 advances end at 32767 pixels.
      EXPECT_NEAR(pen.x, std::min<sint64>(em, 32767), 2);
    }
  }
}
