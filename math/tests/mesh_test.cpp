#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "volume_fixtures.h"

using namespace mathtest;

namespace {

cTriangle Tri(const cVector3& a, const cVector3& b, const cVector3& c) { return {{a, b, c}}; }

// A flat grid of grid x grid square tiles of side `step` at height z, two
// triangles each, from (0.1, -0.7), its tree built.
void MakeGrid(cMeshData& m, int grid, float step, float z) {
  m.Resize((grid + 1) * (grid + 1), grid * grid * 2);
  for (int j = 0; j <= grid; ++j)
    for (int i = 0; i <= grid; ++i)
      m.SetVertex(static_cast<uint16>(j * (grid + 1) + i), {0.1f + step * i, -0.7f + step * j, z});
  uint32 t = 0;
  for (int j = 0; j < grid; ++j)
    for (int i = 0; i < grid; ++i) {
      const uint16 a = static_cast<uint16>(j * (grid + 1) + i), b = a + 1, c = a + grid + 1, d = c + 1;
      m.SetTriangle(t++, a, b, d);
      m.SetTriangle(t++, a, d, c);
    }
  m.BuildTree();
}

// Reference for triangles in general position: they meet when an edge of one
// crosses the other.
bool EdgesCross(const cTriangle& a, const cTriangle& b) {
  for (int k = 0; k < 3; ++k) {
    if (IntersectSegmentTriangle(b, a.v[k], a.v[(k + 1) % 3])) return true;
    if (IntersectSegmentTriangle(a, b.v[k], b.v[(k + 1) % 3])) return true;
  }
  return false;
}

TEST(MathTriangles, TriangleTriangleCases) {
  struct Case {
    const char* name;
    cTriangle a, b;
    bool expected;
  };
  const cTriangle base = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  const Case cases[] = {
      {"shared vertex", base, Tri({2, 0, 0}, {3, 1, 1}, {3, -1, 1}), true},
      {"crossing", base, Tri({0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {3, 3, 0.5f}), true},
      {"near miss above", base, Tri({0.5f, 0.5f, 0.01f}, {0.5f, 0.5f, 1}, {3, 3, 0.5f}), false},
      {"coplanar inside", base, Tri({0.2f, 0.2f, 0}, {0.6f, 0.2f, 0}, {0.2f, 0.6f, 0}), true},
      {"coplanar edge crossing", base, Tri({1, -1, 0}, {1, 3, 0}, {5, 1, 0}), true},
      {"coplanar apart", base, Tri({3, 3, 0}, {4, 3, 0}, {3, 4, 0}), false},
      {"parallel below epsilon is coplanar", base, Tri({0.2f, 0.2f, 1e-11f}, {0.6f, 0.2f, 1e-11f}, {0.2f, 0.6f, 1e-11f}),
       true},
      {"parallel apart", base, Tri({0.2f, 0.2f, 1e-3f}, {0.6f, 0.2f, 1e-3f}, {0.2f, 0.6f, 1e-3f}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntersectTriangles(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(IntersectTriangles(c.b, c.a), c.expected) << c.name << " (swapped)";
  }
}

TEST(MathTriangles, DegenerateTriangleInThePlaneOfAnotherMeetsItInBothOrders) {
  // A point or a segment lying in the plane of a real triangle: whichever is
  // handed first, the coplanar test must project onto that plane.
  const cTriangle base = Tri({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  struct Case {
    const char* name;
    cTriangle degenerate;
    bool expected;
  };
  const Case cases[] = {
      {"point inside", Tri({1, 1, 0}, {1, 1, 0}, {1, 1, 0}), true},
      {"segment inside", Tri({1, 1, 0}, {2, 1, 0}, {1.5f, 1, 0}), true},
      {"segment crossing the hypotenuse", Tri({2, 2, 0}, {3, 3, 0}, {5, 5, 0}), true},
      {"point outside", Tri({5, 5, 0}, {5, 5, 0}, {5, 5, 0}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntersectTriangles(base, c.degenerate), c.expected) << c.name;
    EXPECT_EQ(IntersectTriangles(c.degenerate, base), c.expected) << c.name << " (degenerate first)";
  }
}

TEST(MathTriangles, RandomTrianglePairsAgreeWithEdgeCrossings) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1, 1);
  int meets = 0;
  for (int n = 0; n < 5000; ++n) {
    const cTriangle a = Tri({u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)});
    const cTriangle b = Tri({u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)});
    const bool reference = EdgesCross(a, b);
    EXPECT_EQ(IntersectTriangles(a, b), reference) << n;
    meets += reference;
  }
  EXPECT_GT(meets, 500);
}

TEST(MathTriangles, TriangleBoxCases) {
  const cVector3 h(1, 1, 1);
  struct Case {
    const char* name;
    cTriangle t;
    bool expected;
  };
  const Case cases[] = {
      {"lying on a face", Tri({-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 0.5f, 1}), true},
      {"just above a face", Tri({-0.5f, -0.5f, 1.001f}, {0.5f, -0.5f, 1.001f}, {0, 0.5f, 1.001f}), false},
      {"large, through the box, vertices outside", Tri({-10, -10, 0}, {10, -10, 0}, {0, 10, 0}), true},
      {"inside", Tri({-0.1f, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}), true},
      // The plane x + y + z = c cuts the corner (1, 1, 1) for c < 3; beyond
      // it the box axes still overlap and only the plane separates.
      {"cutting a corner", Tri({1.6f, 0, 0}, {0, 1.6f, 0}, {0, 0, 1.6f}), true},
      {"beyond a corner", Tri({3.1f, 0, 0}, {0, 3.1f, 0}, {0, 0, 3.1f}), false},
      // Separated only by an edge cross axis.
      {"beside an edge", Tri({2.2f, 0, -5}, {2.2f, 0, 5}, {0, 2.2f, 0}), false},
      {"touching an edge", Tri({2, 0, -5}, {2, 0, 5}, {0, 2, 0}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(OverlapTriangleBox(c.t, h), c.expected) << c.name;
}

TEST(MathTriangles, LineTriangleCases) {
  const cTriangle t = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  float at = -1;
  // A ray starting on the plane inside the triangle, pointing away: t = 0.
  EXPECT_TRUE(IntersectRayTriangle(t, {0.5f, 0.5f, 0}, {0, 0, 1}));
  ASSERT_TRUE(IntersectLineTriangleAt(&at, t, {0.5f, 0.5f, 0}, {0, 0, 1}));
  EXPECT_EQ(at, 0.0f);
  // A segment ending exactly on the triangle.
  EXPECT_TRUE(IntersectSegmentTriangle(t, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 0}));
  EXPECT_FALSE(IntersectSegmentTriangle(t, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 0.01f}));
  // Parallel lines never hit, even in the plane.
  EXPECT_FALSE(IntersectLineTriangle(t, {-1, 0.5f, 0}, {1, 0, 0}));
  // Edges and vertices count, in both windings.
  EXPECT_TRUE(IntersectLineTriangle(t, {1, 0, 5}, {0, 0, -1}));
  EXPECT_TRUE(IntersectLineTriangle(Tri({0, 0, 0}, {0, 2, 0}, {2, 0, 0}), {2, 0, 5}, {0, 0, 1}));
  EXPECT_FALSE(IntersectLineTriangle(t, {1.01f, 1.0f, 5}, {0, 0, -1}));
  // The ray behind the triangle misses, the line hits with a negative t.
  EXPECT_FALSE(IntersectRayTriangle(t, {0.5f, 0.5f, 1}, {0, 0, 1}));
  ASSERT_TRUE(IntersectLineTriangleAt(&at, t, {0.5f, 0.5f, 1}, {0, 0, 2}));
  EXPECT_EQ(at, -0.5f);
  // A degenerate triangle is never hit.
  EXPECT_FALSE(IntersectLineTriangle(Tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), {1, 0, 0}, {0, 1, 0}));
}

// ---------------------------------------------------------------- the tree

void CheckTree(const cMeshData& m) {
  const uint32 n = m.GetTriangleCount();
  ASSERT_EQ(m.mTree.size(), n == 1 ? 1u : n - 1);
  std::multiset<uint32> triangles, nodes;
  for (const cMeshTreeNode& node : m.mTree) {
    for (uint32 link : {node.muLeft, node.muRight}) {
      if (link & 1) {
        triangles.insert(link >> 1);
        cBoundingBox tb;
        GetTriangleBounds(m.GetTriangle(link >> 1), &tb);
        const cBoundingBox nb = BoundsOfHalfExtents(node.mvHalfExtents, node.mvCenter);
        cBoundingBox loose(nb.mvMin - cVector3(1e-5f, 1e-5f, 1e-5f), nb.mvMax + cVector3(1e-5f, 1e-5f, 1e-5f));
        EXPECT_TRUE(loose.Contains(tb));
      } else {
        nodes.insert(link >> 1);
        ASSERT_LT(link >> 1, m.mTree.size());
      }
    }
  }
  if (n == 1) return;
  EXPECT_EQ(triangles.size(), n);
  for (uint32 i = 0; i < n; ++i) EXPECT_EQ(triangles.count(i), 1u) << i;
  // Every node but the root is the child of exactly one node, numbered after it.
  EXPECT_EQ(nodes.count(0), 0u);
  for (uint32 i = 1; i < m.mTree.size(); ++i) EXPECT_EQ(nodes.count(i), 1u) << i;
}

TEST(MathMeshTree, ShapeOfTheTree) {
  cMeshData two;
  FillMesh(two, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(two.mTree.size(), 1u);
  const std::set<uint32> links{two.mTree[0].muLeft, two.mTree[0].muRight};
  EXPECT_EQ(links, (std::set<uint32>{1, 3}));
  EXPECT_EQ(two.mTree[0].mvCenter, cVector3(3, 0.5f, 0));

  cMeshData one;
  FillMesh(one, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  ASSERT_EQ(one.mTree.size(), 1u);
  EXPECT_EQ(one.mTree[0].muLeft, 1u);
  EXPECT_EQ(one.mTree[0].muRight, 1u);

  // All centers coincide: the range is halved by order at every level.
  cMeshData same;
  std::vector<cVector3> v;
  std::vector<uint16> idx;
  for (int i = 0; i < 7; ++i) {
    for (const cVector3& p : {cVector3(-1, -1, 0), cVector3(1, -1, 0), cVector3(0, 2, 0)}) {
      idx.push_back(static_cast<uint16>(v.size()));
      v.push_back(p * (1.0f + i));
    }
  }
  FillMesh(same, v, idx);
  CheckTree(same);

  std::mt19937 rng(1);
  for (int count : {3, 17, 200}) {
    cMeshData soup;
    RandomSoup(soup, rng, count, 5, 0.5f);
    SCOPED_TRACE(count);
    CheckTree(soup);
  }
}

TEST(MathMeshTree, EmptyAndInvalidMeshesAnswerFalse) {
  Ref<cMeshVolume> mesh(Quad(1, 0));
  Ref<cAlignedBoxVolume> box(Box({5, 5, 5}, {0, 0, 0}));
  ASSERT_TRUE(mesh->Intersects(cTransform(), box.get()));
  // Rebuilt with no triangles: the old tree goes.
  mesh->GetMeshData().Resize(4, 0);
  mesh->GetMeshData().BuildTree();
  EXPECT_TRUE(mesh->GetMeshData().mTree.empty());
  EXPECT_FALSE(mesh->Intersects(cTransform(), box.get()));
  EXPECT_FALSE(box->Intersects(cTransform(), mesh.get()));
  EXPECT_FALSE(mesh->Intersects(cLine{{0, 0, -5}, {0, 0, 1}}));
  float t = 7;
  EXPECT_FALSE(mesh->IntersectAt(&t, cRay{{0, 0, -5}, {0, 0, 1}}));
  EXPECT_EQ(t, 7.0f);
  cBoundingBox b;
  mesh->GetBounds(&b);
  EXPECT_GT(b.mvMin.x, b.mvMax.x);  // no bounds
  Ref<cMeshVolume> other(Quad(1, 0));
  EXPECT_FALSE(other->Intersects(cTransform(), mesh.get(), cTransform()));

  // A triangle naming a vertex that does not exist gives no tree.
  cMeshData bad;
  bad.Resize(3, 1);
  bad.SetVertex(0, {0, 0, 0});
  bad.SetVertex(1, {1, 0, 0});
  bad.SetVertex(2, {0, 1, 0});
  bad.SetTriangle(0, 0, 1, 9);
  bad.BuildTree();
  EXPECT_TRUE(bad.mTree.empty());
  bad.SetVertex(9, {5, 5, 5});    // out of range: ignored
  bad.SetTriangle(4, 0, 1, 2);    // out of range: ignored
  bad.SetTriangle(0, 0, 1, 2);
  bad.BuildTree();
  EXPECT_EQ(bad.mTree.size(), 1u);
}

cTransform RandomPlacement(std::mt19937& rng, bool scaled) {
  std::uniform_real_distribution<float> a(-3.1f, 3.1f), t(-1.5f, 1.5f), s(0.5f, 2.0f);
  cTransform p = RigidPlacement({t(rng), t(rng), t(rng)}, cQuaternion::FromEulerAngles({a(rng), a(rng), a(rng)}));
  if (scaled) {
    cTransform sc;
    sc.SetScale(s(rng), s(rng), s(rng));
    sc.Concatenate(p);
    return sc;
  }
  return p;
}

TEST(MathMeshTree, MeshMeshAndMeshBoxAgreeWithBruteForce) {
  std::mt19937 rng(99);
  int meshHits = 0, boxHits = 0, trials = 0;
  for (int n = 0; n < 60; ++n) {
    Ref<cMeshVolume> a(new cMeshVolume()), b(new cMeshVolume());
    RandomSoup(a->GetMeshData(), rng, 40, 1.5f, 0.4f);
    RandomSoup(b->GetMeshData(), rng, 40, 1.5f, 0.4f);
    const cTransform pa = RandomPlacement(rng, n % 2 == 1);
    const cTransform pb = RandomPlacement(rng, n % 3 == 1);
    const cMeshData& ma = a->GetMeshData();
    const cMeshData& mb = b->GetMeshData();

    bool reference = false;
    for (uint32 i = 0; i < ma.GetTriangleCount() && !reference; ++i) {
      cTriangle ta = ma.GetTriangle(i);
      for (cVector3& v : ta.v) v = pa.TransformPoint(v);
      for (uint32 j = 0; j < mb.GetTriangleCount() && !reference; ++j) {
        cTriangle tb = mb.GetTriangle(j);
        for (cVector3& v : tb.v) v = pb.TransformPoint(v);
        reference = IntersectTriangles(ta, tb);
      }
    }
    EXPECT_EQ(a->Intersects(pa, b.get(), pb), reference) << n;
    EXPECT_EQ(b->Intersects(pb, a.get(), pa), reference) << n;
    meshHits += reference;

    // A box in a random placement against mesh a.
    std::uniform_real_distribution<float> he(0.1f, 0.8f);
    const cVector3 h(he(rng), he(rng), he(rng));
    const cTransform pbox = RandomPlacement(rng, false);
    bool boxRef = false;
    for (uint32 i = 0; i < ma.GetTriangleCount() && !boxRef; ++i) {
      cTriangle t = ma.GetTriangle(i);
      for (cVector3& v : t.v) v = pbox.InverseTransformPoint(pa.TransformPoint(v));
      boxRef = OverlapTriangleBox(t, h);
    }
    Ref<cAlignedBoxVolume> box(Box(h, {0, 0, 0}));
    EXPECT_EQ(a->Intersects(pa, box.get(), pbox), boxRef) << n;
    EXPECT_EQ(box->Intersects(pbox, a.get(), pa), boxRef) << n;
    boxHits += boxRef;
    ++trials;
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(meshHits, 5);
  EXPECT_LT(meshHits, trials - 5);
  EXPECT_GT(boxHits, 5);
  EXPECT_LT(boxHits, trials - 5);
}

TEST(MathMeshTree, NearestHitAgreesWithBruteForce) {
  std::mt19937 rng(4);
  cMeshData m;
  RandomSoup(m, rng, 300, 3.0f, 0.5f);
  Ref<cMeshVolume> vol(new cMeshVolume());
  vol->GetMeshData() = m;
  std::uniform_real_distribution<float> u(-4, 4);
  int found = 0;
  for (int n = 0; n < 400; ++n) {
    const cVector3 o(u(rng), u(rng), u(rng));
    const cVector3 target(0.5f * u(rng), 0.5f * u(rng), 0.5f * u(rng));
    const cVector3 d = target - o;
    // Brute force over every triangle: nearest t >= 0, nearest t in [0, 1],
    // smallest t of all, and any hit at all.
    float bestRay = INFINITY, bestSeg = INFINITY, bestLine = INFINITY;
    for (uint32 i = 0; i < m.GetTriangleCount(); ++i) {
      float t;
      if (!IntersectLineTriangleAt(&t, m.GetTriangle(i), o, d)) continue;
      bestLine = std::min(bestLine, t);
      if (t >= 0) bestRay = std::min(bestRay, t);
      if (t >= 0 && t <= 1) bestSeg = std::min(bestSeg, t);
    }
    float t = 0;
    const bool ray = vol->IntersectAt(&t, cRay{o, d});
    EXPECT_EQ(ray, std::isfinite(bestRay)) << n;
    if (ray) {
      EXPECT_EQ(t, bestRay) << n;
    }
    EXPECT_EQ(vol->Intersects(cRay{o, d}), std::isfinite(bestRay)) << n;

    const bool seg = vol->IntersectAt(&t, cLineSegment{o, target});
    EXPECT_EQ(seg, std::isfinite(bestSeg)) << n;
    if (seg) {
      EXPECT_NEAR(t, bestSeg, 1e-6f) << n;
    }
    EXPECT_EQ(vol->Intersects(cLineSegment{o, target}), std::isfinite(bestSeg)) << n;

    const bool line = vol->IntersectAt(&t, cLine{o, d});
    EXPECT_EQ(line, std::isfinite(bestLine)) << n;
    if (line) {
      EXPECT_EQ(t, bestLine) << n;
    }
    found += ray;
  }
  EXPECT_GT(found, 100);
}

TEST(MathMeshTree, LinesThroughSharedEdgesAndVerticesOfAGridAreNotLost) {
  // A grid of tiles whose coordinates are not exact binary fractions: the tree
  // splits fall on grid lines, and lines running exactly through the edges
  // and vertices there touch sibling boxes only at their shared faces. The
  // tree must find every triangle the brute-force test finds.
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-3, 3);
  for (const float step : {0.1f, 0.3f, 1.7f}) {
    SCOPED_TRACE(step);
    constexpr int kGrid = 8;
    cMeshData m;
    MakeGrid(m, kGrid, step, 0.0f);
    int misses = 0, checked = 0;
    for (int n = 0; n < 600; ++n) {
      // Half the targets are vertices, half midpoints of two vertices; half
      // the lines are vertical.
      cVector3 target = m.mVertices[rng() % m.mVertices.size()];
      if (n % 2) target = (target + m.mVertices[rng() % m.mVertices.size()]) * 0.5f;
      const cVector3 o = (n % 4 < 2) ? target + cVector3(0, 0, 5) : cVector3(u(rng), u(rng), u(rng) + 5);
      const cVector3 d = target - o;
      float bestRay = INFINITY, bestSeg = INFINITY;
      for (uint32 i = 0; i < m.GetTriangleCount(); ++i) {
        float h;
        if (!IntersectLineTriangleAt(&h, m.GetTriangle(i), o, d)) continue;
        if (h >= 0) bestRay = std::min(bestRay, h);
        if (h >= 0 && h <= 1) bestSeg = std::min(bestSeg, h);
      }
      // A target on the outer rim can be missed by the triangle test itself.
      if (!std::isfinite(bestSeg)) continue;
      ++checked;
      float at = 0;
      misses += !MeshIntersectsLinear(m, cRay{o, d});
      misses += !MeshIntersectsLinear(m, cLine{o, d});
      misses += !MeshIntersectsLinear(m, cLineSegment{o, target});
      misses += !(MeshIntersectLinearAt(&at, m, cRay{o, d}) && at == bestRay);
      misses += !(MeshIntersectLinearAt(&at, m, cLineSegment{o, target}) && at == bestSeg);
    }
    EXPECT_EQ(misses, 0);
    EXPECT_GT(checked, 300);
  }
}

TEST(MathMeshTree, BoxesRestingOnAGridAreNotLost) {
  // Boxes standing exactly on a flat grid, and beside grid lines, placed far
  // from the mesh's origin: the node boxes touch the query box only at a face.
  // The tree must find a triangle whenever the brute-force test does.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0, 1);
  for (const float step : {0.1f, 0.3f, 1.7f}) {
    SCOPED_TRACE(step);
    constexpr int kGrid = 8;
    const float z = 0.3f;
    cMeshData m;
    MakeGrid(m, kGrid, step, z);
    const cVector3 shift(100.3f, -41.7f, 7.1f);
    const cTransform meshPlacement = cTransform::CenterFrame(shift);
    int misses = 0, hits = 0;
    for (int n = 0; n < 1500; ++n) {
      const cVector3 h(0.05f + 0.2f * u(rng), 0.05f + 0.2f * u(rng), 0.1f + 0.1f * u(rng));
      const cVector3 v = m.mVertices[rng() % m.mVertices.size()];
      const cVector3 local(v.x + (n % 3 == 0 ? h.x : (u(rng) - 0.5f) * step),
                           v.y + (n % 3 == 1 ? -h.y : (u(rng) - 0.5f) * step), z + h.z);
      const cTransform boxPlacement = cTransform::CenterFrame(local + shift);
      cMeshPairContext context;
      context.Init(meshPlacement, boxPlacement);
      bool brute = false;
      for (uint32 i = 0; i < m.GetTriangleCount() && !brute; ++i) {
        cTriangle tri = m.GetTriangle(i);
        for (cVector3& p : tri.v) p = context.mToSecond.TransformPoint(p);
        brute = OverlapTriangleBox(tri, h);
      }
      hits += brute;
      misses += brute && !MeshIntersectsPlacedBox(m, meshPlacement, h, boxPlacement);
    }
    EXPECT_EQ(misses, 0);
    EXPECT_GT(hits, 500);
  }
}

TEST(MathMeshTree, ParameterEntriesEdgeCases) {
  Ref<cMeshVolume> quad(Quad(1, 0));
  float t = -1;
  // The line crosses the root box behind the ray's origin: no hit, t untouched.
  EXPECT_FALSE(quad->IntersectAt(&t, cRay{{0, 0, 1}, {0, 0, 1}}));
  EXPECT_EQ(t, -1.0f);
  // A segment that ends before the quad: the root box passes (the quad is
  // flat, the box test touches), no triangle: t keeps its start value 1.
  EXPECT_FALSE(quad->IntersectAt(&t, cLineSegment{{0, 0, -2}, {0, 0, -0.5f}}));
  EXPECT_TRUE(quad->IntersectAt(&t, cLineSegment{{0, 0, -2}, {0, 0, 2}}));
  EXPECT_EQ(t, 0.5f);
  // Placed: the mesh moved up by 3.
  const cTransform up = cTransform::CenterFrame({0, 0, 3});
  EXPECT_TRUE(quad->IntersectAt(&t, up, cRay{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(t, 3.0f);
  Ref<cRayVolume> ray(new cRayVolume(cRay{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_TRUE(ray->IntersectAt(&t, quad.get(), up));
  EXPECT_EQ(t, 3.0f);
  EXPECT_TRUE(ray->Intersects(quad->GetMeshData(), up));
  EXPECT_FALSE(ray->Intersects(quad->GetMeshData(), cTransform::CenterFrame({0, 0, -3})));
  // The line reports the smallest t, negative values included.
  Ref<cMeshVolume> two(new cMeshVolume());
  FillMesh(two->GetMeshData(),
           {{-1, -1, -2}, {1, -1, -2}, {0, 1, -2}, {-1, -1, 4}, {1, -1, 4}, {0, 1, 4}}, {0, 1, 2, 3, 4, 5});
  EXPECT_TRUE(two->IntersectAt(&t, cLine{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(t, -2.0f);
}

}  // namespace
