// The face system in the running program: its classes in the top director,
// and after a headless start (in a child process) the service is registered,
// running in the late band and answering, with the stand-in's face data rule
// listed, and nothing written in the stand-in's skins folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVMainDirector.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "character/face/KVFaceGeometryBuilder.h"
#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "pattern/KVStandInInstall.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

using namespace nAppTest;

namespace {

TEST(KVMainDirectorFace, MakesTheFaceClasses) {
  struct Case {
    uint32 clsid, iid;
  };
  for (const Case& c : {Case{kClsidFaceSystem, kIIDFaceSystem}, Case{kClsidFaceGeometryBuilder, kIIDFaceGeometryBuilder},
                        Case{kTypeFaceResource, kIIDFaceResource}}) {
    cIJQUnknown* made = nullptr;
    ASSERT_TRUE(KVGetMainDirector()->CreateObject(c.clsid, kIIDJQUnknown, reinterpret_cast<void**>(&made)) && made)
        << std::hex << c.clsid;
    void* face = nullptr;
    EXPECT_TRUE(made->QueryInterface(c.iid, &face)) << std::hex << c.clsid;
    if (face) made->Release();
    made->Release();
  }
}

// At its first tick reports the face system and its rules on stderr.
class cFaceCheckApplication : public cKVApplication {
 public:
  cFaceCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQRefPtr<cIJQSystemService> service;
      JQFrameWorkInstance()->LookupService(kFaceSystemService, kIIDJQSystemService, service.AsOutVoid());
      if (service) std::fprintf(stderr, "face service[%d|%d]\n", service->GetPriority(), int(service->IsRunning()));
      cIKVFaceSystem* face = GetFaceSystem();
      if (face) {
        std::vector<std::string> rules;
        face->ListBlendRules(&rules);
        std::fprintf(stderr, "rules[%zu]\n", rules.size());
        for (const std::string& r : rules) std::fprintf(stderr, "rule[%s]\n", r.c_str());
      }
      cJQRefPtr<cIJQResourceManager> manager;
      JQFrameWorkInstance()->LookupService(kResourceManagerService, kIIDResourceManager, manager.AsOutVoid());
      cIJQPersistResourceFactory* factory = nullptr;
      if (manager && manager->GetFactoryForType(kTypeFaceResource, &factory) && factory) {
        std::fprintf(stderr, "face resource factory\n");
        factory->Release();
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbReported = false;
};

// The stand-in's files under the game's data folder, with their sizes and times.
std::string Listing(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  if (!fs::is_directory(folder)) return "(none)";
  for (const auto& e : fs::directory_iterator(folder, ec))
    text += e.path().filename().string() + ":" + std::to_string(fs::file_size(e.path(), ec)) + ":" +
            std::to_string(fs::last_write_time(e.path(), ec).time_since_epoch().count()) + ";";
  return text;
}

TEST(ProgramFace, AHeadlessStartRunsTheServiceWithTheStandInsRuleAndWritesNothing) {
  const fs::path root = MakeHeadlessHome("kvface");
  ASSERT_FALSE(root.empty());
  const fs::path skins = root / "Game" / "KVData" / "Res" / "Catalog" / "Skins";

  // Without face data: the service runs with no rules and makes no package.
  EXPECT_EXIT(RunFrameWorkAndExit(new cFaceCheckApplication()), testing::ExitedWithCode(0),
              "face service\\[-3000000\\|1\\]\nrules\\[0\\]\nface resource factory\n");
  EXPECT_FALSE(fs::exists(skins));

  // The stand-in installation (made with the scene graph's names running).
  SGMaterialsInstall();
  NameTableInstance().Init();
  ASSERT_TRUE(KVCreateStandInInstall((root / "Game" / "KVData").string(), (root / "User").string(), nullptr));
  NameTableInstance().Shutdown();
  const std::string before = Listing(skins);
  ASSERT_NE(before.find("FaceInfo.package"), std::string::npos);
  EXPECT_EXIT(RunFrameWorkAndExit(new cFaceCheckApplication()), testing::ExitedWithCode(0),
              "face service\\[-3000000\\|1\\]\nrules\\[1\\]\nrule\\[brow,eyes,brow,eyes\\]\nface resource factory\n");
  EXPECT_EQ(Listing(skins), before);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
