// The skin catalogue in the running program: the character director sits
// after the animation director in the top director's lists, and after a
// headless start (in a child process) the catalogue service is registered and
// running in the late band, the nine descriptor types have its descriptor
// factory, and nothing is loaded or opened before the first query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "anim/runtime/AnimDirector.h"
#include "app/KVFrameWork.h"
#include "app/KVMainDirector.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "character/skins/KVSkinCatalog.h"
#include "common/services/KVCommonDirectors.h"
#include "persist/JQResourceManager.h"

using namespace nAppTest;

namespace {

TEST(KVMainDirectorCharacter, FollowsTheAnimationDirectorInBothLists) {
  std::vector<uint32> ids;
  for (cIJQCOMDirector* d : KVGetMainDirector()->SubDirectors()) ids.push_back(d->GetDirectorId());
  auto at = [&](uint32 id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  ASSERT_LT(size_t(at(kKVCharacterCOMDirectorId)), ids.size());
  EXPECT_GT(at(kKVCharacterCOMDirectorId), at(kAnimDirectorID));
  const auto& order = KVGetMainDirector()->StartOrder();
  auto animation = std::find(order.begin(), order.end(), static_cast<cIJQCOMDirector*>(GetAnimDirector()));
  auto character = std::find(order.begin(), order.end(), static_cast<cIJQCOMDirector*>(KVGetCharacterCOMDirector()));
  ASSERT_NE(character, order.end());
  EXPECT_LT(animation, character);
}

// At its first tick reports the catalogue service, the descriptor types'
// factory and the catalogue's state before and after one query.
class cCatalogCheckApplication : public cKVApplication {
 public:
  cCatalogCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQRefPtr<cIJQSystemService> service;
      JQFrameWorkInstance()->LookupService(kSkinCatalogService, kIIDJQSystemService, service.AsOutVoid());
      cJQRefPtr<cIKVSkinCatalog> catalog;
      JQFrameWorkInstance()->LookupService(kSkinCatalogService, kIIDSkinCatalog, catalog.AsOutVoid());
      if (service && catalog) {
        std::fprintf(stderr, "catalog service[%d|%d|%x]\n", service->GetPriority(), int(service->IsRunning()),
                     catalog->GetCategoryMask());
        auto* own = dynamic_cast<cKVSkinCatalog*>(catalog.get());
        std::fprintf(stderr, "before query[%d|%zu]\n", int(own && own->IsLoaded()),
                     own ? own->GetSegments().size() : 99);
        tKVSkinList skins;
        catalog->FindSkins(skins, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
        std::fprintf(stderr, "after query[%d|%x|%zu]\n", int(own && own->IsLoaded()), catalog->GetCategoryMask(),
                     skins.size());
      }
      cJQRefPtr<cIJQResourceManager> manager;
      JQFrameWorkInstance()->LookupService(kResourceManagerService, kIIDResourceManager, manager.AsOutVoid());
      if (manager) {
        int descriptorFactories = 0;
        for (uint32 type : cKVCharacterDescriptorFactory::kTypes) {
          cIJQPersistResourceFactory* factory = nullptr;
          if (manager->GetFactoryForType(type, &factory) && factory) {
            if (dynamic_cast<cKVCharacterDescriptorFactory*>(factory)) ++descriptorFactories;
            factory->Release();
          }
        }
        std::fprintf(stderr, "descriptor types[%d]\n", descriptorFactories);
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbReported = false;
};

TEST(ProgramSkinCatalog, AHeadlessStartRunsTheServiceAndLoadsOnlyOnAQuery) {
  const fs::path root = MakeHeadlessHome("kvskincat");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cCatalogCheckApplication()), testing::ExitedWithCode(0),
              "catalog service\\[-3000000\\|1\\|0\\]\n"
              "before query\\[0\\|0\\]\n"
              "after query\\[1\\|7ff\\|0\\]\n"
              "descriptor types\\[9\\]\n");
  // The load made no package anywhere under the home folder.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().filename().string(), "Skins.package") << entry.path();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
