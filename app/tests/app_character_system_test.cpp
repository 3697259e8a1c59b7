// The character system in the running program: after a headless start (in a
// child process) the service is registered and running in the late band and
// its tick moves a queued build on; no collection is opened and no file is
// written under the home folder without a catalogue call.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/KVFrameWork.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "character/KVCharacterSystem.h"

using namespace nAppTest;

namespace {

// Queues a build without a description at its first tick and reports the
// service and, three passes later, whether the service's tick ended it.
class cCharacterSystemCheckApplication : public cKVApplication {
 public:
  cCharacterSystemCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    ++mnTicks;
    cJQRefPtr<cIJQSystemService> service;
    JQFrameWorkInstance()->LookupService(kCharacterSystemService, kIIDJQSystemService, service.AsOutVoid());
    cJQRefPtr<cIKVCharacterSystem> system;
    JQFrameWorkInstance()->LookupService(kCharacterSystemService, kIIDCharacterSystem, system.AsOutVoid());
    auto* own = dynamic_cast<cKVCharacterSystem*>(system.get());
    if (mnTicks == 1 && service && own) {
      std::fprintf(stderr, "character system[%d|%d|%zu]\n", service->GetPriority(), int(service->IsRunning()),
                   own->GetSegments().size());
      own->QueueItem(5, nullptr, 1);
    }
    // A few passes of the program's loop before the run ends.
    if (mnTicks < 4) return true;
    if (own) std::fprintf(stderr, "ticked[%zu|%d]\n", own->GetBuildQueue().size(), int(own->IsBuildDone(5)));
    std::fflush(stderr);
    return EndRunAfterCheck(passNumber);
  }

 private:
  int mnTicks = 0;
};

std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(ProgramCharacterSystem, AHeadlessStartTicksTheServiceAndWritesNoCollection) {
  const fs::path root = MakeHeadlessHome("kvcharsys");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cCharacterSystemCheckApplication()), testing::ExitedWithCode(0),
              "character system\\[-3000000\\|1\\|0\\].*ticked\\[0\\|1\\]\n");
  for (const std::string& file : FilesUnder(root)) {
    EXPECT_EQ(file.find("Collections"), std::string::npos) << file;
    EXPECT_EQ(file.find("CustomCollections"), std::string::npos) << file;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
