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
#include "app/tests/app_program_run.h"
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
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbReported = false;
};

TEST(ProgramAnimation, AHeadlessStartRegistersTheServiceAndTheFourTypes) {
  const fs::path root = MakeHeadlessHome("kvanim");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cAnimCheckApplication()), testing::ExitedWithCode(0),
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
