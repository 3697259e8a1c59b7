#pragma once
// The pattern tests' world: a temporary data tree with the stand-in game
// installation, a framework holding the persistence system (the resource
// manager), the scene-graph resource types and the name table, and the
// pattern catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternBuild.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVStandInInstall.h"
#include "pattern/tests/registry_fake.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace pattest {

// Dialog answers by message, the messages shown, and the cursor changes.
class ScriptedDialogs final : public cIKVPatternDialogs {
 public:
  sint32 answer[5] = {1, kDialogConfirm, kDialogConfirm, 1, 1};
  std::vector<eKVPatternMessage> shown;
  std::vector<uint32> cursors;
  sint32 ShowMessage(eKVPatternMessage m) override {
    shown.push_back(m);
    return answer[m];
  }
  void SetCursor(uint32 c) override { cursors.push_back(c); }
};

class CountingRegistry final : public RegistryFake {
 public:
  uint32 noted = 0;
  bool RegisterPackage(cJQDBSegment*) override { return ++noted, true; }
  bool IsUserContent(const char*) override { return true; }
};

class PatternWorld : public ::testing::Test {
 public:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    JQSetFrameWork(&mFrameWork);
    ASSERT_TRUE(KVCreateStandInInstall(mTree.Path("Game"), mTree.Path("User"), &mInstall));
    StartPersistAndCatalog();
    mServices.registry = &mRegistry;
    mServices.dialogs = &mDialogs;
    // The framework's ids come one batch a second; tests count instead.
    mServices.uniqueIds = [this](uint32* out, uint32 count) {
      for (uint32 i = 0; i < count; ++i) out[i] = ++mNextId;
      return true;
    };
  }
  // A new persistence system and catalogue over the same folders, as at the
  // next start of the program.
  void Restart() {
    mCatalog->Stop();
    mCatalog->Release();
    mCatalog = nullptr;
    JQSetPersistSystem(nullptr);
    mPersist->PreAppShutdown();
    mPersist->Stop();
    mFrameWork.UnregisterService(mPersist);
    mPersist->Release();
    StartPersistAndCatalog();
  }
  void StartPersistAndCatalog() {
    mPersist = new cKVPersistSystem();
    mPersist->AddRef();
    ASSERT_TRUE(mFrameWork.RegisterService(mPersist));
    mPersist->Start();
    JQSetPersistSystem(mPersist);
    for (uint32 clsid : cSceneGraphSystem::kResourceClasses)
      ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(clsid));
    ASSERT_TRUE(mPersist->OpenResources(0xFFFF));
    mCatalog = new cKVPatternCatalog(mPersist);
    mCatalog->AddRef();
    ASSERT_TRUE(mCatalog->Start());
    mServices.persist = mPersist;
    mServices.catalog = mCatalog;
  }
  void TearDown() override {
    if (mCatalog) {
      mCatalog->Stop();
      mCatalog->Release();
    }
    JQSetPersistSystem(nullptr);
    mPersist->PreAppShutdown();
    mPersist->Stop();
    mFrameWork.UnregisterService(mPersist);
    mPersist->Release();
    JQSetFrameWork(nullptr);
    JQSetDataFolders(nullptr);
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }

  std::string Downloads() const { return mTree.Path("User/Downloads"); }
  std::set<std::string> DownloadsListing() const {
    std::set<std::string> out;
    std::error_code ec;
    if (std::filesystem::is_directory(Downloads()))
      for (auto& e : std::filesystem::directory_iterator(Downloads(), ec)) out.insert(e.path().filename().string());
    return out;
  }
  // A BMP written by the image library: a gradient with transparent pixels.
  std::string WriteImage(sint32 w, sint32 h, const char* name = "work.bmp") {
    std::vector<uint8> px(size_t(w) * h * 4);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        uint8* p = &px[(size_t(y) * w + x) * 4];
        p[0] = uint8(x * 7), p[1] = uint8(y * 5), p[2] = uint8(x ^ y), p[3] = uint8((x + y) & 1 ? 0 : 255);
      }
    std::filesystem::create_directories(mTree.Path("User/Projects"));
    const std::string path = mTree.Path(std::string("User/Projects/") + name);
    EXPECT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, true));
    return path;
  }
  sKVPatternInputs Inputs(sint32 kind, const std::string& image) {
    sKVPatternInputs in;
    in.kind = kind;
    in.name = "My pattern";
    in.price = "007";
    in.description = "Made in a test";
    in.namePlaceholder = "<name>";
    in.pricePlaceholder = "<price>";
    in.descriptionPlaceholder = "<description>";
    in.category = kind == kEntryKindFloor ? 13 : 5;
    in.sound = kind == kEntryKindFloor ? 5 : 1;
    in.tiling = 2;
    in.imagePath = image;
    return in;
  }
  // The catalogue's floor (selector 0) or wall (1) entry of a built group;
  // null when the catalogue lists none.
  cJQRefPtr<cKVPatternCatalogEntry> FindEntry(uint32 group, sint32 selector = 0) {
    tKVEntryList entries;
    mCatalog->GetFloorWallEntries(entries, selector);
    cJQRefPtr<cKVPatternCatalogEntry> found;
    for (auto* e : entries)
      if (e->GetGroup() == group) found = e;
    return found;
  }

  // The stored bytes of a record, as its segment holds them (empty when no
  // segment has it).
  std::string RecordBytes(const cJQResourceKey& key) {
    cJQDBSegment* segment = nullptr;
    if (!mPersist->FindSegmentWithKey(key, &segment) || !segment) return {};
    cJQRefPtr<cJQDBSegment> held;
    held.Attach(segment);
    uint32 size = segment->GetRecordSize(key);
    std::string bytes(size, '\0');
    segment->ReadRecord(key, bytes.data(), size);
    bytes.resize(size);
    return bytes;
  }

  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  // One framework for the whole program: the module COM director keeps the
  // first framework's COM object.
  static cJQFrameWork& SharedFrameWork() {
    static cJQFrameWork* framework = new cJQFrameWork();
    return *framework;
  }
  cJQFrameWork& mFrameWork = SharedFrameWork();
  cKVPersistSystem* mPersist = nullptr;
  cKVPatternCatalog* mCatalog = nullptr;
  sKVStandInInstall mInstall;
  ScriptedDialogs mDialogs;
  CountingRegistry mRegistry;
  sKVPatternServices mServices;
  uint32 mNextId = 0x00ABC000;
};

}  // namespace pattest
