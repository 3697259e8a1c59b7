// Model checks of the mesh volume: an independent build of the box tree
// compared node by node with the real one, the tree's invariants, and
// brute-force answers over every triangle (with the leaf tests and with
// independent double-precision triangle tests) compared with the tree
// descents, on seeded meshes of many shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "volume_fixtures.h"

namespace meshmodel {
namespace {

using mathtest::FillMesh;
using mathtest::Ref;

// ---------------------------------------------------------------- seeded meshes

struct sMeshSpec {
  std::vector<cVector3> vertices;
  std::vector<uint16> indices;
};

cMeshData Build(const sMeshSpec& s) {
  cMeshData m;
  FillMesh(m, s.vertices, s.indices);
  return m;
}

// A connected strip of quads over a random height field: shared vertices.
sMeshSpec HeightField(std::mt19937& rng, int nx, int ny, float step, float bump) {
  std::uniform_real_distribution<float> u(-bump, bump);
  sMeshSpec s;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) s.vertices.push_back({step * i - 1.3f, step * j - 0.9f, bump ? u(rng) : 0.25f});
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint16 a = static_cast<uint16>(j * (nx + 1) + i), b = a + 1, c = a + nx + 1, d = c + 1;
      s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
    }
  return s;
}

// Random triangles, some of them degenerate (a point, collinear), slivers,
// duplicates of earlier triangles, and triangles reusing earlier vertices.
sMeshSpec MixedSoup(std::mt19937& rng, int count, float extent, float size) {
  std::uniform_real_distribution<float> pos(-extent, extent), off(-size, size), unit(0, 1);
  sMeshSpec s;
  for (int t = 0; t < count; ++t) {
    const int kind = static_cast<int>(rng() % 8);
    const cVector3 c(pos(rng), pos(rng), pos(rng));
    const size_t base = s.vertices.size();
    if (kind == 0 && t > 0) {  // duplicate an earlier triangle
      const size_t k = 3 * (rng() % t);
      s.indices.insert(s.indices.end(), {s.indices[k], s.indices[k + 1], s.indices[k + 2]});
      continue;
    }
    if (kind == 1 && !s.vertices.empty()) {  // share two old vertices
      s.indices.push_back(static_cast<uint16>(rng() % s.vertices.size()));
      s.indices.push_back(static_cast<uint16>(rng() % s.vertices.size()));
      s.vertices.push_back(c);
      s.indices.push_back(static_cast<uint16>(base));
      continue;
    }
    cVector3 v[3] = {c + cVector3(off(rng), off(rng), off(rng)), c + cVector3(off(rng), off(rng), off(rng)), c};
    if (kind == 2) v[1] = v[2] = v[0];                                      // a point
    if (kind == 3) v[2] = v[0] + (v[1] - v[0]) * 0.5f;                      // collinear
    if (kind == 4) v[2] = v[0] + (v[1] - v[0]) * unit(rng) + cVector3(0, 0, 1e-4f);  // sliver
    if (kind == 5) v[0].z = v[1].z = v[2].z = 0.5f;                         // flat in z = 0.5
    for (const cVector3& p : v) s.vertices.push_back(p);
    s.indices.insert(s.indices.end(),
                     {static_cast<uint16>(base), static_cast<uint16>(base + 1), static_cast<uint16>(base + 2)});
  }
  return s;
}

// The flat mesh of a height field turned into the plane `axis` = value.
sMeshSpec FlatInAxisPlane(std::mt19937& rng, int axis, float value) {
  sMeshSpec s = HeightField(rng, 6, 5, 0.37f, 0.0f);
  for (cVector3& v : s.vertices) {
    const cVector3 p = v;
    v[axis] = value;
    v[(axis + 1) % 3] = p.x;
    v[(axis + 2) % 3] = p.y;
  }
  return s;
}

// A flat grid at z = 0.25 with coordinates exact in binary: x in
// [-1.25, 1.25], y in [-0.875, 1.125], cells of 0.25.
sMeshSpec FlatInAxisPlaneFixed() {
  sMeshSpec s;
  constexpr int kNx = 10, kNy = 8;
  for (int j = 0; j <= kNy; ++j)
    for (int i = 0; i <= kNx; ++i) s.vertices.push_back({-1.25f + 0.25f * i, -0.875f + 0.25f * j, 0.25f});
  for (int j = 0; j < kNy; ++j)
    for (int i = 0; i < kNx; ++i) {
      const uint16 a = static_cast<uint16>(j * (kNx + 1) + i), b = a + 1, c = a + kNx + 1, d = c + 1;
      s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
    }
  return s;
}

sMeshSpec Scaled(sMeshSpec s, float scale, const cVector3& shift) {
  for (cVector3& v : s.vertices) v = v * scale + shift;
  return s;
}

// The seeded meshes every search below is run on.
std::vector<std::pair<std::string, sMeshSpec>> SeededMeshes() {
  std::mt19937 rng(2026);
  std::vector<std::pair<std::string, sMeshSpec>> out;
  out.push_back({"one triangle", {{{0.2f, -0.4f, 0.1f}, {1.1f, 0.3f, -0.2f}, {-0.3f, 0.9f, 0.4f}}, {0, 1, 2}}});
  out.push_back({"two triangles",
                 {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 1.5f, 0}},
                  {0, 1, 2, 3, 4, 5}}});
  out.push_back({"height field", HeightField(rng, 12, 9, 0.31f, 0.4f)});
  out.push_back({"flat z", FlatInAxisPlane(rng, 2, 0.25f)});
  out.push_back({"flat exact", FlatInAxisPlaneFixed()});
  out.push_back({"flat x", FlatInAxisPlane(rng, 0, -0.5f)});
  out.push_back({"flat y", FlatInAxisPlane(rng, 1, 0.0f)});
  out.push_back({"mixed soup", MixedSoup(rng, 300, 2.0f, 0.6f)});
  out.push_back({"small soup", MixedSoup(rng, 7, 1.0f, 0.8f)});
  out.push_back({"huge coordinates", Scaled(MixedSoup(rng, 120, 2.0f, 0.6f), 1e5f, {3e6f, -2e6f, 1e6f})});
  out.push_back({"tiny coordinates", Scaled(HeightField(rng, 8, 8, 0.31f, 0.4f), 1e-2f, {1e-3f, 0, -2e-3f})});
  return out;
}

// ---------------------------------------------------------------- reference tree

// The box tree built afresh by the rules of the build: leaf boxes from the
// vertex minimum and maximum, node boxes as the union of the range, split
// on the widest axis (ties to the later axis) at the node center, an in-place
// partition from the front, halving by order when one side is empty, and a
// depth-first numbering with left subtrees first.
struct sRefTree {
  struct Node {
    float half[3], center[3];
    int left = -1, right = -1, triangle = -1;
  };
  struct Leaf {
    float mn[3], mx[3];
    int node;
  };
  std::vector<Node> pool;
  std::vector<Leaf> leaves;
  std::vector<cMeshTreeNode> out;
  uint32 counter = 1;

  static void Box(Node& n, const float* mn, const float* mx) {
    for (int a = 0; a < 3; ++a) {
      n.half[a] = (mx[a] - mn[a]) * 0.5f;
      n.center[a] = mn[a] + (mx[a] - mn[a]) * 0.5f;
    }
  }

  bool GoesFirst(const Leaf& l, int axis, float split) const { return pool[l.node].center[axis] < split; }

  int Over(size_t begin, size_t end) {
    if (end - begin == 1) return leaves[begin].node;
    const int self = static_cast<int>(pool.size());
    pool.emplace_back();
    BuildNode(self, begin, end);
    return self;
  }

  void BuildNode(int self, size_t begin, size_t end) {
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t i = begin; i < end; ++i)
      for (int a = 0; a < 3; ++a) {
        mn[a] = std::min(mn[a], leaves[i].mn[a]);
        mx[a] = std::max(mx[a], leaves[i].mx[a]);
      }
    Box(pool[self], mn, mx);
    const float ex = mx[0] - mn[0], ey = mx[1] - mn[1], ez = mx[2] - mn[2];
    int axis = ex > ey ? 0 : 1;
    if (!(ez < (axis == 0 ? ex : ey))) axis = 2;
    const float split = pool[self].center[axis];
    // Front scan; a front leaf that belongs after is swapped with the
    // nearest leaf from the back that belongs first.
    size_t back = end;
    size_t k = 0;
    for (size_t i = begin; i < back; ++i) {
      if (GoesFirst(leaves[i], axis, split)) {
        ++k;
        continue;
      }
      size_t j = back;
      while (j > i + 1 && !GoesFirst(leaves[j - 1], axis, split)) --j;
      if (j == i + 1) break;
      std::swap(leaves[i], leaves[j - 1]);
      back = j - 1;
      ++k;
    }
    if (k == 0 || k == end - begin) k = (end - begin) / 2;
    const int left = Over(begin, begin + k);
    const int right = Over(begin + k, end);
    pool[self].left = left;
    pool[self].right = right;
  }

  uint32 LinkOf(int child) {
    if (pool[child].triangle >= 0) return 2u * static_cast<uint32>(pool[child].triangle) + 1u;
    const uint32 index = counter++;
    Flatten(index, child);
    return 2u * index;
  }

  void Flatten(uint32 index, int node) {
    const Node& n = pool[node];
    out[index].mvHalfExtents = {n.half[0], n.half[1], n.half[2]};
    out[index].mvCenter = {n.center[0], n.center[1], n.center[2]};
    out[index].muLeft = LinkOf(n.left);
    out[index].muRight = LinkOf(n.right);
  }

  static std::vector<cMeshTreeNode> Of(const sMeshSpec& s) {
    sRefTree r;
    const size_t n = s.indices.size() / 3;
    if (n == 0) return {};
    r.pool.emplace_back();
    for (size_t t = 0; t < n; ++t) {
      Leaf l;
      for (int a = 0; a < 3; ++a) {
        const float p = s.vertices[s.indices[3 * t]][a], q = s.vertices[s.indices[3 * t + 1]][a],
                    w = s.vertices[s.indices[3 * t + 2]][a];
        l.mn[a] = std::min({p, q, w});
        l.mx[a] = std::max({p, q, w});
      }
      l.node = static_cast<int>(r.pool.size());
      Node leaf;
      Box(leaf, l.mn, l.mx);
      leaf.triangle = static_cast<int>(t);
      r.pool.push_back(leaf);
      r.leaves.push_back(l);
    }
    if (n == 1) {
      r.out.resize(1);
      r.out[0].mvHalfExtents = {r.pool[1].half[0], r.pool[1].half[1], r.pool[1].half[2]};
      r.out[0].mvCenter = {r.pool[1].center[0], r.pool[1].center[1], r.pool[1].center[2]};
      r.out[0].muLeft = r.out[0].muRight = 1;
      return r.out;
    }
    r.BuildNode(0, 0, n);
    r.out.resize(n - 1);
    r.Flatten(0, 0);
    return r.out;
  }
};

bool SameBits(const cVector3& a, const cVector3& b) { return std::memcmp(&a, &b, sizeof(cVector3)) == 0; }

void ExpectSameTree(const std::vector<cMeshTreeNode>& expected, const std::vector<cMeshTreeNode>& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(SameBits(actual[i].mvHalfExtents, expected[i].mvHalfExtents)) << "node " << i;
    EXPECT_TRUE(SameBits(actual[i].mvCenter, expected[i].mvCenter)) << "node " << i;
    EXPECT_EQ(actual[i].muLeft, expected[i].muLeft) << "node " << i;
    EXPECT_EQ(actual[i].muRight, expected[i].muRight) << "node " << i;
  }
}

// Each node's box holds its inner children's boxes and its triangles (up to
// the rounding of the center and half-extent form); links are even for inner
// nodes and odd for triangles; every triangle is linked once, every node but
// the root once, by a node numbered before it, left subtree first.
void ExpectTreeInvariants(const cMeshData& m) {
  const uint32 n = m.GetTriangleCount();
  ASSERT_EQ(m.mTree.size(), n == 1 ? 1u : n - 1);
  std::vector<int> triangleSeen(n, 0), nodeSeen(m.mTree.size(), 0);
  auto contains = [](const cMeshTreeNode& outer, const cVector3& mn, const cVector3& mx) {
    for (int a = 0; a < 3; ++a) {
      const double c = outer.mvCenter[a], h = outer.mvHalfExtents[a];
      const double slack = 4.0 * FLT_EPSILON * (std::fabs(c) + h);
      if (mn[a] < c - h - slack || mx[a] > c + h + slack) return false;
    }
    return true;
  };
  for (uint32 i = 0; i < m.mTree.size(); ++i) {
    const cMeshTreeNode& node = m.mTree[i];
    for (uint32 link : {node.muLeft, node.muRight}) {
      if (link & 1u) {
        ASSERT_LT(link >> 1, n);
        ++triangleSeen[link >> 1];
        cBoundingBox b;
        GetTriangleBounds(m.GetTriangle(link >> 1), &b);
        EXPECT_TRUE(contains(node, b.mvMin, b.mvMax)) << "node " << i << " triangle " << (link >> 1);
      } else {
        const uint32 child = link >> 1;
        ASSERT_LT(child, m.mTree.size());
        EXPECT_GT(child, i);
        ++nodeSeen[child];
        const cMeshTreeNode& c = m.mTree[child];
        EXPECT_TRUE(contains(node, c.mvCenter - c.mvHalfExtents, c.mvCenter + c.mvHalfExtents))
            << "node " << i << " child " << child;
      }
    }
    if (!(node.muLeft & 1u)) {
      EXPECT_EQ(node.muLeft >> 1, i + 1) << "left subtree numbered first";
    }
  }
  if (n == 1) {
    EXPECT_EQ(m.mTree[0].muLeft, 1u);
    EXPECT_EQ(m.mTree[0].muRight, 1u);
    return;
  }
  for (uint32 t = 0; t < n; ++t) EXPECT_EQ(triangleSeen[t], 1) << "triangle " << t;
  EXPECT_EQ(nodeSeen[0], 0);
  for (size_t i = 1; i < nodeSeen.size(); ++i) EXPECT_EQ(nodeSeen[i], 1) << "node " << i;
}

TEST(MathMeshModel, TreeMatchesAnIndependentBuildAndKeepsItsInvariants) {
  for (const auto& [name, spec] : SeededMeshes()) {
    SCOPED_TRACE(name);
    const cMeshData m = Build(spec);
    ExpectSameTree(sRefTree::Of(spec), m.mTree);
    ExpectTreeInvariants(m);
  }
  // Every leaf center equal on every axis: halving by order all the way.
  sMeshSpec same;
  for (int i = 0; i < 9; ++i) {
    const uint16 b = static_cast<uint16>(same.vertices.size());
    for (const cVector3& p : {cVector3(-1, -1, -1), cVector3(1, 1, 1), cVector3(1, -1, 0)})
      same.vertices.push_back(p * (1.0f + 0.5f * i));
    same.indices.insert(same.indices.end(), {b, static_cast<uint16>(b + 1), static_cast<uint16>(b + 2)});
  }
  const cMeshData m = Build(same);
  ExpectSameTree(sRefTree::Of(same), m.mTree);
  ExpectTreeInvariants(m);
}

TEST(MathMeshModel, RebuildAfterEditsAndResizeFollowTheRecord) {
  std::mt19937 rng(5);
  sMeshSpec spec = MixedSoup(rng, 40, 1.0f, 0.5f);
  cMeshData m = Build(spec);
  // Move vertices and re-point a triangle, then rebuild: the tree follows.
  for (int k = 0; k < 10; ++k) {
    const uint16 v = static_cast<uint16>(rng() % spec.vertices.size());
    spec.vertices[v] = spec.vertices[v] + cVector3(3, -2, 1);
    m.SetVertex(v, spec.vertices[v]);
  }
  spec.indices[3] = 0, spec.indices[4] = 1, spec.indices[5] = 2;
  m.SetTriangle(1, 0, 1, 2);
  m.BuildTree();
  ExpectSameTree(sRefTree::Of(spec), m.mTree);
  // Growing keeps what was set; the new triangles name vertex 0 three times.
  m.Resize(static_cast<uint32>(spec.vertices.size()) + 2, m.GetTriangleCount() + 3);
  for (int k = 0; k < 9; ++k) spec.indices.push_back(0);
  EXPECT_TRUE(std::equal(spec.indices.begin(), spec.indices.end(), m.mTriangles.begin(), m.mTriangles.end()));
  spec.vertices.push_back({});
  spec.vertices.push_back({});
  m.SetVertex(static_cast<uint16>(spec.vertices.size() - 1), {0, 0, 0});
  m.SetVertex(static_cast<uint16>(spec.vertices.size() - 2), {0, 0, 0});
  m.BuildTree();
  ExpectSameTree(sRefTree::Of(spec), m.mTree);
  ExpectTreeInvariants(m);
  // Shrinking to one triangle.
  m.Resize(3, 1);
  m.BuildTree();
  spec.vertices.resize(3);
  spec.indices.resize(3);
  ExpectSameTree(sRefTree::Of(spec), m.mTree);
}

// ---------------------------------------------------------------- independent triangle tests

struct sD3 {
  double x, y, z;
};
sD3 D(const cVector3& v) { return {v.x, v.y, v.z}; }
sD3 operator-(sD3 a, sD3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
sD3 operator+(sD3 a, sD3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
sD3 operator*(sD3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(sD3 a, sD3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
sD3 Cross(sD3 a, sD3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(sD3 a) { return std::sqrt(Dot(a, a)); }

enum class eAnswer { kNo, kYes, kUnsure };

// Where the line o + t d crosses the triangle's plane, by signed volumes:
// the crossing is inside when the three edge volumes share a sign. Answers
// kUnsure within a margin (relative to the edge lengths, so that slivers are
// judged fairly) of an edge, a vertex or parallel; *tol is the rounding a
// float computation of t may show.
eAnswer LineCrossesTriangle(const cTriangle& tri, const cVector3& of, const cVector3& df, double* t,
                            double* tol = nullptr) {
  const sD3 a = D(tri.v[0]), b = D(tri.v[1]), c = D(tri.v[2]), o = D(of), d = D(df);
  const sD3 n = Cross(b - a, c - a);
  const double nl = Len(n), dl = Len(d);
  if (nl == 0 || dl == 0) return eAnswer::kNo;  // no plane: never hit
  const double L = std::max({Len(b - a), Len(c - b), Len(a - c), Len(o - a)});
  const double dn = Dot(d, n);
  if (std::fabs(dn) < 1e-3 * L * L * dl) return eAnswer::kUnsure;
  *t = Dot(a - o, n) / dn;
  if (tol) *tol = 1e-5 * (1 + std::fabs(*t)) * L * L * dl / std::fabs(dn);
  const sD3 p = o + d * *t;
  const double w[3] = {Dot(Cross(b - a, p - a), n), Dot(Cross(c - b, p - b), n), Dot(Cross(a - c, p - c), n)};
  const double scale = 1e-4 * std::max(L, Len(p - a)) * std::max(L, Len(p - a)) * nl;
  bool unsure = false;
  for (double x : w) {
    if (x < -scale) return eAnswer::kNo;
    if (x < scale) unsure = true;
  }
  return unsure ? eAnswer::kUnsure : eAnswer::kYes;
}

// Triangle against an aligned box at the origin by all thirteen separating
// axes, each vertex projected in double; kUnsure when the best separation
// is within a margin of touching.
eAnswer TriangleMeetsBox(const cTriangle& tri, const cVector3& hf) {
  const sD3 v[3] = {D(tri.v[0]), D(tri.v[1]), D(tri.v[2])};
  const sD3 h = D(hf);
  const sD3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<sD3> tests(axes, axes + 3);
  const sD3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  tests.push_back(Cross(e[0], e[1]));
  for (const sD3& edge : e)
    for (const sD3& axis : axes) tests.push_back(Cross(edge, axis));
  const double size = Len(h) + Len(e[0]) + Len(e[1]) + Len(v[0]);
  double worst = -INFINITY;
  for (const sD3& axis : tests) {
    const double l = Len(axis);
    if (l < 1e-9 * size * size) continue;  // degenerate axis
    const sD3 u = axis * (1.0 / l);
    double lo = INFINITY, hi = -INFINITY;
    for (const sD3& p : v) lo = std::min(lo, Dot(u, p)), hi = std::max(hi, Dot(u, p));
    const double r = h.x * std::fabs(u.x) + h.y * std::fabs(u.y) + h.z * std::fabs(u.z);
    worst = std::max(worst, std::max(lo - r, -r - hi));
  }
  if (worst > 1e-4 * size) return eAnswer::kNo;
  if (worst < -1e-4 * size) return eAnswer::kYes;
  return eAnswer::kUnsure;
}

bool Degenerate(const cTriangle& t) {
  const sD3 a = D(t.v[0]), b = D(t.v[1]), c = D(t.v[2]);
  const double L = std::max({Len(b - a), Len(c - b), Len(a - c)});
  return Len(Cross(b - a, c - a)) <= 1e-5 * L * L;
}

// Two triangles in general position meet when an edge of one crosses the
// other (a degenerate triangle, a segment, is met only through its edges);
// kUnsure when any crossing is near an edge or near parallel.
eAnswer TrianglesMeet(const cTriangle& a, const cTriangle& b) {
  bool unsure = false;
  for (int pass = 0; pass < 2; ++pass) {
    const cTriangle& x = pass ? b : a;
    const cTriangle& y = pass ? a : b;
    if (Degenerate(y)) continue;
    for (int k = 0; k < 3; ++k) {
      const cVector3 p = x.v[k], q = x.v[(k + 1) % 3];
      double t;
      const eAnswer r = LineCrossesTriangle(y, p, q - p, &t);
      if (r == eAnswer::kUnsure) {
        unsure = true;
        continue;
      }
      if (r == eAnswer::kYes) {
        if (t > 1e-4 && t < 1 - 1e-4) return eAnswer::kYes;
        if (t > -1e-4 && t < 1 + 1e-4) unsure = true;
      }
    }
  }
  return unsure ? eAnswer::kUnsure : eAnswer::kNo;
}

// ---------------------------------------------------------------- brute force over the mesh

cTriangle Placed(cTriangle t, const cTransform& p) {
  for (cVector3& v : t.v) v = p.TransformPoint(v);
  return t;
}

// Every triangle with the leaf test, for one kind of linear primitive
// (crossings with lower <= t <= upper). A crossing whose point lies in the
// triangle's box (up to the rounding of the point) is one the descent must
// reach; a crossing the leaf test reports just outside the box (its t
// rounded at a grazing angle near an edge) may be pruned with the box.
struct sKindRef {
  bool any = false, solid = false;
  float minAll = FLT_MAX, minSolid = FLT_MAX;
  std::vector<float> ts;
};

int gOpenLinearCases = 0;

sKindRef LeafBruteForce(const cMeshData& m, const cVector3& o, const cVector3& d, float lower, float upper) {
  sKindRef r;
  for (uint32 i = 0; i < m.GetTriangleCount(); ++i) {
    const cTriangle tri = m.GetTriangle(i);
    float t;
    if (!IntersectLineTriangleAt(&t, tri, o, d) || t < lower || t > upper) continue;
    r.any = true;
    r.minAll = std::min(r.minAll, t);
    r.ts.push_back(t);
    cBoundingBox b;
    GetTriangleBounds(tri, &b);
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const float p = o[k] + d[k] * t;
      const float slack = 2 * FLT_EPSILON * (std::fabs(p) + std::fabs(o[k]) + std::fabs(d[k] * t));
      inside = inside && p >= b.mvMin[k] - slack && p <= b.mvMax[k] + slack;
    }
    if (inside) r.solid = true, r.minSolid = std::min(r.minSolid, t);
  }
  gOpenLinearCases += r.any != r.solid || r.minAll != r.minSolid;
  return r;
}

sKindRef LeafBruteForce(const cMeshData& m, const cLine& l) {
  return LeafBruteForce(m, l.mvOrigin, l.mvDirection, -FLT_MAX, FLT_MAX);
}
sKindRef LeafBruteForce(const cMeshData& m, const cRay& l) { return LeafBruteForce(m, l.mvOrigin, l.mvDirection, 0, FLT_MAX); }
sKindRef LeafBruteForce(const cMeshData& m, const cLineSegment& l) {
  return LeafBruteForce(m, l.mvStart, l.mvEnd - l.mvStart, 0, 1);
}

template <class L>
void ExpectKindAgrees(const cMeshData& m, const L& l, const char* what) {
  const sKindRef r = LeafBruteForce(m, l);
  const bool yes = MeshIntersectsLinear(m, l);
  if (r.solid) {
    EXPECT_TRUE(yes) << what;
  }
  if (!r.any) {
    EXPECT_FALSE(yes) << what;
  }
  float t = -7;
  if (MeshIntersectLinearAt(&t, m, l)) {
    EXPECT_TRUE(r.any) << what;
    EXPECT_NE(std::find(r.ts.begin(), r.ts.end(), t), r.ts.end()) << what << ": t = " << t << " is no crossing";
    EXPECT_GE(t, r.minAll) << what;
    if (r.solid) {
      EXPECT_LE(t, r.minSolid) << what;
    }
  } else {
    EXPECT_FALSE(r.solid) << what;
  }
}

void ExpectLinearAgrees(const cMeshData& m, const cVector3& o, const cVector3& d, const char* what) {
  ExpectKindAgrees(m, cLine{o, d}, what);
  ExpectKindAgrees(m, cRay{o, d}, what);
  ExpectKindAgrees(m, cLineSegment{o, o + d}, what);
}

// Random lines aimed at the mesh: at vertices, edge midpoints, random points
// of the bounds; some along an axis, some lying in an axis plane.
TEST(MathMeshModel, LinearSearchesAgreeWithEveryTriangle) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1, 1), w(0, 1);
  int hits = 0, checked = 0, independent = 0;
  gOpenLinearCases = 0;
  for (const auto& [name, spec] : SeededMeshes()) {
    SCOPED_TRACE(name);
    const cMeshData m = Build(spec);
    const cBoundingBox bounds = BoundsOfHalfExtents(m.mTree[0].mvHalfExtents, m.mTree[0].mvCenter);
    const cVector3 size = bounds.mvMax - bounds.mvMin;
    const float reach = std::max({size.x, size.y, size.z, 1e-3f});
    for (int n = 0; n < 400; ++n) {
      cVector3 target;
      const uint32 tri = rng() % m.GetTriangleCount();
      const cTriangle t = m.GetTriangle(tri);
      switch (n % 4) {
        case 0: target = t.v[rng() % 3]; break;
        case 1: target = (t.v[0] + t.v[1]) * 0.5f; break;
        case 2: {
          const float a = w(rng), b = w(rng) * (1 - a);
          target = t.v[0] + (t.v[1] - t.v[0]) * a + (t.v[2] - t.v[0]) * b;
          break;
        }
        default:
          target = bounds.mvMin + cVector3(size.x * w(rng), size.y * w(rng), size.z * w(rng));
      }
      cVector3 d(u(rng), u(rng), u(rng));
      if (n % 5 == 0) d = cVector3(0, 0, 0), d[rng() % 3] = (rng() & 1) ? 1.0f : -1.0f;
      if (n % 7 == 0) d[rng() % 3] = 0.0f;  // parallel to an axis plane
      d = d * reach;
      // Origins in front of, on and behind the target; the segment ends at
      // o + d, so for a third of the cases exactly at the target.
      const float back = (n % 3 == 0) ? 1.0f : (n % 3 == 1) ? 2.0f : 0.5f;
      const cVector3 o = target - d * back;
      ExpectLinearAgrees(m, o, d, name.c_str());
      ExpectLinearAgrees(m, target, d, name.c_str());  // starting on the mesh
      ++checked;
      // The leaf test against the independent crossing test, where that is
      // sure of its answer.
      double ref, tol;
      float at;
      const eAnswer e = LineCrossesTriangle(t, o, d, &ref, &tol);
      if (e != eAnswer::kUnsure) {
        ++independent;
        const bool hit = IntersectLineTriangleAt(&at, t, o, d);
        EXPECT_EQ(hit, e == eAnswer::kYes) << name << " case " << n;
        if (hit && e == eAnswer::kYes) {
          EXPECT_NEAR(at, ref, tol) << name << " case " << n;
        }
        hits += hit;
      }
    }
  }
  EXPECT_GT(hits, 600);
  EXPECT_GT(independent, 1500);
  EXPECT_LT(gOpenLinearCases, checked / 50);  // the model leaves few cases open
  EXPECT_GT(checked, 3000);
}

// Each triangle against a random box by the real test and by the thirteen
// axes in double.
TEST(MathMeshModel, TriangleBoxAgreesWithThirteenAxes) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f), he(0.05f, 1.0f);
  int sure = 0, yes = 0;
  for (int n = 0; n < 20000; ++n) {
    const cVector3 h(he(rng), he(rng), he(rng));
    const cVector3 c(u(rng), u(rng), u(rng));
    cTriangle t{{c + cVector3(u(rng), u(rng), u(rng)), c + cVector3(u(rng), u(rng), u(rng)),
                 c + cVector3(u(rng), u(rng), u(rng))}};
    if (n % 5 == 0) t.v[2] = t.v[0] + (t.v[1] - t.v[0]) * 0.25f;  // collinear
    if (n % 5 == 1) t.v[0].z = t.v[1].z = t.v[2].z = h.z;           // in the plane of the top face
    const eAnswer e = TriangleMeetsBox(t, h);
    if (e == eAnswer::kUnsure) continue;
    ++sure;
    yes += e == eAnswer::kYes;
    EXPECT_EQ(OverlapTriangleBox(t, h), e == eAnswer::kYes) << n;
  }
  EXPECT_GT(sure, 15000);
  EXPECT_GT(yes, 3000);
  EXPECT_LT(yes, sure - 3000);
}

TEST(MathMeshModel, TriangleTriangleAgreesWithEdgeCrossingsInDouble) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(-1, 1);
  int sure = 0, yes = 0;
  for (int n = 0; n < 20000; ++n) {
    cTriangle a{{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}}};
    cTriangle b{{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}}};
    if (n % 4 == 0) b.v[0] = a.v[rng() % 3];  // a shared vertex
    if (n % 4 == 1) b.v[2] = b.v[0] + (b.v[1] - b.v[0]) * 0.375f;  // collinear
    if (n % 8 >= 4) {  // far from the origin
      const cVector3 far(2e5f, -1e5f, 3e5f);
      for (cVector3& v : a.v) v = v + far;
      for (cVector3& v : b.v) v = v + far;
    }
    const eAnswer e = TrianglesMeet(a, b);
    if (n % 4 == 0) {
      EXPECT_TRUE(IntersectTriangles(a, b)) << n;
      EXPECT_TRUE(IntersectTriangles(b, a)) << n;
      continue;
    }
    if (e == eAnswer::kUnsure) continue;
    ++sure;
    yes += e == eAnswer::kYes;
    EXPECT_EQ(IntersectTriangles(a, b), e == eAnswer::kYes) << n;
    EXPECT_EQ(IntersectTriangles(b, a), e == eAnswer::kYes) << n;
  }
  EXPECT_GT(sure, 8000);
  EXPECT_GT(yes, 1000);
}

// ---------------------------------------------------------------- placed boxes and meshes

cTransform Placement(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<float> a(-3.1f, 3.1f), t(-1.0f, 1.0f), s(0.5f, 2.0f);
  const cVector3 shift(t(rng), t(rng), t(rng));
  if (kind == 0) return cTransform::CenterFrame(shift);
  cTransform p = mathtest::RigidPlacement(shift, cQuaternion::FromEulerAngles({a(rng), a(rng), a(rng)}));
  if (kind == 2) {
    cTransform sc;
    sc.SetScale(s(rng), s(rng), s(rng));
    sc.Concatenate(p);
    return sc;
  }
  return p;
}

bool BoxBruteForce(const cMeshData& m, const cTransform& pm, const cVector3& h, const cTransform& pb) {
  cMeshPairContext c;
  c.Init(pm, pb);
  for (uint32 i = 0; i < m.GetTriangleCount(); ++i)
    if (OverlapTriangleBox(Placed(m.GetTriangle(i), c.mToSecond), h)) return true;
  return false;
}

TEST(MathMeshModel, PlacedBoxesAgreeWithEveryTriangle) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> he(0.02f, 0.6f), w(0, 1);
  int hits = 0, trials = 0;
  for (const auto& [name, spec] : SeededMeshes()) {
    SCOPED_TRACE(name);
    Ref<cMeshVolume> mesh(new cMeshVolume());
    FillMesh(mesh->GetMeshData(), spec.vertices, spec.indices);
    const cMeshData& m = mesh->GetMeshData();
    for (int n = 0; n < 150; ++n) {
      const cTransform pm = Placement(rng, n % 3);
      const cVector3 h(he(rng), he(rng), he(rng));
      // The box near a vertex of the placed mesh.
      const cTriangle t = Placed(m.GetTriangle(rng() % m.GetTriangleCount()), pm);
      const bool turned = (n / 3) % 2 == 1;
      const cQuaternion q = turned ? cQuaternion::FromEulerAngles({6 * w(rng) - 3, 6 * w(rng) - 3, 6 * w(rng) - 3})
                                   : cQuaternion();
      const cVector3 at = t.v[rng() % 3] + cVector3(w(rng) - 0.5f, w(rng) - 0.5f, w(rng) - 0.5f) * 1.2f;
      const cTransform pb = turned ? mathtest::RigidPlacement(at, q) : cTransform::CenterFrame(at);
      const bool expected = BoxBruteForce(m, pm, h, pb);
      hits += expected;
      ++trials;
      EXPECT_EQ(MeshIntersectsPlacedBox(m, pm, h, pb), expected) << n;
      // Through the volumes: an aligned box placed by pb, and an oriented box
      // carrying pb's rotation in its record.
      Ref<cAlignedBoxVolume> box(mathtest::Box(h, {0, 0, 0}));
      EXPECT_EQ(mesh->Intersects(pm, box.get(), pb), expected) << n;
      EXPECT_EQ(box->Intersects(pb, mesh.get(), pm), expected) << n;
      if (turned) {
        Ref<cOrientedBoxVolume> obox(mathtest::OBox(h, at, q));
        EXPECT_EQ(mesh->Intersects(pm, obox.get()), expected) << n;
        EXPECT_EQ(obox->Intersects(cTransform(), mesh.get(), pm), expected) << n;
      } else {
        Ref<cAlignedBoxVolume> centered(mathtest::Box(h, at));
        EXPECT_EQ(mesh->Intersects(pm, centered.get()), expected) << n;
        EXPECT_EQ(centered->Intersects(mesh->GetMeshData(), pm), expected) << n;
      }
    }
  }
  EXPECT_GT(hits, 200);
  EXPECT_LT(hits, trials - 200);
}

// What the tree must answer for a mesh pair. Every pair of triangles whose
// boxes are not separated on the six face axes (in double, from the
// triangles' own boxes, which lie inside every ancestor's) is reached by the
// descent; pairs whose boxes are separated may be skipped.
struct sPairModel {
  bool mustMeet = false;   // a meeting pair whose boxes overlap
  bool mayMeet = false;    // any meeting pair
};

bool BoxesOverlapSixAxes(const cTriangle& ta, const cTransform& toSecond, const cTriangle& tb) {
  cBoundingBox ba, bb;
  GetTriangleBounds(ta, &ba);
  GetTriangleBounds(tb, &bb);
  double ca[3], ea[3], cb[3], eb[3], m[3][3];
  for (int i = 0; i < 3; ++i) {
    ca[i] = 0.5 * (double(ba.mvMin[i]) + ba.mvMax[i]), ea[i] = 0.5 * (double(ba.mvMax[i]) - ba.mvMin[i]);
    cb[i] = 0.5 * (double(bb.mvMin[i]) + bb.mvMax[i]), eb[i] = 0.5 * (double(bb.mvMax[i]) - bb.mvMin[i]);
  }
  // Columns of the matrix from the images of the unit vectors.
  for (int j = 0; j < 3; ++j) {
    cVector3 u(0, 0, 0);
    u[j] = 1;
    const cVector3 col = toSecond.TransformVector(u);
    for (int i = 0; i < 3; ++i) m[i][j] = col[i];
  }
  const cVector3 pc = toSecond.TransformPoint({float(ca[0]), float(ca[1]), float(ca[2])});
  const double slack = 1e-4 * (1 + std::fabs(cb[0]) + std::fabs(cb[1]) + std::fabs(cb[2]));
  for (int i = 0; i < 3; ++i) {
    double r = eb[i];
    for (int j = 0; j < 3; ++j) r += std::fabs(m[i][j]) * ea[j];
    if (std::fabs(pc[i] - cb[i]) > r + slack) return false;
  }
  // B's box seen from A's frame: project on A's axes (the columns of m,
  // which carry scale: divide by their squared lengths).
  for (int j = 0; j < 3; ++j) {
    const double l2 = m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j];
    double d = 0, r = 0;
    for (int i = 0; i < 3; ++i) d += m[i][j] * (cb[i] - pc[i]), r += std::fabs(m[i][j]) * eb[i];
    if (std::fabs(d / l2) > ea[j] + r / l2 + slack) return false;
  }
  return true;
}

sPairModel ModelPair(const cMeshData& ma, const cTransform& pa, const cMeshData& mb, const cTransform& pb) {
  cMeshPairContext c;
  c.Init(pa, pb);
  sPairModel r;
  for (uint32 x = 0; x < ma.GetTriangleCount() && !r.mustMeet; ++x) {
    const cTriangle ta = Placed(ma.GetTriangle(x), c.mToSecond);
    for (uint32 y = 0; y < mb.GetTriangleCount() && !r.mustMeet; ++y) {
      if (!IntersectTriangles(ta, mb.GetTriangle(y))) continue;
      r.mayMeet = true;
      r.mustMeet = BoxesOverlapSixAxes(ma.GetTriangle(x), c.mToSecond, mb.GetTriangle(y));
    }
  }
  return r;
}

void ExpectPairAgrees(const sPairModel& model, bool answer, int n) {
  if (model.mustMeet) {
    EXPECT_TRUE(answer) << n;
  }
  if (!model.mayMeet) {
    EXPECT_FALSE(answer) << n;
  }
}

TEST(MathMeshModel, MeshPairsAgreeWithEveryTrianglePair) {
  std::mt19937 rng(17);
  const auto meshes = SeededMeshes();
  int must = 0, loose = 0, trials = 0;
  for (size_t i = 0; i < meshes.size(); ++i) {
    for (size_t j = 0; j < meshes.size(); ++j) {
      SCOPED_TRACE(meshes[i].first + " / " + meshes[j].first);
      Ref<cMeshVolume> a(new cMeshVolume()), b(new cMeshVolume());
      FillMesh(a->GetMeshData(), meshes[i].second.vertices, meshes[i].second.indices);
      FillMesh(b->GetMeshData(), meshes[j].second.vertices, meshes[j].second.indices);
      const cMeshData& ma = a->GetMeshData();
      const cMeshData& mb = b->GetMeshData();
      for (int n = 0; n < 8; ++n) {
        const cTransform pa = Placement(rng, n % 3), pb = Placement(rng, (n / 3) % 3);
        const sPairModel forward = ModelPair(ma, pa, mb, pb), backward = ModelPair(mb, pb, ma, pa);
        must += forward.mustMeet;
        loose += forward.mayMeet != forward.mustMeet;
        ++trials;
        ExpectPairAgrees(forward, MeshIntersectsPlacedMesh(ma, pa, mb, pb), n);
        // The volume entry hands this mesh to the other, which runs the
        // search with the roles exchanged.
        ExpectPairAgrees(backward, a->Intersects(pa, b.get(), pb), n);
        ExpectPairAgrees(forward, b->Intersects(pb, a.get(), pa), n);
      }
    }
  }
  EXPECT_GT(must, 100);
  EXPECT_LT(must, trials - 100);
  EXPECT_LT(loose, trials / 20);  // the model leaves few cases open
}

// ---------------------------------------------------------------- exact touching

// Meshes whose coordinates are exact in binary, placed by translations and
// power-of-two scales only, so that touching is exact.
sMeshSpec UnitCube(float lo, float hi) {
  sMeshSpec s;
  for (int k = 0; k < 8; ++k) s.vertices.push_back({k & 1 ? hi : lo, k & 2 ? hi : lo, k & 4 ? hi : lo});
  s.indices = {0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 5, 1, 0, 4, 5,
               2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  return s;
}

TEST(MathMeshModel, ExactlyTouchingBoxesAndMeshesMeet) {
  const cMeshData cube = Build(UnitCube(0.0f, 1.0f));
  const cMeshData flat = Build(FlatInAxisPlaneFixed());
  struct Case {
    const char* name;
    cVector3 boxCenter, half;
    bool expected;
  };
  // The cube [0, 1]^3 placed at (8, -4, 2) and scaled by 2: [8, 10] x [-4, -2] x [2, 4].
  cTransform pm = cTransform::CenterFrame({8, -4, 2});
  cTransform scale;
  scale.SetScale(2, 2, 2);
  scale.Concatenate(pm);
  const Case cases[] = {
      {"face", {11, -3, 3}, {1, 0.5f, 0.5f}, true},
      {"edge", {11, -1, 3}, {1, 1, 0.5f}, true},
      {"vertex", {11, -1, 5}, {1, 1, 1}, true},
      {"gap at a face", {11.25f, -3, 3}, {1, 0.5f, 0.5f}, false},
      {"gap at an edge", {11, -0.75f, 3}, {1, 1, 0.5f}, false},
      {"inside, no triangle touched", {9, -3, 3}, {0.5f, 0.5f, 0.5f}, false},
  };
  for (const Case& c : cases) {
    const cTransform pb = cTransform::CenterFrame(c.boxCenter);
    EXPECT_EQ(BoxBruteForce(cube, scale, c.half, pb), c.expected) << c.name;
    EXPECT_EQ(MeshIntersectsPlacedBox(cube, scale, c.half, pb), c.expected) << c.name;
  }
  // The flat grid (z = 0.25) under boxes resting on it from above, beside
  // its rim and touching its corner.
  const Case flatCases[] = {
      {"resting on it", {0.5f, 0.5f, 0.75f}, {0.25f, 0.25f, 0.5f}, true},
      {"resting on its rim", {-1.5f, 0.5f, 0.25f}, {0.25f, 0.25f, 0.5f}, true},
      {"at its corner", {-1.5f, -1.125f, 0.5f}, {0.25f, 0.25f, 0.25f}, true},
      {"just above", {0.5f, 0.5f, 0.8125f}, {0.25f, 0.25f, 0.5f}, false},
  };
  for (const Case& c : flatCases) {
    const cTransform pb = cTransform::CenterFrame(c.boxCenter);
    EXPECT_EQ(BoxBruteForce(flat, {}, c.half, pb), c.expected) << c.name;
    EXPECT_EQ(MeshIntersectsPlacedBox(flat, {}, c.half, pb), c.expected) << c.name;
  }
  // Cubes sharing a face, an edge, a vertex, and one a step apart.
  const cMeshData other = Build(UnitCube(0.0f, 1.0f));
  struct PairCase {
    const char* name;
    cVector3 shift;
    bool expected;
  };
  const PairCase pairs[] = {
      {"face", {2, 0, 0}, true}, {"edge", {2, 2, 0}, true}, {"vertex", {2, 2, 2}, true},
      {"apart", {2.0625f, 0, 0}, false}, {"overlapping", {1, 1, 1}, true},
  };
  for (const PairCase& c : pairs) {
    // The second cube scaled by 2 as well: [8, 10] + shift.
    cTransform p2 = cTransform::CenterFrame(cVector3(8, -4, 2) + c.shift);
    cTransform s2;
    s2.SetScale(2, 2, 2);
    s2.Concatenate(p2);
    EXPECT_EQ(MeshIntersectsPlacedMesh(cube, scale, other, s2), c.expected) << c.name;
    EXPECT_EQ(MeshIntersectsPlacedMesh(other, s2, cube, scale), c.expected) << c.name;
  }
}


// ---------------------------------------------------------------- rounding at the leaves

// Cases found by the comparisons above, kept as fixtures through the real
// entry points: vertices that float rounding leaves almost (not exactly)
// collinear, and triangles sharing a vertex.
TEST(MathMeshModel, NearlyCollinearAndSharedVertexTrianglesThroughTheEntries) {
  // v2 = v0 + (v1 - v0) * 0.25 in floats: a segment through the box, whose
  // rounding-sized normal gives a "plane" that misses the box.
  cMeshData segment;
  FillMesh(segment,
           {{-1.995316743850708f, 1.35312819480896f, 0.043029189109802246f},
            {0.79326796531677246f, -0.96969401836395264f, 0.92763447761535645f},
            {-1.2981705665588379f, 0.7724226713180542f, 0.2641805112361908f}},
           {0, 1, 2});
  const cVector3 h(0.44989526271820068f, 0.75845879316329956f, 0.7413564920425415f);
  EXPECT_TRUE(MeshIntersectsPlacedBox(segment, {}, h, {}));
  EXPECT_EQ(TriangleMeetsBox(segment.GetTriangle(0), h), eAnswer::kYes);

  // A line through the first vertex of a nearly collinear triangle, and a
  // real triangle further on: the degenerate one is never hit, so the line's
  // nearest crossing is the real one.
  const cVector3 o(0.25587445497512817f, -2.7972550392150879f, 0.70732533931732178f), d(0, 5.111724853515625f, 0);
  const cVector3 v0(0.25587445497512817f, -0.24139273166656494f, 0.70732533931732178f),
      v1(0.49884092807769775f, 0.60060733556747437f, 1.6217724084854126f);
  cMeshData two;
  FillMesh(two, {v0, v1, v0 + (v1 - v0) * 0.5f, {-1, 1, -1}, {2, 1, -1}, {0.5f, 1, 3}}, {0, 1, 2, 3, 4, 5});
  float real = 0;
  ASSERT_TRUE(IntersectLineTriangleAt(&real, two.GetTriangle(1), o, d));
  float t = 0;
  ASSERT_TRUE(MeshIntersectLinearAt(&t, two, cLine{o, d}));
  EXPECT_EQ(t, real);
  EXPECT_FALSE(IntersectLineTriangle(two.GetTriangle(0), o, d));

  // Two meshes sharing one vertex, both unplaced: they touch there.
  struct Pair {
    cVector3 a[3], b[2];
  };
  const Pair pairs[] = {
      {{{0.25827550888061523f, 0.82041168212890625f, 0.1473243236541748f},
        {0.79065752029418945f, 0.84662151336669922f, -0.099122166633605957f},
        {-0.79079025983810425f, 0.76856517791748047f, 0.16705012321472168f}},
       {{0.29935848712921143f, 0.8611748218536377f, -0.60383105278015137f},
        {0.10647952556610107f, 0.050891757011413574f, 0.028109312057495117f}}},
      {{{0.30782020092010498f, -0.078648626804351807f, 0.13791012763977051f},
        {-0.7676469087600708f, 0.17231142520904541f, -0.20863425731658936f},
        {0.93513357639312744f, 0.46245598793029785f, 0.81750917434692383f}},
       {{0.35415399074554443f, 0.23482537269592285f, 0.8382871150970459f},
        {-0.81705582141876221f, 0.4310004711151123f, -0.064467966556549072f}}},
      {{{-0.44872641563415527f, -0.14801305532455444f, 0.22433090209960938f},
        {0.92706179618835449f, 0.69441914558410645f, -0.11423015594482422f},
        {0.17679202556610107f, -0.15067458152770996f, -0.87191474437713623f}},
       {{-0.85834711790084839f, 0.016774892807006836f, 0.95518863201141357f},
        {0.62477827072143555f, -0.73084789514541626f, 0.43664491176605225f}}},
  };
  const int shared[] = {2, 1, 0};
  for (int k = 0; k < 3; ++k) {
    const Pair& p = pairs[k];
    cMeshData a, b;
    FillMesh(a, {p.a[0], p.a[1], p.a[2]}, {0, 1, 2});
    FillMesh(b, {p.a[shared[k]], p.b[0], p.b[1]}, {0, 1, 2});
    EXPECT_TRUE(MeshIntersectsPlacedMesh(a, {}, b, {})) << k;
    EXPECT_TRUE(MeshIntersectsPlacedMesh(b, {}, a, {})) << k;
  }
}

// Degenerate triangles (segments and points, exactly collinear) against a
// triangle and against each other, alone and as one-triangle meshes whose
// boxes overlap: they meet only where they really share a point.
TEST(MathMeshModel, DegenerateTrianglesMeetOnlyWhereTheyTouch) {
  const cTriangle flat{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}};
  struct Case {
    const char* name;
    cTriangle a, b;
    bool expected;
  };
  const Case cases[] = {
      // The segment crosses z = 0 at (3, 3), beside the triangle, though its
      // shadow on the plane crosses it.
      {"segment crossing the plane beside it", {{{0.5f, 0.5f, 1}, {5.5f, 5.5f, -1}, {3, 3, 0}}}, flat, false},
      {"segment crossing it", {{{0.5f, 0.5f, 1}, {1.5f, 1.5f, -1}, {1, 1, 0}}}, flat, true},
      {"segment ending on its edge", {{{2, 2, 0}, {3, 3, 1}, {2.5f, 2.5f, 0.5f}}}, flat, true},
      {"segment lying in it", {{{0.5f, 0.5f, 0}, {1.5f, 1.5f, 0}, {1, 1, 0}}}, flat, true},
      {"point on it", {{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}}, flat, true},
      {"point above it", {{{1, 1, 0.5f}, {1, 1, 0.5f}, {1, 1, 0.5f}}}, flat, false},
      // Two segments whose shadows on the y-z plane cross, 1.5 apart in x.
      {"skew segments", {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {{{2, 0, 1.5f}, {1, 1, 1.5f}, {0, 2, 1.5f}}}, false},
      {"crossing segments", {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {{{2, 0, 0}, {1, 1, 1}, {0, 2, 2}}}, true},
      {"parallel segments", {{{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}}, {{{5, 0, 2}, {5, 1, 1}, {5, 2, 0}}}, false},
      {"point on a segment", {{{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}}, {{{0, 1.5f, 1.5f}, {0, 1.5f, 1.5f}, {0, 1.5f, 1.5f}}},
       true},
      {"segments sharing an end", {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {{{2, 2, 2}, {3, 2, 1}, {4, 2, 0}}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntersectTriangles(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(IntersectTriangles(c.b, c.a), c.expected) << c.name;
    cMeshData a, b;
    FillMesh(a, {c.a.v[0], c.a.v[1], c.a.v[2]}, {0, 1, 2});
    FillMesh(b, {c.b.v[0], c.b.v[1], c.b.v[2]}, {0, 1, 2});
    EXPECT_EQ(MeshIntersectsPlacedMesh(a, {}, b, {}), c.expected) << c.name;
    EXPECT_EQ(MeshIntersectsPlacedMesh(b, {}, a, {}), c.expected) << c.name;
  }
}

// A line along the long edge of a sliver whose plane rounding cannot fix,
// and large triangles whose distance products leave the float range.
TEST(MathMeshModel, IllConditionedCrossingsAndLargeTriangles) {
  // The line passes through the midpoint of the sliver's first edge (t = 0.5);
  // the crossing the raw determinant gives lies far off the triangle.
  const cTriangle sliver{{{0.855866432f, -1.2392329f, 0.835034013f},
                          {0.307758182f, -1.82894433f, 0.959574461f},
                          {0.311831713f, -1.8245616f, 0.958748877f}}};
  const cVector3 o(0.581812322f, -1.53408861f, -1.56168723f), d(0, 0, 4.91798306f);
  float t = 0;
  if (IntersectLineTriangleAt(&t, sliver, o, d)) {
    EXPECT_NEAR(t, 0.5f, 1e-3f);
  }
  cMeshData m;
  FillMesh(m, {sliver.v[0], sliver.v[1], sliver.v[2]}, {0, 1, 2});
  if (MeshIntersectLinearAt(&t, m, cLine{o, d})) {
    EXPECT_NEAR(t, 0.5f, 1e-3f);
  }

  // Triangles with edges of 2e4: the plane distances are near 1e12 and the
  // division-free intervals multiply four of them.
  const cTriangle big{{{0, 0, 0}, {20000, 0, 0}, {0, 20000, 0}}};
  struct Case {
    const char* name;
    cTriangle other;
    bool expected;
  };
  const Case cases[] = {
      {"crossing beside it", {{{30000, 0, -10000}, {30000, 0, 10000}, {40000, 20000, 0}}}, false},
      {"crossing through it", {{{5000, 5000, -10000}, {5000, 5000, 10000}, {15000, 25000, 0}}}, true},
      {"far above", {{{5000, 5000, 600000}, {5000, 5000, 620000}, {15000, 25000, 610000}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntersectTriangles(big, c.other), c.expected) << c.name;
    EXPECT_EQ(IntersectTriangles(c.other, big), c.expected) << c.name;
  }
  // Found by the pair comparison: two triangles of a mesh scaled by 1e5,
  // some 6e5 apart.
  const cTriangle a{{{3105505.5f, -1903624.88f, 205876.703f},
                     {3142833.75f, -1894959, 205939.891f},
                     {3112745.5f, -1901945.75f, 205893.891f}}};
  const cTriangle b{{{2976099.5f, -1935278.5f, 927800.812f},
                     {2984549.75f, -1977707, 1034576.12f},
                     {3158291.75f, -2155543.5f, 875835}}};
  EXPECT_FALSE(IntersectTriangles(a, b));
  EXPECT_FALSE(IntersectTriangles(b, a));
}

// ---------------------------------------------------------------- sizes

// 65536 vertices (the last one, index 65535, used) and 130050 triangles:
// links past 2 x 65535 and a tree of 130049 nodes.
TEST(MathMeshModel, MeshPastSixteenBitTriangleCounts) {
  std::mt19937 rng(65535);
  sMeshSpec spec = HeightField(rng, 255, 255, 0.02f, 0.05f);
  ASSERT_EQ(spec.vertices.size(), 65536u);
  ASSERT_EQ(spec.indices[spec.indices.size() - 2], 65535u);  // the last quad: (a, b, 65535), (a, 65535, c)
  ASSERT_EQ(std::count(spec.indices.begin(), spec.indices.end(), uint16(65535)), 2);
  const cMeshData m = Build(spec);
  ASSERT_EQ(m.GetTriangleCount(), 130050u);
  ExpectSameTree(sRefTree::Of(spec), m.mTree);
  ExpectTreeInvariants(m);
  // The last triangle, which names vertex 65535, is found by a ray through
  // its centroid and by a box around that corner.
  const cTriangle last = m.GetTriangle(m.GetTriangleCount() - 1);
  const cVector3 centroid = (last.v[0] + last.v[1] + last.v[2]) * (1.0f / 3.0f);
  float t = 0;
  ASSERT_TRUE(MeshIntersectLinearAt(&t, m, cRay{centroid + cVector3(0, 0, 1), {0, 0, -1}}));
  EXPECT_EQ(t, LeafBruteForce(m, cRay{centroid + cVector3(0, 0, 1), {0, 0, -1}}).minSolid);
  EXPECT_TRUE(MeshIntersectsPlacedBox(m, {}, {1e-3f, 1e-3f, 1}, cTransform::CenterFrame(m.mVertices[65535])));
  std::uniform_real_distribution<float> u(-1.5f, 4.5f);
  for (int n = 0; n < 15; ++n) {
    const cVector3 o(u(rng), u(rng), 1.0f), target(u(rng), u(rng), 0.0f);
    ExpectLinearAgrees(m, o, target - o, "large");
  }
  // Against a small placed mesh.
  cMeshData small = Build(MixedSoup(rng, 20, 0.3f, 0.2f));
  for (int n = 0; n < 3; ++n) {
    const cTransform pb = Placement(rng, n % 3);
    cTransform pa = Placement(rng, 1);
    pa.mvTranslation = cVector3(u(rng), u(rng), 0);
    ExpectPairAgrees(ModelPair(small, pa, m, pb), MeshIntersectsPlacedMesh(small, pa, m, pb), n);
    ExpectPairAgrees(ModelPair(m, pb, small, pa), MeshIntersectsPlacedMesh(m, pb, small, pa), n);
  }
}

// Bounds come from the root box and hold every placed vertex.
TEST(MathMeshModel, BoundsHoldEveryPlacedVertex) {
  std::mt19937 rng(3);
  for (const auto& [name, spec] : SeededMeshes()) {
    SCOPED_TRACE(name);
    Ref<cMeshVolume> v(new cMeshVolume());
    FillMesh(v->GetMeshData(), spec.vertices, spec.indices);
    const cMeshData& m = v->GetMeshData();
    cBoundingBox b;
    v->GetBounds(&b);
    EXPECT_EQ(b.mvMin, m.mTree[0].mvCenter - m.mTree[0].mvHalfExtents);
    EXPECT_EQ(b.mvMax, m.mTree[0].mvCenter + m.mTree[0].mvHalfExtents);
    for (int k = 0; k < 3; ++k) {
      const cTransform p = Placement(rng, k);
      v->GetBounds(&b, p);
      const cRigidTransform r({0.5f, -1, 2}, cQuaternion::FromEulerAngles({0.3f, -1.1f, 2.0f}));
      cBoundingBox rb;
      v->GetBounds(&rb, r);
      for (uint16 idx : spec.indices) {
        const cVector3 q = p.TransformPoint(m.mVertices[idx]);
        cVector3 w = m.mVertices[idx];
        r.TransformPoint(w);
        const float slack = 1e-5f * (1 + std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z));
        const float rs = 1e-5f * (1 + std::fabs(w.x) + std::fabs(w.y) + std::fabs(w.z));
        for (int a = 0; a < 3; ++a) {
          EXPECT_LE(b.mvMin[a], q[a] + slack);
          EXPECT_GE(b.mvMax[a], q[a] - slack);
          EXPECT_LE(rb.mvMin[a], w[a] + rs);
          EXPECT_GE(rb.mvMax[a], w[a] - rs);
        }
      }
    }
  }
}

}  // namespace
}  // namespace meshmodel
