// The character system service over the catalogue fixture: the collection
// packages made and found in the user's "Collections/" folder, catalogue
// entries and items filed, removed, listed and collected, and the model
// builds moved on by the tick (their timeline, the queue rules, taking a
// description with and without finishing, a model of many shapes).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "character/KVCharacterSystem.h"
#include "character/tests/character_parts_support.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace character_system_test {

using namespace kvchartest;

class CharacterSystem : public SystemFixture {
 protected:
  std::string Custom() const { return Path("User/Collections/CustomCollections.package"); }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  cJQRefPtr<cKVCharacterCatalogEntry> Entry(uint32 type, uint32 instance = 0, uint32 sortIndex = 0) {
    cJQRefPtr<cKVCharacterCatalogEntry> e(new cKVCharacterCatalogEntry());
    e->SetKey({0, 0, instance, 0});
    e->SetEntryType(type);
    e->SetSortIndex(sortIndex);
    return e;
  }
  cJQRefPtr<cKVCharacterPropertySetResource> Item(const cJQResourceKey& bin, uint32 sortIndex = 0) {
    cJQRefPtr<cKVCharacterPropertySetResource> item(new cKVCharacterPropertySetResource());
    item->SetBinKey(bin);
    item->SetSortIndex(sortIndex);
    return item;
  }
  static cJQResourceKey KeyOf(cJQPersistResource* r) {
    cJQResourceKey key;
    r->GetKey(&key);
    return key;
  }
  uint32 Step(size_t at = 0) const {
    const auto& queue = mSystem->GetBuildQueue();
    return at < queue.size() ? queue[at].state & 0xFF : 0xFFu;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) mSystem->OnTick();
  }

};

TEST_F(CharacterSystem, AFirstCallMakesTheDefaultCollectionsAndASecondStartFindsThem) {
  EXPECT_FALSE(std::filesystem::exists(Path("User/Collections"))) << "nothing before the first call";
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
  ASSERT_TRUE(std::filesystem::exists(Custom()));
  for (uint32 type = 1; type <= 0x80; type <<= 1) {
    SCOPED_TRACE(type);
    cKVCharacterCatalogEntry* e = mSystem->FindTypeEntry(type);
    ASSERT_NE(e, nullptr);
    const cJQResourceKey key = KeyOf(e);
    EXPECT_EQ(key, (cJQResourceKey{kTypeCharacterCatalogEntry, 0x0FFEFEFE, 0x0FFE0000 + type, 0}));
  }
  tKVCatalogEntryList list;
  mSystem->GetItemsOfType(list, 0x0080);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetEntryType(), 0x80u);
  mSystem->GetItemsOfType(list, 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(mSystem->GetSegments().size(), 1u);

  // A second start finds the eight and writes nothing.
  const std::string before = Bytes(Custom());
  cJQRefPtr<cKVCharacterSystem> second(new cKVCharacterSystem());
  EXPECT_EQ(second->GetItemCount(), 8u);
  EXPECT_NE(second->FindTypeEntry(0x40), nullptr);
  EXPECT_EQ(Bytes(Custom()), before);
  second->Stop();
  // Clear forgets the collections; the next call loads them again.
  mSystem->Clear();
  EXPECT_TRUE(mSystem->GetSegments().empty());
  EXPECT_EQ(mSystem->FindTypeEntry(1), nullptr);
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
}

TEST_F(CharacterSystem, ACollectionsFolderThatCannotBeMadeGivesNothingAndFalse) {
  // A file where the folder should be.
  std::ofstream(Path("User/Collections")) << "x";
  const std::vector<std::string> before = Files();
  EXPECT_EQ(mSystem->GetItemCount(), 0u);
  EXPECT_EQ(mSystem->FindTypeEntry(1), nullptr);
  EXPECT_TRUE(mSystem->GetSegments().empty());
  auto item = Item({});
  EXPECT_FALSE(mSystem->StoreItem(item.get(), nullptr));
  auto entry = Entry(0x80);
  EXPECT_FALSE(mSystem->SaveCatalogEntry(entry.get(), nullptr));
  EXPECT_EQ(mSystem->GetItemCount(), 0u);
  EXPECT_EQ(Files(), before) << "nothing half-made";
  EXPECT_FALSE(std::filesystem::exists(Path("User/Collections/CustomCollections.package")));
}

TEST_F(CharacterSystem, ItemsAndEntriesAreFiledWithNewInstances) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  mSystem->SetLastInstance(0x500);
  // A zero key whose bin has group 0: the default group, the item type, the
  // next instance.
  auto item = Item({0x6C4F359D, 0, 0x77, 0});
  ASSERT_TRUE(mSystem->StoreItem(item.get(), nullptr));
  EXPECT_EQ(KeyOf(item.get()), (cJQResourceKey{kTypeCharacterPropertySetResource, kCharacterDefaultGroup, 0x501, 0}));
  EXPECT_TRUE(mPersist->IsResourceInSegments(KeyOf(item.get())));

  // Instance n + 1 taken in some segment: the entry gets n + 2.
  mSystem->SetLastInstance(0x600);
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  set->SetValue("taken", AnyUint32(1));
  ASSERT_TRUE(PutRecord({kTypeCharacterCatalogEntry, kCharacterDefaultGroup, 0x601, 0}, *set));
  auto entry = Entry(0x80, 0, 3);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(entry.get(), nullptr));
  EXPECT_EQ(KeyOf(entry.get()), (cJQResourceKey{kTypeCharacterCatalogEntry, kCharacterDefaultGroup, 0x602, 0}));
  EXPECT_EQ(mSystem->GetLastInstance(), 0x602u);
  tKVCatalogEntryList clothing;
  mSystem->GetItemsOfType(clothing, 0x80);
  EXPECT_EQ(clothing.size(), 2u);

  // Stored again, in another segment: saved there, then taken out of the
  // first one.
  ASSERT_TRUE(mSystem->StoreItem(item.get(), mSegment.get()));
  EXPECT_TRUE(mSegment->HasRecord(KeyOf(item.get())));
  EXPECT_FALSE(mSystem->GetSegments()[0]->HasRecord(KeyOf(item.get())));

  // Removal: the index changes only with the record deleted.
  cJQRefPtr<cKVCharacterCatalogEntry> stray = Entry(0x80, 0x999);
  stray->SetKey({kTypeCharacterCatalogEntry, kCharacterDefaultGroup, 0x999, 0});
  EXPECT_FALSE(mSystem->RemoveItem(stray.get()));
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  EXPECT_TRUE(mSystem->RemoveItem(entry.get()));
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
  EXPECT_FALSE(mPersist->IsResourceInSegments(KeyOf(entry.get())));
  EXPECT_TRUE(mSystem->SaveAllItems());

  EXPECT_TRUE(mSystem->DeleteItemRecord(item.get()));
  EXPECT_FALSE(mPersist->IsResourceInSegments(KeyOf(item.get())));
  EXPECT_FALSE(mSystem->DeleteItemRecord(item.get()));
}

// A rescan rebuilds the index from the listed segments: entries whose record
// is gone, or whose segment left the list, are listed no more, and the count
// it answers is the number of entries listed.
TEST_F(CharacterSystem, ARescanListsOnlyTheEntriesOfTheListedSegments) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  auto entry = Entry(0x80, 0, 3);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(entry.get(), nullptr));
  ASSERT_EQ(mSystem->GetItemCount(), 9u);
  cJQRefPtr<cJQDBSegment> custom = mSystem->GetSegments()[0];
  ASSERT_TRUE(custom->DeleteRecord(KeyOf(entry.get())));
  mPersist->UncacheResource(KeyOf(entry.get()));
  EXPECT_EQ(mSystem->Rescan(), 8u);
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
  tKVCatalogEntryList clothing;
  mSystem->GetItemsOfType(clothing, 0x80);
  EXPECT_EQ(clothing.size(), 1u);

  ASSERT_TRUE(mSystem->RemoveSegment(custom.get()));
  EXPECT_EQ(mSystem->Rescan(), 0u);
  EXPECT_EQ(mSystem->GetItemCount(), 0u);
  ASSERT_TRUE(mSystem->AddSegment(custom.get()));
  EXPECT_EQ(mSystem->Rescan(), 8u);
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
}

TEST_F(CharacterSystem, ItemsAreCollectedByCollectionAndSorted) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  cKVCharacterCatalogEntry* clothing = mSystem->FindTypeEntry(0x80);
  cKVCharacterCatalogEntry* genetics = mSystem->FindTypeEntry(0x08);
  ASSERT_TRUE(clothing && genetics);
  const cJQResourceKey a = KeyOf(clothing), b = KeyOf(genetics);
  for (auto [bin, sort] : {std::pair{a, 5u}, {b, 1u}, {a, 2u}, {b, 9u}, {a, 7u}})
    ASSERT_TRUE(mSystem->StoreItem(Item(bin, sort).get(), nullptr));

  auto sorts = [](const tKVCatalogItemList& list) {
    std::vector<uint32> out;
    for (const auto& i : list) out.push_back(i->GetSortIndex());
    return out;
  };
  tKVCatalogItemList items;
  mSystem->CollectItems(items, nullptr);
  EXPECT_EQ(items.size(), 5u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    mSystem->CollectItemsSorted(clothing, items);
    EXPECT_EQ(sorts(items), (std::vector<uint32>{2, 5, 7}));
    mSystem->CollectItemsSorted(genetics, items);
    EXPECT_EQ(sorts(items), (std::vector<uint32>{1, 9}));
  }
}

// Stored again into another collection package, an item or an entry takes
// its key list along: read back afresh, it keeps the keys it was saved with
// (its bin, its icon), and the package it left keeps no key list of it.
TEST_F(CharacterSystem, ARecordMovedToAnotherPackageReadsBackWithItsKeys) {
  cJQRefPtr<cJQDBSegment> more(AddPackageSegment("User/Collections/More.package").get());
  ASSERT_TRUE(more);
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  ASSERT_TRUE(mSystem->AddSegment(more.get()));
  cJQDBSegment* custom = mSystem->GetSegments()[0].get();
  const cJQResourceKey clothing = KeyOf(mSystem->FindTypeEntry(0x80)), genetics = KeyOf(mSystem->FindTypeEntry(0x08));
  const cJQResourceKey icon{0x856DDBAC, 0x7F000002, 0x42, 0};
  auto listOf = [](const cJQResourceKey& key) {
    return cJQResourceKey{kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
  };

  auto item = Item(clothing, 1);
  ASSERT_TRUE(mSystem->StoreItem(item.get(), custom));
  auto entry = Entry(0x80, 0, 4);
  entry->SetIconKey(icon);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(entry.get(), custom));
  // Moved, with other keys than before: the item to another bin, the entry
  // with a second icon.
  item->SetBinKey(genetics);
  ASSERT_TRUE(mSystem->StoreItem(item.get(), more.get()));
  const cJQResourceKey icon2{0x856DDBAC, 0x7F000002, 0x43, 0};
  entry->SetIconKey(icon2);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(entry.get(), more.get()));
  const cJQResourceKey itemKey = KeyOf(item.get()), entryKey = KeyOf(entry.get());
  for (const cJQResourceKey& key : {itemKey, entryKey}) {
    EXPECT_FALSE(custom->HasRecord(key));
    EXPECT_FALSE(custom->HasRecord(listOf(key)));
    EXPECT_TRUE(more->HasRecord(key));
    EXPECT_TRUE(more->HasRecord(listOf(key)));
  }

  mPersist->PurgeCaches();
  tKVCatalogItemList found;
  mSystem->CollectItems(found, mSystem->FindTypeEntry(0x08));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(KeyOf(found[0].get()), itemKey);
  EXPECT_EQ(found[0]->GetBinKey(), genetics);
  mSystem->CollectItems(found, mSystem->FindTypeEntry(0x80));
  EXPECT_TRUE(found.empty());
  auto read = Load<cKVCharacterCatalogEntry>(entryKey, kIIDCharacterCatalogEntry);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetIconKey(), icon2);
}

// An item moved to another package away from a description of its instance,
// which shares its key list and stays behind: both read back afresh with
// their keys.
TEST_F(CharacterSystem, AnItemMovedAwayFromADescriptionOfItsInstanceKeepsBothReadable) {
  cJQRefPtr<cJQDBSegment> more(AddPackageSegment("User/Collections/More.package").get());
  ASSERT_TRUE(more);
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  ASSERT_TRUE(mSystem->AddSegment(more.get()));
  cJQDBSegment* custom = mSystem->GetSegments()[0].get();
  const cJQResourceKey clothing = KeyOf(mSystem->FindTypeEntry(0x80)), genetics = KeyOf(mSystem->FindTypeEntry(0x08));
  const cJQResourceKey skeleton{0x7BA3838C, 0x1C0532FA, 0x77, 0}, icon{0x856DDBAC, 0x7F000002, 0x42, 0};
  auto item = Item(clothing, 1);
  ASSERT_TRUE(mSystem->StoreItem(item.get(), custom));
  const cJQResourceKey itemKey = KeyOf(item.get());
  auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
  d->SetSkeletonKey(skeleton);
  d->SetKey({kTypeCharacterDescription, itemKey.mnGroup, itemKey.mnInstance, 0});
  ASSERT_TRUE(mPersist->SaveResource(d.get(), custom));
  item->SetBinKey(genetics);
  item->SetIconKey(icon);
  ASSERT_TRUE(mSystem->StoreItem(item.get(), more.get()));
  EXPECT_FALSE(custom->HasRecord(itemKey));

  mPersist->PurgeCaches();
  tKVCatalogItemList found;
  mSystem->CollectItems(found, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetBinKey(), genetics);
  EXPECT_EQ(found[0]->GetIconKey(), icon);
  auto back = Load<cKVCharacterDescription>(KeyOf(d.get()), kIIDCharacterDescription);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetSkeletonKey(), skeleton);
}

// Collections against a plain filter of what was stored: entries of mixed
// types and sort indexes (some past 2^31), items filed under them, moved to
// other collections, deleted and filed under a bin that is no collection;
// every listing holds exactly the matching ones, in sort order.
TEST_F(CharacterSystem, ListingsMatchAFilterOfWhatWasStored) {
  uint32 state = 77;
  auto below = [&state](uint32 n) { return ((state = state * 1103515245u + 12345u) >> 8) % n; };
  auto sortIndex = [&] { return below(4) == 0 ? 0x80000000u + below(1000) : below(1000); };
  // A second collection package beside the custom one.
  cJQRefPtr<cJQDBSegment> more(AddPackageSegment("User/Collections/More.package").get());
  ASSERT_TRUE(more);
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  ASSERT_TRUE(mSystem->AddSegment(more.get()));
  ASSERT_EQ(mSystem->GetSegments().size(), 2u);

  std::vector<cJQRefPtr<cKVCharacterCatalogEntry>> entries;
  for (uint32 type = 1; type <= 0x80; type <<= 1) entries.emplace_back(mSystem->FindTypeEntry(type));
  for (uint32 i = 0; i < 12; ++i) {
    uint32 type = 1u << below(8);
    if (below(3) == 0) type |= 1u << below(8);
    auto e = Entry(type, 0, sortIndex());
    ASSERT_TRUE(mSystem->SaveCatalogEntry(e.get(), below(2) ? more.get() : nullptr));
    entries.push_back(e);
  }
  const cJQResourceKey nowhere{kTypeCharacterCatalogEntry, kCharacterDefaultGroup, 0x7FFF0001, 0};
  std::vector<cJQResourceKey> bins;
  for (const auto& e : entries) bins.push_back(KeyOf(e.get()));
  bins.push_back(nowhere);

  // The model: item key -> bin.
  std::map<cJQResourceKey, cJQResourceKey, cJQResourceKeyLess> model;
  std::vector<cJQRefPtr<cKVCharacterPropertySetResource>> items;
  for (uint32 i = 0; i < 60; ++i) {
    auto item = Item(bins[below(uint32(bins.size()))], sortIndex());
    ASSERT_TRUE(mSystem->StoreItem(item.get(), below(3) == 0 ? more.get() : nullptr));
    model[KeyOf(item.get())] = item->GetBinKey();
    items.push_back(item);
  }
  for (uint32 i = 0; i < 20; ++i) {
    auto& item = items[below(uint32(items.size()))];
    if (!model.count(KeyOf(item.get()))) continue;
    item->SetBinKey(bins[below(uint32(bins.size()))]);
    item->SetSortIndex(sortIndex());
    ASSERT_TRUE(mSystem->StoreItem(item.get(), below(2) ? more.get() : nullptr));
    model[KeyOf(item.get())] = item->GetBinKey();
  }
  for (uint32 i = 0; i < 10; ++i) {
    auto& item = items[below(uint32(items.size()))];
    const bool present = model.erase(KeyOf(item.get())) != 0;
    EXPECT_EQ(mSystem->DeleteItemRecord(item.get()), present);
  }
  ASSERT_GT(model.size(), 30u);

  auto keysOf = [](const tKVCatalogItemList& list) {
    std::vector<cJQResourceKey> out;
    for (const auto& i : list) out.push_back(KeyOf(i.get()));
    std::sort(out.begin(), out.end(), cJQResourceKeyLess());
    return out;
  };
  auto expectedIn = [&](const cJQResourceKey* bin) {
    std::vector<cJQResourceKey> out;
    for (const auto& [key, b] : model)
      if (!bin || b == *bin) out.push_back(key);
    return out;
  };
  auto inOrder = [](const auto& list) {
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i - 1]->GetSortIndex() > list[i]->GetSortIndex()) return false;
    return true;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    tKVCatalogItemList found;
    mSystem->CollectItems(found, nullptr);
    EXPECT_EQ(keysOf(found), expectedIn(nullptr));
    size_t filed = 0;
    for (const auto& e : entries) {
      const cJQResourceKey bin = KeyOf(e.get());
      mSystem->CollectItems(found, e.get());
      EXPECT_EQ(keysOf(found), expectedIn(&bin)) << std::hex << bin.mnInstance;
      for (const auto& i : found) EXPECT_EQ(i->GetBinKey(), bin);
      filed += found.size();
      mSystem->CollectItemsSorted(e.get(), found);
      EXPECT_EQ(keysOf(found), expectedIn(&bin));
      EXPECT_TRUE(inOrder(found));
    }
    EXPECT_EQ(filed + expectedIn(&nowhere).size(), model.size());
    mSystem->CollectItemsSorted(nullptr, found);
    EXPECT_EQ(found.size(), model.size());
    EXPECT_TRUE(inOrder(found));
  }

  // Entries by type, after some are removed.
  std::vector<cJQRefPtr<cKVCharacterCatalogEntry>> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i >= 8 && i % 3 == 0) EXPECT_TRUE(mSystem->RemoveItem(entries[i].get()));
    else kept.push_back(entries[i]);
  }
  EXPECT_EQ(mSystem->GetItemCount(), kept.size());
  for (uint32 mask : {0x00u, 0x01u, 0x80u, 0x81u, 0x18u, 0xFFu, 0x100u}) {
    SCOPED_TRACE(mask);
    std::vector<cJQResourceKey> expected;
    for (const auto& e : kept)
      if (e->GetEntryType() & mask) expected.push_back(KeyOf(e.get()));
    std::sort(expected.begin(), expected.end(), cJQResourceKeyLess());
    tKVCatalogEntryList listed;
    mSystem->GetItemsOfType(listed, mask);
    std::vector<cJQResourceKey> got;
    for (const auto& e : listed) got.push_back(KeyOf(e.get()));
    EXPECT_TRUE(inOrder(listed));
    std::sort(got.begin(), got.end(), cJQResourceKeyLess());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(CharacterSystem, QueueRules) {
  auto d = Adult(), other = Adult();
  mSystem->QueueItem(1, d.get(), kCasual1);
  mSystem->QueueItem(2, d.get(), 0xFFFFFFFF);
  mSystem->QueueItem(1, d.get(), kCasual1);
  ASSERT_EQ(mSystem->GetBuildQueue().size(), 2u) << "the same item and description once";
  EXPECT_EQ(mSystem->GetBuildQueue()[1].state, 0xFFFFu << 8) << "category -1 kept as 0xFFFF";
  mSystem->QueueItem(1, other.get(), kCasual2);
  ASSERT_EQ(mSystem->GetBuildQueue().size(), 2u);
  EXPECT_EQ(mSystem->GetBuildQueue()[1].item, 1u) << "another description restarts at the end";
  EXPECT_EQ(mSystem->GetBuildQueue()[1].state, uint32(kCasual2) << 8);
  EXPECT_FALSE(mSystem->IsBuildDone(1));
  EXPECT_FALSE(mSystem->IsBuildDone(3));

  // Unknown items.
  cKVCharacterDescription* out = reinterpret_cast<cKVCharacterDescription*>(1);
  EXPECT_FALSE(mSystem->TakeDescription(3, &out, true));
  EXPECT_EQ(out, nullptr);

  // Finish clear: false, the description handed out, record and entry gone.
  EXPECT_FALSE(mSystem->TakeDescription(1, &out, false));
  ASSERT_EQ(out, other.get());
  out->Release();
  EXPECT_EQ(mSystem->GetBuildQueue().size(), 1u);
  EXPECT_FALSE(mSystem->IsBuildDone(1));
  EXPECT_FALSE(mSystem->TakeDescription(1, &out, true));

  // Finish set: run to the end with the budget at 0, then restored.
  EXPECT_TRUE(mSystem->TakeDescription(2, &out, true));
  ASSERT_EQ(out, d.get());
  EXPECT_EQ(gKVBuildWaitTicks, 9u);
  out->Release();
  EXPECT_TRUE(mSystem->GetBuildQueue().empty());

  // GetDescription keeps the item; a cancelled build ends at once.
  mSystem->QueueItem(4, d.get(), kCasual1);
  EXPECT_FALSE(mSystem->GetDescription(4, &out, false));
  out->Release();
  EXPECT_TRUE(mSystem->GetDescription(4, &out, true));
  out->Release();
  EXPECT_TRUE(mSystem->IsBuildDone(4));
  mSystem->CancelBuilds();
  EXPECT_FALSE(mSystem->IsBuildDone(4));
}

TEST_F(CharacterSystem, TheTickTimelineOfABuild) {
  // A hair part whose model is missing never loads.
  auto never = Make<cKVSkinDescriptor>(kTypeSkin);
  never->SetAge(kAdult), never->SetGender(kMale), never->SetOutfit(1), never->SetResourceKey(kAbsent);
  never->SetKey({kTypeSkin, kSkinCatalogGroup, 0x900, 0});
  ASSERT_TRUE(mCatalog->AddDescriptor(never.get(), mSegment.get()));
  mParts["never"] = {kTypeSkin, kSkinCatalogGroup, 0x900, 0};

  struct Case {
    const char* why;
    bool ready;
    int pollingTicks;  // ticks in step 2
  } cases[] = {{"resources never ready", false, 11}, {"ready at once", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto d = Adult();
    if (!c.ready) List(*d, 1, kCasual1, {"never"});
    mSystem->QueueItem(7, d.get(), kCasual1);
    Ticks(1);
    EXPECT_EQ(Step(), 1u);
    Ticks(1);
    EXPECT_EQ(Step(), 2u);
    Ticks(c.pollingTicks - 1);
    EXPECT_EQ(Step(), 2u);
    Ticks(1);
    EXPECT_EQ(Step(), 3u);
    Ticks(10);
    EXPECT_EQ(Step(), 3u) << "settling";
    Ticks(1);
    EXPECT_EQ(Step(), 4u) << "applied on the 11th tick";
    cKVCharacterDescription* out = nullptr;
    EXPECT_TRUE(mSystem->TakeDescription(7, &out, true));
    ASSERT_NE(out, nullptr);
    out->Release();
  }

  // A waiting record lets the one behind it move; one boundary per tick.
  auto waiting = Adult(), quick = Adult();
  List(*waiting, 1, kCasual1, {"never"});
  mSystem->QueueItem(1, waiting.get(), kCasual1);
  Ticks(2);
  ASSERT_EQ(Step(0), 2u);
  mSystem->QueueItem(2, quick.get(), kCasual1);
  Ticks(1);
  EXPECT_EQ(Step(0), 2u);
  EXPECT_EQ(Step(1), 1u);
  // A build without a description ends at once and leaves the queue.
  mSystem->CancelBuilds();
  mSystem->QueueItem(3, nullptr, kCasual1);
  Ticks(1);
  EXPECT_TRUE(mSystem->GetBuildQueue().empty());
  EXPECT_TRUE(mSystem->IsBuildDone(3));
}

TEST_F(CharacterSystem, AModelOfThreeHundredShapesFinishes) {
  auto d = Adult();
  mSystem->QueueItem(1, d.get(), kCasual1);
  while (Step() < 16) mSystem->OnTick();
  // The model root the last steps walk: 300 shapes on one node.
  cJQRefPtr<cTransformNode> root(new cTransformNode());
  cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
  root->AddChild(node.get());
  for (int i = 0; i < 300; ++i) {
    cJQRefPtr<cShape> shape(new cShape());
    node->AddShape(shape.get());
  }
  d->SetModelRoot(root.get());
  Ticks(1);
  EXPECT_EQ(Step(), 17u);
  Ticks(300);
  EXPECT_EQ(Step(), 17u);
  Ticks(1);
  EXPECT_EQ(Step(), 18u);
  Ticks(1);
  EXPECT_TRUE(mSystem->IsBuildDone(1));
  Ticks(1);
  EXPECT_TRUE(mSystem->GetBuildQueue().empty());
  EXPECT_TRUE(mSystem->IsBuildDone(1)) << "the description stays until taken";
}

// The service's life against a model of its builds: items queued with fresh
// descriptions, taken, cancelled, the service stopped and started again,
// and ticks between (too few for any build to finish, so a record stays
// queued until it is taken or dropped). The queue holds exactly the model's
// items in its order, the answers of IsBuildDone and TakeDescription follow
// the model, and a description no longer in the service is never built on
// again. A stop forgets the collections; the next call loads them from disk.
TEST_F(CharacterSystem, BuildsAndCollectionsFollowTheServicesLifeAcrossARestart) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  auto saved = Entry(0x80, 0, 3);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(saved.get(), nullptr));
  ASSERT_EQ(mSystem->GetItemCount(), 9u);

  uint32 seed = 99;
  auto below = [&seed](uint32 n) { return ((seed = seed * 1103515245u + 12345u) >> 8) % n; };
  std::vector<uint32> queue;  // items in queue order
  std::map<uint32, cJQRefPtr<cKVCharacterDescription>> map;
  // Descriptions the service let go of, with the model root they had then.
  std::vector<std::pair<cJQRefPtr<cKVCharacterDescription>, cCompositionTreeNode*>> gone;
  auto drop = [&](uint32 item) {
    queue.erase(std::remove(queue.begin(), queue.end(), item), queue.end());
    auto it = map.find(item);
    if (it == map.end()) return;
    gone.emplace_back(it->second, it->second->GetModelRoot());
    map.erase(it);
  };
  auto check = [&](int op) {
    std::vector<uint32> items;
    for (const auto& b : mSystem->GetBuildQueue()) items.push_back(b.item);
    ASSERT_EQ(items, queue) << "op " << op;
    for (uint32 item = 1; item <= 5; ++item)
      EXPECT_EQ(mSystem->IsBuildDone(item), !std::count(queue.begin(), queue.end(), item) && map.count(item))
          << "op " << op << " item " << item;
  };
  int ticks = 0;
  for (int op = 0; op < 200; ++op) {
    const uint32 item = 1 + below(5);
    switch (below(10)) {
      case 0:
      case 1:
      case 2: {
        auto d = Adult();
        drop(item);
        mSystem->QueueItem(item, d.get(), kCasual1);
        queue.push_back(item);
        map[item] = d;
        break;
      }
      case 3: {
        cKVCharacterDescription* out = nullptr;
        const bool known = map.count(item) != 0;
        const bool pending = std::count(queue.begin(), queue.end(), item) != 0;
        EXPECT_EQ(mSystem->TakeDescription(item, &out, false), known && !pending) << "op " << op;
        EXPECT_EQ(out, known ? map[item].get() : nullptr) << "op " << op;
        if (out) out->Release();
        drop(item);
        break;
      }
      case 4:
        if (below(4) == 0) {
          for (uint32 i = 1; i <= 5; ++i) drop(i);
          if (below(2)) {
            mSystem->CancelBuilds();
          } else {
            ASSERT_TRUE(mSystem->Stop());
            EXPECT_TRUE(mSystem->GetSegments().empty());
            EXPECT_EQ(mSystem->FindTypeEntry(0x80), nullptr);
            ASSERT_TRUE(mSystem->Start());
          }
        }
        break;
      default:
        if (ticks < 40) {
          mSystem->OnTick();
          ++ticks;
        }
        break;
    }
    check(op);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 5; ++i) mSystem->OnTick();
  for (const auto& [d, root] : gone) EXPECT_EQ(d->GetModelRoot(), root) << "built on after it left";

  // The collections come back from disk, the saved entry among them.
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  tKVCatalogEntryList clothing;
  mSystem->GetItemsOfType(clothing, 0x80);
  EXPECT_EQ(clothing.size(), 2u);
  EXPECT_NE(mSystem->FindTypeEntry(0x80), nullptr);
}

}  // namespace character_system_test
