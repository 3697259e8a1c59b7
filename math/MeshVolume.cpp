/*
 * Turns a list of triangles into a binary tree of boxes and answers hit, nearest-hit, overlap and
 * bounds questions by walking down that tree. BuildTree works in two stages: a builder splits the
 * triangles in a temporary pool, then a flattener copies the inner nodes into mTree with the root
 * at element 0. Query entries refuse a mesh without a tree, bring both sides into a common frame
 * and start at the root. Boxes discard subtrees and triangle tests give the verdict. The tree is a
 * snapshot, so BuildTree has to run again after vertices or triangles change.
 */
#include "math/MeshVolume.h"

#include <cmath>
#include <utility>

// ---------------------------------------------------------------- cMeshData

void cMeshData::Resize(uint32 vertexCount, uint32 triangleCount) {
  // Entries that still fit keep their values, and mTree is left as it was until the next
  // BuildTree.
  mVertices.resize(vertexCount);
  mTriangles.resize(static_cast<size_t>(triangleCount) * 3, 0);
}

void cMeshData::SetVertex(uint16 index, const cVector3& v) {
  if (index < mVertices.size()) mVertices[index] = v;
}

void cMeshData::SetTriangle(uint32 triangle, uint16 a, uint16 b, uint16 c) {
  // The triangle's last index has to fit: with 3 stored indices, triangle 1 needs elements 3 to 5,
  // and 5 >= 3 rejects it. The vertex numbers themselves are not checked here; BuildTree does
  // that.
  if (static_cast<size_t>(triangle) * 3 + 2 >= mTriangles.size()) return;
  uint16* t = &mTriangles[static_cast<size_t>(triangle) * 3];
  t[0] = a, t[1] = b, t[2] = c;
}

namespace {

// Node of the temporary pool. mnLeft and mnRight are pool positions, and leaves are full nodes
// here, whereas the final tree folds a leaf into its parent's link.
struct sBuildNode {
  cVector3 mvHalf;
  cVector3 mvCenter;
  sint32 mnLeft = -1;
  sint32 mnRight = -1;
  sint32 mnTriangle = -1;  // -1 for inner nodes
};

// Record that the builder reorders in place of the pool nodes. mnNode travels with it through the
// swaps, so pool positions stay valid while the leaves are partitioned.
struct sLeaf {
  cVector3 mvMin;
  cVector3 mvMax;
  sint32 mnNode;
  float Center(int axis) const { return mvMin[axis] + (mvMax[axis] - mvMin[axis]) * 0.5f; }
};

void SetBox(sBuildNode& node, const cVector3& mn, const cVector3& mx) {
  node.mvHalf = (mx - mn) * 0.5f;
  node.mvCenter = mn + node.mvHalf;
}

struct sBuilder {
  std::vector<sBuildNode>& pool;
  std::vector<sLeaf>& leaves;

  // Fits a box around leaves [begin, end), splits the range at the box's middle on its longest
  // axis and recurses. The range must hold at least two leaves, so that both halves can be
  // non-empty.
  void Build(sint32 nodeIndex, size_t begin, size_t end) {
    cBoundingBox box = cBoundingBox::Empty();
    for (size_t i = begin; i < end; ++i) box.ExtendByBox(cBoundingBox(leaves[i].mvMin, leaves[i].mvMax));
    SetBox(pool[nodeIndex], box.mvMin, box.mvMax);

    const cVector3 ext = box.mvMax - box.mvMin;
    int axis = ext.x > ext.y ? 0 : 1;
    // Equal extents favour the later axis: (2, 2, 1) splits on y, (2, 2, 2) on z.
    if (!(ext.z < ext[axis])) axis = 2;
    const float split = pool[nodeIndex].mvCenter[axis];

    // In-place partition: everything before i has its center below the split, everything from j on
    // does not. Centers 5, 1, 4, 2 with split 3 become 2, 1, 4, 5 and i stops at 2, the size of
    // the left half. A center exactly on the split goes right.
    auto first = [&](const sLeaf& l) { return l.Center(axis) < split; };
    size_t i = begin, j = end;
    while (i < j) {
      if (first(leaves[i])) {
        ++i;
        continue;
      }
      do {
        --j;
      } while (j > i && !first(leaves[j]));
      if (j <= i) break;
      std::swap(leaves[i], leaves[j]);
      ++i;
    }
    const size_t size = end - begin;
    size_t k = i - begin;
    // All centers can fall on one side: extents [0, 10] and [8, 9] have centers 5 and 8.5 with the
    // split at 5, so k is 0. Halving by count keeps both ranges non-empty; otherwise one child
    // would receive the same range again and the recursion would not end.
    if (k == 0 || k == size) k = size / 2;

    pool[nodeIndex].mnLeft = Child(begin, begin + k);
    pool[nodeIndex].mnRight = Child(begin + k, end);
  }

  // A single leaf already has its pool node, so its position is returned. A longer range gets a
  // new inner node, appended before its own children are built.
  sint32 Child(size_t begin, size_t end) {
    if (end - begin == 1) return leaves[begin].mnNode;
    const sint32 index = static_cast<sint32>(pool.size());
    pool.emplace_back();
    Build(index, begin, end);
    return index;
  }
};

// Copies the inner nodes into the final array in depth-first order. The counter starts at 1
// because the root is written to element 0 by the caller.
struct sFlattener {
  const std::vector<sBuildNode>& pool;
  std::vector<cMeshTreeNode>& tree;
  uint32 counter = 1;

  uint32 Link(sint32 child) {
    const sBuildNode& c = pool[child];
    // Triangle 5 becomes link 11, and inner node 3 becomes link 6. The element number is taken
    // before descending, so a parent always precedes its descendants.
    if (c.mnTriangle >= 0) return 2u * static_cast<uint32>(c.mnTriangle) + 1u;
    const uint32 index = counter++;
    Write(index, child);
    return 2u * index;
  }

  void Write(uint32 index, sint32 buildIndex) {
    const sBuildNode& b = pool[buildIndex];
    tree[index].mvHalfExtents = b.mvHalf;
    tree[index].mvCenter = b.mvCenter;
    // The left subtree is written completely before the right one is numbered, so an inner left
    // child sits directly after its parent.
    const uint32 left = Link(b.mnLeft);
    tree[index].muLeft = left;
    const uint32 right = Link(b.mnRight);
    tree[index].muRight = right;
  }
};

}  // namespace

void cMeshData::BuildTree() {
  const uint32 n = GetTriangleCount();
  // Clearing first means that both early returns below leave the mesh without a tree, not with an
  // outdated one.
  mTree.clear();
  if (n == 0) return;
  // GetTriangle indexes the vertices without a check, so all indices are verified before it is
  // first called.
  for (uint16 index : mTriangles)
    if (index >= mVertices.size()) return;  // a triangle names a missing vertex

  // The splitter needs two leaves and n - 1 would give no element at all, so one triangle gets a
  // hand-made root. Both links are 1, which is 2 x 0 + 1: triangle 0 named twice.
  if (n == 1) {
    cBoundingBox box;
    GetTriangleBounds(GetTriangle(0), &box);
    cMeshTreeNode node;
    node.mvHalfExtents = (box.mvMax - box.mvMin) * 0.5f;
    node.mvCenter = box.mvMin + node.mvHalfExtents;
    node.muLeft = node.muRight = 1;
    mTree.push_back(node);
    return;
  }

  std::vector<sBuildNode> pool;
  // One root, n leaves and n - 2 further inner nodes: 7 for four triangles. With this reserve the
  // pool does not reallocate while Build holds positions in it and appends children.
  pool.reserve(2 * static_cast<size_t>(n) - 1);
  pool.emplace_back();  // the root
  std::vector<sLeaf> leaves(n);
  for (uint32 i = 0; i < n; ++i) {
    cBoundingBox box;
    GetTriangleBounds(GetTriangle(i), &box);
    sBuildNode leaf;
    SetBox(leaf, box.mvMin, box.mvMax);
    leaf.mnTriangle = static_cast<sint32>(i);
    // The position is recorded before the push, so it is the element the leaf is about to occupy.
    leaves[i] = {box.mvMin, box.mvMax, static_cast<sint32>(pool.size())};
    pool.push_back(leaf);
  }
  sBuilder{pool, leaves}.Build(0, 0, n);

  // A binary tree with n leaves has n - 1 inner nodes. The array gets its full size up front
  // because the flattener writes by index and does not append.
  mTree.resize(n - 1);
  sFlattener{pool, mTree}.Write(0, 0);
}

// ---------------------------------------------------------------- pair context

void cMeshPairContext::Init(const cTransform& firstPlacement, const cTransform& secondPlacement) {
  // Goes from the first volume's frame out through its placement, then back through the inverse of
  // the second. Must run before a descent, which reads both transforms and both absolute matrices.
  cTransform inverseSecond = secondPlacement;
  inverseSecond.Invert();
  mToSecond = firstPlacement;
  mToSecond.Concatenate(inverseSecond);
  mToFirst = mToSecond;
  mToFirst.Invert();
  for (int i = 0; i < 9; ++i) {
    // Absolute entries turn the half extents of one box into its reach along the other's axes. The
    // added epsilon only enlarges that reach, so rounding leans towards keeping a pair.
    mAbsToSecond[i] = std::fabs(mToSecond.mMatrix.m[i]) + kMathFloatEpsilon;
    mAbsToFirst[i] = std::fabs(mToFirst.mMatrix.m[i]) + kMathFloatEpsilon;
  }
}

namespace {

inline bool IsTriangle(uint32 link) { return link & 1u; }
inline uint32 IndexOf(uint32 link) { return link >> 1; }

// Slack of a node-box comparison: a few float steps of the magnitudes that
// went into it. The boxes only prune the search, and boxes that touch (a
// triangle exactly on a face of the query box, or sibling boxes meeting on a
// split plane) must not be pruned by rounding in their center and half-extent
// form or in the mapping of the centers. `absM` is a row of the absolute
// matrix, `from` the center being mapped, `t` the translation's component on
// that row and `to` the other center's.
inline float Slack(const float* absM, const cVector3& from, float t, float to, float radii) {
  // Magnitudes are summed without signs because cancelling terms still leave their rounding
  // behind. A center at 1000 with a translation of -1000 maps near 0, yet the slack is about 8 x
  // 1.19e-7 x 2000 = 0.0019.
  const float mapped =
      absM[0] * std::fabs(from.x) + absM[1] * std::fabs(from.y) + absM[2] * std::fabs(from.z) + std::fabs(t);
  return 8.0f * kMathFloatEpsilon * (mapped + std::fabs(to) + radii);
}

// Six-axis test of a node of the first volume against a node (or the box) of
// the second; true when separated.
bool Separated(const cMeshPairContext& c, const cVector3& eA, const cVector3& cA, const cVector3& eB,
               const cVector3& cB) {
  // Compares the centers along the second box's three axes, then along the first's. Axes from
  // crossed edges are not tried, so true is a proof of separation while false means only that the
  // pair must be searched further.
  const cVector3 D = c.mToSecond.TransformPoint(cA) - cB;
  for (int i = 0; i < 3; ++i) {
    const float* m = c.mAbsToSecond + 3 * i;
    // Combined reach on this axis: the second box's own half extent plus the first box's projected
    // onto it.
    const float radii = eB[i] + m[0] * eA.x + m[1] * eA.y + m[2] * eA.z;
    if (std::fabs(D[i]) > radii + Slack(m, cA, c.mToSecond.mvTranslation[i], cB[i], radii)) return true;
  }
  const cVector3 E = c.mToFirst.TransformPoint(cB) - cA;
  for (int i = 0; i < 3; ++i) {
    const float* m = c.mAbsToFirst + 3 * i;
    const float radii = eA[i] + m[0] * eB.x + m[1] * eB.y + m[2] * eB.z;
    if (std::fabs(E[i]) > radii + Slack(m, cB, c.mToFirst.mvTranslation[i], cA[i], radii)) return true;
  }
  return false;
}

cTriangle Mapped(const cTriangle& t, const cTransform& x) {
  return {{x.TransformPoint(t.v[0]), x.TransformPoint(t.v[1]), x.TransformPoint(t.v[2])}};
}

// Yes/no descent in the children order: inner-inner descends first then
// second; a leaf is tested before its inner sibling is descended.
template <class tLeafTest, class tBoxTest>
bool Descend(uint32 node, const cMeshData& mesh, const tLeafTest& leafTest, const tBoxTest& boxTest) {
  // The node number is not range-checked. The || chains stop at the first hit, so which triangle
  // ends the search depends on the order of children.
  const cMeshTreeNode& n = mesh.mTree[node];
  if (!boxTest(n)) return false;
  const uint32 a = n.muLeft, b = n.muRight;
  const bool la = IsTriangle(a), lb = IsTriangle(b);
  if (!la && !lb)
    return Descend(IndexOf(a), mesh, leafTest, boxTest) || Descend(IndexOf(b), mesh, leafTest, boxTest);
  if (!la) return leafTest(mesh.GetTriangle(IndexOf(b))) || Descend(IndexOf(a), mesh, leafTest, boxTest);
  if (!lb) return leafTest(mesh.GetTriangle(IndexOf(a))) || Descend(IndexOf(b), mesh, leafTest, boxTest);
  // In a one-triangle mesh both links name the same triangle; a miss repeats the test with the
  // same answer.
  return leafTest(mesh.GetTriangle(IndexOf(a))) || leafTest(mesh.GetTriangle(IndexOf(b)));
}

// Node boxes only prune the search; the triangle tests decide. A line running
// exactly along the face two sibling boxes share (a mesh edge or vertex on the
// split plane) can miss both boxes through rounding, in the center and
// half-extent form of the box and in the clipping arithmetic, and the hit
// would be lost. The boxes are therefore widened, for these tests only, by a
// few float steps of the magnitudes involved.
cVector3 PaddedHalfExtents(const cVector3& h, const cVector3& c, const cVector3& o, const cVector3& d) {
  // With half extent 1, center 100, origin 0 and direction 1 on an axis, the padding is about
  // 9.5e-7 x 102 = 0.0001. It also gives some thickness to the box of a flat, axis-aligned
  // triangle, whose half extent there is 0.
  cVector3 r;
  for (int i = 0; i < 3; ++i)
    r[i] = h[i] + 8.0f * kMathFloatEpsilon * (std::fabs(c[i]) + h[i] + std::fabs(o[i]) + std::fabs(d[i]));
  return r;
}

template <class L>
bool NodeBoxHit(const cMeshTreeNode& n, const L& l) {
  // Pads a local copy, so the stored node keeps its exact extents for bounds and box queries.
  cAlignedBox box;
  box.mvHalfExtents = PaddedHalfExtents(n.mvHalfExtents, n.mvCenter, LinearOrigin(l), LinearDirection(l));
  box.mvCenter = n.mvCenter;
  return LinearIntersects(l, box);
}

}  // namespace

// This and the two functions after it expect the query in the mesh's own frame and share one
// descent, differing in the triangle test that decides a hit.
bool MeshIntersectsLine(uint32 node, const cMeshData& mesh, const cLine& l) {
  return Descend(
      node, mesh, [&](const cTriangle& t) { return IntersectLineTriangle(t, l.mvOrigin, l.mvDirection); },
      [&](const cMeshTreeNode& n) { return NodeBoxHit(n, l); });
}

bool MeshIntersectsRay(uint32 node, const cMeshData& mesh, const cRay& l) {
  return Descend(
      node, mesh, [&](const cTriangle& t) { return IntersectRayTriangle(t, l.mvOrigin, l.mvDirection); },
      [&](const cMeshTreeNode& n) { return NodeBoxHit(n, l); });
}

bool MeshIntersectsSegment(uint32 node, const cMeshData& mesh, const cLineSegment& l) {
  return Descend(
      node, mesh, [&](const cTriangle& t) { return IntersectSegmentTriangle(t, l.mvStart, l.mvEnd); },
      [&](const cMeshTreeNode& n) { return NodeBoxHit(n, l); });
}

// *best is both the limit and the result: each accepted crossing lowers it, which prunes the boxes
// looked at afterwards. The given node's own box is not tested, so the caller does that for the
// root. Returns true when this subtree supplied a crossing.
bool MeshNearestHit(float* best, float lower, uint32 node, const cMeshData& mesh, const cVector3& o,
                    const cVector3& d) {
  const cMeshTreeNode& n = mesh.mTree[node];
  const uint32 links[2] = {n.muLeft, n.muRight};
  bool found = false;
  // Direct triangles come first, so the child boxes below are judged against an already reduced
  // *best.
  for (uint32 link : links) {
    if (!IsTriangle(link)) continue;
    float t;
    // Both limits are inclusive. A segment starts with *best = 1, so a crossing exactly at its end
    // still counts.
    if (IntersectLineTriangleAt(&t, mesh.GetTriangle(IndexOf(link)), o, d) && lower <= t && t <= *best) {
      *best = t;
      found = true;
    }
  }
  bool candidate[2] = {false, false};
  float entry[2] = {0.0f, 0.0f};
  for (int i = 0; i < 2; ++i) {
    if (IsTriangle(links[i])) continue;
    const cMeshTreeNode& c = mesh.mTree[IndexOf(links[i])];
    float b0, b1;
    // An inner child is worth entering when the stretch b0 to b1 inside its padded box overlaps
    // the stretch from lower to *best.
    candidate[i] = ClipLineToAlignedBoxInterval(&b0, &b1, PaddedHalfExtents(c.mvHalfExtents, c.mvCenter, o, d),
                                                c.mvCenter, o, d) != 0 &&
                   b0 <= *best && b1 >= lower;
    entry[i] = b0;
    // The other link is a triangle already handled above, so this is the one subtree left. The
    // recursive call stands before found because || would otherwise skip it, and a nearer crossing
    // with it.
    if (i == 0 && candidate[0] && IsTriangle(links[1]))
      return MeshNearestHit(best, lower, IndexOf(links[0]), mesh, o, d) || found;
  }
  if (candidate[0] && candidate[1]) {
    // The box entered first is searched first, since its hit may cut the other search short. Both
    // still run, hence two variables: boxes can overlap, so entry at 2 may lead to a hit at 9
    // while the box entered at 3 holds one at 4.
    const int nearer = entry[0] < entry[1] ? 0 : 1;
    const bool r1 = MeshNearestHit(best, lower, IndexOf(links[nearer]), mesh, o, d);
    const bool r2 = MeshNearestHit(best, lower, IndexOf(links[1 - nearer]), mesh, o, d);
    return r1 || r2;
  }
  for (int i = 0; i < 2; ++i)
    if (candidate[i]) return MeshNearestHit(best, lower, IndexOf(links[i]), mesh, o, d) || found;
  return found;
}

bool MeshIntersectsBox(uint32 node, const cMeshPairContext& c) {
  // The queried box is centered on the origin of its own frame, which is the second frame of the
  // context; nodes and triangles are mapped there.
  const cVector3 origin;
  return Descend(
      node, *c.mpFirst,
      [&](const cTriangle& t) { return OverlapTriangleBox(Mapped(t, c.mToSecond), c.mvBoxHalfExtents); },
      [&](const cMeshTreeNode& n) {
        return !Separated(c, n.mvHalfExtents, n.mvCenter, c.mvBoxHalfExtents, origin);
      });
}

bool MeshIntersectsMesh(uint32 nodeA, uint32 nodeB, const cMeshPairContext& c) {
  const cMeshData& ma = *c.mpFirst;
  const cMeshData& mb = *c.mpSecond;
  const cMeshTreeNode& A = ma.mTree[nodeA];
  const cMeshTreeNode& B = mb.mTree[nodeB];
  // Each recursive call below moves at least one of the two nodes downwards, so the search ends.
  if (Separated(c, A.mvHalfExtents, A.mvCenter, B.mvHalfExtents, B.mvCenter)) return false;
  const uint32 a[2] = {A.muLeft, A.muRight};
  const uint32 b[2] = {B.muLeft, B.muRight};
  // A node counts as inner here only when both children are inner; one with a single triangle
  // child is handled by the mixed case at the bottom.
  const bool aInner = !IsTriangle(a[0]) && !IsTriangle(a[1]);
  const bool bInner = !IsTriangle(b[0]) && !IsTriangle(b[1]);
  if (aInner && bInner) {
    return MeshIntersectsMesh(IndexOf(a[0]), IndexOf(b[0]), c) || MeshIntersectsMesh(IndexOf(a[0]), IndexOf(b[1]), c) ||
           MeshIntersectsMesh(IndexOf(a[1]), IndexOf(b[0]), c) || MeshIntersectsMesh(IndexOf(a[1]), IndexOf(b[1]), c);
  }
  // The other node has a triangle child, so it is held in place while this one descends.
  if (aInner) return MeshIntersectsMesh(IndexOf(a[1]), nodeB, c) || MeshIntersectsMesh(IndexOf(a[0]), nodeB, c);
  if (bInner) return MeshIntersectsMesh(nodeA, IndexOf(b[1]), c) || MeshIntersectsMesh(nodeA, IndexOf(b[0]), c);
  // Both have a leaf child: leaf pairs first, then the inner children.
  // A one-triangle mesh names its triangle twice; it is tested once.
  for (int i = 0; i < 2; ++i) {
    if (!IsTriangle(a[i]) || (i == 1 && a[1] == a[0])) continue;
    // Mapped once per triangle of the first mesh; those of the second are already in the frame
    // where the test takes place.
    const cTriangle ta = Mapped(ma.GetTriangle(IndexOf(a[i])), c.mToSecond);
    for (int j = 0; j < 2; ++j) {
      if (!IsTriangle(b[j]) || (j == 1 && b[1] == b[0])) continue;
      if (IntersectTriangles(ta, mb.GetTriangle(IndexOf(b[j])))) return true;
    }
  }
  // Inner children of the second node meet the whole first node, then the reverse. Together with
  // the leaf pairs this covers all combinations; two inner children may meet by either route,
  // which costs time but does not change the answer.
  for (int j = 0; j < 2; ++j)
    if (!IsTriangle(b[j]) && MeshIntersectsMesh(nodeA, IndexOf(b[j]), c)) return true;
  for (int i = 0; i < 2; ++i)
    if (!IsTriangle(a[i]) && MeshIntersectsMesh(IndexOf(a[i]), nodeB, c)) return true;
  return false;
}

// ---------------------------------------------------------------- entries

bool MeshIntersectsLinear(const cMeshData& mesh, const cLine& l) { return mesh.HasTree() && MeshIntersectsLine(0, mesh, l); }
bool MeshIntersectsLinear(const cMeshData& mesh, const cRay& l) { return mesh.HasTree() && MeshIntersectsRay(0, mesh, l); }
bool MeshIntersectsLinear(const cMeshData& mesh, const cLineSegment& l) {
  return mesh.HasTree() && MeshIntersectsSegment(0, mesh, l);
}
// The placed forms carry the query into the mesh's frame once instead of mapping every triangle
// out of it.
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& p, const cLine& l) {
  return MeshIntersectsLinear(mesh, InverseTransformLinear(l, p));
}
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& p, const cRay& l) {
  return MeshIntersectsLinear(mesh, InverseTransformLinear(l, p));
}
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& p, const cLineSegment& l) {
  return MeshIntersectsLinear(mesh, InverseTransformLinear(l, p));
}

namespace {

// Stands in for the check that MeshNearestHit leaves out for its starting node.
template <class L>
bool RootBoxHit(const cMeshData& mesh, const L& l) {
  return NodeBoxHit(mesh.mTree[0], l);
}

}  // namespace

bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cLine& l) {
  // A false here leaves *t untouched, but a miss after the root box passes leaves the starting
  // limit in it. Read *t only after a true result.
  if (!mesh.HasTree() || !RootBoxHit(mesh, l)) return false;
  *t = kMathFloatMax;
  return MeshNearestHit(t, -kMathFloatMax, 0, mesh, l.mvOrigin, l.mvDirection);
}

bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cRay& l) {
  if (!mesh.HasTree() || !RootBoxHit(mesh, l)) return false;
  *t = kMathFloatMax;
  // The lower limit of 0 rejects crossings behind the ray's origin, which the line form accepts.
  return MeshNearestHit(t, 0.0f, 0, mesh, l.mvOrigin, l.mvDirection);
}

bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cLineSegment& l) {
  if (!mesh.HasTree() || !RootBoxHit(mesh, l)) return false;
  *t = 1.0f;
  // The direction is the full, unnormalised span, so t is a fraction of the segment: 0.25 is a
  // quarter of the way from start to end.
  return MeshNearestHit(t, 0.0f, 0, mesh, l.mvStart, l.mvEnd - l.mvStart);
}

bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& p, const cLine& l) {
  return MeshIntersectLinearAt(t, mesh, InverseTransformLinear(l, p));
}
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& p, const cRay& l) {
  return MeshIntersectLinearAt(t, mesh, InverseTransformLinear(l, p));
}
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& p, const cLineSegment& l) {
  return MeshIntersectLinearAt(t, mesh, InverseTransformLinear(l, p));
}

bool MeshIntersectsPlacedBox(const cMeshData& mesh, const cTransform& meshPlacement, const cVector3& half,
                             const cTransform& boxPlacement) {
  if (!mesh.HasTree()) return false;
  cMeshPairContext c;
  // mpSecond stays null because the box descent reads just the first mesh and the half extents.
  c.mpFirst = &mesh;
  c.mvBoxHalfExtents = half;
  c.Init(meshPlacement, boxPlacement);
  return MeshIntersectsBox(0, c);
}

bool MeshIntersectsPlacedMesh(const cMeshData& first, const cTransform& firstPlacement, const cMeshData& second,
                              const cTransform& secondPlacement) {
  if (!first.HasTree() || !second.HasTree()) return false;
  cMeshPairContext c;
  c.mpFirst = &first;
  c.mpSecond = &second;
  c.Init(firstPlacement, secondPlacement);
  return MeshIntersectsMesh(0, 0, c);
}

// ---------------------------------------------------------------- cMeshVolume

void* cMeshVolume::AnswersInterface(uint32 iid) {
  // Each cast yields the pointer to that particular base, which may differ from this. The caller
  // must convert the void pointer back to the same type it asked for.
  switch (iid) {
    case kIIDJQUnknown:
      return static_cast<cIJQUnknown*>(this);
    case kIIDBoundingVolume:
      return static_cast<cIBoundingVolume*>(this);
    case kIIDSolidVolume:
      return static_cast<cISolidVolume*>(this);
    case kClassID:
      return this;
    default:
      return nullptr;
  }
}

void cMeshVolume::GetBounds(cBoundingBox* out, const cTransform& p) {
  if (!mData.HasTree()) {
    *out = cBoundingBox::Empty();
    return;
  }
  // The root box already encloses the triangles, so no vertex is visited. Vertices that no
  // triangle names do not count, and moved ones show up after the next BuildTree.
  const cMeshTreeNode& root = mData.mTree[0];
  *out = BoundsOfPlacedHalfExtents(root.mvHalfExtents, p.ComposedWithCenter(root.mvCenter));
}

void cMeshVolume::GetBounds(cBoundingBox* out, const cRigidTransform& r) {
  if (!mData.HasTree()) {
    *out = cBoundingBox::Empty();
    return;
  }
  const cMeshTreeNode& root = mData.mTree[0];
  // TransformPoint changes its argument in place, so it works on a copy and the stored root keeps
  // its center.
  cVector3 c = root.mvCenter;
  r.TransformPoint(c);
  *out = BoundsOfRigidHalfExtents(root.mvHalfExtents, cRigidTransform(c, r.mqRotation));
}

void cMeshVolume::GetBounds(cBoundingBox* out) {
  if (!mData.HasTree()) {
    *out = cBoundingBox::Empty();
    return;
  }
  *out = BoundsOfHalfExtents(mData.mTree[0].mvHalfExtents, mData.mTree[0].mvCenter);
}
