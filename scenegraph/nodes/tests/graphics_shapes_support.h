#pragma once
// Bases of the node tests that build shapes on the headless graphics device:
// a started COM object with the core's and the geometry module's classes and
// the level-of-detail switch answering level 0; and the same with a display
// list handed to shape reference nodes and the material manager running.
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace nodetest {

class GraphicsShapesTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
  }
  void TearDown() override {
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    GraphicsSceneGraphTest::TearDown();
  }
  cJQCOM com;
};

class GraphicsShapeListTest : public GraphicsShapesTest {
 protected:
  void SetUp() override {
    GraphicsShapesTest::SetUp();
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
  }
  void TearDown() override {
    MaterialManagerInstance().Shutdown();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    GraphicsShapesTest::TearDown();
  }
  cJQRefPtr<cDisplayList> list;
};

}  // namespace nodetest
