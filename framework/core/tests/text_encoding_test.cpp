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
      {"\xF8\x88\x80\x80\x80", kJQEncodingUTF8, u"\uFFFD", 5},     // 5-byte form: no UTF-16 character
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

// A plain reference for the UTF-8 and UTF-16 conversions: decode to code
// points with the framework's rules (sequences of up to six bytes, no
// over-long forms, decoding stops at the first bad sequence), then encode.
// Characters beyond the first plane are surrogate pairs, code points past
// U+10FFFF the replacement character; surrogate code points and lone
// surrogate units pass one by one.
struct sRefText {
  std::vector<char32_t> points;
  std::vector<sint32> ends;  // source amount consumed after each point
};

sRefText RefDecodeUTF8(const std::string& text) {
  sRefText out;
  const auto* s = reinterpret_cast<const uint8*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8 b = s[i];
    size_t len = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
    if (len == 0 || i + len > n) break;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      ok = ok && (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const char32_t kLeast[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (!ok || cp < kLeast[len]) break;
    i += len;
    out.points.push_back(cp);
    out.ends.push_back(static_cast<sint32>(i));
  }
  return out;
}

std::u16string RefUnits(char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF)
    return {char16_t(0xD800 + ((cp - 0x10000) >> 10)), char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))};
  return std::u16string(1, cp > 0x10FFFF ? char16_t(0xFFFD) : char16_t(cp));
}

std::string RefBytes(char32_t cp) {
  std::string b;
  if (cp < 0x80) {
    b += char(cp);
  } else if (cp < 0x800) {
    b += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    b += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  } else {
    b += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
          char(0x80 | (cp & 0x3F))};
  }
  return b;
}

// Every capacity from 0 to one past the need, with guard units behind the
// buffer: the result is the reference's whole characters that fit, and
// nothing is written past the capacity.
void ExpectUTF8ToUTF16LikeTheReference(const std::string& text) {
  const sRefText ref = RefDecodeUTF8(text);
  std::u16string all;
  for (char32_t cp : ref.points) all += RefUnits(cp);
  for (sint32 capacity = 0; capacity <= static_cast<sint32>(all.size()) + 1; ++capacity) {
    std::u16string want;
    sint32 wantConsumed = 0;
    for (size_t k = 0; k < ref.points.size(); ++k) {
      const std::u16string units = RefUnits(ref.points[k]);
      if (want.size() + units.size() > static_cast<size_t>(capacity)) break;
      want += units;
      wantConsumed = ref.ends[k];
    }
    std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 4, u'\x5A5A');
    sint32 produced = capacity;
    const sint32 consumed = JQConvertText(text.data(), static_cast<sint32>(text.size()), kJQEncodingUTF8,
                                          buffer.data(), &produced, kJQEncodingUTF16);
    ASSERT_GE(produced, 0);
    EXPECT_EQ(std::u16string(buffer.data(), static_cast<size_t>(produced)), want) << text << " cap " << capacity;
    EXPECT_EQ(consumed, wantConsumed) << text << " cap " << capacity;
    for (size_t k = static_cast<size_t>(capacity); k < buffer.size(); ++k)
      EXPECT_EQ(buffer[k], u'\x5A5A') << "written past the capacity: " << text << " cap " << capacity;
  }
}

void ExpectUTF16ToUTF8LikeTheReference(const std::u16string& units) {
  std::vector<std::pair<std::string, sint32>> chars;  // bytes, units taken
  for (size_t i = 0; i < units.size();) {
    char32_t cp = units[i];
    sint32 taken = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      taken = 2;
    }
    chars.emplace_back(RefBytes(cp), taken);
    i += static_cast<size_t>(taken);
  }
  size_t need = 0;
  for (auto& c : chars) need += c.first.size();
  for (sint32 capacity = 0; capacity <= static_cast<sint32>(need) + 1; ++capacity) {
    std::string want;
    sint32 wantConsumed = 0;
    for (auto& [bytes, taken] : chars) {
      if (want.size() + bytes.size() > static_cast<size_t>(capacity)) break;
      want += bytes;
      wantConsumed += taken;
    }
    std::string buffer(static_cast<size_t>(capacity) + 4, '\x5A');
    sint32 produced = capacity;
    const sint32 consumed = JQConvertText(units.data(), static_cast<sint32>(units.size()), kJQEncodingUTF16,
                                          buffer.data(), &produced, kJQEncodingUTF8);
    ASSERT_GE(produced, 0);
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(produced)), want) << "cap " << capacity;
    EXPECT_EQ(consumed, wantConsumed) << "cap " << capacity;
    EXPECT_EQ(buffer.substr(static_cast<size_t>(capacity)), std::string(4, '\x5A')) << "cap " << capacity;
  }
}

TEST(TextEncoding, UTFConversionsAgreeWithAPlainReference) {
  const std::string texts[] = {
      // Every length class and the plane edges.
      std::string("A\0z", 3), "\x7F\xC2\x80\xDF\xBF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF",
      "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "a\xE4\xB8\xAD" "b\xF0\xA0\x80\x80" "c",
      // Past U+10FFFF, five- and six-byte forms: never the character of their low bits.
      "\xF4\x90\x80\x80z", "\xF4\x90\x80\xAF", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFD\xBF\xBF\xBF\xBF\xBF!",
      // Over-long forms, C0/C1 and F5-FF leads, a lone trail byte.
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF8\x87\xBF\xBF\xBF", "\xFC\x83\xBF\xBF\xBF\xBF",
      "ok\xFE", "ok\xFF", "a\x80" "b", "\xBF",
      // Surrogates written in UTF-8 (CESU): each a unit of its own.
      "\xED\xA0\x80", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xBF\xBF" "x",
      // Sequences cut at the end and in the middle.
      "ab\xC3", "ab\xE2\x82", "ab\xF0\x9F\x98", "\xE2\x82" "A\xE2\x82\xAC", "\xF0\x9F" "\xF0\x9F\x98\x80",
  };
  for (const std::string& text : texts) ExpectUTF8ToUTF16LikeTheReference(text);

  const std::u16string units[] = {
      std::u16string(u"A\0z", 3), u"\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF", u"\U00010000\U0010FFFF",
      u"a\U0001F600b",
      std::u16string(1, char16_t(0xD83D)),                 // high at the end
      std::u16string({u'x', char16_t(0xDE00), u'y'}),      // low alone
      std::u16string({char16_t(0xDE00), char16_t(0xD83D)}),  // reversed pair
      std::u16string({char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
  };
  for (const std::u16string& u : units) ExpectUTF16ToUTF8LikeTheReference(u);

  // A walk over mixed bytes of every class at random capacities.
  const uint8 pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                        0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  uint32 seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (uint32 k = next() % 8; k > 0; --k) text += static_cast<char>(pool[next() % sizeof pool]);
    ExpectUTF8ToUTF16LikeTheReference(text);
  }

  // The string forms: a character UTF-16 cannot hold reads as U+FFFD, and the
  // ASCII characters around it stay what they were.
  EXPECT_EQ(JQToUTF16(cJQString("a\xF4\x90\x80\xAF" "b")), u"a\uFFFDb");
  EXPECT_EQ(JQFromUTF16(JQToUTF16(cJQString("\xF8\x88\x80\x80\x80z"))), "\xEF\xBF\xBDz");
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

// Code page 1252 against its published table (Windows' own, which gives the
// five bytes the code page leaves unassigned the C1 controls of the same
// value): every byte reads as its character and writes back as itself, and
// every other unit becomes the default character.
TEST(TextEncoding, CodePage1252FollowsItsTableBothWays) {
  static const char16_t k80to9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string bytes;
  std::u16string table;
  for (int b = 1; b < 256; ++b) {
    bytes += static_cast<char>(b);
    table += b >= 0x80 && b < 0xA0 ? k80to9F[b - 0x80] : static_cast<char16_t>(b);
  }
  sint32 consumed = 0;
  EXPECT_EQ(ToUnits(bytes, 1252, &consumed, 300), table);
  EXPECT_EQ(consumed, 255);
  EXPECT_EQ(FromUnits(table, 1252, &consumed, 300), bytes);
  EXPECT_EQ(consumed, 255);
  cJQString utf8, back;
  EXPECT_TRUE(JQConvertToUTF8(cJQString(bytes.c_str()), 1252, utf8));
  EXPECT_TRUE(JQConvertFromUTF8(utf8, back, 1252));
  EXPECT_EQ(back.StdString(), bytes);

  std::u16string others;
  for (char32_t u = 0x80; u < 0x10000; ++u)
    if (table.find(static_cast<char16_t>(u)) == std::u16string::npos && (u < 0xD800 || u > 0xDFFF))
      others += static_cast<char16_t>(u);
  const std::string out = FromUnits(others, 1252, &consumed, static_cast<sint32>(others.size()));
  EXPECT_EQ(consumed, static_cast<sint32>(others.size()));
  EXPECT_EQ(out, std::string(others.size(), ' '));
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
