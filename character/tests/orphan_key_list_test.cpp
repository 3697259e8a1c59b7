// Deleting the key list of an instance once its last character resource is
// gone from a segment: character resources that still use it, other records
// of the instance that do not count, the kept instance 0x486D, and the skin
// catalogue's deletion of a descriptor.
#include <gtest/gtest.h>

#include "character/skins/KVOrphanKeyList.h"
#include "character/tests/character_test_support.h"

namespace orphan_key_list_test {

using kvchartest::CharacterFixture;

// The group that KeyOf uses by default, so that records of one test differ by type and instance
// alone. A key list belongs to an instance within a group, so a test that wants a separate list
// passes another group.
constexpr uint32 kGroup = 0x7F00C0DE;

// The arguments come in a different order from the key's fields: the group is the third argument
// but the second field, and the instance-high word is 0.
cJQResourceKey KeyOf(uint32 type, uint32 instance, uint32 group = kGroup) { return {type, group, instance, 0}; }

// Each helper saves one record of an instance, and Delete then takes a record away and reports
// whether the key list went with it. HasList looks in the segment itself, so the tests see the
// stored state and not only the answer of the call.
class OrphanKeyList : public CharacterFixture {
 protected:
  void SetUp() override {
    CharacterFixture::SetUp();
    mSets = new cJQPropertySetFactory();
    // With this factory a plain property set can be read back, so it fails to count because of its
    // interfaces and not because it cannot be loaded.
    mPersist->RegisterResourceFactory(kCLSIDJQPropertySetFactory, kTypePropertySetString, mSets.get());
  }
  void TearDown() override {
    // Released before the base fixture is torn down, in the reverse order of SetUp.
    mSets.Clear();
    CharacterFixture::TearDown();
  }
  bool SaveItem(uint32 instance, uint32 group = kGroup) {
    auto item = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource,
                                                        kIIDCharacterPropertySetResource);
    item->SetObjectKey({1, 2, 3, instance});
    return Save(item.get(), KeyOf(kTypeCharacterPropertySetResource, instance, group));
  }
  bool SaveDescription(uint32 instance) {
    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    return Save(d.get(), KeyOf(kTypeCharacterDescription, instance));
  }
  // A plain property set of the instance: a resource of none of the
  // character interfaces.
  bool SavePlainSet(uint32 instance) {
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    set->SetValue("name", AnyString("plain"));
    return Save(set.get(), KeyOf(kTypePropertySetString, instance));
  }
  // Deletes the record, then the key list when orphaned.
  bool Delete(const cJQResourceKey& key) {
    // The record goes first: while it is still in the segment it would itself count as a user of
    // the list. The cached copy is dropped for the same reason, before the check looks at what
    // remains.
    EXPECT_TRUE(mSegment->DeleteRecord(key));
    mPersist->UncacheResource(key);
    return RemoveOrphanKeyList(mSegment.get(), key);
  }
  bool HasList(uint32 instance, uint32 group = kGroup) {
    return mSegment->HasRecord(KeyOf(kTypeKVResourceKeyList, instance, group));
  }

  cJQRefPtr<cJQPropertySetFactory> mSets;
};

TEST_F(OrphanKeyList, GoesWithTheLastCharacterResourceOfItsInstance) {
  ASSERT_TRUE(SaveItem(1));
  ASSERT_TRUE(SaveDescription(1));
  ASSERT_TRUE(HasList(1));
  // The answer tells whether the list was deleted, so false here is the normal result while
  // another user remains.
  EXPECT_FALSE(Delete(KeyOf(kTypeCharacterDescription, 1))) << "the item still uses it";
  EXPECT_TRUE(HasList(1));
  EXPECT_TRUE(Delete(KeyOf(kTypeCharacterPropertySetResource, 1)));
  EXPECT_FALSE(HasList(1));
  // The single 0xBAD entry is what ListOf is expected to show when there is no list to read, which
  // a cached list would prevent.
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterDescription, 1)), (cJQResourceKeyList{{0xBAD, 0, 0, 0}}))
      << "forgotten by the caches too";
  // Nothing left to delete.
  EXPECT_FALSE(RemoveOrphanKeyList(mSegment.get(), KeyOf(kTypeCharacterPropertySetResource, 1)));
}

TEST_F(OrphanKeyList, RecordsOfNoCharacterResourceAndOtherInstancesDoNotCount) {
  ASSERT_TRUE(SaveItem(2));
  ASSERT_TRUE(SavePlainSet(2));
  ASSERT_TRUE(SaveItem(3));                // another instance
  ASSERT_TRUE(SaveItem(2, 0x7F00BEEF));    // another group
  cJQRefPtr<cJQPropertySetString> unread(new cJQPropertySetString());
  unread->SetValue("name", AnyString("unread"));
  // Unlike the plain set, this record shares the instance and group but has a type without a
  // factory, so the check has to pass over a record it cannot load.
  ASSERT_TRUE(PutRecord(KeyOf(0x12345678, 2), *unread)) << "a record no factory reads";
  // Two other records of instance 2 remain in this group, and an item of instance 2 in another
  // group; none of them holds the list back.
  EXPECT_TRUE(Delete(KeyOf(kTypeCharacterPropertySetResource, 2)));
  EXPECT_FALSE(HasList(2));
  EXPECT_TRUE(HasList(3));
  EXPECT_TRUE(HasList(2, 0x7F00BEEF));
  EXPECT_TRUE(mSegment->HasRecord(KeyOf(kTypePropertySetString, 2)));
}

TEST_F(OrphanKeyList, KeepsInstance486DAndNeedsASegment) {
  ASSERT_TRUE(SaveItem(kKeptKeyListInstance));
  // The item was the last user, as in the first test, yet the instance number alone keeps the
  // list.
  EXPECT_FALSE(Delete(KeyOf(kTypeCharacterPropertySetResource, kKeptKeyListInstance)));
  EXPECT_TRUE(HasList(kKeptKeyListInstance));
  ASSERT_TRUE(SaveItem(4));
  EXPECT_FALSE(RemoveOrphanKeyList(nullptr, KeyOf(kTypeCharacterPropertySetResource, 4)));
  EXPECT_TRUE(HasList(4));
}

TEST_F(OrphanKeyList, TheSkinCatalogueDeletesTheKeyListOfItsLastDescriptor) {
  const uint32 group = kSkinCatalogGroup;
  auto skin = Make<cKVSkinDescriptor>(kTypeSkin);
  auto tone = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
  for (cKVCharacterDescriptor* d : {static_cast<cKVCharacterDescriptor*>(skin.get()),
                                    static_cast<cKVCharacterDescriptor*>(tone.get())}) {
    d->SetAge(8);
    d->SetGender(1);
  }
  // Both descriptors have instance 5 and the same group, so they share one key list although their
  // types differ.
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Skins.package",
                                  {{KeyOf(kTypeSkin, 5, group), skin.get()}, {KeyOf(kTypeSkinTone, 5, group), tone.get()}}));
  tKVSkinList skins;
  mCatalog->FindSkins(skins, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
  tKVSkinToneList tones;
  // Both searches run before the first removal, so each descriptor is at hand when its turn comes.
  mCatalog->FindSkinTones(tones, 0xFF, 0xFF, 0, 0xFFFFFFFF, nullptr);
  ASSERT_EQ(skins.size(), 1u);
  ASSERT_EQ(tones.size(), 1u);
  // A borrowed pointer: the catalogue's segment list keeps the package alive through both
  // removals.
  cJQDBSegment* package = mCatalog->GetSegments().front().get();
  const cJQResourceKey listKey = KeyOf(kTypeKVResourceKeyList, 5, group);
  ASSERT_TRUE(package->HasRecord(listKey));
  // A counted reference of the test's own, so that the descriptor outlives its removal from the
  // catalogue.
  cJQRefPtr<cKVCharacterDescriptor> first(skins[0]->GetDescriptor());
  ASSERT_TRUE(mCatalog->RemoveDescriptor(first.get()));
  EXPECT_TRUE(package->HasRecord(listKey)) << "the skin tone still uses it";
  cJQRefPtr<cKVCharacterDescriptor> second(tones[0]->GetDescriptor());
  ASSERT_TRUE(mCatalog->RemoveDescriptor(second.get()));
  // RemoveDescriptor does the orphan check itself; the test does not call RemoveOrphanKeyList
  // here.
  EXPECT_FALSE(package->HasRecord(listKey));
}

}  // namespace orphan_key_list_test
