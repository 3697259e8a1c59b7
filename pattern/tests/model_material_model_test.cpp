// The model material service against a small model of its indexes: seeded
// sequences of indexing, re-indexing, deleting, clearing and both queries
// with every filter, compared after each step (found records in order, the
// count of newly indexed records, and the references the indexes hold); and
// seeded sequences of filing, replacing, deleting and loading records in the
// one-file-per-record folder, including files removed behind the service's
// back, compared with the folder's contents.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVModelMaterialService.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"wood", "Wood", "oak", "brass"};
const char* const kModels[] = {"Chair", "chair_cres", "CHAIR", "Lamp", "lamp_CRES", "Table"};
const char* const kSubsets[] = {"seat", "SEAT", "legs", ""};
const uint32 kObjects[] = {0, 7, 9, 0x80000001u};
const cKVGuid kCreators[] = {{}, {1, 1, 1, 1}, {1, 1, 1, 2}};

bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// What the indexes should hold: index A by object id and normalised model
// name, index B naming the object whose list it shares for each name.
struct sIndexModel {
  using tList = std::vector<cKVModelMaterial*>;
  std::map<uint32, std::map<std::string, tList>> byObject;
  std::map<std::string, uint32> byModel;
  uint32 count = 0;

  void Index(cKVModelMaterial* r) {
    const std::string n = KVNormalizeModelName(r->GetModelName().c_str());
    tList& list = byObject[r->GetObjectGUID()][n];
    bool duplicate = false;
    for (cKVModelMaterial* l : list)
      if (l == r || (Same(l->GetSubsetName(), r->GetSubsetName()) && Same(l->GetName(), r->GetName())))
        duplicate = true;
    if (!duplicate) {
      list.push_back(r);
      ++count;
    }
    byModel[n] = r->GetObjectGUID();
  }
  void Delete(cKVModelMaterial* r) {
    const std::string n = KVNormalizeModelName(r->GetModelName().c_str());
    auto o = byObject.find(r->GetObjectGUID());
    if (o == byObject.end()) return;
    auto l = o->second.find(n);
    if (l == o->second.end()) return;
    l->second.erase(std::remove(l->second.begin(), l->second.end(), r), l->second.end());
    byModel[n] = r->GetObjectGUID();
  }
  static bool Passes(cKVModelMaterial* r, const char* subset, const cKVGuid* creator) {
    if (subset && !Same(r->GetSubsetName(), subset)) return false;
    return !creator || r->GetCreator() == *creator;
  }
  tList ByModel(const char* model, const char* subset, const cKVGuid* creator) const {
    tList out;
    const std::string n = KVNormalizeModelName(model);
    auto b = byModel.find(n);
    if (b == byModel.end()) return out;
    for (cKVModelMaterial* r : byObject.at(b->second).at(n))
      if (Passes(r, subset, creator)) out.push_back(r);
    return out;
  }
  tList ByObject(uint32 id, const char* model, const char* subset, const cKVGuid* creator) const {
    tList out;
    for (const auto& [object, names] : byObject) {
      if (id != 0 && object != id) continue;
      for (const auto& [name, list] : names) {
        if (id != 0 && model && name != KVNormalizeModelName(model)) continue;
        for (cKVModelMaterial* r : list)
          if (Passes(r, subset, creator)) out.push_back(r);
      }
    }
    return out;
  }
  uint32 Held(cKVModelMaterial* r) const {
    uint32 n = 0;
    for (const auto& [object, names] : byObject)
      for (const auto& [name, list] : names) n += uint32(std::count(list.begin(), list.end(), r));
    return n;
  }
};

std::vector<cKVModelMaterial*> Pointers(const tKVModelMaterialList& list) {
  std::vector<cKVModelMaterial*> out;
  for (const auto& r : list) out.push_back(r.get());
  return out;
}

TEST(ModelMaterialIndexModel, SeededSequencesMatchTheModel) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    cJQRefPtr<cKVModelMaterialService> service(new cKVModelMaterialService());
    sIndexModel model;
    uint32 countBase = 0;  // the service's count when the model's count was last zero
    std::vector<cJQRefPtr<cKVModelMaterial>> records;
    for (int step = 0; step < 120; ++step) {
      const size_t op = pick(10);
      std::string what;
      if (op <= 3 || records.empty()) {
        cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
        r->SetName(kNames[pick(std::size(kNames))]);
        r->SetObjectGUID(kObjects[pick(std::size(kObjects))]);
        r->SetModelName(kModels[pick(std::size(kModels))]);
        r->SetSubsetName(kSubsets[pick(std::size(kSubsets))]);
        r->SetCreator(kCreators[pick(std::size(kCreators))]);
        records.push_back(r);
        service->IndexRecord(r.get());
        model.Index(r.get());
        what = "index new";
      } else if (op == 4) {
        cKVModelMaterial* r = records[pick(records.size())].get();
        service->IndexRecord(r);
        model.Index(r);
        what = "index again";
      } else if (op == 5) {
        cKVModelMaterial* r = records[pick(records.size())].get();
        // Keyless records: the segment refuses, the indexes still let go.
        EXPECT_FALSE(service->DeleteRecord(r));
        model.Delete(r);
        what = "delete";
      } else if (op == 6 && pick(4) == 0) {
        service->Clear();
        model = sIndexModel();
        countBase = service->GetIndexedCount();
        what = "clear";
      } else {
        const char* m = pick(5) ? kModels[pick(std::size(kModels))] : "nothing";
        const char* subset = pick(2) ? kSubsets[pick(std::size(kSubsets))] : nullptr;
        const cKVGuid* creator = pick(2) ? &kCreators[pick(std::size(kCreators))] : nullptr;
        tKVModelMaterialList found;
        found.emplace_back(records[0]);  // a query empties the out list first
        if (op % 2) {
          service->FindByModel(found, m, subset, creator);
          EXPECT_EQ(Pointers(found), model.ByModel(m, subset, creator)) << "seed " << seed << " step " << step;
        } else {
          const uint32 id = pick(3) ? kObjects[pick(std::size(kObjects))] : 12345;
          const char* byName = pick(2) ? m : nullptr;
          service->FindByObject(found, id, byName, subset, creator);
          EXPECT_EQ(Pointers(found), model.ByObject(id, byName, subset, creator))
              << "seed " << seed << " step " << step << " object " << id;
        }
        what = "find";
      }
      ASSERT_EQ(service->GetIndexedCount() - countBase, model.count) << "seed " << seed << " step " << step << " "
                                                                      << what;
      for (const auto& r : records)
        ASSERT_EQ(r->GetReferenceCount(), 1 + model.Held(r.get()))
            << "seed " << seed << " step " << step << " " << what << ": references of " << r->GetName();
      if (::testing::Test::HasFailure()) return;
    }
    service.Clear();
    for (const auto& r : records) EXPECT_EQ(r->GetReferenceCount(), 1u) << "the service let every record go";
  }
}

// The service over a "Materials/" folder of ".matle" files. The model is the
// set of stored records (instance -> name, object, model, subset); after each
// load the index holds, for each stored record, one record read back with
// those values (the first of equal name and subset per object and model).
class ModelMaterialFolderModel : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("Game/Res/Catalog/Materials");
  }
  void TearDown() override {
    Close();
    JQSetDataFolders(nullptr);
  }
  // A new manager and service over the folder.
  void Open() {
    Close();
    mManager = new cJQResourceManager();
    mManager->AddRef();
    mService = new cKVModelMaterialService(mManager);
    mService->AddRef();
  }
  void Close() {
    if (mService) {
      mService->Stop();
      mService->Release();
      mService = nullptr;
    }
    if (mManager) {
      mManager->Stop();
      mManager->Release();
      mManager = nullptr;
    }
  }
  std::string Folder() const { return mTree.Path("Game/Res/Catalog/Materials"); }
  size_t FileCount() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Folder(), ec))
      if (e.path().extension() == ".matle") ++n;
    return n;
  }

  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  cJQResourceManager* mManager = nullptr;
  cKVModelMaterialService* mService = nullptr;
};

struct sStored {
  std::string name, model, subset;
  uint32 object = 0;
  bool operator<(const sStored& o) const {
    return std::tie(object, model, subset, name) < std::tie(o.object, o.model, o.subset, o.name);
  }
  bool operator==(const sStored& o) const {
    return object == o.object && model == o.model && subset == o.subset && name == o.name;
  }
};

std::string FileWithInstance(const std::string& folder, uint32 instance) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", instance);
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = char(tolower(c));
    if (lower.rfind(hex, 0) == 0) return e.path().string();
  }
  return {};
}

TEST_F(ModelMaterialFolderModel, SeededFilingReplacingDeletingAndVanishingFiles) {
  for (uint32 seed = 1; seed <= 8; ++seed) {
    // A fresh manager and service over the emptied folder for each seed.
    Open();
    ASSERT_TRUE(mService->Start());
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::map<uint32, sStored> stored;                    // by instance
    std::map<uint32, cJQRefPtr<cKVModelMaterial>> live;  // the objects filed or found, by instance
    const uint32 base = seed * 0x100;
    std::string trace;
    std::set<uint32> vanished;
    for (int step = 0; step < 40; ++step) {
      const size_t op = pick(8);
      const uint32 instance = base + 1 + uint32(pick(6));
      std::string what;
      if (op <= 2) {
        // The folder segment keeps listing a record whose file was removed
        // behind its back and will not write it again; such keys are not
        // filed again here.
        if (vanished.count(instance)) continue;
        // File a record under the instance: new, or replacing the stored one
        // (a fresh object, or the one in use changed in place).
        cJQRefPtr<cKVModelMaterial> r;
        auto l = live.find(instance);
        if (l != live.end() && pick(2)) r = l->second;
        else r = new cKVModelMaterial();
        sStored s{kNames[pick(std::size(kNames))], kModels[pick(std::size(kModels))],
                  kSubsets[pick(std::size(kSubsets))], kObjects[1 + pick(3)]};
        r->SetName(s.name.c_str());
        r->SetModelName(s.model.c_str());
        r->SetSubsetName(s.subset.c_str());
        r->SetObjectGUID(s.object);
        r->SetKey({0, 0, instance, 0});
        ASSERT_TRUE(mService->FileNewRecord(r.get(), nullptr)) << "seed " << seed << " step " << step << ": " << trace;
        stored[instance] = s;
        live[instance] = r;
        what = "file";
      } else if (op == 3) {
        // A file removed behind the service's back.
        const std::string path = FileWithInstance(Folder(), instance);
        if (!path.empty()) fs::remove(path);
        if (stored.erase(instance)) vanished.insert(instance);
        what = "vanish";
      } else if (op == 4) {
        auto l = live.find(instance);
        if (l == live.end()) continue;
        const bool had = stored.count(instance) != 0;
        const bool deleted = mService->DeleteRecord(l->second.get());
        if (had) {
          EXPECT_TRUE(deleted) << "seed " << seed << " step " << step;
        }
        stored.erase(instance);
        what = "delete";
      } else {
        // Reload from scratch and compare the index with what is stored.
        mService->Clear();
        for (uint32 i = base + 1; i <= base + 6; ++i)
          mManager->UncacheResource({kTypeModelMaterial, kModelMaterialDefaultGroup, i, 0});
        live.clear();
        const uint32 count = mService->LoadAll();
        tKVModelMaterialList found;
        mService->FindByObject(found, 0, nullptr, nullptr, nullptr);
        std::multiset<sStored> got;
        for (const auto& r : found) {
          if (r->GetInstance() <= base || r->GetInstance() > base + 6) continue;
          got.insert({r->GetName(), r->GetModelName(), r->GetSubsetName(), r->GetObjectGUID()});
          live[r->GetInstance()] = r;
        }
        sIndexModel expect;  // the duplicate rule over the stored records
        std::vector<cJQRefPtr<cKVModelMaterial>> keep;
        // Of equal name and subset the first loaded stays: in the order the
        // manager lists the keys.
        cJQResourceKeyList keys;
        mManager->GetSegmentKeysOfType(&keys, kTypeModelMaterial);
        for (const cJQResourceKey& k : keys) {
          auto found = stored.find(k.mnInstance);
          if (found == stored.end() || k.mnGroup != kModelMaterialDefaultGroup) continue;
          const sStored& s = found->second;
          cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
          r->SetName(s.name.c_str());
          r->SetModelName(s.model.c_str());
          r->SetSubsetName(s.subset.c_str());
          r->SetObjectGUID(s.object);
          keep.push_back(r);
          expect.Index(r.get());
        }
        std::multiset<sStored> want;
        for (cKVModelMaterial* r : expect.ByObject(0, nullptr, nullptr, nullptr))
          want.insert({r->GetName(), r->GetModelName(), r->GetSubsetName(), r->GetObjectGUID()});
        std::vector<sStored> gotList(got.begin(), got.end()), wantList(want.begin(), want.end());
        EXPECT_EQ(gotList.size(), wantList.size()) << "seed " << seed << " step " << step;
        auto show = [](const std::vector<sStored>& v) {
          std::string t;
          for (const sStored& x : v)
            t += std::to_string(x.object) + "/" + x.model + "/" + x.subset + "/" + x.name + " ";
          return t;
        };
        EXPECT_TRUE(gotList == wantList) << "seed " << seed << " step " << step << "\n got  " << show(gotList)
                                         << "\n want " << show(wantList) << "\n " << trace;
        EXPECT_EQ(count, found.size()) << "seed " << seed << " step " << step;
        what = "load";
      }
      trace += what + "(" + std::to_string(instance - base) + ") ";
      EXPECT_EQ(FileCount(), stored.size()) << "seed " << seed << " step " << step << " " << what;
      if (::testing::Test::HasFailure()) return;
    }
    // Leave the folder empty for the next seed.
    for (const auto& [i, s] : stored) fs::remove(FileWithInstance(Folder(), i));
  }
}

// The stored form: seeded records written as a property set with some
// properties taken out, stored as bytes and read over a record holding other
// values. A missing property leaves its field as it was, except
// "defaultMaterial", which reads as false.
TEST(ModelMaterialStoredFormModel, SeededRoundTripsAndMissingProperties) {
  const char* const texts[] = {"", "wood", "Stühl_cres", "a b/c\\d", "x\"y'z", "名前"};
  const uint32 words[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x1234ABCD};
  const char* const props[] = {"flags", "name", "creator", "objectGUID", "modelName", "materialStateFlags",
                               "objectStateIndex", "family", "subsetName", "defaultMaterial"};
  for (uint32 seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    auto word = [&] { return words[rng() % std::size(words)]; };
    auto text = [&] { return texts[rng() % std::size(texts)]; };
    auto fill = [&](cKVModelMaterial* r) {
      r->SetName(text());
      r->SetFlags(word());
      r->SetCreator({word(), word(), word(), word()});
      r->SetObjectGUID(word());
      r->SetModelName(text());
      r->SetSubsetName(text());
      r->SetDefaultMaterial(rng() % 2);
      r->SetMaterialStateFlags(word());
      r->SetObjectStateIndex(sint32(word()));
      r->SetFamily({word(), word(), word(), word()});
    };
    cJQRefPtr<cKVModelMaterial> written(new cKVModelMaterial()), read(new cKVModelMaterial()),
        old(new cKVModelMaterial());
    fill(written.get());
    fill(read.get());
    old->CopyFrom(*read);
    std::set<std::string> present;
    for (const char* p : props)
      if (rng() % 3) present.insert(p);

    cJQRefPtr<cJQMemoryStream> bytes(new cJQMemoryStream());
    ASSERT_TRUE(KVWritePropertyRecordBytes(*bytes, [&](cIJQPropertyMapString& out) {
      written->WriteProperties(out);
      for (const char* p : props)
        if (!present.count(p)) out.RemoveValue(p);
    }));
    ASSERT_TRUE(KVReadModelMaterialBytes(read.get(), *bytes)) << "seed " << seed;

    auto from = [&](const char* p) { return present.count(p) ? written.get() : old.get(); };
    std::string wrong;
    if (read->GetName() != from("name")->GetName()) wrong += " name";
    if (read->GetFlags() != from("flags")->GetFlags()) wrong += " flags";
    if (!(read->GetCreator() == from("creator")->GetCreator())) wrong += " creator";
    if (read->GetObjectGUID() != from("objectGUID")->GetObjectGUID()) wrong += " objectGUID";
    if (read->GetModelName() != from("modelName")->GetModelName()) wrong += " modelName";
    if (read->GetSubsetName() != from("subsetName")->GetSubsetName()) wrong += " subsetName";
    if (read->GetMaterialStateFlags() != from("materialStateFlags")->GetMaterialStateFlags()) wrong += " stateFlags";
    if (read->GetObjectStateIndex() != from("objectStateIndex")->GetObjectStateIndex()) wrong += " stateIndex";
    if (!(read->GetFamily() == from("family")->GetFamily())) wrong += " family";
    if (read->IsDefaultMaterial() != (present.count("defaultMaterial") && written->IsDefaultMaterial()))
      wrong += " defaultMaterial";
    if (read->GetKind() != 1) wrong += " kind";
    EXPECT_EQ(wrong, "") << "seed " << seed;
    if (::testing::Test::HasFailure()) return;
  }
}

// Game data copied from another system differs in letter case: a package
// spelled "MATERIALS.PACKAGE" and record files with ".MATLE" are found.
TEST_F(ModelMaterialFolderModel, NamesInAnotherCaseAreFound) {
  Open();
  ASSERT_TRUE(mService->Start());
  cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
  r->SetName("wood");
  r->SetModelName("Chair");
  r->SetKey({0, 0, 0x61, 0});
  ASSERT_TRUE(mService->FileNewRecord(r.get(), nullptr));
  const std::string file = FileWithInstance(Folder(), 0x61);
  ASSERT_FALSE(file.empty());
  std::string upper = file.substr(0, file.size() - 5) + "MATLE";
  fs::rename(file, upper);
  Open();
  ASSERT_TRUE(mService->Start());
  EXPECT_EQ(mService->LoadAll(), 1u) << "a record file with an upper-case extension";
  fs::remove(upper);

  cJQRefPtr<cJQMemoryStream> bytes(new cJQMemoryStream());
  ASSERT_TRUE(KVWriteModelMaterialBytes(r.get(), *bytes));
  jqrestest::WritePackage(Folder() + "/MATERIALS.PACKAGE",
                          {{{kTypeModelMaterial, kModelMaterialDefaultGroup, 0x62, 0},
                            std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize())}});
  Open();
  ASSERT_TRUE(mService->Start());
  EXPECT_EQ(mService->LoadFromSegment(mService->GetRecordsSegment()), 1u) << "the package in another case";
}

// A folder spelled in another case on disk.
TEST(ModelMaterialFolderCase, AFolderInAnotherCaseIsUsed) {
  jqrestest::TempTree tree;
  jqrestest::TestDataFolders folders{tree};
  folders.Setup();
  JQSetDataFolders(&folders);
  tree.MakeDir("Game/Res/Catalog/MATERIALS");
  cJQRefPtr<cJQResourceManager> manager(new cJQResourceManager());
  {
    cJQRefPtr<cKVModelMaterialService> service(new cKVModelMaterialService(manager.get()));
    ASSERT_TRUE(service->Start());
    cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
    r->SetName("wood");
    r->SetModelName("Chair");
    r->SetKey({0, 0, 0x71, 0});
    EXPECT_TRUE(service->FileNewRecord(r.get(), nullptr));
    const fs::path folder = tree.Path("Game/Res/Catalog/MATERIALS");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the record's file";
    EXPECT_FALSE(fs::exists(tree.Path("Game/Res/Catalog/Materials"))) << "no second folder";
    service->Stop();
  }
  manager->Stop();
  JQSetDataFolders(nullptr);
}

// The reload message reaches a started service through the framework's
// message server, and a stopped one no longer.
TEST_F(ModelMaterialFolderModel, TheReloadMessageReachesTheServiceWhileItRuns) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  ASSERT_TRUE(framework.RegisterService(server.get()));
  Open();
  ASSERT_TRUE(mService->Start());
  cJQRefPtr<cKVModelMaterial> r(new cKVModelMaterial());
  r->SetName("wood");
  r->SetModelName("Chair");
  r->SetKey({0, 0, 0x51, 0});
  ASSERT_TRUE(mService->FileNewRecord(r.get(), nullptr));
  auto send = [&](uint32 type) {
    cJQRefPtr<cJQMessage> message(new cJQMessage());
    message->SetType(type);
    server->Send(message.get());
  };
  auto indexed = [&] {
    tKVModelMaterialList found;
    mService->FindByObject(found, 0, nullptr, nullptr, nullptr);
    return found.size();
  };
  send(0x1234);
  EXPECT_EQ(indexed(), 0u);
  send(kMsgReloadModelMaterials);
  EXPECT_EQ(indexed(), 1u);
  mService->Stop();
  send(kMsgReloadModelMaterials);
  EXPECT_EQ(indexed(), 0u) << "a stopped service does not listen";
  Close();
  framework.UnregisterService(server.get());
  JQSetFrameWork(nullptr);
}

}  // namespace
