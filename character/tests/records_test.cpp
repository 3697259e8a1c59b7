// The property-set forms of the character property-set resource and of the
// character catalogue entry: explicit and listed keys and which one wins,
// positions at the end of the list, the low 16 bits of string indexes, the
// item-type texts and the key-list rule of the writers.
#include <gtest/gtest.h>

#include <string>

#include "character/KVCharacterCatalogEntry.h"
#include "character/KVCharacterPropertySetResource.h"
#include "character/tests/character_test_support.h"

namespace records_test {

using kvchartest::Entries;

void Put(cIJQPropertyMapString& set, const char* name, uint32 v) { set.SetValue(name, AnyUint32(v)); }
// Settles calls with a literal 0, which would otherwise convert equally well to uint32 and to a
// null const char*.
void Put(cIJQPropertyMapString& set, const char* name, int v) { Put(set, name, uint32(v)); }
void Put(cIJQPropertyMapString& set, const char* name, const char* text) { set.SetValue(name, AnyString(text)); }

// A new object with the first reference, as the factory hands it out.
template <class T>
cJQRefPtr<T> Make(cIJQUnknown* object) {
  // Attach takes over a reference without adding one, so AddRef has to come first; the count of 1
  // expected after Release in the first test rests on this. The cast checks nothing at run time,
  // so T must be the class that the given factory really creates.
  cJQRefPtr<T> held;
  object->AddRef();
  held.Attach(static_cast<T*>(static_cast<cJQPersistResource*>(object)));
  return held;
}
cJQRefPtr<cKVCharacterPropertySetResource> NewItem() {
  return Make<cKVCharacterPropertySetResource>(KVNewCharacterPropertySetResourceObject());
}
cJQRefPtr<cKVCharacterCatalogEntry> NewEntry() {
  return Make<cKVCharacterCatalogEntry>(KVNewCharacterCatalogEntryObject());
}

// The fields are type, group, instance and instance-high. The four keys differ, so a key that
// lands in the wrong field or list position shows up in the comparisons.
const cJQResourceKey kIcon{0x856DDBAC, 1, 2, 3}, kStrings{0x53545223, 4, 5, 6}, kBin{0x6C4F359D, 7, 8, 9},
    kObject{0xAC598EAC, 10, 11, 12};

TEST(CharacterPropertySetResource, IsZeroWhenNewAndAnswersItsInterfaces) {
  auto item = NewItem();
  EXPECT_EQ(item->GetSortIndex() + item->GetStringIndex(), 0u);
  for (const cJQResourceKey* k :
       {&item->GetIconKey(), &item->GetStringSetKey(), &item->GetBinKey(), &item->GetObjectKey()})
    EXPECT_EQ(*k, cJQResourceKey());
  EXPECT_EQ(item->GetCreatorId(), cKVGuid());
  for (uint32 iid : {kIIDJQUnknown, kIIDJQPersistResource, kIIDCharacterPropertySetResource}) {
    void* p = nullptr;
    // A successful query adds a reference; Release gives it back and must leave 1, the reference
    // held by item.
    ASSERT_TRUE(item->QueryInterface(iid, &p));
    EXPECT_EQ(item->Release(), 1u);
  }
  void* p = nullptr;
  EXPECT_FALSE(item->QueryInterface(kIIDCharacterCatalogEntry, &p));
  item->SetStringIndex(0x12345);
  EXPECT_EQ(item->GetStringIndex(), 0x2345);
}

TEST(CharacterPropertySetResource, KeysAreListedInOrderBeforeAnythingIsWritten) {
  auto item = NewItem();
  item->SetIconKey(kIcon);
  item->SetStringSetKey(kStrings);
  item->SetBinKey(kBin);
  item->SetObjectKey(kObject);
  item->SetCreatorId({0xA, 0xB, 0xC, 0xD});
  item->SetSortIndex(77);
  item->SetStringIndex(0xFFFF);
  cJQPropertyMapString set;
  // kBin is listed before the call, so it is found at position 0 and the new keys follow it: icon
  // 1, string set 2, object 3.
  cJQResourceKeyList keys{kBin};
  item->WriteProperties(set, &keys);
  EXPECT_EQ(keys, (cJQResourceKeyList{kBin, kIcon, kStrings, kObject}));
  // The two middle words of the creator id print split into halves: 0xB becomes 0000-000b, and 0xC
  // becomes 0000-000c with the last word joined straight on.
  EXPECT_EQ(Entries(set),
            "binidx=0;creatorid=0000000a-0000-000b-0000-000c0000000d;iconidx=1;objectidx=3;sortindex=77;"
            "stringindex=65535;stringsetidx=2;");
  // The same resource again into the same list: the same positions.
  cJQPropertyMapString again;
  item->WriteProperties(again, &keys);
  EXPECT_EQ(Entries(again), Entries(set));
  EXPECT_EQ(keys.size(), 4u);
  // Four equal keys: one listed key, position 0 four times; none without a list.
  auto same = NewItem();
  for (auto setter : {&cKVCharacterPropertySetResource::SetIconKey, &cKVCharacterPropertySetResource::SetStringSetKey,
                      &cKVCharacterPropertySetResource::SetBinKey, &cKVCharacterPropertySetResource::SetObjectKey})
    (same.get()->*setter)(kObject);
  // list serves just as a flag here: the call gets the empty fresh list or null, so the keys
  // already in keys cannot affect the positions.
  for (cJQResourceKeyList* list : {static_cast<cJQResourceKeyList*>(nullptr), &keys}) {
    cJQResourceKeyList fresh;
    cJQPropertyMapString four;
    same->WriteProperties(four, list ? &fresh : nullptr);
    EXPECT_EQ(Entries(four),
              "binidx=0;creatorid=00000000-0000-0000-0000-000000000000;iconidx=0;objectidx=0;sortindex=0;"
              "stringindex=0;stringsetidx=0;");
    EXPECT_EQ(fresh.size(), list ? 1u : 0u);
  }
}

TEST(CharacterPropertySetResource, TheListedKeyWinsOverTheExplicitOneOnlyWithAList) {
  cJQPropertyMapString set;
  Put(set, "iconrestypeid", 0x856DDBAC);  // no group or instance entries
  // The bin key is given both ways. With the list, position 1 gives kBin; without it, the explicit
  // entries give {1, 2, 3, 0}.
  Put(set, "binrestypeid", 1);
  Put(set, "bingroupid", 2);
  Put(set, "binid", 3);
  Put(set, "binidx", 1);
  // An entry of the wrong value type still counts as present, so the explicit key comes out as
  // zeros instead of leaving kObject in place. The last valid position in the two-key list is 1.
  Put(set, "objectrestypeid", "text");  // present in another value type
  Put(set, "objectidx", 2);             // equal to the list's length
  // There are no explicit string-set entries, so without a list the key set beforehand, kIcon, has
  // to survive the read.
  Put(set, "stringsetidx", 0);
  Put(set, "stringindex", 0x12345);
  Put(set, "sortindex", 5);
  Put(set, "creatorid", "{00000001-0002-0003-0004-000500000006}");
  const cJQResourceKeyList keys{kStrings, kBin};
  struct Case {
    const cJQResourceKeyList* keys;
    cJQResourceKey bin, strings;
  } cases[] = {{&keys, kBin, kStrings}, {nullptr, {1, 2, 3, 0}, kIcon}};
  for (const Case& c : cases) {
    auto item = NewItem();
    item->SetStringSetKey(kIcon);
    item->SetObjectKey(kObject);
    item->ReadProperties(set, const_cast<cJQResourceKeyList*>(c.keys));
    EXPECT_EQ(item->GetIconKey(), (cJQResourceKey{0x856DDBAC, 0, 0, 0}));
    EXPECT_EQ(item->GetBinKey(), c.bin);
    EXPECT_EQ(item->GetStringSetKey(), c.strings);
    // The explicit object key was read as zeros; the position at the end is ignored.
    EXPECT_EQ(item->GetObjectKey(), cJQResourceKey());
    EXPECT_EQ(item->GetStringIndex(), 0x2345);
    EXPECT_EQ(item->GetSortIndex(), 5u);
    // The groups of the text pack into four words: 0002 and 0003 make 0x00020003, 0004 and the
    // next four digits make 0x00040005, and the last eight digits give 6.
    EXPECT_EQ(item->GetCreatorId(), (cKVGuid{1, 0x00020003, 0x00040005, 6}));
  }
  // Nothing present: nothing changes, the own key included.
  auto item = NewItem();
  item->SetKey({1, 2, 3, 4});
  item->SetObjectKey(kObject);
  cJQPropertyMapString empty;
  item->ReadProperties(empty, const_cast<cJQResourceKeyList*>(&keys));
  EXPECT_EQ(item->GetObjectKey(), kObject);
  cJQResourceKey own;
  item->GetKey(&own);
  EXPECT_EQ(own, (cJQResourceKey{1, 2, 3, 4}));
}

TEST(CharacterCatalogEntry, TypeTextsAreReadInTheirOrderAndCaseAndWrittenOrNone) {
  // toolmodifier ends in modifier and communitylotcollection in collection, so matching part of a
  // text could give the wrong type. The last three rows check that a capital, the text none and a
  // trailing space give 0.
  const struct {
    const char* text;
    uint32 type;
  } reads[] = {{"archetype", 0x20},  {"clothing", 0x80},      {"cosmetics", 0x10},       {"gamehead", 0x02},
               {"gameqel", 0x01},    {"genetics", 0x08},      {"toolmodifier", 0x1000},  {"modifier", 0x40},
               {"toolqel", 0x04},    {"collection", 0x100},   {"communitylotcollection", 0x400},
               {"gamenpcqel", 0x200}, {"Clothing", 0},        {"none", 0},               {"clothing ", 0}};
  for (const auto& r : reads) {
    auto entry = NewEntry();
    // Starting from 0x80 shows that an unknown text sets the type to 0 instead of leaving the
    // earlier value.
    entry->SetEntryType(0x80);
    cJQPropertyMapString set;
    Put(set, "type", r.text);
    entry->ReadProperties(set, nullptr);
    EXPECT_EQ(entry->GetEntryType(), r.type) << r.text;
    if (r.type) {
      cJQPropertyMapString out;
      entry->WriteProperties(out, nullptr);
      EXPECT_EQ(static_cast<AnyString*>(out.GetValue("type"))->GetText(), std::string(r.text));
    }
  }
  // No "type" (or one of another value type): 0 all the same.
  for (bool present : {false, true}) {
    auto entry = NewEntry();
    entry->SetEntryType(0x80);
    cJQPropertyMapString set;
    if (present) Put(set, "type", 0x80);
    entry->ReadProperties(set, nullptr);
    EXPECT_EQ(entry->GetEntryType(), 0u);
  }
  // The type is matched as a whole value, not bit by bit: 0x0081 joins the bits of clothing and
  // gameqel, yet it is written as none.
  for (uint32 type : {0u, 0x0800u, 0x0081u, 0x2000u, 0xFFFFFFFFu}) {
    auto entry = NewEntry();
    entry->SetEntryType(type);
    cJQPropertyMapString out;
    entry->WriteProperties(out, nullptr);
    EXPECT_EQ(static_cast<AnyString*>(out.GetValue("type"))->GetText(), std::string("none")) << std::hex << type;
  }
}

TEST(CharacterCatalogEntry, WritesItsEntriesWithSharedPositions) {
  auto first = NewEntry(), second = NewEntry();
  first->SetEntryType(kCatalogEntryCollection);
  first->SetIconKey(kIcon);
  first->SetStringSetKey(kStrings);
  first->SetFlags(0x80000001);
  first->SetStringIndex(0xFFFF);
  first->SetSortIndex(3);
  second->SetIconKey(kIcon);
  second->SetStringSetKey(kBin);
  // Both entries write into this one list, so the second finds the icon at position 0 again, while
  // the string sets take 1 and 2.
  cJQResourceKeyList keys;
  cJQPropertyMapString a, b;
  first->WriteProperties(a, &keys);
  second->WriteProperties(b, &keys);
  EXPECT_EQ(Entries(a),
            "creatorid=00000000-0000-0000-0000-000000000000;flags=2147483649;iconidx=0;sortindex=3;stringindex=65535;"
            "stringsetidx=1;type=collection;");
  EXPECT_EQ(Entries(b),
            "creatorid=00000000-0000-0000-0000-000000000000;flags=0;iconidx=0;sortindex=0;stringindex=0;"
            "stringsetidx=2;type=none;");
  EXPECT_EQ(keys, (cJQResourceKeyList{kIcon, kStrings, kBin}));

  // Read back, with the list and, for the keys, without it.
  auto back = NewEntry();
  back->ReadProperties(a, &keys);
  cJQPropertyMapString again;
  // Starts empty, yet the texts agree, because the icon again takes position 0 and the string set
  // position 1.
  cJQResourceKeyList againKeys;
  back->WriteProperties(again, &againKeys);
  EXPECT_EQ(Entries(again), Entries(a));
  EXPECT_EQ(back->GetStringSetKey(), kStrings);
  auto unlisted = NewEntry();
  unlisted->SetIconKey(kObject);
  // Without a list the positions in the set cannot be resolved, so the icon key set before stays;
  // values that need no list, such as the flags, are still read.
  unlisted->ReadProperties(a, nullptr);
  EXPECT_EQ(unlisted->GetIconKey(), kObject);
  EXPECT_EQ(unlisted->GetFlags(), 0x80000001u);
}

TEST(CharacterCatalogEntry, TheListedIconWinsOverTheExplicitOneOnlyWithAList) {
  cJQPropertyMapString set;
  Put(set, "iconrestypeid", 1);
  Put(set, "icongroupid", 2);
  Put(set, "iconid", 3);
  Put(set, "iconidx", 0);
  Put(set, "stringsetrestypeid", 4);
  // The list holds one key, so position 1 is ignored and the explicit key {4, 0, 0, 0} stands in
  // both rounds.
  Put(set, "stringsetidx", 1);  // equal to the length
  Put(set, "stringindex", 0x12345);
  const cJQResourceKeyList keys{kIcon};
  for (bool listed : {true, false}) {
    auto entry = NewEntry();
    entry->ReadProperties(set, listed ? const_cast<cJQResourceKeyList*>(&keys) : nullptr);
    EXPECT_EQ(entry->GetIconKey(), listed ? kIcon : (cJQResourceKey{1, 2, 3, 0}));
    EXPECT_EQ(entry->GetStringSetKey(), (cJQResourceKey{4, 0, 0, 0}));
    EXPECT_EQ(entry->GetStringIndex(), 0x2345);
  }
}

}  // namespace records_test
