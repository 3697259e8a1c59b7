#pragma once
// The animation tests' framework: a headless start of the framework with the
// COM object, the resource manager, and the scene-graph, math and animation
// directors, whose start hooks register the scene-graph and animation
// services; the system band is then started, as the program does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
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

// The bit pattern of a float (for exact comparisons, -0 and NaNs included).
inline uint32 FloatBits(float32 f) {
  uint32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Spherical interpolation of two unit quaternions (x, y, z, w) by the
// shortest arc, linear when they are within 0.001 of each other: the
// reference the rotation tests compare with.
template <class tQuat>
tQuat ReferenceSlerp(double t, tQuat a, const tQuat& b) {
  double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (c < 0) {
    for (auto& x : a) x = -x;
    c = -c;
  }
  double w1 = 1 - t, w2 = t;
  if (1 - c > 0.001) {
    const double th = std::acos(std::min(c, 1.0));
    w1 = std::sin((1 - t) * th) / std::sin(th), w2 = std::sin(t * th) / std::sin(th);
  }
  tQuat r = a;
  for (size_t i = 0; i < 4; ++i) r[i] = w1 * a[i] + w2 * b[i];
  return r;
}

}  // namespace animtest
