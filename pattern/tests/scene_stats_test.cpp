// The scene statistics visitor over composition trees of real shape-reference
// and light-reference nodes next to plain and transform nodes: shapes with and
// without geometry, lights with and without a light or a render group.
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "pattern/KVSceneStatsVisitor.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

// Name table is reset around each test, and tree nodes stay referenced in one list while a test
// uses them. Each counting test links a small tree by hand, runs the visitor from a chosen node
// and compares all seven counters at once with totals worked out from the shapes, geometries and
// lights put in. Only the test that builds meshes starts COM, so it also has to drop its objects
// and stop COM itself.
class SceneStats : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
  void TearDown() override {
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
  template <class T>
  T* Keep(T* node) {
    // The list holds a reference for the test's duration; the caller gets the derived type back,
    // so it can still call AddShape or SetLight.
    mNodes.emplace_back(node);
    return node;
  }
  std::vector<cJQRefPtr<cCompositionTreeNode>> mNodes;
};

// All fields are uint32, so a changed order here must be repeated in Of and in every braced
// expectation; the compiler would accept a mix-up.
struct Counts {
  uint32 shapes, elements, summaries, groups, lights, active, groupCounts;
  bool operator==(const Counts&) const = default;
};
Counts Of(const cKVSceneStatsVisitor& v) {
  return {v.GetShapes(),  v.GetShapeElements(), v.GetPartSummarySum(), v.GetGeometryGroups(),
          v.GetLights(), v.GetActiveLights(),  v.GetGroupCountsSum()};
}

TEST_F(SceneStats, CountsShapesPartsGroupsAndLightsAndStartsFromZeroEachRun) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  {
    // Two built spheres (one draw part each) and a shape without levels.
    auto sphere = [](sint32 segments) {
      cGeometryNode* made = nullptr;
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
      // returns a value; a failed build yields a null pointer, caught by the ASSERT after both
      // calls.
      EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, segments, "body", false));
      cJQRefPtr<cGeometryNode> node;
      node.Attach(made);
      if (made) made->Rebuild();
      return node;
    };
    auto g1 = sphere(4), g2 = sphere(6);
    ASSERT_TRUE(g1 && g2);
    auto groups = [](cGeometryNode* g) {
      cJQRefPtr<cGeometryDataContainer> c;
      // Attach takes over the reference GetDataContainer hands out, so it is released when the
      // lambda returns.
      c.Attach(g->GetDataContainer());
      return c ? c->GetGroupCount() : 0u;
    };
    auto indices = [](cGeometryNode* g) {
      cJQRefPtr<cGeometryDataContainer> c;
      c.Attach(g->GetDataContainer());
      uint32 n = 0;
      // A null container ends the loop at once and gives 0.
      for (uint32 i = 0; c && i < c->GetGroupCount(); ++i) n += c->GetGroupVertexIndexRange(i).Count();
      return n;
    };
    const uint32 groups1 = groups(g1.get()), groups2 = groups(g2.get());
    ASSERT_GT(groups1, 0u);
    cJQRefPtr<cShape> s1(new cShape()), s2(new cShape()), empty(new cShape());
    s1->SetLOD(g1.get(), 0);
    s2->SetLOD(g2.get(), 0);
    const uint32 parts1 = s1->GetRenderSummary()[0], parts2 = s2->GetRenderSummary()[0];
    EXPECT_GT(parts1, 0u);

    auto* root = Keep(new cTransformNode());
    auto* shapeA = Keep(new cShapeRefNode());
    shapeA->AddShape(s1.get());
    shapeA->AddShape(empty.get());
    auto* shapeB = Keep(new cShapeRefNode());
    shapeB->AddShape(s2.get());
    auto* shapeC = Keep(new cShapeRefNode());  // no shapes at all
    cJQRefPtr<cPointLight> point(new cPointLight());
    auto* lit = Keep(new cLightRefNode());
    lit->SetLight(point.get());
    auto* dark = Keep(new cLightRefNode());  // no light: not active
    auto* ungrouped = Keep(new cLightRefNode());  // a light of no render group: not active
    ungrouped->SetLight(point.get());
    // Clearing every mask bit affects this node alone: lit shares the same light and still counts
    // as active.
    ungrouped->RemoveRenderGroupMask(0xFFFFFFFF);
    auto* middle = Keep(new cCompositionTreeNode());
    root->AddChild(shapeA);
    root->AddChild(middle);
    middle->AddChild(shapeB);
    middle->AddChild(lit);
    shapeB->AddChild(shapeC);  // below another shape: visited too
    lit->AddChild(dark);
    root->AddChild(ungrouped);

    cJQRefPtr<cKVSceneStatsVisitor> visitor(new cKVSceneStatsVisitor());
    // Shape nodes A, B and C make 3; elements are s1, empty and s2, also 3, though empty adds
    // nothing to the sums. Of the three light nodes only lit is active.
    const Counts expected{3, 3, parts1 + parts2, groups1 + groups2, 3, 1, indices(g1.get()) + indices(g2.get())};
    visitor->Run(root);
    EXPECT_EQ(Of(*visitor), expected);
    visitor->Run(root);
    EXPECT_EQ(Of(*visitor), expected) << "a second run starts from zero";

    // A subtree counts only what lies below it.
    visitor->Run(middle);
    // Below middle are shapeB with s2, shapeC with nothing, lit and dark: 2 shape nodes, 1
    // element, 2 lights, 1 active.
    EXPECT_EQ(Of(*visitor), (Counts{2, 1, parts2, groups2, 2, 1, indices(g2.get())}));
    // The block's end releases the local references before COM stops, but this list belongs to the
    // fixture and must be emptied by hand.
    mNodes.clear();
  }
  com.Stop();
  JQResetModuleCOMDirector();
}

TEST_F(SceneStats, TreesWithoutShapesOrLightsGiveZeros) {
  auto* root = Keep(new cTransformNode());
  auto* a = Keep(new cCompositionTreeNode());
  auto* b = Keep(new cTransformNode());
  root->AddChild(a);
  a->AddChild(b);
  cJQRefPtr<cKVSceneStatsVisitor> visitor(new cKVSceneStatsVisitor());
  visitor->Run(root);
  EXPECT_EQ(Of(*visitor), (Counts{0, 0, 0, 0, 0, 0, 0}));
  // A null start is accepted and leaves every count at zero.
  visitor->Run(nullptr);
  EXPECT_EQ(Of(*visitor), (Counts{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SceneStats, TheClassFactoryAnswersTheVisitorInterfaces) {
  void* p = nullptr;
  ASSERT_TRUE(KVCreateSceneStatsVisitor(kIIDSceneStatsVisitor, &p));
  cJQRefPtr<cKVSceneStatsVisitor> visitor;
  visitor.Attach(static_cast<cKVSceneStatsVisitor*>(p));
  void* q = nullptr;
  ASSERT_TRUE(visitor->QueryInterface(kIIDNodeVisitor, &q));
  // The cast matters: a base subobject may sit at another address than the visitor, and the
  // untyped result must point to the base.
  EXPECT_EQ(q, static_cast<cNodeVisitor*>(visitor.get()));
  // Gives back the reference QueryInterface added, since q is a raw pointer; the factory's own
  // reference stays with visitor.
  visitor->Release();
  EXPECT_FALSE(KVCreateSceneStatsVisitor(0x12345678, &p));
}

}  // namespace
