#pragma once
// The save-game tests' world: the persistence system over a package in the
// user's downloads (one record of another type in the test's group), with
// the property-set resources' factory.
#include <gtest/gtest.h>

#include <string>

#include "framework/util/JQPropertySet.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace commontest {

class SaveGamePackageTest : public ::testing::Test {
 protected:
  // `groupName` names the group of the test's records.
  explicit SaveGamePackageTest(const char* groupName) : msGroupName(groupName) {}
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mSystem = new cKVPersistSystem();
    mSystem->AddRef();
    mSystem->Start();
    JQSetPersistSystem(mSystem);
    mFactory = new cJQPropertySetFactory();
    mSystem->RegisterResourceFactory(kCLSIDJQPropertySetFactory, kTypePropertySetString, mFactory.get());
    mGroup = mSystem->GroupIdFromName(msGroupName.c_str());
    jqrestest::WritePackage(mTree.Path("User/Downloads/save.package"), {{{0x1234, mGroup, 1, 0}, "other"}});
    mSystem->OpenResources(0xF00);
  }
  void TearDown() override {
    JQSetPersistSystem(nullptr);
    mSystem->PreAppShutdown();
    mSystem->Stop();
    mSystem->Release();
    JQSetDataFolders(nullptr);
  }

  std::string msGroupName;
  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
  cJQRefPtr<cJQPropertySetFactory> mFactory;
  uint32 mGroup = 0;
};

}  // namespace commontest
