// The archetype step's two paths compared bit for bit, and the vertex
// transfer onto bound meshes over a variant and meshes made by hand.
#include <cstring>
#include <random>

#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace {

sKVFaceVertex Record(float32 x, float32 y, float32 z) {
  sKVFaceVertex r;
  r.position[0] = r.base[0] = x;
  r.position[1] = r.base[1] = y;
  r.position[2] = r.base[2] = z;
  return r;
}

TEST_F(FaceWorld, TheFourFloatAndThePlainArchetypePathsAgreeBitForBit) {
  cKVFaceSystem& face = MakeFaceSystem();
  std::mt19937 random(154);
  std::uniform_real_distribution<float32> coord(-50.0f, 50.0f), unit(-0.5f, 1.5f);
  // Records in three groups with random positions and spare words, random
  // targets, and a random mask with some zeros and a short tail.
  std::unique_ptr<cKVFaceVariant> variants[2] = {std::make_unique<cKVFaceVariant>(3, 1, 0),
                                                 std::make_unique<cKVFaceVariant>(3, 1, 0)};
  const size_t sizes[3] = {997, 3, 512};
  size_t total = 0;
  for (size_t g = 0; g < 3; ++g) {
    for (auto& v : variants) v->groups.emplace_back();
    for (size_t i = 0; i < sizes[g]; ++i, ++total) {
      sKVFaceVertex r = Record(coord(random), coord(random), coord(random));
      const uint32 word = random();
      std::memcpy(&r.position[3], &word, 4);
      for (auto& v : variants) v->groups[g].push_back(r);
    }
  }
  tKVFaceVector<sKVFacePoint> targets;
  for (size_t i = 0; i < total * 2; ++i) targets.push_back({coord(random), coord(random), coord(random)});
  auto& table = face.Tables().firstNamed;
  table.resize(kFaceAgeGenderPlaces);
  table[KVFaceAgeGenderKey(3, 1)]["arch"][0] = targets;
  tKVFaceVector<float32>& mask = face.GetBlendResultList(3, 1, 0);
  for (size_t i = 0; i + 7 < total; ++i) mask.push_back(i % 5 == 0 ? 0.0f : unit(random));

  for (float32 value : {0.3f, 1.0f, -0.7f, 0.123456f}) {
    const sKVBlendEntry entry{"arch", kBlendArchetype, 0, value, {}};
    face.SetUseSSE(true);
    face.ApplyArchetypeEntry(entry, *variants[0]);
    face.SetUseSSE(false);
    face.ApplyArchetypeEntry(entry, *variants[1]);
    for (size_t g = 0; g < 3; ++g)
      for (size_t i = 0; i < sizes[g]; ++i) {
        const sKVFaceVertex &a = variants[0]->groups[g][i], &b = variants[1]->groups[g][i];
        ASSERT_EQ(0, std::memcmp(a.position, b.position, 16)) << value << " " << g << " " << i;
        ASSERT_EQ(0, std::memcmp(a.previous, b.previous, 12));
      }
  }
  // Masked records did not move; records past the mask moved.
  const sKVFaceVertex& still = variants[0]->groups[0][5];
  EXPECT_EQ(0, std::memcmp(still.position, still.base, 12));
  const sKVFaceVertex& last = variants[0]->groups[2].back();
  EXPECT_NE(0, std::memcmp(last.position, last.base, 12));
}

// A variant of one group of four records: record k sits at (k, 0, 0) and
// has moved by (0, k + 1, 0).
std::unique_ptr<cKVFaceVariant> MovedVariant() {
  auto v = std::make_unique<cKVFaceVariant>(3, 0, 0);
  v->groups.emplace_back();
  for (int k = 0; k < 4; ++k) {
    sKVFaceVertex r = Record(float32(k), 0, 0);
    r.position[1] = float32(k + 1);
    v->groups[0].push_back(r);
  }
  return v;
}

uint32 Face(uint32 group, uint32 index, uint32 flags = 0) { return (index << 16) | (group << 2) | flags; }
uint32 Follow(uint32 vertex) { return (vertex << 16) | kBoundVertexFollow; }

TEST_F(FaceWorld, TransferCopiesAveragesAndFollows) {
  cKVFaceSystem& face = MakeFaceSystem();
  auto v = MovedVariant();
  sKVBoundMesh& mesh = v->boundMeshes.emplace_back();
  for (int k = 0; k < 8; ++k) mesh.base.push_back({10.0f * k, 0, 0});
  mesh.output.assign(8, {-1, -1, -1});
  mesh.vertexMap = {
      {0, Face(0, 2)},                                      // one entry: base + (0, 3, 0)
      {1, Face(0, 0)}, {1, Face(0, 3)},                     // two: the mean of base + 1 and base + 4
      {2, Face(0, 1, kBoundVertexCopy)},                    // a copy alone: the face position
      {3, Face(0, 1, kBoundVertexCopy)}, {3, Face(0, 0)},   // copy then average: the average wins
      {4, Follow(1)},                                       // follows vertex 1's move
      {5, Follow(6)},                                       // follows a vertex that did not move
      {6, Face(0, 9)}, {6, Face(3, 0)}, {70, Face(0, 0)},   // outside the face or the mesh: passed over
      {7, Follow(99)},
  };
  // Vertex 6 has no usable entry: it keeps its output; make it its base.
  mesh.output[6] = mesh.base[6];
  face.TransferFaceVertices(*v, mesh);
  const sKVFacePoint expected[8] = {{0, 3, 0}, {10, 2.5f, 0}, {1, 2, 0}, {30, 1, 0},
                                    {40, 2.5f, 0}, {50, 0, 0}, {60, 0, 0}, {-1, -1, -1}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(mesh.output[k].x, expected[k].x) << k;
    EXPECT_FLOAT_EQ(mesh.output[k].y, expected[k].y) << k;
    EXPECT_FLOAT_EQ(mesh.output[k].z, expected[k].z) << k;
  }
}

TEST_F(FaceWorld, TransferWritesTheOutputsIntoTheMeshGeometryRunByRun) {
  cKVFaceSystem& face = MakeFaceSystem();
  auto v = MovedVariant();
  // The mesh: two groups, so two position elements (0 and 3) of 4 items.
  std::vector<FaceGroup> groups(2);
  for (FaceGroup& g : groups) {
    for (int k = 0; k < 4; ++k) g.vertices.push_back({float32(k), 0, 0, 0, 0, 1, 0, 0});
    g.indices = {0, 1, 2, 1, 2, 3};
  }
  struct Case {
    const char* what;
    bool shape;
    std::vector<uint32> placements;
    // y of element 0's and element 3's items after the transfer
    std::vector<float32> first, second;
  };
  const Case cases[] = {
      {"two runs", true, {0x00010000, 0x00030000, 0x00000003, 0x00020003}, {0, 1, 0, 2}, {3, 0, 4, 0}},
      {"a run that comes back", true, {0, 0x00030003, 0x00020000}, {1, 0, 3, 0}, {0, 0, 0, 2}},
      // Element 2 holds texture coordinates: not three floats, passed over.
      {"items and elements outside", true, {0x00090000, 0x00000002, 0x00000063, 0x00030000}, {0, 0, 0, 4}, {0, 0, 0, 0}},
      {"no placements", true, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"no shape", false, {0, 0x00010000}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cGeometryDataContainer> container = MakeContainer(groups);
    cJQRefPtr<cShape> shape = MakeShape(container.get());
    v->boundMeshes.clear();
    sKVBoundMesh& mesh = v->boundMeshes.emplace_back();
    if (c.shape) mesh.shape = shape;
    // Output k follows face record k (copied): (k, k + 1, 0).
    for (int k = 0; k < 4; ++k) {
      mesh.base.push_back({float32(k), 0, 0});
      mesh.vertexMap.push_back({uint16(k), Face(0, uint32(k), kBoundVertexCopy)});
    }
    mesh.output.assign(4, {});
    mesh.placements.assign(c.placements.begin(), c.placements.end());
    face.TransferFaceVerticesToAll(*v);
    EXPECT_FLOAT_EQ(mesh.output[3].y, 4.0f);
    cJQRefPtr<cGeometryDataContainer> now;
    now.Attach(shape->GetLODGeometry(0)->GetDataContainer());
    ASSERT_TRUE(now);
    for (uint32 e : {0u, 3u}) {
      const cGeomRange<cGeomFloat3> items = now->GetElementFloat3Range(e);
      ASSERT_EQ(items.Count(), 4u);
      const std::vector<float32>& want = e == 0 ? c.first : c.second;
      for (uint32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(items[i].v[1], want[i]) << e << " " << i;
    }
    // The texture coordinates (element 2) are never written as positions.
    EXPECT_EQ(now->GetElementInfo(2).mData.size(), 32u);
    EXPECT_EQ(now->GetElementFloat2Range(2)[0].v[0], 0.0f);
  }
}

}  // namespace
