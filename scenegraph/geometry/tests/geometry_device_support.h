#pragma once
// The fixture for geometry-node device builds: the headless graphics device
// plus a property service and a started COM whose director knows the geometry
// classes, and a helper that reads a static buffer's bytes back.
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace geomtest {

class GeometryDeviceTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  }
  void TearDown() override {
    com.Stop();
    mFrameWork.UnregisterService(properties);
    GraphicsSceneGraphTest::TearDown();
  }
  // The bytes of a static buffer (none for a missing buffer).
  static std::vector<uint8> Read(cIJQGraphic4Buffer* b) {
    std::vector<uint8> bytes;
    if (!b) return bytes;
    auto* p = static_cast<uint8*>(b->LockBuffer(false, 0, 0));
    if (p) bytes.assign(p, p + b->GetSize());
    b->UnlockBuffer();
    return bytes;
  }
  cJQPropertyService* properties = nullptr;
  cJQCOM com;
};

}  // namespace geomtest
