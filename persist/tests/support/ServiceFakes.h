#pragma once
// Fakes of services the persistence code looks up through the framework: the
// common system service (texture keys named by a resource) and the
// group-announcement service.
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQPersistResource.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/KVPersistSystem.h"

namespace jqrestest {

// The common system service answering nothing: a base for fakes that
// override what their tests ask of it.
class CommonSystemStub : public cJQSystemService, public cIKVCommonSystem {
 public:
  explicit CommonSystemStub(sint32 priority = 10) : cJQSystemService(kCommonSystemService, priority) {}
  JQ_SERVICE_REFCOUNT()
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDCommonSystem) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIKVCommonSystem*>(this);
    AddRef();
    return true;
  }
  cIKVCameraManager* GetCameraManager() override { return nullptr; }
  cIKVEffectsSystem* GetEffectsSystem() override { return nullptr; }
  cIKVRenderTargetTextureManager* GetRenderTargetTextureManager() override { return nullptr; }
  bool CollectTextureKeys(cIJQUnknown*, std::vector<cJQResourceKey>&) override { return false; }
  uint32 NewId() override { return 0; }
  bool IsIdIssued(uint32) override { return false; }
  bool GetMachineDword(const char*, uint32&, const char*) override { return false; }
  bool GetMachineString(const char*, cIJQString&, const char*) override { return false; }
  bool GetUserString(const char*, cIJQString&, const char*) override { return false; }
  bool SetUserString(const char*, const char*, const char*) override { return false; }
  bool GetRegion(cIJQString&) override { return false; }
  sint32 GetEditionIndex() override { return 0; }
  bool GetInstalledVersions(cIJQString&) override { return false; }
};

// Names `texture` for every resource it is asked about and records the
// instances of the resources asked about.
class CommonSystemFake final : public CommonSystemStub {
 public:
  explicit CommonSystemFake(const cJQResourceKey& texture) : mTexture(texture) {}
  bool CollectTextureKeys(cIJQUnknown* resource, std::vector<cJQResourceKey>& out) override {
    cJQPersistResource* r = JQQuery<cJQPersistResource>(resource, kIIDJQPersistResource);
    if (!r) return false;
    cJQResourceKey key;
    r->GetKey(&key);
    asked.push_back(key.mnInstance);
    r->Release();
    out.push_back(mTexture);
    return true;
  }
  std::vector<uint32> asked;

 private:
  cJQResourceKey mTexture;
};

// Records the groups it is told of and fails the group `failing`.
class AnnouncementsFake final : public cJQSystemService,
                                public cIKVGroupAnnouncementService,
                                public cIKVGroupAnnouncer {
 public:
  AnnouncementsFake() : cJQSystemService(kGroupAnnouncementService, 10) {}
  JQ_SERVICE_REFCOUNT()
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDGroupAnnouncementService) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIKVGroupAnnouncementService*>(this);
    AddRef();
    return true;
  }
  cIKVGroupAnnouncer* GetAnnouncer() override { return this; }
  bool AnnounceGroup(uint32 group, uint32 flags) override {
    told.push_back(group);
    EXPECT_EQ(flags, 0u);
    return group != failing;
  }
  std::vector<uint32> told;
  uint32 failing = 0;
};

// A framework holding one service, current while the scope lasts.
class ScopedServiceFrameWork {
 public:
  explicit ScopedServiceFrameWork(cIJQSystemService* service) : mpService(service) {
    EXPECT_TRUE(mFrameWork.RegisterService(service));
    JQSetFrameWork(&mFrameWork);
  }
  ~ScopedServiceFrameWork() {
    JQSetFrameWork(nullptr);
    mFrameWork.UnregisterService(mpService);
  }
  ScopedServiceFrameWork(const ScopedServiceFrameWork&) = delete;
  ScopedServiceFrameWork& operator=(const ScopedServiceFrameWork&) = delete;

 private:
  cJQFrameWork mFrameWork;
  cIJQSystemService* mpService;
};

}  // namespace jqrestest
