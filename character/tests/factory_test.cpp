// The character resource factory over the persistence system: making the
// three types, their records round-tripped through a package of our own
// writer with the companion key list (shared between resources of one
// instance), records in XML form, records that cannot be read, and a key list
// that cannot be saved.
#include <gtest/gtest.h>

#include <string>

#include "character/tests/character_test_support.h"
#include "persist/KVMemoryRecord.h"

namespace factory_test {

using kvchartest::CharacterFixture;
using kvchartest::Entries;

// KeyOf puts this group into the keys it builds, so the part group a loaded description reports
// can be checked against one constant.
constexpr uint32 kGroup = 0x7F00C0DE;

// The key list of a resource is looked up by its instance and instance-high word, so two keys from
// here that differ only in type share one list. Tests that need separate lists must therefore pick
// different instances.
cJQResourceKey KeyOf(uint32 type, uint32 instance, uint32 high = 0) { return {type, kGroup, instance, high}; }

// Five keys that differ in each word, so a swapped or dropped word shows up in a comparison. The
// order in which they turn up in a saved key list is itself part of what the tests check.
// kObject's group 10 and instance 11 come back later in hexadecimal, as a and B.
const cJQResourceKey kIcon{0x856DDBAC, 1, 2, 3}, kStrings{0x53545223, 4, 5, 6}, kBin{0x6C4F359D, 7, 8, 9},
    kObject{0xAC598EAC, 10, 11, 12}, kSkeleton{0x7BA3838C, kDefaultResourceGroup, 0xFF000001, 0x77};

// The builders give each type a full set of distinctive values, Written turns a resource into
// comparable text, and MemoryRecord makes records that reach the factory directly, without a
// package or a key list.
class CharacterFactory : public CharacterFixture {
 protected:
  cJQRefPtr<cKVCharacterDescription> NewDescription() {
    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    d->SetAge(8);
    d->SetGender(1);
    d->SetStretch(0.94f);
    d->SetValidParts(0x1FF);
    d->SetSkinGuid({1, 2, 3, 4});
    d->SetCreator({5, 6, 7, 8});
    d->SetSkeletonKey(kSkeleton);
    d->AddPartKey(1, 1, kObject);
    // The category argument is a mask: 1 | 2 files the part under both categories, and a later
    // test finds the list under category 2 alone. The key still appears only once in the saved key
    // list.
    d->AddPartKey(4, 1 | 2, kIcon);
    d->AddOverrideKey(8, 128, kBin);
    return d;
  }
  cJQRefPtr<cKVCharacterPropertySetResource> NewItem() {
    auto item = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource,
                                                        kIIDCharacterPropertySetResource);
    item->SetIconKey(kIcon);
    item->SetStringSetKey(kStrings);
    item->SetBinKey(kBin);
    item->SetObjectKey(kObject);
    item->SetCreatorId({9, 9, 9, 9});
    item->SetSortIndex(12);
    // The string index 3 and the sort index 12 are plain numbers held in the record itself. They
    // do not depend on the key list, so the last test can use the sort index to tell an old record
    // from a new one.
    item->SetStringIndex(3);
    return item;
  }
  cJQRefPtr<cKVCharacterCatalogEntry> NewEntry() {
    auto entry = Create<cKVCharacterCatalogEntry>(kTypeCharacterCatalogEntry, kIIDCharacterCatalogEntry);
    entry->SetEntryType(kCatalogEntryClothing);
    entry->SetIconKey(kIcon);
    entry->SetStringSetKey(kStrings);
    entry->SetFlags(0x40);
    entry->SetSortIndex(2);
    // The highest value of 16 bits, to show that the index survives a round trip at the end of
    // that range.
    entry->SetStringIndex(0xFFFF);
    return entry;
  }
  // The entries a resource writes, with a key list of its own.
  static std::string Written(cJQPersistResource& resource) {
    cJQPropertyMapString set;
    cJQResourceKeyList keys;
    // The three casts are tried in turn and the matching one fills the set and the key list. The
    // resource is written afresh rather than read from a package, so an original and its loaded
    // copy go through the same steps and their texts can be compared.
    if (auto* d = dynamic_cast<cKVCharacterDescription*>(&resource)) d->WriteGenetics(set, &keys);
    if (auto* i = dynamic_cast<cKVCharacterPropertySetResource*>(&resource)) i->WriteProperties(set, &keys);
    if (auto* e = dynamic_cast<cKVCharacterCatalogEntry*>(&resource)) e->WriteProperties(set, &keys);
    std::string text = Entries(set);
    // The set refers to keys by position, so two resources with different keys could still write
    // equal entries. Adding the four words of each key in list order makes such a difference
    // visible.
    for (const cJQResourceKey& k : keys)
      text += std::to_string(k.mnType) + "," + std::to_string(k.mnGroup) + "," + std::to_string(k.mnInstance) + "," +
              std::to_string(k.mnInstanceHigh) + ";";
    return text;
  }
  // A memory record of the key holding the set (binary or XML), or raw bytes.
  static cJQRefPtr<cKVMemoryRecord> MemoryRecord(const cJQResourceKey& key, cJQPropertySetString* set,
                                                 bool binary = true, const std::string& bytes = {}) {
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->SetKey(key);
    // No key list is passed here, so a set written this way has to do without one. With a null set
    // only the raw bytes go in, and with empty bytes only the set does.
    if (set) set->Write(*record, nullptr, binary);
    if (!bytes.empty()) record->Write(bytes.data(), uint32(bytes.size()));
    // Writing leaves the position at the end of the data. Without the rewind a reader would start
    // there and find nothing.
    record->SeekTo(0);
    return record;
  }
};

TEST_F(CharacterFactory, CreatesTheThreeTypesOnly) {
  const struct {
    uint32 type, iid;
  } cases[] = {{kTypeCharacterDescription, kIIDCharacterDescription},
               {kTypeCharacterCatalogEntry, kIIDCharacterCatalogEntry},
               {kTypeCharacterPropertySetResource, kIIDCharacterPropertySetResource}};
  for (const auto& c : cases) {
    void* p = nullptr;
    ASSERT_TRUE(mFactory->CreateResource(c.type, c.iid, &p)) << std::hex << c.type;
    cJQRefPtr<cJQPersistResource> made;
    // CreateResource hands its reference over through the void pointer. Attach takes that
    // reference without adding one, which is why the count below must be exactly 1. The void
    // pointer is read back as a cJQPersistResource before anything else.
    made.Attach(static_cast<cJQPersistResource*>(p));
    EXPECT_EQ(made->GetRefCount(), 1u);
    cJQResourceKey key;
    made->GetKey(&key);
    // A new resource already knows its type, while group, instance and instance-high word stay
    // zero until it is loaded or saved under a key.
    EXPECT_EQ(key, (cJQResourceKey{c.type, 0, 0, 0}));
    // An interface the type does not answer: nothing.
    void* none = nullptr;
    EXPECT_FALSE(mFactory->CreateResource(c.type, kIIDCharacterDescriptor, &none));
    EXPECT_EQ(none, nullptr);
  }
  // Types this factory must refuse even when asked for the general resource interface. The out
  // pointer has to stay null, so a caller cannot pick up a stray object.
  for (uint32 type : {0u, kTypeSkin, kTypeKVResourceKeyList, 0xAC598EABu}) {
    void* p = nullptr;
    EXPECT_FALSE(mFactory->CreateResource(type, kIIDJQPersistResource, &p)) << std::hex << type;
    EXPECT_EQ(p, nullptr);
  }
  // Through the persistence system's factory table.
  for (uint32 type : cKVCharacterResourceFactory::kTypes) {
    cIJQPersistResourceFactory* factory = nullptr;
    ASSERT_TRUE(mPersist->GetFactoryForType(type, &factory));
    EXPECT_EQ(factory, mFactory.get());
    // GetFactoryForType returns a counted reference through its out parameter, so each turn of the
    // loop has to give it back.
    factory->Release();
  }
}

TEST_F(CharacterFactory, RecordsOfAllThreeTypesRoundTripThroughAPackage) {
  auto d = NewDescription();
  auto item = NewItem();
  auto entry = NewEntry();
  ASSERT_TRUE(Save(d.get(), KeyOf(kTypeCharacterDescription, 1)));
  ASSERT_TRUE(Save(item.get(), KeyOf(kTypeCharacterPropertySetResource, 2)));
  // The third argument gives this key a nonzero instance-high word, so both the record and its key
  // list must be found again by all four words.
  ASSERT_TRUE(Save(entry.get(), KeyOf(kTypeCharacterCatalogEntry, 3, 0x33)));
  Reopen();
  auto dBack = Load<cKVCharacterDescription>(KeyOf(kTypeCharacterDescription, 1), kIIDCharacterDescription);
  auto itemBack =
      Load<cKVCharacterPropertySetResource>(KeyOf(kTypeCharacterPropertySetResource, 2), kIIDCharacterPropertySetResource);
  auto entryBack = Load<cKVCharacterCatalogEntry>(KeyOf(kTypeCharacterCatalogEntry, 3, 0x33), kIIDCharacterCatalogEntry);
  // The checks below dereference all three pointers, so a failed load has to end the test here.
  ASSERT_TRUE(dBack && itemBack && entryBack);
  EXPECT_EQ(Written(*dBack), Written(*d));
  EXPECT_EQ(Written(*itemBack), Written(*item));
  EXPECT_EQ(Written(*entryBack), Written(*entry));
  // Written compares what would be stored. This line also compares the lists as they are held in
  // memory, including the part filed under two categories.
  EXPECT_EQ(dBack->GetPartLists(), d->GetPartLists());
  EXPECT_EQ(dBack->GetPartGroup(), kGroup) << "the loaded key sets the part group";
  cJQResourceKey key;
  entryBack->GetKey(&key);
  EXPECT_EQ(key, KeyOf(kTypeCharacterCatalogEntry, 3, 0x33));
  // Each has its own key list beside it, the entry's with its instance-high word.
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterPropertySetResource, 2)), (cJQResourceKeyList{kIcon, kStrings, kBin, kObject}));
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterCatalogEntry, 3, 0x33)), (cJQResourceKeyList{kIcon, kStrings}));
  // The description's own keys come in the order skeleton, parts, overrides: kSkeleton, then
  // kObject and kIcon, then kBin. kIcon stands once although its part belongs to two categories.
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterDescription, 1)), (cJQResourceKeyList{kSkeleton, kObject, kIcon, kBin}));
}

TEST_F(CharacterFactory, ResourcesOfOneInstanceShareOneKeyList) {
  auto item = NewItem();
  auto d = NewDescription();
  ASSERT_TRUE(Save(item.get(), KeyOf(kTypeCharacterPropertySetResource, 5)));
  // The item's save leaves four keys at positions 0 to 3. The description brings kSkeleton as the
  // only new key, which lands at position 4, while its kObject, kIcon and kBin are found again at
  // 3, 0 and 2. Its record must therefore hold positions in the shared list, not in a list of its
  // own.
  ASSERT_TRUE(Save(d.get(), KeyOf(kTypeCharacterDescription, 5)));
  // Every distinct key once, in the order first written.
  const cJQResourceKeyList shared{kIcon, kStrings, kBin, kObject, kSkeleton};
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterDescription, 5)), shared);
  // Writing the item again adds nothing.
  ASSERT_TRUE(Save(item.get(), KeyOf(kTypeCharacterPropertySetResource, 5)));
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterDescription, 5)), shared);
  Reopen();
  auto dBack = Load<cKVCharacterDescription>(KeyOf(kTypeCharacterDescription, 5), kIIDCharacterDescription);
  auto itemBack =
      Load<cKVCharacterPropertySetResource>(KeyOf(kTypeCharacterPropertySetResource, 5), kIIDCharacterPropertySetResource);
  ASSERT_TRUE(dBack && itemBack);
  // Both resources resolve their positions through the one list, so a list rewritten by the second
  // save in another order would give wrong keys here.
  EXPECT_EQ(dBack->GetPartLists(), d->GetPartLists());
  EXPECT_EQ(dBack->GetSkeletonKey(), kSkeleton);
  EXPECT_EQ(itemBack->GetObjectKey(), kObject);
  EXPECT_EQ(itemBack->GetBinKey(), kBin);
}

TEST_F(CharacterFactory, WithoutItsKeyListADescriptionKeepsItsSkeletonUnlessSpelledOut) {
  auto d = NewDescription();
  const cJQResourceKey key = KeyOf(kTypeCharacterDescription, 6);
  ASSERT_TRUE(Save(d.get(), key));
  // Only the companion list goes. The description's record stays and still holds positions, which
  // now point at nothing.
  ASSERT_TRUE(mSegment->DeleteRecord(KeyOf(kTypeKVResourceKeyList, 6)));
  Reopen();
  auto back = Load<cKVCharacterDescription>(key, kIIDCharacterDescription);
  ASSERT_TRUE(back);
  // The skeleton falls back to an empty key instead of failing the load. The age is stored in the
  // record itself and is not affected.
  EXPECT_EQ(back->GetSkeletonKey(), cJQResourceKey());
  EXPECT_EQ(back->GetAge(), 8);
  // The listed elements cannot be resolved: the lists are there, empty.
  ASSERT_NE(back->GetPartList(4, 2), nullptr);
  EXPECT_TRUE(back->GetPartList(4, 2)->empty());

  // A record of the explicit form, in XML, carries its own keys.
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  set->SetValue("skeltype", AnyUint32(0x7BA3838C));
  set->SetValue("skelgroup", AnyUint32(kDefaultResourceGroup));
  set->SetValue("skelinst", AnyUint32(0xFF000001));
  set->SetValue("listcnt", AnyUint32(1));
  set->SetValue("ls0", AnyString("1"));
  // 65537 is 0x10001, which is category 1 in the high half and kind 1 in the low half, so the list
  // is found with GetPartList(1, 1).
  set->SetValue("lk0", AnyString("65537"));
  // A key spelled as text has its words in hexadecimal, in either case and with or without the 0x
  // prefix. Here a is group 10 and B is instance 11. With only three words given, the
  // instance-high word reads as 0.
  set->SetValue("le0_0", AnyString("0xAC598EAC:a:B"));
  const cJQResourceKey spelled = KeyOf(kTypeCharacterDescription, 7);
  ASSERT_TRUE(PutRecord(spelled, *set, false));
  auto explicitBack = Load<cKVCharacterDescription>(spelled, kIIDCharacterDescription);
  ASSERT_TRUE(explicitBack);
  EXPECT_EQ(explicitBack->GetSkeletonKey(), (cJQResourceKey{0x7BA3838C, kDefaultResourceGroup, 0xFF000001, 0}));
  EXPECT_EQ(*explicitBack->GetPartList(1, 1), (tKVPartKeyList{{0xAC598EAC, 10, 11, 0}}));
}

TEST_F(CharacterFactory, RecordsThatCannotBeReadGiveNothing) {
  auto d = NewDescription();
  const cJQResourceKey key = KeyOf(kTypeCharacterDescription, 8);
  ASSERT_TRUE(Save(d.get(), key));
  // The record names a position past its key list (four keys).
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  set->SetValue("age", AnyUint32(4));
  set->SetValue("listcnt", AnyUint32(1));
  set->SetValue("ls0", AnyString("1"));
  set->SetValue("lk0", AnyString("65537"));
  // Four keys occupy positions 0 to 3, so 4 is the first position past the end. PutRecord replaces
  // only the record, and the key list saved with the description stays in place.
  set->SetValue("le0_0", AnyUint32(4));
  ASSERT_TRUE(PutRecord(key, *set));
  EXPECT_FALSE(Load<cKVCharacterDescription>(key, kIIDCharacterDescription));
  // Position 3 is the last valid one and holds kBin, the override key, so the same record now
  // loads.
  set->SetValue("le0_0", AnyUint32(3));
  ASSERT_TRUE(PutRecord(key, *set));
  auto fine = Load<cKVCharacterDescription>(key, kIIDCharacterDescription);
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine->GetPartList(1, 1), tKVPartKeyList{kBin});

  // Straight through the factory: bytes that are no property set, a record
  // of another type, an object that is no record.
  void* p = nullptr;
  auto garbage = MemoryRecord(KeyOf(kTypeCharacterCatalogEntry, 9), nullptr, true, std::string("\xE0\x50\xE7\xCB\x02", 5));
  EXPECT_FALSE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(garbage.get()), kIIDJQPersistResource, &p));
  cJQRefPtr<cJQPropertySetString> entrySet(new cJQPropertySetString());
  entrySet->SetValue("type", AnyString("genetics"));
  // The set is readable here, and only the type in the record's key is wrong.
  auto other = MemoryRecord({kTypeSkin, kGroup, 9, 0}, entrySet.get());
  EXPECT_FALSE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(other.get()), kIIDJQPersistResource, &p));
  // A description is passed where a record is expected. The factory has to notice that the object
  // does not answer as a record.
  EXPECT_FALSE(mFactory->CreateFromRecord(d.get(), kIIDJQPersistResource, &p));
  EXPECT_EQ(p, nullptr);
  // The same set as a catalogue entry, XML form, without a key list.
  auto xml = MemoryRecord(KeyOf(kTypeCharacterCatalogEntry, 9), entrySet.get(), false);
  ASSERT_TRUE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(xml.get()), kIIDCharacterCatalogEntry, &p));
  cJQRefPtr<cKVCharacterCatalogEntry> entry;
  // The void pointer stands for the cJQPersistResource base, so it must be cast to that first and
  // only then down to the entry. Attach takes over the reference, hence the count of 1 below.
  entry.Attach(static_cast<cKVCharacterCatalogEntry*>(static_cast<cJQPersistResource*>(p)));
  EXPECT_EQ(entry->GetEntryType(), kCatalogEntryGenetics);
  EXPECT_EQ(entry->GetRefCount(), 1u);
  // Loading into a resource whose type the record's reader does not serve.
  auto item = NewItem();
  // The object is still a property set resource in C++, but its key now names a type outside the
  // factory's table, and both loading and saving go by that type.
  item->SetType(kTypeSkin);
  // The successful load above has moved the position, so the record is rewound to keep an
  // exhausted record from being the reason for the refusal.
  xml->SeekTo(0);
  EXPECT_FALSE(mFactory->LoadResource(item.get(), static_cast<cIJQDBRecord*>(xml.get())));
  EXPECT_FALSE(mFactory->SaveResource(item.get(), static_cast<cIJQDBRecord*>(xml.get())));
  // The entry stands in for its own record, which must be refused in both directions just as in
  // CreateFromRecord.
  EXPECT_FALSE(mFactory->LoadResource(entry.get(), entry.get()));
  EXPECT_FALSE(mFactory->SaveResource(entry.get(), entry.get()));
}

TEST_F(CharacterFactory, AKeyListThatCannotBeSavedKeepsTheOldRecord) {
  auto item = NewItem();
  const cJQResourceKey key = KeyOf(kTypeCharacterPropertySetResource, 10);
  ASSERT_TRUE(Save(item.get(), key));
  // Without the key-list factory the key list can be neither read nor saved.
  mPersist->UnregisterResourceFactory(kCLSIDKVGenericResourceFactory);
  // A key list still held in a cache could otherwise serve in place of the one that can no longer
  // be read.
  mPersist->PurgeCaches();
  auto changed = NewItem();
  changed->SetSortIndex(99);
  // This key is not in the saved list, so the save needs a longer key list and cannot get by with
  // the old one.
  changed->SetObjectKey({1, 1, 1, 1});
  EXPECT_FALSE(Save(changed.get(), key));
  cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
  // The key-list factory has to be back before the reload, or the item's keys could not be
  // resolved and the old values could not be checked.
  mPersist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
  Reopen();
  auto back = Load<cKVCharacterPropertySetResource>(key, kIIDCharacterPropertySetResource);
  ASSERT_TRUE(back);
  // 12 and kObject are the first item's values. Seeing 99 or the key of ones would mean that the
  // record had been replaced although its key list was not.
  EXPECT_EQ(back->GetSortIndex(), 12u);
  EXPECT_EQ(back->GetObjectKey(), kObject);
  EXPECT_EQ(ListOf(key), (cJQResourceKeyList{kIcon, kStrings, kBin, kObject}));
}

}  // namespace factory_test
