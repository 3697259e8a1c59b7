// The shape reference node: part slots taken and given back through the real
// display list, morph weights kept across shape changes and the morphing
// flag, colour packing, out-of-range attribute indices, bounds, adding to the
// display list, its stored form with mismatching counts, the per-node copy
// of the materials' float parameters, and the bone table (unlisted bones,
// the rest check, per-bone pick meshes).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <strings.h>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "math/TriangleTests.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/NodeVolumes.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/nodes/tests/graphics_shapes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"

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

  // A clone keeps the weights, also without a block.
  {
    ASSERT_EQ(node->GetParamBlock(), nullptr);
    void* made = nullptr;
    ASSERT_TRUE(node->Clone(0, kIIDShapeRefNode, &made, nullptr));
    cJQRefPtr<cShapeRefNode> clone;
    clone.Attach(static_cast<cShapeRefNode*>(static_cast<cBoundedNode*>(made)));
    EXPECT_EQ(clone->GetMorphWeights(), node->GetMorphWeights());
    EXPECT_EQ(clone->GetMorphWeights()[0], -0.5f);
  }
  // Children coming and going are no shape changes.
  {
    cJQRefPtr<cTransformNode> child(new cTransformNode());
    node->AddChild(child.get());
    node->RemoveChild(child.get());
    EXPECT_EQ(node->GetMorphWeights()[0], -0.5f);
    EXPECT_EQ(node->GetPartSlots().size(), 1u);
  }
  // The same group and name on the new shape keeps the weight.
  node->RemoveShape(first.get());
  EXPECT_EQ(node->GetMorphTargetCount(), 0u);
  node->AddShape(second.get());
  ASSERT_TRUE(node->GetAttribute(&out, kMorphWeight, 0));
  EXPECT_EQ(out[0], -0.5f);
}

// A sink that keeps what each shape hands over and numbers part slots in
// turn.
struct RecordingSink final : cIShapePartSink {
  struct Geometry {
    uint32 firstSlot;
    const float* weights;
  };
  std::vector<Geometry> added;
  uint32 next = 0;
  void AddGeometry(cIRenderData*, uint32, const sint32*, const uint32* const*, const float* const* weights,
                   const uint32 (*)[2], const cRigidTransform*, uint32 firstSlot) override {
    added.push_back({firstSlot, weights ? *weights : nullptr});
  }
  uint32 ReallocatePartIndices(uint32, uint32, uint32 count) override {
    const uint32 first = next;
    next += count;
    return first;
  }
  void FreePartIndices(uint32, uint32) override {}
};

// One shape and several, with more morph targets than the node keeps in
// itself: every weight is kept, read back and cloned, and each shape hands
// over its own part slots and the weights from its own first target on.
TEST_F(ShapeRefNodeTest, EachShapeHandsOverItsSlotsAndWeights) {
  RecordingSink sink;
  SGShapesProvidePartSink(&sink);
  auto a = MakeShape(3), b = MakeShape(0, true), c = MakeShape(4);
  struct Case {
    std::vector<cShape*> shapes;
    uint32 morphs;
    std::vector<uint32> weightStarts;  // per shape, its first target
  } cases[] = {
      {{b.get()}, 0, {0}},
      {{a.get()}, 3, {0}},
      {{a.get(), b.get(), c.get()}, 7, {0, 3, 3}},
  };
  for (const Case& k : cases) {
    cJQRefPtr<cShapeRefNode> n(new cShapeRefNode());
    for (cShape* shape : k.shapes) n->AddShape(shape);
    ASSERT_EQ(n->GetMorphTargetCount(), k.morphs);
    cAttributeValueF1 w(0);
    for (uint32 i = 0; i < k.morphs; ++i) {
      w[0] = 0.25f * float(i + 1);
      EXPECT_TRUE(n->SetAttribute(kMorphWeight, i, &w));
    }
    EXPECT_FALSE(n->SetAttribute(kMorphWeight, k.morphs, &w));
    for (uint32 i = 0; i < k.morphs; ++i) {
      ASSERT_TRUE(n->GetAttribute(&w, kMorphWeight, i));
      EXPECT_EQ(w[0], 0.25f * float(i + 1)) << i;
    }
    void* made = nullptr;
    ASSERT_TRUE(n->Clone(0, kIIDShapeRefNode, &made, nullptr));
    cJQRefPtr<cShapeRefNode> clone;
    clone.Attach(static_cast<cShapeRefNode*>(static_cast<cBoundedNode*>(made)));
    EXPECT_EQ(clone->GetMorphWeights(), n->GetMorphWeights());

    sink.added.clear();
    n->SubmitRenderParts(nullptr, 0);
    const auto slots = n->GetPartSlots();
    ASSERT_EQ(sink.added.size(), k.shapes.size());
    for (size_t i = 0; i < k.shapes.size(); ++i) {
      EXPECT_EQ(sink.added[i].firstSlot, slots[i].first) << i;
      if (k.morphs == 0) {
        EXPECT_EQ(sink.added[i].weights, nullptr) << i;
        continue;
      }
      ASSERT_NE(sink.added[i].weights, nullptr) << i;
      EXPECT_EQ(sink.added[i].weights - sink.added[0].weights, ptrdiff_t(k.weightStarts[i])) << i;
      if (k.weightStarts[i] < k.morphs) {
        EXPECT_EQ(*sink.added[i].weights, 0.25f * float(k.weightStarts[i] + 1)) << i;
      }
    }
  }
  SGShapesProvideDisplayList(list.get());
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

// A view that keeps the transform and sphere each node hands over.
struct TransformRecordingContext final : cRenderContext {
  cMatrix4 viewProjection = cMatrix4::Identity();
  cTransform view;
  std::vector<cTransform> transforms;
  std::vector<cSphere> spheres;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform& t, const cSphere& s, uint8) override {
    transforms.push_back(t);
    spheres.push_back(s);
    return uint32(transforms.size());
  }
};

bool SameTransform(const cTransform& a, const cTransform& b) { return std::memcmp(&a, &b, sizeof(cTransform)) == 0; }

// The node keeps its view transform between frames: whatever changes (the
// viewer in place, another view, the node's own placement), the transform
// handed over is its world transform followed by the viewer's, bit for bit.
TEST_F(ShapeRefNodeTest, TheViewTransformFollowsTheNodeAndTheViewer) {
  auto shape = MakeShape(0, true);
  cJQRefPtr<cShapeRefNode> other;
  other = new cShapeRefNode();
  for (cShapeRefNode* n : {node.get(), other.get()}) {
    n->AddShape(shape.get());
    n->SetFlags(kShapeRefInfiniteBounds);
  }
  const cRigidTransform turned(cVector3{1, 2, 3}, cQuaternion::FromAxisAngle(cVector3{0, 0, 1}, 0.5f));
  const cRigidTransform moved(cVector3{-4, 0.25f, 7}, cQuaternion::FromAxisAngle(cVector3{1, 0, 0}, -1.25f));
  cTransform viewerA = TransformOfRigid(cRigidTransform(cVector3{0, 0, -10}, cQuaternion::Identity()));
  cTransform viewerB = TransformOfRigid(moved);
  viewerB.SetScale(2, 2, 2);
  viewerB.mvTranslation = cVector3{3, -1, 0.5f};
  TransformRecordingContext first, second;
  first.view = viewerA;
  second.view = viewerB;
  node->UpdateCachedSpatialData(turned, nullptr, 0);
  other->UpdateCachedSpatialData(moved, nullptr, 0);

  struct Step {
    const char* what;
    cShapeRefNode* node;
    TransformRecordingContext* context;
    const cRigidTransform* world;  // placed anew first when not null
    const cTransform* viewer;      // the context's viewer changed in place first when not null
  } steps[] = {
      {"first frame", node.get(), &first, nullptr, nullptr},
      {"same frame again", node.get(), &first, nullptr, nullptr},
      {"another node, same view", other.get(), &first, nullptr, nullptr},
      {"another view", node.get(), &second, nullptr, nullptr},
      {"back to the first view", node.get(), &first, nullptr, nullptr},
      {"viewer changed in place", node.get(), &first, nullptr, &viewerB},
      {"the other node sees the change", other.get(), &first, nullptr, nullptr},
      {"node placed anew", node.get(), &first, &moved, nullptr},
      {"viewer back in place", node.get(), &first, nullptr, &viewerA},
  };
  for (const Step& step : steps) {
    if (step.world) step.node->UpdateCachedSpatialData(*step.world, nullptr, 0);
    if (step.viewer) step.context->view = *step.viewer;
    const size_t before = step.context->transforms.size();
    step.node->AddToDisplayList(step.context, 0);
    ASSERT_EQ(step.context->transforms.size(), before + 1) << step.what;
    cRigidTransform world;
    step.node->GetWorldTransform(world);
    cTransform expected = TransformOfRigid(world);
    expected.Concatenate(step.context->view);
    EXPECT_TRUE(SameTransform(step.context->transforms.back(), expected)) << step.what;
    const cSphere& sphere = step.context->spheres.back();
    EXPECT_EQ(sphere.mvCenter, step.node->GetCentre()) << step.what;
    EXPECT_EQ(sphere.mfRadius, step.node->GetHalfExtents().Length()) << step.what;
  }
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

namespace {

using nodetest::FakeMaterialParser;

class ShapeRefParamTest : public ShapeRefNodeTest {
 protected:
  void SetUp() override {
    ShapeRefNodeTest::SetUp();
    // "paintA": gloss (1 float) 0.5, tint (4) (1, 2, 3, 4); "paintB": tint
    // (4) (5, 6, 7, 8), wave (2) (0.1, 0.2); "plain" has no parameter set.
    auto a = Layout("paintA");
    a->AddAttribute("tint", cAttributeValueF4(1, 2, 3, 4));
    a->AddAttribute("gloss", cAttributeValueF1(0.5f));
    auto b = Layout("paintB");
    b->AddAttribute("wave", cAttributeValueF2(0.1f, 0.2f));
    b->AddAttribute("tint", cAttributeValueF4(5, 6, 7, 8));
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
  }
  void TearDown() override {
    ShapeRefNodeTest::TearDown();
    MaterialManagerInstance().SetParser(nullptr);
  }
  cMaterialAttributeBlock* Layout(const char* material) {
    auto& layout = parser.layouts[material];
    layout = new cMaterialAttributeBlock();
    layout->SetName(material);
    return layout.get();
  }
  // A sphere of one part (subset "ball") bound to the material.
  static cJQRefPtr<cShape> Painted(const char* material) {
    auto shape = MakeShape(0, true);
    shape->SetMaterialBinding(material, "ball");
    return shape;
  }
  std::vector<float> Get(uint32 id, uint32 index) {
    cAttributeValueF4 v4(-1, -1, -1, -1);
    cAttributeValueF1 v1(-1);
    cAttributeValueF2 v2(-1, -1);
    cAttributeValue* v = id == kMaterialFloat4 ? static_cast<cAttributeValue*>(&v4)
                         : id == kMaterialFloat2 ? static_cast<cAttributeValue*>(&v2)
                                                 : static_cast<cAttributeValue*>(&v1);
    if (!node->GetAttribute(v, id, index)) return {};
    const float* f = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*v));
    const uint32 n = id == kMaterialFloat4 ? 4 : id == kMaterialFloat2 ? 2 : 1;
    return std::vector<float>(f, f + n);
  }
  std::vector<std::string> IndexNames(uint32 id) {
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, id);
    std::vector<std::string> names;
    for (; !range.current->Equals(range.end.get()); range.current->Next()) {
      const char *group = nullptr, *name = nullptr;
      range.current->Get(&group, &name);
      names.push_back(std::string(group) + "." + name);
    }
    return names;
  }

  FakeMaterialParser parser;
};

TEST_F(ShapeRefParamTest, MaterialFloatsAreCopiedPerNodeFromTheMaterialsDefaults) {
  auto a = Painted("paintA"), b = Painted("paintB"), again = Painted("paintA"), plain = Painted("plain");
  for (auto* s : {a.get(), b.get(), again.get(), plain.get()}) node->AddShape(s);
  const cShapeRefParamBlock* block = node->GetParamBlock();
  ASSERT_NE(block, nullptr);
  // paintA once (its second use shares the copy), then paintB.
  EXPECT_EQ(block->dataSize, 16u + 4u + 8u + 16u);
  EXPECT_EQ(block->boneCount, 0u);
  EXPECT_EQ(block->bones, nullptr);
  const uint32 counts[4] = {1, 1, 0, 2};
  for (uint32 n = 0; n < 4; ++n) EXPECT_EQ(block->floatCount[n], counts[n]) << n + 1;
  cAttributeInfo info;
  ASSERT_TRUE(node->GetAttributeInfo(&info, kMaterialFloat4));
  EXPECT_EQ(info.indexCount, 2u);
  ASSERT_TRUE(node->GetAttributeInfo(&info, kMaterialFloat3));
  EXPECT_EQ(info.indexCount, 0u);

  // The part table: one entry per part over all shapes; both paintA parts
  // share its block; the unusable material's part has none.
  ASSERT_EQ(block->partCount, 4u);
  EXPECT_EQ(block->parts[0], reinterpret_cast<const uint32*>(block->data));
  EXPECT_EQ(block->parts[1], reinterpret_cast<const uint32*>(block->data + 20));
  EXPECT_EQ(block->parts[2], block->parts[0]);
  EXPECT_EQ(block->parts[3], nullptr);

  struct Case {
    uint32 id, index;
    std::vector<float> value;
  } cases[] = {
      {kMaterialFloat4, 0, {1, 2, 3, 4}},  {kMaterialFloat4, 1, {5, 6, 7, 8}}, {kMaterialFloat1, 0, {0.5f}},
      {kMaterialFloat2, 0, {0.1f, 0.2f}},  {kMaterialFloat4, 2, {}},           {kMaterialFloat1, 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.id, c.index), c.value) << c.id << " " << c.index;
  EXPECT_EQ(IndexNames(kMaterialFloat4), (std::vector<std::string>{"painta.tint", "paintb.tint"}));
  EXPECT_EQ(IndexNames(kMaterialFloat2), (std::vector<std::string>{"paintb.wave"}));
  EXPECT_TRUE(IndexNames(kMaterialFloat3).empty());

  // A binding changed on a shape reaches the node, which lays its block
  // out anew: paintA's parts now use paintB.
  fakes.frames.frame = 3;
  a->SetMaterialBinding("paintB", "ball");
  again->SetMaterialBinding("plain", "ball");
  block = node->GetParamBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->dataSize, 8u + 16u);
  EXPECT_EQ(block->parts[0], block->parts[1]);
  EXPECT_EQ(block->parts[2], nullptr);
  EXPECT_EQ(Get(kMaterialFloat4, 0), (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(node->GetLastModifiedFrame(), 3u);
  // Without usable materials or bones the node has no block.
  for (auto* s : {a.get(), b.get()}) s->SetMaterialBinding(nullptr, "ball");
  EXPECT_EQ(node->GetParamBlock(), nullptr);
  EXPECT_TRUE(Get(kMaterialFloat4, 0).empty());
}

TEST_F(ShapeRefParamTest, WritesStampOnlyBeyondTheToleranceAndIndicesPastTheTableAreIgnored) {
  auto a = Painted("paintA");
  node->AddShape(a.get());
  fakes.frames.frame = 7;
  cAttributeValueF4 tint(9, 8, 7, 6);
  ASSERT_TRUE(node->SetAttribute(kMaterialFloat4, 0, &tint));
  EXPECT_EQ(node->GetLastModifiedFrame(), 7u);
  EXPECT_EQ(Get(kMaterialFloat4, 0), (std::vector<float>{9, 8, 7, 6}));
  // Within 1.1920929e-10 of the stored value: stored, no stamp.
  fakes.frames.frame = 8;
  cAttributeValueF4 close(9, 8, 7, 6 + 1e-11f);
  ASSERT_TRUE(node->SetAttribute(kMaterialFloat4, 0, &close));
  EXPECT_EQ(node->GetLastModifiedFrame(), 7u);
  cAttributeValueF1 gloss(0.25f);
  ASSERT_TRUE(node->SetAttribute(kMaterialFloat1, 0, &gloss));
  EXPECT_EQ(node->GetLastModifiedFrame(), 8u);
  // Indices from animation data past the table, or a value of another
  // width, change nothing.
  fakes.frames.frame = 9;
  EXPECT_FALSE(node->SetAttribute(kMaterialFloat4, 1, &tint));
  EXPECT_FALSE(node->SetAttribute(kMaterialFloat4, 0xFFFFFFFFu, &tint));
  EXPECT_FALSE(node->SetAttribute(kMaterialFloat1, 0, &tint));
  EXPECT_FALSE(node->SetAttribute(kMaterialFloat3, 0, &tint));
  EXPECT_EQ(node->GetLastModifiedFrame(), 8u);
  EXPECT_EQ(Get(kMaterialFloat1, 0), (std::vector<float>{0.25f}));
}

// Values of a class of their own that answer a float kind's type id: the
// writes take them by their id as they take the kind's own values.
template <class tKind>
struct OtherClassValue final : tKind {
  using tKind::tKind;
};

TEST_F(ShapeRefParamTest, WritesTakeValuesByTypeIdWhateverTheirClass) {
  auto a = MakeShape(2, false);
  a->SetMaterialBinding("paintA", "subset0");
  node->AddShape(a.get());
  ASSERT_EQ(node->GetMorphTargetCount(), 2u);
  ASSERT_EQ(Get(kMaterialFloat4, 0).size(), 4u);

  fakes.frames.frame = 5;
  OtherClassValue<cAttributeValueF4> tint(4, 3, 2, 1);
  EXPECT_TRUE(node->SetAttribute(kMaterialFloat4, 0, &tint));
  EXPECT_EQ(Get(kMaterialFloat4, 0), (std::vector<float>{4, 3, 2, 1}));
  EXPECT_EQ(node->GetLastModifiedFrame(), 5u);

  fakes.frames.frame = 6;
  OtherClassValue<cAttributeValueF1> weight(0.75f);
  EXPECT_TRUE(node->SetAttribute(kMorphWeight, 1, &weight));
  EXPECT_EQ(node->GetMorphWeights()[1], 0.75f);
  EXPECT_NE(node->GetFlags() & kShapeRefMorphing, 0);
  EXPECT_EQ(node->GetLastModifiedFrame(), 6u);

  // Another id is refused, whether the value is of another kind's class or
  // of a class of its own.
  fakes.frames.frame = 7;
  OtherClassValue<cAttributeValueF3> wide(9, 9, 9);
  cAttributeValueNone none;
  cAttributeValueF4 four(9, 9, 9, 9);
  struct Case {
    uint32 id;
    const cAttributeValue* value;
  } refused[] = {{kMaterialFloat4, &wide}, {kMaterialFloat4, &none}, {kMorphWeight, &four}, {kMorphWeight, &none}};
  for (const Case& c : refused) EXPECT_FALSE(node->SetAttribute(c.id, 0, c.value)) << c.id;
  EXPECT_EQ(Get(kMaterialFloat4, 0), (std::vector<float>{4, 3, 2, 1}));
  EXPECT_EQ(node->GetMorphWeights()[0], 0.0f);
  EXPECT_EQ(node->GetLastModifiedFrame(), 6u);
}

TEST_F(ShapeRefParamTest, ParameterBytesAreStoredAndCloned) {
  auto a = Painted("paintA"), b = Painted("paintB");
  node->AddShape(a.get());
  cAttributeValueF4 tint(9, 8, 7, 6);
  ASSERT_TRUE(node->SetAttribute(kMaterialFloat4, 0, &tint));

  // A clone has the same layout and the same values.
  void* made = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDShapeRefNode, &made, nullptr));
  cJQRefPtr<cShapeRefNode> clone;
  clone.Attach(static_cast<cShapeRefNode*>(static_cast<cBoundedNode*>(made)));
  ASSERT_NE(clone->GetParamBlock(), nullptr);
  ASSERT_NE(clone->GetParamBlock(), node->GetParamBlock());
  EXPECT_EQ(std::memcmp(clone->GetParamBlock()->data, node->GetParamBlock()->data, 20), 0);

  // The stored form carries only the parameter bytes. The shape is a
  // resource of its own, stored by reference: in a record read without it
  // the node has no shapes, so its parameter bytes are skipped and the
  // colour after them still reads.
  cAttributeValueF4 colour(0, 0, 1, 1);
  node->SetAttribute(kShapeColor, 0, &colour);
  cJQRefPtr<sgtest::cNodeTreeResource> tree(new sgtest::cNodeTreeResource());
  tree->mRoot = new sgtest::cOwnedRoot(tree.get());
  tree->mRoot->AddChild(node.get());
  cSGMemoryWriter w;
  ASSERT_TRUE(SGWriteResourceRecord(tree.get(), w));
  EXPECT_NE(w.mBytes.find(std::string(reinterpret_cast<const char*>(node->GetParamBlock()->data), 20)),
            std::string::npos);
  cJQRefPtr<sgtest::cNodeTreeResource> back(new sgtest::cNodeTreeResource());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(back.get(), in));
  ASSERT_NE(back->mRoot.get(), nullptr);
  auto* read = dynamic_cast<cShapeRefNode*>(back->mRoot->GetFirstChild());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetShapeCount(), 0u);
  EXPECT_EQ(read->GetParamBlock(), nullptr);
  EXPECT_EQ(read->GetShapeColor(), 0x0000FFFFu);
  // With its shape the same layout comes back and takes the bytes; with
  // another shape's layout they are skipped.
  struct Case {
    cShape* shape;
    std::vector<float> tint;
  } cases[] = {{a.get(), {9, 8, 7, 6}}, {b.get(), {5, 6, 7, 8}}};
  for (const Case& c : cases) {
    cJQRefPtr<cShapeRefNode> target;
    target = new cShapeRefNode();
    target->AddShape(c.shape);
    cSGMemoryWriter one;
    ASSERT_TRUE(node->WriteParameterBytes(one));
    cSGMemoryReader bytes(reinterpret_cast<const uint8*>(one.mBytes.data()), one.mBytes.size());
    ASSERT_TRUE(target->ReadParameterBytes(bytes));
    EXPECT_EQ(bytes.BytesLeft(), 0u);
    cAttributeValueF4 out;
    ASSERT_TRUE(target->GetAttribute(&out, kMaterialFloat4, 0));
    EXPECT_EQ(std::vector<float>(out.Data(), out.Data() + 4), c.tint);
  }
  tree->mRoot->RemoveChild(node.get());
  tree->mRoot.Clear();
  back->mRoot.Clear();
}

// A geometry of one triangle skinned to `bones` bones, bind transforms at
// (j, 0, 0); with `meshes` each bone has a pick mesh: a triangle across the
// x axis in its own frame.
cJQRefPtr<cShape> SkinnedShape(uint32 bones, bool meshes) {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32 blend[3] = {0, 0, 0};
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(pos, 3, p, sizeof p, nullptr, 0);
  const uint32 bi = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
  c->SetElementData(bi, 3, blend, sizeof blend, nullptr, 0);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, pos);
  c->AddLinkageElement(l, bi);
  c->SetLinkageVertexCount(l, 3);
  const uint32 g = c->AddGroup(kGeomTriangleList, "skin", l, 0);
  const uint16 idx[3] = {0, 1, 2}, used[1] = {0};
  c->SetGroupVertexIndicesAndBones(g, idx, 3, used, 1);
  for (uint32 j = 0; j < bones; ++j) {
    c->AddTransform(cRigidTransform(cVector3(float(j), 0, 0), cQuaternion()));
    if (!meshes) continue;
    cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
    mesh->mVertices = {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}};
    mesh->mIndices = {0, 1, 2};
    c->SetBoneMesh(j, mesh.get());
  }
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  node->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), 0);
  return shape;
}

cRigidTransform At(float x, float y = 0, float z = 0) { return {cVector3(x, y, z), cQuaternion()}; }

// A container of `groups` triangles, each its own draw part.
cJQRefPtr<cGeometryDataContainer> Triangles(uint32 groups) {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(pos, 3, p, sizeof p, nullptr, 0);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, pos);
  c->SetLinkageVertexCount(l, 3);
  const uint16 idx[3] = {0, 1, 2};
  for (uint32 g = 0; g < groups; ++g) {
    const uint32 group = c->AddGroup(kGeomTriangleList, ("part" + std::to_string(g)).c_str(), l, 0);
    c->SetGroupVertexIndicesAndBones(group, idx, 3, nullptr, 0);
  }
  return c;
}

TEST_F(ShapeRefNodeTest, AGeometryRebuiltWithOtherPartsMovesTheNodesPartSlots) {
  cJQRefPtr<cGeometryNode> geometry(new cGeometryNode());
  geometry->SetDataContainer(Triangles(1).get());
  geometry->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(geometry.get(), 0);
  node->AddShape(shape.get());
  ASSERT_EQ(node->GetPartSlots()[0].count, 1u);
  cRigidTransform world;
  node->UpdateCachedSpatialData(world, nullptr, 0);
  EXPECT_FALSE(node->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
  // The geometry tells the shape, which asks the nodes that place it.
  geometry->SetDataContainer(Triangles(3).get());
  geometry->Rebuild();
  EXPECT_EQ(shape->GetRenderSummary()[0], 3u);
  EXPECT_EQ(node->GetPartSlots()[0].count, 3u);
  EXPECT_TRUE(node->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) << "the bounds are made again";
}

TEST_F(ShapeRefNodeTest, BoneListsPoseTheTableAndUnlistedBonesTakeTheFirstEntry) {
  auto shape = SkinnedShape(6, false);
  cShapeRenderInfo info;
  shape->GetRenderInfo(info);
  ASSERT_EQ(info.boneCount, 6u);
  ASSERT_NE(info.rest, nullptr);
  EXPECT_EQ(info.rest[4].mvTranslation, cVector3(4, 0, 0)) << "bind transforms relative to bone 0";
  EXPECT_EQ(info.levelCount, 1u);
  ASSERT_NE(info.materials, nullptr);

  node->AddShape(shape.get());
  const cShapeRefParamBlock* block = node->GetParamBlock();
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->boneCount, 6u);
  EXPECT_EQ(block->dataSize, 0u) << "a bone table alone";
  EXPECT_EQ(block->parts, nullptr);
  for (uint32 i = 0; i < 6; ++i) EXPECT_EQ(block->bones[i].mvTranslation, cVector3(0, 0, 0)) << "no skeleton root";

  const sBoneTransform list[] = {{5, At(7)}, {1, At(1, 1)}, {99, At(9, 9)}, {-3, At(3, 3)}};
  node->UpdateCachedSpatialData(cRigidTransform(), list, 4);
  const cVector3 expected[6] = {{7, 0, 0}, {1, 1, 0}, {7, 0, 0}, {7, 0, 0}, {7, 0, 0}, {7, 0, 0}};
  for (uint32 i = 0; i < 6; ++i) EXPECT_EQ(block->bones[i].mvTranslation, expected[i]) << i;
  EXPECT_NE(node->GetFlags() & kShapeRefPosedBones, 0);
}

TEST_F(ShapeRefNodeTest, SkeletonRootsFillTheTableWhenTheBlockIsMade) {
  cJQRefPtr<cTransformNode> root(new cTransformNode()), thigh(new cTransformNode());
  root->SetBoneId(0);
  root->SetTranslation({1, 0, 0});
  thigh->SetBoneId(1);
  thigh->SetTranslation({0, 2, 0});
  root->AddChild(thigh.get());
  thigh->AddChild(node.get());
  auto shape = SkinnedShape(3, false);
  node->AddShape(shape.get());
  const cShapeRefParamBlock* block = node->GetParamBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->bones[0].mvTranslation, cVector3(1, 0, 0));
  EXPECT_EQ(block->bones[1].mvTranslation, cVector3(1, 2, 0));
  EXPECT_EQ(block->bones[2].mvTranslation, cVector3(1, 0, 0)) << "bones the tree lacks keep the root's";
  thigh->RemoveChild(node.get());
  root->RemoveChild(thigh.get());
}

TEST_F(ShapeRefNodeTest, TheRestCheckClearsSkinningTenSubmissionsAfterAPoseAtRest) {
  auto shape = SkinnedShape(3, false);
  node->AddShape(shape.get());
  nodetest::FakeContext context;
  struct Case {
    const char* what;
    std::vector<sBoneTransform> bones;
    bool posedAfterTen;
  } cases[] = {
      // Bone j at rest is its bind offset (j, 0, 0) after bone 0.
      {"every bone at rest", {{0, At(5, 5, 5)}, {1, At(6, 5, 5)}, {2, At(7, 5, 5)}}, false},
      {"bone 2 moved", {{0, At(5, 5, 5)}, {1, At(6, 5, 5)}, {2, At(7, 6, 5)}}, true},
      {"unlisted bones sit on bone 0", {{0, At(0)}}, true},
  };
  for (const Case& c : cases) {
    node->UpdateCachedSpatialData(cRigidTransform(), c.bones.data(), uint32(c.bones.size()));
    EXPECT_EQ(node->GetRestCountdown(), 10u) << c.what;
    for (int i = 0; i < 9; ++i) node->SubmitRenderParts(&context, 0);
    EXPECT_NE(node->GetFlags() & kShapeRefPosedBones, 0) << c.what << ": still posed after nine";
    node->SubmitRenderParts(&context, 0);
    EXPECT_EQ((node->GetFlags() & kShapeRefPosedBones) != 0, c.posedAfterTen) << c.what;
    EXPECT_EQ(node->GetRestCountdown(), 11u) << c.what;
    // No further checks until the next pose update.
    node->SetFlags(uint16(node->GetFlags() | kShapeRefPosedBones));
    for (int i = 0; i < 20; ++i) node->SubmitRenderParts(&context, 0);
    EXPECT_NE(node->GetFlags() & kShapeRefPosedBones, 0) << c.what;
  }
}

TEST_F(ShapeRefNodeTest, PickMeshesAreTestedInTheirBonesFrames) {
  // Without a device the bone boxes are empty: the node is a point at its
  // origin, which the rays below pass through, so the meshes decide.
  auto shape = SkinnedShape(3, true);
  cShapeRenderInfo info;
  shape->GetRenderInfo(info);
  ASSERT_EQ(info.pickMeshCount, 3u);
  node->AddShape(shape.get());
  nodetest::Held<cRayVolume> ray(cRay{{-10, 0, 0}, {1, 0, 0}});
  struct Case {
    const char* what;
    std::vector<sBoneTransform> bones;
    bool hit;
    float distance;
  } cases[] = {
      {"every mesh off the ray", {{0, At(0, 5)}, {1, At(3, 5)}, {2, At(6, 5)}}, false, 0},
      {"bone 2 on the ray", {{0, At(0, 5)}, {1, At(3, 5)}, {2, At(6, 0)}}, true, 16},
      {"bones 1 and 2 on it: the nearer", {{0, At(0, 5)}, {1, At(3, 0)}, {2, At(6, 0)}}, true, 13},
  };
  for (const Case& c : cases) {
    node->UpdateCachedSpatialData(cRigidTransform(), c.bones.data(), uint32(c.bones.size()));
    EXPECT_EQ(node->Intersects(&ray), c.hit) << c.what;
    EXPECT_EQ(node->IntersectsWithArgument(&ray, nullptr), c.hit) << c.what;
    float distance = 100;
    EXPECT_EQ(node->IntersectNearest(distance, &ray), c.hit) << c.what;
    if (c.hit) {
      EXPECT_NEAR(distance, c.distance, 1e-4) << c.what;
    }
  }
  // A ray the node's box misses is not tried on the meshes.
  nodetest::Held<cRayVolume> away(cRay{{-10, 0, 1}, {1, 0, 0}});
  EXPECT_FALSE(node->Intersects(&away));
}

// With a graphics device the geometry's device build gives each bone its
// box (its vertices placed by the bind transform).
class ShapeRefBoneBoundsTest : public nodetest::GraphicsShapesTest {
 protected:
  nodetest::ProvidedFakes fakes;
};

TEST_F(ShapeRefBoneBoundsTest, PosedBoneBoxesGiveTheBoundsInTheNodesFrame) {
  auto shape = SkinnedShape(2, false);
  const cGeometrySkinInfo* skin = shape->GetFirstGeometry()->GetRenderData().GetSkinInfo();
  ASSERT_EQ(skin->mnBoneBoundsCount, 2u);
  // Bone 0 holds the triangle (0..1, 0..1, 0); bone 1 no vertex.
  EXPECT_EQ(skin->mpBoneBounds[0].mvMax, cVector3(1, 1, 0));
  cBoundingBox box = cBoundingBox::Empty();
  const cRigidTransform bones[2] = {At(10), At(0, 20)};
  shape->AddBoneBounds(box, At(0, 0, 5), 2, bones);
  EXPECT_EQ(box.mvMin, cVector3(10, 0, 5));
  EXPECT_EQ(box.mvMax, cVector3(11, 1, 5));
  // Fewer bones than boxes: only those boxes.
  box = cBoundingBox::Empty();
  shape->AddBoneBounds(box, cRigidTransform(), 0, bones);
  EXPECT_GT(box.mvMin.x, box.mvMax.x) << "nothing added";

  cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
  node->AddShape(shape.get());
  // The posed box is in the world: the node at x 100 sees it at x 10.
  const sBoneTransform list[] = {{0, At(110)}};
  node->UpdateCachedSpatialData(At(100), list, 1);
  EXPECT_EQ(node->GetCentre(), cVector3(10.5f, 0.5f, 0));
  EXPECT_EQ(node->GetHalfExtents(), cVector3(0.5f, 0.5f, 0));
  // Without a bone table the plain boxes count.
  cJQRefPtr<cShapeRefNode> plain(new cShapeRefNode());
  plain->AddShape(SkinnedShape(0, false).get());
  ASSERT_EQ(plain->GetParamBlock(), nullptr);
  plain->UpdateCachedSpatialData(At(100), list, 1);
  EXPECT_EQ(plain->GetCentre(), cVector3(0.5f, 0.5f, 0));
}

// A closed tetrahedron skinned to one bone (bind transform the identity),
// whose pick mesh is the same four faces.
const cVector3 kTetra[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
const uint16 kTetraFaces[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

cJQRefPtr<cShape> TetraShape() {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const uint32 blend[4] = {0, 0, 0, 0};
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(pos, 4, kTetra, sizeof kTetra, nullptr, 0);
  const uint32 bi = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
  c->SetElementData(bi, 4, blend, sizeof blend, nullptr, 0);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, pos);
  c->AddLinkageElement(l, bi);
  c->SetLinkageVertexCount(l, 4);
  const uint32 g = c->AddGroup(kGeomTriangleList, "tetra", l, 0);
  const uint16 used[1] = {0};
  c->SetGroupVertexIndicesAndBones(g, kTetraFaces, 12, used, 1);
  c->AddTransform(cRigidTransform());
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  mesh->mVertices.assign(std::begin(kTetra), std::end(kTetra));
  mesh->mIndices.assign(std::begin(kTetraFaces), std::end(kTetraFaces));
  c->SetBoneMesh(0, mesh.get());
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  node->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), 0);
  return shape;
}

TEST_F(ShapeRefBoneBoundsTest, NearestPickAgreesWithEveryTriangleOfThePickMesh) {
  // Rays and segments from inside and outside the node's box, against the
  // faces of its pick mesh tested one by one: the node reports a hit exactly
  // when some face is crossed in range, at the nearest such face. Segments
  // that begin and end inside the box but cross a face are among them.
  cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
  node->AddShape(TetraShape().get());
  ASSERT_NE(node->GetParamBlock(), nullptr);
  std::mt19937 rng(77);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto point = [&](float lo, float hi) { return cVector3(uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)); };
  int hits = 0, misses = 0, insideBox = 0;
  for (int pose = 0; pose < 8; ++pose) {
    const cRigidTransform bone(point(-20, 20), cQuaternion::FromAxisAngle(point(-1, 1).Normalized(), uniform(0, 6.2f)));
    const sBoneTransform list[] = {{0, bone}};
    node->UpdateCachedSpatialData(cRigidTransform(point(-5, 5), cQuaternion()), list, 1);
    cTriangle faces[4];
    for (int f = 0; f < 4; ++f)
      for (int k = 0; k < 3; ++k) {
        faces[f].v[k] = kTetra[kTetraFaces[3 * f + k]];
        bone.TransformPoint(faces[f].v[k]);
      }
    cBoundingBox box;
    node->GetWorldBoundingBox(box);
    for (int i = 0; i < 300; ++i) {
      // In the bone's frame: starts within or around the box (0..2)^3.
      cVector3 a = point(-1, 3), b = point(-1, 3);
      bone.TransformPoint(a);
      bone.TransformPoint(b);
      const bool segment = i % 2 == 0;
      const cVector3 d = b - a;
      float expected = segment ? 1.0f : kMathFloatMax;
      bool crossed = false;
      for (const cTriangle& f : faces) {
        float t = 0;
        if (IntersectLineTriangleAt(&t, f, a, d) && t >= 0 && t <= expected) expected = t, crossed = true;
      }
      float distance = segment ? 1.0f : kMathFloatMax;
      bool hit = false;
      if (segment) {
        nodetest::Held<cLineSegmentVolume> v(cLineSegment{a, b});
        hit = node->IntersectNearest(distance, &v);
        insideBox += crossed && box.Contains(cBoundingBox(a, a)) && box.Contains(cBoundingBox(b, b));
      } else {
        nodetest::Held<cRayVolume> v(cRay{a, d});
        hit = node->IntersectNearest(distance, &v);
      }
      SCOPED_TRACE(testing::Message() << "pose " << pose << " case " << i << (segment ? " segment" : " ray"));
      ASSERT_EQ(hit, crossed);
      if (crossed) {
        EXPECT_NEAR(distance, expected, 1e-4f * (1 + expected));
        ++hits;
      } else {
        ++misses;
      }
    }
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(misses, 200);
  EXPECT_GT(insideBox, 20);
}

// A plain (unskinned) tetrahedron scaled by `size` along the axes, with its
// geometry node so that the vertices can be changed afterwards.
struct PlainTetra {
  cJQRefPtr<cGeometryDataContainer> container;
  cJQRefPtr<cGeometryNode> geometry;
  cJQRefPtr<cShape> shape;
  uint32 position = 0;
  cVector3 vertices[4];

  explicit PlainTetra(const cVector3& size) : container(new cGeometryDataContainer()), geometry(new cGeometryNode()) {
    position = container->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
    Reshape(size, {}, false);
    const uint32 l = container->AddLinkage();
    container->AddLinkageElement(l, position);
    container->SetLinkageVertexCount(l, 4);
    const uint32 g = container->AddGroup(kGeomTriangleList, "tetra", l, 0);
    container->SetGroupVertexIndices(g, kTetraFaces, 12);
    geometry->SetDataContainer(container.get());
    geometry->Rebuild();
    shape = new cShape();
    shape->SetLOD(geometry.get(), 0);
  }
  void Reshape(const cVector3& size, const cVector3& offset, bool rebuild = true) {
    for (int v = 0; v < 4; ++v)
      vertices[v] = {kTetra[v].x * size.x + offset.x, kTetra[v].y * size.y + offset.y, kTetra[v].z * size.z + offset.z};
    container->SetElementData(position, 4, vertices, sizeof vertices, nullptr, 0);
    if (rebuild) geometry->Rebuild();
  }
};

TEST_F(ShapeRefBoneBoundsTest, WorldBoundsHoldEveryVertexAfterMovesReparentingAndGeometryChanges) {
  // A tree of turned and moved groups holding shape nodes (and groups under
  // shape nodes); random moves, turns, moves between parents and vertex
  // changes, each followed by looking at some nodes only, so that stale
  // marks must reach every node below what changed. Every vertex, placed by
  // the chain of local transforms worked out here in double precision, must
  // lie in its node's world box (to float rounding of coordinates up to 60).
  std::mt19937 rng(4242);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto point = [&](float r) { return cVector3(uniform(-r, r), uniform(-r, r), uniform(-r, r)); };
  auto turn = [&] { return cQuaternion::FromAxisAngle(point(1).Normalized(), uniform(-3.1f, 3.1f)); };
  cJQRefPtr<cTransformNode> root(new cTransformNode());
  std::vector<cJQRefPtr<cTransformNode>> groups;
  std::vector<cJQRefPtr<cShapeRefNode>> nodes;
  std::vector<std::unique_ptr<PlainTetra>> tetras;
  std::vector<cCompositionTreeNode*> parents{root.get()};
  for (int i = 0; i < 6; ++i) {
    groups.emplace_back(new cTransformNode());
    groups.back()->SetTranslationRotation(point(10), turn());
    parents[rng() % parents.size()]->AddChild(groups.back().get());
    parents.push_back(groups.back().get());
  }
  for (int i = 0; i < 10; ++i) {
    tetras.push_back(std::make_unique<PlainTetra>(cVector3(uniform(0.1f, 3), uniform(0.1f, 3), uniform(0.1f, 3))));
    nodes.emplace_back(new cShapeRefNode());
    nodes.back()->AddShape(tetras.back()->shape.get());
    nodes.back()->SetTranslationRotation(point(10), turn());
    parents[rng() % parents.size()]->AddChild(nodes.back().get());
    parents.push_back(nodes.back().get());
  }
  // World placement of a node from the local transforms up to the top.
  struct D3 {
    double v[3];
  };
  auto worldPoint = [](cCompositionTreeNode* n, const cVector3& p) {
    D3 x{{p.x, p.y, p.z}};
    for (; n; n = n->GetParent()) {
      cRigidTransform local;
      n->GetLocalTransform(local);
      const cQuaternion& q = local.mqRotation;
      const double qv[3] = {q.x, q.y, q.z}, w = q.w;
      // x' = x + 2w (q x x) + 2 q x (q x x)
      const double c1[3] = {qv[1] * x.v[2] - qv[2] * x.v[1], qv[2] * x.v[0] - qv[0] * x.v[2],
                            qv[0] * x.v[1] - qv[1] * x.v[0]};
      const double c2[3] = {qv[1] * c1[2] - qv[2] * c1[1], qv[2] * c1[0] - qv[0] * c1[2],
                            qv[0] * c1[1] - qv[1] * c1[0]};
      for (int i = 0; i < 3; ++i) x.v[i] += 2 * w * c1[i] + 2 * c2[i] + local.mvTranslation[i];
    }
    return x;
  };
  auto check = [&](int step) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (rng() % 3 == 0) continue;  // not looked at this time: stays stale
      cBoundingBox box;
      nodes[i]->GetWorldBoundingBox(box);
      cBoundingBox local = cBoundingBox::Empty();
      for (const cVector3& v : tetras[i]->vertices) {
        local.ExtendByPoint(v);
        const D3 w = worldPoint(nodes[i].get(), v);
        for (int a = 0; a < 3; ++a) {
          const double tol = 1e-5 * (1 + std::fabs(w.v[a]));
          EXPECT_GE(w.v[a], box.mvMin[a] - tol) << "step " << step << " node " << i << " axis " << a;
          EXPECT_LE(w.v[a], box.mvMax[a] + tol) << "step " << step << " node " << i << " axis " << a;
        }
      }
      // And no larger than the world bounds of the vertices' own box.
      double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
      for (int k = 0; k < 8; ++k) {
        const D3 w = worldPoint(nodes[i].get(), local.GetCorner(k));
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], w.v[a]), hi[a] = std::max(hi[a], w.v[a]);
      }
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(box.mvMin[a], lo[a] - 1e-4 * (1 + std::fabs(lo[a]))) << "step " << step << " node " << i;
        EXPECT_LE(box.mvMax[a], hi[a] + 1e-4 * (1 + std::fabs(hi[a]))) << "step " << step << " node " << i;
      }
    }
  };
  check(-1);
  for (int step = 0; step < 200; ++step) {
    const int what = int(rng() % 4);
    if (what == 0) {
      groups[rng() % groups.size()]->SetTranslationRotation(point(10), turn());
    } else if (what == 1) {
      nodes[rng() % nodes.size()]->SetTranslationRotation(point(10), turn());
    } else if (what == 2) {
      // Another parent that is not in the moved node's own subtree.
      cTransformNode* moved = rng() % 2 ? static_cast<cTransformNode*>(groups[rng() % groups.size()].get())
                                        : nodes[rng() % nodes.size()].get();
      cCompositionTreeNode* target = parents[rng() % parents.size()];
      if (target == moved || IsAncestorOf(moved, target)) continue;
      cJQRefPtr<cTransformNode> hold(moved);
      moved->GetParent()->RemoveChild(moved);
      target->AddChild(moved);
    } else {
      tetras[rng() % tetras.size()]->Reshape({uniform(0.1f, 3), uniform(0.1f, 3), uniform(0.1f, 3)}, point(2));
    }
    check(step);
  }
}

TEST_F(ShapeRefBoneBoundsTest, CullingNeverDropsAShapeWithAPointInView) {
  // Random perspective views of a tetrahedron of changing shape under a
  // turned and moved parent: whenever some point of it lies inside the view
  // volume (clip coordinates worked out in double precision, with a margin
  // for rounding), the node reaches the view; and it is culled at least
  // sometimes, so the test means something.
  std::mt19937 rng(31);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto point = [&](float r) { return cVector3(uniform(-r, r), uniform(-r, r), uniform(-r, r)); };
  PlainTetra tetra({1, 1, 1});
  cJQRefPtr<cTransformNode> parent(new cTransformNode());
  cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
  node->AddShape(tetra.shape.get());
  parent->AddChild(node.get());
  int inView = 0, culled = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i % 50 == 0) tetra.Reshape({uniform(0.2f, 4), uniform(0.2f, 4), uniform(0.2f, 4)}, point(1));
    parent->SetTranslationRotation(point(20), cQuaternion::FromAxisAngle(point(1).Normalized(), uniform(-3, 3)));
    node->SetTranslationRotation(point(5), cQuaternion::FromAxisAngle(point(1).Normalized(), uniform(-3, 3)));
    // A camera somewhere, turned anyhow, looking along its own +z.
    cRigidTransform camera(point(10), cQuaternion::FromAxisAngle(point(1).Normalized(), uniform(-3, 3)));
    camera.Invert();
    cMatrix4 proj = cMatrix4::Zero();
    const float n = uniform(0.1f, 2), f = n + uniform(5, 50), k = uniform(0.5f, 3);
    proj(0, 0) = k;
    proj(1, 1) = k * uniform(0.5f, 2);
    proj(2, 2) = f / (f - n);
    proj(2, 3) = -n * f / (f - n);
    proj(3, 2) = 1;
    nodetest::FakeContext view;
    view.viewProjection = cMatrix4::Multiply(camera.ToMatrix4(), proj);
    node->AddToDisplayList(&view, 0);
    const bool added = !view.added.empty();
    cRigidTransform world;
    node->GetWorldTransform(world);
    bool seen = false;
    for (int s = 0; s < 64 && !seen; ++s) {
      // A point of the solid: a random convex combination of the corners.
      double w[4], sum = 0;
      for (double& x : w) sum += x = uniform(0, 1) * uniform(0, 1);
      cVector3 p;
      for (int v = 0; v < 4; ++v) p += tetra.vertices[v] * float(w[v] / sum);
      if (s < 4) p = tetra.vertices[s];
      world.TransformPoint(p);
      double clip[4] = {0, 0, 0, 0};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) clip[r] += double(view.viewProjection(r, c)) * (c < 3 ? p[c] : 1.0f);
      const double margin = 1e-4 * (1 + std::fabs(clip[3]));
      seen = clip[2] > margin && clip[2] < clip[3] - margin && std::fabs(clip[0]) < clip[3] - margin &&
             std::fabs(clip[1]) < clip[3] - margin;
    }
    if (seen) {
      ++inView;
      EXPECT_TRUE(added) << "view " << i;
    }
    culled += !added;
  }
  EXPECT_GT(inView, 200);
  EXPECT_GT(culled, 200);
}

// Nodes come from pooled slabs: over several slabs every node has room of
// its own on a 64-byte boundary, and nodes given back make room for new
// ones that work like any other.
TEST(ShapeRefNodePool, NodesHaveRoomOfTheirOwnAndGivenBackRoomIsUsedAgain) {
  std::vector<cJQRefPtr<cShapeRefNode>> nodes(200);
  for (auto& n : nodes) n = new cShapeRefNode();
  std::vector<uintptr_t> at;
  for (const auto& n : nodes) at.push_back(reinterpret_cast<uintptr_t>(n.get()));
  std::sort(at.begin(), at.end());
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_EQ(at[i] % 64, 0u) << i;
    if (i) {
      EXPECT_GE(at[i] - at[i - 1], sizeof(cShapeRefNode)) << "overlapping room";
    }
  }
  for (size_t i = 0; i < nodes.size(); i += 2) nodes[i].Clear();
  for (size_t i = 0; i < nodes.size(); i += 2) {
    nodes[i] = new cShapeRefNode();
    nodes[i]->SetFlags(uint16(i));
  }
  for (size_t i = 0; i < nodes.size(); i += 2) {
    EXPECT_EQ(nodes[i]->GetFlags(), uint16(i));
    EXPECT_EQ(nodes[i]->GetShapeCount(), 0u);
    EXPECT_EQ(nodes[i]->GetParamBlock(), nullptr);
  }
}

}  // namespace
