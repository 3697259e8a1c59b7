// The process deformations builder on meshes made by the indexed mesh
// builder and on hand-built containers: influence pruning and layouts, the
// maximum settings, bone-palette pieces, morph layers, and the invariants of
// the whole chain on a skinned, morphed mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"

namespace {

using tList = std::vector<uint32>;

class ProcessDeformations : public sgtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    mesh = new cIndexedMeshBuilder();
    mesh->Begin(false);
  }
  void TearDown() override {
    mFrameWork.UnregisterService(properties);
    SceneGraphTest::TearDown();
  }
  void Set(const char* name, const AnyValue& v) { ASSERT_TRUE(properties->SetValue(name, v)); }

  // `count` positions along x.
  void Positions(uint32 count) {
    for (uint32 i = 0; i < count; ++i) mesh->AddPosition(cVector3(float(i), float(i % 7), 0));
  }
  void Triangle(uint32 a, uint32 b, uint32 c) {
    mesh->BeginPolygon();
    const uint32 p[3] = {a, b, c};
    mesh->AddPositionIndices(3, p, 0);
    mesh->EndPolygon();
  }
  // The mesh ended, built, and run through the builder (after the compactor
  // and the bounding volume builder with `chain`).
  cJQRefPtr<cGeometryDataContainer> Processed(bool chain = false) {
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
  static const cGeomElement* Listed(const cGeometryDataContainer& c, uint32 linkage, uint32 usage, uint32 index = 0) {
    for (uint16 e : c.GetLinkageInfo(linkage).mEltArrayIndices)
      if (c.GetElementInfo(e).mnUsage == usage && c.GetElementInfo(e).mnUsageIndex == index)
        return &c.GetElementInfo(e);
    return nullptr;
  }
  static uint32 Blend(const cGeomElement& e, uint32 v) {
    uint32 x = 0;
    std::memcpy(&x, e.mData.data() + v * 4, 4);
    return x;
  }
  static float Weight(const cGeomElement& e, uint32 v, uint32 i) {
    const uint32 w = e.mnDataType + 1;
    float x = 0;
    std::memcpy(&x, e.mData.data() + (v * w + i) * 4, 4);
    return x;
  }
  // The linkage vertex whose position element entry is `position`.
  static uint32 VertexOf(const cGeometryDataContainer& c, uint32 linkage, uint32 position) {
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
  const float w[6] = {0.5f, 0.3f, 0.15f, 0.04f, 0.01f, 0.005f};
  for (uint32 b = 0; b < 6; ++b) mesh->AddBoneInfluence(b, 0, w[b]);
  mesh->AddBoneInfluence(4, 1, 1.0f);  // vertex 1: one bone; vertex 2: none (bound to bone 0)
  Triangle(0, 1, 2);
  auto c = Processed();
  for (uint32 e = 0; e < c->GetElementCount(); ++e) EXPECT_NE(c->GetElementInfo(e).mnUsage, kUsageBoneWeight);
  ASSERT_EQ(c->GetLinkageCount(), 1u);
  ASSERT_EQ(c->GetGroupCount(), 1u);
  const cGeomElement* blend = Listed(*c, 0, kUsageBlendIndices);
  const cGeomElement* weights = Listed(*c, 0, kUsageWeights);
  ASSERT_TRUE(blend && weights);
  EXPECT_EQ(weights->mnDataType, kGeomFloat3) << "three weights stored";
  const cGeomGroup& g = c->GetGroupInfo(0);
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
    for (uint32 i = 0; i < 4; ++i) used += ((Blend(*blend, 0) >> (8 * i)) & 0xFF) != 0xFF;
    // The rebuild reads at most three bones per vertex back.
    EXPECT_EQ(used, std::min(k.keptBytes, 3u)) << k.what;
    float sum = 0;
    for (uint32 i = 0; i <= weights->mnDataType; ++i) sum += Weight(*weights, 0, i);
    if (k.dataType != kGeomFloat3 || k.keptBytes <= 3) {
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << k.what;
    }
    if (k.maximum) Set("geomMaxBoneInfluencesPerVertex", AnyUint32(4));
  }
}

TEST_F(ProcessDeformations, PiecesKeepFewerThanSixtyBonesAndEveryTriangleOnce) {
  // 100 triangles of their own vertices, triangle k bound to bone k, and
  // three positions no bone moves.
  Positions(303);
  mesh->SetBoneCount(100);
  for (uint32 k = 0; k < 100; ++k) {
    for (uint32 i = 0; i < 3; ++i) mesh->AddBoneInfluence(k, 3 * k + i, 1.0f);
    Triangle(3 * k, 3 * k + 1, 3 * k + 2);
  }
  // A second, unskinned group (it has normals) under two names on one linkage.
  mesh->AddNormal(cVector3(0, 0, 1));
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
  for (uint32 g = 0; g < c->GetGroupCount(); ++g)
    (c->GetGroupInfo(g).mnBoneCount ? skinned : plain).push_back(g);
  ASSERT_EQ(skinned.size(), 2u) << "100 bones: a piece of 59 and one of 41";
  EXPECT_EQ(c->GetGroupInfo(skinned[0]).mnBoneCount, 59u);
  EXPECT_EQ(c->GetGroupInfo(skinned[1]).mnBoneCount, 41u);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(c->GetGroupInfo(plain[0]).mnLinkage, c->GetGroupInfo(plain[1]).mnLinkage) << "the linkage copied once";
  EXPECT_EQ(c->GetLinkageCount(), 3u);
  std::multiset<uint16> positionsSeen;
  for (uint32 g : skinned) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    EXPECT_EQ(c->GetLinkageInfo(group.mnLinkage).mnVertexCount * 1u, group.mVertexIndices.size())
        << "a piece holds exactly the vertices its triangles use";
    const cGeomElement* blend = Listed(*c, group.mnLinkage, kUsageBlendIndices);
    ASSERT_NE(blend, nullptr);
    const cGeomRange<uint16> pos = c->GetLinkageClassIndexRange(group.mnLinkage, 0);
    for (uint16 v : group.mVertexIndices) {
      positionsSeen.insert(pos[v]);
      const uint32 slot = Blend(*blend, v) & 0xFF;
      ASSERT_LT(slot, group.mnBoneCount);
      EXPECT_EQ(group.mRemappedBoneIndices[slot], pos[v] / 3) << "the palette slot names the vertex's bone";
    }
  }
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
  for (uint32 k = 1; k <= 20; ++k) Triangle(0, k, k + 1);
  mesh->AddNormal(cVector3(0, 0, 1));
  mesh->BeginPolygon();
  const uint32 shared[3] = {1, 2, 3};
  mesh->AddPositionIndices(3, shared, 0);
  mesh->AddNormalIndex(0);
  mesh->EndPolygon();
  auto c = Processed();
  ASSERT_EQ(c->GetGroupCount(), 2u);
  const cGeomGroup& fan = c->GetGroupInfo(0).mnBoneCount == 21 ? c->GetGroupInfo(0) : c->GetGroupInfo(1);
  const cGeomGroup& other = &fan == &c->GetGroupInfo(0) ? c->GetGroupInfo(1) : c->GetGroupInfo(0);
  EXPECT_EQ(fan.mnBoneCount, 21u) << "one piece";
  std::vector<uint16> firstUse;
  for (uint16 b : fan.mRemappedBoneIndices) firstUse.push_back(b);
  for (uint16 i = 0; i < 21; ++i) EXPECT_EQ(firstUse[i], i) << "palette in order of first use";
  EXPECT_EQ(c->GetLinkageInfo(fan.mnLinkage).mnVertexCount, 22u);
  EXPECT_EQ(fan.mVertexIndices[0], 0u);
  EXPECT_EQ(fan.mVertexIndices[1], 1u);
  EXPECT_NE(fan.mnLinkage, other.mnLinkage) << "separate pieces, separate linkages";
  EXPECT_EQ(c->GetLinkageInfo(other.mnLinkage).mnVertexCount, 3u) << "the shared vertices present in both";
  EXPECT_EQ(other.mRemappedBoneIndices, (std::vector<uint16>{0, 1, 2}));
}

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
  for (uint32 e = 0; e < c->GetElementCount(); ++e) EXPECT_NE(c->GetElementInfo(e).mnUsage, kUsageMorphPositionDelta);
  const cGeomElement* targets = Listed(*c, 0, kUsageTargetIndices);
  ASSERT_NE(targets, nullptr);
  for (uint32 j = 0; j < 4; ++j) ASSERT_NE(Listed(*c, 0, kUsagePosDelta, j), nullptr) << j;
  EXPECT_EQ(Listed(*c, 0, kUsagePosDelta, 4), nullptr);
  EXPECT_EQ(Listed(*c, 0, kUsageNormDelta, 0), nullptr) << "no normal deltas";
  const uint32 v0 = VertexOf(*c, 0, 0), v1 = VertexOf(*c, 0, 1);
  EXPECT_EQ(Blend(*targets, v0), 0x01020304u) << "targets 4, 3, 2, 1 by size; target 0 dropped";
  EXPECT_EQ(Blend(*targets, v1), 0u);
  float x = 0;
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
  const float tangents[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  const uint32 tan = c->AddElement(kUsageTangent, 0, kGeomFloat3, kGeomClassVertex);
  c->SetElementData(tan, 4, tangents, sizeof tangents, nullptr, 0);
  const float one[2] = {1, 1};
  const uint16 who[2] = {2, 3};
  const uint32 w = c->AddElement(kUsageBoneWeight, 0, kGeomFloat1, 0);
  c->SetElementData(w, 4, one, sizeof one, who, 2);
  const uint32 l = c->AddLinkage();
  for (uint32 e : {p, tan, w}) c->AddLinkageElement(l, e);
  c->SetLinkageVertexCount(l, 4);
  const uint32 g = c->AddGroup(kGeomLineList, "wire", l, -1);
  const uint16 lines[2] = {3, 2};  // one line of vertices 3 and 2
  c->SetGroupVertexIndices(g, lines, 2);
  c->AddTransform(cRigidTransform());
  cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
  pd->Build(c.get());
  ASSERT_EQ(c->GetGroupCount(), 1u);
  const cGeomGroup& out = c->GetGroupInfo(0);
  EXPECT_EQ(out.mnPrimitiveType, kGeomLineList);
  EXPECT_EQ(out.mVertexIndices, (std::vector<uint16>{0, 1}));
  ASSERT_EQ(c->GetLinkageInfo(out.mnLinkage).mnVertexCount, 2u);
  EXPECT_EQ(c->GetLinkageInfo(out.mnLinkage).mClassIndices[0], (std::vector<uint16>{3, 2}));
  const cGeomElement* own = Listed(*c, out.mnLinkage, kUsageTangent);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(own->mData.size(), 24u);
  float first = 0;
  std::memcpy(&first, own->mData.data(), 4);
  EXPECT_EQ(first, 3.0f) << "local vertex 0 is source vertex 3";
}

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
  EXPECT_EQ(c->GetLinkageInfo(0).mEltArrayIndices, (std::vector<uint16>{0}));
  EXPECT_EQ(Listed(*c, 0, kUsageBlendIndices), nullptr);
}

TEST_F(ProcessDeformations, ASkinnedMorphedMeshThroughTheChainKeepsItsInvariants) {
  // Indexed mesh, compactor, bounding volume, process deformations. A 6 x 6
  // grid of quads, each vertex bound to up to three of 70 bones,
  // two morph targets.
  const uint32 side = 7;
  Positions(side * side);
  mesh->AddNormal(cVector3(0, 0, 1));
  mesh->SetBoneCount(70);
  for (uint32 v = 0; v < side * side; ++v)
    for (uint32 k = 0; k < 1 + v % 3; ++k) mesh->AddBoneInfluence((v * 7 + k * 13) % 70, v, 0.2f + 0.1f * float(k));
  mesh->SetMorphTargetCount(2);
  for (uint32 v = 0; v < side * side; v += 2) mesh->AddMorphPositionDelta(v % 4 / 2, v, cVector3(0, 0, 0.5f));
  mesh->SetGroupName("skin");
  for (uint32 y = 0; y + 1 < side; ++y)
    for (uint32 x = 0; x + 1 < side; ++x) {
      const uint32 a = y * side + x;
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
        if (slot != 0xFF) {
          EXPECT_LT(slot, group.mnBoneCount);
          sum += Weight(*weights, v, i);
        }
      }
      EXPECT_NEAR(sum, 1.0f, 1e-4f);
    }
    EXPECT_NE(Listed(*c, group.mnLinkage, kUsageTargetIndices), nullptr);
  }
  EXPECT_EQ(triangles, 72u) << "every triangle kept once";
  // The result is a container its own reader accepts.
  cSGMemoryWriter out;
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
  cSGMemoryWriter expect;
  expect.WriteClassDescriptor({"cProcessDeformationsBuilder", kClsidProcessDeformationsBuilder, 1});
  expect.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  EXPECT_EQ(out.mBytes, expect.mBytes);
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(pd->Read(in));
  cSGMemoryReader cut(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size() - 2);
  EXPECT_FALSE(pd->Read(cut));
  void* p = nullptr;
  ASSERT_TRUE(pd->QueryInterface(kIIDProcessDeformationsBuilder, &p));
  static_cast<cGeometryBuilder*>(p)->Release();
  EXPECT_STREQ(pd->GetName(), "ProcessDeformationsBuilder");
}

}  // namespace
