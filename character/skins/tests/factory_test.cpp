// The descriptor factory over the resource manager: making descriptors by
// type, records in binary and XML form in a package our writer made, and the
// companion key lists beside them.
#include <gtest/gtest.h>

#include <string>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceKeyList.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

// Gives the COM runtime a way to make cKVResourceKeyList objects, which the manager needs when it
// loads a stored key list. The lambda casts through cJQPersistResource because a class with
// several bases needs one chosen path to its cIJQUnknown.
class KeyListClasses final : public cJQCOMDirector {
 public:
  KeyListClasses() {
    RegisterClass(kTypeKVResourceKeyList,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVResourceKeyList())); });
  }
  uint32 GetDirectorId() override { return 0x7777C151; }
};

// A framework with the resource manager, the key-list class and factory, the
// descriptor factory for the nine types, and one writable package.
class DescriptorFactory : public ::testing::Test {
 protected:
  // The order matters: the framework must be set and COM started before the services and classes
  // that build on them, and the factories are registered before the package is opened. One
  // mFactory instance serves all descriptor types, so a later SetWriteXML on it also changes what
  // the manager writes in Save.
  void SetUp() override {
    JQSetFrameWork(&mFramework);
    ASSERT_TRUE(mCOM.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&mClasses);
    mManager = new cJQResourceManager();
    ASSERT_TRUE(mFramework.RegisterService(mManager));
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    mManager->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    mFactory = new cKVCharacterDescriptorFactory();
    for (uint32 type : cKVCharacterDescriptorFactory::kTypes)
      mManager->RegisterResourceFactory(kClsidCharacterDescriptorFactory, type, mFactory.get());
    mPath = mTree.Path("skins.package");
    OpenPackage(true);
  }
  // Undoes SetUp. ClosePackage still calls the manager, so it comes before Stop and
  // UnregisterService. The global framework pointer is set back to null because mFramework is a
  // member and dies with the fixture.
  void TearDown() override {
    ClosePackage();
    mFactory.Clear();
    mManager->Stop();
    mFramework.UnregisterService(mManager);
    mCOM.Stop();
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
  }

  // The reference in mSegment is taken before Init and Open, so the package is held from the
  // start, and it joins the manager only once it is open. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void OpenPackage(bool write) {
    auto* package = new cJQDBSegmentPackedFile();
    mSegment = package;
    package->Init();
    package->SetPath(cJQString(mPath.c_str()));
    ASSERT_TRUE(package->Open(true, write));
    mManager->AddSegment(mSegment.get());
  }
  // Does nothing when no package is held. The segment leaves the manager before it is closed, so
  // the manager is not left with a closed package to search.
  void ClosePackage() {
    if (!mSegment) return;
    mManager->RemoveSegment(mSegment.get());
    mSegment->Close();
    mSegment.Clear();
  }
  // Closes and reopens the package and forgets every cached resource.
  void Reopen() {
    ClosePackage();
    // Purging between close and open means a later check has to read the package file; otherwise
    // an object still in memory could satisfy it.
    mManager->PurgeCaches();
    OpenPackage(true);
  }

  // Returns an empty reference when the factory refuses. Attach takes over the reference
  // CreateResource handed out and adds none. A cast from void* adjusts no address, so T must fit
  // the pointer that iid yields.
  template <class T>
  cJQRefPtr<T> Create(uint32 type, uint32 iid) {
    cJQRefPtr<T> held;
    void* p = nullptr;
    if (mFactory->CreateResource(type, iid, &p)) held.Attach(static_cast<T*>(p));
    return held;
  }
  bool Save(cKVCharacterDescriptor* d, const cJQResourceKey& key) {
    d->SetKey(key);
    return mManager->SaveResourceToSegment(d, key, mSegment.get());
  }
  // Returns an empty reference on failure, so callers assert on the result before using it. The
  // key is uncached first, so that the record and not an earlier object is what gets tested.
  cJQRefPtr<cKVCharacterDescriptor> Load(const cJQResourceKey& key) {
    mManager->UncacheResource(key);
    void* p = nullptr;
    cJQRefPtr<cKVCharacterDescriptor> held;
    if (mManager->LoadResourceUncached(key, kIIDCharacterDescriptor, &p) && p)
      held.Attach(static_cast<cKVCharacterDescriptor*>(p));
    return held;
  }
  // Finds the companion list by changing only the type in the key, so descriptors that differ in
  // type alone reach the same list. A list that cannot be loaded comes back as the single key
  // {0xBAD, 0, 0, 0}, which keeps a missing list distinct from an empty one.
  cJQResourceKeyList ListOf(const cJQResourceKey& key) {
    cJQResourceKey listKey = key;
    listKey.mnType = kTypeKVResourceKeyList;
    mManager->UncacheResource(listKey);
    void* p = nullptr;
    if (!mManager->LoadResourceUncached(listKey, kIIDKVResourceKeyList, &p) || !p) return {{0xBAD, 0, 0, 0}};
    cJQRefPtr<cKVResourceKeyList> list;
    // The pointer goes back through cJQPersistResource, the same base the class registration used,
    // before it is narrowed to the list class.
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
    return list->GetKeys();
  }
  // Flattens a descriptor to text so that two can be compared with one string check. A float 0.5
  // named x gives "x=0.500000;", and a key {7, 8, 9, 10} gives "7,8,9,10;" after the properties. A
  // value of another type leaves just "name=;", so a difference in it would not show.
  static std::string Entries(cKVCharacterDescriptor& d) {
    cJQPropertyMapString set;
    cJQResourceKeyList keys;
    d.WriteProperties(set, &keys);
    std::string text;
    for (const auto& [name, value] : set.GetEntries()) {
      text += name + "=";
      if (value->GetTypeId() == kAnyTypeString) text += static_cast<AnyString*>(value)->GetText();
      else if (value->GetTypeId() == kAnyTypeUint32) text += std::to_string(static_cast<AnyUint32*>(value)->Get());
      else if (value->GetTypeId() == kAnyTypeFloat32) text += std::to_string(static_cast<AnyFloat32*>(value)->Get());
      text += ";";
    }
    for (const cJQResourceKey& k : keys)
      text += std::to_string(k.mnType) + "," + std::to_string(k.mnGroup) + "," + std::to_string(k.mnInstance) + "," +
              std::to_string(k.mnInstanceHigh) + ";";
    return text;
  }

  // Declared first and so destroyed last, after mSegment, whose package lies at a path taken from
  // this tree.
  jqrestest::TempTree mTree;
  std::string mPath;
  cJQFrameWork mFramework;
  cJQCOM mCOM;
  KeyListClasses mClasses;
  // Created in SetUp and never deleted by the fixture, which does not touch it again after
  // UnregisterService.
  cJQResourceManager* mManager = nullptr;
  cJQRefPtr<cKVCharacterDescriptorFactory> mFactory;
  cJQRefPtr<cJQDBSegmentPackedFile> mSegment;
};

TEST_F(DescriptorFactory, CreatesOnlyTheNineTypes) {
  auto overlay = Create<cIKVTextureOverlayDescriptor>(kTypeTextureOverlay, kIIDTextureOverlayDescriptor);
  ASSERT_TRUE(overlay);
  cKVCharacterDescriptor* base = overlay->GetDescriptor();
  cJQResourceKey key;
  base->GetKey(&key);
  EXPECT_EQ(key, (cJQResourceKey{kTypeTextureOverlay, 0, 0, 0}));
  EXPECT_EQ(base->GetKind(), uint32(kDescriptorKindTextureOverlay));
  // A count of one shows that the factory handed out a single reference and that neither Attach
  // nor GetDescriptor added another.
  EXPECT_EQ(base->GetRefCount(), 1u);

  for (uint32 type : {kIIDFaceRegionDescriptor, 0u, kTypeKVResourceKeyList, kTypeSkin + 1}) {
    SCOPED_TRACE(type);
    // A non-null marker that is never dereferenced. Finding it unchanged proves that a refused
    // call did not write to out at all, which a null start value could not tell apart from a write
    // of null.
    void* sentinel = reinterpret_cast<void*>(uintptr_t(0x10));
    void* out = sentinel;
    EXPECT_FALSE(mFactory->CreateResource(type, kIIDJQPersistResource, &out));
    EXPECT_EQ(out, sentinel);
  }
  // A refused interface: false, nothing handed out.
  void* out = nullptr;
  EXPECT_FALSE(mFactory->CreateResource(kTypeSkin, kIIDSkinToneDescriptor, &out));
  EXPECT_EQ(out, nullptr);
}

// Every type in both forms, read back from the package after it was closed.
TEST_F(DescriptorFactory, BinaryAndXMLRecordsReadBackEqual) {
  std::vector<std::pair<cJQResourceKey, std::string>> saved;
  uint32 instance = 1;
  // The instance number runs on through both passes, so no XML record replaces a binary one. Since
  // key lists ignore the type, it also gives each record a list of its own.
  for (bool xml : {false, true}) {
    mFactory->SetWriteXML(xml);
    for (uint32 type : cKVCharacterDescriptorFactory::kTypes) {
      SCOPED_TRACE(type);
      auto d = Create<cKVCharacterDescriptor>(type, kIIDCharacterDescriptor);
      ASSERT_TRUE(d);
      // The XML name holds <, > and &, which have to be escaped on writing and restored on
      // reading.
      d->SetName(xml ? "in <xml> & text" : "binary");
      d->SetAge(8);
      d->SetGenetic(0.5f);
      d->SetCreator({1, 2, 3, 4});
      // A failed dynamic_cast gives null, so each descriptor gets only the settings its class
      // supports. These are separate tests and not an else chain, so a class matching more than
      // one gets them all.
      if (auto* skin = dynamic_cast<cKVSkinDescriptor*>(d.get())) {
        skin->SetShapeKey({7, 8, 9, 10});
        cKVDescriptorOverride o;
        // The override lives on the stack, so it holds a reference of its own: a balanced AddRef
        // and Release elsewhere cannot bring its count to zero.
        o.AddRef();
        o.SetResourceKey({11, 12, 13, 14});
        o.SetSubset("body");
        skin->AddOverride(o);
      }
      if (auto* mesh = dynamic_cast<cKVMeshOverlayDescriptor*>(d.get())) mesh->SetMaskShapeKey({1, 1, 1, 1});
      if (auto* tex = dynamic_cast<cKVTextureOverlayDescriptor*>(d.get())) tex->SetMaterialKey({3, 3, 3, 3});
      if (auto* mod = dynamic_cast<cKVFaceModifierDescriptor*>(d.get())) mod->SetImage(2, 55);
      if (auto* region = dynamic_cast<cKVFaceRegionDescriptor*>(d.get())) region->SetShapeKey({4, 4, 4, 4});
      const cJQResourceKey key{type, 0x7F000010, instance++, 0x99};
      ASSERT_TRUE(Save(d.get(), key));
      saved.push_back({key, Entries(*d)});
    }
  }
  Reopen();
  for (const auto& [key, entries] : saved) {
    SCOPED_TRACE(key.mnInstance);
    auto back = Load(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(Entries(*back), entries);
  }
  // The XML records really are XML: their first byte is '<'.
  cJQDBRecord* record = nullptr;
  // The XML pass runs second, so the last saved key belongs to an XML record.
  ASSERT_TRUE(mSegment->OpenRecord(saved.back().first, &record, 1) && record);
  char first = 0;
  // EXPECT and not ASSERT, so that the record is still closed and released when the read fails;
  // first then stays 0 and the check below fails too.
  EXPECT_TRUE(record->Read(&first, 1));
  mSegment->CloseRecord(record);
  record->Release();
  EXPECT_EQ(first, '<');
}

TEST_F(DescriptorFactory, KeyListsAreKeptAcrossSavesAndShared) {
  const cJQResourceKey overlayKey{kTypeTextureOverlay, 0x7F000020, 0x1234, 0x5678};
  auto overlay = Create<cKVTextureOverlayDescriptor>(kTypeTextureOverlay, kIIDCharacterDescriptor);
  overlay->SetMaterialKey({1, 1, 1, 1});
  ASSERT_TRUE(Save(overlay.get(), overlayKey));
  EXPECT_EQ(ListOf(overlayKey), (cJQResourceKeyList{{1, 1, 1, 1}}));

  // A second save with a new key keeps the old position and appends.
  overlay->SetMaterialKey({2, 2, 2, 2});
  ASSERT_TRUE(Save(overlay.get(), overlayKey));
  EXPECT_EQ(ListOf(overlayKey), (cJQResourceKeyList{{1, 1, 1, 1}, {2, 2, 2, 2}}));

  // A skin of the same group, instance and instance-high shares the list:
  // its two new keys are appended after the overlay's.
  const cJQResourceKey skinKey{kTypeSkin, 0x7F000020, 0x1234, 0x5678};
  auto skin = Create<cKVSkinDescriptor>(kTypeSkin, kIIDCharacterDescriptor);
  skin->SetResourceKey({4, 4, 4, 4});
  skin->SetShapeKey({3, 3, 3, 3});
  ASSERT_TRUE(Save(skin.get(), skinKey));
  // {4, 4, 4, 4} standing before {3, 3, 3, 3} shows that the list is not sorted by value.
  EXPECT_EQ(ListOf(skinKey), (cJQResourceKeyList{{1, 1, 1, 1}, {2, 2, 2, 2}, {4, 4, 4, 4}, {3, 3, 3, 3}}));

  Reopen();
  auto back = Load(overlayKey);
  ASSERT_TRUE(back);
  cJQResourceKey k;
  // The overlay still finds its second key although the list also holds its old key and has since
  // grown by the skin's two.
  EXPECT_EQ(dynamic_cast<cKVTextureOverlayDescriptor*>(back.get())->GetMaterialKey(k), (cJQResourceKey{2, 2, 2, 2}));
  auto skinBack = Load(skinKey);
  ASSERT_TRUE(skinBack);
  EXPECT_EQ(dynamic_cast<cKVSkinDescriptor*>(skinBack.get())->GetShapeKey(k), (cJQResourceKey{3, 3, 3, 3}));
}

TEST_F(DescriptorFactory, WithoutItsKeyListARecordLoadsWithZeroKeys) {
  const cJQResourceKey key{kTypeFaceNeutral, 0x7F000030, 5, 0};
  auto neutral = Create<cKVFaceNeutralDescriptor>(kTypeFaceNeutral, kIIDCharacterDescriptor);
  neutral->SetShapeKey({6, 6, 6, 6});
  neutral->SetName("n");
  ASSERT_TRUE(Save(neutral.get(), key));
  cJQResourceKey listKey = key;
  listKey.mnType = kTypeKVResourceKeyList;
  // The name is stored in the record but the shape key is reached through the list, so deleting
  // the list loses only the key. Reopen then purges the caches, so the deleted list cannot be
  // served from memory.
  ASSERT_TRUE(mSegment->DeleteRecord(listKey));
  Reopen();
  auto back = Load(key);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->GetName(), "n");
  EXPECT_EQ(dynamic_cast<cKVFaceNeutralDescriptor*>(back.get())->GetShapeKey(), cJQResourceKey());
}

// When the key list cannot be saved the record is not written and the
// resource manager's write leaves the old record as it was.
TEST_F(DescriptorFactory, AFailedKeyListSaveKeepsTheOldRecord) {
  const cJQResourceKey key{kTypeSkinTone, 0x7F000040, 6, 0};
  auto tone = Create<cKVSkinToneDescriptor>(kTypeSkinTone, kIIDCharacterDescriptor);
  tone->SetPreview("old");
  ASSERT_TRUE(Save(tone.get(), key));
  Reopen();
  // Key lists are registered under this factory, so without it the manager has nothing to save
  // them with. It stays unregistered for the Load below, which must therefore manage without a
  // list.
  mManager->UnregisterResourceFactory(kCLSIDKVGenericResourceFactory);
  tone->SetPreview("new");
  EXPECT_FALSE(Save(tone.get(), key));
  // The descriptor in memory already says "new", so "old" can only have come from the stored
  // record.
  auto back = Load(key);
  ASSERT_TRUE(back);
  EXPECT_STREQ(dynamic_cast<cKVSkinToneDescriptor*>(back.get())->GetPreview(), "old");
}

// A stored skin record (binary and XML) cut at every byte is refused, and
// no half-read descriptor comes out of the factory.
TEST_F(DescriptorFactory, RecordsCutAtEveryByteAreRefused) {
  uint32 instance = 0x40;
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "xml" : "binary");
    mFactory->SetWriteXML(xml);
    auto d = Create<cKVSkinDescriptor>(kTypeSkin, kIIDCharacterDescriptor);
    ASSERT_TRUE(d);
    d->SetName("cut");
    d->SetShapeKey({7, 8, 9, 10});
    cKVDescriptorOverride o;
    o.AddRef();
    o.SetResourceKey({11, 12, 13, 14});
    o.SetSubset("body");
    d->AddOverride(o);
    const cJQResourceKey key{kTypeSkin, 0x7F000010, instance++, 0};
    ASSERT_TRUE(Save(d.get(), key));
    const std::string whole = Entries(*d);
    cJQDBRecord* stored = nullptr;
    ASSERT_TRUE(mSegment->OpenRecord(key, &stored, 1) && stored);
    std::string bytes(stored->GetSize(), '\0');
    EXPECT_TRUE(stored->Read(bytes.data(), uint32(bytes.size())));
    mSegment->CloseRecord(stored);
    stored->Release();
    // Guards the loop below: a nearly empty record would leave hardly any cuts to try.
    ASSERT_GT(bytes.size(), 16u);
    // The bound is inclusive so that the last pass offers the whole record as a control. With 20
    // bytes, cuts 0 to 19 must be refused and 20 must load.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      // The record's key tells the factory which type to make. It must also be the saved key,
      // because the full pass compares resource keys that come from the list stored beside it.
      record->SetKey(key);
      record->Write(bytes.data(), uint32(cut));
      // Writing leaves the position at the end, so the record is rewound before the factory reads
      // it.
      record->SeekTo(0);
      void* sentinel = reinterpret_cast<void*>(uintptr_t(0x10));
      void* out = sentinel;
      const bool loaded =
          mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), kIIDCharacterDescriptor, &out);
      if (cut == bytes.size()) {
        ASSERT_TRUE(loaded);
        auto* back = static_cast<cKVCharacterDescriptor*>(out);
        EXPECT_EQ(Entries(*back), whole);
        // Zero left after one Release shows that the caller held the only reference.
        EXPECT_EQ(back->Release(), 0u);
      } else {
        EXPECT_FALSE(loaded) << "cut at " << cut << " of " << bytes.size();
        EXPECT_EQ(out, sentinel) << cut;
        // Frees a descriptor that should not have loaded, so the loop can go on without a leak;
        // the marker itself is never released.
        if (loaded && out != sentinel) static_cast<cKVCharacterDescriptor*>(out)->Release();
      }
    }
  }
}

TEST_F(DescriptorFactory, UnreadableRecordsFailTheLoad) {
  // A good binary record to cut short.
  cJQRefPtr<cJQPropertySetString> good(new cJQPropertySetString());
  good->SetValue("name", AnyString("x"));
  cJQRefPtr<cKVMemoryRecord> full(new cKVMemoryRecord());
  ASSERT_TRUE(good->Write(*full, nullptr, true));
  // Built with an explicit length, since binary data may contain zero bytes that would end a C
  // string early.
  const std::string binary(reinterpret_cast<char*>(full->GetData()), full->GetSize());
  // Each case pairs a record type and its bytes with the expected outcome. The last one reuses the
  // good bytes, so only its type can be the reason for the refusal.
  struct Case {
    const char* what;
    uint32 type;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"whole binary set", kTypeSkin, binary, true},
      {"binary set cut short", kTypeSkin, binary.substr(0, binary.size() - 2), false},
      {"xml that does not parse", kTypeSkin, "<propertySet><AnyString key=", false},
      {"empty record", kTypeSkin, "", false},
      {"type outside the table", kIIDFaceRegionDescriptor, binary, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    // No key list was saved under this key, yet the whole binary set must still load.
    record->SetKey({c.type, 1, 2, 0});
    record->Write(c.bytes.data(), uint32(c.bytes.size()));
    record->SeekTo(0);
    void* sentinel = reinterpret_cast<void*>(uintptr_t(0x10));
    void* out = sentinel;
    EXPECT_EQ(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), kIIDCharacterDescriptor, &out),
              c.loads);
    if (c.loads) {
      EXPECT_STREQ(static_cast<cKVCharacterDescriptor*>(out)->GetName(), "x");
      EXPECT_EQ(static_cast<cKVCharacterDescriptor*>(out)->Release(), 0u);
    } else {
      EXPECT_EQ(out, sentinel);
    }
  }
}

}  // namespace
