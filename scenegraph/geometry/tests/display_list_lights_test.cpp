// Lights of the display list: the selection lists, mask matching, the zero-ambient test, the
// light-set cache's sets and advances, and the choice of a part's lights within views (light
// blocks, type order, statistics, reuse across frames and every reason to choose again).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/Shader.h"

namespace {

// A light node with chosen mask pair, match mode and last-modified frame.
struct FakeNode final : cISGRenderable {
  uint32 mask = 0xFFFFFFFF, group = 0, mode = 2, lastModified = 0;
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = mask;
    out[1] = group;
  }
  uint32 GetRenderGroupMatchMode() override { return mode; }
  uint32 GetLastModifiedFrame() override { return lastModified; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// A light with a chosen type, parameters and weight.
struct FakeLight {
  uint32 type = 1;
  float weight = 1.0f;
  float params[8] = {0.5f, 0.25f, 0.125f, 1, 2, 3, 4, 5};
  bool hasParams = true;
  FakeNode node;
  cILight* Handle() { return reinterpret_cast<cILight*>(this); }
};

struct FakeAccess final : cIDisplayListLightAccess {
  uint32 influenceCalls = 0;
  cTransform lastBoxToLight;
  static FakeLight* Of(cILight* l) { return reinterpret_cast<FakeLight*>(l); }
  uint32 GetLightType(cILight* l) override { return Of(l)->type; }
  bool GetLightParameters(cILight* l, const cRenderPart*, float out[8]) override {
    if (!Of(l)->hasParams) return false;
    for (int i = 0; i < 8; ++i) out[i] = Of(l)->params[i];
    return true;
  }
  float GetLightInfluence(cILight* l, const cBoundingBox&, const cTransform& boxToLight) override {
    ++influenceCalls;
    lastBoxToLight = boxToLight;
    return Of(l)->weight;
  }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

// Nodes at ascending addresses.
FakeNode gNodes[16];
cLightRecord Record(uint32 node, uint32 type = 1) {
  cLightRecord r;
  r.mpNode = &gNodes[node];
  r.mnType = type;
  return r;
}

// ---------------------------------------------------------------- pure parts

TEST(LightSelectionList, KeepsTheHeaviestAndBreaksNearTiesByNode) {
  // Nine directional lights of distinct weights: the eight heaviest in descending order.
  std::vector<cLightRecord> records;
  for (uint32 i = 0; i < 10; ++i) records.push_back(Record(i));
  cLightSelectionList a(8);
  for (uint32 i = 0; i < 9; ++i) a.Insert(&records[i], 1.0f + float(i));
  ASSERT_EQ(a.GetCount(), 8u);
  for (uint32 k = 0; k < 8; ++k) EXPECT_EQ(a[k].mfWeight, 9.0f - float(k));
  // Lighter than all of a full list: refused.
  EXPECT_FALSE(a.Insert(&records[9], 0.5f));
  // A tenth, heavier than all: first, the lightest (2) drops out.
  EXPECT_TRUE(a.Insert(&records[9], 20.0f));
  EXPECT_EQ(a[0].mfWeight, 20.0f);
  EXPECT_EQ(a[7].mfWeight, 3.0f);

  struct Case {
    float w1, w2;
    uint32 node1, node2;
    uint32 firstNode;
  };
  const Case cases[] = {
      {0.500f, 0.505f, 1, 2, 2},  // within 0.01: greater node first
      {0.505f, 0.500f, 2, 1, 2},
      {0.500f, 0.505f, 2, 1, 2},
      {0.50f, 0.52f, 2, 1, 1},  // apart: heavier first
  };
  for (const Case& c : cases) {
    cLightRecord r1 = Record(c.node1), r2 = Record(c.node2);
    cLightSelectionList l(4);
    EXPECT_TRUE(l.Insert(&r1, c.w1));
    EXPECT_TRUE(l.Insert(&r2, c.w2));
    EXPECT_EQ(l[0].mpRecord->mpNode, &gNodes[c.firstNode]) << c.w1 << " " << c.w2;
  }
  // Weights of 0 or below, and not-a-number, never select.
  cLightRecord r = Record(0);
  cLightSelectionList l(4);
  for (float w : {0.0f, -1.0f, std::nanf("")}) EXPECT_FALSE(l.Insert(&r, w));
  EXPECT_EQ(l.GetCount(), 0u);
}

TEST(LightMatching, MaskPairAndMatchMode) {
  struct Case {
    uint32 mask, group, holderMask, holderGroup, mode;
    bool passes;
  };
  const Case cases[] = {
      {1, 5, 1, 5, 0, true},  {1, 4, 1, 5, 0, false}, {1, 5, 1, 5, 1, false}, {1, 4, 1, 5, 1, true},
      {1, 4, 1, 5, 2, true},  {1, 5, 1, 5, 2, true},  {2, 5, 1, 5, 2, false}, {3, 5, 6, 5, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LightMaskPasses(c.mask, c.group, c.holderMask, c.holderGroup, c.mode), c.passes)
        << c.mask << " " << c.group << " " << c.mode;
}

TEST(LightMatching, ZeroAmbientWithinUnitsInTheLastPlace) {
  auto bits = [](uint32 b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  struct Case {
    float value;
    bool zero;
  };
  const Case cases[] = {{0.0f, true},           {-0.0f, true},          {bits(31), true},
                        {bits(32), false},      {bits(0x80000020), true}, {bits(0x80000021), false},
                        {1e-30f, false},        {-1e-30f, false}};
  for (const Case& c : cases) EXPECT_EQ(IsNearZeroUlps(c.value), c.zero) << c.value;
}

TEST(LightSetCacheTest, SetsInTypeOrderAndTheirLifeAcrossAdvances) {
  cJQRefPtr<cLightSetCache> cache(new cLightSetCache());
  void* p = nullptr;
  EXPECT_TRUE(cache->QueryInterface(kIIDLightSetCache, &p));
  EXPECT_TRUE(cache->QueryInterface(1, &p));
  EXPECT_FALSE(cache->QueryInterface(0x12345678, &p));
  cache->Release();
  cache->Release();
  EXPECT_EQ(cache->GetCounter(), 2u);
  EXPECT_EQ(cache->GetStamp(), 0u);
  // A spot, a point and a spot light: the point light first, then the two spots in list order.
  cLightRecord spot1 = Record(3, 3), point = Record(2, 2), spot2 = Record(1, 3);
  cLightSelectionList a(8), b(4);
  a.Insert(&spot1, 3.0f);
  a.Insert(&point, 2.0f);
  a.Insert(&spot2, 1.0f);
  const float ambient[3] = {0.1f, 0.2f, 0.3f};
  const cLightSet& s = cache->MakeSet(5, ambient, a, b);
  cRenderShaderContext ctx;
  ctx.w[0] = s.mWords[0];
  ctx.w[1] = s.mWords[1];
  const uint32 fields[12] = {0, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (uint32 t = 0; t < 12; ++t) EXPECT_EQ(ctx.GetLightField(t), fields[t]) << t;
  EXPECT_EQ(s.GetLightCount(), 3u);
  const cLightRef* refs = cache->GetCurrentRefs(s);
  EXPECT_EQ(refs[0].mpNode, point.mpNode);
  EXPECT_EQ(refs[1].mpNode, spot1.mpNode);
  EXPECT_EQ(refs[2].mpNode, spot2.mpNode);
  EXPECT_EQ(refs[2].mfWeight, 1.0f);

  EXPECT_EQ(cache->Advance(10, 7), 3u);
  EXPECT_EQ(cache->GetStamp(), 7u);
  EXPECT_EQ(cache->GetPreviousSetCount(), 10u);
  const cLightSet* prev = cache->GetReusable(5);
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(cache->GetPreviousRefs(*prev)[0].mpNode, point.mpNode);
  EXPECT_EQ(cache->GetReusable(4), nullptr) << "never written";
  EXPECT_EQ(cache->GetReusable(10), nullptr) << "beyond the count";
  cache->Reuse(5, *prev);
  cache->Advance(10, 8);
  ASSERT_NE(cache->GetReusable(5), nullptr) << "reused sets carry on";
  // An advance without reuse, then the double advance: nothing is left.
  cache->Advance(10, 9);
  EXPECT_EQ(cache->GetReusable(5), nullptr);
}

// ---------------------------------------------------------------- within views

// The shared test viewer on a 16 x 16 x 16 target, with a light-set cache
// (switchable) and a renderer that draws nothing unless one is kept.
struct Viewer final : sgtest::cTestViewer {
  struct Renderer final : cPartRenderer {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    void Begin(cViewContext*) override {}
    void Render(cViewContext*, cRenderPart*, uint32) override {}
  } nothing;
  cJQRefPtr<cLightSetCache> cache{new cLightSetCache()};
  bool withCache = true;
  cPartRenderer* keep = nullptr;
  Viewer() { width = height = depth = 16; }
  cPartRenderer* GetPartRenderer() override { return keep ? keep : &nothing; }
  cIJQUnknown* GetLightSetCacheHolder() override { return withCache ? cache.get() : nullptr; }
};

class DisplayListLightsTest : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    list->SetLightAccess(&access);
    list->AllocatePartIndices(16);
  }
  void Begin(const cTransform& camera = cTransform()) {
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    ASSERT_NE(list->BeginView(&viewer, origin, size, depth, camera, cMatrix4::Identity(),
                              cMatrix4::Identity()),
              nullptr);
  }
  void Add(FakeLight& l) { list->AddLight(l.Handle(), &l.node, cTransform()); }
  // Lights for part x (a fresh part unless `moved`).
  cRenderPart Choose(uint32 x, bool* changed = nullptr, bool moved = false, uint32 mask = 0xFFFFFFFF,
                     uint32 group = 0) {
    cRenderPart part;
    part.mnGlobalPartIndex = x;
    if (moved) part.mnFlags = cRenderPart::kFlagModifiedThisFrame;
    const bool c = list->ChooseLights(part, cBoundingBox(cVector3(0, 0, 0), cVector3(1, 1, 1)), cTransform(), mask,
                                      group);
    if (changed) *changed = c;
    return part;
  }
  static std::vector<FakeLight*> Lights(const cRenderPart& part) {
    std::vector<FakeLight*> out;
    if (!part.mpLights) return out;
    for (uint32 k = 0; k < part.mpLights->mShader.count; ++k)
      out.push_back(part.mpLights->mpRecords[k] ? FakeAccess::Of(part.mpLights->mpRecords[k]->mpLight) : nullptr);
    return out;
  }
  std::array<uint32, 6> Stats() {
    std::array<uint32, 6> s{};
    list->GetStatistics(s.data(), true);
    return s;
  }

  FakeAccess access;
  Viewer viewer;
};

TEST_F(DisplayListLightsTest, RecordsBlocksAndTypeOrderFromScratch) {
  viewer.withCache = false;
  list->BeginFrame(0);
  Begin();
  // No lights, no ambient: no block, words 0 and 1 zero.
  cRenderPart none = Choose(0);
  EXPECT_EQ(none.mpLights, nullptr);
  EXPECT_EQ(none.mContext.w[0] | none.mContext.w[1], 0u);

  FakeLight amb, amb2, point, spot1, spot2, fog;
  amb.type = amb2.type = 0;
  amb2.params[0] = 0.25f;
  amb2.node.lastModified = 1;  // changed this frame
  point.type = 2;
  point.weight = 0.5f;
  spot1.type = spot2.type = 3;
  spot1.weight = 2.0f;
  spot2.weight = 1.0f;
  fog.type = 5;
  FakeLight notALight;
  notALight.type = 12;
  for (FakeLight* l : {&spot2, &amb, &point, &spot1, &notALight, &fog, &amb2}) Add(*l);
  EXPECT_EQ(list->GetLightRecordCount(), 4u) << "type 12 is no light";
  EXPECT_EQ(list->GetAmbientRecordCount(), 2u);
  EXPECT_EQ(list->GetChangedLightCount(), 0u);
  EXPECT_EQ(list->GetLightIndex(&spot2.node), 0);
  EXPECT_EQ(list->GetLightIndex(&amb.node), -1);

  cRenderPart part = Choose(1);
  ASSERT_NE(part.mpLights, nullptr);
  ASSERT_EQ(part.mpShaderLights, &part.mpLights->mShader);
  EXPECT_FLOAT_EQ(part.mpLights->mShader.ambient[0], 0.75f);
  EXPECT_FLOAT_EQ(part.mpLights->mShader.ambient[1], 0.5f);
  EXPECT_EQ(Lights(part), (std::vector<FakeLight*>{&point, &spot1, &spot2, &fog}));
  const uint32 fields[12] = {0, 0, 1, 3, 3, 4, 4, 4, 4, 4, 4, 4};
  for (uint32 t = 0; t < 12; ++t) EXPECT_EQ(part.mContext.GetLightField(t), fields[t]) << t;

  // Ambient alone: a block without lights.
  list->EndView(0, nullptr, 0);
  Begin();
  Add(amb);
  cRenderPart ambientOnly = Choose(2);
  ASSERT_NE(ambientOnly.mpLights, nullptr);
  EXPECT_EQ(ambientOnly.mpLights->mShader.count, 0u);
  list->EndView(0, nullptr, 0);
  EXPECT_EQ(list->GetLightIndex(&spot2.node), -1) << "indices cleared at the end of the view";
}

TEST_F(DisplayListLightsTest, ALightIsWeighedByWhereThePartIsFromItWhateverTheCamera) {
  // Parts and lights are both placed in camera space (a shape reference
  // node hands its world transform followed by the view, a light node its
  // light-to-view transform): the box reaches the light through the part's
  // placement and the inverse of the light's, and the camera plays no part.
  viewer.withCache = false;
  cMatrix3 turned;  // a quarter turn about z
  turned(0, 0) = 0;
  turned(0, 1) = -1;
  turned(1, 0) = 1;
  turned(1, 1) = 0;
  const cTransform cameras[] = {cTransform(),
                                cTransform(cTransform::kTranslation, cMatrix3(), {5, -4, 9}),
                                cTransform(cTransform::kTranslation | cTransform::kRotation, turned, {1, 2, 3})};
  uint32 frame = 0;
  for (const cTransform& camera : cameras) {
    list->BeginFrame(frame++);
    Begin(camera);
    FakeLight point;
    point.type = 2;
    list->AddLight(point.Handle(), &point.node, cTransform(cTransform::kTranslation, cMatrix3(), {0, 0, 3}));
    cRenderPart part;
    part.mnGlobalPartIndex = 1;
    const cTransform placed(cTransform::kTranslation, cMatrix3(), {1, 0, 3});
    access.influenceCalls = 0;
    list->ChooseLights(part, cBoundingBox(cVector3(0, 0, 0), cVector3(1, 1, 1)), placed, 0xFFFFFFFF, 0);
    ASSERT_EQ(access.influenceCalls, 1u);
    EXPECT_NEAR(access.lastBoxToLight.mvTranslation.x, 1.0f, 1e-5f) << camera.mvTranslation.x;
    EXPECT_NEAR(access.lastBoxToLight.mvTranslation.y, 0.0f, 1e-5f) << camera.mvTranslation.x;
    EXPECT_NEAR(access.lastBoxToLight.mvTranslation.z, 0.0f, 1e-5f) << camera.mvTranslation.x;
    EXPECT_EQ(Lights(part), (std::vector<FakeLight*>{&point}));
    list->EndView(0, nullptr, 0);
  }
}

TEST_F(DisplayListLightsTest, MatchModesAndTheViewsMask) {
  viewer.withCache = false;
  struct Case {
    uint32 lightGroup, lightMode, partGroup;
    bool lit;
  };
  const Case cases[] = {{5, 0, 5, true}, {5, 0, 4, false}, {5, 1, 5, false},
                        {5, 1, 4, true}, {5, 2, 4, true},  {5, 2, 5, true}};
  list->BeginFrame(0);
  for (const Case& c : cases) {
    Begin();
    FakeLight l;
    l.node.group = c.lightGroup;
    l.node.mode = c.lightMode;
    Add(l);
    EXPECT_EQ(Lights(Choose(0, nullptr, false, 1, c.partGroup)).size(), c.lit ? 1u : 0u)
        << c.lightGroup << " " << c.lightMode << " " << c.partGroup;
    list->EndView(0, nullptr, 0);
  }
  // A light node whose pair does not pass the view is not registered.
  viewer.lightMask = 2;
  Begin();
  FakeLight l;
  l.node.mask = 1;
  Add(l);
  EXPECT_EQ(list->GetLightRecordCount(), 0u);
  list->EndView(0, nullptr, 0);
}

TEST_F(DisplayListLightsTest, WithoutAccessNoLightIsRegisteredUnlessADefaultIsInstalled) {
  list->SetLightAccess(nullptr);
  FakeLight l;
  Begin();
  Add(l);
  EXPECT_EQ(list->GetLightRecordCount(), 0u);
  list->EndView(0, nullptr, 0);
  cDisplayList::SetDefaultLightAccess(&access);
  Begin();
  Add(l);
  EXPECT_EQ(list->GetLightRecordCount(), 1u);
  list->EndView(0, nullptr, 0);
  cDisplayList::SetDefaultLightAccess(nullptr);
}

TEST_F(DisplayListLightsTest, CacheReuseAndEveryReasonToChooseAgain) {
  std::vector<FakeLight> lights(3);
  for (uint32 i = 0; i < 3; ++i) lights[i].weight = 1.0f + float(i);
  // One frame: every light registered (unless left out), then part 3 chooses.
  auto frame = [&](std::vector<bool> registered, bool moved, bool* changed) {
    list->BeginFrame(0);
    Begin();
    for (uint32 i = 0; i < 3; ++i)
      if (registered[i]) Add(lights[i]);
    cRenderPart p = Choose(3, changed, moved);
    std::vector<FakeLight*> out = Lights(p);
    list->EndView(0, nullptr, 0);
    return out;
  };
  const std::vector<bool> all = {true, true, true};
  bool changed = false;
  const std::vector<FakeLight*> heaviest = {&lights[2], &lights[1], &lights[0]};
  EXPECT_EQ(frame(all, false, &changed), heaviest);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Stats()[3], 3u);
  // A still frame: reused, and the influence function is not called.
  access.influenceCalls = 0;
  EXPECT_EQ(frame(all, false, &changed), heaviest);
  EXPECT_FALSE(changed);
  EXPECT_EQ(access.influenceCalls, 0u);
  auto s = Stats();
  EXPECT_EQ(s[2], 3u);
  EXPECT_EQ(s[3], 0u);
  EXPECT_EQ(s[1], 3u) << "light records registered";

  struct Step {
    const char* what;
    std::function<void()> before;
    std::vector<bool> registered;
    bool moved;
    bool changed;
    std::vector<FakeLight*> expected;
  };
  const Step steps[] = {
      {"moved part", [] {}, all, true, true, heaviest},
      {"still again", [] {}, all, false, false, heaviest},
      {"light gone", [] {}, {true, false, true}, false, true, {&lights[2], &lights[0]}},
      // Back unchanged (shown again, or in view again): the set was chosen without it, so it
      // is weighed like a changed light and the part gets it back, as a fresh choice would.
      {"light back unchanged", [] {}, all, false, true, heaviest},
      {"still with it back", [] {}, all, false, false, heaviest},
      {"changed light entering the lists",
       [&] {
         lights[1].weight = 9.0f;
         lights[1].node.lastModified = list->GetFrameNumber() + 1;
       },
       all, false, true, {&lights[1], &lights[2], &lights[0]}},
      {"still", [] {}, all, false, false, {&lights[1], &lights[2], &lights[0]}},
      {"used light changed",
       [&] {
         lights[0].weight = 0.0f;
         lights[0].node.lastModified = list->GetFrameNumber() + 1;
       },
       all, false, true, {&lights[1], &lights[2]}},
  };
  for (const Step& st : steps) {
    st.before();
    EXPECT_EQ(frame(st.registered, st.moved, &changed), st.expected) << st.what;
    EXPECT_EQ(changed, st.changed) << st.what;
  }
  // A viewer drawn in the previous frame keeps its cache; one that skipped a frame loses it.
  frame(all, false, &changed);
  frame(all, false, &changed);
  EXPECT_FALSE(changed) << "drawn in the previous frame";
  list->BeginFrame(0);
  access.influenceCalls = 0;
  frame(all, false, &changed);
  EXPECT_TRUE(changed) << "a frame skipped";
  EXPECT_EQ(access.influenceCalls, 3u);
}

// ---------------------------------------------------------------- through AddGeometry

// Four parts along x (boxes at 0, 10, 20, 30) that prepare for every shader and draw nothing.
struct Strip final : cIRenderData {
  cGeometryRenderInfo info;
  cGeometryRenderPartInfo parts[4];
  Strip() {
    info.mnPartCount = 4;
    for (uint32 i = 0; i < 4; ++i) {
      parts[i].mBounds = cBoundingBox(cVector3(10.0f * float(i), 0, 0), cVector3(10.0f * float(i) + 1, 1, 1));
    }
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8) override { return true; }
  const cGeometryRenderInfo* GetRenderInfo() override { return &info; }
  const cGeometryRenderPartInfo* GetPart(uint32 i) override { return i < 4 ? &parts[i] : nullptr; }
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return -1; }
  void DrawPartAt(uint32, cViewContext*, sint32) override {}
  sint32 DrawPart(uint32, cViewContext*, bool, bool) override { return 0; }
};

// One opaque shader with one pass for every handle.
struct OnePassShaders final : cIRenderPartShaderLookup {
  cIJQGraphic4DeviceDX* device = nullptr;
  std::map<uint64, cJQRefPtr<cShader>> built;
  cShader* GetShader(sint32, const cRenderShaderContext& key, bool, uint32, uint32) override {
    cJQRefPtr<cShader>& s = built[uint64(key.w[0]) | (uint64(key.w[1]) << 32)];
    if (!s) {
      cJQRefPtr<cShaderDescription> d(new cShaderDescription());
      cCullModeState cull(0);
      d->AddPassRenderState(0, cull);
      cFFLightingState lighting(0);
      d->AddShaderRenderState(lighting);
      s = new cShader();
      s->Init(device, d.get(), nullptr, key, false);
    }
    return s.get();
  }
};

// The strip's node: its parts choose their lights one by one.
struct StripNode final : cISGRenderable {
  cDisplayList* list = nullptr;
  Strip strip;
  sint32 handles[4] = {1, 1, 1, 1};
  void SubmitRenderParts(cRenderContext*, uint32) override {
    list->AddGeometry(&strip, kGeometryLightsPerPart, handles, nullptr, nullptr, nullptr, nullptr, 0);
  }
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = 0xFFFFFFFF;
    out[1] = 0;
  }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return 0; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// Lights that reach the boxes whose centre lies within 5 of their x.
struct RangeAccess final : cIDisplayListLightAccess {
  std::map<cILight*, float> x;
  uint32 GetLightType(cILight*) override { return 2; }
  bool GetLightParameters(cILight*, const cRenderPart*, float*) override { return false; }
  float GetLightInfluence(cILight* l, const cBoundingBox& box, const cTransform&) override {
    const float d = (box.mvMin.x + box.mvMax.x) * 0.5f - x[l];
    return 5.0f - (d < 0 ? -d : d);
  }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

struct KeepingRenderer final : cPartRenderer {
  std::vector<cRenderPart> parts;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void Begin(cViewContext*) override {}
  void Render(cViewContext*, cRenderPart* p, uint32 count) override { parts.assign(p, p + count); }
};

TEST_F(DisplayListLightsTest, StillFramesReuseAndAMovedLightChangesExactlyThePartsItReaches) {
  OnePassShaders shaders;
  shaders.device = mDevice;
  list->SetShaderLookup(&shaders);
  RangeAccess range;
  list->SetLightAccess(&range);
  KeepingRenderer keep;
  viewer.keep = &keep;
  StripNode node;
  node.list = list.get();
  // The parts take the screen grid's vertex format and feature bits.
  const cGeometryRenderPartInfo* grid = list->GetScreenGrid()->GetPart(0);
  for (cGeometryRenderPartInfo& p : node.strip.parts) {
    p.mpFormat = grid->mpFormat;
    p.mnFeatureBits = grid->mnFeatureBits;
  }
  FakeLight lights[3];
  const float xs[3] = {0.5f, 20.5f, 30.5f};
  for (int i = 0; i < 3; ++i) range.x[lights[i].Handle()] = xs[i];
  // Frame: lights, the strip, and per part index its light count and whether it changed.
  auto frame = [&]() {
    list->BeginFrame(0);
    Begin();
    for (FakeLight& l : lights) Add(l);
    list->AddRenderable(&node, cTransform(), cBoundingBox(cVector3(0, 0, 0), cVector3(31, 1, 1)), 63);
    keep.parts.clear();
    list->EndView(0, nullptr, 0);
    std::vector<std::pair<uint32, bool>> out(4);
    for (const cRenderPart& p : keep.parts)
      out[p.mnPartIndex] = {p.mpLights ? p.mpLights->mShader.count : 0,
                            (p.mnFlags & cRenderPart::kFlagModifiedThisFrame) != 0};
    return out;
  };
  using Parts = std::vector<std::pair<uint32, bool>>;
  EXPECT_EQ(frame(), (Parts{{1, true}, {0, true}, {1, true}, {1, true}}));
  auto s = Stats();
  EXPECT_EQ(s[3], 3u);
  EXPECT_EQ(s[2], 0u);
  EXPECT_EQ(frame(), (Parts{{1, false}, {0, false}, {1, false}, {1, false}}));
  s = Stats();
  EXPECT_EQ(s[3], 0u);
  EXPECT_EQ(s[2], 3u);
  // The first light moves from part 0 to part 1: those two choose again, 2 and 3 keep theirs.
  range.x[lights[0].Handle()] = 10.5f;
  lights[0].node.lastModified = list->GetFrameNumber() + 1;
  EXPECT_EQ(frame(), (Parts{{0, true}, {1, true}, {1, false}, {1, false}}));
  s = Stats();
  EXPECT_EQ(s[3], 1u);
  EXPECT_EQ(s[2], 2u);
}

}  // namespace
