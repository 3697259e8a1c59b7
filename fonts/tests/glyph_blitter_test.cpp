// The glyph blitter on 2D surfaces: locking, clipping, the three modes on 32-
// and 16-bit pixels by format code, and the runs it skips.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "fonts/JQFontCOMDirector.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQGlyphBlitter.h"
#include "fonts/tests/font_test_surface.h"

namespace {

// A zero code asks for a surface without pixels, so the check applies only to real format codes; a
// size or code that Create refuses shows up here instead of as wrong pixels later.
cJQRefPtr<cIJQDrawSurface> MakeSurface(sint32 w, sint32 h, sint32 code) {
  auto s = nFontTest::cTestSurface::Make(w, h, code);
  if (code) {
    EXPECT_TRUE(s->HasPixels());
  }
  return s;
}

// The blitter's own count starts at zero: SetUp takes the one reference the fixture holds and
// TearDown gives it back. A test that gains references through QueryInterface must release them
// itself.
struct cBlitterFixture : ::testing::Test {
  cJQGlyphBlitter* blitter = new cJQGlyphBlitter();
  void SetUp() override { blitter->AddRef(); }
  void TearDown() override { blitter->Release(); }

  // Draws one run of the given coverage at (x, y) inside Begin/End.
  void Draw(cIJQDrawSurface* s, sint32 x, sint32 y, const std::vector<uint8>& coverage, sint32 w, sint32 h,
            sint32 mode, const uint32* colours, uint32 code = 'A', const cJQDrawRect* clip = nullptr) {
    cJQGlyphRun run{x, y, x + w, y + h, coverage.data(), w, w, h, code};
    // ASSERT_TRUE leaves Draw alone, not the calling test, so after a failed Begin the caller goes
    // on to its pixel checks.
    ASSERT_TRUE(blitter->BeginGlyphs(nullptr, s, mode));
    EXPECT_TRUE(blitter->DrawGlyphs(nullptr, s, &run, 1, mode, colours, clip));
    EXPECT_TRUE(blitter->EndGlyphs(nullptr, s, mode));
  }
};

// The weights v and 256 - v add up to 256, and 128 rounds to nearest. Coverage 0 gives back d
// exactly, while 255 can stop just short of c: c = 240 over d = 32 gives (61200 + 32 + 128) >> 8 =
// 239.
uint32 Channel(uint32 c, uint32 d, uint32 v) { return (v * c + (256 - v) * d + 128) >> 8; }

}  // namespace

TEST_F(cBlitterFixture, InterfaceAndBlendTable) {
  void* out = nullptr;
  EXPECT_TRUE(blitter->QueryInterface(kIIDJQGlyphRenderer, &out));
  EXPECT_EQ(out, static_cast<cIJQGlyphRenderer*>(blitter));
  EXPECT_TRUE(blitter->QueryInterface(kIIDJQUnknown, &out));
  EXPECT_FALSE(blitter->QueryInterface(0x12345678, &out));
  // Two successful queries raised the count from 1 to 3 and the refused one added nothing, so the
  // releases answer 2 and then 1, leaving the fixture's reference.
  EXPECT_EQ(blitter->Release(), 2u);
  EXPECT_EQ(blitter->Release(), 1u);
  EXPECT_TRUE(blitter->AttachFont(nullptr));
  EXPECT_TRUE(blitter->DetachFont(nullptr));
  // Entries are found at colour * 1024 + background * 32 + k, with k from 0 to 31 in steps of
  // 1/32.
  const uint8* t = cJQGlyphBlitter::BlendTable();
  EXPECT_EQ(t[31 * 1024 + 0 * 32 + 16], 15);  // halfway from 0 toward 31, truncated
  EXPECT_EQ(t[0 * 1024 + 31 * 32 + 1], 30);   // 31 * (31/32) = 30.03
  EXPECT_EQ(t[20 * 1024 + 20 * 32 + 31], 20);
  EXPECT_EQ(t[31 * 1024 + 0 * 32 + 31], 30);  // k = 31 never quite reaches the colour
}

TEST_F(cBlitterFixture, BeginLocksAndSurfacesWithoutPixelsDrawNothing) {
  auto s = MakeSurface(4, 4, kPixelFormatA8R8G8B8);
  EXPECT_TRUE(blitter->BeginGlyphs(nullptr, s.get(), 1));
  EXPECT_TRUE(s->IsLocked());
  EXPECT_TRUE(blitter->EndGlyphs(nullptr, s.get(), 1));
  EXPECT_FALSE(s->IsLocked());

  auto empty = MakeSurface(0, 0, 0);
  // Begin reports the refused lock, but DrawGlyphs still answers true for such a surface.
  EXPECT_FALSE(blitter->BeginGlyphs(nullptr, empty.get(), 1));
  const std::vector<uint8> cov(4, 255);
  const uint32 colour = 0xFFFFFFFF;
  cJQGlyphRun run{0, 0, 2, 2, cov.data(), 2, 2, 2, 'A'};
  EXPECT_TRUE(blitter->DrawGlyphs(nullptr, empty.get(), &run, 1, 1, &colour, nullptr));
}

TEST_F(cBlitterFixture, MonochromeThresholdControlCodesAndClipping) {
  auto s = MakeSurface(4, 3, kPixelFormatA8R8G8B8);
  s->Fill(0x11111111, nullptr);
  const uint32 colour = 0xFF00FF00;
  // Mono mode draws from coverage 128 upward; 127 and 128 sit on either side of that edge.
  Draw(s.get(), 0, 0, {127, 128, 255, 0}, 4, 1, 1, &colour);
  EXPECT_EQ(s->GetPixel(0, 0), 0x11111111u);
  EXPECT_EQ(s->GetPixel(1, 0), colour);
  EXPECT_EQ(s->GetPixel(2, 0), colour);
  EXPECT_EQ(s->GetPixel(3, 0), 0x11111111u);
  // A control character's run is skipped even with pixels.
  Draw(s.get(), 0, 1, {255, 255, 255, 255}, 4, 1, 1, &colour, 0x1F);
  for (sint32 x = 0; x < 4; ++x) EXPECT_EQ(s->GetPixel(x, 1), 0x11111111u);
  // Cut on the left: the visible columns start at the matching source column.
  Draw(s.get(), -2, 2, {255, 255, 0, 255}, 4, 1, 1, &colour);
  // Starting at -2, surface column 0 shows glyph column 2 (coverage 0) and column 1 shows glyph
  // column 3 (255); columns 2 and 3 lie past the run's end.
  EXPECT_EQ(s->GetPixel(0, 2), 0x11111111u);
  EXPECT_EQ(s->GetPixel(1, 2), colour);
  EXPECT_EQ(s->GetPixel(2, 2), 0x11111111u);
  // A clip rectangle cuts the run too.
  const cJQDrawRect clip{0, 0, 2, 3};
  Draw(s.get(), 0, 1, {255, 255, 255, 255}, 4, 1, 1, &colour, 'A', &clip);
  EXPECT_EQ(s->GetPixel(1, 1), colour);
  EXPECT_EQ(s->GetPixel(2, 1), 0x11111111u);
}

// Runs and clips anywhere in the coordinate range: what lies inside the clip
// and the surface is drawn from the matching glyph pixel, nothing else is, and
// the glyph is never read outside its width x height (a run given wider than
// its glyph is cut to the glyph). Edges far apart do not wrap around.
TEST_F(cBlitterFixture, RunsAndClipsAnywhereInTheCoordinateRange) {
  constexpr sint32 kMin = std::numeric_limits<sint32>::min(), kMax = std::numeric_limits<sint32>::max();
  struct cCase {
    const char* name;
    sint32 left, top, right, bottom;  // the run's destination
    bool clipped;
    cJQDrawRect clip;
  };
  const cCase cases[] = {
      {"run at the far left, right edge inside", kMin, 0, 3, 4, false, {}},
      {"run at the far top, bottom edge inside", 0, kMin, 4, 3, false, {}},
      {"run at the far top left", kMin, kMin, 4, 4, false, {}},
      {"far left glyph, clip right of the surface", kMin + 2, 0, kMin + 6, 4, true, {2000000000, 0, kMax, 4}},
      {"far left run, clip from the far left", kMin, 0, 4, 4, true, {kMin, kMin, kMax, kMax}},
      {"glyph partly left of the surface", -2, -1, 2, 3, true, {kMin, kMin, kMax, kMax}},
      {"glyph partly left of a clip", 1, 0, 5, 4, true, {2, 1, 4, 3}},
      {"run reaching the far right", 2, 2, kMax, kMax, false, {}},
  };
  // Glyph pixel (column c, row r) has coverage 255 where (c + r) is odd: the
  // visible pattern shows which glyph pixel landed where.
  std::vector<uint8> glyph(16);
  for (sint32 r = 0; r < 4; ++r)
    for (sint32 c = 0; c < 4; ++c) glyph[size_t(r * 4 + c)] = (c + r) % 2 ? 255 : 0;
  const uint32 colour = 0xFF00FF00, background = 0x11111111;
  for (const cCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto s = MakeSurface(4, 4, kPixelFormatA8R8G8B8);
    s->Fill(background, nullptr);
    const cJQGlyphRun run{k.left, k.top, k.right, k.bottom, glyph.data(), 4, 4, 4, 'A'};
    ASSERT_TRUE(blitter->BeginGlyphs(nullptr, s.get(), kGlyphModeMono));
    EXPECT_TRUE(blitter->DrawGlyphs(nullptr, s.get(), &run, 1, kGlyphModeMono, &colour, k.clipped ? &k.clip : nullptr));
    EXPECT_TRUE(blitter->EndGlyphs(nullptr, s.get(), kGlyphModeMono));
    for (sint64 y = 0; y < 4; ++y) {
      for (sint64 x = 0; x < 4; ++x) {
        // Kept in 64 bits: for a run starting at the lowest sint32, x = 0 is column 2147483648,
        // which a 32-bit difference can't hold and which must count as outside the glyph.
        const sint64 c = x - k.left, r = y - k.top;
        bool inside = c >= 0 && c < 4 && r >= 0 && r < 4 && x < k.right && y < k.bottom;
        if (k.clipped) inside = inside && x >= k.clip.left && x < k.clip.right && y >= k.clip.top && y < k.clip.bottom;
        const uint32 expected = inside && glyph[size_t(r * 4 + c)] ? colour : background;
        EXPECT_EQ(s->GetPixel(sint32(x), sint32(y)), expected) << "pixel " << x << ", " << y;
      }
    }
  }
}

TEST_F(cBlitterFixture, ColourTableIndexedByWholeCoverage) {
  std::vector<uint32> table(256);
  // Grey levels that differ in every entry, so a wrong index shows: entry 200 is 0xFFC8C8C8, of
  // which a 16-bit surface keeps 0xC8C8.
  for (uint32 v = 0; v < 256; ++v) table[v] = 0xFF000000u | v * 0x010101u;
  for (sint32 code : {kPixelFormatA8R8G8B8, kPixelFormatR5G6B5}) {
    SCOPED_TRACE(code);
    auto s = MakeSurface(4, 1, code);
    // The background fits 16 bits, so the untouched pixel reads the same on both surfaces.
    s->Fill(0x1234, nullptr);
    Draw(s.get(), 0, 0, {0, 1, 200, 255}, 4, 1, 2, table.data());
    const uint32 mask = code == kPixelFormatR5G6B5 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(s->GetPixel(0, 0), 0x1234u);
    EXPECT_EQ(s->GetPixel(1, 0), table[1] & mask);
    EXPECT_EQ(s->GetPixel(2, 0), table[200] & mask);
    EXPECT_EQ(s->GetPixel(3, 0), table[255] & mask);
  }
}

TEST_F(cBlitterFixture, Blend32EveryChannelIncludingAlpha) {
  auto s = MakeSurface(5, 1, kPixelFormatA8R8G8B8);
  const uint32 background = 0x20406080, colour = 0xF0C0A010;
  s->Fill(background, nullptr);
  const std::vector<uint8> cov = {0, 1, 127, 200, 255};
  Draw(s.get(), 0, 0, cov, 5, 1, 3, &colour);
  for (sint32 x = 0; x < 5; ++x) {
    uint32 expected = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      expected |= Channel((colour >> shift) & 255, (background >> shift) & 255, cov[x]) << shift;
    }
    EXPECT_EQ(s->GetPixel(x, 0), expected) << "coverage " << int(cov[x]);
  }
  EXPECT_EQ(s->GetPixel(0, 0), background);
}

TEST_F(cBlitterFixture, Blend16ByFormatCode) {
  const uint8* t = cJQGlyphBlitter::BlendTable();
  auto field = [&](uint32 c, uint32 d, int shift, uint32 mask, uint32 k) {
    return uint32(t[((c >> shift) & mask) * 1024 + ((d >> shift) & mask) * 32 + k]) << shift;
  };
  // Read as 5-5-5 fields, the colour has red and blue full and green empty and the background the
  // opposite, so each channel crosses the whole range. The background's top bit is set as well,
  // which shows whether a blend keeps it.
  const uint32 colour = 0x7C1F, background = 0x83E0;
  const std::vector<uint8> cov = {0, 7, 8, 130, 255};
  for (sint32 code : {kPixelFormatX1R5G5B5, kPixelFormatA1R5G5B5, kPixelFormatR5G6B5, kPixelFormatA4R4G4B4}) {
    SCOPED_TRACE(code);
    auto s = MakeSurface(5, 1, code);
    s->Fill(background, nullptr);
    Draw(s.get(), 0, 0, cov, 5, 1, 3, &colour);
    for (sint32 x = 0; x < 5; ++x) {
      // Coverage 7 gives k = 0 yet still rewrites the pixel, unlike coverage 0: in the 5-5-5
      // formats 0x83E0 becomes 0x03E0, since the result carries no top bit.
      const uint32 k = cov[x] >> 3;
      uint32 expected = background;
      if (cov[x]) {
        if (code == kPixelFormatX1R5G5B5 || code == kPixelFormatA1R5G5B5) {
          expected = field(colour, background, 10, 31, k) | field(colour, background, 5, 31, k) |
                     field(colour, background, 0, 31, k);
        } else if (code == kPixelFormatR5G6B5) {
          // Green is blended as five bits from bit 6, and bit 5 comes out clear: at k = 0 the
          // background 0x83E0 turns into 0x83C0.
          expected = field(colour, background, 11, 31, k) | field(colour, background, 6, 31, k) |
                     field(colour, background, 0, 31, k);
        } else if (code == kPixelFormatA4R4G4B4) {
          // The top nibble is set to F whatever the background held.
          expected = 0xF000 | field(colour, background, 8, 15, k) | field(colour, background, 4, 15, k) |
                     field(colour, background, 0, 15, k);
        }
      }
      EXPECT_EQ(s->GetPixel(x, 0), expected) << "coverage " << int(cov[x]);
    }
  }
}

TEST(FontDirector, MakesFontsAndBlitters) {
  cJQFontCOMDirector* director = JQGetFontCOMDirector();
  EXPECT_EQ(director->GetDirectorId(), 0x5AA40BD3u);
  cIJQFont* font = nullptr;
  // CreateObject hands over one reference, so a single Release must bring the count to zero.
  ASSERT_TRUE(director->CreateObject(kClsidJQFont, kIIDJQFont, reinterpret_cast<void**>(&font)));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetSize(), 16);
  EXPECT_EQ(font->Release(), 0u);
  cIJQGlyphRenderer* renderer = nullptr;
  ASSERT_TRUE(director->CreateObject(kCLSIDJQGlyphBlitter, kIIDJQGlyphRenderer, reinterpret_cast<void**>(&renderer)));
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->Release(), 0u);
  EXPECT_TRUE(director->OnStart(nullptr));
}
