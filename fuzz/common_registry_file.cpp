// Arbitrary bytes as the two records of a package registry file (the first
// byte chooses where the version record ends and the digest record begins):
// the registry loads what it can, answers its queries, and what it writes
// back loads again with the same content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/services/KVPackageRegistryService.h"
#include "fuzz/fuzz_temp.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVDataFolders.h"

namespace {

// The data-folder table with the user's folder in the run's temporary folder.
class cFuzzFolders final : public cKVDataFolders {
 public:
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    for (cJQString& base : msBase) base = (JQFuzzTempFolder() + "/Game/").c_str();
  }
  void Setup() {
    RegisterStandardFolders();
    DefineFolder(kDataFolderUserData, 0, (JQFuzzTempFolder() + "/User/").c_str(), false);
    std::error_code ec;
    std::filesystem::create_directories(JQFuzzTempFolder() + "/User", ec);
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }
};

cKVPackageRegistry* NewRegistry() {
  auto* r = static_cast<cKVPackageRegistry*>(static_cast<cIJQSystemService*>(KVNewPackageRegistry()));
  r->AddRef();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cFuzzFolders* folders = [] {
    auto* f = new cFuzzFolders();
    f->Setup();
    JQSetDataFolders(f);
    return f;
  }();
  (void)folders;
  if (JQFuzzTempFolder().empty() || size == 0) return 0;
  const size_t split = size > 1 ? 1 + data[0] % (size - 1) : 1;
  const std::string version(reinterpret_cast<const char*>(data) + 1, split - 1);
  const std::string digests(reinterpret_cast<const char*>(data) + split, size - split);
  cJQString path;
  GetDataFolderPath(kDataFileUserContentRegistry, &path, true, false);
  std::remove(path.ToChar());
  {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(path);
    if (!segment->Open(true, true)) __builtin_trap();  // the run's own folder is writable
    segment->WriteRecord({kTypeKVPackageRegistry, 1, 1, 0}, version.data(), uint32(version.size()));
    segment->WriteRecord({kTypeKVPackageRegistry, 2, 1, 0}, digests.data(), uint32(digests.size()));
    segment->Close();
  }
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  if (!registry->Start()) __builtin_trap();
  sKVVersionTriple triple;
  registry->GetEntryVersion(0, triple);
  uint16 index = 0;
  registry->FindEntryOfName("a", index);
  registry->IsKnownDigest({1, 2, 3, 4});
  // A change makes the entry write itself; it loads again with the change.
  if (!registry->RegisterUserName("fuzz_name", {9, 8, 7, 6})) __builtin_trap();
  if (!registry->SaveUserRegistry()) __builtin_trap();
  registry->Stop();
  cJQRefPtr<cKVPackageRegistry> again;
  again.Attach(NewRegistry());
  again->Start();
  cJQString name;
  if (!again->GetNameOfDigest({9, 8, 7, 6}, name) || std::string(name.ToChar()) != "fuzz_name") __builtin_trap();
  sKVVersionTriple back;
  if (!again->GetEntryVersion(0, back) || back.major != triple.major || back.minor != triple.minor ||
      back.patch != triple.patch)
    __builtin_trap();
  again->Stop();
  return 0;
}
