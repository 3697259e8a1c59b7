// Resource names to keys and back: the grammar, the suffix table, the
// exception table and the key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/util/JQHash.h"
#include "persist/JQResourceKey.h"

namespace {

// Expected group word of a name: the 24-bit hash fills the low three bytes and the OR sets the top
// byte to 0x7F. For PATTERN the hand-worked row below has 0x7FA1B242, so its hash part is
// 0xA1B242.
uint32 G(const char* t) { return HashStringCRC24(t, true) | 0x7F000000; }
// Expected instance word: the same 24-bit hash under a top byte of 0xFF. The exception rows have a
// top byte of zero, which is why the table spells them as literals instead of calling this.
uint32 I(const char* t) { return HashStringCRC24(t, true) | 0xFF000000; }
// Goes into mnInstanceHigh, so a parsed key carries two different hashes of one name part.
uint32 H(const char* t) { return HashStringCRC32(t, true); }

// A non-zero type wins over the suffix: x_txmt with 0x1C4A276C keeps that type, although _txmt
// alone gives 0x49596978. The context stands in for a group written as '*'; when it is null or
// empty, the '*' itself is hashed.
struct NameCase {
  const char* text;
  uint32 type;
  const char* context;
  cJQResourceKey expected;
};

TEST(ResourceKey, ParseResourceNameTable) {
  // The text splits at its first '!', so a!b!c_txtr has group a and name b!c_txtr. Nothing before
  // the '!' means the default group, whereas a '#' with no readable number means group 0.
  const NameCase cases[] = {
      {"floor_txtr", 0, nullptr, {0x1C4A276C, kDefaultResourceGroup, I("floor_txtr"), H("floor_txtr")}},
      {"!floor_txtr", 0, nullptr, {0x1C4A276C, kDefaultResourceGroup, I("floor_txtr"), H("floor_txtr")}},
      // Both hashes worked out by hand from their generators and start values.
      {"*!Floor_txtr", 0, "PATTERN", {0x1C4A276C, 0x7FA1B242, 0xFF8BEBE1, 0x271AB71A}},
      // Suffixes are case-sensitive, hashes are not.
      {"Floor_TXTR", 0, nullptr, {0, kDefaultResourceGroup, I("floor_txtr"), H("floor_txtr")}},
      {"#1234!a", 0, nullptr, {0, 1234, I("a"), H("a")}},
      {"#0x1234!a", 0, nullptr, {0, 0x1234, I("a"), H("a")}},
      {"##0x1234!a", 0, nullptr, {0, 0x1234, I("a"), H("a")}},
      {"#0X1234!a", 0, nullptr, {0, 0x1234, I("a"), H("a")}},
      {"#zz!a", 0, nullptr, {0, 0, I("a"), H("a")}},
      {"#!a", 0, nullptr, {0, 0, I("a"), H("a")}},
      {"*!a", 0, "pattern", {0, G("pattern"), I("a"), H("a")}},
      {"*!a", 0, "Pattern", {0, G("pattern"), I("a"), H("a")}},
      {"*!a", 0, nullptr, {0, G("*"), I("a"), H("a")}},
      {"*!a", 0, "", {0, G("*"), I("a"), H("a")}},
      {"grp!", 0, nullptr, {0, G("grp"), 0, 0}},
      {"", 0, nullptr, {0, kDefaultResourceGroup, 0, 0}},
      {"a!b!c_txtr", 0, nullptr, {0x1C4A276C, G("a"), I("b!c_txtr"), H("b!c_txtr")}},
      {"x_txmt", 0x1C4A276C, nullptr, {0x1C4A276C, kDefaultResourceGroup, I("x_txmt"), H("x_txmt")}},
      {"lamp_lght", 0, nullptr, {0, kDefaultResourceGroup, I("lamp_lght"), H("lamp_lght")}},
      {"lamp_lght", 0x1234, nullptr, {0x1234, kDefaultResourceGroup, I("lamp_lght"), H("lamp_lght")}},
      // The type comes from the name part, never from the group part.
      {"g_txtr!x", 0, nullptr, {0, G("g_txtr"), I("x"), H("x")}},
      {"scene_scen", 0, nullptr, {0x25232B11, kDefaultResourceGroup, I("scene_scen"), H("scene_scen")}},
      {"m_txmt", 0, nullptr, {0x49596978, kDefaultResourceGroup, I("m_txmt"), H("m_txmt")}},
      {"l_lifo", 0, nullptr, {0xED534136, kDefaultResourceGroup, I("l_lifo"), H("l_lifo")}},
      // Exception table: the instance keeps only the 24-bit hash.
      {"WALL-WallpaperWCoffer-Bump_txtr", 0, nullptr,
       {0x1C4A276C, kDefaultResourceGroup, 0x00879A2F, H("wall-wallpaperwcoffer-bump_txtr")}},
      {"grp!afhairmeg_blond_txmt", 0, nullptr, {0x49596978, G("grp"), 0x00952348, H("afhairmeg_blond_txmt")}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with four non-zero words, so a field that the parser leaves unwritten shows up as a
    // mismatch, above all in the rows that expect zeros.
    cJQResourceKey key{1, 2, 3, 4};
    // True is expected even for the empty text and for #zz!a: a malformed number gives group 0 and
    // is not reported as a failure.
    EXPECT_TRUE(ParseResourceName(key, c.text, c.type, c.context));
    EXPECT_EQ(key.mnType, c.expected.mnType);
    EXPECT_EQ(key.mnGroup, c.expected.mnGroup);
    EXPECT_EQ(key.mnInstance, c.expected.mnInstance);
    EXPECT_EQ(key.mnInstanceHigh, c.expected.mnInstanceHigh);
    EXPECT_EQ(ResourceKeyFromName(c.text, c.type, c.context), key);
  }
}

TEST(ResourceKey, ExceptionRowsAreTheirOwnHashes) {
  // Every exception name hashes to its row; a near miss keeps the flag word.
  const char* names[] = {"paintinghorizontallandscape_canvasback_txmt", "aftophalter-dots0_lifo",
                         "a-teach-see_anim", "wall-wallpaperwcoffer-bump1_lifo"};
  for (const char* n : names) {
    cJQResourceKey key = ResourceKeyFromName(n, 0, nullptr);
    // The whole word is compared, so the top byte must be zero. A wrong value in an exception row
    // fails here because the hash is computed afresh from the name.
    EXPECT_EQ(key.mnInstance, HashStringCRC24(n, true)) << n;
  }
  // One digit away from the listed bump1 name. The shift leaves the top byte alone, 0xFF for an
  // ordinary name and 0 for a table row, so a match by prefix would fail.
  EXPECT_EQ(ResourceKeyFromName("wall-wallpaperwcoffer-bump2_lifo", 0, nullptr).mnInstance >> 24, 0xFFu);
}

TEST(ResourceKey, WritersParseBackToTheirGroup) {
  cJQString out;
  WriteResourceNameText(out, "floor_txtr", kDefaultResourceGroup, nullptr);
  EXPECT_STREQ(out.ToChar(), "floor_txtr");
  // A group part already in the name is dropped, and group 0 writes no prefix, just as the default
  // group does.
  WriteResourceNameText(out, "x!floor_txtr", 0, nullptr);
  EXPECT_STREQ(out.ToChar(), "floor_txtr");
  // The writer keeps what follows the last '!', unlike the parser, which splits at the first: a!b!
  // is replaced as a whole.
  WriteResourceNameText(out, "a!b!c_txtr", 0x12AB, nullptr);
  EXPECT_STREQ(out.ToChar(), "#0x000012ab!c_txtr");
  EXPECT_EQ(ResourceKeyFromName(out.ToChar(), 0, nullptr).mnGroup, 0x12ABu);
  WriteResourceNameText(out, "n", 5, "grp");  // the text wins over the group argument
  EXPECT_EQ(ResourceKeyFromName(out.ToChar(), 0, nullptr).mnGroup, G("grp"));
  // A name that already starts with ## is copied as it stands; neither group 7 nor the text is
  // applied.
  WriteResourceNameText(out, "##0x00000001!keep", 7, "other");
  EXPECT_STREQ(out.ToChar(), "##0x00000001!keep");
  WriteResourceNameText(out, nullptr, 0x10, nullptr);
  EXPECT_STREQ(out.ToChar(), "#0x00000010!");
  WriteResourceNameText(out, nullptr, kDefaultResourceGroup, nullptr);
  EXPECT_STREQ(out.ToChar(), "");

  uint32 group = 0;
  // With group 0 the text is hashed, the flag byte is added, and the result is also handed back
  // through the pointer.
  FormatGroupKeyPrefix(out, 0, "{guid-text}", 0x7F000000, &group);
  EXPECT_EQ(group, G("{guid-text}"));
  char expected[32];
  snprintf(expected, sizeof expected, "##0x%08x!", group);
  EXPECT_STREQ(out.ToChar(), expected);
  out += "pattern_txtr";
  cJQResourceKey key = ResourceKeyFromName(out.ToChar(), 0, nullptr);
  EXPECT_EQ(key.mnGroup, group);
  EXPECT_EQ(key.mnType, 0x1C4A276Cu);
  // A non-zero group is printed unchanged: its top byte stays 0xAB and does not become 0x7F. The
  // text and the result pointer may both be null.
  FormatGroupKeyPrefix(out, 0xABCDEF01, nullptr, 0x7F000000, nullptr);
  EXPECT_STREQ(out.ToChar(), "##0xabcdef01!");
}

TEST(ResourceKey, OrderComparesInstanceHighBeforeInstance) {
  // The members are type, group, instance, high instance. Type and group decide first; then
  // {1,1,9,1} goes before {1,1,1,9} because its high word 1 is below 9, although its instance is
  // larger.
  std::vector<cJQResourceKey> keys = {{1, 1, 1, 9}, {1, 1, 9, 1}, {1, 0, 5, 5}, {0, 9, 9, 9}};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys[0], (cJQResourceKey{0, 9, 9, 9}));
  EXPECT_EQ(keys[1], (cJQResourceKey{1, 0, 5, 5}));
  EXPECT_EQ(keys[2], (cJQResourceKey{1, 1, 9, 1}));
  EXPECT_EQ(keys[3], (cJQResourceKey{1, 1, 1, 9}));
  // Equality must look at the high word too, the one place where these two keys differ.
  EXPECT_FALSE((cJQResourceKey{1, 1, 1, 1}) == (cJQResourceKey{1, 1, 1, 2}));
}

}  // namespace
