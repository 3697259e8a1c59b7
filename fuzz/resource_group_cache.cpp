// Arbitrary bytes as the "Groups.cache" file of the user data folder: the
// persistence system must read what it can, never crash, and write a sound
// cache file afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_temp.h"
#include "persist/KVPersistSystem.h"

namespace {

class cFuzzFolders final : public cKVDataFolders {
 public:
  explicit cFuzzFolders(const std::string& root) : msRoot(root) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    for (auto& b : msBase) b = (msRoot + "/").c_str();
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  std::string msRoot;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string root = JQFuzzTempFolder();
  static cFuzzFolders* folders = [] {
    auto* f = new cFuzzFolders(root);
    f->RegisterStandardFolders();
    f->DefineFolder(kDataFolderUserData, 0, (root + "/").c_str(), false);
    JQSetDataFolders(f);
    return f;
  }();
  (void)folders;
  {
    std::ofstream out(root + "/Groups.cache", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto* system = new cKVPersistSystem();
  system->AddRef();
  system->LoadGroupCache();
  system->SaveGroupCache();
  system->Release();
  return 0;
}
