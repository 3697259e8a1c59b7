// Text measurement and layout of the font object on DejaVu Sans: fitting in
// the three modes, line counting, box sizing, truncation and wrapping, Thai
// display forms, drawing a wrapped box, the guards against endless loops, and
// properties of layout and drawing checked on seeded random texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "fonts/tests/font_test_surface.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct cLayoutFixture : ::testing::Test {
  cJQFont* font = nullptr;
  void SetUp() override {
    font = new cJQFont();
    font->AddRef();
    font->SetFilePath(cJQString(kDejaVuSans));
    font->SetSize(16);
    ASSERT_TRUE(font->Open());
  }
  void TearDown() override { font->Release(); }
  sint32 Width(const std::string& s) { return font->MeasureText(s.data(), sint32(s.size())); }
  sint32 Fit(const std::string& s, sint32 width, sint32 mode, sint32* out = nullptr) {
    return font->FitText(s.data(), sint32(s.size()), width, out, mode);
  }
  sint32 Lines(const std::string& s, sint32 width, bool breakLong, bool* overflow = nullptr) {
    return font->CountLines(s.data(), sint32(s.size()), width, breakLong, overflow);
  }
  std::vector<uint16> Shaped(const std::u16string& s) {
    sint32 saved = 0;
    font->GetTextEncoding(&saved);
    font->SetTextEncoding(kJQEncodingUTF16);
    auto out = font->ConvertedText(s.data(), sint32(s.size()));
    font->SetTextEncoding(saved);
    return out;
  }
};

cJQRefPtr<cIJQDrawSurface> MakeSurface(sint32 w, sint32 h) {
  auto s = nFontTest::cTestSurface::Make(w, h, kPixelFormatA8R8G8B8);
  EXPECT_TRUE(s->HasPixels());
  return s;
}

// Rows [top, bottom) hold a non-zero pixel.
bool RowsInked(cIJQDrawSurface* s, sint32 top, sint32 bottom) {
  for (sint32 y = top; y < bottom && y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x)
      if (s->GetPixel(x, y) != 0) return true;
  return false;
}

}  // namespace

TEST_F(cLayoutFixture, MeasuresByAdvancesAndTrimsTrailingBlanks) {
  EXPECT_EQ(Width(""), 0);
  EXPECT_EQ(Width("AB"), font->GetCharAdvance("A", 1) + font->GetCharAdvance("B", 1));
  font->SetSpacing(3, 0);
  EXPECT_EQ(Width("AB"), font->GetCharAdvance("A", 1) + font->GetCharAdvance("B", 1));
  EXPECT_EQ(font->GetCharAdvance("A", 1), Width("A"));
  font->SetSpacing(0, 0);
  // "é" is two bytes: the trimmed count is in bytes.
  const std::string text = "\xC3\xA9t\xC3\xA9  ";
  sint32 units = -1;
  EXPECT_EQ(font->MeasureTrimmed(text.data(), sint32(text.size()), &units), Width("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(units, 5);
  cJQDrawRect r{};
  EXPECT_EQ(font->MeasureRect("AB", 2, &r), Width("AB"));
  EXPECT_EQ(r.right, Width("AB"));
  EXPECT_EQ(r.bottom, font->GetLineHeight(0, 0));
  EXPECT_GT(font->GetGlyphWidth("W", 1), 0);
  EXPECT_EQ(font->GetGlyphWidth("", 0), 0);
}

TEST_F(cLayoutFixture, FitsCharactersWordsAndLineEnds) {
  const sint32 ab = Width("AB"), abc = Width("ABC");
  sint32 out = -1;
  EXPECT_EQ(Fit("ABC", (ab + abc) / 2, 2, &out), 2);
  EXPECT_EQ(out, ab);
  const sint32 abSpace = Width("AB ");
  EXPECT_EQ(Fit("AB CD", abSpace + Width("C"), 1), 3);
  EXPECT_EQ(Fit("AB CD", abSpace + Width("C"), 2), 3);
  EXPECT_EQ(Fit("AB CD", Width("AB CD") + 5, 1), 5);
  // One word wider than the limit: whole in mode 1, broken in mode 2, nothing in mode 0.
  const std::string word = "Extraordinarily";
  EXPECT_EQ(Fit(word, 30, 1), sint32(word.size()));
  const sint32 broken = Fit(word, 30, 2);
  EXPECT_GE(broken, 1);
  EXPECT_LT(broken, sint32(word.size()));
  EXPECT_LT(Width(word.substr(0, size_t(broken))), 30);
  EXPECT_EQ(Fit(word, 30, 0), 0);
  // Mode 2 always takes one character.
  EXPECT_EQ(Fit(word, 0, 2), 1);
  // A leading line end is a line of its own; a line takes its line end.
  EXPECT_EQ(Fit("\nAB", 100, 1), 1);
  // CR LF is one line end, taken whole; a lone CR still ends a line.
  EXPECT_EQ(Fit("AB\r\nCD", 100, 1), 4);
  EXPECT_EQ(Fit("AB\rCD", 100, 1), 3);
  EXPECT_EQ(Fit("\r\n\r\nCD", 100, 2), 2);
  // Multi-byte characters are counted in bytes.
  EXPECT_EQ(Fit("\xC3\xA9\xC3\xA9\xC3\xA9", Width("\xC3\xA9\xC3\xA9") + 1, 2), 4);
  // Breaking a word never splits a character beyond U+FFFF, in UTF-8 or UTF-16.
  EXPECT_EQ(Fit("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, 2), 4);
  const std::u16string pairs = u"\U0001F600\U0001F600";
  font->SetTextEncoding(kJQEncodingUTF16);
  EXPECT_EQ(font->FitText(pairs.data(), sint32(pairs.size()), 1, nullptr, 2), 2);
  EXPECT_EQ(font->CountWrappedLines(pairs.data(), sint32(pairs.size()), 1), 2);
  font->SetTextEncoding(kJQEncodingUTF8);
}

TEST_F(cLayoutFixture, CountsLinesAndFindsTheNarrowestWidth) {
  const std::string text = "one two three four five six seven";
  const sint32 w = Width("one two ");
  bool overflow = true;
  const sint32 lines = Lines(text, w, false, &overflow);
  EXPECT_GE(lines, 4);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(Lines("", 100, false), 0);
  EXPECT_EQ(Lines("a\n\nb", 100, false), 3);
  // Text with Windows line ends has as many lines as with LF.
  EXPECT_EQ(Lines("a\r\nb", 100, false), 2);
  EXPECT_EQ(Lines("a\r\n\r\nb", 100, true), 3);
  // A line ends at its line end even when its word or its trailing blanks pass
  // the limit: no empty line follows it. The line end adds no width.
  const sint32 ab = Width("AB"), abcd = Width("ABCD");
  struct cCase {
    const char* text;
    sint32 width;
    sint32 lines;
  } const cases[] = {
      {"ABCD\nAB", ab, 2},           {"ABCD\r\nAB", ab, 2},       {"AB   \nAB", ab, 2},
      {"AB   \r\nAB", ab + 1, 2},   {"ABCD\nABCD\nAB", abcd, 3}, {"AB\n\nAB", ab, 3},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(c.text);
    overflow = true;
    EXPECT_EQ(Lines(c.text, c.width, false, &overflow), c.lines);
    EXPECT_EQ(overflow, c.width < abcd && std::string(c.text).find("ABCD") != std::string::npos);
  }
  EXPECT_EQ(Fit("AB   \nCD", Width("AB "), 1), 6);
  EXPECT_EQ(Fit("ABCD  \r\nAB", ab, 1), 8);
  const std::string paragraphs = "ABCD\nABCD\nAB";
  EXPECT_EQ(font->MinWidthForHeight(paragraphs.data(), sint32(paragraphs.size()), 3 * font->GetLineAdvance()), abcd);
  Lines("Extraordinarily", 20, false, &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(font->CountWrappedLines("Extraordinarily", 15, Width("Extra") + 1), 3);

  const sint32 b = font->GetLineAdvance();
  const sint32 two = font->MinWidthForHeight(text.data(), sint32(text.size()), 2 * b);
  ASSERT_GT(two, 0);
  EXPECT_LE(Lines(text, two, false), 2);
  EXPECT_GT(Lines(text, two - 1, false), 2);
  EXPECT_EQ(font->MinWidthForHeight(text.data(), sint32(text.size()), b - 1), 0);
  // A word wider than 4000 pixels never fits.
  font->Close();
  font->SetSize(400);
  ASSERT_TRUE(font->Open());
  EXPECT_EQ(font->MinWidthForHeight("WWWWWWWWWWWW", 12, 100000), 0);
}

TEST_F(cLayoutFixture, NegativeLineSpacingAndNulTextsEnd) {
  font->SetSpacing(0, -100);
  ASSERT_LT(font->GetLineAdvance(), 1);
  const std::string text = "alpha beta gamma";
  // The line advance counts as 1: no division by zero, no endless walk.
  EXPECT_GT(font->MinWidthForHeight(text.data(), sint32(text.size()), 3), 0);
  cJQString s("alpha beta gamma delta");
  cJQString suffix("...");
  EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, 60, 2}));
  auto surface = MakeSurface(64, 16);
  const std::u16string wide = u"alpha beta";
  EXPECT_TRUE(font->DrawTextBox(surface.get(), cJQDrawRect{0, 0, 64, 3}, reinterpret_cast<const uint16*>(wide.data()),
                                sint32(wide.size()), kFontAlignLeft, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr));
  font->SetSpacing(0, 0);
  // Mode 1 takes nothing of a text starting with U+0000: counting stops.
  const std::string nul("\0abc def", 8);
  EXPECT_EQ(Fit(nul, 1, 1), 0);
  EXPECT_EQ(Lines(nul, 1, false), 0);
  EXPECT_GT(font->MinWidthForHeight(nul.data(), sint32(nul.size()), 40 * font->GetLineAdvance()), 0);
  // Malformed UTF-8 is measured up to the bad byte.
  EXPECT_EQ(Width("ab\xFF" "cd"), Width("ab"));
  EXPECT_EQ(Lines("ab\xFF" "cd", 100, true), 1);
}

TEST_F(cLayoutFixture, SizesBoxesAndLaysOutRects) {
  const sint32 b = font->GetLineAdvance();
  cJQDrawRect r{10, 20, 0, 0};
  EXPECT_TRUE(font->AutoSizeBox("Hi", 2, &r, 200, 400, 100));
  EXPECT_EQ(r.right, 10 + Width("Hi"));
  EXPECT_EQ(r.bottom, 20 + b);
  const std::string text = "the quick brown fox jumps over the lazy dog";
  const sint32 d = Width(text);
  r = {0, 0, 0, 0};
  EXPECT_TRUE(font->AutoSizeBox(text.data(), sint32(text.size()), &r, d * 2 / 3, d * 2, 10 * b));
  EXPECT_EQ(r.bottom, 2 * b);
  EXPECT_EQ(r.right, font->MinWidthForHeight(text.data(), sint32(text.size()), 2 * b));
  r = {0, 0, 0, 0};
  EXPECT_TRUE(font->AutoSizeBox(text.data(), sint32(text.size()), &r, 20, d / 3, 10 * b));
  EXPECT_GE(r.bottom, 3 * b);
  EXPECT_LT(r.right, d / 3);
  // A maximum width of 0 keeps at least 1 (it divides); nothing fits in one line.
  r = {5, 5, 0, 0};
  EXPECT_FALSE(font->AutoSizeBox(text.data(), sint32(text.size()), &r, -5, 0, b));
  EXPECT_EQ(r.right, 5);
  EXPECT_EQ(r.bottom, 5);
  r = {0, 0, 0, 0};
  EXPECT_TRUE(font->AutoSizeBox("a\nb", 3, &r, -1, -1, 5 * b));
  EXPECT_EQ(r.bottom, 2 * b);

  cJQDrawRect l{0, 0, Width("one two "), 0};
  EXPECT_EQ(font->LayoutRect("one two three", 13, &l, true, true), 2 * b);
  EXPECT_EQ(l.bottom, 2 * b);
  l = {3, 4, 3, 4};
  EXPECT_EQ(font->LayoutRect("", 0, &l, false, false), 0);
  EXPECT_EQ(l.bottom, 4 + b);
  EXPECT_EQ(font->LayoutRect("abc", 3, &l, false, false), Width("abc"));
}

TEST_F(cLayoutFixture, TruncatesAndWraps) {
  const cJQString suffix("...");
  const sint32 dots = Width("...");
  cJQString s("Hello wonderful world");
  EXPECT_EQ(font->TruncateToWidth(&s, &suffix, cJQDrawRect{0, 0, 1000, 20}, false), 21);
  EXPECT_STREQ(s.ToChar(), "Hello wonderful world");
  const sint32 limit = Width("Hello w") + dots;
  EXPECT_EQ(font->TruncateToWidth(&s, &suffix, cJQDrawRect{0, 0, limit, 20}, false), 21);
  EXPECT_STREQ(s.ToChar(), "Hello w...");
  s.AssignCString("Hello wonderful world");
  font->TruncateToWidth(&s, &suffix, cJQDrawRect{0, 0, Width("Hello ") + dots, 20}, false);
  EXPECT_STREQ(s.ToChar(), "Hello...");  // trailing spaces go before the suffix
  s.AssignCString("Hello");
  font->TruncateToWidth(&s, &suffix, cJQDrawRect{0, 0, dots, 20}, false);
  EXPECT_STREQ(s.ToChar(), "");

  // The whole text fits: no suffix. Text left over: the suffix once.
  const sint32 b = font->GetLineAdvance();
  s.AssignCString("short");
  EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, 200, 3 * b}));
  EXPECT_STREQ(s.ToChar(), "short");
  s.AssignCString("aaa bbb ccc ddd eee fff ggg hhh iii jjj");
  EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, Width("aaa bbb ") + 8, 2 * b}));
  const std::string wrapped = s.ToChar();
  EXPECT_EQ(wrapped.rfind("..."), wrapped.size() - 3);
  EXPECT_EQ(wrapped.find("..."), wrapped.size() - 3);
  // The suffix follows the last word, not the spaces after it.
  EXPECT_EQ(wrapped, "aaa bbb...");
  // The last line narrowed for the suffix cannot hold even the suffix: the text
  // was still cut, so the suffix ends it once.
  s.AssignCString("aaa bbb ccc ddd eee fff ggg hhh iii jjj");
  EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, 5 * dots - 1, 2 * b}));
  const std::string narrow = s.ToChar();
  ASSERT_GE(narrow.size(), 3u);
  EXPECT_EQ(narrow.find("..."), narrow.size() - 3) << narrow;
}

// The text is cut where the rectangle's lines end: the suffix ends the last
// line, never on a line of its own after that line's line end.
TEST_F(cLayoutFixture, WrapsTheSuffixOntoTheLastLine) {
  const cJQString suffix("...");
  const sint32 b = font->GetLineAdvance();
  struct cCase {
    const char* text;
    sint32 lines;
    const char* wrapped;
  } const cases[] = {
      {"aaa\nbbb\nccc", 1, "aaa..."},
      {"aaa\r\nbbb", 1, "aaa..."},
      {"aaa\rbbb", 1, "aaa..."},
      {"aaa\nbbb\nccc", 2, "aaa\nbbb..."},
      {"aaa   \nbbb", 1, "aaa..."},
      {"aaa\nbbb", 2, "aaa\nbbb"},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " in " + std::to_string(c.lines) + " lines");
    cJQString s(c.text);
    EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, 300, c.lines * b}));
    EXPECT_STREQ(s.ToChar(), c.wrapped);
    EXPECT_LE(font->CountWrappedLines(s.Data(), sint32(s.Length()), 300), c.lines);
  }
}

// Fitting keeps every character: a line that starts at blanks takes them with
// its first word (words kept whole), a line end keeps the blanks after it on
// the next line, and a character beyond U+FFFF (a surrogate pair in UTF-16)
// never ends up half on each line.
TEST_F(cLayoutFixture, FitsLinesWithoutLosingCharacters) {
  EXPECT_EQ(Fit(" \tab cd", 1, 1), 5);
  EXPECT_EQ(Fit(" -ab cd", 1, 1), 5);
  EXPECT_EQ(Lines(" \tab cd", 1, false), 2);
  EXPECT_EQ(Lines("x\n \tab", 1, false), 2);
  EXPECT_EQ(Fit("ab\n  cd", 100, 1), 3);
  EXPECT_EQ(Fit("ab\r\n cd", 100, 2), 4);
  font->SetTextEncoding(kJQEncodingUTF16);
  const std::u16string text = u"ab\U0001F600cd";
  // The pair is one character of one advance: a width short of it by a pixel
  // takes "ab", the width of "ab" and the pair takes both halves.
  const sint32 ab = font->MeasureText(text.data(), 2), withPair = font->MeasureText(text.data(), 4);
  ASSERT_GT(withPair, ab);
  EXPECT_EQ(font->MeasureText(text.data(), 3), withPair) << "the pair advances once";
  for (sint32 mode : {1, 2}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(font->FitText(text.data(), sint32(text.size()), withPair - 1, nullptr, mode), 2);
    EXPECT_EQ(font->FitText(text.data(), sint32(text.size()), withPair + 1, nullptr, mode), 4);
  }
  font->SetTextEncoding(kJQEncodingUTF8);
}

// A Thai base character and its marks are one cluster also when shaping gave
// a mark its shifted display form: the marks add no width, and words are
// never broken between a base and its marks or inside SARA AM. DejaVu Sans
// has no Thai: every Thai character is drawn with the same fallback glyph.
TEST_F(cLayoutFixture, KeepsShapedThaiClustersWhole) {
  font->SetTextEncoding(kJQEncodingUTF16);
  const sint32 base = font->GetCharAdvance(u"\u0E01", 1);
  ASSERT_GT(base, 0);
  struct cCase {
    std::u16string text;
    sint32 clusters;
  } const cases[] = {
      {u"\u0E01\u0E48\u0E01", 2},        // tone mark in its lowered form
      {u"\u0E1B\u0E34\u0E48\u0E01", 2},  // upper vowel and tone mark, both shifted
      {u"\u0E0D\u0E38", 1},              // YO YING without its tail, SARA U below
      {u"\u0E01\u0E34\u0E01", 2},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint16>(c.text.begin(), c.text.end())));
    EXPECT_EQ(font->MeasureText(c.text.data(), sint32(c.text.size())), c.clusters * base);
    cJQDrawPoint pen{0, 0};
    auto surface = MakeSurface(64, 32);
    font->DrawText(surface.get(), 0, 0, c.text.data(), sint32(c.text.size()), 0xFFFFFFFF, kFontNoColor, nullptr,
                   &pen);
    EXPECT_EQ(pen.x, c.clusters * base);
  }
  // Broken by characters: the first line takes the first cluster whole.
  const std::u16string tone = u"\u0E01\u0E48\u0E01\u0E48";
  EXPECT_EQ(font->FitText(tone.data(), 4, 1, nullptr, 2), 2);
  const std::u16string shifted = u"\u0E1B\u0E34\u0E48\u0E01";
  EXPECT_EQ(font->FitText(shifted.data(), 4, 1, nullptr, 2), 3);
  // SARA AM after a base: the line ends before the cluster when something is
  // before it, rather than going past the limit.
  const std::u16string am = u"\u0E01\u0E01\u0E33\u0E01";
  EXPECT_EQ(font->FitText(am.data(), 4, 2 * base + 1, nullptr, 2), 1);
  const std::u16string toneAm = u"\u0E01\u0E01\u0E48\u0E33\u0E01";
  EXPECT_EQ(font->FitText(toneAm.data(), 5, 2 * base + 1, nullptr, 2), 1);
  font->SetTextEncoding(kJQEncodingUTF8);
}

TEST_F(cLayoutFixture, AppliesTheThaiDisplayRules) {
  struct cCase {
    std::u16string in;
    std::vector<uint16> out;
  };
  const cCase cases[] = {
      {u"\u0E01\u0E48\u0E33", {0x0E01, 0x0E4D, 0x0E48, 0x0E32}},
      {u"\u0E01\u0E48", {0x0E01, 0xF70A}},
      {u"\u0E1B\u0E34", {0x0E1B, 0xF701}},
      {u"\u0E01\u0E33", {0x0E01, 0x0E4D, 0x0E32}},
      {u"\u0E1B\u0E34\u0E48", {0x0E1B, 0xF701, 0xF713}},
      {u"\u0E1B\u0E38\u0E48", {0x0E1B, 0x0E38, 0xF705}},
      {u"\u0E0D\u0E38", {0xF70F, 0x0E38}},
      {u"abc", {'a', 'b', 'c'}},
  };
  for (const cCase& c : cases) EXPECT_EQ(Shaped(c.in), c.out) << std::string(c.in.begin(), c.in.end());
  // Marks inside a cluster add nothing to the width.
  font->SetTextEncoding(kJQEncodingUTF16);
  const std::u16string kor = u"\u0E01\u0E34\u0E01";
  EXPECT_EQ(font->MeasureText(kor.data(), 3), 2 * font->GetCharAdvance(u"\u0E01", 1));
  // SARA AM becomes two units: fitting never cuts between them, counts are source units.
  const std::u16string am = u"\u0E01\u0E33\u0E01\u0E33";
  const sint32 n = font->FitText(am.data(), 4, 1, nullptr, 2);
  EXPECT_TRUE(n == 2 || n == 4) << n;
  EXPECT_EQ(font->FitText(am.data(), 4, 10000, nullptr, 2), 4);
}

// The pen after drawing a text stands where its measure says, whatever the
// text holds: marks, joiners, tabs, characters beyond U+FFFF, and Thai marks
// that the font has no glyph for (DejaVu Sans has no Thai), with and without
// character spacing.
TEST_F(cLayoutFixture, DrawsAsWideAsItMeasures) {
  const char* const texts[] = {
      "AB",
      "e\xCC\x81",                              // e + combining acute
      "a\xE2\x80\x8D" "b\xE2\x80\x8B" "c",     // zero-width joiner and space
      "a\xC2\xA0" "b\tc",                       // no-break space, tab
      "\xF0\x9F\x98\x80x",                     // beyond U+FFFF
      "\xE0\xB8\x81\xE0\xB8\xB3",              // KO KAI + SARA AM
      "\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB2",  // KO KAI + tone mark + SARA AA
      "\xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88",  // PO PLA + upper vowel + tone mark
  };
  auto surface = MakeSurface(200, 40);
  for (sint32 spacing : {0, 3}) {
    font->SetSpacing(spacing, 0);
    for (const char* t : texts) {
      const sint32 n = sint32(std::strlen(t));
      cJQDrawPoint pen{0, 0};
      EXPECT_TRUE(font->DrawText(surface.get(), 0, 0, t, n, 0xFFFFFFFF, kFontNoColor, nullptr, &pen));
      EXPECT_EQ(pen.x, font->MeasureText(t, n)) << ::testing::PrintToString(std::string(t)) << " spacing " << spacing;
    }
  }
  font->SetSpacing(0, 0);
}

TEST_F(cLayoutFixture, DrawsABoxLineByLine) {
  const sint32 b = font->GetLineAdvance();
  auto surface = MakeSurface(200, 4 * b);
  const std::u16string text = u"\nAB";
  cJQDrawPoint pen{0, 0};
  EXPECT_TRUE(font->DrawTextBox(surface.get(), cJQDrawRect{0, 0, 200, 4 * b},
                                reinterpret_cast<const uint16*>(text.data()), sint32(text.size()), kFontAlignLeft,
                                0xFFFFFFFF, kFontNoColor, nullptr, &pen));
  EXPECT_FALSE(RowsInked(surface.get(), 0, b));  // the first line is empty
  EXPECT_TRUE(RowsInked(surface.get(), b, 2 * b));
  EXPECT_EQ(pen.y, b);
  EXPECT_EQ(pen.x, font->MeasureText("AB", 2));

  // Right alignment puts the ink at the right edge.
  auto right = MakeSurface(200, b);
  const std::u16string ab = u"AB";
  font->DrawTextBox(right.get(), cJQDrawRect{0, 0, 200, b}, reinterpret_cast<const uint16*>(ab.data()), 2,
                    kFontAlignRight, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr);
  sint32 leftmost = 200;
  for (sint32 y = 0; y < b; ++y)
    for (sint32 x = 0; x < 200; ++x)
      if (right->GetPixel(x, y) != 0) leftmost = std::min(leftmost, x);
  EXPECT_GE(leftmost, 200 - font->MeasureText("AB", 2) - 2);
}

TEST_F(cLayoutFixture, ChecksGlyphsAndCodePages) {
  EXPECT_TRUE(font->HasGlyphs("abc", 3));
  EXPECT_TRUE(font->HasGlyphs("", 0));
  EXPECT_FALSE(font->HasGlyphs("\xE4\xB8\xAD", 3));  // a Han character
  EXPECT_TRUE(font->PreloadGlyphs("xyz", 3));
  for (sint32 cp : {0, 1252, 1250, 1251, 1253, 1254, 8, 16, 12345}) EXPECT_TRUE(font->SupportsCodePage(cp)) << cp;
  for (sint32 cp : {932, 936, 949, 950}) EXPECT_FALSE(font->SupportsCodePage(cp)) << cp;
  font->Close();
  EXPECT_FALSE(font->SupportsCodePage(1252));
  EXPECT_EQ(font->MeasureText("abc", 3), 0);
  EXPECT_EQ(font->FitText("abc", 3, 100, nullptr, 1), 0);
}

TEST_F(cLayoutFixture, FitsTheSameInLongTexts) {
  std::string paragraph;
  while (paragraph.size() < 5000) paragraph += "lorem ipsum dolor \xC3\xA9t sit amet, ";
  const sint32 width = Width("lorem ipsum dolor ");
  EXPECT_EQ(Fit(paragraph, width, 1), Fit(paragraph.substr(0, 40), width, 1));
  // A word longer than a converted part is still taken whole, or broken by characters.
  const std::string word(3000, 'w');
  EXPECT_EQ(Fit(word + " next", 50, 1), 3001);
  EXPECT_EQ(Fit(word, 100000, 1), 3000);
  EXPECT_EQ(Fit(word, Width("www") + 1, 2), 3);
  // Lines of a long text cover it exactly.
  sint32 position = 0, lines = 0;
  while (position < sint32(paragraph.size())) {
    const sint32 k = Fit(paragraph.substr(size_t(position)), width, 2);
    ASSERT_GT(k, 0);
    position += k;
    ++lines;
  }
  EXPECT_EQ(position, sint32(paragraph.size()));
  EXPECT_EQ(Lines(paragraph, width, true), lines);
}

// ---- properties of layout and drawing on seeded random texts ----

namespace {

bool PropIsBlank(uint16 u) { return u == 0x20 || (u >= 0x2002 && u <= 0x200B); }
bool PropIsLineEnd(uint16 u) { return u == 0x0A || u == 0x0D; }
bool PropIsHigh(uint16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool PropIsLow(uint16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Pieces of random texts: words of the scripts DejaVu Sans covers, combining
// marks, a long unbreakable word, runs of blanks, line ends, tabs, zero-width
// characters, Thai (drawn with fallback glyphs), a character beyond U+FFFF and
// invalid UTF-8.
const char* const kPieces[] = {
    "a", "Wolf", "jumps", "fig", "Extraordinarilylongunbreakableword", " ", "   ", "\n", "\r\n", "\r", "\t",
    "\xCE\xB1\xCE\xB2\xCE\xB3",              // Greek
    "\xD0\xB6\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C",  // Cyrillic
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",      // Hebrew
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",      // Arabic
    "e\xCC\x81", "a\xCC\x88\xCC\x88",        // combining marks
    "\xE2\x80\x8B", "\xE2\x80\x8D", "\xEF\xBB\xBF", "\xC2\xA0",  // ZWSP, ZWJ, BOM, NBSP
    "\xE0\xB8\x81\xE0\xB8\xB3", "\xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88", "\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB2",
    "\xF0\x9F\x98\x80", "-", "(x)", "\xE4\xB8\xAD\xE6\x96\x87",  // beyond U+FFFF, hyphen, brackets, Han
};
const char* const kBadBytes[] = {"\xFF", "\xC3", "\xE0\x80", "\x80"};

std::string RandomText(std::mt19937& rng, bool allowBad) {
  std::string s;
  const sint32 pieces = sint32(rng() % 24);
  for (sint32 i = 0; i < pieces; ++i) {
    if (allowBad && rng() % 40 == 0) {
      s += kBadBytes[rng() % std::size(kBadBytes)];
      continue;
    }
    s += kPieces[rng() % std::size(kPieces)];
  }
  return s;
}

sint32 RandomWidth(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 1 << 30;
    default: return sint32(rng() % 400);
  }
}

}  // namespace

namespace {

// A random text in the font's encoding (UTF-8, or UTF-16 units), with the
// positions where a caret may stand: character starts that do not split a
// Thai cluster or a surrogate pair, up to the end of the part that converts
// (conversion stops at an invalid byte).
struct cCaseText {
  std::string utf8;
  std::u16string utf16;
  bool wide = false;
  sint32 length = 0;  // units
  sint32 valid = 0;   // units that convert
  std::vector<sint32> stops;
  // The text the font reads: a copy of exactly its size, so that a read past
  // its end is a read past the allocation.
  std::unique_ptr<uint8[]> exact;

  const void* At(sint32 i) const { return exact.get() + sint64(i) * (wide ? 2 : 1); }
  uint16 Unit(sint32 i) const { return wide ? uint16(utf16[size_t(i)]) : uint8(utf8[size_t(i)]); }
  sint32 Encoding() const { return wide ? kJQEncodingUTF16 : kJQEncodingUTF8; }
  bool IsStop(sint32 i) const { return std::binary_search(stops.begin(), stops.end(), i); }
};

cCaseText MakeCase(const std::string& utf8, bool wide) {
  cCaseText t;
  t.utf8 = utf8;
  t.wide = wide;
  if (wide) {
    // Through code points, so that characters beyond U+FFFF become surrogate pairs.
    for (size_t i = 0; i < utf8.size();) {
      const uint8 b = uint8(utf8[i]);
      uint32 cp = b;
      size_t n = 1;
      if (b >= 0xF0 && i + 3 < utf8.size()) {
        n = 4;
        cp = (b & 7u) << 18 | (uint8(utf8[i + 1]) & 0x3Fu) << 12 | (uint8(utf8[i + 2]) & 0x3Fu) << 6 |
             (uint8(utf8[i + 3]) & 0x3Fu);
      } else if (b >= 0xE0 && i + 2 < utf8.size()) {
        n = 3;
        cp = (b & 0xFu) << 12 | (uint8(utf8[i + 1]) & 0x3Fu) << 6 | (uint8(utf8[i + 2]) & 0x3Fu);
      } else if (b >= 0xC0 && i + 1 < utf8.size()) {
        n = 2;
        cp = (b & 0x1Fu) << 6 | (uint8(utf8[i + 1]) & 0x3Fu);
      }
      if (cp == 0) cp = 0xFFFD;  // a text ends at U+0000 for some callers
      if (cp > 0xFFFF) {
        cp -= 0x10000;
        t.utf16 += char16_t(0xD800 + (cp >> 10));
        t.utf16 += char16_t(0xDC00 + (cp & 0x3FF));
      } else {
        t.utf16 += char16_t(cp);
      }
      i += n;
    }
    t.length = t.valid = sint32(t.utf16.size());
  } else {
    t.length = sint32(utf8.size());
    std::vector<uint16> scratch(utf8.size() + 1);
    sint32 produced = sint32(scratch.size());
    t.valid = t.length ? JQConvertText(utf8.data(), t.length, kJQEncodingUTF8, scratch.data(), &produced,
                                       kJQEncodingUTF16)
                       : 0;
  }
  const size_t bytes = wide ? t.utf16.size() * 2 : t.utf8.size();
  t.exact.reset(new uint8[bytes]);
  std::memcpy(t.exact.get(), wide ? static_cast<const void*>(t.utf16.data()) : t.utf8.data(), bytes);
  for (sint32 i = 0; i < t.valid;) {
    t.stops.push_back(i);
    sint32 k = std::max<sint32>(1, JQClusterByteLength(t.At(i), t.valid - i, t.Encoding()));
    if (wide && PropIsHigh(t.Unit(i)) && i + 1 < t.valid && PropIsLow(t.Unit(i + 1))) k = 2;
    i += k;
  }
  t.stops.push_back(t.valid);
  return t;
}

}  // namespace

struct cLayoutPropertyFixture : cLayoutFixture {
  std::mt19937 rng{20261220};
  // The font settings the properties run under: faces with and without
  // overhanging glyphs, small and large sizes, drawn-on lines, anti-aliasing.
  struct cSetting {
    const char* path;
    sint32 size;
    uint32 style;
    sint32 mode;
  };
  static constexpr cSetting kSettings[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, 0, kFontRenderMono},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 23, kFontStyleUnderline, kFontRenderBlend},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 9, kFontStyleStrikethrough, kFontRenderMono},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 40, 0, kFontRenderBlend},
  };
  void Use(const cSetting& setting) {
    font->Close();
    font->SetFilePath(cJQString(setting.path));
    ASSERT_TRUE(font->SetSize(setting.size));
    font->SetStyle(kFontStyleOwnerBits, false);
    font->SetStyle(setting.style, true);
    font->SetRenderMode(setting.mode);
    ASSERT_TRUE(font->Open());
  }
  // Every case of a property under every setting: texts in UTF-8 and UTF-16,
  // with and without character spacing.
  template <typename Check>
  void ForCases(sint32 count, bool allowBad, Check check) {
    for (const cSetting& setting : kSettings) {
      Use(setting);
      if (HasFatalFailure()) return;
      SCOPED_TRACE(std::string(setting.path) + " size " + std::to_string(setting.size));
      for (sint32 c = 0; c < count && !HasFatalFailure(); ++c) {
        const std::string utf8 = RandomText(rng, allowBad);
        const bool wide = c % 2 == 1;
        const cCaseText t = MakeCase(utf8, wide);
        const sint32 spacing = c % 4 >= 2 ? 2 : 0;
        font->SetTextEncoding(t.Encoding());
        font->SetSpacing(spacing, 0);
        SCOPED_TRACE(::testing::PrintToString(utf8) + (wide ? " as UTF-16" : "") + " spacing " +
                     std::to_string(spacing));
        check(t);
      }
      font->SetTextEncoding(kJQEncodingUTF8);
      font->SetSpacing(0, 0);
    }
  }
  sint32 Measure(const cCaseText& t, sint32 from, sint32 to) { return font->MeasureText(t.At(from), to - from); }
  // Units of the blank at i (0 when there is none).
  static sint32 BlankUnits(const cCaseText& t, sint32 i) {
    if (t.wide) return PropIsBlank(t.Unit(i)) ? 1 : 0;
    if (t.Unit(i) == 0x20) return 1;
    const bool wide = i + 2 < t.length && t.Unit(i) == 0xE2 && t.Unit(i + 1) == 0x80 && t.Unit(i + 2) >= 0x82 &&
                      t.Unit(i + 2) <= 0x8B;
    return wide ? 3 : 0;
  }
  // The line's part that shows: trailing line ends and blanks dropped.
  sint32 Visible(const cCaseText& t, sint32 from, sint32 to) {
    while (to > from) {
      if (PropIsLineEnd(t.Unit(to - 1)) || BlankUnits(t, to - 1) == 1) {
        --to;
      } else if (!t.wide && to - from >= 3 && BlankUnits(t, to - 3) == 3) {
        to -= 3;
      } else {
        break;
      }
    }
    return to;
  }
};

// Lines of a wrapped text cover the text once, in order, each ending on a
// caret stop; a line is no wider than the limit unless it shows a single
// cluster (words broken) or a single word (words kept); the fitted width is
// the line's measure, and the line count agrees.
TEST_F(cLayoutPropertyFixture, WrappedLinesCoverTheTextAndFitTheWidth) {
  ForCases(600, true, [&](const cCaseText& t) {
    const sint32 width = RandomWidth(rng);
    for (sint32 mode : {1, 2}) {
      SCOPED_TRACE("width " + std::to_string(width) + " mode " + std::to_string(mode));
      sint32 position = 0, lines = 0;
      while (position < t.length && lines <= t.length) {
        sint32 out = -1;
        const sint32 k = font->FitText(t.At(position), t.length - position, std::max(width, 1), &out, mode);
        if (k <= 0) break;
        ++lines;
        ASSERT_LE(position + k, t.valid) << "at " << position;
        EXPECT_TRUE(t.IsStop(position + k)) << "line " << position << "+" << k << " ends inside a cluster";
        EXPECT_EQ(out, Measure(t, position, position + k));
        // A line end closes its line: nothing of the next line comes with it.
        for (sint32 i = position; i < position + k; ++i) {
          if (!PropIsLineEnd(t.Unit(i))) continue;
          const bool crlf = t.Unit(i) == 0x0D && i + 1 < position + k && t.Unit(i + 1) == 0x0A;
          EXPECT_EQ(i + (crlf ? 2 : 1), position + k) << "line " << position << "+" << k << " goes on past its line end";
          break;
        }
        const sint32 shown = Visible(t, position, position + k);
        const sint32 w = Measure(t, position, shown);
        if (w > std::max(width, 1)) {
          if (mode == 2) {
            EXPECT_TRUE(shown > position && t.IsStop(shown) &&
                        *std::upper_bound(t.stops.begin(), t.stops.end(), position) >= shown)
                << "line " << position << "+" << k << " is " << w << " wide, more than one cluster";
          } else {
            sint32 word = position;
            while (word < shown && BlankUnits(t, word) > 0) word += BlankUnits(t, word);
            bool blank = false;
            for (sint32 i = word; i < shown; ++i) blank = blank || BlankUnits(t, i) > 0 || PropIsLineEnd(t.Unit(i));
            EXPECT_FALSE(blank) << "line " << position << "+" << k << " is " << w << " wide, more than one word";
          }
        }
        position += k;
      }
      EXPECT_EQ(position, t.valid) << "the lines do not cover the text";
      EXPECT_EQ(font->CountLines(t.At(0), t.length, width, mode == 2, nullptr), lines);
    }
  });
}

// Caret positions: the x of a stop never decreases along the text; the prefix
// that fits the x of a stop reaches that stop (or a later one at the same x);
// the measure of a text is the sum of the measures of its pieces cut at stops,
// and drawing the pieces one after another leaves the pen where drawing the
// whole text does.
TEST_F(cLayoutPropertyFixture, CaretStopsAreMonotonicAndMeasuresAdd) {
  auto surface = MakeSurface(8, 8);
  ForCases(400, true, [&](const cCaseText& t) {
    sint32 previous = 0;
    for (sint32 stop : t.stops) {
      const sint32 x = Measure(t, 0, stop);
      EXPECT_GE(x, previous) << "stop " << stop;
      previous = x;
      sint32 fitted = -1;
      const sint32 hit = font->CharsInWidth(t.At(0), t.length, x, &fitted);
      EXPECT_GE(hit, stop);
      EXPECT_EQ(fitted, x) << "stop " << stop;
      EXPECT_EQ(Measure(t, 0, hit), x) << "stop " << stop << " hit " << hit;
    }
    if (t.stops.size() < 3) return;
    const sint32 cut = t.stops[1 + rng() % (t.stops.size() - 2)];
    EXPECT_EQ(Measure(t, 0, cut) + Measure(t, cut, t.length), Measure(t, 0, t.length)) << "cut " << cut;
    cJQDrawPoint whole{0, 0}, pieces{0, 0};
    font->DrawText(surface.get(), 0, 0, t.At(0), t.length, 0xFFFFFFFF, kFontNoColor, nullptr, &whole);
    font->DrawText(surface.get(), 0, 0, t.At(0), cut, 0xFFFFFFFF, kFontNoColor, nullptr, &pieces);
    font->DrawText(surface.get(), 0, 0, t.At(cut), t.length - cut, 0xFFFFFFFF, kFontNoColor, nullptr, &pieces);
    EXPECT_EQ(pieces.x, whole.x);
    EXPECT_EQ(whole.x, Measure(t, 0, t.length));
  });
}

// Drawn text keeps its ink inside its measured box (but for the overhang of a
// glyph past its bearings), and the box is not much wider than the ink: the
// advance up to the end of the last character with ink ends near the ink. A
// wrapped box keeps its ink inside its rectangle, whatever the alignment.
TEST_F(cLayoutPropertyFixture, DrawnInkStaysInsideTheMeasure) {
  constexpr sint32 kMargin = 48;
  struct cInk {
    sint32 left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    bool Any() const { return left != INT32_MAX; }
  };
  auto inked = [&](cIJQDrawSurface* surface) {
    cInk ink;
    for (sint32 y = 0; y < surface->GetHeight(); ++y)
      for (sint32 x = 0; x < surface->GetWidth(); ++x)
        if (surface->GetPixel(x, y) != 0) {
          ink.left = std::min(ink.left, x - kMargin);
          ink.right = std::max(ink.right, x - kMargin + 1);
          ink.top = std::min(ink.top, y - kMargin);
          ink.bottom = std::max(ink.bottom, y - kMargin + 1);
        }
    return ink;
  };
  auto draw = [&](const cCaseText& t, sint32 from, sint32 width) {
    auto surface = MakeSurface(width + 2 * kMargin, font->GetLineHeight(0, 0) + 2 * kMargin);
    font->DrawText(surface.get(), kMargin, kMargin, t.At(from), t.length - from, 0xFFFFFFFF, kFontNoColor, nullptr,
                   nullptr);
    return inked(surface.get());
  };
  ForCases(150, false, [&](const cCaseText& t) {
    if (t.wide) {
      // Wider than any one character of these fonts and sizes.
      const sint32 width = 60 + sint32(rng() % 300), height = font->GetLineAdvance() * (1 + sint32(rng() % 4));
      const sint32 alignment = sint32(rng() % 3);
      SCOPED_TRACE("box " + std::to_string(width) + " x " + std::to_string(height) + " alignment " +
                   std::to_string(alignment));
      auto surface = MakeSurface(width + 2 * kMargin, height + 2 * kMargin);
      font->DrawTextBox(surface.get(), cJQDrawRect{kMargin, kMargin, kMargin + width, kMargin + height},
                        reinterpret_cast<const uint16*>(t.utf16.data()), t.length, alignment, 0xFFFFFFFF,
                        kFontNoColor, nullptr, nullptr);
      const cInk box = inked(surface.get());
      if (box.Any()) {
        const sint32 overhang = 2 + font->GetSize() / 4;
        EXPECT_GE(box.left, -overhang);
        EXPECT_LE(box.right, width + overhang);
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.bottom, height);
      }
    }
    const sint32 w = Measure(t, 0, t.length), h = font->GetLineHeight(0, 0);
    const sint32 overhang = 2 + font->GetSize() / 4;
    const cInk ink = draw(t, 0, w);
    if (!ink.Any()) return;
    EXPECT_GE(ink.left, -overhang) << "ink left of the pen";
    EXPECT_LE(ink.right, w + overhang) << "ink right of the measure " << w;
    EXPECT_GE(ink.top, 0) << "ink above the line";
    EXPECT_LE(ink.bottom, h) << "ink below the line height " << h;
    // The last stop after which nothing more is inked.
    sint32 end = t.length;
    for (size_t j = t.stops.size() - 1; j-- > 0;) {
      if (draw(t, t.stops[j], w).Any()) {
        end = t.stops[j + 1];
        break;
      }
    }
    EXPECT_LE(Measure(t, 0, end), ink.right + overhang) << "measure through the last ink, ending at " << end;
  });
}

// Single-line truncation: the result is the text itself when it fits, else a
// prefix (trailing spaces dropped) with the suffix that fits the width, or
// nothing. Multi-line truncation: a prefix, with the suffix only when text was
// cut, whose wrapped lines fit the rectangle.
TEST_F(cLayoutPropertyFixture, TruncatedTextFitsTheRectangle) {
  const cJQString suffix("...");
  ForCases(600, true, [&](const cCaseText& t) {
    if (t.wide) return;  // strings hold UTF-8
    const sint32 b = font->GetLineAdvance();
    const sint32 width = RandomWidth(rng);
    SCOPED_TRACE("width " + std::to_string(width));
    cJQString s;
    s.AssignChars(t.utf8.data(), uint32(t.utf8.size()));
    EXPECT_EQ(font->TruncateToWidth(&s, &suffix, cJQDrawRect{0, 0, width, b}, false), t.length);
    const std::string out(s.Data(), s.Length());
    const sint32 outWidth = font->MeasureText(out.data(), sint32(out.size()));
    if (font->MeasureText(t.utf8.data(), t.length) <= width) {
      EXPECT_EQ(out, t.utf8);
    } else if (!out.empty()) {
      EXPECT_LE(outWidth, width) << out;
      ASSERT_GE(out.size(), 3u);
      EXPECT_EQ(out.substr(out.size() - 3), "...");
      EXPECT_EQ(t.utf8.compare(0, out.size() - 3, out, 0, out.size() - 3), 0) << out;
    }

    const sint32 lines = 1 + sint32(rng() % 4);
    cJQString m;
    m.AssignChars(t.utf8.data(), uint32(t.utf8.size()));
    font->TruncateToWidth(&m, &suffix, cJQDrawRect{0, 0, width, lines * b}, true);
    const std::string wrapped(m.Data(), m.Length());
    SCOPED_TRACE("wrapped in " + std::to_string(lines) + " lines: " + ::testing::PrintToString(wrapped));
    if (wrapped == t.utf8) return;
    ASSERT_GE(wrapped.size(), 3u);
    EXPECT_EQ(wrapped.substr(wrapped.size() - 3), "...");
    const std::string kept = wrapped.substr(0, wrapped.size() - 3);
    EXPECT_EQ(t.utf8.compare(0, kept.size(), kept), 0);
    // The last line, narrowed by four suffix widths, still holds the suffix
    // (a text cut short at an invalid byte has its suffix on a line fitted
    // without room for it).
    if (t.valid == t.length && width > 8 + 5 * font->MeasureText("...", 3)) {
      EXPECT_LE(font->CountWrappedLines(wrapped.data(), sint32(wrapped.size()), width), lines);
    }
  });
}
