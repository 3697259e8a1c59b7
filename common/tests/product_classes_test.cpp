// The classes the directors register for other products: the save-game
// information record, the package component manager and the framed-window
// host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "common/services/KVFramedWindowHost.h"
#include "common/services/KVPackageComponentManager.h"
#include "common/services/KVSaveGameInfo.h"
#include "common/tests/common_test_support.h"
#include "common/tests/save_game_support.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"
#include "ui/controls/JQWinCtrlMgr.h"

namespace {

using namespace commontest;

cKVSaveGameInfo* NewInfo() {
  auto* info = static_cast<cKVSaveGameInfo*>(KVNewSaveGameInfo());
  info->AddRef();
  return info;
}

TEST(SaveGameInfo, TextHasAHeadingAndOneLinePerValueAndNothingWhenEmpty) {
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  cJQString text;
  info->WriteText(text);
  EXPECT_STREQ(text.ToChar(), "");
  info->SetString(kSaveGameInfoAppName, "Roomwright");
  info->SetString(kSaveGameInfoAppVersion, "1.0.0.0");
  info->SetUint(kSaveGameInfoLanguage, 1);
  info->SetUint(5, 7);
  info->WriteText(text);
  EXPECT_STREQ(text.ToChar(),
               "===== Save Game Info =====\n"
               "Application Name = Roomwright\n"
               "Application Version = 1.0.0.0\n"
               "Language = 1\n"
               "5 = 7\n");
  // Values are replaced, whatever their type was.
  info->SetString(5, "seven");
  uint32 number = 0;
  EXPECT_FALSE(info->GetUint(5, number));
  cJQString value;
  EXPECT_TRUE(info->GetString(5, value));
  EXPECT_STREQ(value.ToChar(), "seven");
  EXPECT_TRUE(info->GetUint(kSaveGameInfoLanguage, number));
  EXPECT_EQ(number, 1u);
  EXPECT_FALSE(info->GetString(9, value));
  std::vector<uint32> ids;
  info->GetIds(ids);
  EXPECT_EQ(ids, (std::vector<uint32>{0, 1, 2, 5}));
  void* p = nullptr;
  EXPECT_TRUE(info->QueryInterface(0xCDCBE0DD, &p));
  info->Release();
  EXPECT_FALSE(info->QueryInterface(0x12345678, &p));
}

// The persistence system over a package in the user's downloads, with the
// property-set resources' factory.
class SaveGamePersist : public commontest::SaveGamePackageTest {
 protected:
  SaveGamePersist() : SaveGamePackageTest("save game") {}
};

TEST_F(SaveGamePersist, SaveAndLoadRoundTripAndOtherTypesPrintUnsupported) {
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  info->SetString(kSaveGameInfoAppName, "Roomwright");
  info->SetUint(5, 7);
  ASSERT_TRUE(info->Save(mGroup, 0x42));

  // A stored set that holds a value of another type.
  cJQRefPtr<cJQPropertySetString> stored(new cJQPropertySetString());
  stored->Map()->SetValue("3", AnyFloat32(2.5f));
  stored->Map()->SetValue("0", AnyString("Other"));
  stored->SetKey(cJQResourceKey{kTypeKVSaveGameInfo, mGroup, 0x43, 0});
  ASSERT_TRUE(mSystem->SaveResource(stored.get(), nullptr));

  cJQRefPtr<cKVSaveGameInfo> back;
  back.Attach(NewInfo());
  ASSERT_TRUE(back->Load(mGroup, 0x42));
  cJQString text;
  back->WriteText(text);
  EXPECT_STREQ(text.ToChar(), "===== Save Game Info =====\nApplication Name = Roomwright\n5 = 7\n");
  ASSERT_TRUE(back->Load(mGroup, 0x43));
  text.AssignCString("");
  back->WriteText(text);
  EXPECT_STREQ(text.ToChar(), "===== Save Game Info =====\nApplication Name = Other\n3 = <unsupported value>\n");
  // A missing record: false, and the record starts again empty.
  EXPECT_FALSE(back->Load(mGroup, 0x44));
  text.AssignCString("");
  back->WriteText(text);
  EXPECT_STREQ(text.ToChar(), "");
}

// Changes to a loaded record stay in that record until it is saved: other
// loads of the key, and the key a loaded record came from, keep what was stored.
TEST_F(SaveGamePersist, ALoadedRecordChangesNothingStoredUntilSaved) {
  cJQRefPtr<cKVSaveGameInfo> info, other, third;
  info.Attach(NewInfo());
  other.Attach(NewInfo());
  third.Attach(NewInfo());
  info->SetUint(1, 1);
  ASSERT_TRUE(info->Save(mGroup, 0x41));
  ASSERT_TRUE(other->Load(mGroup, 0x41));
  other->SetString(0, "changed, not saved");
  ASSERT_TRUE(third->Load(mGroup, 0x41));
  cJQString text;
  uint32 number = 0;
  EXPECT_FALSE(third->GetString(0, text)) << text.ToChar();
  // Loaded, changed and saved under another key.
  ASSERT_TRUE(info->Load(mGroup, 0x41));
  info->SetUint(7, 7);
  ASSERT_TRUE(info->Save(mGroup, 0x42));
  ASSERT_TRUE(third->Load(mGroup, 0x41));
  EXPECT_FALSE(third->GetUint(7, number));
  ASSERT_TRUE(third->Load(mGroup, 0x42));
  EXPECT_TRUE(third->GetUint(7, number));
  EXPECT_TRUE(third->GetUint(1, number));
}

// Long seeded runs of sets, gets, saves and loads against a plain model: each
// id holds one value, unsigned or text, the last one set. A load gives back
// exactly the values saved under that key (types, bytes, the order of the
// ids), whatever changed in memory after the save.
TEST_F(SaveGamePersist, RandomRunsMatchAModelThroughSavesAndLoads) {
  struct sValue {
    bool text = false;
    uint32 number = 0;
    std::string bytes;
    bool operator==(const sValue&) const = default;
  };
  using tModel = std::map<uint32, sValue>;
  const uint32 ids[] = {0, 1, 2, 5, 10, 99, 123456, 0x7FFFFFFF, 0xFFFFFFFF};
  const std::string texts[] = {"", "Roomwright", "a = b\nc", "\xC3\xA9t\xC3\xA9\x01\x7F\xFF", std::string(5000, 'z')};
  std::mt19937 random(1220);
  tModel model;
  std::map<uint32, std::pair<tModel, std::vector<uint32>>> saved;  // instance -> values and id order

  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  auto check = [&](cKVSaveGameInfo* record, const tModel& want, const std::string& when) {
    for (uint32 id : ids) {
      uint32 number = 0;
      cJQString text;
      const bool isNumber = record->GetUint(id, number), isText = record->GetString(id, text);
      auto it = want.find(id);
      ASSERT_EQ(isNumber, it != want.end() && !it->second.text) << when << " id " << id;
      ASSERT_EQ(isText, it != want.end() && it->second.text) << when << " id " << id;
      if (isNumber) {
        ASSERT_EQ(number, it->second.number) << when << " id " << id;
      }
      if (isText) {
        ASSERT_EQ(std::string(text.ToChar(), text.Length()), it->second.bytes) << when << " id " << id;
      }
    }
    std::vector<uint32> got;
    record->GetIds(got);
    std::vector<uint32> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32> keys;
    for (const auto& [id, v] : want) keys.push_back(id);
    ASSERT_EQ(sorted, keys) << when;  // every id once
  };
  for (int s = 0; s < 600; ++s) {
    const std::string when = "step " + std::to_string(s);
    const uint32 id = ids[random() % std::size(ids)];
    const uint32 instance = 0x40 + random() % 3;
    switch (random() % 6) {
      case 0:
      case 1: {
        const uint32 number = random() % 2 ? uint32(random()) : (random() % 2 ? 0u : 0xFFFFFFFFu);
        info->SetUint(id, number);
        model[id] = {false, number, {}};
        break;
      }
      case 2:
      case 3: {
        const std::string& text = texts[random() % std::size(texts)];
        info->SetString(id, text.c_str());
        model[id] = {true, 0, text};
        break;
      }
      case 4: {
        // An empty set cannot be stored: false, and the key keeps what it held.
        ASSERT_EQ(info->Save(mGroup, instance), !model.empty()) << when;
        if (model.empty()) break;
        std::vector<uint32> order;
        info->GetIds(order);
        saved[instance] = {model, order};
        break;
      }
      case 5: {
        // Into a new record, and into the same one.
        const bool same = random() % 2;
        cJQRefPtr<cKVSaveGameInfo> fresh;
        fresh.Attach(NewInfo());
        cKVSaveGameInfo* target = same ? info.get() : fresh.get();
        auto it = saved.find(instance);
        ASSERT_EQ(target->Load(mGroup, instance), it != saved.end()) << when;
        const tModel empty;
        ASSERT_NO_FATAL_FAILURE(check(target, it != saved.end() ? it->second.first : empty, when + " loaded"));
        if (it != saved.end()) {
          std::vector<uint32> order;
          target->GetIds(order);
          ASSERT_EQ(order, it->second.second) << when;
        }
        if (same) model = it != saved.end() ? it->second.first : empty;
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(check(info.get(), model, when));
  }
}

// The stored form, built by hand: magic, form version, count, then per value
// its type id, the key as length and bytes, the value (text as length and
// bytes, unsigned as four bytes), all little-endian.
std::string StoredWord(uint32 v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string StoredText(const std::string& s) { return StoredWord(uint32(s.size())) + s; }
std::string StoredRecord(uint32 count, const std::string& entries) {
  return StoredWord(kPropertySetStringMagic) + std::string("\x02\x00", 2) + StoredWord(count) + entries;
}

// Damaged stored records (cut at every byte, counts and lengths that claim
// more than is there) load as false and leave no partial values behind; the
// intact record beside them still loads whole, values at their ends included.
TEST_F(SaveGamePersist, DamagedStoredRecordsFailWholeAndTheIntactOneLoads) {
  const std::string odd = std::string("\x01\x7F\xFF\xC3\xA9 = \n", 8);
  const std::string entries = StoredWord(kAnyTypeString) + StoredText("0") + StoredText(odd) +
                              StoredWord(kAnyTypeUint32) + StoredText("2") + StoredWord(0xFFFFFFFF) +
                              StoredWord(kAnyTypeUint32) + StoredText("4294967295") + StoredWord(0) +
                              StoredWord(kAnyTypeString) + StoredText("7") + StoredText("");
  const std::string whole = StoredRecord(4, entries);
  std::vector<jqrestest::Rec> records;
  records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x1000, 0}, whole});
  for (uint32 cut = 0; cut < whole.size(); ++cut)
    records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x2000 + cut, 0}, whole.substr(0, cut)});
  records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x3000, 0}, StoredRecord(5, entries)});
  records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x3001, 0},
                     StoredRecord(1, StoredWord(kAnyTypeString) + StoredText("0") + StoredWord(0xFFFFFFFF) + "ab")});
  records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x3002, 0},
                     StoredRecord(1, StoredWord(kAnyTypeUint32) + StoredWord(0xFFFFFFF0) + "1")});
  records.push_back({{kTypeKVSaveGameInfo, mGroup, 0x3003, 0}, StoredRecord(0xFFFFFFFF, entries)});
  jqrestest::WritePackage(mTree.Path("User/Downloads/damaged.package"), records);
  ASSERT_TRUE(mSystem->OpenResources(0xF00));

  auto expectWhole = [&](cKVSaveGameInfo* record) {
    cJQString text;
    uint32 number = 1;
    ASSERT_TRUE(record->GetString(0, text));
    EXPECT_EQ(std::string(text.ToChar(), text.Length()), odd);
    ASSERT_TRUE(record->GetUint(2, number));
    EXPECT_EQ(number, 0xFFFFFFFFu);
    ASSERT_TRUE(record->GetUint(0xFFFFFFFF, number));
    EXPECT_EQ(number, 0u);
    ASSERT_TRUE(record->GetString(7, text));
    EXPECT_STREQ(text.ToChar(), "");
    std::vector<uint32> ids;
    record->GetIds(ids);
    EXPECT_EQ(ids, (std::vector<uint32>{0, 2, 0xFFFFFFFF, 7}));
  };
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  ASSERT_TRUE(info->Load(mGroup, 0x1000));
  ASSERT_NO_FATAL_FAILURE(expectWhole(info.get()));
  // Saved again under another key, the record is the hand-built one byte for byte.
  ASSERT_TRUE(info->Save(mGroup, 0x1001));
  const cJQResourceKey copyKey{kTypeKVSaveGameInfo, mGroup, 0x1001, 0};
  cJQDBSegment* segment = nullptr;
  ASSERT_TRUE(mSystem->GetResourceManager()->FindSegmentWithKey(copyKey, &segment) && segment);
  std::string copy(whole.size() + 16, '\0');
  uint32 size = uint32(copy.size());
  segment->ReadRecord(copyKey, copy.data(), size);
  segment->Release();
  copy.resize(size);
  EXPECT_EQ(copy, whole);

  std::vector<uint32> damaged;
  for (uint32 cut = 0; cut < whole.size(); ++cut) damaged.push_back(0x2000 + cut);
  for (uint32 i = 0x3000; i <= 0x3003; ++i) damaged.push_back(i);
  for (uint32 instance : damaged) {
    cJQRefPtr<cKVSaveGameInfo> record;
    record.Attach(NewInfo());
    EXPECT_FALSE(record->Load(mGroup, instance)) << std::hex << instance;
    std::vector<uint32> ids;
    record->GetIds(ids);
    EXPECT_TRUE(ids.empty()) << std::hex << instance;
    // Asked again, the damaged record is still refused.
    EXPECT_FALSE(record->Load(mGroup, instance)) << std::hex << instance;
  }
  // Nothing stored was lost: the intact record still loads whole.
  cJQRefPtr<cKVSaveGameInfo> again;
  again.Attach(NewInfo());
  ASSERT_TRUE(again->Load(mGroup, 0x1000));
  ASSERT_NO_FATAL_FAILURE(expectWhole(again.get()));
}

// The record's type is that of every name-keyed property set, so a stored set
// may carry keys that are no id's decimal text: the ids listed are exactly
// those whose values the record gives back, each once.
TEST_F(SaveGamePersist, IdsListOnlyKeysThatAreIdsAndEachIsReachable) {
  std::string entries;
  const char* const keys[] = {"5", "abc", "007", "4294967296", "-1", " 5", "+5", "0", "4294967295", "floorCollisions",
                              "00", " 1", "2 "};
  for (const char* key : keys) entries += StoredWord(kAnyTypeUint32) + StoredText(key) + StoredWord(9);
  jqrestest::WritePackage(mTree.Path("User/Downloads/foreign.package"),
                          {{{kTypeKVSaveGameInfo, mGroup, 0x60, 0}, StoredRecord(uint32(std::size(keys)), entries)}});
  ASSERT_TRUE(mSystem->OpenResources(0xF00));
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  ASSERT_TRUE(info->Load(mGroup, 0x60));
  std::vector<uint32> ids;
  info->GetIds(ids);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32>{0, 5, 0xFFFFFFFF}));
  for (uint32 id : ids) {
    uint32 number = 0;
    EXPECT_TRUE(info->GetUint(id, number)) << id;
    EXPECT_EQ(number, 9u) << id;
  }
  // Only the ids' own texts carry the standard labels; other keys print as
  // they are.
  cJQString text;
  info->WriteText(text);
  const std::string lines = text.ToChar();
  EXPECT_NE(lines.find("\nApplication Name = 9\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Application Name"), lines.rfind("Application Name")) << lines;
  EXPECT_EQ(lines.find("Application Version"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Language"), std::string::npos) << lines;
  for (const char* line : {"\n00 = 9\n", "\n 1 = 9\n", "\n2  = 9\n", "\nabc = 9\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
}

TEST(SaveGameInfo, WithoutPersistenceOrApplicationNothingHappens) {
  JQSetPersistSystem(nullptr);
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewInfo());
  EXPECT_FALSE(info->Save(1, 2));
  EXPECT_FALSE(info->Load(1, 2));
  info->FillStandard();  // no framework, no application
  cJQString text;
  info->WriteText(text);
  EXPECT_STREQ(text.ToChar(), "");
}

// ---------------------------------------------------------------- components

// A component that reports a change for its first `changes` preparations
// (or always), and records its steps.
class ComponentFake final : public cIKVPackageComponent, public cJQRefCountMT {
 public:
  ComponentFake(const char* name, sint32 changes, bool commits = true, bool releases = true)
      : mName(name), mnChanges(changes), mbCommits(commits), mbReleases(releases) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDKVPackageComponent) return false;
    *out = static_cast<cIKVPackageComponent*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  void SetKey(const cJQResourceKey& key) override { this->key = key; }
  void SetOwner(cIKVPackageComponentOwner* owner) override { this->owner = owner; }
  void SetGroup(uint32 group) override { this->group = group; }
  bool Prepare(cIKVPackageComponentOwner*) override {
    ++prepared;
    return mnChanges < 0 || prepared <= uint32(mnChanges);
  }
  bool Commit(cIKVPackageComponentOwner*) override { return Calls().push_back(mName + " commit"), mbCommits; }
  bool ReleaseComponent(cIKVPackageComponentOwner*) override {
    return Calls().push_back(mName + " release"), mbReleases;
  }
  uint32 prepared = 0;
  cJQResourceKey key;
  cIKVPackageComponentOwner* owner = nullptr;
  uint32 group = 0;

 private:
  std::string mName;
  sint32 mnChanges;
  bool mbCommits, mbReleases;
};

// The owner's package: a real package file and its group.
class PackageFake final : public cIKVPersistSegment, public cJQRefCountMT {
 public:
  PackageFake(cJQDBSegment* segment, uint32 group) : mSegment(segment), mnGroup(group) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  cJQDBSegment* GetSegment() override { return mSegment.get(); }
  uint32 GetOwnGroup() override { return mnGroup; }
  void SetOwnGroup(uint32) override {}
  uint32 GetOriginClass() override { return 0; }
  void SetOriginClass(uint32) override {}
  void AddReadMapper(cIKVKeyMapper*) override {}
  void AddWriteMapper(cIKVKeyMapper*) override {}
  bool MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) override { return out = key, false; }
  bool MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) override { return out = key, false; }
  bool SetTypeMode(uint32, uint32) override { return false; }
  uint32 GetTypeMode(uint32) override { return 0xFFFFFFFF; }

 private:
  cJQRefPtr<cJQDBSegment> mSegment;
  uint32 mnGroup;
};

class OwnerFake final : public cIKVPackageComponentOwner, public cJQRefCountMT {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDKVPersistSegment && package) {
      *out = static_cast<cIKVPersistSegment*>(package.get());
      package->AddRef();
      return true;
    }
    return false;
  }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  void GetComponents(std::vector<cIKVPackageComponent*>& out) override {
    for (auto& c : components) out.push_back(c.get());
  }
  uint32 GetResourceType() override { return 0x0E0E0E0E; }
  void GetKey(cJQResourceKey& out) override { out = key; }
  void SetKey(const cJQResourceKey& k) override { key = k; }
  std::vector<cJQRefPtr<ComponentFake>> components;
  cJQRefPtr<PackageFake> package;
  cJQResourceKey key{0, 0, 0, 0x77};
};

class PackageComponents : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Calls().clear();
    auto* file = new cJQDBSegmentPackedFile();
    cJQRefPtr<cJQDBSegment> segment(file);
    file->Init();
    file->SetPath(cJQString(mTree.Path("owner.package").c_str()));
    ASSERT_TRUE(file->Open(true, true));
    ASSERT_TRUE(file->WriteRecord({kStoredType, kGroup, 1, 0}, "stored", 6));
    mOwner = new OwnerFake();
    mOwner->package = new PackageFake(segment.get(), kGroup);
    mManager.Attach(static_cast<cKVPackageComponentManager*>(KVNewPackageComponentManager()));
    mManager->AddRef();
  }
  static constexpr uint32 kStoredType = 0x5A5A0001, kGroup = 0x7F001234;
  cJQRefPtr<OwnerFake> mOwner;
  cJQRefPtr<cKVPackageComponentManager> mManager;
};

// Component objects of the stored type, made by class id; counted.
uint32 gComponentsMade = 0;
cIJQUnknown* NewComponent() {
  ++gComponentsMade;
  return static_cast<cIKVPackageComponent*>(new ComponentFake("made", 0));
}
class ComponentDirector final : public cJQCOMDirector {
 public:
  ComponentDirector() { RegisterClass(0x5A5A0001, &NewComponent); RegisterClass(0x5A5A0002, &NewComponent); }
  uint32 GetDirectorId() override { return 0x7E570002; }
};

TEST_F(PackageComponents, GetComponentMakesOnlyWhatThePackageHolds) {
  ComponentDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  gComponentsMade = 0;
  void* p = nullptr;
  // The package lacks the type's record: nothing is made.
  EXPECT_FALSE(mManager->GetComponent(mOwner.get(), 0x5A5A0002, kIIDKVPackageComponent, &p));
  EXPECT_EQ(gComponentsMade, 0u);
  // Without a persistence system the stored type is made by its class.
  ASSERT_TRUE(mManager->GetComponent(mOwner.get(), kStoredType, kIIDKVPackageComponent, &p));
  EXPECT_EQ(gComponentsMade, 1u);
  auto* component = static_cast<ComponentFake*>(static_cast<cIKVPackageComponent*>(p));
  EXPECT_EQ(component->key, (cJQResourceKey{kStoredType, kGroup, 1, 0}));
  EXPECT_EQ(component->group, kGroup);
  EXPECT_EQ(component->owner, mOwner.get());
  component->Release();
  // An interface the component does not answer.
  EXPECT_FALSE(mManager->GetComponent(mOwner.get(), kStoredType, 0x12345678, &p));
  // An owner without a package.
  mOwner->package = nullptr;
  EXPECT_FALSE(mManager->GetComponent(mOwner.get(), kStoredType, kIIDKVPackageComponent, &p));
}

TEST_F(PackageComponents, SavePassesUntilNothingChangesAndStopsAComponentThatNeverSettles) {
  auto a = cJQRefPtr<ComponentFake>(new ComponentFake("a", 3));
  auto b = cJQRefPtr<ComponentFake>(new ComponentFake("b", 1));
  mOwner->components = {a, b};
  EXPECT_TRUE(mManager->SaveComponents(mOwner.get()));  // no persistence system: nothing saved
  EXPECT_EQ(a->prepared, 4u);  // three changing passes and the quiet one
  EXPECT_EQ(b->prepared, 4u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a commit", "b commit"}));

  Calls().clear();
  auto restless = cJQRefPtr<ComponentFake>(new ComponentFake("restless", -1));
  mOwner->components = {restless};
  EXPECT_FALSE(mManager->SaveComponents(mOwner.get()));
  EXPECT_EQ(restless->prepared, kKVComponentPreparePassLimit);
  EXPECT_TRUE(Calls().empty());  // nothing committed

  // A commit that fails fails the save; the others still commit.
  mOwner->components = {cJQRefPtr<ComponentFake>(new ComponentFake("x", 0, false)),
                        cJQRefPtr<ComponentFake>(new ComponentFake("y", 0))};
  EXPECT_FALSE(mManager->SaveComponents(mOwner.get()));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"x commit", "y commit"}));
}

TEST_F(PackageComponents, ReleaseIsTrueOnlyWhenEveryStepIs) {
  EXPECT_TRUE(mManager->ReleaseComponents(mOwner.get()));  // no components
  mOwner->components = {cJQRefPtr<ComponentFake>(new ComponentFake("x", 0, true, false)),
                        cJQRefPtr<ComponentFake>(new ComponentFake("y", 0))};
  EXPECT_FALSE(mManager->ReleaseComponents(mOwner.get()));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"x release", "y release"}));
  void* p = nullptr;
  EXPECT_TRUE(mManager->QueryInterface(0x6DB5BF23, &p));
  mManager->Release();
}

// ---------------------------------------------------------------- framed windows

uint32 gFramesAlive = 0;
std::vector<cIJQUnknown*> gContentSet;

class FrameFake final : public cJQWinGen {
 public:
  explicit FrameFake(bool refuses) : mbRefuses(refuses) { ++gFramesAlive; }
  ~FrameFake() override { --gFramesAlive; }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == 0xF4A3E000) return cJQWinGen::QueryInterface(kIIDJQWinGen, out);
    return cJQWinGen::QueryInterface(iid, out);
  }
  bool SetHandler(cIJQWinEventHandler* handler) override {
    gContentSet.push_back(handler);
    return !mbRefuses || !handler;
  }

 private:
  bool mbRefuses;
};

// A control handler of the window control manager: frames of class
// 0xF4A30001 (refusing content with 0xF4A30002); any other class is unknown.
class FrameMaker final : public commontest::CtrlHandlerBase {
 public:
  bool CreateControl(uint32 clsid, uint32 iid, void** out) override {
    if (clsid != 0xF4A30001 && clsid != 0xF4A30002 && clsid != kClassKVDefaultFrame) return false;
    cJQRefPtr<FrameFake> frame(new FrameFake(clsid == 0xF4A30002));
    return frame->QueryInterface(iid, out);
  }
};

class ContentFake final : public cJQWinEventHandlerBase {
 public:
  explicit ContentFake(bool window) : mbWindow(window) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && !(mbWindow && iid == kIIDJQWinEventHandler)) return false;
    return cJQWinEventHandlerBase::QueryInterface(iid, out);
  }

 private:
  bool mbWindow;
};
cIJQUnknown* NewWindowContent() { return new ContentFake(true); }
cIJQUnknown* NewPlainContent() { return new ContentFake(false); }
class ContentDirector final : public cJQCOMDirector {
 public:
  ContentDirector() {
    RegisterClass(0xC0000001, &NewWindowContent);
    RegisterClass(0xC0000002, &NewPlainContent);
  }
  uint32 GetDirectorId() override { return 0x7E570003; }
};

TEST_F(World, FramedWindowHostHostsContentAndRefusesWhatCannotBeFramed) {
  ContentDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  cJQRefPtr<cKVFramedWindowHost> host;
  host.Attach(static_cast<cKVFramedWindowHost*>(static_cast<cIJQSystemService*>(KVNewFramedWindowHost())));
  host->AddRef();
  EXPECT_EQ(host->GetServiceId(), 0x17AA3541u);
  EXPECT_EQ(host->GetPriority(), 999999);
  void* p = nullptr;
  // No control manager: nothing can be framed.
  EXPECT_FALSE(host->HostNew(0xC0000001, kIIDJQUnknown, &p));

  cJQRefPtr<cJQWinCtrlMgr> controls(new cJQWinCtrlMgr());
  ASSERT_TRUE(mFrameWork.RegisterService(controls.get()));
  cJQRefPtr<FrameMaker> maker(new FrameMaker());
  ASSERT_TRUE(controls->AddControlHandler(maker.get()));
  gFramesAlive = 0;
  gContentSet.clear();
  ASSERT_TRUE(host->HostNew(0xC0000001, 0xF4A3E000, &p));
  EXPECT_EQ(gFramesAlive, 1u);
  static_cast<cIJQUnknown*>(p)->Release();
  EXPECT_EQ(gFramesAlive, 0u);

  cJQRefPtr<ContentFake> existing(new ContentFake(true));
  ASSERT_TRUE(host->HostExistingIn(existing.get(), 0xF4A30001, kIIDJQUnknown, &p));
  EXPECT_EQ(gContentSet.back(), static_cast<cIJQUnknown*>(existing.get()));
  static_cast<cIJQUnknown*>(p)->Release();

  // Refusals leave no frame behind: a content that is no window, a frame
  // class the manager does not know, a frame that refuses the content (its
  // content is cleared again), an interface the frame does not answer.
  gContentSet.clear();
  EXPECT_FALSE(host->HostNew(0xC0000002, kIIDJQUnknown, &p));
  EXPECT_FALSE(host->HostNewIn(0xC0000002, 0xF4A30001, kIIDJQUnknown, &p));
  cJQRefPtr<ContentFake> plain(new ContentFake(false));
  EXPECT_FALSE(host->HostExisting(plain.get(), kIIDJQUnknown, &p));
  EXPECT_FALSE(host->HostExistingIn(existing.get(), 0xF4A3FFFF, kIIDJQUnknown, &p));
  EXPECT_TRUE(gContentSet.empty());
  EXPECT_FALSE(host->HostExistingIn(existing.get(), 0xF4A30002, kIIDJQUnknown, &p));
  EXPECT_EQ(gContentSet, (std::vector<cIJQUnknown*>{existing.get(), nullptr}));
  EXPECT_FALSE(host->HostExisting(existing.get(), 0x12345678, &p));
  EXPECT_FALSE(host->HostNew(0xC0000009, kIIDJQUnknown, &p));  // no such content class
  EXPECT_EQ(gFramesAlive, 0u);

  EXPECT_TRUE(host->Register(1));
  EXPECT_TRUE(host->Unregister(1));
  EXPECT_TRUE(host->Stop());
  controls->RemoveControlHandler(maker.get());
  mFrameWork.UnregisterService(controls.get());
}

// The generic framed windows of the control manager itself: each frame holds
// its content while it lives, one closed leaves the other as it was, and the
// host stopped with frames open leaves them working; the contents are let go
// with their frames.
TEST_F(World, FramedWindowHostFramesLiveOnTheirOwn) {
  ContentDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  cJQRefPtr<cKVFramedWindowHost> host;
  host.Attach(static_cast<cKVFramedWindowHost*>(static_cast<cIJQSystemService*>(KVNewFramedWindowHost())));
  host->AddRef();
  cJQRefPtr<cJQWinCtrlMgr> controls(new cJQWinCtrlMgr());
  ASSERT_TRUE(mFrameWork.RegisterService(controls.get()));

  cJQRefPtr<ContentFake> first(new ContentFake(true)), second(new ContentFake(true));
  cJQRefPtr<cIJQWinGen> frameA, frameB, frameC;
  ASSERT_TRUE(host->HostExisting(first.get(), kIIDJQWinGen, frameA.AsOutVoid()));
  ASSERT_TRUE(host->HostExisting(second.get(), kIIDJQWinGen, frameB.AsOutVoid()));
  ASSERT_TRUE(host->HostNew(0xC0000001, kIIDJQWinGen, frameC.AsOutVoid()));
  auto handlerOf = [](cIJQWinGen* frame) {
    cJQRefPtr<cIJQUnknown> handler;
    frame->QueryHandler(kIIDJQUnknown, handler.AsOutVoid());
    return handler;
  };
  EXPECT_EQ(handlerOf(frameA.get()).get(), static_cast<cIJQUnknown*>(first.get()));
  EXPECT_EQ(handlerOf(frameB.get()).get(), static_cast<cIJQUnknown*>(second.get()));
  ASSERT_TRUE(handlerOf(frameC.get()));
  EXPECT_NE(frameA.get(), frameB.get());

  const uint32 firstRefs = first->AddRef() - 1;
  first->Release();
  frameA = nullptr;  // closed while the others are hosted
  EXPECT_EQ(first->AddRef(), firstRefs);  // its frame let the content go
  first->Release();
  EXPECT_EQ(handlerOf(frameB.get()).get(), static_cast<cIJQUnknown*>(second.get()));

  EXPECT_TRUE(host->Stop());
  EXPECT_EQ(handlerOf(frameB.get()).get(), static_cast<cIJQUnknown*>(second.get()));
  EXPECT_TRUE(frameB->SetHandler(nullptr));
  EXPECT_FALSE(handlerOf(frameB.get()));
  frameB = nullptr;
  frameC = nullptr;
  mFrameWork.UnregisterService(controls.get());
}

}  // namespace
