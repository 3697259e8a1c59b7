// An attribute outlet on a shape reference node: a material's float
// parameter written through the outlet into the node's own copy, chosen by
// parameter name and material (the qualifier).
#include <gtest/gtest.h>

#include <map>
#include <strings.h>

#include "anim/tests/driver_fakes.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

using OutletMaterialParser = nodetest::FakeMaterialParser;

// Holds the global state that a shape reference node needs to build its own copies of material
// attributes: a started COM layer, a display list, an LOD switch and a material parser. The last
// three are handed to process-wide hooks, so TearDown has to take them back before the members
// behind them are destroyed.
class OutletOnShapeRef : public ::testing::Test {
 protected:
  // The display list and the parser are provided before the node is created. The material manager
  // is a shared instance that can still be running from an earlier test, so it is started just
  // when needed, while the parser is set every time because it belongs to this fixture.
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Init();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    for (const char* m : {"paintA", "paintB"}) {
      auto& layout = parser.layouts[m];
      layout = new cMaterialAttributeBlock();
      layout->SetName(m);
      // These defaults are what Tint reads back from a copy that no outlet has written.
      layout->AddAttribute("tint", cAttributeValueF4(1, 2, 3, 4));
    }
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
    node = new cShapeRefNode();
  }
  // The node goes first, while the display list and COM are still up. The parser pointer is
  // cleared at the end because the parser is a fixture member and dies with the test.
  void TearDown() override {
    node.Clear();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
    MaterialManagerInstance().SetParser(nullptr);
  }
  // A failed read gives an empty vector, which differs from every four-float expectation, so a
  // lookup that finds nothing cannot pass as a value.
  std::vector<float> Tint(uint32 index) {
    cAttributeValueF4 v(-1, -1, -1, -1);
    if (!node->GetAttribute(&v, kMaterialFloat4, index)) return {};
    return {v[0], v[1], v[2], v[3]};
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  OutletMaterialParser parser;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cShapeRefNode> node;
};

}  // namespace

TEST_F(OutletOnShapeRef, WritesTheChosenMaterialsFloat) {
  auto a = nodetest::PaintedSphere("paintA"), b = nodetest::PaintedSphere("paintB");
  node->AddShape(a.get());
  node->AddShape(b.get());
  cJQRefPtr<cChannelUberOutletAttribute> outlet(new cChannelUberOutletAttribute());
  outlet->SetAttributeId(kMaterialFloat4);
  // Both strings differ in case from the layout's "tint" and "paintB", so the outlet resolves just
  // when name and material are matched without regard to case.
  outlet->SetAttributeName("TINT", "paintb");
  outlet->SetComponentCount(4);
  ASSERT_TRUE(node->AddExtension(outlet.get()));
  // Instance 1 is the copy of the second shape added, and it is the same index that Tint takes.
  ASSERT_EQ(outlet->GetInstances(), std::vector<sint32>({1}));

  cJQRefPtr<animtest::ScriptedDriver> in(new animtest::ScriptedDriver(1));
  for (int i = 0; i < 4; ++i) in->values[i] = float(10 + i);
  outlet->AddInput(in.get(), 8, 0);
  outlet->Apply(0);
  EXPECT_EQ(Tint(0), std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(Tint(1), std::vector<float>({10, 11, 12, 13}));

  // Any material: both copies.
  outlet->SetAttributeName("tint", "*");
  // AddExtension resolved the instances for paintB alone, so the list is resolved again for the
  // new qualifier before Apply writes through it.
  outlet->ResolveAttributeInstances();
  outlet->Apply(0);
  EXPECT_EQ(Tint(0), std::vector<float>({10, 11, 12, 13}));
  outlet->RemoveInput(0);
  node->RemoveExtension(outlet.get());
}

// The mesh brings three morph weights. The outlet picks "bump_1", which is instance 1, and the
// weights on either side must stay 0.
TEST_F(OutletOnShapeRef, WritesAMorphWeight) {
  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildRectMesh(&made, 3, 3, 3, false, false, true, 0));
  cJQRefPtr<cGeometryNode> geometry;
  geometry.Attach(made);
  made->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(geometry.get(), 0);
  node->AddShape(shape.get());
  ASSERT_EQ(node->GetMorphWeights().size(), 3u);

  cJQRefPtr<cChannelUberOutletAttribute> outlet(new cChannelUberOutletAttribute());
  outlet->SetAttributeId(kMorphWeight);
  outlet->SetAttributeName("bump_1", "rectmesh");
  outlet->SetComponentCount(1);
  ASSERT_TRUE(node->AddExtension(outlet.get()));
  ASSERT_EQ(outlet->GetInstances(), std::vector<sint32>({1}));
  // Two inputs at one level: 0.2 and 0.6 average to 0.4.
  cJQRefPtr<animtest::ScriptedDriver> a(new animtest::ScriptedDriver(1)), b(new animtest::ScriptedDriver(1));
  a->values[0] = 0.2f;
  b->values[0] = 0.6f;
  outlet->AddInput(a.get(), 4, 0);
  outlet->AddInput(b.get(), 4, 0);
  outlet->Apply(0);
  const std::vector<float> weights = node->GetMorphWeights();
  EXPECT_EQ(weights[0], 0.0f);
  EXPECT_NEAR(weights[1], 0.4f, 1e-6);
  EXPECT_EQ(weights[2], 0.0f);
  // Index 0 twice: once the first input is gone, the second one has moved down to index 0.
  outlet->RemoveInput(0);
  outlet->RemoveInput(0);
  node->RemoveExtension(outlet.get());
}
