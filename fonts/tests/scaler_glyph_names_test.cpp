// The shared glyph-name table and the name hash table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fonts/scaler/ScalerGlyphNames.h"

namespace {

// Checks a fixed glyph-name table and a hash table that finds values by name or by key. The first
// test reads sample rows, then looks rows up again by name, so names and row numbers must agree
// both ways. The second fills one hash table matched through the Matches callback and the cNames
// data, then one that works on bare keys. Both share a memory context that must hold no live block
// once they and the scratch slots are freed.
TEST(ScalerGlyphNamesTest, TableRowsAndCodes) {
  // In these samples rows 0 to 255 have a Macintosh code equal to the row number, while rows 256,
  // 269 and 287 have -1 there.
  const struct {
    sint32 row;
    const char* name;
    sint16 mac, standard, latin1;
  } rows[] = {{0, ".notdef", 0, -1, -1},      {13, "CR", 13, -1, -1},          {39, "quotesingle", 39, 169, -1},
              {45, "hyphen", 45, 45, 173},    {65, "A", 65, 65, 65},           {96, "grave", 96, 193, 145},
              {127, ".DEL", 127, -1, -1},     {173, "notequal", 173, -1, -1},  {181, "mu", 181, -11, 181},
              {202, "nbspace", 202, -11, -1}, {213, "quoteright", 213, 39, 39}, {240, "apple", 240, -1, -1},
              {255, "caron", 255, 207, 159},  {256, "Lslash", -1, 232, -1},    {269, "minus", -1, -1, 45},
              {287, "dmacron", -1, -1, -1}};
  for (const auto& r : rows) {
    const cScalerGlyphNameRow& row = kScalerGlyphNames[r.row];
    EXPECT_STREQ(row.name, r.name) << r.row;
    EXPECT_EQ(row.macCode, r.mac) << r.name;
    EXPECT_EQ(row.standardCode, r.standard) << r.name;
    EXPECT_EQ(row.latin1Code, r.latin1) << r.name;
    EXPECT_EQ(ScalerGlyphNameRow(r.name, uint32(std::strlen(r.name))), r.row) << r.name;
  }
  // Every row is found under its own name; a prefix or an unknown name is not.
  for (sint32 i = 0; i < kScalerGlyphNameCount; ++i)
    EXPECT_EQ(ScalerGlyphNameRow(kScalerGlyphNames[i].name, uint32(std::strlen(kScalerGlyphNames[i].name))), i);
  EXPECT_EQ(ScalerGlyphNameRow("Aacut", 5), -1);
  EXPECT_EQ(ScalerGlyphNameRow("widget", 6), -1);
  // Thirteen Macintosh symbols carry -11 as their StandardEncoding code.
  int symbols = 0;
  for (const cScalerGlyphNameRow& row : kScalerGlyphNames) symbols += row.standardCode == -11;
  EXPECT_EQ(symbols, 13);
}

struct cNames {
  const char* names[4] = {"alpha", "beta", "gamma", "delta"};
};

// Keys index the names array, so a key outside 0 to 3 is rejected before use. Lengths are compared
// before memcmp, so neither name is read past its end.
bool Matches(void* user, const char* name, uint32 length, sint16 key) {
  const auto* n = static_cast<const cNames*>(user);
  return key >= 0 && key < 4 && std::strlen(n->names[key]) == length && std::memcmp(n->names[key], name, length) == 0;
}

TEST(ScalerGlyphNamesTest, NameTableByNameByKeyAndOverflow) {
  EXPECT_EQ(ScalerNameTableSlotCount(0), 11);  // 5, raised past the multiples of 5, 7 and 3
  for (sint32 n : {1, 4, 100, 391, 1000}) {
    const sint32 s = ScalerNameTableSlotCount(n);
    EXPECT_GT(s, n);
    for (sint32 d : {2, 3, 5, 7}) EXPECT_NE(s % d, 0) << n;
    // 11 is itself a valid slot count and divides itself, so the check applies only above it; 13
    // is exempted in the same way.
    if (s > 11) {
      EXPECT_NE(s % 11, 0) << n;
    }
    if (s > 13) {
      EXPECT_NE(s % 13, 0) << n;
    }
  }
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cNames names;
  cScalerNameTable* byName = ScalerNewNameTable(memory, 4, Matches, &names);
  for (sint16 k = 0; k < 4; ++k)
    EXPECT_TRUE(ScalerNameTableInsert(byName, k, sint16(100 + k), names.names[k], uint32(std::strlen(names.names[k])), 0));
  EXPECT_TRUE(ScalerNameTableInsert(byName, 2, 7, "gamma", 5, 0));  // updates
  EXPECT_EQ(byName->filled, 4);
  // Matches can never accept "widget", since no key leads to that name, so this entry must be
  // found by other means than the callback.
  EXPECT_TRUE(ScalerNameTableInsert(byName, -1, 300, "widget", 6, 9));
  sint16 value = 0;
  EXPECT_TRUE(ScalerNameTableFindName(byName, "beta", 4, &value));
  EXPECT_EQ(value, 101);
  EXPECT_TRUE(ScalerNameTableFindName(byName, "gamma", 5, &value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(ScalerNameTableFindName(byName, "widget", 6, &value));
  EXPECT_EQ(value, 300);
  EXPECT_FALSE(ScalerNameTableFindName(byName, "epsilon", 7, &value));
  ScalerDeleteNameTable(byName);
  cScalerNameTable* byKey = ScalerNewNameTable(memory, 3, nullptr, nullptr);
  const sint32 slots = byKey->slotCount;
  // Keys that collide modulo the slot count probe onward.
  for (sint16 k : {sint16(1), sint16(1 + slots), sint16(1 + 2 * slots)})
    EXPECT_TRUE(ScalerNameTableInsert(byKey, k, k, nullptr, 0, 0));
  EXPECT_TRUE(ScalerNameTableFindKey(byKey, sint16(1 + 2 * slots), &value));
  EXPECT_EQ(value, 1 + 2 * slots);
  EXPECT_FALSE(ScalerNameTableFindKey(byKey, 2, &value));
  // A full table keeps one slot empty and refuses further keys.
  sint32 accepted = 0;
  // Three keys are already stored, so slots - 4 of these attempts succeed: with 11 slots, 7 are
  // added, 4 refused and 10 end up filled.
  for (sint16 k = 100; k < 100 + slots; ++k) accepted += ScalerNameTableInsert(byKey, k, k, nullptr, 0, 0);
  EXPECT_EQ(byKey->filled, slots - 1);
  EXPECT_EQ(accepted, slots - 4);
  // The search for an absent key must still end when the table is full.
  EXPECT_FALSE(ScalerNameTableFindKey(byKey, 30000, &value));
  ScalerDeleteNameTable(byKey);
  ScalerFreeScratch(memory);
  EXPECT_EQ(memory->liveCount, 0u);
  ScalerDeleteMemory(memory);
}

}  // namespace
