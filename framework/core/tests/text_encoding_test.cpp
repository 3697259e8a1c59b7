#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQText.h"

namespace {

std::u16string ToUnits(const std::string& bytes, sint32 encoding, sint32* consumed, sint32 capacity = 64) {
  std::u16string out(static_cast<size_t>(capacity), u'\0');
  sint32 produced = capacity;
  *consumed = JQConvertText(bytes.data(), static_cast<sint32>(bytes.size()), encoding, out.data(), &produced,
                            kJQEncodingUTF16);
  out.resize(static_cast<size_t>(produced));
  return out;
}

std::string FromUnits(const std::u16string& units, sint32 encoding, sint32* consumed, sint32 capacity = 64) {
  std::string out(static_cast<size_t>(capacity), '\0');
  sint32 produced = capacity;
  *consumed = JQConvertText(units.data(), static_cast<sint32>(units.size()), kJQEncodingUTF16, out.data(),
                            &produced, encoding);
  out.resize(static_cast<size_t>(produced));
  return out;
}

// The same conversion straight through glibc iconv, as the reference.
std::u16string IconvToUTF16(const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-16LE", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::u16string out(bytes.size() * 2 + 4, u'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * 2;
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize((out.size() * 2 - outLeft) / 2);
  return out;
}

TEST(TextEncoding, ToUTF16Table) {
  struct Row {
    std::string in;
    sint32 encoding;
    std::u16string out;
    sint32 consumed;
  };
  const Row rows[] = {
      {"caf\xC3\xA9", kJQEncodingUTF8, u"caf\u00e9", 5},
      {"\xE0\x80\x80", kJQEncodingUTF8, u"", 0},                      // overlong: nothing
      {"\xF0\x9F\x98\x80", kJQEncodingUTF8, u"\U0001F600", 4},      // a surrogate pair
      {"\xF0\xA0\x80\x80z", kJQEncodingUTF8, u"\U00020000z", 5},    // not the zero of its low bits
      {"\xF4\x8F\xBF\xBF", kJQEncodingUTF8, u"\U0010FFFF", 4},
      {"ab\xC3", kJQEncodingUTF8, u"ab", 2},                         // truncated sequence
      {"a\x80z", kJQEncodingUTF8, u"a", 1},                          // stray trail byte
      {"\xC1\xBF", kJQEncodingUTF8, u"", 0},                         // C0/C1 leads
      {"\xE2\x82\xAC!", kJQEncodingUTF8, u"\u20ac!", 4},
      {"\xE2\x82(", kJQEncodingUTF8, u"", 0},                        // bad trail byte
      {"\xF8\x88\x80\x80\x80", kJQEncodingUTF8, std::u16string(1, char16_t(0x0000)), 5},  // 5-byte form kept
      {"\xF8\x87\x80\x80\x80", kJQEncodingUTF8, u"", 0},             // overlong 5-byte form
      {"plain", kJQEncodingANSI, u"plain", 5},
      {"\xC3\xA9", kJQEncodingANSI, u"\u00e9", 2},                   // ANSI is UTF-8 here
      {"\xC3\xA9", kJQEncodingString, u"\u00e9", 2},
      {"\x80", 1252, u"\u20ac", 1},
      {"\xE9t\xE9", 1252, u"\u00e9t\u00e9", 3},
      {"\x82\xA0", 932, u"\u3042", 2},
      {"\xC4\xE3", 936, u"\u4f60", 2},
      {"\xA4\xA4", 950, u"\u4e2d", 2},
      {"\xB0\xA1", 949, u"\uac00", 2},
      {"x\xE9", 99999, u"", 0},                                       // unknown code page
  };
  for (const Row& r : rows) {
    sint32 consumed = -1;
    EXPECT_EQ(ToUnits(r.in, r.encoding, &consumed), r.out) << r.in << " enc " << r.encoding;
    EXPECT_EQ(consumed, r.consumed) << r.in << " enc " << r.encoding;
  }
  // A pair goes whole or not at all.
  sint32 used = -1;
  EXPECT_EQ(ToUnits("a\xF0\x9F\x98\x80", kJQEncodingUTF8, &used, 2), u"a");
  EXPECT_EQ(used, 1);
  // Through UTF-16 and back, characters beyond the first plane come back as they went.
  const cJQString emoji("x\xF0\x9F\x98\x80\xF0\xA0\x80\x80y");
  EXPECT_STREQ(JQFromUTF16(JQToUTF16(emoji)).Data(), emoji.Data());
  // Code-page rows agree with glibc iconv.
  for (auto [name, cp, bytes] : {std::tuple<const char*, sint32, std::string>{"CP1252", 1252, "\x80\x9C\xE0\xFF"},
                                 {"CP932", 932, "\x82\xA0\x93\xFA\x96\x7B"},
                                 {"CP936", 936, "\xD6\xD0\xCE\xC4"},
                                 {"CP1251", 1251, "\xCF\xF0\xE8"}}) {
    sint32 consumed = 0;
    EXPECT_EQ(ToUnits(bytes, cp, &consumed), IconvToUTF16(name, bytes)) << name;
    EXPECT_EQ(consumed, static_cast<sint32>(bytes.size()));
  }
}

TEST(TextEncoding, FromUTF16Table) {
  struct Row {
    std::u16string in;
    sint32 encoding;
    std::string out;
    sint32 consumed;
  };
  const Row rows[] = {
      {u"caf\u00e9", kJQEncodingUTF8, "caf\xC3\xA9", 4},
      {u"\u4e2d", kJQEncodingUTF8, "\xE4\xB8\xAD", 1},
      {std::u16string(1, char16_t(0xD83D)), kJQEncodingUTF8, "\xED\xA0\xBD", 1},  // lone surrogate encoded as is
      {u"\U0001F600!", kJQEncodingUTF8, "\xF0\x9F\x98\x80!", 3},      // a pair is one 4-byte character
      {u"\xDE00\xD83D", kJQEncodingUTF8, "\xED\xB8\x80\xED\xA0\xBD", 2},  // reversed halves: each alone
      {u"abc", kJQEncodingASCII, "abc", 3},
      {u"\u0141x", kJQEncodingASCII, "\x41x", 2},                      // low byte of each unit
      {u"\u20ac", 1252, "\x80", 1},
      {u"\u3042", 932, "\x82\xA0", 1},
      {u"a\u4e2db", 1252, "a b", 3},                                  // unmappable -> default ' '
  };
  for (const Row& r : rows) {
    sint32 consumed = -1;
    EXPECT_EQ(FromUnits(r.in, r.encoding, &consumed), r.out) << r.encoding;
    EXPECT_EQ(consumed, r.consumed) << r.encoding;
  }
  // Output stops before a character that does not fit.
  sint32 consumed = 0;
  EXPECT_EQ(FromUnits(u"a\u00e9", kJQEncodingUTF8, &consumed, 2), "a");
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(FromUnits(u"a\U0001F600", kJQEncodingUTF8, &consumed, 4), "a");  // a pair whole or not at all
  EXPECT_EQ(consumed, 1);
  // A code page with too little room fails as a whole.
  EXPECT_EQ(FromUnits(u"\u3042\u3042", 932, &consumed, 3), "");
  EXPECT_EQ(consumed, 0);
}

TEST(TextEncoding, CopyCasesAndSameBuffer) {
  // Pure ASCII between 8-bit encodings is copied.
  for (sint32 from : {kJQEncodingASCII, kJQEncodingUTF8, 1252, 932, kJQEncodingANSI}) {
    for (sint32 to : {kJQEncodingASCII, kJQEncodingUTF8, 1251, 936}) {
      char out[16] = {};
      sint32 n = sizeof out;
      EXPECT_EQ(JQConvertText("Name_01", 7, from, out, &n, to), 7);
      EXPECT_EQ(n, 7);
      EXPECT_STREQ(out, "Name_01");
    }
  }
  // Capacity limits the copy.
  char small[3];
  sint32 n = 3;
  EXPECT_EQ(JQConvertText("abcdef", 6, kJQEncodingUTF8, small, &n, kJQEncodingUTF8), 3);
  EXPECT_EQ(n, 3);
  // Converting in place works only where it is a copy.
  char same[] = "abc";
  n = 2;
  EXPECT_EQ(JQConvertText(same, 3, kJQEncodingUTF8, same, &n, kJQEncodingASCII), 3);
  char latin[] = "\xE9t\xE9";
  n = 16;
  EXPECT_EQ(JQConvertText(latin, 3, 1252, latin, &n, kJQEncodingUTF8), 0);
  EXPECT_EQ(n, 0);
  // Non-ASCII bytes bound for ASCII pass unchanged; a code page to another
  // code page is not converted.
  n = 16;
  char out[16];
  EXPECT_EQ(JQConvertText("\xC3\xA9", 2, kJQEncodingUTF8, out, &n, kJQEncodingASCII), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");
  n = 16;
  EXPECT_EQ(JQConvertText("\xE9", 1, 1252, out, &n, 1251), 0);
  EXPECT_EQ(n, 0);
  n = 16;
  EXPECT_EQ(JQConvertText("", 0, kJQEncodingUTF8, out, &n, kJQEncodingUTF16), 0);
  EXPECT_EQ(n, 0);
}

TEST(TextEncoding, ThroughUTF16BetweenUTF8AndCodePages) {
  char out[16];
  sint32 n = sizeof out;
  EXPECT_EQ(JQConvertText("\xE3\x81\x82!", 4, kJQEncodingUTF8, out, &n, 932), 4);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "\x82\xA0!");
  n = sizeof out;
  EXPECT_EQ(JQConvertText("\x82\xA0!", 3, 932, out, &n, kJQEncodingUTF8), 3);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "\xE3\x81\x82!");
  // Bad UTF-8 makes the two-step conversion fail as a whole.
  n = sizeof out;
  EXPECT_EQ(JQConvertText("a\xE0\x80\x80", 4, kJQEncodingUTF8, out, &n, 1252), 0);
  EXPECT_EQ(n, 0);
}

TEST(TextEncoding, StringWrappers) {
  cJQString utf8;
  EXPECT_EQ(JQConvertTextToUTF8("\xE9t\xE9", 3, 1252, utf8), 3);
  EXPECT_EQ(utf8, "\xC3\xA9t\xC3\xA9");
  const char16_t units[] = u"\u4e2d\u6587";
  EXPECT_EQ(JQConvertTextToUTF8(units, 2, kJQEncodingUTF16, utf8), 2);
  EXPECT_EQ(utf8, "\xE4\xB8\xAD\xE6\x96\x87");

  cJQString latin;
  EXPECT_TRUE(JQConvertFromUTF8(cJQString("\xC3\xA9t\xC3\xA9"), latin, 1252));
  EXPECT_EQ(latin, "\xE9t\xE9");
  cJQString back;
  EXPECT_TRUE(JQConvertToUTF8(latin, 1252, back));
  EXPECT_EQ(back, "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(JQConvertToUTF8(latin, kJQEncodingUTF16, back));
  EXPECT_FALSE(JQConvertFromUTF8(cJQString("ok\xE0\x80\x80"), latin, 1252));

  char16_t buffer[8];
  sint32 n = 8;
  EXPECT_EQ(JQConvertToBuffer(cJQString("h\xC3\xA9"), buffer, &n, kJQEncodingUTF16), 3);
  EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), u"h\u00e9");
  char bytes[2];
  n = 2;
  EXPECT_EQ(JQConvertToBuffer(cJQString("hello"), bytes, &n, kJQEncodingUTF8), 2);
  EXPECT_EQ(n, 2);

  EXPECT_EQ(JQToUTF16(cJQString("\xE2\x82\xAC")), u"\u20ac");
  EXPECT_EQ(JQFromUTF16(u"\u20ac x"), "\xE2\x82\xAC x");
}

TEST(TextEncoding, CharacterMeasures) {
  EXPECT_EQ(JQCharByteLength("\xE3\x81\x82", 3, kJQEncodingUTF8), 3);
  EXPECT_EQ(JQCharByteLength("\xE3\x81\x82", 2, kJQEncodingUTF8), 2);
  EXPECT_EQ(JQCharByteLength("\xE3" "A", 2, kJQEncodingUTF8), 1);
  EXPECT_EQ(JQCharByteLength("\xFC\x84\x80\x80\x80\x80", 6, kJQEncodingUTF8), 6);
  EXPECT_EQ(JQCharByteLength("\x82\xA0", 2, 932), 2);
  EXPECT_EQ(JQCharByteLength("\x82", 1, 932), 1);
  EXPECT_EQ(JQCharByteLength("\xE9", 1, 1252), 1);
  EXPECT_EQ(JQCharByteLength("x", 0, kJQEncodingUTF8), 0);

  const char mixed[] = "a\xC3\xA9\xE3\x81\x82";
  EXPECT_EQ(JQPrevCharByteLength(mixed + 6, 6, kJQEncodingUTF8), 3);
  EXPECT_EQ(JQPrevCharByteLength(mixed + 3, 3, kJQEncodingUTF8), 2);
  EXPECT_EQ(JQPrevCharByteLength(mixed + 6, 2, kJQEncodingUTF8), 2);  // never more than the length
  // Double-byte: the last byte 0x82 is a trail byte after the lead 0x82.
  const char sjis[] = "\x82\x82\x82";
  EXPECT_EQ(JQPrevCharByteLength(sjis + 3, 3, 932), 1);
  EXPECT_EQ(JQPrevCharByteLength(sjis + 2, 2, 932), 2);

  EXPECT_EQ(JQCountChars(mixed, 6, kJQEncodingUTF8), 3);
  EXPECT_EQ(JQCountChars("\x82\xA0" "a\x82\xA0", 5, 932), 3);
  EXPECT_EQ(JQCharsToBytes(mixed, 2, kJQEncodingUTF8), 3);
  EXPECT_EQ(JQCharsToBytes(mixed, 3, kJQEncodingUTF8), 6);

  sint32 len = 6;
  EXPECT_EQ(JQDecodeChar(mixed + 1, &len, kJQEncodingUTF8), 0x00E9);
  EXPECT_EQ(len, 2);
  len = 5;
  EXPECT_EQ(JQDecodeChar("abc", &len, kJQEncodingUTF8), 'a');
  EXPECT_EQ(len, 5);  // an ASCII byte leaves the length as it was
  len = 6;
  EXPECT_EQ(JQDecodePrevChar(mixed + 6, &len, kJQEncodingUTF8), 0x3042);
  EXPECT_EQ(len, 3);
  len = 2;
  EXPECT_EQ(JQDecodeChar("\x82\xA0", &len, 932), 0x3042);
  EXPECT_EQ(len, 2);
  len = 0;
  EXPECT_EQ(JQDecodeChar("x", &len, kJQEncodingUTF8), 0);
}

TEST(TextEncoding, ByteClassesAndValidity) {
  EXPECT_FALSE(JQIsDBCSLeadByte(0x81, 936));
  EXPECT_TRUE(JQIsDBCSLeadByte(0xA1, 936));
  EXPECT_FALSE(JQIsDBCSLeadByte(0xFD, 932));
  EXPECT_TRUE(JQIsDBCSLeadByte(0xE0, 932));
  EXPECT_TRUE(JQIsDBCSLeadByte(0xC8, 949));
  EXPECT_FALSE(JQIsDBCSLeadByte(0xC9, 949));
  EXPECT_TRUE(JQIsDBCSLeadByte(0xFE, 950));
  EXPECT_FALSE(JQIsDBCSLeadByte(0xA1, 1252));

  const int trailCounts[][2] = {{0x41, 0}, {0x80, 0}, {0xC1, 0}, {0xC2, 1}, {0xDF, 1}, {0xE0, 2},
                                {0xEF, 2}, {0xF0, 3}, {0xF7, 3}, {0xF8, 4}, {0xFB, 4}, {0xFC, 5},
                                {0xFD, 5}, {0xFE, 0}, {0xFF, 0}};
  for (auto& [b, n] : trailCounts) EXPECT_EQ(JQUTF8TrailCount(static_cast<uint8>(b)), n) << b;
  EXPECT_TRUE(JQIsLeadByte(0xC3, kJQEncodingUTF8));
  EXPECT_FALSE(JQIsLeadByte(0xC3, kJQEncodingASCII));
  EXPECT_FALSE(JQIsLeadByte(0x82, 99));
  EXPECT_TRUE(JQIsLeadByte(0x82, 932));
  EXPECT_EQ(JQTrailByteCount(0xE3, kJQEncodingUTF8), 2);
  EXPECT_EQ(JQTrailByteCount(0x82, 932), 1);
  EXPECT_EQ(JQTrailByteCount(0x82, 1252), 0);

  EXPECT_TRUE(JQIsValidUTF8("caf\xC3\xA9", 5));
  EXPECT_FALSE(JQIsValidUTF8("\xE0\x80\x80", 3));
  EXPECT_FALSE(JQIsValidUTF8("\xF0\x8F\xBF\xBF", 4));
  EXPECT_FALSE(JQIsValidUTF8("ab\xC3", 3));
  EXPECT_TRUE(JQIsValidUTF8("", 0));

  EXPECT_TRUE(JQIsIdeographic(0x4E2D));
  EXPECT_TRUE(JQIsIdeographic(0xE000));
  EXPECT_FALSE(JQIsIdeographic(0xE001));
  EXPECT_TRUE(JQIsHangul(0xAC00));
  EXPECT_TRUE(JQIsThai(0x0E01));
  EXPECT_TRUE(JQIsAsciiLetter('Q'));
  EXPECT_FALSE(JQIsAsciiLetter('1'));
  EXPECT_EQ(JQGetStringEncoding(), 8);
}

}  // namespace

namespace {

TEST(TextEncoding, SetLocaleNeverChangesTheNumericCategory) {
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  const std::string collate = std::setlocale(LC_COLLATE, nullptr);
  JQSetLocale(LC_NUMERIC, "C.UTF-8");
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric);
  JQSetLocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric);
  EXPECT_EQ(std::string(std::setlocale(LC_COLLATE, nullptr)), "C.UTF-8");
  EXPECT_EQ(JQGetANSICodePage(), 65001);
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_COLLATE, collate.c_str());
  std::setlocale(LC_NUMERIC, numeric.c_str());
}

}  // namespace

TEST(SplitText, TrimsQuotesAndStopsAtTheCapacity) {
  cJQString parts[3];
  sint32 count = 3;
  const char* text = "  arial , \"a, b\",\tc  ";
  EXPECT_TRUE(JQSplitText(text, sint32(std::strlen(text)), ',', parts, &count));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(parts[0].ToChar(), "arial");
  EXPECT_STREQ(parts[1].ToChar(), "a, b");
  EXPECT_STREQ(parts[2].ToChar(), "c");
  count = 2;
  EXPECT_FALSE(JQSplitText(text, -1, ',', parts, &count));
  EXPECT_EQ(count, 2);
  count = 3;
  EXPECT_TRUE(JQSplitText(" \t ", 3, ',', parts, &count));
  EXPECT_EQ(count, 0);
}
