// Element lookups, accessors, gathers and filtered lists over a small
// hand-built container; the render-part set-up with a fake geometry and a
// fake shader lookup; projected box depths.
#include <gtest/gtest.h>

#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// gtest builds a new fixture object for each test, so a test may add elements to c without
// disturbing the others. The numbers of the elements, linkages and groups are the order in which
// SetUp adds them, and the tests use them as literals, so anything new belongs at the end of its
// kind.
class GeometryElementAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  // Elements: 0 pos, 1 norm, 2 tc, 3 sparse weights (entries for positions
  // 2 and 0, and one for a position the element does not have), 4 sparse
  // morph deltas, 5 colours, 6 tangents (four floats), 7 a second position
  // element no linkage lists. Linkage 0 lists 0-6 over four vertices
  // (vertex 3 shares position 2); linkage 1 lists nothing.
  void SetUp() override {
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    // An empty sparse list is passed as a null pointer with count 0, which makes the element
    // dense. The item count and the byte count are given separately because they need not agree
    // for a sparse element.
    auto add = [&](uint32 usage, uint32 index, uint32 type, uint32 cls, uint32 items, const void* data, uint32 bytes,
                   std::vector<uint16> sparse = {}) {
      const uint32 e = c->AddElement(usage, index, type, cls);
      c->SetElementData(e, items, data, bytes, sparse.empty() ? nullptr : sparse.data(), uint32(sparse.size()));
      return e;
    };
    add(kUsagePosition, 0, kGeomFloat3, 0, 3, pos, sizeof pos);
    add(kUsageNormal, 0, kGeomFloat3, 1, 2, nrm, sizeof nrm);
    add(kUsageTexCoord, 0, kGeomFloat2, 2, 4, tc, sizeof tc);
    // Entry k of the data belongs to position sparse[k]: 0.25 to position 2, 0.75 to position 0
    // and 0.5 to position 9, which lies outside the three items declared.
    add(kUsageBoneWeight, 0, kGeomFloat1, 0, 3, weights, sizeof weights, {2, 0, 9});
    // The item count is the number of positions the element spans, not the number of stored
    // entries: it says 3 here, while the data is a single 12-byte delta for position 1.
    add(kUsageMorphPositionDelta, 0, kGeomFloat3, 0, 3, delta, sizeof delta, {1});
    add(kUsageColor, 0, kGeomUint32, 2, 4, col, sizeof col);
    // Classes 2 and 3 get no index table below, so vertex i reads item i. That is why these
    // elements carry four items, one for each vertex of linkage 0.
    add(kUsageTangent, 0, kGeomFloat4, 3, 4, tan, sizeof tan);
    add(kUsagePosition, 1, kGeomFloat3, 0, 3, pos, sizeof pos);
    const uint32 l = c->AddLinkage();
    // Stopping before 7 leaves the second position element unlisted. For the listed ones slot and
    // element number are the same, which no longer holds once a test lists a later element.
    for (uint32 e = 0; e < 7; ++e) c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, 4);
    // Vertices 2 and 3 share position 2, while the normals alternate, so vertices 0 and 2 read
    // normal 0 and vertices 1 and 3 read normal 1. The two tables differ so that a mix-up of
    // classes shows.
    const uint16 posIdx[4] = {0, 1, 2, 2}, nrmIdx[4] = {0, 1, 0, 1};
    c->SetLinkageClassIndices(l, 0, posIdx, 4);
    c->SetLinkageClassIndices(l, 1, nrmIdx, 4);
    // Linkage 1 exists but lists no elements. The tests compare it with linkage numbers that do
    // not exist, and both must give the same empty answers.
    c->AddLinkage();
    // The first and third names differ only in case, and the second extends them by one character.
    // The third group also has its own linkage and primitive type, so each filter can be seen to
    // work alone.
    c->AddGroup(kGeomTriangleList, "Wood", 0, -1);
    c->AddGroup(kGeomTriangleList, "wood2", 0, -1);
    c->AddGroup(kGeomLineList, "WOOD", 1, -1);
  }

  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const float nrm[6] = {0, 0, 1, 1, 0, 0};
  const float tc[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const float weights[3] = {0.25f, 0.75f, 0.5f};
  const float delta[3] = {0, 0, 2};
  const uint32 col[4] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
  // Only the last tangent ends in -1, so reading that value proves that an accessor has reached
  // vertex 3.
  const float tan[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, -1};
  // Declared after the arrays, so it is destroyed before the data that was handed to it.
  cJQRefPtr<cGeometryDataContainer> c;
};

TEST_F(GeometryElementAccess, FindsAndDescriptorsNeverReadPastALinkage) {
  EXPECT_EQ(FindGeometryElementIndex(c.get(), 0, kUsageNormal, 0, kGeomFloat3), 1);
  EXPECT_EQ(FindGeometryElementIndex(c.get(), 0, kUsagePosition, 1, kGeomFloat3), -1) << "not listed by linkage 0";
  EXPECT_EQ(FindGeometryElementIndex(c.get(), 0, kUsageNormal, 0, kGeomFloat2), -1) << "all three words must match";
  EXPECT_EQ(FindGeometryElementIndex(c.get(), 1, kUsagePosition, 0, kGeomFloat3), -1) << "a linkage without elements";
  EXPECT_EQ(FindGeometryElementIndex(c.get(), 7, kUsagePosition, 0, kGeomFloat3), -1) << "no such linkage";
  cGeomElementDescriptor d;
  FindGeometryElement(d, c.get(), 0, kUsageBoneWeight, 0, kGeomFloat1);
  EXPECT_EQ(d.mnIndex, 3);
  EXPECT_EQ(d.mnItemCount, 3u);
  EXPECT_EQ(d.mnClass, 0u);
  // The descriptor still holds element 3 from the lookup before, so this also checks that a miss
  // overwrites the index with -1 instead of leaving the old result.
  FindGeometryElement(d, c.get(), 1, kUsageBoneWeight, 0, kGeomFloat1);
  EXPECT_EQ(d.mnIndex, -1);
  // The second number is a slot in the linkage's list, not an element number. The three misses are
  // a slot past the end, a linkage with no elements and a linkage that does not exist.
  const struct {
    uint32 linkage, slot;
    sint32 element;
  } slots[] = {{0, 0, 0}, {0, 6, 6}, {0, 7, -1}, {1, 0, -1}, {5, 0, -1}};
  for (const auto& s : slots) {
    GetGeometryElement(d, c.get(), s.linkage, s.slot);
    EXPECT_EQ(d.mnIndex, s.element) << s.linkage << "/" << s.slot;
  }
}

TEST_F(GeometryElementAccess, ElementAndGroupListsWithWildcards) {
  // These lists search the whole container, so element 7 appears although no linkage lists it.
  // Class 0 is a real filter value and not a wildcard: it selects 0, 3, 4 and 7 only.
  const struct {
    uint32 usage, dataType, cls, usageIndex;
    std::vector<uint32> expect;
  } elements[] = {
      {kGeomAnyUsage, kGeomAny, kGeomAny, kGeomAny, {0, 1, 2, 3, 4, 5, 6, 7}},
      {kUsagePosition, kGeomAny, kGeomAny, kGeomAny, {0, 7}},
      {kUsagePosition, kGeomFloat3, 0, 1, {7}},
      {kGeomAnyUsage, kGeomAny, 0, kGeomAny, {0, 3, 4, 7}},
      {kGeomAnyUsage, kGeomFloat2, kGeomAny, kGeomAny, {2}},
      {kUsageBinormal, kGeomAny, kGeomAny, kGeomAny, {}},
  };
  for (const auto& k : elements) {
    cGeomElementIndexList list;
    BuildElementIndexList(list, c.get(), k.usage, k.dataType, k.cls, k.usageIndex);
    EXPECT_EQ(list.mIndices, k.expect);
  }
  cGeomElementIndexList list;
  BuildElementIndexList(list, c.get(), kUsageColor, kGeomAny, kGeomAny, kGeomAny);
  ASSERT_EQ(list.Count(), 1u);
  // GetDescriptor takes a place in the list, not an element number: place 0 here is element 5.
  EXPECT_EQ(list.GetDescriptor(0).mnDataType, kGeomUint32);

  // Names match whole and without regard to case, so "wood" finds groups 0 and 2 but not "wood2".
  // A null name matches any group. The filters combine, so "wood2" with linkage 1 finds nothing,
  // as that group belongs to linkage 0.
  const struct {
    uint32 linkage;
    const char* name;
    uint32 primitive;
    std::vector<uint32> expect;
  } groups[] = {
      {kGeomAny, nullptr, kGeomAny, {0, 1, 2}},
      {kGeomAny, "wood", kGeomAny, {0, 2}},
      {0, "wOOd", kGeomAny, {0}},
      {kGeomAny, nullptr, kGeomLineList, {2}},
      {1, "wood2", kGeomAny, {}},
  };
  for (const auto& k : groups) {
    cGeomGroupIndexList g;
    BuildGroupIndexList(g, c.get(), k.linkage, k.name, k.primitive);
    EXPECT_EQ(g.mIndices, k.expect) << (k.name ? k.name : "(any)");
  }
  cGeomGroupIndexList g;
  BuildGroupIndexList(g, c.get(), kGeomAny, "WOOD2", kGeomAny);
  ASSERT_EQ(g.Count(), 1u);
  // The group keeps the spelling it was added with, whatever case the query used.
  EXPECT_EQ(g.GetGroup(0).msName, "wood2");
}

TEST_F(GeometryElementAccess, EveryAccessorKindReadsWhatThePlainArraysHold) {
  const uint16 posIdx[4] = {0, 1, 2, 2}, nrmIdx[4] = {0, 1, 0, 1};
  cGeomElementRange3 p;
  MakeElementRange3(p, c.get(), 0, 0);
  ASSERT_EQ(p.Count(), 4u);
  uint32 v = 0;
  cJQRefPtr<cGeomElementAccessor<cGeomFloat3>> it;
  // The walk moves a clone, so p.mBegin is still at vertex 0 when GetAt is called on it after the
  // loop.
  it.Attach(p.mBegin->Clone());
  for (; !it->Equals(*p.mEnd); it->Next(), ++v) {
    const cGeomFloat3 x = it->Get();
    for (int a = 0; a < 3; ++a) EXPECT_EQ(x.v[a], pos[posIdx[v] * 3 + a]) << v;
  }
  // The loop ends on Equals, so a walk that stopped early would pass the value checks inside it;
  // the count rules that out.
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(p.mBegin->GetAt(3).v[1], 1.0f);
  cGeomElementRange3 n;
  MakeElementRange3(n, c.get(), 0, 1);
  for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(n.mBegin->GetAt(sint32(i)).v[0], nrm[nrmIdx[i] * 3]) << i;
  cGeomElementRange2 t;
  MakeElementRange2(t, c.get(), 0, 2);
  for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(t.mBegin->GetAt(sint32(i)).v[0], tc[i * 2]) << "identity class 2";
  cGeomElementRange5 colours;
  MakeElementRange5(colours, c.get(), 0, 5);
  for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(colours.mBegin->GetAt(sint32(i)), col[i]);
  cGeomElementRange4 tangents;
  MakeElementRange4(tangents, c.get(), 0, 6);
  ASSERT_EQ(tangents.Count(), 4u) << "per-vertex class: one entry per vertex";
  cGeomFloat4 last;
  // Advance moves the accessor itself, here from vertex 0 to vertex 3.
  tangents.mBegin->Advance(3);
  tangents.mBegin->Get(last);
  EXPECT_EQ(last.v[3], -1.0f);
  cGeomElementRange1 w;
  MakeElementRange1(w, c.get(), 0, 3);
  // Accessors index the stored data directly and ignore the sparse list. Vertex 0 has position
  // index 0 and reads item 0, which is 0.25, although the list assigns that entry to position 2.
  // The gather functions do follow the list and give vertex 0 the value 0.75, so the two are not
  // interchangeable for sparse elements.
  EXPECT_EQ(w.mBegin->Get(), 0.25f) << "entry 0 at vertex 0's position index";
  EXPECT_EQ(w.mBegin->GetAt(3), 0.5f) << "vertex 3 reads entry 2 through its position index";
  EXPECT_EQ(w.mBegin->GetAt(4), 0.0f) << "past the linkage's vertices: zero";

  // A range over an empty or absent linkage still has usable accessors: begin equals end, and
  // reading through begin gives zero, so callers need no null check.
  cGeomElementRange3 none;
  MakeElementRange3(none, c.get(), 1, 0);
  EXPECT_TRUE(none.mBegin->Equals(*none.mEnd));
  MakeElementRange3(none, c.get(), 4, 0);
  EXPECT_TRUE(none.mBegin->Equals(*none.mEnd));
  EXPECT_EQ(none.mBegin->Get().v[0], 0.0f);
}

TEST_F(GeometryElementAccess, GathersSkipVerticesAndEntriesOutsideTheElement) {
  std::vector<uint16> at;
  std::vector<float> values;
  // The two outputs run in parallel, a vertex number and its value, in vertex order. An entry is
  // repeated for each vertex that shares its position: vertices 2 and 3 both use position 2 and
  // both receive 0.25.
  GatherElementFloats(c.get(), 0, 3, at, values);
  // Entries: position 2 -> 0.25, position 0 -> 0.75, position 9 (none) skipped.
  EXPECT_EQ(at, (std::vector<uint16>{0, 2, 3})) << "vertex 1 (position 1) has no entry";
  EXPECT_EQ(values, (std::vector<float>{0.75f, 0.25f, 0.25f}));
  std::vector<cVector3> deltas;
  GatherElementVectors(c.get(), 0, 4, at, deltas);
  EXPECT_EQ(at, (std::vector<uint16>{1}));
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0], cVector3(0, 0, 2));
  // The output still holds vertex 1 from the gather before, so an empty result shows that the
  // function clears it even when there is nothing to gather.
  GatherElementFloats(c.get(), 0, 0, at, values);
  EXPECT_TRUE(at.empty()) << "a dense element has no entries by vertex";
  GatherElementVectors(c.get(), 3, 0, at, deltas);
  EXPECT_TRUE(deltas.empty());

  // Entries listed past the element's data are skipped too.
  const uint32 e = c->AddElement(kUsageBoneWeight, 1, kGeomFloat1, 0);
  const float one = 1.0f;
  const uint16 listed[2] = {1, 2};
  // Two positions are listed, but the 4 bytes hold one float. Position 1 gets entry 0, while entry
  // 1 for position 2 would start at byte 4, past the data, so vertices 2 and 3 are left out.
  c->SetElementData(e, 3, &one, 4, listed, 2);
  // The new element is number 8 in the container but takes slot 7 of linkage 0, because element 7
  // was never listed. The gather is therefore asked for slot 7.
  c->AddLinkageElement(0, e);
  GatherElementFloats(c.get(), 0, 7, at, values);
  EXPECT_EQ(at, (std::vector<uint16>{1}));
  EXPECT_EQ(values, (std::vector<float>{1.0f}));
}

// A geometry with one part of a given format and feature bits.
struct FakeGeometry final : cIRenderData {
  cGeometryRenderInfo info;
  cGeometryRenderPartInfo part;
  bool prepares = true;
  std::vector<uint8> asked;
  bool QueryInterface(uint32, void**) override { return false; }
  // The references are not counted because the object lives on the test's stack; a Release must
  // not delete it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool PrepareFor(uint8 features) override {
    asked.push_back(features);
    return prepares;
  }
  const cGeometryRenderInfo* GetRenderInfo() override { return &info; }
  // The same part is returned for any index below the part count and null from there on, so
  // setting the count to 0 is enough to take the part away.
  const cGeometryRenderPartInfo* GetPart(uint32 i) override { return i < info.mnPartCount ? &part : nullptr; }
  sint32 ProcessPartVertices(uint32, cViewContext*, cJQGraphic4VertexFormat*, bool) override { return -1; }
  void DrawPartAt(uint32, cViewContext*, sint32) override {}
  sint32 DrawPart(uint32, cViewContext*, bool, bool) override { return 0; }
};

struct FakeShaders final : cIRenderPartShaderLookup {
  cShaderLayerInfo info;
  std::vector<cRenderShaderContext> keys;
  // The expectations sit inside the fake so that they hold for each lookup the set-up makes. The
  // keys are recorded by value and can be compared with the finished part afterwards.
  cShader* GetShader(sint32, const cRenderShaderContext& key, bool preCreate, uint32 bones, uint32 morphs) override {
    EXPECT_FALSE(preCreate);
    EXPECT_EQ(bones, 0u);
    EXPECT_EQ(morphs, 0u);
    keys.push_back(key);
    return reinterpret_cast<cShader*>(&info);  // only handed back, never used as a shader
  }
  const cShaderLayerInfo* GetShaderInfo(cShader*) override { return &info; }
};

TEST_F(GeometryElementAccess, RenderPartSetUpFillsTheRecordAndItsKey) {
  cJQGraphic4VertexFormatManager* formats = cJQGraphic4VertexFormatManager::Instance();
  formats->Begin();
  formats->AddElement(0, 2, kUsagePosition, 0);
  formats->AddElement(0, 2, kUsageNormal, 0);
  cJQGraphic4VertexFormat* format = nullptr;
  formats->End(&format);
  ASSERT_NE(format, nullptr);
  FakeGeometry geometry;
  geometry.info.mnPartCount = 1;
  geometry.part.mnFlags = 5;
  geometry.part.mnFeatureBits = 0xF9;  // only the low three bits count
  geometry.part.mpFormat = format;
  FakeShaders shaders;
  shaders.info.mnLayer = 3;
  shaders.info.mnPassCount = 2;
  shaders.info.mbSoftwareVertexData = 1;
  cViewContext view;
  view.mnViewerRenderType = 0x1B;  // four bits kept
  view.mpViewerEntryPointer = &view.mViewerEntry;

  cRenderPart part;
  ASSERT_TRUE(InitRenderPart(part, &geometry, &shaders, 42, &view));
  EXPECT_EQ(part.mpGeometry, &geometry);
  EXPECT_EQ(part.mnFlags, cRenderPart::kFlagClippingRequired | cRenderPart::kFlagRenderAlways);
  EXPECT_EQ(part.mnAlphaSortGroup, 5);
  EXPECT_EQ(part.mnMaterialHandle, 42);
  EXPECT_EQ(part.mnLayer, 3);
  EXPECT_EQ(part.mpRenderable, &view.mViewerEntry);
  ASSERT_NE(part.mpTransform, nullptr);
  EXPECT_EQ(part.mpTransform->mvTranslation, cVector3());
  EXPECT_EQ(part.mnPartIndex, 0u);
  EXPECT_EQ(part.mnGlobalPartIndex, 0u);
  EXPECT_EQ(part.mContext.w[0], 0u);
  // The third key word packs the feature bits in bits 0 to 2, the low seven bits of the format id
  // from bit 3 and the viewer render type from bit 10. Here 0xF9 is cut to 1 and 0x1B to 0xB,
  // which adds 0x2C00.
  EXPECT_EQ(part.mContext.w[2], 1u | ((format->GetId() & 0x7F) << 3) | (0xBu << 10));
  EXPECT_EQ(part.mContext.GetVertexFormatId(), format->GetId() & 0x7F);
  EXPECT_EQ(part.mContext.GetViewerRenderType(), 0xBu);
  ASSERT_EQ(shaders.keys.size(), 1u);
  EXPECT_EQ(shaders.keys[0], part.mContext) << "the shader is asked with the part's key";
  EXPECT_EQ(geometry.asked, (std::vector<uint8>{1})) << "the shader's feature byte";

  // Each row breaks one condition, and the loop sets the part count, the prepare result and the
  // pass count again for each row, so no refusal carries over to the next.
  const struct {
    const char* what;
    sint32 handle;
    bool view;
    uint32 parts, passes;
    bool prepares;
  } refusals[] = {
      {"handle -1", -1, true, 1, 2, true},  {"no view", 42, false, 1, 2, true},
      {"no parts", 42, true, 0, 2, true},   {"no passes", 42, true, 1, 0, true},
      {"feature refused", 42, true, 1, 2, false},
  };
  for (const auto& r : refusals) {
    geometry.info.mnPartCount = r.parts;
    geometry.prepares = r.prepares;
    shaders.info.mnPassCount = r.passes;
    EXPECT_FALSE(InitRenderPart(part, &geometry, &shaders, r.handle, r.view ? &view : nullptr)) << r.what;
  }
  // The cast selects the overload that takes a material manager; a bare nullptr would not say
  // which pointer type is meant.
  EXPECT_FALSE(InitRenderPart(part, &geometry, static_cast<cMaterialManager*>(nullptr), 42, &view))
      << "no material manager";
  // Gives back the reference obtained from End, after the last use of the format.
  format->Release();
}

TEST_F(GeometryElementAccess, BoxDepths) {
  // A perspective of the D3D kind: w = z (the eye looks down +z), depth
  // z' = (z - 1) * 100 / 99, near plane 1, far plane 100.
  cMatrix4 m = cMatrix4::Zero();
  m(0, 0) = 1;
  m(1, 1) = 1;
  // Row 2 yields z' and row 3 yields w. At z = 1 the depth is 0, and at z = 100 it is 100 / 100 =
  // 1.
  m(2, 2) = 100.0f / 99.0f;
  m(2, 3) = -100.0f / 99.0f;
  m(3, 2) = 1;
  float depth = 0;
  const cBoundingBox ahead({-1, -1, 2}, {1, 1, 4});
  GetBoxMinDepth(depth, ahead, m);
  EXPECT_NEAR(depth, (2 - 1) * (100.0f / 99.0f) / 2, 1e-5f);
  // The centre point itself is projected: z = 3 gives about 0.673. Averaging the depths of the
  // near and far faces, about 0.505 and 0.758, would give 0.631 and fail.
  GetBoxCentreDepth(depth, ahead, m);
  EXPECT_NEAR(depth, (3 - 1) * (100.0f / 99.0f) / 3, 1e-5f);
  const cBoundingBox behind({-1, -1, -5}, {1, 1, -1});
  // The guard on w matters because a point behind the eye can divide to a plausible depth: z = -5
  // would give about -6.06 / -5 = 1.21.
  GetBoxMinDepth(depth, behind, m);
  EXPECT_EQ(depth, 0.0f) << "every w at most 0.00001";
  GetBoxCentreDepth(depth, behind, m);
  EXPECT_EQ(depth, 0.0f);
  const cBoundingBox straddling({-1, -1, -2}, {1, 1, 3});
  GetBoxMinDepth(depth, straddling, m);
  EXPECT_EQ(depth, 0.0f) << "the corners behind the eye count as 0, below the near corners' depth";

  cVector3 lo, hi;
  ComputeBoxProjectedExtents(lo, hi, ahead, m);
  // The x extents come from the near face, where 1 / 2 = 0.5; the far face at z = 4 reaches only
  // 0.25.
  EXPECT_NEAR(lo.x, -0.5f, 1e-6f);
  EXPECT_NEAR(hi.x, 0.5f, 1e-6f);
  EXPECT_NEAR(lo.z, (100.0f / 99.0f) / 2, 1e-5f);
  // lo and hi hold the previous box's extents, so this also checks that they are reset to zero
  // when no corner is in front of the eye.
  ComputeBoxProjectedExtents(lo, hi, behind, m);
  EXPECT_EQ(lo, cVector3());
  EXPECT_EQ(hi, cVector3());

  std::string s = "old";
  AssignTextOrClear(s, "new");
  EXPECT_EQ(s, "new");
  AssignTextOrClear(s, "");
  EXPECT_TRUE(s.empty());
  // Refilled first, since the string is already empty and clearing it through null would otherwise
  // not show.
  s = "x";
  AssignTextOrClear(s, nullptr);
  EXPECT_TRUE(s.empty());
}

}  // namespace
