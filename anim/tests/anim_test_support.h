#pragma once
// The animation tests' framework: a headless start of the framework with the
// COM object, the resource manager, and the scene-graph, math and animation
// directors, whose start hooks register the scene-graph and animation
// services; the system band is then started, as the program does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimSystem.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "math/MathDirector.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace animtest {

// Byte strings of hand-written records.
using Bytes = sgtest::Bytes;

class AnimFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    JQSetFrameWork(&mFrameWork);
    mManager = new cJQResourceManager();
    ASSERT_TRUE(mFrameWork.RegisterService(mManager));
    ASSERT_TRUE(mCom.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(JQGetMathDirector());
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    ASSERT_TRUE(SGGetCOMDirector()->OnStart(&mCom));
    ASSERT_TRUE(GetAnimDirector()->OnStart(&mCom));
    ASSERT_TRUE(mFrameWork.StartSystemBand());
  }
  void TearDown() override {
    mFrameWork.StopSystemBand();
    JQSetFrameWork(nullptr);
    mCom.Stop();
    JQResetModuleCOMDirector();
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }

  // The running animation system service (the framework keeps it).
  cSceneDBAnimSystem_PredictiveMap* AnimSystem() {
    cIAnimSystem* system = nullptr;
    if (!mFrameWork.LookupService(kAnimSystemService, kIIDAnimSystem, reinterpret_cast<void**>(&system)) || !system)
      return nullptr;
    system->Release();
    return static_cast<cSceneDBAnimSystem_PredictiveMap*>(system);
  }

  cJQFrameWork mFrameWork;
  cJQCOM mCom;
  cJQResourceManager* mManager = nullptr;
};

inline std::string TempDir() {
  std::string t = (std::filesystem::temp_directory_path() / "animtestXXXXXX").string();
  return ::mkdtemp(t.data());
}

}  // namespace animtest
