// Character collections and aged copies against models written from their
// rules, over seeded inputs: collection records cut short are never filed,
// an entry whose record is gone can still be taken off the list, the custom
// package found on disk at every later start takes writes, and aged
// copies of descriptions of every life stage, to every life stage (forwards,
// backwards, to stages without age skins or face parts, copied twice) give
// what the rules give, leaving the source as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "character/KVCharacterSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "character/tests/character_parts_support.h"
#include "persist/JQResourceKey.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVKeyFilters.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace collections_model_test {

using namespace kvchartest;

cJQResourceKey KeyOf(cJQPersistResource* r) {
  cJQResourceKey key;
  r->GetKey(&key);
  return key;
}

// ---------------------------------------------------------------- collections

// A package whose deletes fail while `refuse` is set.
class cKeepingPackage final : public cJQDBSegmentPackedFile {
 public:
  bool refuse = false;

 protected:
  bool DoDeleteRecord(const cJQResourceKey& key) override {
    return !refuse && cJQDBSegmentPackedFile::DoDeleteRecord(key);
  }
};

class Collections : public SystemFixture {
 protected:
  bool WithCatalogue() override { return false; }
  std::string Bytes(const cJQResourceKey& key) {
    std::string bytes(mSegment->GetRecordSize(key), '\0');
    uint32 size = uint32(bytes.size());
    mSegment->ReadRecord(key, bytes.data(), size);
    bytes.resize(size);
    return bytes;
  }
  bool Listed(const cJQResourceKey& key) {
    tKVCatalogEntryList all;
    mSystem->GetItems(all);
    return std::any_of(all.begin(), all.end(), [&](const auto& e) { return KeyOf(e.get()) == key; });
  }

  // Forgets the collections and every cached resource; the next call
  // loads them again, with the character package listed.
  void Reload() {
    ASSERT_TRUE(mSystem->RemoveSegment(mSegment.get()));
    mSystem->Rescan();
    mPersist->PurgeCaches();
    ASSERT_TRUE(mSystem->AddSegment(mSegment.get()));
    mSystem->Rescan();
  }

};

// A collection entry and an item whose records are cut at every byte: no
// cut record is filed by a rescan or collected, and the whole ones are,
// with their fields.
TEST_F(Collections, RecordsCutShortAreNeitherFiledNorCollected) {
  ASSERT_TRUE(mSystem->AddSegment(mSegment.get()));
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  cJQRefPtr<cKVCharacterCatalogEntry> entry(new cKVCharacterCatalogEntry());
  entry->SetEntryType(kCatalogEntryClothing);
  entry->SetSortIndex(0x80000007u);
  entry->SetFlags(5);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(entry.get(), mSegment.get()));
  cJQRefPtr<cKVCharacterPropertySetResource> item(new cKVCharacterPropertySetResource());
  item->SetBinKey(KeyOf(entry.get()));
  item->SetSortIndex(3);
  ASSERT_TRUE(mSystem->StoreItem(item.get(), mSegment.get()));
  const cJQResourceKey entryKey = KeyOf(entry.get()), itemKey = KeyOf(item.get());
  const std::string entryBytes = Bytes(entryKey), itemBytes = Bytes(itemKey);
  ASSERT_GT(entryBytes.size(), 16u);
  ASSERT_GT(itemBytes.size(), 16u);
  entry.Clear();
  item.Clear();

  auto collected = [&] {
    tKVCatalogItemList found;
    mSystem->CollectItems(found, nullptr);
    return std::count_if(found.begin(), found.end(), [&](const auto& i) { return KeyOf(i.get()) == itemKey; });
  };
  for (size_t n = 0; n <= entryBytes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(mSegment->WriteRecord(entryKey, entryBytes.data(), uint32(n)));
    Reload();
    const bool whole = n == entryBytes.size();
    EXPECT_EQ(mSystem->GetItemCount(), whole ? 9u : 8u);
    EXPECT_EQ(Listed(entryKey), whole);
  }
  tKVCatalogEntryList clothing;
  mSystem->GetItemsOfType(clothing, kCatalogEntryClothing);
  ASSERT_EQ(clothing.size(), 2u);
  EXPECT_EQ(clothing.back()->GetSortIndex(), 0x80000007u);
  EXPECT_EQ(clothing.back()->GetFlags(), 5u);
  for (size_t n = 0; n <= itemBytes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(mSegment->WriteRecord(itemKey, itemBytes.data(), uint32(n)));
    Reload();
    EXPECT_EQ(collected(), n == itemBytes.size() ? 1 : 0);
  }
}

// An entry whose record is gone is taken off the list by RemoveItem, which
// answers false; one whose record cannot be deleted stays listed.
TEST_F(Collections, RemovingAnEntryWithoutARecordTakesItOffTheList) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  cJQRefPtr<cKVCharacterCatalogEntry> gone(new cKVCharacterCatalogEntry());
  gone->SetEntryType(kCatalogEntryClothing);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(gone.get(), nullptr));
  ASSERT_EQ(mSystem->GetItemCount(), 9u);
  // The record goes; the list keeps the entry until it is removed.
  ASSERT_TRUE(mSystem->DeleteItemRecord(gone.get()));
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  EXPECT_FALSE(mSystem->RemoveItem(gone.get()));
  EXPECT_EQ(mSystem->GetItemCount(), 8u);
  EXPECT_FALSE(Listed(KeyOf(gone.get())));
  tKVCatalogEntryList clothing;
  mSystem->GetItemsOfType(clothing, kCatalogEntryClothing);
  EXPECT_EQ(clothing.size(), 1u);
  EXPECT_FALSE(mSystem->RemoveItem(gone.get()));
  EXPECT_EQ(mSystem->GetItemCount(), 8u);

  // A package that refuses the delete keeps its record, and the list its
  // entry.
  cJQRefPtr<cKeepingPackage> keeping(new cKeepingPackage());
  keeping->Init();
  keeping->SetPath(cJQString(Path("User/Collections/Keeping.package").c_str()));
  ASSERT_TRUE(keeping->Open(true, true));
  mPersist->AddSegment(keeping.get());
  mExtraSegments.push_back(cJQRefPtr<cJQDBSegment>(keeping.get()));
  ASSERT_TRUE(mSystem->AddSegment(keeping.get()));
  cJQRefPtr<cKVCharacterCatalogEntry> kept(new cKVCharacterCatalogEntry());
  kept->SetEntryType(kCatalogEntryGenetics);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(kept.get(), keeping.get()));
  ASSERT_EQ(mSystem->GetItemCount(), 9u);
  keeping->refuse = true;
  EXPECT_FALSE(mSystem->RemoveItem(kept.get()));
  EXPECT_TRUE(keeping->HasRecord(KeyOf(kept.get())));
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  EXPECT_TRUE(Listed(KeyOf(kept.get())));
  keeping->refuse = false;
}

// The custom collections package spelled in another case (as copied from
// another system) is the one found: the first call makes no second package
// beside it and lists its entries.
TEST_F(Collections, TheCustomPackageIsFoundWhateverTheCaseOfItsName) {
  const std::string folder = Path("User/Collections/");
  std::filesystem::create_directories(folder);
  const cJQResourceKey key{kTypeCharacterCatalogEntry, kCharacterDefaultGroup, 0x4242, 0};
  {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString((folder + "customcollections.PACKAGE").c_str()));
    ASSERT_TRUE(package->Open(true, true));
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    set->SetValue("type", AnyString("archetype"));
    cJQDBRecord* record = nullptr;
    ASSERT_TRUE(package->CreateRecord(key, &record) && record);
    void* p = nullptr;
    cJQRefPtr<cJQOStream> stream;
    if (record->QueryInterface(kIIDJQOStream, &p) && p) stream.Attach(static_cast<cJQOStream*>(p));
    ASSERT_TRUE(stream && set->Write(*stream, nullptr, true));
    stream.Clear();
    package->CloseRecord(record);
    record->Release();
    ASSERT_TRUE(package->Flush());
    package->Close();
  }
  EXPECT_GE(mSystem->GetItemCount(), 1u);
  EXPECT_TRUE(Listed(key));
  ASSERT_FALSE(mSystem->GetSegments().empty());
  EXPECT_TRUE(mSystem->GetSegments().front()->HasRecord(key));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"customcollections.PACKAGE"});
}

// The program stopped and started again on the same folders: the character
// system and the persistence system stop as they do at exit, and new ones
// start, with the character package of the fixture listed again.
class CollectionsRestarted : public Collections {
 protected:
  void Restart() {
    mSystem->Stop();
    mFramework.UnregisterService(mSystem.get());
    mSystem.Clear();
    ClosePackage();
    mFramework.UnregisterService(mPersist);
    jqrestest::StopPersistSystem(mPersist);
    mPersist = jqrestest::StartPersistSystem();
    ASSERT_TRUE(mFramework.RegisterService(mPersist));
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    mPersist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      mPersist->RegisterResourceFactory(kClsidCharacterResourceFactory, type, mFactory.get());
    OpenPackage();
    mSystem = new cKVCharacterSystem();
    ASSERT_TRUE(mFramework.RegisterService(mSystem.get()));
    ASSERT_TRUE(mSystem->Init());
  }
  // The keys of the collection entries stored in the custom package on disk,
  // read with a package of our own opened for reading only.
  std::vector<cJQResourceKey> StoredEntries() {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(Path("User/Collections/CustomCollections.package").c_str()));
    std::vector<cJQResourceKey> keys;
    if (!package->Open(true, false)) return keys;
    cJQResourceKeyList list;
    cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(kTypeCharacterCatalogEntry));
    package->GetKeyList(&list, filter.get());
    keys.assign(list.begin(), list.end());
    std::sort(keys.begin(), keys.end());
    package->Close();
    return keys;
  }
  static cJQResourceKey DefaultKey(uint32 type) {
    return {kTypeCharacterCatalogEntry, 0x0FFEFEFE, 0x0FFE0000 + type, 0};
  }
};

// Every start after the first finds the custom package on disk and must
// still write into it: a default entry gone from the file is made again, an
// entry added goes in, an entry removed goes out, and a third start reads
// all of it back from the file.
TEST_F(CollectionsRestarted, TheCustomPackageFoundOnDiskTakesWrites) {
  ASSERT_EQ(mSystem->GetItemCount(), 8u);
  cJQRefPtr<cKVCharacterCatalogEntry> first(new cKVCharacterCatalogEntry());
  first->SetEntryType(kCatalogEntryClothing);
  ASSERT_TRUE(mSystem->SaveCatalogEntry(first.get(), nullptr));
  const cJQResourceKey firstKey = KeyOf(first.get());
  first.Clear();
  Restart();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(StoredEntries().size(), 9u);

  // A default entry lost from the file between two starts.
  {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(Path("User/Collections/CustomCollections.package").c_str()));
    ASSERT_TRUE(package->Open(true, true));
    ASSERT_TRUE(package->DeleteRecord(DefaultKey(0x20)));
    ASSERT_TRUE(package->Flush());
    package->Close();
  }
  ASSERT_EQ(StoredEntries().size(), 8u);

  // The second start.
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  ASSERT_FALSE(mSystem->GetSegments().empty());
  cJQDBSegment* custom = mSystem->GetSegments().front().get();
  EXPECT_TRUE(custom->HasRecord(DefaultKey(0x20))) << "the lost default entry is made again";
  cJQRefPtr<cKVCharacterCatalogEntry> second(new cKVCharacterCatalogEntry());
  second->SetEntryType(kCatalogEntryGenetics);
  EXPECT_TRUE(mSystem->SaveCatalogEntry(second.get(), nullptr));
  const cJQResourceKey secondKey = KeyOf(second.get());
  second.Clear();
  tKVCatalogEntryList all;
  mSystem->GetItems(all);
  auto gone = std::find_if(all.begin(), all.end(), [&](const auto& e) { return KeyOf(e.get()) == firstKey; });
  ASSERT_NE(gone, all.end());
  EXPECT_TRUE(mSystem->RemoveItem(gone->get()));
  all.clear();
  EXPECT_TRUE(mSystem->SaveAllItems());

  // What the file holds now, and what a third start reads from it.
  Restart();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<cJQResourceKey> expected;
  for (uint32 type = 1; type <= 0x80; type <<= 1) expected.push_back(DefaultKey(type));
  expected.push_back(secondKey);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(StoredEntries(), expected);
  EXPECT_EQ(mSystem->GetItemCount(), 9u);
  EXPECT_TRUE(Listed(secondKey));
  EXPECT_FALSE(Listed(firstKey));
  EXPECT_NE(mSystem->FindTypeEntry(0x20), nullptr);
}

// ---------------------------------------------------------------- aged copies

constexpr uint8 kStageCodes[] = {0x20, 0x01, 0x02, 0x04, 0x08, 0x10};
constexpr uint16 kDefault = 1;  // "Casual1"

// One kind-1 catalogue part as the model sees it.
struct sModelPart {
  cJQResourceKey key;
  uint8 age, gender;
  cKVGuid family, hair;
  uint32 flags, fitness;
  uint16 category;
};

class AgedCopies : public PartsFixture {
 protected:
  bool WithCatalogue() override { return false; }

  uint32 Draw(uint32 n) { return ((mState = mState * 1103515245u + 12345u) >> 8) % n; }
  template <class T, size_t N>
  T Pick(const T (&values)[N]) {
    return values[Draw(uint32(N))];
  }

  // The catalogue: the skin tone, two hair tones (one of a creator) and
  // kind-1 parts of mixed stages, genders, families, hair tones, flags,
  // categories and fitness; one stage of the five past the baby is left
  // without parts.
  void WriteModelCatalogue() {
    std::vector<kvskintest::Entry> entries;
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
    uint32 instance = 0x100;
    auto add = [&](cKVCharacterDescriptor* d, uint32 type) {
      const cJQResourceKey key{type, kSkinCatalogGroup, instance++, 0};
      entries.push_back({key, d});
      held.emplace_back(d);
      return key;
    };
    auto tone = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
    tone->SetFamily(kSkin), tone->SetAge(0x3F), tone->SetGender(3), tone->SetSpecies(1), tone->SetFlags(1);
    add(tone.get(), kTypeSkinTone);
    for (const cKVGuid& family : {kPlainHair, kMadeHair}) {
      auto hair = Make<cKVHairToneDescriptor>(kTypeHairTone);
      hair->SetFamily(family), hair->SetAge(0x3F), hair->SetGender(3), hair->SetSpecies(1), hair->SetFlags(1);
      if (family == kMadeHair) hair->SetCreator(Guid(0xC0DE));
      add(hair.get(), kTypeHairTone);
    }
    const uint8 bare = kStageCodes[1 + Draw(5)];
    const uint8 ages[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x0C, 0x3F};
    const uint8 genders[] = {1, 2, 3};
    const cKVGuid families[] = {Guid(0xFA), Guid(0xFB), Guid(0xFC)};
    const cKVGuid hairs[] = {cKVGuid(), kPlainHair, kMadeHair};
    const uint32 flags[] = {0, 0x1, 0x2, 0x4, 0x5, 0x6};
    const uint16 categories[] = {kDefault, kDefault, 0, kSkinCategory, kDefault | 2};
    mModelParts.clear();
    for (int i = 0; i < 36; ++i) {
      sModelPart m{};
      m.age = Pick(ages);
      if (m.age & bare) m.age = uint8(m.age & ~bare);
      if (!m.age) continue;
      m.gender = Pick(genders), m.family = Pick(families), m.hair = Pick(hairs);
      m.flags = Pick(flags), m.fitness = Draw(3), m.category = Pick(categories);
      auto d = Make<cKVSkinDescriptor>(kTypeSkin);
      d->SetAge(m.age), d->SetGender(m.gender), d->SetSpecies(1), d->SetFlags(m.flags);
      d->SetOutfit(1), d->SetCategory(m.category), d->SetFitness(m.fitness);
      d->SetFamily(m.family), d->SetHairTone(m.hair), d->SetResourceKey(kPresent);
      m.key = add(d.get(), kTypeSkin);
      mModelParts.push_back(m);
    }
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Parts.package", entries));
    // The catalogue loaded before the package was there: it loads afresh.
    mCatalog->ClearIndexes();
    ASSERT_FALSE(mCatalog->GetCategories().empty());
  }

  // The catalogue's part query over the model's parts, in key order.
  std::vector<const sModelPart*> Query(uint8 age, uint8 gender, const cKVGuid* hair, uint16 category) {
    std::vector<const sModelPart*> out;
    for (const sModelPart& p : mModelParts) {
      if (!(p.age & age) || !(p.gender & gender)) continue;
      if (hair && !(p.hair == cKVGuid()) && !(p.hair == *hair)) continue;
      if (category && p.category && !(p.category & category)) continue;
      out.push_back(&p);
    }
    return out;
  }
  const sModelPart* ByFamily(uint8 age, uint8 gender, const cKVGuid* hair, const cKVGuid& family) {
    for (const sModelPart* p : Query(age, gender, hair, kDefault))
      if (p->family == family) return p;
    return nullptr;
  }
  const sModelPart* AnyPart(uint8 age, uint8 gender, const cKVGuid* hair) {
    for (const sModelPart* p : Query(age, gender, hair, kDefault))
      if (p->flags == 0 || !(p->flags & 0x1)) return p;
    std::vector<const sModelPart*> naked = Query(age, gender, hair, kSkinCategory);
    return naked.empty() ? nullptr : naked.front();
  }
  const sModelPart* PartOfKey(const cJQResourceKey& key) {
    for (const sModelPart& p : mModelParts)
      if (p.key == key) return &p;
    return nullptr;
  }

  // What the rules give for an aged copy.
  struct sExpected {
    bool result = false;
    bool skeletonSet = false;
    uint8 age = 0;
    const char* skeleton = nullptr;
    float32 stretch = 1.0f;
    bool ageSkinsFiled = false;
    tKVPartKeyList ageSkins;
    const sModelPart* chosen = nullptr;
    cKVGuid hair;
  };
  sExpected Model(cKVCharacterDescription& source, uint8 stage, bool inPackage) {
    sExpected e;
    e.age = source.GetAge();
    e.stretch = source.GetStretch();
    e.hair = source.GetHairGuid();
    struct Row {
      uint8 code;
      const char* skeleton;
      float32 stretch;
    };
    const Row rows[] = {{0x01, "puskel_cres", 1.0f},
                        {0x02, "cuskel_cres", 1.0f},
                        {0x04, "auskel_cres", 0.94f},
                        {0x08, "auskel_cres", 1.0f},
                        {0x10, "auskel_cres", 1.0f}};
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (r.code == stage) row = &r;
    if (!row) return e;
    e.skeletonSet = true;
    e.age = stage, e.skeleton = row->skeleton, e.stretch = row->stretch;
    const uint8 gender = source.GetGender();
    if (source.GetGroup() != 0) {
      if (!inPackage) return e;
      e.ageSkinsFiled = true;
      cJQResourceKeyList keys;
      mSegment->GetKeyList(&keys, nullptr);
      for (const cJQResourceKey& key : keys) {
        auto found = mAgeSkins.find(key);
        if (found != mAgeSkins.end() && found->second.first == stage && found->second.second == gender)
          e.ageSkins.push_back(key);
      }
    }
    cKVGuid family;
    const tKVPartKeyList* faces = source.GetPartList(1, kDefault);
    if (faces && !faces->empty()) {
      if (const sModelPart* first = PartOfKey(faces->front())) family = first->family;
    }
    // A baby's hair of the plain tone (no creator) takes no family.
    if (!(family == cKVGuid()) && source.GetAge() == 0x20 && e.hair == kPlainHair) family = cKVGuid();
    const cKVGuid hair = e.hair;
    if (!(family == cKVGuid())) {
      e.chosen = ByFamily(stage, gender, &hair, family);
      if (!e.chosen) e.chosen = ByFamily(stage, gender, nullptr, family);
      if (!e.chosen) e.chosen = AnyPart(stage, gender, &hair);
      if (!e.chosen) e.chosen = AnyPart(stage, gender, nullptr);
    } else {
      std::vector<const sModelPart*> parts = Query(stage, gender, &hair, kDefault);
      if (!parts.empty()) {
        e.chosen = parts.back();
        for (const sModelPart* p : parts)
          if (p->flags & 0x4) {
            e.chosen = p;
            break;
          }
      } else {
        const sModelPart* zero = nullptr;
        for (const sModelPart* p : Query(stage, gender, &hair, kSkinCategory)) {
          if (!(p->category & kSkinCategory)) continue;
          if (p->fitness == source.GetFitness()) {
            e.chosen = p;
            break;
          }
          if (!zero && p->fitness == 0) zero = p;
        }
        if (!e.chosen) e.chosen = zero;
      }
    }
    if (!e.chosen) return e;
    e.result = true;
    e.hair = e.chosen->hair;
    return e;
  }
  // The part filed as kind 1 in a category of the given flags.
  const sModelPart* Filed(const sExpected& e, uint8 gender, uint32 categoryFlags) {
    if (!(e.chosen->flags & 0x2) || !(categoryFlags & 0x1)) return e.chosen;
    for (const sModelPart* p : Query(e.age, gender, &e.hair, kDefault))
      if (p->family == e.chosen->family && !(p->flags & 0x2)) return p;
    return e.chosen;
  }

  // Everything a description holds that a copy might change.
  static std::string Snapshot(cKVCharacterDescription& d) {
    std::string text;
    auto word = [&text](uint32 v) { text += std::to_string(v) + ","; };
    auto guid = [&](const cKVGuid& g) {
      cJQString s;
      cKVGuid::ToString(g, s);
      text += std::string(s.ToChar()) + ",";
    };
    const cJQResourceKey key = KeyOf(&d), skeleton = d.GetSkeletonKey();
    for (const cJQResourceKey& k : {key, skeleton}) word(k.mnType), word(k.mnGroup), word(k.mnInstance);
    word(d.GetAge()), word(d.GetGender()), word(d.GetSpecies()), word(d.GetFitness()), word(d.GetValidParts());
    word(uint32(d.GetStretch() * 1000)), word(d.GetActiveCategory());
    guid(d.GetSkinGuid()), guid(d.GetHairGuid()), guid(d.GetEyeGuid()), guid(d.GetCreator());
    for (const auto& [code, keys] : d.GetPartLists()) {
      text += "|" + std::to_string(code) + ":";
      for (const cJQResourceKey& k : keys) word(k.mnInstance);
    }
    return text;
  }
  static tKVPartKeyList ListOf(cKVCharacterDescription& d, uint16 kind, uint32 category) {
    const tKVPartKeyList* list = d.GetPartList(kind, uint16(category));
    return list ? *list : tKVPartKeyList();
  }
  static cJQResourceKey NameKey(const char* name) {
    cJQResourceKey key;
    ParseResourceName(key, name, 0, nullptr);
    return key;
  }

  static inline const cKVGuid kSkin = Guid(0x5C), kPlainHair = Guid(0xB0), kMadeHair = Guid(0xB1);
  uint32 mState = 0;
  std::vector<sModelPart> mModelParts;
  // The age skins filed in the package: key -> (life stage, gender).
  std::map<cJQResourceKey, std::pair<uint8, uint8>, cJQResourceKeyLess> mAgeSkins;
};

// Descriptions of every life stage aged to every stage and to codes outside
// the table: the result, skeleton, stretch, age skins, face part and hair
// are what the rules give; a copy of a copy follows the same rules; the
// source never changes.
TEST_F(AgedCopies, CopiesFollowTheRulesAndLeaveTheSourceAsItWas) {
  mState = 0x5EED;
  WriteModelCatalogue();
  const std::vector<uint32> categories = mCatalog->GetCategories();
  int copies = 0, succeeded = 0;
  for (uint32 round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    mState = 0x5EED0000u + round;
    if (round) {
      ClosePackage();
      mPackagePath = Path("Round" + std::to_string(round) + ".package");
      OpenPackage();
    }
    const uint32 group = mSegment->GetGroupId();
    ASSERT_NE(group, 0u);
    // Age skins of the package: exact stages and a mask of two, both
    // genders and both at once, and a record that does not load.
    mAgeSkins.clear();
    const uint8 skinAges[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x0C};
    const uint8 skinGenders[] = {1, 2, 2, 3};
    for (uint32 i = 0; i < 10; ++i) {
      auto a = Make<cKVSkinDescriptor>(kTypeSkin);
      const uint8 age = Pick(skinAges), gender = Pick(skinGenders);
      a->SetAge(age), a->SetGender(gender), a->SetOutfit(2), a->SetSpecies(1);
      const cJQResourceKey key{kTypeSkin, group, 0x40 - 3 * i, 0};
      a->SetKey(key);
      ASSERT_TRUE(mPersist->SaveResource(a.get(), mSegment.get()));
      mAgeSkins[key] = {age, gender};
    }
    ASSERT_TRUE(mSegment->WriteRecord({kTypeSkin, group, 0x41, 0}, "x", 1));
    ASSERT_TRUE(mSegment->Flush());

    for (uint32 trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      auto source = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
      const uint8 kind = uint8(Draw(4));  // 0, 1: in the package; 2: group 0; 3: held by no segment
      source->SetKey({kTypeCharacterDescription, kind == 2 ? 0 : kind == 3 ? 0x7F00BEEF : group, 1, 0});
      source->SetAge(Pick(kStageCodes));
      source->SetGender(uint8(1 + Draw(2)));
      source->SetSpecies(1);
      source->SetFitness(Draw(3));
      source->SetStretch(1.5f);
      source->SetSkinGuid(kSkin);
      source->SetHairGuid(Draw(2) ? kPlainHair : kMadeHair);
      source->SetSkeletonKey(NameKey("zzskel_cres"));
      source->SetValidParts(uint16(Draw(0x10000)));
      // A face part of the source's stage and hair (one the copy's merge
      // keeps), some of the time.
      std::vector<const sModelPart*> own;
      for (const sModelPart& p : mModelParts)
        if ((p.age & source->GetAge()) && (p.gender & source->GetGender()) &&
            (p.hair == cKVGuid() || p.hair == source->GetHairGuid()) && p.category != kSkinCategory)
          own.push_back(&p);
      if (!own.empty() && Draw(4)) source->AddPartKey(1, kDefault, own[Draw(uint32(own.size()))]->key);
      source->AddPartKey(4, kDefault, kPresent);
      source->AddPartKey(0x20, 2, kPresentShape);
      source->AddPartKey(2, 2, {kTypeSkin, group, 0x77, 0});
      if (kind < 2) {
        ASSERT_TRUE(Save(source.get(), KeyOf(source.get())));
      }

      uint8 stage = Pick(kStageCodes);
      if (Draw(8) == 0) stage = Draw(2) ? 0x40 : 0x00;
      const sExpected e = Model(*source, stage, kind < 2);
      const std::string before = Snapshot(*source);
      auto target = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
      target->SetKey({kTypeCharacterDescription, group, 2, 0});
      const bool got = source->MakeAgedCopy(stage, target.get(), false);
      ++copies;
      SCOPED_TRACE(std::to_string(source->GetAge()) + " -> " + std::to_string(stage));

      EXPECT_EQ(Snapshot(*source), before) << "the source changed";
      ASSERT_EQ(got, e.result);
      EXPECT_EQ(KeyOf(target.get()).mnInstance, 2u);
      EXPECT_EQ(target->GetValidParts(), 0xFFFF);
      EXPECT_EQ(target->GetAge(), e.age);
      EXPECT_EQ(target->GetStretch(), e.stretch);
      EXPECT_EQ(target->GetSkeletonKey(), e.skeletonSet ? NameKey(e.skeleton) : NameKey("zzskel_cres"));
      EXPECT_EQ(target->GetGender(), source->GetGender());
      EXPECT_EQ(target->GetHairGuid(), e.hair);
      EXPECT_EQ(target->GetFitness(), source->GetFitness());
      for (uint32 c : categories) {
        SCOPED_TRACE(c);
        if (e.ageSkinsFiled && c != kSkinCategory) {
          EXPECT_EQ(ListOf(*target, 2, c), e.ageSkins);
        } else if (c == 2) {
          EXPECT_EQ(ListOf(*target, 2, c), ListOf(*source, 2, c));
        }
        if (c != kSkinCategory) {
          EXPECT_EQ(ListOf(*target, 0x20, c), ListOf(*source, 0x20, c));
        }
        if (!e.skeletonSet || c == kSkinCategory) continue;
        if (!e.result) {
          if (e.ageSkinsFiled || source->GetGroup() == 0) {
            EXPECT_EQ(ListOf(*target, 1, c), ListOf(*source, 1, c));
            EXPECT_EQ(ListOf(*target, 4, c), ListOf(*source, 4, c));
          }
          continue;
        }
        const sModelPart* filed = Filed(e, source->GetGender(), mCatalog->GetCategoryFlags(c));
        EXPECT_EQ(ListOf(*target, 1, c), tKVPartKeyList{filed->key});
        for (uint16 dropped : {uint16(4), uint16(0x10), uint16(8)}) EXPECT_EQ(target->GetPartList(dropped, uint16(c)), nullptr);
      }
      if (!got) continue;
      ++succeeded;

      // The copy aged once more, from the package.
      ASSERT_TRUE(Save(target.get(), KeyOf(target.get())));
      const uint8 next = Pick(kStageCodes);
      const sExpected again = Model(*target, next, true);
      const std::string copyBefore = Snapshot(*target);
      auto third = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
      third->SetKey({kTypeCharacterDescription, group, 3, 0});
      EXPECT_EQ(target->MakeAgedCopy(next, third.get(), false), again.result) << int(next);
      EXPECT_EQ(Snapshot(*target), copyBefore);
      EXPECT_EQ(third->GetAge(), again.age);
      EXPECT_EQ(third->GetHairGuid(), again.hair);
      if (again.result) {
        EXPECT_EQ(ListOf(*third, 2, kDefault), again.ageSkins);
        EXPECT_EQ(ListOf(*third, 1, kDefault), tKVPartKeyList{Filed(again, third->GetGender(), mCatalog->GetCategoryFlags(kDefault))->key});
      }
    }
  }
  // The seeds reach both outcomes often.
  EXPECT_GT(succeeded, 20);
  EXPECT_GT(copies - succeeded, 20);
}

}  // namespace collections_model_test
