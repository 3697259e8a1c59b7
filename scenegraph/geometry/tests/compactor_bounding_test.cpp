// The compactor's dense renumbering with and without splitting and its
// 16-bit limit, and the bounding volume builder's whole-model and per-bone
// meshes, group names and stored forms.
#include <gtest/gtest.h>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;

// Each test starts from the empty container made by SetUp(), and tests that need a clean one
// midway call SetUp() again. Linkage() and Group() then fill it, a builder's Build() works on it
// in place, and the expectations read the result back through the container.
class CompactorBounding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  }
  // A linkage of `n` vertices over `n` positions (x = vertex number), its
  // position class list 100 + i when `listed`.
  uint32 Linkage(uint32 n, bool listed) {
    // Item i has x = i for i < n and all other coordinates are 0, so a vertex can be recognised by
    // its position after a build.
    std::vector<float> pos(size_t(n) * 3, 0.0f);
    for (uint32 i = 0; i < n; ++i) pos[size_t(i) * 3] = float(i);
    // A listed linkage needs 100 more items because its highest class index is 100 + n - 1. With n
    // = 10 that is item 109, the last of 110.
    const uint32 items = listed ? n + 100 : n;
    pos.resize(size_t(items) * 3, 0.0f);
    const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
    c->SetElementData(p, items, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, p);
    c->SetLinkageVertexCount(l, n);
    if (listed) {
      tIdx list(n);
      for (uint32 i = 0; i < n; ++i) list[i] = uint16(100 + i);
      c->SetLinkageClassIndices(l, 0, list.data(), n);
    }
    return l;
  }
  // The default name "g" matters to the bounding volume test, which later asks for the group by
  // the name "G".
  uint32 Group(uint32 linkage, const tIdx& indices, const char* name = "g") {
    const uint32 g = c->AddGroup(kGeomTriangleList, name, linkage, -1);
    c->SetGroupVertexIndices(g, indices.data(), uint32(indices.size()));
    return g;
  }
  cJQRefPtr<cGeometryDataContainer> c;
};

TEST_F(CompactorBounding, CompactorNumbersVerticesInOrderOfFirstUse) {
  const uint32 l = Linkage(10, true);
  // First use gives 7 -> 0, 3 -> 1 and 9 -> 2. The second 7 reuses number 0, so four indices need
  // only three vertices.
  Group(l, {7, 3, 7, 9});
  cJQRefPtr<cCompactorBuilder> b(new cCompactorBuilder());
  b->Build(c.get());
  EXPECT_EQ(c->GetLinkageInfo(l).mnVertexCount, 3u);
  EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices, (tIdx{0, 1, 0, 2}));
  // The class list follows the vertices to their new places: new vertex 0 was vertex 7, whose
  // entry was 100 + 7 = 107.
  EXPECT_EQ(c->GetLinkageInfo(l).mClassIndices[0], (tIdx{107, 103, 109}));
  // Linkage() sets no list for slot 1. Once vertices are renumbered, the vertex number no longer
  // equals the old one, so the old numbers 7, 3, 9 have to be spelled out.
  EXPECT_EQ(c->GetLinkageInfo(l).mClassIndices[1], (tIdx{7, 3, 9})) << "written out in full";
}

TEST_F(CompactorBounding, SplittingGivesSharedVerticesARunPerGroup) {
  // Both groups use vertex 5. With splitting, group 0 takes 0 and 1 and group 1 takes 2 and 3,
  // four vertices in all. Without it vertex 5 keeps number 0 and vertex 6 becomes 2, which makes
  // three.
  const struct {
    bool split;
    uint32 vertices;
    tIdx second;
  } cases[] = {{true, 4, {2, 3}}, {false, 3, {0, 2}}};
  for (const auto& k : cases) {
    // Build() rewrites the container, so each case needs a new one; that also makes the two groups
    // numbers 0 and 1 again.
    SetUp();
    const uint32 l = Linkage(10, false);
    Group(l, {5, 8});
    Group(l, {5, 6});
    cJQRefPtr<cCompactorBuilder> b(new cCompactorBuilder());
    b->SetSplitSharedVertices(k.split);
    b->Build(c.get());
    EXPECT_EQ(c->GetLinkageInfo(l).mnVertexCount, k.vertices) << k.split;
    EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices, (tIdx{0, 1}));
    EXPECT_EQ(c->GetGroupInfo(1).mVertexIndices, k.second) << k.split;
  }
}

TEST_F(CompactorBounding, CompactorLeavesWhatItCannotRenumber) {
  // No indices at all: nothing changes.
  const uint32 l = Linkage(4, true);
  // A group without indices uses no vertex, yet the linkage must keep its 4 vertices and not
  // shrink to 0.
  Group(l, {});
  cJQRefPtr<cCompactorBuilder> b(new cCompactorBuilder());
  b->Build(c.get());
  EXPECT_EQ(c->GetLinkageInfo(l).mnVertexCount, 4u);

  // Two groups that each use all 65536 vertices: splitting would need twice
  // as many numbers; the linkage stays as it was.
  SetUp();
  // 65536 vertices are the most that 16-bit indices can number. A separate run for each of the two
  // groups would take 131072.
  const uint32 big = Linkage(65536, false);
  tIdx all(65536);
  // The indices run downwards because numbering by first use would turn them into 0, 1, 2 and so
  // on. An ascending list would look the same whether or not the group had been renumbered.
  for (uint32 i = 0; i < 65536; ++i) all[i] = uint16(65535 - i);
  Group(big, all);
  Group(big, all);
  b->Build(c.get());
  EXPECT_EQ(c->GetLinkageInfo(big).mnVertexCount, 65536u);
  EXPECT_EQ(c->GetGroupInfo(1).mVertexIndices, all);
  // The linkage had no class list, and a renumbering would have written one, so an empty list
  // shows that it was left alone.
  EXPECT_TRUE(c->GetLinkageInfo(big).mClassIndices[0].empty());

  // The split flag is not stored.
  b->SetSplitSharedVertices(false);
  // The flag is false when written, and the same object reads the data back. Finding true
  // afterwards means that Read() sets the flag to true and does not keep the object's earlier
  // value.
  cSGMemoryWriter out;
  ASSERT_TRUE(b->Write(out));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(b->Read(in));
  EXPECT_TRUE(b->GetSplitSharedVertices());
}

TEST_F(CompactorBounding, WholeModelMeshWithoutBoneWeights) {
  const uint32 l = Linkage(6, false);
  // Vertex 3 is left out and 4 is the highest used, so the mesh gets five vertices with a gap at
  // 3, although the linkage has six.
  Group(l, {0, 1, 4, 4, 1, 2});
  Group(l, {0, 1}, "lines");  // fewer than three: no triangle
  c->AddTransform(cRigidTransform());
  c->AddTransform(cRigidTransform());
  cJQRefPtr<cBoundingVolumeBuilder> b(new cBoundingVolumeBuilder());
  b->Build(c.get());
  cGeometryMesh* mesh = c->GetBoundingMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->mVertices.size(), 5u) << "highest used position + 1";
  EXPECT_EQ(mesh->mIndices, (tIdx{0, 1, 4, 4, 1, 2}));
  EXPECT_EQ(mesh->mVertices[4].x, 4.0f);
  EXPECT_EQ(mesh->mVertices[3], cVector3()) << "unused vertices stay at the origin";
  EXPECT_EQ(c->GetBoneMeshCount(), 2u) << "every transform gets an entry";
  EXPECT_EQ(c->GetBoneMesh(0), nullptr);

  // Only named groups, and none named: no mesh.
  b->SetNamedGroupsOnly(true);
  // The container still holds the mesh of the first build, so the null result also shows that a
  // rebuild removes an old mesh.
  b->Build(c.get());
  EXPECT_EQ(c->GetBoundingMesh(), nullptr);
  b->AddBoundingGroupName("G");
  b->Build(c.get());
  EXPECT_NE(c->GetBoundingMesh(), nullptr) << "names match without regard to case";
}

TEST_F(CompactorBounding, PerBoneMeshesOfDominatedTriangles) {
  const uint32 l = Linkage(5, false);
  Group(l, {0, 1, 2, 2, 3, 4});
  // Transform t moves by t along y. The y of a mesh vertex therefore tells which bone's transform
  // was applied to it.
  for (int t = 0; t < 6; ++t) c->AddTransform(cRigidTransform(cVector3(0, float(t), 0), cQuaternion::Identity()));
  // The weights are sparse: w[i] belongs to vertex who[i], so both vectors need the same length.
  // The bone number is passed as the element's usage index.
  auto weights = [&](uint32 bone, std::vector<uint16> who, std::vector<float> w) {
    const uint32 e = c->AddElement(kUsageBoneWeight, bone, kGeomFloat1, 0);
    c->SetElementData(e, 5, w.data(), uint32(w.size() * 4), who.data(), uint32(who.size()));
  };
  // Vertex 0 goes to bone 2, which alone of the bones with a transform has a weight there. Vertex
  // 2 goes to bone 5 with 0.9.
  weights(2, {0, 1, 3}, {0.6f, 0.5f, 0.5f});
  weights(5, {1, 2, 3}, {0.5f, 0.9f, 0.5f});  // ties at 1 and 3: bone 2 (earlier) keeps them
  // Its weight of 1 is the greatest at every vertex, so this bone would win them all if it were
  // counted.
  weights(9, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1});  // no transform 9: ignored
  // Vertex 4 has no weight: bone 0.
  cJQRefPtr<cBoundingVolumeBuilder> b(new cBoundingVolumeBuilder());
  b->Build(c.get());
  EXPECT_EQ(c->GetBoundingMesh(), nullptr) << "skinned: no whole-model mesh";
  ASSERT_EQ(c->GetBoneMeshCount(), 6u);
  // Triangle (0, 1, 2): bones 2, 2, 5; triangle (2, 3, 4): bones 5, 2, 0.
  ASSERT_NE(c->GetBoneMesh(2), nullptr);
  // A bone receives each triangle in which it dominates at least one corner, so one triangle can
  // be in several meshes. The indices keep the original vertex numbers.
  EXPECT_EQ(c->GetBoneMesh(2)->mIndices, (tIdx{0, 1, 2, 2, 3, 4}));
  ASSERT_NE(c->GetBoneMesh(5), nullptr);
  EXPECT_EQ(c->GetBoneMesh(5)->mIndices, (tIdx{0, 1, 2, 2, 3, 4}));
  ASSERT_NE(c->GetBoneMesh(0), nullptr);
  EXPECT_EQ(c->GetBoneMesh(0)->mIndices, (tIdx{2, 3, 4}));
  // Transform 0 does not move anything, so vertex 4 keeps its position (4, 0, 0).
  EXPECT_EQ(c->GetBoneMesh(0)->mVertices[4], cVector3(4, 0, 0));
  EXPECT_EQ(c->GetBoneMesh(5)->mVertices[2], cVector3(2, 5, 0)) << "in the bone's space";
  // Bone 1 dominates no vertex. Its entry exists, as the count of 6 shows, but holds no mesh.
  EXPECT_EQ(c->GetBoneMesh(1), nullptr);
}

TEST_F(CompactorBounding, BoundingVolumeStreams) {
  cJQRefPtr<cBoundingVolumeBuilder> b(new cBoundingVolumeBuilder());
  b->AddBoundingGroupName("Wall");
  b->AddBoundingGroupName("floor");
  // This repeats "Wall" apart from case, so it adds nothing and the first spelling stays. The
  // order ignores case too: by character code "Wall" would come before "floor".
  b->AddBoundingGroupName("WALL");
  EXPECT_EQ(b->GetNames(), (std::vector<std::string>{"floor", "Wall"}));
  b->SetNamedGroupsOnly(true);
  cSGMemoryWriter out;
  ASSERT_TRUE(b->Write(out));
  cJQRefPtr<cBoundingVolumeBuilder> back(new cBoundingVolumeBuilder());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(back->Read(in));
  EXPECT_TRUE(back->GetNamedGroupsOnly());
  EXPECT_TRUE(back->HasBoundingGroupName("FLOOR"));

  // A version 1 record made of the two class descriptors alone, with neither flag nor names. It is
  // read into a builder that already has both, so Read() must reset them to false and empty.
  cSGMemoryWriter v1;
  v1.WriteClassDescriptor({"cBoundingVolumeBuilder", kClsidBoundingVolumeBuilder, 1});
  v1.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  cSGMemoryReader in1(reinterpret_cast<const uint8*>(v1.mBytes.data()), v1.mBytes.size());
  ASSERT_TRUE(back->Read(in1));
  EXPECT_FALSE(back->GetNamedGroupsOnly());
  EXPECT_TRUE(back->GetNames().empty());

  // Without its last three bytes the record ends too early, and Read() has to report that by
  // returning false.
  std::string cut = out.mBytes;
  cut.resize(cut.size() - 3);
  cSGMemoryReader bad(reinterpret_cast<const uint8*>(cut.data()), cut.size());
  EXPECT_FALSE(back->Read(bad));
  void* p = nullptr;
  // QueryInterface hands out a reference of its own, which the Release() below gives back.
  ASSERT_TRUE(b->QueryInterface(kIIDBoundingVolumeBuilder, &p));
  static_cast<cGeometryBuilder*>(p)->Release();
}

}  // namespace
