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
#include "persist/KVPersistSystem.h"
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

// A started persistence system; the caller holds its one reference.
inline cKVPersistSystem* StartPersistSystem() {
  auto* s = new cKVPersistSystem();
  s->AddRef();
  s->Start();
  return s;
}

// Shuts the system down as the program does at exit and lets it go.
inline void StopPersistSystem(cKVPersistSystem*& s) {
  if (!s) return;
  s->PreAppShutdown();
  s->Stop();
  s->Release();
  s = nullptr;
}

// The group cache's one record ('KVPS') in a cache file: read whole (empty when
// the file or the record is missing), or written as the file's only record.
inline const cJQResourceKey kGroupCacheKey{0x4B565053, 1, 1, 0};

inline std::vector<uint8> ReadGroupCacheRecord(const std::string& path) {
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.c_str()));
  std::vector<uint8> bytes;
  if (!file->Open(true, false)) return bytes;
  bytes.resize(1 << 20);
  uint32 size = uint32(bytes.size());
  if (file->ReadRecord(kGroupCacheKey, bytes.data(), size) == 0xFFFFFFFF) size = 0;
  bytes.resize(size);
  file->Close();
  file->Shutdown();
  return bytes;
}

// True when the file was written.
inline bool WriteGroupCacheRecord(const std::string& path, const std::vector<uint8>& bytes) {
  std::filesystem::remove(path);
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(path.c_str()));
  const bool ok = file->Open(true, true) && file->WriteRecord(kGroupCacheKey, bytes.data(), uint32(bytes.size()));
  file->Close();
  file->Shutdown();
  return ok;
}

}  // namespace jqrestest
