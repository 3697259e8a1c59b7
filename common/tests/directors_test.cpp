// The product directors: both class tables in their order (classes of later
// modules handed in before the first build, one left out), a second accessor
// call, and the start hooks' service creation and registration.
#include <gtest/gtest.h>

#include "command/KVCheatSystem.h"
#include "common/services/KVCommonDirectors.h"
#include "common/services/KVCommonSystem.h"
#include "common/services/KVSaveGameInfo.h"
#include "common/tests/common_test_support.h"
#include "pattern/KVPatternCatalog.h"
#include "scenegraph/core/SGNodeVisitor.h"

namespace {

using namespace commontest;

class PlainObject final : public cJQUnknown {};
cIJQUnknown* NewPlainObject() { return new PlainObject(); }

bool Running(uint32 serviceId) {
  cJQServicePtr<cIJQSystemService> service(serviceId, kIIDJQSystemService);
  return service && service->IsRunning();
}

// A system service of the given ids that notes, when it starts, whether the
// common system and the package registry run already.
template <uint32 kServiceId, sint32 kPriority, uint32 kIID>
class ServiceFake final : public cJQSystemService {
 public:
  ServiceFake() : cJQSystemService(kServiceId, kPriority) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIID) {
      *out = static_cast<cIJQSystemService*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  bool Start() override {
    Calls().push_back(std::string("probe Start, common running ") + (Running(kCommonSystemService) ? "yes" : "no") +
                      ", registry running " + (Running(kServiceIdPackageRegistry) ? "yes" : "no"));
    return true;
  }
};
// Registered before the common system with its priority: starts after it,
// and before anything of a lower priority.
using ProbeService = ServiceFake<0x7E57FFFF, -999999, kIIDJQSystemService>;
using FaceSystemFake = ServiceFake<0xEB7D6513, -3000000, 0xCB7D64F8>;

// The program's COM object, refusing one class.
class RefusingCOM final : public cIJQCOM {
 public:
  RefusingCOM(cIJQCOM* com, uint32 refused) : mpCOM(com), mnRefused(refused) {}
  bool QueryInterface(uint32 iid, void** out) override { return mpCOM->QueryInterface(iid, out); }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override {
    return clsid != mnRefused && mpCOM->CreateObject(clsid, iid, out);
  }
  cIJQFrameWork* GetFrameWork() override { return mpCOM->GetFrameWork(); }
  bool AddLibrary(const char* path) override { return mpCOM->AddLibrary(path); }
  void FreeUnusedLibraries() override {}
  bool NewUniqueId(uint32* out) override { return mpCOM->NewUniqueId(out); }
  bool NewUniqueIds(uint32* out, uint32 count) override { return mpCOM->NewUniqueIds(out, count); }
  bool Start() override { return true; }
  void Stop() override {}
  void SetRunning(bool) override {}
  void ForEachLibrary(tJQLibraryCallback, void*) override {}
  uint32 GetLibraries(cIJQCOMLibrary**, uint32* count) override { return count ? (*count = 0) : 0; }

 private:
  cIJQCOM* mpCOM;
  uint32 mnRefused;
};

cIJQUnknown* NewFaceSystemFake() { return static_cast<cIJQSystemService*>(new FaceSystemFake()); }

// An object answering an interface id but not the system-service interface.
class NoServiceObject final : public cJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != 0x0BCF1B58 && iid != kIIDJQUnknown) return false;
    *out = this;
    AddRef();
    return true;
  }
};
cIJQUnknown* NewNoServiceObject() { return new NoServiceObject(); }

// What the program does before the directors are first built: it hands in
// the classes of later modules. The face geometry builder is left out.
void HandInOnce() {
  static bool done = [] {
    for (uint32 clsid : kKVCommonClassTable)
      cKVCommonCOMDirector::HandInClass(clsid, {&NewPlainObject, nullptr});
    for (uint32 clsid : kKVCharacterClassTable) {
      if (clsid == 0x2B70B86E) continue;
      tJQFactory factory = clsid == 0xEB7D6500   ? &NewFaceSystemFake
                           : clsid == 0x0BCF1B60 ? &NewNoServiceObject
                                                 : &NewPlainObject;
      cKVCharacterCOMDirector::HandInClass(clsid, {factory, nullptr});
    }
    return true;
  }();
  (void)done;
}

TEST(ProductDirectors, BothTablesInOrderAndASecondCallRegistersNothing) {
  HandInOnce();
  const std::vector<uint32> common = {
      0x4AF76D96, 0x4C181525, 0xE777F79D, 0x2A490DDA, 0xED0E4590, 0x8AF06940, 0xAAFC73D2, 0x0AF75334,
      0xCD374E0F, 0x6AFA13BE, 0xCB12BAC8, 0x6AEDE879, 0x2BA6A6FC, 0xABB263DA, 0x77AA34E6, 0x4C8CC5B8,
      0xCDB467B8, 0xAD50AC22, 0x2D524D58, 0x0A1D8285, 0x2D1A2550, 0x4DB5C310, 0xCDCBE0E3};
  const std::vector<uint32> character = {0xEB7D6500, 0x0BCF1B60, 0x2C4F295B, 0x6C4F359D,
                                         0x0C560F39, 0xAC598EAC, 0xCCCEF852, 0x8C6965A7};
  EXPECT_EQ(std::vector<uint32>(std::begin(kKVCommonClassTable), std::end(kKVCommonClassTable)), common);
  cKVCommonCOMDirector* commonDirector = KVGetCommonCOMDirector();
  cKVCharacterCOMDirector* characterDirector = KVGetCharacterCOMDirector();
  EXPECT_EQ(commonDirector->GetDirectorId(), 0xC93EF224u);
  EXPECT_EQ(characterDirector->GetDirectorId(), 0xABE2FC1Du);
  EXPECT_EQ(commonDirector->RegisteredClasses(), common);
  // The class whose factory was not handed in registers nothing.
  EXPECT_EQ(characterDirector->RegisteredClasses(), character);
  void* p = nullptr;
  EXPECT_FALSE(characterDirector->CreateObject(0x2B70B86E, kIIDJQUnknown, &p));

  // The same directors again, with nothing registered twice and nothing more
  // handed in.
  EXPECT_EQ(KVGetCommonCOMDirector(), commonDirector);
  EXPECT_EQ(KVGetCharacterCOMDirector(), characterDirector);
  EXPECT_EQ(commonDirector->RegisteredClasses().size(), 23u);
  EXPECT_FALSE(cKVCharacterCOMDirector::HandInClass(0x2B70B86E, {&NewPlainObject, nullptr}));
  EXPECT_FALSE(cKVCommonCOMDirector::HandInClass(0x12345678, {&NewPlainObject, nullptr}));

  // The library's own classes are made by their ids.
  const struct {
    cJQCOMDirector* director;
    uint32 clsid, iid;
  } made[] = {{commonDirector, kClassKVCommonSystem, kIIDCommonSystem},
              {commonDirector, kClassKVCheatSystem, kIIDKVCheatSystem},
              {commonDirector, kClsidPatternCatalog, kIIDPatternCatalog},
              {commonDirector, kClassKVSaveGameInfo, kIIDKVSaveGameInfo},
              {commonDirector, 0x77AA34E6, 0x47AA34DA},
              {commonDirector, 0x4DB5C310, 0x6DB5BF23},
              {commonDirector, 0x6AEDE879, 0x6AEDE884},
              {commonDirector, 0xCDB467B8, 0xCDB467AE},
              {commonDirector, 0x2BA6A6FC, kIIDJQUnknown},
              {characterDirector, 0x8C6965A7, kIIDJQSystemService}};
  for (const auto& m : made) {
    void* object = nullptr;
    ASSERT_TRUE(m.director->CreateObject(m.clsid, m.iid, &object)) << std::hex << m.clsid;
    // The statistics visitor is a scene-graph visitor, counted by its own class.
    if (m.clsid == 0x2BA6A6FC)
      static_cast<cNodeVisitor*>(object)->Release();
    else
      static_cast<cIJQUnknown*>(object)->Release();
  }
}

TEST(ProductDirectors, AClassOfThisLibraryKeepsItsFactory) {
  EXPECT_FALSE(cKVCommonCOMDirector::HandInClass(kClassKVCommonSystem, {&NewPlainObject, nullptr}));
}

class DirectorStart : public World {
 protected:
  void SetUp() override {
    HandInOnce();
    World::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(KVGetCommonCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(KVGetCharacterCOMDirector());
  }
  void TearDown() override {
    mFrameWork.StopSystemBand();
    for (uint32 id : {0x8AF76DC8u, 0x2A4915EAu, 0x8C8CC5EDu, 0x0DC7057Au, 0xEB7D6513u, 0x7E57FFFFu}) {
      cJQRefPtr<cIJQSystemService> service;
      if (mFrameWork.LookupService(id, kIIDJQSystemService, service.AsOutVoid()) && service)
        mFrameWork.UnregisterService(service.get());
    }
    World::TearDown();
  }
  sint32 Priority(uint32 id) {
    cJQRefPtr<cIJQSystemService> service;
    if (!mFrameWork.LookupService(id, kIIDJQSystemService, service.AsOutVoid()) || !service) return 0;
    return service->GetPriority();
  }
};

TEST_F(DirectorStart, TheCommonHookRegistersFourServicesAndTheSystemStartsBeforeTheRegistry) {
  cJQRefPtr<ProbeService> probe(new ProbeService());
  ASSERT_TRUE(mFrameWork.RegisterService(probe.get()));
  EXPECT_TRUE(KVGetCommonCOMDirector()->OnStart(&mCom));
  EXPECT_EQ(Priority(0x8AF76DC8), -999999);
  EXPECT_EQ(Priority(0x2A4915EA), 4000000);
  EXPECT_EQ(Priority(0x8C8CC5ED), -3000000);
  EXPECT_EQ(Priority(0x0DC7057A), -1000000);
  ASSERT_TRUE(mFrameWork.StartSystemBand());
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "probe Start, common running yes, registry running no"),
            Calls().end());
  EXPECT_TRUE(Running(kServiceIdPackageRegistry));
  // The catalogue belongs to the late band.
  cJQRefPtr<cIJQSystemService> catalog;
  ASSERT_TRUE(mFrameWork.LookupService(0x8C8CC5ED, kIIDJQSystemService, catalog.AsOutVoid()));
  EXPECT_FALSE(catalog->IsRunning());
}

TEST_F(DirectorStart, AServiceThatCannotBeMadeLeavesTheOtherThree) {
  const struct {
    uint32 clsid, service;
  } refused[] = {{0x4AF76D96, 0x8AF76DC8}, {0x2A490DDA, 0x2A4915EA}, {0x4C8CC5B8, 0x8C8CC5ED}, {0xCDB467B8, 0x0DC7057A}};
  for (const auto& r : refused) {
    RefusingCOM com(&mCom, r.clsid);
    EXPECT_TRUE(KVGetCommonCOMDirector()->OnStart(&com));
    for (const auto& other : refused) {
      cJQRefPtr<cIJQSystemService> service;
      const bool found = mFrameWork.LookupService(other.service, kIIDJQSystemService, service.AsOutVoid()) && service;
      EXPECT_EQ(found, other.clsid != r.clsid) << std::hex << r.clsid << " " << other.service;
      if (found) mFrameWork.UnregisterService(service.get());
    }
  }
}

TEST_F(DirectorStart, TheCharacterHookRegistersOnlyWhatAnswersTheServiceInterface) {
  EXPECT_TRUE(KVGetCharacterCOMDirector()->OnStart(&mCom));
  EXPECT_EQ(Priority(0xEB7D6513), -3000000);  // the face system
  // The character system does not answer its interface at creation, and the
  // skin catalogue does not answer the system-service interface.
  cJQRefPtr<cIJQSystemService> none;
  EXPECT_FALSE(mFrameWork.LookupService(0x0C4F252F, kIIDJQSystemService, none.AsOutVoid()));
  EXPECT_FALSE(mFrameWork.LookupService(0x4BCF1BB0, kIIDJQSystemService, none.AsOutVoid()));
}

}  // namespace
