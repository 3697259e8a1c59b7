// The animation module in the running program: its director sits after the
// scene graph's in the top director's lists, and after a headless start (in
// a child process) its system service is registered and running and the four
// animation resource types have the scene graph's resource factory, with
// nothing of theirs loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimSystem.h"
#include "app/KVFrameWork.h"
#include "app/KVMainDirector.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTraceOutput.h"
#include "persist/JQResourceManager.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "scenegraph/core/SGSystem.h"

using namespace nAppTest;

namespace {

TEST(KVMainDirectorAnimation, FollowsTheSceneGraphInBothLists) {
  std::vector<uint32> ids;
  for (cIJQCOMDirector* d : KVGetMainDirector()->SubDirectors()) ids.push_back(d->GetDirectorId());
  auto at = [&](uint32 id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  ASSERT_LT(size_t(at(kAnimDirectorID)), ids.size());
  EXPECT_GT(at(kAnimDirectorID), at(0xE5074B60));
  const auto& order = KVGetMainDirector()->StartOrder();
  auto sceneGraph = std::find(order.begin(), order.end(), static_cast<cIJQCOMDirector*>(SGGetCOMDirector()));
  ASSERT_NE(sceneGraph, order.end());
  ASSERT_NE(sceneGraph + 1, order.end());
  EXPECT_EQ(*(sceneGraph + 1), static_cast<cIJQCOMDirector*>(GetAnimDirector()));
}

// At its first tick (start-up done) reports the animation service and the
// factories of the animation types on stderr, then ends the run as usual.
class cAnimCheckApplication : public cKVApplication {
 public:
  cAnimCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQRefPtr<cIJQSystemService> service;
      JQFrameWorkInstance()->LookupService(kAnimSystemService, kIIDJQSystemService, service.AsOutVoid());
      if (service)
        std::fprintf(stderr, "anim service[%d|%d]\n", service->GetPriority(), int(service->IsRunning()));
      cJQRefPtr<cIJQResourceManager> manager;
      JQFrameWorkInstance()->LookupService(kResourceManagerService, kIIDResourceManager, manager.AsOutVoid());
      if (manager) {
        for (uint32 type : kAnimResourceTypes) {
          cIJQPersistResourceFactory* factory = nullptr;
          const bool found = manager->GetFactoryForType(type, &factory) && factory;
          const bool sceneGraphs = found && factory == static_cast<cIJQPersistResourceFactory*>(
                                                          cSGClassRegistry::Instance());
          if (factory) factory->Release();
          cJQResourceKeyList cached;
          std::fprintf(stderr, "type[%08x|%d|%u]\n", type, int(sceneGraphs), manager->GetCachedKeysOfType(&cached, type));
        }
      }
      std::fflush(stderr);
    }
    return cKVApplication::Tick(passNumber);
  }

 private:
  bool mbReported = false;
};

[[noreturn]] void RunProgramAndCheckAnimation() {
  std::string problem;
  if (!nJQWin::JQOpenDisplayBackend(problem)) std::_Exit(90);
  JQInstallTraceOutput();
  sJQFrameWorkPlugins plugins;
  JQFillCommandLinePlugins(plugins);
  JQSetFrameWorkPlugins(plugins);
  char name[] = "KV2Roomwright";
  char* argv[] = {name, nullptr};
  auto* commandLine = new cJQCommandLine(1, argv);
  commandLine->AddRef();
  cJQRefPtr<cKVFrameWork> framework(new cKVFrameWork);
  cJQRefPtr<cAnimCheckApplication> application(new cAnimCheckApplication());
  const sint32 result = JQRunFrameWork(framework.get(), static_cast<cIJQApp*>(application.get()), commandLine);
  std::_Exit(result & 0xFF);
}

TEST(ProgramAnimation, AHeadlessStartRegistersTheServiceAndTheFourTypes) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  char pattern[] = "/tmp/kvanim-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "run");
  fs::create_directories(root / "Game" / "KVData");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  setenv("JQ_DISPLAY", "headless", 1);
  WriteFile(root / ".config" / "roomwright" / "registry.txt", GameRegistry((root / "Game").string() + "/"));
  EXPECT_EXIT(RunProgramAndCheckAnimation(), testing::ExitedWithCode(0),
              "anim service\\[199999\\|1\\]\n"
              "type\\[fb00791d\\|1\\|0\\]\ntype\\[fb00791e\\|1\\|0\\]\n"
              "type\\[499743e5\\|1\\|0\\]\ntype\\[4d51f042\\|1\\|0\\]\n");
  // Nothing of the animation types was written anywhere under the home folder.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(file.find("_ansc"), std::string::npos) << entry.path();
    EXPECT_EQ(file.find("_cine"), std::string::npos) << entry.path();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
