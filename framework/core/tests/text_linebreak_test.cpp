#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"

namespace {

sint32 RunLength(const std::u16string& s) {
  return JQNoBreakRunLength(reinterpret_cast<const uint16*>(s.data()), static_cast<sint32>(s.size()));
}

// Splits a text into its unbreakable runs.
std::vector<std::u16string> Runs(std::u16string s) {
  std::vector<std::u16string> out;
  while (!s.empty()) {
    sint32 n = RunLength(s);
    out.push_back(s.substr(0, static_cast<size_t>(n)));
    s.erase(0, static_cast<size_t>(n));
  }
  return out;
}

TEST(LineBreak, CharacterSets) {
  // Full sets: sizes and a few members from each list.
  int noStart = 0, noEnd = 0;
  for (uint32 u = 0; u < 65536; ++u) {
    noStart += !JQMayStartLine(static_cast<uint16>(u));
    noEnd += !JQMayEndLine(static_cast<uint16>(u));
  }
  EXPECT_EQ(noStart, 202);
  EXPECT_EQ(noEnd, 28);
  for (uint16 u : {0x0021, 0x3002, 0x30FC, 0xBCA0, 0xFFE0, 0x003B}) EXPECT_FALSE(JQMayStartLine(u)) << u;
  for (uint16 u : {0x0041, 0x3000, 0x0022, 0xFFE1}) EXPECT_TRUE(JQMayStartLine(u)) << u;
  for (uint16 u : {0x0024, 0x005C, 0xFF3B, 0x300C}) EXPECT_FALSE(JQMayEndLine(u)) << u;
  EXPECT_TRUE(JQMayEndLine(0x0029));
  for (uint16 u : {0x000A, 0x000D, 0x0085, 0x2028, 0x2029}) EXPECT_TRUE(JQIsLineSeparator(u)) << u;
  EXPECT_FALSE(JQIsLineSeparator(0x000B));
  for (uint16 u : {0x0020, 0x0009, 0x0000, 0x200B, 0x2015, 0x002D, 0x3000, 0xFE58, 0x0082})
    EXPECT_TRUE(JQIsWrapChar(u)) << u;
  for (uint16 u : {0x000A, 0x000D, 0x2011, 0x0041, 0x2016}) EXPECT_FALSE(JQIsWrapChar(u)) << u;
}

TEST(LineBreak, NoBreakRuns) {
  EXPECT_EQ(RunLength(u""), 0);
  EXPECT_EQ(RunLength(u"Unbreakable"), 11);
  EXPECT_EQ(Runs(u"one two"), (std::vector<std::u16string>{u"one ", u"two"}));
  // A non-breaking hyphen keeps the words together; a plain hyphen allows a break.
  EXPECT_EQ(RunLength(u"a\u2011b"), 3);
  EXPECT_EQ(Runs(u"a-b"), (std::vector<std::u16string>{u"a-", u"b"}));
  // Ideographs break before each next one, but not before an ideographic full stop.
  EXPECT_EQ(Runs(u"\u4e2d\u6587\u5b57\u3002"), (std::vector<std::u16string>{u"\u4e2d", u"\u6587", u"\u5b57\u3002"}));
  // Hangul syllables are not ideographic: they stay together like letters.
  EXPECT_EQ(RunLength(u"\uac00\ub098"), 2);
  // An opening bracket may not end a line: no break after it.
  EXPECT_EQ(RunLength(u"\u4e2d(\u6587"), 1);
  EXPECT_EQ(Runs(u"(\u4e2d"), (std::vector<std::u16string>{u"(\u4e2d"}));
  // A line separator ends a run on either side.
  EXPECT_EQ(RunLength(u"ab\ncd"), 2);
  EXPECT_EQ(RunLength(u"\nab"), 1);
  // The Thai repetition mark ends a run.
  EXPECT_EQ(RunLength(u"\u0e01\u0e46\u0e01"), 2);
  // A character beyond the first plane is one: no break between the two
  // halves of its surrogate pair (each would show as a broken character).
  EXPECT_EQ(Runs(u"a\U0001F600\U0001F600b"),
            (std::vector<std::u16string>{u"a", u"\U0001F600", u"\U0001F600", u"b"}));
  EXPECT_EQ(Runs(u"\U00020000\U00020001\u3002"), (std::vector<std::u16string>{u"\U00020000", u"\U00020001\u3002"}));
  // Halves that are no pair break as before.
  EXPECT_EQ(Runs(std::u16string({char16_t(0xDE00), char16_t(0xD83D)})),
            (std::vector<std::u16string>{std::u16string(1, char16_t(0xDE00)), std::u16string(1, char16_t(0xD83D))}));
}

TEST(LineBreak, ThaiClassesAndInputRule) {
  const std::pair<uint16, sint32> classes[] = {
      {0x0E01, 1}, {0x0E23, 1}, {0x0E24, 5}, {0x0E25, 1}, {0x0E26, 5}, {0x0E2E, 1}, {0x0E2F, 17},
      {0x0E30, 3}, {0x0E31, 14}, {0x0E33, 3}, {0x0E34, 13}, {0x0E35, 15}, {0x0E38, 6}, {0x0E39, 7},
      {0x0E3A, 8}, {0x0E3F, 17}, {0x0E40, 2}, {0x0E45, 4}, {0x0E47, 11}, {0x0E48, 9}, {0x0E4C, 10},
      {0x0E4E, 12}, {0x0E50, 16}, {0x0E5B, 17}, {0x0E3B, 0}, {0x0E5C, 0}, {0x0041, 0}};
  for (auto [u, c] : classes) EXPECT_EQ(JQThaiClass(u), c) << std::hex << u;
  EXPECT_TRUE(JQIsThaiCombining(0x0E31));
  EXPECT_TRUE(JQIsThaiCombining(0x0E4E));
  EXPECT_FALSE(JQIsThaiCombining(0x0E33));

  struct Row {
    uint16 a, b, c;
    sint32 result;
  };
  const Row rows[] = {
      {0x0E48, 0x0E01, 0, 3},       // tone mark after a consonant
      {0x0E48, 0x0E01, 0x0E33, 2},  // ... followed by sara am
      {0x0E48, 0x0E34, 0, 2},       // tone mark after an above vowel
      {0x0E48, 0x0E38, 0, 3},       // tone mark after a below vowel
      {0x0E48, 0x0E40, 0, 0},       // tone mark after a leading vowel
      {0x0E38, 0x0E40, 0, 0},       // below vowel after a leading vowel
      {0x0E38, 0x0E01, 0, 5},
      {0x0E4C, 0x0E39, 0, 3},
      {0x0E47, 0x0E35, 0, 2},
      {0x0E47, 0x0E40, 0, 0},
      {0x0E34, 0x0E01, 0, 3},
      {0x0E34, 0x0E34, 0, 0},
      {0x0E33, 0x0E01, 0, 4},
      {0x0E33, 0x0E48, 0, 4},
      {0x0E33, 0x0E40, 0, 0},
      {0x0E01, 0x0E40, 0, 4},
      {0x0041, 0x0E48, 0, 4},
  };
  for (const Row& r : rows) EXPECT_EQ(JQThaiMayFollow(r.a, r.b, r.c), r.result) << std::hex << r.a << " " << r.b;
}

TEST(LineBreak, ThaiClusters) {
  struct Row {
    std::u16string units;
    sint32 length;
  };
  const Row rows[] = {
      {u"", 0},
      {u"\u0e01", 1},
      {u"\u0e01\u0e33", 2},
      {u"\u0e01\u0e02", 1},
      {u"\u0e01\u0e31", 2},
      {u"\u0e01\u0e31\u0e48", 3},
      {u"\u0e01\u0e48\u0e33", 3},
      {u"\u0e01\u0e31\u0e02", 2},
      {u"\u0e01\u0e34\u0e48\u0e33", 4},
      {u"\u0e01\u0e34\u0e48\u0e02", 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(JQThaiClusterLength(reinterpret_cast<const uint16*>(r.units.data()), static_cast<sint32>(r.units.size())),
              r.length)
        << r.units.size();
    EXPECT_EQ(JQClusterByteLength(r.units.data(), static_cast<sint32>(r.units.size()), kJQEncodingUTF16), r.length);
  }

  // The same clusters measured in UTF-8 bytes (three bytes per Thai unit).
  cJQString utf8 = JQFromUTF16(u"\u0e01\u0e31\u0e48\u0e02x");
  EXPECT_EQ(JQClusterByteLength(utf8.Data(), static_cast<sint32>(utf8.Length()), kJQEncodingUTF8), 9);
  EXPECT_EQ(JQClusterByteLength(utf8.Data() + 9, 4, kJQEncodingUTF8), 3);
  EXPECT_EQ(JQClusterByteLength(utf8.Data() + 12, 1, kJQEncodingUTF8), 1);
  EXPECT_EQ(JQClusterByteLength("\xC3\xA9", 2, kJQEncodingUTF8), 2);
  EXPECT_EQ(JQClusterByteLength("\x82\xA0", 2, 932), 2);
  EXPECT_EQ(JQClusterByteLength("x", 0, kJQEncodingUTF8), 0);

  const char* end = utf8.Data() + 9;
  EXPECT_EQ(JQPrevClusterByteLength(end, 9, kJQEncodingUTF8), 9);
  EXPECT_EQ(JQPrevClusterByteLength(end, 6, kJQEncodingUTF8), 6);  // stops where the bytes end
  EXPECT_EQ(JQPrevClusterByteLength(utf8.Data() + 13, 13, kJQEncodingUTF8), 1);
  EXPECT_EQ(JQPrevClusterByteLength(utf8.Data() + 12, 12, kJQEncodingUTF8), 3);

  std::u16string w = u"a\u0e01\u0e31\u0e48";
  EXPECT_EQ(JQPrevClusterByteLength(w.data() + 4, 4, kJQEncodingUTF16), 3);
  EXPECT_EQ(JQPrevClusterByteLength(w.data() + 1, 1, kJQEncodingUTF16), 1);
  EXPECT_EQ(JQPrevClusterByteLength(w.data() + 4, 2, kJQEncodingUTF16), 2);
  const char sjis[] = "\x82\xA0";
  EXPECT_EQ(JQPrevClusterByteLength(sjis + 2, 2, 932), 2);
}

}  // namespace
