#pragma once
// The fixture base of the light tests: the scene-graph test with the COM
// object started, the core's and the nodes' classes reachable, the given
// classes registered, and a property map of the test's own handed to the
// lights (so that settings written by a test never reach the program's).
#include <initializer_list>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyMap.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/SGNodesDirector.h"

namespace nodetest {

class LightsTestBase : public sgtest::SceneGraphTest {
 protected:
  void SetUpWithClasses(std::initializer_list<uint32> classes) {
    SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    for (uint32 id : classes) ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(id));
    props = new cJQPropertyMapString();
    props->AddRef();
    SGLightsProvideProperties(props);
  }
  void TearDown() override {
    SGLightsProvideProperties(nullptr);
    if (props) props->Release();
    com.Stop();
    SceneGraphTest::TearDown();
  }

  cJQCOM com;
  cJQPropertyMapString* props = nullptr;
};

}  // namespace nodetest
