// Text measurement and layout of the font object on DejaVu Sans: fitting in
// the three modes, line counting, box sizing, truncation and wrapping, Thai
// display forms, drawing a wrapped box, and the guards against endless loops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "fonts/tests/font_test_surface.h"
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
  EXPECT_EQ(wrapped.rfind("aaa bbb ", 0), 0u);
  // The last line narrowed for the suffix cannot hold even the suffix: the text
  // was still cut, so the suffix ends it once.
  s.AssignCString("aaa bbb ccc ddd eee fff ggg hhh iii jjj");
  EXPECT_TRUE(font->WrapToLines(&s, &suffix, cJQDrawRect{0, 0, 5 * dots - 1, 2 * b}));
  const std::string narrow = s.ToChar();
  ASSERT_GE(narrow.size(), 3u);
  EXPECT_EQ(narrow.find("..."), narrow.size() - 3) << narrow;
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
