// Arbitrary bytes as the 'FACE' record of a "FaceInfo.package" made by our
// package writer, loaded by a new face system through a new persistence
// system; then its rules are listed and its limits asked. Nothing may crash,
// leak or read out of bounds, whatever the counts and string lengths say, and
// the package file is never changed.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "character/face/KVFaceSystem.h"
#include "framework/core/JQFrameWork.h"
#include "fuzz_temp.h"
#include "persist/JQResourceKey.h"
#include "persist/KVNewPackageFile.h"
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string root = JQFuzzTempFolder();
  static cJQFrameWork* framework = [] {
    auto* folders = new cFuzzFolders(root);
    folders->RegisterStandardFolders();
    folders->DefineFolder(kDataFolderUserData, 0, (root + "/User/").c_str(), false);
    JQSetDataFolders(folders);
    auto* f = new cJQFrameWork();
    JQSetFrameWork(f);
    return f;
  }();
  const std::string package = root + "/Res/Catalog/Skins/FaceInfo.package";
  std::error_code ec;
  std::filesystem::remove(package, ec);
  const std::string record(reinterpret_cast<const char*>(data), size);
  if (!KVWriteNewPackageFile(package, {{{kTypeFaceData, JQGroupIdFromText("FaceInfo"), 1, 0}, record}})) return 0;
  const std::string written = ReadAll(package);

  auto* persist = new cKVPersistSystem();
  persist->AddRef();
  framework->RegisterService(persist);
  persist->Start();
  {
    cJQRefPtr<cKVFaceSystem> face(new cKVFaceSystem());
    face->LoadFaceData("");
    std::vector<std::string> rules;
    face->ListBlendRules(&rules);
    float32 lower = 0.0f, upper = 0.0f;
    for (const std::string& rule : rules) {
      const size_t comma = rule.find(',');
      const std::string first = rule.substr(0, comma);
      const std::string second = comma == std::string::npos ? "" : rule.substr(comma + 1, rule.find(',', comma + 1) - comma - 1);
      for (sint32 age = 0; age < 6; ++age) face->GetBlendLimits(age, 1, first.c_str(), second.c_str(), &lower, &upper);
    }
  }
  persist->PreAppShutdown();
  persist->Stop();
  framework->UnregisterService(persist);
  persist->Release();
  if (ReadAll(package) != written) std::abort();
  return 0;
}
