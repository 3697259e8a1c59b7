// The scaler font and instance on small fonts written by our own sfnt builder:
// table rules, character maps, names, composites, rendering flags, strikes and
// malformed input.
#include <gtest/gtest.h>

#include <functional>

#include "ScalerFontSupport.h"
#include "SfntBuilder.h"

namespace {

std::vector<uint8> Square(sint32 x0, sint32 y0, sint32 size) {
  return SfntSimpleGlyph({{{x0, y0}, {x0, y0 + size}, {x0 + size, y0 + size}, {x0 + size, y0}}});
}

// Glyph 0 empty, glyph 1 a 512-unit square (half an em), glyph 2 a small square.
cSfntFont BasicFont() {
  return cSfntFont::Make({{}, Square(0, 0, 512), Square(100, 100, 200)}, {500, 600, 300},
                         {{'A', 1}, {'B', 2}});
}

sint32 OpenError(const std::vector<uint8>& bytes) {
  cOpenedFont f;
  f.Open(bytes);
  return f.error;
}

TEST(ScalerSfntTest, OpensAndReadsTheTables) {
  cOpenedFont f;
  ASSERT_TRUE(f.Open(BasicFont().Bytes())) << f.error;
  EXPECT_EQ(ScalerFontGlyphCount(f.font), 3);
  EXPECT_EQ(ScalerFontUnitsPerEm(f.font), 1024);
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'A', &f.error), 1);
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'C', &f.error), 0);
  EXPECT_TRUE(ScalerHasGlyph(f.instance, 'B', 0, &f.error));
  EXPECT_FALSE(ScalerHasGlyph(f.instance, 'Z', 0, &f.error));
  EXPECT_TRUE(ScalerHasGlyph(f.instance, 'Z', kScalerRenderGlyphIndex, &f.error));
  EXPECT_EQ(f.font->maxp->maxStackElements, 64 + 48);
  EXPECT_EQ(f.font->os2Words[1], 0xFFFF);
}

TEST(ScalerSfntTest, TableRules) {
  // maxp 0.5 takes the fixed values: a stack of 1 + 48.
  cSfntFont half = BasicFont();
  half.tables["maxp"] = cSfntFont::Maxp(3, true);
  cOpenedFont f;
  ASSERT_TRUE(f.Open(half.Bytes()));
  EXPECT_EQ(f.font->maxp->maxStackElements, 49);
  EXPECT_EQ(f.font->maxp->maxZones, 1);
  f.Close();
  // 'loca' shorter than numGlyphs + 1 entries lowers the glyph count.
  cSfntFont shortLoca = BasicFont();
  shortLoca.tables["loca"].resize(3 * 4);
  ASSERT_TRUE(f.Open(shortLoca.Bytes()));
  EXPECT_EQ(ScalerFontGlyphCount(f.font), 2);
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'B', &f.error), 0);  // glyph 2 is beyond the count
}

TEST(ScalerSfntTest, MalformedFontsAreRefused) {
  struct cCase {
    const char* what;
    std::function<void(cSfntFont&)> mutate;
    sint32 error;
  } cases[] = {
      {"no head", [](cSfntFont& f) { f.tables.erase("head"); }, kScalerErrBadData},
      {"no hhea", [](cSfntFont& f) { f.tables.erase("hhea"); }, kScalerErrBadData},
      {"no maxp", [](cSfntFont& f) { f.tables.erase("maxp"); }, kScalerErrBadData},
      {"units per em 0", [](cSfntFont& f) { f.tables["head"] = cSfntFont::Head(0, 1); }, kScalerErrBadData},
      {"bad magic", [](cSfntFont& f) { f.tables["head"][12] = 0; }, kScalerErrBadData},
      {"truncated hhea", [](cSfntFont& f) { f.tables["hhea"].resize(20); }, kScalerErrBadData},
      {"hmtx with no metrics", [](cSfntFont& f) { f.tables["hhea"] = cSfntFont::Hhea(800, -200, 0, 0); },
       kScalerErrBadData},
      {"CFF outlines", [](cSfntFont& f) { f.tables["CFF "] = {1, 0, 4, 1}; }, kScalerErrBadData},
  };
  for (const auto& c : cases) {
    cSfntFont font = BasicFont();
    c.mutate(font);
    EXPECT_EQ(OpenError(font.Bytes()), c.error) << c.what;
  }
  // A table whose offset lies past the end of the file.
  std::vector<uint8> bytes = BasicFont().Bytes();
  bytes[12 + 16 * 3 + 8] = 0x7F;  // 'head' is the fourth table in tag order
  EXPECT_EQ(OpenError(bytes), kScalerErrBadData);
  // Not a font at all; Type 1 text is recognised but not read by this scaler.
  const std::string type1 = "%!PS-AdobeFont-1.0: Test";
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cScalerStream* s = ScalerNewMemoryStream(memory, type1.data(), uint32(type1.size()), nullptr);
  sint32 error = 0;
  EXPECT_EQ(ScalerDetectFormat(s, &error), kScalerFormatType1);
  EXPECT_EQ(ScalerNewFont(memory, kScalerFormatType1, 0, s, 0, nullptr, &error), nullptr);
  EXPECT_EQ(error, kScalerErrBadData);
}

TEST(ScalerSfntTest, BadGlyphDataFailsWhenTheGlyphIsRendered) {
  struct cCase {
    const char* what;
    std::function<void(cSfntFont&)> mutate;
    uint32 glyph;
    sint32 error;
  } cases[] = {
      {"loca past glyf", [](cSfntFont& f) { f.tables["loca"][4 * 2 + 2] = 0x7F; }, 1, kScalerErrBadData},
      {"contour ends that do not increase",
       [](cSfntFont& f) {
         f.tables["glyf"] = SfntSimpleGlyph({{{0, 0}, {0, 10}, {10, 10}}, {{5, 5}}});
         f.tables["glyf"][13] = 1;  // the second end (3) becomes 1, before the first (2)
         cSfntBytes loca;
         loca.U32(0).U32(0).U32(uint32(f.tables["glyf"].size())).U32(uint32(f.tables["glyf"].size()));
         f.tables["loca"] = loca.b;
       },
       1, kScalerErrBadData},
      {"truncated coordinates",
       [](cSfntFont& f) {
         std::vector<uint8> g = Square(0, 0, 100);
         g.resize(g.size() - 6);
         f.tables["glyf"] = g;
         cSfntBytes loca;
         loca.U32(0).U32(0).U32(uint32(g.size())).U32(uint32(g.size()));
         f.tables["loca"] = loca.b;
       },
       1, kScalerErrBadData},
  };
  for (const auto& c : cases) {
    cSfntFont font = BasicFont();
    c.mutate(font);
    cOpenedFont f;
    ASSERT_TRUE(f.Open(font.Bytes())) << c.what << " " << f.error;
    ASSERT_TRUE(f.SetSize(20));
    EXPECT_FALSE(f.Render(c.glyph, 0, kScalerRenderGlyphIndex | kScalerRenderStrikes)) << c.what;
    EXPECT_EQ(f.error, c.error) << c.what;
  }
}

TEST(ScalerSfntTest, ReadsInsideTablesStayInsideThem) {
  // A format 4 subtable cut inside its arrays, a format 2 subtable cut inside
  // its subheaders, a name record pointing past the table, 'hmtx' shorter than
  // its metric count: lookups answer nothing, the font still opens.
  std::vector<uint8> f4 = cSfntFont::CmapFormat4({{'A', 1}, {'B', 2}, {'C', 3}});
  f4.resize(f4.size() - 8);
  cSfntBytes f2;
  f2.U16(2).U16(0).U16(0);
  for (int i = 0; i < 256; ++i) f2.U16(i == 0x81 ? 0x7FF8 : 0);
  f2.U16(0x20).U16(2);
  for (const std::vector<uint8>& table : {f4, f2.b}) {
    cSfntFont font = BasicFont();
    font.tables["cmap"] = cSfntFont::Cmap({{3, 1, table}});
    cOpenedFont f;
    ASSERT_TRUE(f.Open(font.Bytes()));
    for (uint32 code : {0x20u, 0x21u, uint32('A'), uint32('C'), 0x8140u, 0xFFFFu})
      EXPECT_EQ(ScalerCharToGlyph(f.instance, code, &f.error), 0) << code;
    EXPECT_EQ(f.error, 0);
  }
  cSfntFont font = BasicFont();
  font.tables["name"] = cSfntFont::Name({{3, 1, 0x409, 1, {'a', 'b', 'c'}}});
  font.tables["name"][6 + 10] = 0x40;  // the string's offset moves far past the table
  font.tables["hmtx"].resize(6);       // one whole metric of three, and half a second
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ScalerGetNameString(f.instance, 0x409, 1, &f.error);
  EXPECT_FALSE(f.instance->nameString8);
  sint32 lsb, advance;
  ScalerFontHorizontalMetrics(f.font, 2, &lsb, &advance);
  EXPECT_EQ(advance, 500);  // the last advance read repeats
  EXPECT_EQ(lsb, 0);
  ASSERT_TRUE(f.SetSize(12));
  EXPECT_TRUE(f.Render('B', 0, kScalerRenderStrikes));
}

TEST(ScalerSfntTest, CollectionFaceOne) {
  cSfntFont a = BasicFont(), b = BasicFont();
  b.tables["head"] = cSfntFont::Head(2048, 1);
  const std::vector<uint8> bytes = SfntCollection({a, b});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(bytes, 1)) << f.error;
  EXPECT_EQ(f.font->faceCount, 2u);
  EXPECT_EQ(ScalerFontUnitsPerEm(f.font), 2048);
  f.Close();
  ASSERT_TRUE(f.Open(bytes, 0));
  EXPECT_EQ(ScalerFontUnitsPerEm(f.font), 1024);
  f.Close();
  EXPECT_EQ(OpenError(std::vector<uint8>(bytes.begin(), bytes.begin() + 16)), kScalerErrBadData);
}

TEST(ScalerSfntTest, CharacterMapFormats) {
  // Format 4 with a segment using idRangeOffset and idDelta: codes 0x41-0x43 ->
  // array {5, 0, 7} plus delta 1 -> glyphs 6, 0 (an entry of 0 stays 0), 8.
  cSfntBytes f4;
  f4.U16(4).U16(0).U16(0).U16(4).U16(0).U16(0).U16(0);
  f4.U16(0x43).U16(0xFFFF).U16(0).U16(0x41).U16(0xFFFF).U16(1).U16(1).U16(4).U16(0);
  f4.U16(5).U16(0).U16(7);
  f4.Put16(2, uint32(f4.Size()));
  cSfntBytes f0;
  f0.U16(0).U16(262).U16(0);
  for (int i = 0; i < 256; ++i) f0.U8(i == 'x' ? 9 : 0);
  cSfntBytes f6;
  f6.U16(6).U16(16).U16(0).U16(0x100).U16(3).U16(4).U16(5).U16(6);
  // Format 2: single bytes through subheader 0 (key 0), two-byte codes 0x81 0x40.. through subheader 1.
  cSfntBytes f2;
  f2.U16(2).U16(0).U16(0);
  for (int i = 0; i < 256; ++i) f2.U16(i == 0x81 ? 8 : 0);
  f2.U16(0x20).U16(2).S16(0).U16(10);           // subheader 0: codes 0x20, 0x21
  f2.U16(0x40).U16(2).S16(100).U16(2 + 2 * 2);   // subheader 1: low bytes 0x40, 0x41
  f2.U16(3).U16(4).U16(10).U16(0);               // glyph arrays
  struct cCase {
    uint16 platform, encoding;
    std::vector<uint8> table;
    std::vector<std::pair<uint32, uint16>> lookups;
  } cases[] = {
      {3, 1, f4.b, {{0x41, 6}, {0x42, 0}, {0x43, 8}, {0x40, 0}, {0x44, 0}}},
      {1, 0, f0.b, {{'x', 9}, {'y', 0}, {0x178, 0}}},
      {3, 1, f6.b, {{0x100, 4}, {0x102, 6}, {0x103, 0}, {0xFF, 0}}},
      {3, 1, f2.b, {{0x20, 3}, {0x21, 4}, {0x22, 0}, {0x8140, 110}, {0x8141, 0}, {0x81, 0}, {0x2040, 0}}},
  };
  std::vector<std::vector<uint8>> glyphs(200);
  for (const auto& c : cases) {
    cSfntFont font = cSfntFont::Make(glyphs, {}, {});
    font.tables["cmap"] = cSfntFont::Cmap({{c.platform, c.encoding, c.table}});
    cOpenedFont f;
    ASSERT_TRUE(f.Open(font.Bytes()));
    for (const auto& l : c.lookups)
      EXPECT_EQ(ScalerCharToGlyph(f.instance, l.first, &f.error), l.second) << "format " << c.table[1] << " code " << l.first;
  }
  // Only a format 12 subtable: no usable cmap.
  cSfntFont font = cSfntFont::Make(glyphs, {}, {});
  cSfntBytes f12;
  f12.U16(12).U16(0).U32(28).U32(0).U32(1).U32(0x41).U32(0x41).U32(1);
  font.tables["cmap"] = cSfntFont::Cmap({{3, 10, f12.b}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ScalerCharToGlyph(f.instance, 0x41, &f.error);
  EXPECT_EQ(f.error, kScalerErrNoCmap);
}

TEST(ScalerSfntTest, CmapChoicePrefersTheWantedPlatformAndEncoding) {
  std::vector<std::vector<uint8>> glyphs(10);
  cSfntFont font = cSfntFont::Make(glyphs, {}, {});
  font.tables["cmap"] = cSfntFont::Cmap(
      {{1, 0, cSfntFont::CmapFormat4({{'a', 1}})}, {3, 1, cSfntFont::CmapFormat4({{'a', 2}})}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));  // wants (3, 1)
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'a', &f.error), 2);
  f.Close();
  ASSERT_TRUE(f.Open(font.Bytes()));
  f.font->wantedPlatform = 7;  // nothing of that platform: the first format 4 wins
  f.font->wantedEncoding = 9;
  EXPECT_EQ(ScalerCharToGlyph(f.instance, 'a', &f.error), 1);
}

TEST(ScalerSfntTest, NameStrings) {
  cSfntFont font = BasicFont();
  font.tables["name"] = cSfntFont::Name({{3, 1, 0x409, 1, {0, 'F', 0, 'o', 0, 'o'}},
                                         {3, 1, 0x409, 2, {'B', 'o', 'l', 'd', '!'}},
                                         {3, 1, 0x409, 4, {'a', 'b'}}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ScalerGetNameString(f.instance, 0x409, 1, &f.error);
  ASSERT_TRUE(f.instance->nameString16);
  const auto* w = static_cast<const uint16*>(f.instance->nameString16);
  EXPECT_EQ(std::u16string(w, w + 3), u"Foo");
  EXPECT_EQ(w[3], 0);
  ScalerGetNameString(f.instance, 0x409, 2, &f.error);  // odd length: 8-bit even on platform 3
  EXPECT_FALSE(f.instance->nameString16);
  ASSERT_TRUE(f.instance->nameString8);
  EXPECT_STREQ(static_cast<const char*>(f.instance->nameString8), "Bold!");
  ScalerGetNameString(f.instance, 0x409, 4, &f.error);  // even but no zero byte: 8-bit
  EXPECT_STREQ(static_cast<const char*>(f.instance->nameString8), "ab");
  ScalerGetNameString(f.instance, 0x407, 1, &f.error);
  EXPECT_FALSE(f.instance->nameString8);
  EXPECT_FALSE(f.instance->nameString16);
  EXPECT_EQ(f.error, 0);
}

TEST(ScalerSfntTest, TransformAndRenderArgumentsAreChecked) {
  cOpenedFont f;
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  const sint32 t[4] = {20 << 16, 0, 0, 20 << 16};
  ScalerSetTransform(f.instance, true, 0, 72, t, false, &f.error);
  EXPECT_EQ(f.error, kScalerErrBadResolution);
  f.Forget();
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  ScalerSetTransform(f.instance, true, 72, 72, nullptr, false, &f.error);
  EXPECT_EQ(f.error, kScalerErrNoTransform);
  f.Forget();
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  ASSERT_TRUE(f.SetSize(20));
  EXPECT_FALSE(f.Render('A', 6, kScalerRenderStrikes));
  EXPECT_EQ(f.error, kScalerErrBadGrey);
  // A size that rounds to 0 pixels: a zero transform and an empty glyph.
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  const sint32 tiny[4] = {20000, 0, 0, 20000};
  ScalerSetTransform(f.instance, true, 72, 72, tiny, false, &f.error);
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(f.instance->transform[0], 0);
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  EXPECT_EQ(f.instance->width * f.instance->height, 0);
}

TEST(ScalerSfntTest, RendersAdvancesAndHonoursTheFlags) {
  cOpenedFont f;
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  ASSERT_TRUE(f.SetSize(20));
  // The 512-unit square at 20 px per 1024 units: 10 x 10 pixels; the bounds
  // reach one pixel past edges that lie on pixel boundaries (an empty column
  // right and, with the column crossings of dropout control, an empty row on top).
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  const cScalerInstance* in = f.instance;
  EXPECT_EQ(in->height, 11);
  EXPECT_EQ(in->width, 11);
  EXPECT_EQ(in->bitmapTop, 11 * 64);
  EXPECT_EQ(in->bitmapLeft, 0);
  EXPECT_EQ(in->bitmap[0], 0);
  EXPECT_EQ(in->bitmap[in->rowBytes], 0xFF);
  EXPECT_EQ(in->bitmap[in->rowBytes + 1], 0xC0);
  // Advance 600 units = 11.72 px: rounded without flag 0x10, kept with it.
  EXPECT_EQ(in->hintedAdvance.x, 12 << 16);
  EXPECT_EQ(in->linearAdvance.x, 600 * (f.instance->sizeX / 1024));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes | kScalerRenderFractional));
  EXPECT_EQ(in->hintedAdvance.x, ((600 * 20 * 64 / 1024)) * 1024);
  EXPECT_NE(in->hintedAdvance.x % 65536, 0);
  // Bounds only: no bitmap; the glyph index flag; below lowestRecPPEM (8) hinting is dropped.
  ASSERT_TRUE(f.Render(2, 0, kScalerRenderStrikes | kScalerRenderGlyphIndex | kScalerRenderBoundsOnly));
  EXPECT_EQ(in->bitmap, nullptr);
  EXPECT_EQ(in->width, 4);  // 125 to 375 in 26.6, moved left by the first phantom point (125)
  ASSERT_TRUE(f.SetSize(7));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));  // the dropout memory learns the glyph
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  const std::vector<uint8> plain(in->bitmap, in->bitmap + in->height * in->rowBytes);
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes | kScalerRenderHint));
  EXPECT_EQ(std::vector<uint8>(in->bitmap, in->bitmap + in->height * in->rowBytes), plain);
  // Grey: full coverage inside, 255 with the expand flag.
  f.instance->expandGrey = true;
  ASSERT_TRUE(f.SetSize(20));
  ASSERT_TRUE(f.Render('A', 3, kScalerRenderStrikes));
  EXPECT_EQ(in->rowBytes, 11);
  EXPECT_EQ(in->bitmap[5 * 11 + 5], 255);
  ScalerReleaseGlyph(f.instance, 100, &f.error);
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(in->bitmap, nullptr);
}

TEST(ScalerSfntTest, CentringAndDropoutMemory) {
  cOpenedFont f;
  ASSERT_TRUE(f.Open(BasicFont().Bytes()));
  ASSERT_TRUE(f.SetSize(20));
  const uint16 flags = kScalerRenderStrikes | kScalerRenderKeepOutline;
  // Advance 600 units = 750/64 px, rounded to 768: centring moves the outline by half of 18.
  ASSERT_TRUE(f.Render('A', 0, flags));
  const sint32 plain = f.instance->outline->x[2];
  ASSERT_TRUE(f.Render('A', 0, flags | kScalerRenderCentre));
  EXPECT_EQ(f.instance->outline->x[2], plain + 9);
  ASSERT_TRUE(f.Render('A', 0, flags | kScalerRenderCentre2 | kScalerRenderFractional));
  EXPECT_EQ(f.instance->outline->x[2], plain);  // fractional positioning is not rounded, nor centred
  // A glyph whose dropout passes added nothing is remembered for this size,
  // in both directions, and forgotten when the x size changes.
  const uint8* sets = f.instance->dropoutSets;
  const sint32 bytes = (f.instance->dropoutGlyphs + 7) / 8;
  EXPECT_TRUE(sets[0] & (1 << 1));
  EXPECT_TRUE(sets[bytes] & (1 << 1));
  EXPECT_FALSE(sets[0] & (1 << 2));
  ASSERT_TRUE(f.Render('A', 3, flags));  // grey renders neither read nor write the memory
  ASSERT_TRUE(f.SetSize(21));
  EXPECT_FALSE(sets[0] & (1 << 1));
}

TEST(ScalerSfntTest, CompositeGlyphs) {
  // Glyph 1: square of 512 with advance 600; glyph 2: small square, advance 300.
  // Glyph 3: glyph 2 moved by (400, 0) plus glyph 1 with USE_MY_METRICS.
  // Glyph 4: glyph 1 scaled by one half. Glyph 5: contains itself.
  // Glyph 6: glyph 2 matched point 0 onto glyph 1's point 2.
  const std::vector<uint8> useMy = SfntCompositeGlyph(
      {{kScalerArgsAreXYValues, 2, 400, 0, {}}, {kScalerArgsAreXYValues | kScalerUseMyMetrics, 1, 0, 0, {}}});
  const std::vector<uint8> scaled =
      SfntCompositeGlyph({{kScalerArgsAreXYValues | kScalerWeHaveAScale, 1, 0, 0, {8192}}});
  const std::vector<uint8> self = SfntCompositeGlyph({{kScalerArgsAreXYValues, 5, 10, 0, {}}});
  const std::vector<uint8> matched = SfntCompositeGlyph({{kScalerArgsAreXYValues, 1, 0, 0, {}}, {0, 2, 2, 0, {}}});
  // Glyph 7 names itself twice and glyph 1 once: the component budget ends it.
  const std::vector<uint8> twice = SfntCompositeGlyph(
      {{kScalerArgsAreXYValues, 7, 0, 0, {}}, {kScalerArgsAreXYValues, 7, 1, 0, {}}, {kScalerArgsAreXYValues, 1, 0, 0, {}}});
  cSfntFont font = cSfntFont::Make({{}, Square(0, 0, 512), Square(100, 100, 200), useMy, scaled, self, matched, twice},
                                   {500, 600, 300, 1000, 700, 100, 800, 900}, {});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ASSERT_TRUE(f.SetSize(1024));  // one unit per pixel
  const uint16 flags = kScalerRenderStrikes | kScalerRenderGlyphIndex | kScalerRenderKeepOutline |
                       kScalerRenderBoundsOnly;
  ASSERT_TRUE(f.Render(3, 0, flags));
  const cScalerGlyph* o = f.instance->outline;
  ASSERT_EQ(o->pointCount, 8);
  EXPECT_EQ(o->x[0], 500 * 64);  // glyph 2's point (100, 100) moved by 400
  EXPECT_EQ(f.instance->hintedAdvance.x, 600 << 16);  // the metrics of glyph 1
  ASSERT_TRUE(f.Render(4, 0, flags));
  EXPECT_EQ(f.instance->outline->y[1], 256 * 64);  // the scale is applied
  EXPECT_EQ(f.instance->hintedAdvance.x, 700 << 16);  // its own advance
  ASSERT_TRUE(f.Render(5, 0, flags));  // ends at the nesting limit
  EXPECT_EQ(f.instance->outline->pointCount, 0);
  ASSERT_TRUE(f.Render(7, 0, flags));
  EXPECT_GT(f.instance->outline->pointCount, 0);
  EXPECT_LE(f.instance->outline->pointCount, 4 * 256);
  ASSERT_TRUE(f.Render(6, 0, flags));
  o = f.instance->outline;
  ASSERT_EQ(o->pointCount, 8);
  EXPECT_EQ(o->x[4], o->x[2]);
  EXPECT_EQ(o->y[4], o->y[2]);
}

cSfntStrikeImage Box(uint8 w, uint8 h, uint8 depth, uint8 value) {
  cSfntStrikeImage im{1, h, w, 0, sint8(h), uint8(w + 1), {}};
  const size_t rowBytes = (size_t(w) * depth + 7) / 8;
  for (uint8 y = 0; y < h; ++y) {
    std::vector<uint8> row(rowBytes);
    for (uint8 x = 0; x < w; ++x) {
      const size_t bit = size_t(x) * depth;
      row[bit / 8] |= uint8(value << (8 - depth - bit % 8));
    }
    im.data.insert(im.data.end(), row.begin(), row.end());
  }
  return im;
}

TEST(ScalerSfntTest, StrikesAreChosenExactlyBySubstituteAndByNearest) {
  cSfntFont font = BasicFont();
  SfntAddStrikes(font, {{12, 12, 1, 1, {Box(6, 6, 1, 1)}}, {16, 16, 1, 1, {Box(8, 8, 1, 1)}}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  const cScalerStrikeTable* table = f.font->strikes;
  ASSERT_TRUE(table);
  struct cCase {
    uint32 request;
    uint8 chosen;
  } cases[] = {{12, 12}, {16, 16}, {14, 16}, {20, 16}, {13, 16}, {11, 12}, {3, 12}};
  for (const auto& c : cases) {
    const cScalerStrike* k = ScalerChooseStrike(c.request, nullptr, nullptr, table, c.request);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ppemX, c.chosen) << c.request;
  }
  // Rendering at 16 with strikes takes the bitmap and its metrics.
  ASSERT_TRUE(f.SetSize(16, true));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  EXPECT_TRUE(f.instance->fromStrike);
  EXPECT_EQ(f.instance->width, 8);
  EXPECT_EQ(f.instance->hintedAdvance.x, 9 << 16);
  EXPECT_EQ(f.instance->bitmapTop, 8 * 64);
  EXPECT_TRUE(f.instance->horizontal.present);
  EXPECT_EQ(f.instance->horizontal.ascender.y, 12 << 16);
  // Glyph 2 has no image in any strike: its outline is filled instead.
  ASSERT_TRUE(f.Render('B', 0, kScalerRenderStrikes));
  EXPECT_FALSE(f.instance->fromStrike);
  // At 14 the nearest strike (16) is resized to 14.
  ASSERT_TRUE(f.SetSize(14, true));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  EXPECT_TRUE(f.instance->fromStrike);
  EXPECT_EQ(f.instance->width, 7);
  EXPECT_EQ(f.instance->height, 7);
}

TEST(ScalerSfntTest, LineMetricsBeyondTheFixedRangeSaturate) {
  // 30000 units on a 1024-unit em at 2048 pixels is far past 32767 pixels:
  // the metrics keep their signs instead of wrapping.
  cSfntFont font = BasicFont();
  font.tables["hhea"] = cSfntFont::Hhea(30000, -30000, 0, 3);
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ASSERT_TRUE(f.SetSize(2048));
  ASSERT_TRUE(f.instance->horizontal.present);
  EXPECT_EQ(f.instance->horizontal.ascender.y, 0x7FFFFFFF);
  EXPECT_EQ(f.instance->horizontal.descender.y, -0x7FFFFFFF);
}

TEST(ScalerSfntTest, StrikesThatWouldDivideByZeroAreNeverChosen) {
  cSfntFont font = BasicFont();
  SfntAddStrikes(font, {{12, 12, 3, 1, {Box(6, 6, 1, 1)}}, {0, 0, 1, 1, {Box(6, 6, 1, 1)}},
                        {20, 20, 1, 1, {Box(9, 9, 1, 1)}}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  for (uint32 request : {1u, 12u, 20u, 40u}) {
    const cScalerStrike* k = ScalerChooseStrike(request, nullptr, nullptr, f.font->strikes, request);
    ASSERT_TRUE(k) << request;
    EXPECT_EQ(k->ppemX, 20) << request;
  }
}

TEST(ScalerSfntTest, StrikeScaleRecordResizesTheSubstitute) {
  cSfntFont font = BasicFont();
  SfntAddStrikes(font, {{12, 12, 1, 1, {Box(12, 12, 1, 1)}}, {40, 40, 1, 1, {Box(30, 30, 1, 1)}}});
  SfntAddStrikeScale(font, 11, 11, 12, 12);
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ASSERT_TRUE(f.SetSize(11, true));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  EXPECT_TRUE(f.instance->fromStrike);
  EXPECT_EQ(f.instance->width, 11);  // (6 + 12 * 11) / 12
  EXPECT_EQ(f.instance->height, 11);
  EXPECT_EQ(f.instance->strikeGlyph.strikeX, 12);
}

TEST(ScalerSfntTest, StrikeDepthsAndComposites) {
  cSfntFont font = BasicFont();
  // Glyph 1: 2-bit pixels 0, 1, 2, 3 in one row; glyph 2: a composite image of
  // glyph 1 at (1, 0) and of itself.
  cSfntStrikeImage grey{1, 1, 4, 0, 1, 5, {0x1B}};
  cSfntStrikeImage composite{8, 2, 6, 0, 2, 7, {0, 2, 0, 1, 1, 0, 0, 2, 0, 0}};
  // Glyph 3 names itself three times: a budget of component images ends it.
  cSfntStrikeImage fan{8, 2, 6, 0, 2, 7, {0, 4, 0, 3, 0, 0, 0, 3, 0, 1, 0, 3, 1, 1, 0, 1, 0, 0}};
  SfntAddStrikes(font, {{10, 10, 2, 1, {grey, composite, fan}}});
  cOpenedFont f;
  ASSERT_TRUE(f.Open(font.Bytes()));
  ASSERT_TRUE(f.SetSize(10, true));
  ASSERT_TRUE(f.Render('A', 0, kScalerRenderStrikes));
  EXPECT_EQ(f.instance->bitmap[0], 0x70);  // values 1, 2, 3 set, 0 clear
  f.instance->expandGrey = true;
  ASSERT_TRUE(f.Render('A', 3, kScalerRenderStrikes));
  EXPECT_EQ((std::vector<uint8>(f.instance->bitmap, f.instance->bitmap + 4)), (std::vector<uint8>{0, 85, 170, 255}));
  ASSERT_TRUE(f.Render('B', 3, kScalerRenderStrikes));  // the self reference stops at depth 16
  EXPECT_EQ(f.instance->width, 6);
  EXPECT_EQ((std::vector<uint8>(f.instance->bitmap, f.instance->bitmap + 12)),
            (std::vector<uint8>{0, 0, 85, 170, 255, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(f.Render(3, 3, kScalerRenderStrikes | kScalerRenderGlyphIndex));
  EXPECT_EQ(f.instance->bitmap[0], 0);
  EXPECT_EQ(f.instance->bitmap[1], 85);
}

}  // namespace
