// Arbitrary bytes as the graphics rules script run for a fake adapter record
// (first byte even), or as the saved "activeDeviceList" the configuration
// manager chooses the active device from (first byte odd; the second byte is
// the saved "activeDeviceNum"). A script error is an answer; a crash, a read
// outside the text or an active device past the records is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command/JQCommandError.h"
#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "fuzz/fuzz_temp.h"
#include "persist/KVDataFolders.h"

namespace {

// The rules script and the logs folder in the run's temporary folder.
class cFuzzFolders final : public cKVDataFolders {
 public:
  // The object is a plain member of sWorld, so counting references would serve no purpose; both
  // calls return a constant and nothing here deletes it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
  bool GetFolderPath(uint32 id, cIJQString* out, bool, bool) override {
    if (id != kDataFolderLogs) return false;
    out->AssignCString((JQFuzzTempFolder() + "/Logs/").c_str());
    return true;
  }
  bool GetFolderPathList(uint32 id, tJQStringList* out, bool, bool) override {
    if (id != kDataFileGraphicsRules) return false;
    out->emplace_back(JQFuzzTempPath("rules.sgr").c_str());
    return true;
  }
};

// Builds a record that differs between calls only in index and description. The texts and numbers
// are filled in before Reset and BuildRecordText run.
std::unique_ptr<cKVDeviceConfiguration> FakeRecord(sint32 index, const char* description) {
  auto r = std::make_unique<cKVDeviceConfiguration>();
  r->mnDeviceIndex = index;
  r->mTexts[kKVTextCardName].AssignCString(description);
  r->mTexts[kKVTextCardChipset].AssignCString("Vendor: 4a51, Device: 0d39, Board: 00000000, Chipset: 0000");
  r->mTexts[kKVTextDriverVersion].AssignCString("6.14.10.5303, GUID: 00000000000000000000000000000000");
  r->mTexts[kKVTextComputerName].AssignCString("fuzz");
  r->mNumbers[kKVNumDriverBuild] = 5303;
  r->Reset();
  r->BuildRecordText();
  return r;
}

// The framework, folders and command line are handed out by address, so this object must outlive
// the manager that uses them.
struct sWorld {
  cFuzzFolders folders;
  cJQFrameWork framework;
  cJQPropertyService* service = nullptr;
  cJQCommandLine commandLine{"fuzz -writeLog:off"};
  cKVConfigurationManager* manager = nullptr;
};

sWorld* World() {
  // Built on the first call and never freed. Later inputs reuse the same manager and property
  // service, so values set by one input remain until overwritten.
  static sWorld* world = [] {
    auto* w = new sWorld();
    std::error_code ec;
    std::filesystem::create_directories(JQFuzzTempFolder() + "/Logs", ec);
    JQSetDataFolders(&w->folders);
    w->service = new cJQPropertyService();
    w->service->AddRef();
    w->framework.RegisterService(w->service);
    JQSetFrameWork(&w->framework);
    w->manager = static_cast<cKVConfigurationManager*>(static_cast<cIKVConfigurationManager*>(KVNewConfigurationManager()));
    w->manager->AddRef();
    w->manager->UseCommandLine(&w->commandLine);
    w->manager->Init();
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are needed before the text starts; with fewer, size - 2 would wrap around. Exactly
  // two bytes give an empty text.
  if (JQFuzzTempFolder().empty() || size < 2) return 0;
  sWorld* world = World();
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if ((data[0] & 1) == 0) {
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before it is run.
    std::ofstream(JQFuzzTempPath("rules.sgr"), std::ios::binary) << text;
    auto record = FakeRecord(0, "JQ Card");
    try {
      world->manager->RunRulesScript(*record);
    } catch (const nJQCommandParser::cError&) {
    }
    // Settings numbered 0 to kKVMaxConfigSetting make at most kKVMaxConfigSetting + 1 entries.
    for (const cKVConfigOption& option : record->mOptions)
      if (option.mSettings.size() > static_cast<size_t>(kKVMaxConfigSetting) + 1) std::abort();
    return 0;
  }
  cIJQPropertyMapString* global = world->service;
  // The byte is read as signed, so 0xFF is saved as -1 and 0x80 as -128.
  global->SetValue("activeDeviceNum", AnySint32(static_cast<sint32>(static_cast<int8_t>(data[1]))));
  // Passed as a C string, so the saved list ends at the first NUL in the input.
  global->SetValue("activeDeviceList", AnyString(text.c_str()));
  std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
  // Two records share a description and the third has a semicolon in its own.
  records.push_back(FakeRecord(0, "JQ Card"));
  records.push_back(FakeRecord(1, "JQ Card"));
  records.push_back(FakeRecord(2, "Other; Card"));
  // Replaces any script left by an earlier even input, which would otherwise influence this one.
  std::ofstream(JQFuzzTempPath("rules.sgr"), std::ios::binary) << "uintProp configParserErrorCode 0\n";
  world->manager->ConfigureRecords(std::move(records));
  const sint32 active = world->manager->GetActiveDeviceIndex();
  // With three records the valid indices are 0 to 2; -1 is accepted too.
  if (active < -1 || active >= 3) std::abort();
  return 0;
}
