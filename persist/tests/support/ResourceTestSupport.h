#pragma once
// Fixtures for the resource-system tests: a temporary data tree laid out like
// the game's and the user's data folders, the data-folder table over it, and
// packages written with the package writer.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "persist/JQDBPackageFile.h"
#include "persist/KVDataFolders.h"
#include "persist/tests/support/PackageCheck.h"

namespace jqrestest {

class TempTree {
 public:
  TempTree() {
    std::string t = (std::filesystem::temp_directory_path() / "jqrestestXXXXXX").string();
    mRoot = ::mkdtemp(t.data());
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  std::string Path(const std::string& relative) const { return mRoot + "/" + relative; }
  void MakeDir(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }
  const std::string& Root() const { return mRoot; }

 private:
  std::string mRoot;
};

// The table with the game's folder at Game/, the user's at User/.
class TestDataFolders final : public cKVDataFolders {
 public:
  explicit TestDataFolders(const TempTree& tree) : mTree(tree) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    msBase[0] = (mTree.Path("Game") + "/").c_str();
    msBase[1] = (mTree.Path("Program") + "/").c_str();
    msBase[2] = (mTree.Path("Other") + "/").c_str();
    msBase[3] = (mTree.Path("Logs") + "/").c_str();
  }
  void Setup() {
    RegisterStandardFolders();
    DefineFolder(kDataFolderUserData, 0, (mTree.Path("User") + "/").c_str(), false);
    DefineFolder(kDataFolderLocalizedRes, kDataFolderRes, "Locale/English/", false);
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  const TempTree& mTree;
};

struct Rec {
  cJQResourceKey key;
  std::string bytes;
};

// Writes a package with the package writer.
inline void WritePackage(const std::string& path, const std::vector<Rec>& records) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto* p = new cJQDBSegmentPackedFile();
  p->AddRef();
  p->Init();
  p->SetPath(cJQString(path.c_str()));
  p->Open(true, true);
  for (const Rec& r : records) p->WriteRecord(r.key, r.bytes.data(), uint32(r.bytes.size()));
  p->Close();
  p->Shutdown();
  p->Release();
}

}  // namespace jqrestest

#include <map>

#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"

namespace jqrestest {

// A package segment with the product interface's plain fields (own group,
// origin class, type modes); key mappers are kept but not applied. Stands in
// for the product package segment in these tests.
class TestProductPackage final : public cJQDBSegmentPackedFile, public cIKVPersistSegment {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDKVPersistSegment) {
      *out = static_cast<cIKVPersistSegment*>(this);
      AddRef();
      return true;
    }
    return cJQDBSegmentPackedFile::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return cJQDBSegmentPackedFile::AddRef(); }
  uint32 Release() override { return cJQDBSegmentPackedFile::Release(); }
  cJQDBSegment* GetSegment() override { return this; }
  uint32 GetOwnGroup() override { return mnOwn; }
  void SetOwnGroup(uint32 g) override { mnOwn = g; }
  uint32 GetOriginClass() override { return mnOrigin; }
  void SetOriginClass(uint32 o) override { mnOrigin = o; }
  void AddReadMapper(cIKVKeyMapper*) override {}
  void AddWriteMapper(cIKVKeyMapper*) override {}
  bool MapKeyForWrite(const cJQResourceKey& k, cJQResourceKey& o) override {
    o = k;
    return false;
  }
  bool MapKeyForRead(const cJQResourceKey& k, cJQResourceKey& o) override {
    o = k;
    return false;
  }
  bool SetTypeMode(uint32 type, uint32 mode) override {
    if (mode == 0xFFFFFFFF) return mModes.erase(type) != 0;
    mModes[type] = mode;
    return true;
  }
  uint32 GetTypeMode(uint32 type) override {
    auto it = mModes.find(type);
    return it == mModes.end() ? 0xFFFFFFFF : it->second;
  }

 private:
  uint32 mnOwn = 0, mnOrigin = 0;
  std::map<uint32, uint32> mModes;
};

// The persistence system making TestProductPackage objects for packages.
class TestPersistSystem final : public cKVPersistSystem {
 public:
  bool CreateSegmentObject(uint32 kind, cJQDBSegment** out) override {
    if (kind != kSegmentKindPackage) return cKVPersistSystem::CreateSegmentObject(kind, out);
    auto* s = new TestProductPackage();
    s->AddRef();
    *out = s;
    return true;
  }
};

}  // namespace jqrestest
