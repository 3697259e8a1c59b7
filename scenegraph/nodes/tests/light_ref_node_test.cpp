// Light reference nodes: bounds with and without inflation, unbounded
// lights, private copies on attribute writes and their discarding, clones,
// binding ranges, the display-list hooks against a recording context, and
// stored forms of versions 9 and 10.
#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "math/LinearVolumes.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/light_test_support.h"

using namespace sgtest;

namespace {

// A view context that records the light nodes and lights handed to it.
class RecordingContext final : public cRenderContext {
 public:
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return 0; }
  uint32 AddLightNode(cISGRenderable* node, uint8 argument) override {
    // Returns the running count of light nodes, so the first call gives 1. The argument is stored
    // as given, which lets a test compare it with the one passed to AddToDisplayList.
    nodes.push_back({node, argument});
    return uint32(nodes.size());
  }
  uint32 AddLight(cILight* light, cISGRenderable*, const cTransform& lightToView) override {
    // Raw pointers are kept and no reference is taken, so the lights must outlive this context.
    // The tests only compare the addresses.
    lights.push_back(light);
    transforms.push_back(lightToView);
    // A fixed handle, chosen to differ from the 1 that SubmitLight returns for a culled light. A 7
    // coming back from SubmitLight therefore shows that the call got as far as AddLight and passed
    // its result on.
    return 7;
  }
  cMatrix4 viewProjection = cMatrix4::Identity();
  cTransform view;
  std::vector<std::pair<cISGRenderable*, uint8>> nodes;
  std::vector<cILight*> lights;
  std::vector<cTransform> transforms;
};

class LightRefNodeTest : public nodetest::LightsTestBase {
 protected:
  void SetUp() override {
    SetUpWithClasses({kClassSceneNode, kClassLightRefNode, kClassPointLight, kClassSpotLight, kClassAmbientLight,
                      kClassLinearFogLight});
  }
  // The worked point light: range 2.4820.
  static cJQRefPtr<cPointLight> Point() {
    // The expected bounds in these tests rest on this setup: a diffuse scale of 1 and a white
    // colour, with the falloff rate left at its default, give the range 2.4820. Changing one of
    // them shifts the numbers checked elsewhere, such as 3.4820.
    cJQRefPtr<cPointLight> p(new cPointLight());
    p->SetDiffuseScale(1);
    p->SetColor({1, 1, 1});
    return p;
  }
  static float Get1(cLightRefNode* node, uint32 id) {
    // Starts at -1, a value no test expects, so a 0 read from a node without a light must have
    // been written by GetAttribute and is not just left over.
    cAttributeValueF1 v(-1);
    EXPECT_TRUE(node->GetAttribute(&v, id, 0));
    return v[0];
  }
};

TEST_F(LightRefNodeTest, NodeWithoutLight) {
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  node->SetTranslation({1, 2, 3});
  EXPECT_TRUE(node->IsMaskBitSet(kLightRefNodeMaskBit));
  EXPECT_TRUE(node->IsA(kIIDLightRefNode));
  EXPECT_EQ(node->GetLightIndex(), -1);
  EXPECT_EQ(node->GetRenderGroupMatchMode(), 0u);
  EXPECT_FALSE(node->HasInfiniteBounds());
  cBoundingBox box;
  node->GetWorldBoundingBox(box);
  // With no light the box shrinks to a single point, the node's translation.
  EXPECT_EQ(box.mvMin, (cVector3{1, 2, 3}));
  EXPECT_EQ(box.mvMax, (cVector3{1, 2, 3}));
  // The sphere of radius 100 round the origin holds the node at (1, 2, 3), so the two misses below
  // come from the absent light and not from distance. The volume lives on the stack; the reference
  // taken next keeps its count above zero if a callee takes one and gives it back.
  cSphereVolume sphere(cSphere{100, {}});
  sphere.AddRef();
  EXPECT_FALSE(node->IntersectsWithArgument(&sphere, nullptr));
  EXPECT_FALSE(node->Intersects(&sphere));
  EXPECT_EQ(Get1(node.get(), kLightRange), 0.0f);
  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, kLightRange);
  ASSERT_TRUE(range.begin && range.end);
  EXPECT_TRUE(range.begin->Equals(range.end.get())) << "no light: no index";
  cAttributeInfo info;
  // The attribute's type is reported even when there is no light to read it from; only the index
  // count drops to 0.
  ASSERT_TRUE(node->GetAttributeInfo(&info, kLightColor));
  EXPECT_EQ(info.indexCount, 0u);
  EXPECT_EQ(info.valueTypeId, kTypeIdAttributeValueF3);
  EXPECT_EQ(info.lastWord, 12u);
  cAttributeValueF1 five(5);
  EXPECT_FALSE(node->SetAttribute(kLightRange, 0, &five)) << "a write without a light is ignored";
  EXPECT_EQ(node->GetLightCopy(), nullptr);
  RecordingContext view;
  node->SubmitRenderParts(&view, 0);
  EXPECT_TRUE(view.lights.empty());
}

TEST_F(LightRefNodeTest, BoundsOfBoundedAndUnboundedLights) {
  // The property has to be set before the node is constructed. The later change to 50 must leave
  // this node's margin at 1, or the bounds below would come out near 52.5.
  props->SetValue("lightBoundsInflate", AnyUint32(1));
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  EXPECT_EQ(node->GetBoundsInflate(), 1.0f) << "read once, when the node is made";
  props->SetValue("lightBoundsInflate", AnyUint32(50));
  auto point = Point();
  node->SetLight(point.get());
  EXPECT_EQ(point->GetReferrerCount(), 1u);
  EXPECT_FALSE(node->HasInfiniteBounds());
  cBoundingBox box;
  node->GetWorldBoundingBox(box);
  // Range plus margin: 2.4820 + 1 = 3.4820 on each side of the origin. The frame form below leaves
  // the margin out and gives the bare 2.4820.
  EXPECT_NEAR(box.mvMin.x, -3.4820f, 1e-4f);
  EXPECT_NEAR(box.mvMax.z, 3.4820f, 1e-4f);
  node->GetBoundingBoxInFrame(box, cTransform());
  EXPECT_NEAR(box.mvMax.y, 2.4820f, 1e-4f) << "no margin in the frame form";
  node->SetTranslation({10, 0, 0});
  node->GetWorldBoundingBox(box);
  EXPECT_NEAR(box.mvMin.x, 10 - 3.4820f, 1e-4f);

  // The node sits at x = 10 and reaches 3.4820 with its margin. The near sphere's centre is 2 away
  // and overlaps; the far one's is 10 away, more than 3.4820 + 1, and misses. The far sphere is
  // used again below, where only an unbounded light can make it hit.
  cSphereVolume near(cSphere{1, {12, 0, 0}}), far(cSphere{1, {20, 0, 0}});
  near.AddRef();
  far.AddRef();
  EXPECT_TRUE(node->Intersects(&near));
  EXPECT_FALSE(node->Intersects(&far));
  EXPECT_TRUE(node->IntersectsWithArgument(&near, nullptr));

  // The light's new range reaches the node's bounds.
  point->SetRange(4);
  node->GetWorldBoundingBox(box);
  // Translation 10, new range 4 and margin 1 add up to 15. No call on the node is needed between
  // the light's change and this read.
  EXPECT_NEAR(box.mvMax.x, 15.0f, 1e-4f);

  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  node->SetLight(ambient.get());
  // Setting another light takes the node off the old light's referrers at once.
  EXPECT_EQ(point->GetReferrerCount(), 0u);
  EXPECT_TRUE(node->HasInfiniteBounds());
  node->GetWorldBoundingBox(box);
  // Unbounded lights report the largest finite float in each direction, not infinity, and the
  // node's translation of 10 leaves no trace in the box.
  EXPECT_EQ(box.mvMin.x, -3.4028235e38f);
  EXPECT_EQ(box.mvMax.y, 3.4028235e38f);
  EXPECT_TRUE(node->Intersects(&far));
  // Starts at 99 so that the 0 checked below must have been written by the call: a ray meets an
  // unbounded light right at its origin.
  float distance = 99;
  cRayVolume ray(cRay{{0, 0, 0}, {1, 0, 0}});
  ray.AddRef();
  EXPECT_TRUE(node->IntersectNearest(distance, &ray));
  EXPECT_EQ(distance, 0.0f);
  cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
  node->SetLight(fog.get());
  EXPECT_TRUE(node->HasInfiniteBounds()) << "effect lights are unbounded";
}

TEST_F(LightRefNodeTest, AttributeWritesMakeAPrivateCopyThatSharedChangesDiscard) {
  auto point = Point();
  cJQRefPtr<cLightRefNode> a(new cLightRefNode()), b(new cLightRefNode());
  a->SetLight(point.get());
  b->SetLight(point.get());
  // Kept before the write, to show afterwards that neither the shared light nor the second node
  // has moved.
  const float shared = point->GetRange();
  cAttributeValueF1 five(5);
  // The value is written at index 3 but read back at index 0, so the index plays no part in this
  // write. The first accepted write is what creates the private copy; until then GetLightCopy is
  // null, as it stays for the second node.
  EXPECT_TRUE(a->SetAttribute(kLightRange, 3, &five));
  ASSERT_NE(a->GetLightCopy(), nullptr);
  EXPECT_EQ(Get1(a.get(), kLightRange), 5.0f);
  EXPECT_EQ(point->GetRange(), shared) << "the shared light keeps its range";
  EXPECT_EQ(Get1(b.get(), kLightRange), shared) << "a second node is unaffected";
  EXPECT_EQ(b->GetLightCopy(), nullptr);
  cBoundingBox box;
  a->GetWorldBoundingBox(box);
  // The exact 5 holds because the node is at the origin and the inflate property is not set in
  // this test, so no margin is added.
  EXPECT_EQ(box.mvMax.x, 5.0f) << "bounds follow the copy";

  cAttributeValueF3 red(1, 0, 0);
  EXPECT_TRUE(a->SetAttribute(kLightColor, 0, &red));
  cAttributeValueF3 got;
  ASSERT_TRUE(a->GetAttribute(&got, kLightColor, 0));
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_FALSE(a->SetAttribute(kLightRange, 0, &red)) << "a value of another kind is ignored";

  // Cloning shares the light and deep-copies the copy.
  cLightRefNode* clone = nullptr;
  ASSERT_TRUE(a->Clone(0, kIIDLightRefNode, reinterpret_cast<void**>(&clone), nullptr));
  cJQRefPtr<cLightRefNode> held;
  // Clone hands over a reference with the pointer. Attach adopts it without adding another, so the
  // clone is freed with this holder.
  held.Attach(clone);
  EXPECT_EQ(clone->GetLight(), point.get());
  ASSERT_NE(clone->GetLightCopy(), nullptr);
  EXPECT_NE(clone->GetLightCopy(), a->GetLightCopy());
  EXPECT_EQ(Get1(clone, kLightRange), Get1(a.get(), kLightRange));
  // The referrers are the two nodes and the clone. Private copies do not count towards the shared
  // light.
  EXPECT_EQ(point->GetReferrerCount(), 3u);

  // The next colour change of the shared light discards the 5.
  point->SetColor({0.5f, 2, 1});
  // A node that had a copy still has one after the shared light changes, but it is cloned anew
  // from the changed light, so the earlier writes are gone. Only ResetLightCopy below takes the
  // node back to having none.
  ASSERT_NE(a->GetLightCopy(), nullptr) << "replaced by a fresh clone";
  EXPECT_EQ(Get1(a.get(), kLightRange), point->GetRange());
  a->ResetLightCopy();
  EXPECT_EQ(a->GetLightCopy(), nullptr);

  // A light that is not a standard light takes no attribute and reads 0.
  cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
  b->SetLight(fog.get());
  EXPECT_FALSE(b->SetAttribute(kLightRange, 0, &five));
  EXPECT_EQ(b->GetLightCopy(), nullptr);
  EXPECT_EQ(Get1(b.get(), kLightRange), 0.0f);
}

TEST_F(LightRefNodeTest, BindingNamesAndIndexCounts) {
  auto point = Point();
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  node->SetLight(point.get());
  // The names are those of the light's attribute bindings. The two cone entries are listed
  // although the light is a point light: a standard light exposes the whole set whatever its type.
  struct Case {
    uint32 id;
    const char* binding;
  } cases[] = {{kLightDiffuseScale, "diffuseScale"}, {kLightRelSpecularScale, "relSpecularScale"},
               {kLightColor, "color"},               {kLightFalloffRate, "falloffRate"},
               {kLightRange, "range"},               {kLightConeAngle, "coneAngle"},
               {kLightConePenumbra, "conePenumbra"}};
  for (const Case& c : cases) {
    // Declared afresh for each attribute because Next() below moves the current position. One step
    // must bring it to the end, which matches the index count of 1 in the attribute info.
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, c.id);
    ASSERT_FALSE(range.current->Equals(range.end.get())) << c.binding;
    const char *group = nullptr, *name = nullptr;
    range.current->Get(&group, &name);
    EXPECT_STREQ(group, "lightsGroup");
    EXPECT_STREQ(name, c.binding);
    range.current->Next();
    EXPECT_TRUE(range.current->Equals(range.end.get())) << "exactly one index";
    cAttributeInfo info;
    ASSERT_TRUE(node->GetAttributeInfo(&info, c.id));
    EXPECT_EQ(info.indexCount, 1u);
  }
  // Until a group name is set the bindings report "lightsGroup". A name that is set comes back in
  // lower case, so "Porch" is found as "porch".
  point->SetGroupName("Porch");
  sAttributeBindingRange range;
  node->GetAttributeIndexRange(range, kLightColor);
  const char *group = nullptr, *name = nullptr;
  range.begin->Get(&group, &name);
  EXPECT_STREQ(group, "porch");
}

TEST_F(LightRefNodeTest, DisplayListHooksCullBoundedLightsOnly) {
  auto point = Point();
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  node->SetLight(point.get());
  RecordingContext view;
  node->AddToDisplayList(&view, 0x2A);
  // AddToDisplayList records the node itself and does no culling. The light is handed over only
  // later, by SubmitLight.
  ASSERT_EQ(view.nodes.size(), 1u);
  EXPECT_EQ(view.nodes[0].second, 0x2A);

  // The clip volume of the identity view-projection: 0 <= z <= 1 and
  // |x|, |y| <= 1. A light 100 units to the side is culled...
  node->SetTranslation({100, 0, 0.5f});
  // At x = 100 with a range of 2.4820 the light comes no nearer than x = 97.518, well outside the
  // limit of 1. SubmitLight then returns 1 and never calls AddLight.
  EXPECT_EQ(node->SubmitLight(&view, 0), 1u);
  EXPECT_TRUE(view.lights.empty());
  // ... unless the argument's low byte is 63.
  EXPECT_EQ(node->SubmitLight(&view, 0x13F), 7u);
  // 0x13F is 256 + 63. The low byte alone decides, so the higher bit does not stop the argument
  // from switching culling off, and the light culled a moment ago is now recorded.
  ASSERT_EQ(view.lights.size(), 1u);
  EXPECT_EQ(view.lights[0], point.get());
  // The context's view transform is left at its default, so light-to-view equals the node's world
  // transform and the light's origin lands on the node's translation.
  EXPECT_EQ(view.transforms[0].TransformPoint({0, 0, 0}), (cVector3{100, 0, 0.5f}));
  // A light in view is handed over; an unbounded one always is.
  node->SetTranslation({0, 0, 0.5f});
  EXPECT_EQ(node->SubmitLight(&view, 0), 7u);
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  node->SetLight(ambient.get());
  // The same place where the point light was culled, so the 7 below is due to the missing bounds
  // alone.
  node->SetTranslation({100, 0, 0.5f});
  EXPECT_EQ(node->SubmitLight(&view, 0), 7u);
  EXPECT_EQ(view.lights.back(), ambient.get());
  // A private copy is what the view gets.
  node->SetLight(point.get());
  cAttributeValueF1 one(1);
  // This write creates the copy, so from here on SubmitLight passes the copy's address and not
  // that of the shared point light.
  node->SetAttribute(kLightDiffuseScale, 0, &one);
  node->SetTranslation({0, 0, 0.5f});
  node->SubmitLight(&view, 0);
  EXPECT_EQ(view.lights.back(), node->GetLightCopy());
}

// ---------------------------------------------------------------- records

TEST_F(LightRefNodeTest, Version10RoundTripWithAnEmbeddedCopy) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  ASSERT_TRUE(scene->GetResourcePart().SetResourceName("room_scen", mSegment));
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  node->SetRenderGroupMatchMode(1);
  node->SetTranslation({0, 3, 0});
  scene->AddChild(node.get());
  // The copy lives on after SetLight(null) and is stored embedded.
  auto point = Point();
  node->SetLight(point.get());
  cAttributeValueF1 range(6);
  node->SetAttribute(kLightRange, 0, &range);
  // Dropping the light does not drop the copy. This leaves a node with a copy and no light, the
  // state whose stored form is tested here.
  node->SetLight(nullptr);
  ASSERT_NE(node->GetLightCopy(), nullptr);

  const std::string bytes = Save(&scene->GetResourcePart());
  ASSERT_NE(bytes, "<failed>");
  auto back = Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, 3);
  ASSERT_TRUE(back);
  cCompositionTreeNode* child = back->GetFirstChild();
  ASSERT_NE(child, nullptr);
  void* p = nullptr;
  ASSERT_TRUE(child->QueryInterface(kIIDLightRefNode, &p));
  // QueryInterface added a reference. It is given back at once, since the loaded scene keeps its
  // child alive; the pointer is valid only as long as the scene is.
  child->Release();
  auto* loaded = static_cast<cLightRefNode*>(p);
  EXPECT_EQ(loaded->GetRenderGroupMatchMode(), 1u);
  EXPECT_EQ(loaded->GetLight(), nullptr);
  ASSERT_NE(loaded->GetLightCopy(), nullptr);
  cStandardLightBase* copy = loaded->GetLightCopy()->GetStandardLight();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLightType(), kLightPoint);
  // The 6 written above does not survive the round trip. Loading works the range out again from
  // the copy's other values, which are still those of the worked point light, hence 2.4820.
  EXPECT_NEAR(copy->GetRange(), 2.4820f, 1e-4f) << "a stored range is derived again";
}

// The node's own block after a default renderable block.
Bytes RefNodeBlock(uint32 version) {
  // The type descriptors come first, from the node's own class down to its base, and the field
  // values follow from the base upwards. The node's own fields are not included: the caller
  // appends them in the layout of the version it passed.
  Bytes b;
  b.desc("cLightRefNode", kClassLightRefNode, version).desc("cRenderableNode", 0, 5).desc("cBoundedNode", 0, 5);
  b.desc("cTransformNode", kClassTransformNode, 7).desc("cCompositionTreeNode", 0, 11);
  b.desc("cObjectGraphNode", 0, 4).u32(0).str("").u32(0);
  for (int i = 0; i < 7; ++i) b.f32(i == 6 ? 1.0f : 0.0f);
  b.u32(kNoBoneId).u8(1);         // bone id, include in partition
  b.u8(0).u32(0).u32(0).u8(1);    // all groups, no names, group id, add to display list
  return b;
}

TEST_F(LightRefNodeTest, Version9RecordsAndDamagedCounts) {
  // Counts 0 and 1 are the valid ones; 1 has a test of its own. The 0 with the copy flag set is
  // the subtle case: the flag must be ignored, since trying to read a copy would run past the end
  // of the record.
  struct Case {
    uint32 count;
    bool copyFlag;
    bool ok;
  } cases[] = {{0, false, true}, {0, true, true}, {2, false, false}, {0xFFFFFFFFu, true, false}};
  for (const Case& c : cases) {
    Bytes b = RefNodeBlock(9);
    // Version 9 order: light count, match mode, copy flag. With a count of 0 no light stands
    // between the count and the mode.
    b.u32(c.count).u8(2).u8(c.copyFlag ? 1 : 0);
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), b.b.size());
    EXPECT_EQ(node->Read(in, nullptr), c.ok) << c.count;
    if (c.ok) {
      EXPECT_EQ(node->GetRenderGroupMatchMode(), 2u);
      EXPECT_EQ(node->GetLightCopy(), nullptr) << "with count 0 no copy follows";
      EXPECT_EQ(in.BytesLeft(), 0u);
    }
  }
  // Short records fail.
  Bytes b = RefNodeBlock(9);
  b.u32(0).u8(2).u8(0);
  // Tries each proper prefix, from no bytes at all to one byte short. The longest lacks only the
  // copy flag, which must be present even though a count of 0 makes it meaningless.
  for (size_t cut = 0; cut < b.b.size(); ++cut) {
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), cut);
    EXPECT_FALSE(node->Read(in, nullptr)) << cut;
  }
}

}  // namespace

namespace {

std::string Le32(uint32 v) {
  std::string s;
  // Lowest byte first, so Le32(9) is 09 00 00 00. The zero bytes are kept because each is pushed
  // singly and not taken from a C string.
  for (int i = 0; i < 4; ++i) s.push_back(char(uint8(v >> (8 * i))));
  return s;
}

// The scene's first child as a light reference node (no reference kept).
cLightRefNode* FirstLightNode(cSceneNode* scene) {
  // A null scene, a scene without children and a first child of another kind all give null.
  cCompositionTreeNode* child = scene ? scene->GetFirstChild() : nullptr;
  void* p = nullptr;
  if (!child || !child->QueryInterface(kIIDLightRefNode, &p)) return nullptr;
  child->Release();
  return static_cast<cLightRefNode*>(p);
}

TEST_F(LightRefNodeTest, Version9RecordWithCountOneReadsTheEmbeddedCopy) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  ASSERT_TRUE(scene->GetResourcePart().SetResourceName("v9_scen", mSegment));
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  // Mode 1 is also a landmark: it is the middle one of the three bytes searched for further down.
  node->SetRenderGroupMatchMode(1);
  scene->AddChild(node.get());
  auto point = Point();
  node->SetLight(point.get());
  cAttributeValueF1 falloff(0.1f);
  node->SetAttribute(kLightFalloffRate, 0, &falloff);
  node->SetLight(nullptr);
  std::string bytes = Save(&scene->GetResourcePart(), 40);
  ASSERT_NE(bytes, "<failed>");

  // Version 10 to 9: the header's version, a light count of 1 before the
  // (absent) light and the bool turned into "a copy follows".
  const std::string header = std::string("\x0d") + "cLightRefNode" + Le32(kClassLightRefNode);
  // The 0x0d is 13, the length of the class name. It stands in a literal of its own because the
  // name's leading c would otherwise be read as part of the hex escape.
  const size_t at = bytes.find(header + Le32(10));
  ASSERT_NE(at, std::string::npos);
  // Four bytes replace four, so nothing after the version moves.
  bytes.replace(at + header.size(), 4, Le32(9));
  // In order: absent light, match mode 1, the bool, then the class id that opens the embedded
  // copy. The length of 3 must be given, because a string built from the bare literal would stop
  // at its first zero byte and be empty.
  const std::string tail = std::string("\x00\x01\x00", 3) + Le32(kClassPointLight);
  const size_t light = bytes.find(tail);
  ASSERT_NE(light, std::string::npos);
  {
    std::string v9 = bytes;
    // The edited record is 4 bytes longer, because the count goes in before the absent-light byte.
    // Each case edits its own copy of the bytes, so the offset found above stays valid for all of
    // them.
    v9.replace(light, tail.size(), Le32(1) + std::string("\x00\x01\x01", 3) + Le32(kClassPointLight));
    auto back = Load<cSceneNode>(v9, kClassSceneNode, kIIDSceneNode, 41);
    ASSERT_TRUE(back);
    cLightRefNode* loaded = FirstLightNode(back.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetRenderGroupMatchMode(), 1u);
    ASSERT_NE(loaded->GetLightCopy(), nullptr) << "count 1 and the bool true: the copy follows";
    // Exact equality is right here: unlike the range, the falloff rate is stored and comes back
    // unchanged.
    EXPECT_EQ(loaded->GetLightCopy()->GetStandardLight()->GetFalloffRate(), 0.1f);
  }
  {
    // The node is the record's last object: cut after the bool, there is no
    // copy to read.
    const std::string v9 = bytes.substr(0, light) + Le32(1) + std::string("\x00\x01\x00", 3);
    auto back = Load<cSceneNode>(v9, kClassSceneNode, kIIDSceneNode, 42);
    ASSERT_TRUE(back);
    cLightRefNode* loaded = FirstLightNode(back.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLightCopy(), nullptr) << "count 1 and the bool false: no copy";
  }
  // A count of 2 fails the whole record.
  std::string bad = bytes;
  bad.replace(light, tail.size(), Le32(2) + std::string("\x00\x01\x01", 3) + Le32(kClassPointLight));
  EXPECT_FALSE(Load<cSceneNode>(bad, kClassSceneNode, kIIDSceneNode, 43));
}

TEST_F(LightRefNodeTest, SharedLightStoredAsItsOwnResource) {
  auto point = Point();
  ASSERT_TRUE(point->GetResourcePart().SetResourceName("lamp_lght", mSegment));
  // The light is named and saved on its own before the scene, so that the scene's load has a
  // stored light to find.
  ASSERT_NE(Save(&point->GetResourcePart(), 50), "<failed>");
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  ASSERT_TRUE(scene->GetResourcePart().SetResourceName("lit_scen", mSegment));
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  scene->AddChild(node.get());
  node->SetLight(point.get());
  const std::string bytes = Save(&scene->GetResourcePart(), 51);
  ASSERT_NE(bytes, "<failed>");
  auto back = Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, 52);
  ASSERT_TRUE(back);
  cLightRefNode* loaded = FirstLightNode(back.get());
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->GetLight(), nullptr);
  EXPECT_EQ(loaded->GetLight()->GetLightType(), kLightPoint);
  EXPECT_EQ(loaded->GetLightCopy(), nullptr);
  // The original light still has the first node as its referrer, so sharing it would give 2 here.
  // A count of 1 shows that loading made a separate light, referred to by the loaded node alone.
  EXPECT_EQ(loaded->GetLight()->GetReferrerCount(), 1u);
}

TEST_F(LightRefNodeTest, ALightThatLosesItsBoundsLeavesTheOctreeCellItHadAndLightsEveryView) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  cJQRefPtr<cLooseOctreePartitionNode> octree(new cLooseOctreePartitionNode());
  octree->SetSize(100);
  scene->AddChild(octree.get());
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  node->SetTranslation({40, 0, 0});
  auto point = Point();
  node->SetLight(point.get());
  scene->AddChild(node.get());
  // Filing is deferred: the node's partition is settled when the pending updates are processed, so
  // this must come before the check.
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(node->GetPartition(), octree.get()) << "a point light is filed by its range";

  // The identity projection sees a small box round the origin: not the
  // point light's cell.
  RecordingContext before;
  // The light spans x from 37.518 to 42.482, while the view ends at x = 1.
  scene->SceneCollectRenderables(&before);
  EXPECT_TRUE(before.nodes.empty());

  struct Case {
    const char* what;
    cJQRefPtr<cILight> light;
  };
  const Case cases[] = {{"directional", cJQRefPtr<cILight>(new cDirectionalLight())},
                        {"ambient", cJQRefPtr<cILight>(new cAmbientLight())}};
  for (const Case& c : cases) {
    // Each case starts from the filed state, which also takes the node from the scene back into
    // the octree after the previous case.
    node->SetLight(point.get());
    scene->ProcessPartitioningUpdates();
    ASSERT_EQ(node->GetPartition(), octree.get()) << c.what;
    node->SetLight(c.light.get());
    ASSERT_TRUE(node->HasInfiniteBounds()) << c.what;
    RecordingContext view;
    // ProcessPartitioningUpdates is deliberately not called after the light is swapped. Collecting
    // must itself refile the node first, or the old octree cell would still hide it.
    scene->SceneCollectRenderables(&view);
    EXPECT_EQ(node->GetPartition(), scene.get()) << c.what << ": a node without bounds is kept by the scene";
    EXPECT_EQ(octree->GetItemCount(), 0u) << c.what;
    ASSERT_EQ(view.nodes.size(), 1u) << c.what << ": no cell of the octree can hide it";
    // The cast picks the base the context stores, so both sides compare as the same pointer type.
    EXPECT_EQ(view.nodes[0].first, static_cast<cISGRenderable*>(node.get())) << c.what;
  }
  // Releases the node's light while the cases that hold it are still alive.
  node->SetLight(nullptr);
}

}  // namespace

namespace {

// Records the events it is linked to, with the payload's kind where it has one.
struct Listener final : cSGObject {
  // Not owned. The log must outlive the listener, which the test ensures by declaring it first.
  std::vector<std::string>* log;
  std::string name;
  Listener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* p, cIJQAttributeObject* s) override {
    std::string e = name + ":" + std::to_string(id);
    // The type id is checked before the downcast, since other events may carry another payload or
    // none. A graph connection event gives "a:<id>/0", an event without that payload just
    // "node:<id>".
    if (p && p->GetTypeId() == kTypeIdGraphConnChangedValue)
      e += "/" + std::to_string(static_cast<cGraphConnChangedValue*>(p)->mnKind);
    log->push_back(e);
    // The base class still gets each event after it is logged, so listening does not replace its
    // own handling.
    cSGObject::HandleEvent(id, a, p, s);
  }
};

struct Frames final : cISGFrameCounter {
  uint32 frame = 0;
  uint32 GetFrameNumber() override { return frame; }
};

TEST_F(LightRefNodeTest, SetLightEventsAndFrameStamps) {
  std::vector<std::string> log;
  auto a = Point();
  auto b = Point();
  cJQRefPtr<cLightRefNode> node(new cLightRefNode());
  cJQRefPtr<Listener> onA(new Listener(&log, "a")), onB(new Listener(&log, "b")), onNode(new Listener(&log, "node"));
  ASSERT_TRUE(a->Connect(kMsgGraphConnChanged, onA.get(), kMsgGraphConnChanged));
  ASSERT_TRUE(b->Connect(kMsgGraphConnChanged, onB.get(), kMsgGraphConnChanged));
  ASSERT_TRUE(node->Connect(kMsgAttributeInfosUpdated, onNode.get(), kMsgAttributeInfosUpdated));
  const std::string graph = std::to_string(kMsgGraphConnChanged), infos = std::to_string(kMsgAttributeInfosUpdated);
  log.clear();  // the links' own "ConnectionChanged"
  node->SetLight(a.get());
  // Kind 0 marks a connection and 1 a disconnection. The light hears of the link before the node
  // announces its new attribute infos.
  EXPECT_EQ(log, (std::vector<std::string>{"a:" + graph + "/0", "node:" + infos}));
  log.clear();
  node->SetLight(a.get());
  EXPECT_TRUE(log.empty()) << "the same light: nothing";
  node->SetLight(b.get());
  EXPECT_EQ(log, (std::vector<std::string>{"a:" + graph + "/1", "node:" + infos, "b:" + graph + "/0", "node:" + infos}))
      << "disconnect, after remove, connect, after add";
  EXPECT_EQ(a->GetReferrerCount(), 0u);

  Frames frames;
  frames.frame = 17;
  // Registers a pointer to a local object, so it has to be cleared before the test ends, as is
  // done below.
  SGNodesProvideFrameCounter(&frames);
  log.clear();
  b->SetDiffuseScale(3);
  EXPECT_EQ(node->GetLastModifiedFrame(), 17u) << "a change of the light stamps the node";
  // Only the attribute infos event appears: a changed light value leaves the connection as it was,
  // so the light's listener stays silent.
  EXPECT_EQ(log, (std::vector<std::string>{"node:" + infos}));
  SGNodesProvideFrameCounter(nullptr);
  node->SetLight(nullptr);
  a->Disconnect(kMsgGraphConnChanged, onA.get(), kMsgGraphConnChanged);
  b->Disconnect(kMsgGraphConnChanged, onB.get(), kMsgGraphConnChanged);
  node->Disconnect(kMsgAttributeInfosUpdated, onNode.get(), kMsgAttributeInfosUpdated);
}

}  // namespace
