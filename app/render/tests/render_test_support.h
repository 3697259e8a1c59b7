#pragma once
// The render extras' test world: the headless graphics device of the scene
// graph tests (64 x 48), a COM object with the scene-graph texture, geometry
// and node classes, the texture manager running, a property service and the
// log capture of the common tests.
#include <gtest/gtest.h>

#include "common/tests/common_test_support.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/SGNodesDirector.h"

namespace rendertest {

class TextureClasses final : public cJQCOMDirector {
 public:
  TextureClasses() { RegisterClass(kClsidSGRenderTargetTexture, &NewTarget); }
  // While false, the render-target class makes nothing.
  static bool& Supply() {
    static bool supply = true;
    return supply;
  }
  static cIJQUnknown* NewTarget() { return Supply() ? SGNewRenderTargetTexture() : nullptr; }
  uint32 GetDirectorId() override { return 0x7E570136; }
};

class RenderWorld : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    commontest::LogLines().clear();
    mProperties = new cJQPropertyService();
    mProperties->AddRef();
    ASSERT_TRUE(mFrameWork.RegisterService(mProperties));
    ASSERT_TRUE(mCom.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&mClasses);
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    TextureManagerInstance().Start();
    MaterialManagerInstance().Start();
    mLog = new commontest::LogServiceFake();
    mLog->AddRef();
    mFrameWork.RegisterService(mLog);
    sJQTraceOutputs outputs;
    outputs.log = &commontest::LogServiceFake::Capture;
    mSavedOutputs = JQGetTraceOutputs();
    JQSetTraceOutputs(outputs);
  }
  void TearDown() override {
    JQSetTraceOutputs(mSavedOutputs);
    mFrameWork.UnregisterService(mLog);
    mLog->Release();
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    mCom.Stop();
    mFrameWork.UnregisterService(mProperties);
    mProperties->Release();
    GraphicsSceneGraphTest::TearDown();
  }

  cJQPropertyService* mProperties = nullptr;
  cJQCOM mCom;
  TextureClasses mClasses;
  commontest::LogServiceFake* mLog = nullptr;
  sJQTraceOutputs mSavedOutputs;
};

}  // namespace rendertest
