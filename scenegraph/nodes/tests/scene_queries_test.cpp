// Scene bounds and texture names over a small tree of shape reference nodes:
// which nodes widen the box (geometry, infinite flag, skipped subtrees), the
// frame node's space, and the texture names of the bound materials in tree
// order with duplicates.
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SceneQueries.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/graphics_shapes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

constexpr uint32 kSkipBit = kFirstApplicationMaskBit + 2;

// With a graphics device: a shape's bounds come from its geometry's device
// build.
class SceneQueriesTest : public nodetest::GraphicsShapeListTest {
 protected:
  void SetUp() override {
    GraphicsShapeListTest::SetUp();
    root = new cTransformNode();
  }
  void TearDown() override {
    root.Clear();
    GraphicsShapeListTest::TearDown();
  }
  // A shape of one level: the unit box (0,0,0)-(1,1,1), subset "subset0",
  // bound to `material` when one is given.
  static cJQRefPtr<cShape> BoxShape(const char* material = nullptr) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildBoxMesh(&made, {0, 0, 0}, {1, 1, 1}));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    if (material) shape->SetMaterialBinding(material, "subset0");
    return shape;
  }
  // A shape reference node at `at` under `parent`, holding `shape` (none
  // for a node without geometry).
  static cShapeRefNode* Place(cCompositionTreeNode* parent, const cVector3& at, cShape* shape) {
    cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
    node->SetTranslation(at);
    if (shape) node->AddShape(shape);
    parent->AddChild(node.get());
    return node.get();
  }

  nodetest::ProvidedFakes fakes;
  cJQRefPtr<cTransformNode> root;
};

void ExpectBox(const cBoundingBox& box, const cVector3& min, const cVector3& max) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(box.mvMin[i], min[i], 1e-4f) << "min " << i;
    EXPECT_NEAR(box.mvMax[i], max[i], 1e-4f) << "max " << i;
  }
}

TEST_F(SceneQueriesTest, BoundsCoverDrawableShapeNodesAndSkipMarkedSubtrees) {
  auto shape = BoxShape();
  // a at x 10; b at x -10 with the skip bit, c above b; d without geometry
  // far away; e under an infinite node at z 20.
  Place(root.get(), {10, 0, 0}, shape.get());
  cShapeRefNode* b = Place(root.get(), {-10, 0, 0}, shape.get());
  b->SetMaskBit(kSkipBit, true);
  Place(b, {0, 5, 0}, shape.get());
  Place(root.get(), {0, -50, 0}, nullptr);
  cShapeRefNode* infinite = Place(root.get(), {0, 0, -30}, shape.get());
  infinite->SetFlags(uint16(infinite->GetFlags() | kShapeRefInfiniteBounds));
  Place(infinite, {0, 0, 50}, shape.get());

  const struct {
    const char* name;
    sint32 bit;
    cVector3 min, max;
  } kCases[] = {
      {"a negative bit skips nothing", -1, {-10, 0, 0}, {11, 6, 21}},
      {"the skip bit leaves out b and c", sint32(kSkipBit), {0, 0, 0}, {11, 1, 21}},
      {"a bit no node has", sint32(kSkipBit + 1), {-10, 0, 0}, {11, 6, 21}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cBoundingBox box = cBoundingBox::Empty();
    AccumulateSceneBounds(box, c.bit, nullptr, root.get());
    ExpectBox(box, c.min, c.max);
  }
  // The skip bit applies to children: a marked starting node still counts.
  cBoundingBox own = cBoundingBox::Empty();
  AccumulateSceneBounds(own, sint32(kSkipBit), nullptr, b);
  ExpectBox(own, {-10, 0, 0}, {-9, 6, 1});
}

TEST_F(SceneQueriesTest, BoundsAreInTheFrameNodesSpaceAndOnlyWidenTheBox) {
  auto shape = BoxShape();
  Place(root.get(), {10, 0, 0}, shape.get());
  cJQRefPtr<cTransformNode> frame(new cTransformNode());
  frame->SetTranslation({4, 2, 0});
  cBoundingBox box = cBoundingBox::Empty();
  AccumulateSceneBounds(box, -1, frame.get(), root.get());
  ExpectBox(box, {6, -2, 0}, {7, -1, 1});
  // A box given in is widened, never shrunk.
  cBoundingBox wide({-100, -100, -100}, {0, 0, 0});
  AccumulateSceneBounds(wide, -1, nullptr, root.get());
  ExpectBox(wide, {-100, -100, -100}, {11, 1, 1});
  // No drawable node: the box stays as it was.
  cJQRefPtr<cTransformNode> empty(new cTransformNode());
  cBoundingBox untouched = cBoundingBox::Empty();
  AccumulateSceneBounds(untouched, -1, nullptr, empty.get());
  ExpectBox(untouched, cBoundingBox::Empty().mvMin, cBoundingBox::Empty().mvMax);
}

TEST_F(SceneQueriesTest, TextureNamesFollowTheTreeAndKeepDuplicates) {
  const struct {
    const char* material;
    std::vector<const char*> textures;
  } kMaterials[] = {{"queryWood", {"woodGrain", "woodBump"}}, {"queryStone", {"stoneTiles"}}, {"queryBare", {}}};
  for (const auto& m : kMaterials) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(m.material);
    d->SetDefinitionName("StandardMaterial");
    for (const char* t : m.textures) d->AddTexture(t);
    MaterialManagerInstance().RegisterMaterialDefinition(d.get(), kMaterialLoaded);
  }
  auto wood = BoxShape("queryWood"), stone = BoxShape("queryStone"), bare = BoxShape("queryBare");
  cShapeRefNode* first = Place(root.get(), {0, 0, 0}, wood.get());
  first->AddShape(stone.get());
  Place(first, {1, 0, 0}, bare.get());
  Place(first, {2, 0, 0}, wood.get());
  // A node without shapes and one whose shape has no binding add nothing.
  Place(root.get(), {3, 0, 0}, nullptr);
  auto unbound = BoxShape();
  Place(root.get(), {4, 0, 0}, unbound.get());

  std::vector<std::string> names{"given"};
  CollectTextureNames(names, root.get());
  // Each definition lists its textures by name (lower-cased).
  EXPECT_EQ(names, (std::vector<std::string>{"given", "woodbump", "woodgrain", "stonetiles", "woodbump", "woodgrain"}));
}

}  // namespace
