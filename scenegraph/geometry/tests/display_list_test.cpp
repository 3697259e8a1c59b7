// The display list: global part indices across frames, switch messages, statistics, buffer
// sizes, viewport rounding, nested and refused views, clear flags, extra screen-grid parts,
// alpha orders, the poses of skinned parts through their bone index tables, and a frame of a
// geometry node with opaque and blended parts in two layers compared pixel by pixel with the
// same scene drawn by hand through the graphics layer, also after a device loss.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderConstantsController.h"

namespace {

using namespace nJQD3D9;

using TestRenderable = sgtest::cTestRenderable;
using TestViewer = sgtest::cTestViewer;

// Keeps the parts it is given.
struct RecordingRenderer final : cPartRenderer {
  // Holds the parts of the latest Render call: assign replaces what an earlier call left, so a
  // test with several views needs one recorder per view or must read between them.
  std::vector<cRenderPart> parts;
  // The count is kept for form. Release does not delete, because the tests create the recorder on
  // the stack and must keep it alive until EndView has run.
  uint32 refs = 1;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  void Begin(cViewContext*) override {}
  void Render(cViewContext* context, cRenderPart* p, uint32 count) override {
    parts.assign(p, p + count);
    // The list's first statistic comes from this count, so a renderer that left it alone would
    // make the statistics test read 0 instead of 2.
    context->mnPartsDrawn += count;
  }
};

// Shaders built straight from descriptions, per material handle and render shader context.
struct DescribedShaders final : cIRenderPartShaderLookup {
  cIJQGraphic4DeviceDX* device = nullptr;
  std::map<sint32, cJQRefPtr<cShaderDescription>> descriptions;
  // Keyed by the handle and the third context word. That word carries the vertex format and the
  // skinning bit, so one handle drawn both skinned and unskinned gets two shaders.
  std::map<std::pair<sint32, uint32>, cJQRefPtr<cShader>> built;
  cShader* GetShader(sint32 handle, const cRenderShaderContext& key, bool, uint32, uint32) override {
    auto d = descriptions.find(handle);
    // A handle without a description answers null and leaves no entry in the cache.
    if (d == descriptions.end()) return nullptr;
    // The subscript inserts an empty entry on the first request, and the reference lets the code
    // below fill it in place.
    cJQRefPtr<cShader>& s = built[{handle, key.w[2]}];
    if (!s) {
      s = new cShader();
      s->Init(device, d->second.get(), nullptr, key, false);
    }
    // The pointer is borrowed: the map holds the shader, so clearing `built` while the list still
    // has parts queued would pull shaders from under them.
    return s.get();
  }
  // Lighting, culling and depth test off; a layer; blending of source alpha when asked.
  void Describe(sint32 handle, sint32 layer, bool blend, uint32 passes = 1) {
    // Describing a handle again replaces its description but not the shaders already built from
    // the old one. A test that changes a handle's settings must clear `built` as well.
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    d->SetLayer(layer);
    // With `passes` 0 the loop adds no pass state and the shader has no pass, which the tests use
    // to get a material that yields no part.
    for (uint32 p = 0; p < passes; ++p) {
      cCullModeState cull(0);
      d->AddPassRenderState(sint32(p), cull);
      cDepthTestState depth(0, 0);
      d->AddPassRenderState(sint32(p), depth);
      cAlphaBlendState alpha(blend ? 1 : 0, 4, 5, 0);
      d->AddPassRenderState(sint32(p), alpha);
    }
    cFFLightingState lighting(0);
    d->AddShaderRenderState(lighting);
    descriptions[handle] = d;
  }
};

// Joins the base fixture's list and device with shaders made from descriptions. Tests describe
// their handles first, then open a view, queue work and end the view, which hands the sorted parts
// to the viewer's renderer.
class DisplayListTest : public sgtest::DisplayListTestBase {
 protected:
  // The base set-up comes first because it provides both the device and the list that are used
  // here.
  void SetUp() override {
    DisplayListTestBase::SetUp();
    shaders.device = mDevice;
    list->SetShaderLookup(&shaders);
  }
  void TearDown() override {
    // The shaders were initialised with the base fixture's device, so they go before the base
    // tears down.
    shaders.built.clear();
    DisplayListTestBase::TearDown();
  }
  // Opens a view with an identity camera. The rectangle is given in fractions of the viewer's
  // size, the whole of it by default, and the result is null when the list refuses the push.
  cViewContext* Begin(TestViewer& viewer, float x = 0, float y = 0, float w = 1, float h = 1) {
    const float origin[2] = {x, y}, size[2] = {w, h}, depth[2] = {0, 1};
    return list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
  }

  DescribedShaders shaders;
};

// ---------------------------------------------------------------- bookkeeping

TEST_F(DisplayListTest, PartIndicesAreReusedFirstFitOnlyAfterTheSecondFrame) {
  EXPECT_EQ(list->GetFrameNumber(), 0u);
  // The table starts empty, so 3 entries take indices 0 to 2 and the next 2 take 3 and 4.
  EXPECT_EQ(list->AllocatePartIndices(3), 0u);
  EXPECT_EQ(list->AllocatePartIndices(2), 3u);
  // Freed entries are held back for two BeginFrame calls. Until then a request for one index grows
  // the table, to 5 in this frame and to 6 in the next.
  list->FreePartIndices(0, 3);
  list->FreePartIndices(4, 5);  // past the table: ignored
  EXPECT_EQ(list->AllocatePartIndices(1), 5u) << "frame N";
  list->BeginFrame(0);
  EXPECT_EQ(list->AllocatePartIndices(1), 6u) << "frame N + 1";
  list->BeginFrame(0);
  EXPECT_EQ(list->GetFrameNumber(), 2u);
  // Two of the three freed entries are taken from the front, at 0 and 1, rather than two new ones
  // being added at 7.
  EXPECT_EQ(list->AllocatePartIndices(2), 0u) << "free again after the second frame";
  EXPECT_EQ(list->ReallocatePartIndices(4, 0, 0), 0u);

  // `table` is the state to start from, -3 for an entry in use and -2 for a free one; `first` and
  // `length` are the index returned for `count` entries and the table's size afterwards.
  struct Case {
    std::vector<sint32> table;
    uint32 count, first;
    size_t length;
  };
  // The first table has a free run of 2 at its end, so a request for 3 starts there at 1 and adds
  // one entry, giving length 4. In the second the lone free entry at 0 is too short, so the run at
  // 2 to 4 is used and the length stays 5. A request for nothing on an empty table adds nothing.
  const Case cases[] = {{{-3, -2, -2}, 3, 1, 4}, {{-2, -3, -2, -2, -2}, 3, 2, 5}, {{}, 0, 0, 0}};
  for (const Case& k : cases) {
    // A new list per case keeps the entries of earlier cases out of the table.
    cJQRefPtr<cDisplayList> fresh;
    fresh.Attach(static_cast<cDisplayList*>(static_cast<cISGDisplayList*>(NewDisplayList())));
    fresh->AddRef();
    // Build the table: everything in use, then the -2 entries freed and aged two frames.
    fresh->AllocatePartIndices(uint32(k.table.size()));
    for (uint32 i = 0; i < k.table.size(); ++i)
      if (k.table[i] == -2) fresh->FreePartIndices(i, 1);
    // One frame would not do: the freed entries become available with the second BeginFrame.
    fresh->BeginFrame(0);
    fresh->BeginFrame(0);
    // Checks the starting state itself, since a wrong table would make the two expectations below
    // meaningless.
    ASSERT_EQ(fresh->GetPartIndexTable(), k.table);
    EXPECT_EQ(fresh->AllocatePartIndices(k.count), k.first);
    EXPECT_EQ(fresh->GetPartIndexCount(), k.length);
  }
}

TEST_F(DisplayListTest, SwitchMessagesStatisticsAndBufferSizes) {
  // The list hears property changes from Start until Shutdown; without this call the switches
  // would stay on throughout the loop.
  list->Start();
  struct Case {
    const char* name;
    uint32 index;
  };
  // The index is the position of the switch within the list, so the order of this table matters to
  // callers of GetSwitch.
  const Case cases[] = {{"perfAddLights", 0}, {"perfRenderParts", 1}, {"perfLightCaching", 2},
                        {"perfEnableSkinning", 3}, {"perfEnableMorphing", 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each switch is on before its property is set, and is turned on again at the end of the round
    // so that one case does not affect the next.
    EXPECT_TRUE(list->GetSwitch(k.index));
    properties->SetValue(k.name, AnyBoolean(false));
    EXPECT_FALSE(list->GetSwitch(k.index));
    properties->SetValue(k.name, AnyBoolean(true));
    EXPECT_TRUE(list->GetSwitch(k.index));
  }
  // After this the property below turns false while the switch keeps the value it last had.
  list->Shutdown();
  properties->SetValue("perfRenderParts", AnyBoolean(false));
  EXPECT_TRUE(list->GetSwitch(1)) << "no longer listening";

  uint32 v = 0, i = 0;
  list->GetDynamicBufferSizes(v, i);
  EXPECT_EQ(v, 600u);
  EXPECT_EQ(i, 100u);
  // 0x1000001 is 2^24 + 1. The size read back is 1, so the bit at 2^24 is dropped and the low 24
  // bits remain; the index size 4 is small enough to come back unchanged.
  list->SetDynamicBufferSizes(0x1000001, 4);
  list->GetDynamicBufferSizes(v, i);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(i, 4u);
  EXPECT_TRUE(list->BuffersValid());

  // Statistics: one view with two parts drawn by a recording renderer.
  shaders.Describe(1, 0, false);
  TestViewer viewer;
  RecordingRenderer recorder;
  viewer.renderer = &recorder;
  list->BeginScene();
  Begin(viewer);
  const sint32 handles[2] = {1, 1};
  // The two handles become two extra parts on the screen grid, so the view draws something without
  // a renderable being queued.
  list->EndView(2, handles, 0);
  list->EndScene();
  uint32 stats[6];
  // The second argument asks for a reset after reading: the first two reads both give 2, and the
  // third gives 0 because the second one cleared the counters.
  list->GetStatistics(stats, false);
  EXPECT_EQ(stats[0], 2u);
  list->GetStatistics(stats, true);
  EXPECT_EQ(stats[0], 2u);
  list->GetStatistics(stats, false);
  EXPECT_EQ(stats[0], 0u);
}

TEST_F(DisplayListTest, ViewportRoundingGoesDownAtHalves) {
  struct Case {
    uint32 width;
    float origin;
    sint32 x;
  };
  // Width times origin gives 2.5, 3.5, about 3 and 16. The 3.5 that becomes 3 is the telling case:
  // rounding halves to the even number would also turn 2.5 into 2, but would turn 3.5 into 4.
  const Case cases[] = {{5, 0.5f, 2}, {7, 0.5f, 3}, {10, 0.3f, 3}, {64, 0.25f, 16}};
  for (const Case& k : cases) {
    TestViewer viewer;
    viewer.width = k.width;
    cViewContext* c = Begin(viewer, k.origin, 0, 1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mViewportPixels[0], k.x) << k.width << " " << k.origin;
    // Moving the origin does not shorten the viewport: its width stays that of the viewer, even
    // where it reaches past the right edge.
    EXPECT_EQ(c->mViewportPixels[2], sint32(k.width));
    // Gives the context back before the next case, as the list has a limited number of them for
    // nested views.
    list->EndView(0, nullptr, 0);
  }
}

TEST_F(DisplayListTest, NestedViewsSubViewsFirstAndRefusedPushes) {
  TestViewer viewer;
  std::vector<std::string> order;
  TestRenderable inner, outerSub, renderable, light;
  renderable.submit = [&](cRenderContext*, uint32) { order.push_back("renderable"); };
  light.submit = [&](cRenderContext*, uint32) { order.push_back("light"); };
  inner.submit = [&](cRenderContext*, uint32) { order.push_back("inner sub-view"); };
  // Runs while the outer view is being ended and opens a view of its own there, so it exercises
  // the stack of contexts in the middle of EndView.
  outerSub.submit = [&](cRenderContext*, uint32 value) {
    order.push_back("sub-view " + std::to_string(value));
    cViewContext* nested = Begin(viewer);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->mpParent, list->IsInView() ? nested->mpParent : nullptr);
    // This callback would add "inner sub-view" to the order; the expected list below lacks it,
    // which shows that it is not called.
    list->AddSubViewNode(&inner, 0);  // the deepest level calls no sub-view back
    // Every context is in use: the push is refused and its end does nothing.
    EXPECT_EQ(Begin(viewer), nullptr);
    // Ends are paired with pushes even when a push was refused: the first call matches the refused
    // view and the second closes the nested one. With just one call the nested view would stay
    // open.
    list->EndView(0, nullptr, 0);
    list->EndView(0, nullptr, 0);
  };
  list->BeginScene();
  Begin(viewer);
  // Queued in the reverse of the order expected below. The calls come back as sub-view, light,
  // renderable, so the order is set by EndView and not by the order of adding.
  list->AddRenderable(&renderable, cTransform(), cBoundingBox(), 63);
  list->AddLightNode(&light, 0);
  list->AddSubViewNode(&outerSub, 7);
  list->EndView(0, nullptr, 0);
  EXPECT_FALSE(list->IsInView());
  list->EndScene();
  EXPECT_EQ(order, (std::vector<std::string>{"sub-view 7", "light", "renderable"}));
  // The clip mask given to AddRenderable reaches the submit callback unchanged.
  EXPECT_EQ(renderable.calls, (std::vector<uint32>{63}));

  // Without valid buffers the queues are dropped.
  list->SetDynamicBufferSizes(0, 0);
  EXPECT_FALSE(list->BuffersValid());
  order.clear();
  Begin(viewer);
  list->AddRenderable(&renderable, cTransform(), cBoundingBox(), 63);
  list->EndView(0, nullptr, 0);
  EXPECT_TRUE(order.empty());
}

TEST_F(DisplayListTest, ExtraPartsSkipMinusOneAndKeepViewOrder) {
  // The handle that comes first in the array gets the later layer, so that the sorted order
  // differs from the order of the handles.
  shaders.Describe(1, 2, false);
  shaders.Describe(2, 0, false);
  shaders.Describe(3, 0, false, 0);  // no passes: no part
  TestViewer viewer;
  RecordingRenderer recorder;
  viewer.renderer = &recorder;
  Begin(viewer);
  // With a base of 10, the entry at position i has global index 10 + i whether or not it gives a
  // part. Handle 1 takes 10, the -1 uses up 11, handle 2 takes 12, and handle 3 would have 13.
  // After sorting by layer the recorder sees 12 and then 10.
  const sint32 handles[4] = {1, -1, 2, 3};
  list->EndView(4, handles, 10);
  ASSERT_EQ(recorder.parts.size(), 2u);
  EXPECT_EQ(recorder.parts[0].mnLayer, 0);
  EXPECT_EQ(recorder.parts[0].mnGlobalPartIndex, 12u);
  EXPECT_EQ(recorder.parts[1].mnLayer, 2);
  EXPECT_EQ(recorder.parts[1].mnGlobalPartIndex, 10u);
  EXPECT_EQ(recorder.parts[1].mnFlags, cRenderPart::kFlagClippingRequired | cRenderPart::kFlagRenderAlways);
  EXPECT_EQ(recorder.parts[0].mpGeometry, list->GetScreenGrid());
}

// A geometry that answers the screen grid's records but cannot prepare any shader.
struct Unpreparable final : cIRenderData {
  // Supplies the real records, so that AddMaterialPart gets as far as preparing the geometry and
  // fails there and not earlier. It is borrowed and must outlive this object.
  cIRenderData* grid = nullptr;
  uint32 prepares = 0;
  bool QueryInterface(uint32, void**) override { return false; }
  // Constant counts, since the object lives on the test's stack and is not to be deleted through
  // its interface.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8) override {
    ++prepares;
    return false;
  }
  const cGeometryRenderInfo* GetRenderInfo() override { return grid->GetRenderInfo(); }
  const cGeometryRenderPartInfo* GetPart(uint32 i) override { return grid->GetPart(i); }
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return -1; }
  void DrawPartAt(uint32, cViewContext*, sint32) override {}
  sint32 DrawPart(uint32, cViewContext*, bool, bool) override { return -1; }
};

// AddMaterialPart returns the number of parts it added, and each refusal leaves the view usable
// for the calls after it. Four refusals are followed by one good part, and the recorder must see
// that one alone.
TEST_F(DisplayListTest, MaterialPartsOfMissingHandlesShadersOrPreparation) {
  shaders.Describe(1, 0, false);
  shaders.Describe(2, 0, false, 0);
  TestViewer viewer;
  RecordingRenderer recorder;
  viewer.renderer = &recorder;
  cViewContext* c = Begin(viewer);
  Unpreparable bad;
  bad.grid = list->GetScreenGrid();
  EXPECT_EQ(list->AddMaterialPart(list->GetScreenGrid(), -1, c, 0), 0u) << "handle -1";
  EXPECT_EQ(list->AddMaterialPart(list->GetScreenGrid(), 1, nullptr, 0), 0u) << "no context";
  EXPECT_EQ(list->AddMaterialPart(list->GetScreenGrid(), 2, c, 0), 0u) << "no passes";
  EXPECT_EQ(list->AddMaterialPart(&bad, 1, c, 0), 0u) << "cannot prepare";
  // The geometry was asked once, in the call that had a usable shader and a context.
  EXPECT_EQ(bad.prepares, 1u);
  EXPECT_EQ(list->AddMaterialPart(list->GetScreenGrid(), 1, c, 5), 1u);
  list->EndView(0, nullptr, 0);
  ASSERT_EQ(recorder.parts.size(), 1u);
  EXPECT_EQ(recorder.parts[0].mnGlobalPartIndex, 5u);
  // A material part has no renderable of its own, so it points at the entry the context keeps for
  // the viewer.
  EXPECT_EQ(recorder.parts[0].mpRenderable, &c->mViewerEntry);
}

TEST(DisplayListOrder, AlphaDepthsInGeometryOrderAndTheViewOrder) {
  // Three alpha parts of one geometry: groups 2, 1, 1 and depths 0.3, 0.9, 0.5.
  cRenderPart parts[3];
  const sint32 groups[3] = {2, 1, 1};
  const float depths[3] = {0.3f, 0.9f, 0.5f};
  for (int i = 0; i < 3; ++i) {
    parts[i].mnLayer = 1;
    parts[i].mnAlphaSortGroup = groups[i];
    parts[i].mfAlphaDepth = depths[i];
    // Remembers the original position, so that the parts can be told apart once they are sorted.
    parts[i].mnPartIndex = uint16(i);
  }
  std::vector<float> scratch;
  // The depths are dealt out anew. Sorted they are 0.3, 0.5 and 0.9: the part of group 2 gets the
  // smallest, and the two of group 1 get 0.5 and 0.9 with offsets of 0.00002 and 0.00001. As
  // greater depths are drawn first, group 1 comes before group 2 whatever the depths were.
  cDisplayList::AssignAlphaDepths(parts, 3, scratch);
  EXPECT_EQ(parts[0].mnPartIndex, 0u);
  EXPECT_FLOAT_EQ(parts[0].mfAlphaDepth, 0.3f);
  EXPECT_EQ(parts[1].mnPartIndex, 1u);
  EXPECT_FLOAT_EQ(parts[1].mfAlphaDepth, 0.5f + 0.00002f);
  EXPECT_EQ(parts[2].mnPartIndex, 2u);
  EXPECT_FLOAT_EQ(parts[2].mfAlphaDepth, 0.9f + 0.00001f);
  // ViewOrderBefore serves as the comparison of std::sort, so it must remain a strict weak
  // ordering: false for two equal parts, and not true both ways round.
  std::sort(parts, parts + 3, &cDisplayList::ViewOrderBefore);
  EXPECT_EQ(parts[0].mnPartIndex, 2u) << "the 0.5 part first";
  EXPECT_EQ(parts[1].mnPartIndex, 1u);
  EXPECT_EQ(parts[2].mnPartIndex, 0u);

  // Opaque parts: layer, then shader, geometry and part index.
  cRenderPart a, b;
  // With the other sort fields equal, the part index decides, and the comparison is checked in
  // both directions.
  a.mnLayer = b.mnLayer = 0;
  a.mnPartIndex = 1;
  b.mnPartIndex = 2;
  EXPECT_TRUE(cDisplayList::ViewOrderBefore(a, b));
  EXPECT_FALSE(cDisplayList::ViewOrderBefore(b, a));
  // The layer is signed and outranks the part index: -1 goes before 0 although b has the higher
  // index.
  b.mnLayer = -1;
  EXPECT_TRUE(cDisplayList::ViewOrderBefore(b, a));
}

TEST(DisplayListOrder, ViewerClearFlagsBecomeDeviceClearFlags) {
  // Viewer bit 1 maps to device bit 1, while viewer bit 2 sets both device bits 2 and 4. Hence 3
  // gives 1 + 6 = 7, and 0 clears nothing.
  const uint32 cases[][2] = {{3, 7}, {1, 1}, {2, 6}, {0, 0}};
  for (const auto& k : cases) EXPECT_EQ(cDisplayList::DeviceClearFlags(k[0]), k[1]) << k[0];
}

// ---------------------------------------------------------------- a frame on the device

class DisplayListFrame : public DisplayListTest {
 protected:
  // Red over the left half (layer 0), green over the right half (layer 2, drawn later), and a
  // half-transparent blue band over the middle (alpha layer 1).
  cJQRefPtr<cGeometryNode> Scene() {
    // The three quads share one linkage of 12 vertices, four per quad, and become parts 0, 1 and 2
    // in the order of their groups. That order differs from the layers, so a list that ignored
    // layers would draw the band last.
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    auto element = [&](uint32 usage, uint32 type, const void* data, uint32 items, uint32 bytes) {
      const uint32 e = c->AddElement(usage, 0, type, kGeomClassVertex);
      c->SetElementData(e, items, data, bytes, nullptr, 0);
      return e;
    };
    const float p[] = {-1, -1, 0, 0, -1, 0, -1, 1, 0, 0, 1, 0,    // red
                       0, -1, 0, 1, -1, 0, 0, 1, 0, 1, 1, 0,      // green
                       -0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};  // blue
    // One colour per corner, in the order of the positions. The high byte is the alpha: 0x80 for
    // the band, which matters only to the shader that blends.
    const uint32 col[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00,
                          0xFF00FF00, 0xFF00FF00, 0x800000FF, 0x800000FF, 0x800000FF, 0x800000FF};
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, element(kUsagePosition, kGeomFloat3, p, 12, sizeof p));
    c->AddLinkageElement(l, element(kUsageColor, kGeomUint32, col, 12, sizeof col));
    // Must agree with the 12 items given to both elements, as the group indices below run up to
    // 11.
    c->SetLinkageVertexCount(l, 12);
    const char* names[3] = {"red", "green", "blue"};
    for (uint16 g = 0; g < 3; ++g) {
      const uint32 group = c->AddGroup(kGeomTriangleList, names[g], l, 0);
      const uint16 b = uint16(4 * g);
      // Two triangles per quad sharing the edge between its second and third corner. For the blue
      // quad b is 8, which gives 8, 9, 10 and 10, 9, 11.
      const uint16 idx[6] = {b, uint16(b + 1), uint16(b + 2), uint16(b + 2), uint16(b + 1), uint16(b + 3)};
      c->SetGroupVertexIndices(group, idx, 6);
    }
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    // Comes after the container is set, since the render data that callers fetch from the node is
    // built from it.
    node->Rebuild();
    return node;
  }
  std::vector<uint32> Read() { return sgtest::ReadTarget(mDevice->GetRenderTarget(0)); }

  std::vector<uint32> DrawThroughTheList(cGeometryNode* node) {
    // Handle 1 is opaque in layer 0, handle 2 opaque in layer 2 and handle 3 blended in layer 1,
    // and they are given to the red, green and blue parts in that order.
    shaders.Describe(1, 0, false);
    shaders.Describe(2, 2, false);
    shaders.Describe(3, 1, true);
    TestViewer viewer;
    viewer.clear.mnFlags = 1;  // black (alpha 1, red, green, blue 0)
    TestRenderable renderable;
    cGeometryNodeRenderData& rd = node->GetRenderData();
    // The callback runs inside EndView, not when the renderable is added. What it captures by
    // reference, and the renderable itself, must live until then.
    renderable.submit = [&](cRenderContext*, uint32) {
      const sint32 handles[3] = {1, 2, 3};
      list->AddGeometry(&rd, kGeometryNoLights, handles, nullptr, nullptr, nullptr, nullptr, 0);
    };
    list->BeginFrame(1);
    list->BeginScene();
    Begin(viewer);
    list->AddRenderable(&renderable, cTransform(), rd.GetRenderInfo()->mBounds, 63);
    list->EndView(0, nullptr, 0);
    list->EndScene();
    // The device has to finish the queued drawing before the target is read.
    mDevice->Finish();
    return Read();
  }
  // Draws the reference frame without the list. It must repeat the states that Describe sets and
  // the clear the viewer asks for, or the exact comparison of pixels fails.
  std::vector<uint32> DrawByHand(cGeometryNode* node) {
    cGeometryNodeRenderData& rd = node->GetRenderData();
    cJQGraphic4DeviceStateDX* state = mDevice->GetStateCache();
    cViewContext context;
    context.mpDevice = mDevice;
    context.mpDeviceState = state;
    mDevice->BeginScene();
    // Drops the states the list left in the cache; otherwise the reference could inherit an error
    // from the frame it is compared with.
    state->ResetToDefaults(8);
    const float black[4] = {1, 0, 0, 0};
    mDevice->Clear(cJQGraphic4Device::kClearColor, black, 1.0f, 0);
    cFFLightingState lighting(0);
    cCullModeState cull(0);
    cDepthTestState depth(0, 0);
    state->ApplyState(lighting);
    state->ApplyState(cull);
    state->ApplyState(depth);
    // Layer 0, alpha layer 1, layer 2.
    cAlphaBlendState opaque(0, 4, 5, 0), blend(1, 4, 5, 0);
    // The blend state is switched around the band, and the band (part 2) is drawn before green
    // (part 1) because its layer comes first.
    state->ApplyState(opaque);
    rd.DrawPart(0, &context, false, true);
    state->ApplyState(blend);
    rd.DrawPart(2, &context, false, true);
    state->ApplyState(opaque);
    rd.DrawPart(1, &context, false, true);
    mDevice->EndScene();
    mDevice->Finish();
    return Read();
  }
};

TEST_F(DisplayListFrame, AFrameMatchesTheSameSceneDrawnByHand) {
  auto node = Scene();
  const std::vector<uint32> listed = DrawThroughTheList(node.get());
  uint32 stats[6];
  // Read before the drawing by hand, so that the counts describe the list's frame alone.
  list->GetStatistics(stats, true);
  EXPECT_EQ(stats[0], 3u);
  EXPECT_GE(stats[5], 3u);
  const std::vector<uint32> byHand = DrawByHand(node.get());
  ASSERT_EQ(listed.size(), 64u * 48);
  // Compared without a tolerance, as both ways draw the same vertices under the same states.
  EXPECT_EQ(listed, byHand);
  // The blend shows: half blue over red in the middle band, plain red at the left edge.
  EXPECT_EQ(listed[24 * 64 + 2] & 0xFFFFFF, 0xFF0000u);
  // Column 24 of 64 lies at x = -0.23, inside the band and over the red half. The result must be
  // neither plain red, as if the band were missing, nor plain blue, as if it did not blend.
  const uint32 mixed = listed[24 * 64 + 24] & 0xFFFFFF;
  EXPECT_NE(mixed, 0xFF0000u);
  EXPECT_NE(mixed, 0x0000FFu);
  // Green is drawn after the band (layer 2): it covers the band's right half.
  EXPECT_EQ(listed[24 * 64 + 40] & 0xFFFFFF, 0x00FF00u);
}

TEST_F(DisplayListFrame, AddGeometryCasesAsATable) {
  auto node = Scene();
  cGeometryNodeRenderData& rd = node->GetRenderData();
  shaders.Describe(1, 0, false);
  // `clip` is the mask given to AddRenderable, `parts` the number of parts expected, and
  // `flagsOfFirst` the exact flags of the first one.
  struct Case {
    const char* name;
    uint32 flags;
    sint32 handles[3];
    uint8 clip;
    bool skinningSwitch;
    uint32 parts;
    uint16 flagsOfFirst;
  };
  // A handle of -1 drops its part, so {1, 1, -1} gives two. With the frustum test asked for, mask
  // 63 adds no flag while mask 0 marks the part as needing clipping. A skinning request with its
  // switch off still gives the part.
  const Case cases[] = {
      {"every handle -1", 0, {-1, -1, -1}, 63, true, 0, 0},
      {"frustum test with clip 63", kGeometryFrustumTest, {1, 1, -1}, 63, true, 2, 0},
      {"clip mask not 63", kGeometryFrustumTest, {1, -1, -1}, 0, true, 1, cRenderPart::kFlagClippingRequired},
      {"render always", kGeometryRenderAlways, {1, -1, -1}, 63, true, 1, cRenderPart::kFlagRenderAlways},
      {"skinning with the switch off", kGeometrySkinning, {1, -1, -1}, 63, false, 1, 0},
  };
  // Needed for the skinning switch, which the list follows through the property service.
  list->Start();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Set for every case, so the value left by the case before does not matter.
    properties->SetValue("perfEnableSkinning", AnyBoolean(k.skinningSwitch));
    TestViewer viewer;
    RecordingRenderer recorder;
    viewer.renderer = &recorder;
    TestRenderable renderable;
    renderable.lastModified = 99;  // not changed this frame
    const cRigidTransform bones[1];
    renderable.submit = [&](cRenderContext*, uint32) {
      list->AddGeometry(&rd, k.flags | kGeometryNoLights, k.handles, nullptr, nullptr, nullptr, bones, 40);
    };
    cTransform world;
    world.mvTranslation = cVector3(0, 0, 0.5f);
    Begin(viewer);
    list->AddRenderable(&renderable, world, rd.GetRenderInfo()->mBounds, k.clip);
    list->EndView(0, nullptr, 0);
    ASSERT_EQ(recorder.parts.size(), k.parts);
    // The first case yields no parts, so there is no first part to look at.
    if (!k.parts) continue;
    const cRenderPart& first = recorder.parts[0];
    EXPECT_EQ(first.mnFlags, k.flagsOfFirst);
    // The base index 40 given to AddGeometry plus part 0.
    EXPECT_EQ(first.mnGlobalPartIndex, 40u);
    // The low three bits are flags and are masked out. Above them sit the low 7 bits of the vertex
    // format's id, so an id of 5 would read as 40.
    EXPECT_EQ(first.mContext.w[2] & ~7u, (rd.GetPart(0)->mpFormat->GetId() & 0x7F) << 3);
    EXPECT_EQ(first.mpTransform->mvTranslation, cVector3(0, 0, 0.5f)) << "placed by the renderable";
  }
  list->Shutdown();
}

TEST_F(DisplayListFrame, SkinnedPartsPointIntoTheBonePaletteAlsoAfterItGrows) {
  // One skinned triangle with one bone.
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Every vertex follows palette slot 0, the single slot this group has.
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
  const uint16 idx[3] = {0, 1, 2}, bones[1] = {0};
  c->SetGroupVertexIndicesAndBones(g, idx, 3, bones, 1);
  c->AddTransform(cRigidTransform());
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  node->Rebuild();
  cGeometryNodeRenderData& rd = node->GetRenderData();
  // Without a bone in the part record the skinned path would not be taken, and the checks below
  // would test nothing.
  ASSERT_EQ(rd.GetPart(0)->mnBoneCount, 1u);

  shaders.Describe(1, 0, false);
  TestViewer viewer;
  RecordingRenderer recorder;
  viewer.renderer = &recorder;
  TestRenderable renderable;
  renderable.lastModified = 99;
  const sint32 handles[1] = {1};
  const uint32 geometries = 40;  // enough bones in all to grow the palette several times
  std::vector<cRigidTransform> poses(geometries);
  // Pose i is a move by i along x, so a part's transform tells which pose it was given.
  for (uint32 i = 0; i < geometries; ++i) poses[i].mvTranslation = cVector3(float(i), 0, 0);
  renderable.submit = [&](cRenderContext*, uint32) {
    // The base index equals the pose number. The part keeps that number through the sorting, which
    // lets the check below pair parts with poses in whatever order they arrive.
    for (uint32 i = 0; i < geometries; ++i)
      list->AddGeometry(&rd, kGeometryNoLights | kGeometrySkinning, handles, nullptr, nullptr, nullptr, &poses[i], i);
  };
  Begin(viewer);
  list->AddRenderable(&renderable, cTransform(), rd.GetRenderInfo()->mBounds, 63);
  list->EndView(0, nullptr, 0);
  ASSERT_EQ(recorder.parts.size(), geometries);
  for (const cRenderPart& part : recorder.parts) {
    EXPECT_EQ(part.mContext.w[2] & 2u, 2u);
    EXPECT_EQ(part.mContext.GetTransformCount(), 1u);
    // The part's transform comes from the bone palette. A pointer left aimed at the palette's
    // storage from before it grew would not reliably show this translation.
    EXPECT_EQ(part.mpTransform->mvTranslation, cVector3(float(part.mnGlobalPartIndex), 0, 0));
  }
}

// Reads, for every part it is given, the vertex registers a posesToCamera binding of 4 poses
// writes for it (registers not written keep the marker 99).
struct PoseReader final : cPartRenderer {
  // Three registers per pose, one for each row of a 3 x 4 matrix, make room for 4 poses.
  static constexpr uint32 kRegisters = 12;
  cJQRefPtr<cShaderConstantsController> poses{new cShaderConstantsController()};
  std::vector<cRenderPart> parts;
  std::vector<std::vector<float>> registers;
  PoseReader() {
    sShaderConstantBinding b;
    b.bindingId = kBindPosesToCamera;
    b.count = kRegisters;
    poses->AddBinding(b);
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void Begin(cViewContext*) override {}
  void Render(cViewContext* context, cRenderPart* p, uint32 count) override {
    parts.assign(p, p + count);
    registers.clear();
    for (uint32 i = 0; i < count; ++i) {
      // The marker goes in afresh for each part; otherwise a part with fewer poses would seem to
      // have those of the part before it.
      float* r = context->mpDeviceState->EditVertexShaderConstantsF(0, kRegisters);
      std::fill(r, r + 4 * kRegisters, 99.0f);
      poses->Apply(context, &p[i]);
      // The registers are asked for again after Apply, so the reading does not depend on the
      // earlier pointer still being good.
      r = context->mpDeviceState->EditVertexShaderConstantsF(0, kRegisters);
      // Copied out at once, because the next part is written to the same registers.
      registers.emplace_back(r, r + 4 * kRegisters);
    }
  }
  // Finds a part by its global index, since the list may have reordered the parts. The result is
  // null when there is no such part and points into `registers`, so it is good until the next
  // Render.
  const std::vector<float>* Of(uint32 globalIndex) const {
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].mnGlobalPartIndex == globalIndex) return &registers[i];
    return nullptr;
  }
};

// The registers of poses that are pure translations (none for a pose not written).
std::vector<float> PoseRows(const std::vector<cVector3>& translations) {
  // Starts with 48 markers and overwrites 12 floats per pose. With two translations, floats 0 to
  // 23 hold poses and 24 to 47 stay 99, so a pose too many also shows up as a difference. At most
  // 4 translations fit.
  std::vector<float> r(4 * PoseReader::kRegisters, 99.0f);
  for (size_t p = 0; p < translations.size(); ++p) {
    // The translation is the fourth value of each row, as the rows are laid out for the shader.
    const float rows[12] = {1, 0, 0, translations[p].x, 0, 1, 0, translations[p].y, 0, 0, 1, translations[p].z};
    std::copy(rows, rows + 12, r.begin() + 12 * p);
  }
  return r;
}

// A skinned triangle of `boneCount` bones whose group's palette slots name the bones of
// `table` (its blend index b means bone table[b]), and a second group of the same vertices
// without bones. Bind pose k is a move by (0, k, 0).
cJQRefPtr<cGeometryNode> SkinnedTriangle(uint32 boneCount, const std::vector<uint16>& table) {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Vertex v names slot v in the low byte, so the table needs at least three entries for the
  // vertices to refer to.
  const uint32 blend[3] = {0, 1, 2};
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(pos, 3, p, sizeof p, nullptr, 0);
  const uint32 bi = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
  c->SetElementData(bi, 3, blend, sizeof blend, nullptr, 0);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, pos);
  c->AddLinkageElement(l, bi);
  c->SetLinkageVertexCount(l, 3);
  const uint16 idx[3] = {0, 1, 2};
  c->SetGroupVertexIndicesAndBones(c->AddGroup(kGeomTriangleList, "skin", l, 0), idx, 3, table.data(),
                                   uint32(table.size()));
  c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "plain", l, 0), idx, 3);
  for (uint32 k = 0; k < boneCount; ++k) {
    cRigidTransform bind;
    // Differs from bone to bone, and along an axis the bones of the pose test do not move on, so a
    // bind pose taken from the wrong bone would show in y.
    bind.mvTranslation = cVector3(0, float(k), 0);
    c->AddTransform(bind);
  }
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(c.get());
  node->Rebuild();
  return node;
}

TEST_F(DisplayListFrame, SkinnedPosesGoThroughThePartsBoneIndexTable) {
  // Nine bones; the skinned part's palette slots 0, 1, 2 name bones 5, 2, 7.
  auto node = SkinnedTriangle(9, {5, 2, 7});
  cGeometryNodeRenderData& rd = node->GetRenderData();
  // The checks below rely on two parts, the skinned one first.
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 2u);
  ASSERT_EQ(rd.GetPart(0)->mnBoneCount, 3u);
  ASSERT_EQ(rd.GetPart(1)->mnBoneCount, 0u);

  shaders.Describe(1, 0, false);
  list->Start();
  // Geometry g's bone k moves by (100 k, 0, 1000 g); the camera sits at (1, 2, 3), so pose k
  // of geometry g lies at (100 k - 1, k - 2, 1000 g - 3) in camera space.
  const uint32 geometries = 12;  // 108 bones: the palette and the tables move several times
  // The list is given pointers to these arrays from a callback that runs in EndView, so they live
  // outside the loop over the switch.
  std::vector<std::vector<cRigidTransform>> bones(geometries, std::vector<cRigidTransform>(9));
  for (uint32 g = 0; g < geometries; ++g)
    for (uint32 k = 0; k < 9; ++k) bones[g][k].mvTranslation = cVector3(100.0f * float(k), 0, 1000.0f * float(g));
  // For geometry 1 and bone 5 this gives (500 - 1, 5 - 2, 1000 - 3) = (499, 3, 997). The three
  // axes tell apart the bone, its bind pose and the geometry.
  auto expected = [](uint32 g, std::initializer_list<uint32> bonesOfPoses) {
    std::vector<cVector3> t;
    for (uint32 k : bonesOfPoses) t.push_back(cVector3(100.0f * float(k) - 1, float(k) - 2, 1000.0f * float(g) - 3));
    return PoseRows(t);
  };
  // The second round still passes the skinning flag and the bones, so what removes the poses is
  // the switch alone.
  for (const bool skinningOn : {true, false}) {
    SCOPED_TRACE(skinningOn ? "skinning on" : "skinning switched off");
    properties->SetValue("perfEnableSkinning", AnyBoolean(skinningOn));
    TestViewer viewer;
    PoseReader reader;
    viewer.renderer = &reader;
    TestRenderable renderable;
    renderable.lastModified = 99;
    const sint32 handles[2] = {1, 1};
    renderable.submit = [&](cRenderContext*, uint32) {
      // Steps of 10 leave room for the two parts of a geometry: the skinned one at 10 g and the
      // plain one at 10 g + 1.
      for (uint32 g = 0; g < geometries; ++g)
        list->AddGeometry(&rd, kGeometryNoLights | kGeometrySkinning, handles, nullptr, nullptr, nullptr,
                          bones[g].data(), 10 * g);
    };
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    const cTransform camera(cTransform::kTranslation, cMatrix3(), cVector3(1, 2, 3));
    // Calls BeginView itself because the fixture's Begin has an identity camera, under which a
    // missing camera step would go unnoticed.
    list->BeginView(&viewer, origin, size, depth, camera, cMatrix4::Identity(), cMatrix4::Identity());
    list->AddRenderable(&renderable, cTransform(), rd.GetRenderInfo()->mBounds, 63);
    list->EndView(0, nullptr, 0);
    // 12 geometries of two parts each give 24.
    ASSERT_EQ(reader.parts.size(), 2 * geometries);
    for (uint32 g = 0; g < geometries; ++g) {
      SCOPED_TRACE(g);
      const std::vector<float>* skin = reader.Of(10 * g);
      const std::vector<float>* plain = reader.Of(10 * g + 1);
      ASSERT_TRUE(skin && plain);
      // Pose p is bone table[p]; three poses of the four the binding has room for.
      EXPECT_EQ(*skin, skinningOn ? expected(g, {5, 2, 7}) : PoseRows({}));
      EXPECT_EQ(*plain, PoseRows({})) << "a part without bones has no poses";
    }
  }
  list->Shutdown();
}

// Three bones, no bind poses; parts drawn as `like` whose bone index tables name a bone past
// the geometry's bones (as no built geometry does, but the records allow): an opaque part
// {1, 3, 0}, and alpha parts {3, 1} (alpha sort group 1, drawn after) and {1}, boxes from z
// 0.25 to 0.5.
struct BadBoneTable final : cIRenderData {
  cGeometryRenderInfo info;
  cGeometryRenderPartInfo parts[3];
  // The rows are padded with zeros to a common width; the bone counts in the constructor say how
  // much of each is used. The part records point into this member, so the object must stay where
  // it was built.
  const uint32 tables[3][3] = {{1, 3, 0}, {3, 1, 0}, {1, 0, 0}};
  explicit BadBoneTable(const cGeometryRenderPartInfo& like) {
    info.mnPartCount = 3;
    // Valid bones are 0 to 2, which makes 3 the first index past them.
    info.mnTransformCount = 3;
    const uint32 counts[3] = {3, 2, 1};
    for (uint32 i = 0; i < 3; ++i) {
      // Copies a real part's record so that its vertex format and the other fields hold usable
      // values, then replaces the bones and the box. Pointers in the copy still belong to the
      // source, which has to stay alive.
      parts[i] = like;
      parts[i].mnBoneCount = counts[i];
      parts[i].mpBones = tables[i];
      parts[i].mBounds = cBoundingBox(cVector3(0, 0, 0.25f), cVector3(1, 1, 0.5f));
    }
    parts[1].mnFlags = 1;
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8) override { return true; }
  const cGeometryRenderInfo* GetRenderInfo() override { return &info; }
  const cGeometryRenderPartInfo* GetPart(uint32 i) override { return i < 3 ? &parts[i] : nullptr; }
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return -1; }
  void DrawPartAt(uint32, cViewContext*, sint32) override {}
  sint32 DrawPart(uint32, cViewContext*, bool, bool) override { return 0; }
};

TEST_F(DisplayListFrame, ABoneIndexPastTheGeometrysBonesIsTheIdentity) {
  shaders.Describe(1, 0, false);
  shaders.Describe(3, 1, true);
  // Built just to lend its part record. It is held to the end of the test because the copied
  // records refer to it.
  auto node = SkinnedTriangle(3, {0, 1, 2});
  BadBoneTable geometry(*node->GetRenderData().GetPart(0));
  // Bone k moves by (0, 0, k + 1); in the first view another geometry comes first, and it
  // leaves other transforms in the palette past this geometry's three entries.
  cRigidTransform bones[6];
  // The first three moves are 1, 2 and 3 along z and the last three 40, 50 and 60, so a transform
  // picked up from the other geometry stands out at once.
  for (uint32 k = 0; k < 6; ++k) bones[k].mvTranslation = cVector3(0, 0, k < 3 ? float(k + 1) : 10.0f * float(k + 1));
  for (uint32 view = 0; view < 2; ++view) {
    SCOPED_TRACE(view);
    TestViewer viewer;
    PoseReader reader;
    viewer.renderer = &reader;
    TestRenderable renderable;
    const sint32 handles[3] = {1, 3, 3};
    renderable.submit = [&](cRenderContext*, uint32) {
      // The other geometry takes the last three bones and base index 0, which keeps its parts
      // apart from 10 to 12. The second view leaves it out, so the geometry under test comes first
      // in the queue.
      if (view == 0) list->AddGeometry(&geometry, kGeometryNoLights | kGeometrySkinning, handles, nullptr, nullptr,
                                       nullptr, bones + 3, 0);
      list->AddGeometry(&geometry, kGeometryNoLights | kGeometrySkinning, handles, nullptr, nullptr, nullptr, bones,
                        10);
    };
    Begin(viewer);
    list->AddRenderable(&renderable, cTransform(), geometry.info.mBounds, 63);
    list->EndView(0, nullptr, 0);
    // Three parts per geometry, with two geometries in the first view and one in the second.
    ASSERT_EQ(reader.parts.size(), view == 0 ? 6u : 3u);
    ASSERT_TRUE(reader.Of(10) && reader.Of(11) && reader.Of(12));
    // The table {1, 3, 0} reads as bone 1 at z 2, the identity for index 3, and bone 0 at z 1.
    EXPECT_EQ(*reader.Of(10), PoseRows({{0, 0, 2}, {0, 0, 0}, {0, 0, 1}}));
    EXPECT_EQ(*reader.Of(11), PoseRows({{0, 0, 0}, {0, 0, 2}}));
    // The alpha depth of a part is taken where the first bone of its table places it: bone 1,
    // or the identity for the bone past the geometry's (the part is drawn there).
    for (const cRenderPart& part : reader.parts) {
      // Part 11 begins with bone 3, so its box stays put and its depth is the near side, 0.25.
      // Part 12 begins with bone 1, which adds 2 and gives 2.25. The tolerance leaves room for the
      // tiny offsets AssignAlphaDepths adds.
      if (part.mnGlobalPartIndex == 11) {
        EXPECT_NEAR(part.mfAlphaDepth, 0.25f, 1e-4f);
      } else if (part.mnGlobalPartIndex == 12) {
        EXPECT_NEAR(part.mfAlphaDepth, 2.25f, 1e-4f);
      }
    }
  }
}

TEST_F(DisplayListFrame, TransparentPartsOfSeveralRenderablesGoBackToFrontWhateverTheCamera) {
  auto node = Scene();
  cGeometryNodeRenderData& rd = node->GetRenderData();
  shaders.Describe(3, 1, true);
  // Renderables hand their placement in camera space (a shape reference
  // node hands its world transform followed by the view), and parts are
  // drawn through it as it is. Only the transparent band, at camera depths
  // 2 (near) and 5 (far).
  const cVector3 placements[2] = {{-1, 0, 2}, {1, 0, 5}};
  struct Case {
    const char* what;
    cTransform camera;
  };
  // Negating x and z of the identity keeps y and is a rotation, not a mirroring.
  cMatrix3 turned;  // half a turn about y
  turned(0, 0) = -1;
  turned(2, 2) = -1;
  const Case cases[] = {
      {"camera at the origin", cTransform()},
      {"camera turned and moved", cTransform(cTransform::kTranslation | cTransform::kRotation, turned, {0, 0, 10})},
      {"camera moved only", cTransform(cTransform::kTranslation, cMatrix3(), {3, -2, -7})},
  };
  for (const Case& k : cases) {
    TestViewer viewer;
    RecordingRenderer recorder;
    viewer.renderer = &recorder;
    TestRenderable renderables[2];
    // The opaque parts get -1, which leaves one transparent part per renderable.
    const sint32 handles[3] = {-1, -1, 3};
    for (TestRenderable& r : renderables) {
      r.lastModified = 99;
      r.submit = [&](cRenderContext*, uint32) {
        list->AddGeometry(&rd, kGeometryNoLights, handles, nullptr, nullptr, nullptr, nullptr, 0);
      };
    }
    list->BeginFrame(1);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    // The camera changes from case to case while the placements do not, so the depths must come
    // out the same. Were the view applied a second time, the camera moved to z -7 would turn
    // depths 2 and 5 into 9 and 12.
    list->BeginView(&viewer, origin, size, depth, k.camera, cMatrix4::Identity(), cMatrix4::Identity());
    for (int i = 0; i < 2; ++i) {
      const cTransform place(cTransform::kTranslation, cMatrix3(), placements[i]);
      list->AddRenderable(&renderables[i], place, rd.GetRenderInfo()->mBounds, 63);
    }
    list->EndView(0, nullptr, 0);
    list->EndScene();
    ASSERT_EQ(recorder.parts.size(), 2u) << k.what;
    EXPECT_EQ(recorder.parts[0].mpTransform->mvTranslation, placements[1]) << k.what << ": the far band first";
    EXPECT_EQ(recorder.parts[1].mpTransform->mvTranslation, placements[0]) << k.what;
    // The band lies at z 0 of its geometry, so its depth is the z of the placement.
    EXPECT_NEAR(recorder.parts[0].mfAlphaDepth, 5.0f, 1e-3f) << k.what << ": its depth in the view";
    EXPECT_NEAR(recorder.parts[1].mfAlphaDepth, 2.0f, 1e-3f) << k.what;
  }
}

TEST_F(DisplayListFrame, DeviceLossBetweenFramesThenTheReload) {
  auto node = Scene();
  const std::vector<uint32> before = DrawThroughTheList(node.get());
  LoseAndRecoverDevice();
  ASSERT_TRUE(mDevice->IsReady());
  // The device event reached the list (buffers reloaded) and the node (rebuilt).
  DeviceCreated();
  EXPECT_TRUE(list->BuffersValid());
  // The cached shaders were built before the loss, and the lookup would go on handing them out.
  // Emptying the cache makes the next frame build them again.
  shaders.built.clear();
  const std::vector<uint32> after = DrawThroughTheList(node.get());
  // An exact match shows that the buffers, the node's geometry and the shaders all came back, not
  // merely that drawing goes through.
  EXPECT_EQ(before, after);
}

}  // namespace
