// Lights through the real display list: light reference nodes hand their
// lights to a view, ambient lights are filed apart, and a part between two
// point lights gets them in the order of their strength at its box. With the
// viewer's light-set cache: changes made between frames reach unmoved parts, and
// so do lights panned back into view, ambient lights that leave, and the light
// a crowded part left out before; a nested view's lights stay in that view.
// Against a reference written from the rules: random scenes (every light
// type, edge values, shared lights, pairs and modes) give each part the
// lights, counts and ambient colour the rules say, the device the
// fixed-function lights they give, and the fog and draw states of their
// special lights, with and without the cache. Shape reference nodes drawn
// in the same frames: a shape changed between frames chooses its lights again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace {

// A viewer of one 16 x 16 view without light-set cache, collecting every
// light (all masks, any group).
struct Viewer final : sgtest::cTestViewer {
  sgtest::cCountingRenderer drawer;
  Viewer() {
    width = height = depth = 16;
    renderer = &drawer;
  }
};

class LightDisplayListTest : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    if (HasFatalFailure()) return;
    list->SetLightAccess(SGNodesLightAccess());
    list->AllocatePartIndices(4);
  }
  // A node at `at` holding the light.
  cJQRefPtr<cLightRefNode> Place(cILight* light, const cVector3& at) {
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    node->SetRenderGroupMatchMode(2);
    node->SetTranslation(at);
    node->SetLight(light);
    return node;
  }

  Viewer viewer;
};

cJQRefPtr<cPointLight> Point(float diffuse) {
  cJQRefPtr<cPointLight> p(new cPointLight());
  p->SetFalloffRate(0.1f);
  p->SetDiffuseScale(diffuse);
  p->SetColor({1, 1, 1});
  return p;
}

TEST_F(LightDisplayListTest, PartBetweenTwoPointLightsGetsThemInIntensityOrder) {
  auto weak = Point(2), strong = Point(3);
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ambient->SetDiffuseScale(0.5f);
  ambient->SetColor({0.2f, 0.4f, 0.6f});
  // The part's box spans 0..1 on each axis; the weak light sits nearer.
  auto nearNode = Place(weak.get(), {-1.5f, 0.5f, 0.5f});
  auto farNode = Place(strong.get(), {3.0f, 0.5f, 0.5f});
  auto ambientNode = Place(ambient.get(), {50, 50, 50});
  const cBoundingBox box(cVector3(0, 0, 0), cVector3(1, 1, 1));
  const float nearWeight = weak->GetMaxIntensity(box, cTransform::CenterFrame({1.5f, -0.5f, -0.5f}));
  const float farWeight = strong->GetMaxIntensity(box, cTransform::CenterFrame({-3.0f, -0.5f, -0.5f}));
  ASSERT_GT(nearWeight, 0.0f);
  ASSERT_GT(farWeight, 0.0f);
  ASSERT_NE(nearWeight, farWeight);

  list->BeginFrame(0);
  const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
  cViewContext* view =
      list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
  ASSERT_NE(view, nullptr);
  cRenderContext* context = static_cast<cDisplayListViewContext*>(view);
  ASSERT_NE(context, nullptr);
  for (cLightRefNode* n : {farNode.get(), ambientNode.get(), nearNode.get()}) n->SubmitLight(context, 63);
  EXPECT_EQ(list->GetLightRecordCount(), 2u);
  EXPECT_EQ(list->GetAmbientRecordCount(), 1u) << "ambient lights are filed apart";
  EXPECT_EQ(list->GetLightIndex(ambientNode.get()), -1);

  cRenderPart part;
  part.mnGlobalPartIndex = 0;
  list->ChooseLights(part, box, cTransform(), 0xFFFFFFFF, 0);
  ASSERT_NE(part.mpLights, nullptr);
  ASSERT_EQ(part.mpLights->mShader.count, 2u);
  cILight* first = part.mpLights->mpRecords[0]->mpLight;
  cILight* second = part.mpLights->mpRecords[1]->mpLight;
  EXPECT_EQ(first, nearWeight > farWeight ? static_cast<cILight*>(weak.get()) : strong.get());
  EXPECT_EQ(second, nearWeight > farWeight ? static_cast<cILight*>(strong.get()) : weak.get());
  // The ambient colour stands in front: colour times diffuse scale.
  EXPECT_FLOAT_EQ(part.mpLights->mShader.ambient[1], 0.2f);
  // The shader controllers read the light itself.
  EXPECT_EQ(part.mpLights->mpRecords[0]->mpShaderLight, static_cast<const cIShaderLight*>(
                                                             static_cast<cLightT*>(first)));
  list->EndView(0, nullptr, 0);
}

}  // namespace

namespace {

// A viewer of one 16 x 16 view with a light-set cache of its own.
struct LightCachingViewer final : sgtest::cTestViewer {
  sgtest::cCountingRenderer drawer;
  cJQRefPtr<cLightSetCache> cache{new cLightSetCache()};
  LightCachingViewer() {
    width = height = depth = 16;
    renderer = &drawer;
  }
  cIJQUnknown* GetLightSetCacheHolder() override { return cache.get(); }
};

// One opaque shader of one pass for every part.
struct OnePassShaderLookup final : cIRenderPartShaderLookup {
  cIJQGraphic4DeviceDX* device = nullptr;
  cJQRefPtr<cShader> shader;
  cShader* GetShader(sint32, const cRenderShaderContext& key, bool, uint32, uint32) override {
    if (!shader) {
      cJQRefPtr<cShaderDescription> d(new cShaderDescription());
      cCullModeState cull(0);
      d->AddPassRenderState(0, cull);
      cFFLightingState lighting(0);
      d->AddShaderRenderState(lighting);
      shader = new cShader();
      shader->Init(device, d.get(), nullptr, key, false);
    }
    return shader.get();
  }
};

// Keeps what each part drawn was given: its node, whether it counted as modified, its lights,
// their counts by type and the ambient colour.
struct LitPartsDrawn final : cPartRenderer {
  struct Drawn {
    const cISGRenderable* node = nullptr;
    bool modified = false;
    std::vector<cILight*> lights;
    uint32 fields[12] = {};
    float ambient[3] = {0, 0, 0};
  };
  std::vector<Drawn> parts;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void Begin(cViewContext*) override {}
  void Render(cViewContext*, cRenderPart* p, uint32 count) override {
    for (uint32 i = 0; i < count; ++i) {
      Drawn d;
      d.node = p[i].mpRenderable ? p[i].mpRenderable->mpRenderable : nullptr;
      d.modified = (p[i].mnFlags & cRenderPart::kFlagModifiedThisFrame) != 0;
      for (uint32 t = 0; t < 12; ++t) d.fields[t] = p[i].mContext.GetLightField(t);
      if (p[i].mpLights) {
        for (uint32 k = 0; k < p[i].mpLights->mShader.count; ++k)
          d.lights.push_back(p[i].mpLights->mpRecords[k] ? p[i].mpLights->mpRecords[k]->mpLight : nullptr);
        for (int c = 0; c < 3; ++c) d.ambient[c] = p[i].mpLights->mShader.ambient[c];
      }
      parts.push_back(std::move(d));
    }
  }
  // The parts of the node, in the order drawn.
  std::vector<const Drawn*> Of(const cISGRenderable* node) const {
    std::vector<const Drawn*> out;
    for (const Drawn& d : parts)
      if (d.node == node) out.push_back(&d);
    return out;
  }
};

class LightCacheThroughNodesTest : public LightDisplayListTest {
 protected:
  void SetUp() override {
    LightDisplayListTest::SetUp();
    if (HasFatalFailure()) return;
    // The nodes stamp the list's frame number when they change.
    SGNodesProvideFrameCounter(list.get());
    // Shapes reserve their parts' indices in this list and draw with one shader; the caching
    // viewer keeps what its parts were given.
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
    shaders.device = mDevice;
    list->SetShaderLookup(&shaders);
    cached.renderer = &drawn;
  }
  void TearDown() override {
    SGNodesProvideFrameCounter(nullptr);
    cached.cache.Clear();  // the light nodes it still holds go before the list
    if (list) list->SetShaderLookup(nullptr);
    shaders.shader.Clear();
    SGShapesProvideDisplayList(nullptr);
    MaterialManagerInstance().Shutdown();
    LightDisplayListTest::TearDown();
  }
  // A shape of a box from `lo` to `hi` with a material bound, and a node holding one.
  static cJQRefPtr<cShape> BoxShape(const cVector3& lo, const cVector3& hi) {
    cJQRefPtr<cShape> shape(new cShape());
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildBoxMesh(&made, lo, hi));
    if (!made) return shape;
    cJQRefPtr<cGeometryNode> box;
    box.Attach(made);
    shape->SetLOD(box.get(), 0);
    shape->SetMaterialBinding("LitBoxMaterial", "subset0");
    return shape;
  }
  static cJQRefPtr<cShapeRefNode> BoxShapeNode(const cVector3& lo, const cVector3& hi) {
    cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
    node->AddShape(BoxShape(lo, hi).get());
    return node;
  }
  // One frame of one view: the nodes hand over their lights (no culling) and the shapes
  // themselves (no culling either), then part 0 (the unit box at the origin, unmoved) chooses
  // its lights; the shapes' parts choose theirs when the view ends.
  cRenderPart Frame(const std::vector<cLightRefNode*>& nodes, const std::vector<cShapeRefNode*>& shapes = {}) {
    drawn.parts.clear();
    list->BeginFrame(0);
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    cViewContext* view =
        list->BeginView(&cached, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
    EXPECT_NE(view, nullptr);
    cRenderContext* context = static_cast<cDisplayListViewContext*>(view);
    for (cLightRefNode* n : nodes) n->SubmitLight(context, 63);
    for (cShapeRefNode* s : shapes) s->AddToDisplayList(context, '?');
    cRenderPart part;
    part.mnGlobalPartIndex = 0;
    list->ChooseLights(part, cBoundingBox(cVector3(0, 0, 0), cVector3(1, 1, 1)), cTransform(), 0xFFFFFFFF, 0);
    list->EndView(0, nullptr, 0);
    return part;
  }
  static std::vector<cILight*> LightsOf(const cRenderPart& part) {
    std::vector<cILight*> out;
    if (part.mpLights)
      for (uint32 k = 0; k < part.mpLights->mShader.count; ++k) out.push_back(part.mpLights->mpRecords[k]->mpLight);
    return out;
  }

  OnePassShaderLookup shaders;
  LitPartsDrawn drawn;
  LightCachingViewer cached;
};

TEST_F(LightCacheThroughNodesTest, ChangesMadeBetweenFramesReachUnmovedParts) {
  // Edits come between frames (the viewer begins each frame when it renders): a light changed
  // then must count as changed in the next frame, or unmoved parts keep what it was.
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ambient->SetDiffuseScale(1);
  ambient->SetColor({0.25f, 0.25f, 0.25f});
  cJQRefPtr<cDirectionalLight> sun(new cDirectionalLight());
  sun->SetColor({1, 1, 1});  // diffuse scale 0: off
  auto ambientNode = Place(ambient.get(), {0, 0, 0});
  auto sunNode = Place(sun.get(), {0, 5, 0});
  cRenderPart first = Frame({ambientNode.get(), sunNode.get()});
  ASSERT_NE(first.mpLights, nullptr);
  EXPECT_FLOAT_EQ(first.mpLights->mShader.ambient[0], 0.25f);
  EXPECT_TRUE(LightsOf(first).empty()) << "a light of strength 0 lights nothing";
  Frame({ambientNode.get(), sunNode.get()});  // still

  ambient->SetColor({0.5f, 0.5f, 0.5f});
  sun->SetDiffuseScale(1);
  cRenderPart after = Frame({ambientNode.get(), sunNode.get()});
  ASSERT_NE(after.mpLights, nullptr);
  EXPECT_FLOAT_EQ(after.mpLights->mShader.ambient[0], 0.5f) << "the new ambient colour";
  EXPECT_EQ(LightsOf(after), (std::vector<cILight*>{sun.get()})) << "the light switched on";

  // Switched off again between frames: the part loses it.
  sun->SetDiffuseScale(0);
  EXPECT_TRUE(LightsOf(Frame({ambientNode.get(), sunNode.get()})).empty());

  // A new light, and one moved into reach, both placed between frames by a bounds query (as
  // picking or framing the scene asks): the next frame gives the part both.
  cJQRefPtr<cDirectionalLight> fill(new cDirectionalLight());
  fill->SetDiffuseScale(1);
  fill->SetColor({0.5f, 0.5f, 0.5f});
  auto point = Point(2);
  auto pointNode = Place(point.get(), {50, 0, 0});
  EXPECT_TRUE(LightsOf(Frame({ambientNode.get(), sunNode.get(), pointNode.get()})).empty()) << "out of reach";
  Frame({ambientNode.get(), sunNode.get(), pointNode.get()});
  auto fillNode = Place(fill.get(), {0, 5, 0});
  pointNode->SetTranslation({1.5f, 0.5f, 0.5f});
  cBoundingBox bounds;
  fillNode->GetWorldBoundingBox(bounds);
  pointNode->GetWorldBoundingBox(bounds);
  const std::vector<cILight*> both =
      LightsOf(Frame({ambientNode.get(), sunNode.get(), pointNode.get(), fillNode.get()}));
  EXPECT_EQ(both.size(), 2u);
  EXPECT_NE(std::find(both.begin(), both.end(), fill.get()), both.end()) << "the new light";
  EXPECT_NE(std::find(both.begin(), both.end(), point.get()), both.end()) << "the light moved into reach";
}

TEST_F(LightCacheThroughNodesTest, AShapeChangedBetweenFramesChoosesItsLightsAgain) {
  // Edits come between frames, often followed by a bounds query (picking, framing the scene)
  // that refreshes the shape's placement then: the shape must count as changed in the next
  // frame, or its part keeps the lights chosen where and as it was.
  auto west = Point(2), east = Point(2), grouped = Point(2);
  auto westNode = Place(west.get(), {-10, 0.5f, 0.5f});
  auto eastNode = Place(east.get(), {10, 0.5f, 0.5f});
  auto groupedNode = Place(grouped.get(), {-10, 0.5f, 0.5f});  // lights render group 2 only
  groupedNode->RemoveRenderGroupMask(~2u);
  groupedNode->AddRenderGroupMask(2);
  const std::vector<cLightRefNode*> lamps{westNode.get(), eastNode.get(), groupedNode.get()};
  auto sorted = [](std::vector<cILight*> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    const char* what;
    std::function<void(cShapeRefNode&)> change;
    std::vector<cILight*> lights;
  };
  const Case cases[] = {
      {"moved to the east lamp, its bounds asked for before the frame",
       [](cShapeRefNode& s) {
         s.SetTranslation({20, 0, 0});
         cBoundingBox bounds;
         s.GetWorldBoundingBox(bounds);
       },
       {east.get()}},
      {"moved to the east lamp", [](cShapeRefNode& s) { s.SetTranslation({20, 0, 0}); }, {east.get()}},
      {"given the render group the grouped lamp lights", [](cShapeRefNode& s) { s.AddRenderGroupMask(2); },
       sorted({west.get(), grouped.get()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The box beside the west lamp.
    cJQRefPtr<cShapeRefNode> shape = BoxShapeNode({-10.5f, 0, 0}, {-9.5f, 1, 1});
    auto seen = [&] {
      const std::vector<const LitPartsDrawn::Drawn*> parts = drawn.Of(shape.get());
      EXPECT_EQ(parts.size(), 1u) << "the box's one part is drawn";
      return parts.empty() ? LitPartsDrawn::Drawn() : *parts[0];
    };
    Frame(lamps, {shape.get()});
    EXPECT_EQ(seen().lights, (std::vector<cILight*>{west.get()}));
    Frame(lamps, {shape.get()});
    const LitPartsDrawn::Drawn still = seen();
    EXPECT_FALSE(still.modified) << "a still shape keeps its set";
    EXPECT_EQ(still.lights, (std::vector<cILight*>{west.get()}));

    c.change(*shape);
    Frame(lamps, {shape.get()});
    const LitPartsDrawn::Drawn after = seen();
    EXPECT_TRUE(after.modified) << "changed since the frame before";
    EXPECT_EQ(sorted(after.lights), c.lights);
    Frame(lamps, {shape.get()});
    EXPECT_FALSE(seen().modified) << "still again";
    EXPECT_EQ(sorted(seen().lights), c.lights);
  }
}

TEST_F(LightCacheThroughNodesTest, ADestroyedLightLeavesThePartsAndTheCacheLetsItsNodeGo) {
  cJQRefPtr<cDirectionalLight> sun(new cDirectionalLight());
  sun->SetDiffuseScale(1);
  sun->SetColor({1, 1, 1});
  cJQRefPtr<cLightRefNode> scene = Place(sun.get(), {0, 5, 0});  // the scene's reference
  cLightRefNode* node = scene.get();
  EXPECT_EQ(LightsOf(Frame({node})), (std::vector<cILight*>{sun.get()}));
  Frame({node});
  const uint32 held = sun->GetRefCount();
  scene.Clear();  // taken out of the scene and let go: only the cache's sets still hold it
  EXPECT_TRUE(LightsOf(Frame({})).empty()) << "the part does not keep a light that is gone";
  for (int i = 0; i < 2; ++i) Frame({});
  EXPECT_EQ(sun->GetRefCount(), held - 1) << "the node, released by the cache, let its light go";
}

TEST_F(LightCacheThroughNodesTest, ACrowdedPartThatLosesALightTakesTheOneLeftOutBefore) {
  // Nine directional lights of distinct strengths: the part holds the eight strongest. When
  // the strongest goes dark, the ninth has room again.
  std::vector<cJQRefPtr<cDirectionalLight>> suns;
  std::vector<cJQRefPtr<cLightRefNode>> nodes;
  for (int i = 0; i < 9; ++i) {
    suns.emplace_back(new cDirectionalLight());
    suns.back()->SetColor({1, 1, 1});
    suns.back()->SetDiffuseScale(float(i + 1));
    nodes.push_back(Place(suns.back().get(), {0, 5, 0}));
  }
  std::vector<cLightRefNode*> raw;
  for (auto& n : nodes) raw.push_back(n.get());
  auto frame = [&] { return LightsOf(Frame(raw)); };
  std::vector<cILight*> strongest;
  for (int i = 8; i >= 1; --i) strongest.push_back(suns[size_t(i)].get());
  EXPECT_EQ(frame(), strongest);
  EXPECT_EQ(frame(), strongest) << "still";
  suns[8]->SetDiffuseScale(0);
  strongest.erase(strongest.begin());
  strongest.push_back(suns[0].get());
  EXPECT_EQ(frame(), strongest) << "the weakest light comes back into the eight";
}

TEST_F(LightCacheThroughNodesTest, AmbientLightsThatLeaveTakeTheirColourWithThem) {
  cJQRefPtr<cAmbientLight> warm(new cAmbientLight()), cool(new cAmbientLight());
  warm->SetDiffuseScale(1);
  warm->SetColor({0.25f, 0.25f, 0.25f});
  cool->SetDiffuseScale(1);
  cool->SetColor({0.125f, 0.125f, 0.125f});
  cJQRefPtr<cDirectionalLight> sun(new cDirectionalLight());
  sun->SetDiffuseScale(1);
  sun->SetColor({1, 1, 1});
  auto warmNode = Place(warm.get(), {0, 0, 0});
  auto coolNode = Place(cool.get(), {0, 0, 0});
  auto sunNode = Place(sun.get(), {0, 5, 0});
  auto ambientOf = [](const cRenderPart& p) { return p.mpLights ? p.mpLights->mShader.ambient[0] : 0.0f; };
  EXPECT_FLOAT_EQ(ambientOf(Frame({warmNode.get(), coolNode.get(), sunNode.get()})), 0.375f);
  Frame({warmNode.get(), coolNode.get(), sunNode.get()});
  // Left out of the view (hidden, or culled).
  EXPECT_FLOAT_EQ(ambientOf(Frame({warmNode.get(), sunNode.get()})), 0.25f) << "one ambient light left";
  EXPECT_FLOAT_EQ(ambientOf(Frame({warmNode.get(), sunNode.get()})), 0.25f) << "still";
  // Its node given a light of another type.
  cJQRefPtr<cDirectionalLight> fill(new cDirectionalLight());
  fill->SetDiffuseScale(1);
  fill->SetColor({0.5f, 0.5f, 0.5f});
  warmNode->SetLight(fill.get());
  cRenderPart after = Frame({warmNode.get(), sunNode.get()});
  EXPECT_FLOAT_EQ(ambientOf(after), 0.0f) << "no ambient light left";
  EXPECT_EQ(LightsOf(after), (std::vector<cILight*>{sun.get(), fill.get()}));
}

// A renderable in every view that chooses the lights of one part (the unit box at the origin)
// and keeps, per view, what it was given.
struct LitProbe final : cRenderableNode {
  struct Seen {
    cCompositionTreeNode* viewer;
    std::vector<cILight*> lights;
    float ambient;
  };
  std::vector<Seen> seen;
  bool HasInfiniteBounds() override { return true; }
  void AddToDisplayList(cRenderContext* c, uint32 a) override {
    c->AddRenderable(this, c->GetViewTransform(), {}, uint8(a));
  }
  void SubmitRenderParts(cRenderContext* context, uint32) override {
    auto* view = dynamic_cast<cDisplayListViewContext*>(context);
    ASSERT_TRUE(view && view->mpDisplayList);
    cRenderPart part;
    part.mnGlobalPartIndex = 0;
    view->mpDisplayList->ChooseLights(part, cBoundingBox(cVector3(0, 0, 0), cVector3(1, 1, 1)),
                                      view->mViewTransform, 0xFFFFFFFF, 0);
    Seen s{view->mpViewer, {}, 0.0f};
    if (part.mpLights) {
      s.ambient = part.mpLights->mShader.ambient[0];
      for (uint32 k = 0; k < part.mpLights->mShader.count; ++k)
        s.lights.push_back(part.mpLights->mpRecords[k] ? part.mpLights->mpRecords[k]->mpLight : nullptr);
    }
    seen.push_back(s);
  }
  cCompositionTreeNode* NewEmpty() override { return new LitProbe(); }
};

// A scene with the probe, collected by the caching viewer from a camera.
class LightsThroughSceneTest : public LightCacheThroughNodesTest {
 protected:
  void TearDown() override {
    scene.Clear();
    probe.Clear();
    LightCacheThroughNodesTest::TearDown();
  }
  const LitProbe::Seen& Frame(const cVector3& cameraAt) {
    probe->seen.clear();
    list->BeginFrame(0);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    auto* view = static_cast<cDisplayListViewContext*>(list->BeginView(
        &cached, origin, size, depth, cTransform(cTransform::kTranslation, cMatrix3::Identity(), cameraAt),
        cMatrix4::Identity(), cMatrix4::Identity()));
    EXPECT_NE(view, nullptr);
    scene->SceneCollectRenderables(view);
    list->EndView(0, nullptr, 0);
    list->EndScene();
    static const LitProbe::Seen kNone{};
    EXPECT_FALSE(probe->seen.empty());
    return probe->seen.empty() ? kNone : probe->seen.back();
  }

  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
  cJQRefPtr<LitProbe> probe{new LitProbe()};
};

TEST_F(LightsThroughSceneTest, ALightPannedBackIntoViewLightsTheStillPartsAgain) {
  cJQRefPtr<cLooseOctreePartitionNode> octree(new cLooseOctreePartitionNode());
  octree->SetSize(100);
  scene->AddChild(octree.get());
  scene->AddChild(probe.get());
  auto lamp = Point(2);
  auto lampNode = Place(lamp.get(), {1.5f, 0.5f, 0.5f});
  scene->AddChild(lampNode.get());
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(lampNode->GetPartition(), octree.get()) << "a point light is filed by its range";
  const cVector3 here{0, 0, 0}, away{-40, 0, 0};
  EXPECT_EQ(Frame(here).lights, (std::vector<cILight*>{lamp.get()}));
  EXPECT_EQ(Frame(here).lights, (std::vector<cILight*>{lamp.get()})) << "still";
  EXPECT_TRUE(Frame(away).lights.empty()) << "the lamp's range is out of view: culled";
  EXPECT_TRUE(Frame(away).lights.empty()) << "still";
  EXPECT_EQ(Frame(here).lights, (std::vector<cILight*>{lamp.get()})) << "panned back";
  scene->RemoveChild(lampNode.get());
}

TEST_F(LightsThroughSceneTest, ANestedViewsLightsStayInItsOwnView) {
  // The outer view takes the lights of render group 2, the nested viewer those of group 1:
  // the sun and the ambient light are in both, the lamp only in the nested one.
  scene->AddChild(probe.get());
  cJQRefPtr<cViewerRefNode> nested(new cViewerRefNode());
  nested->SetViewCount(1);
  nested->SetIncludeInPartition(true);
  scene->AddChild(nested.get());
  cJQRefPtr<cDirectionalLight> sun(new cDirectionalLight()), lamp(new cDirectionalLight());
  sun->SetDiffuseScale(1);
  sun->SetColor({1, 1, 1});
  lamp->SetDiffuseScale(2);
  lamp->SetColor({1, 1, 1});
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ambient->SetDiffuseScale(1);
  ambient->SetColor({0.25f, 0.25f, 0.25f});
  auto sunNode = Place(sun.get(), {0, 5, 0}), lampNode = Place(lamp.get(), {0, 5, 0}),
       ambientNode = Place(ambient.get(), {0, 0, 0});
  for (cLightRefNode* n : {sunNode.get(), ambientNode.get()}) n->AddRenderGroupMask(2);
  for (cLightRefNode* n : {sunNode.get(), lampNode.get(), ambientNode.get()}) scene->AddChild(n);
  cached.lightMask = 2;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Frame({0, 0, 0});
    ASSERT_EQ(probe->seen.size(), 2u) << "the nested view, then the outer one";
    const LitProbe::Seen& inner = probe->seen[0];
    const LitProbe::Seen& outer = probe->seen[1];
    EXPECT_EQ(inner.viewer, static_cast<cCompositionTreeNode*>(nested.get()));
    EXPECT_EQ(inner.lights, (std::vector<cILight*>{lamp.get(), sun.get()}));
    EXPECT_FLOAT_EQ(inner.ambient, 0.25f);
    EXPECT_EQ(outer.viewer, nullptr);
    EXPECT_EQ(outer.lights, (std::vector<cILight*>{sun.get()})) << "the sun once, and not the lamp";
    EXPECT_FLOAT_EQ(outer.ambient, 0.25f) << "the ambient light counted once";
  }
  for (cLightRefNode* n : {sunNode.get(), lampNode.get(), ambientNode.get()}) scene->RemoveChild(n);
  scene->RemoveChild(nested.get());
}

}  // namespace

// ---------------------------------------------------------------- against a reference

namespace {

// What the rules say, computed here without the light classes or the list: the derived
// values of a light from its parameters, its strength at a point, the weight of a box, the
// matching of mask pairs and the bounded selection.
namespace reference {

struct Rotation {
  double m[3][3];
  explicit Rotation(const cQuaternion& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                               {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                               {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(m, rows, sizeof m);
  }
  void Apply(const double in[3], double out[3]) const {
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
  }
  void ApplyInverse(const double in[3], double out[3]) const {
    for (int r = 0; r < 3; ++r) out[r] = m[0][r] * in[0] + m[1][r] * in[1] + m[2][r] * in[2];
  }
};

// A rigid placement, p -> R p + t, under a parent's (identity unless given).
struct Placement {
  cQuaternion q;
  cVector3 t;
  cQuaternion upQ = cQuaternion::Identity();
  cVector3 upT{0, 0, 0};
  void Point(const double in[3], double out[3]) const {
    double local[3];
    Rotation(q).Apply(in, local);
    local[0] += t.x, local[1] += t.y, local[2] += t.z;
    Rotation(upQ).Apply(local, out);
    out[0] += upT.x, out[1] += upT.y, out[2] += upT.z;
  }
  void InversePoint(const double in[3], double out[3]) const {
    const double d[3] = {in[0] - upT.x, in[1] - upT.y, in[2] - upT.z};
    double local[3];
    Rotation(upQ).ApplyInverse(d, local);
    local[0] -= t.x, local[1] -= t.y, local[2] -= t.z;
    Rotation(q).ApplyInverse(local, out);
  }
  void Axis(const double in[3], double out[3]) const {
    double local[3];
    Rotation(q).Apply(in, local);
    Rotation(upQ).Apply(local, out);
  }
};

bool Passes(uint32 mask, uint32 group, uint32 holderMask, uint32 holderGroup, uint32 mode) {
  if ((mask & holderMask) == 0) return false;
  if (mode == 2) return true;
  return mode == 1 ? group != holderGroup : group == holderGroup;
}

// A light's inputs as given to its setters.
struct Inputs {
  uint32 type = 1;
  float color[3] = {0, 0, 0};
  float diffuse = 0, specular = 1, falloff = 0.4f, cone = 0, penumbra = 0;
  // Linear fog and draw-state lights.
  float fogStart = 10, fogEnd = 100, fogColor[3] = {1, 1, 1};
  uint8 cull = 1, fill = 1;
};

// The derived values.
struct Derived {
  float colour[3];  // colour x diffuse scale
  float intensity = 0, range = 0, cone = 0, penumbra = 0, cosOuter = 0, cosInner = 0;
};

Derived Derive(const Inputs& in) {
  Derived d;
  for (int c = 0; c < 3; ++c) d.colour[c] = in.color[c] * in.diffuse;
  const float length = std::sqrt(in.color[0] * in.color[0] + in.color[1] * in.color[1] + in.color[2] * in.color[2]);
  const float radiance =
      std::sqrt(d.colour[0] * d.colour[0] + d.colour[1] * d.colour[1] + d.colour[2] * d.colour[2]);
  d.intensity = length * in.diffuse * (in.type == kLightAmbient ? 1.0f : 0.25f);
  if (in.type == kLightPoint || in.type == kLightSpot) {
    const float r = radiance / 0.5f;
    if (r <= 1.0f)
      d.range = 0.0f;
    else if (in.falloff <= 0.0f)
      d.range = 10000.0f;
    else
      d.range = (r - 1.0f) / in.falloff > 0.0f ? std::sqrt((r - 1.0f) / in.falloff) : 0.0f;
  }
  if (in.type == kLightSpot) {
    d.cone = std::fabs(in.cone);
    d.penumbra = std::fabs(in.penumbra);
    if (d.cone + d.penumbra > 3.1101768f) d.cone = 3.1101768f, d.penumbra = 0.0f;
    d.cosOuter = std::cos((d.cone + d.penumbra) * 0.5f);
    d.cosInner = std::cos(d.cone * 0.5f);
  }
  return d;
}

float StrengthAt(const Inputs& in, const Derived& d, const double p[3]) {
  switch (in.type) {
    case kLightAmbient:
    case kLightDirectional: return d.intensity;
    case kLightEnvironmentCube: return 1000.0f;
    case kLightLinearFog: return 2000.0f;
    case kLightDrawState: return 3000.0f;
    default: break;
  }
  const float d2 = float(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  if (in.type == kLightPoint) return d2 < d.range * d.range ? d.intensity / (d2 * in.falloff + 1.0f) : 0.0f;
  if (!(d2 > 0.0f && d2 < d.range * d.range)) return 0.0f;
  const float dist = std::sqrt(d2), z = float(-p[2]);
  if (!(dist * d.cosOuter < z)) return 0.0f;
  const float a = d.intensity / (d2 * in.falloff + 1.0f);
  return z < dist * d.cosInner ? a * ((z / dist - d.cosOuter) / (d.cosInner - d.cosOuter)) : a;
}

// The largest strength at the box's corners (and, for a spot light, its centre), the box
// placed in the world by `part` and the light by `light`.
float Weight(const Inputs& in, const Derived& d, const cBoundingBox& box, const Placement& part,
             const Placement& light) {
  float best = 0.0f;
  for (int i = 0; i < 9; ++i) {
    if (i == 8 && in.type != kLightSpot) break;
    const double c[3] = {i == 8 ? (box.mvMin.x + box.mvMax.x) * 0.5 : (i & 1) ? box.mvMax.x : box.mvMin.x,
                         i == 8 ? (box.mvMin.y + box.mvMax.y) * 0.5 : (i & 2) ? box.mvMax.y : box.mvMin.y,
                         i == 8 ? (box.mvMin.z + box.mvMax.z) * 0.5 : (i & 4) ? box.mvMax.z : box.mvMin.z};
    double world[3], local[3];
    part.Point(c, world);
    light.InversePoint(world, local);
    best = std::max(best, StrengthAt(in, d, local));
  }
  return best;
}

struct Candidate {
  uintptr_t node;
  float weight;
  uint32 type;
  size_t light;  // the scene's index of the light
};

bool GoesBefore(const Candidate& x, const Candidate& y) {
  const float gap = x.weight - y.weight;
  if (std::fabs(gap) >= 0.01f) return x.weight > y.weight;
  return x.node > y.node;
}

// The bounded selection: weights above 0 only; a full list refuses what its last entry goes
// before; otherwise the entry goes in after every entry that goes before it.
void Insert(std::vector<Candidate>& list, size_t room, const Candidate& c) {
  if (!(c.weight > 0.0f)) return;
  if (list.size() == room && GoesBefore(list.back(), c)) return;
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (GoesBefore(list[mid], c))
      lo = mid + 1;
    else
      hi = mid;
  }
  list.insert(list.begin() + std::ptrdiff_t(lo), c);
  if (list.size() > room) list.pop_back();
}

}  // namespace reference

// One light of a random scene: its inputs, its node's placement, pair and mode, and whether it
// is handed to the view.
struct SceneLight {
  reference::Inputs in;
  reference::Placement at;
  uint32 mask = 1, group = 0;
  uint8 mode = 2;
  bool shown = true;
  cJQRefPtr<cILight> light;
  cJQRefPtr<cLightRefNode> node;
  cJQRefPtr<cTransformNode> parent;  // a turned and moved group the node hangs under, or none
  size_t sharedWith = size_t(-1);  // the scene light whose light this node shares
};

struct ScenePart {
  cBoundingBox box;
  reference::Placement at;
  uint32 mask = 1, group = 0;
  bool moved = true;
};

// A shape reference node of the scene: its one part chooses its lights for the box around the
// node's bounding sphere, placed as the node is, with the node's render-group pair.
struct SceneShape {
  cJQRefPtr<cShapeRefNode> node;
  reference::Placement at;
  uint32 mask = 1, group = 0;
  // The part as the reference sees it, from the node's bounds as it now has them.
  ScenePart Part() const {
    ScenePart p;
    const float r = node->GetHalfExtents().Length();
    const cVector3 c = node->GetCentre();
    p.box = cBoundingBox(c - cVector3(r, r, r), c + cVector3(r, r, r));
    p.at = at;
    p.mask = mask;
    p.group = group;
    return p;
  }
};

// Keeps the fog, cull-mode and fill-mode records handed to it.
struct StateCapture final : cISGStateApplier {
  std::vector<uint8> kinds;
  cFogState fog;
  uint8 cull = 99, fill = 99;
  void ApplyState(cRenderStateValue& record) override {
    kinds.push_back(record.GetKind());
    if (record.GetKind() == kRenderStateFog) fog = static_cast<cFogState&>(record);
    if (record.GetKind() == kRenderStateCullMode) cull = static_cast<cCullModeState&>(record).mode;
    if (record.GetKind() == kRenderStateFillMode) fill = static_cast<cFillModeState&>(record).solid;
  }
};

class LightsAgainstReferenceTest : public LightCacheThroughNodesTest {
 protected:
  void TearDown() override {
    inner.cache.Clear();  // the light nodes it still holds go before the list
    LightCacheThroughNodesTest::TearDown();
  }
  LightCachingViewer inner;  // a viewer whose views nest in the frame's view
  std::mt19937 rng;
  bool crowded = false;  // half the lights directional: parts with more lights than room
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  uint32 Pick(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }
  template <class T>
  T PickOf(std::initializer_list<T> values) {
    return values.begin()[Pick(uint32(values.size()))];
  }
  cQuaternion RandomRotation() {
    switch (Pick(5)) {
      case 0: return cQuaternion::Identity();
      case 1: return {1, 0, 0, 0};  // half a turn: the direction turned round
      default: break;
    }
    cQuaternion q{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    q.Normalize();
    return q;
  }
  cVector3 RandomPoint(float extent) {
    return {Uniform(-extent, extent), Uniform(-extent, extent), Uniform(-extent, extent)};
  }

  // Inputs with their edge values: zero, negative and huge colours and scales, no or negative
  // falloff, cones of 0, of pi and beyond.
  reference::Inputs RandomInputs() {
    reference::Inputs in;
    const uint32 types[] = {kLightAmbient,     kLightAmbient, kLightDirectional, kLightDirectional,
                            kLightDirectional, kLightPoint,   kLightPoint,       kLightPoint,
                            kLightPoint,       kLightSpot,    kLightSpot,        kLightSpot,
                            kLightSpot,        kLightEnvironmentCube, kLightLinearFog, kLightDrawState};
    in.type = crowded && Pick(2) ? kLightDirectional : types[Pick(16)];
    for (float& c : in.color) c = PickOf<float>({0.0f, 1.0f, 0.3f, Uniform(0, 2), Uniform(0, 2), -0.5f, 1e18f});
    in.diffuse = PickOf<float>({0.0f, 1.0f, Uniform(0, 3), Uniform(0, 3), -1.0f});
    in.specular = Uniform(0, 2);
    in.falloff = PickOf<float>({0.4f, 0.0f, -0.5f, Uniform(0.01f, 2), Uniform(0.01f, 2)});
    in.cone = PickOf<float>({0.0f, 3.14159265f, Uniform(0, 2), Uniform(0, 2), -0.7f, 4.0f});
    in.penumbra = PickOf<float>({0.0f, Uniform(0, 1), Uniform(0, 1)});
    in.fogStart = Uniform(-5, 50);
    in.fogEnd = in.fogStart + Uniform(0, 100);
    for (float& c : in.fogColor) c = Uniform(0, 1);
    in.cull = uint8(Pick(3));
    in.fill = uint8(Pick(2));
    return in;
  }
  static cJQRefPtr<cILight> MakeLight(const reference::Inputs& in) {
    cJQRefPtr<cILight> out;
    switch (in.type) {
      case kLightAmbient: out = new cAmbientLight(); break;
      case kLightDirectional: out = new cDirectionalLight(); break;
      case kLightPoint: out = new cPointLight(); break;
      case kLightSpot: out = new cSpotLight(); break;
      case kLightEnvironmentCube: out = new cEnvironmentCubeLight(); break;
      case kLightLinearFog: out = new cLinearFogLight(); break;
      default: out = new cDrawStateLight(); break;
    }
    Apply(out.get(), in);
    return out;
  }
  static void Apply(cILight* light, const reference::Inputs& in) {
    if (auto* fog = dynamic_cast<cLinearFogLight*>(light)) {
      fog->SetRange(in.fogStart, in.fogEnd);
      fog->SetColor({in.fogColor[0], in.fogColor[1], in.fogColor[2]});
    }
    if (auto* states = dynamic_cast<cDrawStateLight*>(light)) {
      states->SetCullMode(in.cull);
      states->SetFillMode(in.fill);
    }
    cStandardLightBase* s = light->GetStandardLight();
    if (!s) return;
    s->SetColor({in.color[0], in.color[1], in.color[2]});
    s->SetDiffuseScale(in.diffuse);
    s->SetRelSpecularScale(in.specular);
    s->SetFalloffRate(in.falloff);
    s->SetConeAngle(in.cone);
    s->SetConePenumbra(in.penumbra);
  }
  void PlaceNode(SceneLight& l) {
    l.node->SetTranslation(l.at.t);
    l.node->SetRotation(l.at.q);
    if (l.parent) {
      l.parent->SetTranslation(l.at.upT);
      l.parent->SetRotation(l.at.upQ);
    }
    l.node->RemoveRenderGroupMask(~l.mask);
    l.node->AddRenderGroupMask(l.mask);
    l.node->SetRenderGroupId(l.group);
    l.node->SetRenderGroupMatchMode(l.mode);
  }
  void RandomPair(uint32& mask, uint32& group) {
    mask = PickOf<uint32>({1u, 1u, 3u, 2u, 0xFFFFFFFFu});
    group = Pick(2);
  }
  // `count` lights, a few of them nodes sharing another node's light (equal weights: the
  // greater node goes first).
  std::vector<SceneLight> RandomLights(uint32 count) {
    std::vector<SceneLight> lights(count);
    for (size_t i = 0; i < lights.size(); ++i) {
      SceneLight& l = lights[i];
      if (i > 0 && Pick(6) == 0) {
        l.sharedWith = Pick(uint32(i));
        l.in = lights[l.sharedWith].in;
        l.light = lights[l.sharedWith].light;
        l.at = Pick(2) ? lights[l.sharedWith].at : reference::Placement{RandomRotation(), RandomPoint(6)};
      } else {
        l.in = RandomInputs();
        l.light = MakeLight(l.in);
        l.at = {RandomRotation(), RandomPoint(6)};
      }
      RandomPair(l.mask, l.group);
      l.mode = uint8(Pick(3));
      l.shown = Pick(8) != 0;
      l.node = cJQRefPtr<cLightRefNode>(new cLightRefNode());
      l.node->SetLight(l.light.get());
      l.at.upQ = cQuaternion::Identity();
      l.at.upT = {0, 0, 0};
      if (Pick(4) == 0) {
        l.parent = cJQRefPtr<cTransformNode>(new cTransformNode());
        l.parent->AddChild(l.node.get());
        l.at.upQ = RandomRotation();
        l.at.upT = RandomPoint(3);
      }
      PlaceNode(l);
    }
    return lights;
  }
  std::vector<ScenePart> RandomParts(uint32 count) {
    std::vector<ScenePart> parts(count);
    for (ScenePart& p : parts) {
      // Small boxes, and large ones that a spot light may reach only at the centre.
      const float most = Pick(3) == 0 ? 14.0f : 3.0f;
      const cVector3 low = RandomPoint(5) - cVector3(most, most, most) * 0.4f;
      p.box = cBoundingBox(low, low + cVector3(Uniform(0.1f, most), Uniform(0.1f, most), Uniform(0.1f, most)));
      p.at = {RandomRotation(), RandomPoint(2)};
      RandomPair(p.mask, p.group);
    }
    return parts;
  }

  struct Expected {
    float ambient[3] = {0, 0, 0};
    std::vector<reference::Candidate> lights;  // in block order
    uint32 fields[12] = {};
  };
  Expected Reference(const std::vector<SceneLight>& lights, const ScenePart& part, const sgtest::cTestViewer& view) {
    Expected e;
    std::vector<reference::Candidate> a, b;
    for (size_t i = 0; i < lights.size(); ++i) {
      const SceneLight& l = lights[i];
      if (!l.shown || !reference::Passes(l.mask, l.group, view.lightMask, view.lightGroup, view.lightMode)) continue;
      if (!reference::Passes(part.mask, part.group, l.mask, l.group, l.mode)) continue;
      const reference::Derived d = reference::Derive(l.in);
      if (l.in.type == kLightAmbient) {
        for (int c = 0; c < 3; ++c) e.ambient[c] += d.colour[c];
        continue;
      }
      const reference::Candidate c{uintptr_t(static_cast<cISGRenderable*>(l.node.get())),
                                   reference::Weight(l.in, d, part.box, part.at, l.at), l.in.type, i};
      reference::Insert(l.in.type < 4 ? a : b, l.in.type < 4 ? 8 : 4, c);
    }
    for (uint32 t = 1; t < 12; ++t) {
      uint32 n = 0;
      for (const auto* list : {&a, &b})
        for (const reference::Candidate& c : *list)
          if (c.type == t) {
            e.lights.push_back(c);
            ++n;
          }
      e.fields[t] = e.fields[t - 1] + n;
    }
    return e;
  }

  // The part's placement in camera space, as a renderable hands it to the list.
  static cTransform PartInView(const ScenePart& part, const reference::Placement& camera) {
    cTransform t = cTransform::RotationFrame(part.at.t, part.at.q);
    cTransform view = cTransform::RotationFrame(camera.t, camera.q);
    view.Invert();
    t.Concatenate(view);
    return t;
  }

  // One frame of one view: the shown lights' nodes hand their lights over, then every part
  // chooses; each part's lights, words and ambient colour are compared with the reference, and
  // the fixed-function lights its draw sets on the device with the values the rules give.
  // With `nested`, a view of that viewer is opened inside this one and closed before this
  // view's lights are handed over (as a viewer node of the scene does): it takes every light
  // its mask lets in, shown here or not, and its parts choose too. The `shapes` are handed to
  // the view (no culling); the lights their parts were drawn with are compared too.
  void FrameAgainstReference(const char* what, sgtest::cTestViewer& view, std::vector<SceneLight>& lights,
                             std::vector<ScenePart>& parts, const reference::Placement& camera,
                             sgtest::cTestViewer* nested = nullptr, std::vector<SceneShape>* shapes = nullptr) {
    drawn.parts.clear();
    list->BeginFrame(0);
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    cViewContext* context = list->BeginView(&view, origin, size, depth,
                                            cTransform::RotationFrame(camera.t, camera.q), cMatrix4::Identity(),
                                            cMatrix4::Identity());
    ASSERT_NE(context, nullptr);
    if (nested) {
      cViewContext* inner =
          list->BeginView(nested, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
      ASSERT_NE(inner, nullptr);
      for (SceneLight& l : lights) l.node->SubmitLight(static_cast<cDisplayListViewContext*>(inner), 63);
      const reference::Placement still{cQuaternion::Identity(), {0, 0, 0}};
      for (size_t p = 0; p < parts.size(); ++p) {
        cRenderPart part;
        part.mnGlobalPartIndex = uint32(p);
        list->ChooseLights(part, parts[p].box, PartInView(parts[p], still), parts[p].mask, parts[p].group);
      }
      list->EndView(0, nullptr, 0);
    }
    for (SceneLight& l : lights)
      if (l.shown) l.node->SubmitLight(static_cast<cDisplayListViewContext*>(context), 63);
    cJQRefPtr<cFFLightingController> lighting(new cFFLightingController());
    cJQRefPtr<cShaderConstantsController> constants(new cShaderConstantsController());
    const uint32 bindings[3][3] = {
        {kBindAllStandardLightData2, 0, 32}, {kBindAmbientLight, 32, 1}, {kBindLinearFog, 33, 1}};
    for (const auto& b : bindings) {
      sShaderConstantBinding binding;
      binding.bindingId = uint8(b[0]);
      binding.startRegister = b[1];
      binding.count = b[2];
      constants->AddBinding(binding);
    }
    nJQD3D9::IDirect3DDevice9* device = mDevice->GetD3DDevice();
    ASSERT_NE(context->mpDeviceState, nullptr);
    for (size_t p = 0; p < parts.size(); ++p) {
      SCOPED_TRACE(testing::Message() << what << ", part " << p);
      const Expected e = Reference(lights, parts[p], view);
      cRenderPart part;
      part.mnGlobalPartIndex = uint32(p);
      if (parts[p].moved) part.mnFlags = cRenderPart::kFlagModifiedThisFrame;
      list->ChooseLights(part, parts[p].box, PartInView(parts[p], camera), parts[p].mask, parts[p].group);
      std::vector<cILight*> got, want;
      if (part.mpLights)
        for (uint32 k = 0; k < part.mpLights->mShader.count; ++k) got.push_back(part.mpLights->mpRecords[k]->mpLight);
      for (const reference::Candidate& c : e.lights) want.push_back(lights[c.light].node->GetEffectiveLight());
      ASSERT_EQ(got, want);
      for (uint32 t = 0; t < 12; ++t) EXPECT_EQ(part.mContext.GetLightField(t), e.fields[t]) << "type " << t;
      const bool dark = e.lights.empty() && e.ambient[0] == 0 && e.ambient[1] == 0 && e.ambient[2] == 0;
      ASSERT_EQ(part.mpLights == nullptr, dark);
      if (dark) continue;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(part.mpLights->mShader.ambient[c], e.ambient[c], 1e-5f * std::max(1.0f, std::fabs(e.ambient[c])));

      // The device's lights after the part's lighting: one per directional, point and spot
      // light, in that order, in camera space.
      lighting->Apply(context, &part);
      uint32 slot = 0;
      const Rotation cameraRotation(camera.q);
      for (const reference::Candidate& c : e.lights) {
        if (c.type > kLightSpot) continue;
        const SceneLight& l = lights[c.light];
        const reference::Derived d = reference::Derive(l.in);
        nJQD3D9::D3DLIGHT9 got{};
        ASSERT_EQ(device->GetLight(slot, &got), nJQD3D9::D3D_OK);
        nJQD3D9::BOOL on = 0;
        device->GetLightEnable(slot, &on);
        EXPECT_TRUE(on) << slot;
        const nJQD3D9::D3DLIGHTTYPE types[] = {nJQD3D9::D3DLIGHT_DIRECTIONAL, nJQD3D9::D3DLIGHT_POINT,
                                               nJQD3D9::D3DLIGHT_SPOT};
        EXPECT_EQ(got.Type, types[c.type - 1]) << slot;
        auto near = [](float value, double want) {
          return std::fabs(double(value) - want) <= 1e-4 * std::max(1.0, std::fabs(want));
        };
        const float* diffuse = &got.Diffuse.r;
        const float* specular = &got.Specular.r;
        for (int k = 0; k < 3; ++k) {
          EXPECT_TRUE(near(diffuse[k], d.colour[k])) << slot << ": " << diffuse[k] << " " << d.colour[k];
          EXPECT_TRUE(near(specular[k], double(d.colour[k]) * l.in.specular)) << slot;
        }
        // The light's +z axis and origin, carried into the world by its node and into camera
        // space by the inverse of the camera.
        const double axis[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
        double worldAxis[3], worldAt[3], viewAxis[3], viewAt[3];
        l.at.Axis(axis, worldAxis);
        l.at.Point(zero, worldAt);
        cameraRotation.ApplyInverse(worldAxis, viewAxis);
        camera.InversePoint(worldAt, viewAt);
        const float* direction = &got.Direction.x;
        const float* position = &got.Position.x;
        double length = 0;
        for (int k = 0; k < 3; ++k) length += double(direction[k]) * direction[k];
        EXPECT_NEAR(length, 1.0, 1e-4) << "directions stay unit length";
        for (int k = 0; k < 3; ++k) {
          if (c.type != kLightPoint) {
            EXPECT_TRUE(near(direction[k], -viewAxis[k])) << slot << ": " << direction[k] << " " << -viewAxis[k];
          }
          if (c.type != kLightDirectional) {
            EXPECT_TRUE(std::fabs(position[k] - viewAt[k]) < 1e-4) << slot << ": " << position[k] << " " << viewAt[k];
          }
        }
        EXPECT_EQ(got.Attenuation0, 1.0f);
        EXPECT_EQ(got.Attenuation1, 0.0f);
        if (c.type == kLightDirectional) {
          EXPECT_EQ(got.Range, 1.0f);
        } else {
          EXPECT_EQ(got.Attenuation2, l.in.falloff);
          EXPECT_TRUE(near(got.Range, d.range)) << got.Range << " " << d.range;
        }
        if (c.type == kLightSpot) {
          EXPECT_TRUE(near(got.Theta, d.cone)) << got.Theta << " " << d.cone;
          EXPECT_TRUE(near(got.Phi, d.cone + d.penumbra)) << got.Phi;
        }
        ++slot;
      }
      // The shader constants of the same lights: the standard lights in slots (directional,
      // point, spot, at most 8), the ambient colour and the first fog light's factors.
      {
        float* marked = context->mpDeviceState->EditVertexShaderConstantsF(0, 34);
        for (uint32 i = 0; i < 34 * 4; ++i) marked[i] = 99.0f;
        constants->Apply(context, &part);
        const float* r = context->mpDeviceState->EditVertexShaderConstantsF(0, 34);
        auto same = [](float value, double want) {
          if (std::isinf(want)) return value == float(want);
          return std::fabs(double(value) - want) <= 1e-4 * std::max(1.0, std::fabs(want));
        };
        uint32 k = 0;
        for (const reference::Candidate& c : e.lights) {
          if (c.type > kLightSpot || k == 8) continue;
          const SceneLight& l = lights[c.light];
          const reference::Derived d = reference::Derive(l.in);
          const double axis[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
          double worldAxis[3], worldAt[3], viewAxis[3], viewAt[3];
          l.at.Axis(axis, worldAxis);
          l.at.Point(zero, worldAt);
          Rotation(camera.q).ApplyInverse(worldAxis, viewAxis);
          camera.InversePoint(worldAt, viewAt);
          const bool point = c.type == kLightPoint, directional = c.type == kLightDirectional;
          for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(same(r[4 * k + i], point ? 0.0 : viewAxis[i])) << "direction, slot " << k;
            EXPECT_TRUE(same(r[4 * (8 + k) + i], d.colour[i])) << "colour, slot " << k;
            EXPECT_TRUE(same(r[4 * (16 + k) + i], directional ? 0.0 : viewAt[i])) << "position, slot " << k;
          }
          EXPECT_TRUE(same(r[4 * (8 + k) + 3], l.in.specular));
          const uint32 packed = 4 * (k / 4) + k % 4;
          EXPECT_TRUE(same(r[4 * 24 + packed], directional ? 0.0f : l.in.falloff)) << "falloff, slot " << k;
          EXPECT_TRUE(same(r[4 * 26 + packed], directional ? 0.0 : double(d.range) * d.range)) << "range, slot " << k;
          const bool spot = c.type == kLightSpot;
          EXPECT_TRUE(same(r[4 * 28 + packed], spot ? d.cosOuter : 0.0f)) << "outer cosine, slot " << k;
          EXPECT_TRUE(same(r[4 * 30 + packed], spot ? 1.0f / (d.cosInner - d.cosOuter) : 0.0f))
              << "cone factor, slot " << k << ": " << r[4 * 30 + packed];
          ++k;
        }
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(r[4 * 32 + i], part.mpLights->mShader.ambient[i]));
        EXPECT_EQ(r[4 * 32 + 3], 0.0f);
        const reference::Candidate* fog = nullptr;
        for (const reference::Candidate& c : e.lights)
          if (c.type == kLightLinearFog && !fog) fog = &c;
        if (fog) {
          const float start = lights[fog->light].in.fogStart, end = lights[fog->light].in.fogEnd;
          EXPECT_TRUE(same(r[4 * 33], -1.0f / (end - start)));
          EXPECT_TRUE(same(r[4 * 33 + 1], end / (end - start)));
        } else {
          EXPECT_EQ(r[4 * 33], 0.0f);
          EXPECT_EQ(r[4 * 33 + 1], 0.0f);
        }
      }

      nJQD3D9::BOOL on = 1;
      if (device->GetLightEnable(slot, &on) == nJQD3D9::D3D_OK) {
        EXPECT_FALSE(on) << "no light beyond the part's";
      }

      // The fog and the cull and fill modes of each linear-fog and draw-state light, by its
      // index among the part's lights of its type.
      uint32 index[12] = {};
      for (const reference::Candidate& c : e.lights) {
        if (c.type != kLightLinearFog && c.type != kLightDrawState) continue;
        const reference::Inputs& in = lights[c.light].in;
        cJQRefPtr<cNonStandardLightController> special(new cNonStandardLightController());
        special->SetLight(c.type, index[c.type]++);
        StateCapture capture;
        context->mpStateApplier = &capture;
        special->Apply(context, &part);
        context->mpStateApplier = nullptr;
        if (c.type == kLightLinearFog) {
          ASSERT_EQ(capture.kinds, (std::vector<uint8>{kRenderStateFog}));
          EXPECT_EQ(capture.fog.enable, 1);
          EXPECT_EQ(capture.fog.rangeFog, 1);
          EXPECT_EQ(capture.fog.mode, 3);
          EXPECT_EQ(capture.fog.density, 1.0f);
          EXPECT_EQ(capture.fog.start, in.fogStart);
          EXPECT_EQ(capture.fog.end, in.fogEnd);
          EXPECT_EQ((std::vector<float>{capture.fog.red, capture.fog.green, capture.fog.blue}),
                    (std::vector<float>(in.fogColor, in.fogColor + 3)));
        } else {
          ASSERT_EQ(capture.kinds, (std::vector<uint8>{kRenderStateCullMode, kRenderStateFillMode}));
          EXPECT_EQ(capture.cull, in.cull);
          EXPECT_EQ(capture.fill, in.fill);
        }
      }
    }
    if (shapes)
      for (SceneShape& shape : *shapes)
        shape.node->AddToDisplayList(static_cast<cDisplayListViewContext*>(context), '?');
    list->EndView(0, nullptr, 0);
    for (ScenePart& p : parts) p.moved = false;
    if (!shapes) return;
    for (size_t s = 0; s < shapes->size(); ++s) {
      SCOPED_TRACE(testing::Message() << what << ", shape " << s);
      const SceneShape& shape = (*shapes)[s];
      const Expected e = Reference(lights, shape.Part(), view);
      const std::vector<const LitPartsDrawn::Drawn*> got = drawn.Of(shape.node.get());
      ASSERT_EQ(got.size(), 1u) << "the box's one part is drawn";
      std::vector<cILight*> want;
      for (const reference::Candidate& c : e.lights) want.push_back(lights[c.light].node->GetEffectiveLight());
      ASSERT_EQ(got[0]->lights, want);
      for (uint32 t = 0; t < 12; ++t) EXPECT_EQ(got[0]->fields[t], e.fields[t]) << "type " << t;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[0]->ambient[c], e.ambient[c], 1e-5f * std::max(1.0f, std::fabs(e.ambient[c])));
    }
  }
  using Rotation = reference::Rotation;
};

TEST_F(LightsAgainstReferenceTest, EveryPartGetsTheLightsAndValuesTheRulesGive) {
  // Without a cache: every frame chooses from scratch. Random scenes with more lights than a
  // part holds, nodes sharing a light, nodes under turned groups, lights left out, every pair
  // and mode, and views that take all lights or only some.
  sgtest::cTestViewer& view = viewer;
  for (uint32 seed = 1; seed <= 40; ++seed) {
    rng.seed(seed);
    crowded = seed > 30;
    std::vector<SceneLight> lights = RandomLights(crowded ? 30 : 8 + Pick(14));
    std::vector<ScenePart> parts = RandomParts(4);
    view.lightMask = PickOf<uint32>({0xFFFFFFFFu, 0xFFFFFFFFu, 1u});
    view.lightGroup = Pick(2);
    view.lightMode = uint8(PickOf<uint32>({2u, 2u, 0u, 1u}));
    for (uint32 frame = 0; frame < 3; ++frame) {
      const reference::Placement camera{RandomRotation(), RandomPoint(10)};
      FrameAgainstReference((std::string("seed ") + std::to_string(seed) + " frame " + std::to_string(frame)).c_str(),
                            view, lights, parts, camera);
      if (HasFatalFailure()) return;
      // Between frames: a light moves and one changes.
      SceneLight& moved = lights[Pick(uint32(lights.size()))];
      moved.at.q = RandomRotation(), moved.at.t = RandomPoint(6);
      PlaceNode(moved);
      SceneLight& changed = lights[Pick(uint32(lights.size()))];
      changed.in = RandomInputs();
      changed.in.type = changed.light->GetLightType();
      Apply(changed.light.get(), changed.in);
      for (SceneLight& l : lights)
        if (l.light == changed.light) l.in = changed.in;
    }
  }
}

TEST_F(LightsAgainstReferenceTest, TheCacheHandsOutWhatChoosingAfreshWould) {
  // With the viewer's cache: still parts reuse their sets, and whatever changes between frames
  // (a light or the group above it moved, a light changed, a node given another light, even of
  // another type, an ambient light left out or made another type, a light hidden or shown
  // again, the camera panned so that lights leave or come back, a part moved, a view nested
  // in the frame's view) must leave every part with what choosing afresh gives, and the device
  // with the values of the lights as they are now. The last seeds hold more lights than a
  // part has room for. Shape reference nodes drawn in the same frames are moved (with or
  // without a bounds query before the next frame, as picking or framing the scene asks), put
  // in other render groups or given another box between frames: their parts too get what
  // choosing afresh gives.
  for (uint32 seed = 100; seed < 140; ++seed) {
    rng.seed(seed);
    crowded = seed >= 125;
    std::vector<SceneLight> lights = RandomLights(crowded ? 40 : 6 + Pick(10));
    auto fits = [&](uint32 type, const SceneLight* leaving) {
      if (crowded) return true;
      uint32 standard = 0, special = 0;
      for (const SceneLight& l : lights) {
        if (&l == leaving) continue;
        if (l.in.type >= kLightDirectional && l.in.type <= kLightSpot) ++standard;
        if (l.in.type > kLightSpot) ++special;
      }
      return type == kLightAmbient || (type <= kLightSpot ? standard < 8 : special < 4);
    };
    for (size_t i = lights.size(); i-- > 0;)
      if (!fits(lights[i].in.type, &lights[i])) lights.erase(lights.begin() + std::ptrdiff_t(i));
    for (SceneLight& l : lights) l.shown = true;
    std::vector<ScenePart> parts = RandomParts(4);
    // The shapes draw from a generator of their own, so that the scenes above stay as they are.
    std::mt19937 shapeRng(seed);
    auto shapeDraws = [&](const std::function<void()>& draw) {
      std::swap(rng, shapeRng);
      draw();
      std::swap(rng, shapeRng);
    };
    auto randomBox = [&] {
      const cVector3 lo = RandomPoint(2);
      return BoxShape(lo, lo + cVector3(Uniform(0.1f, 3), Uniform(0.1f, 3), Uniform(0.1f, 3)));
    };
    auto placeShape = [](SceneShape& shape) {
      shape.node->SetTranslation(shape.at.t);
      shape.node->SetRotation(shape.at.q);
      shape.node->RemoveRenderGroupMask(~shape.mask);
      shape.node->AddRenderGroupMask(shape.mask);
    };
    std::vector<SceneShape> shapes(3);
    shapeDraws([&] {
      for (SceneShape& shape : shapes) {
        shape.node = cJQRefPtr<cShapeRefNode>(new cShapeRefNode());
        shape.node->AddShape(randomBox().get());
        shape.at = {RandomRotation(), RandomPoint(6)};
        RandomPair(shape.mask, shape.group);
        shape.node->SetRenderGroupId(shape.group);
        placeShape(shape);
      }
    });
    cached.cache = cJQRefPtr<cLightSetCache>(new cLightSetCache());
    inner.cache = cJQRefPtr<cLightSetCache>(new cLightSetCache());
    inner.lightMask = PickOf<uint32>({0xFFFFFFFFu, 1u, 2u});
    reference::Placement camera{RandomRotation(), RandomPoint(10)};
    auto toggle = [&] {
      SceneLight& l = lights[Pick(uint32(lights.size()))];
      l.shown = !l.shown;
    };
    for (uint32 frame = 0; frame < 10; ++frame) {
      const bool nest = Pick(3) == 0;
      FrameAgainstReference((std::string("seed ") + std::to_string(seed) + " frame " + std::to_string(frame) +
                             (nest ? " nested" : ""))
                                .c_str(),
                            cached, lights, parts, camera, nest ? &inner : nullptr, &shapes);
      if (HasFatalFailure()) return;
      shapeDraws([&] {
        SceneShape& shape = shapes[Pick(uint32(shapes.size()))];
        cBoundingBox bounds;
        switch (Pick(6)) {
          case 0:
          case 1:
            shape.at = {RandomRotation(), RandomPoint(6)};
            placeShape(shape);
            if (Pick(3)) shape.node->GetWorldBoundingBox(bounds);
            break;
          case 2: {
            uint32 group = 0;
            RandomPair(shape.mask, group);
            placeShape(shape);
            break;
          }
          case 3: {
            cJQRefPtr<cShape> old(shape.node->GetShape(0));
            shape.node->RemoveShape(old.get());
            shape.node->AddShape(randomBox().get());
            shape.node->GetWorldBoundingBox(bounds);
            break;
          }
          default: break;  // still
        }
      });
      switch (Pick(10)) {
        case 0: {
          SceneLight& moved = lights[Pick(uint32(lights.size()))];
          moved.at.q = RandomRotation(), moved.at.t = RandomPoint(6);
          PlaceNode(moved);
          break;
        }
        case 1: {
          SceneLight& changed = lights[Pick(uint32(lights.size()))];
          changed.in = RandomInputs();
          changed.in.type = changed.light->GetLightType();
          Apply(changed.light.get(), changed.in);
          for (SceneLight& l : lights)
            if (l.light == changed.light) l.in = changed.in;
          break;
        }
        case 2: {
          ScenePart& moved = parts[Pick(uint32(parts.size()))];
          moved.at = {RandomRotation(), RandomPoint(2)};
          moved.moved = true;
          break;
        }
        case 3: camera = {RandomRotation(), RandomPoint(10)}; break;
        case 4: {
          SceneLight& given = lights[Pick(uint32(lights.size()))];
          reference::Inputs in = RandomInputs();
          if (!fits(in.type, &given)) in.type = kLightAmbient;
          given.in = in;
          given.light = MakeLight(in);
          given.node->SetLight(given.light.get());
          break;
        }
        case 5: {
          // The group above a light turns and moves.
          for (SceneLight& l : lights)
            if (l.parent) {
              l.at.upQ = RandomRotation();
              l.at.upT = RandomPoint(3);
              PlaceNode(l);
              break;
            }
          break;
        }
        case 6: toggle(); break;  // a light hidden, or shown again unchanged
        case 7: {
          // A pan: lights leave the view and others come back into it, none of them changed.
          camera = {RandomRotation(), RandomPoint(10)};
          toggle();
          toggle();
          break;
        }
        case 8: {
          // An ambient light leaves: left out, or its node given a light of another type.
          for (SceneLight& l : lights) {
            if (l.in.type != kLightAmbient || !l.shown) continue;
            if (Pick(2)) {
              l.shown = false;
            } else {
              reference::Inputs in = RandomInputs();
              in.type = PickOf<uint32>({kLightDirectional, kLightPoint, kLightLinearFog});
              if (!fits(in.type, &l)) break;
              l.in = in;
              l.light = MakeLight(in);
              l.node->SetLight(l.light.get());
            }
            break;
          }
          break;
        }
        default: break;  // a still frame
      }
    }
  }
  uint32 stats[6];
  list->GetStatistics(stats, false);
  EXPECT_GT(stats[2], 0u) << "still parts kept their sets";
}

}  // namespace
