#pragma once
// The post-processing tests' world: a framework with the property service,
// a COM object with the scene graph's core, geometry and node classes, a
// display list for the shapes and the material manager over a stand-in of
// the material language that makes an empty shader for every request. The
// test's own set-up and tear-down start and stop it around their scenes.
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"

namespace commontest {

struct PostMaterialParser : nodetest::FakeMaterialParser {
  PostMaterialParser() { makeShaders = true; }
};

class PostProcessingWorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void StartWorld() {
    properties = new cJQPropertyService();
    properties->AddRef();
    ASSERT_TRUE(framework.RegisterService(properties));
    JQSetFrameWork(&framework);
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
  }
  void StopWorld() {
    MaterialManagerInstance().FlushReleases();
    MaterialManagerInstance().SetParser(nullptr);
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    // Reset without a framework: the module director would keep this
    // fixture's framework's COM object past the framework's life.
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    framework.UnregisterService(properties);
    properties->Release();
  }
  // The floats (4, 3 or 1) of attribute `id` at `index` of a shape node;
  // empty when there is no node or it does not give the attribute.
  static std::vector<float> AttributeFloats(cShapeRefNode* node, uint32 id, uint32 floats, uint32 index) {
    cAttributeValueF4 v4(-1, -1, -1, -1);
    cAttributeValueF3 v3(-1, -1, -1);
    cAttributeValueF1 v1(-1);
    cAttributeValue* v = floats == 4   ? static_cast<cAttributeValue*>(&v4)
                         : floats == 3 ? static_cast<cAttributeValue*>(&v3)
                                       : static_cast<cAttributeValue*>(&v1);
    if (!node || !node->GetAttribute(v, id, index)) return {};
    const float* f = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*v));
    return std::vector<float>(f, f + floats);
  }

  cJQFrameWork framework;
  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
  PostMaterialParser parser;
};

}  // namespace commontest
