// The preview meshes against an independent model of what each builder
// describes: every triangle of the built geometry (in order, corner by
// corner: position, normal and texture coordinates resolved through the
// container's linkage) and every bump's position and normal deltas, for
// seeded arguments. Positions and normals agree within kTolerance (the
// model works in double precision); triangle counts, orders and names
// exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/tests/geometry_classes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// Near multiplies this by max(1, scale), so a sphere of radius 10 may be off by 2e-4 per
// coordinate. Normals, texture coordinates and bump deltas are compared at the plain value.
constexpr double kTolerance = 2e-5;

// An empty optional is an expectation in its own right: ExpectBuilt then requires that the linkage
// carries no such element, rather than skipping the comparison.
struct ModelCorner {
  cVector3 position;
  std::optional<cVector3> normal;
  std::optional<cGeomFloat2> uv;
};
using ModelTriangle = std::array<ModelCorner, 3>;

// What the model expects of one mesh.
struct ModelMesh {
  std::string subset;
  std::vector<ModelTriangle> triangles;
  // Per bump: its names and, per vertex in order, the position and normal deltas.
  struct Bump {
    std::string group, channel;
    // Entry v belongs to vertex v. normalDeltas stays empty when the mesh is built without them,
    // and ExpectBumps then expects an empty list.
    std::vector<cVector3> positionDeltas, normalDeltas;
  };
  std::vector<Bump> bumps;
};

// A polygon of the source mesh is a fan around its first corner.
void Fan(ModelMesh& mesh, const std::vector<ModelCorner>& corners) {
  // A quad 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2, 3). The comparison is corner by corner, so the
  // order in which a model lists its polygon matters. Fewer than three corners add nothing.
  for (size_t k = 2; k < corners.size(); ++k) mesh.triangles.push_back({corners[0], corners[k - 1], corners[k]});
}

cVector3 V(double x, double y, double z) { return cVector3(float(x), float(y), float(z)); }

ModelMesh SphereModel(float radius, uint32 n, const std::string& subset) {
  ModelMesh m;
  m.subset = subset;
  // Rings from pole to pole: the angle steps by pi / (n / 2), which is 2 pi / n for an even n.
  const uint32 rings = n / 2;
  // For odd n the two angles differ: n = 5 gives two rings and a step of 90 degrees, which still
  // ends on the pole, where 2 pi / n would stop at 144. n = 1 has no rings, hence the guard
  // against dividing by zero.
  const double step = rings ? M_PI / double(rings) : 0.0;
  std::vector<ModelCorner> vertices;
  for (uint32 i = 0; i <= rings; ++i)
    for (uint32 j = 0; j <= n; ++j) {
      // Each ring holds n + 1 vertices: j = n repeats the place of j = 0 but has u = 1 instead of
      // 0, so the last column does not wrap its texture backwards.
      const double theta = step * i, phi = 2 * M_PI * double(j) / double(n);
      const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
      // The normal is the direction before the radius is applied. It therefore keeps unit length
      // at radius 0, and points towards the centre when the radius is negative.
      vertices.push_back({V(d[0] * radius, d[1] * radius, d[2] * radius), V(d[0], d[1], d[2]),
                          cGeomFloat2{{float(double(j) / n), float(rings ? double(i) / rings : 0.0)}}});
    }
  if (n < 2) return m;
  for (uint32 i = 0; i < rings; ++i)
    for (uint32 k = 0; k < n; ++k) {
      const uint32 c = i * (n + 1);
      // The corners run from column k on ring i to ring i + 1, across to column k + 1, and back up
      // to ring i.
      std::vector<ModelCorner> polygon{vertices[c + k], vertices[c + n + 1 + k]};
      // On the last row the lower ring is a pole, where columns k and k + 1 coincide, so one
      // corner is dropped; the next line does the same for the first row. With n = 4 this leaves
      // eight triangles. With n = 2 or 3 the only row is both first and last, two corners remain
      // and Fan adds no triangle.
      if (i != rings - 1) polygon.push_back(vertices[c + n + 2 + k]);
      if (i != 0) polygon.push_back(vertices[c + k + 1]);
      Fan(m, polygon);
    }
  return m;
}

ModelMesh BoxModel(const cVector3& lo, const cVector3& hi) {
  ModelMesh m;
  m.subset = "subset0";
  // Bit 0 of the corner number picks x, bit 1 y and bit 2 z: corner 5 is (hi.x, lo.y, hi.z).
  auto corner = [&](int c) { return cVector3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z); };
  const cVector3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // Row f lies on the side of normals[f]: 1, 3, 7, 5 all have bit 0 set, so x is hi.x. The corners
  // run counter-clockwise seen from outside when lo is below hi. Neither corners nor normals are
  // reordered when they are swapped.
  const int faces[6][4] = {{1, 3, 7, 5}, {2, 0, 4, 6}, {3, 2, 6, 7}, {0, 1, 5, 4}, {4, 5, 7, 6}, {2, 3, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    std::vector<ModelCorner> polygon;
    for (int c : faces[f]) polygon.push_back({corner(c), normals[f], std::nullopt});
    Fan(m, polygon);
  }
  return m;
}

ModelMesh QuadModel(float s, float y, float t, float ou, float ov) {
  ModelMesh m;
  m.subset = "layer";
  // The offset is added before the tiling factor is applied, so it counts in whole tiles: ou = 0.5
  // and t = -2 give u = -1 at the left edge and -3 at the right.
  auto uv = [&](double u, double v) { return cGeomFloat2{{float(u * t), float(v * t)}}; };
  Fan(m, {{V(-s, y, -s), std::nullopt, uv(ou, ov + 1)},
          {V(s, y, -s), std::nullopt, uv(ou + 1, ov + 1)},
          {V(s, y, s), std::nullopt, uv(ou + 1, ov)},
          {V(-s, y, s), std::nullopt, uv(ou, ov)}});
  return m;
}

ModelMesh RectModel(uint32 a, uint32 b, uint32 bumps, bool normalDeltas, bool normalised, bool centred, uint32 mode) {
  ModelMesh m;
  m.subset = "subset0";
  // The bumps sit on the smallest square lattice that holds them: 5 bumps need 3 x 3, with cells
  // left over. With no bumps both values are 0, and the loops that divide by lattice do not run.
  const uint32 lattice = uint32(std::ceil(std::sqrt(double(bumps))));
  const double r = std::sqrt(30.0 * lattice);
  m.bumps.resize(bumps);
  for (uint32 j = 0; j < bumps; ++j) {
    m.bumps[j].group = "rectMesh";
    char name[32];
    std::snprintf(name, sizeof name, "bump_%d", int(j));
    m.bumps[j].channel = name;
  }
  std::vector<ModelCorner> vertices;
  for (uint32 k = 0; k < b; ++k)
    for (uint32 col = 0; col < a; ++col) {
      // Both a and b must be at least 2, because the texture coordinates below divide by a - 1 and
      // b - 1 even when the positions are not normalised.
      const double u = normalised ? double(col) / (a - 1) : double(col);
      const double v = normalised ? double(k) / (b - 1) : double(k);
      // Centring moves only the vertex position. The bump distances below use u and v before the
      // shift, so the deltas are the same for centred and uncentred grids.
      const double sx = centred ? (normalised ? 0.5 : (a - 1) / 2.0) : 0.0;
      const double sy = centred ? (normalised ? 0.5 : (b - 1) / 2.0) : 0.0;
      vertices.push_back({V(u - sx, v - sy, 0), cVector3(0, 0, 1),
                          cGeomFloat2{{float(double(col) / (a - 1)), float(1.0 - double(k) / (b - 1))}}});
      for (uint32 j = 0; j < bumps; ++j) {
        // j % lattice is the lattice column and the integer division j / lattice the row; bump 4
        // of 5 is centred at (0.5, 0.5). Centres stay within 0 to 1 even when u and v count whole
        // columns and rows.
        const double dx = r * (u - ((j % lattice) + 0.5) / lattice);
        const double dy = r * (v - ((j / lattice) + 0.5) / lattice);
        const double h = 0.5 / (dx * dx + dy * dy + 1);
        m.bumps[j].positionDeltas.push_back(V(0, 0, h));
        if (normalDeltas) {
          // With h = 0.5 / (d * d + 1), the slope of h along u is -4 * r * dx * h * h. So (nx, ny,
          // 1) is the surface normal before scaling to unit length, and the delta is what remains
          // after subtracting the flat normal (0, 0, 1).
          const double nx = 4 * r * dx * h * h, ny = 4 * r * dy * h * h, len = std::sqrt(nx * nx + ny * ny + 1);
          m.bumps[j].normalDeltas.push_back(V(nx / len, ny / len, 1 / len - 1));
        }
      }
    }
  for (uint32 k = 0; k + 1 < b; ++k)
    for (uint32 col = 0; col + 1 < a; ++col) {
      const ModelCorner& p0 = vertices[k * a + col];
      const ModelCorner& p1 = vertices[k * a + col + 1];
      const ModelCorner& p2 = vertices[(k + 1) * a + col + 1];
      const ModelCorner& p3 = vertices[(k + 1) * a + col];
      // Mode 3 is a checkerboard of modes 1 and 2: the first cell takes 1, its neighbours along
      // the row and column take 2.
      const uint32 cell = mode == 3 ? ((col ^ k) & 1) + 1 : mode;
      if (cell == 0) {
        Fan(m, {p0, p1, p2, p3});
      } else if (cell == 1) {
        Fan(m, {p0, p1, p3});
        Fan(m, {p3, p1, p2});
      } else {
        // This cuts along the same diagonal as mode 0, but the second triangle starts at p2
        // instead of p0. The comparison tells the two modes apart by that.
        Fan(m, {p0, p1, p2});
        Fan(m, {p2, p3, p0});
      }
    }
  return m;
}

class PreviewMeshModel : public nodetest::GeometryClassesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartClasses());
  }
  void TearDown() override {
    StopClasses();
  }

  // The test is absolute and per axis. A scale below 1 does not tighten it, and a NaN coordinate
  // fails because its comparison is false.
  static bool Near(const cVector3& a, const cVector3& b, double scale = 1.0) {
    const double tol = kTolerance * std::max(1.0, scale);
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
  }
  static std::string Text(const cVector3& v) {
    char s[96];
    std::snprintf(s, sizeof s, "(%.7g, %.7g, %.7g)", v.x, v.y, v.z);
    return s;
  }

  // Runs the node's builders and compares the container's triangles, in
  // group order, with the model's; `scale` widens the position tolerance.
  void ExpectBuilt(cGeometryNode* made, const ModelMesh& model, double scale = 1.0) {
    ASSERT_NE(made, nullptr);
    cJQRefPtr<cGeometryNode> node;
    // Attach takes over the caller's reference, so the node may be gone when this helper returns.
    // A caller that still needs it must add a reference first.
    node.Attach(made);
    node->Rebuild();
    cJQRefPtr<cGeometryDataContainer> container;
    container.Attach(node->GetDataContainer());
    ASSERT_NE(container.get(), nullptr);
    const cGeometryDataContainer& c = *container;
    // Looks for the linkage's element with this usage and usage index 0. The result is signed so
    // that -1 can stand for an absent element.
    auto element = [&](uint32 linkage, uint32 usage) -> sint32 {
      const cGeomRange<uint16> used = c.GetLinkageElementRange(linkage);
      for (uint32 i = 0; i < used.Count(); ++i)
        if (c.GetElementInfo(used[i]).mnUsage == usage && c.GetElementInfo(used[i]).mnUsageIndex == 0) return used[i];
      return -1;
    };
    // Counts across groups, so the model's single list covers a container that has several.
    size_t t = 0;
    for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
      const cGeomGroup& group = c.GetGroupInfo(g);
      EXPECT_EQ(group.msName, model.subset);
      EXPECT_EQ(group.mnPrimitiveType, uint32(kGeomTriangleList));
      const uint32 l = group.mnLinkage;
      const sint32 pe = element(l, kUsagePosition), ne = element(l, kUsageNormal), te = element(l, kUsageTexCoord);
      ASSERT_GE(pe, 0);
      const cGeomRange<cGeomFloat3> positions = c.GetElementFloat3Range(uint32(pe));
      const cGeomRange<uint16> vertexIndices = c.GetGroupVertexIndexRange(g);
      // Each of these maps a vertex number to an entry in its own element data, since positions,
      // normals and texture coordinates are indexed separately. A corner is resolved in two steps:
      // vertexIndices gives v, then posOf[v] gives the position.
      const cGeomRange<uint16> posOf = c.GetLinkageClassIndexRange(l, 0);
      const cGeomRange<uint16> normOf = c.GetLinkageClassIndexRange(l, 1);
      const cGeomRange<uint16> uvOf = c.GetLinkageClassIndexRange(l, 2);
      ASSERT_EQ(vertexIndices.Count() % 3, 0u);
      for (uint32 i = 0; i < vertexIndices.Count(); i += 3, ++t) {
        ASSERT_LT(t, model.triangles.size()) << "more triangles than the model";
        for (uint32 k = 0; k < 3; ++k) {
          SCOPED_TRACE(testing::Message() << "triangle " << t << " corner " << k);
          const ModelCorner& want = model.triangles[t][k];
          const uint32 v = vertexIndices[i + k];
          const cGeomFloat3& p = positions[posOf[v]];
          const cVector3 got(p.v[0], p.v[1], p.v[2]);
          ASSERT_TRUE(Near(got, want.position, scale)) << Text(got) << " want " << Text(want.position);
          ASSERT_EQ(ne >= 0, want.normal.has_value());
          if (want.normal) {
            const cGeomFloat3& n = c.GetElementFloat3Range(uint32(ne))[normOf[v]];
            const cVector3 gn(n.v[0], n.v[1], n.v[2]);
            ASSERT_TRUE(Near(gn, *want.normal)) << Text(gn) << " want " << Text(*want.normal);
          }
          ASSERT_EQ(te >= 0, want.uv.has_value());
          if (want.uv) {
            const cGeomFloat2& uv = c.GetElementFloat2Range(uint32(te))[uvOf[v]];
            ASSERT_NEAR(uv.v[0], want.uv->v[0], kTolerance);
            ASSERT_NEAR(uv.v[1], want.uv->v[1], kTolerance);
          }
        }
      }
    }
    // The loop catches surplus triangles; this catches missing ones, and confirms that spheres
    // with n below 4 draw nothing.
    EXPECT_EQ(t, model.triangles.size()) << "triangles built";
  }

  // The bumps as the source mesh holds them: per target, one position delta
  // (and with normal deltas one normal delta) for every vertex in order.
  static void ExpectBumps(cGeometryNode* node, const ModelMesh& model) {
    auto* mesh = dynamic_cast<cIndexedMeshBuilder*>(node->GetBuilder(0));
    ASSERT_NE(mesh, nullptr);
    const cIndexedMeshData& d = mesh->GetData();
    ASSERT_EQ(d.mMorphTargetArray.size(), model.bumps.size());
    for (size_t j = 0; j < model.bumps.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "bump " << j);
      const cMorphTargetRecord& got = d.mMorphTargetArray[j];
      const ModelMesh::Bump& want = model.bumps[j];
      EXPECT_EQ(got.mGroupName, want.group);
      EXPECT_EQ(got.mChannelName, want.channel);
      ASSERT_EQ(got.mPositionIndices.size(), want.positionDeltas.size());
      for (uint32 v = 0; v < got.mPositionIndices.size(); ++v) {
        // A target lists the vertices it moves, and here it must list every one in order,
        // including those whose delta is zero.
        ASSERT_EQ(got.mPositionIndices[v], v);
        ASSERT_TRUE(Near(got.mPositionDeltas[v], want.positionDeltas[v]))
            << v << ": " << Text(got.mPositionDeltas[v]) << " want " << Text(want.positionDeltas[v]);
      }
      ASSERT_EQ(got.mNormalIndices.size(), want.normalDeltas.size());
      for (uint32 v = 0; v < got.mNormalIndices.size(); ++v) {
        ASSERT_EQ(got.mNormalIndices[v], v);
        ASSERT_TRUE(Near(got.mNormalDeltas[v], want.normalDeltas[v]))
            << v << ": " << Text(got.mNormalDeltas[v]) << " want " << Text(want.normalDeltas[v]);
      }
    }
  }

};

TEST_F(PreviewMeshModel, SpheresOfSeededSizes) {
  std::mt19937 random(0x5eed01);
  // n from 1 to 3 gives no triangles and 4 is the first that does. Radius 0 and a negative radius
  // are covered too. n = 255 makes 128 rings of 256 vertices, 32768 in all.
  std::vector<std::pair<uint32, float>> cases = {{1, 1.0f}, {2, 1.0f}, {3, 2.0f}, {4, 1.0f},  {5, 0.5f},
                                                 {6, 0.0f}, {7, -1.5f}, {8, 3.0f}, {64, 1.0f}, {255, 10.0f}};
  for (int i = 0; i < 6; ++i)
    cases.push_back({std::uniform_int_distribution<uint32>(1, 90)(random),
                     std::uniform_real_distribution<float>(-4.0f, 4.0f)(random)});
  // The tangent builder, when asked for, adds to the geometry and changes none of it.
  bool tangents = false;
  for (const auto& [n, radius] : cases) {
    tangents = !tangents;
    SCOPED_TRACE(testing::Message() << "n " << n << " radius " << radius << " tangents " << tangents);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, radius, n, "Ball", tangents));
    ExpectBuilt(made, SphereModel(radius, n, "Ball"), std::fabs(radius));
  }
}

TEST_F(PreviewMeshModel, BoxesOfSeededCorners) {
  std::mt19937 random(0x5eed02);
  std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
  // After an ordinary box come a single point, a box with x and z reversed, and a line along y.
  // All still expect twelve triangles.
  std::vector<std::pair<cVector3, cVector3>> cases = {
      {{0, 0, 0}, {1, 2, 3}}, {{1, 1, 1}, {1, 1, 1}}, {{2, 0, -1}, {-2, 1, -3}}, {{0, 0, 0}, {0, 4, 0}}};
  for (int i = 0; i < 6; ++i)
    cases.push_back({{coordinate(random), coordinate(random), coordinate(random)},
                     {coordinate(random), coordinate(random), coordinate(random)}});
  for (const auto& [lo, hi] : cases) {
    SCOPED_TRACE(testing::Message() << Text(lo) << " " << Text(hi));
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&made, lo, hi));
    ExpectBuilt(made, BoxModel(lo, hi));
  }
}

TEST_F(PreviewMeshModel, QuadsOfSeededArguments) {
  std::mt19937 random(0x5eed03);
  std::uniform_real_distribution<float> any(-3.0f, 3.0f);
  std::vector<std::array<float, 5>> cases = {{0.5f, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, {-1, 2, -2, 0.5f, -1}, {2, 0.5f, 2, 1, 0}};
  // Braced initialisers are evaluated left to right, so the draws from the generator keep a fixed
  // order.
  for (int i = 0; i < 6; ++i) cases.push_back({any(random), any(random), any(random), any(random), any(random)});
  for (const auto& q : cases) {
    SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << q[4]);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildQuadMesh(&made, q[0], q[1], q[2], q[3], q[4]));
    // The 4.0 widens only the position tolerance, to 8e-5.
    ExpectBuilt(made, QuadModel(q[0], q[1], q[2], q[3], q[4]), 4.0);
  }
}

TEST_F(PreviewMeshModel, GridsOfSeededArguments) {
  struct Case {
    uint32 a, b, bumps;
    bool normalDeltas, normalised, centred;
    uint32 mode;
  };
  std::vector<Case> cases = {
      {2, 2, 0, false, false, false, 0},  {2, 2, 1, true, true, true, 1},   {3, 2, 4, true, false, false, 2},
      {5, 5, 5, true, true, true, 3},     {4, 7, 9, false, true, false, 3}, {16, 16, 17, true, true, false, 0},
      {2, 9, 2, true, false, true, 1},    {33, 3, 0, false, false, true, 2}};
  std::mt19937 random(0x5eed04);
  for (int i = 0; i < 8; ++i) {
    auto pick = [&](uint32 lo, uint32 hi) { return std::uniform_int_distribution<uint32>(lo, hi)(random); };
    cases.push_back({pick(2, 20), pick(2, 20), pick(0, 12), pick(0, 1) == 1, pick(0, 1) == 1, pick(0, 1) == 1, pick(0, 3)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " bumps " << c.bumps << " flags " << c.normalDeltas
                                    << c.normalised << c.centred << " mode " << c.mode);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildRectMesh(&made, c.a, c.b, c.bumps, c.normalDeltas, c.normalised, c.centred, c.mode));
    const ModelMesh model = RectModel(c.a, c.b, c.bumps, c.normalDeltas, c.normalised, c.centred, c.mode);
    // ExpectBuilt releases the reference it is given, so this extra one keeps the node alive for
    // ExpectBumps until the Release below.
    made->AddRef();
    ExpectBuilt(made, model, double(std::max(c.a, c.b)));
    ExpectBumps(made, model);
    made->Release();
  }
}

// The largest grids the container's 16-bit vertex numbers can hold are
// built in full.
TEST_F(PreviewMeshModel, LargeGridsUpToTheSixteenBitLimit) {
  // Both grids have exactly 65536 vertices, numbered 0 to 65535.
  for (auto [a, b] : {std::pair<uint32, uint32>{256, 256}, {2, 32768}}) {
    SCOPED_TRACE(testing::Message() << a << " x " << b);
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildRectMesh(&made, a, b, 0, false, true, true, 2));
    ExpectBuilt(made, RectModel(a, b, 0, false, true, true, 2));
  }
  // One row more cannot be numbered in 16 bits: the build draws nothing
  // rather than triangles over wrapped vertex numbers.
  cGeometryNode* made = nullptr;
  // 256 x 257 makes 65792 vertices. The call itself still succeeds; the limit shows only after
  // Rebuild, as a container that exists but has no groups.
  ASSERT_TRUE(BuildRectMesh(&made, 256, 257, 0, false, true, true, 2));
  cJQRefPtr<cGeometryNode> node;
  node.Attach(made);
  node->Rebuild();
  cJQRefPtr<cGeometryDataContainer> container;
  container.Attach(node->GetDataContainer());
  ASSERT_NE(container.get(), nullptr);
  EXPECT_EQ(container->GetGroupCount(), 0u);
}

}  // namespace
