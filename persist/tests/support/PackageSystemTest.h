#pragma once
// A test over a temporary data tree: the tree is the data-folder table for the
// test's length, "User/Downloads" is there for the packages it writes, the
// current language is the first, and the persistence system it starts is shut
// down afterwards as the program does at exit.
#include <gtest/gtest.h>

#include "persist/KVPersistSystem.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace jqrestest {

class PackageSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("User/Downloads");
    KVSetCurrentLanguageIndex(0);
  }
  void TearDown() override {
    if (mSystem) {
      mSystem->PreAppShutdown();
      mSystem->Stop();
      mSystem->Release();
    }
    JQSetPersistSystem(nullptr);
    JQSetDataFolders(nullptr);
    KVSetCurrentLanguageIndex(-2);
  }
  // Starts the persistence system and makes it the process's.
  void StartSystem() {
    mSystem = new cKVPersistSystem();
    mSystem->AddRef();
    mSystem->Start();
    JQSetPersistSystem(mSystem);
  }

  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
};

}  // namespace jqrestest
