// The character description as a resource: its values when new, the part
// group that follows its key, the material cache and what empties it, and
// the part lists with category masks resolved through the skin catalogue.
#include <gtest/gtest.h>

#include "character/KVCharacterDescription.h"
#include "character/tests/character_test_support.h"

namespace description_test {

using kvchartest::CharacterFixture;

class CharacterDescription : public CharacterFixture {
 protected:
  cJQRefPtr<cKVCharacterDescription> New() {
    return Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
  }
  // A material cache entry for the key.
  static void Cache(cKVCharacterDescription& d, uint32 instance) {
    sKVMaterialCacheEntry entry;
    entry.part = new cSkinExtension();
    entry.timeStamp = instance;
    d.GetMaterialCache()[{1, 2, instance, 0}] = entry;
  }
};

TEST_F(CharacterDescription, ANewDescriptionHasItsConstructionValues) {
  auto d = New();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetRefCount(), 1u);
  EXPECT_EQ(d->GetType(), kTypeCharacterDescription);
  EXPECT_EQ(d->GetGroup(), 0u);
  EXPECT_EQ(d->GetValidParts(), 0xFFFF);
  EXPECT_TRUE(d->IsComplete());
  EXPECT_EQ(d->GetStretch(), 1.0f);
  EXPECT_EQ(d->GetActiveCategory(), 1);
  EXPECT_EQ(d->GetPartGroup(), kDefaultResourceGroup);
  EXPECT_EQ(d->GetHonourOverrides(), 1);
  EXPECT_EQ(d->GetKeepMaterialCache(), 0);
  EXPECT_EQ(d->GetAge() + d->GetGender() + d->GetSpecies() + d->GetFitness(), 0u);
  EXPECT_EQ(d->GetSkinGuid(), cKVGuid());
  EXPECT_EQ(d->GetCreator(), cKVGuid());
  EXPECT_EQ(d->GetSkeletonKey(), cJQResourceKey());
  EXPECT_TRUE(d->GetPartLists().empty());
  EXPECT_EQ(d->GetModelRoot(), nullptr);

  // Interfaces: three with a reference, the class-access one without.
  for (uint32 iid : {kIIDJQUnknown, kIIDJQPersistResource, kIIDCharacterDescription}) {
    void* p = nullptr;
    ASSERT_TRUE(d->QueryInterface(iid, &p)) << std::hex << iid;
    EXPECT_EQ(d->GetRefCount(), 2u);
    static_cast<cJQPersistResource*>(p)->Release();
  }
  void* self = nullptr;
  ASSERT_TRUE(d->QueryInterface(kIIDCharacterDescriptionSelf, &self));
  EXPECT_EQ(self, d.get());
  EXPECT_EQ(d->GetRefCount(), 1u);
  void* other = nullptr;
  EXPECT_FALSE(d->QueryInterface(kIIDCharacterPropertySetResource, &other));
  EXPECT_EQ(other, nullptr);
}

TEST_F(CharacterDescription, TheKeysGroupIsThePartGroup) {
  struct Case {
    uint32 group, partGroup;
  } cases[] = {{0, kDefaultResourceGroup}, {0x7F001234, 0x7F001234}, {kDefaultResourceGroup, kDefaultResourceGroup}};
  for (const Case& c : cases) {
    auto d = New();
    d->SetPartGroup(0x55);
    EXPECT_TRUE(d->SetKey({kTypeCharacterDescription, c.group, 9, 0}));
    EXPECT_EQ(d->GetPartGroup(), c.partGroup) << std::hex << c.group;
    d->SetPartGroup(0x55);
    EXPECT_TRUE(d->SetGroup(c.group));
    EXPECT_EQ(d->GetPartGroup(), c.partGroup) << std::hex << c.group;
    EXPECT_EQ(d->GetGroup(), c.group);
  }
  // The other key words leave the part group alone.
  auto d = New();
  d->SetPartGroup(0x55);
  d->SetInstance(4);
  d->SetType(5);
  EXPECT_EQ(d->GetPartGroup(), 0x55u);
}

TEST_F(CharacterDescription, CompletenessLooksAtTheFirstSevenBits) {
  const std::pair<uint16, bool> cases[] = {{0x007F, true}, {0xFFFF, true}, {0x00FF, true}, {0x003F, false},
                                           {0x007E, false}, {0xFF80, false}, {0, false}};
  auto d = New();
  for (const auto& [mask, complete] : cases) {
    d->SetValidParts(mask);
    EXPECT_EQ(d->IsComplete(), complete) << std::hex << mask;
  }
}

TEST_F(CharacterDescription, TheMaterialCacheIsEmptiedByAChangeOfSkinOrModel) {
  auto d = New();
  d->SetKeepMaterialCache(1);
  Cache(*d, 1);
  d->SetSkinGuid({});
  EXPECT_EQ(d->GetMaterialCache().size(), 1u) << "the same (null) skin";
  d->SetSkinGuid({0, 0, 0, 1});
  EXPECT_TRUE(d->GetMaterialCache().empty()) << "the last word differs";
  Cache(*d, 1);
  d->SetSkinGuid({0, 0, 0, 1});
  EXPECT_EQ(d->GetMaterialCache().size(), 1u);

  // The model root is held; the same root keeps the cache, another empties it.
  cJQRefPtr<cCompositionTreeNode> root(new cCompositionTreeNode()), other(new cCompositionTreeNode());
  const uint32 held = root->GetRefCount();
  d->SetModelRoot(root.get());
  EXPECT_EQ(root->GetRefCount(), held + 1);
  EXPECT_TRUE(d->GetMaterialCache().empty());
  Cache(*d, 2);
  d->SetModelRoot(root.get());
  EXPECT_EQ(d->GetMaterialCache().size(), 1u);
  EXPECT_EQ(d->GetModelRoot(), root.get());
  EXPECT_EQ(root->GetRefCount(), held + 1) << "GetModelRoot adds no reference";
  d->SetModelRoot(other.get());
  EXPECT_TRUE(d->GetMaterialCache().empty());
  EXPECT_EQ(root->GetRefCount(), held);
  Cache(*d, 3);
  d->SetModelRoot(nullptr);
  EXPECT_TRUE(d->GetMaterialCache().empty());

  // Keeping: 1 keeps the cache, 0 empties it.
  Cache(*d, 4);
  d->SetKeepMaterialCache(1);
  EXPECT_EQ(d->GetMaterialCache().size(), 1u);
  d->SetKeepMaterialCache(0);
  EXPECT_TRUE(d->GetMaterialCache().empty());
  EXPECT_EQ(d->GetKeepMaterialCache(), 0);
}

TEST_F(CharacterDescription, CopyMaterialCacheTakesOnlyAnotherDescriptionsCache) {
  auto d = New(), source = New();
  Cache(*d, 1);
  Cache(*source, 2);
  Cache(*source, 3);
  auto item = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource,
                                                      kIIDCharacterPropertySetResource);
  d->CopyMaterialCache(item.get());
  d->CopyMaterialCache(nullptr);
  ASSERT_EQ(d->GetMaterialCache().size(), 1u);
  const uint32 sourceRefs = source->GetRefCount();
  d->CopyMaterialCache(source.get());
  EXPECT_EQ(source->GetRefCount(), sourceRefs);
  ASSERT_EQ(d->GetMaterialCache().size(), 2u);
  EXPECT_EQ(d->GetMaterialCache().begin()->second.timeStamp, 2u);
  EXPECT_EQ(d->GetMaterialCache().begin()->second.part.get(), source->GetMaterialCache().begin()->second.part.get());
  d->CopyMaterialCache(d.get());
  EXPECT_EQ(d->GetMaterialCache().size(), 2u);
}

TEST_F(CharacterDescription, PartKeysGoToTheListsOfTheCatalogueCategoriesOfTheMask) {
  const cJQResourceKey a{1, 2, 3, 4}, b{5, 6, 7, 8};
  auto d = New();
  // Two categories ("Casual1" 1, "Swim" 8): both lists, in catalogue order.
  d->AddPartKey(4, 1 | 8, a);
  ASSERT_NE(d->GetPartList(4, 1), nullptr);
  ASSERT_NE(d->GetPartList(4, 8), nullptr);
  EXPECT_EQ(*d->GetPartList(4, 1), tKVPartKeyList{a});
  EXPECT_EQ(*d->GetPartList(4, 8), tKVPartKeyList{a});
  // One category exactly; a key already there is appended again.
  d->AddPartKey(4, 8, b);
  d->AddPartKey(4, 8, a);
  EXPECT_EQ(*d->GetPartList(4, 8), (tKVPartKeyList{a, b, a}));
  // Bits outside the catalogue's categories are dropped; nothing left: no list.
  d->AddPartKey(2, 0x800 | 128, b);
  EXPECT_EQ(*d->GetPartList(2, 128), tKVPartKeyList{b});
  d->AddPartKey(16, 0xF800, b);
  d->AddPartKey(16, 0, b);
  EXPECT_EQ(d->GetPartLists().size(), 3u);
  // Override lists: the part kind shifted left by 8.
  d->AddOverrideKey(8, 1 | 2, b);
  EXPECT_EQ(*d->GetPartList(0x800, 2), tKVPartKeyList{b});
  EXPECT_EQ(d->GetPartLists().count(0x00010800), 1u);
  EXPECT_EQ(d->GetPartList(8, 2), nullptr);
  // Every category: one list per catalogue category.
  d->AddPartKey(32, 0xFFFFFFFF, a);
  uint32 lists32 = 0;
  for (const auto& entry : d->GetPartLists()) lists32 += (entry.first & 0xFFFF) == 32;
  EXPECT_EQ(lists32, 11u);

  // Clearing resolves the mask the same way; a missing list changes nothing.
  const size_t before = d->GetPartLists().size();
  d->ClearPartList(4, 1 | 8);
  EXPECT_EQ(d->GetPartList(4, 1), nullptr);
  EXPECT_EQ(d->GetPartList(4, 8), nullptr);
  EXPECT_EQ(d->GetPartLists().size(), before - 2);
  d->ClearPartList(4, 1);
  d->ClearOverrideList(8, 1);
  EXPECT_EQ(d->GetPartLists().size(), before - 3);
  EXPECT_NE(d->GetPartList(0x800, 2), nullptr);
  d->ClearPartLists();
  EXPECT_TRUE(d->GetPartLists().empty());
}

}  // namespace description_test
