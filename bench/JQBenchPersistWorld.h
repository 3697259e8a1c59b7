#pragma once
// Pieces the persistence benchmarks share: a COM object that hands out
// unique ids without waiting for the next second (the framework's waits so
// that ids never repeat), so that loads can follow each other; a class
// director making the resource key lists; and data folders rooted in a
// temporary folder, with the game's folder under "Game/".
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "persist/KVDataFolders.h"
#include "persist/KVResourceKeyList.h"

namespace nJQBench {

class cBenchCOM final : public cJQCOM {
 public:
  bool NewUniqueId(uint32* out) override {
    *out = ++mnNext;
    return true;
  }

 private:
  uint32 mnNext = 0x10000;
};

class cBenchKeyListClasses final : public cJQCOMDirector {
 public:
  explicit cBenchKeyListClasses(uint32 directorId) : mnId(directorId) {
    RegisterClass(kTypeKVResourceKeyList,
                  [] { return static_cast<cIJQUnknown*>(static_cast<cJQPersistResource*>(new cKVResourceKeyList())); });
  }
  uint32 GetDirectorId() override { return mnId; }

 private:
  uint32 mnId;
};

class cBenchGameFolders final : public cKVDataFolders {
 public:
  explicit cBenchGameFolders(const std::string& root) : msRoot(root) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // The game folder and the user's folder both lie under the world's root, so
  // no folder resolves against the current directory.
  void LoadBaseDirectories() override {
    msBase[0] = (msRoot + "/Game/").c_str();
    msBase[3] = (msRoot + "/User/").c_str();
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  std::string msRoot;
};

}  // namespace nJQBench
