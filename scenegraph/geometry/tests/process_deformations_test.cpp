// The process deformations builder on meshes made by the indexed mesh
// builder and on hand-built containers: influence pruning and layouts, the
// maximum settings, bone-palette pieces, morph layers, the invariants of
// the whole chain on a skinned, morphed mesh, and seeded random skinned
// meshes against a direct computation of the rules, also as the device
// build hands them to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "framework/core/JQCOM.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/tests/geometry_device_support.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace {

using tList = std::vector<uint32>;

// Runs meshes through the process deformations builder and checks the bone pieces, blend slots,
// weights and morph layers it leaves in the container. A test fills `mesh` between Begin and the
// End inside Processed, which builds the container and passes it on, or makes a container by hand
// and calls the builder itself. The static helpers then find an element through a linkage and
// decode its bytes. The later tests generate random skinned meshes and compare the result with a
// separate calculation of the same rules. Settings go through the property service registered for
// the length of a test.
class ProcessDeformations : public sgtest::SceneGraphTest {
 protected:
  // The service is registered after the base class has set up the framework, so Set works from the
  // first line of a test.
  void SetUp() override {
    SceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    mesh = new cIndexedMeshBuilder();
    mesh->Begin(false);
  }
  // The service is taken out before the base class tears down the framework it is registered with.
  void TearDown() override {
    mFrameWork.UnregisterService(properties);
    SceneGraphTest::TearDown();
  }
  void Set(const char* name, const AnyValue& v) { ASSERT_TRUE(properties->SetValue(name, v)); }

  // `count` positions along x.
  void Positions(uint32 count) {
    // Position i has x = i, so a position entry can be recognised by its number.
    for (uint32 i = 0; i < count; ++i) mesh->AddPosition(cVector3(float(i), float(i % 7), 0));
  }
  // The last argument and the missing attribute indices mean that these corners carry positions
  // alone; tests add normals where they want a second kind of vertex.
  void Triangle(uint32 a, uint32 b, uint32 c) {
    mesh->BeginPolygon();
    const uint32 p[3] = {a, b, c};
    mesh->AddPositionIndices(3, p, 0);
    mesh->EndPolygon();
  }
  // The mesh ended, built, and run through the builder (after the compactor
  // and the bounding volume builder with `chain`).
  cJQRefPtr<cGeometryDataContainer> Processed(bool chain = false) {
    // The mesh has to be ended before it is built, and the compactor and volume builder run before
    // the deformations because they are to see the unconverted bone channels. A test that wants
    // another mesh afterwards calls Begin again.
    mesh->End();
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    EXPECT_TRUE(mesh->Build(c.get()));
    if (chain) {
      cJQRefPtr<cCompactorBuilder> compactor(new cCompactorBuilder());
      compactor->Build(c.get());
      cJQRefPtr<cBoundingVolumeBuilder> volumes(new cBoundingVolumeBuilder());
      volumes->Build(c.get());
    }
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    pd->Build(c.get());
    return c;
  }
  // Searches only the elements the linkage lists, so an element left in the container but no
  // longer listed is not found. The first match wins, and null means there is none. The pointer
  // leads into the container, which must stay alive and unchanged while it is used.
  static const cGeomElement* Listed(const cGeometryDataContainer& c, uint32 linkage, uint32 usage, uint32 index = 0) {
    for (uint16 e : c.GetLinkageInfo(linkage).mEltArrayIndices)
      if (c.GetElementInfo(e).mnUsage == usage && c.GetElementInfo(e).mnUsageIndex == index)
        return &c.GetElementInfo(e);
    return nullptr;
  }
  // A vertex has four blend bytes, read here as one number: byte i, counted from the lowest, is
  // the palette slot of influence i, and 0xFF marks an unused one. Target indices are packed the
  // same way and read with this too.
  static uint32 Blend(const cGeomElement& e, uint32 v) {
    uint32 x = 0;
    std::memcpy(&x, e.mData.data() + v * 4, 4);
    return x;
  }
  // For the float types the data type plus one is the number of floats per vertex. With three of
  // them, weight 1 of vertex 2 is float 2 * 3 + 1 = 7, at byte 28.
  static float Weight(const cGeomElement& e, uint32 v, uint32 i) {
    const uint32 w = e.mnDataType + 1;
    float x = 0;
    std::memcpy(&x, e.mData.data() + (v * w + i) * 4, 4);
    return x;
  }
  // The linkage vertex whose position element entry is `position`.
  static uint32 VertexOf(const cGeometryDataContainer& c, uint32 linkage, uint32 position) {
    // Output vertices are numbered anew, so tests find them through the class 0 array, which still
    // names the original position entries. ~0u means that no vertex uses the position.
    const cGeomRange<uint16> r = c.GetLinkageClassIndexRange(linkage, 0);
    for (uint32 v = 0; v < r.Count(); ++v)
      if (r[v] == position) return v;
    return ~0u;
  }

  cJQPropertyService* properties = nullptr;
  cJQRefPtr<cIndexedMeshBuilder> mesh;
};

TEST_F(ProcessDeformations, SixInfluencesArePrunedNormalisedAndRebuiltAsThree) {
  Positions(3);
  mesh->SetBoneCount(6);
  // The four largest weights stay, with the sum 0.99. Only three are stored, so the third slot
  // takes the rest: 1 - 0.8 / 0.99, about 0.192, which is the normalised 0.15 and 0.04 together.
  const float w[6] = {0.5f, 0.3f, 0.15f, 0.04f, 0.01f, 0.005f};
  for (uint32 b = 0; b < 6; ++b) mesh->AddBoneInfluence(b, 0, w[b]);
  mesh->AddBoneInfluence(4, 1, 1.0f);  // vertex 1: one bone; vertex 2: none (bound to bone 0)
  Triangle(0, 1, 2);
  auto c = Processed();
  // The bone channels must be gone from the whole container, not merely from the linkage's list.
  for (uint32 e = 0; e < c->GetElementCount(); ++e) EXPECT_NE(c->GetElementInfo(e).mnUsage, kUsageBoneWeight);
  ASSERT_EQ(c->GetLinkageCount(), 1u);
  ASSERT_EQ(c->GetGroupCount(), 1u);
  const cGeomElement* blend = Listed(*c, 0, kUsageBlendIndices);
  const cGeomElement* weights = Listed(*c, 0, kUsageWeights);
  ASSERT_TRUE(blend && weights);
  EXPECT_EQ(weights->mnDataType, kGeomFloat3) << "three weights stored";
  const cGeomGroup& g = c->GetGroupInfo(0);
  // Vertex 0 brings in bones 0, 1 and 2, then vertex 1 brings in bone 4, which gets slot 3. Bone 3
  // was vertex 0's fourth influence, has no stored weight and so takes no slot.
  EXPECT_EQ(g.mRemappedBoneIndices, (std::vector<uint16>{0, 1, 2, 4})) << "palette in order of first use";
  const uint32 v0 = VertexOf(*c, 0, 0), v1 = VertexOf(*c, 0, 1), v2 = VertexOf(*c, 0, 2);
  EXPECT_EQ(Blend(*blend, v0), 0xFF020100u) << "slots of bones 0, 1, 2; the fourth byte unused";
  EXPECT_NEAR(Weight(*weights, v0, 0), 0.5f / 0.99f, 1e-5f);
  EXPECT_NEAR(Weight(*weights, v0, 1), 0.3f / 0.99f, 1e-5f);
  EXPECT_NEAR(Weight(*weights, v0, 2), 1.0f - 0.8f / 0.99f, 1e-5f) << "the rest of 1.0, with the fourth weight";
  EXPECT_EQ(Blend(*blend, v1), 0xFFFFFF03u) << "bone 4 in slot 3";
  EXPECT_EQ(Weight(*weights, v1, 0), 1.0f);
  EXPECT_EQ(Blend(*blend, v2), 0xFFFFFF00u) << "a vertex no channel names is bound to the first channel's bone";
}

// The stored weight count follows the influences in the source, up to three, while the setting
// limits how many of them are kept. Four influences capped at two therefore still give three
// floats, with two blend bytes in use.
TEST_F(ProcessDeformations, WeightLayoutsFollowTheLargestInfluenceCount) {
  const struct {
    const char* what;
    uint32 maximum;  // 0: the default
    uint32 influences;
    uint32 dataType, keptBytes;
  } cases[] = {
      {"one each", 0, 1, kGeomFloat1, 1}, {"two each", 0, 2, kGeomFloat2, 2}, {"four, capped at 2", 2, 4, kGeomFloat3, 2},
      {"five, the setting 8 acts as 4", 8, 5, kGeomFloat3, 4},
  };
  for (const auto& k : cases) {
    // Begin starts a new mesh in the same builder, so nothing of the previous case remains.
    mesh->Begin(false);
    if (k.maximum) Set("geomMaxBoneInfluencesPerVertex", AnyUint32(k.maximum));
    Positions(3);
    mesh->SetBoneCount(5);
    for (uint32 v = 0; v < 3; ++v)
      for (uint32 b = 0; b < k.influences; ++b) mesh->AddBoneInfluence(b, v, 0.5f - 0.05f * float(b));
    Triangle(0, 1, 2);
    auto c = Processed();
    const cGeomElement* blend = Listed(*c, 0, kUsageBlendIndices);
    const cGeomElement* weights = Listed(*c, 0, kUsageWeights);
    ASSERT_TRUE(blend && weights) << k.what;
    EXPECT_EQ(weights->mnDataType, k.dataType) << k.what;
    uint32 used = 0;
    // Counts the bytes that name a slot, on vertex 0; the three vertices have the same influences.
    for (uint32 i = 0; i < 4; ++i) used += ((Blend(*blend, 0) >> (8 * i)) & 0xFF) != 0xFF;
    // The rebuild reads at most three bones per vertex back.
    EXPECT_EQ(used, std::min(k.keptBytes, 3u)) << k.what;
    // Adds every stored weight, used or not. With two kept out of three the third must add nothing
    // for the sum to be 1.
    float sum = 0;
    for (uint32 i = 0; i <= weights->mnDataType; ++i) sum += Weight(*weights, 0, i);
    if (k.dataType != kGeomFloat3 || k.keptBytes <= 3) {
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << k.what;
    }
    // The property service lives for the whole test, so the setting is put back before the next
    // case.
    if (k.maximum) Set("geomMaxBoneInfluencesPerVertex", AnyUint32(4));
  }
}

TEST_F(ProcessDeformations, PiecesKeepFewerThanSixtyBonesAndEveryTriangleOnce) {
  // 100 triangles of their own vertices, triangle k bound to bone k, and
  // three positions no bone moves.
  Positions(303);
  // Position 3k + i belongs to bone k, so a position entry divided by three gives its bone. The
  // checks below use that to follow vertices through the renumbering.
  mesh->SetBoneCount(100);
  for (uint32 k = 0; k < 100; ++k) {
    for (uint32 i = 0; i < 3; ++i) mesh->AddBoneInfluence(k, 3 * k + i, 1.0f);
    Triangle(3 * k, 3 * k + 1, 3 * k + 2);
  }
  // A second, unskinned group (it has normals) under two names on one linkage.
  mesh->AddNormal(cVector3(0, 0, 1));
  // Both names draw the same triangle with the same attributes, so the two groups share one
  // linkage, which the builder should copy once and not per group.
  for (const char* name : {"a", "b"}) {
    mesh->SetGroupName(name);
    mesh->BeginPolygon();
    const uint32 p[3] = {300, 301, 302};
    mesh->AddPositionIndices(3, p, 0);
    mesh->AddNormalIndex(0);
    mesh->EndPolygon();
  }
  mesh->SetBoneCount(100);
  auto c = Processed();
  std::vector<uint32> skinned, plain;
  // The bone count of a group tells a skinned piece from a copied one, so the test does not depend
  // on the order of the groups.
  for (uint32 g = 0; g < c->GetGroupCount(); ++g)
    (c->GetGroupInfo(g).mnBoneCount ? skinned : plain).push_back(g);
  // A piece takes at most 59 bones. Each triangle brings one new bone, so the first piece is full
  // after 59 triangles and the other 41 go into the second.
  ASSERT_EQ(skinned.size(), 2u) << "100 bones: a piece of 59 and one of 41";
  EXPECT_EQ(c->GetGroupInfo(skinned[0]).mnBoneCount, 59u);
  EXPECT_EQ(c->GetGroupInfo(skinned[1]).mnBoneCount, 41u);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(c->GetGroupInfo(plain[0]).mnLinkage, c->GetGroupInfo(plain[1]).mnLinkage) << "the linkage copied once";
  // One linkage for each skinned piece and one for the two plain groups.
  EXPECT_EQ(c->GetLinkageCount(), 3u);
  std::multiset<uint16> positionsSeen;
  for (uint32 g : skinned) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    // No two triangles share a vertex, so a piece needs as many vertices as it has indices.
    EXPECT_EQ(c->GetLinkageInfo(group.mnLinkage).mnVertexCount * 1u, group.mVertexIndices.size())
        << "a piece holds exactly the vertices its triangles use";
    const cGeomElement* blend = Listed(*c, group.mnLinkage, kUsageBlendIndices);
    ASSERT_NE(blend, nullptr);
    const cGeomRange<uint16> pos = c->GetLinkageClassIndexRange(group.mnLinkage, 0);
    for (uint16 v : group.mVertexIndices) {
      positionsSeen.insert(pos[v]);
      // Each vertex has one bone, so only the lowest byte is of interest.
      const uint32 slot = Blend(*blend, v) & 0xFF;
      ASSERT_LT(slot, group.mnBoneCount);
      EXPECT_EQ(group.mRemappedBoneIndices[slot], pos[v] / 3) << "the palette slot names the vertex's bone";
    }
  }
  // The multiset counts every corner and the set only different ones. Both being 300 means that no
  // position was lost and none drawn twice.
  EXPECT_EQ(positionsSeen.size(), 300u);
  EXPECT_EQ(std::set<uint16>(positionsSeen.begin(), positionsSeen.end()).size(), 300u) << "every triangle once";
}

TEST_F(ProcessDeformations, FewerThanSixtyBonesMakeOnePieceAndGroupsSharingVerticesGetTheirOwn) {
  // A fan of 20 triangles around vertex 0 (positions 0-21, 21 bones), vertex k bound
  // to bone k - 1, vertex 0 to bone 0; a second group (with normals) reuses
  // positions 1-3.
  Positions(22);
  mesh->SetBoneCount(21);
  for (uint32 v = 1; v < 22; ++v) mesh->AddBoneInfluence(v - 1, v, 1.0f);
  mesh->AddBoneInfluence(0, 0, 1.0f);
  // Triangle k adds only the bone of vertex k + 1, so the palette grows in the order 0, 1, 2 up to
  // 20.
  for (uint32 k = 1; k <= 20; ++k) Triangle(0, k, k + 1);
  mesh->AddNormal(cVector3(0, 0, 1));
  mesh->BeginPolygon();
  const uint32 shared[3] = {1, 2, 3};
  mesh->AddPositionIndices(3, shared, 0);
  mesh->AddNormalIndex(0);
  mesh->EndPolygon();
  auto c = Processed();
  ASSERT_EQ(c->GetGroupCount(), 2u);
  // The fan is recognised by its 21 bones, as the order of the two groups is not what is tested.
  const cGeomGroup& fan = c->GetGroupInfo(0).mnBoneCount == 21 ? c->GetGroupInfo(0) : c->GetGroupInfo(1);
  const cGeomGroup& other = &fan == &c->GetGroupInfo(0) ? c->GetGroupInfo(1) : c->GetGroupInfo(0);
  EXPECT_EQ(fan.mnBoneCount, 21u) << "one piece";
  std::vector<uint16> firstUse;
  for (uint16 b : fan.mRemappedBoneIndices) firstUse.push_back(b);
  for (uint16 i = 0; i < 21; ++i) EXPECT_EQ(firstUse[i], i) << "palette in order of first use";
  EXPECT_EQ(c->GetLinkageInfo(fan.mnLinkage).mnVertexCount, 22u);
  // The first triangle is (0, 1, 2), and local vertices are numbered by first use, so its corners
  // keep their numbers.
  EXPECT_EQ(fan.mVertexIndices[0], 0u);
  EXPECT_EQ(fan.mVertexIndices[1], 1u);
  EXPECT_NE(fan.mnLinkage, other.mnLinkage) << "separate pieces, separate linkages";
  // Positions 1 to 3 are copied into the second piece, whose palette then starts again with its
  // own bones 0, 1 and 2.
  EXPECT_EQ(c->GetLinkageInfo(other.mnLinkage).mnVertexCount, 3u) << "the shared vertices present in both";
  EXPECT_EQ(other.mRemappedBoneIndices, (std::vector<uint16>{0, 1, 2}));
}

// A vertex can keep four morph deltas. Five targets move vertex 0 by 0.1 to 0.5, so the smallest,
// target 0, has to give way.
TEST_F(ProcessDeformations, MorphLayersKeepTheLargestDeltasAboveTheThreshold) {
  Positions(3);
  mesh->SetMorphTargetCount(5);
  for (uint32 t = 0; t < 5; ++t) {
    mesh->SetMorphTargetNames(t, "face", "t");
    mesh->AddMorphPositionDelta(t, 0, cVector3(0.1f * float(t + 1), 0, 0));  // five targets move vertex 0
  }
  mesh->AddMorphPositionDelta(0, 1, cVector3(0.0005f, 0, 0));  // below the threshold: dropped
  Triangle(0, 1, 2);
  auto c = Processed();
  // Like the bone channels, the source deltas must have left the container altogether.
  for (uint32 e = 0; e < c->GetElementCount(); ++e) EXPECT_NE(c->GetElementInfo(e).mnUsage, kUsageMorphPositionDelta);
  const cGeomElement* targets = Listed(*c, 0, kUsageTargetIndices);
  ASSERT_NE(targets, nullptr);
  // Each layer is an element of its own, told apart by the usage index: layers 0 to 3 exist and
  // layer 4 does not.
  for (uint32 j = 0; j < 4; ++j) ASSERT_NE(Listed(*c, 0, kUsagePosDelta, j), nullptr) << j;
  EXPECT_EQ(Listed(*c, 0, kUsagePosDelta, 4), nullptr);
  EXPECT_EQ(Listed(*c, 0, kUsageNormDelta, 0), nullptr) << "no normal deltas";
  const uint32 v0 = VertexOf(*c, 0, 0), v1 = VertexOf(*c, 0, 1);
  // The lowest byte belongs to layer 0, the largest delta, so 0x01020304 reads as targets 4, 3, 2,
  // 1.
  EXPECT_EQ(Blend(*targets, v0), 0x01020304u) << "targets 4, 3, 2, 1 by size; target 0 dropped";
  // An unused byte is 0 and so reads the same as target 0; what keeps such a vertex still is the
  // zero delta checked below.
  EXPECT_EQ(Blend(*targets, v1), 0u);
  float x = 0;
  // A delta is three floats, 12 bytes per vertex, with x first. Layer 0 of vertex 0 holds target
  // 4's 0.5.
  std::memcpy(&x, Listed(*c, 0, kUsagePosDelta, 0)->mData.data() + v0 * 12, 4);
  EXPECT_FLOAT_EQ(x, 0.5f);
  std::memcpy(&x, Listed(*c, 0, kUsagePosDelta, 0)->mData.data() + v1 * 12, 4);
  EXPECT_EQ(x, 0.0f);

  // Every delta below the threshold: no morph element at all.
  mesh->Begin(false);
  Positions(3);
  mesh->SetMorphTargetCount(1);
  mesh->AddMorphPositionDelta(0, 0, cVector3(0.0005f, 0, 0));
  Triangle(0, 1, 2);
  auto none = Processed();
  EXPECT_EQ(Listed(*none, 0, kUsageTargetIndices), nullptr);
  EXPECT_EQ(Listed(*none, 0, kUsagePosDelta), nullptr);
}

// A hand-built skinned line list whose linkage also lists a per-vertex
// element: the lines stay lines, and the piece reads its own copy of the
// per-vertex entries.
TEST_F(ProcessDeformations, LineListsAndPerVertexElementsOfPieces) {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const float pos[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
  c->SetElementData(p, 4, pos, sizeof pos, nullptr, 0);
  // The tangent of vertex i is (i, i, i), so a copied entry shows which source vertex it came
  // from.
  const float tangents[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  const uint32 tan = c->AddElement(kUsageTangent, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(tan, 4, tangents, sizeof tangents, nullptr, 0);
  const float one[2] = {1, 1};
  // The channel is sparse: its two weights belong to position entries 2 and 3, and the other two
  // positions have no entry.
  const uint16 who[2] = {2, 3};
  const uint32 w = c->AddElement(kUsageBoneWeight, 0, kGeomFloat1, 0);
  c->SetElementData(w, 4, one, sizeof one, who, 2);
  const uint32 l = c->AddLinkage();
  for (uint32 e : {p, tan, w}) c->AddLinkageElement(l, e);
  c->SetLinkageVertexCount(l, 4);
  const uint32 g = c->AddGroup(kGeomLineList, "wire", l, -1);
  // Starts at vertex 3 on purpose: source order and order of first use differ, so copying the
  // vertices in source order would show.
  const uint16 lines[2] = {3, 2};  // one line of vertices 3 and 2
  c->SetGroupVertexIndices(g, lines, 2);
  // One transform makes bone 0 usable. With none the bone channel would be removed without being
  // converted, as the next test shows.
  c->AddTransform(cRigidTransform());
  cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
  pd->Build(c.get());
  ASSERT_EQ(c->GetGroupCount(), 1u);
  const cGeomGroup& out = c->GetGroupInfo(0);
  EXPECT_EQ(out.mnPrimitiveType, kGeomLineList);
  // Vertex 3 is used first and becomes local vertex 0, vertex 2 becomes local vertex 1.
  EXPECT_EQ(out.mVertexIndices, (std::vector<uint16>{0, 1}));
  ASSERT_EQ(c->GetLinkageInfo(out.mnLinkage).mnVertexCount, 2u);
  // The position element is not copied: the piece keeps a list of the old entries, 3 and 2, to
  // look them up in.
  EXPECT_EQ(c->GetLinkageInfo(out.mnLinkage).mClassIndices[0], (std::vector<uint16>{3, 2}));
  const cGeomElement* own = Listed(*c, out.mnLinkage, kUsageTangent);
  ASSERT_NE(own, nullptr);
  // Two vertices of 12 bytes. A per-vertex element has no list to look through, so the piece needs
  // entries in its own order.
  ASSERT_EQ(own->mData.size(), 24u);
  float first = 0;
  std::memcpy(&first, own->mData.data(), 4);
  EXPECT_EQ(first, 3.0f) << "local vertex 0 is source vertex 3";
}

// No transform is added to this container, so the bone channel names nothing that exists and the
// group cannot be skinned.
TEST_F(ProcessDeformations, AContainerWithoutTransformsKeepsItsLinkagesAndLosesItsBoneChannels) {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
  c->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
  const float one = 1.0f;
  const uint16 who = 0;
  const uint32 w = c->AddElement(kUsageBoneWeight, 0, kGeomFloat1, 0);
  c->SetElementData(w, 3, &one, 4, &who, 1);
  const uint32 l = c->AddLinkage();
  c->AddLinkageElement(l, p);
  c->AddLinkageElement(l, w);
  c->SetLinkageVertexCount(l, 3);
  const uint16 tri[3] = {0, 1, 2};
  c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "t", l, -1), tri, 3);
  cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
  pd->Build(c.get());
  EXPECT_EQ(c->GetLinkageCount(), 1u);
  EXPECT_EQ(c->GetGroupCount(), 1u);
  EXPECT_EQ(c->GetElementCount(), 1u) << "the bone channel removed unconverted";
  // The linkage's list is cut back to the positions as well, so it does not name the removed
  // element.
  EXPECT_EQ(c->GetLinkageInfo(0).mEltArrayIndices, (std::vector<uint16>{0}));
  EXPECT_EQ(Listed(*c, 0, kUsageBlendIndices), nullptr);
}

TEST_F(ProcessDeformations, ASkinnedMorphedMeshThroughTheChainKeepsItsInvariants) {
  // Indexed mesh, compactor, bounding volume, process deformations. A 6 x 6
  // grid of quads, each vertex bound to up to three of 70 bones,
  // two morph targets.
  const uint32 side = 7;
  // Seven positions a side make 49 vertices and 6 x 6 quads.
  Positions(side * side);
  mesh->AddNormal(cVector3(0, 0, 1));
  mesh->SetBoneCount(70);
  // Vertex v gets 1 + v % 3 bones. Vertex 2 gets bones 14, 27 and 40 with weights 0.2, 0.3 and
  // 0.4, which do not add up to one and have to be normalised.
  for (uint32 v = 0; v < side * side; ++v)
    for (uint32 k = 0; k < 1 + v % 3; ++k) mesh->AddBoneInfluence((v * 7 + k * 13) % 70, v, 0.2f + 0.1f * float(k));
  mesh->SetMorphTargetCount(2);
  // Only even vertices move, and v % 4 / 2 sends them to targets 0 and 1 in turn: vertex 0 to
  // target 0, vertex 2 to target 1, vertex 4 to target 0.
  for (uint32 v = 0; v < side * side; v += 2) mesh->AddMorphPositionDelta(v % 4 / 2, v, cVector3(0, 0, 0.5f));
  mesh->SetGroupName("skin");
  for (uint32 y = 0; y + 1 < side; ++y)
    for (uint32 x = 0; x + 1 < side; ++x) {
      const uint32 a = y * side + x;
      // The corners go round the quad, so that it is one simple polygon; the mesh builder makes
      // two triangles of it.
      const uint32 quad[4] = {a, a + 1, a + side + 1, a + side};
      mesh->BeginPolygon();
      mesh->AddPositionIndices(4, quad, 0);
      mesh->AddNormalIndex(0);
      mesh->EndPolygon();
    }
  auto c = Processed(true);
  uint32 triangles = 0;
  EXPECT_GT(c->GetBoneMeshCount(), 0u) << "the bounding volume builder ran";
  for (uint32 g = 0; g < c->GetGroupCount(); ++g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    // Counts over all groups, because 70 bones do not fit into one piece and the triangles are
    // spread over several.
    triangles += uint32(group.mVertexIndices.size() / 3);
    EXPECT_LT(group.mnBoneCount, 60u);
    for (uint16 bone : group.mRemappedBoneIndices) EXPECT_LT(bone, c->GetTransformCount());
    const cGeomElement* blend = Listed(*c, group.mnLinkage, kUsageBlendIndices);
    const cGeomElement* weights = Listed(*c, group.mnLinkage, kUsageWeights);
    ASSERT_TRUE(blend && weights);
    for (uint16 v : group.mVertexIndices) {
      float sum = 0;
      for (uint32 i = 0; i <= weights->mnDataType; ++i) {
        const uint32 slot = (Blend(*blend, v) >> (8 * i)) & 0xFF;
        // A weight counts only when its blend byte names a slot; the used ones alone have to add
        // up to one.
        if (slot != 0xFF) {
          EXPECT_LT(slot, group.mnBoneCount);
          sum += Weight(*weights, v, i);
        }
      }
      EXPECT_NEAR(sum, 1.0f, 1e-4f);
    }
    EXPECT_NE(Listed(*c, group.mnLinkage, kUsageTargetIndices), nullptr);
  }
  // 36 quads of two triangles each.
  EXPECT_EQ(triangles, 72u) << "every triangle kept once";
  // The result is a container its own reader accepts.
  cSGMemoryWriter out;
  // The written form goes through the container's own reader, which has to accept what the builder
  // left behind.
  ASSERT_TRUE(c->Write(out));
  cJQRefPtr<cGeometryDataContainer> back;
  back.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(back->Read(in));
}

TEST_F(ProcessDeformations, StreamAndInterfaces) {
  cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
  cSGMemoryWriter out;
  ASSERT_TRUE(pd->Write(out));
  // The builder has no data of its own in the stream: the bytes must be exactly its class
  // descriptor followed by the base class's.
  cSGMemoryWriter expect;
  expect.WriteClassDescriptor({"cProcessDeformationsBuilder", kClsidProcessDeformationsBuilder, 1});
  expect.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  EXPECT_EQ(out.mBytes, expect.mBytes);
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(pd->Read(in));
  // Two bytes short, so the stream ends inside the base descriptor and Read must fail.
  cSGMemoryReader cut(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size() - 2);
  EXPECT_FALSE(pd->Read(cut));
  void* p = nullptr;
  ASSERT_TRUE(pd->QueryInterface(kIIDProcessDeformationsBuilder, &p));
  // Gives back the reference QueryInterface added; the void pointer is a cGeometryBuilder and is
  // cast as such.
  static_cast<cGeometryBuilder*>(p)->Release();
  EXPECT_STREQ(pd->GetName(), "ProcessDeformationsBuilder");
}

// Influences that name no usable bone, and bones whose channels several
// linkages hold, on one hand-built triangle: the rebuilt palette names only
// transforms, and each vertex's bones and weights come out as the rules say.
TEST_F(ProcessDeformations, PalettesNameOnlyTransformsAndEachChannelCountsOnce) {
  using tInfluences = std::vector<std::pair<uint16, float>>;
  // A bone is left out when it lies past the transforms, and also from 255 on, since a blend byte
  // of 255 means unused. In the last case vertex 1 has only bone 255, so it ends up with no usable
  // influence and is bound to the first channel's bone 0. Dropping a small weight differs from
  // that: in the second case 0.005 is removed and the vertex keeps no bone at all.
  const struct {
    const char* what;
    uint32 transforms;
    bool secondLinkage;               // a second linkage with channels of its own for the same bones
    std::vector<tInfluences> source;  // per vertex (bone, weight)
    std::vector<tInfluences> expect;  // per vertex (bone, weight), resolved through the palette
  } cases[] = {
      {"a bone whose channel another linkage also has", 3, true,
       {{{0, 1.0f}}, {{0, 1.0f}}, {{1, 1.0f}}},
       {{{0, 1.0f}}, {{0, 1.0f}}, {{1, 1.0f}}}},
      {"a vertex whose only influence falls below the threshold", 3, false,
       {{{1, 0.005f}}, {{0, 1.0f}}, {{0, 0.5f}, {2, 0.25f}}},
       {{}, {{0, 1.0f}}, {{0, 2.0f / 3.0f}, {2, 1.0f / 3.0f}}}},
      {"a channel of a bone past the transforms", 2, false,
       {{{0, 0.5f}, {5, 0.5f}}, {{1, 1.0f}}, {{1, 0.5f}, {0, 0.25f}}},
       {{{0, 1.0f}}, {{1, 1.0f}}, {{1, 2.0f / 3.0f}, {0, 1.0f / 3.0f}}}},
      {"a bone one blend byte cannot name", 300, false,
       {{{0, 0.5f}, {256, 0.5f}}, {{255, 1.0f}}, {{1, 1.0f}}},
       {{{0, 1.0f}}, {{0, 1.0f}}, {{1, 1.0f}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    c->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
    for (uint32 t = 0; t < k.transforms; ++t) c->AddTransform(cRigidTransform());
    const uint16 tri[3] = {0, 1, 2};
    // Each pass adds a linkage with one group. The second one brings its own elements for the same
    // bones, and a builder that gathered channels by bone over the whole container would count
    // them twice.
    for (uint32 copy = 0; copy < (k.secondLinkage ? 2u : 1u); ++copy) {
      // The table lists influences by vertex, but an element holds one bone, so they are turned
      // round here. The map keeps the bones in ascending order, which makes the lowest bone the
      // first channel.
      std::map<uint16, std::pair<std::vector<uint16>, std::vector<float>>> byBone;
      for (uint16 v = 0; v < 3; ++v)
        for (const auto& [bone, weight] : k.source[v]) {
          byBone[bone].first.push_back(v);
          byBone[bone].second.push_back(weight);
        }
      const uint32 l = c->AddLinkage();
      c->AddLinkageElement(l, p);
      for (const auto& [bone, entries] : byBone) {
        // The usage index of a bone weight element is its bone number.
        const uint32 e = c->AddElement(kUsageBoneWeight, bone, kGeomFloat1, kGeomClassPosition);
        c->SetElementData(e, 3, entries.second.data(), uint32(entries.second.size() * 4), entries.first.data(),
                          uint32(entries.first.size()));
        c->AddLinkageElement(l, e);
      }
      c->SetLinkageVertexCount(l, 3);
      c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "t", l, 0), tri, 3);
    }
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    pd->Build(c.get());
    // Three vertices need few bones, so no group is split and there is one output group per
    // linkage.
    ASSERT_EQ(c->GetGroupCount(), k.secondLinkage ? 2u : 1u);
    const cGeomGroup& g = c->GetGroupInfo(0);
    for (uint16 bone : g.mRemappedBoneIndices) EXPECT_LT(bone, k.transforms) << "palette entry";
    const cGeomElement* blend = Listed(*c, g.mnLinkage, kUsageBlendIndices);
    const cGeomElement* weights = Listed(*c, g.mnLinkage, kUsageWeights);
    ASSERT_TRUE(blend && weights);
    for (uint16 v = 0; v < 3; ++v) {
      tInfluences got;
      for (uint32 i = 0; i <= weights->mnDataType; ++i) {
        const uint32 slot = (Blend(*blend, v) >> (8 * i)) & 0xFF;
        if (slot == 0xFF) continue;
        EXPECT_LT(slot, g.mnBoneCount);
        // The check above does not end the test, so the slot is tested again before it is used as
        // an index.
        if (slot < g.mnBoneCount) got.emplace_back(g.mRemappedBoneIndices[slot], Weight(*weights, v, i));
      }
      EXPECT_EQ(got.size(), k.expect[v].size()) << "vertex " << v;
      // Compared in stored order, strongest influence first; the sizes were compared above, so
      // only the common part is walked here.
      for (size_t i = 0; i < got.size() && i < k.expect[v].size(); ++i) {
        EXPECT_EQ(got[i].first, k.expect[v][i].first) << "vertex " << v;
        EXPECT_NEAR(got[i].second, k.expect[v][i].second, 1e-5f) << "vertex " << v;
      }
    }
  }
}

// ---------------------------------------------------------------- skinned meshes against a reference
//
// Hand-built skinned containers with seeded random content, run through the
// builder and compared with what a direct computation of the same rules
// gives: every triangle once, at the same skinned positions, in pieces of
// fewer than 60 palette slots whose blend indices name the original bones.

namespace skinref {

// Draws are reduced by hand from the raw engine, whose sequence the language standard fixes, which
// it does not do for the library's distributions.
struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32 seed) : engine(seed) {}
  // A limit of 0 gives 0 without drawing a number.
  uint32 Below(uint32 n) { return n ? uint32(engine() % n) : 0; }
  // Uses the top 24 bits, which a float holds exactly, so the result is from 0 up to but not
  // including 1.
  float Unit() { return float(engine() >> 8) * (1.0f / 16777216.0f); }
  float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

// A linkage as the generator knows it, kept beside the container so that the expected result never
// has to be read from what the builder changes.
struct SourceLinkage {
  std::vector<uint16> positionOf;  // the class 0 array, one position entry per vertex
  // Per vertex the channel entries (bone, weight) the linkage's elements give it.
  std::vector<std::vector<std::pair<uint32, float>>> channels;
  bool skinned = false;
  bool ownChannels = false;  // its own bone elements, not the shared ones
};

// The name is the thread back from an output piece to its source: pieces carry it on, and the
// tests match on it.
struct SourceGroup {
  uint32 linkage = 0;
  uint32 type = kGeomTriangleList;
  std::string name;
  std::vector<uint16> indices;
};

struct Case {
  const char* what;
  uint32 seed;
  uint32 bones;       // the pool the skinned vertices draw from
  uint32 transforms;  // may be below the pool
  uint32 maxInfluences;
  bool disjoint;      // every triangle of fresh vertices with disjoint bone sets
};

// Holds everything the reference needs. Make fills in firstBone, so it has to run before
// Reference, which binds vertices without a usable channel to that bone.
struct Source {
  std::vector<cVector3> positions;
  std::vector<cRigidTransform> transforms;
  std::vector<SourceLinkage> linkages;
  std::vector<SourceGroup> groups;
  uint32 firstBone = 0;  // the bone of the container's first bone element
};

// The container of `s`: one position element, the shared bone elements (one
// per bone, keyed by position entry, as the indexed mesh builder makes them)
// and, for linkages with their own channels, elements of their own.
cJQRefPtr<cGeometryDataContainer> Make(Source& s) {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  // Passes the vectors as raw memory at 12 bytes each, which relies on cVector3 being three floats
  // without padding.
  c->SetElementData(pos, uint32(s.positions.size()), s.positions.data(), uint32(s.positions.size() * 12), nullptr, 0);
  for (const cRigidTransform& t : s.transforms) c->AddTransform(t);
  // Bone -> (position entry -> weight), for the shared elements and per linkage.
  auto channelsOf = [&](auto pick) {
    // Gathers by bone and then by position entry, the form an element stores. Vertices on the same
    // position write the same key, so their channels must agree, as Generate arranges for the
    // linkages that share elements.
    std::map<uint32, std::map<uint16, float>> byBone;
    for (const SourceLinkage& l : s.linkages) {
      if (!pick(l)) continue;
      for (size_t v = 0; v < l.channels.size(); ++v)
        for (const auto& [bone, weight] : l.channels[v]) byBone[bone][l.positionOf[v]] = weight;
    }
    return byBone;
  };
  // Makes one sparse element per bone in ascending bone order, with the position entries as its
  // index list.
  auto addChannels = [&](const std::map<uint32, std::map<uint16, float>>& byBone) {
    std::vector<uint32> made;
    for (const auto& [bone, entries] : byBone) {
      std::vector<uint16> at;
      std::vector<float> w;
      for (const auto& [p, weight] : entries) at.push_back(p), w.push_back(weight);
      const uint32 e = c->AddElement(kUsageBoneWeight, bone, kGeomFloat1, kGeomClassPosition);
      c->SetElementData(e, uint32(s.positions.size()), w.data(), uint32(w.size() * 4), at.data(), uint32(at.size()));
      made.push_back(e);
    }
    return made;
  };
  const auto shared = channelsOf([](const SourceLinkage& l) { return l.skinned && !l.ownChannels; });
  const std::vector<uint32> sharedElements = addChannels(shared);
  // The lowest shared bone, or ~0u when no linkage has shared channels; the loop below then takes
  // it from the first linkage with its own.
  s.firstBone = shared.empty() ? ~0u : shared.begin()->first;
  for (SourceLinkage& l : s.linkages) {
    const uint32 li = c->AddLinkage();
    c->AddLinkageElement(li, pos);
    if (l.skinned) {
      // A linkage with shared channels lists all shared elements, also those of bones that only
      // another linkage's positions use.
      std::vector<uint32> listed = sharedElements;
      if (l.ownChannels) {
        const SourceLinkage* self = &l;
        // Picks the one linkage by its address, so its elements hold nothing of the others
        // although they cover the same positions.
        listed = addChannels(channelsOf([self](const SourceLinkage& o) { return &o == self; }));
        if (s.firstBone == ~0u && !listed.empty()) s.firstBone = c->GetElementInfo(listed[0]).mnUsageIndex;
      }
      for (uint32 e : listed) c->AddLinkageElement(li, e);
    }
    c->SetLinkageVertexCount(li, uint32(l.positionOf.size()));
    c->SetLinkageClassIndices(li, 0, l.positionOf.data(), uint32(l.positionOf.size()));
  }
  for (const SourceGroup& g : s.groups) {
    // The flags value 7 is arbitrary but has to come back on every piece.
    const uint32 gi = c->AddGroup(g.type, g.name.c_str(), g.linkage, 7);
    c->SetGroupVertexIndices(gi, g.indices.data(), uint32(g.indices.size()));
  }
  return c;
}

// A random source after `k`: a few skinned linkages over one position pool
// (some sharing positions), an unskinned linkage, triangles with degenerate
// ones and unused vertices.
Source Generate(const Case& k) {
  Rng rng(k.seed);
  Source s;
  // More positions than the linkages use, so position entries and vertex numbers do not coincide
  // by chance.
  const uint32 pool = 900;
  for (uint32 i = 0; i < pool; ++i)
    s.positions.emplace_back(rng.Range(-10, 10), rng.Range(-10, 10), rng.Range(-10, 10));
  for (uint32 t = 0; t < k.transforms; ++t) {
    // The added 2 keeps z between 1 and 3, so the axis has a length to be divided by.
    const cVector3 axis(rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1) + 2.0f);
    s.transforms.emplace_back(cVector3(rng.Range(-5, 5), rng.Range(-5, 5), rng.Range(-5, 5)),
                              cQuaternion::FromAxisAngle(axis * (1.0f / axis.Length()), rng.Range(-3, 3)));
  }
  // Bones of a vertex: 1 to maxInfluences distinct ones, from the pool or,
  // for disjoint triangles, from the vertex's own quarter of it.
  auto influences = [&](uint32 band, uint32 bands) {
    std::vector<std::pair<uint32, float>> list;
    const uint32 count = 1 + rng.Below(k.maxInfluences);
    // Each band has its own stretch of bones. 200 bones in three bands give a width of 66: 0 to
    // 65, 66 to 131 and 132 to 197.
    const uint32 width = std::max<uint32>(k.bones / bands, 1);
    // The limit on tries ends the loop when there are fewer bones than wanted; with a single bone
    // a vertex gets one influence however many were asked for.
    for (uint32 tries = 0; list.size() < count && tries < 20; ++tries) {
      const uint32 bone = std::min(band * width + rng.Below(width), k.bones - 1);
      bool seen = false;
      for (const auto& [b, w] : list) seen = seen || b == bone;
      if (seen) continue;
      // Mostly ordinary weights, some zero, some tiny, some large (sums under
      // and over one).
      const uint32 kind = rng.Below(10);
      // One draw in ten gives 0, one gives 0.004, below the threshold of 0.01, and one gives 1 to
      // 3. Vertices whose influences are all dropped and sums well above one therefore both occur.
      const float weight = kind == 0 ? 0.0f : kind == 1 ? 0.004f : kind == 2 ? rng.Range(1, 3) : rng.Range(0.02f, 1);
      list.emplace_back(bone, weight);
    }
    return list;
  };
  // Two linkages with shared channels (the second reusing part of the first's
  // positions), one with channels of its own over the same positions, one
  // unskinned.
  const uint32 sizes[3] = {260, 200, 150};
  for (uint32 li = 0; li < 3; ++li) {
    SourceLinkage l;
    l.skinned = true;
    l.ownChannels = li == 2;
    // Linkage 1 takes positions of linkage 0 and fresh ones; linkage 2 the first ones again.
    const uint32 start = li == 1 ? 130 : 0;
    for (uint32 v = 0; v < sizes[li]; ++v) l.positionOf.push_back(uint16(start + v));
    // Shuffles the class array, so a vertex number says nothing about its position entry. Each
    // position still occurs once per linkage, which the tests need to find a source vertex by its
    // position.
    for (uint32 i = uint32(l.positionOf.size()); i > 1; --i)
      std::swap(l.positionOf[i - 1], l.positionOf[rng.Below(i)]);
    s.linkages.push_back(std::move(l));
  }
  // Channels: shared ones by position entry (linkages 0 and 1 agree there).
  std::map<uint16, std::vector<std::pair<uint32, float>>> byPosition;
  for (uint32 li = 0; li < 3; ++li) {
    SourceLinkage& l = s.linkages[li];
    l.channels.resize(l.positionOf.size());
    for (size_t v = 0; v < l.positionOf.size(); ++v) {
      const uint16 p = l.positionOf[v];
      // For the disjoint cases the vertex number modulo three selects the band; the triangles
      // below take one corner from each.
      const uint32 band = k.disjoint ? uint32(v % 3) : 0;
      // One vertex in 25 is named by no channel.
      auto fresh = [&] {
        return rng.Below(25) == 0 ? std::vector<std::pair<uint32, float>>{} : influences(band, k.disjoint ? 3 : 1);
      };
      if (l.ownChannels) {
        l.channels[v] = fresh();
      } else {
        auto it = byPosition.find(p);
        // The first linkage to reach a position draws its influences and a later one takes them
        // over, because both read the same shared elements. The linkage with its own channels does
        // not take part.
        if (it == byPosition.end()) it = byPosition.emplace(p, fresh()).first;
        l.channels[v] = it->second;
      }
      // In element order: bone order.
      std::sort(l.channels[v].begin(), l.channels[v].end());
    }
  }
  {
    SourceLinkage plain;
    // Positions 700 to 739 belong to no skinned linkage.
    for (uint32 v = 0; v < 40; ++v) plain.positionOf.push_back(uint16(700 + v));
    // Empty lists, so that the reference can be computed for this linkage like for the others.
    plain.channels.resize(40);
    s.linkages.push_back(std::move(plain));
  }
  // Groups: two on linkage 0, one on 1 and 2, two on the unskinned one.
  const uint32 groupLinkage[6] = {0, 3, 0, 1, 2, 3};
  for (uint32 gi = 0; gi < 6; ++gi) {
    SourceGroup g;
    g.linkage = groupLinkage[gi];
    g.name = "g" + std::to_string(gi);
    const uint32 n = uint32(s.linkages[g.linkage].positionOf.size());
    // For 260 vertices the last 26 are never drawn, and a piece must not contain them.
    const uint32 used = n - n / 10;  // the last tenth stays unused
    const uint32 triangles = g.linkage == 3 ? 12 : 160;
    for (uint32 t = 0; t < triangles; ++t) {
      uint16 a, b, cc;
      if (k.disjoint && g.linkage != 3) {
        // Vertices of three different bands: up to three times maxInfluences bones.
        a = uint16(3 * rng.Below(used / 3)), b = uint16(3 * rng.Below(used / 3) + 1), cc = uint16(3 * rng.Below(used / 3) + 2);
      } else {
        a = uint16(rng.Below(used)), b = uint16(rng.Below(used)), cc = uint16(rng.Below(used));
      }
      // Two equal corners; the triangle must still come out once.
      if (rng.Below(20) == 0) b = a;  // degenerate
      for (uint16 x : {a, b, cc}) g.indices.push_back(x);
    }
    s.groups.push_back(std::move(g));
  }
  return s;
}

// What the builder should give a skinned linkage's vertex: the strongest
// influences above the threshold, normalised, then at most as many bones as
// weights are stored, the last taking the rest of 1.0.
struct Expected {
  std::vector<std::pair<uint32, float>> influences;  // bone, weight
};

// Works out each vertex on its own, without pieces or palettes, so it shares none of the builder's
// splitting. The result is indexed by the linkage's vertex numbers and names original bones.
std::vector<Expected> Reference(const Source& s, const SourceLinkage& l, float threshold, uint32 maximum) {
  // A sum no larger than this counts as zero, and the vertex is left without influences instead of
  // being divided by it.
  const float kSmallSum = std::bit_cast<float>(uint32(0x2F03126F));
  const uint32 bones = uint32(s.transforms.size());
  // The largest number of usable channels on any vertex of the linkage decides how many weights
  // are stored for all of them. It starts at 1 because a vertex without channels still gets one
  // bone.
  size_t most = 1;
  for (const auto& ch : l.channels) {
    size_t valid = 0;
    for (const auto& [b, w] : ch) valid += b < bones ? 1 : 0;
    most = std::max(most, valid);
  }
  const uint32 stored = uint32(std::min<size_t>(most, 3));
  std::vector<Expected> out(l.channels.size());
  for (size_t v = 0; v < l.channels.size(); ++v) {
    std::vector<std::pair<uint32, float>> pairs;
    for (const auto& [b, w] : l.channels[v])
      if (b < bones) pairs.emplace_back(b, w);
    // Only a vertex with no usable channel is bound to the first bone; one whose weights are
    // dropped below does not get here.
    if (pairs.empty()) pairs.emplace_back(s.firstBone, 1.0f);
    // Strongest first, with equal weights left in bone order. The smallest is then always at the
    // end, so the loop below can drop the surplus and the small ones from there.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    while (!pairs.empty() && (pairs.size() > maximum || pairs.back().second < threshold)) pairs.pop_back();
    float sum = 0;
    for (const auto& p : pairs) sum += p.second;
    if (pairs.empty() || !(std::fabs(sum) > kSmallSum)) continue;
    for (auto& p : pairs) p.second *= 1.0f / sum;
    // Starts from the full weight. Normalised weights 0.505, 0.303, 0.152 and 0.040 in three slots
    // store 0.505 and 0.303, and the third bone gets the remaining 0.192.
    float rest = 1.0f;
    for (uint32 i = 0; i < stored && i < pairs.size(); ++i) {
      if (i + 1 < stored) {
        // Normalising can push a weight below the threshold: 3 and 0.02 become 0.993 and 0.007.
        // The small one is dropped here, and its share stays in `rest` for a bone in the last
        // slot, if there is one.
        if (pairs[i].second >= threshold) {
          rest -= pairs[i].second;
          out[v].influences.push_back(pairs[i]);
        }
      } else if (rest >= threshold) {
        out[v].influences.emplace_back(pairs[i].first, rest);
      }
    }
  }
  return out;
}

// The weighted sum of the point moved by each bone. Without influences the result is the origin,
// so callers treat that case apart or have it empty on both sides.
cVector3 Skin(const cVector3& p, const std::vector<std::pair<uint32, float>>& influences,
              const std::vector<cRigidTransform>& transforms) {
  cVector3 sum(0, 0, 0);
  for (const auto& [bone, weight] : influences) {
    // TransformPoint changes its argument, so every bone starts from a fresh copy.
    cVector3 q = p;
    transforms[bone].TransformPoint(q);
    sum = sum + q * weight;
  }
  return sum;
}

}  // namespace skinref

TEST_F(ProcessDeformations, RandomSkinnedMeshesMatchABruteForceReference) {
  using namespace skinref;
  // The bone counts sit around the 59 a piece can hold and around twice that, where a group needs
  // one piece more, and go up to 255, the number whose highest bone is 254 and still fits a blend
  // byte.
  const Case cases[] = {
      {"one bone", 11, 1, 1, 4, false},
      {"59 bones", 12, 59, 59, 4, false},
      {"60 bones", 13, 60, 60, 3, false},
      {"61 bones", 14, 61, 61, 4, false},
      {"119 bones", 15, 119, 119, 2, false},
      {"120 bones", 16, 120, 120, 4, false},
      {"200 bones", 17, 200, 200, 4, false},
      {"255 bones", 18, 255, 255, 4, false},
      {"disjoint triangles of 200 bones", 19, 200, 200, 4, true},
      {"disjoint triangles of 61 bones", 20, 61, 61, 4, true},
      {"bones past the 90 transforms", 21, 120, 90, 4, false},
      {"one influence each of 255 bones", 22, 255, 255, 1, false},
  };
  // This threshold and the maximum of 4 passed below are what the builder uses when no property is
  // set, as in this test.
  const float threshold = 0.01f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Source s = Generate(k);
    // Has to come before the references are computed, because it sets the source's first bone.
    cJQRefPtr<cGeometryDataContainer> c = Make(s);
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    ASSERT_TRUE(pd->Build(c.get()));
    for (uint32 e = 0; e < c->GetElementCount(); ++e) ASSERT_NE(c->GetElementInfo(e).mnUsage, kUsageBoneWeight);

    std::vector<std::vector<Expected>> expected;
    for (const SourceLinkage& l : s.linkages) expected.push_back(Reference(s, l, threshold, 4));
    // Output groups come in source group order, named after their source group.
    uint32 out = 0, mostPieces = 0;
    for (const SourceGroup& g : s.groups) {
      const uint32 firstPiece = out;
      SCOPED_TRACE(g.name);
      const SourceLinkage& l = s.linkages[g.linkage];
      // Triangles are compared as position entries, which survive the renumbering. The corners
      // stay in order, so a turned or mirrored triangle does not match.
      std::multiset<std::array<uint16, 3>> want, got;
      for (size_t i = 0; i + 3 <= g.indices.size(); i += 3)
        want.insert({l.positionOf[g.indices[i]], l.positionOf[g.indices[i + 1]], l.positionOf[g.indices[i + 2]]});
      for (; out < c->GetGroupCount() && c->GetGroupInfo(out).msName == g.name; ++out) {
        const cGeomGroup& piece = c->GetGroupInfo(out);
        const cGeomLinkage& link = c->GetLinkageInfo(piece.mnLinkage);
        EXPECT_EQ(piece.mnFlags, 7);
        EXPECT_EQ(piece.mnPrimitiveType, uint32(kGeomTriangleList));
        const cGeomRange<uint16> position = c->GetLinkageClassIndexRange(piece.mnLinkage, 0);
        if (!l.skinned) {
          // An unskinned group is not cut up: indices, class array and linkage vertices come
          // through as they were.
          EXPECT_EQ(piece.mVertexIndices, g.indices) << "copied unchanged";
          EXPECT_EQ(piece.mnBoneCount, 0u);
          EXPECT_EQ(link.mClassIndices[0], l.positionOf);
          EXPECT_EQ(Listed(*c, piece.mnLinkage, kUsageBlendIndices), nullptr);
        } else {
          // Local vertices numbered from 0 in order of first use, all used.
          uint32 next = 0;
          // Order of first use means that an index is either known or the next new one: 0, 1, 2,
          // 2, 1, 3 passes, 0, 2 does not.
          for (uint16 i : piece.mVertexIndices) {
            ASSERT_LE(i, next);
            if (i == next) ++next;
          }
          // Together with the loop above this says that the linkage has no vertex its triangles do
          // not use.
          EXPECT_EQ(link.mnVertexCount, next);
          EXPECT_LT(piece.mnBoneCount, 60u);
          EXPECT_EQ(std::set<uint16>(piece.mRemappedBoneIndices.begin(), piece.mRemappedBoneIndices.end()).size(),
                    piece.mRemappedBoneIndices.size())
              << "each bone in one slot";
          for (uint16 bone : piece.mRemappedBoneIndices) EXPECT_LT(bone, s.transforms.size()) << "palette entry";
        }
        const cGeomElement* blend = Listed(*c, piece.mnLinkage, kUsageBlendIndices);
        const cGeomElement* weights = Listed(*c, piece.mnLinkage, kUsageWeights);
        for (size_t i = 0; i + 3 <= piece.mVertexIndices.size(); i += 3) {
          std::array<uint16, 3> triangle;
          for (uint32 corner = 0; corner < 3; ++corner) {
            const uint16 v = piece.mVertexIndices[i + corner];
            ASSERT_LT(v, position.Count());
            const uint16 p = position[v];
            triangle[corner] = p;
            if (!l.skinned || !blend || !weights) continue;
            // The source vertex of this position in the source linkage.
            const uint32 source = uint32(std::find(l.positionOf.begin(), l.positionOf.end(), p) - l.positionOf.begin());
            ASSERT_LT(source, l.positionOf.size());
            const Expected& x = expected[g.linkage][source];
            // The bones the piece really names, turned back from palette slots into original
            // numbers.
            std::vector<std::pair<uint32, float>> have;
            for (uint32 b = 0; b <= weights->mnDataType; ++b) {
              const uint32 slot = (Blend(*blend, v) >> (8 * b)) & 0xFF;
              if (slot == 0xFF) continue;
              ASSERT_LT(slot, piece.mnBoneCount) << "blend index inside the palette";
              have.emplace_back(piece.mRemappedBoneIndices[slot], Weight(*weights, v, b));
            }
            // Bytes without a stored weight must be marked unused, or a reader of all four would
            // pick up a bone with no weight behind it.
            for (uint32 b = weights->mnDataType + 1; b < 4; ++b)
              EXPECT_EQ((Blend(*blend, v) >> (8 * b)) & 0xFF, 0xFFu) << "a byte past the stored weights";
            // Settled before the positions are compared, as there is no bone to move the vertex
            // with.
            if (x.influences.empty()) {
              EXPECT_TRUE(have.empty()) << "no influence kept: blend bytes 255";
              continue;
            }
            // Compares where the vertex ends up and not the two lists, so the order of the
            // influences does not matter, but a wrong bone or weight shows.
            const cVector3 a = Skin(s.positions[p], x.influences, s.transforms);
            bool valid = true;
            for (const auto& [bone, w] : have) valid = valid && bone < s.transforms.size();
            // Skin uses the bone as an index into the transforms, so the test stops here if one
            // lies past them.
            ASSERT_TRUE(valid);
            const cVector3 bpos = Skin(s.positions[p], have, s.transforms);
            EXPECT_NEAR((a - bpos).Length(), 0.0f, 1e-3f) << "vertex at position " << p;
          }
          got.insert(triangle);
        }
      }
      // Equal multisets mean that nothing was lost, added or drawn twice, also for triangles that
      // occur more than once in the source.
      EXPECT_TRUE(want == got) << "every triangle of the group once, " << want.size() << " wanted, " << got.size()
                               << " made";
      mostPieces = std::max(mostPieces, out - firstPiece);
    }
    // No output group may remain that no source group has claimed.
    EXPECT_EQ(out, c->GetGroupCount());
    // With so many bones in the pool, 160 random triangles need more than one palette for at least
    // one of the groups.
    if (k.bones >= 120) {
      EXPECT_GE(mostPieces, 2u) << "a group split";
    }
  }
}

// The same comparison for meshes fed to the indexed mesh builder and run
// through the chain (compactor, bounding volumes, process deformations):
// every corner of every piece is skinned as its position's influences say.
TEST_F(ProcessDeformations, RandomMeshesThroughTheChainSkinAsTheReferenceSays) {
  using namespace skinref;
  const struct {
    const char* what;
    uint32 seed, bones;
  } cases[] = {{"61 bones", 41, 61}, {"200 bones", 42, 200}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    mesh->Begin(false);
    Rng rng(k.seed);
    Source s;
    // One source linkage whose vertex i is position i, so the reference can be indexed directly by
    // the position entry of an output vertex.
    SourceLinkage all;
    all.skinned = true;
    const uint32 positions = 400;
    for (uint32 i = 0; i < positions; ++i) {
      s.positions.emplace_back(rng.Range(-10, 10), rng.Range(-10, 10), rng.Range(-10, 10));
      mesh->AddPosition(s.positions.back());
      all.positionOf.push_back(uint16(i));
    }
    mesh->SetBoneCount(k.bones);
    for (uint32 t = 0; t < k.bones; ++t) {
      s.transforms.emplace_back(cVector3(rng.Range(-5, 5), rng.Range(-5, 5), rng.Range(-5, 5)),
                                cQuaternion::FromAxisAngle(cVector3(0, 0.6f, 0.8f), rng.Range(-3, 3)));
      // The reference and the mesh get the same transforms; without them the skinned positions
      // could not be compared.
      mesh->SetBoneTransform(t, s.transforms.back());
    }
    all.channels.resize(positions);
    for (uint32 i = 0; i < positions; ++i) {
      // Such a position has no channel entry, and the reference binds it to bone 0.
      if (rng.Below(25) == 0) continue;
      const uint32 count = 1 + rng.Below(4);
      // Ends without a limit on tries, because both cases have far more than the four bones wanted
      // at most.
      while (all.channels[i].size() < count) {
        const uint32 bone = rng.Below(k.bones);
        bool seen = false;
        for (const auto& [b, w] : all.channels[i]) seen = seen || b == bone;
        if (seen) continue;
        const uint32 kind = rng.Below(10);
        const float weight = kind == 0 ? 0.0f : kind == 1 ? 0.004f : kind == 2 ? rng.Range(1, 3) : rng.Range(0.02f, 1);
        all.channels[i].emplace_back(bone, weight);
        mesh->AddBoneInfluence(bone, i, weight);
      }
      // Influences were drawn in any order, but the builder meets them by bone, which decides
      // between equal weights.
      std::sort(all.channels[i].begin(), all.channels[i].end());
    }
    s.firstBone = 0;  // the builder makes an element for every bone, bone 0's first
    mesh->AddNormal(cVector3(0, 0, 1));
    uint32 fed = 0;
    for (const char* name : {"a", "b"}) {
      mesh->SetGroupName(name);
      // Corners are drawn freely, so one may repeat; such triangles are counted in `fed` as well
      // and have to come out.
      for (uint32 t = 0; t < 250; ++t, ++fed) {
        const uint32 corners[3] = {rng.Below(positions), rng.Below(positions), rng.Below(positions)};
        mesh->BeginPolygon();
        mesh->AddPositionIndices(3, corners, 0);
        // Only group b has normals, which gives its corners another set of attributes than those
        // of group a.
        if (name[0] == 'b') mesh->AddNormalIndex(0);
        mesh->EndPolygon();
      }
    }
    auto c = Processed(true);
    // Computed after the mesh was processed, but only from the source data kept here.
    const std::vector<Expected> expected = Reference(s, all, 0.01f, 4);
    uint32 triangles = 0;
    for (uint32 gi = 0; gi < c->GetGroupCount(); ++gi) {
      const cGeomGroup& g = c->GetGroupInfo(gi);
      EXPECT_LT(g.mnBoneCount, 60u);
      const cGeomElement* blend = Listed(*c, g.mnLinkage, kUsageBlendIndices);
      const cGeomElement* weights = Listed(*c, g.mnLinkage, kUsageWeights);
      ASSERT_TRUE(blend && weights);
      const cGeomRange<uint16> position = c->GetLinkageClassIndexRange(g.mnLinkage, 0);
      triangles += uint32(g.mVertexIndices.size() / 3);
      for (uint16 v : g.mVertexIndices) {
        // The compactor and the split both renumber vertices; the class 0 array still leads to the
        // position entry.
        const uint16 p = position[v];
        ASSERT_LT(p, positions);
        std::vector<std::pair<uint32, float>> have;
        for (uint32 b = 0; b <= weights->mnDataType; ++b) {
          const uint32 slot = (Blend(*blend, v) >> (8 * b)) & 0xFF;
          if (slot == 0xFF) continue;
          // Both checks stop the test, since the slot and then the bone are used as indices next.
          ASSERT_LT(slot, g.mnBoneCount);
          ASSERT_LT(g.mRemappedBoneIndices[slot], k.bones);
          have.emplace_back(g.mRemappedBoneIndices[slot], Weight(*weights, v, b));
        }
        // A position whose influences were all dropped gives the origin on both sides when the
        // piece names no bone either, so it needs no special case.
        const cVector3 a = Skin(s.positions[p], expected[p].influences, s.transforms);
        const cVector3 b = Skin(s.positions[p], have, s.transforms);
        EXPECT_NEAR((a - b).Length(), 0.0f, 1e-3f) << "position " << p;
      }
    }
    EXPECT_EQ(triangles, fed) << "every triangle once";
  }
}

// The builder's pieces through a geometry node's device build: indices
// relative to each part's smallest one, the vertex data the device gets
// skinned under a random pose as the source mesh would be, and the bone
// bounds and part and node bounds around what the parts draw.
class SkinnedDeviceBuild : public geomtest::GeometryDeviceTest {
 protected:
  // Reads a value at any byte offset, aligned or not. Past the end of the buffer it gives zero, so
  // a wrong offset fails a comparison and does not read foreign memory.
  template <class T>
  static T At(const std::vector<uint8>& bytes, size_t offset) {
    T v{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
  }
  // Slack widens the box on all sides; 0 asks for exact containment, with points on the faces
  // counted as inside.
  static bool Contains(const cBoundingBox& box, const cVector3& p, float slack) {
    for (int a = 0; a < 3; ++a)
      if (p[a] < box.mvMin[a] - slack || p[a] > box.mvMax[a] + slack) return false;
    return true;
  }
};

TEST_F(SkinnedDeviceBuild, RandomSkinnedMeshesReachTheDeviceAsTheReferenceSkinsThem) {
  using namespace skinref;
  const Case cases[] = {
      {"61 bones", 31, 61, 61, 4, false},
      {"disjoint triangles of 200 bones", 32, 200, 200, 4, true},
      {"bones past the 90 transforms", 33, 120, 90, 3, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Source s = Generate(k);
    cJQRefPtr<cGeometryDataContainer> c = Make(s);
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    // The node is given the finished pieces, so this covers the way from the container to the
    // device buffers and not the split itself.
    ASSERT_TRUE(pd->Build(c.get()));
    std::vector<std::vector<Expected>> expected;
    for (const SourceLinkage& l : s.linkages) expected.push_back(Reference(s, l, 0.01f, 4));
    // A generator of its own, so the pose does not depend on how many numbers Generate has drawn.
    Rng rng(k.seed + 1000);
    std::vector<cRigidTransform> pose;
    for (uint32 t = 0; t < k.transforms; ++t)
      pose.emplace_back(cVector3(rng.Range(-3, 3), rng.Range(-3, 3), rng.Range(-3, 3)),
                        cQuaternion::FromAxisAngle(cVector3(0.6f, 0.0f, 0.8f), rng.Range(-3, 3)));
    // A source vertex posed: each bone's transform, then its pose.
    auto posed = [&](const cVector3& p, const std::vector<std::pair<uint32, float>>& influences) {
      cVector3 sum(0, 0, 0);
      for (const auto& [bone, weight] : influences) {
        cVector3 q = p;
        s.transforms[bone].TransformPoint(q);
        pose[bone].TransformPoint(q);
        sum = sum + q * weight;
      }
      return sum;
    };

    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    // Rebuild makes the device data from the container set just before; the buffers, parts and
    // bounds are read only after it.
    node->Rebuild();
    cGeometryNodeRenderData& rd = node->GetRenderData();
    const cGeometryRenderInfo* info = rd.GetRenderInfo();
    ASSERT_EQ(info->mnPartCount, c->GetGroupCount()) << "every piece drawn";
    // Reads the buffers back as bytes: stream 0 holds the positions, stream 1 the blend indices
    // and weights, and the third is the index buffer.
    const auto vb0 = Read(rd.GetVertexBuffer(0)), vb1 = Read(rd.GetVertexBuffer(1)), ib = Read(rd.GetIndexBuffer());
    ASSERT_FALSE(vb0.empty() || vb1.empty() || ib.empty());
    const cGeometrySkinInfo* skin = rd.GetSkinInfo();
    // One box per transform, also for those no vertex uses.
    ASSERT_EQ(skin->mnBoneBoundsCount, k.transforms);
    // Empty boxes to start with, filled by the loop below from all parts and compared once they
    // are complete.
    std::vector<cBoundingBox> boneBoxes(k.transforms, cBoundingBox::Empty());
    for (uint32 pi = 0; pi < info->mnPartCount; ++pi) {
      const cGeometryRenderPartInfo* part = rd.GetPart(pi);
      ASSERT_GE(part->mnGroupIndex, 0);
      const cGeomGroup& g = c->GetGroupInfo(uint32(part->mnGroupIndex));
      SCOPED_TRACE(g.msName);
      // Generate names the groups g0 to g5, so the second character is the number of the source
      // group.
      const SourceGroup& sg = s.groups[size_t(g.msName[1] - '0')];
      const SourceLinkage& l = s.linkages[sg.linkage];
      // A part covers the vertices from its smallest index to its largest. For indices 4 to 30 the
      // base vertex moves up by 4, the count is 27 and the device index of vertex 4 is 0.
      const auto [low, high] = std::minmax_element(g.mVertexIndices.begin(), g.mVertexIndices.end());
      EXPECT_EQ(part->mnBaseVertex, rd.GetLinkages()[g.mnLinkage].mnBaseVertex + *low);
      EXPECT_EQ(part->mnVertexCount, uint32(*high - *low + 1));
      // The part's bone list must be as long as the palette; an entry left out would shift the
      // slots behind it to other bones.
      EXPECT_EQ(part->mBoneList.size(), g.mRemappedBoneIndices.size()) << "every palette entry is a transform";
      cJQGraphic4VertexFormat* f = part->mpFormat;
      cJQGraphic4VertexElement posEl, blendEl, weightEl;
      f->FindElement(&posEl, kUsagePosition, 0);
      f->FindElement(&blendEl, kUsageBlendIndices, 0);
      f->FindElement(&weightEl, kUsageWeights, 0);
      // Offsets are asked from the vertex format, so the test holds no assumption about the layout
      // within a stream.
      const uint32 posOffset = f->GetElementOffset(posEl.stream, posEl.position);
      // An element that was not found has the type none, which is how an unskinned part is told.
      const bool skinned = blendEl.type != kVertexElementNone;
      EXPECT_EQ(skinned, l.skinned);
      const cGeomRange<uint16> position = c->GetLinkageClassIndexRange(g.mnLinkage, 0);
      for (size_t n = 0; n < g.mVertexIndices.size(); ++n) {
        // Indices are two bytes each and start at the part's own place in the common index buffer.
        const uint16 index = At<uint16>(ib, 2 * (size_t(part->mnStartIndex) + n));
        ASSERT_EQ(index, g.mVertexIndices[n] - *low) << "16-bit index from the smallest one";
        // Adding the base vertex again gives the place in the whole vertex buffer.
        const size_t vertex = size_t(part->mnBaseVertex) + index;
        const cVector3 p(At<float>(vb0, vertex * part->mnStride0 + posOffset),
                         At<float>(vb0, vertex * part->mnStride0 + posOffset + 4),
                         At<float>(vb0, vertex * part->mnStride0 + posOffset + 8));
        const uint16 entry = position[g.mVertexIndices[n]];
        // Exact equality is right here: positions are copied to the device without any arithmetic.
        ASSERT_EQ(p, s.positions[entry]);
        EXPECT_TRUE(Contains(part->mBounds, p, 0.0f));
        EXPECT_TRUE(Contains(info->mBounds, p, 0.0f));
        // A vertex without blend data counts for bone 0's box at its plain position, with no
        // transform applied.
        if (!skinned) {
          boneBoxes[0].ExtendByPoint(p);
          continue;
        }
        const size_t at1 = vertex * part->mnStride1;
        const uint32 blend = At<uint32>(vb1, at1 + f->GetElementOffset(1, blendEl.position));
        // As in the container, the type plus one is the number of weights.
        const uint32 weightCount = weightEl.type + 1;
        std::vector<std::pair<uint32, float>> have;
        for (uint32 i = 0; i < weightCount; ++i) {
          const uint32 slot = (blend >> (8 * i)) & 0xFF;
          if (slot == 0xFF) continue;
          ASSERT_LT(slot, part->mBoneList.size());
          // The blend byte is a slot of the part's bone list, and the list gives the transform.
          have.emplace_back(part->mBoneList[slot],
                            At<float>(vb1, at1 + f->GetElementOffset(1, weightEl.position) + 4 * i));
        }
        const uint32 source = uint32(std::find(l.positionOf.begin(), l.positionOf.end(), entry) - l.positionOf.begin());
        ASSERT_LT(source, l.positionOf.size());
        std::vector<std::pair<uint32, float>> want = expected[sg.linkage][source].influences;
        const cVector3 a = posed(p, want), b = posed(p, have);
        EXPECT_NEAR((a - b).Length(), 0.0f, 1e-3f) << "posed vertex of position " << entry;
        // The bone box of the vertex's strongest bone (bone 0 for a vertex of no bone).
        std::sort(want.begin(), want.end());
        // The first sort puts the bones in order and the second, being stable, keeps it between
        // equal weights, so a tie goes to the lower bone.
        std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        const uint32 t = want.empty() ? 0 : want[0].first;
        // The box is taken with the bone's own transform only; the pose plays no part in it.
        cVector3 q = p;
        s.transforms[t].TransformPoint(q);
        boneBoxes[t].ExtendByPoint(q);
      }
    }
    for (uint32 t = 0; t < k.transforms; ++t) {
      SCOPED_TRACE(t);
      const cBoundingBox& got = skin->mpBoneBounds[t];
      // An empty box has its minimum above its maximum, and the builder must leave it like that
      // instead of giving the bone a box around the origin.
      if (boneBoxes[t].mvMin.x > boneBoxes[t].mvMax.x) {
        EXPECT_GT(got.mvMin.x, got.mvMax.x) << "a bone no vertex selects keeps an empty box";
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(got.mvMin[a], boneBoxes[t].mvMin[a], 1e-4f);
        EXPECT_NEAR(got.mvMax[a], boneBoxes[t].mvMax[a], 1e-4f);
      }
    }
  }
}

}  // namespace
