// The description's genetics as property-set entries: what the writer
// stores (lists in ascending code order, decimal texts, key-list positions),
// and what the reader makes of both forms, of odd masks, of missing,
// mistyped and malformed entries, and of positions past the key list.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "character/KVCharacterDescription.h"
#include "character/tests/character_test_support.h"

namespace genetics_test {

using kvchartest::CharacterFixture;
using kvchartest::Entries;

// Adds to the base fixture fresh descriptions and a way to build a set entry by entry, so a test
// can hand the reader types and texts the writer would never store.
class Genetics : public CharacterFixture {
 protected:
  cJQRefPtr<cKVCharacterDescription> New() {
    return Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
  }
  static void Put(cIJQPropertyMapString& set, const char* name, uint32 v) { set.SetValue(name, AnyUint32(v)); }
  // Needed for plain literals: with only the uint32 and text overloads, a literal 0 would convert
  // equally well to a number or a null pointer and the call would be ambiguous.
  static void Put(cIJQPropertyMapString& set, const char* name, int v) { Put(set, name, uint32(v)); }
  static void Put(cIJQPropertyMapString& set, const char* name, const char* text) {
    set.SetValue(name, AnyString(text));
  }
  // Shows an entry with its type: a number gets a leading '#', so the text "2" and the number 2
  // give "2" and "#2". The casts rely on the type id checked just before.
  static std::string Text(cIJQPropertyMapString& set, const char* name) {
    AnyValue* v = set.GetValue(name);
    if (!v) return "(missing)";
    if (v->GetTypeId() == kAnyTypeString) return static_cast<AnyString*>(v)->GetText();
    if (v->GetTypeId() == kAnyTypeUint32) return "#" + std::to_string(static_cast<AnyUint32*>(v)->Get());
    return "(other)";
  }
};

// The words are type, group, instance and instance-high. The last is non-zero here and in kC,
// which shows whether a form carries the whole key: positions in a key list do, explicit texts do
// not.
const cJQResourceKey kSkeleton{0x7BA3838C, 0x1C0532FA, 0xFF123456, 0x01020304};
const cJQResourceKey kA{0xFC6EB1F7, 0x7F000001, 1, 0}, kB{0xFC6EB1F7, 0x7F000001, 2, 0}, kC{0xE519C933, 3, 4, 5};

TEST_F(Genetics, TheWriterStoresListsInCodeOrderAsDecimalTextsAndPositions) {
  auto d = New();
  d->SetAge(8);
  d->SetGender(2);
  d->SetSpecies(1);
  d->SetStretch(0.94f);
  d->SetFitness(2);
  d->SetValidParts(0xFFFF);
  d->SetActiveCategory(0x8000);
  d->SetSkinGuid({0x01234567, 0x89ABCDEF, 0x00112233, 0x44556677});
  d->SetSkeletonKey(kSkeleton);
  d->AddPartKey(1, 8, kA);  // list 0x00080001
  d->AddPartKey(1, 8, kB);
  // Added last, but its code 0x00040001 (262145) is below 0x00080001 (524289), so it is written as
  // list 0 and the two keys before it as list 1.
  d->AddPartKey(1, 4, kC);  // list 0x00040001
  cJQPropertyMapString set;
  // Starts with kB so that one key is already present: kB is stored as position 0 and not appended
  // again, while the skeleton, kC and kA take positions 1, 2 and 3.
  cJQResourceKeyList keys{kB};
  d->WriteGenetics(set, &keys);
  // The skeleton first, then the elements in list order; kB was listed.
  EXPECT_EQ(keys, (cJQResourceKeyList{kB, kSkeleton, kC, kA}));
  // This rendering shows values without their types, so the Text checks below tell the decimal
  // texts of list counts and codes from plain numbers.
  EXPECT_EQ(Entries(set),
            "activecat=32768;age=8;creatorid=00000000-0000-0000-0000-000000000000;"
            "eyecolor=00000000-0000-0000-0000-000000000000;fitness=2;gender=2;"
            "haircolor=00000000-0000-0000-0000-000000000000;"
            "le0_0=2;le1_0=3;le1_1=0;listcnt=2;lk0=262145;lk1=524289;ls0=1;ls1=2;skeletonkeyidx=1;"
            "skincolor=01234567-89ab-cdef-0011-223344556677;species=1;stretch=0.940000;validparts=65535;");
  EXPECT_EQ(Text(set, "lk0"), "262145") << "a text, not a number";
  EXPECT_EQ(Text(set, "ls1"), "2");
  EXPECT_EQ(Text(set, "validparts"), "#65535");
}

// Without a key list there is nothing to point into, so both elements and the skeleton are stored
// as the number 0, and kA and kB can no longer be told apart in the set.
TEST_F(Genetics, WithoutAKeyListEveryPositionIsZeroAndWithoutListsOnlyTheCount) {
  auto d = New();
  d->SetSkeletonKey(kSkeleton);
  d->AddPartKey(2, 1, kA);
  d->AddPartKey(2, 1, kB);
  cJQPropertyMapString set;
  d->WriteGenetics(set, nullptr);
  EXPECT_EQ(Text(set, "skeletonkeyidx"), "#0");
  EXPECT_EQ(Text(set, "le0_0"), "#0");
  EXPECT_EQ(Text(set, "le0_1"), "#0");

  auto empty = New();
  cJQPropertyMapString bare;
  cJQResourceKeyList keys;
  empty->WriteGenetics(bare, &keys);
  EXPECT_EQ(Text(bare, "listcnt"), "#0");
  // These are the scalar entries, the guids, the skeleton position and "listcnt"; a description
  // without lists adds no entry of its own for them.
  EXPECT_EQ(bare.GetCount(), 13u) << Entries(bare);
  for (const char* name : {"ls0", "lk0", "le0_0"}) EXPECT_FALSE(bare.HasValue(name)) << name;
  EXPECT_EQ(keys, cJQResourceKeyList{cJQResourceKey()}) << "the zero skeleton key is listed";
}

TEST_F(Genetics, WhatIsWrittenReadsBackEqual) {
  auto d = New();
  d->SetAge(0x10);
  d->SetGender(1);
  d->SetSpecies(3);
  d->SetStretch(1.25f);
  d->SetFitness(7);
  d->SetValidParts(0x0155);
  d->SetActiveCategory(128);
  d->SetSkinGuid({1, 2, 3, 4});
  d->SetHairGuid({5, 6, 7, 8});
  d->SetEyeGuid({9, 10, 11, 12});
  d->SetCreator({0xFFFFFFFF, 0, 0xFFFF0000, 0x0000FFFF});
  d->SetSkeletonKey(kSkeleton);
  d->AddPartKey(2, 0x7FF, kA);
  d->AddOverrideKey(16, 1, kC);
  cJQPropertyMapString set;
  cJQResourceKeyList keys;
  // The set holds only positions into this key list, so the read below must get the same list in
  // the same order.
  d->WriteGenetics(set, &keys);
  auto back = New();
  ASSERT_TRUE(back->ReadGenetics(set, &keys));
  // Writing the copy into a new set and an empty key list compares all stored entries at once, and
  // also shows that keys are collected in the same order again.
  cJQPropertyMapString again;
  cJQResourceKeyList againKeys;
  back->WriteGenetics(again, &againKeys);
  EXPECT_EQ(Entries(again), Entries(set));
  EXPECT_EQ(againKeys, keys);
  EXPECT_EQ(back->GetPartLists(), d->GetPartLists());
  EXPECT_EQ(back->GetSkeletonKey(), kSkeleton);
  EXPECT_EQ(back->GetCreator(), d->GetCreator());
}

TEST_F(Genetics, ValidPartsOf255ReadAsEveryTrait) {
  // The test for 255 is made on the full 32-bit number, before it is cut to 16 bits. So 0x100FF is
  // not taken as 255 and reads as 0x00FF, while 0x12345 just loses its upper half and gives
  // 0x2345. A mask of exactly 0x00FF therefore does not survive being written and read.
  const std::pair<uint32, uint16> cases[] = {
      {255, 0xFFFF}, {0x00FF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0x01FF, 0x01FF}, {0x12345, 0x2345}, {0, 0}, {0x100FF, 0x00FF}};
  for (const auto& [stored, read] : cases) {
    auto d = New();
    cJQPropertyMapString set;
    Put(set, "validparts", stored);
    ASSERT_TRUE(d->ReadGenetics(set, nullptr));
    EXPECT_EQ(d->GetValidParts(), read) << std::hex << stored;
  }
}

TEST_F(Genetics, MissingAndMistypedScalarsLeaveTheirFields) {
  auto d = New();
  d->SetAge(4);
  d->SetStretch(0.5f);
  d->SetFitness(9);
  d->SetSkeletonKey(kSkeleton);
  d->SetHairGuid({1, 1, 1, 1});
  cJQPropertyMapString set;
  Put(set, "age", "8");             // a text where a number belongs
  // The number would be a plausible stretch, but it is stored as an integer and not as a float, so
  // the field keeps 0.5.
  set.SetValue("stretch", AnyUint32(2));
  Put(set, "fitness", 0x1234);
  Put(set, "gender", 0x102);        // kept to its low byte
  Put(set, "haircolor", "0000000a"); // one word: the others stay
  cJQResourceKeyList keys{kA};
  Put(set, "skeletonkeyidx", 1);    // equal to the length: ignored
  // A bad skeleton position does not fail the read, unlike a list element's position past the key
  // list. The guid text is hexadecimal, so "0000000a" puts 10 in the first word.
  ASSERT_TRUE(d->ReadGenetics(set, &keys));
  EXPECT_EQ(d->GetAge(), 4);
  EXPECT_EQ(d->GetStretch(), 0.5f);
  EXPECT_EQ(d->GetFitness(), 0x1234u);
  EXPECT_EQ(d->GetGender(), 2);
  EXPECT_EQ(d->GetHairGuid(), (cKVGuid{10, 1, 1, 1}));
  EXPECT_EQ(d->GetSkeletonKey(), kSkeleton);
  // Position 0 is valid for a list of one key, but it takes effect only when a key list is passed:
  // the first read keeps the old skeleton, the second takes kA.
  Put(set, "skeletonkeyidx", 0);
  ASSERT_TRUE(d->ReadGenetics(set, nullptr));
  EXPECT_EQ(d->GetSkeletonKey(), kSkeleton) << "no key list";
  ASSERT_TRUE(d->ReadGenetics(set, &keys));
  EXPECT_EQ(d->GetSkeletonKey(), kA);
}

// A "skeltype" entry makes the reader take skeleton and elements from their own words, even though
// a key list and "skeletonkeyidx" are present. Each skeleton word is replaced only if its entry
// exists, so at first just the type changes.
TEST_F(Genetics, SkeltypeSwitchesToTheExplicitForm) {
  auto d = New();
  d->SetSkeletonKey({1, 2, 3, 4});
  cJQPropertyMapString set;
  Put(set, "skeltype", 7);
  Put(set, "skeletonkeyidx", 0);
  Put(set, "listcnt", 2);
  Put(set, "ls0", "2");
  // A list code holds the first argument of GetPartList in its low half and the second in its high
  // half: 65537 is 0x00010001, list (1, 1), and 65538 is 0x00010002, list (2, 1).
  Put(set, "lk0", "65537");
  // Fields are hexadecimal with or without "0x", so the middle field 20 is 0x20. The text has no
  // instance-high word, which becomes 0.
  Put(set, "le0_0", "0x10:20:abc");
  Put(set, "le0_1", 0);  // a position: not text, left out
  Put(set, "ls1", "1");
  Put(set, "lk1", "65538");
  Put(set, "le1_0", "0:0:0");
  cJQResourceKeyList keys{kA};
  ASSERT_TRUE(d->ReadGenetics(set, &keys));
  EXPECT_EQ(d->GetSkeletonKey(), (cJQResourceKey{7, 2, 3, 4})) << "the key list is ignored";
  ASSERT_NE(d->GetPartList(1, 1), nullptr);
  EXPECT_EQ(*d->GetPartList(1, 1), (tKVPartKeyList{{0x10, 0x20, 0xABC, 0}}));
  ASSERT_NE(d->GetPartList(2, 1), nullptr);
  EXPECT_EQ(*d->GetPartList(2, 1), tKVPartKeyList{cJQResourceKey()});

  // Now group and instance are replaced as well. Instance-high has no entry in this form and keeps
  // its 4.
  Put(set, "skelgroup", 0x99);
  Put(set, "skelinst", 0x98);
  ASSERT_TRUE(d->ReadGenetics(set, nullptr));
  EXPECT_EQ(d->GetSkeletonKey(), (cJQResourceKey{7, 0x99, 0x98, 4}));
}

TEST_F(Genetics, ExplicitElementsNeedTwoColons) {
  // For texts that are not kept the key is unused and the list is expected to be empty. A field
  // without hexadecimal digits reads as 0, digits after the eighth are dropped (123456789 gives
  // 0x12345678), and a fourth field is ignored.
  const struct {
    const char* text;
    bool kept;
    cJQResourceKey key;
  } cases[] = {
      {"0:0:0", true, {}},
      {"1:2:3:4", true, {1, 2, 3, 0}},
      {" 7: 8 :9", true, {7, 8, 9, 0}},
      {"zz:1:2", true, {0, 1, 2, 0}},
      {"123456789:0:0", true, {0x12345678, 0, 0, 0}},
      {"::", true, {}},
      {"1:2", false, {}},
      {"123", false, {}},
      {"", false, {}},
  };
  // There is no "skeltype" here: passing no key list is enough to have text elements parsed. The
  // list is expected even when its only element is dropped, since count and code alone create it.
  // Code "4" has a zero high half, hence list (4, 0).
  for (const auto& c : cases) {
    auto d = New();
    cJQPropertyMapString set;
    Put(set, "listcnt", 1);
    Put(set, "ls0", "1");
    Put(set, "lk0", "4");
    Put(set, "le0_0", c.text);
    ASSERT_TRUE(d->ReadGenetics(set, nullptr)) << c.text;
    ASSERT_NE(d->GetPartList(4, 0), nullptr) << c.text;
    EXPECT_EQ(*d->GetPartList(4, 0), c.kept ? tKVPartKeyList{c.key} : tKVPartKeyList{}) << c.text;
  }
}

TEST_F(Genetics, ListsWithoutCountOrCodeAreSkippedAndCountsStopAtTheEntries) {
  auto d = New();
  // The code is 131104 in decimal, the one list 0 below uses. The read must replace this list and
  // not append to it, so kC is gone afterwards.
  d->AddPartKey(32, 2, kC);  // list 0x00020020, replaced below
  cJQPropertyMapString set;
  cJQResourceKeyList keys{kA, kB};
  // The largest 32-bit count: the read must still end in reasonable time and find the lists that
  // exist.
  Put(set, "listcnt", 0xFFFFFFFF);
  // List 0: count and code, one element missing, one mistyped.
  Put(set, "ls0", "4");
  // Of the four announced elements only le0_0 and le0_3 are numbers. They give positions 1 and 0,
  // so the list becomes kB, kA; the gaps are skipped without ending the list.
  Put(set, "lk0", "131104");
  Put(set, "le0_0", 1);
  Put(set, "le0_2", "1");
  Put(set, "le0_3", 0);
  // List 1 has no count, list 2 a code that is a number, not a text.
  Put(set, "lk1", "65537");
  Put(set, "le1_0", 0);
  Put(set, "ls2", "1");
  Put(set, "lk2", 65538);
  Put(set, "le2_0", 0);
  // List 3: texts that are no numbers read as 0; a count far past the set.
  Put(set, "ls3", "many");
  Put(set, "lk3", "none");
  // The count claims four billion elements, but only le4_0 exists. Code 262148 is 0x00040004, so
  // kB lands in list (4, 4).
  Put(set, "ls4", "4000000000");
  Put(set, "lk4", "262148");
  Put(set, "le4_0", 1);
  ASSERT_TRUE(d->ReadGenetics(set, &keys));
  // The survivors are lists 0, 3 and 4. List 3 has count 0 and code 0, which makes an empty list
  // at (0, 0).
  ASSERT_EQ(d->GetPartLists().size(), 3u);
  EXPECT_EQ(*d->GetPartList(32, 2), (tKVPartKeyList{kB, kA}));
  EXPECT_EQ(*d->GetPartList(0, 0), tKVPartKeyList{});
  EXPECT_EQ(*d->GetPartList(4, 4), tKVPartKeyList{kB});
  EXPECT_EQ(d->GetPartList(1, 1), nullptr);
  EXPECT_EQ(d->GetPartList(2, 1), nullptr);

  // "listcnt" 0 reads no list at all.
  auto none = New();
  Put(set, "listcnt", 0);
  ASSERT_TRUE(none->ReadGenetics(set, &keys));
  EXPECT_TRUE(none->GetPartLists().empty());
}

TEST_F(Genetics, APositionPastTheKeyListFailsTheReadKeepingTheListsBefore) {
  auto d = New();
  cJQPropertyMapString set;
  cJQResourceKeyList keys{kA, kB};
  Put(set, "listcnt", 3);
  Put(set, "ls0", "1");
  Put(set, "lk0", "65537");
  Put(set, "le0_0", 1);
  Put(set, "ls1", "2");
  Put(set, "lk1", "65538");
  Put(set, "le1_0", 0);
  Put(set, "le1_1", 2);  // equal to the length
  Put(set, "ls2", "1");
  Put(set, "lk2", "65540");
  Put(set, "le2_0", 0);
  // The creator is read after the lists, so this entry shows whether the read went on past the
  // failure.
  Put(set, "creatorid", "00000001-0000-0000-0000-000000000000");
  EXPECT_FALSE(d->ReadGenetics(set, &keys));
  // List 0 was complete and stays. List 1 is not stored even in part, although its first position
  // was valid, and list 2 is never reached.
  EXPECT_EQ(d->GetPartLists().size(), 1u);
  EXPECT_EQ(*d->GetPartList(1, 1), tKVPartKeyList{kB});
  EXPECT_EQ(d->GetCreator(), cKVGuid()) << "the read stopped";
  // The same record without a key list is of no use to the indexed form:
  // no positions are looked up and the read ends well.
  auto bare = New();
  // Without a key list the explicit form applies, in which numeric elements are left out and not
  // looked up. Position 2 can then no longer fail, and the creator is reached.
  EXPECT_TRUE(bare->ReadGenetics(set, nullptr));
  EXPECT_EQ(bare->GetCreator(), (cKVGuid{1, 0, 0, 0}));
}

// Random descriptions stored through the factory, some sharing their key
// list with a catalogue item of the same instance written before or after
// them, read back afresh equal: every trait, the skeleton and every list
// with its duplicates, in order. (A mask of 0x00FF reads as every trait and
// is left out.)
TEST_F(Genetics, RandomDescriptionsReadBackEqualThroughTheirRecords) {
  // A fixed seed keeps the sequence repeatable, so a failing run number from the trace can be
  // looked at again.
  uint32 state = 99;
  // A linear congruential generator; unsigned overflow gives the reduction modulo 2^32. Its lowest
  // bits repeat after very few steps, so four are shifted out, which leaves values below 2^28.
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 4; };
  const cJQResourceKey pool[] = {kA, kB, kC, kSkeleton, {0x1C4A276C, 0x7F000001, 0xFFFFFFFF, 0}, {0, 0, 0, 0}};
  for (uint32 run = 0; run < 120; ++run) {
    SCOPED_TRACE(run);
    auto d = New();
    d->SetAge(uint8(next())), d->SetGender(uint8(next())), d->SetSpecies(uint8(next()));
    // Multiples of 1/256 up to 999/256 are exact in a float, so the comparison after loading can
    // ask for equality without a tolerance.
    d->SetStretch(float32(next() % 1000) / 256.0f), d->SetFitness(next());
    uint16 mask = uint16(next());
    if (mask == 0x00FF) mask = 0;
    d->SetValidParts(mask), d->SetActiveCategory(uint16(next()));
    d->SetSkinGuid({next(), next(), next(), next()}), d->SetHairGuid({next(), 0, 0, next()});
    d->SetEyeGuid({0, next(), next(), 0}), d->SetCreator({next(), next(), next(), next()});
    d->SetSkeletonKey(pool[next() % 6]);
    // Ordered by code, as the description's own lists are. Two equal codes fill one list, so there
    // may be fewer lists than listCount.
    std::map<uint32, tKVPartKeyList> lists;
    const uint32 listCount = next() % 12;
    for (uint32 n = 0; n < listCount; ++n) {
      // About one code in three is arbitrary; the others have one bit in each half, such as draws
      // 3 and 2 giving 0x00080004.
      const uint32 code = next() % 3 == 0 ? next() : (1u << (next() % 11)) << 16 | (1u << (next() % 6));
      // The lookup creates the list even if no key follows, so empty lists are covered too.
      tKVPartKeyList& keys = lists[code];
      // The explicit form carries no instance-high word.
      for (uint32 m = next() % 5; m > 0; --m) {
        cJQResourceKey k = pool[next() % 6];
        k.mnInstanceHigh = 0;
        keys.push_back(k);
      }
    }
    // Lists are filled through the catalogue's categories; these codes are
    // read into the map directly, as a stored record would bring them.
    cJQPropertyMapString set;
    // Stores the scalars, so that the read below sets them to what they already are. The
    // description has no lists yet, and the "listcnt" of 0 is overwritten next.
    d->WriteGenetics(set, nullptr);
    set.SetValue("listcnt", AnyUint32(uint32(lists.size())));
    uint32 n = 0;
    for (const auto& [code, keys] : lists) {
      set.SetValue(("ls" + std::to_string(n)).c_str(), AnyString(std::to_string(keys.size()).c_str()));
      set.SetValue(("lk" + std::to_string(n)).c_str(), AnyString(std::to_string(code).c_str()));
      for (uint32 m = 0; m < keys.size(); ++m) {
        // Three words of up to eight digits, two colons and the terminator need 27 bytes.
        char text[40];
        std::snprintf(text, sizeof text, "%x:%x:%x", keys[m].mnType, keys[m].mnGroup, keys[m].mnInstance);
        set.SetValue(("le" + std::to_string(n) + "_" + std::to_string(m)).c_str(), AnyString(text));
      }
      ++n;
    }
    // Passing no key list makes the reader parse the texts, and also leaves the skeleton alone,
    // which was written as position 0.
    ASSERT_TRUE(d->ReadGenetics(set, nullptr));
    ASSERT_EQ(d->GetPartLists(), (tKVPartLists(lists.begin(), lists.end())));

    // Each run has its own instance, so records and key lists of earlier runs are not touched.
    const cJQResourceKey key{kTypeCharacterDescription, 0x7F000001, 0x100 + run, 0};
    const int shared = int(next() % 3);  // 0 alone, 1 item before, 2 item after
    cJQRefPtr<cKVCharacterPropertySetResource> item;
    // The item has the description's group and instance, and so the same key list record.
    // Whichever is saved second must leave the positions of the first valid. ASSERT_TRUE returns
    // from the lambda only, not from the test.
    auto saveItem = [&] {
      item = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource, kIIDCharacterPropertySetResource);
      item->SetBinKey(pool[next() % 6]);
      item->SetIconKey(pool[next() % 6]);
      ASSERT_TRUE(Save(item.get(), {kTypeCharacterPropertySetResource, key.mnGroup, key.mnInstance, 0}));
    };
    if (shared == 1) saveItem();
    ASSERT_TRUE(Save(d.get(), key));
    if (shared == 2) saveItem();
    // Drops the key list from the cache, so that the loads below depend on the stored one.
    mPersist->UncacheResource({kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, 0});

    auto back = Load<cKVCharacterDescription>(key, kIIDCharacterDescription);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetAge(), d->GetAge());
    EXPECT_EQ(back->GetGender(), d->GetGender());
    EXPECT_EQ(back->GetSpecies(), d->GetSpecies());
    EXPECT_EQ(back->GetStretch(), d->GetStretch());
    EXPECT_EQ(back->GetFitness(), d->GetFitness());
    EXPECT_EQ(back->GetValidParts(), d->GetValidParts());
    EXPECT_EQ(back->GetActiveCategory(), d->GetActiveCategory());
    EXPECT_EQ(back->GetSkinGuid(), d->GetSkinGuid());
    EXPECT_EQ(back->GetHairGuid(), d->GetHairGuid());
    EXPECT_EQ(back->GetEyeGuid(), d->GetEyeGuid());
    EXPECT_EQ(back->GetCreator(), d->GetCreator());
    EXPECT_EQ(back->GetSkeletonKey(), d->GetSkeletonKey());
    EXPECT_EQ(back->GetPartLists(), d->GetPartLists());
    // Only runs that saved an item have one. Checking its keys as well shows that sharing harmed
    // neither side, in either order of saving.
    if (item) {
      auto itemBack = Load<cKVCharacterPropertySetResource>({kTypeCharacterPropertySetResource, key.mnGroup,
                                                             key.mnInstance, 0},
                                                            kIIDCharacterPropertySetResource);
      ASSERT_TRUE(itemBack);
      EXPECT_EQ(itemBack->GetBinKey(), item->GetBinKey());
      EXPECT_EQ(itemBack->GetIconKey(), item->GetIconKey());
    }
  }
}

}  // namespace genetics_test
