// The shape reference node: part slots taken and given back through the real
// display list, morph weights kept across shape changes and the morphing
// flag, colour packing, out-of-range attribute indices, bounds, adding to the
// display list, and its stored form with mismatching counts.
#include <cmath>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

class ShapeRefNodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    node = new cShapeRefNode();
  }
  void TearDown() override {
    node.Clear();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
  }
  // A shape of one level: a sphere (one part, no morph targets) or a grid
  // with `bumps` morph targets.
  static cJQRefPtr<cShape> MakeShape(uint32 bumps, bool sphere = false) {
    cGeometryNode* made = nullptr;
    if (sphere)
      EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "ball", false));
    else
      EXPECT_TRUE(BuildRectMesh(&made, 3, 3, bumps, false, false, true, 0));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape;
    shape = new cShape();
    shape->SetLOD(geometry.get(), 0);
    return shape;
  }
  bool SetWeight(uint32 index, float w) {
    cAttributeValueF1 v(w);
    return node->SetAttribute(kMorphWeight, index, &v);
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cShapeRefNode> node;
};

TEST_F(ShapeRefNodeTest, PartSlotsAreTakenAndGivenBack) {
  auto a = MakeShape(0, true), b = MakeShape(0, true);
  ASSERT_EQ(a->GetRenderSummary()[0], 1u);
  node->AddShape(a.get());
  node->AddShape(b.get());
  ASSERT_EQ(node->GetPartSlots().size(), 2u);
  EXPECT_EQ(node->GetPartSlots()[0].count, 1u);
  EXPECT_EQ(node->GetPartSlots()[1].count, 1u);
  EXPECT_NE(node->GetPartSlots()[0].first, node->GetPartSlots()[1].first);
  EXPECT_EQ(a->GetReferrerCount(), 1u);
  const uint32 firstOfB = node->GetPartSlots()[1].first;
  node->RemoveShape(a.get());
  EXPECT_EQ(a->GetReferrerCount(), 0u);
  ASSERT_EQ(node->GetPartSlots().size(), 1u);
  EXPECT_EQ(node->GetPartSlots()[0].first, firstOfB) << "the other shape keeps its run";
  // The freed slot is free again two frames on.
  list->BeginFrame(0);
  list->BeginFrame(0);
  EXPECT_LT(list->AllocatePartIndices(1), 2u);
  EXPECT_FALSE(node->HasShape(a.get()));
  EXPECT_TRUE(node->HasGeometry());
}

TEST_F(ShapeRefNodeTest, MorphWeightsSurviveShapeChangesAndDriveTheFlag) {
  auto first = MakeShape(2), second = MakeShape(2);
  ASSERT_EQ(first->GetRenderSummary()[1], 2u) << "one target per bump";
  node->AddShape(first.get());
  ASSERT_EQ(node->GetMorphTargetCount(), 2u);
  struct Case {
    float weight;
    bool morphing;
  } cases[] = {{0.0005f, false}, {0.002f, true}, {0.0f, false}, {-0.5f, true}};
  for (const Case& c : cases) {
    EXPECT_TRUE(SetWeight(0, c.weight));
    EXPECT_EQ((node->GetFlags() & kShapeRefMorphing) != 0, c.morphing) << c.weight;
  }
  // Out-of-range indices (from animation data) are ignored and read nothing.
  EXPECT_FALSE(SetWeight(2, 1.0f));
  cAttributeValueF1 out(7.0f);
  EXPECT_FALSE(node->GetAttribute(&out, kMorphWeight, 99));
  EXPECT_EQ(out[0], 7.0f);

  // The index names: the shape's morph targets, then the colour's one pair.
  for (uint32 id : {kMorphWeight, kShapeColor}) {
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, id);
    std::vector<std::string> names;
    for (; !range.current->Equals(range.end.get()); range.current->Next()) {
      const char *group = nullptr, *name = nullptr;
      range.current->Get(&group, &name);
      names.push_back(std::string(group) + "::" + name);
    }
    if (id == kShapeColor)
      EXPECT_EQ(names, (std::vector<std::string>{"shapeRefGroup::shapeColor"}));
    else
      EXPECT_EQ(names, (std::vector<std::string>(node->GetMorphNames().begin(), node->GetMorphNames().end())));
  }

  // The same group and name on the new shape keeps the weight.
  node->RemoveShape(first.get());
  EXPECT_EQ(node->GetMorphTargetCount(), 0u);
  node->AddShape(second.get());
  ASSERT_TRUE(node->GetAttribute(&out, kMorphWeight, 0));
  EXPECT_EQ(out[0], -0.5f);
}

TEST_F(ShapeRefNodeTest, ColourPacksIntoBytesFromTheHighEnd) {
  cAttributeValueF4 in(1.0f, 0.5f, 0.0f, 0.25f);
  ASSERT_TRUE(node->SetAttribute(kShapeColor, 0, &in));
  EXPECT_EQ(node->GetShapeColor(), 0xFF800040u);
  cAttributeValueF4 out;
  ASSERT_TRUE(node->GetAttribute(&out, kShapeColor, 0));
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_NEAR(out[1], 0.50196f, 1e-5);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_NEAR(out[3], 0.25098f, 1e-5);
  cAttributeValueF4 clamp(0.999f, 2.0f, -1.0f, std::nanf(""));
  EXPECT_FALSE(node->SetAttribute(kShapeColor, 1, &clamp)) << "index 0 only";
  ASSERT_TRUE(node->SetAttribute(kShapeColor, 0, &clamp));
  EXPECT_EQ(node->GetShapeColor(), 0xFFFF0000u);
}

TEST_F(ShapeRefNodeTest, BoundsAndAddingToTheView) {
  node->SetTranslation({1, 2, 3});
  cRigidTransform world;
  world.mvTranslation = cVector3{1, 2, 3};
  node->UpdateCachedSpatialData(world, nullptr, 0);
  EXPECT_EQ(node->GetHalfExtents(), (cVector3{0, 0, 0}));
  cBoundingBox worldBox;
  node->GetWorldBoundingBox(worldBox);
  EXPECT_EQ(worldBox.mvMin, (cVector3{1, 2, 3})) << "no shapes: a point at the world translation";
  EXPECT_EQ(worldBox.mvMax, (cVector3{1, 2, 3}));
  EXPECT_NE(node->GetFlags() & kShapeRefPosedBones, 0);

  // Without shapes the node is a point at its translation for volume tests.
  {
    nodetest::Held<cAlignedBoxVolume> around(cVector3(1, 1, 1), cVector3(1, 2, 3));
    nodetest::Held<cAlignedBoxVolume> away(cVector3(1, 1, 1), cVector3(9, 9, 9));
    EXPECT_TRUE(node->Intersects(&around));
    EXPECT_FALSE(node->Intersects(&away));
    nodetest::Held<cRayVolume> ray(cRay{{1, 2, -10}, {0, 0, 1}});
    float distance = 1e30f;
    EXPECT_TRUE(node->IntersectNearest(distance, &ray));
    EXPECT_LT(distance, 1e30f);
  }

  nodetest::FakeContext context;
  context.viewProjection = cMatrix4::Identity();
  node->AddToDisplayList(&context, 0);
  EXPECT_TRUE(context.added.empty()) << "nothing without shapes";

  auto shape = MakeShape(0, true);
  node->AddShape(shape.get());
  node->UpdateCachedSpatialData(world, nullptr, 0);
  // The per-bone boxes come from the device build; without a device the
  // geometry has none and the node keeps a point at its translation.
  EXPECT_GE(node->GetHalfExtents().x, 0.0f);
  // Far outside the unit clip volume: culled, unless '?' or infinite bounds.
  world.mvTranslation = cVector3{100, 0, 0};
  node->UpdateCachedSpatialData(world, nullptr, 0);
  node->AddToDisplayList(&context, 0);
  EXPECT_TRUE(context.added.empty());
  node->AddToDisplayList(&context, '?');
  node->SetFlags(uint16(node->GetFlags() | kShapeRefInfiniteBounds));
  node->AddToDisplayList(&context, 0);
  ASSERT_EQ(context.added.size(), 2u);
  EXPECT_EQ(context.added[0].argument, '?');
}

TEST_F(ShapeRefNodeTest, StoredMorphCountThatDoesNotMatchIsSkipped) {
  cAttributeValueF4 colour(0.0f, 0.0f, 1.0f, 1.0f);
  node->SetAttribute(kShapeColor, 0, &colour);
  node->SetFlags(0x100);
  cSGMemoryWriter w;
  ASSERT_TRUE(node->Write(w, nullptr));
  cJQRefPtr<cShapeRefNode> back;
  back = new cShapeRefNode();
  {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
    ASSERT_TRUE(back->Read(in, nullptr));
    EXPECT_EQ(in.BytesLeft(), 0u);
    EXPECT_EQ(back->GetShapeColor(), 0x0000FFFFu);
    EXPECT_EQ(back->GetFlags(), 0x100);
  }
  // Three stored weights and names for a node without shapes, then 4 bytes
  // of parameter data: skipped, and the colour after them still reads.
  std::string bytes = w.mBytes.substr(0, w.mBytes.size() - 12);
  auto u32 = [&](uint32 v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  u32(3);
  for (float f : {0.5f, 0.25f, 1.0f}) bytes.append(reinterpret_cast<const char*>(&f), 4);
  for (const char* name : {"\x03" "a::", "\x03" "b::", "\x03" "c::"}) bytes += name;
  u32(4);
  u32(0xDEADBEEF);
  u32(0x11223344);
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  ASSERT_TRUE(back->Read(in, nullptr));
  EXPECT_EQ(in.BytesLeft(), 0u);
  EXPECT_EQ(back->GetMorphTargetCount(), 0u);
  EXPECT_EQ(back->GetShapeColor(), 0x11223344u);
  // Counts larger than the bytes left fail.
  std::string big = w.mBytes.substr(0, w.mBytes.size() - 12);
  big.append("\xFF\xFF\xFF\x7F", 4);
  cSGMemoryReader bad(reinterpret_cast<const uint8*>(big.data()), big.size());
  EXPECT_FALSE(back->Read(bad, nullptr));
  EXPECT_EQ(back->GetShapeColor(), 0x11223344u) << "a failed read changes nothing";
}

}  // namespace
