// The post-processing pass on real scene-graph nodes with a stand-in for the
// material language: one node however often it is enabled, the parameter
// indices from the material's parameter block (a missing or mis-sized
// parameter leaves its setter inert), setters before creation, and the
// material's built state dropped on removal even without the node.
#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "common/config/KVAppOptions.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNodeIds.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"

namespace {

// The material language's stand-in, making an empty shader for every request.
struct PostMaterialParser : nodetest::FakeMaterialParser {
  PostMaterialParser() { makeShaders = true; }
};

class PostProcessingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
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
    root = new cCompositionTreeNode();
    root->AddRef();
    listener = new cKVRenderOptionsListener();
    listener->AddRef();
  }
  void TearDown() override {
    listener->Shutdown();
    listener->SetSceneRoot(nullptr);
    listener->Release();
    root->Release();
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
  // The layout of "postprocessingmaterial" (replacing an earlier one).
  cMaterialAttributeBlock* Layout() {
    auto& layout = parser.layouts["postprocessingmaterial"];
    layout = new cMaterialAttributeBlock();
    layout->SetName("postprocessingmaterial");
    return layout.get();
  }
  cShapeRefNode* Node() {
    void* found = nullptr;
    if (!FindNodeByName("PostProcessingShapeRef", root, -1, kIIDShapeRefNode, &found)) return nullptr;
    auto* node = static_cast<cShapeRefNode*>(found);
    node->Release();  // the tree holds it
    return node;
  }
  uint32 NodeCount() {
    uint32 count = 0;
    for (cCompositionTreeNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
      if (c->GetName() && std::string(c->GetName()) == "PostProcessingShapeRef") ++count;
    return count;
  }
  // The floats of a node attribute; empty when the node does not give it.
  std::vector<float> Get(uint32 id, uint32 floats, uint32 index) {
    cAttributeValueF4 v4(-1, -1, -1, -1);
    cAttributeValueF3 v3(-1, -1, -1);
    cAttributeValueF1 v1(-1);
    cAttributeValue* v = floats == 4   ? static_cast<cAttributeValue*>(&v4)
                         : floats == 3 ? static_cast<cAttributeValue*>(&v3)
                                       : static_cast<cAttributeValue*>(&v1);
    cShapeRefNode* node = Node();
    if (!node || !node->GetAttribute(v, id, index)) return {};
    const float* f = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*v));
    return std::vector<float>(f, f + floats);
  }
  cIJQPropertyMapString& Props() { return *static_cast<cIJQPropertyMapString*>(properties); }

  cJQFrameWork framework;
  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
  PostMaterialParser parser;
  cCompositionTreeNode* root = nullptr;
  cKVRenderOptionsListener* listener = nullptr;
};

TEST_F(PostProcessingTest, EnablingTwiceAddsOneNodeAndTheSettersReachIt) {
  cMaterialAttributeBlock* layout = Layout();
  layout->AddAttribute("cameraBloom", cAttributeValueF4());
  layout->AddAttribute("cameraVignette", cAttributeValueF3());
  layout->AddAttribute("camerafilmgrain", cAttributeValueF1());
  layout->AddAttribute("cameraletterbox", cAttributeValueF1());
  listener->SetSceneRoot(root);
  listener->RegisterOptionProperties();
  EXPECT_EQ(NodeCount(), 0u) << "off at start";
  EnablePostProcessing(true);
  EnablePostProcessing(true);
  EXPECT_EQ(NodeCount(), 1u);
  cShapeRefNode* node = Node();
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->GetShapeCount(), 1u);
  EXPECT_STREQ(node->GetShape(0)->GetMaterialBindingName("subset0"), "postprocessingmaterial");
  ASSERT_NE(node->GetShape(0)->GetFirstGeometry(), nullptr);
  for (uint32 i = 0; i < 4; ++i) EXPECT_GE(listener->GetParameterIndex(i), 0) << i;

  listener->SetPostProcessingBloom(1, 2, 3, 4);
  listener->SetPostProcessingVignette(5, 6, 7);
  listener->SetPostProcessingFilmGrain(8);
  listener->SetPostProcessingLetterbox(9);
  EXPECT_EQ(Get(kMaterialFloat4, 4, listener->GetParameterIndex(0)), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Get(kMaterialFloat3, 3, listener->GetParameterIndex(1)), (std::vector<float>{5, 6, 7}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(2)), (std::vector<float>{8}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(3)), (std::vector<float>{9}));

  // Off removes the node; the indices stay.
  EnablePostProcessing(false);
  EXPECT_EQ(NodeCount(), 0u);
  EXPECT_GE(listener->GetParameterIndex(0), 0);
  listener->SetPostProcessingFilmGrain(1);  // nothing to set
  EnablePostProcessing(true);
  EXPECT_EQ(NodeCount(), 1u);
}

TEST_F(PostProcessingTest, AMissingOrMisSizedParameterLeavesItsSetterInert) {
  // No "cameraVignette"; a "cameraBloom" of three floats (12 bytes).
  cMaterialAttributeBlock* layout = Layout();
  layout->AddAttribute("cameraBloom", cAttributeValueF3(7, 7, 7));
  layout->AddAttribute("camerafilmgrain", cAttributeValueF1());
  layout->AddAttribute("cameraletterbox", cAttributeValueF1());
  listener->SetSceneRoot(root);
  listener->CreatePostProcessingShape();
  ASSERT_NE(Node(), nullptr);
  EXPECT_EQ(listener->GetParameterIndex(0), -1);
  EXPECT_EQ(listener->GetParameterIndex(1), -1);
  EXPECT_GE(listener->GetParameterIndex(2), 0);
  EXPECT_GE(listener->GetParameterIndex(3), 0);

  listener->SetPostProcessingBloom(1, 2, 3, 4);
  listener->SetPostProcessingVignette(5, 6, 7);
  listener->SetPostProcessingFilmGrain(8);
  listener->SetPostProcessingLetterbox(9);
  EXPECT_TRUE(Get(kMaterialFloat4, 4, 0).empty()) << "no four-float parameter on the node";
  // The material's only three-float parameter (the mis-sized bloom) keeps its default.
  EXPECT_EQ(Get(kMaterialFloat3, 3, 0), (std::vector<float>{7, 7, 7}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(2)), (std::vector<float>{8}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(3)), (std::vector<float>{9}));
}

TEST_F(PostProcessingTest, NothingHappensBeforeCreationOrWithoutARoot) {
  Layout()->AddAttribute("camerafilmgrain", cAttributeValueF1());
  // Without a root nothing is made.
  listener->CreatePostProcessingShape();
  listener->RemovePostProcessingShape();
  EXPECT_EQ(listener->GetParameterIndex(2), -1);
  // Before the first creation the index is -1 and the setter does nothing.
  listener->SetSceneRoot(root);
  listener->SetPostProcessingFilmGrain(3);
  EXPECT_EQ(NodeCount(), 0u);
  listener->CreatePostProcessingShape();
  EXPECT_EQ(Get(kMaterialFloat1, 1, 0), (std::vector<float>{0}));
}

TEST_F(PostProcessingTest, RemovalWithoutTheNodeStillDropsTheBuiltMaterial) {
  Layout()->AddAttribute("camerafilmgrain", cAttributeValueF1());
  listener->SetSceneRoot(root);
  const sint32 handle = MaterialManagerInstance().GetMaterialHandle("postprocessingmaterial");
  MaterialManagerInstance().AddRefMaterial(handle);
  ASSERT_NE(MaterialManagerInstance().GetShader(handle, cShaderKey(), false, 0, 0), nullptr);
  cMaterialInfo info;
  EXPECT_EQ(MaterialManagerInstance().GetMaterialInfo(&info, handle)->shaderCount, 1u);
  ASSERT_EQ(NodeCount(), 0u);
  listener->RemovePostProcessingShape();
  EXPECT_EQ(MaterialManagerInstance().GetMaterialInfo(&info, handle)->shaderCount, 0u);
  MaterialManagerInstance().ReleaseMaterial(handle);
}

}  // namespace
