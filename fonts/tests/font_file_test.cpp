// The font file binding: opening through the file stream (plain and "TVFN"
// scrambled), kinds and render flags, face names and styles, the error rule
// and PFB segment stripping.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/JQFontFile.h"
#include "fonts/scaler/ScalerPfb.h"
#include "fonts/tests/ScalerFontSupport.h"
#include "fonts/tests/SfntBuilder.h"
#include "fonts/tests/Type1Builder.h"

namespace {

// An installed system font. Tests that open it fail, rather than skip, where it is absent.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The same name gives the same path, and the old content is truncated, so loops reuse one file.
// The stream is closed on return, which puts the bytes on disk before the caller opens the path.
std::string WriteTemp(const std::string& name, const std::vector<uint8>& bytes) {
  const std::string path = ::testing::TempDir() + "fonts2_" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The "TVFN" form: magic, N big-endian, K, then the data with its first N bytes XORed with K.
std::vector<uint8> Scramble(const std::vector<uint8>& data, uint32 n, uint8 key) {
  // The header is 9 bytes long and carries n as given, even when n is larger than the data; in
  // that case every data byte is XORed.
  std::vector<uint8> out = {'T', 'V', 'F', 'N', uint8(n >> 24), uint8(n >> 16), uint8(n >> 8), uint8(n), key};
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(i < n ? uint8(data[i] ^ key) : data[i]);
  }
  return out;
}

// The grey bitmap of one glyph at 16 pixels, or empty when rendering failed.
std::vector<uint8> RenderAt16(cJQFontFile& file, uint16 glyph) {
  // A 2 x 2 matrix in 16.16 fixed point: 16 << 16 is 16.0 on both axes.
  const sint32 t[4] = {16 << 16, 0, 0, 16 << 16};
  if (!file.SetTransform(t, false) || !file.RenderGlyph(glyph, 1, 0)) return {};
  const cScalerInstance* in = file.Instance();
  std::vector<uint8> out;
  for (sint32 y = 0; y < in->height; ++y) {
    // Copies width bytes of each row rather than rowBytes, so that row padding cannot make equal
    // glyphs compare as different.
    out.insert(out.end(), in->bitmap + y * in->rowBytes, in->bitmap + y * in->rowBytes + in->width);
  }
  // The width tells apart bitmaps with the same bytes in another shape, such as 2 x 6 and 3 x 4.
  // It also keeps a successful result from being empty, since an empty vector means failure here.
  out.push_back(uint8(in->width));
  // Released only after the rows are copied out of the instance.
  file.ReleaseGlyph();
  return out;
}

// For ASCII text only, as the high byte is written as 0: 'A' becomes 00 41.
std::vector<uint8> Utf16Be(const char* text) {
  std::vector<uint8> out;
  for (; *text; ++text) {
    out.push_back(0);
    out.push_back(uint8(*text));
  }
  return out;
}

// A font with a single triangle glyph, mapped from 'A', whose name records and macStyle bits the
// test chooses.
std::vector<uint8> FontWithNames(const std::vector<cSfntFont::cName>& names, uint16 macStyle = 0) {
  cSfntFont font = cSfntFont::Make({SfntSimpleGlyph({{{0, 0, true}, {400, 0, true}, {400, 600, true}}})}, {500},
                                   {{'A', 0}});
  font.tables["name"] = cSfntFont::Name(names);
  // macStyle sits at bytes 44 and 45 of the head table, high byte first. The directory is written
  // later, by Bytes, so patching the table here needs no other update.
  font.tables["head"][44] = uint8(macStyle >> 8);
  font.tables["head"][45] = uint8(macStyle);
  return font.Bytes();
}

}  // namespace

TEST(FontFile, OpensDejaVuAsTrueTypeWithItsNames) {
  cJQFontFile file;
  ASSERT_TRUE(file.Open(kDejaVuSans)) << "fonts-dejavu-core is needed";
  EXPECT_EQ(file.Kind(), uint32(kFontFileTrueType));
  EXPECT_EQ(file.RenderFlags(), 0x8Au);
  EXPECT_TRUE(file.Instance()->expandGrey);
  cJQString name;
  EXPECT_TRUE(file.GetFaceName(name, 1));
  EXPECT_STREQ(name.ToChar(), "DejaVu Sans");
  EXPECT_EQ(file.GetStyle(), 0u);
  EXPECT_NE(file.CharToGlyph('A'), 0);
  EXPECT_EQ(file.GlyphFromName('A'), 0) << "a TrueType font has no glyph names to look up";
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());

  // The same object is opened again after Close, so nothing of the first font may show in these
  // answers.
  ASSERT_TRUE(file.Open("/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf"));
  EXPECT_TRUE(file.GetFaceName(name, 1));
  EXPECT_STREQ(name.ToChar(), "DejaVu Sans");
  EXPECT_TRUE(file.GetFaceName(name, 2));
  EXPECT_STREQ(name.ToChar(), "Bold Oblique");
  // Bit 0 stands for bold and bit 1 for italic; this face reports both.
  EXPECT_EQ(file.GetStyle(), 0x03u);
}

TEST(FontFile, ScrambledFilesReadLikeThePlainOne) {
  const std::vector<uint8> plain = ReadFileBytes(kDejaVuSans);
  ASSERT_FALSE(plain.empty());
  cJQFontFile reference;
  ASSERT_TRUE(reference.Open(kDejaVuSans));
  // The plain file supplies the glyph number and bitmap once, and each scrambled case below must
  // match them.
  const uint16 glyph = reference.CharToGlyph('g');
  const std::vector<uint8> expected = RenderAt16(reference, glyph);
  ASSERT_FALSE(expected.empty());

  struct cCase {
    const char* label;
    uint32 n;
    uint8 key;
  } cases[] = {
      {"whole", uint32(plain.size()), 0x5A},
      {"past the data", 0xFFFFFFFFu, 0xA7},
      {"first 100 bytes", 100, 0x33},
      {"none", 0, 0x77},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteTemp("scrambled.tvf", Scramble(plain, c.n, c.key));
    cJQFontFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    // The length a reader sees is that of the plain data, without the 9-byte header.
    EXPECT_EQ(ScalerStreamLength(file.Font()->stream), uint32(plain.size()));
    EXPECT_EQ(file.CharToGlyph('g'), glyph);
    EXPECT_EQ(RenderAt16(file, glyph), expected);
    cJQString name;
    file.GetFaceName(name, 1);
    EXPECT_STREQ(name.ToChar(), "DejaVu Sans");
  }
  // Scrambled bytes read unchanged are not a font.
  std::vector<uint8> wrong = Scramble(plain, uint32(plain.size()), 0x5A);
  // With one byte of the magic changed, the header and the XORed data have to be taken as they
  // stand.
  wrong[0] = 'X';
  cJQFontFile file;
  EXPECT_FALSE(file.Open(WriteTemp("wrong.tvf", wrong).c_str()));
}

TEST(FontFile, MissingShortAndForeignFilesStayClosed) {
  // One object goes through all the failures, so each failed Open must leave it fit for the next
  // one.
  cJQFontFile file;
  EXPECT_FALSE(file.Open("/nonexistent/fonts2/none.ttf"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(nullptr));
  // An empty file, a scramble header that promises one byte but has no data after it, and 64
  // blanks that match no font format.
  for (const std::vector<uint8>& bytes : {std::vector<uint8>{}, std::vector<uint8>{'T', 'V', 'F', 'N', 0, 0, 0, 1, 9},
                                          std::vector<uint8>(64, 0x20)}) {
    EXPECT_FALSE(file.Open(WriteTemp("short.bin", bytes).c_str()));
    EXPECT_FALSE(file.IsOpen());
    cJQString name;
    // On a closed file the queries answer false or 0 instead of reaching for a font.
    EXPECT_FALSE(file.GetFaceName(name, 1));
    EXPECT_EQ(file.GetStyle(), 0u);
    EXPECT_EQ(file.CharToGlyph('A'), 0);
    EXPECT_FALSE(file.RenderGlyph(0, 1, 0));
  }
  // Reopening after a failure works.
  EXPECT_TRUE(file.Open(kDejaVuSans));
}

TEST(FontFile, FaceNameLookupOrderAndStyleWords) {
  struct cCase {
    const char* label;
    std::vector<cSfntFont::cName> names;
    uint16 id;
    const char* expected;
  } cases[] = {
      {"style word and blank removed", {{3, 1, 0x409, 1, Utf16Be("Foo Bold")}}, 1, "Foo"},
      {"italic after bold", {{3, 1, 0x409, 1, Utf16Be(" Foo BOLD Italic\t")}}, 1, "Foo"},
      {"style from the earlier word", {{3, 1, 0x409, 2, Utf16Be("Demi Bold Italic")}}, 2, "Bold Italic"},
      {"style without words", {{3, 1, 0x409, 2, Utf16Be(" Regular ")}}, 2, "Regular"},
      {"symbol encoding", {{3, 0, 0x409, 1, Utf16Be("Sym")}}, 1, "Sym"},
      {"language 0", {{3, 1, 0, 1, Utf16Be("Neutral")}, {3, 1, 0x407, 1, Utf16Be("Other")}}, 1, "Neutral"},
      {"US English first", {{3, 1, 0, 1, Utf16Be("Neutral")}, {3, 1, 0x409, 1, Utf16Be("English")}}, 1, "English"},
      {"full name last", {{3, 1, 0x409, 4, Utf16Be("Full Bold")}}, 1, "Full"},
      {"plain id", {{3, 1, 0x409, 6, Utf16Be("Foo-Bold")}}, 6, "Foo-Bold"},
      {"none", {{1, 0, 0, 1, {'M', 'a', 'c'}}}, 1, ""},
  };
  // The cases fix these rules: for the family name US English beats language 0, language 0 beats
  // another language, and the full name stands in when there is no family record. Style words are
  // cut from the family, while a style is read from its first style word on, so "Demi Bold Italic"
  // gives "Bold Italic". Id 6 comes back unchanged, and the record with platform 1 is not used.
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.label);
    cJQFontFile file;
    ASSERT_TRUE(file.Open(WriteTemp("names.ttf", FontWithNames(c.names)).c_str()));
    cJQString name;
    // An empty expected string stands for a lookup that must fail, so the return value and the
    // text are checked from one field.
    EXPECT_EQ(file.GetFaceName(name, c.id), *c.expected != 0);
    EXPECT_STREQ(name.ToChar(), c.expected);
    // Checked after each case, including the symbol one, whose only record has encoding 0.
    EXPECT_EQ(file.Font()->wantedEncoding, 1) << "the encoding is set back after the lookup";
  }
}

TEST(FontFile, StyleFromHeadAndStyleName) {
  struct cCase {
    uint16 macStyle;
    const char* style;
    uint32 expected;
  } cases[] = {{0, "Regular", 0}, {1, "Regular", 1}, {2, "Regular", 2}, {0, "Bold", 1},
               {0, "Oblique Italic", 2}, {0, "BoldItalic", 3}, {0x0C, "Regular", 0}};
  // Either source is enough: a macStyle bit with a "Regular" name, or a style word with macStyle
  // 0. "BoldItalic" shows that the words need no blank between them, and 0x0C that bits above the
  // lowest two do not count.
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.style);
    cJQFontFile file;
    ASSERT_TRUE(file.Open(WriteTemp("style.ttf", FontWithNames({{3, 1, 0x409, 2, Utf16Be(c.style)}}, c.macStyle))
                              .c_str()));
    EXPECT_EQ(file.GetStyle(), c.expected);
  }
}

TEST(FontFile, TruncatedAndMutatedFontsNeverBreakTheBinding) {
  // Every cut and a spread of single-byte changes: Open either fails cleanly or the
  // binding answers; after a scaler error the binding is closed (hollow boxes).
  const cSfntFont font = cSfntFont::Make(
      {{}, SfntSimpleGlyph({{{0, 0, true}, {400, 0, true}, {400, 600, false}, {0, 600, true}}})}, {500, 600},
      {{'A', 1}, {'B', 1}});
  const std::vector<uint8> bytes = font.Bytes();
  std::vector<std::vector<uint8>> variants;
  // Cuts start at the empty file and stop short of the full length, so the intact font is not
  // among the variants.
  for (size_t cut = 0; cut < bytes.size(); cut += 3) variants.emplace_back(bytes.begin(), bytes.begin() + long(cut));
  for (size_t at = 0; at < bytes.size(); at += 5) {
    std::vector<uint8> v = bytes;
    // Inverts one byte per variant, starting each time from a fresh copy, so changes do not add
    // up.
    v[at] ^= 0xFF;
    variants.push_back(v);
  }
  // Must match the path that WriteTemp builds, prefix included, or the loop would not open the
  // variants it writes.
  const std::string path = ::testing::TempDir() + "fonts2_mutated.ttf";
  int opened = 0, closedByError = 0;
  for (const std::vector<uint8>& v : variants) {
    WriteTemp("mutated.ttf", v);
    cJQFontFile file;
    if (!file.Open(path.c_str())) {
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    ++opened;
    cJQString name;
    // The answers are ignored here and below, since a damaged font may give any name, style or
    // glyph; what counts is that the calls return.
    file.GetFaceName(name, 1);
    file.GetStyle();
    const sint32 t[4] = {12 << 16, 0, 0, 12 << 16};
    if (file.SetTransform(t, false)) {
      const uint16 g = file.CharToGlyph('A');
      // A glyph is released only when its rendering succeeded.
      if (file.RenderGlyph(g, 1, 0)) file.ReleaseGlyph();
    }
    // Open succeeded above, so a null instance means that a later call hit a scaler error and
    // closed the binding. The font pointer must then be gone too.
    if (!file.Instance()) {
      ++closedByError;
      EXPECT_EQ(file.Font(), nullptr);
    }
  }
  // The two counts show that the loop did its work: if each Open failed, none of the later calls
  // would have been tried.
  EXPECT_GT(opened, 0);
  EXPECT_GT(closedByError, 0) << "some variant should fail after Open";
}

TEST(FontFile, PfbSegmentsAreStripped) {
  struct cCase {
    const char* label;
    std::vector<uint8> in;
    sint32 error;
    std::vector<uint8> out;
  } cases[] = {
      {"text and binary", {0x80, 1, 2, 0, 0, 0, 'a', 'b', 0x80, 2, 1, 0, 0, 0, 0xEE, 0x80, 3}, 0, {'a', 'b', 0xEE}},
      {"only the end", {0x80, 3}, 0, {}},
      {"no header", {'%', '!', 0x80, 3}, 10025, {}},
      {"length past the data", {0x80, 1, 9, 0, 0, 0, 'a', 0x80, 3}, 10025, {}},
      {"no end segment", {0x80, 1, 1, 0, 0, 0, 'a'}, 10025, {}},
      {"cut header", {0x80, 1, 1, 0}, 10025, {}},
  };
  // Not const, because the segments are stripped in place within c.in.
  for (cCase& c : cases) {
    SCOPED_TRACE(c.label);
    uint32 length = uint32(c.in.size());
    // Starts at a value no case expects, so the call has to store its result even on success.
    sint32 error = -1;
    ScalerStripPfbSegments(c.in.data(), &length, &error);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      // Only the first length bytes are the result. The first case shrinks from 17 bytes to 3: two
      // 6-byte headers and the 2-byte end mark go.
      EXPECT_EQ(std::vector<uint8>(c.in.begin(), c.in.begin() + length), c.out);
    } else {
      // On an error the length must stay as it was passed in.
      EXPECT_EQ(length, c.in.size());
    }
  }
}

TEST(FontFile, PfbFileTakesTheType1Path) {
  // A PFB is read whole, unwrapped and handed over through a memory stream.
  // Text without glyph programs is refused cleanly.
  const std::string text = "%!PS-AdobeFont-1.0: Foo 001\n/FontName /Foo def\n";
  // The segment length is little-endian; one byte is enough as the text is shorter than 256 bytes.
  std::vector<uint8> pfb = {0x80, 1, uint8(text.size()), 0, 0, 0};
  pfb.insert(pfb.end(), text.begin(), text.end());
  pfb.insert(pfb.end(), {0x80, 3});
  // Scrambling 7 bytes covers the 6-byte segment header and the first text byte, so the PFB mark
  // shows only after unscrambling.
  for (const std::vector<uint8>& bytes : {pfb, Scramble(pfb, 7, 0x11)}) {
    cJQFontFile file;
    EXPECT_FALSE(file.Open(WriteTemp("foo.pfb", bytes).c_str()));
    // The kind is still reported after the failed Open, which shows that the Type 1 path was the
    // one taken.
    EXPECT_EQ(file.Kind(), uint32(kFontFileType1));
    EXPECT_FALSE(file.IsOpen());
  }
  // A real Type 1 font from our writer, PFB-wrapped: "uni20AC" is in no
  // encoding and is found for U+20AC by its name.
  cType1Fixture font = Type1BasicFont();
  // Added after the four glyphs of the basic font, so its index is 4, the value expected below.
  font.glyphs.push_back({"uni20AC", cType1Program().N(0).N(500).Op(13).N(100).Op(22).N(300).Op(6).Op(9).Op(14)});
  const std::string t1 = font.Text();
  // Steps past "eexec" and its line break, so the text segment keeps both and the binary one
  // starts at the first encrypted byte.
  const size_t split = t1.find("eexec\n") + 6;
  std::vector<uint8> wrapped;
  auto segment = [&](uint8 type, const std::string& body) {
    wrapped.insert(wrapped.end(), {0x80, type});
    // Writes the length low byte first, as a PFB header needs.
    for (int s = 0; s < 32; s += 8) wrapped.push_back(uint8(body.size() >> s));
    wrapped.insert(wrapped.end(), body.begin(), body.end());
  };
  segment(1, t1.substr(0, split));
  segment(2, t1.substr(split));
  wrapped.insert(wrapped.end(), {0x80, 3});
  cJQFontFile file;
  ASSERT_TRUE(file.Open(WriteTemp("t1.pfb", wrapped).c_str()));
  EXPECT_EQ(file.Kind(), uint32(kFontFileType1));
  // 'A' is reached through the font's encoding, which has it at code 65.
  EXPECT_EQ(file.CharToGlyph('A'), 1);
  EXPECT_EQ(file.GlyphFromName(0x20AC), 4);
  // The next code has no glyph of that name, so the lookup answers 0.
  EXPECT_EQ(file.GlyphFromName(0x20AD), 0);
}
