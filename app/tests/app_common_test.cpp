// The product services in the running program: the top director holds the
// character and common directors (the character director started first), and
// after a headless start over a stand-in installation the common system, the
// cheat system and the pattern catalogue answer, the catalogue holds the
// stand-in's three entries and the cheat system runs a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVMainDirector.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "command/KVCheatSystem.h"
#include "framework/core/JQCOM.h"
#include "common/services/KVCommonDirectors.h"
#include "common/services/KVCommonSystem.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/KVStandInInstall.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

using namespace nAppTest;

namespace {

TEST(KVMainDirectorProduct, HoldsBothProductDirectorsAndStartsTheCharacterOneFirst) {
  std::vector<uint32> ids;
  for (cIJQCOMDirector* d : KVGetMainDirector()->SubDirectors()) ids.push_back(d->GetDirectorId());
  auto at = [&](uint32 id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  ASSERT_LT(size_t(at(kKVCommonCOMDirectorId)), ids.size());
  ASSERT_LT(size_t(at(kKVCharacterCOMDirectorId)), ids.size());
  EXPECT_LT(at(kKVCommonCOMDirectorId), at(kKVCharacterCOMDirectorId));
  EXPECT_EQ(at(0x4C8CC5B1), ptrdiff_t(ids.size()));  // the pattern module has no director of its own
  const auto& order = KVGetMainDirector()->StartOrder();
  auto character = std::find(order.begin(), order.end(), static_cast<cIJQCOMDirector*>(KVGetCharacterCOMDirector()));
  auto common = std::find(order.begin(), order.end(), static_cast<cIJQCOMDirector*>(KVGetCommonCOMDirector()));
  ASSERT_NE(character, order.end());
  ASSERT_NE(common, order.end());
  EXPECT_EQ(character + 1, common);
}

// At its first tick reports the product services on stderr, then ends the
// run as usual.
class cProductCheckApplication : public cKVApplication {
 public:
  cProductCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
      cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
      cJQServicePtr<cIKVPatternCatalog> catalog(kServiceIdPatternCatalog, kIIDPatternCatalog);
      std::fprintf(stderr, "services[%d|%d|%d]\n", bool(common), bool(cheats), bool(catalog));
      if (common) std::fprintf(stderr, "id[%u]\n", common->NewId());
      cJQServicePtr<cIJQSystemService> registry(kServiceIdPackageRegistry, kIIDJQSystemService);
      std::fprintf(stderr, "registry[%d|%d]\n", bool(registry), registry && registry->IsRunning());
      // The exchange package classes, handed to the common director by the program.
      for (uint32 clsid : {0xAD50AC22u, 0x2D524D58u}) {
        void* object = nullptr;
        const bool made = JQCOMInstance()->CreateObject(clsid, clsid, &object) && object;
        if (made) static_cast<cIJQUnknown*>(object)->Release();
        std::fprintf(stderr, "class[%08x|%d]\n", clsid, made);
      }
      if (catalog) {
        tKVEntryList floors, walls, paints;
        catalog->GetFloorWallEntries(floors, 0);
        catalog->GetFloorWallEntries(walls, 1);
        catalog->GetTerrainPaintEntries(paints);
        std::fprintf(stderr, "catalog[%zu|%zu|%zu]\n", floors.size(), walls.size(), paints.size());
      }
      if (cheats) {
        const bool ran = cheats->RunCheat("set probeValue 42");
        const char* value = cheats->GetParser()->LookupVariable("probeValue");
        std::fprintf(stderr, "cheat[%d|%s]\n", ran, value ? value : "none");
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbReported = false;
};

TEST(ProgramProductServices, AHeadlessStartRunsTheCommonServicesOverTheStandIn) {
  const fs::path root = MakeHeadlessHome("kvcommon");
  ASSERT_FALSE(root.empty());
  // The stand-in's catalogue in the game folder the registry names.
  SGMaterialsInstall();
  NameTableInstance().Init();
  const std::string user = (root / "Documents" / "HV Games" / "The Qels 2").string() + "/";
  ASSERT_TRUE(KVCreateStandInInstall((root / "Game" / "KVData").string() + "/", user, nullptr));
  NameTableInstance().Shutdown();
  EXPECT_EXIT(RunFrameWorkAndExit(new cProductCheckApplication()), testing::ExitedWithCode(0),
              "services\\[1\\|1\\|1\\]\nid\\[2\\]\nregistry\\[1\\|1\\]\nclass\\[ad50ac22\\|1\\]\nclass\\[2d524d58\\|1\\]\ncatalog\\[1\\|1\\|1\\]\ncheat\\[1\\|42\\]\n");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
