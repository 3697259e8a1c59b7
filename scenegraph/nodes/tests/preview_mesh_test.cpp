// The preview meshes: their builder chains, vertex, polygon and morph
// counts, the sphere's tangents, the box's faces, the grid's diagonals and
// bumps, and the sizes that make no mesh.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/tests/geometry_classes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

using tTriangle = std::array<cVector3, 3>;

class PreviewMeshTest : public nodetest::GeometryClassesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartClasses());
  }
  void TearDown() override {
    node.Clear();
    StopClasses();
  }
  // Holds the node the function made and answers its source-mesh data.
  const cIndexedMeshData& Take(cGeometryNode* made) {
    node.Attach(made);
    EXPECT_NE(made, nullptr);
    EXPECT_GE(made->GetBuilderCount(), 1u);
    auto* mesh = dynamic_cast<cIndexedMeshBuilder*>(made->GetBuilder(0));
    EXPECT_NE(mesh, nullptr) << "the source-mesh builder comes first";
    return mesh->GetData();
  }
  static std::vector<tTriangle> Triangles(const cIndexedMeshData& d) {
    std::vector<tTriangle> out;
    for (const cIndexedMeshGroup& g : d.mGroupArray)
      for (size_t i = 0; i + 2 < g.mTriangleIndices.size(); i += 3)
        out.push_back({d.mPositionArray[g.mPositionIndices[g.mTriangleIndices[i]]],
                       d.mPositionArray[g.mPositionIndices[g.mTriangleIndices[i + 1]]],
                       d.mPositionArray[g.mPositionIndices[g.mTriangleIndices[i + 2]]]});
    return out;
  }
  static bool Has(const tTriangle& t, const cVector3& p) {
    return std::any_of(t.begin(), t.end(), [&](const cVector3& q) { return q == p; });
  }

  cJQRefPtr<cGeometryNode> node;
};

// A box shape: one level over the built box mesh (subset "subset0"); none
// while the shape class is not registered.
TEST_F(PreviewMeshTest, BoxShapeHoldsTheBuiltBoxMesh) {
  cShape* none = reinterpret_cast<cShape*>(this);
  EXPECT_FALSE(BuildBoxShape(&none, {-1, -1, -1}, {1, 1, 1}));
  EXPECT_EQ(none, nullptr);
  JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
  cShape* made = nullptr;
  ASSERT_TRUE(BuildBoxShape(&made, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}));
  cJQRefPtr<cShape> shape;
  shape.Attach(made);
  ASSERT_EQ(shape->GetLevels().size(), 1u);
  cGeometryNode* geometry = shape->GetFirstGeometry();
  ASSERT_NE(geometry, nullptr);
  auto* mesh = dynamic_cast<cIndexedMeshBuilder*>(geometry->GetBuilder(0));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetData().mPositionArray[7], cVector3(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(mesh->GetData().mNameArray, (std::vector<std::string>{"subset0"}));
}

TEST_F(PreviewMeshTest, SphereRingsSegmentsAndPoleTriangles) {
  // n = 4: rings 0 to 2 of 5 vertices, 15 fed; no polygon uses the last
  // vertex of either pole ring, and the mesh builder keeps only the texture
  // coordinates that polygons use.
  struct Case {
    uint32 n;
    size_t fed, used, triangles;
  };
  for (const Case& c : {Case{4, 15, 13, 8}, Case{8, 45, 43, 8 * 2 + 8 * 2 * 2}, Case{1, 2, 2, 0}}) {
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, 2.0f, c.n, "ball", false)) << c.n;
    const cIndexedMeshData& d = Take(made);
    EXPECT_EQ(d.mPositionArray.size(), c.fed) << c.n;
    EXPECT_EQ(d.mNormalArray.size(), c.fed) << c.n;
    EXPECT_EQ(d.mTexCoordArrays[0].size(), c.used) << c.n;
    EXPECT_EQ(Triangles(d).size(), c.triangles) << c.n << ": pole polygons are triangles, the rest quads";
    EXPECT_EQ(d.mNameArray, (std::vector<std::string>{"ball"}));
    for (const cVector3& p : d.mPositionArray) EXPECT_NEAR(p.Length(), 2.0f, 1e-5f);
  }
  cGeometryNode* none = reinterpret_cast<cGeometryNode*>(8);
  EXPECT_FALSE(BuildSphereMesh(&none, 1.0f, 0, "ball", false)) << "no segments, no mesh";
  EXPECT_EQ(none, nullptr);
}

// Even and odd segment counts give a closed sphere from pole to pole: every edge of non-zero
// length (vertices compared by position) belongs to exactly two triangles, and the rings reach
// both poles.
TEST_F(PreviewMeshTest, SpheresOfEvenAndOddSegmentCountsAreClosed) {
  for (uint32 n : {4u, 5u, 7u, 8u, 33u}) {
    SCOPED_TRACE(n);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, n, "ball", false));
    const cIndexedMeshData& d = Take(made);
    const std::vector<tTriangle> triangles = Triangles(d);
    ASSERT_FALSE(triangles.empty());
    // Positions equal to within rounding share a key.
    auto key = [](const cVector3& p) {
      return std::array<long, 3>{std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f)};
    };
    std::map<std::pair<std::array<long, 3>, std::array<long, 3>>, int> edges;
    for (const tTriangle& t : triangles)
      for (int k = 0; k < 3; ++k) {
        auto a = key(t[size_t(k)]), b = key(t[size_t((k + 1) % 3)]);
        if (a == b) continue;
        if (b < a) std::swap(a, b);
        ++edges[{a, b}];
      }
    uint32 open = 0;
    for (const auto& [edge, count] : edges) open += count != 2;
    EXPECT_EQ(open, 0u) << "edges not shared by two triangles";
    float lowest = 1.0f;
    for (const cVector3& p : d.mPositionArray) lowest = std::min(lowest, p.z);
    EXPECT_NEAR(lowest, -1.0f, 1e-5f) << "the rings reach the lower pole";
  }
}

// With tangents asked for, the tangent builder follows the mesh builder and
// is told the subset: the built container carries a unit tangent per vertex,
// at right angles to the vertex normal.
TEST_F(PreviewMeshTest, SphereWithTangentsGetsATangentPerVertex) {
  for (bool tangents : {false, true}) {
    SCOPED_TRACE(tangents);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 8, "Ball", tangents));
    Take(made);
    ASSERT_EQ(made->GetBuilderCount(), tangents ? 2u : 1u);
    if (tangents) {
      auto* builder = dynamic_cast<cTangentSpaceBuilder*>(made->GetBuilder(1));
      ASSERT_NE(builder, nullptr);
      EXPECT_EQ(builder->GetNames(), (std::vector<std::string>{"Ball"}));
    }
    made->Rebuild();
    cJQRefPtr<cGeometryDataContainer> container;
    container.Attach(made->GetDataContainer());  // the container comes with a reference
    cGeometryDataContainer* c = container.get();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->GetLinkageCount(), 1u);
    cGeomElementDescriptor tangent, normal;
    FindGeometryElement(tangent, c, 0, kUsageTangent, 0, kGeomFloat3);
    FindGeometryElement(normal, c, 0, kUsageNormal, 0, kGeomFloat3);
    ASSERT_GE(normal.mnIndex, 0);
    if (!tangents) {
      EXPECT_LT(tangent.mnIndex, 0) << "no tangents unless asked for";
      continue;
    }
    ASSERT_GE(tangent.mnIndex, 0) << "the sphere's subset got tangents";
    const cGeomRange<cGeomFloat3> t = c->GetElementFloat3Range(uint32(tangent.mnIndex));
    const cGeomRange<cGeomFloat3> n = c->GetElementFloat3Range(uint32(normal.mnIndex));
    const cGeomRange<uint16> normalOf = c->GetLinkageClassIndexRange(0, normal.mnClass);
    const uint32 vertices = c->GetLinkageInfo(0).mnVertexCount;
    ASSERT_EQ(t.Count(), vertices);
    for (uint32 v = 0; v < vertices; ++v) {
      const cVector3 tv(t[v].v[0], t[v].v[1], t[v].v[2]);
      const cGeomFloat3& nf = n[normalOf.Count() ? normalOf[v] : v];
      const cVector3 nv(nf.v[0], nf.v[1], nf.v[2]);
      EXPECT_NEAR(tv.Length(), 1.0f, 1e-4f) << v;
      EXPECT_NEAR(cVector3::Dot(tv, nv), 0.0f, 1e-4f) << v;
    }
  }
}

TEST_F(PreviewMeshTest, BoxCornersAndFaces) {
  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildBoxMesh(&made, {0, 0, 0}, {1, 2, 3}));
  const cIndexedMeshData& d = Take(made);
  EXPECT_EQ(d.mPositionArray.size(), 8u);
  EXPECT_EQ(d.mNormalArray.size(), 6u);
  EXPECT_EQ(d.mPositionArray[6], cVector3(0, 2, 3)) << "corner bits: x 1, y 2, z 4";
  const auto triangles = Triangles(d);
  ASSERT_EQ(triangles.size(), 12u);
  // Face 0 (+x) is made of the corners with x = 1 and no other.
  size_t onFace0 = 0;
  for (const tTriangle& t : triangles) {
    if (std::all_of(t.begin(), t.end(), [](const cVector3& p) { return p.x == 1.0f; })) {
      ++onFace0;
      for (const cVector3& p : t)
        EXPECT_TRUE(p == cVector3(1, 0, 0) || p == cVector3(1, 2, 0) || p == cVector3(1, 2, 3) ||
                    p == cVector3(1, 0, 3));
    }
  }
  EXPECT_EQ(onFace0, 2u);
  EXPECT_EQ(d.mNameArray, (std::vector<std::string>{"subset0"}));
}

TEST_F(PreviewMeshTest, QuadTextureCoordinates) {
  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildQuadMesh(&made, 2.0f, 0.5f, 2.0f, 1.0f, 0.0f));
  const cIndexedMeshData& d = Take(made);
  ASSERT_EQ(d.mPositionArray.size(), 4u);
  EXPECT_EQ(d.mPositionArray[1], cVector3(2, 0.5f, -2));
  EXPECT_TRUE(d.mNormalArray.empty());
  ASSERT_EQ(d.mTexCoordArrays[0].size(), 4u);
  EXPECT_EQ(Triangles(d).size(), 2u);
  EXPECT_EQ(d.mNameArray, (std::vector<std::string>{"layer"}));
}

TEST_F(PreviewMeshTest, GridDiagonalsBumpsAndChain) {
  struct Case {
    const char* what;
    uint32 mode;
    // Cell (0, 0) and cell (0, 1) split along the diagonal from P0 (true) or
    // from P1 (false); quads split as the mesh builder likes.
    int firstDiagonalFromP0, secondDiagonalFromP0;
  };
  for (const Case& c : {Case{"mode 1: P1-P3", 1, 0, 0}, Case{"mode 2: P0-P2", 2, 1, 1},
                        Case{"mode 3 alternates", 3, 0, 1}}) {
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildRectMesh(&made, 3, 2, 0, false, false, false, c.mode)) << c.what;
    const cIndexedMeshData& d = Take(made);
    EXPECT_EQ(d.mPositionArray.size(), 6u);
    const auto triangles = Triangles(d);
    ASSERT_EQ(triangles.size(), 4u) << c.what;
    // Cell 0 spans x 0-1, cell 1 x 1-2; y 0-1. A triangle holding both
    // (x0, 0) and (x0 + 1, 1) is cut by the P0-P2 diagonal.
    for (int cell = 0; cell < 2; ++cell) {
      const float x0 = float(cell);
      bool fromP0 = false;
      for (const tTriangle& t : triangles)
        if (Has(t, {x0, 0, 0}) && Has(t, {x0 + 1, 1, 0})) fromP0 = true;
      EXPECT_EQ(fromP0, (cell == 0 ? c.firstDiagonalFromP0 : c.secondDiagonalFromP0) == 1) << c.what << " " << cell;
    }
  }

  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildRectMesh(&made, 5, 5, 5, true, true, true, 0));
  const cIndexedMeshData& d = Take(made);
  ASSERT_EQ(d.mMorphTargetArray.size(), 5u);
  EXPECT_EQ(d.mMorphTargetArray[3].mGroupName, "rectMesh");
  EXPECT_EQ(d.mMorphTargetArray[3].mChannelName, "bump_3");
  EXPECT_EQ(d.mPositionArray[12], cVector3(0, 0, 0)) << "the centre vertex of a centred unit grid";
  // Bump 4 sits in the centre cell of the 3 x 3 lattice, right over vertex 12.
  const cMorphTargetRecord& bump = d.mMorphTargetArray[4];
  bool found = false;
  for (size_t i = 0; i < bump.mPositionIndices.size(); ++i) {
    if (d.mPositionArray[bump.mPositionIndices[i]] == cVector3(0, 0, 0)) {
      EXPECT_FLOAT_EQ(bump.mPositionDeltas[i].z, 0.5f);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Triangles(d).size(), 32u);

  for (auto [a, b] : {std::pair{1u, 5u}, std::pair{5u, 1u}, std::pair{0u, 0u}}) {
    cGeometryNode* none = nullptr;
    EXPECT_FALSE(BuildRectMesh(&none, a, b, 1, false, true, false, 0)) << a << " x " << b << ": no spans";
    EXPECT_EQ(none, nullptr);
  }
}

}  // namespace
